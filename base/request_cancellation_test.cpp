#include "base/request_cancellation.h"

#include <thread>

#include <gtest/gtest.h>

namespace orv::base {
namespace {

TEST(RequestCancellation, FollowsTheTokenAndChecksTheClientOnlyNowAndThen) {
  EXPECT_FALSE(RequestCancellation::Poll());  // no request on this thread
  std::stop_source source;
  int checks = 0;
  bool gone = false;
  {
    const RequestCancellation::Scope scope(source.get_token(), [&] {
      ++checks;
      return gone;
    });
    for (int i = 0; i < 10 * RequestCancellation::kClientCheckEvery; ++i) EXPECT_FALSE(RequestCancellation::Poll());
    EXPECT_EQ(checks, 10);
    // Another thread serves no request of its own.
    std::thread([] { EXPECT_FALSE(RequestCancellation::Poll()); }).join();
    gone = true;
    int polls = 0;
    while (!RequestCancellation::Poll()) ++polls;
    EXPECT_EQ(polls, RequestCancellation::kClientCheckEvery - 1);
    gone = false;
    EXPECT_TRUE(RequestCancellation::Poll());  // a client that left stays gone
  }
  EXPECT_FALSE(RequestCancellation::Poll());
  {
    const RequestCancellation::Scope scope(source.get_token(), nullptr);
    EXPECT_FALSE(RequestCancellation::Poll());
    source.request_stop();
    EXPECT_TRUE(RequestCancellation::Poll());
  }
}

}  // namespace
}  // namespace orv::base
