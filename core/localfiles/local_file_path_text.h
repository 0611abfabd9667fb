#pragma once
// Text rules the local files index applies to paths: the invariant case mappings (ICU's simple mapping of each
// code point, so a path keeps its number of code points), comparisons without regard to case, the test that a
// path may reach the index library, and counts written with group separators.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::localfiles {

// Bytes that are not well-formed UTF-8 are copied unchanged.
std::string LowerInvariant(std::string_view utf8);
std::string UpperInvariant(std::string_view utf8);

// Ordinal comparisons with each code point taken by its simple upper-case mapping.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

// Well-formed UTF-8 without U+FFFE and U+FFFF: the index library would silently turn anything else into "".
bool IsIndexableText(std::string_view utf8);

// The count with "," between groups of three digits ("1,234,567").
std::string FormatN0(std::int64_t count);

}  // namespace orv::localfiles
