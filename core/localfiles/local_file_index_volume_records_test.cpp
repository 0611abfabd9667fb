// The index's reading of volume records over the in-memory volume: the enumeration and its path rules (skipped
// folders, extensions, deep chains, chains that do not reach the root), snapshots and resolution of change
// records, the journal's changes under the reason mask, its failures, the cursor files, and the cancel of a
// blocked wait.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/errors.h"
#include "core/localfiles/local_file_index_mft_crawler.h"
#include "core/localfiles/local_file_index_usn_journal.h"
#include "platform/memory_local_volume.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

using Crawler = LocalFileIndexMftCrawler;
using Journal = LocalFileIndexUsnJournal;
using platform::VolumeEntry;

// Each test gets its own layer with one volume at /v and builds the tree through Folder and File,
// which hand out reference numbers in order from 100. Some tests count on that order to name an
// entry by its neighbour's number.
class VolumeRecordsTest : public ::testing::Test {
 protected:
  // volume_ is made from layer_, so layer_ has to stay declared before it.
  VolumeRecordsTest() : volume_(layer_.Add("/v")) {}
  platform::LocalVolumeSpec Spec() const { return {"/v", "k", platform::VolumeRoad::Journal, {}}; }
  // Returns the number of the new folder, to be passed as the parent of what goes into it.
  std::uint64_t Folder(const std::string& name, std::uint64_t parent) {
    volume_->AddEntry({name, next_, parent, true});
    return next_++;
  }
  std::uint64_t File(const std::string& name, std::uint64_t parent) {
    volume_->AddEntry({name, next_, parent, false});
    return next_++;
  }
  // A set, so the comparisons do not depend on the order of the enumeration; a path reported twice
  // would not show here.
  std::set<std::string> Paths() {
    const auto paths = Crawler::EnumeratePaths(layer_, Spec(), nullptr, {});
    return {paths.begin(), paths.end()};
  }
  // Moves the caller's cursor on, so consecutive calls each see only what was journalled in
  // between.
  std::vector<ChangeRecord> Changes(UsnCursor& cursor) {
    auto r = Journal::ReadChanges(layer_, Spec(), cursor);
    EXPECT_TRUE(r.Valid);
    cursor = r.Next;
    return r.Records;
  }
  UsnCursor Now() { return Journal::GetCurrentCursor(layer_, Spec()); }

  platform::MemoryLocalVolumeLayer layer_;
  std::shared_ptr<platform::MemoryLocalVolume> volume_;
  std::uint64_t next_ = 100;
};

// One tree holds both the paths that must appear and each reason for leaving one out, so a single
// comparison covers them all.
TEST_F(VolumeRecordsTest, TheEnumerationKeepsIndexableFilesWhoseChainReachesTheRoot) {
  const std::uint64_t root = volume_->RootFrn();
  const auto users = Folder("Users", root);
  // The folder is made before the file because arguments are evaluated first: Users is 100, Temp
  // 101 and a.pdf 102. The checks below reach Temp as users + 1.
  File("a.pdf", Folder("Temp", users));
  File("b.pdf", Folder("TEMP", users));
  // The skipped name applies to folders, so a file called Temp.pdf is still listed.
  File("Temp.pdf", root);
  File("c.PDF", users);
  File("d.pdf.bak", users);
  File("nodot", users);
  // None of these names has an indexable extension, so none may turn up among the paths.
  for (const char* odd : {"", ".", ".."}) File(odd, users);
  // A chain of 70 folders, d0 to d69, shows that depth alone does not cut a path off.
  std::uint64_t deep = root;
  std::string deep_path = "/v";
  for (int i = 0; i < 70; ++i) {
    deep = Folder("d" + std::to_string(i), deep);
    deep_path += "/d" + std::to_string(i);
  }
  File("deep.txt", deep);
  File("orphan.pdf", 9999);  // its folder is not on the volume
  // The numbers are picked before either folder exists, because each needs the other as its
  // parent.
  const auto x = next_, y = next_ + 1;
  volume_->AddEntry({"x", x, y, true});  // two folders that hold each other
  volume_->AddEntry({"y", y, x, true});
  // AddEntry was called directly, so the counter is moved by hand; otherwise cycle.pdf would get
  // the number of x.
  next_ += 2;
  File("cycle.pdf", x);
  // A folder named "." hides what lies below it, so its file is missing from the expected paths.
  const auto dot_folder = Folder(".", users);
  File("below dot.pdf", dot_folder);

  EXPECT_EQ(Paths(), (std::set<std::string>{"/v/Temp.pdf", "/v/Users/c.PDF", deep_path + "/deep.txt"}));
  // Resolution keeps the stored case; a folder that is not in the snapshot resolves to nothing, and a skipped
  // folder only for ResolvePath.
  const auto snapshot = Crawler::SnapshotEntries(layer_, Spec(), {}, {});
  // The path is built from the parent's number and the given name; New.PDF itself was never added
  // to the volume.
  EXPECT_EQ(Crawler::ResolvePath("New.PDF", users, snapshot, "/v"), "/v/Users/New.PDF");
  EXPECT_FALSE(Crawler::ResolvePath("gone.pdf", 5555, snapshot, "/v"));
  // The folder x is in a cycle that never meets the root, so the walk has to end with no path
  // instead of running on.
  EXPECT_FALSE(Crawler::ResolvePath("n.pdf", x, snapshot, "/v"));
  EXPECT_FALSE(Crawler::ResolvePath("n.pdf", users + 1, snapshot, "/v"));  // in Temp
  // The same parent as in the line before, but ChainPath does not apply the skipped names and
  // gives the full path.
  EXPECT_EQ(Crawler::ChainPath("n.pdf", users + 1, snapshot, "/v"), "/v/Users/Temp/n.pdf");
  // A root of "/" already ends in a slash, and the path must not begin with two.
  EXPECT_EQ(Crawler::ResolvePath("top.pdf", root, snapshot, "/"), "/top.pdf");
}

// Folders come along unasked because paths are resolved through them, while a file is held only if
// its number is in the wanted set.
TEST_F(VolumeRecordsTest, SnapshotsHoldEveryFolderAndTheWantedFiles) {
  const auto docs = Folder("Docs", volume_->RootFrn());
  const auto wanted = File("wanted.pdf", docs);
  File("other.pdf", docs);
  const auto snapshot = Crawler::SnapshotEntries(layer_, Spec(), {wanted}, {});
  EXPECT_EQ(snapshot.size(), 3u);  // the root, Docs and wanted.pdf
  EXPECT_TRUE(snapshot.count(wanted));
  EXPECT_TRUE(snapshot.count(docs));
}

// An empty volume is a normal result with progress reported, whereas one that cannot be read
// throws or answers no, depending on the call.
TEST_F(VolumeRecordsTest, AVolumeWithoutIndexableFilesAndVolumesThatCannotBeRead) {
  const auto a = Folder("a", volume_->RootFrn());
  Folder("b", a);
  File("notes.bak", a);
  std::vector<std::int32_t> progress;
  EXPECT_TRUE(Crawler::EnumeratePaths(layer_, Spec(), [&](std::int32_t n) { progress.push_back(n); }, {}).empty());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 3);  // the folders read, the root among them

  const LocalFileVolume followed = LocalFileVolumes::Make("/v");
  EXPECT_EQ(Crawler::GetNtfsDrives({followed}, layer_).size(), 1u);
  // The volume stays in the layer but is no longer followed, and /none was never added; both have
  // to be left out.
  volume_->SetFollowed(false);
  EXPECT_TRUE(Crawler::GetNtfsDrives({followed, LocalFileVolumes::Make("/none")}, layer_).empty());
  try {
    Crawler::EnumeratePaths(layer_, Spec(), nullptr, {});
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "Volume /v: is not NTFS (error 95).");
  }
  // The volume is still not followed at this point, yet the text expected below is that of the
  // open, which fails first.
  layer_.Deny("/v", true);
  EXPECT_FALSE(Journal::CanOpenVolume(layer_, Spec()));
  try {
    Crawler::EnumeratePaths(layer_, Spec(), nullptr, {});
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "Cannot open volume /v: (error 13). Permission denied");
  }
  EXPECT_THROW(Journal::GetCurrentCursor(layer_, Spec()), base::InvalidOperationError);
  // ReadChanges turns the failed open into a result that is not Valid, where GetCurrentCursor just
  // above throws.
  EXPECT_FALSE(Journal::ReadChanges(layer_, Spec(), {1, 1}).Valid);
}

// Goes from a quiet journal through masked and mixed records to journals that can no longer be
// read; the steps share one volume and build on each other.
TEST_F(VolumeRecordsTest, ChangesUnderTheReasonMask) {
  const std::uint64_t root = volume_->RootFrn();
  UsnCursor cursor = Now();
  // Nothing happened: the same cursor comes back.
  EXPECT_TRUE(Changes(cursor).empty());
  EXPECT_EQ(cursor, Now());
  // Writes into files are outside the mask: nothing, and the cursor moves past them.
  volume_->Journal(0x2, false, "a.pdf", 200, root);
  volume_->Journal(0x1, false, "a.pdf", 200, root);
  EXPECT_TRUE(Changes(cursor).empty());
  // Although no record came back, the cursor has reached the journal's end, so these writes are
  // not read a second time.
  EXPECT_EQ(cursor, Now());

  struct Case {
    std::uint32_t reason;
    bool is_directory;
    std::string name;
  };
  // The number 300 and the parent are the same throughout, so only reason, kind and name decide. A
  // rename from c.pdf to c.bak shows just its old name, like a file leaving the index, and one
  // from d.bak to d.pdf just its new name.
  const std::vector<Case> journal = {{0x1000, false, "a.pdf"},         {0x2000, false, "b.pdf"},
                                     {0x1000, false, "c.pdf"},         {0x2000, false, "c.bak"},
                                     {0x1000, false, "d.bak"},         {0x2000, false, "d.pdf"},
                                     {0x200 | 0x1000, false, "e.pdf"}, {0x1000 | 0x2000, false, "f.pdf"},
                                     {0x100, true, "folder.bak"},      {0x100, false, ""},
                                     {0x100, true, "."},               {0x100 | 0x2, false, "g.txt"}};
  for (const auto& c : journal) volume_->Journal(c.reason, c.is_directory, c.name, 300, root);
  // Nine of the twelve records remain, in journal order: c.bak and d.bak lack an indexable
  // extension and one record has no name. The folders "folder.bak" and "." stay because folders
  // are not judged by extension.
  const std::vector<ChangeRecord> expected = {
      {"a.pdf", 300, root, ChangeKind::RenameOld, false}, {"b.pdf", 300, root, ChangeKind::RenameNew, false},
      {"c.pdf", 300, root, ChangeKind::RenameOld, false}, {"d.pdf", 300, root, ChangeKind::RenameNew, false},
      {"e.pdf", 300, root, ChangeKind::Deleted, false},   {"f.pdf", 300, root, ChangeKind::RenameOld, false},
      {"folder.bak", 300, root, ChangeKind::Created, true}, {".", 300, root, ChangeKind::Created, true},
      {"g.txt", 300, root, ChangeKind::Created, false}};
  EXPECT_EQ(Changes(cursor), expected);

  // A journal made anew, or one that wrapped past the cursor, cannot be read from it.
  const UsnCursor before = cursor;
  volume_->Create("h.pdf", 301, root);
  volume_->WrapJournal(Now().NextUsn);
  EXPECT_FALSE(Journal::ReadChanges(layer_, Spec(), before).Valid);
  EXPECT_FALSE(Journal::WaitForChanges(layer_, Spec(), before, {}));
  // Taken after the wrap, so this position is readable until the journal gets its new id; the id
  // alone makes it stale.
  const UsnCursor current = Now();
  volume_->RecreateJournal(9);
  auto stale = Journal::ReadChanges(layer_, Spec(), current);
  EXPECT_FALSE(stale.Valid);
  // The stale cursor comes back unchanged and is not silently moved to the new journal.
  EXPECT_EQ(stale.Next, current);
  EXPECT_FALSE(Journal::WaitForChanges(layer_, Spec(), current, {}));
  volume_->SetJournalActive(false);
  try {
    Journal::GetCurrentCursor(layer_, Spec());
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "USN journal is not active on /v:. No data available");
  }

  struct Flags {
    std::uint32_t reason;
    ChangeKind kind;
  };
  // Tries the order of precedence directly: 0x200 with 0x2000 is a deletion, 0x1000 with 0x2000
  // the old name, and 0 falls through to Created.
  for (const auto& f : {Flags{0x100, ChangeKind::Created}, Flags{0x200 | 0x2000, ChangeKind::Deleted},
                        Flags{0x1000 | 0x2000, ChangeKind::RenameOld}, Flags{0x2000, ChangeKind::RenameNew},
                        Flags{0, ChangeKind::Created}})
    EXPECT_EQ(Journal::ReasonFromFlags(f.reason), f.kind) << f.reason;
}

TEST_F(VolumeRecordsTest, CursorFilesHoldSixteenBytes) {
  testing::TempDir dir;
  // The id has high bits set in several bytes, which shows up any sign extension when the bytes
  // are joined again, and the position needs more than 32 bits.
  const UsnCursor cursor{0xFEDCBA9876543210ull, 1234567890123};
  Journal::SaveCursor(dir.path(), "0011223344556677", cursor);
  EXPECT_EQ(Journal::CursorPath(dir.path(), "0011223344556677").filename(), "usn_cursor_0011223344556677.bin");
  EXPECT_EQ(std::filesystem::file_size(Journal::CursorPath(dir.path(), "0011223344556677")), 16u);
  UsnCursor loaded;
  ASSERT_TRUE(Journal::TryLoadCursor(dir.path(), "0011223344556677", loaded));
  EXPECT_EQ(loaded, cursor);
  // Eight bytes are half a cursor. The temporary stream closes at the end of the statement, so the
  // bytes are in the file before the load.
  std::ofstream(Journal::CursorPath(dir.path(), "short"), std::ios::binary) << "12345678";
  EXPECT_FALSE(Journal::TryLoadCursor(dir.path(), "short", loaded));
  EXPECT_FALSE(Journal::TryLoadCursor(dir.path(), "missing", loaded));
}

TEST_F(VolumeRecordsTest, StoppingABlockedWaitWakesItOnceAndLeavesTheVolumeUsable) {
  const UsnCursor cursor = Now();
  std::stop_source stop;
  // Starts as true, so the false expected below can only have come from the wait.
  bool answered = true;
  std::thread waiter([&] { answered = Journal::WaitForChanges(layer_, Spec(), cursor, stop.get_token()); });
  while (volume_->Waiting() == 0) std::this_thread::yield();
  // The loop above has seen the waiter blocked, so the stop meets a wait in progress and not one
  // yet to begin.
  stop.request_stop();
  // The join also makes it sound to read answered here, since the other thread has finished
  // writing it.
  waiter.join();
  EXPECT_FALSE(answered);
  EXPECT_EQ(volume_->WaitsWoken(), 1);
  // The next wait on the same volume blocks until a record comes, and answers true.
  std::thread again([&] { answered = Journal::WaitForChanges(layer_, Spec(), cursor, {}); });
  while (volume_->Waiting() == 0) std::this_thread::yield();
  // This record ends the second wait; its empty token can never stop, and the count of woken waits
  // therefore stays at 1.
  volume_->Create("a.pdf", 400, volume_->RootFrn());
  again.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(volume_->WaitsWoken(), 1);
}

}  // namespace
}  // namespace orv::localfiles
