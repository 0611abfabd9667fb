/*
 * Runs the handle on a small dictionary in a temporary folder, with the log sent to a second one.
 * The fixture writes three terms and no sidecar, so each test sets up its own case: matching,
 * stale, damaged or missing. The log is read back to tell a reported mismatch from a silent
 * fallback.
 */
#include "search/segment_handle.h"

#include <gtest/gtest.h>

#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/test_temp_folder.h"

namespace orv::search {
namespace {

using test::ReadText;
using test::TempFolder;
using test::WriteText;
using D = Fts5TermDictionaries;

class SegmentHandleTest : public ::testing::Test {
 protected:
  SegmentHandleTest() {
    FtsLog::SetFolder(logs_.path());
    D::Write(dir_.path(), "dict_000001", {{"alpha", 4}, {"alphabet", 2}, {"beta", 7}});
  }
  std::filesystem::path Dat() const { return D::Dat(dir_.path(), "dict_000001"); }
  std::filesystem::path DbPath() const { return D::Db(dir_.path(), "dict_000001"); }
  std::filesystem::path Tgm() const { return dir_ / "dict_000001.tgm"; }
  // A log file that does not exist reads as empty, so "" means nothing was logged.
  std::string Log() const {
    std::error_code ec;
    return std::filesystem::exists(logs_ / FtsLog::kFileName, ec) ? ReadText(logs_ / FtsLog::kFileName) : "";
  }
  TempFolder dir_;
  TempFolder logs_;
};

TEST_F(SegmentHandleTest, LooksUpTermsAndUsesAMatchingSidecar) {
  TrigramIndex::BuildFromDb(DbPath(), Tgm());
  SegmentHandle handle(Dat(), DbPath());
  SqliteStatement& lookup = handle.LookupCommand();
  lookup.BindText(1, "beta");
  ASSERT_TRUE(lookup.Step());
  // Columns count from 0 in the order of kLookupSql, so 4 is count.
  EXPECT_EQ(lookup.ColumnInt64(4), 7);
  lookup.Reset();
  const TrigramIndex::Reader* reader = handle.Trigram();
  ASSERT_NE(reader, nullptr);
  // "pha" occurs in alpha and alphabet but not in beta, hence two ids.
  EXPECT_EQ(reader->Lookup(u"pha"), (std::vector<uint32_t>{1, 2}));
  // The same pointer shows that the second call did not load the sidecar again.
  EXPECT_EQ(handle.Trigram(), reader);
  EXPECT_EQ(Log(), "");
}

TEST_F(SegmentHandleTest, AStaleSidecarIsDroppedAfterOneLogLine) {
  TrigramIndex::BuildFromDb(DbPath(), Tgm());
  {
    // The block closes this writing connection before the handle opens the database.
    SqliteConnection db(DbPath(), SqliteConnection::Mode::ReadWriteCreate, "test");
    db.Exec("INSERT INTO term_index(term, count) VALUES ('gamma', 1)");
  }
  SegmentHandle handle(Dat(), DbPath());
  EXPECT_EQ(handle.Trigram(), nullptr);
  // The second call must give nullptr again without adding another log line.
  EXPECT_EQ(handle.Trigram(), nullptr);
  const std::string log = Log();
  const std::string line = "[SegmentHandle.Trigram] sidecar binding mismatch for dict_000001.tgm \xE2\x80\x94 falling back to LIKE\r\n";
  // Without this check a shorter log would make the unsigned subtraction below wrap around. Only
  // the end is compared, as the line may begin with other text.
  ASSERT_GE(log.size(), line.size());
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
  EXPECT_EQ(log.find("\r\n"), log.size() - 2);  // one line only
}

TEST_F(SegmentHandleTest, MissingOrDamagedSidecarsMeanNoReaderWithoutALogLine) {
  {
    SegmentHandle handle(Dat(), DbPath());
    EXPECT_EQ(handle.Trigram(), nullptr);
  }
  WriteText(Tgm(), "TGM1 but not much more");
  SegmentHandle handle(Dat(), DbPath());
  EXPECT_EQ(handle.Trigram(), nullptr);
  EXPECT_EQ(Log(), "");
  EXPECT_THROW(SegmentHandle(dir_ / "missing.dat", DbPath()), std::runtime_error);
  // The data file is already open when the database fails, so this goes through the constructor's
  // cleanup.
  EXPECT_THROW(SegmentHandle(Dat(), dir_ / "missing.db"), std::runtime_error);
}

}  // namespace
}  // namespace orv::search
