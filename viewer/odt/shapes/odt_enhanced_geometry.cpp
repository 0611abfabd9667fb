/*
 * Turns the enhanced geometry of a drawn shape into a WordCustomShapeEngine that holds its path,
 * equations, text frames and adjust values. Read collects the equations first, because paths, text
 * areas and modifiers refer to them by name and NextParameter stores an index instead. It then
 * fills the engine from the attributes and lets ApplyPreset or ApplyType complete it for the
 * shape's type. NextParameter is the common scanner for single values, and Path calls it for
 * coordinate pairs that it groups into segments. A preset named without a path gets a finished
 * outline from PresetOf.
 */
#include "viewer/odt/shapes/odt_enhanced_geometry.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_svg_path.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/officeart/word_custom_shape_formula.h"

namespace orv::viewer {

namespace {

using Kind = WordShapeParameterKind;
using Command = WordPathCommand;

// The name has to be in lower case, because StartsWithNoCase folds only the text it is compared
// with.
struct NamedValue {
  std::string_view name;
  Kind kind;
};
// The first entry that is a prefix of the text wins. No name here is a prefix of another, so the
// order is free; a new name that begins like a shorter one would have to stand before it.
constexpr NamedValue kNamedValues[] = {
    {"left", Kind::Left},         {"top", Kind::Top},           {"right", Kind::Right},
    {"bottom", Kind::Bottom},     {"xstretch", Kind::Other},    {"ystretch", Kind::Other},
    {"hasstroke", Kind::Other},   {"hasfill", Kind::Other},     {"width", Kind::Other},
    {"height", Kind::Other},      {"logwidth", Kind::Other},    {"logheight", Kind::Other},
};

// The points are coordinate pairs for one use of the command, not single numbers: a C takes 3
// pairs, which is 6 numbers. 0 marks a command that stands alone.
struct Letter {
  Command command;
  std::int32_t points;
};

// "mso-spt<N>" names every OfficeArt type (0..203), also those with a name of their own ("mso-spt12", the star).
std::optional<std::int32_t> MsoSptType(std::string_view name) {
  constexpr std::string_view kPrefix = "mso-spt";
  // At most three digits may follow the prefix, so the number below cannot overflow.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 3) return {};
  std::int32_t type = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data() + kPrefix.size(), end, type);
  // The whole rest must be a number: "mso-spt12a" stops before the "a" and is refused.
  if (error != std::errc{} || stop != end || type > 203) return std::nullopt;
  return type;
}

// The preset of a type that has no row: its DrawingML outline, else the box (a type that no preset draws).
WordOfficeArtPresetOutline PresetOf(std::int32_t type, double width, double height,
                                    std::span<const std::optional<double>> modifiers, bool flipH, bool flipV) {
  // Stays empty if the type has no DrawingML name or if no outline comes back for that name; both
  // cases end in the box.
  std::optional<WordOfficeArtPresetOutline> outline;
  if (const auto name = WordOfficeArtShapeDefinitions::DrawingMlNameOfType(type))
    outline = WordOfficeArtGeometry::DrawingMlPreset(*name, width, height,
                                                     WordOfficeArtGeometry::DrawingMlGuides(type, modifiers));
  if (!outline) {
    // Three lines from (0, 0) run along the top, right and bottom; closing the figure draws the
    // left side.
    WordShapeSubpath box{{WordShapeSegment::Line(width, 0), WordShapeSegment::Line(width, height),
                          WordShapeSegment::Line(0, height)},
                         0, 0, true};
    outline = WordOfficeArtPresetOutline{{WordShapePath{{std::move(box)}}}, std::nullopt};
  }
  // Mirrors about the middle of the shape: with a width of 100, x = 30 becomes 70. The sizes must
  // be in the unit of the outline's points.
  const auto mirror = [&](double& x, double& y) {
    if (flipH) x = width - x;
    if (flipV) y = height - y;
  };
  for (WordShapePath& path : outline->Paths)
    for (WordShapeSubpath& figure : path.Subpaths) {
      mirror(figure.StartX, figure.StartY);
      for (WordShapeSegment& segment : figure.Segments) {
        mirror(segment.X, segment.Y);
        // Control points count only for a curve, so a line is done once its end point has moved.
        if (!segment.IsCurve) continue;
        mirror(segment.Control1X, segment.Control1Y);
        mirror(segment.Control2X, segment.Control2Y);
      }
    }
  if (outline->TextRect) {
    WordRect& r = *outline->TextRect;
    // The old right edge becomes the new left edge. With a width of 100, a rectangle at 10 that is
    // 30 wide moves to 100 - 10 - 30 = 60 and keeps its size.
    if (flipH) r.LeftPt = width - r.LeftPt - r.WidthPt;
    if (flipV) r.TopPt = height - r.TopPt - r.HeightPt;
  }
  return std::move(*outline);
}

// Matches capital letters only. For any other character the result is empty, and Path then tries
// it as the start of a number or steps over it.
std::optional<Letter> CommandOf(char c) {
  switch (c) {
    case 'M': return Letter{Command::MoveTo, 1};
    case 'L': return Letter{Command::LineTo, 1};
    case 'C': return Letter{Command::CurveTo, 3};
    case 'Z': return Letter{Command::CloseSubpath, 0};
    case 'N': return Letter{Command::EndSubpath, 0};
    case 'F': return Letter{Command::NoFill, 0};
    case 'S': return Letter{Command::NoStroke, 0};
    case 'T': return Letter{Command::AngleEllipseTo, 3};
    case 'U': return Letter{Command::AngleEllipse, 3};
    case 'A': return Letter{Command::ArcTo, 4};
    case 'B': return Letter{Command::Arc, 4};
    case 'W': return Letter{Command::ClockwiseArcTo, 4};
    case 'V': return Letter{Command::ClockwiseArc, 4};
    case 'X': return Letter{Command::EllipticalQuadrantX, 1};
    case 'Y': return Letter{Command::EllipticalQuadrantY, 1};
    case 'Q': return Letter{Command::QuadraticCurveTo, 2};
    case 'G': return Letter{Command::ArcAngleTo, 2};
    case 'H': return Letter{Command::Darken, 0};
    case 'I': return Letter{Command::DarkenLess, 0};
    case 'J': return Letter{Command::Lighten, 0};
    case 'K': return Letter{Command::LightenLess, 0};
    default: return std::nullopt;
  }
}

// Folds ASCII letters only and so does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Lower(text[i]) != name[i]) return false;
  return true;
}

// Only spaces and commas separate values, in any number and mixture.
void SkipSeparators(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
}

}  // namespace

// Reads one value and then skips the separators after it, so the next call starts right on the
// next value. Separators in front are not skipped: the position must already stand on a value. It
// moves only on success, and a failed read leaves it unchanged.
std::optional<WordShapeParameter> OdtEnhancedGeometry::NextParameter(std::string_view text, std::size_t& position,
                                                                     const EquationIndex& equations) {
  std::size_t i = position;
  if (i >= text.size()) return std::nullopt;
  WordShapeParameter p;
  const char first = text[i];
  if (first == '?') {
    std::size_t start = ++i;
    // Bytes from 0x80 up are parts of UTF-8 sequences, not characters, so they end the name before
    // the cast could make a false character of them.
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
           WordCustomShapeFormula::IsNameChar(static_cast<char16_t>(text[i])))
      ++i;
    if (i == start) return std::nullopt;
    auto found = equations.find(std::string(text.substr(start, i - start)));
    // The value is the index of the equation, not its result. A name that was never defined gives
    // index 0 and does not fail the read.
    p = {Kind::Equation, found == equations.end() ? 0.0 : static_cast<double>(found->second), true};
  } else if (first == '$' || first < ':') {
    const bool adjustment = first == '$';
    if (adjustment) ++i;
    const std::size_t start = i;
    bool point = false, exponent = false, exponentDigits = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        if (exponent) exponentDigits = true;
        continue;
      }
      if (c == '.') {
        if (point || adjustment) return std::nullopt;
        point = true;
        continue;
      }
      if (c == '-') {
        if (adjustment) return std::nullopt;
        // Before an exponent a minus stays in the number, and whether the result is valid is left
        // to the number parser. Directly after the "e" it is the sign of the exponent, as in
        // "1e-5".
        if (i == start || !exponent || text[i - 1] == 'e' || text[i - 1] == 'E') continue;
        // Once the exponent has digits, a minus starts the next value: "1e5-3" reads as 1e5 and
        // leaves "-3" for the next call.
        if (exponentDigits) break;
        return std::nullopt;
      }
      if (c == 'e' || c == 'E') {
        // A second "e" ends the number. After "$" the first one does, since an adjustment index
        // consists of digits only.
        if (exponent || adjustment) break;
        exponent = true;
        continue;
      }
      break;
    }
    if (i == start) return std::nullopt;
    const std::string_view number = text.substr(start, i - start);
    // A point or an exponent makes the value a real number; plain digits go through the integer
    // parser and are marked as an integer.
    if (point || exponent) {
      auto value = OdtShapeNumber::Double(number);
      if (!value) return std::nullopt;
      p = {adjustment ? Kind::Adjustment : Kind::Normal, *value, false};
    } else {
      auto value = OdtShapeNumber::Int32(number);
      if (!value) return std::nullopt;
      p = {adjustment ? Kind::Adjustment : Kind::Normal, static_cast<double>(*value), true};
    }
    if (adjustment) p.IsInteger = true;
  } else {
    // Names match by prefix and need no separator behind them, so scanning goes on right after the
    // name's last letter.
    const NamedValue* match = nullptr;
    for (const auto& named : kNamedValues)
      if (StartsWithNoCase(text.substr(i), named.name)) {
        match = &named;
        break;
      }
    if (!match) return std::nullopt;
    i += match->name.size();
    p = {match->kind, 0, true};
  }
  SkipSeparators(text, i);
  position = i;
  return p;
}

// Each round reads a letter or a pair, or skips one character, and then checks whether the pairs
// complete the command. "M 0 0 L 10 0 10 10 Z N" gives MoveTo 1, LineTo 2, CloseSubpath 0 and
// EndSubpath 0, with six numbers in Parameters. The count is how often a command repeats, not its
// number of points.
OdtEnhancedGeometry::PathData OdtEnhancedGeometry::Path(std::string_view text, std::optional<std::string_view> type,
                                                        const EquationIndex& equations) {
  PathData data;
  Command command = Command::MoveTo;
  std::int32_t perGroup = 1;
  // Pairs read since the last complete group.
  std::int32_t pending = 0;
  constexpr std::int32_t kUnbounded = std::numeric_limits<std::int32_t>::max();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    bool ok = true;
    if (auto letter = CommandOf(c)) {
      ++i;
      command = letter->command;
      perGroup = letter->points;
    } else if (c == '$' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '?') {
      auto x = NextParameter(text, i, equations);
      // Both numbers are stored only when both could be read, so Parameters keeps whole pairs. A
      // broken pair ends the path, but what came before it stays.
      auto y = x ? NextParameter(text, i, equations) : std::nullopt;
      if (y) {
        data.Parameters.push_back(*x);
        data.Parameters.push_back(*y);
        ++pending;
      } else {
        ok = false;
      }
    } else {
      ++i;
    }
    if (perGroup == 0 && pending == 0) {
      data.Segments.push_back({command, 0});
      // A command without points is written once. Without this reset, the next space would write
      // it again.
      perGroup = kUnbounded;
    } else if (pending >= perGroup) {
      if (command == Command::MoveTo) {
        data.Segments.push_back({Command::MoveTo, 1});
        // Further pairs after a move are lines: "M 0 0 10 0" gives MoveTo 1 and LineTo 1.
        command = Command::LineTo;
        perGroup = 1;
      } else if (!data.Segments.empty() && data.Segments.back().Command == command) {
        // Repeats are joined even if the letter is written again: "L 1 1 L 2 2" is one LineTo with
        // a count of 2.
        ++data.Segments.back().Count;
      } else {
        data.Segments.push_back({command, 1});
      }
      pending = 0;
    }
    if (!ok) break;
  }
  // For these four types a first command that repeats twice is split: two ClockwiseArc become one
  // ClockwiseArc and one ClockwiseArcTo, so the second arc continues from the first. Each arc
  // still takes four pairs, so Parameters needs no change.
  if (type && (*type == "mso-spt102" || *type == "mso-spt103" || *type == "mso-spt104" || *type == "mso-spt105") &&
      !data.Segments.empty() && data.Segments[0].Count == 2) {
    data.Segments[0].Count = 1;
    const Command second = data.Segments[0].Command == Command::ClockwiseArc ? Command::ClockwiseArcTo : Command::ArcTo;
    data.Segments.insert(data.Segments.begin() + 1, WordPathSegment{second, 1});
  }
  return data;
}

// Width and height are in points. Without an element the result keeps its defaults and has no
// engine.
OdtEnhancedGeometry OdtEnhancedGeometry::Read(const WordXmlElement* element, double width, double height,
                                              bool filled, bool stroked) {
  using odt_shape_ns::kDraw;
  OdtEnhancedGeometry g;
  if (!element) return g;
  auto attribute = [&](std::string_view name) { return element->AttributeValue(kDraw, name); };
  // The office suite writes a path its older versions can read in draw:enhanced-path (arcs by angle dropped, so
  // an ellipse degenerates to "M 0 ?f7 Z N") and the real one in its extension attribute: that one wins.
  auto extended = [&](std::string_view name) {
    if (auto own = element->AttributeValue(odt_shape_ns::kDrawOoo, name)) return own;
    return attribute(name);
  };
  // Only the exact text "true" counts; a missing attribute or any other spelling is false.
  auto isTrue = [&](std::string_view name) { return attribute(name) == std::optional<std::string_view>("true"); };
  if (auto type = attribute("type")) g.Type = std::string(*type);
  g.MirrorHorizontal = isTrue("mirror-horizontal");
  g.MirrorVertical = isTrue("mirror-vertical");
  g.TextPath = isTrue("text-path");
  if (auto mode = attribute("text-path-mode")) g.TextPathMode = std::string(*mode);
  g.TextPathScaleShape = attribute("text-path-scale") == std::optional<std::string_view>("shape");
  g.TextPathSameLetterHeights = isTrue("text-path-same-letter-heights");
  if (auto angle = attribute("text-rotate-angle"))
    if (auto value = OdtShapeNumber::Double(*angle)) g.TextRotateAngle = *value;
  g.Extrusion = OdtExtrusion::Read(element);

  std::optional<std::int32_t> typeNumber;
  if (g.Type) typeNumber = WordOfficeArtShapeDefinitions::TypeOfName(*g.Type);
  // A plain rectangle needs no engine, so Engine stays unset and callers have to look at
  // PlainRectangle first. The text settings and the extrusion are already read by then and are
  // kept.
  if (typeNumber == 1) {
    g.PlainRectangle = true;
    return g;
  }

  auto engine = std::make_shared<WordCustomShapeEngine>();
  // The engine's logical size is in hundredths of a millimetre: 72 points give 2540.
  constexpr double kUnitsPerPoint = 2540.0 / 72;
  engine->LogicalWidth = width * kUnitsPerPoint;
  engine->LogicalHeight = height * kUnitsPerPoint;
  engine->HasFill = filled;
  engine->HasStroke = stroked;
  engine->FlipHorizontal = g.MirrorHorizontal;
  engine->FlipVertical = g.MirrorVertical;

  std::vector<std::u16string> formulas;
  EquationIndex equations;
  // The same indexes under UTF-16 names: the scanner looks names up in UTF-8, while the formulas
  // are resolved in UTF-16.
  std::unordered_map<std::u16string, std::int32_t> equations16;
  for (const auto& child : element->Elements()) {
    if (child.NamespaceUri() != kDraw || child.LocalName() != "equation") continue;
    auto name = child.AttributeValue(kDraw, "name").value_or("");
    auto formula = child.AttributeValue(kDraw, "formula").value_or("");
    // An entry with neither name nor formula takes no index, so the indexes match the positions in
    // formulas.
    if (name.empty() && formula.empty()) continue;
    const auto index = static_cast<std::int32_t>(formulas.size());
    formulas.push_back(base::Utf8ToUtf16(formula));
    // If a name comes twice, the later equation gets it, while the earlier one keeps its slot so
    // that other indexes do not shift.
    equations[std::string(name)] = index;
    equations16[base::Utf8ToUtf16(name)] = index;
  }

  bool viewBoxGiven = false;
  if (auto text = element->AttributeValue(odt_shape_ns::kSvg, "viewBox"))
    if (auto box = OdtSvgPath::ViewBox(*text)) {
      viewBoxGiven = true;
      engine->ViewLeft = OdtShapeNumber::RoundInt32(box->LeftPt);
      engine->ViewTop = OdtShapeNumber::RoundInt32(box->TopPt);
      // A negative extent counts by its size; the left and top stay as they are written.
      engine->ViewWidth = OdtShapeNumber::RoundInt32(std::abs(box->WidthPt));
      engine->ViewHeight = OdtShapeNumber::RoundInt32(std::abs(box->HeightPt));
    }

  if (auto sizes = extended("sub-view-size")) {
    std::vector<std::int32_t> values;
    for (auto piece : OdtShapeNumber::SplitSpaces(*sizes)) {
      auto value = OdtShapeNumber::Int32(piece);
      if (!value) break;
      values.push_back(*value);
    }
    // The numbers are taken in pairs, and an odd last one gets 0 as its partner: "200 100 50"
    // gives (200, 100) and (50, 0).
    for (std::size_t i = 0; i < values.size(); i += 2)
      engine->SubViewSizes.push_back({values[i], i + 1 < values.size() ? values[i + 1] : 0});
  }

  const auto stretchX = OdtShapeNumber::Int32(attribute("path-stretchpoint-x").value_or(""));
  const auto stretchY = OdtShapeNumber::Int32(attribute("path-stretchpoint-y").value_or(""));
  if (stretchX) engine->StretchX = stretchX;
  if (stretchY) engine->StretchY = stretchY;

  const auto pathText = extended("enhanced-path");
  if (pathText) {
    PathData path = Path(*pathText, g.Type, equations);
    engine->Coordinates = std::move(path.Parameters);
    engine->PathSegments = std::move(path.Segments);
  }

  const auto areas = attribute("text-areas");
  if (areas) {
    std::size_t i = 0;
    for (;;) {
      std::vector<WordShapeParameter> group;
      // A frame needs four values. A failed read does not move the position, so the remaining
      // tries fail at the same place and the unfinished group is dropped: ten values give two
      // frames.
      for (int k = 0; k < 4; ++k)
        if (auto p = NextParameter(*areas, i, equations)) group.push_back(*p);
      if (group.size() < 4) break;
      engine->TextFrames.insert(engine->TextFrames.end(), group.begin(), group.end());
    }
  }

  std::vector<std::optional<double>> modifiers;
  if (auto text = attribute("modifiers")) {
    std::size_t i = 0;
    // A value that is not a plain number leaves an empty entry, so the ones after it keep their
    // index.
    while (auto p = NextParameter(*text, i, equations))
      modifiers.push_back(p->Kind == Kind::Normal ? std::optional<double>(p->Value) : std::nullopt);
  }

  // Has to be taken before the formulas are moved into the equations object, which leaves the
  // vector without them.
  const bool equationsGiven = !formulas.empty();
  if (equationsGiven) {
    // Names are resolved only after all equations are known, so a formula can refer to one that
    // comes later.
    for (auto& formula : formulas) formula = WordCustomShapeFormula::ResolveNames(formula, equations16);
    // The engine owns the equations that are built on it. It lives on the heap and only its
    // pointer is handed on, so its address stays the same.
    engine->Own(std::make_unique<WordCustomShapeEquations>(std::move(formulas), *engine));
  }

  const std::optional<std::u16string> type16 = g.Type ? std::optional(base::Utf8ToUtf16(*g.Type)) : std::nullopt;
  // A view into type16, which must therefore live until the calls below are done.
  const std::optional<std::u16string_view> typeName = type16 ? std::optional<std::u16string_view>(*type16)
                                                             : std::nullopt;
  auto definition = typeNumber ? WordOfficeArtShapeDefinitions::Of(*typeNumber) : std::nullopt;
  if (definition) {
    // The flags tell which parts the element gave itself. For the path the presence of the
    // attribute counts, not how much of it could be read.
    WordOfficeArtGeometry::ApplyPreset(*engine, *definition, typeNumber, typeName, modifiers, pathText.has_value(),
                                       pathText.has_value(), equationsGiven,
                                       areas.has_value(), stretchX.has_value(), stretchY.has_value(), viewBoxGiven);
  } else {
    engine->AdjustValues.clear();
    // Without a definition no default is at hand here, so an empty modifier becomes 0.
    for (const auto& m : modifiers) engine->AdjustValues.push_back(m.value_or(0));
    std::optional<std::int32_t> type = typeNumber;
    if (!type && g.Type == std::optional<std::string>("non-primitive")) type = 0;
    WordOfficeArtGeometry::ApplyType(*engine, type, typeName);
    // Producers other than the office suite name a preset and leave its path out.
    const std::optional<std::int32_t> preset = typeNumber ? typeNumber : g.Type ? MsoSptType(*g.Type) : std::nullopt;
    // A path in the element wins over the preset. The outline consists of finished points, so the
    // mirroring is handed over here as well as set on the engine.
    if (!pathText && preset && *preset > 0)
      g.Preset = PresetOf(*preset, width, height, modifiers, g.MirrorHorizontal, g.MirrorVertical);
  }
  g.Engine = std::move(engine);
  return g;
}

}  // namespace orv::viewer
