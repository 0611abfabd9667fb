#include "search/word_hashes.h"

namespace orv::search {

unsigned char WordHashes::Of(std::u16string_view term) {
  // FNV-1a over the bytes of the UTF-16 units, folded to 7 bits.
  std::uint32_t h = 2166136261u;
  for (char16_t c : term) {
    h ^= static_cast<std::uint32_t>(c & 0xFF);
    h *= 16777619u;
    h ^= static_cast<std::uint32_t>(c >> 8);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h ^= h >> 8;
  return static_cast<unsigned char>(h & 0x7F);
}

void WordHashes::Append(std::string& out, std::u16string_view term, bool same_position) {
  out.push_back(static_cast<char>(Of(term) | (same_position ? kSamePosition : 0)));
}

}  // namespace orv::search
