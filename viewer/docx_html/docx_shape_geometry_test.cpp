// Preset and custom DrawingML geometry, the embedded definition files and the OfficeArt preset fallback.
#include "viewer/docx_html/docx_shape_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/errors.h"
#include "platform/sha256.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/officeart/word_officeart_shape_types.h"

namespace orv::viewer {
namespace {

// The span only points into the text, so the string has to outlive every use of the bytes. String
// literals do, and the probe table keeps its XML in a named local for the same reason.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Parses the XML and hands back its namespace-free form, the same form the preset table entries
// have, so a test shape and a definition can be read by the same lookups.
WordXmlDocument Load(std::string_view xml) {
  WordXmlReader reader = WordDocumentXml::CreateReader(Bytes(xml), true, true);
  auto loaded = WordDocumentXml::LoadUntilFirstError(reader);
  EXPECT_TRUE(loaded.has_value()) << xml;
  return DocxNamespaceFreeCopy::Of(*loaded->Root());
}

// Passing 0 for both extents makes the geometry use size × 12700, so a 100 by 50 frame is
// evaluated with guides of 1270000 by 635000. The text rectangle is dropped unless the caller
// passes somewhere to put it.
std::optional<std::vector<WordShapePath>> Draw(std::string_view xml, double w, double h,
                                               DocxTextRectangle* text = nullptr) {
  const WordXmlDocument doc = Load(xml);
  DocxTextRectangle ignored;
  return DocxShapeGeometry::Paths(*doc.Root(), w, h, 0, 0, text ? *text : ignored);
}

// The extra markup goes in front of the path list, which is where the adjust values, guides and
// text rectangle of a custom geometry stand.
std::string Custom(std::string_view paths, std::string_view extra = "") {
  return "<custGeom>" + std::string(extra) + "<pathLst>" + std::string(paths) + "</pathLst></custGeom>";
}

// Control points are checked for each segment along with its end point, since a curve can end on a
// finite point and still carry a NaN in a control.
bool AllFinite(const std::vector<WordShapePath>& paths) {
  for (const WordShapePath& path : paths) {
    for (const WordShapeSubpath& sub : path.Subpaths) {
      if (!std::isfinite(sub.StartX) || !std::isfinite(sub.StartY)) return false;
      for (const WordShapeSegment& s : sub.Segments) {
        for (double v : {s.X, s.Y, s.Control1X, s.Control1Y, s.Control2X, s.Control2Y}) {
          if (!std::isfinite(v)) return false;
        }
      }
    }
  }
  return true;
}

// The small tolerance is for points that come out of sines, cosines or a scale. Coordinates that
// need no rounding are compared with EXPECT_EQ instead.
void ExpectNear(double x, double y, double ex, double ey) {
  EXPECT_NEAR(x, ex, 1e-9);
  EXPECT_NEAR(y, ey, 1e-9);
}

// Pins the embedded data byte for byte by hash, then checks what the tables make of it. Replacing
// a definition file means updating the size, the hashes and the name counts together.
TEST(DocxShapeGeometryTest, EmbeddedFilesAreTheDefinitionFiles) {
  const auto shapes = DocxShapeGeometry::PresetShapeResource();
  const auto warps = DocxShapeGeometry::TextWarpResource();
  EXPECT_EQ(shapes.size(), 538971u);
  EXPECT_EQ(platform::Sha256::Hex({reinterpret_cast<const char*>(shapes.data()), shapes.size()}),
            "a7dad593d27bd70536b41da9b761fa16409536cc0c25ef2b6c7a61c5d9b3e738");
  EXPECT_EQ(platform::Sha256::Hex({reinterpret_cast<const char*>(warps.data()), warps.size()}),
            "2eeee70f20356c85ac9c63f7751ec5faffba7eb8d8ad1fbe1a172b4d13f7f897");
  const auto names = DocxShapeGeometry::LoadPresets().Names();
  ASSERT_EQ(names.size(), 187u);
  // First and last name stand for the order of the whole list, which is expected to be sorted.
  EXPECT_EQ(names.front(), "accentBorderCallout1");
  EXPECT_EQ(names.back(), "wedgeRoundRectCallout");
  EXPECT_EQ(DocxShapeGeometry::LoadTextWarps().Names().size(), 40u);
  EXPECT_EQ(DocxShapeGeometry::Preset(std::nullopt), nullptr);
  // The lower-case "rect" does exist, so a null for "Rect" shows that the lookup is
  // case-sensitive.
  EXPECT_EQ(DocxShapeGeometry::Preset("Rect"), nullptr);
}

// Sweeps both tables at a wide, a very narrow and a tiny size, because guides that divide by a
// side or compare the sides take different branches as the proportions change.
TEST(DocxShapeGeometryTest, EveryPresetAndWarpDrawsAtThreeSizes) {
  for (const DocxPresetTable* table : {&DocxShapeGeometry::LoadPresets(), &DocxShapeGeometry::LoadTextWarps()}) {
    for (const std::string_view name : table->Names()) {
      for (const auto [w, h] : {std::pair(100.0, 50.0), std::pair(10.0, 300.0), std::pair(0.5, 0.5)}) {
        DocxTextRectangle text;
        // The null adjust list leaves each definition with its own default adjust values.
        const auto paths = DocxShapeGeometry::DefinitionPaths(*table->Find(name), nullptr, w, h, 0, 0, text);
        ASSERT_TRUE(paths.has_value()) << name;
        EXPECT_TRUE(AllFinite(*paths)) << name;
        std::size_t subpaths = 0;
        // Subpaths are summed over the paths because a single path may be empty; only the
        // definition as a whole has to draw something.
        for (const auto& path : *paths) subpaths += path.Subpaths.size();
        EXPECT_GT(subpaths, 0u) << name;
      }
    }
  }
}

TEST(DocxShapeGeometryTest, RectAndEllipse) {
  DocxTextRectangle text;
  const auto rect = *Draw(R"(<prstGeom prst="rect"/>)", 100, 50, &text);
  ASSERT_EQ(rect.size(), 1u);
  ASSERT_EQ(rect[0].Subpaths.size(), 1u);
  const WordShapeSubpath& r = rect[0].Subpaths[0];
  EXPECT_TRUE(r.Closed);
  EXPECT_EQ(r.StartX, 0);
  // Three segments make four sides: the last one, from (0, 50) back to the start, comes from the
  // Closed flag and is not stored as a line.
  EXPECT_EQ(r.Segments, (std::vector<WordShapeSegment>{WordShapeSegment::Line(100, 0), WordShapeSegment::Line(100, 50),
                                                       WordShapeSegment::Line(0, 50)}));
  EXPECT_EQ(text, (DocxTextRectangle{true, 0, 0, 100, 50}));

  const auto ellipse = *Draw(R"(<prstGeom prst="ellipse"/>)", 100, 50);
  const WordShapeSubpath& e = ellipse[0].Subpaths[0];
  ExpectNear(e.StartX, e.StartY, 0, 25);
  EXPECT_TRUE(e.Closed);
  // Four quarter arcs of three cubics each. They start at the left middle and run clockwise, so
  // segment 2 ends the first quarter at the top (50, 0) and segment 5 the second at the right
  // (100, 25).
  ASSERT_EQ(e.Segments.size(), 12u);
  ExpectNear(e.Segments[2].X, e.Segments[2].Y, 50, 0);
  ExpectNear(e.Segments[5].X, e.Segments[5].Y, 100, 25);
  EXPECT_EQ(Draw(R"(<prstGeom prst="noSuchShape"/>)", 10, 10), std::nullopt);
  EXPECT_EQ(Draw(R"(<prstGeom/>)", 10, 10), std::nullopt);
}

TEST(DocxShapeGeometryTest, GuideOperators) {
  // Width 1000 and height 400 give the built-ins distinct values: ss is 400, ls is 1000, hc is 500
  // and ssd32 is 400 / 32 = 12.5.
  DocxShapeGeometry::Guides g(1000, 400);
  g.Set("w", 5);  // a guide named like a built-in cannot replace it
  g.Set("x", 7);
  // Angles are in 60000ths of a degree: "at2 1 1" is 45 degrees, so 2700000, and 3cd4 is 270
  // degrees, so 16200000. A zero divisor, an overflow, an unreadable number, an unknown operator
  // and a blank formula are all expected to give 0. The last row returns 1000 rather than 5, which
  // proves that setting "w" had no effect.
  struct Case {
    const char* formula;
    double value;
  } cases[] = {
      {"*/ 10 20 0", 0},       {"*/ w 1 4", 250},   {"+- 1 2 4", -1},     {"+/ 1 2 0", 0},    {"+/ 1 2 3", 1},
      {"?: -1 5 7", 7},        {"ifelse 1 5 7", 5}, {"abs -3", 3},        {"at2 1 1", 2700000},
      {"cat2 10 1 0", 10},     {"sat2 10 0 1", 10}, {"cos 2 10800000", -2}, {"sin 2 5400000", 2},
      {"tan 1 0", 0},          {"max 1 x", 7},      {"min ss ls", 400},   {"mod 3 4 0", 5},
      {"pin 0 150 100", 100},  {"pin 0 -5 100", 0}, {"pin 0 50 100", 50}, {"sqrt -4", 0},     {"sqrt 16", 4},
      {"val 1e400", 0},        {"val inf", 0},      {"val undefined", 0}, {"*/ 1e300 1e300 1", 0},
      {"nonsense 1 2 3", 0},   {"   ", 0},          {"val hc", 500},      {"val 3cd4", 16200000},
      {"val ssd32", 12.5},     {"val -1.5e2", -150}, {"+- w 0 0", 1000},
  };
  for (const Case& c : cases) EXPECT_NEAR(g.Evaluate(c.formula), c.value, 1e-6) << c.formula;
}

TEST(DocxShapeGeometryTest, AdjustValuesGuidesAndTextRectangles) {
  // The shape's own value replaces the default; one the preset does not declare still reaches its guides.
  const std::string defs =
      "<avLst><gd name=\"adj\" fmla=\"val 25000\"/></avLst>"
      "<gdLst><gd name=\"x1\" fmla=\"*/ w adj 100000\"/><gd name=\"y1\" fmla=\"*/ h extra 100000\"/></gdLst>"
      "<rect l=\"x1\" t=\"0\" r=\"r\" b=\"y1\"/>";
  // A table with one made-up preset keeps the expected numbers independent of the embedded file.
  const std::string table_xml = "<presetShapeDefinitons><probe>" + defs +
                                "<pathLst><path><moveTo><pt x=\"x1\" y=\"y1\"/></moveTo><lnTo><pt x=\"r\" y=\"b\"/>"
                                "</lnTo></path></pathLst></probe></presetShapeDefinitons>";
  const DocxPresetTable table = DocxPresetTable::Build(Bytes(table_xml), "probe.xml");
  // The preset declares only "adj", yet its guide y1 refers to "extra", so that second value can
  // reach the path only if undeclared adjust values are passed on as well.
  const WordXmlDocument geometry =
      Load(R"(<prstGeom prst="probe"><avLst><gd name="adj" fmla="val 50000"/><gd name="extra" fmla="val 40000"/></avLst></prstGeom>)");
  DocxTextRectangle text;
  const auto paths = *DocxShapeGeometry::Paths(*geometry.Root(), 100, 50, 0, 0, text, table);
  // x1 is 100 × 50000 / 100000 = 50, where the preset's default of 25000 would have given 25, and
  // y1 is 50 × 40000 / 100000 = 20.
  ExpectNear(paths[0].Subpaths[0].StartX, paths[0].Subpaths[0].StartY, 50, 20);
  EXPECT_FALSE(paths[0].Subpaths[0].Closed);
  // The edges are left 50, top 0, right 100 and bottom 20, stored as a position and a size, hence
  // a width of 50.
  EXPECT_EQ(text, (DocxTextRectangle{true, 50, 0, 50, 20}));

  // A text rectangle of 360 guide units or less is not given; 361 is.
  for (const auto [r, given] : {std::pair("360", false), std::pair("361", true)}) {
    DocxTextRectangle t;
    Draw(Custom(R"(<path><moveTo><pt x="0" y="0"/></moveTo><lnTo><pt x="1" y="1"/></lnTo></path>)",
                std::string("<rect l=\"0\" t=\"0\" r=\"") + r + "\" b=\"1000\"/>"),
         100, 50, &t);
    EXPECT_EQ(t.Given, given) << r;
  }
  // Hostile values: no NaN reaches a point or the text rectangle.
  DocxTextRectangle hostile;
  // The value 1e308 is still a finite double and is accepted, but its square is not, so the guide
  // g overflows. The path's own size is zero one way and out of range the other, so the scale
  // cannot be computed from it plainly.
  const auto bad = *Draw(Custom(R"(<path w="0" h="1e999"><moveTo><pt x="huge" y="nan"/></moveTo><lnTo><pt x="g" y="1"/></lnTo></path>)",
                                R"(<avLst><gd name="huge" fmla="val 1e308"/></avLst><gdLst><gd name="g" fmla="*/ huge huge 1"/></gdLst><rect l="0" t="0" r="huge" b="huge"/>)"),
                         100, 50, &hostile);
  EXPECT_TRUE(AllFinite(bad));
  // A path of its own width scaled to a huge frame overflows: the point becomes 0.
  const auto huge = *Draw(Custom(R"(<path w="100" h="100"><moveTo><pt x="w" y="1"/></moveTo><lnTo><pt x="2" y="2"/></lnTo></path>)"),
                          1e300, 50);
  EXPECT_TRUE(AllFinite(huge));
  // The guide w is 1e300 × 12700 = 1.27e304 and the path's scale is 1e300 / 100 = 1e298, so the
  // product is beyond a double and the coordinate is expected as 0.
  EXPECT_EQ(huge[0].Subpaths[0].StartX, 0);
  EXPECT_TRUE(std::isfinite(hostile.Width) && std::isfinite(hostile.Height));
}

TEST(DocxShapeGeometryTest, PathCommands) {
  // Arcs of +90 and -90 degrees from a current point.
  const auto plus = *Draw(Custom(R"(<path w="100" h="100"><moveTo><pt x="50" y="50"/></moveTo><arcTo wR="20" hR="10" stAng="0" swAng="5400000"/></path>)"), 100, 100);
  const auto& p = plus[0].Subpaths[0];
  ASSERT_EQ(p.Segments.size(), 3u);
  // The current point is taken as the ellipse's point at the start angle. At angle 0 with radius
  // 20 that puts the centre at (30, 50), and a quarter turn clockwise on the page ends 10 below
  // it, at (30, 60).
  ExpectNear(p.Segments.back().X, p.Segments.back().Y, 30, 60);
  const auto minus = *Draw(Custom(R"(<path w="100" h="100"><moveTo><pt x="50" y="50"/></moveTo><arcTo wR="20" hR="10" stAng="0" swAng="-5400000"/></path>)"), 100, 100);
  const auto& m = minus[0].Subpaths[0];
  ASSERT_EQ(m.Segments.size(), 3u);
  // Same centre as before, but the negative swing runs counter-clockwise and ends 10 above it.
  ExpectNear(m.Segments.back().X, m.Segments.back().Y, 30, 40);
  // The first control point of the reversed arc leaves the start vertically (the tangent at angle 0).
  EXPECT_NEAR(m.Segments[0].Control1X, 50, 1e-9);

  // A full turn ends where it started and closes by Finish.
  const auto full = *Draw(Custom(R"(<path w="100" h="100"><moveTo><pt x="0" y="50"/></moveTo><arcTo wR="50" hR="50" stAng="10800000" swAng="21600000"/></path>)"), 100, 100);
  const auto& f = full[0].Subpaths[0];
  EXPECT_EQ(f.Segments.size(), 12u);
  ExpectNear(f.Segments.back().X, f.Segments.back().Y, 0, 50);
  // Six of the twelve pieces make half a turn, from the left point of the circle to the right one.
  ExpectNear(f.Segments[5].X, f.Segments[5].Y, 100, 50);
  // The path has no close element; the figure counts as closed because its end falls on its start.
  EXPECT_TRUE(f.Closed);

  // Quadratic to cubic: control points two thirds of the way to the quadratic control.
  const auto quad = *Draw(Custom(R"(<path w="3" h="3"><moveTo><pt x="0" y="0"/></moveTo><quadBezTo><pt x="3" y="3"/><pt x="3" y="0"/></quadBezTo><quadBezTo><pt x="1" y="1"/></quadBezTo></path>)"), 3, 3);
  // The second quadBezTo has one point instead of two and must add nothing, so a single segment
  // remains.
  ASSERT_EQ(quad[0].Subpaths[0].Segments.size(), 1u);
  // From (0, 0) the first control is two thirds of the way to (3, 3), so (2, 2). From the end (3,
  // 0) the second is two thirds of the way to (3, 3), so (3, 2).
  EXPECT_EQ(quad[0].Subpaths[0].Segments[0], WordShapeSegment::Curve(2, 2, 3, 2, 3, 0));

  // Nothing for an arc without a current point or with no radii; a close after moveTo is ignored; lone points
  // leave a path without subpaths; fill and stroke attributes.
  const auto lone = *Draw(Custom(R"(<path fill="darkenLess" stroke="false"><arcTo wR="5" hR="5" stAng="0" swAng="5400000"/><moveTo><pt x="1" y="1"/></moveTo><close/><arcTo wR="0" hR="0" stAng="0" swAng="5400000"/><moveTo><pt x="2" y="2"/></moveTo></path>)"), 10, 10);
  // The path is kept although nothing in it draws, so its fill and stroke attributes can still be
  // read. This differs from a geometry without any path, which gives no value at all.
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_TRUE(lone[0].Subpaths.empty());
  EXPECT_EQ(lone[0].Fill, WordShapePathFill::DarkenLess);
  EXPECT_FALSE(lone[0].Stroked);

  // Close marks the figure closed; a later lnTo starts a new one; cubicBezTo with two points is ignored.
  const auto two = *Draw(Custom(R"(<path w="10" h="10"><moveTo><pt x="0" y="0"/></moveTo><lnTo><pt x="10" y="0"/></lnTo><close/><lnTo><pt x="5" y="5"/></lnTo><lnTo><pt x="5" y="10"/></lnTo><cubicBezTo><pt x="1" y="1"/><pt x="2" y="2"/></cubicBezTo></path>)"), 20, 20);
  ASSERT_EQ(two[0].Subpaths.size(), 2u);
  EXPECT_TRUE(two[0].Subpaths[0].Closed);
  // The lnTo after the close acts as a moveTo: the new figure starts at (5, 5), which the scale
  // from 10 to 20 units turns into 10. Only the next lnTo adds a segment.
  EXPECT_EQ(two[0].Subpaths[1].StartX, 10);
  EXPECT_EQ(two[0].Subpaths[1].Segments.size(), 1u);
  EXPECT_EQ(Draw("<custGeom/>", 1, 1), std::nullopt);
  EXPECT_EQ(Draw("<custGeom><pathLst/></custGeom>", 1, 1), std::nullopt);
}

// A missing resource must fail loudly for a preset, while a custom geometry carries its own paths
// and has to draw with the same empty table.
TEST(DocxShapeGeometryTest, TableWithoutResourceFailsPresetsOnly) {
  const DocxPresetTable none = DocxPresetTable::Build(std::nullopt, "presetShapeDefinitions.xml");
  const WordXmlDocument preset = Load(R"(<prstGeom prst="rect"/>)");
  DocxTextRectangle text;
  try {
    DocxShapeGeometry::Paths(*preset.Root(), 10, 10, 0, 0, text, none);
    FAIL();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "presetShapeDefinitions.xml resource is missing");
  }
  const WordXmlDocument custom = Load(Custom(R"(<path><moveTo><pt x="0" y="0"/></moveTo><lnTo><pt x="w" y="h"/></lnTo></path>)"));
  const auto paths = DocxShapeGeometry::Paths(*custom.Root(), 10, 20, 0, 0, text, none);
  ASSERT_TRUE(paths.has_value());
  // The path states no size of its own, so the guides w and h land exactly on the frame's far
  // corner.
  EXPECT_EQ(paths->at(0).Subpaths[0].Segments[0], WordShapeSegment::Line(10, 20));
  // A later duplicate wins.
  const DocxPresetTable dup = DocxPresetTable::Build(
      Bytes("<r><a><pathLst/></a><a><pathLst><path/></pathLst></a></r>"), "x.xml");
  // Only the second definition of "a" has a path in its list, so finding one shows which of the
  // two was kept.
  EXPECT_NE(DocxNamespaceFreeCopy::Child(DocxNamespaceFreeCopy::Child(dup.Find("a"), "pathLst"), "path"), nullptr);
}

// The preset fallback is process-wide state. Clearing it in the destructor keeps it from leaking
// into other tests, also when an ASSERT leaves the test early.
class FallbackScope {
 public:
  FallbackScope() { DocxPresetFallback::Install(); }
  ~FallbackScope() { WordOfficeArtGeometry::SetPresetFallback({}); }
};

TEST(DocxPresetFallbackTest, DrawsOfficeArtTypesWithoutRows) {
  FallbackScope scope;
  const auto round = WordOfficeArtGeometry::Preset(2, 100, 50, {});
  ASSERT_TRUE(round.has_value());
  // Drawing the same shape by its DrawingML name must give identical paths, which shows that type
  // 2 is passed on to the roundRect preset.
  EXPECT_EQ(*round, *Draw(R"(<prstGeom prst="roundRect"/>)", 100, 50));
  const auto outline = *WordOfficeArtGeometry::PresetOutline(2, 100, 50, {});
  ASSERT_TRUE(outline.TextRect.has_value());
  // The rounded corners push the text rectangle inwards, so a left edge above 0 shows that it came
  // from the preset and is not the plain frame.
  EXPECT_GT(outline.TextRect->LeftPt, 0);

  // Type 1 is drawn once without the fallback and once with it. Equal results show that installing
  // the fallback does not change a type that can be drawn without it. The second Install is also
  // needed for the checks further down.
  WordOfficeArtGeometry::SetPresetFallback({});
  const auto rectangle = WordOfficeArtGeometry::Preset(1, 100, 50, {});
  DocxPresetFallback::Install();
  EXPECT_EQ(WordOfficeArtGeometry::Preset(1, 100, 50, {}), rectangle);

  // Every DrawingML name of a type is a preset or a text warp; the warp's paths come at the frame's size.
  for (std::int32_t type = 0; type < 256; ++type) {
    const auto name = WordOfficeArtShapeDefinitions::DrawingMlNameOfType(type);
    if (!name) continue;
    const bool known = DocxShapeGeometry::LoadPresets().Find(*name) != nullptr ||
                       DocxShapeGeometry::LoadTextWarps().Find(*name) != nullptr;
    EXPECT_TRUE(known) << type << " " << *name;
  }
  // Type 144 maps to a text warp rather than a preset, so it covers the second table.
  const auto warp_name = *WordOfficeArtShapeDefinitions::DrawingMlNameOfType(144);
  DocxTextRectangle text;
  const auto warp = *DocxShapeGeometry::DefinitionPaths(*DocxShapeGeometry::LoadTextWarps().Find(warp_name), nullptr,
                                                        120, 60, 0, 0, text);
  EXPECT_EQ(WordOfficeArtGeometry::Preset(144, 120, 60, {}), warp);
  EXPECT_EQ(DocxPresetFallback::Outline("notAPreset", 10, 10), std::nullopt);

  // A type without a DrawingML name still gives none, and the shape types draw its box.
  std::int32_t unnamed = 1;
  while (WordOfficeArtShapeDefinitions::DrawingMlNameOfType(unnamed) || WordOfficeArtGeometry::Preset(unnamed, 1, 1, {}))
    ++unnamed;
  ASSERT_LT(unnamed, 203);
  EXPECT_EQ(WordOfficeArtGeometry::Preset(unnamed, 100, 50, {}), std::nullopt);
  WordShape shape;
  // The size has to be set before the type is applied, because the box is built from it: its last
  // stored corner is (0, 50), the lower left.
  shape.WidthPt = 100;
  shape.HeightPt = 50;
  WordOfficeArtShapeTypes::Apply(shape, unnamed, {});
  ASSERT_TRUE(shape.Paths.has_value());
  ASSERT_EQ(shape.Paths->size(), 1u);
  EXPECT_EQ(shape.Paths->at(0).Subpaths.at(0).Segments.back(), WordShapeSegment::Line(0, 50));
}

}  // namespace
}  // namespace orv::viewer
