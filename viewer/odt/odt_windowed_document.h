#pragma once
// An OpenDocument text (a package or a flat XML file) as a windowed document, opened by one of four roads: below
// the in-memory threshold one pass with content.xml kept in memory; a cached index that still matches the file;
// a full pass whose index is saved to the cache; or, with the policy's on-demand switch, at once after the first
// 100 blocks, indexing on as the reader asks for more and saving the index when the end is reached. Blocks are
// read through the block table (the on-demand builder, then the compact table over the complete index), parsed
// one by one and rendered with their notes; the search reads the bytes without building trees, in spans of up to
// 1000 blocks from resume points with a complete index, block by block otherwise. Every operation runs under the
// document's lock and first checks that the file did not change; the file is not held open between operations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_formats.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"
#include "viewer/odt/odt_random_access_index.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {

class IOdtBlockTable;
class OdtBlockHtmlRenderer;
class OdtBlockXmlReader;
class OdtCompactBlockTable;
class OdtIncrementalIndexBuilder;
class OdtSearchTextScanner;
class WordDocumentSearchMatcher;

class OdtWindowedDocument final : public IWordWindowedDocument {
 public:
  static constexpr std::int64_t kInMemoryThresholdBytes = 8'388'608;
  static constexpr std::int64_t kCheckpointSpacing = 2'097'152;
  // An on-demand open scans until this many blocks are known.
  static constexpr std::int32_t kBlocksAtOpen = 100;
  // Blocks of one span of the search.
  static constexpr std::int32_t kSearchSpanBlocks = 1000;
  // A picture entry above this size (declared or inflated) is not given.
  static constexpr std::int64_t kMaxPictureBytes = 64LL * 1024 * 1024;

  // The opener's form (policy null: WordIndexPolicy::Default()). A missing file "Document not found."; an
  // encrypted package WordDocumentEncryptedException; the package's and scanner's InvalidDataErrors; a stopped
  // token base::OperationCancelled (full passes only).
  static std::unique_ptr<OdtWindowedDocument> Open(const std::string& path, bool flatFile,
                                                   const WordIndexPolicy* policy,
                                                   WordDocumentIndexProgressReceiver progress,
                                                   std::stop_token cancel);

  // Fills the OpenOdt slot of the opener's format table.
  static void Register(WordDocumentFormats& formats);

  // Waits for an operation of another thread to end before the stream and caches go.
  ~OdtWindowedDocument() override;

  const WordIndexDecision& Decision() const { return decision_; }
  // The complete index; "The index is still being built on demand; call CompleteIndex() first."
  // (InvalidOperationError) while it is not.
  std::shared_ptr<const OdtRandomAccessIndex> Index() const;

  std::int32_t BlockCount() override { return KnownBlockCount(); }
  std::int32_t ScanAhead(std::int32_t count) override;
  bool IsIndexComplete() override { return index_.load() != nullptr; }
  std::int32_t KnownBlockCount() override;
  bool IsRightToLeft() const override { return right_to_left_; }
  std::string Stylesheet() const override { return stylesheet_; }
  std::int32_t EstimatedTextLength(std::int32_t block) override;
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override;
  std::vector<WordDocumentHeading> Headings() override;
  std::pair<std::int32_t, std::int32_t> NoteCounts() override;
  std::vector<WordDocumentSection> Sections() override;
  std::optional<std::int32_t> FindBookmark(std::string_view name) override;
  std::vector<WordDocumentNoteReference> NoteReferences() override;
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t start, std::int32_t count) override;
  // Hits counted per block as the search text scanner feeds the matcher: note bodies only with IncludeNotes.
  WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                 std::int32_t startBlock, std::int32_t blockBudget) override;
  // "p:" + a package entry's exact name: its bytes when its type is a picture type and the entry is at most
  // kMaxPictureBytes, inflates to its declared size and matches its CRC-32. "b:BLOCK:N": picture N of the
  // block's BinaryPictureImages, decoded. "f:NAME": the embedded image of the fill-image style. None otherwise,
  // and for data that is no recognised picture.
  std::optional<WordDocumentPicture> ReadPicture(std::string_view pictureId) override;

 private:
  OdtWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                      std::shared_ptr<OdtRandomAccessIndex> index, std::unique_ptr<OdtIncrementalIndexBuilder> builder,
                      std::vector<std::uint8_t> content, WordIndexDecision decision,
                      std::optional<std::string> save_path);

  // Throws WordDocumentSourceChangedException when the file on disk is no longer the one opened.
  void CheckSource() const;
  IOdtBlockTable& Table();
  // On demand: scans until `count` blocks are known (or the end), then completes the index when every block is
  // known, else counts the new note references.
  void AdvanceTo(std::int32_t count);
  void CompleteIndexLocked();
  void InstallIndex(std::shared_ptr<OdtRandomAccessIndex> index);
  void CountNewNoteReferences();
  std::vector<OdtNoteReference> KnownNoteReferences() const;
  std::vector<WordDocumentSection> SectionsLocked();
  std::vector<WordDocumentBlockHtml> RenderBlocksLocked(std::int32_t start, std::int32_t count);
  // Once the index is complete: the connected-shape table from the index, or recorded from the blocks with
  // drawings (and the index saved with it), handed to the renderer.
  void RecordConnectedShapesLocked();
  std::vector<WordDocumentBlockHtml> RenderGuarded(std::int32_t start, std::int32_t count);

  struct SearchRun;
  // The block goes on with a paragraph cut before it.
  bool ContinuesParagraph(std::int32_t block);
  void SearchBlocks(SearchRun& run, std::int32_t first, std::int32_t end);
  void SearchSpans(SearchRun& run, std::int32_t start, std::int32_t limit);

  const std::string path_;
  std::unique_ptr<WordDocumentFileStream> stream_;
  // The complete index (under the lock; its anchor states are decoded there), published once complete in
  // index_, which IsIndexComplete reads without the lock.
  std::shared_ptr<OdtRandomAccessIndex> owned_index_;
  std::atomic<std::shared_ptr<const OdtRandomAccessIndex>> index_;
  std::unique_ptr<OdtIncrementalIndexBuilder> builder_;
  // The style sections and list styles for rendering; not changed after the open, so "f:" pictures read it
  // without the lock.
  std::unique_ptr<OdtStyleCascade> cascade_;
  const std::vector<std::uint8_t> content_;  // the whole body XML of an in-memory document, else empty
  std::unique_ptr<OdtBlockXmlReader> reader_;
  std::unique_ptr<OdtCompactBlockTable> compact_;
  std::unique_ptr<OdtBlockHtmlRenderer> renderer_;
  std::unique_ptr<OdtSearchTextScanner> search_scanner_;
  std::string search_root_tag_;  // the root start tag search_scanner_ was made with
  const WordIndexDecision decision_;
  const std::optional<std::string> save_path_;
  std::optional<std::vector<WordDocumentSection>> sections_;
  std::optional<std::vector<WordDocumentNoteReference>> note_references_;
  std::int32_t footnotes_ = 0;
  std::int32_t endnotes_ = 0;
  std::size_t counted_references_ = 0;
  bool right_to_left_ = false;
  bool connected_shapes_ready_ = false;
  std::string stylesheet_;
  WordDocumentBlockRenderGuard guard_;
};

}  // namespace orv::viewer
