#pragma once
// Keeps one walk volume's index current through inotify: a watch per folder (inotify is not recursive; a new
// folder gets its watch and is reported so that its contents are listed), notifications gathered for 200 ms and
// handed to the index in one batch on a worker thread. Lost notifications (a queue overflow) turn the next batch
// into a rescan of the volume. Folders below a skipped name are not watched; the watch limit is reported once,
// and the folders already watched keep working (the daily rescan covers the rest).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "core/localfiles/local_file_volumes.h"

namespace orv::localfiles {

class LocalFileIndexFolderWatcher {
 public:
  // One notification: the path exists (Kind 0: add or refresh it) or is gone (Kind 1).
  struct Change {
    std::string Path;
    std::int32_t Kind = 0;
    friend bool operator==(const Change&, const Change&) = default;
  };
  using ApplyCallback = std::function<void(const std::vector<Change>& changes, const std::stop_token& token)>;
  using RescanCallback = std::function<void(const std::stop_token& token)>;
  // Failures, which the owner answers with a rebuild.
  using LogCallback = std::function<void(const std::string& text, const std::exception* error)>;
  using NoticeCallback = std::function<void(const std::string& text)>;

  struct Options {
    LocalFileVolume Volume;
    std::vector<std::string> OtherRoots;  // not watched
    ApplyCallback Apply;
    RescanCallback Rescan;
    std::stop_token Token;
    LogCallback Log;
    NoticeCallback Notice;
    std::shared_ptr<base::Clock> Clock;  // the gathering pause (default: the system's)
  };

  // Starts watching and the worker before it returns; a root that cannot be watched throws base::IoError.
  explicit LocalFileIndexFolderWatcher(Options options);
  ~LocalFileIndexFolderWatcher();  // Dispose
  LocalFileIndexFolderWatcher(const LocalFileIndexFolderWatcher&) = delete;
  LocalFileIndexFolderWatcher& operator=(const LocalFileIndexFolderWatcher&) = delete;

  // Adds a notification (dropped when it lies in a skipped folder or is the skipped folder itself).
  void Enqueue(std::string path, std::int32_t kind);
  // Lost notifications (`overflow`) or a failed notification source: the next batch is a rescan. A failure is
  // reported and the source restarted (on the notification reader's thread, the only caller for failures).
  void OnWatcherError(bool overflow, const std::exception* error);
  // Stops watching and waits for the threads.
  void Dispose();

  std::size_t WatchedFolders() const;

 private:
  void ReaderLoop();
  void WorkerLoop();
  // Watches the folder and every folder below it; false when the watch limit stopped it.
  void WatchTree(const std::string& folder);
  void ForgetTree(const std::string& folder);
  void MoveTree(const std::string& from, const std::string& to);
  bool Restart();
  void Log(const std::string& text, const std::exception* error) const;

  const Options options_;
  std::shared_ptr<base::Clock> clock_;
  std::string root_;
  dev_t device_ = 0;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;

  // Reader thread only (and the constructor before it starts):
  std::unordered_map<int, std::string> folders_;  // watch -> folder
  std::map<std::string, int> watches_;            // folder -> watch
  std::map<std::uint32_t, std::string> moving_;   // folders moved from, by cookie
  bool limit_reported_ = false;
  std::atomic<std::size_t> watched_{0};

  std::mutex mu_;  // guards pending_, rescan_ and signalled_
  std::condition_variable_any cv_;
  std::vector<Change> pending_;
  bool rescan_ = false;
  bool signalled_ = false;

  std::stop_source stop_;  // Dispose, or the owner's token
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_token_;
  std::once_flag dispose_once_;
  std::thread reader_;
  std::thread worker_;
};

}  // namespace orv::localfiles
