/*
 * Checks the inflater against compressed streams from the test library and against small streams
 * built bit by bit. Generated texts are compressed with many option sets, inflated in reads of
 * different sizes and compared with the source. BitWriter makes the damaged and borderline blocks
 * that a normal compressor would not emit. CaptureEverywhere and ReadFrom work as a pair: one
 * collects a checkpoint at each boundary before the end, the other resumes at one and returns the
 * rest of the output. The remaining tests cover sealing, misuse and the delivered history.
 */
#include "viewer/deflate/deflate_checkpoint_inflater.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/deflate/deflate_checkpoint_selector.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using orv::testing::DeflateFlush;
using orv::testing::DeflateOptions;
using orv::testing::DeflateStrategy;
using orv::testing::MemoryReadStream;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Inflates everything, `step` bytes per read.
Bytes InflateAll(DeflateCheckpointInflater& inflater, std::size_t step = 65536) {
  Bytes out;
  Bytes chunk(step);
  for (;;) {
    const std::size_t n = inflater.Read(chunk);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    // A short read marks the end. If the output length is a multiple of `step`, one more read that
    // returns 0 ends the loop.
    if (n < step) break;
  }
  // Reading on after the end must keep giving 0 rather than fail.
  EXPECT_EQ(inflater.Read(chunk), 0u);
  return out;
}

Bytes Inflate(const Bytes& compressed, std::size_t step = 65536) {
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  return InflateAll(inflater, step);
}

// Texts that exercise literals, long and short distances, runs and incompressible stretches.
std::vector<Bytes> Texts() {
  std::vector<Bytes> texts;
  texts.push_back({});
  texts.push_back(ToBytes("a"));
  texts.push_back(ToBytes(orv::testing::GeneratedXmlText(300'000, 7)));
  // At 90,000 bytes the noise exceeds both the 65,535 bytes one stored block can hold and the 64
  // KiB of output room in the history, so the history has to slide.
  Bytes noise(90'000);
  // The fixed seed gives the same bytes on each run.
  std::mt19937 rng(3);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  texts.push_back(noise);
  Bytes periodic;
  // The periods aim at each way of copying a match: 1 is the byte fill, 2 to 7 step by the
  // distance, 8 and 9 use plain 8-byte copies.
  for (int period = 1; period <= 9; ++period) {
    for (int i = 0; i < 5000; ++i) periodic.push_back(static_cast<std::uint8_t>('a' + i % period));
  }
  texts.push_back(periodic);
  return texts;
}

// Crosses 10 levels, 4 strategies and 5 flush patterns with the 5 texts, which makes 95 streams.
// Between them they hold stored, fixed and dynamic blocks.
TEST(DeflateCheckpointInflaterTest, GivesZlibsBytesForEveryBlockStructure) {
  std::vector<DeflateOptions> corpus;
  for (int level = 0; level <= 9; ++level) corpus.push_back({.Level = level});
  for (const auto s : {DeflateStrategy::Fixed, DeflateStrategy::HuffmanOnly, DeflateStrategy::Rle,
                       DeflateStrategy::Filtered}) {
    corpus.push_back({.Level = 6, .Strategy = s});
  }
  corpus.push_back({.Level = 6, .FlushEvery = 4096, .Flush = DeflateFlush::Full});
  corpus.push_back({.Level = 9, .FlushEvery = 3000, .Flush = DeflateFlush::Block});
  corpus.push_back({.Level = 1, .FlushEvery = 5000, .Flush = DeflateFlush::Sync});
  corpus.push_back({.Level = 6, .Strategy = DeflateStrategy::Fixed, .FlushEvery = 777, .Flush = DeflateFlush::Block});
  corpus.push_back({.Level = 0, .FlushEvery = 1000, .Flush = DeflateFlush::Block});
  const auto texts = Texts();
  for (std::size_t c = 0; c < corpus.size(); ++c) {
    for (std::size_t t = 0; t < texts.size(); ++t) {
      SCOPED_TRACE("options " + std::to_string(c) + ", text " + std::to_string(t));
      const Bytes compressed = orv::testing::DeflateRaw(texts[t], corpus[c]);
      // Checks the test library's own round trip first, so that a failure on the next line points
      // to the inflater under test.
      ASSERT_EQ(orv::testing::InflateRaw(compressed), texts[t]);
      EXPECT_EQ(Inflate(compressed), texts[t]);
      // Only the XML text is read in odd steps too. With one byte per read, nearly the whole of a
      // match has to wait in the history for later calls.
      if (t == 2) {
        EXPECT_EQ(Inflate(compressed, 1), texts[t]);
        EXPECT_EQ(Inflate(compressed, 4099), texts[t]);
      }
    }
  }
}

TEST(DeflateCheckpointInflaterTest, ReadsOnlyItsRangeOfTheStream) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(50'000, 2));
  const Bytes compressed = orv::testing::DeflateRaw(text);
  // Filler on both sides of the compressed data: a start or end that is off would feed 0xEE bytes
  // to the decoder or count them as read.
  Bytes file(100, 0xEE);
  file.insert(file.end(), compressed.begin(), compressed.end());
  file.insert(file.end(), 100, 0xEE);
  MemoryReadStream stream(file);
  DeflateCheckpointInflater inflater(stream, 100, static_cast<std::int64_t>(compressed.size()));
  // Someone else moving the stream between reads does not matter.
  Bytes out;
  Bytes chunk(1000);
  while (const std::size_t n = inflater.Read(chunk)) {
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    // Position 3 lies in the leading filler, so a chunk read that trusted the current position
    // would get the wrong bytes.
    stream.SetPosition(3);
  }
  EXPECT_EQ(out, text);
  // Re-reading parts of the range or going past its end would push the count above the range's
  // size.
  EXPECT_LE(stream.BytesRead(), compressed.size());
}

// Bits least significant first, as deflate packs them; Huffman codes go most significant bit first.
class BitWriter {
 public:
  // Plain numbers such as header fields and extra bits: Bits(1, 2) writes a 1 and then a 0.
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // Huffman codes run the other way: Code(1, 2) writes a 0 and then a 1.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  // Fixed-code literal/length symbol.
  void FixedSymbol(int symbol) {
    // Each range starts at its own first code: 'a' (97) is 0x30 + 97 = 0x91 in 8 bits, and 256,
    // the end of the block, is seven zero bits.
    if (symbol < 144) Code(0x30 + symbol, 8);
    else if (symbol < 256) Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) Code(symbol - 256, 7);
    else Code(0xC0 + symbol - 280, 8);
  }
  Bytes Take() { return bytes_; }

 private:
  void Bit(std::uint32_t b) {
    // A new byte is opened only when a bit needs it, so the last byte is padded with zeros and no
    // empty byte follows.
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(b << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

// A fixed block: "a", then a match of length 3 at distance code `distance_code`, then the end of the block.
Bytes FixedMatch(std::uint32_t distance_code) {
  BitWriter w;
  // The first bit marks the final block, and the next two hold type 1, the fixed codes.
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.FixedSymbol('a');
  // Symbol 257 is length 3 and has no extra bits, so the distance code follows directly.
  w.FixedSymbol(257);
  // Codes 0 and 1 stand for distances 1 and 2 and have no extra bits either.
  w.Code(distance_code, 5);
  w.FixedSymbol(256);
  return w.Take();
}

// A dynamic block header with HLIT 257, HDIST 1 and four code-length codes of lengths (16, 17, 18, 0).
BitWriter DynamicHeader(std::uint32_t l16, std::uint32_t l17, std::uint32_t l18, std::uint32_t l0) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  // The fields hold the count less its minimum, so zeros mean 257 literal lengths, 1 distance
  // length and 4 code-length lengths: 258 lengths to read in all.
  w.Bits(0, 5);
  w.Bits(0, 5);
  w.Bits(0, 4);
  for (const std::uint32_t l : {l16, l17, l18, l0}) w.Bits(l, 3);
  return w;
}

template <class E>
void ExpectFailure(const Bytes& compressed, const std::string& message) {
  // An error of another type is not caught here and fails the test by itself, so both the type and
  // the exact message are checked.
  SCOPED_TRACE(message);
  try {
    Inflate(compressed);
    ADD_FAILURE() << "no error";
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(DeflateCheckpointInflaterTest, DamagedStreamsFailWithTheirMessages) {
  // 0x07 is three one bits: the final flag, then block type 3.
  ExpectFailure<base::InvalidDataError>({0x07}, "Deflate: reserved block type.");
  // The length is 5, so its complement would have to be 0xFFFA; the zeros given do not match.
  ExpectFailure<base::InvalidDataError>({0x01, 0x05, 0x00, 0x00, 0x00, 'x'}, "Deflate: stored block length mismatch.");
  {
    // Code-length codes: symbol 0 is "0", symbol 16 is "1"; the first length read is a repeat.
    BitWriter w = DynamicHeader(1, 0, 0, 1);
    w.Code(1, 1);
    w.Bits(0, 2);
    ExpectFailure<base::InvalidDataError>(w.Take(), "Deflate: repeat with no previous length.");
  }
  {
    // Symbol 18 is "1": two runs of 138 zeros pass the 258 lengths.
    BitWriter w = DynamicHeader(0, 0, 1, 1);
    // Each run is 11 + 127 = 138 zeros. The first fits, the second would end at 276.
    w.Code(1, 1);
    w.Bits(127, 7);
    w.Code(1, 1);
    w.Bits(127, 7);
    ExpectFailure<base::InvalidDataError>(w.Take(), "Deflate: code lengths overflow.");
  }
  // Distance code 1 is distance 2, one past the single byte produced.
  ExpectFailure<base::InvalidDataError>(FixedMatch(1), "Deflate: distance before start of output.");
  // The fixed distance code has 30 codes; 30 and 31 are no code at all.
  ExpectFailure<base::InvalidDataError>(FixedMatch(30), "Deflate: invalid Huffman code.");
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    // Symbol 286 has a code in the fixed table but stands for no length, so the failure comes
    // after decoding, not from it.
    w.FixedSymbol(286);
    ExpectFailure<base::InvalidDataError>(w.Take(), "Deflate: bad length symbol.");
  }
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(40'000, 5));
  const Bytes whole = orv::testing::DeflateRaw(text);
  // The cuts leave nothing at all, part of the first header, half of the data, and all but the
  // last byte, which still holds some of the final block's bits.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size() - 1}) {
    ExpectFailure<base::EndOfDataError>(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                                        "Deflate: compressed data ended before the final block.");
  }
  // A stored block that promises more than there is.
  ExpectFailure<base::EndOfDataError>({0x01, 0x05, 0x00, 0xFA, 0xFF, 'x'},
                                      "Deflate: compressed data ended before the final block.");
}

TEST(DeflateCheckpointInflaterTest, DistanceEqualToTheProducedOffsetIsAccepted) {
  // The single "a" is followed by a match of length 3 at distance 1, which reads bytes it has just
  // written itself.
  EXPECT_EQ(Inflate(FixedMatch(0)), ToBytes("aaaa"));
}

TEST(DeflateCheckpointInflaterTest, LastShortCodeDecodesFromZeroPadding) {
  // A fixed block ending in a 7-bit end-of-block code in the last byte's high bits: the peek of ten bits reaches
  // past the data.
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  w.FixedSymbol('z');
  w.FixedSymbol(256);
  const Bytes compressed = w.Take();
  // 1 + 2 + 8 + 7 = 18 bits fill two bytes and two bits of a third.
  ASSERT_EQ(compressed.size(), 3u);
  EXPECT_EQ(Inflate(compressed), ToBytes("z"));
}

// Captures a checkpoint at every block boundary.
std::vector<std::shared_ptr<DeflateCheckpoint>> CaptureEverywhere(const Bytes& compressed, Bytes& out) {
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  std::vector<std::shared_ptr<DeflateCheckpoint>> all;
  inflater.BlockBoundaryReached = [&](DeflateCheckpointInflater& i) {
    // The boundary after the final block is left out, as no output follows it.
    if (!i.FinalSeen()) all.push_back(i.CaptureCheckpoint());
  };
  out = InflateAll(inflater, 5000);
  return all;
}

Bytes ReadFrom(const Bytes& compressed, const DeflateCheckpoint& checkpoint, DeflateCheckpointInflater* reuse = nullptr) {
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater own(stream, 0, static_cast<std::int64_t>(compressed.size()));
  // With `reuse` the caller's inflater reads from the caller's stream, and its cached window and
  // counter carry over; the local pair then stays idle.
  DeflateCheckpointInflater& inflater = reuse != nullptr ? *reuse : own;
  inflater.ResumeFrom(checkpoint);
  return InflateAll(inflater, 7000);
}

TEST(DeflateCheckpointInflaterTest, ResumingAtEveryCheckpointGivesTheRestOfTheStream) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(400'000, 11));
  for (const DeflateOptions& options :
       {DeflateOptions{.Level = 6, .FlushEvery = 20'000, .Flush = DeflateFlush::Block},
        DeflateOptions{.Level = 1, .FlushEvery = 9'000, .Flush = DeflateFlush::Full},
        DeflateOptions{.Level = 9, .Strategy = DeflateStrategy::Fixed, .FlushEvery = 4'000,
                       .Flush = DeflateFlush::Sync},
        DeflateOptions{.Level = 0}}) {
    const Bytes compressed = orv::testing::DeflateRaw(text, options);
    Bytes straight;
    const auto checkpoints = CaptureEverywhere(compressed, straight);
    ASSERT_EQ(straight, text);
    // Keeps the loop below from passing on next to no checkpoints.
    ASSERT_GT(checkpoints.size(), 5u);
    bool some_pending_bits = false;
    for (const auto& c : checkpoints) {
      SCOPED_TRACE(c->OutputOffset());
      ASSERT_TRUE(c->IsSealed());  // every one is out of reach by the end
      EXPECT_EQ(c->WindowLength(), std::min<std::int64_t>(c->OutputOffset(), 32768));
      some_pending_bits = some_pending_bits || c->PendingBitCount() != 0;
      // The window used here is sealed, so this also shows that the bytes set to zero were not
      // needed.
      EXPECT_EQ(ReadFrom(compressed, *c), Bytes(text.begin() + c->OutputOffset(), text.end()));
    }
    // Sync and full flushes end on a byte boundary, while a block flush can stop inside a byte.
    // Only that case is sure to test the pending bits.
    if (options.Flush == DeflateFlush::Block) {
      EXPECT_TRUE(some_pending_bits);
    }
  }
}

TEST(DeflateCheckpointInflaterTest, ResumingAtTheSameCheckpointAgainInflatesNoWindow) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(200'000, 12));
  const Bytes compressed = orv::testing::DeflateRaw(text, {.FlushEvery = 30'000, .Flush = DeflateFlush::Full});
  Bytes straight;
  const auto checkpoints = CaptureEverywhere(compressed, straight);
  ASSERT_GE(checkpoints.size(), 3u);
  MemoryReadStream stream(compressed);
  // One inflater serves all the resumes below, since the cached window belongs to the inflater.
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  const DeflateCheckpoint& c = *checkpoints[2];
  const Bytes expected(text.begin() + c.OutputOffset(), text.end());
  EXPECT_EQ(ReadFrom(compressed, c, &inflater), expected);
  const DeflateCheckpoint copy = c;  // a copy shares the window
  EXPECT_EQ(ReadFrom(compressed, copy, &inflater), expected);
  // Two resumes have run, but the second found its window still in the scratch buffer.
  EXPECT_EQ(inflater.WindowInflations(), 1);
  EXPECT_EQ(ReadFrom(compressed, *checkpoints[1], &inflater), Bytes(text.begin() + checkpoints[1]->OutputOffset(), text.end()));
  // A different checkpoint brings a different window, so the counter goes up.
  EXPECT_EQ(inflater.WindowInflations(), 2);
}

TEST(DeflateCheckpointInflaterTest, SealingZeroesWhatNoLaterMatchReferences) {
  // Noise, then a copy of its last 100 bytes and noise of other byte values: of the window at the boundary between
  // the two, later matches can reference only those 100 bytes.
  std::mt19937 rng(9);
  Bytes text(40'000);
  // Values below 128 here and from 128 up in the last part: no match in the later noise can find
  // its bytes in the first 40,000.
  for (auto& b : text) b = static_cast<std::uint8_t>(rng() % 128);
  // Copied out first, because a vector must not be given a range of its own elements to insert.
  const Bytes tail(text.end() - 100, text.end());
  text.insert(text.end(), tail.begin(), tail.end());
  for (int i = 0; i < 40'000; ++i) text.push_back(static_cast<std::uint8_t>(128 + rng() % 128));
  // A sync flush ends the block at the boundary but keeps the history, so the next block copies from it.
  const Bytes compressed =
      orv::testing::DeflateRaw(text, {.Level = 9, .FlushEvery = 40'000, .Flush = DeflateFlush::Sync});
  Bytes straight;
  const auto checkpoints = CaptureEverywhere(compressed, straight);
  ASSERT_EQ(straight, text);
  const DeflateCheckpoint* at = nullptr;
  for (const auto& c : checkpoints) {
    // Several boundaries can share this offset, as a flush may add an empty block; the last one is
    // kept.
    if (c->OutputOffset() == 40'000) at = c.get();
  }
  ASSERT_NE(at, nullptr);
  // The window covers 7,232 to 39,999, and the repeated tail is its last 100 bytes.
  EXPECT_EQ(at->ReferencedByteCount(), 100);
  EXPECT_FALSE(at->HasRawWindow());
  const Bytes window = at->Window();
  ASSERT_EQ(window.size(), 32768u);
  EXPECT_EQ(Bytes(window.end() - 100, window.end()), tail);
  EXPECT_TRUE(std::all_of(window.begin(), window.end() - 100, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(ReadFrom(compressed, *at), Bytes(text.begin() + 40'000, text.end()));
}

TEST(DeflateCheckpointInflaterTest, MisuseFailsClearly) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(100'000, 4));
  const Bytes compressed = orv::testing::DeflateRaw(text);
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  Bytes chunk(10);
  // Ten bytes end in the middle of the first block, so the capture below is refused.
  ASSERT_EQ(inflater.Read(chunk), 10u);
  try {
    inflater.CaptureCheckpoint();
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "A checkpoint can only be captured at a block boundary.");
  }
  Bytes held(20);
  // Of the 20 bytes asked for, only 3 to 9 have been delivered, which makes 7.
  EXPECT_EQ(inflater.CopyFromHistory(3, held), 7u);
  EXPECT_EQ(Bytes(held.begin(), held.begin() + 7), Bytes(text.begin() + 3, text.begin() + 10));
  // The two offsets just outside the held range 0 to 9: one before the start, and one equal to
  // OutputPosition(), which is not delivered yet.
  for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{10}}) {
    try {
      inflater.CopyFromHistory(bad, held);
      ADD_FAILURE();
    } catch (const base::ArgumentOutOfRangeError& e) {
      EXPECT_EQ(e.ParamName(), "offset");
    }
  }
  try {
    // A span of zero bytes has to be refused by the constructor itself.
    DeflateCheckpointSelector selector(inflater, 0);
    ADD_FAILURE();
  } catch (const base::ArgumentOutOfRangeError& e) {
    EXPECT_EQ(e.ParamName(), "spanBytes");
  }
}

TEST(DeflateCheckpointInflaterTest, HistoryHoldsWhatWasDeliveredLately) {
  // 400,000 bytes are several times the 64 KiB of output room, so the history slides repeatedly
  // during the loop.
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(400'000, 6));
  const Bytes compressed = orv::testing::DeflateRaw(text);
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  Bytes chunk(12'345);
  Bytes copy(5000);
  while (inflater.Read(chunk) == chunk.size()) {
    const std::int64_t start = inflater.HistoryStart();
    // However often the history slides, the last 32 KiB delivered must stay readable, or all of
    // the output while there is less than that.
    EXPECT_GE(inflater.OutputPosition() - start, std::min<std::int64_t>(inflater.OutputPosition(), 32768));
    // Starting at the oldest held offset tests the lower edge, where an index that is off by one
    // would show.
    const std::size_t n = inflater.CopyFromHistory(start, copy);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(n)),
              Bytes(text.begin() + start, text.begin() + start + static_cast<std::ptrdiff_t>(n)));
  }
}

}  // namespace
}  // namespace orv::viewer
