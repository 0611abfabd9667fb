/*
 * Builds small SQLite files in a temporary folder and checks the stamp, the worded change reasons,
 * the readiness verdicts and the build-reason time against exact strings. Exec creates and fills
 * real databases, WriteFile puts raw bytes down, and SetAge then moves a file's modification time,
 * so it has to follow the write. Header fakes just the header page that the readiness check reads.
 * The DescribeChange and readiness tests are tables of cases run in a loop; the readiness loop
 * empties its folder before each case, so that one case's side files cannot decide the next.
 */
#include "core/library/seforim_db_content_fingerprint.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/library/index_build_reason.h"
#include "core/library/seforim_db_readiness.h"
#include "core/library/seforim_db_schema.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

// sqlite3_open creates the file when it is absent, so the first call for a path also makes the
// database. ASSERT_EQ returns from this helper alone: a failure marks the test as failed, but the
// caller runs on.
void Exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The text is copied before sqlite3_free releases it, and the result is asserted after the
  // close, so a failing statement leaves no open handle on the file.
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Sets the file's modification time to now + offset seconds.
void SetAge(const fs::path& p, int seconds_ago) {
  // The argument counts backwards from now: 60 gives a file one minute old, and -600 gives one
  // dated ten minutes ahead.
  const time_t t = time(nullptr) - seconds_ago;
  // Access and modification time are both set to the same moment.
  utimbuf times{t, t};
  ASSERT_EQ(utime(p.c_str(), &times), 0) << p;
}

// The temporary stream is flushed and closed at the end of the statement, so a SetAge that follows
// is not undone by a late write.
void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Covers content kept in line itself and content kept in line_content, first empty and then
// filled, followed by a missing file and a file that is no database.
TEST(SeforimDbContentFingerprint, StampOfBothSchemaShapesAndTheReleaseFile) {
  testing::TempDir dir;
  const auto inline_db = dir / "Inline.db";
  Exec(inline_db,
       "CREATE TABLE book (id INTEGER PRIMARY KEY); CREATE TABLE line (id INTEGER PRIMARY KEY, content TEXT);"
       "INSERT INTO book VALUES (3), (9); INSERT INTO line VALUES (5, 'abc'), (12, 'hello');");
  std::string schema_version;
  {
    const std::string stamp = SeforimDbContentFingerprint::Compute(inline_db.string(), "fts11");
    // The number after "schema=" is left open: the test pins the text before it and the text from
    // "|line=" on, but not the value between.
    const std::string head = "fts11|c1|" + SeforimDbContentFingerprint::LowerInvariant(inline_db.string()) + "|schema=";
    ASSERT_EQ(stamp.rfind(head, 0), 0u) << stamp;
    EXPECT_EQ(stamp.substr(stamp.find("|line=")), "|line=5:12|book=3:9|tail=5|dbv=");
  }

  // Content in line_content, a schema_meta version, an empty line table and a release file.
  const auto split_db = dir / "lib" / "seforim.db";
  // The database gets a folder of its own because the release file is looked for beside it, and
  // must not affect the first database's stamp.
  fs::create_directories(split_db.parent_path());
  Exec(split_db,
       "CREATE TABLE book (id INTEGER PRIMARY KEY); CREATE TABLE line (id INTEGER PRIMARY KEY, bookId INTEGER);"
       "CREATE TABLE line_content (id INTEGER PRIMARY KEY, content);"
       "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value); INSERT INTO schema_meta VALUES ('db_version', '3');");
  // The blank first line, the spaces and the CR LF must all be dropped, leaving "r41".
  WriteFile(split_db.parent_path() / "release_info.txt", "\n  r41 \r\n");
  const std::string empty = SeforimDbContentFingerprint::Compute(split_db.string(), "");
  // An empty prefix also drops its separator, so the stamp starts straight at "c1|".
  EXPECT_EQ(empty.rfind("c1|", 0), 0u);
  // An empty line table gives 0:0 for the ids and -1 for the tail, which keeps it apart from a
  // last line whose content has length 0.
  EXPECT_EQ(empty.substr(empty.find("|line=")), "|line=0:0|book=0:0|tail=-1|dbv=3|release=r41");

  Exec(split_db, "INSERT INTO line VALUES (1, 1), (2, 1); INSERT INTO line_content VALUES (2, x'00112233');");
  const std::string filled = SeforimDbContentFingerprint::Compute(split_db.string(), "v28");
  EXPECT_EQ(filled.substr(filled.find("|line=")), "|line=1:2|book=0:0|tail=4|dbv=3|release=r41");
  // The two stamps differ in the prefix alone, so the reason shows an empty old format before the
  // arrow.
  EXPECT_EQ(SeforimDbContentFingerprint::DescribeChange(empty, "v28|" + empty.substr(0)),
            "index format changed ( -> v28)");

  // A missing file is a stamp, not a failure; no release part follows it.
  EXPECT_EQ(SeforimDbContentFingerprint::Compute((dir / "lib" / "Gone.db").string(), "fts11"),
            "fts11|c1|" + SeforimDbContentFingerprint::LowerInvariant((dir / "lib" / "gone.db").string()) + "|missing");

  // A file that is no database cannot be read right now.
  WriteFile(dir / "junk.db", std::string(4096, 'x'));
  EXPECT_THROW(SeforimDbContentFingerprint::Compute((dir / "junk.db").string(), ""), SeforimDbUnreadableException);
}

// The cases follow the order in which reasons win: no stamp, a stamp before c1, another prefix,
// another path, and last the content parts by key. For example, the fts10 stamp also lacks most
// content parts, yet the format change is what gets reported.
TEST(SeforimDbContentFingerprint, DescribeChangeCases) {
  const std::string base = "fts11|c1|/lib/seforim.db|schema=57|line=1:9|book=1:2|tail=12|dbv=3";
  // A reason of nullopt means the stamps count as equal. In the last case the extra part "x" has
  // no key to name, so the reason carries no list in brackets.
  struct Case {
    std::optional<std::string> stored;
    std::string current;
    std::optional<std::string> reason;
  } cases[] = {
      {base, base, std::nullopt},
      {"FTS11|c1|/LIB/Seforim.db|schema=57|line=1:9|book=1:2|tail=12|dbv=3|release=R41",
       base + "|release=r41", std::nullopt},
      {std::nullopt, base, "the existing index has no provenance stamp"},
      {"schema=57|line=1:9", base, "the existing index has a pre-c1 stamp"},
      {"fts10|c1|/lib/seforim.db|schema=57", base, "index format changed (fts10 -> fts11)"},
      {"c1|a.db|schema=1", "fts11|c1|a.db|schema=1", "index format changed ( -> fts11)"},
      {"fts11|c1|/old/seforim.db|schema=57", base, "seforim DB path changed (/old/seforim.db -> /lib/seforim.db)"},
      {base + "|release=r40", "fts11|c1|/lib/seforim.db|schema=57|line=1:9|book=1:2|tail=13|dbv=3|release=r41",
       "seforim DB content changed (tail, release)"},
      // Only the stored stamp had a release: the key comes from the second pass.
      {"fts11|c1|/lib/seforim.db|schema=57|line=1:9|book=1:2|tail=11|dbv=3|release=r40", base,
       "seforim DB content changed (tail, release)"},
      {base + "|x", base + "|x|x", "seforim DB content changed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SeforimDbContentFingerprint::DescribeChange(c.stored, c.current), c.reason)
        << c.stored.value_or("<none>") << " vs " << c.current;
  }
  // No stamp at all is not legacy; DescribeChange has a separate reason for it. "c1|x" shows that
  // a stamp without a prefix is still recognised as the current format.
  EXPECT_FALSE(SeforimDbContentFingerprint::IsLegacy(std::nullopt));
  EXPECT_FALSE(SeforimDbContentFingerprint::IsLegacy("c1|x"));
  EXPECT_TRUE(SeforimDbContentFingerprint::IsLegacy("v27|x"));
}

// A 4096-byte file with a SQLite header that claims the given page count.
std::string Header(std::uint32_t pages, bool valid_count) {
  std::string h(4096, '\0');
  // Sixteen bytes are copied because SQLite's magic is the 15 letters plus their terminating NUL.
  std::memcpy(h.data(), "SQLite format 3", 16);
  // The page size is stored big-endian: 0x10 0x00 is 0x1000, or 4096.
  h[16] = 0x10;  // page size 4096
  h[17] = 0x00;
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    // Writes the highest byte first, as SQLite's header does: 10 pages become 00 00 00 0A.
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  be32(28, pages);
  be32(24, 7);
  // SQLite trusts the page count at offset 28 only when the change counter at 24 equals the number
  // at 92. With 7 and 7 the count holds; with 7 and 8 it is to be ignored.
  be32(92, valid_count ? 7 : 8);
  return h;
}

// Each case lays out the files, runs one check and compares both the verdict and the exact reason.
// Times are set through SetAge, so no case has to wait.
TEST(SeforimDbReadiness, Cases) {
  testing::TempDir dir;
  const auto db = dir / "seforim.db";
  struct Case {
    const char* name;
    // Captures db and dir by reference and runs inside the loop, after the folder was emptied, not
    // while the table is built.
    std::function<void()> arrange;
    // Passed on as the last argument of IsReadyToIndex. It waives the recent-write check, as the
    // third case shows, but not the open-transaction check, as the "journal" case shows.
    bool skip;
    std::string reason;  // "" for ready
  } cases[] = {
      {"no file", [] {}, false, "the database file does not exist"},
      {"written 5 s ago", [&] { WriteFile(db, Header(1, true)); SetAge(db, 5); }, false,
       "the database file was written in the last few seconds"},
      {"written 5 s ago, skip", [&] { WriteFile(db, Header(1, true)); SetAge(db, 5); }, true, ""},
      {"future time", [&] { WriteFile(db, Header(1, true)); SetAge(db, -600); }, false,
       "the database file was written in the last few seconds"},
      {"fresh wal", [&] { WriteFile(db, Header(1, true)); SetAge(db, 60); WriteFile(dir / "seforim.db-wal", "w"); },
       false, "the database is being written (its -wal changed in the last few seconds)"},
      {"journal", [&] { WriteFile(db, Header(1, true)); SetAge(db, 60); WriteFile(dir / "seforim.db-journal", "j");
                        // The journal is 30 seconds old and skip is set, yet the database is still
                        // refused.
                        SetAge(dir / "seforim.db-journal", 30); }, true,
       "a write transaction is open on the database (-journal present)"},
      // A journal is judged as SQLite judges it, not by its age: one whose header was written and that no writer
      // holds is a write cut off, to be rolled back, however old; one whose header is zeroed is finished.
      {"journal cut off long ago", [&] { WriteFile(db, Header(1, true)); SetAge(db, 600);
                                         WriteFile(dir / "seforim.db-journal", "j"); SetAge(dir / "seforim.db-journal", 600); },
       false, "a write transaction is open on the database (-journal present)"},
      {"journal finished", [&] { WriteFile(db, Header(1, true)); SetAge(db, 600);
                                 // The journal keeps its fresh time here, so its zeroed header
                                 // alone has to clear it.
                                 WriteFile(dir / "seforim.db-journal", std::string(512, '\0')); }, false, ""},
      {"journal empty", [&] { WriteFile(db, Header(1, true)); SetAge(db, 600); WriteFile(dir / "seforim.db-journal", ""); },
       false, ""},
      {"download 10 min old", [&] { WriteFile(db, Header(1, true)); SetAge(db, 60);
                                    // The mixed-case name must match without regard to case and
                                    // come back in the reason as it is spelled on disk.
                                    WriteFile(dir / "Seforim.db.DOWNLOAD", "d"); SetAge(dir / "Seforim.db.DOWNLOAD", 600); },
       false, "another app is updating the database (Seforim.db.DOWNLOAD)"},
      {"download 40 min old", [&] { WriteFile(db, Header(1, true)); SetAge(db, 60);
                                    // At 2400 seconds the download counts as abandoned, while at
                                    // 600 it still blocked, so the limit lies between the two.
                                    WriteFile(dir / "seforim.db.download", "d"); SetAge(dir / "seforim.db.download", 2400); },
       false, ""},
      {"archive part", [&] { WriteFile(db, Header(1, true)); SetAge(db, 60);
                             WriteFile(dir / "library.tar.zst.part3", "a"); SetAge(dir / "library.tar.zst.part3", 60); },
       false, "another app is updating the database (library.tar.zst.part3)"},
      {"short header", [&] { WriteFile(db, "SQLite format 3"); SetAge(db, 60); }, false,
       "the database file is shorter than its header"},
      {"not sqlite", [&] { WriteFile(db, std::string(200, 'x')); SetAge(db, 60); }, false,
       "the database file is not (yet) a SQLite database"},
      {"shorter than its pages", [&] { WriteFile(db, Header(10, true)); SetAge(db, 60); }, false,
       "the database file is shorter than the database it describes (still being written)"},
      {"page count not valid", [&] { WriteFile(db, Header(10, false)); SetAge(db, 60); }, false, ""},
  };
  for (const auto& c : cases) {
    // Without this a journal or download file left by an earlier case would refuse the later ones.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    c.arrange();
    // The starting value proves that a ready verdict clears the reason: were it left alone,
    // "unset" would differ from the expected "".
    std::string reason = "unset";
    const bool ready = SeforimDbReadiness::IsReadyToIndex(db.string(), reason, c.skip);
    // An empty expected reason stands for ready, so one field drives both checks.
    EXPECT_EQ(ready, c.reason.empty()) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

// The comparison is in whole seconds and allows equality, since both times normally fall within
// the same second.
TEST(IndexBuildReasonMaker, StampsTheCurrentTime) {
  const auto before = schema::Timestamp::Now();
  const auto r = IndexBuildReasonMaker::Now("stale");
  EXPECT_EQ(r.Reason, "stale");
  EXPECT_GE(r.AtUtc.Seconds, before.Seconds);
}

}  // namespace
}  // namespace orv::library
