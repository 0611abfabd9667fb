#pragma once
// Calls back on every change of one key of the current user's settings tree, on a thread of its
// own: inotify on the key's folder, or on its nearest existing ancestor while the key does not exist
// (the key appearing calls back, and the next round watches the key itself). Survives every error
// with a 30-second pause.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orv::library {

class RegistryValueWatcher {
 public:
  // Throws std::invalid_argument "keyPath is required" for a blank key path, "onChanged" without a callback.
  RegistryValueWatcher(std::string key_path, std::function<void()> on_changed, std::string thread_name);
  ~RegistryValueWatcher();
  RegistryValueWatcher(const RegistryValueWatcher&) = delete;
  RegistryValueWatcher& operator=(const RegistryValueWatcher&) = delete;

  // Starts the thread and returns once its first watch is in place (or failed), so that every change made
  // after Start returns is seen.
  void Start();
  void Dispose();

  std::chrono::milliseconds error_pause{30'000};

 private:
  struct Watch {
    int fd = -1;
    std::filesystem::path folder;
    void Close();
  };
  void Loop();
  // One round: (re)watch the deepest existing folder and wait for one change; false when disposed.
  bool WatchOnce(Watch& watch);
  void MarkReady();
  // Waits on the wake descriptor; true when disposed.
  bool PauseAfterError();

  const std::string key_path_;
  const std::function<void()> on_changed_;
  const std::string thread_name_;
  std::atomic<bool> disposed_{false};
  std::mutex ready_mu_;  // guards ready_
  std::condition_variable ready_cv_;
  bool ready_ = false;  // the first round has watched (or failed)
  int wake_fd_ = -1;
  std::mutex mu_;  // guards thread_ (Start against Dispose)
  std::thread thread_;
};

}  // namespace orv::library
