#pragma once
// The live connections of a server, so that a stop can wake reads and writes blocked on a client.
#include <sys/socket.h>

#include <mutex>
#include <set>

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
  }
  void ShutdownAll() {
    std::lock_guard lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex mu_;  // guards fds_
  std::set<int> fds_;
};

}  // namespace orv::service
