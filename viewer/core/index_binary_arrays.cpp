/*
 * Packs arrays and string tables into frames of count, byte length and body, and unpacks them
 * again. Writers build the body in a vector first, because its length goes ahead of it, and refuse
 * sizes that an int32 cannot hold. Readers take a view of the body, which moves the reader past
 * the whole frame, and then decode from that view with a position of their own. A frame does not
 * name its encoding, so fields must be read in the order and with the encodings in which they were
 * written.
 */
#include "viewer/core/index_binary_arrays.h"

#include <limits>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/raw_deflate.h"
#include "viewer/core/word_document_index_cache.h"

namespace orv::viewer::IndexBinaryArrays {
namespace {

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }
[[noreturn]] void Truncated(const char* message) { throw base::EndOfDataError(message); }

// The frame's element count and a view of its bytes inside the reader.
std::span<const std::uint8_t> ReadFrame(BinaryReader& reader, std::int32_t& count) {
  count = reader.ReadInt32();
  const std::int32_t length = reader.ReadInt32();
  if (count < 0 || length < 0) Invalid("Index array: negative size.");
  // Tested before the view is taken, so that a damaged length is reported as a cut array.
  if (length > reader.Remaining()) Truncated("Index array truncated.");
  return reader.ReadSpan(static_cast<std::size_t>(length));
}

// A frame of `count` elements of at least one byte each: a count the bytes cannot hold fails with `message`
// before anything is sized by it.
std::span<const std::uint8_t> ReadElementFrame(BinaryReader& reader, std::size_t& count, const char* message) {
  std::int32_t n = 0;
  const auto bytes = ReadFrame(reader, n);
  count = static_cast<std::size_t>(n);
  // Equality passes, since the shortest varint or id takes one byte: three elements fit in three
  // bytes, but not in two.
  if (count > bytes.size()) Truncated(message);
  return bytes;
}

// Narrows a size to the int32 that the format stores, so that no frame gets a wrapped or negative
// number; `what` names the excess in the message.
std::int32_t CheckedCount(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw base::ArgumentError(std::string("Index: too many ") + what + " to write.");
  }
  return static_cast<std::int32_t>(n);
}

void WriteFrame(BinaryWriter& writer, std::size_t count, const std::vector<std::uint8_t>& bytes) {
  WriteEncoded(writer, CheckedCount(count, "elements"), bytes);
}

template <class T>
void WriteDeltas(BinaryWriter& writer, std::span<const T> values) {
  std::vector<std::uint8_t> bytes;
  // Only a guess at three bytes per element; longer varints make the vector grow.
  bytes.reserve(values.size() * 3);
  std::int64_t previous = 0;
  for (const T value : values) {
    const auto v = static_cast<std::int64_t>(value);
    // As `previous` starts at 0, this also refuses a negative first value.
    if (v < previous) Invalid("Index offsets must not decrease.");
    // Both values are non-negative here and v is not the smaller, so the difference is exact: 3,
    // 3, 200 is stored as 3, 0, 197.
    AppendVarint(bytes, static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(previous));
    previous = v;
  }
  WriteFrame(writer, values.size(), bytes);
}

}  // namespace

// TryReadSidecar decides what counts as unreadable; its nullopt is passed on.
std::optional<BinaryReader> TryOpenInMemory(const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes = WordDocumentIndexCache::TryReadSidecar(path);
  if (!bytes) return std::nullopt;
  return BinaryReader(std::move(*bytes));
}

void AppendVarint(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits and the OR sets the top one. 300 gives 0xAC here, then 300
    // >> 7 = 2 ends the varint as 0x02.
    bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes.push_back(static_cast<std::uint8_t>(value));
}

std::uint64_t ReadVarint(std::span<const std::uint8_t> bytes, std::size_t& position) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    if (position >= bytes.size()) Truncated("Index varint truncated.");
    const std::uint8_t b = bytes[position++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
    // Shifts run from 0 to 63, which is ten bytes. A tenth byte that announces another one fails
    // here, before a shift by 70, which is undefined for a 64-bit value.
    if (shift + 7 > 63) Invalid("Index varint too long.");
  }
}

void WriteEncoded(BinaryWriter& writer, std::int32_t count, std::span<const std::uint8_t> bytes) {
  writer.WriteInt32(count);
  writer.WriteInt32(CheckedCount(bytes.size(), "bytes"));
  writer.WriteBytes(bytes);
}

EncodedArray ReadEncoded(BinaryReader& reader) {
  EncodedArray array;
  // The encoding of the body is unknown here, so the count cannot be weighed against the byte
  // length.
  const auto bytes = ReadFrame(reader, array.Count);
  // Copied because the view points into the reader, which the array may outlive.
  array.Bytes.assign(bytes.begin(), bytes.end());
  return array;
}

// Both widths give the same bytes for the same values, so the reader may choose the width.
void WriteDeltaVarints(BinaryWriter& writer, std::span<const std::int64_t> values) { WriteDeltas(writer, values); }
void WriteDeltaVarints(BinaryWriter& writer, std::span<const std::int32_t> values) { WriteDeltas(writer, values); }

std::vector<std::int64_t> ReadDeltaVarints(BinaryReader& reader) {
  std::size_t count = 0;
  const auto bytes = ReadElementFrame(reader, count, "Index varint truncated.");
  std::vector<std::int64_t> values(count);
  std::size_t position = 0;
  // Unsigned, so that oversized differences in damaged data wrap with defined behaviour; a signed
  // sum would overflow.
  std::uint64_t sum = 0;
  for (auto& value : values) {
    sum += ReadVarint(bytes, position);
    value = static_cast<std::int64_t>(sum);
  }
  return values;
}

std::vector<std::int32_t> ReadDeltaVarintsInt32(BinaryReader& reader) {
  const std::vector<std::int64_t> wide = ReadDeltaVarints(reader);
  std::vector<std::int32_t> values(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // The lower bound counts too, since a wrapped 64-bit sum can come back negative.
    if (wide[i] < std::numeric_limits<std::int32_t>::min() || wide[i] > std::numeric_limits<std::int32_t>::max()) {
      throw base::OverflowError("Index offset does not fit in 32 bits.");
    }
    values[i] = static_cast<std::int32_t>(wide[i]);
  }
  return values;
}

// Stores only the ends that the reader cannot derive from the starts. Starts 0, 10, 20 with ends
// 10, 15, 30 give two pairs: (1, 15) for block 1, then (1, 30) for block 2.
void WriteBlockEnds(BinaryWriter& writer, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends) {
  if (starts.size() != ends.size()) Invalid("Index: block ends do not match the starts.");
  std::vector<std::uint8_t> bytes;
  std::size_t pairs = 0;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i + 1 < ends.size() && ends[i] == starts[i + 1]) continue;
    // A negative end would turn into a huge unsigned varint. Skipped ends need no test, as the
    // reader takes them from the starts.
    if (ends[i] < 0) Invalid("Index: negative block end.");
    // The first gap counts from block 0, so it is 0 when that block's own end is stored.
    AppendVarint(bytes, i - previous);
    AppendVarint(bytes, static_cast<std::uint64_t>(ends[i]));
    previous = i;
    ++pairs;
  }
  WriteFrame(writer, pairs, bytes);
}

// `starts` must hold the same values that the writer was given, because ends without a pair are
// copied from it.
std::vector<std::int64_t> ReadBlockEnds(BinaryReader& reader, std::span<const std::int64_t> starts) {
  std::int32_t pairs = 0;
  const auto bytes = ReadFrame(reader, pairs);
  std::vector<std::int64_t> ends(starts.size());
  // Written as i + 1 < size because size - 1 would wrap for an empty array. The last end has no
  // next start and waits for its pair.
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) ends[i] = starts[i + 1];
  std::size_t position = 0;
  std::uint64_t index = 0;
  // The pair count needs no test against the byte length: nothing is sized by it, and each round
  // uses at least two bytes, so too large a count ends as a truncated varint.
  for (std::int32_t k = 0; k < pairs; ++k) {
    index += ReadVarint(bytes, position);
    const std::uint64_t end = ReadVarint(bytes, position);
    if (index >= ends.size()) Invalid("Index block ends out of range.");
    ends[index] = static_cast<std::int64_t>(end);
  }
  return ends;
}

void WriteVarints(BinaryWriter& writer, std::span<const std::int32_t> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  // Going through uint32 keeps -1 at 32 bits and five bytes; a direct cast to 64 bits would extend
  // the sign and take ten.
  for (const std::int32_t v : values) AppendVarint(bytes, static_cast<std::uint32_t>(v));
  WriteFrame(writer, values.size(), bytes);
}

std::vector<std::int32_t> ReadVarints(BinaryReader& reader) {
  std::size_t count = 0;
  const auto bytes = ReadElementFrame(reader, count, "Index varint truncated.");
  std::vector<std::int32_t> values(count);
  std::size_t position = 0;
  for (auto& value : values) value = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadVarint(bytes, position)));
  return values;
}

void WriteByteIds(BinaryWriter& writer, std::span<const std::int16_t> ids) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(ids.size());
  for (const std::int16_t id : ids) {
    if (id < -1) Invalid("Index id below -1.");
    if (id == -1) {
      bytes.push_back(0xFE);
    } else if (id <= 253) {
      // 253 is the last id to fit in one byte, as 254 and 255 mark -1 and the long form.
      bytes.push_back(static_cast<std::uint8_t>(id));
    } else {
      bytes.push_back(0xFF);
      AppendVarint(bytes, static_cast<std::uint64_t>(id));
    }
  }
  WriteFrame(writer, ids.size(), bytes);
}

std::vector<std::int16_t> ReadByteIds(BinaryReader& reader) {
  std::size_t count = 0;
  const auto bytes = ReadElementFrame(reader, count, "Index array truncated.");
  std::vector<std::int16_t> ids(count);
  std::size_t position = 0;
  for (auto& id : ids) {
    // The count test alone is not enough, since a long id takes several bytes. With a count of 2
    // and the bytes FF 80 01, the first id (128) uses all three and the second finds none.
    if (position >= bytes.size()) Truncated("Index array truncated.");
    const std::uint8_t b = bytes[position++];
    if (b == 0xFE) {
      id = -1;
    } else if (b == 0xFF) {
      const std::uint64_t v = ReadVarint(bytes, position);
      if (v > 32767) throw base::OverflowError("Index id does not fit in 16 bits.");
      id = static_cast<std::int16_t>(v);
    } else {
      id = b;
    }
  }
  return ids;
}

void WriteCompressedStrings(BinaryWriter& writer, std::span<const std::string> strings) {
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // An exception's text ends at a NUL, so the character is named rather than embedded.
    if (strings[i].find('\0') != std::string::npos) throw base::InvalidDataError("Index string holds '\\0'.");
    // The separator goes before each string but the first, so n strings have n - 1 of them. No
    // strings and one empty string give the same empty text; only the count tells them apart.
    if (i > 0) joined.push_back(0);
    joined.insert(joined.end(), strings[i].begin(), strings[i].end());
  }
  const std::vector<std::uint8_t> compressed = RawDeflate::Compress(joined);
  writer.WriteInt32(CheckedCount(strings.size(), "strings"));
  writer.WriteInt32(CheckedCount(compressed.size(), "bytes"));
  writer.WriteBytes(compressed);
}

std::vector<std::string> ReadCompressedStrings(BinaryReader& reader) {
  const std::int32_t count = reader.ReadInt32();
  const std::int32_t length = reader.ReadInt32();
  if (count < 0 || length < 0) Invalid("Index strings: negative size.");
  if (length > reader.Remaining()) Truncated("Index strings truncated.");
  const auto compressed = reader.ReadSpan(static_cast<std::size_t>(length));
  // Returns only after the span is taken, so that the reader already stands at the next field.
  if (count == 0) return {};
  // Raw deflate cannot expand further than this, so more output (or more strings than it could separate) is no
  // honest table.
  const std::int64_t bound = RawDeflate::kMaxExpansion * length;
  // A table of n strings needs at least n - 1 bytes of output for its separators, even if all the
  // strings are empty.
  if (count - 1 > bound) Invalid("Index strings: count mismatch.");
  // The limit is one byte above the bound, so that the next check can tell output that exceeds the
  // bound from output that just reaches it.
  RawDeflate::InflateResult inflated =
      RawDeflate::Inflate(compressed, static_cast<std::size_t>(bound) + 1, "Index strings: compressed data damaged.");
  if (static_cast<std::int64_t>(inflated.Bytes.size()) > bound) Invalid("Index strings: count mismatch.");
  std::string text(inflated.Bytes.begin(), inflated.Bytes.end());
  inflated.Bytes = {};
  // Invalid sequences become U+FFFD on the way through UTF-16; valid text skips both conversions.
  if (!base::IsValidUtf8(text)) text = base::Utf16ToUtf8(base::Utf8ToUtf16(text));
  std::vector<std::string> strings;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = text.find('\0', from);
    // Tested before the append, so that a text full of zero bytes cannot grow the list past the
    // declared count.
    if (static_cast<std::int64_t>(strings.size()) >= count) Invalid("Index strings: count mismatch.");
    // A text that ends in a separator gives an empty last string, and an empty text gives one
    // empty string.
    strings.emplace_back(text, from, nul == std::string::npos ? std::string::npos : nul - from);
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  if (static_cast<std::int64_t>(strings.size()) != count) Invalid("Index strings: count mismatch.");
  return strings;
}

std::string ReadCompressedString(BinaryReader& reader) {
  std::vector<std::string> strings = ReadCompressedStrings(reader);
  if (strings.size() != 1) Invalid("Index string: count mismatch.");
  return std::move(strings[0]);
}

}  // namespace orv::viewer::IndexBinaryArrays
