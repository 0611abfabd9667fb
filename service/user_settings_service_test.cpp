/*
 * Tests how the settings service converts parameters, answers without a store and creates its
 * schema late, and how the dictionary service answers without a database and copies its rows. The
 * services are called directly in the test process. The schema test is the one that works on a
 * real database file, in a temporary folder.
 */
#include "service/user_settings_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/dictionary_service.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using schema::Value;

TEST(UserSettingsService, ParametersAreConvertedToWhatSqliteTakes) {
  const std::pair<Value, Value> cases[] = {
      {Value(), Value()},
      {Value(true), Value(std::int64_t{1})},
      {Value(false), Value(std::int64_t{0})},
      {Value(2.5), Value(2.5)},
      {Value(std::int64_t{-7}), Value(std::int64_t{-7})},
      {Value(std::uint64_t{18446744073709551615ull}), Value(18446744073709551615.0)},
      {Value("טקסט"), Value("טקסט")},
      {Value(schema::Bytes{1, 2}), Value(schema::Bytes{1, 2})},
      {Value(schema::ValueArray{Value(1), Value("a")}), Value("[1,a]")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UserSettingsService::ToParameter(in), out);
  // For a time the test asks just for some text, so the exact digits are left open.
  Value time;
  time.v = schema::Timestamp{1700000000, 5};
  EXPECT_TRUE(std::holds_alternative<std::string>(UserSettingsService::ToParameter(time).v));
}

TEST(UserSettingsService, WithoutAStoreNothingIsTouched) {
  UserSettingsService s(std::nullopt);
  EXPECT_TRUE(s.QueryRows("SELECT * FROM books", {}).empty());  // not even the guard runs
  EXPECT_EQ(s.Execute("DROP TABLE x", {}), 0);
}

TEST(UserSettingsService, SchemaIsCreatedOnFirstUseAndRetriedAfterAFailure) {
  testing::TempDir dir;
  // A file where the "Settings" folder should be: creation fails, the flag stays unset.
  { std::ofstream(dir / "Settings") << "x"; }
  // The database path runs through a regular file, so its folder cannot be made. Once that file is
  // removed, the same service object must succeed, which shows that the failure was not
  // remembered.
  UserSettingsService s(library::UserAnnotationStore((dir / "Settings" / "user_settings.db").string()));
  EXPECT_ANY_THROW(s.QueryRows("SELECT * FROM user_notes", {}));
  std::filesystem::remove(dir / "Settings");
  EXPECT_TRUE(s.QueryRows("SELECT * FROM user_notes", {}).empty());
  // The flag and the real are passed on purpose among the integers, to send mixed types through
  // the conversion. The result 1 is the number of rows inserted.
  EXPECT_EQ(s.Execute("INSERT INTO user_highlights (bookId, lineId, startOffset, endOffset, colorArgb, createdAt) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {Value(1), Value(2), Value(true), Value(2.0), Value(3), Value(4)}),
            1);
  // The flag true was bound as the integer 1 and comes back as a signed 64-bit integer, not as a
  // flag.
  EXPECT_EQ(s.QueryRows("SELECT startOffset FROM user_highlights", {}).at(0),
            (schema::ValueTable{{"startOffset", Value(std::int64_t{1})}}));
}

TEST(DictionaryService, WithoutADatabaseEveryAnswerIsEmpty) {
  DictionaryService d(std::nullopt);
  EXPECT_FALSE(d.Exact("אור").IsExact);
  EXPECT_TRUE(d.Prefix("אור").empty());
  EXPECT_TRUE(d.KetivVariants({"אור"}).empty());
  const auto abbrev = d.AbbrevSenses({"אור"});
  EXPECT_FALSE(abbrev.Matched);
  EXPECT_TRUE(abbrev.Rows.empty());
  EXPECT_TRUE(d.SeforimHeadwords("ערוך", "אור", "exact").empty());
}

TEST(DictionaryService, SensesAreCopiedOneToOne) {
  // The absent second field must stay absent and not turn into an empty text.
  const auto rows = DictionaryService::ToSenseRows({{"אור", std::nullopt, "t", std::string("s"), 0}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (schema::SenseRow{"אור", std::nullopt, "t", std::string("s"), 0}));
}

}  // namespace
}  // namespace orv::service
