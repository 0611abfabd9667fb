#pragma once
// Puts an incremental-update section that a front end built into a local PDF: checks that the bytes ending at the
// agreed offset are still the ones the front end loaded, writes the section there, cuts the file after it and
// flushes it to the disk. PDF syntax is never parsed. A save that fails after writing began puts the old bytes
// and length back, so a failed save leaves the file as it was.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace orv::localfiles {

// The writing system calls, replaceable so tests can make one fail midway.
struct PdfTailFileCalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size, off_t at)> pwrite;
  std::function<int(int fd, off_t length)> ftruncate;
  std::function<int(int fd)> fsync;
  static PdfTailFileCalls System();
};

class PdfIncrementalSaveWriter {
 public:
  // nullopt on success, else "invalid path" (not an absolute path beginning with one "/"), "not a pdf",
  // "nothing to write", "missing anchor" (empty, or longer than the offset), "file not found", "file changed on
  // disk" (shorter than the offset, or other bytes before it), or the message of a failed open, read, write or
  // flush. Nothing is thrown.
  static std::optional<std::string> WriteTail(const std::string& path, std::int64_t offset,
                                              std::span<const std::uint8_t> tail,
                                              std::span<const std::uint8_t> anchor,
                                              const PdfTailFileCalls& calls = PdfTailFileCalls::System());
};

}  // namespace orv::localfiles
