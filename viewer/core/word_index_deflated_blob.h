#pragma once
// A deflate-compressed byte blob inside an index file: int32 raw length, int32 compressed length, then the bytes
// as raw deflate.
#include <cstdint>
#include <span>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer::WordIndexDeflatedBlob {

void Write(BinaryWriter& writer, std::span<const std::uint8_t> bytes);
// "Index blob: negative size.", "Index blob truncated." (end of data), "Index blob: shorter than declared." (also
// for a raw length that the compressed bytes could never yield).
std::vector<std::uint8_t> Read(BinaryReader& reader);

}  // namespace orv::viewer::WordIndexDeflatedBlob
