#include "search/var_int.h"

namespace orv::search {

size_t VarInt::Encode(uint32_t value, uint8_t* buffer) {
  size_t n = 0;
  while (value >= 0x80) {
    buffer[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value);
  return n;
}

bool VarInt::Decode(const uint8_t*& pos, const uint8_t* end, uint32_t& value) {
  uint32_t result = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (pos == end) return false;
    const uint8_t byte = *pos++;
    // The fifth byte may only carry the top four bits of a 32-bit value.
    if (shift == 28 && byte > 0x0F) return false;
    result |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  return false;
}

}  // namespace orv::search
