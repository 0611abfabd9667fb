#include "viewer/html/word_tab_layout.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

const std::vector<WordTabStop> kRightDots{{720, "left", "none"}, {9360, "right", "dot"}};
const std::vector<WordTabStop> kDecimal{{4320, "decimal", "hyphen"}};

TEST(WordTabLayoutTest, TheLastStopDecidesWhetherTheLastTabIsLaidOut) {
  EXPECT_EQ(WordTabLayout::ForStops(kRightDots, 0).LayoutKind(), WordTabLayout::Kind::End);
  EXPECT_EQ(WordTabLayout::ForStops({{9360, "end", "none"}}, 0).LayoutKind(), WordTabLayout::Kind::End);
  EXPECT_EQ(WordTabLayout::ForStops(kDecimal, 0).LayoutKind(), WordTabLayout::Kind::Decimal);
  EXPECT_FALSE(WordTabLayout::ForStops({{9360, "right"}, {9400, "left"}}, 0).IsLaidOut());
  EXPECT_FALSE(WordTabLayout::ForStops({{9360, "center", "dot"}}, 0).IsLaidOut());
  EXPECT_FALSE(WordTabLayout::ForStops({}, 0).IsLaidOut());
}

TEST(WordTabLayoutTest, ApplyCutsTheParagraphAtItsLastOwnTabClosingAndReopeningWhatIsOpen) {
  const std::string leader =
      "<span class=\"tab-leader\" style=\"flex:1 1 0;min-width:0.5em;margin:0 0.2em;border-bottom:0.15em dotted "
      "currentColor;\"></span><span class=\"tab-after\" style=\"flex:none\">";
  struct Row {
    std::string content, html;
  } rows[] = {
      {"Chapter\t12", "<span class=\"tab-before\">Chapter</span>" + leader + "12</span>"},
      // Only the last tab; a run and a link open across it are closed before the leader and opened after it.
      {"<a href=\"#t\">A\tB<span style=\"color:red\">C\tD</span></a>",
       "<span class=\"tab-before\"><a href=\"#t\">A\tB<span style=\"color:red\">C</span></a></span>" + leader +
           "<a href=\"#t\"><span style=\"color:red\">D</span></a></span>"},
      // A tab inside a text box or a shape is its own paragraph's; void and self-closed tags open nothing.
      {"x<br>\ty<span class=\"text-box\" style=\"a\">\tz</span><img src=\"p\"/>",
       "<span class=\"tab-before\">x<br></span>" + leader + "y<span class=\"text-box\" style=\"a\">\tz</span>"
       "<img src=\"p\"/></span>"},
  };
  const WordTabLayout layout = WordTabLayout::ForStops(kRightDots, 0);
  for (const Row& r : rows) {
    std::string html = "<p>" + r.content;
    EXPECT_TRUE(layout.Apply(html, 3)) << r.content;
    EXPECT_EQ(html, "<p>" + r.html) << r.content;
  }
  std::string no_tab = "<p>no tab<span class=\"word-shape\">\t</span>";
  const std::string before = no_tab;
  EXPECT_FALSE(layout.Apply(no_tab, 3));
  EXPECT_EQ(no_tab, before);
}

TEST(WordTabLayoutTest, ADecimalStopStartsTheDecimalPartAtTheStop) {
  // The stop at 3in, 1in from the paragraph's start: the part from the sign on fills the line from there.
  const WordTabLayout layout = WordTabLayout::ForStops(kDecimal, 2880);
  const std::string part = "<span class=\"tab-decimal\" style=\"flex:0 0 calc(100% - 72pt);text-align:start\">";
  std::string html = "Item\t<b>12.5</b> kg";
  ASSERT_TRUE(layout.Apply(html, 0));
  EXPECT_NE(html.find("<b>12</b></span>" + part + "<b>.5</b> kg</span>"), std::string::npos) << html;
  // Without a sign the whole number stands before the stop.
  std::string whole = "Item\t12";
  ASSERT_TRUE(layout.Apply(whole, 0));
  EXPECT_TRUE(whole.ends_with("12</span>" + part + "</span>")) << whole;
  // A comma where the stop says so.
  std::string comma = "Item\t3,75";
  ASSERT_TRUE(WordTabLayout::ForStops({{4320, "decimal", "none", ','}}, 0).Apply(comma, 0));
  EXPECT_NE(comma.find("3</span><span class=\"tab-decimal\""), std::string::npos) << comma;
}

}  // namespace
}  // namespace orv::viewer
