/*
 * Serves one zip entry's bytes through either an inflater or a stored-entry reader, whichever
 * Restart builds from the compression method. Read asks ReadSource for no more than the declared
 * size still allows, treats a shortfall as truncated data, and looks for excess data once the end
 * is reached. SetPosition shares position_ with Read: it rebuilds the source to go back and reads
 * into a scratch buffer to go forward.
 */
#include "viewer/docx/docx_entry_stream.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/errors.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {

void DocxEntryStream::RequireSupportedMethod(const ZipEntryLocation& entry) {
  // Before the method: an encrypted entry's bytes are no deflate stream of its own.
  if (entry.Encrypted) throw WordDocumentEncryptedException("Zip: " + entry.Name + " is encrypted with a password.");
  if (entry.IsStored() || entry.IsDeflate()) return;
  throw base::InvalidDataError("Unsupported zip compression method " + std::to_string(entry.CompressionMethod) +
                               " for " + entry.Name + ".");
}

DocxEntryStream::DocxEntryStream(ISeekableReadStream& package, const ZipEntryLocation& entry)
    : package_(package), entry_(entry) {
  RequireSupportedMethod(entry_);
  Restart();
}

void DocxEntryStream::Restart() {
  position_ = 0;
  end_checked_ = false;
  if (entry_.IsDeflate()) {
    // Replaces the previous inflater, so a pointer taken earlier from Inflater() must not be used
    // after a restart.
    inflater_ = std::make_unique<DeflateCheckpointInflater>(package_, entry_.DataOffset, entry_.CompressedSize);
  } else {
    stored_ = std::make_unique<ZipStoredEntryStream>(package_, entry_.DataOffset, entry_.CompressedSize);
  }
}

std::size_t DocxEntryStream::ReadSource(std::span<std::uint8_t> buffer) {
  if (inflater_) return inflater_->Read(buffer);
  std::size_t done = 0;
  // Joins partial reads until the buffer is full or the source gives 0, so that a short total
  // means the data ran out, as Read assumes.
  while (done < buffer.size()) {
    const std::size_t n = stored_->Read(buffer.subspan(done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::size_t DocxEntryStream::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const std::int64_t left = entry_.UncompressedSize - position_;
  if (left <= 0) {
    // Once, at the declared end: the data must end here too. One byte of look-ahead is all this reads.
    if (!end_checked_) {
      std::array<std::uint8_t, 1> probe{};
      if (ReadSource(probe) != 0) throw base::InvalidDataError("Zip: entry larger than declared.");
      end_checked_ = true;
    }
    return 0;
  }
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
  const std::size_t n = ReadSource(buffer.first(want));
  position_ += static_cast<std::int64_t>(n);
  if (n < want) throw base::EndOfDataError("Part ended inside " + entry_.Name + ".");
  return n;
}

void DocxEntryStream::SetPosition(std::int64_t position) {
  if (position < 0 || position > entry_.UncompressedSize) {
    throw base::ArgumentOutOfRangeError("value", "Zip entry: the position lies outside the entry.");
  }
  if (position == position_) return;
  if (position < position_) Restart();
  std::array<std::uint8_t, 16384> skip{};
  while (position_ < position) {
    // Going from position 0 to 40000 takes reads of 16384, 16384 and 7232 bytes. Read itself
    // advances position_, which ends the loop.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(position - position_, skip.size()));
    Read(std::span(skip.data(), n));
  }
}

}  // namespace orv::viewer
