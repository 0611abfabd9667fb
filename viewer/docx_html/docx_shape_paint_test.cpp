// Fill layers and outlines of DrawingML shapes written into the shape model.
#include "viewer/docx_html/docx_shape_paint.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_drawing_test_support.h"

namespace orv::viewer {
namespace {

using drawing_test::Load;

// Applies one layer of markup over a fill, with no theme and with 4472C4 as the placeholder
// colour, so a phClr in the markup resolves to #4472C4. The optional group is what a grpFill layer
// picks up.
DocxShapeFill Fill(const DocxShapeFill& current, std::string_view xml, const DocxShapeFill* group = nullptr) {
  static std::vector<WordXmlDocument> keep;  // picture fills point into their markup
  keep.push_back(Load(xml));
  return DocxShapeFill::Apply(current, keep.back().Root(), nullptr, "4472C4", group);
}

// Angles are in 60000ths of a degree and positions in thousandths of a percent, so ang 5400000
// reads as 90 degrees and pos 100000 as 1.0.
constexpr const char* kTheme =
    R"(<gradFill rotWithShape="1"><gsLst><gs pos="0"><srgbClr val="FF0000"/></gs>)"
    R"(<gs pos="100000"><srgbClr val="0000FF"/></gs></gsLst><lin ang="5400000"/></gradFill>)";

TEST(DocxShapeFillTest, Layers) {
  const DocxShapeFill theme = Fill(DocxShapeFill::Default(), kTheme);
  ASSERT_EQ(theme.Kind, DocxShapeFill::FillKind::Gradient);
  EXPECT_EQ(theme.Angle, 90);

  // Stops that all fail leave the layer below; a gradient without gsLst keeps its stops and takes its own angle.
  const DocxShapeFill failed =
      Fill(theme, R"(<gradFill><gsLst><gs pos="0"><srgbClr val="bad"/></gs></gsLst><lin ang="0"/></gradFill>)");
  // The only stop has an unreadable colour, so the layer is dropped as a whole: its ang of 0 must
  // not replace the 90 from below.
  EXPECT_EQ(failed.Angle, 90);
  const DocxShapeFill own_angle = Fill(theme, R"(<gradFill><lin ang="2700000"/></gradFill>)");
  // A layer may restate just part of a gradient. Here 2700000 / 60000 = 45 replaces the angle,
  // while both stops and the rotWithShape flag come from the theme layer.
  EXPECT_EQ(own_angle.Stops.size(), 2u);
  EXPECT_EQ(own_angle.Angle, 45);
  EXPECT_TRUE(own_angle.RotateGiven && own_angle.Rotate);

  // The stops are given out of order and one lies past the end. They come out sorted by position,
  // 50000 becomes 0.5, and 120000 is clamped to 1.0 rather than dropped, which leaves four.
  const DocxShapeFill sorted = Fill(DocxShapeFill::Default(),
                                    R"(<gradFill><gsLst><gs pos="100000"><srgbClr val="000001"/></gs>)"
                                    R"(<gs pos="0"><srgbClr val="000002"/></gs><gs pos="50000"><schemeClr val="phClr"/></gs>)"
                                    R"(<gs pos="120000"><srgbClr val="000003"/></gs></gsLst></gradFill>)");
  ASSERT_EQ(sorted.Stops.size(), 4u);
  EXPECT_EQ(sorted.Stops[0].Color.Css, "#000002");
  EXPECT_EQ(sorted.Stops[1].Color.Css, "#4472C4");
  EXPECT_EQ(sorted.Stops[1].Position, 0.5);
  EXPECT_EQ(sorted.Stops[3].Position, 1.0);

  // An explicit noFill is a usable layer and clears the gradient. In the cases below, an
  // unreadable colour, a grpFill without a group, an empty embed and an element that is no fill
  // each leave the gradient in place.
  EXPECT_EQ(Fill(theme, "<noFill/>").Kind, DocxShapeFill::FillKind::None);
  EXPECT_EQ(Fill(theme, R"(<solidFill><srgbClr val="xyz"/></solidFill>)").Kind, DocxShapeFill::FillKind::Gradient);
  EXPECT_EQ(Fill(theme, "<grpFill/>").Kind, DocxShapeFill::FillKind::Gradient);
  const DocxShapeFill group = Fill(DocxShapeFill::Default(), R"(<solidFill><srgbClr val="00FF00"/></solidFill>)");
  EXPECT_EQ(Fill(theme, "<grpFill/>", &group).Color.Css, "#00FF00");
  EXPECT_EQ(Fill(theme, R"(<blipFill><blip embed=""/></blipFill>)").Kind, DocxShapeFill::FillKind::Gradient);
  EXPECT_EQ(Fill(theme, "<effectLst/>").Kind, DocxShapeFill::FillKind::Gradient);
}

// With rotWithShape off, the gradient must stay put on the page, so the shape's turn of 30 is
// taken out: 90 - 30 = 60. One flip reverses the sense of the turn, 90 + 30 = 120, and two flips
// cancel to 60 again. With the flag on, the angle stays 90.
TEST(DocxShapeFillTest, GradientIntoTheShape) {
  struct Case {
    const char* rot;
    bool flip_h;
    bool flip_v;
    double angle;
  } cases[] = {{"0", false, false, 60}, {"0", true, false, 120}, {"0", true, true, 60}, {"1", false, false, 90}};
  for (const Case& c : cases) {
    WordShape shape;
    shape.Rotation = 30;
    shape.FlipH = c.flip_h;
    shape.FlipV = c.flip_v;
    const DocxShapeFill fill =
        Fill(DocxShapeFill::Default(), std::string(R"(<gradFill rotWithShape=")") + c.rot +
                                           R"("><gsLst><gs pos="0"><srgbClr val="FF0000"><alpha val="50000"/></srgbClr></gs></gsLst><lin ang="5400000"/></gradFill>)");
    DocxShapeFill::ApplyTo(fill, shape, {}, {});
    EXPECT_EQ(shape.GradientAngle, c.angle) << c.rot << c.flip_h << c.flip_v;
    EXPECT_EQ(shape.FillColor, "#FF0000");
    EXPECT_EQ(*shape.StopOpacities, std::vector<double>{0.5});
    EXPECT_FALSE(shape.RadialGradient);
  }
  WordShape path_shape;
  // The focus comes from the insets of fillToRect: l 100% with r 0 puts it on the right edge, 1.0,
  // and equal t and b put it halfway down, 0.5.
  const DocxShapeFill path = Fill(DocxShapeFill::Default(),
                                  R"(<gradFill><gsLst><gs pos="0"><srgbClr val="FF0000"/></gs></gsLst>)"
                                  R"(<path path="circle"><fillToRect l="100000" t="50000" r="0" b="50000"/></path></gradFill>)");
  DocxShapeFill::ApplyTo(path, path_shape, {}, {});
  EXPECT_TRUE(path_shape.RadialGradient);
  EXPECT_EQ(path_shape.FocusX, 1.0);
  EXPECT_EQ(path_shape.FocusY, 0.5);
  // The stops carry over from the circle layer but the focus does not: a path without fillToRect
  // goes back to the centre, 0.5, instead of keeping 1.0.
  const DocxShapeFill rect = Fill(path, R"(<gradFill><path path="rect"/></gradFill>)");
  WordShape rect_shape;
  DocxShapeFill::ApplyTo(rect, rect_shape, {}, {});
  EXPECT_TRUE(rect_shape.RectangularGradient);
  EXPECT_EQ(rect_shape.FocusX, 0.5);
}

TEST(DocxShapeFillTest, PatternAndPictureFills) {
  WordShape shape;
  // The foreground colours the pattern and the background becomes the shape's plain fill, with its
  // alpha of 25000 turned into an opacity of 0.25.
  DocxShapeFill::ApplyTo(Fill(DocxShapeFill::Default(),
                              R"(<pattFill prst="dnDiag"><fgClr><srgbClr val="FF0000"/></fgClr>)"
                              R"(<bgClr><srgbClr val="00FF00"><alpha val="25000"/></srgbClr></bgClr></pattFill>)"),
                         shape, {}, {});
  ASSERT_TRUE(shape.Pattern.has_value());
  EXPECT_EQ(shape.Pattern->Color, "#FF0000");
  EXPECT_EQ(shape.Pattern->Rows[0], 0x80);
  EXPECT_EQ(shape.FillColor, "#00FF00");
  EXPECT_EQ(shape.FillOpacity, 0.25);

  WordShape unknown;
  // An unknown preset gives no pattern, and the foreground colour is not used as a plain fill in
  // its place.
  DocxShapeFill::ApplyTo(Fill(DocxShapeFill::Default(),
                              R"(<pattFill prst="nope"><fgClr><srgbClr val="FF0000"/></fgClr></pattFill>)"),
                         unknown, {}, {});
  EXPECT_FALSE(unknown.Pattern.has_value());
  EXPECT_FALSE(unknown.FillColor.has_value());

  const auto ids = [](std::string_view id) -> std::optional<std::string> { return "pic:" + std::string(id); };
  // Only rId1 has a known size, so the same resolver drives both the tiled case and the one that
  // falls back to stretching.
  const auto sizes = [](std::string_view id) -> std::optional<std::pair<double, double>> {
    if (id == "rId1") return std::pair(40.0, 20.0);
    return std::nullopt;
  };
  WordShape tiled;
  tiled.WidthPt = 100;
  tiled.HeightPt = 50;
  // At 50% the 40 x 20 picture makes a tile of 20 x 10. Centred in 100 x 50 it starts at (100 -
  // 20) / 2 = 40 and (50 - 10) / 2 = 20, and tx 12700 EMU adds one point to X, giving 41.
  DocxShapeFill::ApplyTo(Fill(DocxShapeFill::Default(),
                              R"(<blipFill><blip embed="rId1"><alphaModFix amt="50000"/></blip>)"
                              R"(<tile algn="ctr" sx="50000" sy="50000" tx="12700"/></blipFill>)"),
                         tiled, ids, sizes);
  EXPECT_EQ(tiled.FillPictureId, "pic:rId1");
  EXPECT_TRUE(tiled.PictureFill.Tiled);
  EXPECT_EQ(tiled.PictureFill.TileX, 41);
  EXPECT_EQ(tiled.PictureFill.TileY, 20);
  EXPECT_EQ(tiled.PictureFill.TileWidth, 20);
  EXPECT_EQ(tiled.PictureFill.Opacity, 0.5);

  // Starting from the tiled shape shows that a later fill resets what the earlier one set: Tiled
  // goes back to false and Opacity from 0.5 to 1.
  WordShape stretched = tiled;
  DocxShapeFill::ApplyTo(Fill(DocxShapeFill::Default(),
                              R"(<blipFill><blip embed="rId2"/><tile/><stretch><fillRect l="10000" b="-5000"/></stretch></blipFill>)"),
                         stretched, ids, sizes);
  EXPECT_FALSE(stretched.PictureFill.Tiled);  // no size known: stretched instead
  EXPECT_EQ(stretched.PictureFill.FillLeft, 0.1);
  EXPECT_EQ(stretched.PictureFill.FillBottom, -0.05);
  EXPECT_EQ(stretched.PictureFill.Opacity, 1);
}

// Applies the outline layers in order to one line. The documents die with this function, so the
// picture pointer into them is cleared before the line is returned.
DocxShapeLine Line(std::initializer_list<std::string_view> layers) {
  DocxShapeLine line;
  std::vector<WordXmlDocument> docs;
  for (const std::string_view layer : layers) {
    docs.push_back(Load(layer));
    DocxShapeLine::Apply(line, *docs.back().Root(), nullptr, {});
  }
  line.Fill.PictureElement = nullptr;
  return line;
}

TEST(DocxShapeLineTest, OutlineIntoTheShape) {
  WordShape shape;
  // An outline has a single colour, so the three-stop gradient comes down to its middle stop. The
  // width is 25400 / 12700 = 2 points, and an arrow end without w or len gets the medium size, 1.
  DocxShapeLine::ApplyTo(Line({R"(<ln w="25400" cap="rnd"><gradFill><gsLst><gs pos="0"><srgbClr val="000001"/></gs>)"
                               R"(<gs pos="50000"><srgbClr val="000002"/></gs><gs pos="100000"><srgbClr val="000003"/></gs>)"
                               R"(</gsLst></gradFill><headEnd type="arrow"/><tailEnd type="oval" w="sm" len="lg"/></ln>)"}),
                         shape);
  EXPECT_EQ(shape.LineColor, "#000002");
  EXPECT_EQ(shape.LineWidthPt, 2);
  EXPECT_EQ(shape.LineCap, WordShapeLineCap::Round);
  EXPECT_EQ(shape.StartArrow, (WordLineEndStyle{WordLineEndType::Arrow, 1, 1}));
  EXPECT_EQ(shape.EndArrow, (WordLineEndStyle{WordLineEndType::Oval, 0, 2}));

  WordShape pattern;
  DocxShapeLine::ApplyTo(Line({R"(<ln><pattFill><fgClr><srgbClr val="ABCDEF"/></fgClr></pattFill></ln>)"}), pattern);
  EXPECT_EQ(pattern.LineColor, "#ABCDEF");
  EXPECT_EQ(pattern.LineWidthPt, 0);

  WordShape none;
  none.LineColor = "#123456";
  // The second layer overrides the fill only: noFill removes even the colour the shape held
  // before, while the width of 12700 EMU from the first layer stays as 1 point.
  DocxShapeLine::ApplyTo(Line({R"(<ln w="12700"><solidFill><srgbClr val="FF0000"/></solidFill></ln>)", R"(<ln><noFill/></ln>)"}),
                         none);
  EXPECT_FALSE(none.LineColor.has_value());
  EXPECT_EQ(none.LineWidthPt, 1);

  for (const char* type : {"triangle", "stealth", "diamond", "oval", "arrow", "none", "other"}) {
    // The sizes are read whatever the type is: lg gives 2 and sm gives 0 even when the type is
    // none or unknown.
    const auto end = DocxShapeLine::End(type, "lg", "sm");
    EXPECT_EQ(end.Width, 2);
    EXPECT_EQ(end.Length, 0);
    EXPECT_EQ(end.Type == WordLineEndType::None, std::string_view(type) == "none" || std::string_view(type) == "other");
  }
}

// Round and square caps stick out past both ends of a dash, so 0.99 of a line width moves from
// each dash to the gap after it: {4, 3} becomes {3.01, 3.99}, and the period stays 7. A dash of
// one width keeps 0.01 and so does not vanish. An unknown name is drawn as "dash".
TEST(DocxShapeLineTest, Dashes) {
  struct Case {
    const char* dash;
    std::vector<double> flat;
    std::vector<double> round;
  } cases[] = {
      {"dot", {1, 3}, {0.01, 3.99}},
      {"lgDash", {8, 3}, {7.01, 3.99}},
      {"sysDot", {1, 1}, {0.01, 1.99}},
      {"sysDash", {3, 1}, {2.01, 1.99}},
      {"dashDot", {4, 3, 1, 3}, {3.01, 3.99, 0.01, 3.99}},
      {"lgDashDot", {8, 3, 1, 3}, {7.01, 3.99, 0.01, 3.99}},
      {"sysDashDot", {3, 1, 1, 1}, {2.01, 1.99, 0.01, 1.99}},
      {"lgDashDotDot", {8, 3, 1, 3, 1, 3}, {7.01, 3.99, 0.01, 3.99, 0.01, 3.99}},
      {"sysDashDotDot", {3, 1, 1, 1, 1, 1}, {2.01, 1.99, 0.01, 1.99, 0.01, 1.99}},
      {"dash", {4, 3}, {3.01, 3.99}},
      {"whatever", {4, 3}, {3.01, 3.99}},
  };
  for (const Case& c : cases) {
    DocxShapeLine line;
    line.PresetDash = c.dash;
    // Compares with a tolerance because sums such as 4 - 0.99 are not exact in binary.
    const auto near = [](const std::vector<double>& a, const std::vector<double>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > 1e-9) return false;
      }
      return true;
    };
    EXPECT_TRUE(near(*line.Dash(0), c.flat)) << c.dash;
    EXPECT_TRUE(near(*line.Dash(1), c.round)) << c.dash;
    EXPECT_TRUE(near(*line.Dash(2), c.round)) << c.dash;
  }
  DocxShapeLine custom = Line({R"(<ln><custDash><ds d="300%" sp="100%"/><ds d="50000" sp="bad"/></custDash></ln>)"});
  // Square caps leave custom dashes as written, unlike the presets above; the unreadable gap
  // counts as 0. Round caps still shift 0.99, so 3 and 1 become 2.01 and 1.99.
  EXPECT_EQ(*custom.Dash(2), (std::vector<double>{3, 1, 0.5, 0}));
  const auto round = *custom.Dash(1);
  EXPECT_NEAR(round[0], 2.01, 1e-9);
  EXPECT_NEAR(round[1], 1.99, 1e-9);
  EXPECT_EQ(round[2], 0.5);  // shorter than a width: unchanged
  EXPECT_EQ(DocxShapeLine().Dash(1), std::nullopt);

  // A preset dash ignores a custom dash of a later layer; "solid" gives it way.
  EXPECT_EQ(*Line({R"(<ln><prstDash val="dash"/></ln>)", R"(<ln><custDash><ds d="1" sp="1"/></custDash></ln>)"}).Dash(0),
            (std::vector<double>{4, 3}));
  EXPECT_EQ(*Line({R"(<ln><prstDash val="solid"/><custDash><ds d="200000" sp="100000"/></custDash></ln>)"}).Dash(0),
            (std::vector<double>{2, 1}));
  EXPECT_EQ(DocxShapeLine::DashPercent(" 300 % "), 3);
  EXPECT_EQ(DocxShapeLine::DashPercent(std::nullopt), 0);
}

}  // namespace
}  // namespace orv::viewer
