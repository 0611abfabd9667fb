#pragma once
// The SVG-syntax values of OpenDocument drawings: path data, point lists and view boxes. Coordinates stay in the
// units of the data; the caller maps them. Arcs become straight pieces and quadratic curves cubic ones. Malformed
// data never throws: reading stops at the first thing that cannot be read and keeps what was built.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/officeart/word_rect.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

struct OdtSvgPath {
  // None for empty or white-space data and for data that does not start with a command letter.
  static std::optional<std::vector<WordShapeSubpath>> Parse(std::string_view text);
  // None when no complete pair can be read; a trailing odd number is ignored.
  static std::optional<std::vector<WordPoint>> Points(std::string_view text);
  // None unless four numbers can be read; what follows them is ignored, sizes are returned as read.
  static std::optional<WordRect> ViewBox(std::string_view text);

  // Scanner pieces; each advances the byte position it is given.
  static void SkipSpaces(std::string_view text, std::size_t& position);
  // A finite number; an overflowing or otherwise unreadable one leaves the position where it was.
  static std::optional<double> Number(std::string_view text, std::size_t& position);
  static std::optional<bool> Flag(std::string_view text, std::size_t& position);
  // The points after the start of an elliptical arc; the last is (x2, y2) exactly.
  static std::vector<WordPoint> Arc(double x1, double y1, double rx, double ry, double rotationDegrees,
                                    bool largeArc, bool sweep, double x2, double y2);
};

}  // namespace orv::viewer
