/*
 * Turns bursts of file events into single callbacks. A reader thread sleeps in poll on the inotify
 * and wake descriptors and pokes the detector when an event concerns the database. The detector
 * takes a fingerprint at the first poke, and its timer thread later runs Tick, which ends the
 * episode or arms the timer again. Both threads share the episode state, so they touch it only
 * under the mutex.
 */
#include "core/library/seforim_db_change_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/ascii_text.h"
#include "base/thread_name.h"
#include "core/library/db_file_fingerprint.h"

namespace orv::library {

SettleDetector::SettleDetector(std::string db_path, std::function<void(bool)> on_settled, Duration settle,
                               Duration longest, std::function<std::string(const std::string&)> fingerprint,
                               std::shared_ptr<base::Clock> clock)
    : db_path_(std::move(db_path)), on_settled_(std::move(on_settled)), settle_(settle), longest_(longest),
      fingerprint_(fingerprint ? std::move(fingerprint)
                               : [](const std::string& p) { return DbFileFingerprint::Compute(p, ""); }),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      timer_([this] { Tick(); }, "orv-db-settle", clock_) {}

SettleDetector::~SettleDetector() { Stop(); }

void SettleDetector::Poke() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  // Only the first event of an episode sets its start and the fingerprint to compare with. Later
  // pokes just push the timer back, so the age counts from that first event.
  if (!episode_) {
    episode_ = true;
    first_event_ = clock_->Now();
    try {
      last_fingerprint_ = fingerprint_(db_path_);
    } catch (const std::exception&) {
      last_fingerprint_ = "";
    }
  }
  timer_.Arm(settle_);
}

void SettleDetector::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  episode_ = false;
  last_fingerprint_.reset();
  timer_.Cancel();
}

bool SettleDetector::InEpisode() const {
  std::lock_guard lock(mu_);
  return episode_;
}

void SettleDetector::Tick() {
  std::string now_fp;
  try {
    // The file is looked at before the lock is taken, so Poke need not wait for it. Stop may run
    // meanwhile, hence the second test of the flags under the lock.
    now_fp = fingerprint_(db_path_);
  } catch (const std::exception&) {
    now_fp.clear();  // never counts as unchanged
  }
  bool same = false;
  {
    std::lock_guard lock(mu_);
    if (!episode_ || stopped_) return;
    same = !now_fp.empty() && last_fingerprint_ && now_fp == *last_fingerprint_;
    // With the defaults of 120 s and 900 s, a file that changes once, right after the first event,
    // differs at 120 s and matches at 240 s: callback with false. One that differs at each look,
    // with no events between, is re-armed at 840 s and forced at 960 s.
    const bool expired = clock_->Now() - first_event_ >= longest_;
    if (!same && !expired) {
      last_fingerprint_ = now_fp;
      timer_.Arm(settle_);
      return;
    }
    episode_ = false;
    last_fingerprint_.reset();
    timer_.Cancel();  // a Poke that raced this check belongs to the ended episode
  }
  // The lock is released by now, so the callback may call Poke or Stop; the mutex is not
  // recursive.
  on_settled_(!same);
}

DbChangeWatcher::DbChangeWatcher(std::string db_path, std::function<void(bool)> on_settled,
                                 std::optional<SettleDetector::Duration> settle,
                                 std::optional<SettleDetector::Duration> longest)
    : db_path_(base::IsBlank(db_path) ? throw std::invalid_argument("databasePath is required (Parameter 'databasePath')")
                                : std::move(db_path)),
      detector_(db_path_, on_settled ? std::move(on_settled) : throw std::invalid_argument("onSettled"),
                settle.value_or(kDefaultSettle), longest.value_or(kDefaultLongest)) {
  file_name_ = std::filesystem::path(db_path_).filename().string();
}

DbChangeWatcher::~DbChangeWatcher() { Dispose(); }

bool DbChangeWatcher::TryStart(std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(db_path_).parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_fd_ < 0 || wake_fd_ < 0 ||
      ::inotify_add_watch(inotify_fd_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                              IN_CLOSE_WRITE) < 0) {
    if (error) *error = std::string("DbChangeWatcher: watching ") + folder.string() + " failed: " + std::strerror(errno);
    Dispose();
    return false;
  }
  reader_ = std::jthread([this](std::stop_token stop) { ReadEvents(stop); });
  return true;
}

void DbChangeWatcher::ReadEvents(std::stop_token stop) {
  base::SetThreadName("orv-db-watch");
  alignas(inotify_event) char buffer[4096];
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    bool ours = false;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
      // An overflow lost events, which may have been ours.
      if (e->mask & IN_Q_OVERFLOW) ours = true;
      // A prefix test: for seforim.db it also accepts seforim.db-wal, but not other.db. Events on
      // the folder itself have len 0.
      if (e->len > 0 && std::strncmp(e->name, file_name_.c_str(), file_name_.size()) == 0) ours = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (ours) detector_.Poke();
  }
}

void DbChangeWatcher::Dispose() {
  // The reader polls without a time limit, so a stop request alone would not end it; this write
  // wakes it. It is joined before the descriptors it uses are closed, and the -1 values let a
  // second call skip them.
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  }
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  inotify_fd_ = wake_fd_ = -1;
  detector_.Stop();
}

}  // namespace orv::library
