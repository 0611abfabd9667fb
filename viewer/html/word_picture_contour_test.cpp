/*
 * Checks the contour steps from point text to the finished shape-outside declaration. Shapes are
 * small enough to work out by hand, and PolygonPoints splits the CSS so single points can be
 * compared. In that list the first and last entries are the outer ends, so sampled line k sits at
 * index k + 1 when sampling starts at the top.
 */
#include "viewer/html/word_picture_contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::viewer {
namespace {

using Polygons = std::vector<std::vector<WordPoint>>;

// The points of a shape-outside polygon, as text pairs.
std::vector<std::string> PolygonPoints(const std::string& css) {
  // The first closing parenthesis ends the polygon, so a shape-margin after it is not read as
  // points.
  const std::size_t open = css.find('('), close = css.find(')');
  std::vector<std::string> points;
  std::size_t at = open + 1;
  while (at < close) {
    // After the last point find returns npos or a comma beyond the polygon, and min brings that
    // back to the parenthesis.
    const std::size_t comma = std::min(css.find(',', at), close);
    points.push_back(css.substr(at, comma - at));
    at = comma + 1;
  }
  return points;
}

TEST(WordPictureContourTest, ParsePairs) {
  EXPECT_EQ(WordPictureContour::ParsePairs("0,0 21600,0\t21600\r\n21600 , ,0,21600"),
            (std::vector<WordPoint>{{0, 0}, {21600, 0}, {21600, 21600}, {0, 21600}}));
  EXPECT_EQ(WordPictureContour::ParsePairs("-1.5e2 +2 .5 3. 4 5"),
            (std::vector<WordPoint>{{-150, 2}, {0.5, 3}, {4, 5}}));
  // Covers too few numbers, an odd count, no numbers at all, pieces that are not finite decimals,
  // a doubled sign and a separator that is not in the list.
  for (const char* bad : {"1 2 3 4 5", "1 2 3 4", "", "  ,, ", "1 2 3 4 5 x", "1 2 3 4 5 0x6", "1 2 3 4 5 inf",
                          "1 2 3 4 5 nan", "1 2 3 4 5 1e999", "1 2 3 4 5 +-6", "1;2 3 4 5 6", "1 2 3 4 5 6 7"}) {
    EXPECT_EQ(WordPictureContour::ParsePairs(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(WordPictureContour::ParsePairs(std::nullopt), std::nullopt);
}

TEST(WordPictureContourTest, FromWordUnitsScalesOnePolygon) {
  // The middle point is at full width and half height, so at 100 x 50 it becomes (100, 25).
  const auto points = WordPictureContour::ParsePairs("0 0 21600 10800 0 21600");
  EXPECT_EQ(WordPictureContour::FromWordUnits(points, 100, 50), (Polygons{{{0, 0}, {100, 25}, {0, 50}}}));
  EXPECT_EQ(WordPictureContour::FromWordUnits(std::nullopt, 100, 50), std::nullopt);
  EXPECT_EQ(WordPictureContour::FromWordUnits(std::vector<WordPoint>{{0, 0}, {1, 1}}, 100, 50), std::nullopt);
  EXPECT_EQ(WordPictureContour::FromWordUnits(points, 0, 50), std::nullopt);
  EXPECT_EQ(WordPictureContour::FromWordUnits(points, 100, std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(WordPictureContourTest, TriangleMeetsTheOuterEdgeAtBothEnds) {
  // The upper edge reaches x = 10 at y = 5, so on line y = 2 it is at 2 * 10 / 5 = 4, which is the
  // entry at index 3.
  const Polygons triangle = {{{0, 0}, {10, 5}, {0, 10}}};
  const auto left = WordPictureContour::ShapeOutsideCss(triangle, 10, 10, true, 0);
  ASSERT_TRUE(left);
  std::vector<std::string> points = PolygonPoints(*left);
  ASSERT_EQ(points.size(), 13u);  // 11 lines (every 1pt) and the two outer ends
  EXPECT_EQ(points.front(), "0pt 0pt");
  EXPECT_EQ(points[1], "0pt 0pt");
  EXPECT_EQ(points[3], "4pt 2pt");
  EXPECT_EQ(points[6], "10pt 5pt");
  EXPECT_EQ(points[11], "0pt 10pt");
  EXPECT_EQ(points.back(), "0pt 10pt");
  // With a margin of 0 nothing may follow the shape.
  EXPECT_EQ(left->substr(left->size() - 13), ") border-box;");

  // For a right float the outer ends move to x = 10, the picture's width.
  const auto right = WordPictureContour::ShapeOutsideCss(triangle, 10, 10, false, 2.5);
  ASSERT_TRUE(right);
  points = PolygonPoints(*right);
  EXPECT_EQ(points.front(), "10pt 0pt");
  EXPECT_EQ(points[6], "0pt 5pt");  // the smallest x of the two edges on the line
  EXPECT_EQ(points.back(), "10pt 10pt");
  EXPECT_NE(right->find(") border-box;shape-margin:2.5pt;"), std::string::npos);
}

TEST(WordPictureContourTest, SamplingStepAndLimits) {
  const Polygons box = {{{0, 0}, {3, 0}, {3, 4000}, {0, 4000}}};
  const auto tall = WordPictureContour::ShapeOutsideCss(box, 10, 4000, true, 0);
  ASSERT_TRUE(tall);
  std::vector<std::string> points = PolygonPoints(*tall);
  ASSERT_EQ(points.size(), 2001u + 2);  // every 2pt
  EXPECT_EQ(points[2], "3pt 2pt");
  EXPECT_EQ(points[2001], "3pt 4000pt");

  // A point outside the box is held to it; a line no edge crosses gives no sample.
  const Polygons wide = {{{-5, 2}, {20, 2}, {20, 3}}};
  const auto held = WordPictureContour::ShapeOutsideCss(wide, 10, 10, true, 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(PolygonPoints(*held), (std::vector<std::string>{"0pt 2pt", "10pt 2pt", "10pt 3pt", "0pt 3pt"}));

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(box, 0, 10, true, 0), std::nullopt);
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(box, 10, inf, true, 0), std::nullopt);
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(box, nan, 10, true, 0), std::nullopt);
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(std::nullopt, 10, 10, true, 0), std::nullopt);
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(Polygons{}, 10, 10, true, 0), std::nullopt);
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(Polygons{{{0, 20}, {5, 30}, {1, 25}}}, 10, 10, true, 0),
            std::nullopt);  // below the picture
  EXPECT_EQ(WordPictureContour::ShapeOutsideCss(Polygons{{{0, 5}, {5, 5}, {nan, nan}}}, 10, 10, true, 0),
            std::nullopt);  // one sample
  // A huge picture still has at most 2001 lines.
  const auto huge = WordPictureContour::ShapeOutsideCss(Polygons{{{0, 0}, {1, 0}, {1, 1e300}}}, 1e300, 1e300, true, 0);
  ASSERT_TRUE(huge);
  EXPECT_LE(PolygonPoints(*huge).size(), 2003u);
  // Rounds the half away from zero and keeps the sign, which a margin or size would not.
  EXPECT_EQ(WordPictureContour::Css(-1.005), "-1.01");
}

}  // namespace
}  // namespace orv::viewer
