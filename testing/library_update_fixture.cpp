/*
 * Prepares three library versions, the patches between them and a feed that offers them, so that
 * an update can be run from library 10 upwards. The constructor writes the databases, derives
 * archives and patches from them and installs version 10 as the own library. Nothing is served
 * until Publish is called, which reads patches, serving and extra_assets at that moment, so a test
 * changes them first. The hash methods then show whether the own library equals a given version.
 */
#include "testing/library_update_fixture.h"

#include "core/downloads/seforim_library_patch_tables.h"
#include "platform/sha256.h"
#include "testing/library_content_oracle.h"

namespace orv::testing {

namespace fs = std::filesystem;

LibraryUpdateWorld::LibraryUpdateWorld() {
  for (int v : {10, 11, 12}) {
    VersionedLibrary(v).Write(Library(v));
    // Version 10 is only a starting point and gets no archive, so archives.at(10) would throw.
    if (v > 10) archives[v] = ZstdCompress(ReadFileBytes(Library(v)), 1);
  }
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{10, 11}, {11, 12}, {10, 12}}) {
    LibraryPatchSpec spec;
    spec.FromVersion = from;
    spec.ToVersion = to;
    // Both databases must already be on disk here, which is why this loop follows the one that
    // writes them.
    patches.emplace(std::pair(from, to), BuildLibraryPatch(Library(from), Library(to), release.dir.path(), spec));
  }
  InstallOwn(10);
}

// Overwrites an own library that is already there, so a test can return to an earlier version.
void LibraryUpdateWorld::InstallOwn(int version) const {
  fs::create_directories(release.OwnFolder());
  fs::copy_file(Library(version), Own(), fs::copy_options::overwrite_existing);
}

void LibraryUpdateWorld::Publish(const std::vector<std::pair<int, int>>& published) {
  std::vector<FixtureRelease> releases;
  // Both releases carry their full archive whatever `published` holds; an empty list leaves no
  // patches, only archives.
  for (int version : {12, 11}) {
    const std::string tag = "v" + std::to_string(version);
    FixtureRelease r{tag, {}};
    const std::string& archive = archives.at(version);
    const std::string archive_path = AssetPath(tag, LibraryReleaseWorld::kArchiveName);
    FeedResponse full{200, archive};
    full.ranges = true;
    full.etag = "\"" + platform::Sha256::Hex(archive).substr(0, 16) + "\"";
    release.feed.Route(archive_path, full);
    r.assets.push_back({LibraryReleaseWorld::kArchiveName, static_cast<long long>(archive.size()),
                        release.feed.BaseUrl() + archive_path, "sha256:" + platform::Sha256::Hex(archive)});
    for (const auto& key : published) {
      // A patch belongs to the release it ends at: by default v12 gets 11→12 and 10→12, and v11
      // gets 10→11.
      if (key.second != version) continue;
      const LibraryPatch& p = patches.at(key);
      const std::string patch_path = AssetPath(tag, p.AssetName);
      FeedResponse answer;
      if (auto it = serving.find(p.AssetName); it != serving.end()) {
        answer = it->second;
      } else {
        answer.ranges = true;
      }
      // The body is the patch even for an answer taken from `serving`, so such an answer can
      // change how the file is served but not its content.
      answer.body = p.Compressed;
      if (answer.etag.empty()) answer.etag = "\"" + platform::Sha256::Hex(p.Compressed).substr(0, 16) + "\"";
      release.feed.Route(patch_path, answer);
      const std::string manifest_path = AssetPath(tag, p.ManifestName);
      const std::string manifest = p.ManifestJson();
      release.feed.Route(manifest_path, {200, manifest, "application/json"});
      r.assets.push_back({p.ManifestName, static_cast<long long>(manifest.size()),
                          release.feed.BaseUrl() + manifest_path, std::nullopt});
      r.assets.push_back({p.AssetName, static_cast<long long>(p.Compressed.size()), release.feed.BaseUrl() + patch_path,
                          std::nullopt});
    }
    if (auto it = extra_assets.find(tag); it != extra_assets.end()) {
      r.assets.insert(r.assets.end(), it->second.begin(), it->second.end());
    }
    releases.push_back(std::move(r));
  }
  release.ServeReleases(releases);
}

std::vector<std::string> LibraryUpdateWorld::HeadsOf(const std::string& path) const {
  std::vector<std::string> heads;
  for (const auto& h : release.feed.RequestHeads()) {
    // The space after the path demands a whole match. Without it a patch's path would also find
    // the requests for its manifest, whose name starts with the patch's name.
    if (h.find("GET " + path + " ") == 0) heads.push_back(h);
  }
  return heads;
}

// Hashes the same set of tables as HashesOf, so the two maps can be compared directly.
std::map<std::string, std::string> LibraryUpdateWorld::OwnHashes() const {
  return OracleTableHashes(Own(), downloads::SeforimLibraryPatchTables::HashedTables());
}

std::map<std::string, std::string> LibraryUpdateWorld::HashesOf(int version) const {
  return OracleTableHashes(Library(version), downloads::SeforimLibraryPatchTables::HashedTables());
}

}  // namespace orv::testing
