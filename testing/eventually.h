#pragma once
// Real time in tests only bounds a hang. A condition that another thread or process brings about is polled until
// it holds; only when it has not held after the hang bound (minutes) does the wait give up, saying what hung. A
// busy machine makes a test slower, never wrong. Where time itself is what a test checks, it uses base::Clock.
// Header-only: any test may use it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace orv::testing {

// How long one wait may take before it counts as a hang: ORV_TEST_HANG_SECONDS, else five minutes (a sanitizer
// build on two busy cores is slow, and ctest's own limit for a whole test is longer still).
inline std::chrono::seconds HangBound() {
  static const std::chrono::seconds bound = [] {
    const char* text = std::getenv("ORV_TEST_HANG_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 300);
  }();
  return bound;
}

// Polls `done` every `poll` until it returns true; a failure naming `what` once the hang bound has passed.
template <class Done>
::testing::AssertionResult Eventually(Done&& done, std::string_view what,
                                      std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + HangBound();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << "hung: " << what << " did not happen within " << HangBound().count()
                                           << " s";
    }
    std::this_thread::sleep_for(poll);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace orv::testing
