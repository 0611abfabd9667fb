#pragma once
// The shared encodings of the index files: LEB128 varints, the encoded-array frame (int32 element count, int32 byte
// length, the bytes) holding delta-coded, run-coded, plain and small-identifier arrays, and deflated string tables.
// Every layout is part of the file formats. Readers fail with InvalidDataError, EndOfDataError or OverflowError,
// and check every count and length read against the bytes that remain before they size anything by it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer::IndexBinaryArrays {

// A reader over the whole index file read into memory; nullopt when it cannot be read (missing, a folder,
// access denied, an I/O error).
std::optional<BinaryReader> TryOpenInMemory(const std::string& path);

// Unsigned LEB128, shortest form: seven bits per byte, low group first, 0x80 on every byte but the last.
void AppendVarint(std::vector<std::uint8_t>& bytes, std::uint64_t value);
// Reads one varint at `position` and advances it: "Index varint truncated." (end of data) past the bytes,
// "Index varint too long." when an eleventh byte would be needed.
std::uint64_t ReadVarint(std::span<const std::uint8_t> bytes, std::size_t& position);

struct EncodedArray {
  std::int32_t Count = 0;
  std::vector<std::uint8_t> Bytes;
};
void WriteEncoded(BinaryWriter& writer, std::int32_t count, std::span<const std::uint8_t> bytes);
EncodedArray ReadEncoded(BinaryReader& reader);

// Non-decreasing values as varint differences to the previous one (the first to 0).
void WriteDeltaVarints(BinaryWriter& writer, std::span<const std::int64_t> values);
void WriteDeltaVarints(BinaryWriter& writer, std::span<const std::int32_t> values);
std::vector<std::int64_t> ReadDeltaVarints(BinaryReader& reader);
// The same narrowed to int32; a value outside it is an OverflowError.
std::vector<std::int32_t> ReadDeltaVarintsInt32(BinaryReader& reader);

// Block ends where they differ from the next block's start (the last always), as pairs (index gap, end).
void WriteBlockEnds(BinaryWriter& writer, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends);
std::vector<std::int64_t> ReadBlockEnds(BinaryReader& reader, std::span<const std::int64_t> starts);

// Each value's 32-bit pattern as an unsigned varint.
void WriteVarints(BinaryWriter& writer, std::span<const std::int32_t> values);
std::vector<std::int32_t> ReadVarints(BinaryReader& reader);

// Identifiers from -1 up: -1 as 0xFE, 0..253 as one byte, larger ones as 0xFF and a varint.
void WriteByteIds(BinaryWriter& writer, std::span<const std::int16_t> ids);
std::vector<std::int16_t> ReadByteIds(BinaryReader& reader);

// int32 string count, int32 compressed length, then the raw-deflated UTF-8 strings joined by single 0 bytes.
void WriteCompressedStrings(BinaryWriter& writer, std::span<const std::string> strings);
std::vector<std::string> ReadCompressedStrings(BinaryReader& reader);
// A table that must hold exactly one string.
std::string ReadCompressedString(BinaryReader& reader);

}  // namespace orv::viewer::IndexBinaryArrays
