#pragma once
// What the viewer needs to open a large OpenDocument text again without reading its body: the block count,
// anchors from which any stretch of blocks is found again by a short scan, deflate seek points into content.xml,
// the style sections and list styles, the page's direction, headings, notes, page-layout sections, bookmarks and
// the connected-shape table. Built by one pass of the body scanner, kept in memory while the document is open and
// stored in the viewer's index cache as "ORODTIDX" version 16. Read-only once built, except that the
// connected-shape table is set once, under the document's lock, before the index is saved.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_bookmarks.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_records.h"
#include "viewer/core/word_index_span_anchor.h"
#include "viewer/deflate/deflate_checkpoint.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/odt/odt_body_block_scanner.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;
class OdtStyleCascade;

class OdtRandomAccessIndex {
 public:
  static constexpr std::int32_t kVersion = 18;

  OdtRandomAccessIndex(std::int64_t source_length, std::int64_t source_ticks, bool flat,
                       std::optional<ZipEntryLocation> content_entry, std::vector<DeflateCheckpoint> checkpoints,
                       std::string root_tag, std::vector<std::string> style_sections,
                       std::map<std::string, OdtListStyle, std::less<>> list_styles, std::int32_t block_count,
                       std::int64_t body_end, std::vector<WordIndexSpanAnchor> anchors,
                       std::vector<std::int32_t> text_length_groups, std::vector<WordDocumentHeading> headings,
                       std::vector<OdtNoteReference> note_references);

  // "OpenDocument index: connected shapes not recorded yet." (InvalidOperationError) while ConnectedShapes is
  // unset.
  void Write(BinaryWriter& writer) const { WriteSections(writer, nullptr); }
  // The same, with the writer's position after each of the 34 sections (odt-dump shows their sizes).
  void WriteSections(BinaryWriter& writer, std::vector<std::int64_t>* section_ends) const;
  // The checks of every section, with their own messages; counts are checked against the bytes left.
  static std::unique_ptr<OdtRandomAccessIndex> Read(BinaryReader& reader);
  // Through the index cache: false on an I/O or access failure.
  bool Save(const std::string& index_path, const std::string& source_path) const;
  // None when the file is missing, damaged or of another version, or the source changed since.
  static std::unique_ptr<OdtRandomAccessIndex> TryLoad(const std::string& index_path, const std::string& source_path);

  bool MatchesSource(std::int64_t length, std::int64_t ticks) const {
    return length == SourceLength && ticks == SourceLastWriteTicks;
  }
  bool MatchesSource(const std::string& source_path) const;
  std::int32_t EstimatedTextLength(std::int32_t block) const;
  // The first note reference at or after the block (the count when none).
  std::int32_t LowerBound(std::int32_t block) const;
  // The head of a continuation block, none for any other; whether one of the blocks [first, last] is one.
  std::optional<WordBlockHead> HeadOf(std::int32_t block) const;
  bool HasContinuationIn(std::int32_t first, std::int32_t last) const;
  // The background colour of the sections the block stands in, none without.
  std::optional<std::string> BackgroundOf(std::int32_t block) const;
  // The full scan state at anchor i, from the anchor's keyframe and the changes after it: IndexOutOfRangeError
  // outside the anchors; the list state's errors for damaged bytes.
  std::vector<std::uint8_t> AnchorState(std::int32_t anchor) const;

  std::int64_t SourceLength;
  std::int64_t SourceLastWriteTicks;
  bool IsFlat;
  std::optional<ZipEntryLocation> ContentEntry;
  std::vector<DeflateCheckpoint> Checkpoints;
  std::string RootOpenTag;
  std::vector<std::string> StyleSections;
  bool PageRightToLeft = false;  // OdtPageSetup::DefaultRightToLeft: the direction of "page"
  std::map<std::string, OdtListStyle, std::less<>> ListStyles;
  std::int32_t BlockCount;
  std::int64_t BodyEnd;
  // Each anchor's ListStateDelta holds the frames of its scan state (as ExportScanState writes them), then one
  // byte: 0 before the whole list state (a keyframe), 1 before its change from the anchor before
  // (OdtListNumbering::AssembleChange). The first anchor is a keyframe.
  std::vector<WordIndexSpanAnchor> Anchors;
  std::vector<std::int32_t> TextLengthGroups;
  std::vector<WordDocumentHeading> Headings;
  std::vector<OdtNoteReference> NoteReferences;
  std::vector<std::int32_t> SectionStartBlocks, SectionTextWidths, SectionColumnLefts;  // column lefts plus one
  WordDocumentBookmarkTable Bookmarks;
  std::vector<std::int32_t> DrawingBlocks;  // only in an index just built
  std::vector<std::int32_t> ContinuationBlocks;  // ascending, each with the head of the element it goes on with
  std::vector<WordBlockHead> ContinuationHeads;
  // OdtBodyBlockScanner::BackgroundBlocks and BackgroundColors.
  std::vector<std::int32_t> BackgroundBlocks;
  std::vector<std::string> BackgroundColors;
  std::shared_ptr<const OdtConnectedShapeTable> ConnectedShapes;

 private:
  std::vector<std::int32_t> keyframes_;  // per anchor, the keyframe at or before it
};

// Records, while a body is scanned, the scan state at a block start at least every 256 KiB, and at block 0. A
// state keeps only the lists that a scan resumed there will look up again (the open ones, and those that a later
// list continues or whose identity comes back), so that no state grows with the lists the body has had; a
// keyframe is stored whenever the changes since the last one outweigh the state.
class OdtIndexAnchorRecorder {
 public:
  static constexpr std::int64_t kSpacing = 262144;

  // Subscribes to the scanner's BlockStarting and its numbering's lookups; the scanner outlives the recorder's use.
  explicit OdtIndexAnchorRecorder(OdtBodyBlockScanner& scanner);
  void OnBlockStarting(std::int32_t block, std::int64_t offset);
  std::vector<WordIndexSpanAnchor> Build(std::int32_t block_count) const;

 private:
  struct Taken {
    std::vector<std::uint8_t> Delta;  // against the anchor before, the first against the empty state
    std::int64_t Offset;
    std::int32_t Block;
  };
  OdtBodyBlockScanner& scanner_;
  std::vector<Taken> anchors_;
  std::int64_t next_offset_ = 0;
  // Per list identity or counter key, the last anchor whose state must hold it: a key looked up after anchor i
  // must be in the states up to i, an open list's key in the state of the anchor at which it is open.
  std::unordered_map<std::string, std::int32_t> needed_until_;
};

struct OdtRandomAccessIndexBuilder {
  static constexpr std::size_t kFlatChunk = 262144;

  // One pass over content.xml of a package: the package's refusals, inflation errors, the scanner's errors and
  // "OpenDocument: no complete office:text body."; OperationCancelled between chunks. The copy stream, when
  // given, receives the uncompressed content.xml. The body ends after max_blocks blocks, and the rest is not read.
  static std::unique_ptr<OdtRandomAccessIndex> BuildFromPackage(
      ISeekableReadStream& package, OdtStyleCascade& cascade, std::int64_t source_length, std::int64_t source_ticks,
      const WordDocumentIndexProgressReceiver& progress, std::int64_t checkpoint_spacing,
      std::vector<std::uint8_t>* copy, std::stop_token cancel,
      std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);
  static std::unique_ptr<OdtRandomAccessIndex> BuildFromFlat(ISeekableReadStream& flat, OdtStyleCascade& cascade,
                                                             std::int64_t source_length, std::int64_t source_ticks,
                                                             const WordDocumentIndexProgressReceiver& progress,
                                                             std::stop_token cancel,
                                                             std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);
  // Takes the scanner's headings, notes, bookmarks and drawing blocks over; its pass is over.
  static std::unique_ptr<OdtRandomAccessIndex> Finish(OdtBodyBlockScanner& scanner,
                                                      const OdtIndexAnchorRecorder& recorder,
                                                      const OdtStyleCascade& cascade, std::int64_t source_length,
                                                      std::int64_t source_ticks, bool flat,
                                                      std::optional<ZipEntryLocation> content_entry,
                                                      std::vector<DeflateCheckpoint> checkpoints);
};

}  // namespace orv::viewer
