/*
 * Maps positions in the window to the underlying stream: seeking only changes position_, and Read
 * moves the underlying stream just before it reads.
 */
#include "viewer/deflate/zip_stored_entry_stream.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"

namespace orv::viewer {

ZipStoredEntryStream::ZipStoredEntryStream(ISeekableReadStream& stream, std::int64_t data_offset,
                                           std::int64_t length)
    : stream_(stream), data_offset_(data_offset), length_(length) {
  if (data_offset < 0) throw base::ArgumentOutOfRangeError("dataOffset", "Zip: an entry offset below 0.");
  // Written as a subtraction because data_offset + length could overflow; once it holds,
  // data_offset_ + position_ in Read cannot.
  if (length < 0 || length > std::numeric_limits<std::int64_t>::max() - data_offset) {
    throw base::ArgumentOutOfRangeError("length", "Zip: an entry length outside the file range.");
  }
}

void ZipStoredEntryStream::SetPosition(std::int64_t position) { position_ = std::clamp<std::int64_t>(position, 0, length_); }

std::int64_t ZipStoredEntryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : length_;
  std::int64_t target = 0;
  // Past the int64 range lies past one end or the other: clamped like any other position.
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : length_;
  SetPosition(target);
  return position_;
}

std::size_t ZipStoredEntryStream::Read(std::span<std::uint8_t> buffer) {
  const std::int64_t left = length_ - position_;
  if (left <= 0 || buffer.empty()) return 0;
  // The minimum is taken in 64 bits, so the cast cannot cut off a large remainder.
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
  stream_.SetPosition(data_offset_ + position_);
  const std::size_t got = stream_.Read(buffer.first(n));
  // Advances by what was delivered, not by n, so after a short read the next call continues at the
  // right byte.
  position_ += static_cast<std::int64_t>(got);
  return got;
}

}  // namespace orv::viewer
