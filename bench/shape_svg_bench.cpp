// Shapes per second of WordShapeHtml::AppendGeometry over a generated sheet of 10,000 shapes (closed figures of
// lines and curves with linear gradients, open dashed curves with arrowheads at both ends, turned and flipped), and,
// in the same run, Cairo's SVG surface drawing the same paths with the same gradients, dashes and arrowheads into
// a memory stream. Goal: at least Cairo's rate.
#include <cairo-svg.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "viewer/officeart/word_line_end_geometry.h"
#include "viewer/officeart/word_shape_html.h"

namespace {

using namespace orv::viewer;

constexpr int kShapes = 10'000;
// Side of the square page. Shapes start at most kPage - 100 from the left and top and are at most
// 100 wide and high, so an unturned box never leaves it.
constexpr double kPage = 2000;

struct Color {
  double r, g, b;
};

// The same drawing for both writers: our shapes, and what Cairo needs that our writer derives itself.
struct Sheet {
  // The three vectors run in step: index i is the same shape in each, so every shape must add one
  // entry to all of them, an empty one where it has no gradient.
  std::vector<WordShape> Shapes;
  std::vector<std::vector<Color>> StopColors;  // per shape
  std::vector<Color> LineColors;
};

// Components must lie in 0 to 1. They are cut, not rounded, so 0.5 gives 127.5 and prints as 7F.
// The 8 bytes hold the #, six digits and the ending zero.
std::string Hex(const Color& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(c.r * 255), static_cast<int>(c.g * 255),
                static_cast<int>(c.b * 255));
  return text;
}

const Sheet& Generated() {
  static const Sheet sheet = [] {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto real = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    Sheet s;
    for (int i = 0; i < kShapes; ++i) {
      WordShape shape;
      shape.Kind = WordShapeKind::Geometry;
      shape.LeftPt = real(0, kPage - 100);
      shape.TopPt = real(0, kPage - 100);
      shape.WidthPt = real(20, 100);
      shape.HeightPt = real(20, 100);
      // Every third shape is turned, and only those draw a number here, so a change to this test
      // shifts all random values after it.
      shape.Rotation = i % 3 ? 0 : real(-180, 180);
      shape.FlipH = i % 7 == 0;
      const double w = shape.WidthPt, h = shape.HeightPt;
      const Color line{unit(rng) * 0.5, unit(rng) * 0.5, unit(rng) * 0.5};
      shape.LineColor = Hex(line);
      shape.LineWidthPt = real(0.5, 3);
      WordShapePath path;
      if (i % 2 == 0) {
        // A closed blob of four lines and four curves under a three-stop gradient.
        WordShapeSubpath figure{{}, w * 0.5, 0, true};
        // Runs round the box from the middle of the top, and its last curve ends at the starting
        // point, so closing the figure adds no visible line.
        figure.Segments = {
            WordShapeSegment::Line(w * 0.8, h * 0.1),
            WordShapeSegment::Curve(w, h * 0.2, w, h * 0.4, w * 0.9, h * 0.5),
            WordShapeSegment::Line(w, h * 0.8),
            WordShapeSegment::Curve(w * 0.8, h, w * 0.6, h, w * 0.5, h * 0.9),
            WordShapeSegment::Line(w * 0.2, h),
            WordShapeSegment::Curve(0, h * 0.8, 0, h * 0.6, w * 0.1, h * 0.5),
            WordShapeSegment::Line(0, h * 0.2),
            WordShapeSegment::Curve(w * 0.2, 0, w * 0.3, 0, w * 0.5, 0),
        };
        path.Subpaths.push_back(figure);
        std::vector<Color> stops{{unit(rng), unit(rng), unit(rng)}, {unit(rng), unit(rng), unit(rng)},
                                 {unit(rng), unit(rng), unit(rng)}};
        // The offsets 0, 0.5 and 1 must match the k * 0.5 that BM_CairoSvgSurface gives its stops.
        shape.GradientStops = std::vector<WordShapeGradientStop>{
            {Hex(stops[0]), 0}, {Hex(stops[1]), 0.5}, {Hex(stops[2]), 1}};
        shape.GradientAngle = real(0, 360);
        s.StopColors.push_back(stops);
      } else {
        // An open dashed curve with arrowheads at both ends.
        WordShapeSubpath figure{{}, 0, h, false};
        figure.Segments = {WordShapeSegment::Curve(w * 0.3, 0, w * 0.6, h, w, 0),
                           WordShapeSegment::Line(w, h * 0.5)};
        path.Subpaths.push_back(figure);
        path.Fill = WordShapePathFill::None;
        // The Cairo side takes these as multiples of the line width: for a 2 pt line, 8 pt drawn
        // and 4 pt left out.
        shape.Dash = {4, 2};
        shape.StartArrow = {WordLineEndType::Triangle, 1, 1};
        shape.EndArrow = {WordLineEndType::Stealth, 2, 2};
        s.StopColors.emplace_back();
      }
      shape.Paths = std::vector<WordShapePath>{path};
      s.Shapes.push_back(std::move(shape));
      s.LineColors.push_back(line);
    }
    return s;
  }();
  return sheet;
}

void BM_WordShapeHtmlAppendGeometry(benchmark::State& state) {
  std::vector<WordShape> shapes = Generated().Shapes;
  std::string out;
  for (auto _ : state) {
    out.clear();
    WordShapeHtml::AppendGeometry(out, shapes, kPage, kPage, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kShapes);
  state.counters["bytes_per_shape"] = static_cast<double>(out.size()) / kShapes;
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  // Cairo hands over the document in pieces, so each is added to the end. Any status but success
  // would put the surface in an error state.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void Trace(cairo_t* cr, const WordShapeSubpath& figure) {
  cairo_move_to(cr, figure.StartX, figure.StartY);
  for (const WordShapeSegment& s : figure.Segments) {
    if (s.IsCurve) {
      cairo_curve_to(cr, s.Control1X, s.Control1Y, s.Control2X, s.Control2Y, s.X, s.Y);
    } else {
      cairo_line_to(cr, s.X, s.Y);
    }
  }
  if (figure.Closed) cairo_close_path(cr);
}

// An arrowhead of the marker's polygon at the tip, pointing away from the previous point.
void Arrowhead(cairo_t* cr, const WordLineEndMarker& marker, WordPoint tip, WordPoint from) {
  // The quarter turn suits a polygon that points up, towards negative y. For a line going right,
  // atan2 gives 0, the turn is 90 degrees, and up becomes right.
  const double angle = std::atan2(tip.Y - from.Y, tip.X - from.X) + std::numbers::pi / 2;
  cairo_save(cr);
  cairo_translate(cr, tip.X, tip.Y);
  cairo_rotate(cr, angle);
  for (std::size_t i = 0; i < marker.Points.size(); ++i) {
    (i ? cairo_line_to : cairo_move_to)(cr, marker.Points[i].X, marker.Points[i].Y);
  }
  cairo_close_path(cr);
  // Fills with the source colour the caller has set, and empties the path so that the next
  // arrowhead starts with none.
  cairo_fill(cr);
  cairo_restore(cr);
}

void BM_CairoSvgSurface(benchmark::State& state) {
  const Sheet& sheet = Generated();
  std::string out;
  for (auto _ : state) {
    out.clear();
    // The surface keeps the address of out and writes through it until it is finished, so out must
    // outlive it. Each round needs a surface of its own, as finishing one ends its document.
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(Append, &out, kPage, kPage);
    cairo_t* cr = cairo_create(surface);
    for (std::size_t i = 0; i < sheet.Shapes.size(); ++i) {
      const WordShape& shape = sheet.Shapes[i];
      const double w = shape.WidthPt, h = shape.HeightPt;
      cairo_save(cr);
      // Cairo applies the last transform to the points first: the box's centre goes to the origin,
      // is mirrored, then turned, and only then moved into place. With LeftPt 100, w 40 and no
      // rotation, a flipped local x of 0 becomes -20, then 20, and lands at 140.
      cairo_translate(cr, shape.LeftPt + w / 2, shape.TopPt + h / 2);
      if (shape.Rotation != 0) cairo_rotate(cr, shape.Rotation * std::numbers::pi / 180);
      if (shape.FlipH) cairo_scale(cr, -1, 1);
      cairo_translate(cr, -w / 2, -h / 2);
      const WordShapeSubpath& figure = (*shape.Paths)[0].Subpaths[0];
      const double lw = std::max(0.25, shape.LineWidthPt);
      const Color& line = sheet.LineColors[i];
      cairo_new_path(cr);
      Trace(cr, figure);
      if (figure.Closed) {
        const double theta = shape.GradientAngle * std::numbers::pi / 180;
        // l is half the box's extent along the gradient's direction, so the line through the
        // centre just spans the box. At angle 0, l is w / 2 and it runs from (0, h / 2) to (w, h /
        // 2); at 90 degrees l is h / 2 and it runs from top to bottom.
        const double c = std::cos(theta), s = std::sin(theta), l = (std::fabs(c) * w + std::fabs(s) * h) / 2;
        cairo_pattern_t* gradient = cairo_pattern_create_linear(w / 2 - c * l, h / 2 - s * l, w / 2 + c * l,
                                                                h / 2 + s * l);
        const std::vector<Color>& stops = sheet.StopColors[i];
        for (std::size_t k = 0; k < stops.size(); ++k) {
          cairo_pattern_add_color_stop_rgb(gradient, k * 0.5, stops[k].r, stops[k].g, stops[k].b);
        }
        cairo_set_source(cr, gradient);
        // Keeps the path for the stroke below; cairo_fill would clear it.
        cairo_fill_preserve(cr);
        // cairo_set_source took its own reference, so the pattern lives on as long as cr needs it.
        cairo_pattern_destroy(gradient);
        cairo_set_dash(cr, nullptr, 0, 0);
      } else {
        const double dashes[] = {4 * lw, 2 * lw};
        cairo_set_dash(cr, dashes, 2, 0);
      }
      cairo_set_source_rgb(cr, line.r, line.g, line.b);
      cairo_set_line_width(cr, lw);
      cairo_stroke(cr);
      if (!figure.Closed) {
        const auto start = WordLineEndGeometry::Marker(shape.StartArrow, shape.LineWidthPt);
        const auto end = WordLineEndGeometry::Marker(shape.EndArrow, shape.LineWidthPt);
        const WordShapeSegment& first = figure.Segments.front();
        // A curve leaves its start towards the first control point, so that point gives the
        // direction of the start arrowhead.
        Arrowhead(cr, *start, {figure.StartX, figure.StartY}, {first.Control1X, first.Control1Y});
        const WordShapeSegment& last = figure.Segments.back();
        // The last segment is a line that starts where the first one ends, so Segments[0] is the
        // previous point. This holds only for figures of exactly two segments.
        Arrowhead(cr, *end, {last.X, last.Y}, {figure.Segments[0].X, figure.Segments[0].Y});
      }
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    // Writes whatever is still held back, so it must come before out is read; its time is part of
    // the round.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kShapes);
  state.counters["bytes_per_shape"] = static_cast<double>(out.size()) / kShapes;
}

BENCHMARK(BM_WordShapeHtmlAppendGeometry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoSvgSurface)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orv::bench::RunAndPrintRatios(argc, argv,
                                       {{"BM_WordShapeHtmlAppendGeometry", "BM_CairoSvgSurface"}});
}
