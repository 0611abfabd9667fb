#pragma once
// A volume as the local files index reads it, at the level of its records: entries (folders and files, each with a
// 48-bit reference number and its parent folder's; the root is named "." and is its own parent), and a change
// journal of created, deleted and renamed names at increasing positions (USNs) under one journal identifier. A
// reader gets every record after its position, or VolumeFailure::PositionLost, never a silent gap. Opened through
// a LocalVolumeLayer; all members may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::platform {

inline constexpr std::uint64_t kVolumeReferenceMask = (std::uint64_t{1} << 48) - 1;

// Reason flags of journal records.
inline constexpr std::uint32_t kVolumeReasonCreate = 0x100;
inline constexpr std::uint32_t kVolumeReasonDelete = 0x200;
inline constexpr std::uint32_t kVolumeReasonRenameOld = 0x1000;
inline constexpr std::uint32_t kVolumeReasonRenameNew = 0x2000;

struct VolumeEntry {
  std::string Name;
  std::uint64_t Frn = 0;
  std::uint64_t ParentFrn = 0;
  bool IsDirectory = false;
  friend bool operator==(const VolumeEntry&, const VolumeEntry&) = default;
};

struct VolumeJournalData {
  std::uint64_t JournalId = 0;
  std::int64_t NextUsn = 0;         // the position the next record gets
  std::int64_t LowestValidUsn = 0;  // the oldest position a reader may still start from
};

struct VolumeJournalRecord {
  std::int64_t Usn = 0;
  std::uint32_t Reason = 0;
  bool IsDirectory = false;
  std::string Name;
  std::uint64_t Frn = 0;
  std::uint64_t ParentFrn = 0;
  friend bool operator==(const VolumeJournalRecord&, const VolumeJournalRecord&) = default;
};

struct VolumeJournalBatch {
  std::vector<VolumeJournalRecord> Records;
  std::int64_t NextUsn = 0;  // where the next read continues
};

// What a failure means to the reader: the open was refused (or failed), the layer does not follow the volume,
// its journal is not active, the reader's position is no longer in the journal (or was never in it), or the
// read is at the journal's end; Failed for anything else (a state that cannot be written).
enum class VolumeFailure { Denied, OpenFailed, NotFollowed, JournalNotActive, PositionLost, End, Failed };

class VolumeError : public std::runtime_error {
 public:
  VolumeError(VolumeFailure kind, int error_number, const std::string& what)
      : std::runtime_error(what), kind_(kind), error_number_(error_number) {}
  VolumeFailure Kind() const { return kind_; }
  // The system's error number (errno) behind the failure.
  int ErrorNumber() const { return error_number_; }
  // The system's text for ErrorNumber().
  std::string SystemText() const;

 private:
  VolumeFailure kind_;
  int error_number_;
};

// Ends one blocked wait: the waiting thread owns it (and its eventfd); the cancelling thread only calls Wake.
class VolumeWakeup {
 public:
  VolumeWakeup();
  ~VolumeWakeup();
  VolumeWakeup(const VolumeWakeup&) = delete;
  VolumeWakeup& operator=(const VolumeWakeup&) = delete;

  // Ends the wait (from any thread).
  void Wake();
  bool Woken() const;
  // Makes the waiting thread look again (new records, or the volume closing); not an end of the wait.
  void Poke();
  // Blocks until poked or woken.
  void Await();

 private:
  int fd_ = -1;
  std::atomic<bool> woken_{false};
};

class LocalVolume {
 public:
  virtual ~LocalVolume() = default;

  virtual const std::string& Root() const = 0;
  // The volume test: throws VolumeError (NotFollowed) for a volume the layer does not follow.
  virtual void CheckFollowed() = 0;
  // Every entry, in batches, the root first. Throws base::OperationCancelled when the token stops.
  using EntrySink = std::function<void(std::vector<VolumeEntry>&& batch)>;
  virtual void Enumerate(const EntrySink& sink, const std::stop_token& token) = 0;
  // Every folder, and the other entries whose reference number is wanted.
  virtual std::vector<VolumeEntry> Snapshot(const std::unordered_set<std::uint64_t>& wanted) = 0;

  // Throws VolumeError (JournalNotActive) when the volume keeps no journal.
  virtual VolumeJournalData QueryJournal() = 0;
  // The records from `start` on whose reasons meet the mask, at most `max_records` of them. Throws VolumeError:
  // End when `start` is the journal's next position, PositionLost when it is not a position of this journal
  // (another identifier, older than the lowest valid one, or ahead of the next one).
  virtual VolumeJournalBatch ReadJournal(std::uint64_t journal_id, std::int64_t start, std::uint32_t mask,
                                         std::size_t max_records) = 0;
  // Blocks until the journal holds a record at or after `start` (true) or the wake-up ends the wait (false).
  // Throws VolumeError as ReadJournal does for a position that is not valid, and JournalNotActive.
  virtual bool WaitForRecord(std::uint64_t journal_id, std::int64_t start, VolumeWakeup& wakeup) = 0;
  // Makes what the volume keeps across restarts reach the position (a position of its journal) and hold every
  // change the volume has seen up to the call, so that a reader may store the position where it outlives the
  // process: after a crash the journal then never hands out again, for other records, a position that reader
  // already passed, and every entry the reader found on disk before the call is known to the volume (its later
  // removal is a record). Call it before making durable what was read, and before storing a position; reading is
  // not slowed by it. Throws VolumeError (Failed) when the volume's state cannot be written.
  virtual void KeepPosition(std::uint64_t journal_id, std::int64_t usn) = 0;
};

// The index's rules, which the layer applies to what it reads and watches.
struct LocalVolumeRules {
  // A folder that is neither walked nor watched (nothing below it is indexed); `top_of_slash` says it lies
  // directly below the volume "/".
  std::function<bool(std::string_view name, bool top_of_slash)> SkipFolder;
  // A file whose name the index holds.
  std::function<bool(std::string_view name)> Indexable;
};

// Which road a volume takes: the layer's choice by its file system, or the user's.
enum class VolumeRoad { Auto, Journal, Walk };

// What the layer needs to open a volume: its root, its key (names its files), the road, and the roots of the other
// volumes (a path belongs to one volume, so nothing below them is read).
struct LocalVolumeSpec {
  std::string Root;
  std::string Key;
  VolumeRoad Road = VolumeRoad::Auto;
  std::vector<std::string> OtherRoots;
};

class LocalVolumeLayer {
 public:
  virtual ~LocalVolumeLayer() = default;
  // The open volume (the same object for the same root while the layer lives). Throws VolumeError: Denied or
  // OpenFailed when the root cannot be opened.
  virtual std::shared_ptr<LocalVolume> Open(const LocalVolumeSpec& spec) = 0;
};

}  // namespace orv::platform
