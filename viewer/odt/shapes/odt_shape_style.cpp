/*
 * Turns the graphic properties of a style into paint settings on a WordShape. Get fetches a
 * property as text from the source, the static parsers turn it into points or colours, and
 * OdtFillPaint builds gradients, hatches and masks. ApplyFill writes the fill and passes pictures
 * to ApplyBitmap; ApplyStroke writes the line and asks Marker for both ends. Gradient and hatch
 * fills become painter functions that run later with a brightness factor, so they own copies of
 * what they use.
 */
#include "viewer/odt/shapes/odt_shape_style.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <numbers>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_fill_paint.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style_source.h"
#include "viewer/odt/shapes/odt_svg_path.h"
#include "viewer/officeart/word_shape_color.h"

namespace orv::viewer {

namespace {

// Hex text written to the shape when a fill or stroke colour is missing or cannot be parsed.
constexpr std::string_view kDefaultFill = "#729fcf";
constexpr std::string_view kDefaultLine = "#3465a4";
// Line width in points used when the style gives none, or one that is zero, negative or
// unreadable.
constexpr double kHairline = 0.75;
// 26.95 hundredths of a millimetre: the shortest dash or gap drawn.
constexpr double kMinimumDash = 0.7639370078740156;

using AttributeOf = std::function<std::optional<std::string_view>(std::string_view localName)>;

// Builds the dash list from two groups of dots, each dot followed by the shared gap. One
// percentage among the three lengths switches the whole pattern to relative sizing. With width 2,
// one dot of "0%", two of "300%" and distance "50%", the lengths are 2 and 6 and the gap 1, giving
// {2, 1, 6, 1, 6, 1}. No dots give an empty list.
std::vector<double> Dashes(const AttributeOf& attribute, double lineWidth) {
  auto count = [&](std::string_view name) {
    auto value = attribute(name);
    auto n = value ? OdtShapeNumber::Int32(*value) : std::nullopt;
    // A missing or unreadable count is 0; the upper bound keeps a document from asking for a huge
    // list.
    return std::clamp(n.value_or(0), 0, 100);
  };
  const int dots1 = count("dots1"), dots2 = count("dots2");
  if (dots1 == 0 && dots2 == 0) return {};
  auto percent = [](std::optional<std::string_view> v) { return v && v->find('%') != std::string_view::npos; };
  const auto length1 = attribute("dots1-length"), length2 = attribute("dots2-length"), distance = attribute("distance");
  const bool relative = percent(length1) || percent(length2) || percent(distance);
  auto read = [&](std::optional<std::string_view> v) {
    if (!v) return 0.0;
    // Percent returns a fraction, so "300%" is 3 there and becomes 300 here; resolve divides by
    // 100 again.
    if (percent(v)) return OdtFillPaint::Percent(*v).value_or(0) * 100;
    return OdtShapeStyle::Length(*v).value_or(0);
  };
  // A zero line width would make relative dashes vanish, so the shortest dash stands in for it.
  const double w = lineWidth == 0 ? kMinimumDash : lineWidth;
  auto resolve = [&](std::optional<std::string_view> text, double value) {
    // In a relative pattern a zero length means one line width, and a plain length beside
    // percentages is used as it is, without the minimum.
    if (relative) {
      if (value == 0) return w;
      return percent(text) ? value * w / 100 : value;
    }
    // In an absolute pattern a zero length also means the line width, while any other length is
    // raised to the minimum.
    return value == 0 ? std::max(w, 0.0) : std::max(kMinimumDash, value);
  };
  const double d1 = resolve(length1, read(length1)), d2 = resolve(length2, read(length2));
  // The default distance is 0.2 mm in points. An absolute pattern raises it to the minimum; a
  // relative one keeps it.
  const double gap = resolve(distance, distance ? read(distance) : 0.5669291338582677);
  std::vector<double> out;
  for (int i = 0; i < dots1; ++i) out.insert(out.end(), {d1, gap});
  for (int i = 0; i < dots2; ++i) out.insert(out.end(), {d2, gap});
  return out;
}

}  // namespace

std::optional<std::string> OdtShapeStyle::Get(std::string_view qualifiedName) const {
  return source_ ? source_->GraphicProperty(style_name_, qualifiedName) : std::nullopt;
}

const WordXmlElement* OdtShapeStyle::DrawingStyle(std::string_view kind, std::string_view name) const {
  return source_ ? source_->DrawingStyle(kind, name) : nullptr;
}

std::string OdtShapeStyle::FillKind() const { return Get("draw:fill").value_or("solid"); }
std::string OdtShapeStyle::StrokeKind() const { return Get("draw:stroke").value_or("solid"); }

// A non-zero factor sends the colour through hex text, which rounds each channel to 8 bits. Factor
// 0 skips that trip and returns the channels exactly. If the brightened text does not parse, the
// input colour is kept.
std::function<OdtColor(const OdtColor&)> OdtShapeStyle::Adapter(double factor) {
  if (factor == 0) return [](const OdtColor& c) { return c; };
  return [factor](const OdtColor& c) {
    std::string hex = Hex(c);
    for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string brightened = WordShapeColor::Brightened(hex, factor);
    for (char& ch : brightened) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ParseColor(brightened).value_or(c);
  };
}

// Clears the old colour, gradient stops and painter first, so each early return leaves none of
// them behind. A gradient or hatch that cannot be found falls back to the plain colour; a bitmap
// that cannot be found does not.
void OdtShapeStyle::ApplyFill(WordShape& shape, const WordRect& box, const OdtFillPictureResolver& resolver) const {
  shape.FillColor.reset();
  shape.GradientStops.reset();
  shape.FillPainter = nullptr;
  const std::string kind = FillKind();
  if (kind == "none") return;
  // FillOpacity is left as the caller set it when the property is absent or unreadable.
  if (auto opacity = OdtFillPaint::Percent(Get("draw:opacity"))) shape.FillOpacity = std::clamp(*opacity, 0.0, 1.0);
  std::optional<OdtFillPaint::GradientModel> transparency;
  if (auto name = Get("draw:opacity-name"))
    transparency = OdtFillPaint::Gradient(DrawingStyle("opacity", *name), true, gradient_angle_is_tenths_, 0);
  // A transparency gradient replaces the plain opacity instead of multiplying with it. This has to
  // come before the branches below, which read FillOpacity.
  if (transparency) shape.FillOpacity = 1;
  const auto parsed = ParseColor(Get("draw:fill-color"));
  // Passing the parsed colour through Hex normalises it, so "#FF8000" is stored as "#ff8000".
  const std::string color = parsed ? Hex(*parsed) : std::string(kDefaultFill);
  using Model = OdtFillPaint::GradientModel;
  auto painter = [](OdtFillPaint::Paint paint) {
    return std::pair<std::optional<std::string>, std::optional<std::string>>(std::move(paint.Definitions),
                                                                            std::move(paint.Fill));
  };

  if (kind == "gradient") {
    const auto stepsText = Get("draw:gradient-step-count");
    // A missing or unreadable step count is passed on as 0.
    const std::int32_t steps = stepsText ? OdtShapeNumber::Int32(*stepsText).value_or(0) : 0;
    const auto name = Get("draw:fill-gradient-name");
    if (auto g = OdtFillPaint::Gradient(name ? DrawingStyle("gradient", *name) : nullptr, false,
                                        gradient_angle_is_tenths_, steps)) {
      // The opacity is taken now: the painter outlives any reference into the shape, which moves.
      const bool translucent = shape.FillOpacity < 1;
      // The lambda holds the gradient, the transparency and the box by value. The pointer it
      // passes refers to its own copy of the transparency, which lives as long as the painter
      // does.
      shape.FillPainter = [g = *g, transparency, box, translucent, painter](double factor) {
        return painter(OdtFillPaint::GradientPaint(g, transparency ? &*transparency : nullptr, box, Adapter(factor),
                                                   translucent, false));
      };
      return;
    }
    shape.FillColor = color;
  } else if (kind == "hatch") {
    const auto name = Get("draw:fill-hatch-name");
    if (const WordXmlElement* hatch = name ? DrawingStyle("hatch", *name) : nullptr) {
      using odt_shape_ns::kDraw;
      const std::string style(hatch->AttributeValue(kDraw, "style").value_or("single"));
      const OdtColor lines = ParseColor(hatch->AttributeValue(kDraw, "color")).value_or(OdtColor{});
      const double distance = Length(hatch->AttributeValue(kDraw, "distance")).value_or(0);
      // The rotation arrives in tenths of a degree and leaves in radians: "450" is 45 degrees,
      // about 0.785.
      const double angle = OdtFillPaint::TenthDegrees(hatch->AttributeValue(kDraw, "rotation"), true) / 10 *
                           std::numbers::pi / 180;
      std::optional<OdtColor> background;
      // Only the exact text "true" puts a background under the hatch lines. The colour text parses
      // at this point, because it is either Hex output or the default.
      if (Get("draw:fill-hatch-solid") == std::optional<std::string>("true")) background = ParseColor(color);
      // Copies every value it uses, for the same lifetime reason as the gradient painter.
      shape.FillPainter = [=](double factor) {
        return painter(OdtFillPaint::HatchPaint(style, lines, distance, angle, background,
                                                transparency ? &*transparency : nullptr, box, Adapter(factor)));
      };
      return;
    }
    shape.FillColor = color;
  } else if (kind == "bitmap") {
    if (!resolver) return;
    const auto name = Get("draw:fill-image-name");
    const WordXmlElement* image = name ? DrawingStyle("fill-image", *name) : nullptr;
    if (!image) return;
    const auto picture = resolver(*image);
    if (!picture) return;
    ApplyBitmap(shape, box, picture->Id, *picture);
    // Must follow ApplyBitmap, which resets PictureFill and would discard the opacity.
    shape.PictureFill.Opacity = shape.FillOpacity;
    if (transparency) {
      shape.Mask = OdtFillPaint::Mask(*transparency, box);
      shape.PictureFill.Opacity = 1;
    }
    return;
  } else {
    shape.FillColor = color;
  }

  // Reached with a colour by solid fills and by gradients or hatches that were not found. The
  // colour moves from FillColor into a painter, as only the painter can apply the transparency.
  if (transparency && shape.FillColor) {
    // A plain colour under a transparency gradient: a uniform gradient under the mask.
    const OdtColor c = ParseColor(*shape.FillColor).value_or(OdtColor{});
    Model uniform;
    uniform.Stops = {{0, c.R, c.G, c.B}, {1, c.R, c.G, c.B}};
    shape.FillColor.reset();
    shape.FillPainter = [uniform, t = *transparency, box, painter](double factor) {
      return painter(OdtFillPaint::GradientPaint(uniform, &t, box, Adapter(factor), false, true));
    };
  }
}

// Works in points inside the box: first the size of one copy, then its offset from the reference
// point, then either tile values or insets. "stretch" needs none of these and keeps the default
// PictureFill.
void OdtShapeStyle::ApplyBitmap(WordShape& shape, const WordRect& box, const std::string& pictureId,
                                const OdtFillPicture& picture) const {
  const std::string repeat = Get("style:repeat").value_or("repeat");
  shape.FillPictureId = pictureId;
  shape.PictureFill = {};
  if (repeat == "stretch") return;
  // A box side of zero or less counts as 1, since the insets at the end divide by it.
  const double w = box.WidthPt > 0 ? box.WidthPt : 1, h = box.HeightPt > 0 ? box.HeightPt : 1;
  // A percentage is taken of the box side. A value of zero, or one that cannot be read, falls
  // through to the natural size, or to the box side when the picture was not measured.
  auto size = [&](std::string_view attribute, double full, double fallback) {
    const auto text = Get(attribute);
    if (text && !text->empty() && text->back() == '%') {
      const double v = OdtFillPaint::Percent(*text).value_or(0) * full;
      if (v != 0 && std::isfinite(v)) return v;
    }
    if (auto v = Length(text); v && *v != 0) return *v;
    return fallback;
  };
  const double tw = size("draw:fill-image-width", w, picture.HasNaturalSize ? picture.WidthPt : w);
  const double th = size("draw:fill-image-height", h, picture.HasNaturalSize ? picture.HeightPt : h);
  const std::string ref = Get("draw:fill-image-ref-point").value_or("center");
  // The horizontal word may stand anywhere but the vertical one has to come first: "bottom-right"
  // gives 1 and 1, "left" gives -1 and 0.
  const int horizontal = ref.find("left") != std::string::npos ? -1 : ref.find("right") != std::string::npos ? 1 : 0;
  const int vertical = ref.starts_with("top") ? -1 : ref.starts_with("bottom") ? 1 : 0;
  // The spare room goes half to each side when centred, or all before the picture at the right:
  // 100 wide with a 40 wide copy gives 30 or 60. It is negative when the copy is larger than the
  // box.
  const double ox = horizontal == 0 ? (w - tw) / 2 : horizontal > 0 ? w - tw : 0;
  const double oy = vertical == 0 ? (h - th) / 2 : vertical > 0 ? h - th : 0;
  if (repeat == "repeat") {
    // The extra shift is a share of the tile, not of the box: 50% of a 40 wide tile adds 20 to the
    // offset.
    shape.PictureFill.TileX = tw * OdtFillPaint::Percent(Get("draw:fill-image-ref-point-x")).value_or(0) + ox;
    shape.PictureFill.TileY = th * OdtFillPaint::Percent(Get("draw:fill-image-ref-point-y")).value_or(0) + oy;
    shape.PictureFill.TileWidth = tw;
    shape.PictureFill.TileHeight = th;
    shape.PictureFill.Tiled = true;
    if (auto offset = Get("draw:tile-repeat-offset")) {
      const auto parts = OdtShapeNumber::SplitSpaces(*offset);
      if (!parts.empty()) {
        const double fraction = OdtFillPaint::Percent(parts[0]).value_or(0);
        // Any second word other than "vertical", or none, makes the shift horizontal.
        if (parts.size() > 1 && parts[1] == "vertical") {
          shape.TileOffsetY = fraction;
        } else {
          shape.TileOffsetX = fraction;
        }
      }
    }
    return;
  }
  // The insets are fractions of the box, measured inward from each side. A 20 × 10 copy at the
  // bottom right of 100 × 50 has left 80 / 100 = 0.8, top 40 / 50 = 0.8 and zero for the others. A
  // copy larger than the box gives negative insets.
  shape.PictureFill.FillLeft = ox / w;
  shape.PictureFill.FillTop = oy / h;
  shape.PictureFill.FillRight = (w - ox - tw) / w;
  shape.PictureFill.FillBottom = (h - oy - th) / h;
}

// With stroke "none" both markers are removed along with the colour, so that no line end is left
// without its line.
void OdtShapeStyle::ApplyStroke(WordShape& shape) const {
  const std::string kind = StrokeKind();
  if (kind == "none") {
    shape.LineColor.reset();
    shape.StartMarker.reset();
    shape.EndMarker.reset();
    return;
  }
  auto color = ParseColor(Get("svg:stroke-color"));
  shape.LineColor = color ? Hex(*color) : std::string(kDefaultLine);
  const auto widthText = Get("svg:stroke-width");
  // raw keeps the width as the style states it. The dash code below needs to see a zero that
  // LineWidthPt replaces with the hairline.
  const double raw = widthText ? Length(*widthText).value_or(0) : 0;
  shape.LineWidthPt = raw > 0 ? raw : kHairline;
  if (auto opacity = OdtFillPaint::Percent(Get("svg:stroke-opacity"))) shape.LineOpacity = std::clamp(*opacity, 0.0, 1.0);
  const std::string join = Get("draw:stroke-linejoin").value_or("round");
  shape.LineJoin = join == "bevel"                       ? WordShapeLineJoin::Bevel
                   : join == "miter" || join == "middle" ? WordShapeLineJoin::Miter
                   : join == "none"                      ? WordShapeLineJoin::None
                                                         : WordShapeLineJoin::Round;
  const std::string cap = Get("svg:stroke-linecap").value_or("");
  shape.LineCap = cap == "round" ? WordShapeLineCap::Round : cap == "square" ? WordShapeLineCap::Square
                                                                             : WordShapeLineCap::Flat;
  if (kind == "dash") {
    const WordXmlElement* dash = source_ ? source_->DrawingStyle("stroke-dash", Get("draw:stroke-dash")) : nullptr;
    std::vector<double> pattern;
    if (dash) {
      pattern = DashArray(dash, raw);
    } else {
      // Without a dash definition the pattern is one dot from each group, and every length asked
      // for is 0.2 mm. The views returned refer to string literals, so they stay valid.
      pattern = Dashes(
          [](std::string_view name) -> std::optional<std::string_view> {
            if (name == "dots1" || name == "dots2") return "1";
            return "0.2mm";
          },
          raw);
    }
    // Dash lengths are stored in multiples of the drawn width, which is above zero here. An empty
    // pattern leaves shape.Dash as it was.
    if (!pattern.empty()) {
      shape.Dash.clear();
      for (double d : pattern) shape.Dash.push_back(d / shape.LineWidthPt);
    }
  }
  shape.StartMarker = Marker("start");
  shape.EndMarker = Marker("end");
}

// Converts the marker's outline to points with x across the line and y along it, the line's end
// being at y = 0. The outline is scaled evenly until its extent in x equals the wanted width. A
// missing definition, view box or path, or an outline without width, gives no marker.
std::optional<WordLineEndMarker> OdtShapeStyle::Marker(std::string_view side) const {
  const std::string prefix = "draw:marker-" + std::string(side);
  const auto name = Get(prefix);
  const WordXmlElement* element = name ? DrawingStyle("marker", *name) : nullptr;
  if (!element) return std::nullopt;
  double width = Length(Get(prefix + "-width")).value_or(5.669291338582677);
  // An explicit zero width turns the marker off, while an absent or unreadable one takes 2 mm. A
  // negative width counts by its size.
  if (width == 0) return std::nullopt;
  width = std::abs(width);
  const bool centred = Get(prefix + "-center") == std::optional<std::string>("true");
  const auto boxText = element->AttributeValue(odt_shape_ns::kSvg, "viewBox");
  const auto box = boxText ? OdtSvgPath::ViewBox(*boxText) : std::nullopt;
  if (!box) return std::nullopt;
  const auto d = element->AttributeValue(odt_shape_ns::kSvg, "d");
  const auto subpaths = d ? OdtSvgPath::Parse(*d) : std::nullopt;
  if (!subpaths || subpaths->empty()) return std::nullopt;
  std::vector<std::vector<WordPoint>> polygons;
  for (const WordShapeSubpath& subpath : *subpaths) {
    std::vector<WordPoint> points = Flatten(subpath);
    for (WordPoint& p : points) p = {p.X - box->LeftPt, p.Y - box->TopPt};
    if (!points.empty()) polygons.push_back(std::move(points));
  }
  if (polygons.empty()) return std::nullopt;
  double minX = polygons[0][0].X, maxX = minX, minY = polygons[0][0].Y, maxY = minY;
  for (const auto& polygon : polygons)
    for (const WordPoint& p : polygon) {
      minX = std::min(minX, p.X);
      maxX = std::max(maxX, p.X);
      minY = std::min(minY, p.Y);
      maxY = std::max(maxY, p.Y);
    }
  // The scale below divides by this extent, so a vertical stroke such as "M5 0L5 10" cannot be
  // used.
  if (!(maxX - minX > 0)) return std::nullopt;
  const double s = width / (maxX - minX), cx = (minX + maxX) / 2, length = (maxY - minY) * s;
  const double f = centred ? 0.5 : 0;
  for (auto& polygon : polygons)
    for (WordPoint& p : polygon) {
      // Puts the outline's middle on the axis. Its top lands at y = 0, or at minus half the length
      // when centred, so that the line's end falls in the marker's middle.
      p = {(p.X - cx) * s, s * (p.Y - minY) - length * f};
      // A huge width over a tiny view box overflows; such a marker is left out rather than drawn with infinities.
      if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return std::nullopt;
    }
  double consumed = length * (1 - f);
  // Where the axis just past the line's end lies inside the marker, the line runs on up to the marker's notch.
  std::vector<double> crossings;
  // Collects the y of each place where an outline crosses the axis x = 0. A corner lying on the
  // axis counts only when its neighbours are on opposite sides; one that merely touches the axis
  // would upset the parity test below.
  for (const auto& polygon : polygons) {
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
      const WordPoint p = polygon[i], q = polygon[(i + 1) % n], before = polygon[(i + n - 1) % n];
      if ((p.X < 0 && q.X > 0) || (p.X > 0 && q.X < 0)) {
        crossings.push_back(p.Y + (q.Y - p.Y) * (0 - p.X) / (q.X - p.X));
      } else if (p.X == 0 && q.X != 0 && ((before.X < 0 && q.X > 0) || (before.X > 0 && q.X < 0))) {
        crossings.push_back(p.Y);
      }
    }
  }
  std::sort(crossings.begin(), crossings.end());
  const auto below = std::count_if(crossings.begin(), crossings.end(), [](double y) { return y < 1e-9; });
  // An odd number of crossings at or before the line's end means the axis is inside the marker
  // just past it. For a notched arrow scaled to (0,0), (5,10), (0,7), (-5,10) the crossings are 0
  // and 7: one lies below, so consumed drops from 10 to 7. The 1e-9 margin lets a tip at zero
  // count as below despite rounding.
  if (below % 2 == 1) {
    const auto above = std::find_if(crossings.begin(), crossings.end(), [](double y) { return y > 1e-9; });
    if (above != crossings.end() && *above < consumed) consumed = *above;
  }
  WordLineEndMarker marker;
  marker.Points = polygons[0];
  if (polygons.size() > 1) marker.MorePolygons = std::vector<std::vector<WordPoint>>(polygons.begin() + 1, polygons.end());
  marker.Width = width;
  marker.Consumed = consumed;
  marker.Length = length;
  marker.Centred = centred;
  return marker;
}

std::vector<double> OdtShapeStyle::DashArray(const WordXmlElement* dash, double lineWidth) {
  if (!dash) return {};
  return Dashes([dash](std::string_view name) { return dash->AttributeValue(odt_shape_ns::kDraw, name); },
                lineWidth);
}

// Splits the text into a number and a trailing run of letters. Double trims its part again, so "2
// cm" with a space is read as well. A percent sign is no letter; it stays with the number and
// makes the parse fail.
std::optional<double> OdtShapeStyle::Length(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = OdtShapeNumber::Trim(*text);
  if (t.empty()) return std::nullopt;
  // Trailing letters form the unit.
  auto end = static_cast<std::int32_t>(t.size());
  std::size_t letters = 0;
  while (end > 0) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(t.data(), 0, previous, c);
    if (c < 0 || !u_isalpha(c)) break;
    end = previous;
    ++letters;
  }
  std::string_view unit = t.substr(static_cast<std::size_t>(end));
  auto number = OdtShapeNumber::Double(t.substr(0, static_cast<std::size_t>(end)));
  if (!number) return std::nullopt;
  double v = *number;
  double points;
  if (letters == 0) {
    // 2540 hundredths of a millimetre make 72 points, so "100" is about 2.83.
    points = v * 72 / 2540;
  } else if (unit == "in") {
    points = v * 72;
  } else if (unit == "pt") {
    points = v;
  } else if (unit == "px") {
    points = v * 0.75;
  } else if (unit == "pc") {
    points = v * 12;
  } else if (unit == "cm") {
    points = v * 72 / 2.54;
  } else if (unit == "mm") {
    points = v * 72 / 25.4;
  } else {
    return std::nullopt;
  }
  // A finite number can overflow when converted, as "1e308in" does.
  if (!std::isfinite(points)) return std::nullopt;
  return points;
}

std::optional<OdtColor> OdtShapeStyle::ParseColor(std::optional<std::string_view> text) {
  if (!text || text->size() != 7 || (*text)[0] != '#') return std::nullopt;
  std::string_view digits = OdtShapeNumber::Trim(text->substr(1));
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // Red is the highest byte: "#FF8000" gives 1, 128/255 and 0. Either letter case is read.
  return OdtColor{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

std::string OdtShapeStyle::Hex(const OdtColor& color) {
  auto channel = [](double c) {
    double r = std::nearbyint(c * 255);
    if (!std::isfinite(r)) return std::int64_t{0};
    // The bound keeps the cast and the packing within int64; a channel that is not finite has
    // already become 0.
    return static_cast<std::int64_t>(std::clamp(r, -1e9, 1e9));
  };
  std::int64_t packed = channel(color.R) * 65536 + channel(color.G) * 256 + channel(color.B);
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(packed & 0xFFFFFF), 16);
  std::string hex(buffer, end);
  // to_chars writes no leading zeros, so blue comes back as "ff" and needs four in front.
  return "#" + std::string(6 - std::min<std::size_t>(hex.size(), 6), '0') + hex;
}

std::vector<WordPoint> OdtShapeStyle::Flatten(const WordShapeSubpath& subpath) {
  std::vector<WordPoint> points{{subpath.StartX, subpath.StartY}};
  for (const auto& s : subpath.Segments) {
    if (!s.IsCurve) {
      points.push_back({s.X, s.Y});
      continue;
    }
    // Taken by value, because the push_back calls below can move the vector's storage.
    const WordPoint p0 = points.back();
    for (int i = 1; i <= 16; ++i) {
      // Cubic Bézier weights. At i = 16 t is exactly 1, so the last point is the segment's own end
      // and the next segment starts from it.
      const double t = i / 16.0, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      points.push_back({a * p0.X + b * s.Control1X + c * s.Control2X + d * s.X,
                        a * p0.Y + b * s.Control1Y + c * s.Control2Y + d * s.Y});
    }
  }
  return points;
}

}  // namespace orv::viewer
