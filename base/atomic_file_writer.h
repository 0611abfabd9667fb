#pragma once
// Writes a file under a unique temporary name in the target's folder and renames it over the target on Commit, so
// readers (and memory maps of the old file) only ever see a complete file. Without Commit the temporary file goes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::base {

class AtomicFileWriter {
 public:
  // Creates the temporary file; `component` starts the error messages ("FmIndex").
  AtomicFileWriter(std::filesystem::path target, std::string component);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(const void* data, size_t size);
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);
  void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
  void WriteI64(int64_t v);
  void WriteZeros(size_t count);

  // Flushes, closes and renames the temporary file over the target; may be called again after a failed rename.
  // Failures raise std::system_error.
  void Commit();

  const std::filesystem::path& TempPath() const { return temp_path_; }

 private:
  void Flush();
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  std::string component_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  bool committed_ = false;
};

}  // namespace orv::base
