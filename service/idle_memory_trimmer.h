#pragma once
// The process-wide RPC activity mark, read by the idle trimmer, owner tracking and diagnostics.
#include <cstdint>

namespace orv::service {

class IdleMemoryTrimmer {
 public:
  // Marks RPC activity now (every request that is not housekeeping).
  static void Touch();
  // Seconds since the last activity (since process start when there was none).
  static double SecondsSinceActivity();
  // The mark in 100-nanosecond ticks of UTC time.
  static std::int64_t ActivityMarkTicks();
};

}  // namespace orv::service
