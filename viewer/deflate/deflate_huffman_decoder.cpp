/*
 * Turns a list of code lengths into a lookup table and a sorted symbol list, then decodes from
 * them. The constructor counts the lengths, sorts the symbols by length and fills the table for
 * the short codes; Entry supplies what a symbol means in its alphabet. A lookup that finds length
 * 0 goes on to Walk, which uses the counts and the sorted symbols, so both must describe the same
 * canonical order as the table.
 */
#include "viewer/deflate/deflate_huffman_decoder.h"

#include "base/errors.h"
#include "viewer/deflate/deflate_bit_reader.h"

namespace orv::viewer {
namespace {

// Indexed by symbol - 257. Symbol 269 has base 19 and 2 extra bits, so it covers lengths 19 to 22,
// and symbol 270 goes on from 23.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Leaves bits 0 to 3 clear, because callers OR the code length in there. Length symbol 269 packs
// to 16 + 128 + (19 << 16) = 0x130090.
constexpr std::uint32_t Pack(std::uint32_t cls, std::uint32_t extra, std::uint32_t value) {
  return (cls << 4) | (extra << 6) | (value << 16);
}

// Huffman codes arrive most significant bit first, but the table index has the first input bit
// lowest. Code 110 of length 3 therefore becomes 011, slot 3.
std::uint32_t Reverse(std::uint32_t code, std::int32_t length) {
  std::uint32_t r = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

[[noreturn]] void ThrowInvalidCode() { throw base::InvalidDataError("Deflate: invalid Huffman code."); }

}  // namespace

DeflateHuffmanDecoder::DeflateHuffmanDecoder(std::span<const std::uint8_t> code_lengths, std::int32_t kind)
    : kind_(kind) {
  if (code_lengths.size() > static_cast<std::size_t>(kMaxSymbols)) {
    throw base::ArgumentOutOfRangeError("codeLengths", "Deflate: too many symbols for one code.");
  }
  for (const std::uint8_t length : code_lengths) {
    if (length > 15) throw base::ArgumentOutOfRangeError("codeLengths", "Deflate: a code length above 15.");
    ++counts_[length];
  }
  counts_[0] = 0;
  // The start of each length's run in symbols_; 17 entries because length 15 writes offsets[16].
  // Lengths {2, 1, 2} give starts 0 for length 1 and 1 for length 2, so symbols_ becomes {1, 0,
  // 2}, with the codes 0, 10 and 11.
  std::array<std::uint16_t, 17> offsets{};
  for (std::int32_t length = 1; length <= 15; ++length) {
    offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts_[length]);
  }
  for (std::size_t symbol = 0; symbol < code_lengths.size(); ++symbol) {
    if (code_lengths[symbol] != 0) symbols_[offsets[code_lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  // Canonical codes in order of length, then symbol. A code set that is over-subscribed runs out of codes of a
  // length (code >= 2^length): those symbols, and every longer one, are unreachable and get no slot.
  std::uint32_t code = 0;
  std::int32_t index = 0;
  for (std::int32_t length = 1; length <= kTableBits; ++length) {
    for (std::int32_t i = 0; i < counts_[length]; ++i, ++index, ++code) {
      // `continue` still advances index and code, which keeps symbols_ in step for the lengths
      // that follow.
      if (code >= (1u << length)) continue;
      const std::uint32_t entry = Entry(symbols_[static_cast<std::size_t>(index)]) | static_cast<std::uint32_t>(length);
      // The index bits above the code belong to later input, so each of their values needs the
      // entry: a 3-bit code fills every eighth slot, 128 in all.
      for (std::uint32_t slot = Reverse(code, length); slot < table_.size(); slot += 1u << length) {
        table_[slot] = entry;
      }
    }
    code <<= 1;
  }
}

std::uint32_t DeflateHuffmanDecoder::Entry(std::int32_t symbol) const {
  if (kind_ == kLiteralLengthKind) {
    if (symbol < 256) return Pack(kLiteral, 0, static_cast<std::uint32_t>(symbol));
    if (symbol == 256) return Pack(kEndOfBlock, 0, 0);
    if (symbol <= 285) return Pack(kBase, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
    return Pack(kInvalid, 0, 0);
  }
  if (kind_ == kDistanceKind) {
    if (symbol < 30) return Pack(kBase, kDistanceExtra[symbol], kDistanceBase[symbol]);
    return Pack(kInvalid, 0, 0);
  }
  return Pack(kLiteral, 0, static_cast<std::uint32_t>(symbol));
}

// With lengths {2, 1, 2} and input bits 1, 0: at length 1 code 1 is outside 0..0, so index becomes
// 1 and first 2; at length 2 code 2 matches and gives symbols_[1], symbol 0.
std::int32_t DeflateHuffmanDecoder::Walk(std::uint64_t bits, std::int32_t& length) const {
  // RFC 1951's canonical decoding: at each length the codes of that length are first..first + count - 1.
  std::int32_t code = 0;
  std::int32_t first = 0;
  std::int32_t index = 0;
  for (length = 1; length <= 15; ++length) {
    code |= static_cast<std::int32_t>((bits >> (length - 1)) & 1);
    const std::int32_t count = counts_[length];
    // Unsigned, so that a code below `first` (possible only in an over-subscribed set) never matches.
    if (static_cast<std::uint32_t>(code - first) < static_cast<std::uint32_t>(count)) {
      return symbols_[static_cast<std::size_t>(index + code - first)];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

std::uint32_t DeflateHuffmanDecoder::WalkSlow(std::uint64_t bits) const {
  std::int32_t length = 0;
  const std::int32_t symbol = Walk(bits, length);
  if (symbol < 0) ThrowInvalidCode();
  return Entry(symbol) | static_cast<std::uint32_t>(length);
}

std::int32_t DeflateHuffmanDecoder::WalkSlow(DeflateBitReader& reader) const {
  reader.Refill();
  std::int32_t length = 0;
  const std::int32_t symbol = Walk(reader.PeekBits(15), length);
  if (symbol < 0) ThrowInvalidCode();
  // Drops just the matched code out of the 15 bits peeked; the rest belongs to what follows.
  reader.DropBits(length);
  return symbol;
}

std::int32_t DeflateHuffmanDecoder::Decode(DeflateBitReader& reader) const {
  if (kind_ != kCodeLengthKind) {
    throw base::InvalidOperationError("Decode(reader) serves the symbol alphabets; the hot loop reads the entries.");
  }
  reader.Refill();
  const std::uint32_t entry = table_[reader.PeekBits(kTableBits)];
  if (LengthOf(entry) == 0) return WalkSlow(reader);
  reader.DropBits(static_cast<std::int32_t>(LengthOf(entry)));
  return static_cast<std::int32_t>(ValueOf(entry));
}

}  // namespace orv::viewer
