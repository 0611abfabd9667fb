/*
 * Stores a byte sequence compressed behind its two sizes and restores it. Read checks the sizes
 * against the reader and against each other before it inflates, then checks the result against the
 * declared raw length.
 */
#include "viewer/core/word_index_deflated_blob.h"

#include "base/errors.h"
#include "viewer/core/raw_deflate.h"

namespace orv::viewer::WordIndexDeflatedBlob {

void Write(BinaryWriter& writer, std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> compressed = RawDeflate::Compress(bytes);
  // Both sizes must fit an int32; the check precedes the first write, so a refusal leaves the
  // writer untouched.
  if (bytes.size() > 0x7FFFFFFFu || compressed.size() > 0x7FFFFFFFu) {
    throw base::ArgumentError("Index blob: too large to write.");
  }
  writer.WriteInt32(static_cast<std::int32_t>(bytes.size()));
  writer.WriteInt32(static_cast<std::int32_t>(compressed.size()));
  writer.WriteBytes(compressed);
}

std::vector<std::uint8_t> Read(BinaryReader& reader) {
  const std::int32_t raw = reader.ReadInt32();
  const std::int32_t length = reader.ReadInt32();
  if (raw < 0 || length < 0) throw base::InvalidDataError("Index blob: negative size.");
  if (length > reader.Remaining()) throw base::EndOfDataError("Index blob truncated.");
  const auto compressed = reader.ReadSpan(static_cast<std::size_t>(length));
  // Returns only after the compressed bytes are consumed, so the reader stands behind the blob.
  if (raw == 0) return {};
  // Refuses an impossible raw length before inflating; a length of 0 with a positive raw size
  // fails here too.
  if (raw > RawDeflate::kMaxExpansion * length) throw base::InvalidDataError("Index blob: shorter than declared.");
  RawDeflate::InflateResult inflated =
      RawDeflate::Inflate(compressed, static_cast<std::size_t>(raw), "Index blob: compressed data damaged.");
  if (inflated.Bytes.size() < static_cast<std::size_t>(raw)) {
    throw base::InvalidDataError("Index blob: shorter than declared.");
  }
  return std::move(inflated.Bytes);
}

}  // namespace orv::viewer::WordIndexDeflatedBlob
