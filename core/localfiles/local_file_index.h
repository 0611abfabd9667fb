#pragma once
// The local files index: one document per indexed file of the user's volumes (and per add-in page), in a store
// folder of the index library with its format version; the build, which brings each journal volume up to date
// from its change journal and walks the others; what keeps it current afterwards (a live-update thread per
// journal volume, folder watchers and the daily rescan for the others); and the two path searches, by typed
// words and by typed words under chosen folders with their own ranking. The library is reached only from this
// module's sources. Writes and searches may run on any threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/localfiles/local_file_index_folder_watcher.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "core/localfiles/local_file_path_entry.h"
#include "core/localfiles/local_file_volumes.h"

namespace orv::base {
class Clock;
}

namespace orv::localfiles {

class ToratEmetNames;
struct LocalFileDocument;
struct LocalFileIndexState;

// Another writer (of this process or another) holds the store.
class LocalFileIndexLockedError : public base::IoError {
 public:
  using base::IoError::IoError;
};

// Where an index lives and what it indexes.
struct LocalFileIndexSetup {
  std::filesystem::path StoreFolder;
  // Test mode: this one folder replaces the volumes; no enrichment.
  std::optional<std::string> TestFolder;
  // The volumes a build walks, asked at the start of every build (default: the configured volumes).
  std::function<std::vector<LocalFileVolume>()> Volumes;
  // The Torat Emet table (default: the built-in one).
  std::shared_ptr<const ToratEmetNames> Names;
  // Lines for the log at information level (paths left out of a build, a folder watcher at the watch limit).
  std::function<void(const std::string&)> Notice;
  // The volume layer through which journal volumes are read and followed; none: every volume is walked.
  std::shared_ptr<platform::LocalVolumeLayer> VolumeLayer;
  // What waits, pauses and the rescan interval read (default: the system's clock).
  std::shared_ptr<base::Clock> Clock;
  // Tests: called on the writing thread after each step that makes applied changes durable ("volume state",
  // "index commit", "cursor"), so that a test can take what a crash at that point would leave.
  std::function<void(std::string_view step)> AfterDurableStep;

  // The process's index: StoreFolder(), TestIndexFolder(), the volume layer of the store folder and the
  // defaults above.
  static LocalFileIndexSetup ForProcess();
};

class LocalFileIndex {
 public:
  static constexpr const char* kVersionFileName = "format-version.txt";
  static constexpr const char* kFormatVersion = "3";
  // While changes keep coming, applied batches are made durable (committed, their cursor kept) at least this often.
  static constexpr std::chrono::seconds kKeepEvery{10};
  // A delta is too large to apply record by record, and the volume is walked again instead, when it holds more
  // records than a fifth of the index and more than this: below it a delta costs well under a second, so a small
  // index takes a bulk copy's first changes as they come.
  static constexpr std::size_t kSmallDelta = 10'000;
  // Whether a delta of that many records goes by a walk instead.
  static bool IsLargeDelta(std::size_t records, std::int64_t documents);

  using StatusCallback = std::function<void(const std::string& line)>;
  using ReasonCallback = std::function<void(const std::string& line)>;
  using ProgressCallback = std::function<void(std::int32_t percent)>;
  // A report of a live-update thread or a folder watcher about a volume; the owner answers it with a rebuild.
  using LiveFailureCallback =
      std::function<void(const LocalFileVolume& volume, const std::string& text, const std::exception* error)>;
  using NoticeCallback = std::function<void(const std::string& text)>;
  using FailureCallback = std::function<void(const std::string& text, const std::exception* error)>;

  // Opens the store folder (creating it; an index of another format version is replaced, with its cursor files).
  // A held store throws LocalFileIndexLockedError. An index that cannot be opened for another reason is
  // discarded once and started empty; RecoveryReason() then says why.
  explicit LocalFileIndex(LocalFileIndexSetup setup);
  ~LocalFileIndex();  // Dispose
  LocalFileIndex(const LocalFileIndex&) = delete;
  LocalFileIndex& operator=(const LocalFileIndex&) = delete;

  // "filesystemindex" under the data root, or "filesystemindex-rig-test" in test mode; fixed at first use.
  static const std::filesystem::path& StoreFolder();
  // ORV_TEST_INDEX_FOLDER when it holds more than white space.
  static std::optional<std::string> TestIndexFolder();
  // The folder with trailing "/" removed and exactly one appended; its case kept.
  static std::string FolderPrefix(std::string_view folder);
  // A backslash before every "*", "?" and "\", so that the text matches itself in a wildcard pattern.
  static std::string EscapeWildcard(std::string_view text);
  // Last-write time as decimal Unix milliseconds; "0" for a missing or unreadable file.
  static std::string GetLastWriteUnixMs(const std::string& path);
  // The first string value after the quoted name, with \" \/ \\ \n \r \t decoded; nothing when absent.
  static std::optional<std::string> ReadJsonStringField(std::string_view json, std::string_view name);
  // Exercises once, on the calling thread, every facility of the index library this index uses.
  static void WarmUp();

  const std::filesystem::path& Folder() const;
  // "index unreadable, rebuilt: " + why, when the constructor had to discard a damaged index.
  const std::optional<std::string>& RecoveryReason() const;

  // Live documents, after a refresh attempt that does not wait.
  std::int32_t Count();

  // Test mode: indexes the test folder. Otherwise brings each journal volume with a saved cursor up to date from
  // its journal, walks again each one whose journal cannot serve (only the difference is written) and rebuilds
  // every other volume from its enumeration, then commits, saves the cursors, refreshes and adds the add-in
  // pages. With `walk_everything` (a reindex) every volume is rebuilt from a walk of the disk, whatever its
  // cursor. Throws base::InvalidOperationError "No indexable drives found." without volumes,
  // base::OperationCancelled between volumes and inside a walk. Callbacks may be empty.
  void Build(const StatusCallback& status, const std::stop_token& cancel, const ReasonCallback& reason,
             const ProgressCallback& progress, bool walk_everything = false);
  // Replaces the volume's documents with those of the paths; does not commit.
  void RebuildDrive(const LocalFileVolume& volume, const std::vector<std::string>& paths);
  // Brings the volume's documents to the paths of a walk: the paths the index lacks are added, the volume's
  // documents whose path the walk did not find are removed, the others stay. Does not commit.
  struct Difference {
    std::int64_t Added = 0;
    std::int64_t Removed = 0;
  };
  Difference ResyncDrive(const LocalFileVolume& volume, const std::vector<std::string>& paths);

  // Applies the volume's journal since the cursor (not committed); false when the volume must be rebuilt (the
  // journal cannot be read from the cursor, or the changes exceed a fifth of the index). `next` is the cursor
  // after the changes read, whatever the outcome.
  bool UpdateFromJournal(const LocalFileVolume& volume, const UsnCursor& cursor, UsnCursor& next,
                         const StatusCallback& status, const std::stop_token& token);
  // Applies a batch of journal records, makes it visible to searches and, with `commit`, commits; false (nothing
  // applied) when the batch exceeds a fifth of the index.
  bool ApplyDelta(const LocalFileVolume& volume, const std::vector<ChangeRecord>& records, bool commit = true);
  // The name-wide deletions, for records whose folder cannot be resolved: every file of that name on the volume,
  // or everything below any folder of that name. They answer the paths removed. Do not commit.
  std::vector<std::string> RemoveByName(const LocalFileVolume& volume, std::string_view name);
  std::vector<std::string> RemoveByPathPrefix(const LocalFileVolume& volume, std::string_view name);

  // Starts a live-update thread per journal volume with a saved cursor, and folder watchers for the volumes
  // without one (and every walk volume). Nothing in test mode, nothing twice.
  void StartLiveUpdates(std::stop_token token, LiveFailureCallback failure);
  // True when some volume is served by a folder watcher and the rescan (those volumes are not released idle).
  bool HasUnwatchedDrives() const;
  std::vector<LocalFileVolume> UnwatchedDrives() const;
  // Rebuilds the index every `interval` while some volume is unwatched.
  void StartPeriodicRescan(std::chrono::steady_clock::duration interval, std::stop_token token,
                           NoticeCallback notice, FailureCallback failure);
  // A folder watcher's batch: each path added, refreshed or removed (with what was below it); commits.
  void ApplyFolderChanges(const LocalFileVolume& volume, const std::vector<LocalFileIndexFolderWatcher::Change>& changes,
                          const std::stop_token& token);
  // The volume rebuilt from its enumeration (notifications were lost); commits.
  void RescanDrive(const LocalFileVolume& volume, const std::stop_token& token);

  // Files whose lower-cased path, add-in name or Torat Emet alias contains every typed word, best scores first;
  // `total` counts every match. With folders it is the folder search without excluded folders.
  std::vector<PathEntry> Search(std::string_view query, const std::optional<std::string>& volume_key,
                                const std::vector<std::string>* folders, std::int32_t max, std::int32_t& total);
  // Files under the folders holding every typed word below the folder (or as an alias), ranked: name made of
  // the words, then name and folders together, then the folders' order, then the path. At most 1,000 hits.
  std::vector<PathEntry> SearchUnderFolders(std::string_view query, const std::optional<std::string>& volume_key,
                                            const std::vector<std::string>& folders,
                                            const std::vector<std::string>* excluded, std::int32_t max,
                                            std::int32_t& total);
  // One document per installed add-in ("zodizar/plugins/<folder>/manifest.json"), named after the add-in.
  void EnrichZodizarAddins(const StatusCallback& status);

  // Change applications in progress.
  std::int32_t BusyCount() const;
  // From the first change the index has not taken in until it is as the disk is again, the index is behind: a
  // live-update thread walks its volume again (its journal wrapped or its delta was large), or changes wait in a
  // journal or a folder watcher, or are being applied. What it does, and how far it got (0-99).
  struct CatchUp {
    std::string Message;
    std::int32_t Percent = 0;
  };
  std::optional<CatchUp> Behind() const;
  // The volumes whose root is not a folder now (removed, or moved away): nothing is found below them until one is
  // there again.
  std::vector<LocalFileVolume> MissingRoots() const;
  void Dispose();

  // The document the index would store for the path (its values, before the library sees them).
  LocalFileDocument MakeDocument(std::string_view path, std::string_view volume_key, std::string_view addin_name) const;

 private:
  void LiveUpdateLoop(LocalFileVolume volume, UsnCursor cursor, std::stop_token token, LiveFailureCallback failure);
  // The live thread's walk of its volume when the journal cannot serve: the cursor moves to where the journal stood
  // before the walk, and the records since then are applied afterwards. Not committed.
  void WalkAgain(const LocalFileVolume& volume, const std::string& why, UsnCursor& cursor,
                 const std::stop_token& token);
  // Makes what was applied up to the cursor durable: the volume's state, then the commit, then the cursor.
  void KeepApplied(const LocalFileVolume& volume, const UsnCursor& cursor);
  void StartFolderWatchers(std::stop_token token, const LiveFailureCallback& failure);
  void RescanLoop(std::chrono::steady_clock::duration interval, std::stop_token token, NoticeCallback notice,
                  FailureCallback failure);
  // Deletions, then additions, of journal records resolved through one snapshot of the volume. Not committed.
  void ApplyChanges(const LocalFileVolume& volume, const std::vector<ChangeRecord>& additions,
                    const std::vector<ChangeRecord>& deletions, const std::stop_token& token);
  platform::LocalVolumeSpec SpecOf(const LocalFileVolume& volume) const;

  std::unique_ptr<LocalFileIndexState> state_;
};

}  // namespace orv::localfiles
