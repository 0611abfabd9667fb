#pragma once
// A seekable stream over bytes in memory, for parsing RTF written by a test.
#include "viewer/core/byte_read_stream.h"

namespace orv::testing {

using RtfMemoryStream = viewer::ByteReadStream;

}  // namespace orv::testing
