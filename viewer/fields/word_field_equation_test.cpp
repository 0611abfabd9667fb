/*
 * Pins down, as exact strings, the markup that equation texts turn into. Most checks go through
 * one helper that takes off the math wrapper, so the table holds just the inner MathML; phonetic
 * guides come out as ruby and are compared whole. A last test feeds huge column counts and
 * thousands of open levels, and checks size and a few fragments rather than the full output. The
 * tests share no state and can run in any order.
 */
#include "viewer/fields/word_field_equation.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

// Fits only equations that come out as math. A ruby result fails both expectations, but those do
// not stop the function, which still goes on to cut the string, so the output must be at least as
// long as the wrapper.
std::string Inner(std::string_view equation) {
  const std::string html = WordFieldEquation::ToHtml(equation);
  const std::string head = "<math class=\"field-equation\" display=\"inline\"><mrow>", tail = "</mrow></math>";
  EXPECT_EQ(html.substr(0, head.size()), head);
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
  return html.substr(head.size(), html.size() - head.size() - tail.size());
}

TEST(WordFieldEquationTest, Switches) {
  struct Row {
    // Two rows worth knowing: three elements in two columns fill the last cell with an empty mrow,
    // and the unknown option in \b\zz(x) closes the bracket around nothing, leaves one z and shows
    // (x) as plain characters.
    std::string_view equation, mathml;
  } rows[] = {
      {"\\f(1,2)", "<mfrac><mrow><mtext>1</mtext></mrow><mrow><mtext>2</mtext></mrow></mfrac>"},
      {"\\r(3,x)", "<mroot><mrow><mtext>x</mtext></mrow><mrow><mtext>3</mtext></mrow></mroot>"},
      {"\\r(x)", "<msqrt><mrow><mtext>x</mtext></mrow></msqrt>"},
      {"\\b\\lc\\[\\rc\\](x)",
       "<mrow><mo stretchy=\"true\">[</mo><mrow><mtext>x</mtext></mrow><mo stretchy=\"true\">]</mo></mrow>"},
      {"\\b\\bc\\{(x)",
       "<mrow><mo stretchy=\"true\">{</mo><mrow><mtext>x</mtext></mrow><mo stretchy=\"true\">}</mo></mrow>"},
      {"\\b(x)", "<mrow><mo stretchy=\"true\">(</mo><mrow><mtext>x</mtext></mrow><mo stretchy=\"true\">)</mo></mrow>"},
      {"\\i\\su(i=1,n,i)",
       "<mrow><munderover><mo largeop=\"true\" movablelimits=\"false\">\u2211</mo><mrow><mtext>i=1</mtext></mrow>"
       "<mrow><mtext>n</mtext></mrow></munderover><mrow><mtext>i</mtext></mrow></mrow>"},
      {"\\i(0,1,f)",
       "<mrow><msubsup><mo largeop=\"true\" movablelimits=\"false\">\u222b</mo><mrow><mtext>0</mtext></mrow>"
       "<mrow><mtext>1</mtext></mrow></msubsup><mrow><mtext>f</mtext></mrow></mrow>"},
      {"\\s\\up8(2)", "<mpadded voffset=\"8pt\"><mrow><mtext>2</mtext></mrow></mpadded>"},
      {"\\s\\do3(2)", "<mpadded voffset=\"-3pt\"><mrow><mtext>2</mtext></mrow></mpadded>"},
      {"\\s(a,b)",
       "<mtable class=\"eq-stack\"><mtr><mtd><mrow><mtext>a</mtext></mrow></mtd></mtr><mtr><mtd><mrow><mtext>b</mtext>"
       "</mrow></mtd></mtr></mtable>"},
      {"\\a\\co2\\ar(1,2,3)",
       "<mtable columnalign=\"right\"><mtr><mtd><mrow><mtext>1</mtext></mrow></mtd><mtd><mrow><mtext>2</mtext></mrow>"
       "</mtd></mtr><mtr><mtd><mrow><mtext>3</mtext></mrow></mtd><mtd><mrow></mrow></mtd></mtr></mtable>"},
      {"\\x\\to\\bo(x)",
       "<mrow style=\"padding:0 2px;border-top:1px solid currentColor;border-bottom:1px solid currentColor;\">"
       "<mtext>x</mtext></mrow>"},
      {"\\x(x)",
       "<mrow style=\"padding:0 2px;border-top:1px solid currentColor;border-bottom:1px solid currentColor;"
       "border-left:1px solid currentColor;border-right:1px solid currentColor;\"><mtext>x</mtext></mrow>"},
      {"\\d\\fo10()", "<mspace width=\"10pt\"></mspace>"},
      {"\\d\\ba4()", "<mrow style=\"margin-inline-start:-4pt\"></mrow>"},
      {"\\d\\fo5\\li()", "<mspace width=\"5pt\" style=\"text-decoration:underline\"></mspace>"},
      {"\\l(a,b)", "<mrow><mtext>a</mtext><mo>,</mo><mtext>b</mtext></mrow>"},
      {"\\o(a,b)", "<mrow><mpadded width=\"0\"><mrow><mtext>a</mtext></mrow></mpadded><mrow><mtext>b</mtext></mrow></mrow>"},
      {"a) b", "<mtext>a</mtext>"},  // a stray ")" ends the equation
      {"(a, b", "<mo>(</mo><mtext>a, b</mtext>"},
      {"\\q(a,b)", "<mtext>a</mtext><mtext>b</mtext>"},
      {"\\b\\zz(x)", "<mrow><mo stretchy=\"true\">(</mo><mrow></mrow><mo stretchy=\"true\">)</mo></mrow><mtext>z</mtext>"
                     "<mo>(</mo><mtext>x</mtext><mo>)</mo>"},
      {"x<y & \\(", "<mtext>x&lt;y &amp; (</mtext>"},
      {"\\f(\\r(2),3)",
       "<mfrac><mrow><msqrt><mrow><mtext>2</mtext></mrow></msqrt></mrow><mrow><mtext>3</mtext></mrow></mfrac>"},
  };
  // The equation is streamed so that a failure names its row; the loop then carries on with the
  // other rows.
  for (const Row& r : rows) EXPECT_EQ(Inner(r.equation), r.mathml) << r.equation;
}

// A phonetic guide as Word writes it is the base text with its reading as ruby; its general switches show nowhere.
TEST(WordFieldEquationTest, PhoneticGuides) {
  struct Row {
    // The reading's size comes from hps in half points: hps11 gives 11 / 2 = 5.5pt, and without
    // hps the rt has no style. The second row shows that case is ignored, that the space before
    // the number is optional and that \, is a literal comma.
    std::string_view equation, html;
  } rows[] = {
      {" \\* jc2 \\* \"Font:MS Mincho\" \\* hps11 \\o\\ad(\\s\\up 10(\u304B\u3093\u3058),\u6F22\u5B57)",
       "<ruby class=\"field-phonetic-guide\">\u6F22\u5B57<rp>(</rp><rt style=\"font-size:5.5pt\">"
       "\u304B\u3093\u3058</rt><rp>)</rp></ruby>"},
      {"\\O\\AC(\\S\\UP9(r\\,1),b<2>) \\* MERGEFORMAT",
       "<ruby class=\"field-phonetic-guide\">b&lt;2&gt;<rp>(</rp><rt>r,1</rt><rp>)</rp></ruby>"},
      {"\\o(\\s\\up 10(\u05E7),\u05D0)",
       "<ruby class=\"field-phonetic-guide\">\u05D0<rp>(</rp><rt>\u05E7</rt><rp>)</rp></ruby>"},
  };
  // Compared whole, since Inner expects the math wrapper.
  for (const Row& r : rows) EXPECT_EQ(WordFieldEquation::ToHtml(r.equation), r.html) << r.equation;
  // Anything else over \o overstrikes as before; general switches anywhere are dropped.
  EXPECT_EQ(Inner("\\* jc2 \\o\\ad(\\s\\up 10(\\f(1,2)),x)").find("jc2"), std::string::npos);
  EXPECT_EQ(Inner("\\* MERGEFORMAT \\f(1,2)"), Inner("\\f(1,2)"));
  EXPECT_EQ(Inner("\\f(1,2) \\* \"Font:A B\" \\* hps11"), Inner("\\f(1,2)"));
  // The only ")" closes \s, so \o runs to the end of the text with a single element. Without a
  // base there is no guide, and the raised a stays MathML.
  EXPECT_EQ(Inner("\\o\\ad(\\s\\up 10(a)"), "<mrow><mrow><mpadded voffset=\"10pt\"><mrow><mtext>a</mtext></mrow></mpadded></mrow></mrow>");
}

TEST(WordFieldEquationTest, HugeColumnCountsAndDeepNestingStaySmall) {
  // One element must not be padded out to the requested number of columns.
  EXPECT_LT(WordFieldEquation::ToHtml("\\a\\co999999999(x)").size(), 1024u);
  // Too many digits for a 64-bit integer, so reading the count has to cope with overflow as well.
  EXPECT_LT(WordFieldEquation::ToHtml("\\a\\co99999999999999999999999(x,y)").size(), 1024u);
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "\\b(";
  const std::string html = WordFieldEquation::ToHtml(deep + "x");
  // A bracket level costs 78 bytes of markup, so 10,000 full levels would need about 780,000; the
  // 200 of kMaxNesting take about 15,600 and leave room for the flattened rest.
  EXPECT_LT(html.size(), 200000u);
  // Beyond the limit the characters of the rest show, not its switches: "\o(" nested 9,000 deep, each level closed
  // by ")R", shows x and the R of each level.
  EXPECT_NE(html.find("<mtext>x</mtext>"), std::string::npos);
  std::string guides;
  for (int i = 0; i < 9000; ++i) guides += "\\o(";
  guides += "x";
  for (int i = 0; i < 9000; ++i) guides += ")R";
  const std::string flat = WordFieldEquation::ToHtml(guides);
  EXPECT_EQ(flat.find("\\o"), std::string::npos);
  EXPECT_EQ(flat.find(")R"), std::string::npos);
  // All 9,000 Rs sit in one mtext, also those behind the ")" of levels within the limit: once the
  // limit is reached, the whole rest of the text is flattened.
  EXPECT_NE(flat.find("<mtext>x" + std::string(9000, 'R') + "</mtext>"), std::string::npos);
  // Bare parentheses nest without any switch; here it is enough that the call returns something.
  EXPECT_FALSE(WordFieldEquation::ToHtml(std::string(10000, '(')).empty());
}

}  // namespace
}  // namespace orv::viewer
