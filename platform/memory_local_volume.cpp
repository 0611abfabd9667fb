/*
 * Keeps a volume's entry table and journal in memory and lets a test change them while readers
 * enumerate, take snapshots or wait for records. Create, Delete and Rename change the table and
 * append the matching records under one hold of mu_, while AddEntry and RemoveEntry touch only the
 * table and Journal only the journal, so a test can make the two disagree. Hooks are copied under
 * the lock and run after it is released. The layer maps root paths to shared volumes, so a reader
 * that opens a root works on the same object the test holds.
 */
#include "platform/memory_local_volume.h"

#include <cerrno>

#include "base/cancel.h"

namespace orv::platform {

MemoryLocalVolume::MemoryLocalVolume(std::string root, std::uint64_t root_frn, std::uint64_t journal_id)
    : JournalledVolume(LocalVolumeJournal(journal_id, 1)), root_(std::move(root)), root_frn_(root_frn) {
  // Enumerate fetches this entry with at(), which throws std::out_of_range once it has been
  // removed.
  entries_[root_frn_] = {".", root_frn_, root_frn_, true};
}

void MemoryLocalVolume::CheckFollowed() {
  std::lock_guard lock(mu_);
  if (!followed_) throw VolumeError(VolumeFailure::NotFollowed, EOPNOTSUPP, root_ + " is not followed");
}

void MemoryLocalVolume::Enumerate(const EntrySink& sink, const std::stop_token& token) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_enumerate_;
  }
  // Runs without mu_, so the hook, or a test thread it waits for, can call methods that take the
  // lock.
  if (hook) hook();
  std::vector<VolumeEntry> all;
  std::size_t batch_size = 0;
  {
    std::lock_guard lock(mu_);
    // Tested after the hook, which may itself have switched following off.
    if (!followed_) throw VolumeError(VolumeFailure::NotFollowed, EOPNOTSUPP, root_ + " is not followed");
    // The root goes first; the others follow by ascending reference number, so a child can come
    // before its parent.
    all.push_back(entries_.at(root_frn_));
    for (const auto& [frn, e] : entries_) {
      if (frn != root_frn_) all.push_back(e);
    }
    batch_size = batch_size_;
  }
  // The entries were copied under one lock, so changes made while the sink runs do not show in
  // this walk. With 2500 entries and a batch size of 1000 the sink gets 1000, 1000 and 500;
  // cancellation is noticed between batches, not inside a sink call.
  for (std::size_t at = 0; at < all.size(); at += batch_size) {
    base::ThrowIfCancelled(token);
    const std::size_t end = std::min(all.size(), at + batch_size);
    sink(std::vector<VolumeEntry>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                  all.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

std::vector<VolumeEntry> MemoryLocalVolume::Snapshot(const std::unordered_set<std::uint64_t>& wanted) {
  // Counted before the hook runs, so a test can see that a snapshot has begun while the hook holds
  // it.
  ++snapshots_;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_snapshot_;
  }
  if (hook) hook();
  std::lock_guard lock(mu_);
  std::vector<VolumeEntry> out;
  for (const auto& [frn, e] : entries_) {
    // Folders are returned whether wanted or not; a wanted number that is not in the table is
    // simply left out.
    if (e.IsDirectory || wanted.count(frn)) out.push_back(e);
  }
  return out;
}

void MemoryLocalVolume::OnEnumerate(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_enumerate_ = std::move(hook);
}

void MemoryLocalVolume::OnSnapshot(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_snapshot_ = std::move(hook);
}

void MemoryLocalVolume::AddEntry(VolumeEntry entry) {
  std::lock_guard lock(mu_);
  // RemoveEntry applies the same mask, so bits outside it make no difference to which entry is
  // found.
  entry.Frn &= kVolumeReferenceMask;
  entry.ParentFrn &= kVolumeReferenceMask;
  entries_[entry.Frn] = std::move(entry);
}

void MemoryLocalVolume::RemoveEntry(std::uint64_t frn) {
  std::lock_guard lock(mu_);
  entries_.erase(frn & kVolumeReferenceMask);
}

std::int64_t MemoryLocalVolume::Journal(std::uint32_t reason, bool is_directory, std::string name, std::uint64_t frn,
                                        std::uint64_t parent_frn) {
  std::lock_guard lock(mu_);
  return AppendLocked(reason, is_directory, std::move(name), frn, parent_frn);
}

void MemoryLocalVolume::Journal(const std::vector<VolumeJournalRecord>& records) {
  std::lock_guard lock(mu_);
  // The Usn in the given records is not used; positions come from the append.
  for (const auto& r : records) AppendLocked(r.Reason, r.IsDirectory, r.Name, r.Frn, r.ParentFrn);
}

void MemoryLocalVolume::Create(const std::string& name, std::uint64_t frn, std::uint64_t parent_frn,
                               bool is_directory) {
  std::lock_guard lock(mu_);
  entries_[frn] = {name, frn, parent_frn, is_directory};
  AppendLocked(kVolumeReasonCreate, is_directory, name, frn, parent_frn);
}

void MemoryLocalVolume::Delete(std::uint64_t frn) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(frn);
  if (it == entries_.end()) return;
  // Copied, because the erase destroys the entry that the record is made from.
  const VolumeEntry e = it->second;
  entries_.erase(it);
  AppendLocked(kVolumeReasonDelete, e.IsDirectory, e.Name, e.Frn, e.ParentFrn);
}

void MemoryLocalVolume::Rename(std::uint64_t frn, const std::string& new_name, std::uint64_t new_parent_frn) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(frn);
  if (it == entries_.end()) return;
  VolumeEntry& e = it->second;
  // Must come before the fields change: e refers to the table's own entry, and this record needs
  // the old name and parent.
  AppendLocked(kVolumeReasonRenameOld, e.IsDirectory, e.Name, e.Frn, e.ParentFrn);
  e.Name = new_name;
  e.ParentFrn = new_parent_frn;
  AppendLocked(kVolumeReasonRenameNew, e.IsDirectory, e.Name, e.Frn, e.ParentFrn);
}

void MemoryLocalVolume::SetFollowed(bool followed) {
  std::lock_guard lock(mu_);
  followed_ = followed;
}

void MemoryLocalVolume::SetJournalActive(bool active) {
  std::lock_guard lock(mu_);
  if (active) {
    active_ = true;
  } else {
    DeactivateLocked(ENODATA);
  }
}

void MemoryLocalVolume::RecreateJournal(std::uint64_t journal_id) {
  std::lock_guard lock(mu_);
  journal_.Recreate(journal_id);
  PokeWaitersLocked();
}

void MemoryLocalVolume::WrapJournal(std::int64_t usn) {
  std::lock_guard lock(mu_);
  journal_.DropBefore(usn);
  PokeWaitersLocked();
}

void MemoryLocalVolume::SetBatchSize(std::size_t n) {
  std::lock_guard lock(mu_);
  // At least 1, since a step of 0 would keep Enumerate's loop at the same place forever.
  batch_size_ = std::max<std::size_t>(n, 1);
}

int MemoryLocalVolume::Waiting() const { return waiting_; }

void MemoryLocalVolume::KeepPosition(std::uint64_t, std::int64_t usn) {
  // Only ever raises kept_. A failed exchange reloads kept: if 12 is offered over 10 while another
  // thread stores 15, the next test is 12 > 15 and the loop ends with 15 in place.
  for (std::int64_t kept = kept_; usn > kept && !kept_.compare_exchange_weak(kept, usn);) {
  }
}

bool MemoryLocalVolume::WaitForRecord(std::uint64_t journal_id, std::int64_t start, VolumeWakeup& wakeup) {
  ++waiting_;
  // Lowers the count on every way out, also when the wait throws.
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{waiting_};
  const bool found = JournalledVolume::WaitForRecord(journal_id, start, wakeup);
  // A wait that found a record does not count as woken, even if the wake-up came as well.
  if (!found && wakeup.Woken()) ++woken_;
  return found;
}

// ---- layer ----

std::shared_ptr<MemoryLocalVolume> MemoryLocalVolumeLayer::Add(const std::string& root, std::uint64_t root_frn,
                                                               std::uint64_t journal_id) {
  auto volume = std::make_shared<MemoryLocalVolume>(root, root_frn, journal_id);
  std::lock_guard lock(mu_);
  // Adding a root again replaces its volume for later opens; holders of the earlier one keep it.
  volumes_[root] = volume;
  return volume;
}

void MemoryLocalVolumeLayer::Deny(const std::string& root, bool denied) {
  std::lock_guard lock(mu_);
  if (denied) {
    denied_.insert(root);
  } else {
    denied_.erase(root);
  }
}

std::shared_ptr<LocalVolume> MemoryLocalVolumeLayer::Open(const LocalVolumeSpec& spec) {
  // Refused and failed opens count too.
  ++opens_;
  std::lock_guard lock(mu_);
  // Tested before the lookup, so a denied root reports Denied even when no volume was added there.
  if (denied_.count(spec.Root)) throw VolumeError(VolumeFailure::Denied, EACCES, "cannot open " + spec.Root);
  const auto it = volumes_.find(spec.Root);
  if (it == volumes_.end()) throw VolumeError(VolumeFailure::OpenFailed, ENOENT, "no volume at " + spec.Root);
  return it->second;
}

}  // namespace orv::platform
