/*
 * Turns attribute text into typed values and checks or cleans text on its way to HTML. The element
 * readers fetch an attribute and pass its text to the matching text rule, so both forms accept the
 * same input. Failure is reported as an empty optional, which lets callers tell a missing or
 * malformed value from zero.
 */
#include "viewer/docx_html/docx_attribute_rules.h"

#include <cctype>
#include <charconv>
#include <string>

#include "viewer/core/word_document_page_setup.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool DocxAttributeRules::IsOn(std::optional<std::string_view> value) {
  if (!value) return true;
  return *value == "1" || *value == "true" || *value == "on";
}

std::optional<std::int32_t> DocxAttributeRules::ParseInt32(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  // from_chars takes a minus sign but no plus, so a plus is removed by hand: "+5" gives 5, while
  // "+-5" and "++5" are refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up: "12pt" stops at the p and gives none, and "2147483648" is
  // out of range for 32 bits and gives none too.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> DocxAttributeRules::TwipsAttribute(const WordXmlElement* element,
                                                                std::string_view local_name) {
  if (element == nullptr) return std::nullopt;
  const auto value = element->AttributeValue(DocxNamespaces::kWordprocessingMl, local_name);
  if (!value) return std::nullopt;
  return ParseInt32(*value);
}

std::optional<std::int32_t> DocxAttributeRules::ParseMeasure(std::string_view text, int units_per_point) {
  // A plain integer is already in the attribute's unit and is not scaled: at 20 units per point
  // "240" stays 240, and "12pt" comes to the same 240 through the length parser.
  if (const std::optional<std::int32_t> plain = ParseInt32(text)) return plain;
  // Only a number with a unit: a bare decimal is no measure the format writes.
  std::size_t end = text.size();
  while (end > 0 && IsXmlSpace(text[end - 1])) --end;
  // "1.5" ends in a digit and is refused here.
  if (end == 0 || !std::isalpha(static_cast<unsigned char>(text[end - 1]))) return std::nullopt;
  return WordDocumentPageSetup::ParseLength(text, units_per_point);
}

std::optional<std::int32_t> DocxAttributeRules::MeasureAttribute(const WordXmlElement* element,
                                                                  std::string_view local_name, int units_per_point) {
  if (element == nullptr) return std::nullopt;
  const auto value = element->AttributeValue(DocxNamespaces::kWordprocessingMl, local_name);
  if (!value) return std::nullopt;
  return ParseMeasure(*value, units_per_point);
}

bool DocxAttributeRules::IsHexColor(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string DocxAttributeRules::CleanName(std::string_view text) {
  // The length is passed because the set itself starts with a NUL, which would otherwise end the
  // literal at once.
  if (text.find_first_of(std::string_view("\0\x01\x02", 3)) == std::string_view::npos) return std::string(text);
  std::string out;
  // Each replacement turns one byte into three, so the spare 8 bytes cover four of them before the
  // string has to grow.
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\0' || c == '\x01' || c == '\x02') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orv::viewer
