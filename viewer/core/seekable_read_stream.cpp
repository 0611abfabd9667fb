/*
 * Implements Seek once for all streams, on top of their own Position, Length and SetPosition.
 */
#include "viewer/core/seekable_read_stream.h"

#include "base/errors.h"

namespace orv::viewer {

std::int64_t ISeekableReadStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? Position() : Length();
  std::int64_t target = 0;
  // The check comes before SetPosition, so a failed seek leaves the position unchanged.
  if (__builtin_add_overflow(base, offset, &target)) {
    throw base::ArgumentOutOfRangeError("offset", "Stream: the seek target lies outside the 64-bit range.");
  }
  SetPosition(target);
  return target;
}

}  // namespace orv::viewer
