#pragma once
// The read-only, seekable stream through which a format reads its source file. The handle is opened on the first
// read and closed by Release at the end of every operation, so no handle is held between operations; the next read
// reopens it at the same logical position. HasSourceChanged tells whether the file on disk is still the one the
// document was opened from. Not thread-safe: used under the owning document's lock.
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/shared_read_file_stream.h"

namespace orv::viewer {

class WordDocumentFileStream final : public ISeekableReadStream {
 public:
  // Records the file's length and last-write time; opens no handle. FileNotFoundError "Document not found." when
  // no regular file is at the path.
  explicit WordDocumentFileStream(std::string path);
  // Releases for good.
  ~WordDocumentFileStream() override;
  WordDocumentFileStream(const WordDocumentFileStream&) = delete;
  WordDocumentFileStream& operator=(const WordDocumentFileStream&) = delete;

  // The plain shared read-only handle (format detection, short reads, and this class).
  static std::unique_ptr<SharedReadFileStream> OpenShared(const std::string& path);

  // Opens the handle when there is none and reads at the logical position. A negative position is an IoError; a
  // position past the end reads 0 bytes. Failures of the file pass to the caller.
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // The logical position; setting or seeking it never opens a handle and is not bounded.
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { position_ = position; }
  // The length recorded at construction.
  std::int64_t Length() const override { return length_; }

  // stat of the path: true when no regular file is there any more, it cannot be looked at, or its length or
  // last-write time differ from the recorded ones. Opens no handle.
  bool HasSourceChanged() const;
  // Closes the handle, if any. Safe at any time and repeatedly.
  void Release() { handle_.reset(); }

  // Releases the stream when the scope ends, however it ends: the end of an operation that read the file.
  class ReleaseScope {
   public:
    explicit ReleaseScope(WordDocumentFileStream& stream) : stream_(stream) {}
    ~ReleaseScope() { stream_.Release(); }
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;

   private:
    WordDocumentFileStream& stream_;
  };

  const std::string& Path() const { return path_; }
  std::int64_t LastWriteUtcTicks() const { return last_write_ticks_; }

 private:
  std::string path_;
  std::int64_t length_ = 0;
  std::int64_t last_write_ticks_ = 0;
  std::int64_t position_ = 0;
  std::unique_ptr<SharedReadFileStream> handle_;
};

}  // namespace orv::viewer
