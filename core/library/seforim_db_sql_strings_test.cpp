// The feed texts are read by other subsystems by column position; these tests run them on both
// library shapes.
#include "core/library/seforim_db_sql_strings.h"

#include <gtest/gtest.h>

#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

using testing::SeforimDbBuilder;
using testing::SeforimDbVariant;

// Placeholder numbering starts at 0 for a list of one as well, and the parts of a text that a
// count or a schema flag switches off must vanish from it. No database is needed here.
TEST(SeforimDbSqlStrings, PlaceholdersAndEmptyParts) {
  EXPECT_EQ(SeforimDbSqlStrings::InPlaceholders("c", 1), "@c0");
  EXPECT_EQ(SeforimDbSqlStrings::InPlaceholders("p", 3), "@p0, @p1, @p2");
  SeforimDbSchema plain;
  EXPECT_EQ(SeforimDbSqlStrings::FtsFetchSnippetLines(plain, 0, 0), "");
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means that
  // the text starts with the neighbour SELECT. Without hits there is nothing before it to join
  // with UNION ALL.
  const auto neighbours = SeforimDbSqlStrings::FtsFetchSnippetLines(plain, 0, 2);
  EXPECT_EQ(neighbours.rfind("SELECT m.id, n.lineIndex - m.lineIndex, ", 0), 0u);
  EXPECT_EQ(neighbours.find("UNION ALL"), std::string::npos);
  EXPECT_NE(SeforimDbSqlStrings::FtsFetchSnippetLines(plain, 1, 1).find(" UNION ALL "), std::string::npos);
  // SQLite will not prepare a statement that names an unknown column, so a library without
  // isBaseBook must get a text that does not mention b.isBaseBook.
  EXPECT_EQ(SeforimDbSqlStrings::CatalogIndexBooks(false, false).find("b.isBaseBook"), std::string::npos);
}

TEST(SeforimDbSqlStrings, FeedTextsOnBothShapes) {
  for (auto variant : {SeforimDbVariant::Modern, SeforimDbVariant::Legacy}) {
    testing::TempDir dir;
    const std::string path = (dir / "seforim.db").string();
    SeforimDbBuilder::Standard(variant).Write(path);
    auto conn = SqliteConnectionFactory::OpenCorpusProbe(path);
    sqlite3* db = conn.Get();
    const auto schema = SeforimDbSchema::Probe(db);
    EXPECT_EQ(schema.ContentInLineContentTable, variant == SeforimDbVariant::Modern);
    auto codec = SeforimDbLineContentCodec::Create(db);

    // NULL is stored as "<null>" so that the checks below can tell it apart from an empty text.
    std::vector<std::pair<std::int32_t, std::string>> all;
    {
      SqliteStatement st(db, SeforimDbSqlStrings::FtsReadLines(schema, true));
      st.Bind("@lim", 1000);
      while (st.Step()) all.emplace_back(st.RequiredInt(0), codec->DecodeColumn(st, 1).value_or("<null>"));
    }
    // This must be an ASSERT, since front() on an empty vector below would be undefined.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front().first, -201);  // id order
    // A line without stored text: "" through line_content's COALESCE, NULL in a legacy line.
    for (const auto& [id, text] : all) {
      if (id == 107) EXPECT_EQ(text, variant == SeforimDbVariant::Modern ? "" : "<null>");
      if (id == 103) EXPECT_EQ(text, "העץ נתן פרי ביום השלישי");
    }
    {
      SqliteStatement st(db, SeforimDbSqlStrings::FtsReadLinesAfter(schema, true));
      st.Bind("@after", 105);
      // The start id is excluded: after 105 with a limit of 2 come 106 and 107.
      st.Bind("@lim", 2);
      std::vector<std::int32_t> ids;
      while (st.Step()) ids.push_back(st.RequiredInt(0));
      EXPECT_EQ(ids, (std::vector<std::int32_t>{106, 107}));
    }
    {
      // With line_content, a line without a content row is left out of the fetch.
      SqliteStatement st(db, SeforimDbSqlStrings::FtsFetchLines(schema));
      const std::int32_t ids[] = {107, 101};
      st.Bind(1, SeforimDbSqlStrings::IdList(ids, 2));
      int rows = 0;
      while (st.Step()) ++rows;
      EXPECT_EQ(rows, variant == SeforimDbVariant::Modern ? 1 : 2);
    }
    {
      SqliteStatement st(db, SeforimDbSqlStrings::FtsReadBookLines(schema));
      st.Bind("@b", 2);
      // Book 2 has three lines; skipping one leaves ids 202 and 204.
      st.Bind("@skip", 1);
      std::vector<std::int32_t> ids;
      while (st.Step()) ids.push_back(st.RequiredInt(0));
      EXPECT_EQ(ids, (std::vector<std::int32_t>{202, 204}));
    }
    {
      SqliteStatement st(db, SeforimDbSqlStrings::FtsFetchSnippetLines(schema, 1, 1));
      st.Bind("@p0", 202);
      st.Bind("@s0", 202);
      st.Bind("@radius", 1);
      std::vector<std::pair<std::int32_t, std::int64_t>> rows;
      while (st.Step()) rows.emplace_back(st.RequiredInt(0), st.Int64(1));
      // The hit itself, then its neighbours at -1 and 0 (itself) and +1 (none at index 2).
      EXPECT_EQ(rows.size(), 3u);
    }
    {
      SqliteStatement st(db, SeforimDbSqlStrings::CatalogIndexBookLines(schema));
      st.Bind("@b", 2);
      std::vector<std::int32_t> indexes;
      while (st.Step()) indexes.push_back(st.RequiredInt(0));
      // The indexes are the stored ones and keep the gap at 2; they are not row counts.
      EXPECT_EQ(indexes, (std::vector<std::int32_t>{0, 1, 3}));
    }
    {
      SqliteStatement st(db, SeforimDbSqlStrings::FtsFetchPlacedLines(schema));
      const std::int32_t ids[] = {204};
      st.Bind(1, SeforimDbSqlStrings::IdList(ids, 1));
      ASSERT_TRUE(st.Step());
      EXPECT_EQ(codec->DecodeColumn(st, 1), "מים רביעיים");
      EXPECT_EQ(st.RequiredInt(2), 2);
      EXPECT_EQ(st.RequiredInt(3), 3);
    }
  }
}

}  // namespace
}  // namespace orv::library
