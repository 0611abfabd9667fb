#pragma once
// Unsigned LEB128 of 32-bit values: seven bits per byte, least significant group first, high bit on all but the
// last byte (1 to 5 bytes).
#include <cstddef>
#include <cstdint>

namespace orv::search {

class VarInt {
 public:
  static constexpr size_t kMaxBytes = 5;

  // Writes the value into buffer (at least kMaxBytes long) and returns the byte count.
  static size_t Encode(uint32_t value, uint8_t* buffer);

  // Reads one value from [*pos, end); false when the bytes end first or the value does not fit in 32 bits.
  static bool Decode(const uint8_t*& pos, const uint8_t* end, uint32_t& value);
};

}  // namespace orv::search
