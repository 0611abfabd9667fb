#pragma once
// How the own library gets from its version to the newest release: not at all, by the chain of patches with
// the fewest steps (and, among those, the fewest bytes), or by a full download. Reads the release list and every
// manifest of a patch that starts at or above the installed version; no patch file is downloaded here.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/downloads/seforim_library_patch_manifest.h"
#include "core/downloads/seforim_library_release_feed.h"
#include "platform/http_client.h"

namespace orv::downloads {

struct SeforimLibraryPatchStep {
  std::string ReleaseTag;
  SeforimLibraryPatchManifest Manifest;
  SeforimLibraryReleaseAsset Patch;
  // "SeforimLibraryPatchStep { ReleaseTag = …, Manifest = SeforimLibraryPatchManifest, Patch = … }"
  std::string ToString() const;
  bool operator==(const SeforimLibraryPatchStep&) const = default;
};

struct SeforimLibraryUpdatePlan {
  std::int32_t LocalVersion = 0;
  std::int32_t TargetVersion = 0;
  std::vector<SeforimLibraryPatchStep> Patches;  // in the order to apply
  bool IsUpToDate() const { return LocalVersion >= TargetVersion; }
  bool NeedsFullDownload() const { return !IsUpToDate() && Patches.empty(); }
  std::string ToString() const;
};

class SeforimLibraryUpdatePlanner {
 public:
  // Throws base::ArgumentError naming "http" for a null client.
  explicit SeforimLibraryUpdatePlanner(std::shared_ptr<const platform::HttpClient> http);

  // The target is the newest version that has a full archive or that an applicable patch leads to. Errors of
  // the release list and of manifest downloads end the plan (HttpError, base::FormatError,
  // base::OperationCancelled); so does a version in a tag or a manifest name beyond 32 bits
  // (base::OverflowError). A manifest that is not a valid document is left out like an inapplicable one.
  SeforimLibraryUpdatePlan PlanAsync(std::int32_t local_version, std::stop_token cancel) const;

  // The number after "v" at the start of the tag; 0 when it has none.
  static std::int32_t VersionOfTag(std::string_view tag);
  // (from, to) of an asset named "patch-v<from>-v<to>.db.zst.manifest.json"; nothing for another name.
  static std::optional<std::pair<std::int32_t, std::int32_t>> ManifestVersions(std::string_view asset_name);
  // The steps from `from` to `to` with the fewest patches, then the fewest bytes (the first found on a tie);
  // empty when no chain leads there.
  static std::vector<SeforimLibraryPatchStep> ShortestRoute(std::int32_t from, std::int32_t to,
                                                            const std::vector<SeforimLibraryPatchStep>& steps);
  // The parsed manifest at the asset's address, or nothing (JSON null, no patch files).
  std::optional<SeforimLibraryPatchManifest> FetchManifestAsync(const SeforimLibraryReleaseAsset& manifest,
                                                                std::stop_token cancel) const;

 private:
  std::shared_ptr<const platform::HttpClient> http_;
  SeforimLibraryReleaseFeed feed_;
};

}  // namespace orv::downloads
