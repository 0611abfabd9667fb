#pragma once
// The change journal that the volumes of the layer keep in memory: records at increasing positions under one
// identifier, at most `capacity` of them (older ones are dropped and their positions become lost, as a journal
// that wraps), and the position rules every reader relies on. JournalledVolume puts it behind the LocalVolume
// interface with its waits; its owner holds the lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/local_volume.h"

namespace orv::platform {

class LocalVolumeJournal {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 16;

  LocalVolumeJournal(std::uint64_t journal_id, std::int64_t first_usn, std::size_t capacity = kDefaultCapacity);

  VolumeJournalData Data() const;
  std::uint64_t Id() const { return id_; }

  // Appends a record at the next position; answers that position.
  std::int64_t Append(std::uint32_t reason, bool is_directory, std::string name, std::uint64_t frn,
                      std::uint64_t parent_frn);
  // As LocalVolume::ReadJournal.
  VolumeJournalBatch Read(std::uint64_t journal_id, std::int64_t start, std::uint32_t mask,
                          std::size_t max_records) const;
  // True when a record at or after the position exists; throws as Read does (End never).
  bool HasRecordFrom(std::uint64_t journal_id, std::int64_t start) const;

  // Every position handed out so far becomes lost (events were missed).
  void Invalidate();
  // The records before `usn` are dropped (the journal wrapped past them).
  void DropBefore(std::int64_t usn);
  // A new journal under another identifier.
  void Recreate(std::uint64_t journal_id);
  // Moves the next position on by `step`: positions strictly between the old next position and the new one are
  // lost, the old next position itself reads on from the new one. After a restart this keeps a reader whose
  // saved position is ahead of what the journal remembers from landing inside records it never saw.
  void Jump(std::int64_t step);

  // What the state file keeps.
  struct Gap {
    std::int64_t From = 0;
    std::int64_t To = 0;
    friend bool operator==(const Gap&, const Gap&) = default;
  };
  const std::deque<VolumeJournalRecord>& Records() const { return records_; }
  const std::vector<Gap>& Gaps() const { return gaps_; }
  // A journal as a state file kept it; false when the parts do not fit together.
  static bool Restore(std::uint64_t journal_id, std::int64_t next_usn, std::int64_t lowest_valid,
                      std::vector<Gap> gaps, std::deque<VolumeJournalRecord> records, LocalVolumeJournal& out);

 private:
  // The position a read from `start` continues at; throws PositionLost.
  std::int64_t Resolve(std::uint64_t journal_id, std::int64_t start) const;
  void Trim();

  std::uint64_t id_;
  std::int64_t next_;
  std::int64_t lowest_;
  std::size_t capacity_;
  std::deque<VolumeJournalRecord> records_;  // ascending positions, all >= lowest_
  std::vector<Gap> gaps_;                    // ascending, all above lowest_
};

// A LocalVolume whose journal is a LocalVolumeJournal: the journal members and the waits.
class JournalledVolume : public LocalVolume {
 public:
  explicit JournalledVolume(LocalVolumeJournal journal) : journal_(std::move(journal)) {}

  VolumeJournalData QueryJournal() override;
  VolumeJournalBatch ReadJournal(std::uint64_t journal_id, std::int64_t start, std::uint32_t mask,
                                 std::size_t max_records) override;
  bool WaitForRecord(std::uint64_t journal_id, std::int64_t start, VolumeWakeup& wakeup) override;
  // A journal that lives in memory alone keeps nothing.
  void KeepPosition(std::uint64_t journal_id, std::int64_t usn) override {
    (void)journal_id;
    (void)usn;
  }

 protected:
  // Under mu_: appends and makes the waiters look.
  std::int64_t AppendLocked(std::uint32_t reason, bool is_directory, std::string name, std::uint64_t frn,
                            std::uint64_t parent_frn);
  // Under mu_: the journal stops (QueryJournal and the waits fail with JournalNotActive and the error number).
  void DeactivateLocked(int error_number);
  void PokeWaitersLocked();
  // Throws JournalNotActive when deactivated; mu_ held.
  void CheckActiveLocked() const;

  mutable std::mutex mu_;  // guards journal_, active_, inactive_errno_, waiters_ and what derived classes say
  LocalVolumeJournal journal_;
  bool active_ = true;
  int inactive_errno_ = 0;
  std::vector<VolumeWakeup*> waiters_;
};

}  // namespace orv::platform
