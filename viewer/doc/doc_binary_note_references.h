#pragma once
// Every footnote and endnote reference of a .doc with its number and the CP range of its note text
// (PlcffndRef/PlcffndTxt, PlcfendRef/PlcfendTxt), sorted by reference CP. Immutable.
#include <array>
#include <cstdint>
#include <span>
#include <string>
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
    // The mark the note shows, by its numbering (ApplyNumbering); "*" for a custom mark.
    std::string Label;
    bool operator==(const NoteReference&) const = default;
  };

  // How the notes of a kind are numbered: a number format code (nfc), the first number and the restart rule
  // (0 continuous, 1 at each section, 2 at each page, which is taken as continuous: pages are not laid out).
  struct Numbering {
    std::int32_t Nfc = 0;
    std::int32_t Start = 1;
    std::int32_t Restart = 0;
    bool operator==(const Numbering&) const = default;
  };
  // A section's first CP and the numbering of footnotes and endnotes in it.
  struct SectionNumbering {
    std::int32_t StartCp = 0;
    std::array<Numbering, 2> Kinds;  // footnotes, endnotes
  };
  // The document's numbering of footnotes and endnotes from the DOP; decimal and lower Roman from 1 when it
  // holds none.
  static std::array<Numbering, 2> ReadDocumentNumbering(ISeekableReadStream& table_stream, DocBinarySpan dop);

  // Labels as the document's numbering gives them until ApplyNumbering.
  DocBinaryNoteReferences(ISeekableReadStream& table_stream, const DocBinaryFileInformationBlock& fib);
  // Labels every reference by the numbering of the section it stands in (sections ascending by first CP; the
  // first one's numbering before them all).
  void ApplyNumbering(const std::vector<SectionNumbering>& sections);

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
