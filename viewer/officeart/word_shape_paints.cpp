// The paint servers of the shape writer: gradients, the rectangular gradient, the pattern layer, clip paths and
// picture fills.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "viewer/html/word_html_text.h"
#include "viewer/officeart/word_shape_color.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

using WordShapeText::AppendNumber;

// Shifts of tiled rows and columns beyond one tile only repeat the grid; bounding them keeps the number of tiles
// to the few hundred per row and column that the tile minimum allows.
constexpr double kMaxTileShift = 1;

// A missing list, or one shorter than the stops, makes the remaining stops opaque.
double StopOpacity(const WordShape& shape, std::size_t i) {
  if (shape.StopOpacities && i < shape.StopOpacities->size()) return (*shape.StopOpacities)[i];
  return 1;
}

// The definition markup with ` id="ID"` after its element name, in a <defs>.
void AppendNamedDefinition(std::string& out, std::string_view markup, std::string_view id) {
  // The id is a hash of the markup, so it can only be inserted once the markup is complete. The
  // markup needs a blank after the element name: "<pattern width=..." is split there and becomes
  // "<pattern id=... width=...".
  const std::size_t blank = markup.find(' ');
  out += "<defs>";
  out.append(markup.substr(0, blank));
  out += " id=\"";
  out += id;
  out += '"';
  if (blank != std::string_view::npos) out.append(markup.substr(blank));
  out += "</defs>";
}

// Leaves the element open; the caller adds the stops and the closing tag before hashing the whole.
void AppendLinearGradientLine(std::string& markup, double x1, double y1, double x2, double y2) {
  markup += "<linearGradient gradientUnits=\"userSpaceOnUse\" x1=\"";
  AppendNumber(markup, x1);
  markup += "\" y1=\"";
  AppendNumber(markup, y1);
  markup += "\" x2=\"";
  AppendNumber(markup, x2);
  markup += "\" y2=\"";
  AppendNumber(markup, y2);
  markup += "\">";
}

void AppendXY(std::string& out, double x, double y) {
  AppendNumber(out, x);
  out += ' ';
  AppendNumber(out, y);
}

// The picture is named only in the data attribute, and no source is written here. The position is
// relative to the enclosing span, and max-width:none keeps a page style from shrinking the tile.
void AppendTile(std::string& out, std::string_view id, double x, double y, double w, double h) {
  out += "<img class=\"word-picture\" alt=\"\" data-word-picture=\"";
  WordHtmlText::AppendEncoded(out, id);
  out += "\" loading=\"lazy\" decoding=\"async\" style=\"position:absolute;max-width:none;left:";
  AppendNumber(out, x);
  out += "pt;top:";
  AppendNumber(out, y);
  out += "pt;width:";
  out += WordShapeText::Points(w);
  out += "pt;height:";
  out += WordShapeText::Points(h);
  out += "pt;\"/>";
}

// The box-relative clip data of the filled paths: every x over w and y over h, each figure closed.
std::string BoxClipData(const WordShape& shape, double w, double h) {
  std::string d;
  if (!shape.Paths) return d;
  for (const WordShapePath& path : *shape.Paths) {
    // Paths without a fill are only stroked and must not widen the area the picture shows through.
    if (path.Fill == WordShapePathFill::None) continue;
    for (const WordShapeSubpath& figure : path.Subpaths) {
      d += 'M';
      // Fractions of the box, as objectBoundingBox units require: x = 50 in a box 100 wide gives
      // 0.5. The caller keeps w and h above zero.
      WordShapeText::AppendUnit(d, figure.StartX / w);
      d += ' ';
      WordShapeText::AppendUnit(d, figure.StartY / h);
      for (const WordShapeSegment& s : figure.Segments) {
        if (s.IsCurve) {
          d += 'C';
          // The order an SVG curve command expects: first control point, second control point, end
          // point.
          const double values[] = {s.Control1X / w, s.Control1Y / h, s.Control2X / w,
                                   s.Control2Y / h, s.X / w,         s.Y / h};
          for (int i = 0; i < 6; ++i) {
            if (i) d += ' ';
            WordShapeText::AppendUnit(d, values[i]);
          }
        } else {
          d += 'L';
          WordShapeText::AppendUnit(d, s.X / w);
          d += ' ';
          WordShapeText::AppendUnit(d, s.Y / h);
        }
      }
      d += 'Z';
    }
  }
  return d;
}

}  // namespace

// Returned as a string because it becomes part of the hashed markup and the rectangular gradient
// reuses it for four definitions. The brightness changes the colours only, never the opacities.
std::string WordShapeHtml::StopsHtml(const WordShape& shape, double brightness) {
  std::string out;
  if (!shape.GradientStops) return out;
  for (std::size_t i = 0; i < shape.GradientStops->size(); ++i) {
    const WordShapeGradientStop& stop = (*shape.GradientStops)[i];
    out += "<stop offset=\"";
    AppendNumber(out, stop.Offset);
    out += "\" stop-color=\"";
    WordHtmlText::AppendEncoded(out, WordShapeColor::Brightened(stop.Color, brightness));
    out += '"';
    const double opacity = StopOpacity(shape, i);
    if (opacity < 1) {
      out += " stop-opacity=\"";
      out += WordShapeText::Opacity(opacity);
      out += '"';
    }
    out += "/>";
  }
  return out;
}

// Writes the definition and returns its id for the caller to refer to; without stops nothing is
// written and no id is returned.
std::optional<std::string> WordShapeHtml::AppendGradient(std::string& out, const WordShape& shape,
                                                         double brightness) {
  if (!shape.GradientStops || shape.GradientStops->empty()) return std::nullopt;
  const double w = shape.WidthPt, h = shape.HeightPt;
  std::string markup;
  if (shape.RadialGradient) {
    markup += "<radialGradient gradientUnits=\"userSpaceOnUse\" cx=\"";
    AppendNumber(markup, w * shape.FocusX);
    markup += "\" cy=\"";
    AppendNumber(markup, h * shape.FocusY);
    markup += "\" r=\"";
    // Half the diagonal, so from a centred focus the last stop falls on the corners: a box of 30
    // by 40 gives 25.
    AppendNumber(markup, std::sqrt(w * w + h * h) / 2);
    markup += "\">";
    markup += StopsHtml(shape, brightness);
    markup += "</radialGradient>";
  } else {
    const double theta = shape.GradientAngle * std::numbers::pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    // Half the box's extent along the gradient direction, so the end stops fall on the outermost
    // edges or corners. For 100 by 50, angle 0 gives 50 and a line from (0, 25) to (100, 25);
    // angle 90 gives 25 and a line from (50, 0) to (50, 50).
    const double l = (std::fabs(c) * w + std::fabs(s) * h) / 2;
    AppendLinearGradientLine(markup, w / 2 - c * l, h / 2 - s * l, w / 2 + c * l, h / 2 + s * l);
    markup += StopsHtml(shape, brightness);
    markup += "</linearGradient>";
  }
  // Equal markup gives an equal id, so repeated gradients define the same thing under the same
  // name.
  std::string id = "word-shape-gradient-" + WordShapeText::StableHash(markup);
  AppendNamedDefinition(out, markup, id);
  return id;
}

// The clip uses the even-odd rule like the fills drawn from the same path data, so holes in the
// figure stay holes. The path data is written as it stands and must already be valid attribute
// text.
std::string WordShapeHtml::AppendClip(std::string& out, std::string_view pathData) {
  std::string id = "word-shape-clip-" + WordShapeText::StableHash(pathData);
  out += "<defs><clipPath id=\"";
  out += id;
  out += "\"><path d=\"";
  out += pathData;
  out += "\" clip-rule=\"evenodd\"/></clipPath></defs>";
  return id;
}

// Paints the figure in the last stop's colour, then lays four pieces over it, each with a linear
// gradient from the middle of the box to one side. The clip keeps them all inside the figure.
void WordShapeHtml::AppendRectangularGradient(std::string& out, const WordShape& shape, std::string_view pathData,
                                              double brightness) {
  if (!shape.GradientStops || shape.GradientStops->empty()) return;
  const double w = shape.WidthPt, h = shape.HeightPt;
  const double g = std::min(w, h) / 2;
  // Half the shorter side is the depth of each piece. A box without area, or with NaN for g, has
  // none and is left unpainted.
  if (!(g > 0)) return;
  const std::string clip = AppendClip(out, pathData);
  const std::vector<WordShapeGradientStop>& stops = *shape.GradientStops;
  // The last entry belongs to the last stop only if there is one opacity per stop; otherwise the
  // base layer is opaque.
  const double last_opacity =
      shape.StopOpacities && shape.StopOpacities->size() == stops.size() ? shape.StopOpacities->back() : 1;
  // This base layer shows wherever the box of the four pieces, moved by the focus, does not reach.
  out += "<g clip-path=\"url(#";
  out += clip;
  out += ")\"><path d=\"";
  out += pathData;
  out += "\" fill-rule=\"evenodd\" fill=\"";
  WordHtmlText::AppendEncoded(out, WordShapeColor::Brightened(stops.back().Color, brightness));
  out += '"';
  if (last_opacity < 1) {
    out += " fill-opacity=\"";
    out += WordShapeText::Opacity(last_opacity);
    out += '"';
  }
  out += " stroke=\"none\"/>";

  const std::string stops_html = StopsHtml(shape, brightness);
  // The focus moves the whole box and leaves its size alone. At 0.5 it lies on the shape; for a
  // width of 100, a FocusX of 1 moves it to 50 through 150.
  const double x0 = (shape.FocusX - 0.5) * w, y0 = (shape.FocusY - 0.5) * h, x1 = x0 + w, y1 = y0 + h;
  // The corners go round the piece in order. The line is x1, y1, x2, y2 and runs from the inner
  // edge, where the first stop lies, to the outer edge with the last.
  struct Piece {
    WordPoint corners[4];
    double line[4];
  };
  // Top, bottom, left and right. For 100 by 60, g is 30: the top piece is (0, 0), (100, 0), (70,
  // 30), (30, 30) with its gradient from y = 30 up to y = 0, and the left piece shrinks to a
  // triangle because its inner corners meet at (30, 30).
  const Piece pieces[] = {
      {{{x0, y0}, {x1, y0}, {x1 - g, y0 + g}, {x0 + g, y0 + g}}, {0, y0 + g, 0, y0}},
      {{{x0, y1}, {x0 + g, y1 - g}, {x1 - g, y1 - g}, {x1, y1}}, {0, y1 - g, 0, y1}},
      {{{x0, y0}, {x0 + g, y0 + g}, {x0 + g, y1 - g}, {x0, y1}}, {x0 + g, 0, x0, 0}},
      {{{x1, y0}, {x1, y1}, {x1 - g, y1 - g}, {x1 - g, y0 + g}}, {x1 - g, 0, x1, 0}},
  };
  std::string markup;
  for (const Piece& piece : pieces) {
    // Each piece has its own gradient line and therefore its own hash, so the buffer must start
    // empty.
    markup.clear();
    AppendLinearGradientLine(markup, piece.line[0], piece.line[1], piece.line[2], piece.line[3]);
    markup += stops_html;
    markup += "</linearGradient>";
    const std::string id = "word-shape-gradient-" + WordShapeText::StableHash(markup);
    AppendNamedDefinition(out, markup, id);
    out += "<path d=\"M";
    for (int k = 0; k < 4; ++k) {
      if (k) out += 'L';
      AppendXY(out, piece.corners[k].X, piece.corners[k].Y);
    }
    out += "Z\" fill=\"url(#";
    out += id;
    out += ")\" stroke=\"none\"/>";
  }
  out += "</g>";
}

// Draws an 8 by 8 bitmap as a repeating tile of 6 units, one square of 0.75 for each set bit.
// Clear bits paint nothing, so whatever lies beneath the layer shows through them.
void WordShapeHtml::AppendPattern(std::string& out, const WordShape& shape, std::string_view pathData,
                                  const WordShapePattern& pattern, double brightness) {
  std::string markup = "<pattern patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\"><path d=\"";
  // Rows after the eighth are ignored, and missing rows stay empty.
  for (std::size_t i = 0; i < 8 && i < pattern.Rows.size(); ++i) {
    for (int j = 0; j < 8; ++j) {
      // The highest bit is the leftmost cell: a row of 0x81 sets columns 0 and 7, at x = 0 and x =
      // 5.25.
      if (!(pattern.Rows[i] & (0x80 >> j))) continue;
      markup += 'M';
      AppendXY(markup, j * 0.75, static_cast<double>(i) * 0.75);
      markup += "h0.75v0.75h-0.75Z";
    }
  }
  markup += "\" fill=\"";
  WordHtmlText::AppendEncoded(markup, WordShapeColor::Brightened(pattern.Color, brightness));
  markup += '"';
  if (pattern.Opacity < 1) {
    markup += " fill-opacity=\"";
    markup += WordShapeText::Opacity(pattern.Opacity);
    markup += '"';
  }
  markup += "/></pattern>";
  const std::string id = "word-shape-pattern-" + WordShapeText::StableHash(markup);
  AppendNamedDefinition(out, markup, id);
  out += "<path d=\"";
  out += pathData;
  out += "\" fill-rule=\"evenodd\" fill=\"url(#";
  out += id;
  out += ")\" stroke=\"none\"/>";
}

// Writes HTML rather than SVG shapes: a hidden svg that only carries the clip and mask
// definitions, then a clipped span holding the picture once or as tiles.
void WordShapeHtml::AppendPictureFill(std::string& out, const WordShape& shape) {
  // The lower bound keeps the divisions in the clip data and the tile limits below away from zero.
  const double w = std::max(0.01, shape.WidthPt), h = std::max(0.01, shape.HeightPt);
  const std::string clip_data = BoxClipData(shape, w, h);
  // Both kinds of clip share the id prefix but differ in their units. The extra text in the hash
  // keeps this one apart from a clip that AppendClip makes from the same path data.
  const std::string id = "word-shape-clip-" + WordShapeText::StableHash("bbox" + clip_data);
  out += "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\"><defs><clipPath id=\"";
  out += id;
  out += "\" clipPathUnits=\"objectBoundingBox\"><path d=\"";
  out += clip_data;
  out += "\" clip-rule=\"evenodd\"/></clipPath>";
  // The definitions have to be in the document because the span's style refers to them by the
  // mask's id.
  if (shape.Mask) out += shape.Mask->Definitions;
  out += "</defs></svg>";

  std::string style;
  // With a transform the matrix alone places the box: the position is zero, the origin is the top
  // left corner, and the shape's own offset, rotation and flips are not applied as well.
  if (shape.Transform) {
    style = "position:absolute;display:block;overflow:hidden;left:0;top:0;width:";
    style += WordShapeText::Points(w);
    style += "pt;height:";
    style += WordShapeText::Points(h);
    style += "pt;clip-path:url(#" + id + ");transform-origin:0 0;transform:";
    style += shape.Transform->Css();
    style += ';';
  } else {
    style = "position:absolute;display:block;overflow:hidden;left:";
    style += WordShapeText::Points(shape.LeftPt);
    style += "pt;top:";
    style += WordShapeText::Points(shape.TopPt);
    style += "pt;width:";
    style += WordShapeText::Points(w);
    style += "pt;height:";
    style += WordShapeText::Points(h);
    style += "pt;clip-path:url(#" + id + ");";
    if (shape.Rotation != 0 || shape.FlipH || shape.FlipV) {
      style += "transform:rotate(";
      AppendNumber(style, shape.Rotation);
      // CSS applies the list from right to left, so the box is flipped first and then rotated.
      style += shape.FlipH ? "deg) scale(-1," : "deg) scale(1,";
      style += shape.FlipV ? "-1);" : "1);";
    }
  }
  if (shape.PictureFill.Opacity < 1) {
    style += "opacity:";
    style += WordShapeText::Opacity(shape.PictureFill.Opacity);
    style += ';';
  }
  if (shape.Mask) style += "mask:url(#" + shape.Mask->Id + ");-webkit-mask:url(#" + shape.Mask->Id + ");";
  out += "<span class=\"word-shape-fill-picture\" style=\"";
  // The style is assembled unescaped and encoded once as a whole, so its parts must not be encoded
  // earlier.
  WordHtmlText::AppendEncoded(out, style);
  out += "\">";

  const std::string_view picture = shape.FillPictureId ? std::string_view(*shape.FillPictureId) : "";
  const WordShapePictureFill& fill = shape.PictureFill;
  double tw = fill.TileWidth, th = fill.TileHeight;
  // Without a usable tile size the picture is stretched over the box. The negated tests also catch
  // NaN, which would otherwise reach the tile loops.
  if (!fill.Tiled || !(tw > 0) || !(th > 0)) {
    // The four values are insets as fractions of the box: 0.25 on the left and right of a width of
    // 100 gives a picture at 25 that is 50 wide. Negative ones make it larger than the box, and
    // the span cuts off the excess.
    AppendTile(out, picture, fill.FillLeft * w, fill.FillTop * h, (1 - fill.FillLeft - fill.FillRight) * w,
                  (1 - fill.FillTop - fill.FillBottom) * h);
  } else {
    // The origin moved into (-tile, 0]; fmod is exact where subtracting a multiple of the tile would round.
    const auto into_tile = [](double origin, double tile) {
      // For a tile of 10, an origin of 25 leaves 5 and becomes -5, and one of -25 gives -5
      // directly. The first tile thus covers the box's left or top edge.
      const double r = std::fmod(origin, tile);
      return r > 0 ? r - tile : r;
    };
    double tx = into_tile(fill.TileX, tw);
    double ty = into_tile(fill.TileY, th);
    // A tile is at least 1/256 of the box in each direction, which bounds the number of images.
    // The origins stay valid because they lie within the smaller tile. An infinite origin turns
    // into NaN in fmod and falls back to 0.
    if (tw < w / 256 || th < h / 256 || !std::isfinite(tx) || !std::isfinite(ty)) {
      tw = std::max(tw, w / 256);
      th = std::max(th, h / 256);
      if (!std::isfinite(tx)) tx = 0;
      if (!std::isfinite(ty)) ty = 0;
    }
    const auto shift = [](double offset) {
      return std::isfinite(offset) ? std::clamp(offset, -kMaxTileShift, kMaxTileShift) : 0.0;
    };
    // The offsets are fractions of a tile: 0.5 with a tile 20 wide shifts by 10. A NaN or infinite
    // offset counts as none.
    const double sx = tw * shift(shape.TileOffsetX), sy = th * shift(shape.TileOffsetY);
    // A positive shift would uncover the left edge in the shifted rows, or the top in the shifted
    // columns, so the grid starts one tile earlier.
    if (sx > 0) tx -= tw;
    if (sy > 0) ty -= th;
    for (int r = 0;; ++r) {
      const double y = ty + r * th;
      // The loop has no count of its own and ends at the far edge; the negated comparison also
      // ends it on NaN.
      if (!(y < h + sy)) break;
      for (int c = 0;; ++c) {
        const double x = tx + c * tw;
        if (!(x < w + sx)) break;
        // Odd rows move sideways and odd columns move down, which gives a brick layout. The row
        // and column numbers count from the first tile drawn, including one added for a positive
        // shift.
        AppendTile(out, picture, x + (r % 2 ? sx : 0), y + (c % 2 ? sy : 0), tw, th);
      }
    }
  }
  out += "</span>";
}

}  // namespace orv::viewer
