#pragma once
// Bounded reads of the structures that the file information block locates: a span is read only when it lies
// wholly inside its stream, and a PLC is used only up to its first descending position.
#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/core/seekable_read_stream.h"

namespace orv::viewer {

// An (fc, lcb) pair of the FIB: byte offset and byte length in the table stream; (0, 0) means absent.
struct DocBinarySpan {
  std::uint32_t Fc = 0;
  std::uint32_t Lcb = 0;
  bool operator==(const DocBinarySpan&) const = default;
};

class DocBinaryStructureReader {
 public:
  // True when lcb, taken as signed, is not negative and [fc, fc + lcb) lies inside the stream.
  static bool Fits(const ISeekableReadStream& stream, DocBinarySpan span);
  // The span's bytes, or none when it does not fit or the stream ends first. Moves the stream's position.
  static std::optional<std::vector<std::uint8_t>> TryRead(ISeekableReadStream& stream, DocBinarySpan span);
  // The first i in 0..count−1 with position_at(i) > position_at(i + 1), or count: the usable entries of a PLC.
  template <class PositionAt>
  static int SortedEntryCount(int count, PositionAt&& position_at) {
    for (int i = 0; i < count; ++i) {
      if (position_at(i) > position_at(i + 1)) return i;
    }
    return count < 0 ? 0 : count;
  }
};

// Reads until count bytes have arrived or a read returns nothing; the number of bytes read.
std::size_t DocReadFully(ISeekableReadStream& stream, std::int64_t position, std::uint8_t* buffer,
                         std::size_t count);

}  // namespace orv::viewer
