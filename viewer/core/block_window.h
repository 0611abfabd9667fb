#pragma once
// Window bounds made from client values (start + count, first + budget, known + step): summed in 64 bits and held
// to the int32 range, so that a start near 2,147,483,647 never wraps to a negative end; a window's end held to a
// bound of the XML it reads.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace orv::viewer {

constexpr std::int32_t CappedBlockSum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The end of the window [first, end) of an XML body held to max_bytes of its XML: before the first block whose end
// offset (end_offset(block), ascending) passes window_start + max_bytes, one block at least.
template <typename EndOffset>
std::int32_t XmlBoundWindowEnd(std::int32_t first, std::int32_t end, std::int64_t window_start, std::int64_t max_bytes,
                               EndOffset end_offset) {
  for (std::int32_t low = first + 1, high = end; low < high;) {
    const std::int32_t middle = low + (high - low) / 2;
    if (end_offset(middle) - window_start > max_bytes) {
      high = end = middle;
    } else {
      low = middle + 1;
    }
  }
  return end;
}

}  // namespace orv::viewer
