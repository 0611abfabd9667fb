/*
 * Turns a table-look element into a bit mask, taking the first source that yields one: the six
 * named attributes, then the hexadecimal val, then kDefaultLook.
 */
#include "viewer/docx_html/docx_table_conditions.h"

#include <charconv>

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::int32_t DocxTableConditionOrder::LookBits(const WordXmlElement* table_look) {
  if (table_look == nullptr) return kDefaultLook;
  static constexpr struct {
    std::string_view name;
    std::int32_t bit;
  } kAttributes[] = {{"firstRow", kFirstRow},     {"lastRow", kLastRow},          {"firstColumn", kFirstColumn},
                     {"lastColumn", kLastColumn}, {"noHBand", kNoHorizontalBand}, {"noVBand", kNoVerticalBand}};
  bool any = false;
  for (const auto& a : kAttributes) any = any || table_look->FindAttribute(kW, a.name) != nullptr;
  // One known attribute is enough to make val ignored. If only firstRow is given and it is off,
  // the other five bits are set and the mask is 0x7C0.
  if (any) {
    std::int32_t mask = 0;
    for (const auto& a : kAttributes) {
      const auto value = table_look->AttributeValue(kW, a.name);
      if (!value || DocxAttributeRules::IsOn(value)) mask |= a.bit;
    }
    return mask;
  }
  if (auto val = table_look->AttributeValue(kW, "val")) {
    std::string_view text = *val;
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole trimmed text must be hexadecimal digits: "04A0" gives 0x4A0, while a "0x" prefix,
    // a sign, trailing text or a value over 32 bits falls through to the default.
    if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size()) return static_cast<std::int32_t>(value);
  }
  return kDefaultLook;
}

}  // namespace orv::viewer
