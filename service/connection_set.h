#pragma once
// The live connections of a server, so that a stop can wake reads and writes blocked on a client.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/clock.h"

namespace orv::service {

class ConnectionSet {
 public:
  void Add(int fd) {
    std::lock_guard lock(mu_);
    fds_.insert(fd);
  }
  void Remove(int fd) {
    std::lock_guard lock(mu_);
    fds_.erase(fd);
    if (fds_.empty()) empty_.notify_all();
  }
  void ShutdownAll() {
    std::lock_guard lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  // Waits until no connection is left or the clock reaches the deadline; true when none is left.
  bool WaitEmpty(base::Clock& clock, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    while (!fds_.empty() && clock.Now() < deadline) empty_.wait_for(lock, clock.WaitSlice(deadline));
    return fds_.empty();
  }

 private:
  std::mutex mu_;  // guards fds_
  std::condition_variable empty_;
  std::set<int> fds_;
};

}  // namespace orv::service
