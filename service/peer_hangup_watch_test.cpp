/*
 * Checks the hang-up watch on real socket pairs, where end 0 plays the server's connection and end
 * 1 the client. One test drives the token through a sent byte, a close, a half-close and a host
 * stop; the other checks that an ended watch does not stop later connections that may reuse its
 * descriptor number. Both wait in real time, since the watcher works on its own thread.
 */
#include "service/peer_hangup_watch.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orv::service {
namespace {

using namespace std::chrono_literals;

bool StopsWithin(const std::stop_token& token, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!token.stop_requested()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Close(int i) {
    close(fds[i]);
    // Keeps the destructor from closing the number a second time, when it may belong to another
    // descriptor.
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(PeerHangupWatch, TheTokenStopsWhenThePeerClosesOrTheHostStops) {
  PeerHangupWatch watch;
  std::stop_source host;

  // Bytes from the peer are no hang-up; its close is, and so is its half-close.
  for (const bool half_close : {false, true}) {
    Pair p;
    const auto scope = watch.Watch(p.fds[0], host.get_token());
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EXPECT_FALSE(StopsWithin(scope->Token(), 100ms));
    if (half_close) {
      shutdown(p.fds[1], SHUT_WR);
    } else {
      p.Close(1);
    }
    EXPECT_TRUE(testing::Eventually([&] { return scope->Token().stop_requested(); }, "the hang-up")) << half_close;
  }

  Pair p;
  const auto scope = watch.Watch(p.fds[0], host.get_token());
  EXPECT_FALSE(scope->Token().stop_requested());
  host.request_stop();
  // No waiting here: the host's stop runs the scope's callback inside request_stop, before that
  // call returns.
  EXPECT_TRUE(scope->Token().stop_requested());
}

TEST(PeerHangupWatch, AnEndedWatchLeavesTheNextConnectionOnTheSameDescriptorAlone) {
  PeerHangupWatch watch;
  std::stop_source host;
  int reused = -1;
  {
    // The scope is destroyed before the pair, so the watch ends while the socket is still open.
    Pair p;
    const auto scope = watch.Watch(p.fds[0], host.get_token());
    reused = p.fds[0];
  }  // the server closes its descriptor after the answer; its peer is gone too
  for (int i = 0; i < 20; ++i) {
    Pair p;
    const auto scope = watch.Watch(p.fds[0], host.get_token());
    EXPECT_FALSE(StopsWithin(scope->Token(), 20ms)) << "descriptor " << p.fds[0] << " (first was " << reused << ")";
  }
}

}  // namespace
}  // namespace orv::service
