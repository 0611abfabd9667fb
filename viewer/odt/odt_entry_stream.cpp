/*
 * Reads go through window_, with an inflater above it when the entry is deflated, and each request
 * is clipped to the declared bytes still left.
 */
#include "viewer/odt/odt_entry_stream.h"

#include <algorithm>
#include <array>

#include "base/errors.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"
#include "viewer/deflate/zip_stored_entry_stream.h"

namespace orv::viewer {

OdtEntryStream::OdtEntryStream(ISeekableReadStream& archive, const ZipEntryLocation& entry)
    : window_(std::make_unique<ZipStoredEntryStream>(archive, entry.DataOffset, entry.CompressedSize)),
      declared_(entry.UncompressedSize) {
  // The inflater reads through *window_, so window_ is declared before inflater_ and destroyed
  // after it.
  if (entry.IsDeflate()) inflater_ = std::make_unique<DeflateCheckpointInflater>(*window_, 0, entry.CompressedSize);
}

OdtEntryStream::~OdtEntryStream() = default;

std::size_t OdtEntryStream::ReadSource(std::span<std::uint8_t> buffer) {
  if (inflater_) return inflater_->Read(buffer);
  std::size_t total = 0;
  // A window read may come back short, so the stored road loops until the buffer is full or the
  // window gives 0.
  while (total < buffer.size()) {
    const std::size_t n = window_->Read(buffer.subspan(total));
    if (n == 0) break;
    total += n;
  }
  return total;
}

std::size_t OdtEntryStream::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const std::int64_t remaining = declared_ - position_;
  if (remaining <= 0) {
    // With 10 bytes declared, the read after the tenth asks the source for one more: 0 bytes is a
    // normal end.
    std::array<std::uint8_t, 1> probe{};
    if (ReadSource(probe) != 0) throw base::InvalidDataError("Zip: entry larger than declared.");
    return 0;
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, buffer.size()));
  const std::size_t n = ReadSource(buffer.first(wanted));
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void OdtEntryStream::SetPosition(std::int64_t position) {
  if (position != position_) throw base::NotSupportedError("Zip: an entry stream reads forward only.");
}

}  // namespace orv::viewer
