#pragma once
// Keeps one walk volume's index current through inotify: a watch per folder (inotify is not recursive; a new
// folder gets its watch and is reported so that its contents are listed), notifications gathered for 200 ms and
// handed to the index in one batch on a worker thread. Lost notifications (a queue overflow) turn the next batch
// into a rescan of the volume. Folders below a skipped name are not watched. Past the watch limit the folders
// already watched keep working and the others are polled: walked again every few minutes, each listed again only
// when its times changed, and what appeared or went in them reported as notifications would be. The limit and the
// number of polled folders are told once. A root that is removed or moved away (itself or a folder above it) is
// reported gone, with everything below it; the folders above it are watched until a folder of that name is there
// again, which is then watched and reported as it is. A root missing at the start is waited for the same way.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "core/localfiles/local_file_volumes.h"
#include "platform/root_entry_watch.h"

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
    std::shared_ptr<base::Clock> Clock;  // the gathering pause and the polls (default: the system's)
    // How often folders without a watch are walked again.
    std::chrono::steady_clock::duration PollInterval = std::chrono::minutes(5);
    // The most watches this watcher adds; 0: as many as the system allows. (Tests reach a limit with it.)
    std::size_t WatchLimit = 0;
  };

  // Starts watching and the worker before it returns; a root that cannot be watched, or (when it is missing) no
  // folder above it, throws base::IoError.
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

  const std::string& Root() const { return root_; }
  std::size_t WatchedFolders() const;
  // The root is missing: waited for.
  bool RootMissing() const { return root_missing_; }
  // Notifications gathered or being applied (a rescan due counts as one), and those applied since the index was
  // last as the disk is.
  struct Backlog {
    std::size_t Waiting = 0;
    std::size_t Taken = 0;
  };
  Backlog Behind() const;
  // Folders past the watch limit, walked again every PollInterval.
  std::size_t PolledFolders() const;

 private:
  void ReaderLoop();
  void WorkerLoop();
  void PollLoop();
  // Watches the folder and every folder below it; past the watch limit they are polled instead.
  void WatchTree(const std::string& folder);
  // Lists the polled folders whose times changed and reports what appeared in them or went.
  void PollUnwatched();
  struct Polled;
  // The sub-folders (those walked) and indexable files of the open folder.
  void List(int fd, const std::string& path, Polled& listed) const;
  void ForgetTree(const std::string& folder);
  void MoveTree(const std::string& from, const std::string& to);
  bool Restart();
  // After an event about the root's entry: still the folder watched, gone (`deleted`: its own watch says so), or
  // another folder now, which is watched from now on.
  void CheckRoot(bool deleted);
  bool StartOver();
  void Log(const std::string& text, const std::exception* error) const;

  const Options options_;
  std::shared_ptr<base::Clock> clock_;
  std::string root_;
  dev_t device_ = 0;
  ino_t root_inode_ = 0;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  int poll_fd_ = -1;  // the poll thread's signal to the reader that a poll is due

  // A folder without a watch: its times and what it held when it was last listed.
  struct Polled {
    std::int64_t MtimeNs = 0;
    std::int64_t CtimeNs = 0;
    std::set<std::string> Folders;  // sub-folders that are walked
    std::set<std::string> Files;    // indexable files
  };

  // Reader thread only (and the constructor before it starts):
  std::unordered_map<int, std::string> folders_;  // watch -> folder
  std::map<std::string, int> watches_;            // folder -> watch
  std::map<std::string, Polled> polled_;          // folders past the watch limit
  std::map<std::uint32_t, std::string> moving_;   // folders moved from, by cookie
  bool limit_reported_ = false;
  platform::RootEntryWatch entry_{root_};
  std::atomic<bool> root_missing_{false};
  std::atomic<std::size_t> watched_{0};
  std::atomic<std::size_t> polled_count_{0};

  mutable std::mutex mu_;  // guards pending_, rescan_, signalled_, in_flight_ and taken_
  std::condition_variable_any cv_;
  std::vector<Change> pending_;
  bool rescan_ = false;
  bool signalled_ = false;
  std::size_t in_flight_ = 0;  // of the batch the worker applies
  std::size_t taken_ = 0;

  std::mutex poll_mu_;  // with poll_cv_: the poll thread waits until there are polled folders
  std::condition_variable_any poll_cv_;

  std::stop_source stop_;  // Dispose, or the owner's token
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_token_;
  std::once_flag dispose_once_;
  std::thread reader_;
  std::thread worker_;
  std::thread poller_;
};

}  // namespace orv::localfiles
