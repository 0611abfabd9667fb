#pragma once
// One streaming pass over the raw bytes of a footnotes or endnotes part, fed in chunks split anywhere: each note
// element (a child of the root) with its w:id and byte range, and the root start tag. Separator and continuation
// notes, notes without a numeric id and notes that never close are not recorded. Never fails on malformed input.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx_html/docx_namespace_prefixes.h"

namespace orv::viewer {

class DocxNotesPartScanner {
 public:
  // Bytes kept of a note's start tag (the root start tag is kept whole: every note is parsed wrapped in it).
  static constexpr std::size_t kMaxTagBytes = 4096;

  void Feed(std::span<const std::uint8_t> bytes);
  void Feed(const std::uint8_t* buffer, std::size_t count) { Feed(std::span<const std::uint8_t>(buffer, count)); }

  const std::string& RootOpenTag() const { return root_open_tag_; }
  const std::vector<std::int32_t>& NoteIds() const { return note_ids_; }
  const std::vector<std::int64_t>& NoteStarts() const { return note_starts_; }
  const std::vector<std::int64_t>& NoteEnds() const { return note_ends_; }

 private:
  enum class State : std::uint8_t { CharData, Tag, QuotedValue, Bang, ProcessingInstruction, DocType };

  void Append(std::uint8_t b);
  void OnTagEnd();
  void CloseNote(std::int64_t end);

  DocxDocumentTypeDeclarationSkipper doctype_;
  std::string tag_;
  std::string root_open_tag_;
  DocxNamespacePrefixes prefixes_;
  std::vector<std::int32_t> note_ids_;
  std::vector<std::int64_t> note_starts_, note_ends_;
  std::int64_t position_ = 0;
  std::int64_t tag_start_ = 0;
  std::int64_t note_start_ = -1;
  State state_ = State::CharData;
  std::int32_t depth_ = 0;
  std::uint8_t counter_ = 0;
  std::int32_t note_id_ = 0;
  std::uint8_t quote_ = 0;
  bool end_tag_ = false;
  bool at_tag_start_ = false;
  bool skip_note_ = false;
  std::uint8_t previous_ = 0;
};

}  // namespace orv::viewer
