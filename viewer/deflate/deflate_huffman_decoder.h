#pragma once
// One canonical Huffman code of a deflate block (RFC 1951, 3.2.2): a 1,024-entry table indexed by the next ten
// input bits for codes of up to 10 bits, and a canonical bit-by-bit walk for the longer ones. The code sets come
// from the user's files and are not checked for completeness or over-subscription: whatever the lengths, the
// table and symbol arrays are only written inside their bounds, and a bit pattern that matches no code fails,
// when it is met, with "Deflate: invalid Huffman code.".
#include <array>
#include <cstdint>
#include <span>

namespace orv::viewer {

class DeflateBitReader;

class DeflateHuffmanDecoder {
 public:
  // Alphabets: the code-length code (plain symbols 0..18), literal/length (0..287), distance (0..31).
  static constexpr std::int32_t kCodeLengthKind = 0;
  static constexpr std::int32_t kLiteralLengthKind = 1;
  static constexpr std::int32_t kDistanceKind = 2;
  static constexpr std::int32_t kMaxSymbols = 288;
  static constexpr std::int32_t kTableBits = 10;

  // A table entry: bits 0-3 the code length (0 in the table: longer than 10 bits, or no code), bits 4-5 the class,
  // bits 6-10 the extra bits, bits 16-31 the literal byte, plain symbol or base value.
  static constexpr std::uint32_t kLiteral = 0;  // or a plain symbol
  static constexpr std::uint32_t kBase = 1;     // a length or distance with a base and extra bits
  static constexpr std::uint32_t kEndOfBlock = 2;
  static constexpr std::uint32_t kInvalid = 3;
  static std::uint32_t LengthOf(std::uint32_t entry) { return entry & 15; }
  static std::uint32_t ClassOf(std::uint32_t entry) { return (entry >> 4) & 3; }
  static std::uint32_t ExtraBitsOf(std::uint32_t entry) { return (entry >> 6) & 31; }
  static std::uint32_t ValueOf(std::uint32_t entry) { return entry >> 16; }

  // An empty code (every pattern invalid).
  DeflateHuffmanDecoder() = default;
  // Lengths 0..15 per symbol (0: the symbol has no code); at most 288 symbols, else an ArgumentOutOfRangeError.
  DeflateHuffmanDecoder(std::span<const std::uint8_t> code_lengths, std::int32_t kind);

  // The packed entry of a symbol for this decoder's alphabet, without a code length.
  std::uint32_t Entry(std::int32_t symbol) const;
  // The next symbol of the code-length alphabet from the reader; the other alphabets are decoded from the table
  // by the inflater's loop, so calling this for them is an InvalidOperationError.
  std::int32_t Decode(DeflateBitReader& reader) const;
  // The canonical walk over up to 15 bits: from the reader, consuming the code and returning its symbol; or over
  // a caller's bits (least significant first), returning the symbol's entry with its code length (1..15).
  std::int32_t WalkSlow(DeflateBitReader& reader) const;
  std::uint32_t WalkSlow(std::uint64_t bits) const;

  const std::uint32_t* Table() const { return table_.data(); }
  std::int32_t Kind() const { return kind_; }

 private:
  // The symbol reached by `bits`, with its code length; -1 when no code of up to 15 bits matches.
  std::int32_t Walk(std::uint64_t bits, std::int32_t& length) const;

  std::array<std::uint32_t, 1 << kTableBits> table_{};
  std::array<std::uint16_t, 16> counts_{};
  std::array<std::uint16_t, kMaxSymbols> symbols_{};
  std::int32_t kind_ = kCodeLengthKind;
};

}  // namespace orv::viewer
