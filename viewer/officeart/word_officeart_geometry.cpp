/*
 * Translates OfficeArt shape descriptions into a WordCustomShapeEngine, whose Build yields the
 * drawable paths. Presets come from built-in definition tables through PresetEngine and
 * ApplyPreset; a type without a table goes by its DrawingML name to a callback held in one static
 * slot, which has to be set beforehand for that route to give a result. Custom fills an engine
 * straight from a document's own arrays. Tables and document records encode commands and
 * parameters differently, so each has its own pair of decoders, and these must not be mixed.
 */
#include "viewer/officeart/word_officeart_geometry.h"

#include <algorithm>
#include <cmath>

#include "viewer/officeart/word_custom_shape_formula.h"

namespace orv::viewer {
namespace {

// The engine's logical sizes are in hundredths of a millimetre: 72 points are one inch, or 2540 of
// them.
constexpr double kHundredthMmPerPoint = 2540.0 / 72.0;

// One slot for the whole program, created empty on first use, so it does not depend on the order
// in which static objects are initialised.
WordOfficeArtPresetFallback& FallbackSlot() {
  static WordOfficeArtPresetFallback fallback;
  return fallback;
}

// Callers subtract in 64 bits and clamp here, because the difference of two 32-bit edges may not
// fit in 32 bits.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -2147483647 - 1, 2147483647));
}

// A logical size from points; a document's wild value draws nothing rather than NaN.
double Logical(double points) {
  const double v = points * kHundredthMmPerPoint;
  return std::isfinite(v) ? v : 0;
}

// Missing entries stay missing at their own index, so that later code can still put a default
// there.
std::vector<std::optional<double>> ToDoubles(std::span<const std::optional<std::int32_t>> adjust) {
  std::vector<std::optional<double>> values;
  values.reserve(adjust.size());
  for (const auto& v : adjust) values.push_back(v ? std::optional<double>(*v) : std::nullopt);
  return values;
}

// Widens byte by byte, which is right for ASCII names only.
std::u16string Ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// OfficeArt stores fontwork angles as 16.16 fixed-point degrees; a reader that converted them already gives plain
// degrees, which never exceed a turn. DrawingML counts 60000ths of a degree in 0..360. A value that is neither
// (beyond a turn either way) is no angle this knows: the preset's default stands.
std::optional<double> AngleGuide(double value) {
  // Both forms of 45 degrees end up alike: 45 is taken as it is and 2949120 is divided by 65536.
  // The result is 2700000.
  double degrees = std::abs(value) > 360 ? value / 65536 : value;
  // The negated test also rejects NaN.
  if (!(std::abs(degrees) <= 360)) return std::nullopt;
  degrees = std::fmod(degrees, 360);
  // Brings negative angles into range: -90 becomes 270, so 16200000.
  if (degrees < 0) degrees += 360;
  return degrees * 60000;
}

// 0..21600 onto DrawingML's 0..100000.
std::optional<double> Fraction(double value) { return value * (100000.0 / 21600); }

}  // namespace

void WordOfficeArtGeometry::SetPresetFallback(WordOfficeArtPresetFallback fallback) {
  FallbackSlot() = std::move(fallback);
}

// The high byte selects the command and the low byte is its count, so 0x4001 is one MoveTo. An
// unlisted high byte gives Unknown.
WordPathSegment WordOfficeArtGeometry::SegmentOfTable(std::uint16_t word) {
  const std::int32_t code = word >> 8, n = word & 0xFF;
  switch (code) {
    // A count of zero still means one line; curves and moves follow the same rule.
    case 0x00: return {WordPathCommand::LineTo, std::max(n, 1)};
    case 0x20: return {WordPathCommand::CurveTo, std::max(n, 1)};
    case 0x40: return {WordPathCommand::MoveTo, std::max(n, 1)};
    case 0x60: return {WordPathCommand::CloseSubpath, 0};
    case 0x80: return {WordPathCommand::EndSubpath, 0};
    // For the ellipse and arc commands the low byte counts points, while the engine's count is in
    // whole figures: three points for each angle ellipse, four for each arc. 0xA206 is therefore
    // two ellipses.
    case 0xA1: return {WordPathCommand::AngleEllipseTo, n / 3};
    case 0xA2: return {WordPathCommand::AngleEllipse, n / 3};
    case 0xA3: return {WordPathCommand::ArcTo, n / 4};
    case 0xA4: return {WordPathCommand::Arc, n / 4};
    case 0xA5: return {WordPathCommand::ClockwiseArcTo, n / 4};
    case 0xA6: return {WordPathCommand::ClockwiseArc, n / 4};
    case 0xA7: return {WordPathCommand::EllipticalQuadrantX, n};
    case 0xA8: return {WordPathCommand::EllipticalQuadrantY, n};
    case 0xAA: return {WordPathCommand::NoFill, 0};
    case 0xAB: return {WordPathCommand::NoStroke, 0};
    default: return {WordPathCommand::Unknown, 0};
  }
}

WordPathSegment WordOfficeArtGeometry::SegmentOfRecord(std::uint16_t word) {
  // The top three bits are the type and the other 13 the count, so counts can go beyond a byte:
  // 0x2103 is 259 curves here, but Unknown to SegmentOfTable.
  const std::int32_t type = word >> 13, count = word & 0x1FFF;
  switch (type) {
    case 0: return {WordPathCommand::LineTo, std::max(count, 1)};
    case 1: return {WordPathCommand::CurveTo, std::max(count, 1)};
    case 2: return {WordPathCommand::MoveTo, std::max(count, 1)};
    case 3: return {WordPathCommand::CloseSubpath, 0};
    case 4: return {WordPathCommand::EndSubpath, 0};
    case 5:
    case 6: {
      // Types 5 and 6 split the 13 bits again, into a 5-bit escape code and an 8-bit point count.
      const std::int32_t escape = (word >> 8) & 0x1F, n = word & 0xFF;
      switch (escape) {
        // With escape 0 the upper bits of count are zero, so count equals n here.
        case 0: return {WordPathCommand::LineTo, std::max(count, 1)};
        case 1: return {WordPathCommand::AngleEllipseTo, n / 3};
        case 2: return {WordPathCommand::AngleEllipse, n / 3};
        case 3: return {WordPathCommand::ArcTo, n / 4};
        case 4: return {WordPathCommand::Arc, n / 4};
        case 5: return {WordPathCommand::ClockwiseArcTo, n / 4};
        case 6: return {WordPathCommand::ClockwiseArc, n / 4};
        case 7: return {WordPathCommand::EllipticalQuadrantX, n};
        case 8: return {WordPathCommand::EllipticalQuadrantY, n};
        case 10: return {WordPathCommand::NoFill, 0};
        case 11: return {WordPathCommand::NoStroke, 0};
        default: return {WordPathCommand::Unknown, 0};
      }
    }
    default: return {WordPathCommand::Unknown, 0};
  }
}

WordShapeParameter WordOfficeArtGeometry::FromTable(std::int32_t value) {
  // 0x40000003 refers to equation 3. The sign test is needed because small negative numbers also
  // have bit 30 set: -5 is 0xFFFFFFFB.
  if (value > 0 && (value & 0x40000000)) return {WordShapeParameterKind::Equation, double(value & 0xFFFF), true};
  return {WordShapeParameterKind::Normal, double(value), true};
}

WordShapeParameter WordOfficeArtGeometry::FromRecord(std::int32_t value) {
  // Records mark an equation with a high half of exactly 0x8000, so 0x80000002 is equation 2. The
  // cast makes the shift fill with zeros; -5 then gives 0xFFFF and stays a plain number.
  if ((static_cast<std::uint32_t>(value) >> 16) == 0x8000) {
    return {WordShapeParameterKind::Equation, double(value & 0xFFFF), true};
  }
  return {WordShapeParameterKind::Normal, double(value), true};
}

// A numeric type decides alone, even when it is not listed and yields 0; the name is read only
// when there is no type. The name form is "col-" followed by up to eight hex digits, and whatever
// does not fit that form gives 0.
std::uint32_t WordOfficeArtGeometry::ColorDataOf(std::optional<std::int32_t> type,
                                                 std::optional<std::u16string_view> typeName) {
  if (type) {
    switch (*type) {
      case 16: return 0x302e0000;
      case 22: return 0x20400000;
      case 53: case 54: case 97: case 98: case 107: case 108: return 0x30ee0000;
      case 65: case 96: return 0x20e00000;
      case 84: case 189: return 0x502ce400;
      case 102: case 103: case 104: case 105: return 0x20d00000;
      case 190: return 0x702ce4ce;
      case 192: return 0x702ce4c5;
      case 198: return 0x702ce4ec;
      case 191: case 193: case 194: case 195: case 196: case 197: case 199: case 200: return 0x602ce4c0;
      default: return 0;
    }
  }
  if (!typeName) return 0;
  const std::u16string_view name = *typeName;
  // These two names have fixed results that differ from their own digits, so they must be tested
  // before the general parsing.
  if (name == u"col-60da8460") return 0x60ecc240;
  if (name == u"col-502ad400") return 0x502ce400;
  if (name.size() <= 4 || !name.starts_with(u"col-")) return 0;
  std::u16string_view rest = name.substr(4);
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  // Eight hex digits are the most that 32 bits can hold, so the loop below cannot overflow.
  if (rest.empty() || rest.size() > 8) return 0;
  std::uint32_t value = 0;
  for (const char16_t c : rest) {
    std::uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return 0;
    // For "1f" the value goes from 1 to 1 * 16 + 15 = 31.
    value = value * 16 + digit;
  }
  return value;
}

void WordOfficeArtGeometry::ApplyType(WordCustomShapeEngine& engine, std::optional<std::int32_t> type,
                                      std::optional<std::u16string_view> typeName) {
  engine.EllipseMode = WordCustomShapeEngine::EllipseModeOf(typeName);
  engine.AnglesInDegrees = typeName && *typeName == u"mso-spt143";
  engine.IsOoxml = typeName && typeName->starts_with(u"ooxml-");
  // A missing type counts as 4095, which turns SeparateFillAndStroke on through the t >= 256 test
  // and keeps it apart from type 0.
  const std::int32_t t = type.value_or(4095);
  engine.SeparateFillAndStroke = t >= 256 || t == 100;
  engine.UseCommandLuminance = engine.IsOoxml || t == 0;
  engine.ColorData = ColorDataOf(type, typeName);
}

std::vector<std::u16string> WordOfficeArtGeometry::Formulas(std::span<const std::int32_t> guides) {
  std::vector<std::u16string> formulas;
  formulas.reserve(guides.size() / 4);
  // Four integers make one formula. An incomplete group at the end is ignored: nine values give
  // two formulas.
  for (std::size_t i = 0; i + 4 <= guides.size(); i += 4) {
    formulas.push_back(WordCustomShapeFormula::OfficeArtEquation(guides[i], guides[i + 1], guides[i + 2],
                                                                 guides[i + 3]));
  }
  return formulas;
}

// Fills the engine from a preset's definition. Each keep flag leaves that part of the engine as
// the caller set it, so a shape can override, say, only its coordinates. The adjust values and the
// type settings have no flag and are always replaced.
void WordOfficeArtGeometry::ApplyPreset(WordCustomShapeEngine& engine, const WordOfficeArtShapeDefinition& definition,
                                        std::optional<std::int32_t> type,
                                        std::optional<std::u16string_view> typeName,
                                        std::span<const std::optional<double>> adjust, bool keepCoordinates,
                                        bool keepSegments, bool keepEquations, bool keepTextFrames,
                                        bool keepStretchX, bool keepStretchY, bool keepViewBox) {
  // The longer of the two lists sets the size, so neither extra given values nor extra defaults
  // are lost. Values {none, 5} with the default {3} become {3, 5}; a slot that has neither stays
  // 0.
  const std::size_t n = std::max(adjust.size(), definition.Defaults.size());
  engine.AdjustValues.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < adjust.size() && adjust[i]) engine.AdjustValues[i] = *adjust[i];
    else if (i < definition.Defaults.size()) engine.AdjustValues[i] = definition.Defaults[i];
  }
  if (!keepViewBox) {
    engine.ViewLeft = engine.ViewTop = 0;
    engine.ViewWidth = definition.CoordinateWidth;
    engine.ViewHeight = definition.CoordinateHeight;
  }
  if (!keepCoordinates) {
    engine.Coordinates.clear();
    engine.Coordinates.reserve(definition.Vertices.size());
    for (const std::int32_t v : definition.Vertices) engine.Coordinates.push_back(FromTable(v));
  }
  if (!keepSegments) {
    engine.PathSegments.clear();
    engine.PathSegments.reserve(definition.Segments.size());
    for (const std::uint16_t w : definition.Segments) engine.PathSegments.push_back(SegmentOfTable(w));
  }
  // A definition without a stretch point leaves the engine's present value alone.
  if (!keepStretchX && definition.StretchX != WordOfficeArtShapeDefinition::kNoStretch) {
    engine.StretchX = definition.StretchX;
  }
  if (!keepStretchY && definition.StretchY != WordOfficeArtShapeDefinition::kNoStretch) {
    engine.StretchY = definition.StretchY;
  }
  if (!keepTextFrames) {
    engine.TextFrames.clear();
    for (const std::int32_t v : definition.TextRectangles) engine.TextFrames.push_back(FromTable(v));
  }
  if (!keepEquations) WordCustomShapeEquations::Install(engine, Formulas(definition.Calculations));
  ApplyType(engine, type, typeName);
}

// Returns null for a type without a definition, which PresetOutline takes as the sign to try the
// DrawingML route. The engine is returned ready but not built, so the caller can still adjust it
// or read its text rectangle.
std::unique_ptr<WordCustomShapeEngine> WordOfficeArtGeometry::PresetEngine(
    std::int32_t type, double widthPt, double heightPt, std::span<const std::optional<double>> adjust,
    std::optional<std::u16string_view> typeName, bool flipH, bool flipV, bool filled, bool stroked) {
  const auto definition = WordOfficeArtShapeDefinitions::Of(type);
  if (!definition) return nullptr;
  auto engine = std::make_unique<WordCustomShapeEngine>();
  engine->ViewWidth = definition->CoordinateWidth;
  engine->ViewHeight = definition->CoordinateHeight;
  engine->LogicalWidth = Logical(widthPt);
  engine->LogicalHeight = Logical(heightPt);
  engine->FlipHorizontal = flipH;
  engine->FlipVertical = flipV;
  engine->HasFill = filled;
  engine->HasStroke = stroked;
  // Every keep flag is false: the engine is new, so the whole definition applies.
  ApplyPreset(*engine, *definition, type, typeName, adjust, false, false, false, false, false, false, false);
  return engine;
}

std::optional<WordOfficeArtPresetOutline> WordOfficeArtGeometry::PresetOutline(
    std::int32_t type, double widthPt, double heightPt, std::span<const std::optional<std::int32_t>> adjust) {
  const auto name = WordOfficeArtShapeDefinitions::NameOfType(type);
  // Holds the widened name for the rest of the function, because PresetEngine gets only a view of
  // it.
  const std::optional<std::u16string> name16 = name ? std::optional(Ascii16(*name)) : std::nullopt;
  const auto values = ToDoubles(adjust);
  if (auto engine = PresetEngine(type, widthPt, heightPt, values,
                                 name16 ? std::optional<std::u16string_view>(*name16) : std::nullopt, false, false,
                                 true, true)) {
    auto paths = engine->Build();
    // A preset that has a definition but fails to build ends here; the DrawingML route is for
    // types without a definition.
    if (!paths) return std::nullopt;
    return WordOfficeArtPresetOutline{std::move(*paths), engine->TextRect()};
  }
  const auto preset = WordOfficeArtShapeDefinitions::DrawingMlNameOfType(type);
  if (!preset) return std::nullopt;
  return DrawingMlPreset(*preset, widthPt, heightPt, DrawingMlGuides(type, values));
}

std::optional<WordOfficeArtPresetOutline> WordOfficeArtGeometry::DrawingMlPreset(
    std::string_view presetName, double widthPt, double heightPt, std::span<const WordPresetGuide> guides) {
  const WordOfficeArtPresetFallback& fallback = FallbackSlot();
  // With no callback installed, the preset counts as unknown rather than as an error.
  if (!fallback) return std::nullopt;
  return fallback(presetName, widthPt, heightPt, guides);
}

// Converts OfficeArt adjust values into named DrawingML guides. A value that is absent, not finite
// or refused by its converter adds no guide, and types not handled here give an empty list.
std::vector<WordPresetGuide> WordOfficeArtGeometry::DrawingMlGuides(std::int32_t type,
                                                                   std::span<const std::optional<double>> adjust) {
  std::vector<WordPresetGuide> guides;
  const auto add = [&](std::size_t index, const char* name, std::optional<double> (*convert)(double)) {
    if (index >= adjust.size() || !adjust[index] || !std::isfinite(*adjust[index])) return;
    if (const std::optional<double> value = convert(*adjust[index])) guides.push_back({name, *value});
  };
  if (type >= 136 && type <= 175) {
    const bool pour = type >= 148 && type <= 151, wave = type >= 156 && type <= 159;
    if (pour) {
      add(0, "adj1", AngleGuide);
      // The scale here is 10800 to 100000, twice that of Fraction: 5400 becomes 50000.
      add(1, "adj2", [](double v) -> std::optional<double> { return v / 0.108; });
    } else if (wave) {
      add(0, "adj1", Fraction);
      // Measured from the middle: 10800 becomes 0, and 0 becomes -50000.
      add(1, "adj2", [](double v) -> std::optional<double> { return *Fraction(v) - 50000; });
    } else {
      // In this range the single guide is an angle for types 144 to 147 and a fraction for the
      // rest.
      add(0, "adj", type >= 144 && type <= 147 ? AngleGuide : Fraction);
    }
    return guides;
  }
  switch (type) {
    case 2:    // round rectangle: the corner, of the shorter side
    case 23:   // donut: the ring's width
    case 183:  // sun: the disc's inset
    case 184:  // moon: the inner curve's reach
      add(0, "adj", Fraction);
      break;
    case 96:  // smiley: the mouth from full frown (15510) to full smile (17520), DrawingML's -4653..4653
      // The midpoint 16515 becomes 0, and the 1005 units to either side are stretched to 4653.
      add(0, "adj", [](double v) -> std::optional<double> { return (v - 16515) * (4653.0 / 1005); });
      break;
    default: break;
  }
  return guides;
}

// The same result as PresetOutline without the text rectangle; an empty optional means that no
// route gave an outline.
std::optional<std::vector<WordShapePath>> WordOfficeArtGeometry::Preset(
    std::int32_t type, double widthPt, double heightPt, std::span<const std::optional<std::int32_t>> adjust) {
  auto outline = PresetOutline(type, widthPt, heightPt, adjust);
  if (!outline) return std::nullopt;
  return std::move(outline->Paths);
}

// Builds paths from a document's own geometry. The arrays are in record form, so FromRecord and
// SegmentOfRecord decode them. A failed build gives an empty list, where Preset gives an empty
// optional.
std::vector<WordShapePath> WordOfficeArtGeometry::Custom(std::span<const std::int32_t> vertices,
                                                         std::span<const std::uint16_t> segments,
                                                         std::span<const std::int32_t> guides,
                                                         std::span<const std::optional<std::int32_t>> adjust,
                                                         std::int32_t left, std::int32_t top, std::int32_t right,
                                                         std::int32_t bottom, double widthPt, double heightPt) {
  WordCustomShapeEngine engine;
  engine.ViewLeft = left;
  engine.ViewTop = top;
  engine.ViewWidth = Clamp32(std::int64_t{right} - left);
  engine.ViewHeight = Clamp32(std::int64_t{bottom} - top);
  engine.LogicalWidth = Logical(widthPt);
  engine.LogicalHeight = Logical(heightPt);
  // The office suite writes an empty coordinate space for a path drawn in the shape's own size (its shapes from
  // other formats): the coordinates are twips of the shape.
  const bool suite_view = engine.ViewWidth == 0 && engine.ViewHeight == 0;
  if (suite_view) {
    engine.ViewLeft = engine.ViewTop = 0;
    // A point is 20 twips, so 72 points give 1440. The limit of 1e8 points keeps the product at
    // 2e9, which fits in 32 bits.
    engine.ViewWidth = Clamp32(std::llround(std::clamp(widthPt, 0.0, 1e8) * 20));
    engine.ViewHeight = Clamp32(std::llround(std::clamp(heightPt, 0.0, 1e8) * 20));
  }
  engine.EllipseMode = 2;
  // Custom shapes get ten adjust slots: missing ones are 0, and values after the tenth are
  // ignored.
  engine.AdjustValues.assign(10, 0);
  for (std::size_t i = 0; i < 10 && i < adjust.size(); ++i) {
    if (adjust[i]) engine.AdjustValues[i] = *adjust[i];
  }
  engine.Coordinates.reserve(vertices.size());
  for (const std::int32_t v : vertices) engine.Coordinates.push_back(FromRecord(v));
  engine.PathSegments.reserve(segments.size());
  for (const std::uint16_t w : segments) engine.PathSegments.push_back(SegmentOfRecord(w));
  if (suite_view) {
    // The office suite writes an arc of its own paths (two points: the radii, then the start and swing angles) as
    // a line segment: when the points are twice what the lines take, the lines are those arcs.
    std::int64_t moves = 0, lines = 0, curves = 0;
    bool only_these = true;
    for (const WordPathSegment& segment : engine.PathSegments) {
      switch (segment.Command) {
        case WordPathCommand::MoveTo: moves += segment.Count; break;
        case WordPathCommand::LineTo: lines += segment.Count; break;
        // Counted in curves, each of which takes three points in the sums below.
        case WordPathCommand::CurveTo: curves += segment.Count; break;
        case WordPathCommand::CloseSubpath:
        case WordPathCommand::EndSubpath:
        case WordPathCommand::NoFill:
        case WordPathCommand::NoStroke: break;
        // How many points other commands take is not part of these sums, so one of them rules the
        // arc reading out.
        default: only_these = false; break;
      }
    }
    // Vertices are a flat list of x and y, so two entries make a point.
    const auto points = static_cast<std::int64_t>(vertices.size() / 2);
    // One move and one line over three points: the plain reading needs 1 + 1 = 2, the arc reading
    // 1 + 2 = 3, so the line is an arc. If the plain reading fits, the lines stay lines.
    if (only_these && lines > 0 && moves + lines + 3 * curves != points && moves + 2 * lines + 3 * curves == points) {
      for (WordPathSegment& segment : engine.PathSegments) {
        if (segment.Command == WordPathCommand::LineTo) segment.Command = WordPathCommand::ArcAngleTo;
      }
    }
  }
  engine.UseCommandLuminance = true;
  // Comes after the view, the adjust values and the coordinates have been set. As a named local it
  // lives until Build has returned.
  WordCustomShapeEquations equations(Formulas(guides), engine);
  auto paths = engine.Build();
  return paths ? std::move(*paths) : std::vector<WordShapePath>{};
}

}  // namespace orv::viewer
