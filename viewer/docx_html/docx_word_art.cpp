/*
 * Turns WordArt descriptions from DrawingML text warps and VML shapes into a shape type with
 * adjustments, and draws the text into a WordShape along the preset's outline. Both formats share
 * one numbering, in which a preset's place in the name table plus kFirstType is its type.
 * FromTextWarp keeps each guide twice, converted by position for Apply and raw by name for
 * ApplyTextWarp. Both of these ask the geometry code for paths at the shape's current size, so
 * width and height must be set first; without paths the shape stays as it was.
 */
#include "viewer/docx_html/docx_word_art.h"

#include <cmath>
#include <limits>
#include <string>

#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/html/word_html_text.h"
#include "viewer/officeart/word_officeart_fontwork.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

// The result is a view into the caller's text, so that text must outlive it. Text of white space
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> Attr(const WordXmlElement& e, std::string_view name) {
  return e.AttributeValue("", name);
}

// Looks at direct children and gives the first match by local name, whatever its namespace.
const WordXmlElement* Child(const WordXmlElement& e, std::string_view name) {
  for (const WordXmlElement& child : e.Elements()) {
    if (child.LocalName() == name) return &child;
  }
  return nullptr;
}

std::int32_t RoundSaturated(double value) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined. Halves go to even, so 2.5 gives 2 and 3.5 gives 4.
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

// DrawingML guide values onto OfficeArt units: angles in degrees for the arch forms, 0..21600 otherwise.
double Convert(std::int32_t type, std::string_view name, double value) {
  if ((type >= 144 && type <= 147) || (type >= 148 && type <= 151 && name == "adj1")) {
    // DrawingML counts angles in 60000ths of a degree, so 5400000 is 90. fmod keeps the sign of
    // its input: -5400000 gives -90, which the next step turns into 270.
    double degrees = std::fmod(value / 60000, 360);
    if (degrees < 0) degrees += 360;
    return degrees;
  }
  // This guide is centred on zero, so it is shifted before scaling: 0 becomes 10800, the middle of
  // 0..21600, and -10000 becomes 8640.
  if (type >= 156 && type <= 159 && name == "adj2") return (value + 50000) * 0.216;
  // Half the usual scale: 50000 becomes 5400, where the general rule below would give 10800.
  if (type >= 148 && type <= 151 && name == "adj2") return value * 0.108;
  return value * 0.216;
}

}  // namespace

// The order is part of the contract: FromTextWarp turns an index into a type and ApplyTextWarp
// turns it back. Inserting or moving a name would shift the types of those after it.
const std::array<std::string_view, 40>& DocxWordArt::PresetNames() {
  static constexpr std::array<std::string_view, 40> kNames{
      "textPlain",         "textStop",          "textTriangle",      "textTriangleInverted",
      "textChevron",       "textChevronInverted", "textRingInside",  "textRingOutside",
      "textArchUp",        "textArchDown",      "textCircle",        "textButton",
      "textArchUpPour",    "textArchDownPour",  "textCirclePour",    "textButtonPour",
      "textCurveUp",       "textCurveDown",     "textCascadeUp",     "textCascadeDown",
      "textWave1",         "textWave2",         "textDoubleWave1",   "textWave4",
      "textInflate",       "textDeflate",       "textInflateBottom", "textDeflateBottom",
      "textInflateTop",    "textDeflateTop",    "textDeflateInflate", "textDeflateInflateDeflate",
      "textFadeRight",     "textFadeLeft",      "textFadeUp",        "textFadeDown",
      "textSlantUp",       "textSlantDown",     "textCanUp",         "textCanDown"};
  return kNames;
}

// A null element, a missing prst or a name not in the table (compared exactly, with case) gives
// the default result.
DocxWordArt::TextWarp DocxWordArt::FromTextWarp(const WordXmlElement* warp) {
  if (warp == nullptr) return {};
  const std::optional<std::string_view> preset = Attr(*warp, "prst");
  if (!preset) return {};
  const auto& names = PresetNames();
  std::int32_t type = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *preset) type = kFirstType + static_cast<std::int32_t>(i);
  }
  if (type == 0) return {};
  TextWarp result{.Found = true, .Adjust = {}, .Type = type, .Guides = {}};
  if (const WordXmlElement* list = Child(*warp, "avLst")) {
    for (const WordXmlElement& guide : list->Elements()) {
      if (guide.LocalName() != "gd") continue;
      // A guide counts when its formula is a constant such as "val 12500". Where the general scale
      // applies, that adds 2700 to Adjust and 12500 under its name to Guides.
      const std::string_view formula = Trim(Attr(guide, "fmla").value_or(""));
      std::optional<double> value;
      if (formula.size() >= 4 && formula.substr(0, 4) == "val ") {
        value = DocxDrawingNumbers::ParseGroupedDouble(formula.substr(4));
      }
      if (value) {
        const std::string_view name = Attr(guide, "name").value_or("");
        result.Adjust.emplace_back(RoundSaturated(Convert(type, name, *value)));
        result.Guides.push_back({std::string(name), *value});
      } else {
        // The empty slot keeps later adjustments at their positions. Guides gets no entry, as it
        // is looked up by name, so the two lists can differ in length.
        result.Adjust.emplace_back(std::nullopt);
      }
    }
  }
  return result;
}

// An explicit number takes precedence, and one that fails to parse or is out of range gives none
// without trying the reference.
std::optional<std::int32_t> DocxWordArt::VmlShapeType(std::optional<std::string_view> number,
                                                      std::optional<std::string_view> reference) {
  std::string_view text;
  if (number) {
    text = *number;
  } else if (reference) {
    // The digits follow the last "_t": "#_x0000_t136" leaves "136".
    const std::size_t at = reference->rfind("_t");
    if (at == std::string_view::npos) return std::nullopt;
    text = reference->substr(at + 2);
  } else {
    return std::nullopt;
  }
  const std::optional<std::int32_t> type = DocxDrawingNumbers::ParseInt32(text);
  if (!type || *type < kFirstType || *type > kLastType) return std::nullopt;
  return type;
}

// Position carries the meaning, so an empty part is kept as none: "10800,,5400" gives 10800, none,
// 5400, and a trailing comma adds a final none. Missing or empty text gives an empty list.
std::vector<std::optional<std::int32_t>> DocxWordArt::VmlAdjust(std::optional<std::string_view> text) {
  std::vector<std::optional<std::int32_t>> values;
  if (!text || text->empty()) return values;
  std::string_view rest = *text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = Trim(rest.substr(0, comma));
    values.push_back(part.empty() ? std::nullopt : DocxDrawingNumbers::ParseInt32(part));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return values;
}

namespace {

// Shared last step of both Apply methods; it replaces any paths the shape already had.
void ApplyPaths(WordShape& shape, std::vector<WordShapePath> paths, std::string_view text,
                std::optional<std::string_view> font_family, std::optional<std::string_view> fill_color) {
  shape.Paths = std::move(paths);
  // The name is the document's: it goes through the font-name rule like every other font.
  WordOfficeArtFontwork::Apply(shape, text, font_family ? WordHtmlText::CssFontName(*font_family) : std::string(), 1);
  // No font is stored as none, not as an empty name, including when the font-name rule leaves
  // nothing. The dereference relies on the Fontwork call having set FontFamily.
  if (font_family == std::nullopt || shape.FontFamily->empty()) shape.FontFamily.reset();
  if (fill_color) shape.TextFill = std::string(*fill_color);
}

}  // namespace

// Takes adjustments in OfficeArt units, as VmlAdjust or the Adjust list of FromTextWarp supplies
// them.
void DocxWordArt::Apply(WordShape& shape, std::int32_t type, std::span<const std::optional<std::int32_t>> adjust,
                        std::string_view text, std::optional<std::string_view> font_family,
                        std::optional<std::string_view> fill_color) {
  auto paths = WordOfficeArtGeometry::Preset(type, shape.WidthPt, shape.HeightPt, adjust);
  if (paths) ApplyPaths(shape, std::move(*paths), text, font_family, fill_color);
}

void DocxWordArt::ApplyTextWarp(WordShape& shape, std::int32_t type, std::span<const WordPresetGuide> guides,
                                std::string_view text, std::optional<std::string_view> font_family,
                                std::optional<std::string_view> fill_color) {
  // Must come before the table access, which does not check its index.
  if (type < kFirstType || type > kLastType) return;
  auto outline = WordOfficeArtGeometry::DrawingMlPreset(PresetNames()[static_cast<std::size_t>(type - kFirstType)],
                                                        shape.WidthPt, shape.HeightPt, guides);
  if (outline) ApplyPaths(shape, std::move(outline->Paths), text, font_family, fill_color);
}

// NaN stands for an absent adjustment, since the shape's list has plain doubles. Every 32-bit
// integer is exact in a double, so FromShapeAdjustments restores the same list.
std::vector<double> DocxWordArt::ToShapeAdjustments(std::span<const std::optional<std::int32_t>> adjust) {
  std::vector<double> values;
  values.reserve(adjust.size());
  for (const auto& v : adjust) values.push_back(v ? static_cast<double>(*v) : std::numeric_limits<double>::quiet_NaN());
  return values;
}

std::vector<std::optional<std::int32_t>> DocxWordArt::FromShapeAdjustments(std::span<const double> adjust) {
  std::vector<std::optional<std::int32_t>> values;
  values.reserve(adjust.size());
  // NaN is tested first because RoundSaturated would make it 0, a real adjustment instead of an
  // absent one.
  for (const double v : adjust) values.push_back(std::isnan(v) ? std::nullopt : std::optional<std::int32_t>(RoundSaturated(v)));
  return values;
}

}  // namespace orv::viewer
