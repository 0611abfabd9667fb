/*
 * Decides whether a folder can be searched through the index and, if not, gives the first reason
 * that applies. The path is normalized and must be an existing directory; then the volume that
 * holds it is chosen, the excluded folders are tested, and last the names between the volume's
 * root and the folder. The order matters: the name test needs the chosen root, and a folder with
 * several obstacles reports only the earliest.
 */
#include "core/userspace/user_space_folder_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_index_directory_crawler.h"
#include "core/localfiles/local_file_index_excluded_folders.h"
#include "core/localfiles/local_file_index_mft_crawler.h"

namespace orv::userspace {
namespace {

namespace fs = std::filesystem;
using localfiles::LocalFileIndexMftCrawler;
using localfiles::LocalFileVolume;

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Follows symbolic links, so a linked folder reports the file system of its target. Nothing when
// the path can't be examined.
std::optional<dev_t> DeviceOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The folder lies at or below the root ("/" holds everything).
bool Holds(std::string_view root, std::string_view full) {
  if (root == "/") return true;
  // Requires a separator after the root: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
  return full.starts_with(root) && (full.size() == root.size() || full[root.size()] == '/');
}

}  // namespace

std::vector<LocalFileVolume> UserSpaceFolderCheck::IndexedVolumes() {
  if (const auto test = localfiles::LocalFileIndex::TestIndexFolder()) return {localfiles::LocalFileVolumes::Make(*test)};
  // The index's own volume list: journal volumes are among these.
  return localfiles::LocalFileIndexDirectoryCrawler::GetFallbackDrives();
}

schema::UserSpaceFolderCheckResult UserSpaceFolderCheck::NotCovered(std::string reason) {
  return schema::UserSpaceFolderCheckResult{false, std::move(reason)};
}

schema::UserSpaceFolderCheckResult UserSpaceFolderCheck::Check(std::string_view folder,
                                                               const std::vector<std::string>& excluded) {
  return Check(folder, excluded, IndexedVolumes());
}

schema::UserSpaceFolderCheckResult UserSpaceFolderCheck::Check(std::string_view folder,
                                                               const std::vector<std::string>& excluded,
                                                               const std::vector<LocalFileVolume>& volumes) {
  // A NUL has to be refused here, because the system calls would read the path only up to it.
  if (IsBlank(folder) || !folder.starts_with('/') || folder.find('\0') != std::string_view::npos) {
    return NotCovered(kNotFound);
  }
  // Resolves "." and ".." in the text alone, without following links. A closing slash can remain
  // and is removed next, except for "/" itself.
  std::string full = fs::path(std::string(folder)).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  std::error_code ec;
  if (!fs::is_directory(full, ec)) return NotCovered(kNotFound);

  // The deepest volume root above the folder whose file system holds it.
  const auto device = DeviceOf(full);
  const LocalFileVolume* root = nullptr;
  for (const auto& volume : volumes) {
    if (!Holds(volume.Root, full)) continue;
    // Compared before the device, so shorter roots cost no file system call.
    if (root != nullptr && volume.Root.size() <= root->Root.size()) continue;
    // If the folder's device is unknown, no volume matches and the answer is kNotIndexedDrive.
    if (!device || DeviceOf(volume.Root) != device) continue;
    root = &volume;
  }
  if (root == nullptr) return NotCovered(kNotIndexedDrive);

  if (localfiles::LocalFileIndexExcludedFolders::IsExcluded(full, excluded)) return NotCovered(kExcluded);

  const std::string_view below =
      root->Root == "/" ? std::string_view(full).substr(1) : std::string_view(full).substr(root->Root.size());
  // True until the first non-empty part has been tested. Under a root such as "/mnt/d" the rest
  // starts with a slash, and the empty part before it must not count as the top level.
  bool top = true;
  std::size_t start = 0;
  while (start <= below.size()) {
    const std::size_t cut = below.find('/', start);
    const std::string_view part = below.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!part.empty()) {
      // Tested at every depth, while the system names below apply only directly under "/".
      if (LocalFileIndexMftCrawler::IsSkippedDirectoryName(part)) return NotCovered(kSystemFolder);
      if (top && root->Root == "/" && LocalFileIndexMftCrawler::IsSystemTopLevelName(part)) {
        return NotCovered(kSystemFolder);
      }
      top = false;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return schema::UserSpaceFolderCheckResult{true, ""};
}

}  // namespace orv::userspace
