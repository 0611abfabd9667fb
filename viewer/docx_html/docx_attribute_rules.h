#pragma once
// The attribute rules every DOCX reader shares: on/off values, integers (as written), measures (integers in the
// attribute's unit, or numbers with a unit of their own) and colours that may reach HTML. Attributes are read in
// the WordprocessingML namespace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

struct DocxAttributeRules {
  // An absent value is on; a present one only when it is exactly "1", "true" or "on".
  static bool IsOn(std::optional<std::string_view> value);
  // The element's attribute of that local name as a 32-bit decimal integer (white space around it and one sign
  // allowed); none for no element, no attribute or any other text.
  static std::optional<std::int32_t> TwipsAttribute(const WordXmlElement* element, std::string_view local_name);
  // The same rule over a text.
  static std::optional<std::int32_t> ParseInt32(std::string_view text);
  // A measure: the integer rule in the attribute's own unit, or a number with the unit "mm", "cm", "in", "pt",
  // "pc" or "pi" (as Strict documents write every measure) converted to it, rounded half to even. The unit is
  // given as units per point: 20 for twips, 2 for half-points.
  static std::optional<std::int32_t> ParseMeasure(std::string_view text, int units_per_point);
  static std::optional<std::int32_t> MeasureAttribute(const WordXmlElement* element, std::string_view local_name,
                                                      int units_per_point);
  static std::optional<std::int32_t> TwipsMeasure(const WordXmlElement* element, std::string_view local_name) {
    return MeasureAttribute(element, local_name, 20);
  }
  static std::optional<std::int32_t> HalfPointMeasure(const WordXmlElement* element, std::string_view local_name) {
    return MeasureAttribute(element, local_name, 2);
  }
  // Exactly six ASCII hexadecimal digits: the only colour text that may reach a style attribute.
  static bool IsHexColor(std::string_view text);
  // Text taken from a document with U+0000, U+0001 and U+0002 (the in-band separators of scanned names and list
  // contexts) replaced by U+FFFD.
  static std::string CleanName(std::string_view text);
};

}  // namespace orv::viewer
