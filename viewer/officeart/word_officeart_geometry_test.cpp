/*
 * Pins the shape tables, the word decoders and the outlines built from them to exact numbers, so a
 * changed table row or decoding rule shows up as a failed value. The checks follow the data: rows
 * and names first, then path words and parameters, then whole presets, the fallback, record
 * geometry, and last the shape that receives the result. The fallback slot is the one state the
 * tests share; a test that needs it holds a FallbackScope, and the others count on the slot being
 * empty. Sizes are mostly picked so that shape units turn into round numbers of points.
 */
#include "viewer/officeart/word_officeart_geometry.h"

#include <gtest/gtest.h>

#include <set>

#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/officeart/word_officeart_shape_types.h"

namespace orv::viewer {
namespace {

using C = WordPathCommand;
using Adjust = std::vector<std::optional<std::int32_t>>;

// Installs a fallback for the life of a test and removes it after.
class FallbackScope {
 public:
  // The slot is static, so two scopes alive together would overwrite each other, and the first to
  // end would clear it for both.
  explicit FallbackScope(WordOfficeArtPresetFallback f) { WordOfficeArtGeometry::SetPresetFallback(std::move(f)); }
  // The installed lambdas capture a local vector by reference. Each test declares that vector
  // before the scope, so the scope is destroyed first and no call can reach a dead vector.
  ~FallbackScope() { WordOfficeArtGeometry::SetPresetFallback({}); }
};

TEST(WordOfficeArtShapeDefinitionsTest, RowsAndNames) {
  // 205 is one past the last row checked here, and -1 shows that a negative number is answered
  // with none instead of being used as an index. Type 2 has no row although it has a DrawingML
  // name, which is what sends it to the fallback.
  for (const std::int32_t type : {0, 14, 75, 201, 205, -1, 2}) {
    EXPECT_EQ(WordOfficeArtShapeDefinitions::Of(type), std::nullopt) << type;
  }
  for (const std::int32_t type : {1, 3, 5, 16, 203, 204}) {
    EXPECT_TRUE(WordOfficeArtShapeDefinitions::Of(type)) << type;
  }
  const auto sinusoid = *WordOfficeArtShapeDefinitions::Of(204);
  EXPECT_EQ(sinusoid.Vertices.size(), 26u);
  // One move, four curves, end. That needs 1 + 4 * 3 = 13 points, which are the 26 x and y values
  // checked above.
  EXPECT_EQ(sinusoid.Segments, (std::vector<std::uint16_t>{0x4000, 0x2004, 0x8000}));
  // Compared by value: two calls give equal, separate records.
  EXPECT_EQ(*WordOfficeArtShapeDefinitions::Of(5), *WordOfficeArtShapeDefinitions::Of(5));
  // Both sizes divide by four, the group that Formulas turns into one guide: 32 values make 8
  // guides, 52 make 13.
  EXPECT_EQ(WordOfficeArtShapeDefinitions::Of(5)->Calculations.size(), 32u);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::Of(16)->Calculations.size(), 52u);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::Of(16)->Vertices.size(), 28u);

  // Names match by case.
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("Ellipse"), std::nullopt);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("ellipse"), 3);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("ooxml-rect"), 1);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("mso-spt14"), 14);
  // The number in an mso-spt name is not parsed: a padded 014 finds nothing, and neither does
  // mso-spt1, although type 1 exists.
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("mso-spt014"), std::nullopt);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("mso-spt1"), std::nullopt);
  // This name works in one direction only. It finds type 204, but 204 gives no name back, so the
  // loop below stops at 203.
  EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName("sinusoid"), 204);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::NameOfType(204), std::nullopt);
  EXPECT_EQ(WordOfficeArtShapeDefinitions::NameOfType(0), "non-primitive");
  EXPECT_EQ(WordOfficeArtShapeDefinitions::NameOfType(143), "mso-spt143");
  EXPECT_EQ(WordOfficeArtShapeDefinitions::NameOfType(203), "teardrop");

  // 206 names, every one round-trips, every type 0..203 has exactly one.
  const auto& names = WordOfficeArtShapeDefinitions::Names();
  EXPECT_EQ(names.size(), 206u);
  // The set drops duplicates, so an equal count proves that no name is listed twice. The 204 names
  // of types 0..203 leave two over, since other names, such as sinusoid, are not the reverse name
  // of a type.
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 206u);
  for (std::int32_t type = 0; type <= 203; ++type) {
    const auto name = WordOfficeArtShapeDefinitions::NameOfType(type);
    // An assertion that stops the test, because the name is dereferenced on the next line.
    ASSERT_TRUE(name && !name->empty()) << type;
    EXPECT_EQ(WordOfficeArtShapeDefinitions::TypeOfName(*name), type);
  }
}

// The rows sit on the edges of the ranges: 136 and 175 are the first and last text warps and 176
// is already an ordinary shape. Type 203 has a table row but no DrawingML name, the opposite of
// type 2, so neither lookup can stand in for the other.
TEST(WordOfficeArtShapeDefinitionsTest, DrawingMlNames) {
  const struct {
    std::int32_t type;
    std::optional<std::string_view> name;
  } cases[] = {{2, "roundRect"},   {136, "textPlain"},   {143, "textRingOutside"},
               {175, "textCanDown"}, {176, "flowChartAlternateProcess"},
               {183, "sun"},         {202, "rect"},        {0, std::nullopt},
               {14, std::nullopt},   {201, std::nullopt},  {203, std::nullopt},
               {-4, std::nullopt},   {4096, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(WordOfficeArtShapeDefinitions::DrawingMlNameOfType(c.type), c.name);
}

TEST(WordOfficeArtGeometryTest, SegmentDecoders) {
  // A count of 0 in a line or move word still means one.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfTable(0x0000), (WordPathSegment{C::LineTo, 1}));
  // The low byte of an escape counts vertices, while the decoded count is whole commands: an arc
  // takes four vertices, so 4 becomes 1, and an angle ellipse takes three, so 3 becomes 1.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfTable(0xA404), (WordPathSegment{C::Arc, 1}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfTable(0xA203), (WordPathSegment{C::AngleEllipse, 1}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfTable(0xA912), (WordPathSegment{C::Unknown, 0}));
  // Closing takes no points, so the count in the word is dropped and 0 is returned.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfTable(0x6001), (WordPathSegment{C::CloseSubpath, 0}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0x0003), (WordPathSegment{C::LineTo, 3}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0x2001), (WordPathSegment{C::CurveTo, 1}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0x4000), (WordPathSegment{C::MoveTo, 1}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0x6001), (WordPathSegment{C::CloseSubpath, 0}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0x8000), (WordPathSegment{C::EndSubpath, 0}));
  // Twelve vertices at three for each ellipse give 4.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xA20C), (WordPathSegment{C::AngleEllipse, 4}));
  // A quadrant takes one vertex, so here the low byte is the count itself.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xA704), (WordPathSegment{C::EllipticalQuadrantX, 4}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xAA00), (WordPathSegment{C::NoFill, 0}));
  // Unknown words decode to count 0 whatever their low byte holds, so the path goes on with the
  // vertex it had reached.
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xC908), (WordPathSegment{C::Unknown, 0}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xAC03), (WordPathSegment{C::Unknown, 0}));
  EXPECT_EQ(WordOfficeArtGeometry::SegmentOfRecord(0xE000), (WordPathSegment{C::Unknown, 0}));
  EXPECT_EQ(WordOfficeArtGeometry::FromTable(0x40000003).Kind, WordShapeParameterKind::Equation);
  EXPECT_EQ(WordOfficeArtGeometry::FromTable(0x40000003).Value, 3);
  // In two's complement -5 also has the 0x40000000 bit set, so the table decoder cannot go by that
  // bit alone; a negative value has to stay a plain number.
  EXPECT_EQ(WordOfficeArtGeometry::FromTable(-5).Kind, WordShapeParameterKind::Normal);
  // Records mark a guide with the top bit, tables with the one below it. The two decoders are
  // therefore not interchangeable.
  EXPECT_EQ(WordOfficeArtGeometry::FromRecord(static_cast<std::int32_t>(0x80000003)).Kind,
            WordShapeParameterKind::Equation);
}

TEST(WordOfficeArtGeometryTest, ColorDataByTypeAndName) {
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(16, std::nullopt), 0x302e0000u);
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(195, std::nullopt), 0x602ce4c0u);
  // A type number wins over the name even when that type has no colour data.
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(1, u"col-502ce400"), 0u);
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(std::nullopt, u"col-502ce400"), 0x502ce400u);
  // Blanks around the hex digits are ignored.
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(std::nullopt, u"col- 20e00000 "), 0x20e00000u);
  // The result differs from the digits in the name, so the parsed number is not passed through
  // unchanged in every case.
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(std::nullopt, u"col-60da8460"), 0x60ecc240u);
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(std::nullopt, u"col-"), 0u);
  EXPECT_EQ(WordOfficeArtGeometry::ColorDataOf(std::nullopt, u"col-xyz"), 0u);
  WordCustomShapeEngine e;
  WordOfficeArtGeometry::ApplyType(e, std::nullopt, u"ooxml-rect");
  EXPECT_TRUE(e.IsOoxml);
  EXPECT_TRUE(e.UseCommandLuminance);
  EXPECT_TRUE(e.SeparateFillAndStroke);  // no type number counts as 4095
  // The same engine is used again on purpose: SeparateFillAndStroke was true after the first call
  // and must come back false, so ApplyType has to write the switch both ways and not only turn it
  // on.
  WordOfficeArtGeometry::ApplyType(e, 143, u"mso-spt143");
  EXPECT_TRUE(e.AnglesInDegrees);
  EXPECT_EQ(e.EllipseMode, 2);
  EXPECT_FALSE(e.SeparateFillAndStroke);
}

TEST(WordOfficeArtGeometryTest, RectanglePreset) {
  const auto paths = *WordOfficeArtGeometry::Preset(1, 72, 36, {});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].Fill, WordShapePathFill::Normal);
  EXPECT_TRUE(paths[0].Stroked);
  const auto& f = paths[0].Subpaths.at(0);
  EXPECT_TRUE(f.Closed);
  EXPECT_EQ(f.StartX, 0);
  EXPECT_EQ(f.StartY, 0);
  // The fourth line returns to the start and is kept although the subpath is also marked closed.
  const double expected[][2] = {{72, 0}, {72, 36}, {0, 36}, {0, 0}};
  ASSERT_EQ(f.Segments.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(f.Segments[i].X, expected[i][0], 1e-9);
    EXPECT_NEAR(f.Segments[i].Y, expected[i][1], 1e-9);
  }
  EXPECT_EQ(WordOfficeArtGeometry::Preset(14, 72, 36, {}), std::nullopt);
  EXPECT_EQ(WordOfficeArtGeometry::Preset(75, 72, 36, {}), std::nullopt);
}

TEST(WordOfficeArtGeometryTest, TriangleApexFollowsItsAdjustValue) {
  // The triangle's path begins at its apex, so the start point is enough to follow it.
  const auto apex = [](const Adjust& adjust) {
    return (*WordOfficeArtGeometry::Preset(5, 100, 50, adjust))[0].Subpaths.at(0).StartX;
  };
  // Without a value the default 10800 applies: 10800 / 21600 * 100 = 50. An absent entry does the
  // same, whereas a given 0 is a real value and moves the apex to the left edge.
  EXPECT_NEAR(apex({}), 50, 1e-9);
  EXPECT_NEAR(apex({0}), 0, 1e-9);
  EXPECT_NEAR(apex({std::nullopt}), 50, 1e-9);
  EXPECT_NEAR(apex({21600}), 100, 1e-9);
  // Two text rectangles; the first is used: (g1, 10800, g2, 18000) with the default adjust 10800.
  const auto outline = *WordOfficeArtGeometry::PresetOutline(5, 216, 216, {});
  ASSERT_TRUE(outline.TextRect);
  // At 216 points, 100 shape units make one point. Left 54 is thus 5400 units, the value of g1,
  // and top 108 is the fixed 10800.
  EXPECT_NEAR(outline.TextRect->LeftPt, 54, 0.01);
  EXPECT_NEAR(outline.TextRect->TopPt, 108, 0.01);
}

TEST(WordOfficeArtGeometryTest, OtherRows) {
  // The ellipse: one closed angle ellipse of 65 points around the box.
  const auto ellipse = *WordOfficeArtGeometry::Preset(3, 100, 50, {});
  ASSERT_EQ(ellipse.size(), 1u);
  // The start point is stored apart from the segments, hence the added one.
  EXPECT_EQ(ellipse[0].Subpaths.at(0).Segments.size() + 1, 65u);  // closed by its CloseSubpath, no point dropped
  // The cube: three closed faces with the luminance steps of its colour data.
  const auto cube = *WordOfficeArtGeometry::Preset(16, 100, 100, {});
  ASSERT_EQ(cube.size(), 3u);
  // The steps agree with the colour data 0x302e0000 checked above: after the first digit come 0, 2
  // and E, which as signed four-bit numbers in tens are 0, 20 and -20.
  EXPECT_EQ(cube[0].LuminancePercent, 0);
  EXPECT_EQ(cube[1].LuminancePercent, 20);
  EXPECT_EQ(cube[2].LuminancePercent, -20);
  // The sinusoid is open: a fill-only copy and the stroke.
  const auto wave = *WordOfficeArtGeometry::Preset(204, 100, 50, {});
  ASSERT_EQ(wave.size(), 2u);
  EXPECT_TRUE(wave[0].FillOnlyCopy);
  EXPECT_EQ(wave[1].Fill, WordShapePathFill::None);
  // The four curves of the word 0x2004, drawn by the second path because the first only fills.
  EXPECT_EQ(wave[1].Subpaths.at(0).Segments.size(), 4u);
  // The teardrop's quadrants and curve make one closed figure.
  const auto drop = *WordOfficeArtGeometry::Preset(203, 100, 100, {});
  ASSERT_EQ(drop.size(), 1u);
  EXPECT_TRUE(drop[0].Subpaths.at(0).Closed);
}

TEST(WordOfficeArtGeometryTest, ApplyPresetAdjustValues) {
  WordCustomShapeEngine e;
  const auto triangle = *WordOfficeArtShapeDefinitions::Of(5);
  const std::vector<std::optional<double>> given = {std::nullopt, 7, 8};
  WordOfficeArtGeometry::ApplyPreset(e, triangle, 5, u"isosceles-triangle", given, false, false, false, false,
                                     false, false, false);
  // Only the absent first entry takes the definition's default; the given values stay in their
  // places.
  EXPECT_EQ(e.AdjustValues, (std::vector<double>{10800, 7, 8}));
  // Three x and y pairs, and below them two text rectangles of four values.
  EXPECT_EQ(e.Coordinates.size(), 6u);
  EXPECT_EQ(e.TextFrames.size(), 8u);
  // Kept inputs stay as the caller set them.
  WordCustomShapeEngine kept;
  kept.ViewWidth = 1000;
  // The keep flags decide, not the content: with all of them set, empty lists stay empty instead
  // of being filled from the definition.
  WordOfficeArtGeometry::ApplyPreset(kept, triangle, 5, std::nullopt, {}, true, true, true, true, true, true, true);
  EXPECT_TRUE(kept.Coordinates.empty());
  EXPECT_TRUE(kept.PathSegments.empty());
  EXPECT_EQ(kept.ViewWidth, 1000);
}

TEST(WordOfficeArtGeometryTest, FallbackServesTypesWithoutARow) {
  std::vector<std::string> asked;
  FallbackScope scope([&asked](std::string_view name, double w, double h, std::span<const WordPresetGuide>) {
    asked.emplace_back(name);
    WordOfficeArtPresetOutline outline;
    outline.Paths.push_back(WordShapePath{{WordShapeSubpath{{WordShapeSegment::Line(w, h)}, 0, 0, false}}});
    outline.TextRect = WordRect{1, 2, 3, 4};
    return std::optional(outline);
  });
  const auto round = WordOfficeArtGeometry::Preset(2, 40, 20, {});
  ASSERT_TRUE(round);
  EXPECT_EQ(round->at(0).Subpaths.at(0).Segments.at(0).X, 40);
  EXPECT_EQ(asked, std::vector<std::string>{"roundRect"});
  EXPECT_TRUE(WordOfficeArtGeometry::Preset(1, 40, 20, {}));  // its own row, not the fallback
  EXPECT_EQ(WordOfficeArtGeometry::Preset(14, 40, 20, {}), std::nullopt);  // no DrawingML preset either
  // Still one call: neither the type with its own row nor the type without a DrawingML name
  // reached the fallback. This has to be checked before Apply below, which asks for type 2 again.
  EXPECT_EQ(asked.size(), 1u);
  WordShape shape;
  shape.WidthPt = 40;
  shape.HeightPt = 20;
  WordOfficeArtShapeTypes::Apply(shape, 2, {});
  EXPECT_EQ(shape.TextRect, (WordRect{1, 2, 3, 4}));
}

// The adjust values reach the DrawingML preset as its own guides, converted where both presets mean the same.
TEST(WordOfficeArtGeometryTest, FallbackGetsTheAdjustValuesAsGuides) {
  std::vector<WordPresetGuide> given;
  FallbackScope scope([&given](std::string_view, double, double, std::span<const WordPresetGuide> guides) {
    given.assign(guides.begin(), guides.end());
    // An outline without paths still counts as an answer, so only the guides matter here.
    return std::optional(WordOfficeArtPresetOutline{});
  });
  using Adjust = std::vector<std::optional<std::int32_t>>;
  // Lengths go from 21600ths to 100000ths: 5400 becomes 25000, and 2700 becomes 12500 for the
  // wave. The inner ratio of the pour is measured against 10800, so 2700 gives 25000 there. Angles
  // become 60000ths of a degree within one turn: -11796480 / 65536 = -180, which is 180 and so
  // 10800000. The wave's shift is the distance from 10800, hence 0.
  const struct {
    std::int32_t type;
    Adjust adjust;
    std::vector<WordPresetGuide> guides;
  } cases[] = {
      {2, {5400}, {{"adj", 25000}}},                                  // round rectangle: 1/4 of the shorter side
      {96, {15510}, {{"adj", -4653}}},                                // smiley: a full frown
      {144, {-11796480}, {{"adj", 10800000}}},                        // arch up: -180 degrees in 16.16
      {144, {90}, {{"adj", 5400000}}},                                // plain degrees as a text warp gives them
      {144, {10800 * 65536}, {}},                                     // beyond a turn either way: no angle
      {148, {270, 2700}, {{"adj1", 16200000}, {"adj2", 25000}}},      // arch up pour: angle and inner ratio
      {156, {2700, 10800}, {{"adj1", 12500}, {"adj2", 0}}},           // wave: height and shift about the middle
      {136, {std::nullopt}, {}},                                      // no value: the preset's default
      {12, {5400}, {}},                                               // star: no adjust value in common
  };
  for (const auto& c : cases) {
    // Clears the guides of the row before, so a call that never reached the fallback could not
    // pass on old values.
    given.clear();
    ASSERT_TRUE(WordOfficeArtGeometry::PresetOutline(c.type, 100, 50, c.adjust)) << c.type;
    ASSERT_EQ(given.size(), c.guides.size()) << c.type;
    for (std::size_t i = 0; i < given.size(); ++i) {
      EXPECT_EQ(given[i].Name, c.guides[i].Name) << c.type;
      EXPECT_NEAR(given[i].Value, c.guides[i].Value, 0.5) << c.type << " " << given[i].Name;
    }
  }
}

TEST(WordOfficeArtGeometryTest, CustomRecordGeometry) {
  // Move, an unknown escape that takes no vertex, a line from the second vertex.
  const std::vector<std::int32_t> vertices = {0, 0, 100, 0};
  // The escape's low byte says 3. Were it to take vertices, none would be left for the line, which
  // must end at the second one: x 100 in a box 100 wide, drawn at 10 points.
  const std::vector<std::uint16_t> words = {0x4000, 0xAC03, 0x0001, 0x8000};
  auto paths = WordOfficeArtGeometry::Custom(vertices, words, {}, {}, 0, 0, 100, 100, 10, 10);
  ASSERT_FALSE(paths.empty());
  // An open path can give a fill-only copy ahead of the stroked one, as the sinusoid does; the
  // last entry is right in both cases.
  EXPECT_NEAR(paths.back().Subpaths.at(0).Segments.at(0).X, 10, 1e-9);
  // A vertex 0x80000003 is the value of guide 3.
  const std::vector<std::int32_t> guided = {0, 0, static_cast<std::int32_t>(0x80000003), 50};
  // The fourth group of four is guide 3; its first operand 40 is added to zeros. The box and the
  // size are both 100, so units equal points.
  const std::vector<std::int32_t> guides = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0};  // guide 3 = 40
  const std::vector<std::uint16_t> line = {0x4000, 0x0001, 0x8000};
  paths = WordOfficeArtGeometry::Custom(guided, line, guides, {}, 0, 0, 100, 100, 100, 100);
  EXPECT_NEAR(paths.back().Subpaths.at(0).Segments.at(0).X, 40, 1e-9);
  EXPECT_NEAR(paths.back().Subpaths.at(0).Segments.at(0).Y, 50, 1e-9);
  // Too little to draw gives an empty list; an extreme view box does not overflow.
  EXPECT_TRUE(WordOfficeArtGeometry::Custom({}, {}, {}, {}, 0, 0, 1, 1, 1, 1).empty());
  // Right minus left is 4294967295 here, more than 32 bits can hold with a sign, so the width must
  // be taken in a wider type. The lowest value is written as a subtraction because its positive
  // literal does not fit an int.
  EXPECT_NO_THROW(WordOfficeArtGeometry::Custom(vertices, words, {}, {}, -2147483647 - 1, 0, 2147483647, 1, 1, 1));
  // Adjust values: exactly ten, absent ones 0.
  const std::vector<std::int32_t> adjust_guide = {0x2000, 336, 0, 0};  // guide 0 = adjust 9
  // Index 9 holds 60, the value expected below; the eleventh entry lies past the ten that are
  // read.
  const Adjust adjust = {1, 2, 3, 4, 5, 6, 7, 8, 9, 60, 11};
  const std::vector<std::int32_t> from_guide = {0, 0, static_cast<std::int32_t>(0x80000000), 0};
  paths = WordOfficeArtGeometry::Custom(from_guide, line, adjust_guide, adjust, 0, 0, 100, 100, 100, 100);
  EXPECT_NEAR(paths.back().Subpaths.at(0).Segments.at(0).X, 60, 1e-9);
}

TEST(WordOfficeArtShapeTypesTest, ApplyDashFillAndLineEnds) {
  WordShape shape;
  shape.WidthPt = 30;
  shape.HeightPt = 20;
  // Depends on the fallback slot being empty; with one installed, type 2 would get its drawing
  // instead of the box.
  WordOfficeArtShapeTypes::Apply(shape, 2, {});  // no row and no fallback: the box
  EXPECT_EQ(shape.Kind, WordShapeKind::Geometry);
  ASSERT_TRUE(shape.Paths);
  ASSERT_EQ(shape.Paths->size(), 1u);
  const auto& box = shape.Paths->at(0);
  EXPECT_EQ(box.Fill, WordShapePathFill::Normal);
  EXPECT_TRUE(box.Stroked);
  // Unlike the rectangle preset, the box has three lines and leaves the fourth side to the closed
  // flag.
  EXPECT_EQ(box.Subpaths.at(0),
            (WordShapeSubpath{{WordShapeSegment::Line(30, 0), WordShapeSegment::Line(30, 20),
                               WordShapeSegment::Line(0, 20)},
                              0,
                              0,
                              true}));

  EXPECT_EQ(WordOfficeArtShapeTypes::Dash(0), std::nullopt);
  EXPECT_EQ(WordOfficeArtShapeTypes::Dash(2), (std::vector<double>{1, 1}));
  EXPECT_EQ(WordOfficeArtShapeTypes::Dash(11), (std::vector<double>{1, 1}));
  // Dash and gap lengths alternate: one long dash, then two short ones, each followed by a gap of
  // 3.
  EXPECT_EQ(WordOfficeArtShapeTypes::Dash(10), (std::vector<double>{8, 3, 1, 3, 1, 3}));

  for (const std::int32_t unfilled : {19, 20, 32, 40, 74, 75, 85, 88, 185, 186}) {
    EXPECT_FALSE(WordOfficeArtShapeTypes::IsFilledByDefault(unfilled)) << unfilled;
  }
  // The neighbours of the unfilled types, then numbers outside the table: negative or very large
  // types must count as filled, not be looked up.
  for (const std::int32_t filled : {0, 1, 21, 31, 41, 73, 76, 84, 89, 184, 187, 255, 256, -1, 1 << 30}) {
    EXPECT_TRUE(WordOfficeArtShapeTypes::IsFilledByDefault(filled)) << filled;
  }

  WordShape line;
  line.LineWidthPt = 1;
  WordOfficeArtShapeTypes::ApplyLineEnds(line, {}, {}, {}, {}, {}, {});
  EXPECT_FALSE(line.StartMarker);
  EXPECT_FALSE(line.EndMarker);
  EXPECT_EQ(line.StartArrow.Type, WordLineEndType::None);
  // The first three numbers describe the start, the last three the end. The sizes left out for the
  // end become 1, as the expected style shows.
  WordOfficeArtShapeTypes::ApplyLineEnds(line, 5, 2, 0, 1, {}, {});
  ASSERT_TRUE(line.StartMarker);
  EXPECT_EQ(line.StartMarker->Width, 12);
  EXPECT_EQ(line.StartArrow, (WordLineEndStyle{WordLineEndType::Arrow, 2, 0}));
  EXPECT_EQ(line.EndArrow, (WordLineEndStyle{WordLineEndType::Triangle, 1, 1}));
  double length = 0;
  // The marker's length is read as its greatest Y, since its points are laid out along that axis.
  for (const WordPoint& p : line.StartMarker->Points) length = std::max(length, p.Y);
  EXPECT_EQ(length, 7);
}

}  // namespace
}  // namespace orv::viewer
