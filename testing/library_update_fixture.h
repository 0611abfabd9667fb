#pragma once
// For tests of the library updates: a release world whose feed publishes libraries 11 and 12 (full archives)
// and the patches 10→11, 11→12 and 10→12 with their manifests, and whose own library is library 10.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/library_patch_builder.h"
#include "testing/library_release_fixture.h"

namespace orv::testing {

class LibraryUpdateWorld {
 public:
  LibraryUpdateWorld();

  std::filesystem::path Library(int version) const { return release.dir / ("v" + std::to_string(version) + ".db"); }
  std::filesystem::path Own() const { return release.OwnFolder() / "seforim.db"; }
  // Copies library `version` to the own "seforim.db".
  void InstallOwn(int version) const;
  LibraryPatch& Patch(int from, int to) { return patches.at({from, to}); }
  // Release v12 (the patches that end at 12) and v11 (those that end at 11), newest first, each with its full
  // archive. A patch's file is served with ranges and an entity tag unless `serving` holds an answer for its
  // asset name (whose body is then the patch); `extra_assets` are added to a release by tag.
  void Publish(const std::vector<std::pair<int, int>>& published = {{10, 11}, {11, 12}, {10, 12}});
  std::string AssetPath(const std::string& tag, const std::string& name) const { return "/download/" + tag + "/" + name; }
  // The patch's request heads, in order.
  std::vector<std::string> HeadsOf(const std::string& path) const;
  std::map<std::string, std::string> OwnHashes() const;
  std::map<std::string, std::string> HashesOf(int version) const;

  LibraryReleaseWorld release;
  std::map<std::pair<int, int>, LibraryPatch> patches;
  std::map<std::string, FeedResponse> serving;
  std::map<std::string, std::vector<FixtureAsset>> extra_assets;
  std::map<int, std::string> archives;  // full archive by version
};

}  // namespace orv::testing
