/*
 * Drives the on-disk index cache through its static calls inside a temporary folder and checks
 * file names, sidecar text, trim results and log output. The cache keeps its clock, limits, log
 * callback, remembered documents and trim count for the whole process, so the fixture installs a
 * manual clock before each test and undoes the settings afterwards. Helpers create files with
 * exact sizes and last-write times, counted in 100-nanosecond ticks, because trimming depends on
 * both. Work handed to background threads has to be waited for before its results are compared.
 */
#include "viewer/core/word_document_index_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/errors.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Nanoseconds divided by 100 are ticks since the Unix epoch, and the constant shifts them to the
// origin the file stamps use. One second after the epoch gives kUnixEpochUtcTicks + 10,000,000.
std::int64_t Ticks(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100 +
         kUnixEpochUtcTicks;
}

// The inverse of Ticks: the quotient gives whole seconds and the remainder times 100 the
// nanoseconds, so 15,000,000 ticks past the epoch become 1 s and 500,000,000 ns. Ticks before the
// epoch can leave a negative nanosecond part, which utimensat rejects.
void SetTime(const fs::path& path, std::int64_t ticks) {
  const std::int64_t unix_ticks = ticks - kUnixEpochUtcTicks;
  // UTIME_OMIT leaves the access time as it is, so only the last-write time changes.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(unix_ticks / kTicksPerSecond),
                              static_cast<long>(unix_ticks % kTicksPerSecond) * 100}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file of `size` bytes (sparse) with the given last-write time.
void MakeFile(const fs::path& path, std::int64_t size, std::int64_t ticks) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  // This has to come last, since resizing the file sets its last-write time to the present.
  SetTime(path, ticks);
}

// The file must exist, because the stamp is dereferenced directly.
std::int64_t LastWrite(const fs::path& path) { return ReadFileStamp(path.string())->LastWriteUtcTicks; }

// Paths are relative to the folder and include subfolders, so comparing the whole set also reveals
// files a test did not expect, such as temporary ones.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(e.path(), folder).string());
  }
  return names;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class WordDocumentIndexCacheTest : public ::testing::Test {
 protected:
  // The cache shares ownership of this clock, so advancing clock_ in a test moves the time the
  // cache sees.
  void SetUp() override { WordDocumentIndexCache::SetClock(clock_); }
  void TearDown() override {
    // Waiting comes first, so that a trim still running finishes with the clock, callback and
    // limits of the test that started it.
    WordDocumentIndexCache::WaitForTrims();
    WordDocumentIndexCache::SetClock(nullptr);
    WordDocumentIndexCache::SetLogCallback({});
    WordDocumentIndexCache::SetDefaultLimits({});
  }

  std::int64_t Now() const { return Ticks(clock_->UtcNow()); }

  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it. Nothing creates the folder here: a test or
  // the first save does.
  fs::path cache_ = dir_ / "cache";
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
};

TEST_F(WordDocumentIndexCacheTest, NamesHashTheFullPathAsGiven) {
  // The expected name is a literal, so a change to the hash or its input fails here. Index files
  // already on disk would no longer be found under a new name.
  EXPECT_EQ(WordDocumentIndexCacheLocation::IndexFileName("/docs/Book.docx"),
            "506dac83bc306b28ebe7dd3dd7fc38d3.wordindex");
  const std::string upper = WordDocumentIndexCacheLocation::IndexPathFor("/docs/Book.docx", cache_.string());
  const std::string lower = WordDocumentIndexCacheLocation::IndexPathFor("/docs/book.docx", cache_.string());
  EXPECT_EQ(upper, (cache_ / "506dac83bc306b28ebe7dd3dd7fc38d3.wordindex").string());
  EXPECT_NE(upper, lower);
  // IndexPathFor also remembers which document an index path belongs to; the hash in the name
  // cannot be turned back into a path.
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(upper), "/docs/Book.docx");
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(lower), "/docs/book.docx");

  // The full path: relative paths are made absolute, dot segments folded.
  const std::string relative = WordDocumentIndexCacheLocation::IndexPathFor("some/./doc.rtf", cache_.string());
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(relative), (fs::current_path() / "some/doc.rtf").string());

  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv runs, because the pointer from getenv may no longer be valid
  // after the variable changes.
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  // The variable is read on this call, not once at start-up, or the value just set would have no
  // effect.
  EXPECT_EQ(WordDocumentIndexCacheLocation::DefaultFolder(), (dir_ / "Orvanel" / "RoveDizIzur").string());
  EXPECT_EQ(fs::path(WordDocumentIndexCacheLocation::IndexPathFor("/docs/Book.docx")).parent_path(),
            dir_ / "Orvanel" / "RoveDizIzur");
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(WordDocumentIndexCacheTest, RemembersTheLast64Documents) {
  const std::string base = (dir_ / "r").string();
  // 65 different keys go into a memory of 64, so exactly one must drop out. Storing r0 again at i
  // == 1 does not make it newer: r64 still pushes out r0, while r1 stays.
  for (int i = 0; i < 65; ++i) {
    WordDocumentIndexCache::RememberDocument(base + std::to_string(i), "doc" + std::to_string(i));
    if (i == 1) WordDocumentIndexCache::RememberDocument(base + "0", "again");  // keeps its place
  }
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(base + "0"), std::nullopt);
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(base + "1"), "doc1");
  EXPECT_EQ(WordDocumentIndexCache::RememberedDocumentOf(base + "64"), "doc64");
}

TEST_F(WordDocumentIndexCacheTest, SaveWritesSidecarAndIndexAndTrimsAtMostEveryTenMinutes) {
  const fs::path source = dir_ / "Book.rtf";
  WriteText(source, "{\\rtf1 hello}");
  // An hour-old source makes its recorded time differ from the time of saving, so the sidecar
  // check below can tell the two apart.
  SetTime(source, Now() - 3600 * kTicksPerSecond);
  const std::string index = WordDocumentIndexCacheLocation::IndexPathFor(source.string(), cache_.string());

  // The count runs on across tests in one process, so only differences from this starting value
  // are compared.
  const std::int64_t trims = WordDocumentIndexCache::StartedTrimCount();
  const auto write = [](BinaryWriter& w) {
    w.WriteInt32(7);
    w.WriteString("ORTEST");
  };
  ASSERT_TRUE(WordDocumentIndexCache::Save(index, write));  // the source remembered by IndexPathFor
  WordDocumentIndexCache::WaitForTrims();
  EXPECT_EQ(WordDocumentIndexCache::StartedTrimCount(), trims + 1);
  // The sidecar holds three lines: the source path, its size in bytes (the text above is 13 long)
  // and its last-write ticks.
  EXPECT_EQ(ReadText(index + ".source"), source.string() + "\n13\n" +
                                             std::to_string(Now() - 3600 * kTicksPerSecond) + "\n");
  std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(index);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadInt32(), 7);
  EXPECT_EQ(reader->ReadString(), "ORTEST");
  // Exactly two names means the save left no temporary file behind.
  EXPECT_EQ(Names(cache_), (std::set<std::string>{fs::path(index).filename().string(),
                                                   fs::path(index).filename().string() + ".source"}));

  // Nine minutes after the first trim a save starts none. Two more make eleven, past the
  // ten-minute interval, so the next save starts one; the save in between did not restart the
  // interval.
  clock_->Advance(9min);
  ASSERT_TRUE(WordDocumentIndexCache::Save(index, write, source.string()));
  EXPECT_EQ(WordDocumentIndexCache::StartedTrimCount(), trims + 1);
  clock_->Advance(2min);
  ASSERT_TRUE(WordDocumentIndexCache::Save(index, write, source.string()));
  EXPECT_EQ(WordDocumentIndexCache::StartedTrimCount(), trims + 2);
  WordDocumentIndexCache::WaitForTrims();

  // MarkUsed never repeats a trim of a folder trimmed before; it sets the time and hands the value back.
  clock_->Advance(1h);
  // An hour exceeds the interval, so a save would trim here. The new last-write time is what marks
  // the index as recently used when a trim picks what to keep.
  EXPECT_EQ(WordDocumentIndexCache::MarkUsed(index, std::string("value")), "value");
  EXPECT_EQ(LastWrite(index), Now());
  EXPECT_EQ(WordDocumentIndexCache::StartedTrimCount(), trims + 2);
  // Even with the index file gone, the value comes back and nothing is thrown.
  fs::remove(index);
  EXPECT_EQ(WordDocumentIndexCache::MarkUsed(index, 42), 42);
}

TEST_F(WordDocumentIndexCacheTest, SaveSoonWritesOffTheCallingThreadWhileBackgroundWritesAreOn) {
  // With limits disabled, saves schedule no trim, so the only background threads here are those of
  // the writes.
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  const std::string index = (cache_ / "soon.wordindex").string();
  const auto caller = std::this_thread::get_id();
  std::thread::id writer_thread;
  const auto write = [&writer_thread](BinaryWriter& w) {
    writer_thread = std::this_thread::get_id();
    w.WriteString("ORSOON");
  };
  // Off (tools, format tests): at once, on the caller's thread.
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(index, write));
  EXPECT_EQ(writer_thread, caller);
  // On (the viewer bridge's choice, counted): on a thread of its own; the index is there once the write ends.
  WordDocumentIndexCache::SetBackgroundWrites(true);
  WordDocumentIndexCache::SetBackgroundWrites(true);
  WordDocumentIndexCache::SetBackgroundWrites(false);
  // Removing the first result ensures that the index read below comes from the background write.
  fs::remove(index);
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(index, write));
  // The wait also orders the other thread's assignment to writer_thread before the read below;
  // without it the two would race.
  WordDocumentIndexCache::WaitForWrites();
  EXPECT_NE(writer_thread, caller);
  std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(index);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadString(), "ORSOON");
  // A failure there is logged, not thrown.
  std::vector<std::string> logged;
  WordDocumentIndexCache::SetLogCallback(
      [&](base::LogLevel, const std::string& text, const std::exception*) { logged.push_back(text); });
  // The call still returns true: it reports that the write was taken on, and the failure shows up
  // only in the log.
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(index, [](BinaryWriter&) {
    throw base::InvalidDataError("Index offsets must not decrease.");
  }));
  WordDocumentIndexCache::WaitForWrites();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("was not written: Index offsets must not decrease."), std::string::npos);
  // The count falls back to zero, which returns SaveSoon to the calling thread. Clearing
  // writer_thread first makes the last comparison depend on this write alone.
  WordDocumentIndexCache::SetBackgroundWrites(false);
  writer_thread = {};
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(index, write));
  EXPECT_EQ(writer_thread, caller);
}

// An index whose write waits until the test lets it go, so that the test sees the write while it runs.
struct HeldIndex {
  // A shared future can be waited on from a const method and more than once, and get() on a plain
  // one would use it up.
  std::shared_future<void> release;
  void Write(BinaryWriter& w) const {
    release.wait();
    w.WriteString("ORHELD");
  }
};

TEST_F(WordDocumentIndexCacheTest, AReopenGetsTheIndexABackgroundWriteIsWritingAndTheFileOnceWritten) {
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  const std::string path = (cache_ / "held.wordindex").string();
  std::promise<void> release;
  const auto index = std::make_shared<const HeldIndex>(HeldIndex{release.get_future().share()});
  // Off, the write is done at once and nothing stays in memory.
  std::promise<void> done;
  // The promise is fulfilled beforehand because this write runs on the test's own thread, which
  // would otherwise wait for itself forever.
  done.set_value();
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(
      path, std::make_shared<const HeldIndex>(HeldIndex{done.get_future().share()})));
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<HeldIndex>(path), nullptr);

  WordDocumentIndexCache::SetBackgroundWrites(true);
  // The synchronous save above created this file, so it has to go before its absence can show that
  // the held write is unfinished.
  fs::remove(path);
  ASSERT_TRUE(WordDocumentIndexCache::SaveSoon(path, index));
  // While it runs: the same object, for its own type and path only.
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<HeldIndex>(path), index);
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<std::string>(path), nullptr);
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<HeldIndex>(path + "x"), nullptr);
  // The path stays empty during the write, so a reader cannot find a half-written index there.
  EXPECT_FALSE(fs::exists(path));
  release.set_value();
  WordDocumentIndexCache::WaitForWrites();
  // Once written, the file is what a reopen reads.
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<HeldIndex>(path), nullptr);
  std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadString(), "ORHELD");
  WordDocumentIndexCache::SetBackgroundWrites(false);
}

TEST_F(WordDocumentIndexCacheTest, FailedSavesReturnFalseAndLeaveNothingBehind) {
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  std::vector<std::string> log;
  std::vector<base::LogLevel> levels;
  WordDocumentIndexCache::SetLogCallback([&](base::LogLevel level, const std::string& text, const std::exception* e) {
    // Each failure logged in this test must carry its exception.
    EXPECT_NE(e, nullptr);
    log.push_back(text);
    levels.push_back(level);
  });
  const auto ok = [](BinaryWriter& w) { w.WriteInt32(1); };

  // A file stands where the folder should be (a read-only folder proves nothing to root).
  fs::create_directories(cache_);
  WriteText(cache_ / "blocker", "x");
  // A folder cannot be created beneath a regular file, so the save fails before the writer
  // matters.
  EXPECT_FALSE(WordDocumentIndexCache::Save((cache_ / "blocker" / "sub" / "a.wordindex").string(), ok));

  const std::string index = (cache_ / "b.wordindex").string();
  // The writer fails after four bytes, so there is partial output to clear away.
  EXPECT_FALSE(WordDocumentIndexCache::Save(index, [](BinaryWriter& w) {
    w.WriteInt32(1);
    throw base::IoError("disk gone");
  }));
  // Both I/O failures so far returned false without a log entry, unlike the data and argument
  // errors that follow.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(WordDocumentIndexCache::Save(index, [](BinaryWriter& w) {
    w.WriteInt32(1);
    throw base::InvalidDataError("Index: bad state.");
  }));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Index: bad state."), std::string::npos) << log[0];
  // The same index failing again (as on every open of its document) is no new warning; another index is.
  EXPECT_FALSE(WordDocumentIndexCache::Save(index, [](BinaryWriter&) { throw base::ArgumentError("bad"); }));
  EXPECT_FALSE(WordDocumentIndexCache::Save((cache_ / "c.wordindex").string(),
                                            [](BinaryWriter&) { throw base::ArgumentError("bad"); }));
  // In order: the first failure of b, its repeat at Debug although the error type differs, and the
  // first failure of c.
  EXPECT_EQ(levels, (std::vector{base::LogLevel::Warning, base::LogLevel::Debug, base::LogLevel::Warning}));
  // Cancellation is the exception to returning false: it passes through to the caller.
  EXPECT_THROW(WordDocumentIndexCache::Save(index, [](BinaryWriter&) { throw base::OperationCancelled(); }),
               base::OperationCancelled);
  // Only the file made by the test remains, so every failed save, the cancelled one included,
  // removed its temporary file and sidecar.
  EXPECT_EQ(Names(cache_), std::set<std::string>{"blocker"});
}

TEST_F(WordDocumentIndexCacheTest, TrimKeepsTheMostRecentlyUsedWithinTheLimits) {
  fs::create_directories(cache_);
  for (int i = 0; i < 600; ++i) {
    // File i is 600 - i seconds old, so 1000 is the oldest and 1599 the newest.
    MakeFile(cache_ / (std::to_string(1000 + i) + ".wordindex"), 1024, Now() - (600 - i) * kTicksPerSecond);
  }
  const WordIndexCacheTrimResult result = WordDocumentIndexCache::Trim(cache_.string());
  // The first three fields are the entries kept, their bytes and those removed for the limits.
  // With 600 files and 500 allowed, 1000 to 1099 go and 1100 is the oldest left.
  EXPECT_EQ(result, (WordIndexCacheTrimResult{500, 500 * 1024, 100, 0, 0, 0})) << result.ToString();
  EXPECT_FALSE(fs::exists(cache_ / "1099.wordindex"));
  EXPECT_TRUE(fs::exists(cache_ / "1100.wordindex"));

  // A large index of a document just opened stays under the default limits, beside the others; under a byte limit
  // it stays alone, the newest, while the older entries go.
  MakeFile(cache_ / "big.wordindex", 26 * 1024 * 1024, Now());
  const WordIndexCacheTrimResult second = WordDocumentIndexCache::Trim(cache_.string());
  // 501 entries are one too many, so 1100 goes, leaving 499 small files and the big one.
  EXPECT_EQ(second, (WordIndexCacheTrimResult{500, 26 * 1024 * 1024 + 499 * 1024, 1, 0, 0, 0})) << second.ToString();
  EXPECT_TRUE(fs::exists(cache_ / "big.wordindex"));
  EXPECT_FALSE(fs::exists(cache_ / "1100.wordindex"));
  WordIndexCacheLimits limits;
  // The big index alone exceeds 16 MiB, yet the newest entry is kept whatever its size; the 499
  // others are removed.
  limits.MaxBytes = 16 * 1024 * 1024;
  const WordIndexCacheTrimResult third = WordDocumentIndexCache::Trim(cache_.string(), limits);
  EXPECT_EQ(third, (WordIndexCacheTrimResult{1, 26 * 1024 * 1024, 499, 0, 0, 0})) << third.ToString();
  EXPECT_EQ(Names(cache_), std::set<std::string>{"big.wordindex"});

  // A folder that does not exist gives an empty result, not an error.
  EXPECT_EQ(WordDocumentIndexCache::Trim((dir_ / "missing").string()), WordIndexCacheTrimResult{});
}

TEST_F(WordDocumentIndexCacheTest, DefaultByteBudgetIsATenthOfTheFreeSpaceAndTheIndexes) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  // The budget never falls below 512 MiB: a tenth of 1000 + 3000 MiB would be just 400. Above that
  // the tenth counts, as in (80,000 + 2,000) / 10 = 8,200.
  EXPECT_EQ(WordDocumentIndexCache::DefaultByteBudget(0, 0), 512 * kMiB);
  EXPECT_EQ(WordDocumentIndexCache::DefaultByteBudget(1000 * kMiB, 3000 * kMiB), 512 * kMiB);
  EXPECT_EQ(WordDocumentIndexCache::DefaultByteBudget(80'000 * kMiB, 2'000 * kMiB), 8'200 * kMiB);
  // A negative first argument counts as zero. Adding -1 byte to the sum would round the result
  // down to one byte less than 600 MiB.
  EXPECT_EQ(WordDocumentIndexCache::DefaultByteBudget(-1, 6'000 * kMiB), 600 * kMiB);
}

TEST_F(WordDocumentIndexCacheTest, TrimRemovesStaleEntriesAndOldLeftovers) {
  fs::create_directories(cache_);
  fs::create_directories(dir_ / "docs");
  // Two hours is old enough for leftovers to be removed, while the thirty minutes used below is
  // not.
  const std::int64_t old = Now() - 2 * 3600 * kTicksPerSecond;
  const auto entry = [&](const std::string& name, const std::string& sidecar) {
    MakeFile(cache_ / (name + ".wordindex"), 100, old);
    WriteText(cache_ / (name + ".wordindex.source"), sidecar);
  };
  // Changed after indexing: stale, both files go.
  const fs::path changed = dir_ / "docs" / "changed.docx";
  WriteText(changed, "now longer");
  // The recorded time matches and only the size differs, 5 against 10 bytes, so a size mismatch is
  // enough to make an entry stale.
  entry("changed", changed.string() + "\n5\n" + std::to_string(LastWrite(changed)) + "\n");
  // Unchanged (numbers with spaces and a sign): kept.
  const fs::path same = dir_ / "docs" / "same.docx";
  WriteText(same, "12345");
  entry("same", same.string() + "\n 5 \n+" + std::to_string(LastWrite(same)) + "\n");
  // Deleted from a folder that is still there: stale. In a folder that is gone: kept.
  entry("deleted", (dir_ / "docs" / "gone.docx").string() + "\n5\n1\n");
  // A missing folder may be a drive that is not mounted at the moment, so the missing document
  // does not count as deleted.
  entry("unmounted", (dir_ / "no-such-drive" / "x.docx").string() + "\n5\n1\n");
  // A sidecar that is not three lines of numbers says nothing.
  entry("garbled", changed.string() + "\nfive\n");
  // Leftovers: temporary files and a sidecar without its index, young and old.
  MakeFile(cache_ / "a.wordindex.k3j4h5g6.tmp", 10, Now() - 30 * 60 * kTicksPerSecond);
  MakeFile(cache_ / "b.wordindex.k3j4h5g6.tmp", 10, old);
  MakeFile(cache_ / "c.wordindex.source", 10, old);
  MakeFile(cache_ / "d.wordindex.source", 10, Now());
  MakeFile(cache_ / "other.tmp", 10, old);  // not ours
  MakeFile(cache_ / ".wordindex.tmp", 10, old);  // ".wordindex" must come after the first character

  const WordIndexCacheTrimResult result = WordDocumentIndexCache::Trim(cache_.string());
  // Three indexes of 100 bytes stay and none exceeds the limits. Two are stale (changed, deleted)
  // and two leftovers go (the old b temporary file and the c sidecar).
  EXPECT_EQ(result, (WordIndexCacheTrimResult{3, 300, 0, 2, 2, 0})) << result.ToString();
  EXPECT_EQ(Names(cache_), (std::set<std::string>{
                               "same.wordindex", "same.wordindex.source", "unmounted.wordindex",
                               "unmounted.wordindex.source", "garbled.wordindex", "garbled.wordindex.source",
                               "a.wordindex.k3j4h5g6.tmp", "d.wordindex.source", "other.tmp", ".wordindex.tmp"}));
}

TEST_F(WordDocumentIndexCacheTest, ScheduledTrimRunsInTheBackgroundWithTheDefaultLimits) {
  fs::create_directories(cache_);
  // A date this far back makes the three files older than the index saved below.
  const std::int64_t long_ago = Ticks(std::chrono::sys_days(std::chrono::year(2001) / 1 / 1));
  for (int i = 0; i < 3; ++i) MakeFile(cache_ / ("old" + std::to_string(i) + ".wordindex"), 10, long_ago + i);
  // Set before the save, because the trim it schedules works with the default limits. With room
  // for one entry, only the newest survives.
  WordDocumentIndexCache::SetDefaultLimits({.MaxEntries = 1});
  const std::string index = (cache_ / "new.wordindex").string();
  ASSERT_TRUE(WordDocumentIndexCache::Save(index, [](BinaryWriter& w) { w.WriteByte(1); }));
  WordDocumentIndexCache::WaitForTrims();
  EXPECT_EQ(Names(cache_), std::set<std::string>{"new.wordindex"});

  // Disabled limits schedule nothing.
  WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
  // The result is false even though this folder has not been trimmed before.
  EXPECT_FALSE(WordDocumentIndexCache::ScheduleTrim((dir_ / "elsewhere").string(), true));
}

}  // namespace
}  // namespace orv::viewer
