/*
 * Takes runs of bytes and length-prefixed strings off bytes held in memory through one shared
 * position, which must never pass the end because the remaining size is an unsigned subtraction.
 */
#include "viewer/core/binary_reader.h"

#include <algorithm>

#include "base/errors.h"

namespace orv::viewer {

void BinaryReader::ThrowEndOfData() { throw base::EndOfDataError("Index: the data ended inside a field."); }

std::span<const std::uint8_t> BinaryReader::ReadSpan(std::size_t count) {
  const std::size_t n = std::min(count, data_.size() - position_);
  const auto view = data_.subspan(position_, n);
  position_ += n;
  return view;
}

std::vector<std::uint8_t> BinaryReader::ReadBytes(std::size_t count) {
  const auto view = ReadSpan(count);
  return {view.begin(), view.end()};
}

std::string BinaryReader::ReadString() {
  std::uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    // Five groups of 7 bits have been read by now, so a sixth length byte is refused.
    if (shift == 35) throw base::InvalidDataError("Index: bad string length.");
    const std::uint8_t b = ReadByte();
    length |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (length > 0x7FFFFFFFu) throw base::InvalidDataError("Index: bad string length.");
  // ReadSpan would shorten the view without an error, so a length past the end is refused first.
  if (length > data_.size() - position_) ThrowEndOfData();
  const auto view = ReadSpan(length);
  return {reinterpret_cast<const char*>(view.data()), view.size()};
}

void BinaryReader::SetPosition(std::int64_t position) {
  if (position < 0 || position > Length()) {
    throw base::ArgumentOutOfRangeError("position", "Index: position outside the data.");
  }
  position_ = static_cast<std::size_t>(position);
}

}  // namespace orv::viewer
