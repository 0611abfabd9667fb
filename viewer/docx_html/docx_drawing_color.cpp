/*
 * Turns the first color element under a DrawingML parent into a "#RRGGBB" string and an opacity.
 * Resolve reads the base color into three integers plus a tag that says which space they are in:
 * RGB, linear RGB or HSL. Transform then applies the child elements in document order, calling
 * ToRgb, ToCrgb or ToHsl to move the numbers into the space each step works in, and Resolve
 * finally returns them to RGB. Tag and numbers must change together, since each conversion trusts
 * the tag. Conversions round to integers, so an added or reordered step can shift the result.
 */
#include "viewer/docx_html/docx_drawing_color.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_theme.h"

namespace orv::viewer {
namespace {

// Hue is counted in 60000ths of a degree, so 360 degrees is 21600000. The other HSL parts, linear
// channels and alpha run from 0 to 100000.
constexpr std::int32_t kMaxHue = 21600000;
constexpr std::int32_t kFull = 100000;

const std::map<std::string_view, std::string_view, std::less<>>& PresetTable() {
  static const std::map<std::string_view, std::string_view, std::less<>> table = {
#include "viewer/docx_html/docx_preset_colors.inc"
  };
  return table;
}

// Takes 64 bits so that callers can add two 32-bit numbers and clamp the sum without overflow.
std::int32_t Clamp(std::int64_t value, std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, high));
}

// Exactly six hexadecimal digits once surrounding white space is cut; the value 0..0xFFFFFF.
std::optional<std::int32_t> SixDigits(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.size() != 6) return std::nullopt;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::int32_t value = 0;
  // One character that is not a hexadecimal digit rejects the whole text.
  for (char c : t) {
    std::int32_t digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// Saturation first pulls the pure hue channel towards 0.5, then l, from -1 to 1, darkens it
// towards 0 or lightens it towards 1. With pure 1, saturation 50000 and l 0.5, c goes to 0.75 and
// then 0.875.
double Channel(double pure, std::int32_t saturation, double l) {
  double c = (pure - 0.5) * saturation / 100000.0 + 0.5;
  if (l < 0) c *= l + 1;
  else if (l > 0) c = 1 - (1 - c) * (1 - l);
  return c;
}

}  // namespace

// Two NaN opacities count as equal, so a color always equals its own copy.
bool DocxResolvedColor::operator==(const DocxResolvedColor& other) const {
  return Css == other.Css && (Opacity == other.Opacity || (std::isnan(Opacity) && std::isnan(other.Opacity)));
}

std::string DocxResolvedColor::ToString() const {
  return "DocxResolvedColor { Css = " + Css + ", Opacity = " + std::to_string(Opacity) + " }";
}

std::optional<std::string_view> DocxDrawingColor::PresetHex(std::string_view name) {
  const auto& table = PresetTable();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// 0x4472C4 splits into 68, 114 and 196.
void DocxDrawingColor::Split(std::int32_t rgb, std::int32_t& red, std::int32_t& green, std::int32_t& blue) {
  red = (rgb >> 16) & 0xFF;
  green = (rgb >> 8) & 0xFF;
  blue = rgb & 0xFF;
}

// A missing or unreadable attribute counts as 0, so a scrgbClr without "g" simply has no green.
std::int32_t DocxDrawingColor::Integer(const WordXmlElement& element, std::string_view name) {
  const auto text = element.AttributeValue({}, name);
  if (!text) return 0;
  return DocxDrawingNumbers::ParseInt32(*text).value_or(0);
}

// Works on the fraction value / 100000 and rounds to nearest; 0 and 100000 map to themselves. The
// value must not be negative, because a fractional power of a negative number is NaN.
std::int32_t DocxDrawingColor::Gamma(std::int32_t value, double power) {
  return DocxDrawingNumbers::Truncate(std::pow(value / 100000.0, power) * 100000.0 + 0.5);
}

// A modulation of 100000 changes nothing. 40000 modulated by 150000 gives 60000, while 80000 by
// 150000 stops at a maximum of 100000. The product is taken in double, where it cannot overflow.
void DocxDrawingColor::ModValue(std::int32_t& value, std::int32_t modulation, std::int32_t maximum) {
  const double v = std::clamp(static_cast<double>(value) * modulation / 100000.0, 0.0, static_cast<double>(maximum));
  value = DocxDrawingNumbers::Truncate(v);
}

// Numbers already in RGB pass through unchanged. In the linear case the integer division drops the
// fraction: 50000 becomes about 73980 after Gamma, then 188.
void DocxDrawingColor::ToRgb(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third) {
  if (tag == kLinearRgb) {
    first = Gamma(first, 1 / 2.3) * 255 / 100000;
    second = Gamma(second, 1 / 2.3) * 255 / 100000;
    third = Gamma(third, 1 / 2.3) * 255 / 100000;
  } else if (tag == kHsl) {
    // Copied first because the results overwrite the same three references while saturation is
    // still needed.
    const std::int32_t hue = first, saturation = second, luminance = third;
    // Hue has no effect on a grey or on white, so luminance alone sets the channels: 50000 gives
    // 128.
    if (saturation == 0 || luminance == 100000) {
      const std::int32_t c = DocxDrawingNumbers::Truncate(luminance / 100000.0 * 255 + 0.5);
      first = second = third = c;
    } else if (luminance < 1) {
      first = second = third = 0;
    } else {
      // Places the hue in one of six sectors, in each of which one channel is 1, one is 0 and one
      // ramps. 90 degrees gives f = 1.5, hence r 0.5, g 1, b 0.
      const double f = hue / 21600000.0 * 6;
      double r, g, b;
      if (f <= 1) r = 1, g = f, b = 0;
      else if (f <= 2) r = 2 - f, g = 1, b = 0;
      else if (f <= 3) r = 0, g = 1, b = f - 2;
      else if (f <= 4) r = 0, g = 4 - f, b = 1;
      else if (f <= 5) r = f - 4, g = 0, b = 1;
      else r = 1, g = 0, b = 6 - f;
      // Rescales luminance to -1..1; 50000 becomes 0, which leaves the channel as saturation made
      // it.
      const double l = luminance * 2 / 100000.0 - 1;
      first = DocxDrawingNumbers::Truncate(Channel(r, saturation, l) * 255 + 0.5);
      second = DocxDrawingNumbers::Truncate(Channel(g, saturation, l) * 255 + 0.5);
      third = DocxDrawingNumbers::Truncate(Channel(b, saturation, l) * 255 + 0.5);
    }
  }
  tag = kRgb;
}

// The early return spares consecutive linear steps a lossy trip through 0..255. HSL input goes
// through RGB first; a channel of 128 becomes 50196, then about 20490.
void DocxDrawingColor::ToCrgb(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third) {
  if (tag == kLinearRgb) return;
  ToRgb(tag, first, second, third);
  first = Gamma(first * 100000 / 255, 2.3);
  second = Gamma(second * 100000 / 255, 2.3);
  third = Gamma(third * 100000 / 255, 2.3);
  tag = kLinearRgb;
}

void DocxDrawingColor::ToHsl(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third) {
  if (tag == kHsl) return;
  ToRgb(tag, first, second, third);
  const double r = first / 255.0, g = second / 255.0, b = third / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
  std::int32_t hue = 0;
  if (d != 0) {
    double h;
    // Adding 360 keeps the angle positive when blue exceeds green, and the modulo below folds a
    // full turn back to 0. Channels 1, 0 and 0.5 give 330 degrees, stored as 19800000.
    if (max == r) h = ((g - b) / d * 60 + 360) * 60000 + 0.5;
    else if (max == g) h = ((b - r) / d * 60 + 120) * 60000 + 0.5;
    else h = ((r - g) / d * 60 + 240) * 60000 + 0.5;
    hue = DocxDrawingNumbers::Truncate(h) % kMaxHue;
  }
  const std::int32_t luminance = DocxDrawingNumbers::Truncate((min + max) * 0.5 * 100000 + 0.5);
  std::int32_t saturation = 0;
  // Black and white keep saturation 0; the formulas would divide by zero there, as max + min is 0
  // or 2.
  if (luminance != 0 && luminance != 100000) {
    saturation = luminance <= 50000 ? DocxDrawingNumbers::Truncate(d / (max + min) * 100000 + 0.5)
                                    : DocxDrawingNumbers::Truncate(d / (2 - max - min) * 100000 + 0.5);
  }
  first = hue;
  second = saturation;
  third = luminance;
  tag = kHsl;
}

// Steps are matched by local name, and unknown ones are ignored. Those that need no val come first
// in the loop; the rest are skipped when val is missing or unreadable. An absolute value out of
// range leaves its component as it was, whereas the Mod and Off forms clamp their result.
void DocxDrawingColor::Transform(const WordXmlElement& color, std::int32_t& tag, std::int32_t& first,
                                 std::int32_t& second, std::int32_t& third, std::int32_t& alpha) {
  for (const WordXmlElement& child : color.Elements()) {
    const std::string_view name = child.LocalName();
    if (name == "gray") {
      ToRgb(tag, first, second, third);
      // The weights add up to 100, so white stays 255; pure red becomes 56.
      first = second = third = (22 * first + 72 * second + 6 * third) / 100;
      continue;
    }
    if (name == "comp") {
      ToHsl(tag, first, second, third);
      // Half a turn with wrap-around: 240 degrees becomes 420, then 60.
      first = static_cast<std::int32_t>((static_cast<std::int64_t>(first) + 10800000) % kMaxHue);
      continue;
    }
    if (name == "inv") {
      ToCrgb(tag, first, second, third);
      first = kFull - first, second = kFull - second, third = kFull - third;
      continue;
    }
    if (name == "gamma" || name == "invGamma") {
      ToCrgb(tag, first, second, third);
      const double power = name == "gamma" ? 1 / 2.3 : 2.3;
      first = Gamma(first, power), second = Gamma(second, power), third = Gamma(third, power);
      continue;
    }
    const auto text = child.AttributeValue({}, "val");
    if (!text) continue;
    const auto parsed = DocxDrawingNumbers::ParseInt32(*text);
    if (!parsed) continue;
    const std::int32_t val = *parsed;
    const bool in_unit = val >= 0 && val <= kFull;
    if (name == "tint" || name == "shade") {
      if (!in_unit) continue;
      ToCrgb(tag, first, second, third);
      const double f = val / 100000.0;
      // Tint moves a channel towards 100000 and shade towards 0, and for both a val of 100000
      // changes nothing. With 20000 and val 40000, tint gives 68000 and shade 8000.
      for (std::int32_t* c : {&first, &second, &third}) {
        *c = name == "tint" ? DocxDrawingNumbers::Truncate(kFull - f * (kFull - *c))
                            : DocxDrawingNumbers::Truncate(f * *c);
      }
    } else if (name == "red" || name == "green" || name == "blue" || name == "redMod" || name == "greenMod" ||
               name == "blueMod" || name == "redOff" || name == "greenOff" || name == "blueOff") {
      ToCrgb(tag, first, second, third);
      // The prefix picks the channel and the suffix the operation. This is a reference, so the
      // writes below land in the caller's color.
      std::int32_t& c = name.starts_with("red") ? first : name.starts_with("green") ? second : third;
      if (name.ends_with("Mod")) ModValue(c, val, kFull);
      else if (name.ends_with("Off")) c = Clamp(static_cast<std::int64_t>(c) + val, 0, kFull);
      else if (in_unit) c = val;
    } else if (name == "hue") {
      ToHsl(tag, first, second, third);
      if (val >= 0 && val <= kMaxHue) first = val;
    } else if (name == "hueMod") {
      ToHsl(tag, first, second, third);
      ModValue(first, val, kMaxHue);
    } else if (name == "hueOff") {
      ToHsl(tag, first, second, third);
      // Stops at the ends of the range, unlike comp, which wraps: 300 degrees plus 120 gives 360.
      first = Clamp(static_cast<std::int64_t>(first) + val, 0, kMaxHue);
    } else if (name == "sat" || name == "satMod" || name == "satOff") {
      ToHsl(tag, first, second, third);
      if (name == "satMod") ModValue(second, val, kFull);
      else if (name == "satOff") second = Clamp(static_cast<std::int64_t>(second) + val, 0, kFull);
      else if (in_unit) second = val;
    } else if (name == "lum" || name == "lumMod" || name == "lumOff") {
      ToHsl(tag, first, second, third);
      if (name == "lumMod") ModValue(third, val, kFull);
      else if (name == "lumOff") third = Clamp(static_cast<std::int64_t>(third) + val, 0, kFull);
      else if (in_unit) third = val;
      // Black and white lose their saturation, so a later step that changes luminance yields a
      // grey and not the earlier hue.
      if (third == 0 || third == kFull) second = 0;
    } else if (name == "alpha") {
      if (in_unit) alpha = val;
    } else if (name == "alphaMod") {
      // Builds on the alpha so far: two steps of 50000 from full opacity leave 25000, an opacity
      // of 0.25.
      ModValue(alpha, val, kFull);
    } else if (name == "alphaOff") {
      alpha = Clamp(static_cast<std::int64_t>(alpha) + val, 0, kFull);
    }
  }
}

// The first child with a known color name decides. If its base color cannot be read the result is
// empty, and later siblings are not tried.
std::optional<DocxResolvedColor> DocxDrawingColor::Resolve(const WordXmlElement* parent, const DocxTheme* theme,
                                                           std::optional<std::string_view> placeholder) {
  if (parent == nullptr) return std::nullopt;
  for (const WordXmlElement& child : parent->Elements()) {
    const std::string_view name = child.LocalName();
    std::int32_t tag = kRgb, first = 0, second = 0, third = 0;
    if (name == "srgbClr" || name == "sysClr" || name == "schemeClr" || name == "prstClr") {
      std::optional<std::int32_t> rgb;
      if (name == "srgbClr") {
        rgb = SixDigits(child.AttributeValue({}, "val"));
      } else if (name == "sysClr") {
        // Uses the color stored in the document, so the result does not depend on the machine's
        // own system colors.
        rgb = SixDigits(child.AttributeValue({}, "lastClr"));
      } else if (name == "schemeClr") {
        const std::string_view val = child.AttributeValue({}, "val").value_or("");
        // phClr stands for the caller's placeholder and is never looked up in the theme; without a
        // placeholder there is no color.
        if (val == "phClr") {
          rgb = SixDigits(placeholder);
        } else if (theme != nullptr) {
          const auto hex = theme->DrawingSchemeColorHex(val);
          if (hex) rgb = SixDigits(std::string_view(*hex));
        }
      } else {
        rgb = SixDigits(PresetHex(child.AttributeValue({}, "val").value_or("")));
      }
      if (!rgb) return std::nullopt;
      Split(*rgb, first, second, third);
    } else if (name == "scrgbClr") {
      tag = kLinearRgb;
      // Clamping here gives Transform and Gamma the in-range, non-negative numbers they count on.
      first = std::clamp(Integer(child, "r"), 0, kFull);
      second = std::clamp(Integer(child, "g"), 0, kFull);
      third = std::clamp(Integer(child, "b"), 0, kFull);
    } else if (name == "hslClr") {
      tag = kHsl;
      first = std::clamp(Integer(child, "hue"), 0, kMaxHue);
      second = std::clamp(Integer(child, "sat"), 0, kFull);
      third = std::clamp(Integer(child, "lum"), 0, kFull);
    } else {
      continue;
    }
    std::int32_t alpha = kFull;
    Transform(child, tag, first, second, third, alpha);
    ToRgb(tag, first, second, third);
    const std::int32_t value = (std::clamp(first, 0, 255) << 16) | (std::clamp(second, 0, 255) << 8) |
                               std::clamp(third, 0, 255);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string css = "#";
    // Takes four bits at a time from the top, so leading zeros are kept and there are always six
    // digits.
    for (int shift = 20; shift >= 0; shift -= 4) css += kDigits[(value >> shift) & 0xF];
    return DocxResolvedColor{std::move(css), alpha / 100000.0};
  }
  return std::nullopt;
}

// Drops the "#" and the opacity, so a half-transparent color reads the same as an opaque one.
std::optional<std::string> DocxDrawingColor::Hex(const WordXmlElement* parent, const DocxTheme* theme) {
  auto color = Resolve(parent, theme);
  if (!color) return std::nullopt;
  return color->Css.substr(1);
}

}  // namespace orv::viewer
