#pragma once
// A volume held in memory, for tests of what reads volumes: an entry table and a journal that the test writes
// record by record (any names and reason flags), with switches for a refused open, a volume the layer does not
// follow, an inactive journal, a recreated journal and a wrapped one; and a layer of such volumes.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/local_volume_journal.h"

namespace orv::platform {

class MemoryLocalVolume : public JournalledVolume {
 public:
  // The root entry (".", its own parent) is in the table from the start.
  explicit MemoryLocalVolume(std::string root, std::uint64_t root_frn = 5, std::uint64_t journal_id = 1);

  const std::string& Root() const override { return root_; }
  void CheckFollowed() override;
  void Enumerate(const EntrySink& sink, const std::stop_token& token) override;
  std::vector<VolumeEntry> Snapshot(const std::unordered_set<std::uint64_t>& wanted) override;

  std::uint64_t RootFrn() const { return root_frn_; }
  // Adds or replaces the entry of its reference number; entries may hold any name ("", ".", "..").
  void AddEntry(VolumeEntry entry);
  void RemoveEntry(std::uint64_t frn);
  // Appends a record; answers its position.
  std::int64_t Journal(std::uint32_t reason, bool is_directory, std::string name, std::uint64_t frn,
                       std::uint64_t parent_frn);
  // Appends the records at once (a reader sees all or none of them).
  void Journal(const std::vector<VolumeJournalRecord>& records);
  // A file or folder made, removed or renamed: the table changes and the journal records it as a volume would.
  void Create(const std::string& name, std::uint64_t frn, std::uint64_t parent_frn, bool is_directory = false);
  void Delete(std::uint64_t frn);
  void Rename(std::uint64_t frn, const std::string& new_name, std::uint64_t new_parent_frn);

  void SetFollowed(bool followed);
  void SetJournalActive(bool active);
  void RecreateJournal(std::uint64_t journal_id);
  // The journal keeps nothing before `usn`.
  void WrapJournal(std::int64_t usn);
  // Entries per enumeration batch.
  void SetBatchSize(std::size_t n);
  // Runs at the start of every enumeration, on the enumerating thread (a test holds a walk there).
  void OnEnumerate(std::function<void()> hook);
  // Runs at the start of every snapshot, on the calling thread (a test holds the application of changes there).
  void OnSnapshot(std::function<void()> hook);

  // Waits now blocked, and waits that ended through their wake-up.
  int Waiting() const;
  int WaitsWoken() const { return woken_; }
  int Snapshots() const { return snapshots_; }

  bool WaitForRecord(std::uint64_t journal_id, std::int64_t start, VolumeWakeup& wakeup) override;
  // Keeps nothing, but remembers the furthest position a reader asked to keep.
  void KeepPosition(std::uint64_t journal_id, std::int64_t usn) override;
  std::int64_t Kept() const { return kept_; }

 private:
  const std::string root_;
  const std::uint64_t root_frn_;
  std::map<std::uint64_t, VolumeEntry> entries_;  // guarded by mu_
  bool followed_ = true;                          // guarded by mu_
  std::size_t batch_size_ = 1000;                 // guarded by mu_
  std::function<void()> on_enumerate_;            // guarded by mu_
  std::function<void()> on_snapshot_;             // guarded by mu_
  std::atomic<int> waiting_{0};
  std::atomic<int> woken_{0};
  std::atomic<int> snapshots_{0};
  std::atomic<std::int64_t> kept_{-1};
};

class MemoryLocalVolumeLayer : public LocalVolumeLayer {
 public:
  std::shared_ptr<MemoryLocalVolume> Add(const std::string& root, std::uint64_t root_frn = 5,
                                         std::uint64_t journal_id = 1);
  // Opens of the root are refused (VolumeFailure::Denied, EACCES).
  void Deny(const std::string& root, bool denied);
  std::shared_ptr<LocalVolume> Open(const LocalVolumeSpec& spec) override;
  int Opens() const { return opens_; }

 private:
  mutable std::mutex mu_;  // guards volumes_ and denied_
  std::map<std::string, std::shared_ptr<MemoryLocalVolume>> volumes_;
  std::set<std::string> denied_;
  std::atomic<int> opens_{0};
};

}  // namespace orv::platform
