// The journal's position rules (end, replaced journal, wrapped journal, positions ahead, the gap a restart
// leaves, lost positions after missed events), its reads under the reason mask, what a state may restore, and the
// waits of the in-memory volume: blocked until a record, or ended by their own wake-up.
#include "platform/local_volume_journal.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/memory_local_volume.h"

namespace orv::platform {
namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFF;

VolumeFailure FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VolumeError& e) {
    return e.Kind();
  }
  ADD_FAILURE() << "no VolumeError";
  return VolumeFailure::Failed;
}

TEST(LocalVolumeJournal, PositionsAreReadOrLostNeverSkipped) {
  LocalVolumeJournal j(7, 100, 4);
  EXPECT_EQ(FailureOf([&] { j.Read(7, 100, kAll, 10); }), VolumeFailure::End);
  j.Append(kVolumeReasonCreate, false, "a.pdf", 11, 5);           // 100
  j.Append(0x2, false, "a.pdf", 11, 5);                          // 101: a write, outside the mask
  j.Append(kVolumeReasonDelete, false, "b.pdf", 12, 5);           // 102
  j.Append(kVolumeReasonRenameOld | kVolumeReasonRenameNew, true, "d", 13, 5);  // 103
  const std::uint32_t mask = 0x3300;

  auto batch = j.Read(7, 100, mask, 10);
  ASSERT_EQ(batch.Records.size(), 3u);
  EXPECT_EQ(batch.Records[0].Usn, 100);
  EXPECT_EQ(batch.Records[1].Name, "b.pdf");
  EXPECT_EQ(batch.NextUsn, 104);
  // A batch that fills up ends after its last record; the next read goes on from there.
  batch = j.Read(7, 100, mask, 1);
  EXPECT_EQ(batch.NextUsn, 101);
  batch = j.Read(7, 101, mask, 1);
  EXPECT_EQ(batch.Records[0].Usn, 102);
  // Only records outside the mask after the position: nothing, and the position moves past them.
  batch = j.Read(7, 101, kVolumeReasonRenameNew << 4, 10);
  EXPECT_TRUE(batch.Records.empty());
  EXPECT_EQ(batch.NextUsn, 104);

  struct Case {
    const char* what;
    std::uint64_t id;
    std::int64_t start;
    VolumeFailure expected;
  };
  const Case cases[] = {{"another journal", 8, 100, VolumeFailure::PositionLost},
                        {"ahead of the journal", 7, 105, VolumeFailure::PositionLost},
                        {"older than the journal", 7, 99, VolumeFailure::PositionLost},
                        {"at its end", 7, 104, VolumeFailure::End}};
  for (const auto& c : cases) EXPECT_EQ(FailureOf([&] { j.Read(c.id, c.start, mask, 10); }), c.expected) << c.what;

  // Past its capacity the journal forgets its oldest records, and their positions.
  j.Append(kVolumeReasonCreate, false, "e.pdf", 14, 5);  // 104
  EXPECT_EQ(j.Data().LowestValidUsn, 101);
  EXPECT_EQ(FailureOf([&] { j.Read(7, 100, mask, 10); }), VolumeFailure::PositionLost);
  EXPECT_EQ(j.Read(7, 101, mask, 10).Records.size(), 3u);

  // After a restart the journal's next position jumps: the old end reads on, a position in between is lost.
  j.Jump(1000);
  EXPECT_EQ(j.Data().NextUsn, 1105);
  EXPECT_EQ(FailureOf([&] { j.Read(7, 105, mask, 10); }), VolumeFailure::End);
  EXPECT_EQ(FailureOf([&] { j.Read(7, 106, mask, 10); }), VolumeFailure::PositionLost);
  j.Append(kVolumeReasonCreate, false, "f.pdf", 15, 5);  // 1105
  batch = j.Read(7, 105, mask, 10);
  ASSERT_EQ(batch.Records.size(), 1u);
  EXPECT_EQ(batch.Records[0].Name, "f.pdf");
  EXPECT_EQ(j.Read(7, 102, mask, 10).Records.size(), 4u);  // across the gap

  // Missed events: every position handed out so far is lost; the journal goes on after them.
  j.Invalidate();
  for (const std::int64_t start : {101, 105, 1106}) {
    EXPECT_EQ(FailureOf([&] { j.Read(7, start, mask, 10); }), VolumeFailure::PositionLost) << start;
  }
  EXPECT_FALSE(j.HasRecordFrom(7, j.Data().NextUsn));
  j.Recreate(9);
  EXPECT_EQ(FailureOf([&] { j.Read(7, j.Data().NextUsn, mask, 10); }), VolumeFailure::PositionLost);
}

TEST(LocalVolumeJournal, RestoreTakesOnlyAConsistentJournal) {
  const auto record = [](std::int64_t usn) { return VolumeJournalRecord{usn, kVolumeReasonCreate, false, "a.pdf", 1, 2}; };
  using Gap = LocalVolumeJournal::Gap;
  struct Case {
    const char* what;
    std::int64_t next, lowest;
    std::vector<Gap> gaps;
    std::deque<VolumeJournalRecord> records;
    bool ok;
  };
  const Case cases[] = {
      {"records and a gap in order", 1010, 5, {{8, 1008}}, {record(5), record(7), record(1008)}, true},
      {"lowest past next", 4, 5, {}, {}, false},
      {"a record before the lowest", 10, 5, {}, {record(4)}, false},
      {"a record at the next position", 10, 5, {}, {record(10)}, false},
      {"records out of order", 10, 5, {}, {record(7), record(6)}, false},
      {"a record inside a gap", 1010, 5, {{6, 1006}}, {record(7)}, false},
      {"a gap past the end", 10, 5, {{6, 20}}, {}, false},
      {"gaps overlapping", 100, 5, {{6, 50}, {40, 60}}, {}, false},
      {"a negative lowest", 10, INT64_MIN, {}, {record(1)}, false},
  };
  for (const auto& c : cases) {
    LocalVolumeJournal out(0, 0);
    EXPECT_EQ(LocalVolumeJournal::Restore(3, c.next, c.lowest, c.gaps, c.records, out), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(out.Data().NextUsn, c.next);
      EXPECT_EQ(out.Read(3, 8, kAll, 10).Records.size(), 1u) << "the gap's start reads on after it";
    }
  }
}

TEST(MemoryLocalVolume, AWaitBlocksUntilARecordAndEndsThroughItsOwnWakeup) {
  MemoryLocalVolume volume("/v");
  const auto start = volume.QueryJournal().NextUsn;
  {
    VolumeWakeup wakeup;
    bool found = false;
    std::thread waiter([&] { found = volume.WaitForRecord(1, start, wakeup); });
    while (volume.Waiting() == 0) std::this_thread::yield();
    volume.Create("a.pdf", 20, volume.RootFrn());
    waiter.join();
    EXPECT_TRUE(found);
  }
  {
    // A second wait on the same volume, from the position after the record, is ended by its wake-up alone.
    VolumeWakeup wakeup;
    bool found = true;
    std::thread waiter([&] { found = volume.WaitForRecord(1, start + 1, wakeup); });
    while (volume.Waiting() == 0) std::this_thread::yield();
    wakeup.Wake();
    waiter.join();
    EXPECT_FALSE(found);
    EXPECT_EQ(volume.WaitsWoken(), 1);
  }
  // A recreated journal ends a wait with its old identifier.
  VolumeWakeup wakeup;
  std::thread waiter([&] {
    EXPECT_EQ(FailureOf([&] { volume.WaitForRecord(1, start + 1, wakeup); }), VolumeFailure::PositionLost);
  });
  while (volume.Waiting() == 0) std::this_thread::yield();
  volume.RecreateJournal(2);
  waiter.join();
  volume.SetJournalActive(false);
  EXPECT_EQ(FailureOf([&] { volume.QueryJournal(); }), VolumeFailure::JournalNotActive);
}

}  // namespace
}  // namespace orv::platform
