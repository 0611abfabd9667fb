#pragma once
// A .docx package as a windowed document. At open its index is chosen: a cached index that still matches the
// file; below the policy's threshold the text parts read whole into memory; else a full scan whose index is saved
// at once, or (with the policy's on-demand switch) a scan of the first 100 blocks that goes on as the reader
// scrolls and saves the index when the body has been read. Windows of blocks are read in one range of the main
// part and each block is parsed and rendered on its own; notes come in windows of their own; the outline,
// sections and bookmarks come from the scan.
//
// Every operation runs under the document's one re-entrant lock (renderer callbacks take it again). The file is
// not held open between operations; the window, note and bookmark operations of an indexed document fail with
// WordDocumentSourceChangedException once the file changed on disk, while an in-memory one goes on from memory.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_formats.h"
#include "viewer/core/word_document_index_policy.h"
#include "viewer/core/word_document_index_progress.h"
#include "viewer/core/word_windowed_document.h"
#include "viewer/docx/docx_block_xml_reader.h"
#include "viewer/docx/docx_document_parts.h"
#include "viewer/docx/docx_note_xml_reader.h"
#include "viewer/docx/docx_random_access_index.h"
#include "viewer/docx/docx_random_access_index_builder.h"
#include "viewer/docx/docx_search_fields.h"
#include "viewer/docx/docx_search_hidden_styles.h"
#include "viewer/docx/docx_search_text_scanner.h"
#include "viewer/docx/word_xml_search_text.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_drawing_parts.h"
#include "viewer/fields/word_field_context.h"
#include "viewer/html/word_picture_size.h"

namespace orv::viewer {

class DocxWindowedDocument final : public IWordWindowedDocument {
 public:
  static constexpr std::int32_t kBlocksAtOpen = 100;
  // Blocks whose paragraphs decide the document's direction at open.
  static constexpr std::int32_t kDirectionSampleBlocks = 50;
  static constexpr std::int64_t kCheckpointSpacing = 2'097'152;
  // Rendered note bodies kept, in UTF-8 bytes; the cache is dropped whole when the next note would pass it.
  static constexpr std::int64_t kNoteHtmlCacheBytes = 2'000'000;
  // Blocks searched as one piece of the main part, and the most bytes such a piece may hold.
  static constexpr std::int32_t kSearchPieceBlocks = 1000;
  static constexpr std::int64_t kSearchPieceBytes = std::int64_t{64} * 1024 * 1024;
  // The most bytes of text parts that are not UTF-8 (DocxTextPartEncoding), all read and decoded in memory.
  static constexpr std::int64_t kMaxDecodedTextBytes = std::int64_t{16} * 1024 * 1024;

  // The opener's form (policy null: WordIndexPolicy::Default()). A missing file "Document not found."; a package
  // without a main document part, a damaged or unsupported part: the package readers' errors; text parts in
  // another encoding than UTF-8 above kMaxDecodedTextBytes: base::NotSupportedError naming the part and its
  // encoding; a stopped token base::OperationCancelled (the on-demand build does not look at it). The file is
  // released before returning, also on failure.
  static std::unique_ptr<DocxWindowedDocument> Open(const std::string& path, const WordIndexPolicy* policy,
                                                    WordDocumentIndexProgressReceiver progress,
                                                    std::stop_token cancel);
  // Fills the OpenDocx slot of the opener's format table.
  static void Register(WordDocumentFormats& formats);

  // Waits for an operation of another thread to end before the readers and the stream go.
  ~DocxWindowedDocument() override;

  const WordIndexDecision& Decision() const { return decision_; }

  std::int32_t BlockCount() override;
  std::int32_t ScanAhead(std::int32_t count) override;
  bool IsIndexComplete() override;
  std::int32_t KnownBlockCount() override;
  bool IsRightToLeft() const override;
  std::string Stylesheet() const override;
  // UTF-8 bytes of the block's text: exact once scanned, else the index's estimate (the known blocks' average
  // while building). ArgumentOutOfRangeError for a negative block.
  std::int32_t EstimatedTextLength(std::int32_t block) override;
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override;
  std::vector<WordDocumentHeading> Headings() override;
  std::pair<std::int32_t, std::int32_t> NoteCounts() override;
  std::vector<WordDocumentSection> Sections() override;
  // Scans on until found; a name no bookmark has completes the index.
  std::optional<std::int32_t> FindBookmark(std::string_view name) override;
  std::vector<WordDocumentNoteReference> NoteReferences() override;
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t start, std::int32_t count) override;
  // Up to max(blockBudget, 1) blocks from max(startBlock, 0), each counting the hits in its text (and, with
  // IncludeNotes, in its notes). While building on demand the build advances first and no batch reports the end.
  // A block whose XML does not parse has no hits; a note that does not parse adds none.
  WordDocumentSearchBatch Search(std::string_view query, const WordDocumentSearchOptions& options,
                                 std::int32_t startBlock, std::int32_t blockBudget) override;
  // Bytes held by the search's reusable buffers between searches (the block table's and the notes').
  std::size_t SearchBufferBytes();
  // "m:", "f:" or "e:" and an image relationship id of the main document, footnotes or endnotes; "x:", a part
  // related to the main document, "#" and an image relationship id of that part. None for any other id, an
  // unknown relationship, a type without a content type, a missing or empty part, and a part declared above
  // kMaxPictureBytes (logged once per part). WordDocumentSourceChangedException once the file changed.
  std::optional<WordDocumentPicture> ReadPicture(std::string_view pictureId) override;

  // The renderer's note labels: (label, number) of a reference recorded so far, none for another note.
  std::optional<std::pair<std::string, std::int32_t>> ResolveNoteLabel(WordDocumentNoteKind kind,
                                                                       std::int32_t note_id);

  // Field lookups, over the blocks known so far: none never scans on.
  std::optional<std::int32_t> KnownBookmark(const std::string& name);
  // The label of the first note referenced in the bookmark's block.
  std::optional<std::string> NoteMarkOfBookmark(const std::string& name);
  // The nearest paragraph of a style (by name) before or at `block`, or after it going forward.
  std::optional<WordStyledParagraph> StyledParagraph(const std::string& style, std::int32_t block, bool forward);
  // The text from the bookmark's start to its end, or to the end of its block; deleted text left out.
  std::optional<std::string> BookmarkText(const std::string& name);
  std::vector<WordFieldIndexEntry> IndexEntries();

  // Pictures (docx_windowed_document_pictures.cpp).
  static constexpr std::int64_t kMaxPictureBytes = 256LL * 1024 * 1024;
  static constexpr std::size_t kRelationshipCacheEntries = 16;
  // The renderer's picture source: the id of an image relationship of the source whose target has a picture
  // type (metafiles have none), or none.
  std::optional<std::string> PictureId(std::optional<WordDocumentNoteKind> source, std::string_view id) const;
  // The content type a picture part shows with (DocxDocumentParts::PictureType), kept per part name in a cache
  // that is emptied whole when a miss finds it full; none for a part that shows no picture.
  static constexpr std::size_t kPictureTypeCacheEntries = 4096;
  std::optional<std::string> PictureTypeOf(const std::string& part) const;
  // The relationships of any part, from a cache that is emptied whole when a miss finds it full.
  DocxDocumentParts::RelatedPartMap RelationshipsOf(const std::string& part_name);
  std::size_t CachedRelationshipMaps();
  // The renderer's part-picture-id source: "x:" + part + "#" + id for an image relationship of the part whose
  // target has a picture type, when the part is related to the main document (no other part's pictures are
  // served); else none.
  std::optional<std::string> PartPictureId(std::string_view part_name, std::string_view id);
  // The natural size of the source's image relationship, or none (unknown id, missing part, unreadable header).
  std::optional<WordPictureSize> ReadPictureSize(std::optional<WordDocumentNoteKind> source, std::string_view id);

  // Related parts (charts, diagrams and their drawings): the target of one of the source's internal
  // relationships, parsed up to its first fault and kept in a cache of kRelatedPartCacheEntries parts (emptied
  // whole when a miss finds it full; a missing part is kept as missing). None for an unknown id and for a part that
  // is missing, unreadable or declared above the small-part limit (logged once per part).
  static constexpr std::size_t kRelatedPartCacheEntries = 16;
  std::optional<DocxRelatedPart> ReadRelatedPart(std::optional<WordDocumentNoteKind> source, std::string_view id);
  std::size_t CachedRelatedParts();

 private:
  DocxWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> file,
                       std::unique_ptr<DocxDocumentParts> parts, std::shared_ptr<const DocxRandomAccessIndex> index,
                       std::unique_ptr<DocxIncrementalIndexBuilder> builder,
                       std::unique_ptr<DocxBlockXmlReader> block_reader, std::unique_ptr<DocxNoteXmlReader> note_reader,
                       WordIndexDecision decision, std::optional<std::string> index_path);

  static std::unique_ptr<DocxWindowedDocument> OpenFromStream(const std::string& path,
                                                              std::unique_ptr<WordDocumentFileStream> file,
                                                              const WordIndexDecision& decision,
                                                              std::shared_ptr<const DocxRandomAccessIndex> cached,
                                                              const WordDocumentIndexProgressReceiver& progress,
                                                              std::stop_token cancel);
  static std::unique_ptr<DocxWindowedDocument> OverPackage(const std::string& path,
                                                           std::unique_ptr<WordDocumentFileStream> file,
                                                           std::unique_ptr<DocxDocumentParts> parts,
                                                           std::shared_ptr<const DocxRandomAccessIndex> index,
                                                           const WordIndexDecision& decision);
  static std::unique_ptr<DocxWindowedDocument> OpenOnDemand(const std::string& path,
                                                            std::unique_ptr<WordDocumentFileStream> file,
                                                            const WordIndexDecision& decision,
                                                            WordDocumentIndexProgressReceiver progress,
                                                            const std::string& index_path);

  std::int32_t KnownBlockCountLocked() const;
  void ThrowIfSourceChanged() const;
  // Advances the on-demand build until `target` blocks are known or the body ends, then completes the index or
  // records the new note references.
  void CatchUp(std::int32_t target);
  void CompleteIndexLocked();
  std::vector<WordDocumentBlockHtml> RenderBlocksLocked(std::int32_t start, std::int32_t count);
  std::vector<WordDocumentSection> SectionsLocked();
  // The summary's direction: most of the first paragraphs with text, else the default paragraph style's.
  bool DirectionAtOpen();

  // Notes.
  const std::vector<DocxNoteReference>& AllNoteReferences() const;
  void RecordNewNoteReferences();
  // The mark a note shows by the package's note numbering; "*" for a custom mark.
  std::string LabelOf(const DocxNoteReference& reference);
  std::vector<WordDocumentNoteHtml> RenderNotesOf(std::int32_t block);
  WordDocumentNoteHtml RenderNote(const DocxNoteReference& reference);
  const std::string& RenderNoteBody(const DocxNoteReference& reference, const std::string& label);
  // The list labels of a note's paragraphs, counted within the note.
  std::vector<std::pair<std::int32_t, DocxListLabel>> NoteListLabels(const WordXmlElement& note);

  using NoteKey = std::pair<WordDocumentNoteKind, std::int32_t>;

  // Search (docx_windowed_document_search.cpp).
  struct SearchRun;
  // The block goes on with a paragraph cut before it.
  bool ContinuesParagraph(std::int32_t block);
  void SearchPieces(SearchRun& run, std::int32_t from, std::int32_t end);
  void SearchBlockByBlock(SearchRun& run, std::int32_t from, std::int32_t end);
  // joins_next: the block is a drop cap paragraph; its text and hits go on into the next block when that is a
  // paragraph, which shows them. refused: the block, after such a drop cap, is a drop cap itself, and these are
  // the hits of the one before, which stays apart (DocxSearchTextWalk::RefusedHits).
  void SearchBlockEnded(SearchRun& run, std::int32_t block, bool joins_next, std::optional<std::int32_t> refused);
  // A block above the readers' range limit, walked as a stream of its bytes.
  void SearchHugeBlock(SearchRun& run, std::int32_t block);
  void FeedNotes(SearchRun& run, std::int32_t block);
  // The text of one chart, extended chart or diagram of the source, a line at a time.
  void FeedDrawing(std::optional<WordDocumentNoteKind> source, std::string_view id, WordDocumentSearchMatcher& m);
  // The charts and diagrams of a parsed note (its drawings in the stripper's markup), outside fallbacks.
  void FeedNoteDrawings(const WordXmlElement& note, WordDocumentNoteKind kind, WordDocumentSearchMatcher& m);
  std::vector<DocxNoteReference> NoteReferencesOf(std::int32_t block) const;
  std::unique_ptr<docx::WordXmlSearchText> search_text_;
  std::unique_ptr<DocxSearchFields> search_fields_;
  std::unique_ptr<DocxSearchTextScanner> search_scanner_;
  std::optional<DocxSearchHiddenStyles> search_hidden_styles_;
  std::unique_ptr<DocxNoteSearchTextScanner> footnote_search_, endnote_search_;
  std::vector<std::uint8_t> note_buffer_;

  // Fields (docx_windowed_document_fields.cpp).
  std::shared_ptr<WordFieldContext> BuildFieldContext();
  // A small part for the document properties; none when missing, damaged, too large or the file changed.
  std::optional<WordXmlDocument> ReadPropertiesPart(std::string_view part_name);
  // The first known block from `block` on (or back) whose paragraph style is the id.
  std::optional<std::int32_t> NearestBlockOfStyle(const std::string& style_id, std::int32_t block, bool forward);
  // Per style id, for each group of kStyleGroup blocks: the group's blocks of that style, and the nearest such
  // block at or before the group's end and at or after its start; kept while the known block count stays, so a
  // repeated STYLEREF does not rescan the document.
  static constexpr std::int32_t kStyleGroup = 512;
  struct StyleBlocks {
    std::vector<std::optional<std::vector<std::int32_t>>> InGroup;
    std::vector<std::optional<std::optional<std::int32_t>>> LastUpTo, FirstFrom;
  };
  const std::vector<std::int32_t>& StyleBlocksIn(StyleBlocks& blocks, const std::string& style_id, std::int32_t group);
  std::map<std::string, StyleBlocks, std::less<>> style_blocks_;
  std::int32_t style_blocks_known_ = -1;

  const std::string path_;
  const std::unique_ptr<WordDocumentFileStream> file_;
  const std::unique_ptr<DocxDocumentParts> parts_;
  std::shared_ptr<const DocxRandomAccessIndex> index_;  // absent while building on demand; shared with its background write
  std::unique_ptr<DocxIncrementalIndexBuilder> builder_;
  std::optional<std::string> index_path_;  // written when the on-demand build completes
  std::unique_ptr<DocxBlockXmlReader> block_reader_;
  std::unique_ptr<DocxNoteXmlReader> note_reader_;
  const WordIndexDecision decision_;
  const bool uses_index_file_;
  bool right_to_left_ = false;
  std::string stylesheet_;
  std::unique_ptr<DocxBlockHtmlRenderer> renderer_;
  WordDocumentBlockRenderGuard guard_;

  std::map<NoteKey, std::string> note_html_;
  std::int64_t note_html_bytes_ = 0;
  std::map<NoteKey, std::size_t> note_numbers_;  // the place of each note's reference in AllNoteReferences()
  std::size_t recorded_note_references_ = 0;
  std::int32_t footnote_count_ = 0;
  std::int32_t endnote_count_ = 0;
  std::optional<std::vector<WordDocumentNoteReference>> note_references_snapshot_;
  std::vector<WordDocumentHeading> headings_snapshot_;
  std::optional<std::vector<WordDocumentSection>> page_setup_;
  mutable std::map<std::string, std::optional<std::string>, std::less<>> picture_types_;

  // Pictures: the image relationships (id -> part) of the main document or a notes part.
  const DocxDocumentParts::TargetMap& PicturePartsOf(std::optional<WordDocumentNoteKind> source) const;
  const DocxDocumentParts::RelatedPartMap& RelatedPartsOf(std::optional<WordDocumentNoteKind> source) const;
  // Logs a part refused for its size, once per part.
  void LogRefusedPart(const std::string& part, std::string_view what, std::string_view limit);
  std::map<std::string, DocxDocumentParts::RelatedPartMap, std::less<>> relationships_;
  std::map<std::string, std::shared_ptr<const WordXmlDocument>, std::less<>> related_parts_;  // null: missing
  std::set<std::string, std::less<>> refused_parts_;
};

}  // namespace orv::viewer
