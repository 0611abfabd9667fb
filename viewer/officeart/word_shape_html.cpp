/*
 * Appends shapes as SVG markup to one output string. AppendGeometry opens an svg in frame
 * coordinates, AppendShape wraps each shape in a group that maps its box into the frame, and
 * AppendPaths fills each path before stroking it. A shape with paths and a fill picture interrupts
 * the svg, so that the picture markup stands between two svg elements in drawing order. Drawing
 * can change a shape, because its definitions are cleared once written. Outlines instead returns
 * the shapes as polygons in frame coordinates, using the same placement as the groups.
 */
#include "viewer/officeart/word_shape_html.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/officeart/word_shape_color.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

using WordShapeText::AppendNumber;

void AppendPoints(std::string& out, double x) { out += WordShapeText::Points(x); }

void AppendOpacity(std::string& out, double x) { out += WordShapeText::Opacity(x); }

// The style stretches the svg over its container, whatever the width and height attributes say;
// with stretch the drawing follows both axes independently instead of keeping its proportions.
// Visible overflow keeps strokes and turned shapes that reach past the frame from being cut off.
// The caller closes the element.
void OpenSvg(std::string& out, double w, double h, bool stretch) {
  out += "<svg class=\"word-shape-geometry\" aria-hidden=\"true\" viewBox=\"0 0 ";
  AppendPoints(out, w);
  out += ' ';
  AppendPoints(out, h);
  out += "\" width=\"";
  AppendPoints(out, w);
  out += "pt\" height=\"";
  AppendPoints(out, h);
  out += "pt\"";
  if (stretch) out += " preserveAspectRatio=\"none\"";
  out += " style=\"position:absolute;left:0;top:0;width:100%;height:100%;overflow:visible;pointer-events:none\">";
}

bool HasDash(const WordShape& shape) { return !shape.Dash.empty(); }

// lw must be the drawn width from LineWidth, not LineWidthPt: a dash list of 4 and 3 on a 0.1 pt
// line is scaled by 0.25 and gives lengths of 1 and 0.75.
void AppendDash(std::string& out, const WordShape& shape, double lw) {
  out += " stroke-dasharray=\"";
  for (std::size_t i = 0; i < shape.Dash.size(); ++i) {
    if (i) out += ' ';
    // A negative length would make the whole attribute invalid.
    AppendNumber(out, std::max(0.0, shape.Dash[i]) * lw);
  }
  out += '"';
}

double LineWidth(const WordShape& shape) { return std::max(0.25, shape.LineWidthPt); }

// The brightness change of a path's fill.
double BrightnessOf(const WordShapePath& path) {
  // The percent travels as a marker beyond ±1, so the one number handed on as b still tells
  // Brightened which method to use. An explicit change of either kind takes precedence over the
  // path's fill mode.
  if (path.LuminancePercent != 0) return WordShapeColor::LuminanceMarker(path.LuminancePercent);
  if (path.Luminance != 0) return path.Luminance;
  switch (path.Fill) {
    case WordShapePathFill::Darken: return -0.4;
    case WordShapePathFill::DarkenLess: return -0.2;
    case WordShapePathFill::Lighten: return 0.4;
    case WordShapePathFill::LightenLess: return 0.2;
    default: return 0;
  }
}

bool HasLineEnds(const WordShape& shape) {
  return shape.StartArrow.Type != WordLineEndType::None || shape.EndArrow.Type != WordLineEndType::None ||
         shape.StartMarker || shape.EndMarker;
}

// A painter's value is markup by contract; the other paints are encoded.
void AppendFillElement(std::string& out, const WordShape& shape, std::string_view d, std::string_view paint,
                       bool rawPaint = false) {
  out += "<path d=\"";
  out += d;
  out += "\" fill-rule=\"evenodd\" fill=\"";
  if (rawPaint) {
    out += paint;
  } else {
    WordHtmlText::AppendEncoded(out, paint);
  }
  out += '"';
  if (shape.FillOpacity < 1) {
    out += " fill-opacity=\"";
    AppendOpacity(out, shape.FillOpacity);
    out += '"';
  }
  out += " stroke=\"none\"/>";
}

void AppendDefinitions(std::string& out, std::string_view markup) {
  out += "<defs>";
  out += markup;
  out += "</defs>";
}

// The fill of one path, by the first rule that applies.
void AppendPathFill(std::string& out, WordShape& shape, const WordShapePath& path, std::string_view d, double b) {
  if (path.FillPaint) {
    AppendFillElement(out, shape, d, *path.FillPaint);
    return;
  }
  if (shape.FillPainter) {
    // The painter runs once for each filled path, with that path's brightness, and its definitions
    // are written just before the path that refers to them.
    const auto [definitions, paint] = shape.FillPainter(b);
    AppendDefinitions(out, definitions ? *definitions : std::string_view());
    AppendFillElement(out, shape, d, paint ? *paint : std::string_view(), true);
    return;
  }
  if (shape.FillPaint) {
    if (shape.Definitions) {
      AppendDefinitions(out, *shape.Definitions);
      // The first path filled this way carries the definitions and later ones refer to the same
      // id; writing them again would repeat ids in the page. This is why the shape is not const
      // here.
      shape.Definitions.reset();
    }
    AppendFillElement(out, shape, d, *shape.FillPaint);
    return;
  }
  const bool has_stops = shape.GradientStops && !shape.GradientStops->empty();
  if (shape.RectangularGradient && has_stops) {
    WordShapeHtml::AppendRectangularGradient(out, shape, d, b);
  } else if (shape.FillColor || has_stops) {
    const std::optional<std::string> gradient = WordShapeHtml::AppendGradient(out, shape, b);
    out += "<path d=\"";
    out += d;
    out += "\" fill-rule=\"evenodd\" fill=\"";
    if (gradient) {
      out += "url(#";
      out += *gradient;
      out += ')';
    } else {
      WordHtmlText::AppendEncoded(out, WordShapeColor::Brightened(*shape.FillColor, b));
    }
    out += '"';
    if (!gradient && shape.FillOpacity < 1) {
      out += " fill-opacity=\"";
      AppendOpacity(out, shape.FillOpacity);
      out += '"';
    }
    out += " stroke=\"none\"/>";
  }
  // The pattern lies over the colour or gradient just written, or stands alone when the shape has
  // neither. The paints handled above return before reaching it.
  if (shape.Pattern) WordShapeHtml::AppendPattern(out, shape, d, *shape.Pattern, b);
}

// LineColor must be set, which AppendPaths checks before calling. The result starts with a blank
// so that it can follow the closing quote of the path data.
std::string StrokeAttributes(const WordShape& shape, bool stretch) {
  const double lw = LineWidth(shape);
  std::string a = " fill=\"none\" stroke=\"";
  WordHtmlText::AppendEncoded(a, *shape.LineColor);
  a += "\" stroke-width=\"";
  AppendNumber(a, lw);
  a += '"';
  if (shape.LineOpacity < 1) {
    a += " stroke-opacity=\"";
    AppendOpacity(a, shape.LineOpacity);
    a += '"';
  }
  if (shape.LineCap == WordShapeLineCap::Round) a += " stroke-linecap=\"round\"";
  if (shape.LineCap == WordShapeLineCap::Square) a += " stroke-linecap=\"square\"";
  if (shape.LineJoin == WordShapeLineJoin::Round) {
    a += " stroke-linejoin=\"round\"";
  } else if (shape.LineJoin == WordShapeLineJoin::Bevel) {
    // A join of None also reaches this branch, but its segments are stroked singly and have no
    // corners. A limit of 0 writes nothing and leaves SVG's default in force.
    a += " stroke-linejoin=\"bevel\"";
  } else if (shape.MiterLimit > 0) {
    a += " stroke-miterlimit=\"";
    AppendNumber(a, shape.MiterLimit);
    a += '"';
  }
  if (HasDash(shape)) AppendDash(a, shape, lw);
  // Keeps the outline at its own width when the svg is scaled unevenly; otherwise the line would
  // be thicker along one axis than the other.
  if (stretch) a += " vector-effect=\"non-scaling-stroke\"";
  return a;
}

void AppendStrokedPath(std::string& out, std::string_view d, std::string_view attributes) {
  out += "<path d=\"";
  out += d;
  out += '"';
  out += attributes;
  out += "/>";
}

// Fills pass close as true so that open figures end in Z too; strokes pass false and close only
// the figures marked Closed. Coordinates are absolute, in the box of the shape.
void AppendFigureData(std::string& out, const WordShapeSubpath& figure, bool close) {
  out += 'M';
  AppendNumber(out, figure.StartX);
  out += ' ';
  AppendNumber(out, figure.StartY);
  for (const WordShapeSegment& s : figure.Segments) {
    if (s.IsCurve) {
      out += 'C';
      const double values[] = {s.Control1X, s.Control1Y, s.Control2X, s.Control2Y, s.X, s.Y};
      for (int i = 0; i < 6; ++i) {
        if (i) out += ' ';
        AppendNumber(out, values[i]);
      }
    } else {
      out += 'L';
      AppendNumber(out, s.X);
      out += ' ';
      AppendNumber(out, s.Y);
    }
  }
  if (close || figure.Closed) out += 'Z';
}

}  // namespace

// Opens the span that the absolutely positioned svg is laid out against and leaves it open for the
// caller to close. With minHeight the frame may grow with its content.
void WordShapeHtml::OpenFrame(std::string& out, const WordPictureLayout& layout, bool minHeight,
                              std::optional<std::string_view> extraStyle) {
  std::string style = "position:relative;box-sizing:border-box;";
  if (layout.Wrap == WordPictureWrap::Inline) style += "display:inline-block;vertical-align:bottom;";
  style += "width:";
  AppendPoints(style, layout.WidthPt);
  style += minHeight ? "pt;min-height:" : "pt;height:";
  AppendPoints(style, layout.HeightPt);
  style += "pt;";
  WordPictureHtml::AppendPlacement(style, layout);
  // Comes last, so its declarations override earlier ones for the same property. The whole style
  // is encoded once below, so extraStyle must be plain CSS text that is not yet encoded.
  if (extraStyle) style += *extraStyle;
  out += "<span class=\"word-shape\" style=\"";
  WordHtmlText::AppendEncoded(out, style);
  out += "\">";
}

void WordShapeHtml::AppendGeometry(std::string& out, std::vector<WordShape>& shapes, double width, double height,
                                   bool stretch) {
  // A viewBox of zero width or height would turn off drawing altogether, which would also lose a
  // purely horizontal or vertical line.
  const double w = std::max(0.01, width), h = std::max(0.01, height);
  OpenSvg(out, w, h, stretch);
  for (WordShape& shape : shapes) {
    if (shape.Kind == WordShapeKind::Picture) continue;
    if (shape.FillPictureId && shape.Paths) {
      // The picture cannot go inside the svg, so the svg is closed around it. Elements later in
      // the markup paint over earlier ones: the picture covers the shapes before it, and this
      // shape's outline and the shapes after it go into a new svg on top.
      out += "</svg>";
      AppendPictureFill(out, shape);
      OpenSvg(out, w, h, stretch);
    }
    AppendShape(out, shape, stretch);
  }
  out += "</svg>";
}

void WordShapeHtml::AppendShape(std::string& out, WordShape& shape, bool stretch) {
  const double w = shape.WidthPt, h = shape.HeightPt;
  if (shape.Transform) {
    out += "<g transform=\"";
    out += shape.Transform->Svg();
    out += '"';
    if (shape.GroupAttributes && !shape.GroupAttributes->empty()) {
      // An attribute needs a blank between it and the closing quote of the transform.
      if (shape.GroupAttributes->front() != ' ') out += ' ';
      out += *shape.GroupAttributes;
    }
    out += '>';
  } else {
    // SVG applies the list from right to left: the box centre moves to the origin, is mirrored,
    // turned, and moved to its place in the frame. For a 20 x 10 box at (0, 0) turned by 90
    // degrees, the corner (0, 0) goes to (-10, -5), then (5, -10), and ends at (15, -5). Placement
    // must keep the same order.
    out += "<g transform=\"translate(";
    AppendNumber(out, w / 2 + shape.LeftPt);
    out += ' ';
    AppendNumber(out, h / 2 + shape.TopPt);
    out += ')';
    if (shape.Rotation != 0) {
      out += " rotate(";
      AppendNumber(out, shape.Rotation);
      out += ')';
    }
    if (shape.FlipH || shape.FlipV) {
      out += shape.FlipH ? " scale(-1 " : " scale(1 ";
      out += shape.FlipV ? "-1)" : "1)";
    }
    out += " translate(";
    AppendNumber(out, -w / 2);
    out += ' ';
    AppendNumber(out, -h / 2);
    out += ")\">";
  }

  if (shape.Paths) {
    AppendPaths(out, shape, stretch);
    if (!shape.TextOnPaths.empty()) AppendTextOnPaths(out, shape);
  } else {
    // Without paths the box itself is drawn in a single element carrying both fill and stroke,
    // with no brightness change.
    const std::optional<std::string> gradient = AppendGradient(out, shape, 0);
    std::string attributes = " fill=\"";
    if (gradient) {
      attributes += "url(#" + *gradient + ")";
    } else if (shape.FillColor) {
      WordHtmlText::AppendEncoded(attributes, *shape.FillColor);
    } else {
      attributes += "none";
    }
    attributes += '"';
    if (shape.FillOpacity < 1) {
      attributes += " fill-opacity=\"";
      AppendNumber(attributes, std::max(0.0, shape.FillOpacity));
      attributes += '"';
    }
    if (shape.LineOpacity < 1 && shape.LineColor) {
      attributes += " stroke-opacity=\"";
      AppendNumber(attributes, std::max(0.0, shape.LineOpacity));
      attributes += '"';
    }
    const double lw = LineWidth(shape);
    if (shape.LineColor) {
      attributes += " stroke=\"";
      WordHtmlText::AppendEncoded(attributes, *shape.LineColor);
      attributes += "\" stroke-width=\"";
      AppendNumber(attributes, lw);
      attributes += '"';
      if (HasDash(shape)) AppendDash(attributes, shape, lw);
    } else {
      attributes += " stroke=\"none\"";
    }
    if (stretch) attributes += " vector-effect=\"non-scaling-stroke\"";
    // A Geometry shape without paths must not show up as a box, so it gets an empty path that
    // draws nothing.
    if (shape.Kind == WordShapeKind::Geometry) {
      out += "<path d=\"\"";
    } else {
      out += "<rect width=\"";
      AppendNumber(out, w);
      out += "\" height=\"";
      AppendNumber(out, h);
      out += '"';
    }
    out += attributes;
    out += "/>";
  }
  out += "</g>";
}

void WordShapeHtml::AppendPaths(std::string& out, WordShape& shape, bool stretch) {
  if (!shape.Paths) return;
  // A mask with a picture fill went out with the fill's definitions.
  if (shape.Mask && !shape.FillPictureId) AppendDefinitions(out, shape.Mask->Definitions);
  const bool line_ends = HasLineEnds(shape);
  std::string d;
  for (const WordShapePath& path : *shape.Paths) {
    if (path.Subpaths.empty()) continue;
    const double b = BrightnessOf(path);
    if (path.Fill != WordShapePathFill::None) {
      d.clear();
      // All figures go into one path because the even-odd rule works within a single element: an
      // inner figure then cuts a hole in the outer one.
      for (const WordShapeSubpath& figure : path.Subpaths) AppendFigureData(d, figure, true);
      if (shape.Mask) {
        // The mask wraps the fill only, so the outline drawn afterwards stays unmasked.
        out += "<g mask=\"url(#";
        WordHtmlText::AppendEncoded(out, shape.Mask->Id);
        out += ")\">";
      }
      AppendPathFill(out, shape, path, d, b);
      if (shape.Mask) out += "</g>";
    }
    if (!path.Stroked || !shape.LineColor) continue;
    const std::string attributes = StrokeAttributes(shape, stretch);
    std::vector<const WordShapeSubpath*> plain;
    for (const WordShapeSubpath& figure : path.Subpaths) {
      // Only an open figure with at least one segment has ends to decorate. It is written on its
      // own; the others are collected and stroked together below.
      if (line_ends && !figure.Closed && !figure.Segments.empty()) {
        AppendWithLineEnds(out, figure, shape, attributes, *shape.LineColor);
      } else {
        plain.push_back(&figure);
      }
    }
    if (plain.empty()) continue;
    if (shape.LineJoin == WordShapeLineJoin::None) {
      for (const WordShapeSubpath* figure : plain) {
        // Each segment becomes a separate path element, so consecutive segments meet without a
        // join and each has its own caps.
        for (const WordShapeSubpath& piece : Segments(*figure)) {
          d.clear();
          AppendFigureData(d, piece, false);
          AppendStrokedPath(out, d, attributes);
        }
      }
    } else {
      d.clear();
      // One element for all plain figures paints a translucent line evenly where figures cross;
      // separate elements would darken the crossings.
      for (const WordShapeSubpath* figure : plain) AppendFigureData(d, *figure, false);
      AppendStrokedPath(out, d, attributes);
    }
  }
}

// Collects the polygons of all shapes, pictures included, in frame coordinates. Curves are
// flattened, and a figure that comes down to a single point is dropped.
std::vector<std::vector<WordPoint>> WordShapeHtml::Outlines(const std::vector<WordShape>& shapes) {
  std::vector<std::vector<WordPoint>> polygons;
  for (const WordShape& shape : shapes) {
    const WordAffine t = shape.Transform ? *shape.Transform : Placement(shape);
    const auto add = [&](std::vector<WordPoint> polygon) {
      if (polygon.size() < 2) return;
      for (WordPoint& p : polygon) p = t.Apply(p);
      polygons.push_back(std::move(polygon));
    };
    // Here an empty path list falls back to the box, unlike in AppendShape, which draws nothing
    // for it.
    if (shape.Paths && !shape.Paths->empty()) {
      for (const WordShapePath& path : *shape.Paths) {
        for (const WordShapeSubpath& figure : path.Subpaths) add(Flatten(figure));
      }
    } else {
      const double w = shape.WidthPt, h = shape.HeightPt;
      add({{0, 0}, {w, 0}, {w, h}, {0, h}});
    }
  }
  return polygons;
}

// The matrix form of the group transform in AppendShape, with the steps listed in the order a
// point meets them. Change both together, or the outlines will no longer match the drawing.
WordAffine WordShapeHtml::Placement(const WordShape& shape) {
  const double w = shape.WidthPt, h = shape.HeightPt;
  return WordAffine::Translate(-w / 2, -h / 2)
      .Then(WordAffine::Scale(shape.FlipH ? -1 : 1, shape.FlipV ? -1 : 1))
      .Then(WordAffine::Rotate(shape.Rotation * std::numbers::pi / 180))
      .Then(WordAffine::Translate(w / 2 + shape.LeftPt, h / 2 + shape.TopPt));
}

std::string WordShapeHtml::PathData(const std::vector<WordShapeSubpath>& subpaths, bool closeAll) {
  std::string d;
  for (const WordShapeSubpath& figure : subpaths) AppendFigureData(d, figure, closeAll);
  return d;
}

// Splits a figure into open figures of one segment each, every piece starting where the previous
// one ended.
std::vector<WordShapeSubpath> WordShapeHtml::Segments(const WordShapeSubpath& subpath) {
  std::vector<WordShapeSubpath> pieces;
  pieces.reserve(subpath.Segments.size() + 1);
  double x = subpath.StartX, y = subpath.StartY;
  for (const WordShapeSegment& s : subpath.Segments) {
    pieces.push_back({{s}, x, y, false});
    x = s.X;
    y = s.Y;
  }
  // A closed figure needs its closing edge as a piece of its own, unless the last segment already
  // returns exactly to the start. Lines from (0, 0) to (10, 0) and (0, 10) give three pieces when
  // closed, two when open.
  if (subpath.Closed && (x != subpath.StartX || y != subpath.StartY)) {
    pieces.push_back({{WordShapeSegment::Line(subpath.StartX, subpath.StartY)}, x, y, false});
  }
  return pieces;
}

// Turns a figure into a polygon in box coordinates. The Closed flag plays no part, and no closing
// point is added. The result has at least the start point.
std::vector<WordPoint> WordShapeHtml::Flatten(const WordShapeSubpath& subpath) {
  std::vector<WordPoint> points{{subpath.StartX, subpath.StartY}};
  const auto add = [&points](WordPoint p) {
    // Skips a point equal to the one before it, so the polygon has no edges of zero length. The
    // last point still equals the current position, which the curve code relies on for its start.
    if (!(p == points.back())) points.push_back(p);
  };
  for (const WordShapeSegment& s : subpath.Segments) {
    if (!s.IsCurve) {
      add({s.X, s.Y});
      continue;
    }
    const WordPoint p0 = points.back();
    // Evaluates the cubic at 32 equal steps of t with the Bernstein weights; at t = 1 only the
    // last weight remains, so the curve ends exactly on the segment's end point. The step count is
    // fixed, so long curves get longer chords.
    for (int i = 1; i <= 32; ++i) {
      const double t = i / 32.0, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
      add({a * p0.X + b * s.Control1X + c * s.Control2X + e * s.X,
           a * p0.Y + b * s.Control1Y + c * s.Control2Y + e * s.Y});
    }
  }
  return points;
}

}  // namespace orv::viewer
