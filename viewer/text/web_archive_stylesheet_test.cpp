/*
 * Pins the exact output text of the scoping, including its separators and line ends, and the
 * indexes that the brace search returns. The inputs are small style sheets with malformed, nested
 * or hostile parts, and an empty result means that the whole rule was refused.
 */
#include "viewer/text/web_archive_stylesheet.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::viewer {
namespace {

// The rule with "div > p" disappears because a selector containing an angle bracket is refused,
// whereas the closing "-->" is removed beforehand and does no harm to the h1 rule.
TEST(WebArchiveStylesheetTest, ScopesRulesAndDropsAtRulesAndChildSelectors) {
  EXPECT_EQ(WebArchiveStylesheet::Scope(
                "<!-- body { margin: 0 } /* note */ p { color: red }\n"
                "@media print { p { color: black } }\n@import url(x.css);\n"
                "div > p { color: blue }\nh1, h2 { font-size: 2em } -->"),
            ".word-document { margin: 0 }\n"
            ".word-document p { color: red }\n"
            ".word-document h1, .word-document h2 { font-size: 2em }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope(""), "");
  // The empty piece between the commas is skipped without leaving a stray separator, and both
  // element names match in any letter case.
  EXPECT_EQ(WebArchiveStylesheet::Scope("HTML, , Body {x:1}"), ".word-document, .word-document { x:1 }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("p { a:1 } q"), ".word-document p { a:1 }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("p { color: red"), ".word-document p { color: re }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("p { a:1 } /* open"), ".word-document p { a:1 }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("p { x: '<b>' }"), "");
}

// Nothing the page brings may style the viewer around the document, load from outside or lay itself over it.
TEST(WebArchiveStylesheetTest, KeepsTheDocumentsStylesInsideTheDocument) {
  EXPECT_EQ(WebArchiveStylesheet::Scope("~ *, p, + div { color: red }"), ".word-document p { color: red }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("~ * { color: red }"), "");
  // The filter works on single declarations: the url background, the fixed position and the
  // declaration written with backslash escapes go, while color and top survive in the same rule.
  EXPECT_EQ(WebArchiveStylesheet::Scope(
                "p { color: red; background: URL(http://x/y.png); position: fixed; top: 0; "
                "b\\61ckground: u\\72l(x) }"),
            ".word-document p { color: red;top: 0 }\n");
  EXPECT_EQ(WebArchiveStylesheet::Scope("p { color: red; div { position: fixed } }"), "");
}

TEST(WebArchiveStylesheetTest, MatchingBrace) {
  // Depth rises to 2 at index 3, falls to 1 at index 5 and reaches 0 at index 7. Without the final
  // brace the answer is the last index, and a start beyond the end gives the last index too.
  EXPECT_EQ(WebArchiveStylesheet::MatchingBrace("a{b{c}d}e", 1), 7u);
  EXPECT_EQ(WebArchiveStylesheet::MatchingBrace("a{b{c}d", 1), 6u);
  EXPECT_EQ(WebArchiveStylesheet::MatchingBrace("a{}", 9), 2u);
}

}  // namespace
}  // namespace orv::viewer
