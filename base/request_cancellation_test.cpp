/*
 * Drives Poll and ThrowIfCancelled through scopes built on the test's own stop sources and client
 * checks. Counting the polls pins down how often the client is asked, and nested scopes show that
 * cancellation reaches inwards but not outwards.
 */
#include "base/request_cancellation.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"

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
    // 640 polls at one check per 64 make 10 checks.
    EXPECT_EQ(checks, 10);
    // Another thread serves no request of its own.
    std::thread([] { EXPECT_FALSE(RequestCancellation::Poll()); }).join();
    gone = true;
    int polls = 0;
    while (!RequestCancellation::Poll()) ++polls;
    // The counter stood at a multiple of 64, so the next check falls on the 64th poll, after 63
    // that answered false.
    EXPECT_EQ(polls, RequestCancellation::kClientCheckEvery - 1);
    gone = false;
    EXPECT_TRUE(RequestCancellation::Poll());  // a client that left stays gone
  }
  EXPECT_FALSE(RequestCancellation::Poll());
  {
    const RequestCancellation::Scope scope(source.get_token(), nullptr);
    EXPECT_FALSE(RequestCancellation::Poll());
    // Needs no polling interval: the token is read on every poll.
    source.request_stop();
    EXPECT_TRUE(RequestCancellation::Poll());
  }
}

TEST(RequestCancellation, AnInnerScopeIsCancelledWithTheOneAroundIt) {
  {
    std::stop_source request, use;
    bool gone = false;
    const RequestCancellation::Scope outer(request.get_token(), [&] { return gone; });
    const RequestCancellation::Scope inner(use.get_token(), nullptr);
    EXPECT_NO_THROW(RequestCancellation::ThrowIfCancelled());
    gone = true;  // the client of the request around it leaves
    int polls = 0;
    while (!RequestCancellation::Poll()) ++polls;
    // The ThrowIfCancelled above already used one poll of the outer scope, so the check comes a
    // little sooner than a full interval.
    EXPECT_LT(polls, RequestCancellation::kClientCheckEvery);
    EXPECT_THROW(RequestCancellation::ThrowIfCancelled(), OperationCancelled);
  }
  {
    std::stop_source request, use;
    const RequestCancellation::Scope outer(request.get_token(), nullptr);
    {
      const RequestCancellation::Scope inner(use.get_token(), nullptr);
      use.request_stop();  // the inner one alone
      EXPECT_TRUE(RequestCancellation::Poll());
    }
    // The stopped token went away with the inner scope, and the outer one was never stopped.
    EXPECT_FALSE(RequestCancellation::Poll());
  }
}

}  // namespace
}  // namespace orv::base
