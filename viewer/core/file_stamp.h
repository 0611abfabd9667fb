#pragma once
// What tells a file's version apart: its length and its last-write time as UTC ticks (100 ns since
// 0001-01-01T00:00:00Z, the epoch of schema::Timestamp), read by stat of the path, never of an open handle.
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orv::viewer {

// 1970-01-01T00:00:00Z in those ticks.
inline constexpr std::int64_t kUnixEpochUtcTicks = 62'135'596'800LL * 10'000'000LL;

constexpr std::int64_t UtcTicksFromTimespec(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 10'000'000LL + t.tv_nsec / 100 + kUnixEpochUtcTicks;
}

struct FileStamp {
  std::int64_t Length = 0;
  std::int64_t LastWriteUtcTicks = 0;
  bool operator==(const FileStamp&) const = default;
};

// nullopt when no regular file is at the path (missing, a folder, a device); AccessDeniedError or IoError when the
// path cannot be looked at.
std::optional<FileStamp> ReadFileStamp(const std::string& path);

// Throws the category of a failed file call: ENOENT FileNotFoundError, ENOTDIR DirectoryNotFoundError, EACCES and
// EPERM AccessDeniedError, anything else IoError; the message is what + ": " + the system's text.
[[noreturn]] void ThrowFileError(int error_number, const std::string& what);

}  // namespace orv::viewer
