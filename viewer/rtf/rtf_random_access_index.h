#pragma once
// The random-access index of one RTF document: per block only its text length (in groups of 64), and anchors
// holding the parser and field state from which any stretch of the file is parsed again; headings, notes,
// sections, bookmarks and index entries of the whole document; the header tables. Stored in the index cache as
// "ORRTFIDX" version 14, so an unchanged file needs no index pass when it is opened again.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "viewer/core/word_document_bookmarks.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_index_span_anchor.h"
#include "viewer/core/word_list_counter_state.h"
#include "viewer/rtf/rtf_document_tables.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;

struct RtfNoteReference {
  std::int32_t BlockIndex = 0;
  WordDocumentNoteKind Kind = WordDocumentNoteKind::Footnote;
  std::int32_t Number = 0;  // 1-based per kind for numbered notes, 0 for a note with its own mark
  std::string Label;
  bool operator==(const RtfNoteReference&) const = default;
  std::string ToString() const;
};

class RtfRandomAccessIndex {
 public:
  static constexpr std::int32_t kVersion = 15;
  static constexpr std::int32_t kGroupStateLayout = 104;

  struct Members {
    RtfDocumentTables Tables;
    std::vector<WordIndexSpanAnchor> Anchors;  // states in delta form
    std::vector<std::int32_t> TextLengthGroups;
    std::vector<WordDocumentHeading> Headings;
    std::vector<RtfNoteReference> NoteReferences;
    std::vector<std::int32_t> SectionLastBlocks;
    std::vector<std::int32_t> SectionTextWidths;
    std::vector<std::int32_t> SectionColumnOffsets;
    WordDocumentBookmarkTable Bookmarks;
    std::vector<std::string> IndexEntries;
    std::int64_t SourceLength = 0;
    std::int64_t SourceLastWriteTicks = 0;
    std::int64_t EndPosition = 0;
    std::int32_t BlockCount = 0;
    bool RightToLeft = false;
  };

  explicit RtfRandomAccessIndex(Members members);

  const RtfDocumentTables& Tables() const { return m_.Tables; }
  const std::vector<WordIndexSpanAnchor>& Anchors() const { return m_.Anchors; }
  const std::vector<std::int32_t>& TextLengthGroups() const { return m_.TextLengthGroups; }
  const std::vector<WordDocumentHeading>& Headings() const { return m_.Headings; }
  const std::vector<RtfNoteReference>& NoteReferences() const { return m_.NoteReferences; }
  const std::vector<std::int32_t>& SectionLastBlocks() const { return m_.SectionLastBlocks; }
  const std::vector<std::int32_t>& SectionTextWidths() const { return m_.SectionTextWidths; }
  const std::vector<std::int32_t>& SectionColumnOffsets() const { return m_.SectionColumnOffsets; }
  const WordDocumentBookmarkTable& Bookmarks() const { return m_.Bookmarks; }
  const std::vector<std::string>& IndexEntries() const { return m_.IndexEntries; }
  std::int64_t SourceLength() const { return m_.SourceLength; }
  std::int64_t SourceLastWriteTicks() const { return m_.SourceLastWriteTicks; }
  std::int64_t EndPosition() const { return m_.EndPosition; }
  std::int32_t BlockCount() const { return m_.BlockCount; }
  bool RightToLeft() const { return m_.RightToLeft; }

  // The full state of an anchor: the parser snapshot head joined with the list-counter state. Not thread-safe
  // (its cache); used under the document's lock.
  std::vector<std::uint8_t> StateAt(std::int32_t anchor) const;

  std::int32_t EstimatedTextLength(std::int32_t block) const;
  std::span<const RtfNoteReference> NoteReferencesInBlock(std::int32_t block) const;
  std::int32_t LowerBound(std::int32_t block) const;
  bool MatchesSource(std::int64_t length, std::int64_t last_write_ticks) const;
  bool MatchesSource(const std::string& path) const;

  void Write(BinaryWriter& writer, std::vector<std::pair<std::string, std::int64_t>>* section_sizes = nullptr) const;
  // InvalidDataError or EndOfDataError with the messages of each field.
  static RtfRandomAccessIndex Read(BinaryReader& reader);
  // False when the cache file could not be written.
  bool Save(const std::string& index_path) const;
  static std::optional<RtfRandomAccessIndex> TryLoad(const std::string& index_path, const std::string& document_path);

 private:
  Members m_;
  std::shared_ptr<WordListCounterState::DeltaChain> chain_;
};

}  // namespace orv::viewer
