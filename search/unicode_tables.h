#pragma once
// Unicode 17.0 data the word rule needs beyond ASCII: letters and numbers, and full lower-case mappings.
// The arrays are generated (tools/gen_unicode_tables.mjs) into unicode17_tables.cpp and are constant data.
#include <cstdint>
#include <span>
#include <string_view>

namespace orv::search {

class UnicodeTables {
 public:
  UnicodeTables() = delete;

  // Flat (low, high) pairs of inclusive ranges, ascending and disjoint: the code points from U+0080 up that are
  // Alphabetic or of category Nd, Nl or No.
  static std::span<const std::uint32_t> LetterRanges();

  // Code points from U+0080 up whose full lower-case mapping differs from themselves, ascending.
  static std::span<const char32_t> LowerKeys();

  // Parallel to LowerKeys: the full lower-case mapping in UTF-16 (unconditional special casing included).
  static std::span<const std::u16string_view> LowerValues();
};

}  // namespace orv::search
