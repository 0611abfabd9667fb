/*
 * Appends timestamped lines to a log file whose path is chosen on first use or set by SetFolder.
 * Write formats the line, asks Path for the file and hands both to Append, which opens and closes
 * the file for each line. One mutex guards the stored path and the appends. Failures are
 * swallowed, so a line may be lost without the caller noticing.
 */
#include "search/fts_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "base/env.h"

namespace orv::search {
namespace {

// A function-local static is created on first use, so logging also works during the initialization
// of other globals.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by LogLock.
std::optional<std::filesystem::path>& LogPath() {
  static std::optional<std::filesystem::path> path;
  return path;
}

// The shared /tmp is writable by everyone, so the log lives in a folder only this user can enter.
std::filesystem::path DefaultFolder() {
  if (auto tmp = base::GetEnv("TMPDIR"); tmp && !tmp->empty()) return *tmp;
  return FtsLog::PrivateFolderIn("/tmp");
}

void Append(const std::filesystem::path& path, const std::string& line) {
  // O_APPEND puts each write at the current end of the file; O_NOFOLLOW refuses a symbolic link as
  // the last path component.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file checked is the file written.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    const char* p = line.data();
    size_t left = line.size();
    // write() may take only part of the data, so the rest is sent again; an error or zero ends the
    // attempt.
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace

std::filesystem::path FtsLog::PrivateFolderIn(const std::filesystem::path& root) {
  const uid_t uid = ::geteuid();
  const std::filesystem::path folder = root / ("orvanel-" + std::to_string(uid));
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  // The mkdir result is ignored since the folder may already exist; this check decides. Mode 0755
  // fails, for example, because 0755 & 077 is 055.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return {};  // someone else's, or a link: no log rather than a planted one
  return folder;
}

std::string FtsLog::FormatLine(int hour, int minute, int second, int millisecond, int thread,
                               std::string_view message) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d  [T%d]  ", hour, minute, second, millisecond, thread);
  std::string line(prefix);
  line.append(message);
  return line;
}

int FtsLog::ThreadNumber() {
  static std::atomic<int> next{1};
  // Runs once per thread, on its first call, so numbers follow the order in which threads first
  // log.
  thread_local const int number = next.fetch_add(1);
  return number;
}

void FtsLog::SetFolder(const std::filesystem::path& folder) {
  std::lock_guard guard(LogLock());
  LogPath() = folder / kFileName;
}

std::filesystem::path FtsLog::Path() {
  std::lock_guard guard(LogLock());
  if (!LogPath()) {
    const std::filesystem::path folder = DefaultFolder();
    // An empty path is stored as well and means no log; only an unset optional means not yet
    // decided.
    LogPath() = folder.empty() ? std::filesystem::path() : folder / kFileName;
  }
  return *LogPath();
}

void FtsLog::Write(std::string_view message) {
  try {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    if (!::localtime_r(&seconds, &local)) return;
    std::string line = FormatLine(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms), ThreadNumber(),
                                  message);
    line += "\r\n";
    // Path takes LogLock itself and std::mutex is not recursive, so it must return before the
    // guard below is taken.
    const std::filesystem::path path = Path();
    if (path.empty()) return;
    std::lock_guard guard(LogLock());
    Append(path, line);
  } catch (...) {
    // Logging never fails the caller.
  }
}

void FtsLog::Write(std::string_view component, std::string_view message) {
  try {
    std::string text = "[";
    text.append(component);
    text.append("] ");
    text.append(message);
    Write(text);
  } catch (...) {
  }
}

}  // namespace orv::search
