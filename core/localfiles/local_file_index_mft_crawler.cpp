/*
 * Reads a volume's file records into a table keyed by masked reference number, then rebuilds full
 * paths by following parent references up to the root. A full crawl opens the volume, checks that
 * it can be followed, fills the table, and only then builds paths and drops those under skipped
 * folders. The snapshot route does the same for a wanted set of references, with the caller
 * passing the resulting table to the path functions. Both routes share one chain walk, so folders
 * have to stay in the table even though only files end up as results.
 */
#include "core/localfiles/local_file_index_mft_crawler.h"

#include <algorithm>
#include <unordered_set>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

// Keys are stored upper-cased, so a lookup has to pass its name through UpperInvariant first or it
// will miss.
std::unordered_set<std::string> UpperSet(const std::vector<std::string>& names) {
  std::unordered_set<std::string> set;
  for (const auto& n : names) set.insert(UpperInvariant(n));
  return set;
}

// Only `text` is folded; `lower` must already be lower case, as the extension list is.
bool AsciiEqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& LocalFileIndexMftCrawler::IndexedExtensions() {
  static const std::vector<std::string> kExtensions = {".pdf",  ".doc", ".docx", ".docm", ".dot", ".dotx",
                                                       ".dotm", ".htm", ".html", ".odt",  ".rtf", ".txt"};
  return kExtensions;
}

std::string_view LocalFileIndexMftCrawler::ExtensionOf(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives ".gz", ".txt" gives itself, and a name without a dot
  // gives an empty view.
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool LocalFileIndexMftCrawler::HasIndexedExtension(std::string_view name) {
  // The extensions are ASCII and hold no letter whose case mapping leaves ASCII, so an ASCII comparison is
  // the full case-insensitive one.
  const std::string_view extension = ExtensionOf(name);
  // The listed extensions are 4 or 5 characters long with the dot (".pdf", ".docx"), so other
  // lengths are rejected before the scan. A shorter or longer extension added to the list would
  // never match unless these bounds change too.
  if (extension.size() < 4 || extension.size() > 5) return false;
  for (const auto& e : IndexedExtensions()) {
    if (AsciiEqualsLower(extension, e)) return true;
  }
  return false;
}

const std::vector<std::string>& LocalFileIndexMftCrawler::SkippedDirectoryNames() {
  static const std::vector<std::string> kNames = {
      // Windows itself
      "Windows", "WinSxS", "System32", "SysWOW64", "SystemApps", "WinStore", "SoftwareDistribution",
      "WindowsUpdate", "Panther", "Servicing", "Boot", "Recovery", "System Volume Information",
      // packages and installers
      "Packages", "PackageRepository", "PackageStaging", "PackageCache", "Installer", "MsiExec", "DriverStore",
      "drivers", "inf",
      // runtimes
      "assembly", "GAC", "GAC_32", "GAC_64", "GAC_MSIL", "NativeImages", "dotnet", "Microsoft.NET",
      // temporary files, caches and crash data
      "Temp", "tmp", "cache", "CrashDumps", "CrashReports", "WER", "GPUCache", "Code Cache", "blob_storage",
      "WebStorage", "ShaderCache", "ScriptCache", "CacheStorage",
      // developer folders
      ".git", ".svn", ".hg", "node_modules", ".npm", ".yarn", ".pnpm-store",
      // recycle bins
      "$Recycle.Bin", "RECYCLER",
      // the same kinds of folder on Linux volumes
      "lost+found", ".cache", ".Trash", "Trash"};
  return kNames;
}

bool LocalFileIndexMftCrawler::IsSkippedDirectoryName(std::string_view name) {
  static const std::unordered_set<std::string> kUpper = UpperSet(SkippedDirectoryNames());
  const std::string upper = UpperInvariant(name);
  // The prefix test covers per-user trash folders, whose suffix varies: ".Trash-1000" becomes
  // ".TRASH-1000" and matches. Plain ".Trash" is found through the set.
  return kUpper.count(upper) > 0 || upper.rfind(".TRASH-", 0) == 0;
}

// These names count only directly below a volume mounted at "/". Callers must check that position
// themselves, since a folder called "opt" or "var" elsewhere may hold ordinary documents.
bool LocalFileIndexMftCrawler::IsSystemTopLevelName(std::string_view name) {
  static const std::unordered_set<std::string> kUpper =
      UpperSet({"bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "opt", "proc", "root", "run", "sbin",
                "snap", "srv", "sys", "tmp", "usr", "var"});
  return kUpper.count(UpperInvariant(name)) > 0;
}

// Tests each folder between the volume root and the file name. With root "/mnt/d" and path
// "/mnt/d/Temp/a.txt", `start` is 7 and `last` is 11, so "Temp" is the one segment tested and the
// result is true. Folders in the root itself are not tested, and a path outside the root gives
// false. An empty root means the whole path is tested.
bool LocalFileIndexMftCrawler::IsInSkippedDirectory(std::string_view path, std::string_view volume_root) {
  std::size_t start = 0;
  bool top_is_system = false;
  if (!volume_root.empty()) {
    std::string_view root = volume_root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") {
      if (path.empty() || path.front() != '/') return false;
      start = 1;
      top_is_system = true;
    } else {
      // The separator check keeps "/mnt/data/x" from being taken as lying under "/mnt/d".
      if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
      start = root.size() + 1;
    }
  }
  const auto last = path.rfind('/');
  // A file directly in the root has no folder to test: for "/mnt/d/a.txt" the last separator is at
  // 6, before `start` at 7.
  if (last == std::string_view::npos || last < start) return false;
  bool first = true;
  for (std::size_t at = start; at <= last;) {
    const std::size_t end = path.find('/', at);  // never npos: `last` is a separator at or after `at`
    const std::string_view segment = path.substr(at, end - at);
    // Doubled separators yield empty segments, which must not use up `first`; otherwise "//usr/x"
    // would escape the top-level check.
    if (!segment.empty()) {
      if (IsSkippedDirectoryName(segment)) return true;
      if (first && top_is_system && IsSystemTopLevelName(segment)) return true;
      first = false;
    }
    at = end + 1;
  }
  return false;
}

// Hands the volume layer the same name tests that the crawler applies itself, so both agree on
// what is skipped and what is indexed.
platform::LocalVolumeRules LocalFileIndexMftCrawler::VolumeRules() {
  platform::LocalVolumeRules rules;
  rules.SkipFolder = [](std::string_view name, bool top_of_slash) {
    return IsSkippedDirectoryName(name) || (top_of_slash && IsSystemTopLevelName(name));
  };
  rules.Indexable = [](std::string_view name) { return HasIndexedExtension(name); };
  return rules;
}

namespace {

// Chains longer than this are taken for a cycle (a damaged table): the entry is dropped.
constexpr int kMaxChain = 4096;

std::string Number(int n) { return std::to_string(n); }

// The names come leaf first, as Chain collects them, and are joined backwards. A root of "/" is
// replaced by nothing because each name brings its own separator: {"a.txt", "docs"} gives
// "/docs/a.txt" rather than "//docs/a.txt".
std::string JoinUnder(std::string_view root, const std::vector<std::string_view>& reversed_names) {
  std::string path(root == "/" ? std::string_view() : root);
  for (auto it = reversed_names.rbegin(); it != reversed_names.rend(); ++it) {
    path.push_back('/');
    path.append(*it);
  }
  return path;
}

// The root is recognised by being its own parent, so both numbers must have been masked the same
// way.
bool IsRootEntry(const LocalFileIndexMftCrawler::MftEntry& e) { return e.ParentFrn == e.Frn; }

// The names from `name` up to (not including) the root, or nothing when the chain breaks or runs too long. A
// folder named "", "." or ".." that is not the root cannot be part of a path.
std::optional<std::vector<std::string_view>> Chain(std::string_view name, std::uint64_t parent,
                                                   const LocalFileIndexMftCrawler::MftEntryTable& table) {
  // The views point into `name` and the table's strings, so both must outlive the result and the
  // table must not change meanwhile.
  std::vector<std::string_view> names{name};
  std::uint64_t at = parent;
  for (int step = 0; step < kMaxChain; ++step) {
    const auto it = table.find(at);
    if (it == table.end()) return std::nullopt;
    const auto& e = it->second;
    // The root test has to come before the name test, because the root may itself be named "." and
    // would otherwise break every chain.
    if (IsRootEntry(e)) return names;
    if (e.Name.empty() || e.Name == "." || e.Name == "..") return std::nullopt;
    names.push_back(e.Name);
    at = e.ParentFrn;
  }
  return std::nullopt;
}

}  // namespace

platform::LocalVolumeSpec LocalFileIndexMftCrawler::SpecOf(const LocalFileVolume& volume,
                                                           const std::vector<LocalFileVolume>& all) {
  platform::LocalVolumeSpec spec;
  spec.Root = volume.Root;
  spec.Key = volume.Key;
  spec.Road = volume.Road;
  for (const auto& v : all) {
    if (v.Root != volume.Root) spec.OtherRoots.push_back(v.Root);
  }
  return spec;
}

// Keeps the volumes that both open and pass CheckFollowed, in their given order. A VolumeError
// only excludes that volume; other exceptions reach the caller.
std::vector<LocalFileVolume> LocalFileIndexMftCrawler::GetNtfsDrives(const std::vector<LocalFileVolume>& volumes,
                                                                     platform::LocalVolumeLayer& layer) {
  std::vector<LocalFileVolume> followed;
  for (const auto& volume : volumes) {
    try {
      layer.Open(SpecOf(volume, volumes))->CheckFollowed();
      followed.push_back(volume);
    } catch (const platform::VolumeError&) {
    }
  }
  return followed;
}

// Turns a VolumeError from opening into an InvalidOperationError that names the root, so callers
// need to catch VolumeError only for later calls on the volume.
std::shared_ptr<platform::LocalVolume> LocalFileIndexMftCrawler::OpenVolume(platform::LocalVolumeLayer& layer,
                                                                           const platform::LocalVolumeSpec& spec) {
  try {
    return layer.Open(spec);
  } catch (const platform::VolumeError& e) {
    throw base::InvalidOperationError("Cannot open volume " + spec.Root + ": (error " + Number(e.ErrorNumber()) +
                                      "). " + e.SystemText());
  }
}

std::vector<std::string> LocalFileIndexMftCrawler::EnumeratePaths(platform::LocalVolumeLayer& layer,
                                                                  const platform::LocalVolumeSpec& spec,
                                                                  const ProgressCallback& progress,
                                                                  const std::stop_token& token) {
  const auto volume = OpenVolume(layer, spec);
  try {
    volume->CheckFollowed();
  } catch (const platform::VolumeError& e) {
    throw base::InvalidOperationError("Volume " + spec.Root + ": is not NTFS (error " + Number(e.ErrorNumber()) +
                                      ").");
  }
  // The table must be complete before any path is built, since a file's record may arrive before
  // those of its parent folders.
  const MftEntryTable table = ReadMftEntries(*volume, progress, token);
  std::vector<std::string> paths;
  for (const auto& [frn, entry] : table) {
    base::ThrowIfCancelled(token);
    if (entry.IsDirectory) continue;
    auto path = BuildPath(entry, table, spec.Root);
    // Entries whose chain does not reach the root are left out without an error, like those under
    // skipped folders.
    if (!path || IsInSkippedDirectory(*path, spec.Root)) continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

LocalFileIndexMftCrawler::MftEntryTable LocalFileIndexMftCrawler::ReadMftEntries(platform::LocalVolume& volume,
                                                                                  const ProgressCallback& progress,
                                                                                  const std::stop_token& token) {
  MftEntryTable table;
  table.reserve(300'000);
  std::size_t threshold = 10'000;
  try {
    volume.Enumerate(
        [&](std::vector<platform::VolumeEntry>&& batch) {
          base::ThrowIfCancelled(token);
          for (auto& e : batch) {
            // Both references are masked alike; a parent number with extra bits would not match
            // the key its folder is stored under.
            const std::uint64_t frn = e.Frn & platform::kVolumeReferenceMask;
            const std::uint64_t parent = e.ParentFrn & platform::kVolumeReferenceMask;
            const bool root = frn == parent;
            if (!root && (e.Name.empty() || e.Name == "." || e.Name == "..")) continue;
            // Folders are kept whatever their name, as the paths below them need every link. Files
            // without an indexed extension are dropped here to keep the table small.
            if (!e.IsDirectory && !HasIndexedExtension(e.Name)) continue;
            // A later record with the same reference replaces the earlier one, so a reference
            // yields at most one path.
            table[frn] = {std::move(e.Name), frn, parent, e.IsDirectory || root};
          }
          if (table.size() >= threshold) {
            if (progress) progress(static_cast<std::int32_t>(std::min<std::size_t>(table.size(), INT32_MAX)));
            // The next report is counted from the current size, not from a fixed multiple: a batch
            // that ends at 12,500 entries reports, and the next report waits for 22,500. The count
            // includes folders.
            threshold = table.size() + 10'000;
          }
        },
        token);
  } catch (const platform::VolumeError& e) {
    throw base::InvalidOperationError("FSCTL_ENUM_USN_DATA error " + Number(e.ErrorNumber()) + ".");
  }
  // The final total is reported even when the last threshold was not reached, so small volumes
  // report once.
  if (progress) progress(static_cast<std::int32_t>(std::min<std::size_t>(table.size(), INT32_MAX)));
  return table;
}

std::optional<std::string> LocalFileIndexMftCrawler::BuildPath(const MftEntry& entry, const MftEntryTable& table,
                                                               std::string_view root) {
  if (IsRootEntry(entry)) return std::nullopt;
  auto names = Chain(entry.Name, entry.ParentFrn, table);
  if (!names) return std::nullopt;
  return JoinUnder(root, *names);
}

// `wanted` must hold masked references, because it is compared with masked numbers below. Failure
// to open the volume throws, while a failed snapshot returns an empty table, from which no path
// can be resolved.
LocalFileIndexMftCrawler::MftEntryTable LocalFileIndexMftCrawler::SnapshotEntries(
    platform::LocalVolumeLayer& layer, const platform::LocalVolumeSpec& spec,
    const std::unordered_set<std::uint64_t>& wanted, const std::stop_token& token) {
  const auto volume = OpenVolume(layer, spec);
  MftEntryTable table;
  table.reserve(wanted.size() * 8);
  base::ThrowIfCancelled(token);
  std::vector<platform::VolumeEntry> entries;
  try {
    entries = volume->Snapshot(wanted);
  } catch (const platform::VolumeError&) {
    return table;
  }
  for (auto& e : entries) {
    if (e.Name.empty()) continue;
    const std::uint64_t frn = e.Frn & platform::kVolumeReferenceMask;
    // Unrequested files are dropped, but folders stay because they may be links in a wanted file's
    // chain. Extensions are not checked here.
    if (!e.IsDirectory && !wanted.count(frn)) continue;
    table[frn] = {std::move(e.Name), frn, e.ParentFrn & platform::kVolumeReferenceMask, e.IsDirectory};
  }
  return table;
}

// The leaf is taken from the arguments and not looked up, so it need not be in the snapshot; its
// parents must be. `parent` has to be masked like the table's keys.
std::optional<std::string> LocalFileIndexMftCrawler::ChainPath(std::string_view name, std::uint64_t parent,
                                                               const MftEntryTable& snapshot, std::string_view root) {
  auto names = Chain(name, parent, snapshot);
  if (!names) return std::nullopt;
  return JoinUnder(root, *names);
}

// Adds the skipped-folder test to ChainPath. An empty result may mean a broken chain or a skipped
// folder; a caller that must tell them apart can call ChainPath directly.
std::optional<std::string> LocalFileIndexMftCrawler::ResolvePath(std::string_view name, std::uint64_t parent,
                                                                 const MftEntryTable& snapshot,
                                                                 std::string_view root) {
  auto path = ChainPath(name, parent, snapshot, root);
  if (!path || IsInSkippedDirectory(*path, root)) return std::nullopt;
  return path;
}

}  // namespace orv::localfiles
