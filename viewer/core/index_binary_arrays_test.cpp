/*
 * Pins the index encodings to exact bytes, checks which values the writers refuse and how the
 * readers fail, and sends random data through a full round trip. Expected bytes and damaged inputs
 * are put together by small helpers that do not use the writer under test, so a mistake in the
 * writer cannot hide in them. Failures are compared by exception category and by exact message, so
 * rewording an error in the library means changing it here too. The Elias-Fano sequence and the
 * deflated blob are tested along with the arrays because they are stored through the same reader
 * and writer.
 */
#include "viewer/core/index_binary_arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/errors.h"
#include "testing/temp_dir.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/raw_deflate.h"
#include "viewer/core/word_index_deflated_blob.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace iba = IndexBinaryArrays;

// Gives the callback a fresh writer and hands back what it wrote, so that an encoding can be
// compared in one expression.
Bytes Written(const std::function<void(BinaryWriter&)>& write) {
  BinaryWriter w;
  write(w);
  return w.TakeBytes();
}

// Little-endian pieces for hand-made inputs.
void PutI32(Bytes& b, std::int32_t v) {
  // Bytes are taken by shifting, so the result does not depend on the machine's byte order: 300
  // becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
void PutU64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The length comes from the body and is therefore right; a case that needs a false length puts its
// header together by hand.
Bytes Frame(std::int32_t count, const Bytes& body) {
  Bytes b;
  PutI32(b, count);
  PutI32(b, static_cast<std::int32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

enum class Kind { InvalidData, EndOfData, Overflow };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::InvalidData: return "InvalidData";
    case Kind::EndOfData: return "EndOfData";
    case Kind::Overflow: return "Overflow";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// The casts also accept classes derived from the expected one.
bool IsKind(const std::exception& e, Kind k) {
  switch (k) {
    case Kind::InvalidData: return dynamic_cast<const base::InvalidDataError*>(&e) != nullptr;
    case Kind::EndOfData: return dynamic_cast<const base::EndOfDataError*>(&e) != nullptr;
    case Kind::Overflow: return dynamic_cast<const base::OverflowError*>(&e) != nullptr;
  }
  return false;
}

void ExpectFailure(const std::string& label, const std::function<void()>& read, Kind kind,
                   const std::string& message) {
  try {
    read();
    // ADD_FAILURE records the failure without throwing, so the handler below does not see it.
    ADD_FAILURE() << label << ": no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(IsKind(e, kind)) << label << ": " << typeid(e).name() << " instead of " << KindName(kind);
    // Comparing with a std::string compares the text, not the pointer. Both checks are EXPECTs, so
    // a wrong category still shows its message.
    EXPECT_EQ(e.what(), message) << label;
  }
}

TEST(IndexVarintTest, GoldenBytesAndLimits) {
  // 127 and 128 lie on either side of the one-byte limit. The 64-bit maximum needs ten bytes: nine
  // carry seven bits each and the last carries the remaining one.
  const struct {
    std::uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes b;
    iba::AppendVarint(b, c.value);
    EXPECT_EQ(b, c.bytes) << c.value;
    std::size_t at = 0;
    EXPECT_EQ(iba::ReadVarint(b, at), c.value);
    // The position must stop right behind the varint, since the next element is read from there.
    EXPECT_EQ(at, b.size());
  }
  // Of a tenth byte only the lowest bit counts; an eleventh is refused; a cut varint is end of data.
  const Bytes ten_high = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  std::size_t at = 0;
  // Nine 0xFF bytes fill bits 0 to 62 and the 0x7F fills bit 63; its other six bits are shifted
  // out.
  EXPECT_EQ(iba::ReadVarint(ten_high, at), std::numeric_limits<std::uint64_t>::max());
  const Bytes eleven = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  // The error comes at the tenth byte, because its high bit asks for another; the closing 0x01 is
  // not reached.
  ExpectFailure("eleven bytes", [&] { std::size_t p = 0; iba::ReadVarint(eleven, p); }, Kind::InvalidData,
                "Index varint too long.");
  const Bytes cut = {0x80, 0x80};
  // Both bytes announce a successor, so the read fails where the third would be.
  ExpectFailure("cut", [&] { std::size_t p = 0; iba::ReadVarint(cut, p); }, Kind::EndOfData,
                "Index varint truncated.");
}

TEST(IndexBinaryArraysTest, GoldenFrames) {
  // Delta varints of nothing: count 0, length 0.
  EXPECT_EQ(Written([](BinaryWriter& w) { iba::WriteDeltaVarints(w, std::span<const std::int64_t>()); }),
            Frame(0, {}));
  // The differences are 3, 0 and 197, and 197 takes two bytes: 0xC5 for the low seven bits with
  // the continuation bit, then 0x01.
  const std::int32_t deltas[] = {3, 3, 200};
  EXPECT_EQ(Written([&](BinaryWriter& w) { iba::WriteDeltaVarints(w, std::span(deltas)); }),
            Frame(3, {0x03, 0x00, 0xC5, 0x01}));
  // A negative value takes five bytes of its 32-bit pattern.
  const std::int32_t plain[] = {1, -1};
  // Four bytes carry 28 of the 32 set bits, which leaves four for the last byte, 0x0F.
  EXPECT_EQ(Written([&](BinaryWriter& w) { iba::WriteVarints(w, plain); }),
            Frame(2, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  // 0xFE turns up in two roles: after 0xFF it is the first varint byte of 254, and on its own it
  // stands for -1. 253 is the largest id without a mark.
  const std::int16_t ids[] = {253, 254, -1, 0};
  EXPECT_EQ(Written([&](BinaryWriter& w) { iba::WriteByteIds(w, ids); }),
            Frame(4, {0xFD, 0xFF, 0xFE, 0x01, 0xFE, 0x00}));
  // Ends that all equal the next start store the last block's end only: gap 3, end 40.
  const std::int64_t starts[] = {0, 10, 20, 30};
  const std::int64_t ends[] = {10, 20, 30, 40};
  const Bytes block_ends = Written([&](BinaryWriter& w) { iba::WriteBlockEnds(w, starts, ends); });
  EXPECT_EQ(block_ends, Frame(1, {0x03, 0x28}));
  // The frame holds only the last end, so reading it back also shows that 10, 20 and 30 are
  // rebuilt from the starts.
  BinaryReader r(block_ends);
  EXPECT_EQ(iba::ReadBlockEnds(r, starts), std::vector<std::int64_t>(std::begin(ends), std::end(ends)));
}

TEST(IndexBinaryArraysTest, WritersRefuseWhatCannotBeStored) {
  const std::int64_t falling[] = {5, 4};
  ExpectFailure("falling", [&] { BinaryWriter w; iba::WriteDeltaVarints(w, falling); }, Kind::InvalidData,
                "Index offsets must not decrease.");
  // A single value has no neighbour to fall below; it is refused because the first difference is
  // taken to 0.
  const std::int32_t negative_first[] = {-1};
  ExpectFailure("negative first", [&] { BinaryWriter w; iba::WriteDeltaVarints(w, negative_first); },
                Kind::InvalidData, "Index offsets must not decrease.");
  const std::int16_t low_id[] = {-2};
  ExpectFailure("id", [&] { BinaryWriter w; iba::WriteByteIds(w, low_id); }, Kind::InvalidData,
                "Index id below -1.");
  const std::int64_t starts[] = {0, 10};
  // The first end equals the second start and is skipped, so the error comes from the last block,
  // whose end is always stored.
  const std::int64_t open_end[] = {10, -1};
  const std::int64_t short_ends[] = {10};
  ExpectFailure("end -1", [&] { BinaryWriter w; iba::WriteBlockEnds(w, starts, open_end); }, Kind::InvalidData,
                "Index: negative block end.");
  ExpectFailure("lengths", [&] { BinaryWriter w; iba::WriteBlockEnds(w, starts, short_ends); }, Kind::InvalidData,
                "Index: block ends do not match the starts.");
  // The length is given because a std::string made from the bare literal would stop at the zero
  // byte and hold only "b".
  const std::string with_nul[] = {"a", std::string("b\0c", 3)};
  ExpectFailure("nul", [&] { BinaryWriter w; iba::WriteCompressedStrings(w, with_nul); }, Kind::InvalidData,
                "Index string holds '\\0'.");
  const std::int32_t falling_values[] = {3, 2};
  EXPECT_THROW(EliasFanoSequence{falling_values}, base::ArgumentError);
  const std::int32_t negative_values[] = {-3};
  // Caught by hand because EXPECT_THROW does not look at the message and ExpectFailure has no kind
  // for ArgumentError.
  try {
    EliasFanoSequence sequence(negative_values);
    ADD_FAILURE();
  } catch (const base::ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Elias-Fano needs a non-decreasing sequence of non-negative values.");
  }
}

TEST(IndexBinaryArraysTest, StringTables) {
  // Zero strings read back empty whatever the compressed bytes hold.
  Bytes zero;
  PutI32(zero, 0);
  PutI32(zero, 3);
  zero.insert(zero.end(), {0xDE, 0xAD, 0x00});
  BinaryReader zero_reader(zero);
  EXPECT_TRUE(iba::ReadCompressedStrings(zero_reader).empty());
  // The three junk bytes must be skipped even though they are not inflated, or the next field
  // would start among them.
  EXPECT_EQ(zero_reader.Remaining(), 0);

  // Joins to the same empty text as a table without strings, so the result hangs on the stored
  // count of 1.
  const std::string one_empty[] = {""};
  const Bytes empty_table = Written([&](BinaryWriter& w) { iba::WriteCompressedStrings(w, one_empty); });
  BinaryReader one(empty_table);
  EXPECT_EQ(iba::ReadCompressedString(one), "");

  // Empty strings in the middle and at the end leave two separators in a row and one as the last
  // byte: three separators for four strings.
  const std::string several[] = {"בראשית", "", "a", ""};
  const Bytes table = Written([&](BinaryWriter& w) { iba::WriteCompressedStrings(w, several); });
  BinaryReader r(table);
  EXPECT_EQ(iba::ReadCompressedStrings(r), std::vector<std::string>(std::begin(several), std::end(several)));
  // Needs its own reader, as the first one has already passed the table.
  BinaryReader two(table);
  ExpectFailure("one of four", [&] { iba::ReadCompressedString(two); }, Kind::InvalidData,
                "Index string: count mismatch.");

  // Invalid UTF-8 comes back with U+FFFD.
  const Bytes raw = {'a', 0xFF, 0x00, 'b'};
  const Bytes packed = RawDeflate::Compress(raw);
  Bytes bad;
  PutI32(bad, 2);
  PutI32(bad, static_cast<std::int32_t>(packed.size()));
  bad.insert(bad.end(), packed.begin(), packed.end());
  BinaryReader bad_reader(bad);
  // The separator comes straight after the invalid byte, so this also shows that the repair does
  // not swallow it and the count still fits.
  EXPECT_EQ(iba::ReadCompressedStrings(bad_reader), (std::vector<std::string>{"a\xEF\xBF\xBD", "b"}));
}

TEST(EliasFanoSequenceTest, StoredFormIsCountWidthLowWordsThenHighWords) {
  // Even an empty sequence stores one low word and two high words, all zero.
  Bytes empty;
  PutI32(empty, 0);
  empty.push_back(0);
  PutI32(empty, 1);
  PutU64(empty, 0);
  PutI32(empty, 2);
  PutU64(empty, 0);
  PutU64(empty, 0);
  const EliasFanoSequence none(std::span<const std::int32_t>{});
  EXPECT_EQ(Written([&](BinaryWriter& w) { none.Write(w); }), empty);
  BinaryReader er(empty);
  EXPECT_TRUE(EliasFanoSequence::Read(er).ToArray().empty());

  // 0, 5, 5, 1000: width 8 (1000 >> 8 = 3 <= 4); low bytes 00 05 05 E8; high bits 0, 1, 2 and 3 + 3.
  const std::int32_t values[] = {0, 5, 5, 1000};
  Bytes golden;
  PutI32(golden, 4);
  golden.push_back(8);
  PutI32(golden, 2);
  // Element 0 sits in the lowest byte, so the low bytes 00 05 05 E8 read as 0xE8050500. They fill
  // half of the first word; the second is zero but still counted and stored.
  PutU64(golden, 0xE8050500u);
  PutU64(golden, 0);
  PutI32(golden, 2);
  // Bits 0, 1, 2 and 6 are set: 1 + 2 + 4 + 64 = 0x47.
  PutU64(golden, 0x47);
  PutU64(golden, 0);
  const EliasFanoSequence sequence(values);
  EXPECT_EQ(Written([&](BinaryWriter& w) { sequence.Write(w); }), golden);
  BinaryReader gr(golden);
  const EliasFanoSequence back = EliasFanoSequence::Read(gr);
  EXPECT_EQ(back.ToArray(), std::vector<std::int32_t>(std::begin(values), std::end(values)));
  // Element 3 has its bit at position 6, so its high part is 6 - 3 = 3, and 3 * 256 + 0xE8 = 768 +
  // 232 = 1000.
  EXPECT_EQ(back.Get(3), 1000);
  EXPECT_THROW(back.Get(4), base::ArgumentOutOfRangeError);
  EXPECT_THROW(back.Get(-1), base::ArgumentOutOfRangeError);

  // A last value no larger than the count needs no low bits.
  const std::int32_t small[] = {0, 1, 1, 3};
  const EliasFanoSequence flat(small);
  EXPECT_EQ(flat.LowBitWidth(), 0);
  // The braces make a vector of one zero word, not an empty one: a low word is kept even at width
  // 0.
  EXPECT_EQ(flat.LowWords(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(flat.Low(2), 0u);
  EXPECT_EQ(flat.ToArray(), std::vector<std::int32_t>(std::begin(small), std::end(small)));

  EXPECT_EQ(EliasFanoSequence::PopCount(0xF0F0), 8);
  EXPECT_EQ(EliasFanoSequence::TrailingZeros(0), 64);
  EXPECT_EQ(EliasFanoSequence::TrailingZeros(0x100), 8);
}

// Every reader given damaged bytes fails with its own message and category, and sizes nothing by a count the
// bytes cannot hold.
TEST(IndexBinaryArraysTest, DamagedInputFailsWithItsMessage) {
  // Each of these helpers returns a function that owns a copy of the bytes, because it runs in the
  // loop at the end, when the temporary passed in is long gone.
  const auto encoded = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadEncoded(r); }; };
  const auto deltas = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadDeltaVarints(r); }; };
  const auto deltas32 = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadDeltaVarintsInt32(r); }; };
  const auto varints = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadVarints(r); }; };
  const auto ids = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadByteIds(r); }; };
  const auto ends = [](const Bytes& b) {
    return [b] {
      BinaryReader r(b);
      // With two starts, index 2 is the first one out of range.
      const std::int64_t starts[] = {0, 10};
      iba::ReadBlockEnds(r, starts);
    };
  };
  const auto strings = [](const Bytes& b) { return [b] { BinaryReader r(b); iba::ReadCompressedStrings(r); }; };
  const auto ef = [](const Bytes& b) { return [b] { BinaryReader r(b); EliasFanoSequence::Read(r).ToArray(); }; };
  const auto blob = [](const Bytes& b) { return [b] { BinaryReader r(b); WordIndexDeflatedBlob::Read(r); }; };

  // Joins pieces without working out a length, for headers that must disagree with their body.
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const auto i32 = [](std::int32_t v) { Bytes b; PutI32(b, v); return b; };
  const auto u64 = [](std::uint64_t v) { Bytes b; PutU64(b, v); return b; };
  // A well-formed stream of five bytes without a separator, for cases where only the header is
  // wrong.
  const Bytes hello = RawDeflate::Compress(Bytes{'h', 'e', 'l', 'l', 'o'});
  // Measured at run time, so the cases do not depend on how tightly the compressor packs the word.
  const auto hello_size = static_cast<std::int32_t>(hello.size());

  // Several inputs miss a limit by one. 80 80 80 80 08 is 8 << 28 = 2147483648, one above the
  // int32 maximum, and 80 80 02 is 2 << 14 = 32768, one above the int16 maximum. A declared blob
  // size of 6 meets five bytes of output, and a high word of 3 holds two set bits for a count of
  // 1.
  const struct {
    const char* label;
    std::function<void()> read;
    // Tells damage apart from a cut: a count that the frame cannot hold is EndOfData for the
    // arrays, but InvalidData for string tables, whose bytes are compressed.
    Kind kind;
    std::string message;
  } cases[] = {
      {"field cut", encoded({0x01, 0x00}), Kind::EndOfData, "Index: the data ended inside a field."},
      {"negative count", encoded(cat({i32(-1), i32(0)})), Kind::InvalidData, "Index array: negative size."},
      {"negative length", encoded(cat({i32(0), i32(-5)})), Kind::InvalidData, "Index array: negative size."},
      {"length past the end", encoded(cat({i32(1), i32(2'000'000'000), {0x01}})), Kind::EndOfData,
       "Index array truncated."},
      {"more deltas than bytes", deltas(Frame(2'000'000'000, {0x01})), Kind::EndOfData, "Index varint truncated."},
      {"delta cut", deltas(Frame(1, {0x81})), Kind::EndOfData, "Index varint truncated."},
      {"delta too long", deltas(Frame(1, Bytes(10, 0x80))), Kind::InvalidData, "Index varint too long."},
      {"delta past int32", deltas32(Frame(1, {0x80, 0x80, 0x80, 0x80, 0x08})), Kind::Overflow,
       "Index offset does not fit in 32 bits."},
      {"more varints than bytes", varints(Frame(3, {0x01, 0x02})), Kind::EndOfData, "Index varint truncated."},
      {"more ids than bytes", ids(Frame(2'000'000'000, {0x01})), Kind::EndOfData, "Index array truncated."},
      {"ids run out", ids(Frame(2, {0xFF, 0x80, 0x01})), Kind::EndOfData, "Index array truncated."},
      {"id past int16", ids(Frame(1, {0xFF, 0x80, 0x80, 0x02})), Kind::Overflow, "Index id does not fit in 16 bits."},
      {"block end out of range", ends(Frame(1, {0x02, 0x05})), Kind::InvalidData, "Index block ends out of range."},
      {"block end cut", ends(Frame(1, {0x01})), Kind::EndOfData, "Index varint truncated."},
      {"strings negative", strings(cat({i32(1), i32(-1)})), Kind::InvalidData, "Index strings: negative size."},
      {"strings cut", strings(cat({i32(1), i32(50), hello})), Kind::EndOfData, "Index strings truncated."},
      {"strings too many", strings(cat({i32(2), i32(hello_size), hello})), Kind::InvalidData,
       "Index strings: count mismatch."},
      {"strings beyond deflate", strings(cat({i32(2'000'000'000), i32(hello_size), hello})), Kind::InvalidData,
       "Index strings: count mismatch."},
      {"strings not deflate", strings(cat({i32(1), i32(2), {0xFF, 0xFF}})), Kind::InvalidData,
       "Index strings: compressed data damaged."},
      {"EF negative count", ef(cat({i32(-1), {0}})), Kind::InvalidData, "Elias-Fano: bad header."},
      {"EF width 64", ef(cat({i32(1), {64}})), Kind::InvalidData, "Elias-Fano: bad header."},
      {"EF words past the end", ef(cat({i32(1), {0}, i32(0x7FFFFFFF), u64(0)})), Kind::EndOfData,
       "Index: the data ended inside a field."},
      {"EF low count", ef(cat({i32(1), {0}, i32(2), u64(0), u64(0), i32(1), u64(1)})), Kind::InvalidData,
       "Elias-Fano: low bits do not match the count."},
      {"EF negative low count", ef(cat({i32(0), {0}, i32(-1)})), Kind::InvalidData,
       "Elias-Fano: low bits do not match the count."},
      {"EF high bits short", ef(cat({i32(2), {0}, i32(1), u64(0), i32(1), u64(1)})), Kind::InvalidData,
       "Elias-Fano: high bits do not hold the count."},
      {"EF high bits over", ef(cat({i32(1), {0}, i32(1), u64(0), i32(1), u64(3)})), Kind::InvalidData,
       "Elias-Fano: high bits do not hold the count."},
      {"EF count beyond the words", ef(cat({i32(0x7FFFFFFF), {0}, i32(1), u64(0), i32(1), u64(1)})),
       Kind::InvalidData, "Elias-Fano: high bits do not hold the count."},
      {"blob negative", blob(cat({i32(-1), i32(0)})), Kind::InvalidData, "Index blob: negative size."},
      {"blob cut", blob(cat({i32(5), i32(100), hello})), Kind::EndOfData, "Index blob truncated."},
      {"blob short", blob(cat({i32(6), i32(hello_size), hello})), Kind::InvalidData,
       "Index blob: shorter than declared."},
      {"blob beyond deflate", blob(cat({i32(2'000'000'000), i32(hello_size), hello})), Kind::InvalidData,
       "Index blob: shorter than declared."},
      {"blob not deflate", blob(cat({i32(5), i32(2), {0xFF, 0xFF}})), Kind::InvalidData,
       "Index blob: compressed data damaged."},
  };
  // The label goes into the failure text, as the line number would be the same for all cases.
  for (const auto& c : cases) ExpectFailure(c.label, c.read, c.kind, c.message);
}

TEST(IndexBinaryArraysTest, RandomArraysComeBackUnchanged) {
  // The seed is fixed, so each run draws the same sequence and a failing round can be repeated.
  // Adding or moving a draw changes all the data after it.
  std::mt19937_64 rng(26);
  // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : rng() % n; };
  for (int round = 0; round < 30; ++round) {
    // The + 1 belongs to the second branch only: round 0 has empty arrays, rounds 1 to 4 have 1 to
    // 10 elements, and later ones up to 3000.
    const std::size_t n = round == 0 ? 0 : below(round < 5 ? 10 : 3000) + 1;

    std::vector<std::int64_t> wide(n);
    std::int64_t at = 0;
    // About a quarter of the steps go up to 44 bits, for long varints. Even 3000 of them stay
    // below 2^56, so the running sum cannot overflow.
    for (auto& v : wide) v = at += static_cast<std::int64_t>(below(4) == 0 ? rng() >> 20 : below(300));
    std::vector<std::int32_t> narrow(n);
    std::int32_t at32 = 0;
    // At most 3000 steps below 100000 add up to under 300 million, well inside int32.
    for (auto& v : narrow) v = at32 += static_cast<std::int32_t>(below(below(2) ? 100000 : 5));
    std::vector<std::int64_t> ends(n);
    for (std::size_t i = 0; i < n; ++i) {
      // About four in five ends equal the next start and are left out of the frame; the others,
      // and always the last, are stored.
      ends[i] = i + 1 < n && below(5) != 0 ? wide[i + 1] : wide[i] + static_cast<std::int64_t>(below(50));
    }
    std::vector<std::int32_t> plain(n);
    // The random shift of 0 to 31 spreads the values over all varint lengths; only an unshifted
    // one can be negative.
    for (auto& v : plain) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()) >> below(32));
    std::vector<std::int16_t> ids(n);
    // Mixes ids on both sides of 253, where the long form starts. Taking off 1 now and then turns
    // a 0 into -1 and nothing lower, so the writer accepts them all.
    for (auto& v : ids) v = static_cast<std::int16_t>(below(3) == 0 ? below(32768) : below(256)) - (below(9) == 0);
    std::vector<std::string> strings(below(50));
    for (auto& s : strings) {
      // Adds up to eleven characters, some of them two bytes long in UTF-8 and none of them zero,
      // which the writer would refuse.
      for (std::uint64_t k = below(12); k > 0; --k) s += below(3) == 0 ? "ש" : std::string(1, static_cast<char>('a' + below(26)));
    }
    Bytes blob(below(100000));
    // Mostly one repeated byte, so that the blob shrinks when deflated, with random bytes in
    // between.
    for (auto& b : blob) b = static_cast<std::uint8_t>(below(4) == 0 ? rng() : 'x');

    // All the formats share one buffer, so a reader that takes a byte too many or too few spoils
    // the fields after it.
    BinaryWriter w;
    iba::WriteDeltaVarints(w, wide);
    iba::WriteDeltaVarints(w, narrow);
    iba::WriteBlockEnds(w, wide, ends);
    iba::WriteVarints(w, plain);
    iba::WriteByteIds(w, ids);
    iba::WriteCompressedStrings(w, strings);
    EliasFanoSequence(narrow).Write(w);
    WordIndexDeflatedBlob::Write(w, blob);
    w.WriteString(strings.empty() ? std::string(300, 'q') : strings[0]);

    BinaryReader r(w.TakeBytes());
    EXPECT_EQ(iba::ReadDeltaVarints(r), wide) << round;
    EXPECT_EQ(iba::ReadDeltaVarintsInt32(r), narrow) << round;
    // Needs the same starts as the writer, as the left-out ends come from them.
    EXPECT_EQ(iba::ReadBlockEnds(r, wide), ends) << round;
    EXPECT_EQ(iba::ReadVarints(r), plain) << round;
    EXPECT_EQ(iba::ReadByteIds(r), ids) << round;
    EXPECT_EQ(iba::ReadCompressedStrings(r), strings) << round;
    const EliasFanoSequence sequence = EliasFanoSequence::Read(r);
    EXPECT_EQ(sequence.ToArray(), narrow) << round;
    // A random stride of 1 to 40 reaches positions before, on and after the samples taken every 64
    // elements, without looking up each one.
    for (std::size_t i = 0; i < n; i += 1 + below(40)) {
      // ASSERT leaves the test at the first wrong element, where EXPECT could report thousands.
      ASSERT_EQ(sequence.Get(static_cast<std::int32_t>(i)), narrow[i]) << round << " " << i;
    }
    EXPECT_EQ(WordIndexDeflatedBlob::Read(r), blob) << round;
    EXPECT_EQ(r.ReadString(), strings.empty() ? std::string(300, 'q') : strings[0]) << round;
    // Nothing may be left over, which shows that the last field was also read to its end.
    EXPECT_EQ(r.Remaining(), 0) << round;
  }
}

TEST(IndexBinaryArraysTest, TryOpenInMemoryReadsTheWholeFileOrNothing) {
  testing::TempDir dir;
  const auto path = dir / "a.wordindex";
  {
    // The inner block closes the stream, so the three bytes are flushed before the file is read.
    std::ofstream out(path, std::ios::binary);
    out << "abc";
  }
  std::optional<BinaryReader> reader = iba::TryOpenInMemory(path.string());
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->Length(), 3);
  EXPECT_EQ(reader->ReadByte(), 'a');
  EXPECT_FALSE(iba::TryOpenInMemory((dir / "missing.wordindex").string()).has_value());
  // The path of a folder exists but holds no bytes to read, so it has to give nullopt like the
  // missing file.
  EXPECT_FALSE(iba::TryOpenInMemory(dir.path().string()).has_value());
}

}  // namespace
}  // namespace orv::viewer
