/*
 * Turns DrawingML shape definitions into subpaths measured in points. DocxPresetTable parses a
 * compiled-in definition file and indexes it by name, and the DefinitionPaths overloads reduce a
 * shape's own adjust values to a list of named formulas for PathsWithGuides. That method fills
 * Guides in a fixed order, adjust values before guide formulas, because a formula sees only what
 * was set earlier. PolygonBuilder then draws each path in the definition's units, and Scale
 * converts it to points afterwards.
 */
#include "viewer/docx_html/docx_shape_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>

#include "base/errors.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

constexpr double kAngleUnits = 3437746.770784939;  // 60000ths of a degree per radian
constexpr double kPi = std::numbers::pi;

// The first child of that local name, any namespace.
const WordXmlElement* Kid(const WordXmlElement& element, std::string_view name) {
  for (const WordXmlElement& child : element.Elements()) {
    if (child.LocalName() == name) return &child;
  }
  return nullptr;
}

// Reads an attribute that has no namespace; none means it is absent, and the callers choose the
// default.
std::optional<std::string_view> Text(const WordXmlElement& element, std::string_view name) {
  return element.AttributeValue({}, name);
}

// Both NaN and the infinities become 0.
double Finite(double value) { return std::isfinite(value) ? value : 0; }

// The tolerance is relative but never below 1e-9: at coordinates around 914400 it is about 0.0009,
// which absorbs the rounding of trigonometric guides.
bool Near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)}); }

// Converts the angle of a ray from the ellipse's centre into the parameter of the point it hits,
// in radians from 0 up to a full turn. With wr 2 and hr 1, 45 degrees becomes about 63.4: the
// point (2 cos t, sin t) is then (0.894, 0.894), which lies on the 45 degree ray.
double CircleAngle(double degrees, double wr, double hr) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360;
  // Adding 360 to a tiny negative remainder can round to exactly 360.
  if (d >= 360) d = 0;
  // Stretching does not move the axis directions. Returning them directly avoids the rounding of
  // sin and cos, which could push the angle into the neighbouring sector.
  if (d == 0 || d == 90 || d == 180 || d == 270) return d * kPi / 180;
  const double r = d * kPi / 180;
  const double sx = wr * std::sin(r), cx = hr * std::cos(r);
  if (sx == 0 && cx == 0) return 0;
  double t = std::atan2(sx, cx);
  if (t < 0) t += 2 * kPi;
  return t;
}

// Appends one cubic for a piece of the unit circle. Its handles follow the tangents at both ends
// with length 4/3 tan(delta/4), about 0.1755 for 30 degrees. Pieces of no length are dropped, so
// an arc ending on a sector border leaves no empty curve.
void UnitPiece(double u0, double u1, std::vector<WordShapeSegment>& out) {
  if (std::abs(u1 - u0) <= 1e-12) return;
  const double delta = u1 - u0;
  // Outside zero to a quarter turn the handles collapse onto the end points and the piece becomes
  // a straight line.
  const double k = delta >= 0 && delta <= kPi / 2 ? 4.0 / 3.0 * std::tan(delta / 4) : 0;
  const double c0 = std::cos(u0), s0 = std::sin(u0), c1 = std::cos(u1), s1 = std::sin(u1);
  out.push_back(WordShapeSegment::Curve(c0 - k * s0, s0 + k * c0, c1 + k * s1, s1 - k * c1, c1, s1));
}

// Cubic pieces of the unit circle from t0 to t1 (counter-wise wrapping past 0), at most one per 30 degrees.
void UnitEllipseSegment(double t0, double t1, std::vector<WordShapeSegment>& out) {
  // An angle within rounding of a full turn counts as 0, otherwise it would fall into the last
  // sector instead of the first.
  const auto norm = [](double t) { return t < 0 || t >= 2 * kPi - 1e-12 ? 0.0 : t; };
  t0 = norm(t0);
  t1 = norm(t1);
  // Equal ends mean no arc here, so a full circle has to arrive as two halves; Arc splits it.
  if (std::abs(t0 - t1) <= 1e-12) return;
  constexpr double kSector = kPi / 6;
  const int s0 = static_cast<int>(std::floor(t0 / kSector)) % 12;
  const int s1 = static_cast<int>(std::floor(t1 / kSector)) % 12;
  // In one sector with t0 beyond t1 the arc runs almost all the way round, so that case goes on to
  // the loop below.
  if (s0 == s1 && t0 < t1) {
    UnitPiece(t0, t1, out);
    return;
  }
  // The cuts lie on multiples of 30 degrees, not at equal steps from the start: 10 to 100 degrees
  // gives 10-30, 30-60, 60-90 and 90-100.
  UnitPiece(t0, (s0 + 1) * kSector, out);
  for (int s = (s0 + 1) % 12; s != s1; s = (s + 1) % 12) UnitPiece(s * kSector, (s + 1) * kSector, out);
  UnitPiece(s1 * kSector, t1, out);
}

}  // namespace

// --- preset tables ---------------------------------------------------------------------------------------------

DocxPresetTable DocxPresetTable::Build(std::optional<std::span<const std::uint8_t>> resource,
                                       std::string_view file_name) {
  DocxPresetTable table;
  table.file_name_ = std::string(file_name);
  // Without a resource document_ stays unset, which is what makes Find throw later.
  if (!resource) return table;
  WordXmlReader reader = WordDocumentXml::CreateReader(*resource, false, true);
  std::optional<WordXmlDocument> loaded = WordDocumentXml::LoadUntilFirstError(reader);
  if (!loaded || loaded->Root() == nullptr) {
    // An unreadable resource gets a placeholder root, so lookups report unknown names instead of a
    // missing file.
    table.document_ = WordXmlDocument::WithRoot("empty");
    return table;
  }
  table.document_ = DocxNamespaceFreeCopy::Of(*loaded->Root());
  for (const WordXmlElement& entry : table.document_->Root()->Elements()) {
    // The entries point into document_, so the two must live and move together. If a name occurs
    // twice, the later definition wins.
    table.entries_[std::string(entry.LocalName())] = &entry;
  }
  return table;
}

const WordXmlElement* DocxPresetTable::Find(std::string_view name) const {
  // A missing resource throws, while an unknown name is an ordinary null result.
  if (!document_) throw base::InvalidOperationError(file_name_ + " resource is missing");
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::string_view> DocxPresetTable::Names() const {
  // The views refer to the table's own keys and last as long as the table.
  std::vector<std::string_view> names;
  for (const auto& [name, element] : entries_) names.push_back(name);
  return names;
}

const DocxPresetTable& DocxShapeGeometry::LoadPresets() {
  // Parsed on the first call and shared from then on; the language makes this initialisation
  // thread-safe.
  static const DocxPresetTable table = DocxPresetTable::Build(PresetShapeResource(), "presetShapeDefinitions.xml");
  return table;
}

const DocxPresetTable& DocxShapeGeometry::LoadTextWarps() {
  // Kept apart from the shapes, so a caller decides which of the two tables a name is looked up
  // in.
  static const DocxPresetTable table = DocxPresetTable::Build(TextWarpResource(), "presetTextWarpDefinitions.xml");
  return table;
}

const WordXmlElement* DocxShapeGeometry::Preset(std::optional<std::string_view> name) {
  // A shape without a preset name returns here without causing the table to be parsed.
  if (!name) return nullptr;
  return LoadPresets().Find(*name);
}

// --- guides ----------------------------------------------------------------------------------------------------

void DocxShapeGeometry::Guides::Set(std::string_view name, double value) {
  // A later guide replaces an earlier one of the same name. Making the value finite here keeps one
  // overflow from spreading through every formula that uses it.
  values_.insert_or_assign(std::string(name), Finite(value));
}

// Resolves an operand in the order built-in name, number, stored guide. A stored guide that shares
// a built-in name is therefore never read, and an unknown token counts as 0.
double DocxShapeGeometry::Guides::Value(std::optional<std::string_view> token) const {
  if (!token || token->empty()) return 0;
  const std::string_view t = *token;
  const double w = width_, h = height_, ss = std::min(w, h), ls = std::max(w, h);
  struct Builtin {
    std::string_view name;
    double value;
  };
  // Lengths are fractions of the width, the height or their shorter side, in the units of the
  // extents. The cd names are angles in 60000ths of a degree: cd4 is 5400000, or 90 degrees.
  const Builtin builtins[] = {
      {"l", 0},           {"t", 0},          {"r", w},          {"w", w},          {"b", h},
      {"h", h},           {"hc", w / 2},     {"vc", h / 2},     {"ss", ss},        {"ls", ls},
      {"wd2", w / 2},     {"hd2", h / 2},    {"wd3", w / 3},    {"hd3", h / 3},    {"wd4", w / 4},
      {"hd4", h / 4},     {"wd5", w / 5},    {"hd5", h / 5},    {"wd6", w / 6},    {"hd6", h / 6},
      {"wd8", w / 8},     {"hd8", h / 8},    {"wd10", w / 10},  {"hd10", h / 10},  {"wd12", w / 12},
      {"wd32", w / 32},   {"ssd2", ss / 2},  {"ssd4", ss / 4},  {"ssd6", ss / 6},  {"ssd8", ss / 8},
      {"ssd16", ss / 16}, {"ssd32", ss / 32}, {"cd2", 10800000}, {"cd3", 7200000}, {"cd4", 5400000},
      {"cd8", 2700000},   {"3cd4", 16200000}, {"3cd8", 8100000}, {"5cd8", 13500000}, {"7cd8", 18900000},
  };
  for (const Builtin& b : builtins) {
    if (b.name == t) return Finite(b.value);
  }
  if (const auto number = DocxDrawingNumbers::ParseDouble(t, false)) return *number;
  const auto it = values_.find(t);
  return it == values_.end() ? 0 : it->second;
}

double DocxShapeGeometry::Guides::Evaluate(std::string_view formula) const {
  std::string_view pieces[4];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < formula.size() && count < 4) {
    while (i < formula.size() && std::isspace(static_cast<unsigned char>(formula[i]))) ++i;
    const std::size_t start = i;
    while (i < formula.size() && !std::isspace(static_cast<unsigned char>(formula[i]))) ++i;
    // Trailing blanks end the scan without a token, which this test keeps from being counted.
    if (i > start) pieces[count++] = formula.substr(start, i - start);
  }
  if (count == 0) return 0;
  const std::string_view op = pieces[0];
  const double x = count > 1 ? Value(pieces[1]) : 0;
  const double y = count > 2 ? Value(pieces[2]) : 0;
  const double z = count > 3 ? Value(pieces[3]) : 0;
  double result = 0;
  // A zero divisor gives 0, as does an unknown operator. For at2 the x operand comes first and the
  // result is in 60000ths of a degree, so "at2 1 1" is 2700000; cos, sin and tan take the angle
  // second. The pin operator limits y to the range x to z: 0, 70000, 50000 gives 50000.
  if (op == "*/") result = z == 0 ? 0 : x * y / z;
  else if (op == "+-") result = x + y - z;
  else if (op == "+/") result = z == 0 ? 0 : (x + y) / z;
  else if (op == "?:" || op == "ifelse") result = x > 0 ? y : z;
  else if (op == "abs") result = std::abs(x);
  else if (op == "at2") result = std::atan2(y, x) * kAngleUnits;
  else if (op == "cat2") result = x * std::cos(std::atan2(z, y));
  else if (op == "sat2") result = x * std::sin(std::atan2(z, y));
  else if (op == "cos") result = x * std::cos(y / kAngleUnits);
  else if (op == "sin") result = x * std::sin(y / kAngleUnits);
  else if (op == "tan") result = x * std::tan(y / kAngleUnits);
  else if (op == "max") result = std::max(x, y);
  else if (op == "min") result = std::min(x, y);
  else if (op == "mod") result = std::sqrt(x * x + y * y + z * z);
  else if (op == "pin") result = x > y ? x : (y < z ? y : z);
  else if (op == "sqrt") result = x > 0 ? std::sqrt(x) : 0;
  else if (op == "val") result = x;
  return Finite(result);
}

// --- subpaths --------------------------------------------------------------------------------------------------

void DocxShapeGeometry::PolygonBuilder::Begin(double x, double y) {
  // Replaces an open subpath without storing it, so callers run Finish first. From here on x_ and
  // y_ hold the pen position, from which quadratics and arcs are computed.
  current_ = WordShapeSubpath{};
  current_->StartX = x;
  current_->StartY = y;
  x_ = x;
  y_ = y;
}

void DocxShapeGeometry::PolygonBuilder::Line(double x, double y) {
  // With no subpath open, as after Close, the target point only becomes the start of a new one and
  // no segment is drawn.
  if (!current_) {
    Begin(x, y);
    return;
  }
  current_->Segments.push_back(WordShapeSegment::Line(x, y));
  x_ = x;
  y_ = y;
}

void DocxShapeGeometry::PolygonBuilder::Cubic(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  if (!current_) {
    Begin(x, y);
    return;
  }
  current_->Segments.push_back(WordShapeSegment::Curve(c1x, c1y, c2x, c2y, x, y));
  x_ = x;
  y_ = y;
}

void DocxShapeGeometry::PolygonBuilder::Quadratic(double cx, double cy, double x, double y) {
  // Raises the quadratic to an equal cubic: each control point lies two thirds of the way from its
  // end point to the quadratic's one. From 0 to 6 with control 3, the cubic's controls are 2 and
  // 4.
  Cubic(x_ + 2.0 / 3.0 * (cx - x_), y_ + 2.0 / 3.0 * (cy - y_), x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y),
        x, y);
}

void DocxShapeGeometry::PolygonBuilder::Arc(double wr, double hr, double start_degrees, double swing_degrees) {
  // An arc gives no start point of its own; it continues from the pen, so without an open subpath
  // there is nowhere to place it.
  if (!current_ || (wr == 0 && hr == 0)) return;
  const double swing = std::clamp(swing_degrees, -360.0, 360.0);
  double a0 = start_degrees, a1 = start_degrees + swing;
  // The pieces are built with rising angles whatever the direction; a negative swing is turned
  // round again further down.
  if (swing < 0) std::swap(a0, a1);
  std::vector<std::pair<double, double>> pieces;
  if (swing == 360 || swing == -360) {
    // A full turn would start and end at the same angle and vanish, so it is halved: 0 to 360 adds
    // 0-180 here and leaves 180-360 for the line after the loop.
    for (double g = a0 + 180; a1 > g; g = a0 + 180) {
      pieces.emplace_back(a0, g);
      a0 = g;
    }
  }
  pieces.emplace_back(a0, a1);
  std::vector<WordShapeSegment> unit;
  double start_x = 0, start_y = 0;
  bool first = true;
  for (const auto& [p0, p1] : pieces) {
    const double t0 = CircleAngle(p0, wr, hr), t1 = CircleAngle(p1, wr, hr);
    // Segments store only their end points, so the start of the first piece is kept separately. It
    // wraps a full turn to 0 as UnitEllipseSegment does, so both begin at the same point.
    if (first) {
      start_x = std::cos(t0 < 0 || t0 >= 2 * kPi - 1e-12 ? 0 : t0);
      start_y = std::sin(t0 < 0 || t0 >= 2 * kPi - 1e-12 ? 0 : t0);
      first = false;
    }
    UnitEllipseSegment(t0, t1, unit);
  }
  // A swing of zero produces no segments and leaves the pen where it was.
  if (unit.empty()) return;
  // Stretches the unit circle to the radii inside a box that begins at the origin. The box's
  // position does not matter, because the arc is shifted to the pen below.
  const auto map = [&](double& x, double& y) {
    x = wr * (x + 1);
    y = hr * (y + 1);
  };
  map(start_x, start_y);
  for (WordShapeSegment& s : unit) {
    map(s.Control1X, s.Control1Y);
    map(s.Control2X, s.Control2Y);
    map(s.X, s.Y);
  }
  if (swing < 0) {
    std::vector<WordShapeSegment> reversed;
    reversed.reserve(unit.size());
    // Walking backwards, each curve swaps its control points and ends where its predecessor ended;
    // the first one ends at the old start.
    for (std::size_t i = unit.size(); i-- > 0;) {
      const double end_x = i == 0 ? start_x : unit[i - 1].X;
      const double end_y = i == 0 ? start_y : unit[i - 1].Y;
      reversed.push_back(WordShapeSegment::Curve(unit[i].Control2X, unit[i].Control2Y, unit[i].Control1X,
                                                 unit[i].Control1Y, end_x, end_y));
    }
    // The reversed arc starts at the old end, which must be read before unit is replaced.
    start_x = unit.back().X;
    start_y = unit.back().Y;
    unit = std::move(reversed);
  }
  // The shift is taken once, before Cubic moves the pen. With the pen at (100, 50), radii 50,
  // start 180 and swing 90, the arc's start (0, 50) gives a shift of (100, 0), and the arc ends at
  // (150, 0).
  const double dx = x_ - start_x, dy = y_ - start_y;
  for (const WordShapeSegment& s : unit) {
    Cubic(s.Control1X + dx, s.Control1Y + dy, s.Control2X + dx, s.Control2Y + dy, s.X + dx, s.Y + dy);
  }
}

void DocxShapeGeometry::PolygonBuilder::Close() {
  // A subpath with a start but no segments is dropped.
  if (current_ && !current_->Segments.empty()) {
    current_->Closed = true;
    subpaths_.push_back(std::move(*current_));
  }
  current_.reset();
}

void DocxShapeGeometry::PolygonBuilder::Finish() {
  if (current_ && !current_->Segments.empty()) {
    // A subpath ended without a close command still counts as closed if the pen came back to its
    // start within the tolerance.
    current_->Closed = Near(x_, current_->StartX) && Near(y_, current_->StartY);
    subpaths_.push_back(std::move(*current_));
  }
  current_.reset();
}

// --- geometry --------------------------------------------------------------------------------------------------

double DocxShapeGeometry::Attribute(const WordXmlElement& element, std::string_view name) {
  // Absent and unreadable numbers both give 0, which the path loop takes as no size given.
  const auto text = Text(element, name);
  if (!text) return 0;
  return DocxDrawingNumbers::ParseDouble(*text, true).value_or(0);
}

// Coordinates that overflow (huge guides or sizes) become 0: one NaN in a path would break the whole SVG.
void DocxShapeGeometry::Scale(WordShapeSubpath& subpath, double sx, double sy) {
  const auto scale = [](double& v, double by) { v = Finite(v * by); };
  scale(subpath.StartX, sx);
  scale(subpath.StartY, sy);
  for (WordShapeSegment& s : subpath.Segments) {
    scale(s.Control1X, sx);
    scale(s.Control1Y, sy);
    scale(s.Control2X, sx);
    scale(s.Control2Y, sy);
    scale(s.X, sx);
    scale(s.Y, sy);
  }
}

std::optional<std::vector<WordShapePath>> DocxShapeGeometry::Paths(const WordXmlElement& geometry, double width,
                                                                   double height, double extent_x, double extent_y,
                                                                   DocxTextRectangle& text_rectangle) {
  return Paths(geometry, width, height, extent_x, extent_y, text_rectangle, LoadPresets());
}

std::optional<std::vector<WordShapePath>> DocxShapeGeometry::Paths(const WordXmlElement& geometry, double width,
                                                                   double height, double extent_x, double extent_y,
                                                                   DocxTextRectangle& text_rectangle,
                                                                   const DocxPresetTable& presets) {
  // Cleared before any early return, so that a caller never keeps the rectangle of an earlier
  // shape.
  text_rectangle = {};
  // A prstGeom only names a definition and carries its own adjust list. Any other geometry element
  // is itself the definition, and its adjust list is read from there, hence the null.
  if (geometry.LocalName() == "prstGeom") {
    const auto prst = Text(geometry, "prst");
    const WordXmlElement* definition = presets.Find(prst.value_or(""));
    if (!prst || definition == nullptr) return std::nullopt;
    return DefinitionPaths(*definition, Kid(geometry, "avLst"), width, height, extent_x, extent_y, text_rectangle);
  }
  return DefinitionPaths(geometry, nullptr, width, height, extent_x, extent_y, text_rectangle);
}

namespace {

// A shape's own adjust value replaces an earlier one of the same name.
void Remember(std::vector<std::pair<std::string, std::string>>& remembered, std::string_view name,
              std::string formula) {
  // The last value wins but keeps the place of the first, so names in the list stay unique.
  const auto it = std::find_if(remembered.begin(), remembered.end(), [&](const auto& r) { return r.first == name; });
  if (it != remembered.end()) it->second = std::move(formula);
  else remembered.emplace_back(std::string(name), std::move(formula));
}

}  // namespace

std::optional<std::vector<WordShapePath>> DocxShapeGeometry::DefinitionPaths(
    const WordXmlElement& definition, const WordXmlElement* own_adjust_list, double width, double height,
    double extent_x, double extent_y, DocxTextRectangle& text_rectangle) {
  std::vector<std::pair<std::string, std::string>> remembered;
  if (own_adjust_list != nullptr) {
    for (const WordXmlElement& gd : own_adjust_list->Elements()) {
      const auto name = Text(gd, "name");
      const auto fmla = Text(gd, "fmla");
      // An entry lacking a name or formula is skipped, which leaves the definition's default in
      // force.
      if (gd.LocalName() != "gd" || !name || !fmla) continue;
      Remember(remembered, *name, std::string(*fmla));
    }
  }
  return PathsWithGuides(definition, remembered, width, height, extent_x, extent_y, text_rectangle);
}

std::optional<std::vector<WordShapePath>> DocxShapeGeometry::DefinitionPaths(
    const WordXmlElement& definition, std::span<const WordPresetGuide> own_guides, double width, double height,
    double extent_x, double extent_y, DocxTextRectangle& text_rectangle) {
  std::vector<std::pair<std::string, std::string>> remembered;
  for (const WordPresetGuide& guide : own_guides) {
    // Skipping a value that is not finite keeps the default, whereas storing it would force the
    // adjust value to 0.
    if (!std::isfinite(guide.Value)) continue;
    char digits[32];
    // The shortest form that reads back as the same double fits well within 32 characters. Written
    // as a val formula, the number takes the same route as adjust values read from XML.
    const auto end = std::to_chars(digits, digits + sizeof digits, guide.Value).ptr;
    Remember(remembered, guide.Name, "val " + std::string(digits, end));
  }
  return PathsWithGuides(definition, remembered, width, height, extent_x, extent_y, text_rectangle);
}

std::optional<std::vector<WordShapePath>> DocxShapeGeometry::PathsWithGuides(
    const WordXmlElement& definition, const std::vector<std::pair<std::string, std::string>>& remembered,
    double width, double height, double extent_x, double extent_y, DocxTextRectangle& text_rectangle) {
  text_rectangle = {};
  // The negated test also catches NaN. The extents then follow from the size in points.
  if (!(extent_x > 0)) extent_x = width * 12700;
  if (!(extent_y > 0)) extent_y = height * 12700;
  const WordXmlElement* path_list = Kid(definition, "pathLst");
  if (path_list == nullptr) return std::nullopt;
  Guides guides(extent_x, extent_y);

  // The shape's own adjust values replace the definition's of the same name; undeclared ones still count.
  std::vector<bool> used(remembered.size(), false);
  if (const WordXmlElement* av = Kid(definition, "avLst")) {
    for (const WordXmlElement& gd : av->Elements()) {
      const auto name = Text(gd, "name");
      if (gd.LocalName() != "gd" || !name) continue;
      std::string formula(Text(gd, "fmla").value_or(""));
      // Each own value is used up by the first declaration it matches; a second declaration of
      // that name keeps its own formula.
      for (std::size_t i = 0; i < remembered.size(); ++i) {
        if (!used[i] && remembered[i].first == *name) {
          formula = remembered[i].second;
          used[i] = true;
          break;
        }
      }
      // Evaluated at once and in document order, so a reference to a guide declared further down
      // reads as 0.
      guides.Set(*name, guides.Evaluate(formula));
    }
  }
  // The remaining values are set before the guide formulas run, so those formulas can refer to
  // them.
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    if (!used[i]) guides.Set(remembered[i].first, guides.Evaluate(remembered[i].second));
  }
  if (const WordXmlElement* gd_list = Kid(definition, "gdLst")) {
    for (const WordXmlElement& gd : gd_list->Elements()) {
      const auto name = Text(gd, "name");
      if (gd.LocalName() != "gd" || !name) continue;
      guides.Set(*name, guides.Evaluate(Text(gd, "fmla").value_or("")));
    }
  }

  // The extents can still be zero here if the size was, and they are divisors below.
  if (const WordXmlElement* rect = Kid(definition, "rect"); rect != nullptr && extent_x > 0 && extent_y > 0) {
    const double l = guides.Value(Text(*rect, "l")), t = guides.Value(Text(*rect, "t"));
    const double r = guides.Value(Text(*rect, "r")), b = guides.Value(Text(*rect, "b"));
    // A box must exceed 360 units in both directions, about 0.03 pt at 12700 units to the point;
    // otherwise Given stays false.
    if (r - l > 360 && b - t > 360) {
      // Converts to points: with a width of 72 pt and an extent of 914400, a left edge of 457200
      // becomes 36.
      text_rectangle = {true, Finite(l * width / extent_x), Finite(t * height / extent_y),
                        Finite((r - l) * width / extent_x), Finite((b - t) * height / extent_y)};
    }
  }

  // A command without its point draws to the origin. The coordinates may be numbers or guide
  // names.
  const auto point = [&](const WordXmlElement* pt) -> std::pair<double, double> {
    if (pt == nullptr) return {0, 0};
    return {guides.Value(Text(*pt, "x")), guides.Value(Text(*pt, "y"))};
  };
  std::vector<WordShapePath> result;
  for (const WordXmlElement& path_element : path_list->Elements()) {
    if (path_element.LocalName() != "path") continue;
    const double pw = Attribute(path_element, "w"), ph = Attribute(path_element, "h");
    // A path with its own w and h uses that grid: 108 pt over 21600 units is a factor of 0.005.
    // Unless both are positive, the coordinates of both axes are in extent units.
    double sx = pw > 0 && ph > 0 ? width / pw : width / extent_x;
    double sy = pw > 0 && ph > 0 ? height / ph : height / extent_y;
    // A zero size gives 0/0, and the factor then becomes 0.
    sx = Finite(sx);
    sy = Finite(sy);
    WordShapePath path;
    // An absent or unknown fill word means Normal.
    const std::string_view fill = Text(path_element, "fill").value_or("");
    path.Fill = fill == "none"          ? WordShapePathFill::None
                : fill == "darken"      ? WordShapePathFill::Darken
                : fill == "darkenLess"  ? WordShapePathFill::DarkenLess
                : fill == "lighten"     ? WordShapePathFill::Lighten
                : fill == "lightenLess" ? WordShapePathFill::LightenLess
                                        : WordShapePathFill::Normal;
    const std::string_view stroke = Text(path_element, "stroke").value_or("");
    // Paths are stroked unless the attribute says otherwise.
    path.Stroked = !(stroke == "0" || stroke == "false");
    PolygonBuilder builder(path.Subpaths);
    bool just_moved = false;
    for (const WordXmlElement& command : path_element.Elements()) {
      const std::string_view name = command.LocalName();
      if (name == "moveTo") {
        const auto [x, y] = point(Kid(command, "pt"));
        // Finish stores the subpath drawn so far, which Begin would discard.
        builder.Finish();
        builder.Begin(x, y);
        just_moved = true;
        continue;
      }
      if (name == "lnTo") {
        const auto [x, y] = point(Kid(command, "pt"));
        builder.Line(x, y);
      } else if (name == "cubicBezTo" || name == "quadBezTo") {
        std::vector<const WordXmlElement*> pts;
        for (const WordXmlElement& pt : command.Elements()) {
          if (pt.LocalName() == "pt") pts.push_back(&pt);
        }
        // A curve with the wrong number of points draws nothing and leaves the pen in place.
        if (name == "cubicBezTo" && pts.size() == 3) {
          const auto [c1x, c1y] = point(pts[0]);
          const auto [c2x, c2y] = point(pts[1]);
          const auto [x, y] = point(pts[2]);
          builder.Cubic(c1x, c1y, c2x, c2y, x, y);
        } else if (name == "quadBezTo" && pts.size() == 2) {
          const auto [cx, cy] = point(pts[0]);
          const auto [x, y] = point(pts[1]);
          builder.Quadratic(cx, cy, x, y);
        }
      } else if (name == "arcTo") {
        // Angles are stored in 60000ths of a degree and Arc takes degrees, so a swing of cd4
        // arrives as 90.
        builder.Arc(guides.Value(Text(command, "wR")), guides.Value(Text(command, "hR")),
                    guides.Value(Text(command, "stAng")) / 60000, guides.Value(Text(command, "swAng")) / 60000);
      } else if (name == "close") {
        // A close directly after a moveTo is ignored, which keeps the new start point for the
        // commands that follow.
        if (!just_moved) builder.Close();
      } else {
        // Unknown elements leave just_moved as it was, so they do not separate a moveTo from its
        // close.
        continue;
      }
      just_moved = false;
    }
    // Stores the last subpath if no close command ended it; this has to come before the scaling.
    builder.Finish();
    // Scaling waits until the path is drawn because arc angles depend on the ratio of the unscaled
    // radii, which unequal factors would change.
    for (WordShapeSubpath& subpath : path.Subpaths) Scale(subpath, sx, sy);
    result.push_back(std::move(path));
  }
  // A path element without drawable commands still counts as a path; none is returned only when
  // there was no path element.
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace orv::viewer
