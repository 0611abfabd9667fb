#pragma once
// Ordinal order of UTF-8 text by its UTF-16 code units, the order the term dictionaries are sorted in. It differs
// from byte order only where a character above U+FFFF meets one in U+E000..U+FFFF.
#include <string_view>

namespace orv::search {

// Negative, zero or positive as a sorts before, with or after b. Invalid UTF-8 falls back to byte order.
int CompareUtf16Ordinal(std::string_view a, std::string_view b);

struct Utf16OrdinalLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareUtf16Ordinal(a, b) < 0; }
};

}  // namespace orv::search
