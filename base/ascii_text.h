#pragma once
// ASCII character classes for settings, paths and SQL text, independent of the locale.
#include <string_view>

namespace orv::base {

// Space, tab, line feed, vertical tab, form feed or carriage return.
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Empty, or only ASCII white space.
inline bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsAsciiSpace(c)) return false;
  }
  return true;
}

}  // namespace orv::base
