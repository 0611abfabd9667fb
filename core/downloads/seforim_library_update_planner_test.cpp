/*
 * Checks the planner against a local feed that serves made-up releases, and its parsing and
 * routing helpers directly. Serve turns short release descriptions into assets and manifest
 * routes, Plan runs a new planner on them, and Route reduces the result to version pairs that are
 * easy to compare. Serve has to run before Plan, and before a test looks up a manifest's path to
 * count its requests or replace its answer.
 */
#include "core/downloads/seforim_library_update_planner.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/library_patch_builder.h"
#include "testing/library_release_fixture.h"

namespace orv::downloads {
namespace {

using Planner = SeforimLibraryUpdatePlanner;

// A feed of releases whose patches have small hand-written manifests.
class PlannerTest : public ::testing::Test {
 protected:
  struct PatchSpec {
    int from, to;
    long long size = 100;
    std::string file = {};           // the patch asset named by the manifest; "" = the usual name
    bool publish_file = true;        // the asset is in the release
    std::string manifest_text = {};  // "" = an applicable manifest
  };
  // Releases newest first: (tag, has a full archive, patches).
  void Serve(const std::vector<std::tuple<std::string, bool, std::vector<PatchSpec>>>& releases) {
    std::vector<testing::FixtureRelease> list;
    // Numbers the manifest routes, so that several patches with the same versions still get a path
    // each. It restarts with each call, so a second Serve replaces the routes of the first from
    // /m/0 on.
    int n = 0;
    for (const auto& [tag, full, patches] : releases) {
      testing::FixtureRelease r{tag, {}};
      if (full) r.assets.push_back({testing::LibraryReleaseWorld::kArchiveName, 1000, world_.feed.BaseUrl() + "/full", std::nullopt});
      for (const auto& p : patches) {
        // The manifest asset is named after the versions even when the spec names another patch
        // file, because the planner reads the versions from that name.
        const std::string base = "patch-v" + std::to_string(p.from) + "-v" + std::to_string(p.to) + ".db.zst";
        const std::string file = p.file.empty() ? base : p.file;
        const std::string path = "/m/" + std::to_string(n++);
        SeforimLibraryPatchManifest m;
        m.FromVersion = p.from;
        m.ToVersion = p.to;
        m.FromSchemaVersion = m.ToSchemaVersion = 6;
        m.PatchFormatVersion = 1;
        m.PatchFiles = {{file, "zstd", "aa", p.size, "bb", 10}};
        world_.feed.Route(path, {200, p.manifest_text.empty() ? testing::ManifestJson(m) : p.manifest_text, "application/json"});
        // Keyed by the versions, so of several specs with the same pair only the last path is
        // kept.
        manifest_paths_[base] = path;
        r.assets.push_back({base + ".manifest.json", 10, world_.feed.BaseUrl() + path, std::nullopt});
        if (p.publish_file) r.assets.push_back({file, p.size, world_.feed.BaseUrl() + "/p/" + file, std::nullopt});
      }
      list.push_back(std::move(r));
    }
    world_.ServeReleases(list);
  }
  SeforimLibraryUpdatePlan Plan(int local) const { return Planner(world_.http).PlanAsync(local, {}); }
  static std::vector<std::pair<int, int>> Route(const SeforimLibraryUpdatePlan& plan) {
    std::vector<std::pair<int, int>> out;
    for (const auto& s : plan.Patches) out.emplace_back(s.Manifest.FromVersion, s.Manifest.ToVersion);
    return out;
  }

  testing::LibraryReleaseWorld world_;
  std::map<std::string, std::string> manifest_paths_;
};

TEST_F(PlannerTest, UpToDateWithoutNewerReleases) {
  // Version 9 also has a full archive, but the larger version sets the target.
  Serve({{"v10", true, {}}, {"v9", true, {}}});
  const auto plan = Plan(10);
  EXPECT_EQ(plan.TargetVersion, 10);
  EXPECT_TRUE(plan.IsUpToDate());
  EXPECT_FALSE(plan.NeedsFullDownload());
  EXPECT_TRUE(plan.Patches.empty());
  Serve({{"v1", false, {}}});  // no full archive and no patches: the target is the library's own version
  EXPECT_EQ(Plan(10).TargetVersion, 10);
  EXPECT_TRUE(Plan(10).IsUpToDate());
}

TEST_F(PlannerTest, ChainsInOrderAndPrefersFewerSteps) {
  Serve({{"v12", true, {{11, 12}}}, {"v11", true, {{10, 11}}}});
  // The feed lists v12 first, yet the route has to come out in the order of application.
  EXPECT_EQ(Route(Plan(10)), (std::vector<std::pair<int, int>>{{10, 11}, {11, 12}}));
  EXPECT_EQ(Plan(10).Patches[0].ReleaseTag, "v11");
  // The direct patch wins even when it is larger than the chain.
  Serve({{"v12", true, {{11, 12, 10}, {10, 12, 500}}}, {"v11", true, {{10, 11, 10}}}});
  EXPECT_EQ(Route(Plan(10)), (std::vector<std::pair<int, int>>{{10, 12}}));
  const std::string text = Plan(10).ToString();
  // Searching backwards from position 0 can match only there, so this tests the beginning of the
  // text without fixing the asset fields that follow the size.
  EXPECT_EQ(text.rfind("SeforimLibraryUpdatePlan { LocalVersion = 10, TargetVersion = 12, Patches = [ "
                       "SeforimLibraryPatchStep { ReleaseTag = v12, Manifest = SeforimLibraryPatchManifest, Patch = "
                       "SeforimLibraryReleaseAsset { Name = patch-v10-v12.db.zst, Size = 500, ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" ], IsUpToDate = False, NeedsFullDownload = False }"), std::string::npos) << text;
}

TEST_F(PlannerTest, AmongEqualChainsTheFewestBytesThenTheFirst) {
  std::vector<SeforimLibraryPatchStep> steps;
  // All three lead from 10 to 12: "a" comes first but is larger, and "b" and "c" tie at 40 bytes,
  // so the earlier "b" has to win.
  for (const auto& [file, size] : std::vector<std::pair<std::string, long long>>{{"a", 50}, {"b", 40}, {"c", 40}}) {
    SeforimLibraryPatchStep s;
    s.Manifest.FromVersion = 10;
    s.Manifest.ToVersion = 12;
    s.Patch = {file, size, "", std::nullopt};
    steps.push_back(s);
  }
  const auto route = Planner::ShortestRoute(10, 12, steps);
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0].Patch.Name, "b");
  EXPECT_TRUE(Planner::ShortestRoute(10, 13, steps).empty());
  // Manifests that lead backwards do not make the walk go round.
  steps[0].Manifest = {};
  // Step "a" now leads from 12 back to 10. Reaching 10 that way takes two steps, which cannot
  // replace the start's entry with none, so the walk back still ends there.
  steps[0].Manifest.FromVersion = 12;
  steps[0].Manifest.ToVersion = 10;
  EXPECT_EQ(Planner::ShortestRoute(10, 12, steps).size(), 1u);
}

TEST_F(PlannerTest, NeedsAFullDownloadWhenNoChainReachesTheNewest) {
  // Patches reach 12 only, while the full archive of v13 sets the target, so the partial chain
  // must not be offered.
  Serve({{"v13", true, {}}, {"v12", true, {{11, 12}}}, {"v11", true, {{10, 11}}}});
  const auto plan = Plan(10);
  EXPECT_EQ(plan.TargetVersion, 13);
  EXPECT_TRUE(plan.NeedsFullDownload());
}

TEST_F(PlannerTest, LeavesOutPatchesItCannotUse) {
  // Broken off in the middle of the array, so it cannot be parsed as JSON.
  const std::string malformed = "{\"fromVersion\": \"10\", \"patchFiles\": [";
  Serve({{"v12",
          true,
          {{9, 11},                                              // starts below the library
           {10, 10},                                             // leads nowhere
           {10, 12, 100, "gone.db.zst", false},                  // its file is not in the release
           {10, 12, 100, "", true, malformed},                   // not a valid manifest: skipped, the plan goes on
           {10, 12, 100, "", true, "null"},                      // no manifest at all
           {11, 12}}},
         {"v11", true, {{10, 11}}}});
  // Had one of the three specs from 10 to 12 been accepted, its single step would have won over
  // this chain.
  EXPECT_EQ(Route(Plan(10)), (std::vector<std::pair<int, int>>{{10, 11}, {11, 12}}));
  // No hits show that these two were refused by name, before any download.
  EXPECT_EQ(world_.feed.Hits(manifest_paths_.at("patch-v9-v11.db.zst")), 0);
  EXPECT_EQ(world_.feed.Hits(manifest_paths_.at("patch-v10-v10.db.zst")), 0);
}

TEST_F(PlannerTest, FeedAndManifestFailuresEndThePlan) {
  Serve({{"v11", true, {{10, 11}}}});
  // Overrides the route that Serve has just set up. Unlike a malformed manifest, a failed download
  // is not skipped.
  world_.feed.Route(manifest_paths_.at("patch-v10-v11.db.zst"), {500, "oops", "text/plain"});
  EXPECT_THROW(Plan(10), platform::HttpError);
  // The full archive asset is needed here, since the planner reads a tag's version only for
  // releases that have one.
  world_.ServeReleases({{"v99999999999", {{testing::LibraryReleaseWorld::kArchiveName, 5, "https://x/y", std::nullopt}}}});
  EXPECT_THROW(Plan(10), base::OverflowError);
}

TEST(SeforimLibraryUpdatePlanner, VersionsOfTagsAndManifestNames) {
  // Reading stops at the first character that is no digit, the "v" is case-sensitive, and leading
  // zeros do not matter.
  for (const auto& [tag, version] : std::vector<std::pair<std::string, int>>{
           {"v12", 12}, {"v12.3-beta", 12}, {"v", 0}, {"12", 0}, {"V12", 0}, {"", 0}, {"v007", 7}}) {
    EXPECT_EQ(Planner::VersionOfTag(tag), version) << tag;
  }
  EXPECT_EQ(Planner::ManifestVersions("patch-v10-v12.db.zst.manifest.json"), std::pair(10, 12));
  // Each name breaks the pattern in one place: no manifest suffix, extra text at the end, a
  // capital letter, no first number, no second "v".
  for (const char* other : {"patch-v10-v12.db.zst", "patch-v10-v12.db.zst.manifest.json.bak", "Patch-v1-v2.db.zst.manifest.json",
                            "patch-v-v2.db.zst.manifest.json", "patch-v1-2.db.zst.manifest.json"}) {
    EXPECT_EQ(Planner::ManifestVersions(other), std::nullopt) << other;
  }
  // The name has the right shape, so its number is read and the overflow is reported instead of
  // the name being passed over.
  EXPECT_THROW(Planner::ManifestVersions("patch-v1-v99999999999.db.zst.manifest.json"), base::OverflowError);
}

}  // namespace
}  // namespace orv::downloads
