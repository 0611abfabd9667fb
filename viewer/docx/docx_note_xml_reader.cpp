/*
 * Finds a note's byte range and reads it from a seekable view of its part. Three factories fill
 * the same PartView from different sources: finished records over the package, finished records
 * over bytes in memory, or scans still under way. Read and ReadBytes then work alike for all of
 * them: PartOf picks the part and prepares its root tag once, Find gives the range, and ReadRange
 * fetches it. Only Read goes on to parse.
 */
#include "viewer/docx/docx_note_xml_reader.h"

#include "viewer/core/byte_read_stream.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {

// The callbacks hold a reference to the caller's record, not a copy, so the record has to stay in
// place as long as the reader does.
std::optional<DocxNoteXmlReader::PartView> DocxNoteXmlReader::OverIndex(std::unique_ptr<ISeekableReadStream> view,
                                                                        const DocxNotesPartIndex& record) {
  PartView part;
  part.RootOpenTag = [&record] { return record.RootOpenTag; };
  part.Find = [&record](std::int32_t id) { return record.PositionOf(id); };
  part.Length = record.Entry.UncompressedSize;
  part.View = std::move(view);
  return part;
}

std::unique_ptr<DocxNoteXmlReader> DocxNoteXmlReader::OverPackage(ISeekableReadStream& package,
                                                                  const std::optional<DocxNotesPartIndex>& footnotes,
                                                                  const std::optional<DocxNotesPartIndex>& endnotes) {
  auto reader = std::make_unique<DocxNoteXmlReader>();
  // The shared_ptr is built on an empty owner, so it points at the record's checkpoints without
  // counting or deleting them. This avoids a copy and is valid only while the record lives.
  auto open = [&package](const DocxNotesPartIndex& record) {
    // The record's own checkpoints, which outlive the view.
    std::shared_ptr<const std::vector<DeflateCheckpoint>> checkpoints(std::shared_ptr<void>(), &record.Checkpoints);
    return OverIndex(DocxEntryInflation::OpenView(package, record.Entry, std::move(checkpoints)), record);
  };
  if (footnotes) reader->footnotes_ = open(*footnotes);
  if (endnotes) reader->endnotes_ = open(*endnotes);
  return reader;
}

std::unique_ptr<DocxNoteXmlReader> DocxNoteXmlReader::OverBytes(
    std::optional<std::vector<std::uint8_t>> footnote_bytes, const std::optional<DocxNotesPartIndex>& footnotes,
    std::optional<std::vector<std::uint8_t>> endnote_bytes, const std::optional<DocxNotesPartIndex>& endnotes) {
  auto reader = std::make_unique<DocxNoteXmlReader>();
  // The size is taken before the bytes are moved into the stream. It then replaces the length from
  // the record, so ReadRange is given the size of what is really held.
  auto open = [](std::vector<std::uint8_t> bytes, const DocxNotesPartIndex& record) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::optional<PartView> part = OverIndex(std::make_unique<ByteReadStream>(std::move(bytes)), record);
    part->Length = length;
    return part;
  };
  if (footnote_bytes && footnotes) reader->footnotes_ = open(std::move(*footnote_bytes), *footnotes);
  if (endnote_bytes && endnotes) reader->endnotes_ = open(std::move(*endnote_bytes), *endnotes);
  return reader;
}

std::unique_ptr<DocxNoteXmlReader> DocxNoteXmlReader::OverIncrementalParts(ISeekableReadStream& package,
                                                                           DocxIncrementalNotesPart* footnotes,
                                                                           DocxIncrementalNotesPart* endnotes) {
  auto reader = std::make_unique<DocxNoteXmlReader>();
  // Only the entry and its checkpoints are asked for now. The root tag and the positions are asked
  // of the scan at each use, so it can go on as notes are requested. A null scan leaves its part
  // empty, which reads as missing.
  auto open = [&package](DocxIncrementalNotesPart& scan) {
    PartView part;
    part.RootOpenTag = [&scan] { return scan.RootOpenTag(); };
    part.Find = [&scan](std::int32_t id) { return scan.PositionOf(id); };
    part.Length = scan.Entry().UncompressedSize;
    part.View = DocxEntryInflation::OpenView(package, scan.Entry(), scan.Checkpoints());
    return part;
  };
  if (footnotes) reader->footnotes_ = open(*footnotes);
  if (endnotes) reader->endnotes_ = open(*endnotes);
  return reader;
}

// Every kind but Endnote counts as a footnote. The root tag is cut down to the declarations the
// readers name and kept from the first use, so later notes don't repeat that work. This writes to
// the part even on a lookup.
DocxNoteXmlReader::PartView* DocxNoteXmlReader::PartOf(WordDocumentNoteKind kind) {
  std::optional<PartView>& part = kind == WordDocumentNoteKind::Endnote ? endnotes_ : footnotes_;
  if (!part) return nullptr;
  if (!part->Root) {
    part->Root = DocxNamespaces::BlockRootTag(part->RootOpenTag());
    part->RootName = DocxXmlFragment::RootElementName(*part->Root);
  }
  return &*part;
}

// Gives the reduced tag that notes are parsed in, not the part's own bytes.
std::optional<std::string> DocxNoteXmlReader::RootOpenTag(WordDocumentNoteKind kind) {
  PartView* part = PartOf(kind);
  if (part == nullptr) return std::nullopt;
  return part->Root;
}

// On false the buffer keeps its old content.
bool DocxNoteXmlReader::ReadBytes(WordDocumentNoteKind kind, std::int32_t note_id, std::vector<std::uint8_t>& buffer) {
  PartView* part = PartOf(kind);
  if (part == nullptr) return false;
  const DocxNotesPartIndex::Position position = part->Find(note_id);
  if (!position.Found) return false;
  buffer = DocxXmlFragment::ReadRange(*part->View, position.Start, position.End, part->Length);
  return true;
}

std::optional<WordXmlDocument> DocxNoteXmlReader::Read(WordDocumentNoteKind kind, std::int32_t note_id) {
  PartView* part = PartOf(kind);
  if (part == nullptr) return std::nullopt;
  const DocxNotesPartIndex::Position position = part->Find(note_id);
  if (!position.Found) return std::nullopt;
  // The bytes alone are no complete document: their prefixes are declared on the part's root.
  // Parse therefore gets the root tag and its name as well, and a label such as "Note 7".
  const std::vector<std::uint8_t> bytes =
      DocxXmlFragment::ReadRange(*part->View, position.Start, position.End, part->Length);
  return DocxXmlFragment::Parse(*part->Root, part->RootName, bytes, "Note " + std::to_string(note_id));
}

}  // namespace orv::viewer
