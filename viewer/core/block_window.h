#pragma once
// Window bounds made from client values (start + count, first + budget, known + step): summed in 64 bits and held
// to the int32 range, so that a start near 2,147,483,647 never wraps to a negative end.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace orv::viewer {

constexpr std::int32_t CappedBlockSum(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace orv::viewer
