#pragma once
// What the viewer needs to open a .docx of any size at once and render any window of its blocks without reading
// the main document part from the start: anchors (block 0, then about every 256 KiB of the part) with the state
// a rescan needs there, the deflate checkpoints of the part, and the whole-document tables (headings, note
// references, sections, bookmarks, field state, index entries, text lengths per 64 blocks, the heads of the
// continuation blocks of long elements, the ends of blocks that long white space follows). No offset per block.
// Stored in the viewer's index cache as "ORWORDIDX" version 19. Immutable once built, apart from the bookmark,
// note-position and list-state caches, which are filled under a lock of their own (documents may share an index).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/word_document_records.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/docx_html/docx_note_number_formats.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_block_table.h"
#include "viewer/docx/docx_document_parts.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;

// Where a span of blocks starts, and what a window starting there must know of the block before it.
struct DocxIndexAnchor {
  std::int32_t FirstBlock = 0;
  std::int64_t Offset = 0;
  std::int64_t PreviousBlockOffset = -1;  // -1 when FirstBlock is 0
  WordDocumentBlockKind PreviousBlockKind = WordDocumentBlockKind::Other;
  std::optional<std::string> PreviousStyleId;
  std::vector<std::uint8_t> ListStateDelta;  // DocxListCounter::DeltaState against the anchor before

  bool operator==(const DocxIndexAnchor&) const = default;

  static void WriteAll(BinaryWriter& writer, std::span<const DocxIndexAnchor> anchors);
  // The count is checked against the blocks and the bytes left; "Word index: anchors do not match the blocks.",
  // "Word index: anchor blocks out of order.", "Word index: varint too long."
  static std::vector<DocxIndexAnchor> ReadAll(BinaryReader& reader, std::int32_t block_count);
};

// The notes of one footnotes or endnotes part: where each note's element lies in the uncompressed part.
struct DocxNotesPartIndex {
  ZipEntryLocation Entry;
  std::string RootOpenTag;
  std::vector<DeflateCheckpoint> Checkpoints;
  std::vector<std::int32_t> NoteIds;
  std::vector<std::int64_t> NoteStarts;  // non-decreasing
  std::vector<std::int64_t> NoteEnds;

  void Write(BinaryWriter& writer) const;
  // "Word index: notes part tables do not match."
  static DocxNotesPartIndex Read(BinaryReader& reader);
  struct Position {
    bool Found = false;
    std::int64_t Start = 0;
    std::int64_t End = 0;
  };
  // The last note of that id wins.
  Position PositionOf(std::int32_t note_id) const;

 private:
  mutable std::unordered_map<std::int32_t, std::size_t> positions_;
  mutable bool positions_built_ = false;
};

class DocxRandomAccessIndex {
 public:
  static constexpr std::int32_t kVersion = 22;
  static constexpr std::int32_t kCheckpointGroup = 8;

  DocxRandomAccessIndex(std::int64_t source_length, std::int64_t source_ticks, ZipEntryLocation document_entry,
                        std::string root_open_tag, std::int64_t body_end, std::int32_t block_count,
                        std::vector<DeflateCheckpoint> checkpoints, std::vector<DocxIndexAnchor> anchors,
                        std::vector<std::int32_t> text_length_groups, std::vector<WordDocumentHeading> headings,
                        std::vector<DocxNoteReference> note_references,
                        std::optional<DocxNotesPartIndex> footnotes_part,
                        std::optional<DocxNotesPartIndex> endnotes_part);

  // Per-block ids (-1 for an empty field state): only the listed blocks are kept.
  void WithOpenFields(std::span<const std::int32_t> per_block_ids, std::vector<std::string> strings);
  void WithOpenFieldPairs(std::vector<std::int32_t> blocks, std::vector<std::int32_t> ids,
                          std::vector<std::string> strings);
  void WithSections(std::vector<std::int32_t> ends, std::vector<std::int32_t> widths,
                    std::vector<std::int32_t> column_lefts);

  // The Brotli quality of the checkpoint windows is not stored; every reader decodes any quality.
  void Write(BinaryWriter& writer, std::int32_t brotli_quality = 9) const;
  // The same, with the writer's position after each section (docx-index shows their sizes).
  void WriteSections(BinaryWriter& writer, std::vector<std::int64_t>* section_ends, std::int32_t brotli_quality) const;
  // "Not a word index.", "Word index: unsupported version." and the checks of every section (InvalidDataError);
  // EndOfDataError when the bytes end first.
  static std::unique_ptr<DocxRandomAccessIndex> Read(BinaryReader& reader);
  // Through the index cache: false when the file could not be written (the document stays open).
  bool Save(const std::string& index_path, const std::string& source_path) const;
  // None when the file is missing, damaged or of another version, or the source changed since.
  static std::unique_ptr<DocxRandomAccessIndex> TryLoad(const std::string& index_path, const std::string& source_path);

  bool MatchesSource(std::int64_t length, std::int64_t ticks) const {
    return length == SourceLength && ticks == SourceLastWriteTicks;
  }
  bool MatchesSource(const std::string& source_path) const;

  // The field state at the block's start, none when it is empty.
  std::optional<std::string> OpenFieldsAt(std::int32_t block) const;
  // The first bookmark of that name (case-sensitive); the block clamped to max(BlockCount - 1, 0).
  std::optional<std::int32_t> BlockOfBookmark(const std::string& name) const;
  // The full list-counter state at the anchor.
  std::vector<std::uint8_t> ListStateOf(std::int32_t anchor_index) const;
  std::int32_t AnchorIndexOf(std::int32_t block) const;
  std::int32_t EstimatedTextLength(std::int32_t block) const;
  std::int32_t LowerBound(std::int32_t block) const;
  std::span<const DocxNoteReference> NoteReferencesInBlocks(std::int32_t first, std::int32_t last) const;
  // The head of a continuation block, none for any other.
  std::optional<WordBlockHead> HeadOf(std::int32_t block) const;
  // Where the element of a block that long white space follows ends, none for any other block.
  std::optional<std::int64_t> TailEndOf(std::int32_t block) const;
  // Whether one of the blocks [first, last] goes on with an element a block before it started.
  bool HasContinuationIn(std::int32_t first, std::int32_t last) const;

  // The zip entry record of the package indexes (also the ODT one): name, data offset, sizes, method, CRC-32.
  static void WriteEntry(BinaryWriter& writer, const ZipEntryLocation& entry);
  static ZipEntryLocation ReadEntry(BinaryReader& reader);

  std::int64_t SourceLength;
  std::int64_t SourceLastWriteTicks;
  ZipEntryLocation DocumentEntry;
  std::string RootOpenTag;
  std::int64_t BodyEnd;
  std::int32_t BlockCount;
  std::vector<DeflateCheckpoint> Checkpoints;
  std::vector<DocxIndexAnchor> Anchors;
  std::vector<std::int32_t> TextLengthGroups;
  std::vector<WordDocumentHeading> Headings;
  std::vector<DocxNoteReference> NoteReferences;
  std::optional<DocxNotesPartIndex> FootnotesPart, EndnotesPart;
  std::vector<std::int32_t> OpenFieldBlocks, OpenFieldIds;
  std::vector<std::string> OpenFieldStrings;
  std::vector<std::int32_t> SectionEnds, SectionTextWidths, SectionColumnLefts;
  // Each section's own note numbering, beside SectionEnds (empty: none gives any).
  std::vector<DocxNoteNumberFormats::SectionNotes> SectionNotes;
  std::vector<std::string> BookmarkNames;
  std::vector<std::int32_t> BookmarkBlocks;
  std::vector<std::string> IndexEntries;
  std::vector<std::int32_t> ContinuationBlocks;  // ascending
  std::vector<WordBlockHead> ContinuationHeads;
  std::vector<std::int32_t> TailBlocks;  // ascending, each with where its element ends
  std::vector<std::int64_t> TailEnds;

 private:
  mutable std::unordered_map<std::string, std::int32_t> bookmark_blocks_by_name_;
  mutable bool bookmarks_built_ = false;
  mutable std::vector<std::optional<std::vector<std::uint8_t>>> list_states_;
};

}  // namespace orv::viewer
