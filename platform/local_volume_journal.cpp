/*
 * Keeps a journal in memory as records at rising positions and lets readers poll it or block on
 * it. Append hands out next_, Trim raises lowest_ as old records leave, and Resolve judges a
 * caller's position before Read or HasRecordFrom uses it. JournalledVolume runs these under mu_. A
 * waiter sleeps on an eventfd outside the lock; appending or deactivating pokes it, and it then
 * looks at the state again under the lock.
 */
#include "platform/local_volume_journal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orv::platform {
namespace {

[[noreturn]] void Lost(const std::string& why) { throw VolumeError(VolumeFailure::PositionLost, ESTALE, why); }

}  // namespace

std::string VolumeError::SystemText() const { return std::generic_category().message(error_number_); }

// ---- VolumeWakeup ----

VolumeWakeup::VolumeWakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The destructor does not run when a constructor throws, so close() never sees the failed
  // descriptor.
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "VolumeWakeup: eventfd");
}

VolumeWakeup::~VolumeWakeup() { ::close(fd_); }

void VolumeWakeup::Wake() {
  // Set before the poke: a waiter roused first would find the flag still false, and go back to
  // sleep with the counter drained.
  woken_ = true;
  Poke();
}

bool VolumeWakeup::Woken() const { return woken_; }

void VolumeWakeup::Poke() {
  const std::uint64_t one = 1;
  // A full counter already wakes the waiter; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void VolumeWakeup::Await() {
  // The descriptor is non-blocking, so poll does the waiting. A poke that came before this call
  // left the counter above zero, and poll returns at once.
  pollfd p{fd_, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  std::uint64_t count = 0;
  // Reading resets the counter, so several pokes collapse into one wake-up and the next Await
  // blocks again.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

// ---- LocalVolumeJournal ----

LocalVolumeJournal::LocalVolumeJournal(std::uint64_t journal_id, std::int64_t first_usn, std::size_t capacity)
    : id_(journal_id), next_(first_usn), lowest_(first_usn), capacity_(std::max<std::size_t>(capacity, 1)) {}

VolumeJournalData LocalVolumeJournal::Data() const { return {id_, next_, lowest_}; }

std::int64_t LocalVolumeJournal::Append(std::uint32_t reason, bool is_directory, std::string name, std::uint64_t frn,
                                        std::uint64_t parent_frn) {
  const std::int64_t usn = next_++;
  // References are masked here because LocalVolumeState::Parse refuses a record whose references
  // exceed the mask.
  records_.push_back({usn, reason, is_directory, std::move(name), frn & kVolumeReferenceMask,
                      parent_frn & kVolumeReferenceMask});
  Trim();
  return usn;
}

void LocalVolumeJournal::Trim() {
  // Returning early leaves lowest_ alone when nothing was dropped; otherwise a restored journal
  // with lowest_ 5 and its first record at 7 would lose position 5.
  if (records_.size() <= capacity_) return;
  while (records_.size() > capacity_) records_.pop_front();
  // The constructor raises the capacity to at least 1, so a front record remains.
  lowest_ = records_.front().Usn;
  std::erase_if(gaps_, [this](const Gap& g) { return g.To <= lowest_; });
}

std::int64_t LocalVolumeJournal::Resolve(std::uint64_t journal_id, std::int64_t start) const {
  if (journal_id != id_) Lost("the journal was replaced");
  if (start < lowest_) Lost("the position is older than the journal");
  if (start > next_) Lost("the position is ahead of the journal");
  // Gaps ascend, so one pass also follows gaps that touch: with {105, 1105} and {1105, 2105},
  // position 105 becomes 1105 and then 2105.
  for (const Gap& g : gaps_) {
    if (start == g.From) {
      start = g.To;
    } else if (start > g.From && start < g.To) {
      Lost("the position was never in the journal");
    }
  }
  return start;
}

VolumeJournalBatch LocalVolumeJournal::Read(std::uint64_t journal_id, std::int64_t start, std::uint32_t mask,
                                            std::size_t max_records) const {
  const std::int64_t from = Resolve(journal_id, start);
  if (from == next_) throw VolumeError(VolumeFailure::End, 0, "the position is the journal's end");
  VolumeJournalBatch batch;
  // Without a full batch the reader continues at the end, past records the mask left out, even
  // when none matched.
  batch.NextUsn = next_;
  auto it = std::lower_bound(records_.begin(), records_.end(), from,
                             [](const VolumeJournalRecord& r, std::int64_t usn) { return r.Usn < usn; });
  for (; it != records_.end(); ++it) {
    if ((it->Reason & mask) == 0) continue;
    batch.Records.push_back(*it);
    if (batch.Records.size() >= std::max<std::size_t>(max_records, 1)) {
      // Stops right after the last record returned, so later matches wait for the next read: a
      // batch ending at 102 continues at 103.
      batch.NextUsn = it->Usn + 1;
      break;
    }
  }
  return batch;
}

bool LocalVolumeJournal::HasRecordFrom(std::uint64_t journal_id, std::int64_t start) const {
  // The reason mask plays no part, so a wait may succeed and the following Read still return an
  // empty batch.
  return Resolve(journal_id, start) < next_;
}

void LocalVolumeJournal::Invalidate() {
  records_.clear();
  gaps_.clear();
  // The extra step makes the old end lost too. With next_ at 1106 both become 1107; a reader
  // waiting at 1106 would otherwise carry on unaware.
  lowest_ = ++next_;
}

void LocalVolumeJournal::DropBefore(std::int64_t usn) {
  while (!records_.empty() && records_.front().Usn < usn) records_.pop_front();
  // Never moves back, and never past next_: with next_ at 104, a `usn` of 200 gives 104.
  lowest_ = std::max(lowest_, std::min(usn, next_));
  std::erase_if(gaps_, [this](const Gap& g) { return g.To <= lowest_; });
}

void LocalVolumeJournal::Recreate(std::uint64_t journal_id) {
  id_ = journal_id;
  records_.clear();
  gaps_.clear();
  lowest_ = next_;
}

void LocalVolumeJournal::Jump(std::int64_t step) {
  if (step <= 0) return;
  gaps_.push_back({next_, next_ + step});
  next_ += step;
}

bool LocalVolumeJournal::Restore(std::uint64_t journal_id, std::int64_t next_usn, std::int64_t lowest_valid,
                                 std::vector<Gap> gaps, std::deque<VolumeJournalRecord> records,
                                 LocalVolumeJournal& out) {
  // Positions are never negative; a stored one below zero is damage (and would overflow the walk below).
  if (lowest_valid < 0 || lowest_valid > next_usn || records.size() > kDefaultCapacity) return false;
  // One below the lowest, so that a record may sit exactly at lowest_valid.
  std::int64_t previous = lowest_valid - 1;
  for (const auto& r : records) {
    if (r.Usn <= previous || r.Usn >= next_usn) return false;
    previous = r.Usn;
  }
  std::int64_t gap_floor = lowest_valid;
  for (const Gap& g : gaps) {
    // Gaps may touch but not overlap: after {6, 50}, a gap from 50 passes and one from 40 is
    // refused.
    if (g.From < gap_floor || g.To <= g.From || g.To > next_usn) return false;
    gap_floor = g.To;
    for (const auto& r : records) {
      if (r.Usn > g.From && r.Usn < g.To) return false;
    }
  }
  LocalVolumeJournal journal(journal_id, next_usn);
  journal.lowest_ = lowest_valid;
  journal.gaps_ = std::move(gaps);
  journal.records_ = std::move(records);
  // Assigned only after the checks pass, so a refused restore leaves `out` as it was.
  out = std::move(journal);
  return true;
}

// ---- JournalledVolume ----

void JournalledVolume::CheckActiveLocked() const {
  if (!active_) {
    throw VolumeError(VolumeFailure::JournalNotActive, inactive_errno_,
                      "the journal of " + Root() + " is not active");
  }
}

VolumeJournalData JournalledVolume::QueryJournal() {
  VolumeJournalData data;
  {
    std::lock_guard lock(mu_);
    CheckActiveLocked();
    data = journal_.Data();
  }
  return data;
}

VolumeJournalBatch JournalledVolume::ReadJournal(std::uint64_t journal_id, std::int64_t start, std::uint32_t mask,
                                                 std::size_t max_records) {
  VolumeJournalBatch batch;
  {
    std::lock_guard lock(mu_);
    CheckActiveLocked();
    batch = journal_.Read(journal_id, start, mask, max_records);
  }
  return batch;
}

bool JournalledVolume::WaitForRecord(std::uint64_t journal_id, std::int64_t start, VolumeWakeup& wakeup) {
  std::unique_lock lock(mu_);
  // Registered under the lock before the first check, so a record appended from then on pokes this
  // wait.
  waiters_.push_back(&wakeup);
  struct Leave {
    JournalledVolume* v;
    VolumeWakeup* w;
    ~Leave() { std::erase(v->waiters_, w); }  // mu_ is held whenever this runs
  } leave{this, &wakeup};
  for (;;) {
    // Checked first, so a wake-up ends the wait even if a record is ready or the journal has
    // stopped.
    if (wakeup.Woken()) return false;
    CheckActiveLocked();
    if (journal_.HasRecordFrom(journal_id, start)) return true;
    // Appending needs mu_, so it cannot be held while sleeping. A poke between the unlock and
    // Await stays in the counter.
    lock.unlock();
    wakeup.Await();
    lock.lock();
  }
}

std::int64_t JournalledVolume::AppendLocked(std::uint32_t reason, bool is_directory, std::string name,
                                            std::uint64_t frn, std::uint64_t parent_frn) {
  const std::int64_t usn = journal_.Append(reason, is_directory, std::move(name), frn, parent_frn);
  PokeWaitersLocked();
  return usn;
}

void JournalledVolume::DeactivateLocked(int error_number) {
  // The state changes before the poke, so waiters find the journal inactive and throw.
  active_ = false;
  inactive_errno_ = error_number;
  PokeWaitersLocked();
}

void JournalledVolume::PokeWaitersLocked() {
  for (VolumeWakeup* w : waiters_) w->Poke();
}

}  // namespace orv::platform
