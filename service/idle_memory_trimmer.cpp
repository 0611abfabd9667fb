#include "service/idle_memory_trimmer.h"

#include <atomic>
#include <chrono>

namespace orv::service {
namespace {

std::int64_t NowTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

std::atomic<std::int64_t>& Mark() {
  static std::atomic<std::int64_t> mark{NowTicks()};
  return mark;
}

}  // namespace

void IdleMemoryTrimmer::Touch() { Mark().exchange(NowTicks()); }

double IdleMemoryTrimmer::SecondsSinceActivity() {
  return static_cast<double>(NowTicks() - Mark().load()) / 10'000'000.0;
}

std::int64_t IdleMemoryTrimmer::ActivityMarkTicks() { return Mark().load(); }

}  // namespace orv::service
