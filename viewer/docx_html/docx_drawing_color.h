#pragma once
// DrawingML colours: the colour choice held by an element (srgbClr, sysClr, schemeClr, prstClr, scrgbClr,
// hslClr) with its transforms, resolved against the theme into one CSS colour and one opacity. The integer
// arithmetic is fixed, so equal inputs give equal colour text everywhere. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxTheme;

struct DocxResolvedColor {
  std::string Css;     // "#" and six upper-case hexadecimal digits
  double Opacity = 1;  // 0..1

  bool operator==(const DocxResolvedColor& other) const;
  std::string ToString() const;
};

class DocxDrawingColor {
 public:
  // Working colour spaces.
  static constexpr std::int32_t kRgb = 0;
  static constexpr std::int32_t kLinearRgb = 1;
  static constexpr std::int32_t kHsl = 2;

  // The first colour child of parent decides; none when it is unusable or there is none. placeholder stands for
  // "phClr" (six hexadecimal digits).
  static std::optional<DocxResolvedColor> Resolve(const WordXmlElement* parent, const DocxTheme* theme,
                                                  std::optional<std::string_view> placeholder = std::nullopt);
  // Resolve's colour without "#", opacity dropped.
  static std::optional<std::string> Hex(const WordXmlElement* parent, const DocxTheme* theme);
  // The transform children of a colour element applied in document order.
  static void Transform(const WordXmlElement& color, std::int32_t& tag, std::int32_t& first, std::int32_t& second,
                        std::int32_t& third, std::int32_t& alpha);
  static void ToRgb(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third);
  static void ToCrgb(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third);
  static void ToHsl(std::int32_t& tag, std::int32_t& first, std::int32_t& second, std::int32_t& third);
  static std::int32_t Gamma(std::int32_t value, double power);
  static void ModValue(std::int32_t& value, std::int32_t modulation, std::int32_t maximum);
  // The attribute without namespace as a decimal integer; 0 when absent or unreadable.
  static std::int32_t Integer(const WordXmlElement& element, std::string_view name);
  // Bits 16..23, 8..15 and 0..7 of a 24-bit value: red, green, blue.
  static void Split(std::int32_t rgb, std::int32_t& red, std::int32_t& green, std::int32_t& blue);
  // The preset colour's six hexadecimal digits, or none (case-sensitive short names only).
  static std::optional<std::string_view> PresetHex(std::string_view name);
};

}  // namespace orv::viewer
