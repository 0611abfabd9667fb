#pragma once
// The line document: a minimal windowed document of the tests, so that the viewer's road from the pipe down to the
// windowed-document interface runs before the real formats exist. A UTF-8 file whose lines are blocks:
//
//   !rtl | !title TEXT | !encrypted    directives, only at the top: right-to-left, the title, an open that fails
//                                      as encrypted
//   # TEXT, ## TEXT, ...               a heading of that level
//   | a | b |                          a table row
//   <...                               a line of raw HTML, kept as it is
//   %FAIL                              a block whose rendering fails with an InvalidDataError
//   %SPIN                              a block whose rendering goes on until its request is cancelled
//   ![ID TYPE HEX]                     a picture with that id, content type and bytes (hexadecimal)
//   any other line                     a paragraph
//
// Inside a paragraph "[^TEXT]" references a footnote and "[^^TEXT]" an endnote whose body is TEXT, and "{#NAME}"
// places a bookmark. The document reads its file only through WordDocumentFileStream, checks the source before
// each read and releases it after, scans incrementally (100 blocks at open), and renders, looks up bookmarks and
// searches with the shared render guard, bookmark scan lookup and matcher.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_bookmarks.h"
#include "viewer/core/word_document_file_stream.h"
#include "viewer/core/word_document_formats.h"
#include "viewer/core/word_windowed_document.h"

namespace orv::testing {

struct LineDocumentOptions {
  // Called at every ScanAhead that scans (a test advances its clock there).
  std::function<void()> on_scan_step;
};

class LineWindowedDocument final : public viewer::IWordWindowedDocument {
 public:
  static constexpr std::int32_t kBlocksScannedAtOpen = 100;

  // base::FileNotFoundError "Document not found." for a missing file, WordDocumentEncryptedException for
  // "!encrypted", base::OperationCancelled when the token stops the first scan.
  static std::unique_ptr<LineWindowedDocument> Open(const std::string& path, LineDocumentOptions options,
                                                    const viewer::WordDocumentIndexProgressReceiver& progress,
                                                    std::stop_token cancel);

  const std::optional<std::string>& Title() const { return title_; }

  std::int32_t BlockCount() override;
  std::int32_t ScanAhead(std::int32_t count) override;
  bool IsIndexComplete() override;
  std::int32_t KnownBlockCount() override;
  bool IsRightToLeft() const override { return right_to_left_; }
  std::string Stylesheet() const override { return stylesheet_; }
  std::int32_t EstimatedTextLength(std::int32_t block) override;
  std::vector<viewer::WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override;
  std::vector<viewer::WordDocumentHeading> Headings() override;
  std::pair<std::int32_t, std::int32_t> NoteCounts() override;
  std::vector<viewer::WordDocumentSection> Sections() override;
  std::optional<std::int32_t> FindBookmark(std::string_view name) override;
  std::vector<viewer::WordDocumentNoteReference> NoteReferences() override;
  std::vector<viewer::WordDocumentNoteHtml> RenderNotes(std::int32_t start, std::int32_t count) override;
  viewer::WordDocumentSearchBatch Search(std::string_view query, const viewer::WordDocumentSearchOptions& options,
                                         std::int32_t startBlock, std::int32_t blockBudget) override;
  std::optional<viewer::WordDocumentPicture> ReadPicture(std::string_view pictureId) override;

 private:
  struct Block {
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    viewer::WordDocumentBlockKind Kind = viewer::WordDocumentBlockKind::Paragraph;
    std::size_t FirstNote = 0;  // index of its first note reference
  };
  class Release;

  LineWindowedDocument(std::string path, LineDocumentOptions options);
  void ReadDirectives();
  void CheckSource() const;
  // Scans until `target` blocks are known or the file ends.
  void ScanTo(std::int32_t target, const std::stop_token* cancel);
  void AddBlock(std::int64_t offset, std::string line);
  std::string ReadLine(std::int32_t block);
  viewer::WordDocumentBlockHtml Render(std::int32_t block);
  std::int32_t Known() const { return static_cast<std::int32_t>(blocks_.size()); }

  const std::string path_;
  const LineDocumentOptions options_;
  viewer::WordDocumentFileStream stream_;
  bool right_to_left_ = false;
  std::optional<std::string> title_;
  bool encrypted_ = false;
  std::string stylesheet_;
  std::int64_t scan_position_ = 0;
  bool complete_ = false;
  std::vector<Block> blocks_;
  std::int64_t scanned_bytes_ = 0;
  std::vector<viewer::WordDocumentHeading> headings_;
  std::vector<viewer::WordDocumentNoteReference> notes_;
  std::int32_t footnotes_ = 0;
  std::int32_t endnotes_ = 0;
  std::vector<std::string> bookmark_names_;
  std::vector<std::int32_t> bookmark_blocks_;
  viewer::WordDocumentBookmarkScanLookup bookmarks_{bookmark_names_, bookmark_blocks_};
  std::map<std::string, std::int32_t, std::less<>> pictures_;
  viewer::WordDocumentBlockRenderGuard guard_;
};

// A format table whose plain-text slot opens line documents (web archives stay unopened) and whose DocumentTitle
// gives a line document's title; the other slots are those of a default table.
viewer::WordDocumentFormats LineDocumentFormats(LineDocumentOptions options = {});

}  // namespace orv::testing
