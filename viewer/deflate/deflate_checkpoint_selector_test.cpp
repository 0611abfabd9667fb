#include "viewer/deflate/deflate_checkpoint_selector.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "testing/generated_xml_text.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;
using orv::testing::DeflateFlush;
using orv::testing::MemoryReadStream;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes RestFrom(const Bytes& compressed, const DeflateCheckpoint& c) {
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  inflater.ResumeFrom(c);
  Bytes out;
  Bytes chunk(65536);
  while (const std::size_t n = inflater.Read(chunk)) out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// A scan with a selector that also keeps every sealed candidate alive, to compare the choice with the others.
struct Scan {
  Scan(const Bytes& compressed, std::int64_t span)
      : stream(compressed), inflater(stream, 0, static_cast<std::int64_t>(compressed.size())), selector(inflater, span) {
    auto inner = inflater.CheckpointSealed;
    inflater.CheckpointSealed = [this, inner](const std::shared_ptr<DeflateCheckpoint>& c) {
      sealed[c.get()] = c;
      inner(c);
    };
    selector.CandidateCaptured = [this](const DeflateCheckpoint& c) {
      captured.push_back({&c, selector.Chosen()->size()});
    };
  }
  Bytes ReadAll(std::size_t step) {
    Bytes out;
    Bytes chunk(step);
    while (const std::size_t n = inflater.Read(chunk)) out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  MemoryReadStream stream;
  DeflateCheckpointInflater inflater;
  DeflateCheckpointSelector selector;
  std::map<const DeflateCheckpoint*, std::shared_ptr<DeflateCheckpoint>> sealed;
  // Each candidate with the number of checkpoints chosen before it was captured (its cycle).
  std::vector<std::pair<const DeflateCheckpoint*, std::size_t>> captured;
};

TEST(DeflateCheckpointSelectorTest, FirstChoiceIsTheStartChosenAtOnce) {
  const Bytes text = ToBytes("a short stored entry");
  const Bytes compressed = orv::testing::DeflateRaw(text, {.Level = 0});
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  DeflateCheckpointSelector selector(inflater, 2 * 1024 * 1024);
  Bytes one(1);
  ASSERT_EQ(inflater.Read(one), 1u);
  const auto& chosen = *selector.Chosen();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].OutputOffset(), 0);
  EXPECT_EQ(chosen[0].CompressedOffset(), 0);
  EXPECT_EQ(chosen[0].WindowLength(), 0);
  EXPECT_EQ(chosen[0].ReferencedByteCount(), 0);
  EXPECT_TRUE(chosen[0].IsSealed());
}

TEST(DeflateCheckpointSelectorTest, LookAheadIsHalfTheSpanAndAtLeast32KiB) {
  const Bytes compressed = orv::testing::DeflateRaw(std::string_view("x"));
  MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  for (const auto& [span, look_ahead] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 32768}, {65536, 32768}, {100'000, 50'000}, {2 * 1024 * 1024, 1024 * 1024}}) {
    DeflateCheckpointSelector selector(inflater, span);
    EXPECT_EQ(selector.LookAhead(), look_ahead) << span;
  }
}

TEST(DeflateCheckpointSelectorTest, ChoosesTheCheapestCandidateAboutEverySpan) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(3'000'000, 21));
  const Bytes compressed = orv::testing::DeflateRaw(text, {.Level = 6, .FlushEvery = 15'000, .Flush = DeflateFlush::Block});
  const std::int64_t span = 256 * 1024;
  Scan scan(compressed, span);
  ASSERT_EQ(scan.ReadAll(100'000), text);
  scan.selector.Finish();
  const auto& chosen = *scan.selector.Chosen();
  ASSERT_GE(chosen.size(), 8u);
  EXPECT_EQ(chosen[0].OutputOffset(), 0);
  for (std::size_t i = 1; i < chosen.size(); ++i) {
    SCOPED_TRACE(i);
    const DeflateCheckpoint& c = chosen[i];
    EXPECT_TRUE(c.IsSealed());
    EXPECT_GE(c.OutputOffset(), chosen[i - 1].OutputOffset() + span);
    // Within the cycle's look-ahead, plus at most one block of 15,000 input bytes.
    EXPECT_LE(c.OutputOffset(), chosen[i - 1].OutputOffset() + span + scan.selector.LookAhead() + 15'000);
    // The choice has the fewest referenced bytes of its cycle, the earliest on a tie.
    std::int32_t best = -1;
    std::int64_t best_offset = -1;
    for (const auto& [candidate, cycle] : scan.captured) {
      if (cycle != i) continue;
      const auto& kept = scan.sealed.at(candidate);
      if (best < 0 || kept->ReferencedByteCount() < best) {
        best = kept->ReferencedByteCount();
        best_offset = kept->OutputOffset();
      }
    }
    EXPECT_EQ(c.ReferencedByteCount(), best);
    EXPECT_EQ(c.OutputOffset(), best_offset);
  }
  for (const std::size_t i : {std::size_t{1}, chosen.size() / 2, chosen.size() - 1}) {
    EXPECT_EQ(RestFrom(compressed, chosen[i]), Bytes(text.begin() + chosen[i].OutputOffset(), text.end()));
  }
}

TEST(DeflateCheckpointSelectorTest, UnreferencedCandidateIsChosenTheMomentItSeals) {
  // Literals only: no window is ever referenced. Two boundaries at every 8,000 bytes (the block, and the empty
  // stored block of the flush).
  Bytes text(400'000);
  std::mt19937 rng(5);
  for (auto& b : text) b = static_cast<std::uint8_t>(rng());
  const Bytes compressed = orv::testing::DeflateRaw(
      text, {.Level = 6, .Strategy = orv::testing::DeflateStrategy::HuffmanOnly, .FlushEvery = 8'000,
             .Flush = DeflateFlush::Full});
  Scan scan(compressed, 100'000);  // look-ahead 50,000
  ASSERT_EQ(scan.ReadAll(4096), text);
  const auto& chosen = *scan.selector.Chosen();
  ASSERT_GE(chosen.size(), 3u);
  // The first candidate of the cycle, at the first boundary past the target, sealed 32 KiB later: chosen before
  // the look-ahead ran out, so that later boundaries of the cycle captured nothing more.
  EXPECT_EQ(chosen[1].OutputOffset(), 104'000);
  EXPECT_EQ(chosen[1].ReferencedByteCount(), 0);
  std::size_t in_cycle = 0;
  for (const auto& [candidate, cycle] : scan.captured) in_cycle += cycle == 1;
  EXPECT_EQ(in_cycle, 10u);  // at 104,000 .. 136,000; at 144,000 the first one sealed
  EXPECT_EQ(chosen[2].OutputOffset(), 208'000);
}

TEST(DeflateCheckpointSelectorTest, FinishSettlesTheLastCycle) {
  const Bytes text = ToBytes(orv::testing::GeneratedXmlText(280'000, 8));
  const Bytes compressed = orv::testing::DeflateRaw(text, {.Level = 6, .FlushEvery = 10'000, .Flush = DeflateFlush::Sync});
  // The data ends inside the second cycle's look-ahead. (A sync flush keeps the history, so that later blocks
  // reference the candidates' windows.)
  Scan scan(compressed, 200'000);
  ASSERT_EQ(scan.ReadAll(65536), text);
  ASSERT_EQ(scan.selector.Chosen()->size(), 1u);
  scan.selector.Finish();
  const auto& chosen = *scan.selector.Chosen();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_GE(chosen[1].OutputOffset(), 200'000);
  EXPECT_EQ(RestFrom(compressed, chosen[1]), Bytes(text.begin() + chosen[1].OutputOffset(), text.end()));
  scan.selector.Finish();
  EXPECT_EQ(chosen.size(), 2u);
}

}  // namespace
}  // namespace orv::viewer
