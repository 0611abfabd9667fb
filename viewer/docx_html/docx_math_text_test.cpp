/*
 * Checks the linear text of formulas by building small XML zones from strings, loading them as a
 * document and running them through the tree walk. The first test compares one structure at a time
 * with its expected text. The second covers display zones and what happens once a formula outgrows
 * the size limit.
 */
#include "viewer/docx_html/docx_math_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "viewer/docx_html/docx_renderer_test_support.h"

namespace orv::viewer {
namespace {

const std::string kMathNs = "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";

// A math run of one text.
std::string Mr(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }
// An argument element; the default name is the base or operand "e".
std::string E(const std::string& inner, const std::string& name = "e") {
  return "<m:" + name + ">" + inner + "</m:" + name + ">";
}
std::string Val(const std::string& property, const std::string& value) {
  return "<m:" + property + " m:val=\"" + value + "\"/>";
}

// The paragraph only supplies the namespace declarations, and the zone has to be its first child
// element. The result owns its text, so the document may go out of scope here.
DocxMathText MathOf(const std::string& zone) {
  const WordXmlDocument doc = Load("<w:p " + kNs + " " + kMathNs + ">" + zone + "</w:p>");
  return DocxMathText::Of(*doc.Root()->FirstElement());
}
std::string Linear(const std::string& inner) { return MathOf("<m:oMath>" + inner + "</m:oMath>").Result(); }

TEST(DocxMathTextTest, StructuresAsLinearText) {
  // The chr property replaces the default integral sign. "i=1" keeps its parentheses because of
  // the equals sign, "n" loses them as a token, and the operand follows after a space.
  const std::string sum = "<m:nary><m:naryPr>" + Val("chr", "\u2211") + "</m:naryPr>" + E(Mr("i=1"), "sub") +
                          E(Mr("n"), "sup") + E(Mr("i")) + "</m:nary>";
  // Pairs of cases show both outcomes of the parenthesis rule: "(a+b)/c" against "1/2", "sin x"
  // against "cos(a+b)". Others pin down what is cut again, such as the mark of an empty script or
  // the limits of an integral that has none.
  struct Case {
    const char* name;
    std::string inner, text;
  } cases[] = {
      {"runs", Mr("E=m") + "<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><w:rPr><w:b/></w:rPr><m:t>c</m:t></m:r>",
       "E=mc"},
      {"fraction", "<m:f>" + E(Mr("a+b"), "num") + E(Mr("c"), "den") + "</m:f>", "(a+b)/c"},
      {"fraction of tokens", "<m:f><m:fPr>" + Val("type", "lin") + "</m:fPr>" + E(Mr("1"), "num") +
                                 E(Mr("2"), "den") + "</m:f>",
       "1/2"},
      {"fraction without a bar", "<m:f><m:fPr>" + Val("type", "noBar") + "</m:fPr>" + E(Mr("n"), "num") +
                                     E(Mr("k"), "den") + "</m:f>",
       "n\u00A6k"},
      {"superscript", "<m:sSup>" + E(Mr("x")) + E(Mr("2"), "sup") + "</m:sSup>", "x^2"},
      {"superscript of a sum", "<m:sSup>" + E(Mr("a+b")) + E(Mr("-1"), "sup") + "</m:sSup>", "(a+b)^(-1)"},
      {"subscript and both", "<m:sSub>" + E(Mr("x")) + E(Mr("i"), "sub") + "</m:sSub><m:sSubSup>" + E(Mr("y")) +
                                 E(Mr("j"), "sub") + E(Mr("2"), "sup") + "</m:sSubSup>",
       "x_iy_j^2"},
      {"an empty script", "<m:sSup>" + E(Mr("x")) + E("", "sup") + "</m:sSup>", "x"},
      {"square root", "<m:rad><m:radPr>" + Val("degHide", "1") + "</m:radPr>" + E("", "deg") + E(Mr("x")) +
                          "</m:rad>",
       "\u221Ax"},
      {"root of a sum", "<m:rad>" + E("", "deg") + E(Mr("x+1")) + "</m:rad>", "\u221A(x+1)"},
      {"cube root", "<m:rad>" + E(Mr("3"), "deg") + E(Mr("x")) + "</m:rad>", "\u221Bx"},
      {"nth root", "<m:rad>" + E(Mr("n"), "deg") + E(Mr("x")) + "</m:rad>", "\u221A(n&x)"},
      {"sum with limits", sum, "\u2211_(i=1)^n i"},
      {"integral without limits", "<m:nary>" + E("", "sub") + E("", "sup") + E(Mr("f")) + "</m:nary>", "\u222B f"},
      {"parentheses", "<m:d>" + E(Mr("x+1")) + "</m:d>", "(x+1)"},
      {"brackets and separators", "<m:d><m:dPr>" + Val("begChr", "[") + Val("sepChr", ",") + Val("endChr", "]") +
                                      "</m:dPr>" + E(Mr("a")) + E(Mr("b")) + "</m:d>",
       "[a,b]"},
      {"no opening character", "<m:d><m:dPr>" + Val("begChr", "") + "</m:dPr>" + E(Mr("a")) + "</m:d>", "a)"},
      {"function of a token", "<m:func>" + E(Mr("sin"), "fName") + E(Mr("x")) + "</m:func>", "sin x"},
      {"function of a sum", "<m:func>" + E(Mr("cos"), "fName") + E(Mr("a+b")) + "</m:func>", "cos(a+b)"},
      {"function of a group", "<m:func>" + E(Mr("log"), "fName") + E("<m:d>" + E(Mr("x")) + "</m:d>") + "</m:func>",
       "log(x)"},
      {"superscript of a group", "<m:sSup>" + E("<m:d>" + E(Mr("a+b")) + "</m:d>") + E(Mr("2"), "sup") + "</m:sSup>",
       "(a+b)^2"},
      {"accent and bar", "<m:acc>" + E(Mr("x")) + "</m:acc><m:bar><m:barPr>" + Val("pos", "bot") + "</m:barPr>" +
                             E(Mr("y")) + "</m:bar>",
       "x\u0302y\u0332"},
      {"limit", "<m:func><m:fName><m:limLow>" + E(Mr("lim")) + E(Mr("n\u2192\u221E"), "lim") +
                    "</m:limLow></m:fName>" + E(Mr("a")) + "</m:func>",
       "lim_(n\u2192\u221E) a"},
      {"equation array", "<m:eqArr>" + E(Mr("a=1")) + E(Mr("b=2")) + "</m:eqArr>", "a=1\nb=2"},
      {"matrix", "<m:d><m:e><m:m><m:mr>" + E(Mr("1")) + E(Mr("0")) + "</m:mr><m:mr>" + E(Mr("0")) + E(Mr("1")) +
                     "</m:mr></m:m></m:e></m:d>",
       "(1 0\n0 1)"},
      {"boxes and other holders keep their text", "<m:box>" + E(Mr("a")) + "</m:box><m:unknown><w:r><w:t>b</w:t>"
                                                  "</w:r></m:unknown>",
       "ab"},
      {"blank text is none", "<m:r><m:t> </m:t></m:r>" + Mr("x"), "x"},
      {"properties show nothing", "<m:sSup><m:sSupPr><m:ctrlPr><w:rPr><w:t>no</w:t></w:rPr></m:ctrlPr></m:sSupPr>" +
                                      E(Mr("x")) + E(Mr("2"), "sup") + "</m:sSup>",
       "x^2"},
  };
  // EXPECT lets the loop go on after a mismatch, and the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Linear(c.inner), c.text) << c.name;
}

TEST(DocxMathTextTest, DisplayZonesAndBounds) {
  const DocxMathText display =
      MathOf("<m:oMathPara><m:oMathParaPr>" + Val("jc", "left") + "</m:oMathParaPr><m:oMath>" + Mr("a") +
             "</m:oMath><m:oMath>" + Mr("b") + "</m:oMath></m:oMathPara>");
  EXPECT_TRUE(display.IsDisplay());
  EXPECT_EQ(display.Justification(), "left");
  // The line break comes from the second equation alone; the first one gets none before it.
  EXPECT_EQ(display.Result(), "a\nb");
  const DocxMathText inline_zone = MathOf("<m:oMath>" + Mr("a") + "</m:oMath>");
  EXPECT_FALSE(inline_zone.IsDisplay());
  // An inline zone has no justification property and keeps the initial value.
  EXPECT_EQ(inline_zone.Justification(), "center");

  // Past the bound the structure is no longer written, but every text still is, and the parentheses that were
  // opened close.
  std::string nested, texts;
  // Each level nests the next fraction in its denominator and writes 1001 bytes of text with four
  // marks, 1005 in all. After 65 levels the text has 65325 bytes, so the 66th numerator passes the
  // 65536 of kMaxBytes and the remaining levels add text only.
  for (int i = 0; i < 100; ++i) {
    // The letter changes with each level, so text that is lost or out of order shows up in the
    // comparison.
    const std::string text(1000, static_cast<char>('a' + i % 26));
    // The trailing plus keeps the numerator from being a token; its parentheses therefore stay.
    nested += "<m:f><m:num>" + Mr(text + "+") + "</m:num><m:den>";
    texts += text + "+";
  }
  // The denominators close only here, long after the limit was passed, which tests that
  // parentheses opened before it still get their partner.
  for (int i = 0; i < 100; ++i) nested += "</m:den></m:f>";
  const std::string linear = Linear(nested);
  std::string letters;
  for (const char c : linear) {
    // The texts hold none of these three characters, so removing them leaves exactly what the runs
    // contributed.
    if (c != '(' && c != ')' && c != '/') letters += c;
  }
  EXPECT_EQ(letters, texts);
  // 66 numerators and 65 denominators opened a parenthesis before the limit took effect, so both
  // counts are 131.
  EXPECT_EQ(std::count(linear.begin(), linear.end(), '('), std::count(linear.begin(), linear.end(), ')'));
  // The marks come to 327 bytes here, 262 parentheses and 65 slashes, far below the allowance; the
  // check catches structure that goes on growing past the limit.
  EXPECT_LT(linear.size(), texts.size() + 2 * DocxMathText::kMaxBytes);
}

}  // namespace
}  // namespace orv::viewer
