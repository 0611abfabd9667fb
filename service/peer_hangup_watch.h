#pragma once
// Gives a streamed answer its connection's cancellation: a token that stops when the host stops or when the client
// closes (or shuts down) its end while the stream is still being written. A stream that waits for progress thus ends when its
// reader leaves instead of holding a worker until the host stops. One thread polls duplicates of the watched
// sockets, so the servers' own descriptors are never polled after they close them.
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orv::service {

class PeerHangupWatch {
 private:
  struct Entry {
    int fd = -1;  // the watcher's duplicate; -1 when none could be made
    std::stop_source source;
    std::atomic<bool> done{false};
  };

 public:
  // The connection's token for as long as it lives; destroying it ends the watch (the server then shuts the
  // connection down, which also wakes the watcher to let go of its duplicate).
  class Scope {
   public:
    Scope(std::shared_ptr<Entry> entry, std::stop_token also);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    std::stop_token Token() const { return entry_->source.get_token(); }

   private:
    struct Forward {
      Entry* entry;
      void operator()() const { entry->source.request_stop(); }
    };
    std::shared_ptr<Entry> entry_;
    std::stop_callback<Forward> link_;  // the host's stop stops the connection's token
  };

  PeerHangupWatch();
  ~PeerHangupWatch();
  PeerHangupWatch(const PeerHangupWatch&) = delete;
  PeerHangupWatch& operator=(const PeerHangupWatch&) = delete;

  // Watches the connected socket fd (the caller keeps and closes its own descriptor).
  std::unique_ptr<Scope> Watch(int fd, std::stop_token also);

 private:
  void Loop(std::stop_token stop);
  void Wake();

  int wakeFd_ = -1;  // an eventfd that interrupts the poll when the list changes
  std::mutex mu_;    // guards entries_
  std::vector<std::shared_ptr<Entry>> entries_;
  std::jthread thread_;  // last: started after the members it reads
};

}  // namespace orv::service
