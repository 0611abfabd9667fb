// The directory-backed volume on real folders: the catch-up after a restart records the same changes as the live
// feed does while the volume is open (created, deleted and renamed files, a folder moved to another parent, a
// folder renamed in place, a file replaced under its name), listing only the folders whose times changed; a new
// folder is watched and then listed; skipped folders are not followed; a missing, damaged or foreign state starts
// a new journal, and a position ahead of the journal is lost; a root that goes loses every position, and a folder
// made in its place is followed.
#include "platform/directory_local_volume.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LocalVolumeRules Rules() {
  LocalVolumeRules r;
  r.SkipFolder = [](std::string_view name, bool) { return name == "node_modules"; };
  r.Indexable = [](std::string_view name) {
    return name.size() > 4 && (name.substr(name.size() - 4) == ".pdf" || name.substr(name.size() - 4) == ".txt");
  };
  return r;
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The tree both runs start from; every folder's modification time an hour back, so that none counts as changed
// just after the state was written.
void MakeTree(const fs::path& root) {
  for (const char* folder : {"keep/deep", "a", "m", "n", "r"}) fs::create_directories(root / folder);
  for (const char* file : {"keep/k1.pdf", "keep/deep/k2.pdf", "a/a.pdf", "a/d.pdf", "a/x.pdf", "a/y.pdf", "m/m1.pdf",
                           "r/r1.pdf", "a/notes.bak"})
    Touch(root / file);
  const timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) ::utimensat(AT_FDCWD, e.path().c_str(), past, 0);
  }
  ::utimensat(AT_FDCWD, root.c_str(), past, 0);
}

// The changes of both runs. c.pdf is made first, so that it cannot take the inode of a file removed later.
void Change(const fs::path& root) {
  Touch(root / "a/c.pdf");
  fs::remove(root / "a/d.pdf");
  fs::rename(root / "a/a.pdf", root / "a/b.pdf");
  fs::rename(root / "a/x.pdf", root / "a/y.pdf");  // replaces y.pdf
  fs::rename(root / "m", root / "n/m");
  fs::rename(root / "r", root / "r2");
}

struct FolderTimes {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> times;
  static FolderTimes Of(const fs::path& root) {
    FolderTimes t;
    const auto add = [&](const fs::path& p) {
      struct stat st {};
      ::stat(p.c_str(), &st);
      t.times[std::to_string(st.st_ino)] = {st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                                            st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec};
    };
    add(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory()) add(e.path());
    }
    return t;
  }
  // Folders of `after` whose inode is new or whose times differ from `before`.
  static int Changed(const FolderTimes& before, const FolderTimes& after) {
    int n = 0;
    for (const auto& [inode, times] : after.times) {
      const auto it = before.times.find(inode);
      n += it == before.times.end() || it->second != times;
    }
    return n;
  }
};

std::shared_ptr<DirectoryLocalVolume> OpenVolume(const fs::path& root, const fs::path& state, bool live = true) {
  DirectoryLocalVolume::Options o;
  o.Root = root.string();
  o.Key = "0123456789abcdef";
  o.Rules = Rules();
  o.StateFolder = state;
  o.Live = live;
  return DirectoryLocalVolume::Open(std::move(o));
}

// Waits for a record after `start` (real time bounds only a hang).
bool AwaitRecord(LocalVolume& volume, std::uint64_t id, std::int64_t start) {
  VolumeWakeup wakeup;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, testing::HangBound(), [&] { return done; })) wakeup.Wake();
  });
  // The watchdog ends however the wait does (a lost position throws).
  struct Ending {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& done;
    std::thread& watchdog;
    ~Ending() {
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
      watchdog.join();
    }
  } ending{mu, cv, done, watchdog};
  return volume.WaitForRecord(id, start, wakeup);
}

std::vector<VolumeJournalRecord> ReadFrom(LocalVolume& volume, std::uint64_t id, std::int64_t& position) {
  std::vector<VolumeJournalRecord> out;
  for (;;) {
    VolumeJournalBatch batch;
    try {
      batch = volume.ReadJournal(id, position, 0x3300, 100);
    } catch (const VolumeError& e) {
      if (e.Kind() == VolumeFailure::End) return out;
      throw;
    }
    position = batch.NextUsn;
    if (batch.Records.empty()) return out;
    out.insert(out.end(), batch.Records.begin(), batch.Records.end());
  }
}

// Records from `start` until one named `last` has come (the feed keeps the order of the events).
std::vector<VolumeJournalRecord> ReadUntil(LocalVolume& volume, std::uint64_t id, std::int64_t start,
                                           const std::string& last) {
  std::vector<VolumeJournalRecord> all;
  std::int64_t position = start;
  for (;;) {
    for (auto& r : ReadFrom(volume, id, position)) {
      const bool end = r.Name == last;
      if (!end) all.push_back(std::move(r));
      if (end) return all;
    }
    if (!AwaitRecord(volume, id, position)) {
      ADD_FAILURE() << "no record named " << last;
      return all;
    }
  }
}

// A record as the folder names of the tree see it: (reason, folder or not, name, the parent's path).
using Seen = std::tuple<std::uint32_t, bool, std::string, std::string>;

std::multiset<Seen> AsSeen(LocalVolume& volume, const std::vector<VolumeJournalRecord>& records,
                           std::map<std::uint64_t, std::string> paths) {
  // Folders by reference number, as they are now (departed ones as they were).
  std::unordered_set<std::uint64_t> wanted;
  for (const auto& r : records) wanted.insert(r.ParentFrn);
  const auto snapshot = volume.Snapshot(wanted);
  std::map<std::uint64_t, VolumeEntry> folders;
  for (const auto& e : snapshot) folders[e.Frn] = e;
  const std::function<std::string(std::uint64_t)> path_of = [&](std::uint64_t frn) -> std::string {
    const auto known = paths.find(frn);
    if (known != paths.end()) return known->second;
    const auto f = folders.find(frn);
    if (f == folders.end()) return "?";
    if (f->second.ParentFrn == frn) return "";
    return path_of(f->second.ParentFrn) + "/" + f->second.Name;
  };
  std::multiset<Seen> seen;
  for (const auto& r : records) seen.insert({r.Reason, r.IsDirectory, r.Name, path_of(r.ParentFrn)});
  return seen;
}

// Folder reference numbers by path, before the changes (a moved folder keeps its number).
std::map<std::uint64_t, std::string> FoldersOf(const fs::path& root) {
  const auto frn = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_ino) & kVolumeReferenceMask;
  };
  std::map<std::uint64_t, std::string> paths{{frn(root), ""}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) paths[frn(e.path())] = "/" + fs::relative(e.path(), root).string();
  }
  return paths;
}

// The files the volume's enumeration finds, by path below the root.
std::set<std::string> FilesOf(LocalVolume& volume) {
  std::map<std::uint64_t, VolumeEntry> entries;
  volume.Enumerate(
      [&entries](std::vector<VolumeEntry>&& batch) {
        for (auto& e : batch) entries[e.Frn] = std::move(e);
      },
      {});
  std::set<std::string> files;
  for (const auto& [frn, e] : entries) {
    if (e.IsDirectory) continue;
    std::string path = e.Name;
    for (auto at = entries.find(e.ParentFrn); at != entries.end() && at->second.ParentFrn != at->first;
         at = entries.find(at->second.ParentFrn)) {
      path = at->second.Name + "/" + path;
    }
    files.insert(path);
  }
  return files;
}

// Reads on from the position until it is lost, as a reader of the volume would; false when it is not within ten
// seconds of real time (the volume hung).
bool AwaitLost(LocalVolume& volume, std::uint64_t id, std::int64_t position) {
  try {
    for (;;) {
      ReadFrom(volume, id, position);
      if (!AwaitRecord(volume, id, position)) return false;
    }
  } catch (const VolumeError& e) {
    return e.Kind() == VolumeFailure::PositionLost;
  }
}

TEST(DirectoryLocalVolume, ARootThatGoesLosesEveryPositionAndAFolderMadeInItsPlaceIsFollowed) {
  testing::TempDir dir;
  const fs::path outer = dir / "outer";
  const fs::path root = outer / "tree";
  fs::create_directories(root / "a");
  Touch(root / "a/old.pdf");
  auto volume = OpenVolume(root, dir / "state");
  struct Case {
    const char* how;
    fs::path old;  // where the old root went, if anywhere
    std::function<void()> away;
  };
  const Case cases[] = {
      {"removed", {}, [&] { fs::remove_all(root); }},
      {"moved away", outer / "tree.old", [&] { fs::rename(root, outer / "tree.old"); }},
      {"moved away with the folder above it", dir / "outer.old/tree", [&] {
         fs::rename(outer, dir / "outer.old");
         fs::create_directories(outer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const auto before = volume->QueryJournal();
    c.away();
    // Every reader walks again, and finds nothing there.
    ASSERT_TRUE(AwaitLost(*volume, before.JournalId, before.NextUsn)) << "hung";
    EXPECT_TRUE(FilesOf(*volume).empty());
    EXPECT_NO_THROW(volume->CheckFollowed());
    // The old folder is not followed any more: what is made in it is never recorded.
    if (!c.old.empty()) Touch(c.old / "a/ghost.pdf");
    // A folder of that name again: every reader walks it, and its changes are recorded from then on.
    const auto missing = volume->QueryJournal();
    fs::create_directories(root / "b");
    Touch(root / "b/new.pdf");
    ASSERT_TRUE(AwaitLost(*volume, missing.JournalId, missing.NextUsn)) << "hung";
    EXPECT_EQ(FilesOf(*volume), (std::set<std::string>{"b/new.pdf"}));
    const auto followed = volume->QueryJournal();
    if (!c.old.empty()) Touch(c.old / "a/ghost two.pdf");
    Touch(root / "b/later.pdf");
    std::set<std::string> names;
    for (const auto& r : ReadUntil(*volume, followed.JournalId, followed.NextUsn, "later.pdf")) names.insert(r.Name);
    EXPECT_FALSE(names.count("ghost.pdf") || names.count("ghost two.pdf"));
    fs::remove(root / "b/later.pdf");
    fs::remove(root / "b/new.pdf");
  }
}

TEST(DirectoryLocalVolume, TheCatchUpRecordsWhatTheLiveFeedRecordsAndListsOnlyChangedFolders) {
  const std::multiset<Seen> expected = {
      {kVolumeReasonCreate, false, "c.pdf", "/a"},       {kVolumeReasonDelete, false, "d.pdf", "/a"},
      {kVolumeReasonRenameOld, false, "a.pdf", "/a"},    {kVolumeReasonRenameNew, false, "b.pdf", "/a"},
      {kVolumeReasonRenameOld, false, "x.pdf", "/a"},    {kVolumeReasonDelete, false, "y.pdf", "/a"},
      {kVolumeReasonRenameNew, false, "y.pdf", "/a"},    {kVolumeReasonRenameOld, true, "m", ""},
      {kVolumeReasonRenameNew, true, "m", "/n"},         {kVolumeReasonRenameOld, true, "r", ""},
      {kVolumeReasonRenameNew, true, "r2", ""}};

  testing::TempDir dir;
  // While the volume is closed.
  const fs::path stopped = dir / "stopped";
  MakeTree(stopped);
  std::uint64_t journal_id = 0;
  std::int64_t cursor = 0;
  std::int64_t listed_first = 0;
  {
    auto volume = OpenVolume(stopped, dir / "state1");
    listed_first = volume->FoldersListed();
    const auto data = volume->QueryJournal();
    journal_id = data.JournalId;
    cursor = data.NextUsn;
  }
  EXPECT_EQ(listed_first, 7);  // the first open lists everything
  const auto folders = FoldersOf(stopped);
  const auto before = FolderTimes::Of(stopped);
  Change(stopped);
  const int changed = FolderTimes::Changed(before, FolderTimes::Of(stopped));
  auto reopened = OpenVolume(stopped, dir / "state1");
  EXPECT_EQ(reopened->QueryJournal().JournalId, journal_id);
  EXPECT_EQ(reopened->FoldersListed(), changed);
  EXPECT_LT(changed, 7);  // keep and keep/deep are only statted
  std::int64_t position = cursor;
  const auto caught_up = ReadFrom(*reopened, journal_id, position);
  EXPECT_EQ(AsSeen(*reopened, caught_up, folders), expected);

  // While the volume is open.
  const fs::path running = dir / "running";
  MakeTree(running);
  auto live = OpenVolume(running, dir / "state2");
  const auto live_folders = FoldersOf(running);
  const auto start = live->QueryJournal();
  Change(running);
  Touch(running / "zz end.pdf");
  const auto fed = ReadUntil(*live, start.JournalId, start.NextUsn, "zz end.pdf");
  EXPECT_EQ(AsSeen(*live, fed, live_folders), expected);
  // Only the folders that took new entries were listed: none of these changes brought one.
  EXPECT_EQ(live->FoldersListed(), 7);
}

TEST(DirectoryLocalVolume, ANewFolderIsWatchedThenListedAndSkippedFoldersAreNotFollowed) {
  testing::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  auto volume = OpenVolume(root, dir / "state");
  const auto start = volume->QueryJournal();
  // A tree made outside the volume and moved in: its folders and files are recorded as created.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "inner");
  Touch(outside / "one.pdf");
  Touch(outside / "inner/two.txt");
  Touch(outside / "inner/three.bak");
  fs::rename(outside, root / "arrived");
  fs::create_directories(root / "Node_modules");
  fs::create_directories(root / "node_modules/pkg");
  Touch(root / "node_modules/pkg/readme.txt");
  Touch(root / "zz end.pdf");
  const auto records = ReadUntil(*volume, start.JournalId, start.NextUsn, "zz end.pdf");
  std::set<std::pair<std::uint32_t, std::string>> seen;
  for (const auto& r : records) seen.insert({r.Reason, r.Name});
  const std::set<std::pair<std::uint32_t, std::string>> expected = {{kVolumeReasonRenameNew, "arrived"},
                                                                    {kVolumeReasonCreate, "one.pdf"},
                                                                    {kVolumeReasonCreate, "inner"},
                                                                    {kVolumeReasonCreate, "two.txt"},
                                                                    {kVolumeReasonCreate, "Node_modules"}};
  EXPECT_EQ(seen, expected);
  // Files made in the new folder afterwards arrive through its own watch.
  const std::int64_t next = volume->QueryJournal().NextUsn;
  Touch(root / "arrived/inner/four.pdf");
  const auto later = ReadUntil(*volume, start.JournalId, next, "four.pdf");
  EXPECT_TRUE(later.empty());
}

TEST(DirectoryLocalVolume, ReadingWritesNoStateAndAKeptPositionIsOnDiskFirst) {
  // Writing the whole table at every read would cost a large volume's reader more than its changes do; a reader
  // asks for the state before it stores a position.
  testing::TempDir dir;
  const fs::path root = dir / "root";
  MakeTree(root);
  const fs::path file = dir / "state" / DirectoryLocalVolume::StateFileName("0123456789abcdef");
  auto volume = OpenVolume(root, dir / "state");
  const auto start = volume->QueryJournal();
  const auto on_disk = [&] { return LocalVolumeState::Load(file).value_or(LocalVolumeState{}).NextUsn; };
  const std::int64_t opened = on_disk();
  Touch(root / "a/new.pdf");
  ReadUntil(*volume, start.JournalId, start.NextUsn, "new.pdf");
  const auto now = volume->QueryJournal();
  ASSERT_GT(now.NextUsn, opened);
  EXPECT_EQ(on_disk(), opened);
  volume->KeepPosition(now.JournalId, now.NextUsn);
  EXPECT_GE(on_disk(), now.NextUsn);
}

TEST(DirectoryLocalVolume, AMissingDamagedOrForeignStateStartsANewJournal) {
  testing::TempDir dir;
  const fs::path root = dir / "root";
  MakeTree(root);
  const fs::path state = dir / "state";
  const fs::path file = state / DirectoryLocalVolume::StateFileName("0123456789abcdef");
  VolumeJournalData first;
  {
    auto volume = OpenVolume(root, state, false);
    first = volume->QueryJournal();
  }
  {
    auto volume = OpenVolume(root, state, false);
    const auto again = volume->QueryJournal();
    EXPECT_EQ(again.JournalId, first.JournalId);
    // A position ahead of the journal, as a state older than a saved cursor would leave it, is lost; the journal's
    // own end reads on.
    EXPECT_THROW(volume->ReadJournal(first.JournalId, first.NextUsn + 5, 0x3300, 10), VolumeError);
    try {
      volume->ReadJournal(first.JournalId, first.NextUsn + 5, 0x3300, 10);
    } catch (const VolumeError& e) {
      EXPECT_EQ(e.Kind(), VolumeFailure::PositionLost);
    }
    try {
      volume->ReadJournal(first.JournalId, first.NextUsn, 0x3300, 10);
      ADD_FAILURE();
    } catch (const VolumeError& e) {
      EXPECT_EQ(e.Kind(), VolumeFailure::End);
    }
  }
  std::set<std::uint64_t> ids{first.JournalId};
  const auto reopen_id = [&] { return OpenVolume(root, state, false)->QueryJournal().JournalId; };
  fs::remove(file);
  EXPECT_TRUE(ids.insert(reopen_id()).second) << "missing state";
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x55');
  }
  EXPECT_TRUE(ids.insert(reopen_id()).second) << "damaged state";
  // Another file system at the same place: here another root folder under the same name.
  fs::rename(root, dir / "old root");
  MakeTree(root);
  EXPECT_TRUE(ids.insert(reopen_id()).second) << "another root";
}

}  // namespace
}  // namespace orv::platform
