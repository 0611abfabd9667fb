#pragma once
// The layer's real volumes: a folder tree whose file system keeps stable inode numbers and nanosecond folder times.
// Its enumeration walks the tree (getdents64, one file system, no links, no other volume's root, no skipped
// folder). While the process runs, inotify watches on every folder feed its journal (create 0x100, delete 0x200,
// moved-from 0x1000 with the old name and parent, moved-to 0x2000; writes into files are not recorded); a new
// folder is watched first and then listed, its entries recorded as created. Across restarts the volume keeps a
// state file in the index folder: at the next open it stats every known folder, lists again only those whose
// inode or times changed (and the new ones), and records the difference. An overflow of the notification queue
// makes every position handed out so far lost; a watch that cannot be added (the watch limit) stops following
// the volume altogether. A root that is removed or moved away (itself, or a folder above it) loses every position
// and leaves nothing followed; once a folder of that name is there again the volume starts over on it (every
// position lost again, so that readers walk it). The feed belongs to the volume, which the layer keeps for the life
// of the process.
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/local_volume.h"
#include "platform/local_volume_journal.h"
#include "platform/local_volume_state.h"
#include "platform/root_entry_watch.h"

namespace orv::platform {

class DirectoryLocalVolume : public JournalledVolume {
 public:
  struct Options {
    std::string Root;
    std::string Key;  // names the state file
    std::vector<std::string> OtherRoots;
    LocalVolumeRules Rules;
    std::filesystem::path StateFolder;  // empty: nothing is kept across restarts
    bool Live = true;                   // follow changes while the volume is open
    std::size_t JournalCapacity = LocalVolumeJournal::kDefaultCapacity;
  };

  // "volume_journal_" + key + ".bin".
  static std::string StateFileName(const std::string& key);

  // Opens the volume: reads the state, brings the directory table up to date, starts the feed. Throws
  // VolumeError: Denied or OpenFailed for a root that cannot be opened, NotFollowed when a folder cannot be
  // watched (the watch limit), Failed when the state cannot be written.
  static std::shared_ptr<DirectoryLocalVolume> Open(Options options);
  ~DirectoryLocalVolume() override;  // Close

  const std::string& Root() const override { return root_; }
  void CheckFollowed() override;
  void Enumerate(const EntrySink& sink, const std::stop_token& token) override;
  std::vector<VolumeEntry> Snapshot(const std::unordered_set<std::uint64_t>& wanted) override;

  // Folders listed so far (at the open and for new folders); unchanged folders are only statted.
  std::int64_t FoldersListed() const { return listed_; }
  // Writes the state (the table, the journal and its positions) as they are now, once the queued notifications
  // are applied, unless nothing was recorded since it was last written.
  void KeepPosition(std::uint64_t journal_id, std::int64_t usn) override;
  // Stops the feed and writes the state; the journal is not active afterwards.
  void Close();

 private:
  struct Child {
    std::uint64_t Frn = 0;
    bool IsDirectory = false;
  };
  struct Folder {
    std::uint64_t Parent = 0;
    std::string Name;
    std::int64_t MtimeNs = 0;
    std::int64_t CtimeNs = 0;
    int Wd = -1;
    std::unordered_map<std::string, Child> Children;  // sub-folders and indexable files
  };
  using Table = std::unordered_map<std::uint64_t, Folder>;

  explicit DirectoryLocalVolume(Options options);
  void Start();
  // Builds the table from the disk, reusing the entries of `stored` folders whose times did not change; with
  // `journal`, records how the new table differs from `stored`. Called before the feed starts, or by it.
  void Reconcile(Table stored, bool journal, std::int64_t racy_from_ns);
  void FeedLoop();
  // Reads and applies every queued notification; 0, or the error number of a failed read. mu_ held.
  int DrainLocked();
  void HandleEventLocked(int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name);
  void SettleMovesLocked();
  // A folder made or moved in: watched, then listed, its entries (and theirs) recorded as created.
  void AddNewFolderLocked(std::uint64_t parent, const std::string& name, std::uint32_t reason);
  void AddFileLocked(std::uint64_t parent, const std::string& name, std::uint32_t reason);
  // Drops a folder and everything below it from the table and its watches; with `journal`, records a deletion of
  // each entry below it (not of the folder itself).
  void RemoveSubtreeLocked(std::uint64_t frn, bool journal);
  void RemoveChildLocked(std::uint64_t parent, const std::string& name, bool journal);
  void OverflowLocked();
  void UnfollowLocked(int error_number);
  // The root's path after an event about its entry: still the folder followed, gone (`deleted`: its own watch says
  // so), or another folder now, on which the volume starts over.
  void CheckRootLocked(bool deleted);
  void LoseRootLocked();
  // Follows the folder now at the root's path: false when it cannot be opened or watched.
  bool StartOverLocked();
  std::string PathOfLocked(std::uint64_t frn) const;
  bool SkipFolder(const std::string& parent_path, std::uint64_t parent, std::string_view name) const;
  // The root's own watch also tells of its removal and of its moves.
  int AddWatch(const std::string& path, bool is_root = false);
  std::string SerializeLocked() const;
  // Writes the journal, its positions and the table (after the queued notifications are applied); with
  // `only_when_changed`, not when nothing was recorded since the last write.
  void SaveState(bool only_when_changed = false);
  std::filesystem::path StateFile() const;

  const Options options_;
  const std::string root_;
  std::vector<std::string> other_roots_;  // sorted
  // Change only when the volume starts over on a new root (under mu_); read by enumerations without it.
  std::atomic<dev_t> device_{0};
  std::atomic<std::uint64_t> root_frn_{0};
  LocalVolumeIdentity identity_;  // guarded by mu_ once the feed runs
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<std::int64_t> listed_{0};
  // Realtime: every notification of a change made before it has been read into the table (the feed found the
  // queue empty after this moment). A state vouches for its table only up to here.
  std::atomic<std::int64_t> complete_ns_{0};

  // Guarded by mu_ (the journal's lock):
  std::vector<std::uint64_t> events_ = std::vector<std::uint64_t>(8 * 1024);  // the notifications' read buffer
  Table folders_;
  std::unordered_map<int, std::uint64_t> watches_;  // watch descriptor -> folder
  struct Departed {
    std::uint64_t Parent = 0;
    std::string Name;
  };
  std::unordered_map<std::uint64_t, Departed> departed_;  // folders gone lately, for resolving their records
  std::deque<std::uint64_t> departed_order_;
  struct Moving {
    std::uint64_t Frn = 0;
    bool IsDirectory = false;
  };
  std::map<std::uint32_t, Moving> moving_;  // moved-from names awaiting their moved-to, by cookie
  bool followed_ = true;
  int unfollowed_errno_ = 0;
  RootEntryWatch entry_{root_};
  bool root_missing_ = false;
  bool closed_ = false;
  bool started_ = false;  // set by Start before the feed runs; a volume that failed to open keeps no state

  std::mutex persist_mu_;  // one state write at a time; guards persisted_usn_
  std::int64_t persisted_usn_ = -1;
  std::once_flag close_once_;
  std::thread feed_;
};

class DirectoryLocalVolumeLayer : public LocalVolumeLayer {
 public:
  DirectoryLocalVolumeLayer(std::filesystem::path state_folder, LocalVolumeRules rules);
  ~DirectoryLocalVolumeLayer() override;  // closes the volumes: their states are written

  // A journal road opens a DirectoryLocalVolume (kept for the life of the layer); a walk road, or a volume
  // beyond the watch limit, gives a volume whose test fails (NotFollowed).
  std::shared_ptr<LocalVolume> Open(const LocalVolumeSpec& spec) override;

  struct RoadChoice {
    bool Journal = false;
    std::string FileSystem;  // "ext4", "vfat", … or the magic number in hexadecimal
  };
  // Auto follows ext2, ext3, ext4, xfs, btrfs and f2fs.
  static RoadChoice ChooseRoad(const std::string& root, VolumeRoad road);

 private:
  const std::filesystem::path state_folder_;
  const LocalVolumeRules rules_;
  std::mutex mu_;  // guards volumes_
  std::map<std::string, std::shared_ptr<LocalVolume>> volumes_;  // by root and road
};

}  // namespace orv::platform
