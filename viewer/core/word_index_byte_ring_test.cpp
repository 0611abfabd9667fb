#include "viewer/core/word_index_byte_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/errors.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  return b;
}

// An in-memory stream that counts seeks and hands out at most `max_read` bytes per read.
class CountingStream : public ISeekableReadStream {
 public:
  explicit CountingStream(Bytes data, std::size_t max_read = SIZE_MAX) : data_(std::move(data)), max_read_(max_read) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    if (position_ < 0 || position_ >= static_cast<std::int64_t>(data_.size())) return 0;
    const std::size_t n =
        std::min({buffer.size(), max_read_, data_.size() - static_cast<std::size_t>(position_)});
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    read_bytes += n;
    return n;
  }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override {
    ++seeks;
    position_ = position;
  }
  std::int64_t Length() const override { return static_cast<std::int64_t>(data_.size()); }

  int seeks = 0;
  std::size_t read_bytes = 0;

 private:
  Bytes data_;
  std::size_t max_read_;
  std::int64_t position_ = 0;
};

Bytes Held(const WordIndexByteRing& ring) {
  Bytes b(static_cast<std::size_t>(ring.Count()));
  ring.CopyFrom(ring.Start(), b);
  return b;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) { return {b.begin() + from, b.begin() + from + n}; }

TEST(WordIndexByteRingTest, RetainAppendsPrependsAndRestarts) {
  const Bytes data = Pattern(4096);
  const auto part = [&](std::size_t from, std::size_t n) { return std::span(data).subspan(from, n); };

  WordIndexByteRing ring(8, 8);
  EXPECT_EQ(ring.End(), -1);
  ring.Retain(100, part(100, 8));
  EXPECT_EQ(ring.Start(), 100);
  EXPECT_EQ(ring.End(), 108);
  // Forward: four more bytes do not fit, so max(4, capacity / 4) = 4 go from the front.
  ring.Retain(108, part(108, 4));
  EXPECT_EQ(ring.Start(), 104);
  EXPECT_EQ(Held(ring), Slice(data, 104, 8));
  // Backward: the new bytes go in front and the last held ones drop.
  ring.Retain(102, part(102, 2));
  EXPECT_EQ(ring.Start(), 102);
  EXPECT_EQ(Held(ring), Slice(data, 102, 8));
  // Already held: nothing changes; a jump restarts.
  ring.Retain(103, part(103, 3));
  EXPECT_EQ(ring.Start(), 102);
  ring.Retain(2000, part(2000, 3));
  EXPECT_EQ(ring.Start(), 2000);
  EXPECT_EQ(ring.Count(), 3);

  // A range larger than the maximum keeps its last bytes; the buffer grows to the maximum only.
  WordIndexByteRing growing(16, 64);
  growing.Retain(1000, part(1000, 100));
  EXPECT_EQ(growing.Capacity(), 64);
  EXPECT_EQ(growing.Start(), 1036);
  EXPECT_EQ(Held(growing), Slice(data, 1036, 64));
  Bytes out(10);
  EXPECT_EQ(growing.CopyFrom(1095, out), 5);
  EXPECT_EQ(Slice(out, 0, 5), Slice(data, 1095, 5));
  EXPECT_EQ(growing.CopyFrom(1035, out), 0);
}

TEST(WordIndexByteRingTest, ForwardGapsUpTo64KiBAreReadThroughLargerOnesSeek) {
  const Bytes data = Pattern(300'000);
  for (const std::int64_t gap : {std::int64_t{65'536}, std::int64_t{65'537}}) {
    CountingStream stream(data, 5000);
    WordIndexByteRing ring(64 * 1024, 4 * 1024 * 1024);
    Bytes first(100);
    ring.Fill(stream, 0, first, 0);
    EXPECT_EQ(stream.seeks, 0);
    Bytes next(10);
    ring.Fill(stream, 100 + gap, next, 0);
    EXPECT_EQ(next, Slice(data, static_cast<std::size_t>(100 + gap), 10));
    EXPECT_EQ(stream.seeks, gap == 65'536 ? 0 : 1) << gap;
    EXPECT_EQ(ring.Start(), gap == 65'536 ? 0 : 100 + gap) << gap;
  }
}

TEST(WordIndexByteRingTest, FillServesHeldBytesAndReadsOnlyTheRest) {
  const Bytes data = Pattern(10'000);
  CountingStream stream(data);
  WordIndexByteRing ring(4096, 4096);
  ring.Retain(1000, std::span(data).subspan(1000, 1000));
  // Starting before the window: the read stops at its start and the rest comes from the ring.
  Bytes dest(300);
  dest[0] = data[900];
  ring.Fill(stream, 900, dest, 1);
  EXPECT_EQ(dest, Slice(data, 900, 300));
  EXPECT_EQ(stream.read_bytes, 99u);
  EXPECT_EQ(ring.Start(), 901);
  // Running past the window's end reads on from there.
  Bytes tail(200);
  ring.Fill(stream, 1950, tail, 0);
  EXPECT_EQ(tail, Slice(data, 1950, 200));
  EXPECT_EQ(stream.read_bytes, 99u + 150u);
  EXPECT_EQ(ring.End(), 2150);

  Bytes past(20);
  try {
    ring.Fill(stream, 9990, past, 0);
    ADD_FAILURE();
  } catch (const base::EndOfDataError& e) {
    EXPECT_STREQ(e.what(), "Part ended inside an element.");
  }
  EXPECT_EQ(Slice(past, 0, 10), Slice(data, 9990, 10));
}

TEST(WordIndexByteRingTest, RandomFillsGiveTheSourceBytes) {
  const Bytes data = Pattern(2'000'000);
  std::mt19937 rng(121);
  CountingStream stream(data, 7000);
  WordIndexByteRing ring(64 * 1024, 512 * 1024);
  std::int64_t at = 0;
  for (int i = 0; i < 2000; ++i) {
    switch (rng() % 4) {
      case 0: at = rng() % 1'900'000; break;                                  // a jump
      case 1: at = std::max<std::int64_t>(0, at - static_cast<std::int64_t>(rng() % 20'000)); break;  // back
      default: at += rng() % 90'000; break;                                   // on, across small and large gaps
    }
    at = std::min<std::int64_t>(at, 1'900'000);
    Bytes dest(1 + rng() % 60'000);
    ring.Fill(stream, at, dest, 0);
    ASSERT_EQ(dest, Slice(data, static_cast<std::size_t>(at), dest.size())) << i;
    ASSERT_LE(ring.Count(), ring.Capacity());
    ASSERT_LE(ring.Capacity(), 512 * 1024);
    ASSERT_EQ(Held(ring), Slice(data, static_cast<std::size_t>(ring.Start()), static_cast<std::size_t>(ring.Count())));
  }
}

}  // namespace
}  // namespace orv::viewer
