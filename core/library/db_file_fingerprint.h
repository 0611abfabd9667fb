#pragma once
// The cheap identity text of a database file that the settle detector compares between looks:
// [prefix "|"] lower-cased path "|" length "|" last write "|" change time "|" 0 "|" file id "|wal=" ...
// (or "|missing"). There is no change journal on Linux, so the USN field is always 0; the change
// time is the inode's ctime and the file id its device and inode number.
#include <cstdint>
#include <string>

namespace orv::library {

struct DbFileFingerprint {
  struct NativeStamp {
    std::int64_t ChangeTime = 0;  // ctime in 100-nanosecond units since 1601
    std::int64_t Usn = 0;
    std::int64_t FileId = 0;
  };
  static std::string Compute(const std::string& path, const std::string& prefix);
  // All zero when the file cannot be looked at.
  static NativeStamp StampOf(const std::string& path);
};

}  // namespace orv::library
