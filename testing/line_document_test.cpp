/*
 * Writes small line documents to a temporary directory and checks what comes back through the
 * windowed-document interface. The fixture writes the text, returns its path and opens it with
 * default options, no progress receiver and no cancellation. The tests follow a document from the
 * scan at open to rendering, notes, bookmarks, pictures and search, then cover failures at open,
 * out-of-range arguments and a file replaced under an open document. In the longer files the order
 * of calls matters, because a scan changes the known block count that later checks see.
 */
#include "testing/line_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cancel.h"
#include "base/errors.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::testing {
namespace {

using viewer::WordDocumentBlockKind;
using viewer::WordDocumentNoteKind;

class LineDocumentTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text, const std::string& name = "doc.txt") {
    const auto path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is returned. Binary mode keeps each newline as one byte.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Lines(int count) {
    std::string text;
    // Block i carries its own number, so a hit or a rendered block can be told by its text;
    // Lines(300) gives blocks 0 to 299.
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
  std::unique_ptr<LineWindowedDocument> Open(const std::string& path) {
    return LineWindowedDocument::Open(path, {}, {}, {});
  }

  TempDir dir_;
};

TEST_F(LineDocumentTest, MarkersBecomeBlocksNotesBookmarksAndPictures) {
  // The two directives give no blocks, which leaves seven; the last paragraph has no newline after
  // it and still counts.
  const auto doc = Open(Write("!rtl\n!title Title\n# Top\n## Second\nplain [^a note] and [^^an end]{#here}\n"
                              "| a | b |\n<p style=\"color:#c00000\">red</p>\n![pic image/svg+xml 3c7376672f3e]\n"
                              "last [^two]"));
  EXPECT_TRUE(doc->IsRightToLeft());
  EXPECT_EQ(doc->Title(), "Title");
  EXPECT_TRUE(doc->IsIndexComplete());
  ASSERT_EQ(doc->KnownBlockCount(), 7);
  EXPECT_EQ(doc->Headings(), (std::vector<viewer::WordDocumentHeading>{{0, 1, "Top"}, {1, 2, "Second"}}));
  EXPECT_EQ(doc->NoteCounts(), std::pair(2, 1));
  // Footnotes and endnotes are numbered apart, so the three references in document order carry 1,
  // 1 and 2. The last field is the block that holds the reference.
  EXPECT_EQ(doc->NoteReferences(),
            (std::vector<viewer::WordDocumentNoteReference>{
                {WordDocumentNoteKind::Footnote, 1, 2}, {WordDocumentNoteKind::Endnote, 1, 2},
                {WordDocumentNoteKind::Footnote, 2, 6}}));
  EXPECT_EQ(doc->FindBookmark("here"), 2);
  EXPECT_EQ(doc->FindBookmark("Here"), std::nullopt);

  const auto blocks = doc->RenderBlocks(0, 10);
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0].Html, "<h1>Top</h1>");
  EXPECT_EQ(blocks[2].Html,
            "<p>plain <sup class=\"note-ref\">1</sup> and <sup class=\"note-ref\">1</sup><a id=\"here\"></a></p>");
  EXPECT_EQ(blocks[2].Notes, (std::vector<viewer::WordDocumentNoteHtml>{
                                 {WordDocumentNoteKind::Footnote, 1, "1", "<p>a note</p>"},
                                 {WordDocumentNoteKind::Endnote, 1, "1", "<p>an end</p>"}}));
  EXPECT_EQ(blocks[3].Kind, WordDocumentBlockKind::TableRow);
  EXPECT_EQ(blocks[3].Html, "<table class=\"row\"><tr><td>a</td><td>b</td></tr></table>");
  EXPECT_EQ(blocks[4].Html, "<p style=\"color:#c00000\">red</p>");
  EXPECT_EQ(blocks[5].Html, "<p><img class=\"word-picture\" data-word-picture=\"pic\" alt=\"\"></p>");
  // The range runs over both kinds together in document order: starting at 1 skips the first
  // footnote, and the count of 5 is cut to the two that are left.
  EXPECT_EQ(doc->RenderNotes(1, 5), (std::vector<viewer::WordDocumentNoteHtml>{
                                        {WordDocumentNoteKind::Endnote, 1, "1", "<p>an end</p>"},
                                        {WordDocumentNoteKind::Footnote, 2, "2", "<p>two</p>"}}));
  EXPECT_EQ(doc->ReadPicture("pic"), (viewer::WordDocumentPicture{"image/svg+xml", {'<', 's', 'v', 'g', '/', '>'}}));
  EXPECT_EQ(doc->ReadPicture("other"), std::nullopt);
  EXPECT_EQ(doc->Sections(), std::vector<viewer::WordDocumentSection>(1));
  // Five is the length of the source line "# Top" with its marker, not of the three letters shown.
  EXPECT_EQ(doc->EstimatedTextLength(0), 5);
}

TEST_F(LineDocumentTest, FailingBlockIsAPlaceholderAndOpenFailures) {
  const auto doc = Open(Write("a\n%FAIL\nc\n"));
  const auto blocks = doc->RenderBlocks(0, 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].Html, viewer::WordDocumentBlockRenderGuard::kPlaceholderHtml);
  EXPECT_EQ(blocks[2].Html, "<p>c</p>");

  EXPECT_THROW(Open(Write("!encrypted\ntext\n")), viewer::WordDocumentEncryptedException);
  EXPECT_THROW(Open((dir_ / "missing.txt").string()), base::FileNotFoundError);
  std::stop_source stop;
  // The stop is requested before the open, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(LineWindowedDocument::Open(Write("a\nb\n"), {}, {}, stop.get_token()), base::OperationCancelled);
}

TEST_F(LineDocumentTest, InterfaceEdgeCases) {
  const auto doc = Open(Write(Lines(300)));
  EXPECT_EQ(doc->KnownBlockCount(), LineWindowedDocument::kBlocksScannedAtOpen);
  EXPECT_FALSE(doc->IsIndexComplete());
  // A scan step of 0 or less still advances by one block while the index is incomplete.
  EXPECT_EQ(doc->ScanAhead(0), 101);
  EXPECT_EQ(doc->ScanAhead(-5), 102);
  EXPECT_EQ(doc->ScanAhead(1000), 300);
  EXPECT_TRUE(doc->IsIndexComplete());
  EXPECT_EQ(doc->ScanAhead(5), 300);

  EXPECT_TRUE(doc->RenderBlocks(300, 10).empty());
  // The range -3 to 1 is clipped at 0, so a negative start uses up three of the five blocks asked
  // for.
  const auto first_two = doc->RenderBlocks(-3, 5);
  ASSERT_EQ(first_two.size(), 2u);
  EXPECT_EQ(first_two[0].BlockIndex, 0);
  EXPECT_EQ(first_two[1].BlockIndex, 1);
  // Start plus count is 2,147,485,000, beyond the 32-bit maximum of 2,147,483,647, so the end of
  // the range cannot be computed in 32 bits.
  EXPECT_TRUE(doc->RenderBlocks(2'147'483'000, 2'000).empty());

  // Only points and cantillation marks: nothing to look for.
  EXPECT_EQ(doc->Search("\u05B0\u0591", {}, 0, 10), viewer::WordDocumentSearchBatch::Empty());
  const auto middle = doc->Search("line 2", {}, 0, 10);
  EXPECT_EQ(middle.HitBlocks, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(middle.NextBlock, 10);
  EXPECT_FALSE(middle.ReachedEnd);
  // Block 29 matches as well but lies before the start; the ten blocks left end the search within
  // its budget of 50.
  const auto last = doc->Search("line 29", {}, 290, 50);
  EXPECT_EQ(last.HitBlocks, (std::vector<std::int32_t>{290, 291, 292, 293, 294, 295, 296, 297, 298, 299}));
  EXPECT_EQ(last.NextBlock, -1);
  EXPECT_TRUE(last.ReachedEnd);
}

TEST_F(LineDocumentTest, ReplacedFileIsReportedAndReleased) {
  const std::string path = Write(Lines(150));
  const auto doc = Open(path);
  const std::string replacement = path + ".new";
  std::ofstream(replacement) << "other\n";
  // Renaming over the path puts a different file there, rather than new bytes in the file the
  // document was opened on.
  std::filesystem::rename(replacement, path);
  try {
    doc->RenderBlocks(0, 3);
    FAIL();
  } catch (const viewer::WordDocumentSourceChangedException& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(path));
  }
  EXPECT_THROW(doc->ScanAhead(1), viewer::WordDocumentSourceChangedException);
  EXPECT_THROW(doc->Search("line", {}, 0, 1), viewer::WordDocumentSourceChangedException);
  // What the document holds without its file still answers.
  EXPECT_EQ(doc->KnownBlockCount(), 100);
  // No handle stays open on the document between operations.
  int open_handles = 0;
  // On Linux each entry here links to what a descriptor has open. The error_code overload gives an
  // empty path for a link that cannot be read, which then does not count.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with(dir_.path().string())) ++open_handles;
  }
  EXPECT_EQ(open_handles, 0);
}

}  // namespace
}  // namespace orv::testing
