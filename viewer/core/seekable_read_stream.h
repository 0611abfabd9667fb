#pragma once
// A readable, seekable byte stream: the one stream interface of the viewer (document file, zip entry, deflate,
// compound file). A stream built over another holds a non-owning reference to it and never closes it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::viewer {

enum class SeekOrigin { Begin, Current, End };

class ISeekableReadStream {
 public:
  virtual ~ISeekableReadStream() = default;

  // Reads at the position and advances it by the bytes read; fills the buffer unless the data ends first, so a
  // short count means the end (0 at or past it).
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;

  // Moves the position relative to the start, the position or the length and returns it. Positions are not
  // bounded here; each stream says what a read at an odd one does. A target outside int64 is an
  // ArgumentOutOfRangeError.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin);

  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  virtual std::int64_t Length() const = 0;
};

}  // namespace orv::viewer
