#pragma once
// Wrap polygons: parsed from a document's point list, scaled from the 21600-unit wrap space, and turned into the
// CSS shape-outside polygon that text flows around.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_point.h"

namespace orv::viewer {

class WordPictureContour {
 public:
  // Numbers separated by commas, spaces, tabs or line breaks, as (x, y) pairs; none for no text, a piece that is
  // not a finite number, or a count that is odd or below 6.
  static std::optional<std::vector<WordPoint>> ParsePairs(std::optional<std::string_view> text);
  // The one polygon scaled from 21600 x 21600 to width x height points; none without at least 3 points or
  // without a positive size.
  static WordPictureContourPolygons FromWordUnits(const std::optional<std::vector<WordPoint>>& points,
                                                  double widthPt, double heightPt);
  // "shape-outside:polygon(...) border-box;" sampled along horizontal lines at least every 1pt and at most 2001
  // lines, then "shape-margin:" when the margin is positive; none without a usable size or two samples.
  static std::optional<std::string> ShapeOutsideCss(const WordPictureContourPolygons& polygons, double widthPt,
                                                    double heightPt, bool floatsLeft, double marginPt);
  // A number with at most two decimals, negatives kept.
  static std::string Css(double value);
};

}  // namespace orv::viewer
