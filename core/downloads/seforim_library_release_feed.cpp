/*
 * Asks for the release list and narrows it in stages: the JSON body becomes raw records, those
 * become the installable releases, and the first of these with a usable full archive is picked.
 * The response's order is kept throughout and nothing sorts, so "newest" rests on the feed listing
 * newest first. Missing or null keys keep their defaults, while a wrong type under a key that is
 * read rejects the whole list with a FormatError.
 */
#include "core/downloads/seforim_library_release_feed.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/downloads/seforim_library_peer_settings.h"

namespace orv::downloads {
namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& what) { throw base::FormatError("Release feed: " + what); }

// Treats a null value like a missing key, so the readers below leave their output untouched. The
// pointer leads into the parsed document and is valid only as long as that lives.
const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void ReadText(const json& object, const char* key, std::string& out) {
  if (const json* v = Member(object, key)) {
    if (!v->is_string()) Malformed(std::string("'") + key + "' is not text");
    out = v->get<std::string>();
  }
}

void ReadFlag(const json& object, const char* key, bool& out) {
  if (const json* v = Member(object, key)) {
    if (!v->is_boolean()) Malformed(std::string("'") + key + "' is not true or false");
    out = v->get<bool>();
  }
}

void ReadInt64(const json& object, const char* key, std::int64_t& out) {
  if (const json* v = Member(object, key)) {
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for them
    // too, so this test comes first. Without the limit, 18446744073709551615 would turn into -1 in
    // the cast.
    if (v->is_number_unsigned()) {
      if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) Malformed(std::string("'") + key + "' is too large");
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
      // Negative numbers arrive here and are accepted; a size below 1 is passed over when the
      // newest archive is chosen.
      out = v->get<std::int64_t>();
    } else {
      Malformed(std::string("'") + key + "' is not a whole number");
    }
  }
}

// Changes only ASCII letters, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string SeforimLibraryReleaseAsset::ToString() const {
  return "SeforimLibraryReleaseAsset { Name = " + Name + ", Size = " + std::to_string(Size) +
         ", DownloadUrl = " + DownloadUrl + ", Sha256 = " + Sha256.value_or("") + " }";
}

// The result points into Assets and is void once the release is destroyed or its list changes.
const SeforimLibraryReleaseAsset* SeforimLibraryRelease::FindAsset(std::string_view name) const {
  for (const auto& a : Assets) {
    if (a.Name == name) return &a;
  }
  return nullptr;
}

std::string SeforimLibraryRelease::ToString() const {
  std::string list = "[";
  // No assets give "[]", two give "[ a, b ]".
  for (std::size_t i = 0; i < Assets.size(); ++i) list += (i ? ", " : " ") + Assets[i].ToString();
  list += Assets.empty() ? "]" : " ]";
  return "SeforimLibraryRelease { Tag = " + Tag + ", Assets = " + list + " }";
}

const std::string& SeforimLibraryReleaseFeed::FullArchiveName() {
  static const std::string name = "seforim-schema" + std::to_string(kSchemaVersion) + ".db.zst";
  return name;
}

SeforimLibraryReleaseFeed::SeforimLibraryReleaseFeed(std::shared_ptr<const platform::HttpClient> http)
    : http_(std::move(http)) {
  // Tests the member because the parameter has already been moved from.
  if (!http_) throw base::ArgumentError("http");
}

std::optional<std::string> SeforimLibraryReleaseFeed::Sha256Of(const std::optional<std::string>& digest) {
  static constexpr std::string_view kPrefix = "sha256:";
  // The length test keeps the loop within the text: "sha25" has 5 characters against the prefix's
  // 7.
  if (!digest || digest->size() < kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (Lower((*digest)[i]) != kPrefix[i]) return std::nullopt;
  }
  std::string rest = digest->substr(kPrefix.size());
  for (char& c : rest) c = Lower(c);
  return rest;
}

std::vector<GithubRelease> SeforimLibraryReleaseFeed::ParseReleaseList(std::string_view body) {
  // The false turns parse exceptions off; bad text gives a discarded value, which is then reported
  // as a FormatError like the other shape errors.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) Malformed("the response is not JSON");
  std::vector<GithubRelease> releases;
  if (doc.is_null()) return releases;
  if (!doc.is_array()) Malformed("the response is not a list of releases");
  for (const json& r : doc) {
    // Stops before looking at entry 31, so a malformed entry from there on is not reported.
    if (releases.size() == kPageSize) break;
    if (!r.is_object()) Malformed("a release is not an object");
    GithubRelease release;
    ReadText(r, "tag_name", release.TagName);
    ReadFlag(r, "draft", release.Draft);
    ReadFlag(r, "prerelease", release.Prerelease);
    if (const json* assets = Member(r, "assets")) {
      if (!assets->is_array()) Malformed("'assets' is not a list");
      for (const json& a : *assets) {
        if (!a.is_object()) Malformed("an asset is not an object");
        GithubReleaseAsset asset;
        ReadText(a, "name", asset.Name);
        ReadInt64(a, "size", asset.Size);
        ReadText(a, "browser_download_url", asset.BrowserDownloadUrl);
        std::string digest;
        // Digest stays unset for a missing or null key, which keeps "none published" apart from
        // any text.
        if (Member(a, "digest")) {
          ReadText(a, "digest", digest);
          asset.Digest = digest;
        }
        release.Assets.push_back(std::move(asset));
      }
    }
    releases.push_back(std::move(release));
  }
  return releases;
}

std::vector<SeforimLibraryRelease> SeforimLibraryReleaseFeed::Listed(const std::vector<GithubRelease>& releases) {
  std::vector<SeforimLibraryRelease> out;
  for (const auto& r : releases) {
    if (r.Draft || r.Prerelease || r.TagName.empty()) continue;
    SeforimLibraryRelease release;
    release.Tag = r.TagName;
    for (const auto& a : r.Assets) {
      if (a.Name.empty() || a.BrowserDownloadUrl.empty()) continue;
      release.Assets.push_back({a.Name, a.Size, a.BrowserDownloadUrl, Sha256Of(a.Digest)});
    }
    // A release stays listed even when none of its assets qualified.
    out.push_back(std::move(release));
  }
  return out;
}

std::vector<SeforimLibraryRelease> SeforimLibraryReleaseFeed::ListAsync(std::stop_token cancel) const {
  auto request = SeforimLibraryPeerSettings::Request(SeforimLibraryPeerSettings::FeedBaseUrl() + kReleasesPath +
                                                     "?per_page=" + std::to_string(kPageSize));
  request.headers = {{"Accept", "application/vnd.github+json"}};
  return Listed(ParseReleaseList(http_->Get(request, cancel)));
}

std::optional<std::pair<SeforimLibraryRelease, SeforimLibraryReleaseAsset>> SeforimLibraryReleaseFeed::FindNewestDatabaseAsync(
    std::stop_token cancel) const {
  for (auto& release : ListAsync(cancel)) {
    const SeforimLibraryReleaseAsset* asset = release.FindAsset(FullArchiveName());
    if (asset && asset->Size > 0) {
      // asset points into release.Assets, so it is copied before the release is moved away.
      SeforimLibraryReleaseAsset found = *asset;
      return std::pair(std::move(release), std::move(found));
    }
  }
  return std::nullopt;
}

}  // namespace orv::downloads
