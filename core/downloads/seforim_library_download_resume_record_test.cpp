/*
 * Pins down the record's exact JSON text, what the parser accepts and refuses, and which fields
 * tie a record to an asset. Only the first test touches the disk, in a temporary folder of its
 * own.
 */
#include "core/downloads/seforim_library_download_resume_record.h"

#include <gtest/gtest.h>

#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"

namespace orv::downloads {
namespace {

using Record = SeforimLibraryDownloadResumeRecord;

TEST(SeforimLibraryDownloadResumeRecord, WrittenIndentedInKeyOrderAndReadBack) {
  testing::TempDir dir;
  // The size does not fit in 32 bits, and the tag holds quotes and a backslash, so both the
  // number's width and the escaping are put to the test.
  const Record record{"v2", "seforim-schema6.db.zst", 5000000000, "ab12", "\"x\\y\""};
  EXPECT_EQ(record.ToJson(),
            "{\n  \"ReleaseTag\": \"v2\",\n  \"AssetName\": \"seforim-schema6.db.zst\",\n  \"Size\": 5000000000,\n"
            "  \"Sha256\": \"ab12\",\n  \"ETag\": \"\\\"x\\\\y\\\"\"\n}");
  record.Save(dir / "r.json");
  EXPECT_EQ(Record::Load(dir / "r.json"), record);
  EXPECT_FALSE(std::filesystem::exists(dir / "r.json.tmp"));
  EXPECT_EQ(Record{}.ToJson(),
            "{\n  \"ReleaseTag\": \"\",\n  \"AssetName\": \"\",\n  \"Size\": 0,\n  \"Sha256\": null,\n  \"ETag\": null\n}");
  EXPECT_FALSE(Record::Load(dir / "missing.json"));
}

TEST(SeforimLibraryDownloadResumeRecord, ReadingIsStrictAboutTypesAndTolerantOfKeys) {
  // Unknown keys are skipped, missing ones keep their defaults, any JSON escape is read.
  const auto partial = Record::Parse(R"({"AssetName":"a\u0062","Extra":[1,{}],"etag":"ignored"})");
  ASSERT_TRUE(partial);
  // "etag" in small letters counts as an unknown key, so ETag stays absent.
  EXPECT_EQ(*partial, (Record{"", "ab", 0, std::nullopt, std::nullopt}));
  // The empty, plain and cut-off texts fail as JSON; "[]" and "null" parse but are no objects; the
  // others hold a wrong type under a known key.
  for (const char* bad : {"", "not json", "[]", "null", R"({"Size":"5"})", R"({"Size":1.5})", R"({"ETag":5})",
                          R"({"ReleaseTag":true})", "{\"Size\": 1"}) {
    EXPECT_FALSE(Record::Parse(bad)) << bad;
  }
}

TEST(SeforimLibraryDownloadResumeRecord, DescribesOnlyItsOwnAsset) {
  const SeforimLibraryReleaseAsset asset{"a.zst", 10, "https://h/a", "ff"};
  const Record mine{"v1", "a.zst", 10, "ff", "\"t\""};
  EXPECT_TRUE(mine.Describes("v1", asset));
  // Each refusal changes one thing: tag, name, size, the hash's letter case, or its presence.
  EXPECT_FALSE(mine.Describes("v2", asset));
  EXPECT_FALSE(mine.Describes("v1", {"b.zst", 10, "https://h/a", "ff"}));
  EXPECT_FALSE(mine.Describes("v1", {"a.zst", 11, "https://h/a", "ff"}));
  EXPECT_FALSE(mine.Describes("v1", {"a.zst", 10, "https://h/a", "FF"}));
  EXPECT_FALSE(mine.Describes("v1", {"a.zst", 10, "https://h/a", std::nullopt}));
  // Absent hashes on both sides match, and the different address "u" does not matter.
  EXPECT_TRUE((Record{"v1", "a.zst", 10, std::nullopt, std::nullopt}.Describes("v1", {"a.zst", 10, "u", std::nullopt})));
}

}  // namespace
}  // namespace orv::downloads
