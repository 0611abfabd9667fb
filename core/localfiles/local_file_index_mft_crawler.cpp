#include "core/localfiles/local_file_index_mft_crawler.h"

#include <unordered_set>

#include "core/localfiles/local_file_path_text.h"

namespace orv::localfiles {
namespace {

std::unordered_set<std::string> UpperSet(const std::vector<std::string>& names) {
  std::unordered_set<std::string> set;
  for (const auto& n : names) set.insert(UpperInvariant(n));
  return set;
}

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
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool LocalFileIndexMftCrawler::HasIndexedExtension(std::string_view name) {
  // The extensions are ASCII and hold no letter whose case mapping leaves ASCII, so an ASCII comparison is
  // the full case-insensitive one.
  const std::string_view extension = ExtensionOf(name);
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
  return kUpper.count(upper) > 0 || upper.rfind(".TRASH-", 0) == 0;
}

bool LocalFileIndexMftCrawler::IsSystemTopLevelName(std::string_view name) {
  static const std::unordered_set<std::string> kUpper =
      UpperSet({"bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "opt", "proc", "root", "run", "sbin",
                "snap", "srv", "sys", "tmp", "usr", "var"});
  return kUpper.count(UpperInvariant(name)) > 0;
}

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
      if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
      start = root.size() + 1;
    }
  }
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last < start) return false;
  bool first = true;
  for (std::size_t at = start; at <= last;) {
    const std::size_t end = path.find('/', at);  // never npos: `last` is a separator at or after `at`
    const std::string_view segment = path.substr(at, end - at);
    if (!segment.empty()) {
      if (IsSkippedDirectoryName(segment)) return true;
      if (first && top_is_system && IsSystemTopLevelName(segment)) return true;
      first = false;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace orv::localfiles
