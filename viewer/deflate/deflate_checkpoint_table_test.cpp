/*
 * Checks the byte layout, round trips and error reports of the checkpoint table and of the window
 * store written after its entries. Most tests build checkpoints by hand, write them through a
 * BinaryWriter and compare what a BinaryReader gives back; one captures a checkpoint from a live
 * inflater and resumes from its stored copy. The failure tests feed hand-made bytes and compare
 * the error type or the exact message. Errors in the layout show while reading, whereas a damaged
 * compressed group shows only when a window is copied out of it.
 */
#include "viewer/deflate/deflate_checkpoint_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/zip_writer.h"
#include "viewer/core/raw_deflate.h"
#include "viewer/deflate/deflate_checkpoint_inflater.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives n letters from 'a' to 'h', repeatable because mt19937 yields the same sequence for a seed
// everywhere. Callers use a different seed per window, so that a window returned in place of
// another fails the comparison.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<std::uint8_t>('a' + rng() % 8);
  return b;
}

Bytes Written(const std::function<void(BinaryWriter&)>& write) {
  BinaryWriter w;
  write(w);
  return w.TakeBytes();
}

// Writes with groups of eight windows and reads back, also checking that Read stops exactly where
// Write ended, since a table may be followed by other data. That check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<DeflateCheckpoint> RoundTrip(const std::vector<DeflateCheckpoint>& checkpoints, std::int32_t quality = 11) {
  const Bytes bytes = Written([&](BinaryWriter& w) { DeflateCheckpointTable::Write(w, checkpoints, 8, quality); });
  BinaryReader r(bytes);
  auto back = DeflateCheckpointTable::Read(r);
  EXPECT_EQ(r.Remaining(), 0);
  return back;
}

TEST(DeflateCheckpointTableTest, OneCheckpointAtTheStart) {
  const std::vector<DeflateCheckpoint> one{DeflateCheckpoint(0, 0, 0, 0, {})};
  const Bytes bytes = Written([&](BinaryWriter& w) { DeflateCheckpointTable::Write(w, one, 8); });
  const Bytes expected = {1, 0, 0, 0,  // count
                          0, 0, 0, 0, 0,  // deltas, pending bits, window length
                          1, 8, 0, 0, 0, 1, 0, 0, 0,  // store: Brotli, group size 8, one window
                          0,  // its length: not stored
                          0, 0, 0, 0};  // no groups
  EXPECT_EQ(bytes, expected);
  const auto back = RoundTrip(one);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].OutputOffset(), 0);
  EXPECT_EQ(back[0].WindowLength(), 0);
  EXPECT_TRUE(back[0].IsSealed());
  EXPECT_EQ(back[0].ReferencedByteCount(), 0);
  // No checkpoints at all (a stored entry, an index kept in memory) is a table too.
  EXPECT_TRUE(RoundTrip({}).empty());
}

TEST(DeflateCheckpointTableTest, EntriesRoundTrip) {
  // The second and third checkpoints share both offsets, so their deltas are 0 and only pending
  // bits and window differ. The last one has offsets beyond 32 bits. A window is as long as the
  // output before it, up to 32,768 bytes: 20,000 at output 20,000, but 32,768 at output
  // 9,000,000,000.
  std::vector<DeflateCheckpoint> checkpoints{DeflateCheckpoint(0, 0, 0, 0, {}),
                                             DeflateCheckpoint(1000, 3, 5, 20'000, Pattern(20'000, 1)),
                                             DeflateCheckpoint(1000, 7, 0x7F, 20'000, Pattern(20'000, 2)),
                                             DeflateCheckpoint(5'000'000'000, 0, 0, 9'000'000'000, Pattern(32768, 3))};
  const auto back = RoundTrip(checkpoints);
  ASSERT_EQ(back.size(), checkpoints.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].CompressedOffset(), checkpoints[i].CompressedOffset());
    EXPECT_EQ(back[i].PendingBitCount(), checkpoints[i].PendingBitCount());
    EXPECT_EQ(back[i].PendingBits(), checkpoints[i].PendingBits());
    EXPECT_EQ(back[i].OutputOffset(), checkpoints[i].OutputOffset());
    EXPECT_EQ(back[i].Window(), checkpoints[i].Window());
    // The count of referenced bytes is not part of the table. It comes back as 0 for the empty
    // window, where nothing can be referenced, and as -1 for the others.
    EXPECT_EQ(back[i].ReferencedByteCount(), i == 0 ? 0 : -1);
  }
  // A table read back writes again to the same bytes.
  const Bytes once = Written([&](BinaryWriter& w) { DeflateCheckpointTable::Write(w, checkpoints, 8); });
  const Bytes twice = Written([&](BinaryWriter& w) { DeflateCheckpointTable::Write(w, back, 8); });
  EXPECT_EQ(once, twice);
}

TEST(DeflateCheckpointTableTest, UnreferencedWindowIsNotStoredAndResumesAsZeros) {
  // Literals only, so nothing references any window; the checkpoint at 50,000 seals with count 0.
  Bytes text(120'000);
  std::mt19937 rng(4);
  for (auto& b : text) b = static_cast<std::uint8_t>(rng());
  // A full flush every 50,000 bytes puts a block boundary exactly at output 50,000, where the
  // checkpoint is to be captured.
  const Bytes compressed = orv::testing::DeflateRaw(
      text, {.Strategy = orv::testing::DeflateStrategy::HuffmanOnly, .FlushEvery = 50'000,
             .Flush = orv::testing::DeflateFlush::Full});
  orv::testing::MemoryReadStream stream(compressed);
  DeflateCheckpointInflater inflater(stream, 0, static_cast<std::int64_t>(compressed.size()));
  std::vector<DeflateCheckpoint> captured;
  std::vector<std::shared_ptr<DeflateCheckpoint>> live;
  inflater.BlockBoundaryReached = [&](DeflateCheckpointInflater& i) {
    // A full flush ends the data block and adds an empty stored one, so more than one boundary can
    // fall at output 50,000; the empty() test keeps the first. The checkpoint stays in `live`
    // because its referenced count is known only after the output that follows has been decoded.
    if (i.OutputPosition() == 50'000 && live.empty()) live.push_back(i.CaptureCheckpoint());
  };
  Bytes all(200'000);
  ASSERT_EQ(inflater.Read(all), text.size());
  ASSERT_EQ(live.size(), 1u);
  ASSERT_EQ(live[0]->ReferencedByteCount(), 0);
  const auto back = RoundTrip({*live[0]});
  ASSERT_EQ(back.size(), 1u);
  // The entry still records a window of 32,768 bytes while the store records length 0 and no
  // group. That difference is what makes Window() return zeros of the full length instead of an
  // empty window.
  EXPECT_EQ(back[0].WindowStore()->StoredLength(0), 0);
  EXPECT_EQ(back[0].WindowStore()->GroupCount(), 0);
  EXPECT_EQ(back[0].Window(), Bytes(32768, 0));
  DeflateCheckpointInflater resumed(stream, 0, static_cast<std::int64_t>(compressed.size()));
  resumed.ResumeFrom(back[0]);
  Bytes rest(200'000);
  ASSERT_EQ(resumed.Read(rest), 70'000u);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 70'000), Bytes(text.begin() + 50'000, text.end()));
}

TEST(DeflateWindowStoreTest, TenWindowsMakeGroupsOfEightAndTwo) {
  std::vector<DeflateCheckpoint> checkpoints;
  for (int i = 0; i < 10; ++i) {
    const std::int64_t length = 1000 * (i + 1);
    checkpoints.emplace_back(i * 100, 0, 0, length, Pattern(static_cast<std::size_t>(length), 10 + i));
  }
  const auto store = DeflateWindowStore::Build(checkpoints, 8);
  EXPECT_EQ(store->Codec(), DeflateWindowStore::kCodecBrotli);
  ASSERT_EQ(store->GroupCount(), 2);
  // Group 0 takes windows 0 to 7 and group 1 takes windows 8 and 9, of 9,000 and 10,000 bytes.
  // Windows are joined without separators, so window 9 starts at byte 9,000 of the inflated
  // 19,000.
  const Bytes group1 = store->Decompress(store->GroupBlob(1), 1 << 20);
  ASSERT_EQ(group1.size(), 9000u + 10000u);
  EXPECT_EQ(Bytes(group1.begin() + 9000, group1.end()), checkpoints[9].Window());
  const Bytes bytes = Written([&](BinaryWriter& w) { store->Write(w); });
  BinaryReader r(bytes);
  const auto back = DeflateWindowStore::Read(r);
  for (int i = 9; i >= 0; --i) {  // across both groups, the cache replaced once
    Bytes window(static_cast<std::size_t>(1000 * (i + 1)));
    back->CopyWindow(i, window, static_cast<std::int32_t>(window.size()));
    EXPECT_EQ(window, checkpoints[static_cast<std::size_t>(i)].Window()) << i;
  }
  try {
    DeflateWindowStore::Build(checkpoints, 0);
    ADD_FAILURE();
  } catch (const base::ArgumentOutOfRangeError& e) {
    EXPECT_EQ(e.ParamName(), "groupSize");
  }
}

TEST(DeflateWindowStoreTest, RawDeflateGroupsReadBack) {
  const std::string joined = "abcdeXYZ";
  const Bytes blob = RawDeflate::Compress(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  // In order: codec 0, group size 8, three windows, their stored lengths 5, 0 and 3, then one
  // group. The blob's length follows as a varint, for which one byte is enough below 128. Window 0
  // is bytes 0 to 4 of the joined text and window 2 starts at 0 + 5 + 0 = 5.
  Bytes bytes = {0, 8, 0, 0, 0, 3, 0, 0, 0, 5, 0, 3, 1, 0, 0, 0};
  bytes.push_back(static_cast<std::uint8_t>(blob.size()));
  bytes.insert(bytes.end(), blob.begin(), blob.end());
  BinaryReader r(bytes);
  const auto store = DeflateWindowStore::Read(r);
  EXPECT_EQ(store->Codec(), DeflateWindowStore::kCodecDeflate);
  // Filled with 0xFF so that the zeros of window 1 must come from CopyWindow itself. That window
  // has stored length 0, so a request for 4 bytes is met with zeros rather than refused as a
  // mismatch.
  Bytes target(5, 0xFF);
  store->CopyWindow(2, target, 3);
  EXPECT_EQ(std::string(target.begin(), target.begin() + 3), "XYZ");
  store->CopyWindow(1, target, 4);
  EXPECT_EQ(Bytes(target.begin(), target.begin() + 4), Bytes(4, 0));
  store->CopyWindow(0, target, 5);
  EXPECT_EQ(std::string(target.begin(), target.end()), "abcde");
}

TEST(DeflateCheckpointTableTest, QualityNineReadsBackLikeEleven) {
  std::vector<DeflateCheckpoint> checkpoints{DeflateCheckpoint(0, 0, 0, 0, {})};
  // The outputs start at 40,000, past 32,768, so these twelve windows have full length. The
  // quality is not recorded in the table, so the reader must cope with either setting unaided.
  for (int i = 1; i <= 12; ++i) checkpoints.emplace_back(i * 7000, i % 8, 0, i * 40'000, Pattern(32768, 40 + i));
  const auto at9 = RoundTrip(checkpoints, 9);
  const auto at11 = RoundTrip(checkpoints, 11);
  ASSERT_EQ(at9.size(), at11.size());
  for (std::size_t i = 0; i < at9.size(); ++i) {
    EXPECT_EQ(at9[i].Window(), checkpoints[i].Window());
    EXPECT_EQ(at11[i].Window(), checkpoints[i].Window());
  }
}

TEST(DeflateCheckpointTableTest, CheckpointsMustAscend) {
  // The first pair steps back in compressed offset (100 to 99) while the output rises, the second
  // steps back in output (5,000 to 4,000) while the input rises. Equal offsets are allowed, as
  // EntriesRoundTrip shows.
  for (const auto& pair : {std::pair{DeflateCheckpoint(100, 0, 0, 5000, Pattern(5000, 1)),
                                     DeflateCheckpoint(99, 0, 0, 6000, Pattern(6000, 2))},
                           std::pair{DeflateCheckpoint(100, 0, 0, 5000, Pattern(5000, 1)),
                                     DeflateCheckpoint(200, 0, 0, 4000, Pattern(4000, 2))}}) {
    BinaryWriter w;
    try {
      DeflateCheckpointTable::Write(w, std::vector{pair.first, pair.second}, 8);
      ADD_FAILURE();
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Checkpoints must ascend.");
    }
    // The order is checked before the first byte goes out, so a refused table leaves nothing
    // half-written in the caller's writer.
    EXPECT_EQ(w.Position(), 0);
  }
}

// A table of n checkpoints at offset 0 with empty windows, then the given store bytes.
Bytes TableThen(std::int32_t n, const Bytes& store) {
  // The count is written as one byte and three zeros, so n must stay below 256. Each entry is five
  // zero bytes: two offset deltas, pending bit count, pending bits and window length.
  Bytes b = {static_cast<std::uint8_t>(n), 0, 0, 0};
  for (std::int32_t i = 0; i < n; ++i) b.insert(b.end(), {0, 0, 0, 0, 0});
  b.insert(b.end(), store.begin(), store.end());
  return b;
}

TEST(DeflateCheckpointTableTest, DamagedTablesAndStoresFail) {
  const Bytes good_store = {1, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    bool end_of_data;
    std::string message;
  };
  // Varints carry seven bits per byte, lowest first: 0x81, 0x80, 0x02 is 1 + 0 + 2 * 16,384 =
  // 32,769, one more than a window may hold. Nine 0xFF and a 0x01 make 2^64 - 1, a well-formed
  // varint that no int64 offset can take, while eleven bytes are too many for 64 bits.
  const std::vector<Case> cases = {
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, false, "Checkpoint table: negative count."},
      {"count past the data", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}, true, "Checkpoint table: truncated."},
      {"pending bit count 8", {1, 0, 0, 0, 0, 0, 8, 0, 0}, false, "Checkpoint table: bad entry."},
      {"window too long", {1, 0, 0, 0, 0, 0x90, 0x80, 0x04, 0, 0, 0x81, 0x80, 0x02}, false,
       "Checkpoint table: bad entry."},
      {"window not the output before", {1, 0, 0, 0, 0, 0, 0, 0, 5}, false, "Checkpoint table: bad entry."},
      {"offset past int64", {1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0}, false,
       "Checkpoint table: bad entry."},
      {"varint too long", {1, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false,
       "Varint too long."},
      {"store of another count", TableThen(2, good_store), false, "Checkpoint table: window store does not match."},
      {"unknown codec", TableThen(1, {2, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), false,
       "Window store: unknown codec."},
      {"group size 0", TableThen(1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), false, "Window store: bad header."},
      {"negative window count", TableThen(1, {1, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), false,
       "Window store: bad header."},
      {"window count past the data", TableThen(1, {1, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0}), true,
       "Window store truncated."},
      {"stored window too long", TableThen(1, {1, 8, 0, 0, 0, 1, 0, 0, 0, 0x81, 0x80, 0x02, 1, 0, 0, 0}), false,
       "Window store: window too long."},
      {"group count without windows", TableThen(1, {1, 8, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}), false,
       "Window store: bad header."},
      {"blob past the data", {1, 8, 0, 0, 0, 1, 0, 0, 0, 5, 1, 0, 0, 0, 9, 1, 2}, true, "Window store truncated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryReader r(c.bytes);
    try {
      // This case holds a bare store without table entries in front, so it goes straight to the
      // store's reader.
      if (c.name == std::string("blob past the data")) {
        DeflateWindowStore::Read(r);
      } else {
        DeflateCheckpointTable::Read(r);
      }
      ADD_FAILURE() << "no error";
    } catch (const base::EndOfDataError& e) {
      // Running out of bytes and holding bad values are separate error types, so the type is
      // checked along with the message.
      EXPECT_TRUE(c.end_of_data);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const base::InvalidDataError& e) {
      EXPECT_FALSE(c.end_of_data);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(DeflateWindowStoreTest, WindowsThatCannotBeProducedFailTheCopy) {
  const auto store_of = [](const Bytes& bytes) {
    BinaryReader r(bytes);
    return DeflateWindowStore::Read(r);
  };
  Bytes target(32768);
  // One window of 10 bytes whose group holds 4: a truncated Brotli stream.
  const Bytes four = DeflateWindowStore::Compress(Bytes{1, 2, 3, 4});
  Bytes short_group = {1, 8, 0, 0, 0, 1, 0, 0, 0, 10, 1, 0, 0, 0, static_cast<std::uint8_t>(four.size())};
  short_group.insert(short_group.end(), four.begin(), four.end());
  const auto cases = std::vector<std::pair<Bytes, std::string>>{
      {short_group, "Window store: group shorter than its windows."},
      {{1, 8, 0, 0, 0, 1, 0, 0, 0, 10, 1, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF}, "Window store: damaged group."},
  };
  for (const auto& [bytes, message] : cases) {
    // Built outside the try block: reading must succeed, because groups are not inflated until a
    // window is copied.
    const auto store = store_of(bytes);
    try {
      store->CopyWindow(0, target, 10);
      ADD_FAILURE() << message;
    } catch (const base::InvalidDataError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  try {
    // The group is short as well, yet the length is what gets reported: the requested 9 is
    // compared with the stored 10 before the group is inflated.
    store_of(short_group)->CopyWindow(0, target, 9);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Window store: window length mismatch.");
  }
  // A group inflates no further than its windows: a 1 MiB blob of zeros gives the 10 bytes asked for.
  const Bytes big = DeflateWindowStore::Compress(Bytes(1 << 20, 0));
  Bytes bomb = {1, 8, 0, 0, 0, 1, 0, 0, 0, 10, 1, 0, 0, 0};
  BinaryWriter w;
  // The blob's length goes through the varint writer, so the test does not depend on how small
  // Brotli makes the zeros.
  DeflateWindowStore::WriteVarint(w, big.size());
  bomb.insert(bomb.end(), w.Bytes().begin(), w.Bytes().end());
  bomb.insert(bomb.end(), big.begin(), big.end());
  const auto store = store_of(bomb);
  EXPECT_EQ(store->Decompress(store->GroupBlob(0), 10).size(), 10u);
  store->CopyWindow(0, target, 10);
  EXPECT_EQ(Bytes(target.begin(), target.begin() + 10), Bytes(10, 0));
}

}  // namespace
}  // namespace orv::viewer
