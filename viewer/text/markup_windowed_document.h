#pragma once
// A plain-text file or MIME web archive as a windowed document: every line of plain text a block (long lines cut),
// every block-level element of a web archive's page a block, any size and encoding. A web archive's window is
// decoded from the resume point of its first block, never from the part's start. A Torat Emet book shows its
// head as a header line and its lines with their marks as headings. A small
// file is indexed in one pass in memory; a large one is indexed into the index cache, and with the policy's
// on-demand switch it opens after its first 100 blocks and indexes on while the reader scrolls, saving its index
// when the pass ends. A cached index that still matches the file is loaded instead. Windows are read from the file
// as one range, decoded and rendered through the sanitizing markup renderer. Every operation runs under the
// document's lock; the file is not held open between operations.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_formats.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"
#include "viewer/encoding/text_encoding.h"
#include "viewer/text/markup_compact_block_table.h"
#include "viewer/text/markup_incremental_index_builder.h"
#include "viewer/text/markup_random_access_index.h"

namespace orv::viewer {

class MarkupWindowedDocument final : public IWordWindowedDocument {
 public:
  static constexpr std::int64_t kInMemoryThresholdBytes = 2'097'152;
  static constexpr std::int32_t kBlocksAtOpen = 100;
  static constexpr std::chrono::milliseconds kRefreshInterval{500};

  // The opener's form (policy null: WordIndexPolicy::Default()). A missing file "Document not found."; a web
  // archive without an HTML page or without <body> InvalidDataError ("Web archive: ..."); a stopped token
  // base::OperationCancelled. The clock times the refreshes of a partial index (the system clock when null).
  static std::unique_ptr<MarkupWindowedDocument> Open(const std::string& path, bool isWebArchive,
                                                      const WordIndexPolicy* policy,
                                                      WordDocumentIndexProgressReceiver progress,
                                                      std::stop_token cancel,
                                                      std::shared_ptr<base::Clock> clock = nullptr);

  // Fills the plain-text slots of the opener's format table: OpenText and DocumentTitle.
  static void Register(WordDocumentFormats& formats);

  // The title of a Torat Emet book (its first level-1 heading, else its book name); none for other documents.
  std::optional<std::string> DocumentTitle() const;
  // The index in use (for tools).
  std::shared_ptr<const MarkupRandomAccessIndex> CurrentIndex() {
    std::lock_guard lock(Mutex());
    return Use().Index;
  }
  const WordIndexDecision& Decision() const { return decision_; }
  std::int32_t CodePage() const { return encoding_.CodePage(); }
  const std::string& EncodingDescription() const { return encoding_description_; }

  std::int32_t BlockCount() override;
  std::int32_t ScanAhead(std::int32_t count) override;
  bool IsIndexComplete() override;
  std::int32_t KnownBlockCount() override;
  bool IsRightToLeft() const override { return right_to_left_; }
  std::string Stylesheet() const override { return stylesheet_; }
  std::int32_t EstimatedTextLength(std::int32_t block) override;
  // Renders the blocks the index knows; it does not scan on (ScanAhead does).
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override;
  std::vector<WordDocumentHeading> Headings() override;
  std::pair<std::int32_t, std::int32_t> NoteCounts() override { return {0, 0}; }
  std::vector<WordDocumentSection> Sections() override { return {}; }
  std::optional<std::int32_t> FindBookmark(std::string_view) override { return std::nullopt; }
  std::vector<WordDocumentNoteReference> NoteReferences() override { return {}; }
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t, std::int32_t) override { return {}; }
  // The text of each known block as it stands in the file, markup included; a match never runs from one block
  // into the next.
  WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                 std::int32_t startBlock, std::int32_t blockBudget) override;
  std::optional<WordDocumentPicture> ReadPicture(std::string_view) override { return std::nullopt; }

 private:
  MarkupWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                         std::unique_ptr<MarkupIncrementalIndexBuilder> builder,
                         std::optional<std::string> pending_index_path,
                         std::shared_ptr<const MarkupRandomAccessIndex> index, WordIndexDecision decision,
                         std::shared_ptr<base::Clock> clock);

  struct Current {
    std::shared_ptr<const MarkupRandomAccessIndex> Index;
    std::shared_ptr<MarkupCompactBlockTable> Table;
  };
  // The index and its table, refreshed first when a refresh is pending and due.
  Current Use();
  bool IsRefreshDue() const;
  void RefreshIndex(std::shared_ptr<const MarkupRandomAccessIndex> index);
  void CoverKnownBlocks(std::int32_t count);
  void CompleteIndexLocked();
  void CheckSource() const;
  // Calls fn(block, text) for the blocks [first, end) in order, reading the file in ranges of about 4 MiB.
  template <class Fn>
  void ForEachBlockText(const Current& current, std::int32_t first, std::int32_t end, Fn&& fn);
  std::vector<WordDocumentBlockHtml> RenderBlocksLocked(std::int32_t start, std::int32_t count);
  // A web archive's decoded bytes from a resume point into the window (a short part leaves the rest zero).
  void DecodeWindow(const MarkupRandomAccessIndex& index, std::int64_t resume, std::span<std::uint8_t> window);
  // The block's bytes [from, to) of the window at `base`, decoded, with a book's note lines cut out.
  std::u16string DecodeBlock(const MarkupRandomAccessIndex& index, const std::vector<std::uint8_t>& bytes,
                             std::int64_t base, std::int64_t from, std::int64_t to) const;

  const std::string path_;
  // Declared before the builder and the table, which read through it.
  std::unique_ptr<WordDocumentFileStream> stream_;
  std::shared_ptr<base::Clock> clock_;
  std::unique_ptr<MarkupIncrementalIndexBuilder> builder_;
  std::optional<std::string> pending_index_path_;
  std::shared_ptr<const MarkupRandomAccessIndex> index_;
  std::shared_ptr<MarkupCompactBlockTable> table_;
  const WordIndexDecision decision_;
  const TextEncoding encoding_;
  const std::string encoding_description_;
  const bool right_to_left_;
  std::string stylesheet_;
  bool refresh_pending_ = false;
  std::chrono::steady_clock::time_point last_refresh_;
  WordDocumentBlockRenderGuard guard_;
};

}  // namespace orv::viewer
