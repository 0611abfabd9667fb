#include "core/library/registry_value_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/ascii_text.h"
#include "base/thread_name.h"
#include "core/library/user_profile.h"

namespace orv::library {
namespace {

std::size_t Depth(const std::filesystem::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

// The folder itself when it exists, else its deepest existing ancestor.
std::filesystem::path DeepestExisting(std::filesystem::path folder) {
  std::error_code ec;
  while (!std::filesystem::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

RegistryValueWatcher::RegistryValueWatcher(std::string key_path, std::function<void()> on_changed,
                                           std::string thread_name)
    : key_path_(base::IsBlank(key_path) ? throw std::invalid_argument("keyPath is required (Parameter 'keyPath')")
                                  : std::move(key_path)),
      on_changed_(on_changed ? std::move(on_changed) : throw std::invalid_argument("onChanged")),
      thread_name_(std::move(thread_name)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

RegistryValueWatcher::~RegistryValueWatcher() {
  Dispose();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RegistryValueWatcher::Start() {
  {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || disposed_) return;
    thread_ = std::thread([this] { Loop(); });
  }
  std::unique_lock lock(ready_mu_);
  ready_cv_.wait(lock, [this] { return ready_ || disposed_; });
}

void RegistryValueWatcher::MarkReady() {
  {
    std::lock_guard lock(ready_mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();
}

void RegistryValueWatcher::Dispose() {
  disposed_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  }
  std::lock_guard lock(mu_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // disposed from its own callback: the loop sees the flag and ends
    } else {
      thread_.join();
    }
  }
}

bool RegistryValueWatcher::PauseAfterError() {
  if (disposed_) return true;
  pollfd fd{wake_fd_, POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(error_pause.count()));
  return disposed_;
}

void RegistryValueWatcher::Loop() {
  base::SetThreadName(thread_name_);
  Watch watch;
  while (!disposed_) {
    try {
      if (!WatchOnce(watch)) break;
    } catch (const std::exception&) {
      watch.Close();
      MarkReady();
      if (PauseAfterError()) break;
    }
  }
  watch.Close();
  MarkReady();
}

void RegistryValueWatcher::Watch::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  folder.clear();
}

bool RegistryValueWatcher::WatchOnce(Watch& watch) {
  // The key's folder, else its deepest existing ancestor (the tree's root and beyond).
  const std::filesystem::path key_folder = UserProfile::CurrentUserKey().KeyFolder(key_path_);
  const std::filesystem::path folder = DeepestExisting(key_folder);
  const bool ancestor = folder != key_folder;

  // The watch stays while the folder stays, so changes made during a callback are not lost.
  if (watch.fd < 0 || watch.folder != folder) {
    const std::filesystem::path previous = watch.folder;
    watch.Close();
    watch.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(watch.fd, folder.c_str(), mask) < 0) {
      throw std::runtime_error("inotify_add_watch " + folder.string() + ": " + std::strerror(errno));
    }
    watch.folder = folder;
    // A folder deeper than last round's appeared while nothing watched it; whatever was written into
    // it meanwhile counts as a change.
    if (!previous.empty() && Depth(folder) > Depth(previous)) on_changed_();
    // The way down may have grown before the watch was in place: go deeper at once.
    if (ancestor && DeepestExisting(key_folder) != folder) return !disposed_;
  }

  MarkReady();
  pollfd fds[2] = {{watch.fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
  }
  if (disposed_) return false;
  alignas(inotify_event) char buffer[4096];
  bool relevant = false;
  bool gone = false;
  ssize_t n;
  while ((n = ::read(watch.fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
      // In the key's folder its files are its values; under an ancestor any change may be the way down.
      if (ancestor || gone || !(e->mask & IN_ISDIR) || (e->mask & IN_Q_OVERFLOW)) relevant = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  if (gone) watch.Close();
  if (relevant && !disposed_) on_changed_();
  return !disposed_;
}

}  // namespace orv::library
