/*
 * Compares the decoder with a plain reference built from the canonical code's definition.
 * Reference keeps one array of codes per length; ExpectMatchesReference runs every 15-bit pattern
 * through both and compares symbol, length and failure, over regular, incomplete and
 * over-subscribed sets. A second test checks the packed entries at the edges of the alphabets and
 * that Decode refuses the literal alphabet.
 */
#include "viewer/deflate/deflate_huffman_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "viewer/deflate/deflate_bit_reader.h"

namespace orv::viewer {
namespace {

using Lengths = std::vector<std::uint8_t>;

// The canonical code of RFC 1951, 3.2.2, assigned straight from its definition; codes that do not fit their
// length (an over-subscribed set) are no codes at all.
struct Reference {
  explicit Reference(const Lengths& lengths) {
    std::array<std::uint32_t, 16> count{};
    for (const std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    std::array<std::uint32_t, 16> next{};
    std::uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
      // One slot for each possible code of this length, with -1 where no symbol has it.
      codes[l].assign(std::size_t{1} << l, -1);
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      const int l = lengths[s];
      if (l == 0) continue;
      // The code number advances even when it does not fit. With 288 symbols of length 1, symbols
      // 0 and 1 get codes 0 and 1 and the other 286 are dropped.
      const std::uint32_t c = next[l]++;
      if (c < (1u << l)) codes[l][c] = static_cast<int>(s);
    }
  }
  // The symbol that the first bits (least significant first; codes go most significant bit first) begin with.
  int Decode(std::uint32_t bits, int& length) const {
    std::uint32_t code = 0;
    for (length = 1; length <= 15; ++length) {
      code = (code << 1) | ((bits >> (length - 1)) & 1);
      // Shorter lengths are tried first, so in an over-subscribed set the shortest match wins, as
      // it does in the decoder.
      if (codes[length][code] >= 0) return codes[length][code];
    }
    return -1;
  }
  std::array<std::vector<int>, 16> codes;
};

std::vector<std::pair<std::string, Lengths>> LiteralCodeSets() {
  std::vector<std::pair<std::string, Lengths>> sets;
  Lengths fixed(288);
  for (int i = 0; i < 288; ++i) fixed[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  sets.emplace_back("fixed", fixed);
  sets.emplace_back("all of length 1", Lengths(288, 1));
  // No code is short enough for the table here, so every pattern takes the walk; only codes 0 to
  // 287 of the 32,768 exist.
  sets.emplace_back("all of length 15", Lengths(288, 15));
  sets.emplace_back("no codes", Lengths(288, 0));
  Lengths mixed(288);
  // Length 1 alone has 20 symbols for two codes, so symbols 0 and 15 take every pattern and the
  // longer codes must not overwrite them.
  for (int i = 0; i < 288; ++i) mixed[i] = static_cast<std::uint8_t>(1 + i % 15);
  sets.emplace_back("every length, over-subscribed", mixed);
  Lengths single(257, 0);
  // The single code is 0, so a pattern whose first bit is 1 must fail.
  single[256] = 1;
  sets.emplace_back("one code", single);
  Lengths deep(288, 0);
  for (int i = 0; i < 15; ++i) deep[250 + i] = static_cast<std::uint8_t>(i + 1);
  // Lengths 1 to 15 once each leave exactly one 15-bit code free, which this symbol takes. Codes
  // of 11 bits and more test the step from table to walk.
  deep[265] = 15;
  sets.emplace_back("one code per length, complete", deep);
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    Lengths random(286);
    for (auto& l : random) l = static_cast<std::uint8_t>(rng() % 16);
    sets.emplace_back("random " + std::to_string(seed), random);
  }
  return sets;
}

void ExpectMatchesReference(const Lengths& lengths, std::int32_t kind) {
  const DeflateHuffmanDecoder decoder(lengths, kind);
  const Reference reference(lengths);
  // Fifteen bits hold the longest code, so these 32,768 patterns cover each way the input can
  // begin.
  for (std::uint32_t bits = 0; bits < (1u << 15); ++bits) {
    int length = 0;
    const int symbol = reference.Decode(bits, length);
    std::uint32_t entry = decoder.Table()[bits & 1023];
    try {
      // Length 0 in the table does not yet mean failure: the code may be longer than ten bits, and
      // the walk decides.
      if (DeflateHuffmanDecoder::LengthOf(entry) == 0) entry = decoder.WalkSlow(std::uint64_t{bits});
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Deflate: invalid Huffman code.");
      ASSERT_EQ(symbol, -1) << "bits " << bits;
      continue;
    }
    ASSERT_GE(symbol, 0) << "bits " << bits;
    // Entry leaves the length bits clear, so this one comparison covers the symbol's meaning and
    // its code length.
    ASSERT_EQ(entry, decoder.Entry(symbol) | static_cast<std::uint32_t>(length)) << "bits " << bits;
  }
}

TEST(DeflateHuffmanDecoderTest, DecodesEveryCodeSetAsTheCanonicalDefinitionSays) {
  // Sound, incomplete and over-subscribed sets alike: the table and the walk give the canonical code's symbol, and
  // a pattern that begins no code fails (for an over-subscribed set, the codes that do not fit are no codes).
  for (const auto& [name, lengths] : LiteralCodeSets()) {
    SCOPED_TRACE(name);
    ExpectMatchesReference(lengths, DeflateHuffmanDecoder::kLiteralLengthKind);
  }
  std::mt19937 rng(8);
  for (int i = 0; i < 4; ++i) {
    // Includes symbols 30 and 31, which can have codes though they stand for no distance: they
    // decode to an entry of class kInvalid instead of throwing.
    Lengths distances(32);
    for (auto& l : distances) l = static_cast<std::uint8_t>(rng() % 16);
    SCOPED_TRACE("distances " + std::to_string(i));
    ExpectMatchesReference(distances, DeflateHuffmanDecoder::kDistanceKind);
  }
}

TEST(DeflateHuffmanDecoderTest, EntriesCarryTheClassesOfTheirAlphabet) {
  const DeflateHuffmanDecoder literals(Lengths(288, 9), DeflateHuffmanDecoder::kLiteralLengthKind);
  struct Case {
    std::int32_t symbol;
    std::uint32_t cls, extra, value;
  };
  // The cases sit at the borders between classes: 256 ends a block, 257 is the first length and
  // 285 the last. Symbol 284 has base 227 and 5 extra bits, while 285 gives 258 without any.
  for (const Case& c : {Case{65, DeflateHuffmanDecoder::kLiteral, 0, 65}, Case{256, DeflateHuffmanDecoder::kEndOfBlock, 0, 0},
                        Case{257, DeflateHuffmanDecoder::kBase, 0, 3}, Case{269, DeflateHuffmanDecoder::kBase, 2, 19},
                        Case{284, DeflateHuffmanDecoder::kBase, 5, 227}, Case{285, DeflateHuffmanDecoder::kBase, 0, 258},
                        Case{286, DeflateHuffmanDecoder::kInvalid, 0, 0}, Case{287, DeflateHuffmanDecoder::kInvalid, 0, 0}}) {
    const std::uint32_t e = literals.Entry(c.symbol);
    EXPECT_EQ(DeflateHuffmanDecoder::ClassOf(e), c.cls) << c.symbol;
    EXPECT_EQ(DeflateHuffmanDecoder::ExtraBitsOf(e), c.extra) << c.symbol;
    EXPECT_EQ(DeflateHuffmanDecoder::ValueOf(e), c.value) << c.symbol;
  }
  const DeflateHuffmanDecoder distances(Lengths(32, 5), DeflateHuffmanDecoder::kDistanceKind);
  for (const Case& c : {Case{0, DeflateHuffmanDecoder::kBase, 0, 1}, Case{4, DeflateHuffmanDecoder::kBase, 1, 5},
                        Case{29, DeflateHuffmanDecoder::kBase, 13, 24577}, Case{30, DeflateHuffmanDecoder::kInvalid, 0, 0},
                        Case{31, DeflateHuffmanDecoder::kInvalid, 0, 0}}) {
    const std::uint32_t e = distances.Entry(c.symbol);
    EXPECT_EQ(DeflateHuffmanDecoder::ClassOf(e), c.cls) << c.symbol;
    EXPECT_EQ(DeflateHuffmanDecoder::ExtraBitsOf(e), c.extra) << c.symbol;
    EXPECT_EQ(DeflateHuffmanDecoder::ValueOf(e), c.value) << c.symbol;
  }
  // The symbol alphabets are decoded by the inflater's loop from the table, not symbol by symbol.
  orv::testing::MemoryReadStream stream(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF});
  // The alphabet is checked before the reader is touched, so the content of these bytes does not
  // matter.
  DeflateBitReader reader(stream, 0, 3);
  try {
    literals.Decode(reader);
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "Decode(reader) serves the symbol alphabets; the hot loop reads the entries.");
  }
}

}  // namespace
}  // namespace orv::viewer
