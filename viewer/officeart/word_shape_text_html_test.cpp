// Text boxes, drawing text, picture parts and fontwork lines of shapes.
#include <gtest/gtest.h>

#include <string>

#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

// Placed at 10,20 and not at the origin, so that a missing or swapped offset shows in the expected
// text.
WordShape Box(double w, double h) {
  WordShape shape;
  shape.LeftPt = 10;
  shape.TopPt = 20;
  shape.WidthPt = w;
  shape.HeightPt = h;
  return shape;
}

// Returns only the style's value: the fixed opening is cut off in front and the two characters
// that end the tag behind. The value is as written, that is, still encoded.
std::string TextStyle(const WordShape& shape, bool isInline = false) {
  std::string out;
  WordShapeHtml::OpenShapeText(out, shape, isInline);
  const std::string open = "<span class=\"text-box word-shape-text\" style=\"";
  EXPECT_TRUE(out.starts_with(open)) << out;
  return out.substr(open.size(), out.size() - open.size() - 2);
}

// How the style begins for an inline box, and for a placed one whose text stands at the top
// without centring. Other anchors give flex declarations instead of display:block.
constexpr const char* kBase = "box-sizing:border-box;overflow-wrap:break-word;display:block;margin:0;border:0;";

TEST(WordShapeTextHtmlTest, TextBoxPlacementAndTurn) {
  WordShape shape = Box(100, 50);
  // Only the left and top insets are set, which pins down the CSS order of the padding: top,
  // right, bottom, left. The extra CSS must follow it.
  shape.TextStyle.InsetLeftPt = 7.2;
  shape.TextStyle.InsetTopPt = 3.6;
  shape.TextStyle.ExtraCss = "writing-mode:vertical-rl;";
  EXPECT_EQ(TextStyle(shape), std::string(kBase) +
                                  "position:absolute;left:10pt;top:20pt;width:100pt;height:50pt;overflow:hidden;"
                                  "padding:3.6pt 0pt 0pt 7.2pt;writing-mode:vertical-rl;");
  // The inline form drops position and size but keeps padding and extra CSS.
  EXPECT_EQ(TextStyle(shape, true), std::string(kBase) +
                                        "position:relative;width:100%;padding:3.6pt 0pt 0pt 7.2pt;"
                                        "writing-mode:vertical-rl;");

  const struct {
    double rotation;
    bool flip_h, flip_v;
    const char* turn;
  } turns[] = {
      {90, false, false, "transform:rotate(90deg);"},
      {-90, false, false, "transform:rotate(270deg);"},
      {0, false, true, "transform:rotate(180deg);"},  // a vertical flip turns the text upside down
      {200, false, true, "transform:rotate(20deg);"},
      {0, true, false, ""},  // a horizontal flip does not mirror text
      {360, false, false, ""},
  };
  // Rotation and vertical flip add up before the angle is reduced: 200 + 180 = 380 is written as
  // 20. The text box covers the whole shape here, so no transform-origin may appear.
  for (const auto& t : turns) {
    WordShape turned = Box(100, 50);
    turned.Rotation = t.rotation;
    turned.FlipH = t.flip_h;
    turned.FlipV = t.flip_v;
    EXPECT_EQ(TextStyle(turned), std::string(kBase) +
                                     "position:absolute;left:10pt;top:20pt;width:100pt;height:50pt;overflow:hidden;" +
                                     t.turn + "padding:0pt 0pt 0pt 0pt;")
        << t.rotation;
  }

  // A smaller text rectangle turns about the shape's centre, and only a given rectangle is mirrored.
  WordShape inner = Box(100, 50);
  // The rectangle's 10,5 plus the shape's 10,20 gives 20,25. The origin is the shape's centre
  // 50,25 less the rectangle's 10,5, so 40,20.
  inner.TextRect = WordRect{10, 5, 30, 20};
  inner.Rotation = 90;
  EXPECT_EQ(TextStyle(inner), std::string(kBase) +
                                  "position:absolute;left:20pt;top:25pt;width:30pt;height:20pt;overflow:hidden;"
                                  "transform-origin:40pt 20pt;transform:rotate(90deg);padding:0pt 0pt 0pt 0pt;");
  // The turn is taken out so that the next checks see the mirroring alone.
  inner.Rotation = 0;
  inner.FlipH = true;
  EXPECT_NE(TextStyle(inner).find("left:70pt;top:25pt;"), std::string::npos);  // 100 - 10 - 30 = 60, plus 10
  // The mirrored left edge of 60 and the shape's -80 add up to -20, which is written as 0.
  inner.LeftPt = -80;  // starts left of the frame: at 0
  EXPECT_NE(TextStyle(inner).find("left:0pt;"), std::string::npos);
}

TEST(WordShapeTextHtmlTest, DrawingTextAnchors) {
  // "x" stands for an anchor the writer does not know; it is treated like the top.
  for (const auto& [anchor, justify] : {std::pair{"t", "flex-start"}, {"ctr", "center"}, {"b", "flex-end"},
                                        {"x", "flex-start"}}) {
    WordShape shape = Box(10, 10);
    shape.TextAnchor = anchor;
    std::string out;
    WordShapeHtml::AppendDrawingText(out, shape, "<p>x</p>");
    // Only the end is compared, because the outer span's style differs between the anchors: "ctr"
    // and "b" make it a flex box too, the others a block.
    EXPECT_TRUE(out.ends_with(std::string("\"><span style=\"display:flex;flex-direction:column;justify-content:") +
                              justify + ";height:100%;\"><p>x</p></span></span>"))
        << out;
  }
}

TEST(WordShapeTextHtmlTest, PictureParts) {
  WordShape shape = Box(60, 30);
  shape.Kind = WordShapeKind::Picture;
  shape.PictureId = "3:0";
  std::string out;
  WordShapeHtml::AppendPicture(out, shape);
  // An unturned picture has no transform at all, so the style must end right after the position.
  EXPECT_TRUE(out.starts_with("<span class=\"word-shape-part\" style=\"position:absolute;display:block;left:10pt;"
                              "top:20pt;\"><img class=\"word-picture\""))
      << out;
  EXPECT_NE(out.find("data-word-picture=\"3:0\""), std::string::npos);
  EXPECT_TRUE(out.ends_with("></span>"));

  // Turn and flip together fix their order in the list, rotate before scale.
  shape.Rotation = 45;
  shape.FlipV = true;
  out.clear();
  WordShapeHtml::AppendPicture(out, shape);
  EXPECT_NE(out.find("top:20pt;transform:rotate(45deg) scale(1,-1);\">"), std::string::npos) << out;
  // Without a turn the scale keeps its leading blank. Removing the id at the same time shows that
  // the placeholder gets the same placement as a picture would.
  shape.Rotation = 0;
  shape.PictureId.reset();
  out.clear();
  WordShapeHtml::AppendPicture(out, shape);
  EXPECT_NE(out.find("top:20pt;transform: scale(1,-1);\"><span class=\"word-picture word-picture-missing\""),
            std::string::npos)
      << out;
}

TEST(WordShapeTextHtmlTest, FontworkLines) {
  WordShape shape = Box(100, 40);
  // Both the fill and the definitions name the same gradient, so the definitions have to be
  // written ahead of the text that uses it.
  shape.Definitions = "<linearGradient id=\"g\"/>";
  shape.TextFill = "url(#g)";
  shape.TextStroke = "#112233";
  // The quotes in the family name must come out encoded, or they would end the attribute early.
  shape.FontFamily = "Frank \"Ruehl\"";
  shape.TextAlign = 2;
  // Two lines are drawn and two are skipped, one for its empty text and one for its zero length.
  // Only the last one has an upper and a lower outline, followed by its line index and the number
  // of lines.
  shape.TextOnPaths = {
      {"M0 20L100 20", 100, 40, "a<b", 40},
      {"M0 0L1 0", 1, 10, "", 10},         // empty text: skipped
      {"M0 0L1 0", 0, 10, "zero", 10},     // no length: skipped
      {"M0 10L100 10", 100, 10, "pair", 20, "M0 0L100 0", "M0 20L100 20", 1, 2},
  };
  std::string out;
  WordShapeHtml::AppendTextOnPaths(out, shape);
  // The hash is taken over path and text joined directly and before encoding, so it sees "a<b" and
  // not its escaped form.
  const std::string single = "word-shape-textpath-" + WordShapeText::StableHash("M0 20L100 20a<b");
  const std::string pair = "word-shape-textpath-" + WordShapeText::StableHash("M0 10L100 10pair");
  // No stroke width is set on the shape, so 0.25 is the lower limit. The skipped lines must leave
  // nothing behind, not even a path definition, so the whole output is compared.
  EXPECT_EQ(out,
            "<defs><linearGradient id=\"g\"/></defs><g data-fontwork-shape=\"\"><defs><path id=\"" + single +
                "\" d=\"M0 20L100 20\"/></defs><text font-size=\"40\" dominant-baseline=\"central\" fill=\"url(#g)\" "
                "stroke=\"#112233\" stroke-width=\"0.25\" font-family=\"Frank &quot;Ruehl&quot;\" "
                "data-fontwork=\"single\" data-fontwork-height=\"40\" data-fontwork-length=\"100\" "
                "data-fontwork-align=\"2\"><textPath href=\"#" + single +
                "\" textLength=\"100\" lengthAdjust=\"spacingAndGlyphs\">a&lt;b</textPath></text><defs><path id=\"" +
                pair + "\" d=\"M0 10L100 10\"/></defs><text font-size=\"10\" dominant-baseline=\"central\" "
                "fill=\"url(#g)\" stroke=\"#112233\" stroke-width=\"0.25\" font-family=\"Frank &quot;Ruehl&quot;\" "
                "data-fontwork=\"pair\" data-fontwork-upper=\"M0 0L100 0\" data-fontwork-lower=\"M0 20L100 20\" "
                "data-fontwork-line=\"1\" data-fontwork-lines=\"2\" data-fontwork-align=\"2\"><textPath href=\"#" +
                pair + "\" textLength=\"100\" lengthAdjust=\"spacingAndGlyphs\">pair</textPath></text></g>");
  // The writer has taken the definitions out of the shape, so a second call would not repeat them.
  EXPECT_FALSE(shape.Definitions);

  // No lines to draw: the group is still written; the page's text colour without a fill.
  WordShape empty = Box(10, 10);
  empty.TextOnPaths = {{"M0 0L1 0", 1, 10, "", 10}};
  out.clear();
  WordShapeHtml::AppendTextOnPaths(out, empty);
  EXPECT_EQ(out, "<g data-fontwork-shape=\"\"></g>");
  // The same shape with a text now gets its line. Neither a stroke nor a font was set, so
  // data-fontwork follows the fill directly.
  empty.TextOnPaths[0].Text = "x";
  out.clear();
  WordShapeHtml::AppendTextOnPaths(out, empty);
  EXPECT_NE(out.find("fill=\"currentColor\" data-fontwork=\"single\""), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
