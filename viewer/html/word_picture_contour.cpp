/*
 * Turns a wrap polygon into the CSS shape that text flows around. ParsePairs reads the points,
 * FromWordUnits scales them to the picture's size, and ShapeOutsideCss samples the outline along
 * horizontal lines, keeping on each line the x nearest the text. What is written is therefore a
 * one-sided profile closed along the picture's outer edge, not the original outline. Unusable
 * input yields nullopt at each stage, and the next stage accepts that and passes it on.
 */
#include "viewer/html/word_picture_contour.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "viewer/core/word_number_text.h"

namespace orv::viewer {
namespace {

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The whole piece has to be consumed, so "0x6" fails at the x. A value too large for a double
// fails through the error code, and "inf" or "nan", which from_chars accepts, through the finite
// check.
std::optional<double> ParseNumber(std::string_view piece) {
  // from_chars takes no "+"; the invariant number form does.
  if (piece.size() > 1 && piece[0] == '+' && piece[1] != '-' && piece[1] != '+') piece.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

struct Sample {
  bool Found = false;
  double X = 0;
};

}  // namespace

std::optional<std::vector<WordPoint>> WordPictureContour::ParsePairs(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::vector<double> numbers;
  std::size_t i = 0;
  const std::size_t n = text->size();
  while (i < n) {
    while (i < n && IsSeparator((*text)[i])) ++i;
    if (i >= n) break;
    std::size_t end = i;
    while (end < n && !IsSeparator((*text)[end])) ++end;
    const std::optional<double> number = ParseNumber(text->substr(i, end - i));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    i = end;
  }
  // Six numbers are three points, the fewest that enclose an area.
  if (numbers.size() < 6 || numbers.size() % 2 != 0) return std::nullopt;
  std::vector<WordPoint> points;
  points.reserve(numbers.size() / 2);
  for (std::size_t k = 0; k < numbers.size(); k += 2) points.push_back({numbers[k], numbers[k + 1]});
  return points;
}

WordPictureContourPolygons WordPictureContour::FromWordUnits(const std::optional<std::vector<WordPoint>>& points,
                                                             double widthPt, double heightPt) {
  // Written as !(x > 0) so that a not-a-number size is refused too.
  if (!points || points->size() < 3 || !(widthPt > 0) || !(heightPt > 0)) return std::nullopt;
  std::vector<WordPoint> polygon;
  polygon.reserve(points->size());
  // For example, y = 10800 at a height of 50pt gives 10800 / 21600 * 50 = 25pt.
  for (const WordPoint& p : *points) polygon.push_back({p.X / 21600 * widthPt, p.Y / 21600 * heightPt});
  return std::vector<std::vector<WordPoint>>{std::move(polygon)};
}

std::optional<std::string> WordPictureContour::ShapeOutsideCss(const WordPictureContourPolygons& polygons,
                                                               double widthPt, double heightPt, bool floatsLeft,
                                                               double marginPt) {
  const double w = widthPt, h = heightPt;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !polygons || polygons->empty()) {
    return std::nullopt;
  }
  // Lines y = k * step for k < last, and y = h for k = last; at most 2001 of them.
  const double step = std::max(1.0, h / 2000);
  const auto last = static_cast<std::size_t>(std::ceil(h / step));
  const auto line_y = [&](std::size_t k) { return k >= last ? h : static_cast<double>(k) * step; };
  std::vector<Sample> samples(last + 1);

  // Each edge visits only the lines it spans, so a polygon of many short edges costs little.
  for (const std::vector<WordPoint>& polygon : *polygons) {
    const std::size_t count = polygon.size();
    for (std::size_t e = 0; e < count; ++e) {
      const WordPoint& a = polygon[e];
      const WordPoint& b = polygon[(e + 1) % count];
      const double y_min = std::min(a.Y, b.Y), y_max = std::max(a.Y, b.Y);
      if (!(y_max >= 0) || !(y_min <= h)) continue;  // outside the lines, or not a number
      // The range is one line wider on each side to absorb rounding in the division, and the exact
      // test on y below drops the extras. Clamping to 0 and last keeps both the casts and the
      // index into samples in range.
      const double from = std::max(0.0, std::floor(y_min / step) - 1);
      const double to = std::min(static_cast<double>(last), std::ceil(y_max / step) + 1);
      for (auto k = static_cast<std::size_t>(from); k <= static_cast<std::size_t>(to); ++k) {
        const double y = line_y(k);
        if (y < y_min || y > y_max) continue;
        double x;
        // A horizontal edge would divide by zero below, so the end nearer the text is taken
        // instead.
        if (a.Y == b.Y) {
          x = floatsLeft ? std::max(a.X, b.X) : std::min(a.X, b.X);
        } else {
          x = a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y);
        }
        // An edge whose second point is not a number gets past the range test above, because min
        // and max then return the first point's y. It is stopped here.
        if (std::isnan(x)) continue;
        Sample& s = samples[k];
        if (!s.Found) {
          s = {true, x};
        } else {
          // Several edges can cross one line. Text beside a left float needs the largest x, beside
          // a right float the smallest.
          s.X = floatsLeft ? std::max(s.X, x) : std::min(s.X, x);
        }
      }
    }
  }

  std::string points;
  std::size_t found = 0;
  double first_y = 0, last_y = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    if (!samples[k].Found) continue;
    const double y = line_y(k);
    if (found++ == 0) first_y = y;
    last_y = y;
    points += ',' + Css(std::clamp(samples[k].X, 0.0, w)) + "pt " + Css(y) + "pt";
  }
  // One sampled line has no height and so encloses nothing.
  if (found < 2) return std::nullopt;
  // The outer edge is the side away from the text: 0 for a left float, the full width for a right
  // one. A point on it at the first and the last sampled y closes the shape.
  const std::string outer = Css(floatsLeft ? 0 : w) + "pt ";
  std::string css = "shape-outside:polygon(" + outer + Css(first_y) + "pt" + points + "," + outer + Css(last_y) +
                    "pt) border-box;";
  if (marginPt > 0) css += "shape-margin:" + Css(marginPt) + "pt;";
  return css;
}

std::string WordPictureContour::Css(double value) { return WordNumberText::Fixed(value, 2); }

}  // namespace orv::viewer
