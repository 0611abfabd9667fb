#pragma once
// An RTF file as a windowed document: a block is a body paragraph or a table row. A small file is indexed in one
// pass in memory; a large one gets an index file in the index cache, and with the policy's on-demand switch it
// opens after its first 100 blocks and indexes on while the reader scrolls, saving its index when the pass ends.
// Windows of blocks are rendered by parsing their anchor span again. It also answers the field engine: document
// properties, bookmark texts, list labels, styled paragraphs, headings and index entries. Every operation runs
// under the document's re-entrant lock (field callbacks take it again); the file is not held open between
// operations.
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
#include "viewer/fields/word_field_context.h"
#include "viewer/rtf/rtf_block_html_renderer.h"
#include "viewer/rtf/rtf_compact_block_table.h"
#include "viewer/rtf/rtf_field_properties.h"
#include "viewer/rtf/rtf_random_access_index.h"
#include "viewer/rtf/rtf_random_access_index_builder.h"

namespace orv::viewer {

class RtfWindowedDocument final : public IWordWindowedDocument {
 public:
  static constexpr std::int32_t kBlocksAtOpen = 100;
  static constexpr std::chrono::milliseconds kRefreshInterval{500};
  static constexpr std::int32_t kBookmarkStep = 4096;
  static constexpr std::int32_t kLookBehind = 4096;
  static constexpr std::size_t kMaxBookmarkText = 65536;

  // Policy null: WordIndexPolicy::Default(). A missing file "Document not found."; a stopped token
  // base::OperationCancelled. The clock times the refreshes of a partial index (the system clock when null).
  static std::unique_ptr<RtfWindowedDocument> Open(const std::string& path, const WordIndexPolicy* policy,
                                                   WordDocumentIndexProgressReceiver progress, std::stop_token cancel,
                                                   std::shared_ptr<base::Clock> clock = nullptr);
  // Fills the RTF slot of the opener's format table.
  static void Register(WordDocumentFormats& formats);

  ~RtfWindowedDocument() override;

  const WordIndexDecision& Decision() const { return decision_; }
  // The installed index (refreshed first when due).
  std::shared_ptr<const RtfRandomAccessIndex> Index();

  std::int32_t BlockCount() override;
  std::int32_t ScanAhead(std::int32_t count) override;
  bool IsIndexComplete() override;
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
  WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                 std::int32_t startBlock, std::int32_t blockBudget) override;
  std::optional<WordDocumentPicture> ReadPicture(std::string_view pictureId) override;

  // Field lookups (also reached through the field context).
  std::optional<std::string> BookmarkText(const std::string& name);
  std::optional<std::string> ListContext(std::int32_t block);
  std::optional<WordStyledParagraph> StyledParagraph(const std::string& style, std::int32_t block, bool forward);
  std::vector<WordFieldIndexEntry> IndexEntries();

  // A ".dib" picture's bytes with the 14-byte file header that image decoders need; bytes whose header does not
  // fit them are returned as they are.
  static std::vector<std::uint8_t> WithBitmapFileHeader(std::vector<std::uint8_t> dib);
  // Tags ("<" up to the next ">", with at least one character between) removed, character references decoded.
  static std::string PlainText(std::string_view html);

 private:
  RtfWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                      std::unique_ptr<RtfRandomAccessIndexBuilder> builder, std::optional<std::string> index_path,
                      std::shared_ptr<const RtfRandomAccessIndex> index, WordIndexDecision decision,
                      std::shared_ptr<base::Clock> clock);

  struct Current {
    std::shared_ptr<const RtfRandomAccessIndex> Index;
    std::shared_ptr<RtfCompactBlockTable> Table;
  };
  Current Use();
  bool IsRefreshDue() const;
  void RefreshIndex(std::shared_ptr<const RtfRandomAccessIndex> index);
  void CoverKnownBlocks(std::int32_t end);
  void CompleteIndexLocked();
  void CheckSource() const;
  // The block is a drop cap paragraph followed by a paragraph block, which shows it at its start.
  bool JoinsNext(std::int32_t block);
  // Puts the drop cap paragraph's HTML (initial) at the start of the paragraph element's content.
  static void OpenWithDropCap(std::string& paragraph, std::string_view initial);
  std::vector<WordDocumentBlockHtml> RenderBlocksLocked(std::int32_t start, std::int32_t count);
  std::shared_ptr<RtfCompactBlockTable> LookupTable();
  const RtfFieldProperties& Properties();
  std::shared_ptr<WordFieldContext> FieldContextFor();
  // A block rendered apart from the document's window, through the lookup table.
  std::string RenderAside(std::int32_t block, std::shared_ptr<WordFieldContext> context);
  std::optional<WordStyledParagraph> HeadingParagraph(const std::string& name, std::int32_t block, bool forward);

  const std::string path_;
  std::unique_ptr<WordDocumentFileStream> stream_;
  std::shared_ptr<base::Clock> clock_;
  std::unique_ptr<RtfRandomAccessIndexBuilder> builder_;
  std::optional<std::string> index_path_;
  std::shared_ptr<const RtfRandomAccessIndex> index_;
  std::shared_ptr<RtfCompactBlockTable> table_;
  std::shared_ptr<RtfCompactBlockTable> lookup_;
  const WordIndexDecision decision_;
  std::shared_ptr<WordFieldContext> context_;
  std::unique_ptr<RtfBlockHtmlRenderer> renderer_;
  std::unique_ptr<RtfFieldProperties> properties_;
  std::optional<std::vector<WordDocumentSection>> sections_;
  std::optional<std::vector<WordDocumentNoteReference>> note_references_;
  std::int32_t footnotes_ = 0;
  std::int32_t endnotes_ = 0;
  bool refresh_pending_ = false;
  std::chrono::steady_clock::time_point last_install_;
  bool right_to_left_ = false;
  bool in_bookmark_text_ = false;
  std::string stylesheet_;
  WordDocumentBlockRenderGuard guard_;
};

}  // namespace orv::viewer
