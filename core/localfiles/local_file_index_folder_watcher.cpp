#include "core/localfiles/local_file_index_folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/thread_name.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

using Rules = LocalFileIndexMftCrawler;
using namespace std::chrono_literals;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The pause after the first notification of a batch, in which the rest of a burst arrives.
constexpr auto kGathering = 200ms;

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

bool Under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path[folder.size()] == '/' || folder == "/");
}

// Takes the folder and everything below it out of a map by path, handing each entry to `take` first. In the map's
// order a sibling whose name merely begins the same way ("a b" or "a.old" beside "a", before "a/…") lies among
// them: it is passed over, not taken for the end.
template <class Map, class Take>
void TakeTree(Map& map, const std::string& folder, const Take& take) {
  for (auto it = map.lower_bound(folder); it != map.end() && it->first.compare(0, folder.size(), folder) == 0;) {
    if (it->first != folder && !Under(it->first, folder)) {
      ++it;
      continue;
    }
    take(it->first, it->second);
    it = map.erase(it);
  }
}

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::string Every(std::chrono::steady_clock::duration interval) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
  return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes" : std::to_string(seconds) + " seconds";
}

}  // namespace

LocalFileIndexFolderWatcher::LocalFileIndexFolderWatcher(Options options)
    : options_(std::move(options)),
      clock_(options_.Clock ? options_.Clock : std::make_shared<base::SystemClock>()),
      root_(options_.Volume.Root) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  poll_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const auto close_all = [this] {
    for (const int fd : {stop_fd_, poll_fd_, inotify_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (stop_fd_ < 0 || poll_fd_ < 0 || inotify_fd_ < 0) {
    const int error = errno;
    close_all();
    throw base::IoError("Folder watcher on " + root_ + ": " + std::generic_category().message(error));
  }
  if (const auto root = entry_.Look()) {
    device_ = root->Device;
    root_inode_ = root->Inode;
    WatchTree(root_);
    if (!watches_.count(root_)) {
      close_all();
      throw base::IoError("Folder watcher on " + root_ + ": cannot watch the root");
    }
    entry_.Arm(inotify_fd_, true);
  } else {
    // Waited for: the folder it is to be, once made, is reported as it is.
    root_missing_ = true;
    if (!entry_.Arm(inotify_fd_, false)) {
      close_all();
      throw base::IoError("Folder watcher on " + root_ + ": the root is missing and nothing above it can be watched");
    }
    if (entry_.Look()) StartOver();
  }
  on_token_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      options_.Token, std::function<void()>([this] {
        stop_.request_stop();
        cv_.notify_all();
      }));
  worker_ = std::thread([this] { WorkerLoop(); });
  reader_ = std::thread([this] { ReaderLoop(); });
  poller_ = std::thread([this] { PollLoop(); });
}

LocalFileIndexFolderWatcher::~LocalFileIndexFolderWatcher() { Dispose(); }

void LocalFileIndexFolderWatcher::Dispose() {
  std::call_once(dispose_once_, [this] {
    stop_.request_stop();
    cv_.notify_all();
    poll_cv_.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
    const auto self = std::this_thread::get_id();
    for (std::thread* t : {&reader_, &worker_, &poller_}) {
      if (t->joinable() && t->get_id() != self) t->join();
    }
    on_token_.reset();
    ::close(inotify_fd_);
    ::close(stop_fd_);
    ::close(poll_fd_);
  });
}

std::size_t LocalFileIndexFolderWatcher::WatchedFolders() const { return watched_; }

LocalFileIndexFolderWatcher::Backlog LocalFileIndexFolderWatcher::Behind() const {
  std::lock_guard lock(mu_);
  return {pending_.size() + (rescan_ ? 1 : 0) + in_flight_, taken_};
}

std::size_t LocalFileIndexFolderWatcher::PolledFolders() const { return polled_count_; }

void LocalFileIndexFolderWatcher::Log(const std::string& text, const std::exception* error) const {
  if (!options_.Log) return;
  try {
    options_.Log(text, error);
  } catch (...) {
  }
}

void LocalFileIndexFolderWatcher::Enqueue(std::string path, std::int32_t kind) {
  // With "/_" appended the path's own last part counts as a folder, so a skipped folder itself is dropped too.
  if (Rules::IsInSkippedDirectory(path + "/_", root_)) return;
  {
    std::lock_guard lock(mu_);
    pending_.push_back({std::move(path), kind});
    signalled_ = true;
  }
  cv_.notify_all();
}

void LocalFileIndexFolderWatcher::OnWatcherError(bool overflow, const std::exception* error) {
  if (!overflow) {
    Log("Folder watcher on " + root_ + ": failed, restarting", error);
    if (!Restart()) {
      const base::IoError failed("Folder watcher on " + root_ + ": the notification source cannot be made again");
      Log("Folder watcher on " + root_ + ": restart failed", &failed);
    }
  }
  {
    std::lock_guard lock(mu_);
    rescan_ = true;
    signalled_ = true;
  }
  cv_.notify_all();
}

void LocalFileIndexFolderWatcher::WatchTree(const std::string& folder) {
  std::vector<std::string> stack{folder};
  bool limited = false;
  while (!stack.empty()) {
    const std::string path = std::move(stack.back());
    stack.pop_back();
    bool poll = false;
    // A folder watched or polled already is only looked through for sub-folders without either.
    if (!watches_.count(path) && !polled_.count(path)) {
      const bool at_limit = options_.WatchLimit > 0 && watched_ >= options_.WatchLimit;
      const std::uint32_t mask = kWatchMask | (path == root_ ? platform::RootEntryWatch::kSelfMask : 0);
      const int wd = at_limit ? -1 : ::inotify_add_watch(inotify_fd_, path.c_str(), mask);
      if (wd < 0 && (at_limit || errno == ENOSPC || errno == ENOMEM)) {
        // Watching more cannot work until other watches go: this folder, and what lies below it unwatched, is
        // polled instead.
        poll = true;
        limited = true;
      } else if (wd < 0) {
        continue;  // gone, or not readable: nothing below it can be indexed
      } else {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device_) {
          if (st.st_dev != device_) ::inotify_rm_watch(inotify_fd_, wd);
          continue;
        }
        const auto known = folders_.find(wd);
        if (known != folders_.end()) {
          // The same folder under another path (a bind mount, or a move seen late): one path per watch.
          if (known->second != path) continue;
        } else {
          ++watched_;
        }
        folders_[wd] = path;
        watches_[path] = wd;
      }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    Polled listed;
    if (poll) {
      // The times before the listing: a change during it shows at the next poll.
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_dev != device_) {
        ::close(fd);
        continue;
      }
      listed.MtimeNs = Nanoseconds(st.st_mtim);
      listed.CtimeNs = Nanoseconds(st.st_ctim);
    }
    List(fd, path, listed);
    ::close(fd);
    for (const auto& name : listed.Folders) stack.push_back(Join(path, name));
    if (poll) {
      polled_[path] = std::move(listed);
    }
  }
  polled_count_ = polled_.size();
  if (limited && !limit_reported_) {
    limit_reported_ = true;
    if (options_.Notice) {
      options_.Notice("Folder watcher on " + root_ + ": the watch limit is reached after " +
                      FormatN0(static_cast<std::int64_t>(watched_.load())) + " folders; " +
                      FormatN0(static_cast<std::int64_t>(polled_.size())) + " folders without a watch are walked again every " +
                      Every(options_.PollInterval));
    }
  }
  if (!polled_.empty()) {
    { std::lock_guard lock(poll_mu_); }  // the poll thread waits at once or sees the count
    poll_cv_.notify_all();
  }
}

void LocalFileIndexFolderWatcher::List(int fd, const std::string& path, Polled& listed) const {
  alignas(8) std::array<char, 32 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat cs {};
        if (::fstatat(fd, name, &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(cs.st_mode) ? DT_DIR : S_ISREG(cs.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        if (Rules::HasIndexedExtension(name)) listed.Files.insert(name);
        continue;
      }
      if (type != DT_DIR) continue;
      if (Rules::IsSkippedDirectoryName(name)) continue;
      if (root_ == "/" && path == "/" && Rules::IsSystemTopLevelName(name)) continue;
      const std::string child = Join(path, name);
      bool other = false;
      for (const auto& r : options_.OtherRoots) other = other || r == child;
      if (!other) listed.Folders.insert(name);
    }
  }
}

void LocalFileIndexFolderWatcher::PollUnwatched() {
  std::vector<std::string> paths;
  paths.reserve(polled_.size());
  for (const auto& [path, listed] : polled_) paths.push_back(path);
  for (const auto& path : paths) {
    const auto it = polled_.find(path);
    if (it == polled_.end()) continue;  // below a folder that went meanwhile
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != device_) {
      // Gone: where it was listed (its parent's watch or poll) reports it.
      if (fd >= 0) ::close(fd);
      polled_.erase(it);
      continue;
    }
    // The directory-time shortcut: a folder whose times did not move holds what it held.
    if (Nanoseconds(st.st_mtim) == it->second.MtimeNs && Nanoseconds(st.st_ctim) == it->second.CtimeNs) {
      ::close(fd);
      continue;
    }
    Polled after;
    after.MtimeNs = Nanoseconds(st.st_mtim);
    after.CtimeNs = Nanoseconds(st.st_ctim);
    List(fd, path, after);
    ::close(fd);
    const Polled before = std::exchange(it->second, after);
    for (const auto& name : after.Files) {
      if (!before.Files.count(name)) Enqueue(Join(path, name), 0);
    }
    for (const auto& name : before.Files) {
      if (!after.Files.count(name)) Enqueue(Join(path, name), 1);
    }
    for (const auto& name : before.Folders) {
      if (after.Folders.count(name)) continue;
      Enqueue(Join(path, name), 1);
      ForgetTree(Join(path, name));
    }
    for (const auto& name : after.Folders) {
      if (before.Folders.count(name)) continue;
      Enqueue(Join(path, name), 0);  // the index lists what it holds
      WatchTree(Join(path, name));   // watched, or polled from now on
    }
  }
  polled_count_ = polled_.size();
}

void LocalFileIndexFolderWatcher::ForgetTree(const std::string& folder) {
  TakeTree(watches_, folder, [this](const std::string&, int wd) {
    ::inotify_rm_watch(inotify_fd_, wd);
    folders_.erase(wd);
    --watched_;
  });
  TakeTree(polled_, folder, [](const std::string&, Polled&) {});
  polled_count_ = polled_.size();
}

void LocalFileIndexFolderWatcher::MoveTree(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  TakeTree(watches_, from,
           [&](const std::string& path, int wd) { moved.emplace_back(to + path.substr(from.size()), wd); });
  for (auto& [path, wd] : moved) {
    folders_[wd] = path;
    watches_[path] = wd;
  }
  std::vector<std::pair<std::string, Polled>> polled;
  TakeTree(polled_, from, [&](const std::string& path, Polled& listed) {
    polled.emplace_back(to + path.substr(from.size()), std::move(listed));
  });
  for (auto& [path, listed] : polled) polled_[path] = std::move(listed);
}

bool LocalFileIndexFolderWatcher::Restart() {
  const int fresh = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fresh < 0) return false;
  // dup2 keeps the descriptor number the reader polls; the old instance and its watches go with it.
  if (::dup2(fresh, inotify_fd_) < 0) {
    ::close(fresh);
    return false;
  }
  ::close(fresh);
  ::fcntl(inotify_fd_, F_SETFD, FD_CLOEXEC);
  folders_.clear();
  watches_.clear();
  polled_.clear();
  moving_.clear();
  watched_ = 0;
  entry_.Forget();  // its watches went with the old instance
  if (!root_missing_) {
    const auto now = entry_.Look();
    if (now && now->Device == device_ && now->Inode == root_inode_) {
      WatchTree(root_);
      entry_.Arm(inotify_fd_, true);
      return watches_.count(root_) > 0;
    }
    root_missing_ = true;  // it went while the source failed; the rescan that follows finds what is there
  }
  if (entry_.Look() && StartOver()) return true;
  return entry_.Arm(inotify_fd_, false);
}

void LocalFileIndexFolderWatcher::CheckRoot(bool deleted) {
  const auto now = entry_.Look();
  const bool same = !deleted && !root_missing_ && now && now->Device == device_ && now->Inode == root_inode_ &&
                    watches_.count(root_) > 0;
  if (same) {
    // A folder above moved and the root's path still names the folder watched: the watches above it move on.
    entry_.Arm(inotify_fd_, true);
    return;
  }
  if (!root_missing_) {
    // Whatever was below the root's path is gone from it; the old folder's watches go (a moved root would
    // otherwise report its new contents under the old path).
    ForgetTree(root_);
    moving_.clear();
    root_missing_ = true;
    Enqueue(root_, 1);
  }
  if (now && StartOver()) return;
  // The folders above it are watched for its return; one made before that watch was in place is found by the look
  // after it.
  if (!entry_.Arm(inotify_fd_, false)) {
    const base::IoError failed("Folder watcher on " + root_ + ": the root is missing and nothing above it can be watched");
    Log("Folder watcher on " + root_ + ": the root is missing", &failed);
    return;
  }
  if (entry_.Look()) StartOver();
}

bool LocalFileIndexFolderWatcher::StartOver() {
  const auto now = entry_.Look();
  if (!now) return false;
  device_ = now->Device;
  root_inode_ = now->Inode;
  WatchTree(root_);
  if (!watches_.count(root_)) return false;
  root_missing_ = false;
  entry_.Arm(inotify_fd_, true);
  Enqueue(root_, 0);  // the index lists what it holds
  return true;
}

void LocalFileIndexFolderWatcher::ReaderLoop() {
  base::SetThreadName("pathindex-notify");
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  const auto handle = [&](const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      // The root may be what went with the lost notifications; folders made meanwhile have no watch yet: they get
      // theirs before the rescan.
      CheckRoot(false);
      if (!root_missing_) WatchTree(root_);
      OnWatcherError(true, nullptr);
      return;
    }
    const std::string name = e.len ? std::string(e.name, ::strnlen(e.name, e.len)) : std::string();
    if (entry_.Owns(e.wd)) {
      if (entry_.Concerns(e.wd, e.mask, name)) CheckRoot(false);
      return;
    }
    const auto folder = folders_.find(e.wd);
    if (folder == folders_.end()) return;
    if (e.mask & IN_IGNORED) {
      watches_.erase(folder->second);
      folders_.erase(folder);
      --watched_;
      return;
    }
    if (folder->second == root_ && (e.mask & platform::RootEntryWatch::kSelfMask)) {
      CheckRoot((e.mask & IN_DELETE_SELF) != 0);
      return;
    }
    if (e.len == 0) return;
    const std::string path = Join(folder->second, name);
    const bool is_directory = (e.mask & IN_ISDIR) != 0;
    // A folder that arrives is watched before it is reported: the index lists it once the report is applied, so
    // a file made in it is either listed then or reported by the watch.
    if (e.mask & IN_CREATE) {
      if (is_directory && !Rules::IsInSkippedDirectory(path + "/_", root_)) WatchTree(path);
      Enqueue(path, 0);
    } else if (e.mask & IN_CLOSE_WRITE) {
      struct stat st {};
      if (Rules::HasIndexedExtension(name) && ::stat(path.c_str(), &st) == 0) Enqueue(path, 0);
    } else if (e.mask & IN_DELETE) {
      Enqueue(path, 1);
      if (is_directory) ForgetTree(path);
    } else if (e.mask & IN_MOVED_FROM) {
      Enqueue(path, 1);
      if (is_directory) moving_[e.cookie] = path;
    } else if (e.mask & IN_MOVED_TO) {
      if (is_directory) {
        const auto from = moving_.find(e.cookie);
        if (from != moving_.end()) {
          MoveTree(from->second, path);
          moving_.erase(from);
        }
        if (!Rules::IsInSkippedDirectory(path + "/_", root_)) {
          WatchTree(path);
        } else {
          ForgetTree(path);
        }
      }
      Enqueue(path, 0);
    }
  };
  const auto read_events = [&]() -> bool {
    const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      handle(*e);
    }
    return true;
  };
  while (!stop_.stop_requested()) {
    pollfd fds[3] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}, {poll_fd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[2].revents & POLLIN) {
      std::uint64_t due = 0;
      [[maybe_unused]] const ssize_t n = ::read(poll_fd_, &due, sizeof due);
      PollUnwatched();
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    bool ok = read_events();
    if (ok && !moving_.empty()) {
      // A folder's moved-from whose moved-to is not queued yet: a moment for it, then it counts as gone.
      pollfd p{inotify_fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) ok = read_events();
    }
    for (const auto& [cookie, from] : moving_) ForgetTree(from);
    moving_.clear();
    if (!ok) {
      const std::system_error failed(errno, std::generic_category(), "inotify");
      OnWatcherError(false, &failed);
    }
  }
}

void LocalFileIndexFolderWatcher::PollLoop() {
  base::SetThreadName("pathindex-poll");
  while (!stop_.stop_requested()) {
    {
      std::unique_lock lock(poll_mu_);
      if (!poll_cv_.wait(lock, stop_.get_token(), [this] { return polled_count_ > 0; })) return;
    }
    if (!base::SleepFor(*clock_, options_.PollInterval, stop_.get_token())) return;
    // The reader thread owns the folders: it polls them.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(poll_fd_, &one, sizeof one);
  }
}

void LocalFileIndexFolderWatcher::WorkerLoop() {
  base::SetThreadName("pathindex-folderwatch-" + options_.Volume.Key);
  const std::stop_token stop = stop_.get_token();
  while (!stop.stop_requested()) {
    try {
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait(lock, stop, [this] { return signalled_; })) return;
      }
      if (!base::SleepFor(*clock_, kGathering, stop)) return;
      std::vector<Change> taken;
      bool rescan = false;
      {
        std::lock_guard lock(mu_);
        taken.swap(pending_);
        rescan = rescan_;
        rescan_ = false;
        signalled_ = false;
        in_flight_ = rescan ? 1 : taken.size();
      }
      // Taken in once this ends (a failure is reported); the count of changes taken starts again once none waits.
      struct Applied {
        LocalFileIndexFolderWatcher& w;
        ~Applied() {
          std::lock_guard lock(w.mu_);
          w.taken_ = w.pending_.empty() && !w.rescan_ ? 0 : w.taken_ + w.in_flight_;
          w.in_flight_ = 0;
        }
      } applied{*this};
      if (rescan) {
        if (options_.Rescan) options_.Rescan(stop);  // the rescan covers what was taken
      } else if (!taken.empty() && options_.Apply) {
        options_.Apply(taken, stop);
      }
    } catch (const base::OperationCancelled&) {
      return;
    } catch (const base::ObjectDisposedError&) {
      return;
    } catch (const std::exception& e) {
      if (stop.stop_requested()) return;
      Log("Folder watcher on " + root_ + ": applying changes failed", &e);
    }
  }
}

}  // namespace orv::localfiles
