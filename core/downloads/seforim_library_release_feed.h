#pragma once
// The published releases of the seforim library: the GitHub release list of "Zodizar/SeforimLibrary" (its first
// page of 30, newest first) turned into the program's release records, and the newest release that carries the
// full database archive of the schema this program reads. Keeps nothing between calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace orv::downloads {

struct SeforimLibraryReleaseAsset {
  std::string Name;
  std::int64_t Size = 0;
  std::string DownloadUrl;
  std::optional<std::string> Sha256;  // the published SHA-256 in lower-case hexadecimal; nothing without one
  // "SeforimLibraryReleaseAsset { Name = …, Size = …, DownloadUrl = …, Sha256 = … }"
  std::string ToString() const;
  bool operator==(const SeforimLibraryReleaseAsset&) const = default;
};

struct SeforimLibraryRelease {
  std::string Tag;
  std::vector<SeforimLibraryReleaseAsset> Assets;  // in feed order
  // The first asset of exactly that name (letter case counts), or null.
  const SeforimLibraryReleaseAsset* FindAsset(std::string_view name) const;
  // "SeforimLibraryRelease { Tag = …, Assets = [ …, … ] }"
  std::string ToString() const;
  bool operator==(const SeforimLibraryRelease&) const = default;
};

// The keys of the GitHub JSON that are read; missing (or null) keys keep these defaults.
struct GithubReleaseAsset {
  std::string Name;
  std::int64_t Size = 0;
  std::string BrowserDownloadUrl;
  std::optional<std::string> Digest;  // "sha256:" and hexadecimal digits
};

struct GithubRelease {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
  std::vector<GithubReleaseAsset> Assets;
};

class SeforimLibraryReleaseFeed {
 public:
  static constexpr int kSchemaVersion = 6;
  static constexpr std::size_t kPageSize = 30;
  static constexpr const char* kReleasesPath = "/repos/Zodizar/SeforimLibrary/releases";

  // "seforim-schema6.db.zst".
  static const std::string& FullArchiveName();

  // Throws base::ArgumentError naming "http" for a null client.
  explicit SeforimLibraryReleaseFeed(std::shared_ptr<const platform::HttpClient> http);

  // Asks the feed again: its listed releases in response order. HttpError for a failed request or status,
  // base::FormatError for a body that is not a release list, base::OperationCancelled for the token.
  std::vector<SeforimLibraryRelease> ListAsync(std::stop_token cancel) const;
  // The newest release whose full archive exists with a size above 0, and that archive.
  std::optional<std::pair<SeforimLibraryRelease, SeforimLibraryReleaseAsset>> FindNewestDatabaseAsync(
      std::stop_token cancel) const;

  // The digits after "sha256:" (the prefix's letters in any case), lower-cased; nothing for another form.
  static std::optional<std::string> Sha256Of(const std::optional<std::string>& digest);
  // A response body (a JSON array of releases, or null for none); at most the first 30 entries are kept.
  // Throws base::FormatError ("Release feed: …") when it is not JSON of that shape.
  static std::vector<GithubRelease> ParseReleaseList(std::string_view body);
  // The releases a user may install: no drafts, prereleases or empty tags; assets with a name and a URL.
  static std::vector<SeforimLibraryRelease> Listed(const std::vector<GithubRelease>& releases);

 private:
  std::shared_ptr<const platform::HttpClient> http_;
};

}  // namespace orv::downloads
