#pragma once
// For tests of the library downloads: a profile, a settings tree and a release feed of their own (the feed's
// address and authority set as the library's peer settings), release-list JSON, and library archives made from
// generated databases.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::testing {

struct FixtureAsset {
  std::string name;
  long long size = 0;
  std::optional<std::string> url;     // nothing: no "browser_download_url" key
  std::optional<std::string> digest;  // nothing: no "digest" key
};

struct FixtureRelease {
  std::string tag;
  std::vector<FixtureAsset> assets;
  bool draft = false;
  bool prerelease = false;
};

// A GitHub-style release list: a JSON array of release objects with the keys the feed reads and a few it skips.
std::string ReleaseListJson(const std::vector<FixtureRelease>& releases);

std::string ZstdCompress(std::string_view data, int level = 3);
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// A generated library database and its archive.
struct LibraryArchive {
  std::string database;  // the database file's bytes
  std::string archive;   // zstd of them
  std::string sha256;    // of the archive, lower-case hexadecimal
};
// The standard test library, with `padding` bytes of incompressible data in a table of its own (so that the
// archive is large enough for tests that watch it travel).
LibraryArchive MakeLibraryArchive(const std::filesystem::path& work_folder, std::size_t padding = 0);

// A temporary profile (settings tree, roaming and local data) made current for the test and restored after it,
// a TLS feed whose address and authority are the library's peer settings, and a client.
class LibraryReleaseWorld {
 public:
  static constexpr const char* kReleasesPath = "/repos/Zodizar/SeforimLibrary/releases";
  static constexpr const char* kArchiveName = "seforim-schema6.db.zst";

  LibraryReleaseWorld();
  ~LibraryReleaseWorld();

  // Serves the release list (one release with the archive at /download/<tag>/<name>) and the archive itself with
  // ranges and a strong ETag; the digest is "sha256:" + its hash unless given (an empty text: none).
  std::string Publish(const std::string& tag, const std::string& archive, std::optional<std::string> digest = std::nullopt,
                      FeedResponse serving = {});
  // The release list at its path.
  void ServeReleases(const std::vector<FixtureRelease>& releases);
  std::string ArchivePath(const std::string& tag) const { return "/download/" + tag + "/" + kArchiveName; }
  std::filesystem::path OwnFolder() const;
  std::filesystem::path Registry() const { return dir / "registry"; }

  TempDir dir;
  TlsFeedServer feed;
  std::shared_ptr<const platform::HttpClient> http;
};

}  // namespace orv::testing
