// DrawingML and VML shapes of a drawing read into the shape model: group arithmetic, placement, fills from the
// theme's styles, text boxes and text bodies, canvases, and the VML attribute readers.
#include "viewer/docx_html/docx_shape_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "testing/memory_read_stream.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/docx_html/docx_drawing_test_support.h"

namespace orv::viewer {
namespace {

using drawing_test::Load;

// Parses a shape tree inside a "shapes" root and reads it as a drawing of 200 x 100 pt unless told
// otherwise. The id resolver prefixes "p:", so a test can tell a resolved picture id from the raw
// one. The size resolver stays empty.
std::vector<WordShape> Read(const std::string& tree, double width = 200, double height = 100,
                            const DocxTheme* theme = nullptr) {
  const WordXmlDocument doc = Load("<shapes>" + tree + "</shapes>");
  return DocxShapeReader::Read(*doc.Root(), width, height, theme,
                               [](std::string_view id) { return std::optional<std::string>("p:" + std::string(id)); },
                               {});
}

// The casts cut each value to a whole number, so a fraction passed here is lost. The units are EMU
// at the top level and the group's child units inside a group.
std::string Xfrm(const std::string& attributes, double x, double y, double cx, double cy) {
  return "<xfrm " + attributes + "><off x=\"" + std::to_string(static_cast<long long>(x)) + "\" y=\"" +
         std::to_string(static_cast<long long>(y)) + "\"/><ext cx=\"" + std::to_string(static_cast<long long>(cx)) +
         "\" cy=\"" + std::to_string(static_cast<long long>(cy)) + "\"/></xfrm>";
}

// Whatever is passed as more lands beside spPr, not in it, which is where the reader expects txbx,
// bodyPr and style.
std::string Wsp(const std::string& xfrm, const std::string& more = "") {
  return "<wsp><spPr>" + xfrm + "<prstGeom prst=\"rect\"/></spPr>" + more + "</wsp>";
}

// A group whose children live in a 1000 x 1000 EMU space spread over its extent (in EMU).
std::string Group(const std::string& attributes, double cx, double cy, const std::string& children,
                  double ch_cx = 1000, double ch_cy = 1000) {
  // The callers' extent of 2540000 x 1270000 EMU is 200 x 100 pt at 12700 EMU per point, the
  // default drawing size of Read, so group and drawing coincide.
  return "<wgp><grpSpPr><xfrm " + attributes + "><off x=\"0\" y=\"0\"/><ext cx=\"" +
         std::to_string(static_cast<long long>(cx)) + "\" cy=\"" + std::to_string(static_cast<long long>(cy)) +
         "\"/><chOff x=\"0\" y=\"0\"/><chExt cx=\"" + std::to_string(static_cast<long long>(ch_cx)) + "\" cy=\"" +
         std::to_string(static_cast<long long>(ch_cy)) + "\"/></xfrm></grpSpPr>" + children + "</wgp>";
}

// Covers how a shape's own xfrm and its enclosing groups combine into a page box in points, a
// rotation and flips. Every tree holds exactly one drawable shape, so a row describes one result.
TEST(DocxShapeReaderTest, PlacementInGroups) {
  struct Case {
    const char* name;
    std::string tree;
    double left, top, width, height, rotation;
    bool flip_h, flip_v;
  };
  // Angles are 60000ths of a degree: 2640000 is 44 and 18840000 is 314. In the scale swap, 200 x
  // 100 units would be 40 x 10 pt with the centre at (20, 5). Swapped scales give 200 x 0.1 by 100
  // x 0.2, so 20 x 20 pt, and the centre stays put, hence left 10 and top -5. The rows at 44 and
  // 314 degrees show the unswapped and the swapped side of that choice.
  const std::vector<Case> cases = {
      // Outside a group the drawing's extent wins over the xfrm, the rotation and flips stay.
      {"top level", Wsp(Xfrm("rot=\"1800000\" flipV=\"1\"", 5000, 5000, 12700, 12700)), 0, 0, 200, 100, 30, false,
       true},
      // 200 x 100 pt over a 1000 x 1000 child space: 0.2 pt per unit across, 0.1 down.
      {"child offset and scale", Group("", 2540000, 1270000, Wsp(Xfrm("", 500, 500, 250, 100))), 100, 50, 50, 10, 0,
       false, false},
      // A quarter turn with unequal scales takes its width from the vertical scale.
      {"scale swap", Group("", 2540000, 1270000, Wsp(Xfrm("rot=\"5400000\"", 0, 0, 200, 100))), 10, -5, 20, 20, 90,
       false, false},
      {"no swap at 44 degrees", Group("", 2540000, 1270000, Wsp(Xfrm("rot=\"2640000\"", 0, 0, 200, 100))), 0, 0, 40,
       10, 44, false, false},
      {"swap at 314 degrees", Group("", 2540000, 1270000, Wsp(Xfrm("rot=\"18840000\"", 0, 0, 200, 100))), 10, -5, 20,
       20, 314, false, false},
      // A mirrored group turns its children the other way and mirrors their position.
      {"mirrored rotation", Group("flipH=\"1\"", 2540000, 1270000, Wsp(Xfrm("rot=\"1800000\"", 0, 0, 500, 500))), 100,
       0, 100, 50, -30, true, false},
      {"mirrored quarter turn", Group("flipH=\"1\"", 2540000, 1270000, Wsp(Xfrm("rot=\"5400000\"", 0, 0, 200, 100))),
       170, -5, 20, 20, 90, true, false},
      // The group's own rotation turns the child's centre about the group centre and adds to its rotation.
      {"rotated group", Group("rot=\"10800000\"", 2540000, 1270000, Wsp(Xfrm("", 0, 0, 500, 500))), 100, 50, 100, 50,
       180, false, false},
      {"nested groups", Group("", 2540000, 1270000, Group("", 500, 500, Wsp(Xfrm("", 0, 0, 500, 500)))), 0, 0, 50,
       25, 0, false, false},
      {"flipH on is no flip", Group("flipH=\"on\"", 2540000, 1270000, Wsp(Xfrm("", 0, 0, 500, 500))), 0, 0, 100, 50,
       0, false, false},
  };
  for (const Case& c : cases) {
    // Position in a group follows the centre. In the mirrored group a 100 x 50 pt child centred at
    // x 50 moves to 200 - 50 = 150, so its left is 100. In the group turned by 180 degrees the
    // centre (50, 25) goes round (100, 50) to (150, 75), so the box starts at (100, 50).
    const std::vector<WordShape> shapes = Read(c.tree);
    // An assertion, not an expectation, as the next line indexes the first shape.
    ASSERT_EQ(shapes.size(), 1u) << c.name;
    const WordShape& s = shapes[0];
    // Scales such as 0.1 and the sines of a rotation are not exact in binary, hence the tolerance.
    EXPECT_NEAR(s.LeftPt, c.left, 1e-9) << c.name;
    EXPECT_NEAR(s.TopPt, c.top, 1e-9) << c.name;
    EXPECT_NEAR(s.WidthPt, c.width, 1e-9) << c.name;
    EXPECT_NEAR(s.HeightPt, c.height, 1e-9) << c.name;
    EXPECT_NEAR(s.Rotation, c.rotation, 1e-9) << c.name;
    EXPECT_EQ(s.FlipH, c.flip_h) << c.name;
    EXPECT_EQ(s.FlipV, c.flip_v) << c.name;
  }
}

// Follows a group inside a mirrored and rotated one, checking the values the inner frame takes
// over from its parent, then equality between frames and the mapping of a point.
TEST(DocxShapeReaderTest, GroupFramesAccumulate) {
  // The group is turned by 10 degrees and mirrored. Its child space starts at (10, 20) and has no
  // width, so the two axes get their scales by different routes.
  const WordXmlDocument outer = Load(
      "<xfrm rot=\"600000\" flipH=\"1\"><off x=\"0\" y=\"0\"/><ext cx=\"254000\" cy=\"127000\"/>"
      "<chOff x=\"10\" y=\"20\"/><chExt cx=\"0\" cy=\"100\"/></xfrm>");
  // A child frame holds its parent through a shared pointer to const, so the returned value is
  // moved into one before it can serve as a parent.
  const auto root = std::make_shared<const DocxShapeReader::GroupFrame>(
      DocxShapeReader::GroupOf(outer.Root(), nullptr, 20, 10));
  // No child width: the fallback is the group's own points per EMU.
  EXPECT_DOUBLE_EQ(root->ChildScaleX, 20.0 / 254000);
  // The height does have a child extent: 10 pt over 100 units.
  EXPECT_DOUBLE_EQ(root->ChildScaleY, 0.1);
  EXPECT_EQ(root->ChildOffsetX, 10);
  // One flip makes a mirror image. Two flips amount to a half turn and cancel, which is why
  // Mirrors compares the page flips for being unequal.
  EXPECT_TRUE(root->Mirrors());
  EXPECT_DOUBLE_EQ(root->PageRotationDegrees, 10);
  // The offset equals the parent's child offset, so this group starts at the parent's corner. It
  // gives no child space of its own, and its flip is written as "true" instead of "1".
  const WordXmlDocument inner = Load(
      "<xfrm rot=\"1200000\" flipV=\"true\"><off x=\"10\" y=\"20\"/><ext cx=\"0\" cy=\"50\"/></xfrm>");
  const DocxShapeReader::GroupFrame child = DocxShapeReader::GroupOf(inner.Root(), root, 0, 0);
  // The horizontal flip comes from the parent and the vertical one from the child, so together
  // they no longer mirror.
  EXPECT_FALSE(child.Mirrors());
  // Inside a mirrored parent the child's own rotation counts backwards.
  EXPECT_DOUBLE_EQ(child.PageRotationDegrees, -20 + 10);
  // 50 units at the parent's 0.1 pt per unit.
  EXPECT_DOUBLE_EQ(child.Height, 5);
  // Without a chExt the child's vertical scale equals the parent's. Its own 5 pt over 50 units
  // comes to the same 0.1.
  EXPECT_EQ(child.ChildScaleY, root->ChildScaleY);
  // Frames compare by value, their parents' included: the same child under a copy of the parent is equal, under
  // no parent it is not.
  const auto same_parent = std::make_shared<const DocxShapeReader::GroupFrame>(*root);
  // same_parent is a separate object with equal contents, so comparing the Parent pointers
  // themselves would fail here.
  EXPECT_EQ(DocxShapeReader::GroupOf(inner.Root(), same_parent, 0, 0), child);
  EXPECT_NE(DocxShapeReader::GroupOf(inner.Root(), nullptr, 0, 0), child);
  // A difference in a single field is enough to make two frames unequal, the child offset
  // included.
  DocxShapeReader::GroupFrame moved = child;
  moved.ChildOffsetY += 1;
  EXPECT_NE(moved, child);
  EXPECT_NE(child.ToString().find("Parent"), std::string::npos);

  // A flipped, rotated frame maps a point by mirroring first, then turning about its centre.
  DocxShapeReader::GroupFrame f = DocxShapeReader::GroupFrame::Nested(nullptr, 0, 0, 100, 100, 0, 0, 1, 1, 90, true,
                                                                     false);
  // Mirroring takes (10, 50) to (90, 50), and a quarter turn clockwise about (50, 50), with y
  // pointing down, takes that to (50, 90). Turning first would end at (50, 10), so the point tells
  // the two orders apart.
  const auto [x, y] = f.ToFrame(10, 50);
  EXPECT_NEAR(x, 50, 1e-9);
  EXPECT_NEAR(y, 90, 1e-9);
}

// The text index links a shape to the text box content of the same drawing, so it has to follow
// document order through nested groups and back out to the top level.
TEST(DocxShapeReaderTest, TextBoxesAreNumberedAcrossGroups) {
  // The left inset is unreadable, the top one is zero, and the right and bottom ones are missing,
  // which covers the three ways an inset can arrive.
  const std::string box = Wsp(Xfrm("", 0, 0, 100, 100), "<txbx/><bodyPr lIns=\"abc\" tIns=\"0\"><spAutoFit/></bodyPr>");
  const std::string plain = Wsp(Xfrm("", 0, 0, 100, 100));
  // Depth-first order is the box, the plain shape, the box of the inner group, then the one after
  // the group. The plain shape gets -1 and uses up no number, so the boxes count 0, 1, 2.
  const std::vector<WordShape> shapes = Read(Group("", 2540000, 1270000, box + plain + Group("", 500, 500, box)) + box);
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(shapes[0].TextIndex, 0);
  EXPECT_EQ(shapes[1].TextIndex, -1);
  EXPECT_EQ(shapes[2].TextIndex, 1);
  EXPECT_EQ(shapes[3].TextIndex, 2);
  // An unreadable inset is 0, a missing one its default.
  EXPECT_EQ(shapes[0].TextStyle.InsetLeftPt, 0);
  EXPECT_EQ(shapes[0].TextStyle.InsetTopPt, 0);
  // The defaults are 91440 EMU at the sides and 45720 at top and bottom, so 7.2 and 3.6 pt.
  EXPECT_DOUBLE_EQ(shapes[0].TextStyle.InsetRightPt, 7.2);
  EXPECT_DOUBLE_EQ(shapes[0].TextStyle.InsetBottomPt, 3.6);
  // spAutoFit lets the box grow with its text.
  EXPECT_TRUE(shapes[0].TextStyle.AutoHeight);
  // Each read counts from 0 again.
  EXPECT_EQ(Read(box)[0].TextIndex, 0);

  // Horizontal text yields no value at all instead of a declaration of the default mode.
  EXPECT_EQ(DocxShapeReader::WritingMode("vert270"), "writing-mode:sideways-lr;");
  EXPECT_EQ(DocxShapeReader::WritingMode("eaVert"), "writing-mode:vertical-rl;");
  EXPECT_EQ(DocxShapeReader::WritingMode("horz"), std::nullopt);
}

// A text box whose body names a real warp becomes WordArt. The warp textNoShape means no warp, so
// that shape stays an ordinary text box with type 0.
TEST(DocxShapeReaderTest, TextWarpsMakeWordArt) {
  const std::vector<WordShape> shapes = Read(Wsp(
      Xfrm("", 0, 0, 100, 100),
      "<txbx/><bodyPr><prstTxWarp prst=\"textArchUp\"><avLst><gd name=\"adj\" fmla=\"val 10800000\"/></avLst>"
      "</prstTxWarp></bodyPr>") +
                                             Wsp(Xfrm("", 0, 0, 100, 100),
                                                 "<txbx/><bodyPr><prstTxWarp prst=\"textNoShape\"/></bodyPr>"));
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].FontworkType, 144);
  // An angle adjustment is converted from 60000ths of a degree: 10800000 / 60000 = 180.
  EXPECT_EQ(shapes[0].FontworkAdjustments, std::vector<double>{180});
  EXPECT_EQ(shapes[1].FontworkType, 0);
}

// Covers text held in the drawing itself (txBody) as opposed to a txbx, then pictures, then
// drawing canvases with and without a background.
TEST(DocxShapeReaderTest, TextBodiesCanvasesAndPictures) {
  const std::vector<WordShape> text = Read(Group(
      "", 2540000, 1270000,
      "<sp><spPr>" + Xfrm("", 100, 100, 500, 500) +
          "</spPr><txBody><bodyPr anchor=\"ctr\" lIns=\"0\" vert=\"vert\"/><p><r><t>a&lt;b</t></r></p></txBody>"
          "<txXfrm><off x=\"200\" y=\"300\"/><ext cx=\"100\" cy=\"100\"/></txXfrm></sp>"
          "<sp><txBody><p><r><t> </t></r></p></txBody></sp>"));
  // The second sp has neither properties nor visible text and still counts as a shape.
  ASSERT_EQ(text.size(), 2u);
  ASSERT_TRUE(text[0].DrawingTextHtml);
  // The text is HTML by now, so the less-than sign must still be escaped.
  EXPECT_NE(text[0].DrawingTextHtml->find("a&lt;b"), std::string::npos) << *text[0].DrawingTextHtml;
  EXPECT_EQ(text[0].TextAnchor, "ctr");
  EXPECT_EQ(text[0].TextStyle.InsetLeftPt, 0);
  EXPECT_EQ(text[0].TextStyle.ExtraCss, "writing-mode:vertical-rl;");
  ASSERT_TRUE(text[0].TextRect);
  // The text rectangle is in points from the shape's own corner. The group scale puts txXfrm at
  // (40, 30) and the shape at (20, 10), leaving (20, 20), with a size of 100 x 0.2 by 100 x 0.1.
  EXPECT_EQ(*text[0].TextRect, (WordRect{20, 20, 20, 10}));
  // Text that trims to nothing makes no text box.
  EXPECT_FALSE(text[1].DrawingTextHtml);

  const std::string pictures = "<pic><blipFill><blip embed=\"rId4\"/></blipFill></pic>"
                               "<pic><blipFill><blip embed=\"\"/></blipFill></pic>";
  const std::vector<WordShape> shown = Read(pictures);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Kind, WordShapeKind::Picture);
  EXPECT_EQ(shown[0].PictureId, "p:rId4");
  // The resolver would answer "p:" even for an empty id, so no value here means that an empty
  // embed is not resolved. The picture shape itself is kept.
  EXPECT_EQ(shown[1].PictureId, std::nullopt);

  // A canvas draws its background only when it has one; connectors and frames are skipped.
  EXPECT_EQ(Read("<wpc><bg/><cxnSp/><graphicFrame/>" + Wsp("") + "</wpc>").size(), 1u);
  // An outline alone is enough for a background. It comes first in the list, so the canvas
  // contents paint over it.
  const std::vector<WordShape> outlined =
      Read("<wpc><whole><ln w=\"12700\"><solidFill><srgbClr val=\"00FF00\"/></solidFill></ln></whole>" + Wsp("") +
           "</wpc>");
  ASSERT_EQ(outlined.size(), 2u);
  EXPECT_EQ(outlined[0].LineColor, "#00FF00");
  EXPECT_EQ(outlined[0].FillColor, std::nullopt);
  // The background spans the whole drawing, here the default width of Read.
  EXPECT_EQ(outlined[0].WidthPt, 200);
}

// Shapes without paint of their own take it from the theme's format lists through the index of a
// style reference, and the reference's colour stands in for phClr.
TEST(DocxShapeReaderTest, ThemeStylesAndGroupFills) {
  // The lists differ in length and colour so that each index leads to a recognisable result. The
  // second fill and the background fill are fixed colours, which the reference's colour must not
  // change.
  const std::string xml =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
      "<a:clrScheme name=\"c\"><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1></a:clrScheme>"
      "<a:fontScheme name=\"f\"/><a:fmtScheme name=\"m\"><a:fillStyleLst>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:srgbClr val=\"111111\"/></a:solidFill>"
      "</a:fillStyleLst><a:lnStyleLst><a:ln w=\"25400\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
      "</a:lnStyleLst><a:bgFillStyleLst><a:solidFill><a:srgbClr val=\"222222\"/></a:solidFill></a:bgFillStyleLst>"
      "</a:fmtScheme></a:themeElements></a:theme>";
  // The loader is given a function that makes a stream, and the stream gets its own copy of the
  // bytes on each call.
  auto loaded = WordDocumentXml::LoadPartKeepingContentBeforeFirstError([&] {
    return std::make_unique<testing::MemoryReadStream>(std::vector<std::uint8_t>(xml.begin(), xml.end()));
  });
  ASSERT_TRUE(loaded);
  // The theme is built from the root of loaded, which stays in scope until the end of the test.
  const DocxTheme theme(loaded->Root(), nullptr);
  // The empty spPr leaves the references as the sole source of paint. Just the fill index varies,
  // the line reference stays at 1.
  const auto styled = [&](const std::string& idx) {
    return Read("<wsp><spPr/><style><lnRef idx=\"1\"><srgbClr val=\"00FF00\"/></lnRef><fillRef idx=\"" + idx +
                    "\"><schemeClr val=\"accent1\"/></fillRef></style></wsp>",
                200, 100, &theme)
        .at(0);
  };
  EXPECT_EQ(styled("1").FillColor, "#4472C4");  // the placeholder is the reference's colour
  EXPECT_EQ(styled("7").FillColor, "#111111");  // past the end: the last entry
  // Indexes from 1001 count into the background fills, so 1001 is the first of them.
  EXPECT_EQ(styled("1001").FillColor, "#222222");
  // Index 0 means no fill, even though the reference carries a colour.
  EXPECT_EQ(styled("0").FillColor, std::nullopt);
  EXPECT_EQ(styled("1").LineColor, "#00FF00");
  // 25400 EMU / 12700.
  EXPECT_DOUBLE_EQ(styled("1").LineWidthPt, 2);
  // A shape's grpFill takes the fill of its group.
  const std::vector<WordShape> grouped = Read(
      "<wgp><grpSpPr><solidFill><srgbClr val=\"ABCDEF\"/></solidFill></grpSpPr><wsp><spPr><grpFill/></spPr></wsp></wgp>");
  EXPECT_EQ(grouped.at(0).FillColor, "#ABCDEF");
}

// Built in memory: the markup reader itself stops far earlier.
WordXmlDocument Nested(std::string_view root, std::string_view group, std::string_view shape, int depth) {
  // Each level gets one shape and then, on the next round, the next group beside it. A depth of n
  // therefore holds n shapes, one per level, and the number of shapes read equals the number of
  // levels visited.
  WordXmlDocument doc;
  WordXmlElement* parent = &doc.SetRoot("", root, "");
  // A VML group drawing is marked on its root element; the DrawingML root needs no such mark.
  if (root == "roveDizIzurPicture") doc.AddAttribute(*parent, "", "vmlShape", "", "group");
  for (int i = 0; i < depth; ++i) {
    parent = &doc.AppendElement(*parent, "", group, "");
    doc.AppendElement(*parent, "", shape, "");
  }
  return doc;
}

// With 10000 levels and one shape on each, a result of exactly kMaxGroupDepth shapes shows that
// the levels within the bound are kept and the deeper ones dropped without failing the read. Both
// markup kinds share the bound.
TEST(DocxShapeReaderTest, DeepNestingIsCutAtTheBound) {
  const WordXmlDocument tree = Nested("shapes", "wgp", "wsp", 10000);
  EXPECT_EQ(DocxShapeReader::Read(*tree.Root(), 10, 10, nullptr, {}, {}).size(),
            static_cast<std::size_t>(DocxShapeReader::kMaxGroupDepth));
  const WordXmlDocument vml = Nested("roveDizIzurPicture", "vgroup", "vshape", 10000);
  EXPECT_EQ(DocxShapeReader::ReadVmlGroup(*vml.Root(), 100, 100, {}).size(),
            static_cast<std::size_t>(DocxShapeReader::kMaxGroupDepth));
}

// ---- VML ----

WordShape Vml(const std::string& attributes, double width = 100, double height = 50) {
  // For a single VML shape the drawing element is the shape, so its attributes and its style come
  // from the same root.
  const WordXmlDocument doc = Load("<roveDizIzurPicture kind=\"vml\" " + attributes + "/>");
  return DocxShapeReader::ReadVml(*doc.Root(), DocxShapeReader::VmlStyleOf(*doc.Root()), width, height);
}

// These readers take loose attribute text. Unreadable input ends in a fallback or no value, never
// in an error.
TEST(DocxVmlReaderTest, AttributeReaders) {
  // VmlNumber reads the leading number and ignores the unit, so "-3in" is -3 and not a length in
  // points. Text without a number and a missing name both give 0.
  DocxShapeReader::VmlStyle style = {{"left", "12.5pt"}, {"top", "-3in"}, {"width", "pt"}};
  EXPECT_EQ(DocxShapeReader::VmlNumber(style, "left"), 12.5);
  EXPECT_EQ(DocxShapeReader::VmlNumber(style, "top"), -3);
  EXPECT_EQ(DocxShapeReader::VmlNumber(style, "width"), 0);
  EXPECT_EQ(DocxShapeReader::VmlNumber(style, "height"), 0);

  using Pair = std::pair<double, double>;
  // The two halves fall back separately: "x,7" keeps the 1 of the fallback and takes the 7.
  EXPECT_EQ(DocxShapeReader::VmlPair(" 5 , 6 ", {1, 2}), (Pair{5, 6}));
  EXPECT_EQ(DocxShapeReader::VmlPair("x,7", {1, 2}), (Pair{1, 7}));
  EXPECT_EQ(DocxShapeReader::VmlPair("8", {1, 2}), (Pair{8, 2}));
  EXPECT_EQ(DocxShapeReader::VmlPair(std::nullopt, {1, 2}), (Pair{1, 2}));

  EXPECT_EQ(DocxShapeReader::VmlRotation(" 45 "), 45);
  // The suffix fd marks 65536ths of a degree: 5898240 / 65536 = 90. Any other suffix, as in
  // "90deg", gives 0.
  EXPECT_EQ(DocxShapeReader::VmlRotation("5898240fd"), 90);
  EXPECT_EQ(DocxShapeReader::VmlRotation("90deg"), 0);

  struct ColorCase {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  // A bracketed index after the colour is dropped, three digits are doubled to six and names are
  // lower-cased. Since a name passes through as text, anything but a plain word has to be refused,
  // or it could carry markup or a second CSS declaration into the output.
  for (const ColorCase& c : std::vector<ColorCase>{{"#4472c4 [3204]", "#4472C4"},
                                                   {"#f00", "#FF0000"},
                                                   {"red [2]", "red"},
                                                   {"Blue", "blue"},
                                                   {"#12345", std::nullopt},
                                                   {"#GGGGGG", std::nullopt},
                                                   {"\"><svg", std::nullopt},
                                                   {"red;x", std::nullopt},
                                                   {"", std::nullopt},
                                                   {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(DocxShapeReader::VmlColor(c.in), c.out) << c.in.value_or("(none)");
  }

  for (const char* off : {"f", "false", "0", "off"}) EXPECT_TRUE(DocxShapeReader::IsOff(off)) << off;
  // The comparison is case-sensitive, and a missing or empty value does not count as off, so a
  // shape is filled and stroked by default.
  for (const char* on : {"t", "False", "", "no"}) EXPECT_FALSE(DocxShapeReader::IsOff(on)) << on;
  EXPECT_FALSE(DocxShapeReader::IsOff(std::nullopt));

  // The map owns its strings, so the temporary document may go at the end of this statement. Names
  // and values are trimmed, and the declaration with an empty name is left out.
  const DocxShapeReader::VmlStyle parsed = DocxShapeReader::VmlStyleOf(
      *Load("<v style=\"Rotation: 10;:x; flip:x;rotation:20 \"/>").Root());
  EXPECT_EQ(parsed.at("rotation"), "20");
  EXPECT_EQ(parsed.at("flip"), "x");
  EXPECT_EQ(parsed.size(), 2u);
}

TEST(DocxVmlReaderTest, DashesAndArrows) {
  struct DashCase {
    const char* in;
    const char* element;  // nullptr: none
    std::vector<std::pair<std::string, std::string>> values;
  };
  // Numeric dashes are multiples of the line width, written in 1000ths of a percent, so 8 becomes
  // 800000. They are taken in pairs: in "4 x 2 1 9" the pair with x is dropped, 2 and 1 are kept,
  // and the 9 has no partner. Names match in lower case only, after trimming.
  const std::vector<DashCase> presets = {
      {"solid", "prstDash", {{"val", "solid"}}},
      {"dot", "prstDash", {{"val", "dot"}}},
      {"dash", "prstDash", {{"val", "dash"}}},
      {"dashdot", "prstDash", {{"val", "dashDot"}}},
      {"longdash", "prstDash", {{"val", "lgDash"}}},
      {"shortdot", "prstDash", {{"val", "sysDot"}}},
      {"shortdash", "prstDash", {{"val", "sysDash"}}},
      {"longdashdot", "prstDash", {{"val", "lgDashDot"}}},
      {"shortdashdot", "prstDash", {{"val", "sysDashDot"}}},
      {"longdashdotdot", "prstDash", {{"val", "lgDashDotDot"}}},
      {" shortdashdotdot ", "prstDash", {{"val", "sysDashDotDot"}}},
      {"8 3 1 3", "custDash", {{"d", "800000"}, {"sp", "300000"}, {"d", "100000"}, {"sp", "300000"}}},
      {"4 x 2 1 9", "custDash", {{"d", "200000"}, {"sp", "100000"}}},
      {"longDash", nullptr, {}},
      {"", nullptr, {}},
  };
  for (const DashCase& c : presets) {
    const std::optional<WordXmlDocument> dash = DocxShapeReader::VmlDash(c.in);
    if (c.element == nullptr) {
      EXPECT_FALSE(dash) << c.in;
      continue;
    }
    ASSERT_TRUE(dash) << c.in;
    EXPECT_EQ(dash->Root()->LocalName(), c.element) << c.in;
    std::vector<std::pair<std::string, std::string>> values;
    // A preset keeps its value on the root and a custom dash on its children. Gathering the root
    // first and then the children lets one list check both, in dash and gap order.
    std::vector<const WordXmlElement*> holders{dash->Root()};
    for (const WordXmlElement& ds : dash->Root()->Elements()) holders.push_back(&ds);
    for (const WordXmlElement* e : holders) {
      for (const WordXmlAttribute& a : e->Attributes()) values.emplace_back(a.localName, a.value);
    }
    EXPECT_EQ(values, c.values) << c.in;
  }
  EXPECT_FALSE(DocxShapeReader::VmlDash(std::nullopt));

  struct ArrowCase {
    const char* attributes;
    const char* type;
    const char* width;
    const char* length;
  };
  // A missing width or length becomes "med". The last row shows that the type is case-sensitive
  // and that the end arrow does not leak into the start.
  for (const ArrowCase& c : std::vector<ArrowCase>{
           {"startarrow=\"block\"", "triangle", "med", "med"},
           {"startarrow=\"classic\" startarrowwidth=\"narrow\" startarrowlength=\"long\"", "stealth", "sm", "lg"},
           {"startarrow=\"diamond\" startarrowwidth=\"wide\" startarrowlength=\"short\"", "diamond", "lg", "sm"},
           {"startarrow=\"oval\"", "oval", "med", "med"},
           {"startarrow=\"open\"", "arrow", "med", "med"},
           {"startarrow=\"Block\" endarrow=\"block\"", "none", "med", "med"},
       }) {
    const WordXmlDocument shape = Load(std::string("<s ") + c.attributes + "/>");
    const WordXmlDocument end = DocxShapeReader::VmlArrow("headEnd", *shape.Root(), "start");
    EXPECT_EQ(end.Root()->LocalName(), "headEnd");
    EXPECT_EQ(end.Root()->AttributeValue("", "type"), c.type) << c.attributes;
    EXPECT_EQ(end.Root()->AttributeValue("", "w"), c.width) << c.attributes;
    EXPECT_EQ(end.Root()->AttributeValue("", "len"), c.length) << c.attributes;
  }
}

// Reads single VML shapes through to paint, outline, text box and WordArt, mostly to pin down what
// applies when an attribute is missing or unreadable.
TEST(DocxVmlReaderTest, Shapes) {
  // Fontwork types without a row of their own draw through the DrawingML text warps, as the service sets up.
  DocxPresetFallback::Install();
  // The fallback is global to the process. The destructor clears it even when an assertion leaves
  // the test early, so later tests do not inherit it.
  struct Reset {
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;
  // An arc is a percentage, a plain fraction or, with the suffix f, 65536ths: 19661 / 65536 is
  // just over 0.3. Missing and unreadable values give 0.2.
  for (const auto& [arc, expected] : std::vector<std::pair<std::optional<std::string_view>, double>>{
           {std::nullopt, 10000}, {"30%", 15000}, {"0.3", 15000}, {"19661f", 15000}, {"x", 10000}}) {
    EXPECT_EQ(std::nearbyint(DocxShapeReader::VmlArc(arc) * 50000), expected) << arc.value_or("(none)");
  }
  const WordShape oval = Vml("vmlShape=\"oval\" fillcolor=\"#12345\" style=\"rotation:30;flip:y\"");
  // An unreadable fill colour gives white instead of no fill.
  EXPECT_EQ(oval.FillColor, "#FFFFFF");
  EXPECT_EQ(oval.LineColor, "#000000");
  // Without a strokeweight the outline is one EMU wide.
  EXPECT_DOUBLE_EQ(oval.LineWidthPt, 1 / 12700.0);
  EXPECT_EQ(oval.Rotation, 30);
  EXPECT_FALSE(oval.FlipH);
  EXPECT_TRUE(oval.FlipV);
  ASSERT_TRUE(oval.Paths && !oval.Paths->empty());
  EXPECT_TRUE(oval.Paths->front().Subpaths.front().Segments.front().IsCurve);

  const WordShape line = Vml("vmlShape=\"line\" fillcolor=\"red\" strokeweight=\"2\" strokecolor=\"#0f0\" "
                             "dashstyle=\"8 3 1 3\" startarrow=\"block\" endcap=\"round\"");
  // A line has no area, so its fill colour is ignored.
  EXPECT_EQ(line.FillColor, std::nullopt);
  EXPECT_EQ(line.LineColor, "#00FF00");
  EXPECT_DOUBLE_EQ(line.LineWidthPt, 2);
  EXPECT_EQ(line.StartArrow, (WordLineEndStyle{WordLineEndType::Triangle, 1, 1}));
  EXPECT_EQ(line.EndArrow.Type, WordLineEndType::None);
  EXPECT_EQ(line.LineCap, WordShapeLineCap::Round);
  EXPECT_FALSE(line.Dash.empty());
  // Pixels are 96 to the inch and points 72, so 2 px is 1.5 pt.
  EXPECT_DOUBLE_EQ(Vml("strokeweight=\"2px\"").LineWidthPt, 1.5);
  EXPECT_TRUE(Vml("dashstyle=\"longDash\"").Dash.empty());

  // The switches win over a colour given beside them.
  const WordShape off = Vml("filled=\"f\" stroked=\"false\" fillcolor=\"red\"");
  EXPECT_EQ(off.FillColor, std::nullopt);
  EXPECT_EQ(off.LineColor, std::nullopt);

  // The empty first inset and the two missing ones take their defaults, and 0.1 in is 7.2 pt.
  const WordShape box = Vml("textBox=\"1\" inset=\",0.1in\" style=\"mso-fit-shape-to-text:t\"");
  EXPECT_EQ(box.TextIndex, 0);
  EXPECT_DOUBLE_EQ(box.TextStyle.InsetLeftPt, 7.2);
  EXPECT_DOUBLE_EQ(box.TextStyle.InsetTopPt, 7.2);
  EXPECT_DOUBLE_EQ(box.TextStyle.InsetRightPt, 7.2);
  EXPECT_DOUBLE_EQ(box.TextStyle.InsetBottomPt, 3.6);
  EXPECT_TRUE(box.TextStyle.AutoHeight);
  // In automatic mode the given insets are ignored, zeros included.
  EXPECT_DOUBLE_EQ(Vml("textBox=\"1\" insetmode=\"auto\" inset=\"0,0,0,0\"").TextStyle.InsetLeftPt, 7.2);
  EXPECT_EQ(Vml("").TextIndex, -1);

  // A text path of an unknown type leaves the ordinary shape with its outline.
  const WordShape unknown = Vml("textpathString=\"Hi\" type=\"#_x0000_t202\"");
  EXPECT_EQ(unknown.LineColor, "#000000");
  EXPECT_TRUE(unknown.TextOnPaths.empty());
  const WordShape art = Vml("textpathString=\"Hi\" type=\"#_x0000_t136\" fillcolor=\"#c00\" "
                            "textpathStyle=\"font-family:&quot;Ari&lt;al&quot;;font-size:40pt\"");
  // For WordArt the fill goes to the letters and the shape's own default outline is dropped.
  EXPECT_EQ(art.LineColor, std::nullopt);
  EXPECT_FALSE(art.TextOnPaths.empty());
  EXPECT_EQ(art.TextFill, "#CC0000");
  ASSERT_TRUE(art.FontFamily);
  EXPECT_EQ(art.FontFamily->find('<'), std::string::npos) << *art.FontFamily;
}

// Group members are placed in the units of coordsize, and the nested group repeats this inside its
// parent while the text box count runs on.
TEST(DocxVmlReaderTest, Groups) {
  const WordXmlDocument doc = Load(
      "<roveDizIzurPicture kind=\"vml\" vmlShape=\"group\"><vgroup coordsize=\"0,500\">"
      "<vshape vmlShape=\"line\" from=\"100,50\" to=\"0,0\"/>"
      "<vshape vmlShape=\"rect\" textBox=\"1\" style=\"left:10;top:20;width:0;height:100\"/>"
      "<vshape vmlShape=\"image\" embed=\"rId9\" style=\"left:0;top:0;width:1;height:1\"/>"
      "<vgroup style=\"left:0;top:0;width:1;height:500;flip:x\"><vshape textBox=\"1\" style=\"rotation:30\"/></vgroup>"
      "</vgroup></roveDizIzurPicture>");
  const std::vector<WordShape> shapes = DocxShapeReader::ReadVmlGroup(
      *doc.Root(), 100, 50, [](std::string_view id) { return std::optional<std::string>("p:" + std::string(id)); });
  ASSERT_EQ(shapes.size(), 4u);
  // coordsize 0 across counts as 1; 500 down gives 0.1 pt per unit.
  EXPECT_DOUBLE_EQ(shapes[0].LeftPt, 0);
  EXPECT_DOUBLE_EQ(shapes[0].TopPt, 0);
  // One unit across is the full 100 pt, so 100 units make 10000 pt. The 50 units down are 5 pt.
  EXPECT_DOUBLE_EQ(shapes[0].WidthPt, 10000);
  EXPECT_DOUBLE_EQ(shapes[0].HeightPt, 5);
  // The line runs from its lower right to its upper left. Its box has no direction, so the two
  // flips carry it.
  EXPECT_TRUE(shapes[0].FlipH && shapes[0].FlipV);
  EXPECT_DOUBLE_EQ(shapes[1].LeftPt, 1000);
  // A width of 0 counts as 1 unit, here 100 pt.
  EXPECT_DOUBLE_EQ(shapes[1].WidthPt, 100);
  EXPECT_EQ(shapes[1].TextIndex, 0);
  EXPECT_EQ(shapes[2].Kind, WordShapeKind::Picture);
  EXPECT_EQ(shapes[2].PictureId, "p:rId9");
  // Text boxes count on through nested groups; a mirrored group turns its members backwards.
  EXPECT_EQ(shapes[3].TextIndex, 1);
  EXPECT_DOUBLE_EQ(shapes[3].Rotation, -30);
  EXPECT_TRUE(shapes[3].FlipH);
  // A drawing marked as a group but without a vgroup yields no shapes.
  EXPECT_TRUE(DocxShapeReader::ReadVmlGroup(*Load("<p vmlShape=\"group\"/>").Root(), 1, 1, {}).empty());

}

}  // namespace
}  // namespace orv::viewer
