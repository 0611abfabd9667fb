#pragma once
// The attribute rules every DOCX reader shares: on/off values, integers (as written, whatever their unit) and
// colours that may reach HTML. Attributes are read in the WordprocessingML namespace.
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
  // Exactly six ASCII hexadecimal digits: the only colour text that may reach a style attribute.
  static bool IsHexColor(std::string_view text);
  // Text taken from a document with U+0000, U+0001 and U+0002 (the in-band separators of scanned names and list
  // contexts) replaced by U+FFFD.
  static std::string CleanName(std::string_view text);
};

}  // namespace orv::viewer
