#pragma once
// Every footnote and endnote reference of a .doc with its number and the CP range of its note text
// (PlcffndRef/PlcffndTxt, PlcfendRef/PlcfendTxt), sorted by reference CP. Immutable.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/doc/doc_binary_file_information_block.h"

namespace orv::viewer {

class DocBinaryNoteReferences {
 public:
  struct NoteReference {
    std::int32_t ReferenceCp = 0;
    WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
    // 1, 2, 3, … among the automatically numbered notes of its kind; 0 for a note with a custom mark.
    std::int32_t Number = 0;
    // The note's text as an absolute CP range [start, end).
    std::int64_t TextStartCp = 0;
    std::int64_t TextEndCp = 0;
    bool operator==(const NoteReference&) const = default;
  };

  DocBinaryNoteReferences(ISeekableReadStream& table_stream, const DocBinaryFileInformationBlock& fib);

  // The reference at exactly cp, or null.
  const NoteReference* At(std::int32_t cp) const;
  // The references with start ≤ ReferenceCp < end.
  std::span<const NoteReference> InRange(std::int32_t start, std::int32_t end) const;
  // The index of the first reference with ReferenceCp ≥ cp.
  std::size_t LowerBound(std::int32_t cp) const;

  const std::vector<NoteReference>& References() const { return references_; }
  int FootnoteCount() const { return footnote_count_; }
  int EndnoteCount() const { return endnote_count_; }

 private:
  int Read(ISeekableReadStream& table_stream, DocBinarySpan reference_span, DocBinarySpan text_span,
           std::int64_t base, WordDocumentNoteKind kind);

  std::vector<NoteReference> references_;
  int footnote_count_ = 0;
  int endnote_count_ = 0;
};

}  // namespace orv::viewer
