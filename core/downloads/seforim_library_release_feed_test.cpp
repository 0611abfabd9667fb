/*
 * Checks the parsing, listing and digest steps directly on bodies written or generated here, and
 * the fetching methods through an HTTP client against a served release list. The expected results
 * pin down what is skipped quietly, such as drafts or empty archives, and what must raise an
 * error, such as a value of the wrong type or a failed status.
 */
#include "core/downloads/seforim_library_release_feed.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/library_release_fixture.h"

namespace orv::downloads {
namespace {

using testing::FixtureAsset;
using testing::FixtureRelease;
using testing::ReleaseListJson;

// Written out instead of taken from FullArchiveName, so a change to the schema number or the
// name's form fails here.
const std::string kArchive = "seforim-schema6.db.zst";

FixtureAsset Archive(long long size, std::optional<std::string> digest = std::nullopt) {
  // The size is part of the URL, so archives of different sizes can also be told apart by their
  // address.
  return {kArchive, size, "https://host/" + std::to_string(size), std::move(digest)};
}

TEST(SeforimLibraryReleaseFeed, ListedReleasesAndAssets) {
  // Draft, prerelease and empty tag each rule out one release although its archive is fine. v6
  // keeps one asset of three: the others lack a URL or a name.
  std::vector<FixtureRelease> releases = {
      {"v9", {Archive(9)}, /*draft=*/true},
      {"v8", {Archive(8)}, false, /*prerelease=*/true},
      {"", {Archive(7)}},
      {"v6", {Archive(6), {"no-url.txt", 5, std::nullopt, std::nullopt}, {"", 5, "https://host/nameless", std::nullopt}}},
  };
  const auto listed = SeforimLibraryReleaseFeed::Listed(SeforimLibraryReleaseFeed::ParseReleaseList(ReleaseListJson(releases)));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Tag, "v6");
  ASSERT_EQ(listed[0].Assets.size(), 1u);
  EXPECT_EQ(listed[0].Assets[0], (SeforimLibraryReleaseAsset{kArchive, 6, "https://host/6", std::nullopt}));
  EXPECT_EQ(listed[0].ToString(),
            "SeforimLibraryRelease { Tag = v6, Assets = [ SeforimLibraryReleaseAsset { Name = seforim-schema6.db.zst, "
            "Size = 6, DownloadUrl = https://host/6, Sha256 =  } ] }");
  EXPECT_NE(listed[0].FindAsset(kArchive), nullptr);
  EXPECT_EQ(listed[0].FindAsset("SEFORIM-schema6.db.zst"), nullptr);  // the name's letter case counts
}

TEST(SeforimLibraryReleaseFeed, BodiesOfEveryShape) {
  EXPECT_TRUE(SeforimLibraryReleaseFeed::ParseReleaseList("null").empty());
  EXPECT_TRUE(SeforimLibraryReleaseFeed::ParseReleaseList("[]").empty());
  // Only the first page of 30 counts, even when a server sends more.
  std::vector<FixtureRelease> many;
  // 35 releases, v0 to v34, go in; the first 30 stay, so the last one kept is v29.
  for (int i = 0; i < 35; ++i) many.push_back({"v" + std::to_string(i), {Archive(i + 1)}});
  const auto parsed = SeforimLibraryReleaseFeed::ParseReleaseList(ReleaseListJson(many));
  ASSERT_EQ(parsed.size(), 30u);
  EXPECT_EQ(parsed.back().TagName, "v29");
  // Nulls count as missing keys.
  const auto nulls = SeforimLibraryReleaseFeed::ParseReleaseList(
      R"([{"tag_name":"v1","draft":null,"assets":[{"name":"a","size":null,"browser_download_url":"https://x","digest":null}]}])");
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0].Assets[0].Size, 0);
  EXPECT_FALSE(nulls[0].Assets[0].Digest);

  // The last body holds 2^64 - 1, a valid unsigned number above the largest std::int64_t. 1.5 is
  // refused because a size must be whole, and "12" because text is not converted.
  for (const char* bad : {"<html>", "{}", "[1]", R"([{"tag_name":5}])", R"([{"draft":"no"}])",
                          R"([{"assets":{}}])", R"([{"assets":[{"size":"12"}]}])", R"([{"assets":[{"size":1.5}]}])",
                          R"([{"assets":[{"size":18446744073709551615}]}])"}) {
    EXPECT_THROW(SeforimLibraryReleaseFeed::ParseReleaseList(bad), base::FormatError) << bad;
  }
}

TEST(SeforimLibraryReleaseFeed, DigestForms) {
  struct Case {
    std::optional<std::string> digest;
    std::optional<std::string> sha256;
  };
  // "sha256-ab" is long enough but differs from the prefix in its seventh character, and "sha25"
  // is shorter than the prefix.
  const Case cases[] = {{"sha256:ABCdef01", "abcdef01"},
                        {"SHA256:ab", "ab"},
                        {"sha256:", ""},
                        {"sha512:ab", std::nullopt},
                        {"sha256-ab", std::nullopt},
                        {"sha25", std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(SeforimLibraryReleaseFeed::Sha256Of(c.digest), c.sha256) << c.digest.value_or("null");
}

TEST(SeforimLibraryReleaseFeed, AsksTheFeedAndFindsTheNewestUsableArchive) {
  testing::LibraryReleaseWorld world;
  SeforimLibraryReleaseFeed feed(world.http);
  // v3 wins over v2 by its place in the list, once v5 and v4 are passed over.
  world.ServeReleases({{"v5", {Archive(0)}},                       // an empty archive is passed over
                       {"v4", {{"other.zip", 3, "https://host/o", std::nullopt}}},
                       {"v3", {Archive(33, "sha256:FEED")}},
                       {"v2", {Archive(22)}}});
  const auto found = feed.FindNewestDatabaseAsync({});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.Tag, "v3");
  EXPECT_EQ(found->second.Size, 33);
  EXPECT_EQ(found->second.Sha256, "feed");
  const std::string head = world.feed.LastHead(std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30");
  EXPECT_NE(head.find("Accept: application/vnd.github+json"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Orvanel/1.0"), std::string::npos) << head;

  // A feed without releases is no error: the search returns nothing.
  world.ServeReleases({});
  EXPECT_FALSE(feed.FindNewestDatabaseAsync({}));
  world.feed.Route(std::string(testing::LibraryReleaseWorld::kReleasesPath) + "?per_page=30", {503, "busy"});
  // Caught by hand because the status is checked too; FAIL reports the case where nothing was
  // thrown.
  try {
    feed.ListAsync({});
    FAIL() << "no error";
  } catch (const platform::HttpError& e) {
    EXPECT_EQ(e.Status(), 503);
  }
  EXPECT_THROW(SeforimLibraryReleaseFeed(nullptr), base::ArgumentError);
}

}  // namespace
}  // namespace orv::downloads
