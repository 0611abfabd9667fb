#pragma once
// Reads one footnote or endnote element by kind and id: the note's byte range from the notes part index (or, while
// an index is built on demand, from the notes part scan, which goes on until the id is found), read in one range
// through the part's checkpoints or from memory and parsed inside the part's root start tag. Used under the
// document's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/docx/docx_random_access_index.h"
#include "viewer/docx/docx_random_access_index_builder.h"

namespace orv::viewer {

class DocxNoteXmlReader {
 public:
  // The package stream and the records or scans outlive the reader.
  static std::unique_ptr<DocxNoteXmlReader> OverPackage(ISeekableReadStream& package,
                                                        const std::optional<DocxNotesPartIndex>& footnotes,
                                                        const std::optional<DocxNotesPartIndex>& endnotes);
  // Parts kept in memory; a kind needs both its bytes and its record.
  static std::unique_ptr<DocxNoteXmlReader> OverBytes(std::optional<std::vector<std::uint8_t>> footnote_bytes,
                                                      const std::optional<DocxNotesPartIndex>& footnotes,
                                                      std::optional<std::vector<std::uint8_t>> endnote_bytes,
                                                      const std::optional<DocxNotesPartIndex>& endnotes);
  static std::unique_ptr<DocxNoteXmlReader> OverIncrementalParts(ISeekableReadStream& package,
                                                                 DocxIncrementalNotesPart* footnotes,
                                                                 DocxIncrementalNotesPart* endnotes);

  // The note element, or none when its part or the note is missing. A note that does not parse is the XML
  // reader's error.
  std::optional<WordXmlDocument> Read(WordDocumentNoteKind kind, std::int32_t note_id);
  // The note's raw bytes, as stored in its part, into buffer (its size becomes theirs): false when its part or
  // the note is missing. The range errors of Read.
  bool ReadBytes(WordDocumentNoteKind kind, std::int32_t note_id, std::vector<std::uint8_t>& buffer);
  // The root start tag of the kind's part, none without the part.
  std::optional<std::string> RootOpenTag(WordDocumentNoteKind kind);

 private:
  struct PartView {
    std::function<std::string()> RootOpenTag;
    std::function<DocxNotesPartIndex::Position(std::int32_t)> Find;
    std::unique_ptr<ISeekableReadStream> View;
    std::int64_t Length = 0;  // of the uncompressed part
    std::optional<std::string> Root;
    std::string RootName;
  };
  static std::optional<PartView> OverIndex(std::unique_ptr<ISeekableReadStream> view, const DocxNotesPartIndex& record);

  PartView* PartOf(WordDocumentNoteKind kind);

  std::optional<PartView> footnotes_, endnotes_;
};

}  // namespace orv::viewer
