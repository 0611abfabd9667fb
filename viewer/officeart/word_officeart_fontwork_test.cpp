// Fontwork lanes, lines and the polyline helpers.
#include "viewer/officeart/word_officeart_fontwork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::viewer {
namespace {

using Fontwork = WordOfficeArtFontwork;

// Builds one open horizontal guide per y value, from x = 0 to x = width, all in a single path. The
// number of y values therefore decides whether Layout pairs them.
WordShapePath Guides(std::vector<double> ys, double width = 100) {
  WordShapePath path;
  for (const double y : ys) path.Subpaths.push_back({{WordShapeSegment::Line(width, y)}, 0, y, false});
  return path;
}

std::vector<std::string> Texts(const std::vector<WordShapeTextOnPath>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.Text);
  return texts;
}

// A height of 60 over three lines on one lane gives 20 for both font size and line height. The
// text mixes CR LF with a lone CR to show that each counts as one break.
TEST(WordOfficeArtFontworkTest, OneGuideCentresTheLinesOnIt) {
  const auto lines = Fontwork::Layout({Guides({30})}, "one\r\ntwo\rthree", 60);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one", "two", "three"}));
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(lines[j].FontSizePt, 20);
    EXPECT_EQ(lines[j].LineHeightPt, 20);
    EXPECT_EQ(lines[j].LineIndex, static_cast<std::int32_t>(j));
    EXPECT_EQ(lines[j].LineCount, 3);
    EXPECT_FALSE(lines[j].UpperData);
    EXPECT_EQ(lines[j].PathLength, 100);
  }
  // Offsets -f, 0, +f: the first line on top.
  EXPECT_EQ(lines[0].PathData, "M0 10L100 10");
  EXPECT_EQ(lines[1].PathData, "M0 30L100 30");
  EXPECT_EQ(lines[2].PathData, "M0 50L100 50");
}

// Two guides make one lane whose baseline is halfway between them, at y = 10. The font size comes
// from the gap of 20, while the line height still comes from the frame height of 40.
TEST(WordOfficeArtFontworkTest, PairedGuidesPutTheBaselineBetweenThem) {
  const auto lines = Fontwork::Layout({Guides({0, 20})}, "mid", 40);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].FontSizePt, 20);  // the mean gap
  EXPECT_EQ(lines[0].LineHeightPt, 40);
  EXPECT_EQ(lines[0].UpperData, "M0 0L100 0");
  EXPECT_EQ(lines[0].LowerData, "M0 20L100 20");
  // The samples are 100 / 64 = 1.5625 apart, written with two decimals.
  EXPECT_TRUE(lines[0].PathData.starts_with("M0 10L1.56 10L3.12 10"));  // 65 points midway
  EXPECT_EQ(lines[0].PathLength, 100);

  const auto two = Fontwork::Layout({Guides({0, 20})}, "a\vb", 40);
  ASSERT_EQ(two.size(), 2u);
  // Two lines share the gap of 20, so each gets 10 and sits 5 above or below the middle at y = 10.
  EXPECT_EQ(two[0].FontSizePt, 10);
  EXPECT_TRUE(two[0].PathData.starts_with("M0 5L")) << two[0].PathData;
  EXPECT_TRUE(two[1].PathData.starts_with("M0 15L")) << two[1].PathData;
}

TEST(WordOfficeArtFontworkTest, LinesAreDealtToLanesInOrder) {
  // Three guides and four lines: 2, 1 and 1; the line height is the height over the largest share.
  const auto lines = Fontwork::Layout({Guides({10, 50, 90})}, "1\n2\n3\n4", 120);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"1", "2", "3", "4"}));
  const std::vector<std::int32_t> counts{lines[0].LineCount, lines[1].LineCount, lines[2].LineCount,
                                         lines[3].LineCount};
  EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 2, 1, 1}));
  EXPECT_EQ(lines[0].FontSizePt, 60);
  // Two lines of 60 stand 30 to either side of the guide at y = 10, so the first lands at -20.
  // Layout does not pull it back into the frame; that happens in Apply.
  EXPECT_EQ(lines[0].PathData, "M0 -20L100 -20");
  EXPECT_EQ(lines[2].PathData, "M0 50L100 50");

  // Fewer lines than lanes: the later lanes stay empty; a trailing break keeps its empty line.
  EXPECT_EQ(Fontwork::Layout({Guides({10, 50, 90})}, "x", 30).size(), 1u);
  // The break at the end opens a line that stays empty, so two lines come back.
  EXPECT_EQ(Texts(Fontwork::Layout({Guides({10})}, "x\r\n", 30)), (std::vector<std::string>{"x", ""}));

  // Fill-only copies and figures of one point are no guides.
  WordShapePath copy = Guides({70});
  copy.FillOnlyCopy = true;
  WordShapePath dot;
  dot.Subpaths.push_back({{}, 5, 5, false});
  // Only the guide at y = 30 is left. Had the copy or the dot been counted as well, the number of
  // guides and so the pairing would differ.
  EXPECT_EQ(Fontwork::Layout({copy, dot, Guides({30})}, "x", 30)[0].PathData, "M0 30L100 30");
  // With no usable guide, or with no text as in the next check, the layout is empty rather than a
  // failure.
  EXPECT_TRUE(Fontwork::Layout({copy, dot}, "x", 30).empty());
  EXPECT_TRUE(Fontwork::Layout({Guides({30})}, "", 30).empty());
}

// The paint wins over the plain colour for the text, and both fill members keep their values
// afterwards.
TEST(WordOfficeArtFontworkTest, ApplyKeepsTheFillAndDropsTheGeometry) {
  WordShape shape;
  shape.HeightPt = 30;
  shape.Paths = std::vector<WordShapePath>{Guides({15})};
  shape.FillColor = "#00ff00";
  shape.FillPaint = "url(#g)";
  WordOfficeArtFontwork::Apply(shape, "Text", "Arial", 3);
  EXPECT_EQ(shape.Kind, WordShapeKind::Geometry);
  ASSERT_TRUE(shape.Paths);
  EXPECT_TRUE(shape.Paths->empty());
  EXPECT_EQ(shape.TextOnPaths.size(), 1u);
  EXPECT_EQ(shape.TextFill, "url(#g)");
  EXPECT_EQ(shape.FillColor, "#00ff00");
  EXPECT_EQ(shape.FillPaint, "url(#g)");
  EXPECT_EQ(shape.FontFamily, "Arial");
  EXPECT_EQ(shape.TextAlign, 3);

  WordShape plain;
  WordOfficeArtFontwork::Apply(plain, "", "", 1);  // no paths, no text: still loses its drawn geometry
  EXPECT_TRUE(plain.Paths && plain.Paths->empty());
  EXPECT_TRUE(plain.TextOnPaths.empty());
  EXPECT_EQ(plain.TextFill, "#000000");
  plain.FillColor = "#123456";
  // A second call on the same shape works from the emptied path list and picks up the new fill
  // colour.
  WordOfficeArtFontwork::Apply(plain, "", "", 1);
  EXPECT_EQ(plain.TextFill, "#123456");
}

TEST(WordOfficeArtFontworkTest, PolylineHelpers) {
  // A closed guide runs all the way round back to its start.
  const WordShapeSubpath square{{WordShapeSegment::Line(10, 0), WordShapeSegment::Line(10, 10),
                                 WordShapeSegment::Line(0, 10)},
                                0, 0, true};
  const Fontwork::Polyline round = Fontwork::Flatten(square);
  // The start, three line ends and the closing point.
  EXPECT_EQ(round.size(), 5u);
  EXPECT_EQ(round.back(), (WordPoint{0, 0}));
  EXPECT_EQ(Fontwork::Length(round), 40);
  // 0.375 of the length 40 is 15: the first side uses 10, and the remaining 5 is halfway down the
  // second side.
  EXPECT_EQ(Fontwork::At(round, 0.375), (WordPoint{10, 5}));
  // A fraction above 1 is clamped to the end, which on a closed figure is the start again.
  EXPECT_EQ(Fontwork::At(round, 2), (WordPoint{0, 0}));
  // The start plus 16 points for the one curve.
  EXPECT_EQ(Fontwork::Flatten({{WordShapeSegment::Curve(0, 1, 1, 1, 1, 0)}, 0, 0, false}).size(), 17u);
  // Zero-length segments are stepped over.
  EXPECT_EQ(Fontwork::At({{0, 0}, {0, 0}, {4, 0}}, 0), (WordPoint{0, 0}));
  EXPECT_EQ(Fontwork::At({{0, 0}, {0, 0}, {4, 0}}, 0.5), (WordPoint{2, 0}));

  const Fontwork::Polyline line{{0, 0}, {10, 0}};
  EXPECT_EQ(Fontwork::Offset(line, 2), (Fontwork::Polyline{{0, 2}, {10, 2}}));  // down the page
  // Two equal points have no direction, so they are not moved.
  EXPECT_EQ(Fontwork::Offset({{1, 1}, {1, 1}}, 2), (Fontwork::Polyline{{1, 1}, {1, 1}}));
  EXPECT_EQ(Fontwork::MeanGap(line, Fontwork::Offset(line, 3)), 3);
  EXPECT_EQ(Fontwork::Between(line, Fontwork::Offset(line, 4), 0.25).size(), 65u);
  EXPECT_EQ(Fontwork::PathData({{0.5, -1}, {2, 3.125}}), "M0.5 -1L2 3.12");
}

}  // namespace
}  // namespace orv::viewer
