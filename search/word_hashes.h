#pragma once
// Word hashes: for every word occurrence of a line, in order, one byte: a 7-bit hash of its term, with the top bit set
// when the word shares the position of the one before it (the second reading of a paired reading). The line index stores
// them beside each line's position, so that a quoted phrase can rule out a line whose words do not stand side by
// side without fetching its text; two terms may share a hash, which only lets a line through to the exact check.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::search {

struct WordHashes {
  static constexpr unsigned char kSamePosition = 0x80;
  // Stored in index files: never changes.
  static unsigned char Of(std::u16string_view term) { return Fold(Full(term)); }
  // The 32-bit hash that Of folds, for lookups that want more of it (WordPairs).
  static std::uint32_t Full(std::u16string_view term);
  static unsigned char Fold(std::uint32_t full);
};

}  // namespace orv::search
