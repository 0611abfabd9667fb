/*
 * Pins down the shared pieces around the windowed document: equality and text form of its records,
 * the base type and messages of its exceptions, and a block sum that clamps.
 */
#include "viewer/core/word_windowed_document.h"

#include <gtest/gtest.h>

#include <climits>

#include "viewer/core/block_window.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {
namespace {

TEST(WordWindowedDocumentTest, RecordsCompareByValueAndKeepUnknownKinds) {
  const WordDocumentBlockHtml a{3, WordDocumentBlockKind::Table, "<table></table>",
                                {{WordDocumentNoteKind::Endnote, 2, "2", "<p>n</p>"}}, true};
  WordDocumentBlockHtml b = a;
  EXPECT_EQ(a, b);
  // The copy differs from the original only in the Html of a nested note, so the comparison has to
  // reach into Notes.
  b.Notes[0].Html = "<p>m</p>";
  EXPECT_NE(a, b);
  EXPECT_EQ((WordDocumentPicture{"image/png", {1, 2}}), (WordDocumentPicture{"image/png", {1, 2}}));
  EXPECT_EQ(WordDocumentSection{}, (WordDocumentSection{0, 9360, -1}));

  const auto stored = static_cast<WordDocumentBlockKind>(7);  // a byte from a newer index is kept
  EXPECT_EQ(ToString(stored), "7");
  EXPECT_EQ(a.ToString(),
            "WordDocumentBlockHtml { BlockIndex = 3, Kind = Table, Html = <table></table>, Notes = "
            "[WordDocumentNoteHtml { Kind = Endnote, Number = 2, Label = 2, Html = <p>n</p> }], "
            "IsProvisional = True }");
}

TEST(WordWindowedDocumentTest, SharedExceptions) {
  const WordDocumentSourceChangedException changed("/home/u/a b.docx");
  // Binding to the base reference shows that a handler for base::IoError also receives this
  // exception.
  const base::IoError& io = changed;
  EXPECT_STREQ(io.what(), "The document changed on disk since it was opened: /home/u/a b.docx");
  EXPECT_EQ(changed.Path(), "/home/u/a b.docx");
  EXPECT_FALSE(WordDocumentBlockRenderGuard::IsContentError(changed));

  const WordDocumentClosedException closed("the document was closed", std::make_exception_ptr(base::IoError("x")));
  EXPECT_STREQ(closed.what(), "the document was closed");
  EXPECT_THROW(std::rethrow_exception(closed.Inner()), base::IoError);
}

TEST(WordWindowedDocumentTest, CappedBlockSum) {
  EXPECT_EQ(CappedBlockSum(-3, 5), 2);
  // Past either end of int the sum stays at that end, where plain signed addition would be
  // undefined; a sum that fits, such as 100 + -200 = -100, comes out exact.
  EXPECT_EQ(CappedBlockSum(INT_MAX, 1), INT_MAX);
  EXPECT_EQ(CappedBlockSum(INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(CappedBlockSum(INT_MIN, -1), INT_MIN);
  EXPECT_EQ(CappedBlockSum(100, -200), -100);
}

}  // namespace
}  // namespace orv::viewer
