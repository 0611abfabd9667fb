/*
 * Reads DrawingML fill and outline elements into a small model and then writes that model onto a
 * WordShape. The work has two stages: Apply lays one element over the value inherited so far and
 * can be repeated from the most general source to the most specific, and ApplyTo converts the
 * result once at the end. Colours are resolved against the theme in the first stage, so the second
 * needs no theme. The shape's size, rotation and flips must already be set when a fill is written,
 * because tiles and gradient angles are computed from them. Outlines reuse the fill code for their
 * colour.
 */
#include "viewer/docx_html/docx_shape_paint.h"

#include <algorithm>

#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_preset_pattern.h"

namespace orv::viewer {
namespace {

// Passes null through, so lookups can be nested, as in Kid(Kid(x, "stretch"), "fillRect"), with no
// check in between. Only direct children are searched and the first match wins.
const WordXmlElement* Kid(const WordXmlElement* element, std::string_view name) {
  if (element == nullptr) return nullptr;
  for (const WordXmlElement& child : element->Elements()) {
    if (child.LocalName() == name) return &child;
  }
  return nullptr;
}

// The attribute is looked up with an empty namespace, so even the blip's embed is found only on an
// element whose namespaces have been removed.
std::optional<std::string_view> Text(const WordXmlElement* element, std::string_view name) {
  if (element == nullptr) return std::nullopt;
  return element->AttributeValue({}, name);
}

// A number attribute, 0 when missing or unreadable.
double Number(const WordXmlElement* element, std::string_view name) {
  const auto text = Text(element, name);
  return text ? DocxDrawingNumbers::ParseDouble(*text, true).value_or(0) : 0;
}

// A missing attribute counts as off, as does any spelling other than these two.
bool IsOn(std::optional<std::string_view> text) { return text && (*text == "1" || *text == "true"); }

// Merges by part: stops, direction and rotWithShape are each taken from the element when it has
// them and otherwise from the current fill, provided that is a gradient too. An element with only
// a lin child thus turns an inherited gradient and keeps its colours.
DocxShapeFill Gradient(const DocxShapeFill& current, const WordXmlElement& element, const DocxTheme* theme,
                       std::optional<std::string_view> placeholder) {
  const DocxShapeFill* previous = current.Kind == DocxShapeFill::FillKind::Gradient ? &current : nullptr;
  DocxShapeFill fill;
  fill.Kind = DocxShapeFill::FillKind::Gradient;
  if (const WordXmlElement* list = Kid(&element, "gsLst")) {
    for (const WordXmlElement& gs : list->Elements()) {
      if (gs.LocalName() != "gs") continue;
      auto color = DocxDrawingColor::Resolve(&gs, theme, placeholder);
      // A stop whose colour cannot be resolved is left out instead of being painted in some
      // default colour.
      if (!color) continue;
      // Positions are in 100000ths, so 50000 becomes 0.5; values outside the range are pulled to 0
      // or 1.
      fill.Stops.push_back({std::clamp(Number(&gs, "pos") / 100000, 0.0, 1.0), std::move(*color)});
    }
    // The order matters later: ApplyTo takes the first stop as the plain fill colour, and an
    // outline picks its single colour by index.
    std::sort(fill.Stops.begin(), fill.Stops.end(),
              [](const auto& a, const auto& b) { return a.Position < b.Position; });
  } else if (previous != nullptr) {
    fill.Stops = previous->Stops;
  }
  // A direction is replaced as a whole. A new lin does not carry over an inherited path kind or
  // focus, so a radial gradient becomes linear. Angles are in 60000ths of a degree: 5400000 is 90.
  if (const WordXmlElement* lin = Kid(&element, "lin")) {
    fill.AngleGiven = true;
    fill.Angle = Number(lin, "ang") / 60000;
  } else if (const WordXmlElement* path = Kid(&element, "path")) {
    fill.PathKind = std::string(Text(path, "path").value_or("circle"));
    const WordXmlElement* to = Kid(path, "fillToRect");
    // The focus is the middle of the fillToRect, whose right and bottom values are insets from the
    // far edge. With l and r both 50000, or both missing, it is 0.5; with l 100000 and r 0 it is
    // 1.
    fill.FocusX = std::clamp((Number(to, "l") + 100000 - Number(to, "r")) * 0.5 / 100000, 0.0, 1.0);
    fill.FocusY = std::clamp((Number(to, "t") + 100000 - Number(to, "b")) * 0.5 / 100000, 0.0, 1.0);
  } else if (previous != nullptr) {
    fill.AngleGiven = previous->AngleGiven;
    fill.Angle = previous->Angle;
    fill.PathKind = previous->PathKind;
    fill.FocusX = previous->FocusX;
    fill.FocusY = previous->FocusY;
  }
  if (const auto rotate = Text(&element, "rotWithShape")) {
    fill.RotateGiven = true;
    fill.Rotate = IsOn(rotate);
  } else if (previous != nullptr) {
    fill.RotateGiven = previous->RotateGiven;
    fill.Rotate = previous->Rotate;
  }
  // Without a usable stop the whole element is ignored, including any direction read above, and
  // the inherited fill stays.
  return fill.Stops.empty() ? current : fill;
}

}  // namespace

const DocxShapeFill& DocxShapeFill::Default() {
  static const DocxShapeFill fill;
  return fill;
}

// Returns a new value and leaves the current one untouched. A null element, an unknown name or a
// colour that cannot be resolved means no change, while noFill actively removes what was
// inherited.
DocxShapeFill DocxShapeFill::Apply(const DocxShapeFill& current, const WordXmlElement* element,
                                   const DocxTheme* theme, std::optional<std::string_view> placeholder,
                                   const DocxShapeFill* group_fill) {
  if (element == nullptr) return current;
  const std::string_view name = element->LocalName();
  if (name == "noFill") return Default();
  if (name == "solidFill") {
    auto color = DocxDrawingColor::Resolve(element, theme, placeholder);
    if (!color) return current;
    DocxShapeFill fill;
    fill.Kind = FillKind::Solid;
    fill.Color = std::move(*color);
    return fill;
  }
  // Takes the fill of the enclosing group when the caller has one to offer; outlines pass null
  // here.
  if (name == "grpFill") return group_fill != nullptr ? *group_fill : current;
  if (name == "pattFill") {
    DocxShapeFill fill;
    fill.Kind = FillKind::Pattern;
    if (const auto prst = Text(element, "prst")) fill.PatternPreset = std::string(*prst);
    // Either colour may stay empty; ApplyTo then leaves out the part that depends on it.
    fill.Foreground = DocxDrawingColor::Resolve(Kid(element, "fgClr"), theme, placeholder);
    fill.Background = DocxDrawingColor::Resolve(Kid(element, "bgClr"), theme, placeholder);
    return fill;
  }
  if (name == "blipFill") {
    const auto embed = Text(Kid(element, "blip"), "embed");
    if (!embed || embed->empty()) return current;
    DocxShapeFill fill;
    fill.Kind = FillKind::Picture;
    fill.PictureId = std::string(*embed);
    // Only the pointer is kept, because the layout depends on the shape and is worked out in
    // ApplyTo. The XML document must therefore stay alive until then.
    fill.PictureElement = element;
    return fill;
  }
  if (name == "gradFill") return Gradient(current, *element, theme, placeholder);
  return current;
}

// Writes only the fields that belong to the fill's kind, and nothing at all for None, so values
// already in the shape remain unless they are overwritten here.
void DocxShapeFill::ApplyTo(const DocxShapeFill& fill, WordShape& shape, const DocxPictureIdResolver& ids,
                            const DocxPictureSizeResolver& sizes) {
  switch (fill.Kind) {
    case FillKind::Solid:
      shape.FillColor = fill.Color.Css;
      shape.FillOpacity = fill.Color.Opacity;
      break;
    case FillKind::Gradient: {
      // Colours and opacities go into two parallel lists, so entry i of one belongs to entry i of
      // the other.
      std::vector<WordShapeGradientStop> stops;
      std::vector<double> opacities;
      for (const Stop& stop : fill.Stops) {
        stops.push_back({stop.Color.Css, stop.Position});
        opacities.push_back(stop.Color.Opacity);
      }
      shape.GradientStops = std::move(stops);
      shape.StopOpacities = std::move(opacities);
      // Needs at least one stop. Gradient keeps that rule by returning the previous fill when it
      // has none.
      shape.FillColor = fill.Stops.front().Color.Css;
      shape.RadialGradient = fill.PathKind == "circle";
      shape.RectangularGradient = fill.PathKind == "rect" || fill.PathKind == "shape";
      shape.FocusX = fill.FocusX;
      shape.FocusY = fill.FocusY;
      // With a rotation of 30 and an angle of 90, a gradient that stays fixed on the page is
      // written as 60. One flip reverses the sense of rotation and gives 120; two flips cancel out
      // and give 60 again.
      double angle = fill.Angle;
      // A gradient that does not turn with the shape is turned back by the shape's rotation (mirrored: forward).
      if (fill.RotateGiven && !fill.Rotate) angle += shape.FlipH != shape.FlipV ? shape.Rotation : -shape.Rotation;
      shape.GradientAngle = angle;
      break;
    }
    case FillKind::Pattern:
      // The pattern needs both a foreground and a known preset. If either is missing, the
      // background alone is still applied as a plain fill.
      if (fill.Foreground) {
        if (auto rows = DocxPresetPattern::Rows(fill.PatternPreset)) {
          shape.Pattern = WordShapePattern{fill.Foreground->Css, fill.Foreground->Opacity, std::move(*rows)};
        }
      }
      if (fill.Background) {
        shape.FillColor = fill.Background->Css;
        shape.FillOpacity = fill.Background->Opacity;
      }
      break;
    case FillKind::Picture: {
      const std::string id = fill.PictureId.value_or("");
      shape.FillPictureId = ids ? ids(id) : std::nullopt;
      if (fill.PictureElement != nullptr) {
        // The size lookup is passed as a callback, so it runs only for a tiled picture. It is used
        // within this call, which is why capturing by reference holds.
        shape.PictureFill = PictureFill(*fill.PictureElement, shape, [&]() -> std::optional<std::pair<double, double>> {
          return sizes ? sizes(id) : std::nullopt;
        });
      }
      break;
    }
    case FillKind::None:
      break;
  }
}

WordShapePictureFill DocxShapeFill::PictureFill(const WordXmlElement& blip_fill, const WordShape& shape,
                                                const std::function<std::optional<std::pair<double, double>>()>& size) {
  WordShapePictureFill layout;
  if (const WordXmlElement* alpha = Kid(Kid(&blip_fill, "blip"), "alphaModFix")) {
    layout.Opacity = Number(alpha, "amt") / 100000;
  }
  const WordXmlElement* tile = Kid(&blip_fill, "tile");
  // A tile of unknown picture size cannot be laid out, so that case drops through to the stretch
  // layout below.
  const auto picture_size = tile != nullptr && size ? size() : std::nullopt;
  if (tile != nullptr && picture_size) {
    // A missing scale means 1; the presence check is needed because Number would return 0 for it.
    const double sx = Text(tile, "sx") ? Number(tile, "sx") / 100000 : 1;
    const double sy = Text(tile, "sy") ? Number(tile, "sy") / 100000 : 1;
    // The lower bound keeps the tile size above zero for a zero or negative scale.
    layout.TileWidth = std::max(0.01, sx * picture_size->first);
    layout.TileHeight = std::max(0.01, sy * picture_size->second);
    const std::string_view algn = Text(tile, "algn").value_or("tl");
    // Alignment shares out the space left beside one tile. For a shape 100 wide and a tile 30
    // wide, that is 70: "ctr" starts at 35, "r" at 70 and "tl" at 0. A tile larger than the shape
    // gives a negative start.
    const double free_x = shape.WidthPt - layout.TileWidth, free_y = shape.HeightPt - layout.TileHeight;
    if (algn == "t" || algn == "ctr" || algn == "b") layout.TileX = free_x / 2;
    else if (algn == "tr" || algn == "r" || algn == "br") layout.TileX = free_x;
    if (algn == "l" || algn == "ctr" || algn == "r") layout.TileY = free_y / 2;
    else if (algn == "bl" || algn == "b" || algn == "br") layout.TileY = free_y;
    // The offsets are in EMU, 12700 to the point, and are added after the alignment.
    layout.TileX += Number(tile, "tx") / 12700;
    layout.TileY += Number(tile, "ty") / 12700;
    layout.Tiled = true;
    return layout;
  }
  const WordXmlElement* rect = Kid(Kid(&blip_fill, "stretch"), "fillRect");
  // Insets are fractions of the shape, 25000 being 0.25, and are not clamped, so negative ones
  // pass through. Without a fillRect they are all 0 and the picture covers the whole shape.
  layout.FillLeft = Number(rect, "l") / 100000;
  layout.FillTop = Number(rect, "t") / 100000;
  layout.FillRight = Number(rect, "r") / 100000;
  layout.FillBottom = Number(rect, "b") / 100000;
  return layout;
}

// Changes the line in place and touches only what the outline states, so calling it for one
// outline after another lets later ones override earlier ones property by property.
void DocxShapeLine::Apply(DocxShapeLine& line, const WordXmlElement& outline, const DocxTheme* theme,
                          std::optional<std::string_view> placeholder) {
  if (Text(&outline, "w")) {
    line.WidthGiven = true;
    line.Width = Number(&outline, "w");
  }
  if (const auto cap = Text(&outline, "cap")) line.Cap = std::string(*cap);
  for (const WordXmlElement& child : outline.Elements()) {
    const std::string_view name = child.LocalName();
    if (name != "noFill" && name != "solidFill" && name != "gradFill" && name != "pattFill") continue;
    // A patterned line is reduced to one solid colour, the background if it resolves and otherwise
    // the foreground. If neither does, the inherited fill stays.
    if (name == "pattFill") {
      auto color = DocxDrawingColor::Resolve(Kid(&child, "bgClr"), theme, placeholder);
      if (!color) color = DocxDrawingColor::Resolve(Kid(&child, "fgClr"), theme, placeholder);
      if (color) {
        DocxShapeFill fill;
        fill.Kind = DocxShapeFill::FillKind::Solid;
        fill.Color = std::move(*color);
        line.Fill = std::move(fill);
      }
    } else {
      line.Fill = DocxShapeFill::Apply(line.Fill, &child, theme, placeholder, nullptr);
    }
    // Only the first fill child counts; children of other kinds were skipped before reaching this
    // point.
    break;
  }
  if (const auto dash = Text(Kid(&outline, "prstDash"), "val")) line.PresetDash = std::string(*dash);
  if (const WordXmlElement* custom = Kid(&outline, "custDash")) {
    std::vector<std::pair<double, double>> pairs;
    for (const WordXmlElement& ds : custom->Elements()) {
      if (ds.LocalName() == "ds") pairs.emplace_back(DashPercent(Text(&ds, "d")), DashPercent(Text(&ds, "sp")));
    }
    // An empty custom list does not erase an inherited one.
    if (!pairs.empty()) line.CustomDash = std::move(pairs);
  }
  // Type, width and length are merged separately, so an outline can change the arrow type and keep
  // an inherited size.
  const auto ends = [](const WordXmlElement* end, std::optional<std::string>& type, std::optional<std::string>& w,
                       std::optional<std::string>& len) {
    if (end == nullptr) return;
    if (const auto t = Text(end, "type")) type = std::string(*t);
    if (const auto t = Text(end, "w")) w = std::string(*t);
    if (const auto t = Text(end, "len")) len = std::string(*t);
  };
  ends(Kid(&outline, "headEnd"), line.HeadType, line.HeadWidth, line.HeadLength);
  ends(Kid(&outline, "tailEnd"), line.TailType, line.TailWidth, line.TailLength);
}

void DocxShapeLine::ApplyTo(const DocxShapeLine& line, WordShape& shape) {
  std::optional<DocxResolvedColor> color;
  if (line.Fill.Kind == DocxShapeFill::FillKind::Solid) {
    color = line.Fill.Color;
  } else if (line.Fill.Kind == DocxShapeFill::FillKind::Gradient && !line.Fill.Stops.empty()) {
    // A line gets a single colour, so a gradient is represented by its second stop when it has
    // three or more and by its first otherwise.
    color = line.Fill.Stops[line.Fill.Stops.size() > 2 ? 1 : 0].Color;
  }
  // From EMU to points: 9525 becomes 0.75. The width is written before the colour check, so it is
  // set even for a line that is not drawn.
  shape.LineWidthPt = line.WidthGiven ? line.Width / 12700 : 0;
  if (!color) {
    shape.LineColor.reset();
    return;
  }
  shape.LineColor = color->Css;
  shape.LineOpacity = color->Opacity;
  // The number serves two purposes: it is cast to WordShapeLineCap, whose values must keep this
  // order, and it tells Dash how far the caps reach.
  const std::int32_t cap = line.Cap == "rnd" ? 1 : line.Cap == "sq" ? 2 : 0;
  shape.LineCap = static_cast<WordShapeLineCap>(cap);
  shape.Dash = line.Dash(cap).value_or(std::vector<double>{});
  const auto optional_view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  shape.StartArrow = End(optional_view(line.HeadType), optional_view(line.HeadWidth), optional_view(line.HeadLength));
  shape.EndArrow = End(optional_view(line.TailType), optional_view(line.TailWidth), optional_view(line.TailLength));
}

// Returns alternating dash and gap lengths in multiples of the line width, or no value for a solid
// line. The custom list is consulted only when there is no preset or the preset is "solid".
std::optional<std::vector<double>> DocxShapeLine::Dash(std::int32_t cap) const {
  if (!PresetDash || *PresetDash == "solid") {
    if (!CustomDash) return std::nullopt;
    std::vector<double> array;
    for (auto [dash, space] : *CustomDash) {
      // A round cap lengthens each dash, so 3 and 1 become 2.01 and 1.99, with the same period.
      // Dashes shorter than 1 are left alone, as they would turn negative. The pair is a copy, so
      // the stored list does not change.
      if (cap == 1 && dash >= 1) dash -= 0.99, space += 0.99;
      array.push_back(dash);
      array.push_back(space);
    }
    return array;
  }
  const std::string& p = *PresetDash;
  // These starting values are the pattern for "dash" and for any name not listed below.
  double d = 4, s = 3;
  int dots = 0;
  if (p == "dot") d = 1, s = 3;
  else if (p == "lgDash") d = 8, s = 3;
  else if (p == "sysDot") d = 1, s = 1;
  else if (p == "sysDash") d = 3, s = 1;
  else if (p == "dashDot") d = 4, s = 3, dots = 1;
  else if (p == "lgDashDot") d = 8, s = 3, dots = 1;
  else if (p == "sysDashDot") d = 3, s = 1, dots = 1;
  else if (p == "lgDashDotDot") d = 8, s = 3, dots = 2;
  else if (p == "sysDashDotDot") d = 3, s = 1, dots = 2;
  double dot = 1;
  // Round and square caps reach 0.99 widths past each end: dashes shrink and gaps grow by that much.
  if (cap == 1 || cap == 2) {
    // For "dashDot" with round caps, 4 3 1 3 becomes 3.01 3.99 0.01 3.99: the dot shrinks to
    // almost nothing and the cap draws it.
    s += 0.99;
    if (d >= 1) d -= 0.99;
    if (dots > 0) dot -= 0.99;
  }
  // Each dot brings its own gap, so the list always has an even count; "lgDashDotDot" with flat
  // caps gives 8 3 1 3 1 3.
  std::vector<double> array = {d, s};
  for (int i = 0; i < dots; ++i) {
    array.push_back(dot);
    array.push_back(s);
  }
  return array;
}

// Accepts both notations: "300%" and "300000" each give 3 line widths. Missing or unreadable text
// gives 0.
double DocxShapeLine::DashPercent(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (!t.empty() && t.back() == '%') {
    t.remove_suffix(1);
    const auto value = DocxDrawingNumbers::ParseInt32(t);
    return value ? *value / 100.0 : 0;
  }
  const auto value = DocxDrawingNumbers::ParseInt32(t);
  return value ? *value / 100000.0 : 0;
}

WordLineEndStyle DocxShapeLine::End(std::optional<std::string_view> type, std::optional<std::string_view> width,
                                    std::optional<std::string_view> length) {
  WordLineEndStyle end;
  const std::string_view t = type.value_or("");
  end.Type = t == "triangle" ? WordLineEndType::Triangle
             : t == "stealth" ? WordLineEndType::Stealth
             : t == "diamond" ? WordLineEndType::Diamond
             : t == "oval"    ? WordLineEndType::Oval
             : t == "arrow"   ? WordLineEndType::Arrow
                              : WordLineEndType::None;
  // An empty optional equals neither string, so a missing size gets the middle value 1, just like
  // "med" or an unknown word.
  const auto size = [](std::optional<std::string_view> s) { return s == "sm" ? 0 : s == "lg" ? 2 : 1; };
  end.Width = size(width);
  end.Length = size(length);
  return end;
}

}  // namespace orv::viewer
