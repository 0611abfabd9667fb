/*
 * Describes a database file by its metadata alone, without reading its contents. Compute joins the
 * path, size, times and file id, then adds the state of the "-wal" file, where SQLite's
 * write-ahead mode puts changes before they reach the main file.
 */
#include "core/library/db_file_fingerprint.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/library/seforim_db_content_fingerprint.h"

namespace orv::library {
namespace {

// 100-nanosecond ticks between 0001-01-01 and 1970-01-01, and between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kTicksYear1ToUnix = 621355968000000000;
constexpr std::int64_t kTicks1601ToUnix = 116444736000000000;

// One second and 250 nanoseconds give 10,000,000 + 2 = 10,000,002 ticks; the remainder below 100
// nanoseconds is dropped.
std::int64_t Ticks(const timespec& t) { return std::int64_t(t.tv_sec) * 10'000'000 + t.tv_nsec / 100; }

}  // namespace

DbFileFingerprint::NativeStamp DbFileFingerprint::StampOf(const std::string& path) {
  NativeStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.ChangeTime = Ticks(st.st_ctim) + kTicks1601ToUnix;
  // The device number goes into the top 16 bits so equal inode numbers on different devices
  // differ: device 1, inode 5 gives hex 1000000000005.
  s.FileId = static_cast<std::int64_t>((std::uint64_t(st.st_dev) << 48) ^ std::uint64_t(st.st_ino));
  return s;
}

std::string DbFileFingerprint::Compute(const std::string& path, const std::string& prefix) {
  std::string out = prefix.empty() ? "" : prefix + "|";
  out += SeforimDbContentFingerprint::LowerInvariant(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out + "|missing";
  const NativeStamp stamp = StampOf(path);
  char id[32];
  std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(stamp.FileId));
  out += "|" + std::to_string(st.st_size) + "|" + std::to_string(Ticks(st.st_mtim) + kTicksYear1ToUnix) + "|" +
         std::to_string(stamp.ChangeTime) + "|" + std::to_string(stamp.Usn) + "|" + id + "|wal=";
  struct stat wal {};
  const std::string wal_path = path + "-wal";
  // A missing and an empty log both give "0", so the mere creation of an empty one does not change
  // the text.
  if (::stat(wal_path.c_str(), &wal) == 0 && wal.st_size > 0) {
    const NativeStamp w = StampOf(wal_path);
    out += std::to_string(wal.st_size) + ":" + std::to_string(w.ChangeTime) + ":" + std::to_string(w.Usn);
  } else {
    out += "0";
  }
  return out;
}

}  // namespace orv::library
