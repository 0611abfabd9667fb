#pragma once
// The three ways a .docx's random-access index is built, all with one body block scanner fed from the start of
// the main document part and one anchor recorder: a full pass with deflate checkpoints (the index is saved), the
// same pass keeping the inflated parts in memory (no checkpoints), and the on-demand builder that scans only as
// far as the viewer needs and completes the index when asked.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/deflate/zip_entry_locator.h"
#include "viewer/docx/docx_block_table.h"
#include "viewer/docx/docx_body_block_scanner.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/encoding/text_encoding.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_notes_part_scanner.h"
#include "viewer/docx/docx_random_access_index.h"

namespace orv::viewer {

// Records an anchor at block 0 and then at the first block that starts at least 256 KiB after the previous
// anchor, with the list-counter state before that block.
class DocxIndexAnchorRecorder {
 public:
  static constexpr std::int64_t kSpacing = 262144;

  // Subscribes to the scanner's BlockStarted; both outlive the recorder's use. The labeller may be null.
  DocxIndexAnchorRecorder(DocxBodyBlockScanner& scanner, DocxDocumentParts::DocxListLabeller* labeller);
  void OnBlockStarted(std::int32_t block, std::int64_t offset);
  std::vector<DocxIndexAnchor> Build() const;

 private:
  DocxBodyBlockScanner& scanner_;
  DocxDocumentParts::DocxListLabeller* labeller_;
  std::vector<std::pair<std::vector<std::uint8_t>, std::int32_t>> points_;
  std::int64_t next_offset_ = 0;
};

struct DocxRandomAccessIndexBuilder {
  struct InMemoryParts {
    std::vector<std::uint8_t> Body;
    std::optional<std::vector<std::uint8_t>> Footnotes, Endnotes;
    bool operator==(const InMemoryParts&) const = default;
  };
  // Receives the inflated bytes of the main part, the footnotes and the endnotes (each may be null).
  using Copies = std::array<std::vector<std::uint8_t>*, 3>;

  // None for no name or a missing entry; "Unsupported zip compression method <m> for <name>." otherwise.
  static std::optional<ZipEntryLocation> LocateTextEntry(ISeekableReadStream& zip,
                                                         const std::optional<std::string>& name);
  // "Not a Word document (no main document part <name>)." when it is missing.
  static ZipEntryLocation LocateDocumentEntry(ISeekableReadStream& zip, const DocxPackagePartNames& names);
  // Declared uncompressed bytes of the main part and the notes parts there are.
  static std::int64_t TextPartsBytes(ISeekableReadStream& zip, const DocxPackagePartNames& names);
  // The first of the main part and the notes parts that is not UTF-8 (DocxTextPartEncoding), with its encoding;
  // none when all are.
  static std::optional<std::pair<std::string, TextEncoding>> FirstEncodedTextPart(ISeekableReadStream& zip,
                                                                                  const DocxPackagePartNames& names);

  // One pass over the main part and the notes parts; OperationCancelled before any chunk once the token is
  // signalled; "<part> has no closing <w:body>." for a body that never ends. The body ends after max_blocks
  // blocks, and the rest of the main part is not read. A part that is not UTF-8 is read whole and scanned
  // decoded, into its copy; without copies it is the NotSupportedError "Word document: <part> is encoded as
  // <encoding>, which is read only in memory.".
  static std::unique_ptr<DocxRandomAccessIndex> Scan(ISeekableReadStream& zip, DocxDocumentParts& parts,
                                                     std::int64_t source_length, std::int64_t source_ticks,
                                                     const WordDocumentIndexProgressReceiver& progress,
                                                     std::int64_t checkpoint_spacing, const Copies* copies,
                                                     std::stop_token cancel,
                                                     std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);
  static std::pair<std::unique_ptr<DocxRandomAccessIndex>, InMemoryParts> BuildInMemory(
      ISeekableReadStream& zip, DocxDocumentParts& parts, std::int64_t source_length, std::int64_t source_ticks,
      const WordDocumentIndexProgressReceiver& progress, std::stop_token cancel,
      std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);

  static DocxNotesPartIndex CreateNotesPartIndex(const ZipEntryLocation& entry, const DocxNotesPartScanner& scanner,
                                                 std::vector<DeflateCheckpoint> checkpoints);
  static std::unique_ptr<DocxRandomAccessIndex> CreateIndex(std::int64_t source_length, std::int64_t source_ticks,
                                                            const ZipEntryLocation& entry,
                                                            const DocxBodyBlockScanner& scanner,
                                                            std::vector<DeflateCheckpoint> checkpoints,
                                                            const DocxIndexAnchorRecorder& recorder,
                                                            std::optional<DocxNotesPartIndex> footnotes,
                                                            std::optional<DocxNotesPartIndex> endnotes);
  // Per 64 blocks, summed in 64 bits and kept at the int32 maximum.
  static std::vector<std::int32_t> TextLengthGroups(std::span<const std::int32_t> lengths);
};

// One notes part read on demand: note positions as far as scanned.
class DocxIncrementalNotesPart {
 public:
  DocxIncrementalNotesPart(ISeekableReadStream& zip, ZipEntryLocation entry, std::int64_t checkpoint_spacing);
  DocxNotesPartIndex::Position PositionOf(std::int32_t note_id);
  // False at the end of the part.
  bool AdvanceOneChunk();
  DocxNotesPartIndex Complete();
  std::int64_t TotalRead() const { return cursor_.TotalRead(); }
  const ZipEntryLocation& Entry() const { return entry_; }
  // The checkpoints recorded so far; the list grows as the part is scanned.
  const std::shared_ptr<std::vector<DeflateCheckpoint>>& Checkpoints() const { return cursor_.Checkpoints(); }
  // Empty until the root start tag has been read: scans on until it has or the part ends.
  const std::string& RootOpenTag();

 private:
  ZipEntryLocation entry_;
  DocxEntryInflationCursor cursor_;
  DocxNotesPartScanner scanner_;
  std::unordered_map<std::int32_t, std::pair<std::int64_t, std::int64_t>> positions_;
  std::size_t added_ = 0;
};

class DocxIncrementalIndexBuilder final : public IDocxBlockTable {
 public:
  // The body ends after max_blocks blocks.
  DocxIncrementalIndexBuilder(ISeekableReadStream& zip, DocxDocumentParts& parts, std::int64_t source_length,
                              std::int64_t source_ticks, WordDocumentIndexProgressReceiver progress,
                              std::int64_t checkpoint_spacing,
                              std::int32_t max_blocks = WordDocumentLimits::kMaxBlocks);
  DocxIncrementalIndexBuilder(const DocxIncrementalIndexBuilder&) = delete;
  DocxIncrementalIndexBuilder& operator=(const DocxIncrementalIndexBuilder&) = delete;

  // Every block once the body's end is seen; until then the started blocks less the last, which may go on.
  std::int32_t KnownBlockCount() const;
  std::int32_t AverageTextLength();
  void AdvanceUntilKnown(std::int32_t count);
  // No more progress reports: the receiver belongs to the open that started the build.
  void DropProgress() { progress_ = nullptr; }
  void AdvanceBodyOneChunk();
  bool Finished() const { return finished_; }
  const DocxRandomAccessIndex& Complete();
  // The index Complete built, handed over; the builder is spent.
  std::unique_ptr<DocxRandomAccessIndex> TakeIndex() { return std::move(index_); }
  // Among the known blocks only; the first bookmark of a name wins.
  std::optional<std::int32_t> FindKnownBookmark(const std::string& name);
  // InvalidOperationError "No block scanned yet." while no block is known.
  const std::string& RootOpenTag();
  // The block table over the known blocks.
  std::int64_t BlockStartOffset(std::int32_t block) override;
  std::int64_t BlockEndOffset(std::int32_t block) override;
  WordDocumentBlockKind BlockKindOf(std::int32_t block) override;
  std::optional<std::string> StyleIdOf(std::int32_t block) override;
  std::optional<DocxListLabel> ListLabelOf(std::int32_t block) override;
  std::vector<std::pair<std::int32_t, DocxListLabel>> InnerListLabelsOf(std::int32_t block) override;
  std::optional<std::string> OpenFieldsAt(std::int32_t block) override;
  std::optional<WordBlockHead> HeadOf(std::int32_t block) override;
  std::optional<std::int64_t> TailEndOf(std::int32_t block) override { return scanner_.TailEndOf(block); }
  std::vector<DocxNoteReference> NoteReferencesInBlocks(std::int32_t first, std::int32_t last) const;
  std::int32_t LowerBound(std::int32_t block) const;
  // From the start of the first block to the end of the last, through a view of the main part.
  std::vector<std::uint8_t> ReadBlockBytes(ISeekableReadStream& view, std::int32_t first, std::int32_t last) override;
  DocxNotesPartIndex::Position NotePosition(WordDocumentNoteKind kind, std::int32_t note_id);
  // The scan of the footnotes or endnotes part, null when the package has none.
  DocxIncrementalNotesPart* NotesPart(WordDocumentNoteKind kind) {
    auto& part = kind == WordDocumentNoteKind::Endnote ? endnotes_ : footnotes_;
    return part ? &*part : nullptr;
  }
  // The main part's checkpoints recorded so far; the list grows as the body is scanned.
  const std::shared_ptr<std::vector<DeflateCheckpoint>>& Checkpoints() const { return cursor_.Checkpoints(); }

  const DocxBodyBlockScanner& Scanner() const { return scanner_; }
  const ZipEntryLocation& DocumentEntry() const { return entry_; }

 private:
  void Report();

  ISeekableReadStream& zip_;
  std::string part_name_;
  ZipEntryLocation entry_;
  std::int64_t total_ = 0;
  WordDocumentIndexProgressReceiver progress_;
  std::int64_t source_length_, source_ticks_;
  std::unique_ptr<DocxDocumentParts::DocxListLabeller> labeller_;
  DocxEntryInflationCursor cursor_;
  DocxBodyBlockScanner scanner_;
  DocxIndexAnchorRecorder recorder_;
  std::optional<DocxIncrementalNotesPart> footnotes_, endnotes_;
  std::map<std::string, std::int32_t, std::less<>> bookmarks_;
  std::size_t bookmarks_added_ = 0;
  std::int64_t text_sum_ = 0;
  std::int32_t text_summed_ = 0;
  std::optional<std::string> root_open_tag_;
  bool finished_ = false;
  std::unique_ptr<DocxRandomAccessIndex> index_;
};

}  // namespace orv::viewer
