#pragma once
// The streams of a .doc built in memory (tests, fuzzing, tools): bytes held in memory.
#include "viewer/core/byte_read_stream.h"

namespace orv::viewer {

using DocMemoryStream = ByteReadStream;

}  // namespace orv::viewer
