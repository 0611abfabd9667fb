#pragma once
// A Word 97-2003 (.doc) file as a windowed document. Every reader of the file is built once at open; the block
// index is loaded from the index cache when a matching one is there, else built by one scan of the main text
// (and saved for the next open when the policy wants a sidecar). Windows of blocks are rendered anywhere through
// the compact block table; notes, sections, bookmarks and pictures are served; search continues one cursor batch
// after batch. Every operation that reads the file runs under the document's re-entrant lock (field callbacks
// take it again), first checks that the file did not change, and releases the file handle before it returns.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_formats.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"
#include "viewer/doc/doc_binary_block_index.h"
#include "viewer/doc/doc_binary_compact_block_table.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_field_properties.h"
#include "viewer/doc/doc_binary_search_cursor.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/fields/word_field_context.h"

namespace orv::viewer {

class DocBinaryWindowedDocument final : public IWordWindowedDocument {
 public:
  // Blocks whose paragraphs decide the document's direction at open.
  static constexpr std::int32_t kDirectionSampleBlocks = 50;
  static constexpr std::int32_t kMaxBookmarkText = 65536;

  // Policy null: WordIndexPolicy::Default(). A missing file "Document not found."; the container's and FIB's
  // refusals (InvalidDataError, NotSupportedError, WordDocumentEncryptedException); a stopped token during the
  // index build base::OperationCancelled, with nothing saved.
  static std::unique_ptr<DocBinaryWindowedDocument> Open(const std::string& path, const WordIndexPolicy* policy,
                                                         WordDocumentIndexProgressReceiver progress,
                                                         std::stop_token cancel);
  // Fills the OpenDoc slot of the opener's format table.
  static void Register(WordDocumentFormats& formats);

  // Waits for an operation of another thread to end before the streams go.
  ~DocBinaryWindowedDocument() override;

  const WordIndexDecision& Decision() const { return decision_; }
  const DocBinaryBlockIndex& Index() const { return *index_; }
  // The index was read from the cache (not built at this open).
  bool IndexWasLoaded() const { return index_loaded_; }

  std::int32_t BlockCount() override { return index_->BlockCount(); }
  std::int32_t ScanAhead(std::int32_t) override { return BlockCount(); }
  bool IsIndexComplete() override { return true; }
  std::int32_t KnownBlockCount() override { return BlockCount(); }
  bool IsRightToLeft() const override { return right_to_left_; }
  std::string Stylesheet() const override { return stylesheet_; }
  std::int32_t EstimatedTextLength(std::int32_t block) override;
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override;
  std::vector<WordDocumentHeading> Headings() override { return index_->Headings(); }
  std::pair<std::int32_t, std::int32_t> NoteCounts() override;
  std::vector<WordDocumentSection> Sections() override { return sections_; }
  std::optional<std::int32_t> FindBookmark(std::string_view name) override;
  std::vector<WordDocumentNoteReference> NoteReferences() override;
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t start, std::int32_t count) override;
  WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                 std::int32_t startBlock, std::int32_t blockBudget) override;
  // Decimal digits: an inline picture at that Data-stream offset; "s…": a floating picture or a picture fill.
  std::optional<WordDocumentPicture> ReadPicture(std::string_view pictureId) override;

  // The field engine's lookups (also reached through the field context); all take the lock.
  std::optional<std::string> BookmarkText(const std::string& name);
  std::optional<std::string> NoteMarkOfBookmark(const std::string& name);
  std::optional<WordStyledParagraph> StyledParagraph(const std::string& style, std::int32_t block, bool forward);
  std::vector<WordFieldIndexEntry> IndexEntries();
  // The form-field data (FFData) at a Data-stream offset; none when it cannot be read.
  std::optional<WordFormFieldState> FormFieldData(std::int64_t offset);
  std::optional<std::vector<std::uint8_t>> ReadPropertyStream(std::string_view name);
  const WordFieldContext& FieldContext() const { return *context_; }

  // The Dop's dxaTab, 720 twips when it is missing, short or not positive.
  static std::int32_t ReadDefaultTabStop(ISeekableReadStream& table_stream, DocBinarySpan dop);
  // The FFData record of a form field (the published layout) from the bytes of the Data stream at its offset.
  static std::optional<WordFormFieldState> ParseFormFieldData(std::span<const std::uint8_t> bytes);

  // The CP range [start, end) of a block of the main text (under the lock).
  std::pair<std::int32_t, std::int32_t> BlockCpRange(std::int32_t block);

  // The capacity of the kept search cursor's buffer in characters; 0 without a cursor.
  std::size_t SearchBufferCapacity() const;

 private:
  DocBinaryWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                            const WordIndexPolicy& policy, std::unique_ptr<DocBinaryBlockIndex> cached,
                            const WordDocumentIndexProgressReceiver& progress, std::stop_token cancel);

  void CheckSource() const;
  std::vector<WordDocumentBlockHtml> RenderBlocksLocked(std::int32_t start, std::int32_t count);
  std::optional<std::string> PreviousStyleKey(std::int32_t block);
  // The block is a drop cap paragraph followed by a paragraph block, which shows it at its start.
  bool JoinsNext(std::int32_t block);
  std::vector<WordDocumentNoteHtml> RenderNotesIn(std::int32_t start_cp, std::int32_t end_cp);
  WordDocumentNoteHtml RenderNoteOf(const DocBinaryNoteReferences::NoteReference& reference);
  std::shared_ptr<WordFieldContext> BuildFieldContext();
  const DocBinaryFieldProperties& Properties();
  void SetCurrentBlock(std::int32_t block);
  // Most of the first paragraphs with text are right to left; without one, the Normal style is.
  bool DetectRightToLeft();

  const std::string path_;
  // Declared first: every stream below reads through it.
  std::unique_ptr<WordDocumentFileStream> stream_;
  std::unique_ptr<DocBinaryContainer> container_;
  std::unique_ptr<DocBinaryPieceTable> pieces_;
  std::unique_ptr<DocBinaryStyleSheet> styles_;
  std::unique_ptr<ISeekableReadStream> data_;
  std::unique_ptr<DocBinaryFormattedDiskPages> pages_;
  std::unique_ptr<DocBinaryNoteReferences> notes_;
  std::unique_ptr<DocBinaryTextBoxStories> text_boxes_;  // read by the renderer's floating pictures
  std::unique_ptr<DocBinaryParagraphHtmlRenderer> renderer_;
  std::shared_ptr<const DocBinaryListDefinitions> lists_;
  std::shared_ptr<const DocBinaryBookmarks> bookmarks_;
  std::shared_ptr<WordFieldContext> context_;
  WordIndexDecision decision_;
  std::unique_ptr<DocBinaryBlockIndex> index_;
  bool index_loaded_ = false;
  bool index_rejected_ = false;
  std::unique_ptr<DocBinaryCompactBlockTable> blocks_;
  std::vector<WordDocumentSection> sections_;
  bool right_to_left_ = false;
  std::string stylesheet_;
  WordDocumentBlockRenderGuard guard_;
  std::unique_ptr<DocBinarySearchCursor> cursor_;
  std::optional<std::vector<WordDocumentNoteReference>> note_references_;
  std::unique_ptr<DocBinaryFieldProperties> properties_;
  bool in_bookmark_text_ = false;
  bool in_styled_paragraph_ = false;
  bool opened_ = false;
};

}  // namespace orv::viewer
