#pragma once
// Large files read and written front to back: one owner of the descriptor, a 1 MiB buffer for writes, the
// sequential-access hint, and a durable move with replace (the file synced, renamed in its folder, the folder
// synced). Failures are base::IoError, or base::AccessDeniedError for a refused permission, naming the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::platform {

class SequentialFileWriter {
 public:
  enum class Mode { Truncate, Append };
  // Creates the file when missing (mode 0600 before the umask), then truncates it or appends to it.
  SequentialFileWriter(const std::filesystem::path& path, Mode mode, std::size_t buffer_size = 1 << 20);
  // Writes out what is buffered (a failure then goes unreported) and closes.
  ~SequentialFileWriter();
  SequentialFileWriter(const SequentialFileWriter&) = delete;
  SequentialFileWriter& operator=(const SequentialFileWriter&) = delete;

  void Write(const void* data, std::size_t n);
  void Flush();
  // Flush, then fsync.
  void Sync();
  // Flush and close; failures are raised.
  void Close();

 private:
  void WriteOut(const char* data, std::size_t n);

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

class SequentialFileReader {
 public:
  explicit SequentialFileReader(const std::filesystem::path& path);
  ~SequentialFileReader();
  SequentialFileReader(const SequentialFileReader&) = delete;
  SequentialFileReader& operator=(const SequentialFileReader&) = delete;

  // Up to n bytes; 0 at the end.
  std::size_t Read(void* data, std::size_t n);
  std::int64_t Length() const { return length_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::int64_t length_ = 0;
};

// Replaces `to` by `from` (same folder) so that a crash leaves one or the other whole: fsync of the file,
// rename(2), fsync of the folder.
void DurableReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// fsync of a folder, so that renames and deletes in it survive a crash.
void SyncFolder(const std::filesystem::path& folder);

// The error of a failed call on a file: AccessDeniedError for EACCES and EPERM, else IoError.
[[noreturn]] void ThrowFileError(int error_number, const std::string& what, const std::filesystem::path& path);

}  // namespace orv::platform
