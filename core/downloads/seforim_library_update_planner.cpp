/*
 * Works out which patches bring a library from its version to the newest one the releases offer.
 * PlanAsync lists the releases, takes a first target from those with a full archive, filters patch
 * manifests by asset name and then by content, and hands the remaining steps to ShortestRoute. The
 * versions read from asset names only decide what to download; the route is built from the
 * versions inside the manifests. An empty patch list can mean up to date or no chain, and
 * comparing the plan's two versions tells these apart.
 */
#include "core/downloads/seforim_library_update_planner.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/errors.h"
#include "core/downloads/seforim_library_peer_settings.h"

namespace orv::downloads {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at pos as a 32-bit number; pos moves past them. Nothing when there are none.
std::optional<std::int32_t> ReadNumber(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  std::int64_t value = 0;
  bool overflow = false;
  while (pos < s.size() && IsDigit(s[pos])) {
    value = value * 10 + (s[pos] - '0');
    // Resetting the value keeps the 64-bit sum from overflowing on a long run of digits, while the
    // loop goes on so that pos ends behind the last digit and the error quotes the whole number.
    // For 99999999999 the limit is passed at the tenth digit.
    if (value > std::numeric_limits<std::int32_t>::max()) {
      overflow = true;
      value = 0;
    }
    ++pos;
  }
  if (pos == start) return std::nullopt;
  if (overflow) throw base::OverflowError("the version " + std::string(s.substr(start, pos - start)) + " is out of range");
  return static_cast<std::int32_t>(value);
}

bool Consume(std::string_view s, std::size_t& pos, std::string_view literal) {
  if (s.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

}  // namespace

std::string SeforimLibraryPatchStep::ToString() const {
  return "SeforimLibraryPatchStep { ReleaseTag = " + ReleaseTag + ", Manifest = SeforimLibraryPatchManifest, Patch = " +
         Patch.ToString() + " }";
}

std::string SeforimLibraryUpdatePlan::ToString() const {
  std::string list = "[";
  // Gives "[ a, b ]" for two steps and "[]" for none.
  for (std::size_t i = 0; i < Patches.size(); ++i) list += (i ? ", " : " ") + Patches[i].ToString();
  list += Patches.empty() ? "]" : " ]";
  return "SeforimLibraryUpdatePlan { LocalVersion = " + std::to_string(LocalVersion) +
         ", TargetVersion = " + std::to_string(TargetVersion) + ", Patches = " + list +
         ", IsUpToDate = " + (IsUpToDate() ? "True" : "False") +
         ", NeedsFullDownload = " + (NeedsFullDownload() ? "True" : "False") + " }";
}

SeforimLibraryUpdatePlanner::SeforimLibraryUpdatePlanner(std::shared_ptr<const platform::HttpClient> http)
    : http_(http), feed_(http) {}

std::int32_t SeforimLibraryUpdatePlanner::VersionOfTag(std::string_view tag) {
  std::size_t pos = 0;
  if (!Consume(tag, pos, "v")) return 0;
  return ReadNumber(tag, pos).value_or(0);
}

std::optional<std::pair<std::int32_t, std::int32_t>> SeforimLibraryUpdatePlanner::ManifestVersions(
    std::string_view name) {
  // The numbers are read only once the whole name has the pattern's shape.
  std::size_t pos = 0;
  if (!Consume(name, pos, "patch-v")) return std::nullopt;
  const std::size_t first = pos;
  while (pos < name.size() && IsDigit(name[pos])) ++pos;
  if (pos == first || !Consume(name, pos, "-v")) return std::nullopt;
  const std::size_t second = pos;
  while (pos < name.size() && IsDigit(name[pos])) ++pos;
  if (pos == second || name.substr(pos) != ".db.zst.manifest.json") return std::nullopt;
  std::size_t a = first, b = second;
  // Both digit runs are known to be non-empty, so neither result can be missing below. A number
  // beyond 32 bits still throws, but only in a name of the right shape.
  const auto from = ReadNumber(name, a);
  const auto to = ReadNumber(name, b);
  return std::pair(*from, *to);
}

std::optional<SeforimLibraryPatchManifest> SeforimLibraryUpdatePlanner::FetchManifestAsync(
    const SeforimLibraryReleaseAsset& manifest, std::stop_token cancel) const {
  return SeforimLibraryPatchManifest::Parse(http_->Get(SeforimLibraryPeerSettings::Request(manifest.DownloadUrl), cancel));
}

SeforimLibraryUpdatePlan SeforimLibraryUpdatePlanner::PlanAsync(std::int32_t local, std::stop_token cancel) const {
  const auto releases = feed_.ListAsync(cancel);
  // Starting at the local version makes a feed without full archives or usable patches come out as
  // up to date.
  std::int32_t target = local;
  bool any_full = false;
  for (const auto& r : releases) {
    if (!r.FindAsset(SeforimLibraryReleaseFeed::FullArchiveName())) continue;
    const std::int32_t v = VersionOfTag(r.Tag);
    // The first full archive replaces the local version even when it is lower: with local 10 and
    // only a full v9 the target is 9, which still counts as up to date.
    target = any_full ? std::max(target, v) : v;
    any_full = true;
  }
  std::vector<SeforimLibraryPatchStep> steps;
  for (const auto& r : releases) {
    for (const auto& asset : r.Assets) {
      const auto versions = ManifestVersions(asset.Name);
      if (!versions) continue;
      // Decided from the name so that no request is spent on a useless manifest: with local 10,
      // both 9 to 11 and 10 to 10 are dropped here.
      if (versions->first < local || versions->second <= versions->first) continue;
      std::optional<SeforimLibraryPatchManifest> manifest;
      try {
        manifest = FetchManifestAsync(asset, cancel);
      } catch (const base::FormatError&) {
        continue;  // one malformed manifest must not block every update
      }
      if (!manifest || !manifest->IsApplicable()) continue;
      // Only the first file the manifest lists is looked up, and only in the same release.
      const SeforimLibraryReleaseAsset* patch = r.FindAsset(manifest->PatchFiles.front().File);
      if (!patch) continue;
      steps.push_back({r.Tag, *manifest, *patch});
      // A patch can lift the target past the newest full archive: a full v12 and a patch from 12
      // to 13 give 13.
      target = std::max(target, manifest->ToVersion);
    }
  }
  SeforimLibraryUpdatePlan plan{local, target, {}};
  if (local < target) plan.Patches = ShortestRoute(local, target, steps);
  return plan;
}

std::vector<SeforimLibraryPatchStep> SeforimLibraryUpdatePlanner::ShortestRoute(
    std::int32_t from, std::int32_t to, const std::vector<SeforimLibraryPatchStep>& steps) {
  struct Entry {
    const SeforimLibraryPatchStep* step = nullptr;
    std::int64_t bytes = 0;
    std::int64_t count = 0;
  };
  // Holds, per version reached, the last step of the best way there with its total bytes and step
  // count. The step pointers refer into the caller's vector, which has to stay unchanged until the
  // route is copied.
  std::map<std::int32_t, Entry> best;
  // The start has no step, which is what ends the walk back below.
  best[from] = {};
  // The set is sorted, so as long as steps lead upward a version has its final entry before its
  // own outgoing steps are tried.
  std::set<std::int32_t> versions = {from};
  for (const auto& s : steps) versions.insert(s.Manifest.FromVersion);
  for (const std::int32_t v : versions) {
    const auto here = best.find(v);
    if (here == best.end()) continue;
    const Entry base = here->second;
    for (const auto& s : steps) {
      if (s.Manifest.FromVersion != v) continue;
      const Entry candidate{&s, base.bytes + s.Patch.Size, base.count + 1};
      auto [it, inserted] = best.try_emplace(s.Manifest.ToVersion, candidate);
      // The count is compared first, so one step of 500 bytes beats two of 10 each. Strict
      // comparisons keep the earlier step on a full tie.
      if (!inserted && (candidate.count < it->second.count ||
                        (candidate.count == it->second.count && candidate.bytes < it->second.bytes))) {
        it->second = candidate;
      }
    }
  }
  const auto end = best.find(to);
  if (end == best.end()) return {};
  std::vector<SeforimLibraryPatchStep> route;
  // A chain has at most one step per patch; the bound guards against manifests that lead backwards.
  for (const Entry* e = &end->second; e->step && route.size() <= steps.size();) {
    route.push_back(*e->step);
    const auto prev = best.find(e->step->Manifest.FromVersion);
    if (prev == best.end()) return {};
    e = &prev->second;
  }
  if (route.size() > steps.size()) return {};
  // The walk collected the steps from the target back to the start, but they must be applied the
  // other way round.
  std::reverse(route.begin(), route.end());
  return route;
}

}  // namespace orv::downloads
