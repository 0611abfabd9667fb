#pragma once
// 32-bit sums that wrap around as two's complement instead of overflowing: the list and note counters of the
// scanner count on past the int32 limits the way the stored formats expect.
#include <cstdint>

namespace orv::viewer {

constexpr std::int32_t OdtWrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t OdtWrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace orv::viewer
