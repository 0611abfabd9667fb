#pragma once
// Builders of property-set streams (SummaryInformation, DocumentSummaryInformation) for tests: typed values,
// dictionaries and whole streams of one or more sections, as the file holds them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::testing {

// A typed property value: the 16-bit type, two padding bytes, then the value.
std::vector<std::uint8_t> PropI2(std::int16_t v);
std::vector<std::uint8_t> PropI4(std::int32_t v);
std::vector<std::uint8_t> PropR8(double v);
std::vector<std::uint8_t> PropBool(bool v);
// VT_LPSTR of raw bytes (a trailing zero is added) and VT_LPWSTR of UTF-16 units (with a trailing zero).
std::vector<std::uint8_t> PropLpstr(const std::string& bytes);
std::vector<std::uint8_t> PropLpstrUtf16(const std::u16string& text);
std::vector<std::uint8_t> PropLpwstr(const std::u16string& text);
std::vector<std::uint8_t> PropFileTime(std::int64_t v);
std::vector<std::uint8_t> PropCodePage(std::uint16_t code_page);
// A dictionary (property 0): 8-bit names, or UTF-16 names padded to 4 bytes for code page 1200.
std::vector<std::uint8_t> PropDictionary(const std::vector<std::pair<std::uint32_t, std::u16string>>& names,
                                         bool utf16);

using PropertySection = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
// The stream: byte-order mark FE FF, the sections' format ids and offsets, then each section.
std::vector<std::uint8_t> BuildPropertySet(const std::vector<PropertySection>& sections);

}  // namespace orv::testing
