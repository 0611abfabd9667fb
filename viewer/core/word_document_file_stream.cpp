/*
 * Reads a source file through a handle that is opened on demand, and remembers the length and
 * last-write time found at construction to detect later changes. The logical position lives in the
 * stream, not in the handle, so reading continues correctly after the handle was closed.
 */
#include "viewer/core/word_document_file_stream.h"

#include "base/errors.h"
#include "viewer/core/file_stamp.h"

namespace orv::viewer {

WordDocumentFileStream::WordDocumentFileStream(std::string path) : path_(std::move(path)) {
  const std::optional<FileStamp> stamp = ReadFileStamp(path_);
  if (!stamp) throw base::FileNotFoundError("Document not found.");
  length_ = stamp->Length;
  last_write_ticks_ = stamp->LastWriteUtcTicks;
}

WordDocumentFileStream::~WordDocumentFileStream() = default;

std::unique_ptr<SharedReadFileStream> WordDocumentFileStream::OpenShared(const std::string& path) {
  return std::make_unique<SharedReadFileStream>(path);
}

std::size_t WordDocumentFileStream::Read(std::span<std::uint8_t> buffer) {
  if (position_ < 0) {
    throw base::IoError("Document file: cannot read before the start of " + path_ + " (position " +
                        std::to_string(position_) + ")");
  }
  if (!handle_) handle_ = OpenShared(path_);
  // A reopened handle, or one left behind by SetPosition, is brought to the logical position
  // first.
  if (handle_->Position() != position_) handle_->SetPosition(position_);
  const std::size_t n = handle_->Read(buffer);
  // Advances by what was really read, which may be less than the buffer.
  position_ += static_cast<std::int64_t>(n);
  return n;
}

bool WordDocumentFileStream::HasSourceChanged() const {
  try {
    const std::optional<FileStamp> stamp = ReadFileStamp(path_);
    return !stamp || stamp->Length != length_ || stamp->LastWriteUtcTicks != last_write_ticks_;
  } catch (const base::IoError&) {
    return true;
  } catch (const base::AccessDeniedError&) {
    return true;
  }
}

}  // namespace orv::viewer
