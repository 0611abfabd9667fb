#include "search/word_hashes.h"

namespace orv::search {

std::uint32_t WordHashes::Full(std::u16string_view term) {
  // FNV-1a over the bytes of the UTF-16 units.
  std::uint32_t h = 2166136261u;
  for (char16_t c : term) {
    h ^= static_cast<std::uint32_t>(c & 0xFF);
    h *= 16777619u;
    h ^= static_cast<std::uint32_t>(c >> 8);
    h *= 16777619u;
  }
  return h;
}

unsigned char WordHashes::Fold(std::uint32_t h) {
  h ^= h >> 16;
  h ^= h >> 8;
  return static_cast<unsigned char>(h & 0x7F);
}

}  // namespace orv::search
