#pragma once
// Folder trees for the local files index's tests: files and folders by relative path, links, unreadable folders,
// and one standard tree that holds every case the index's rules decide (indexed and other extensions in mixed
// case, skipped folder names in any case, Hebrew names, names holding "\", a link loop, an unreadable folder, a
// Torat Emet install and add-in folders with good and hostile manifests).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

class LocalFilesTree {
 public:
  // Creates the root folder. Unreadable folders are made readable again on destruction, so that the root can
  // be removed.
  explicit LocalFilesTree(std::filesystem::path root);
  ~LocalFilesTree();
  LocalFilesTree(const LocalFilesTree&) = delete;
  LocalFilesTree& operator=(const LocalFilesTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // The full path of a relative one, as a string.
  std::string PathOf(std::string_view relative) const;

  // Writes a file (creating its folders); returns its full path.
  std::string AddFile(std::string_view relative, std::string_view content = "x");
  // The same, with the file's last-write time set.
  std::string AddFile(std::string_view relative, std::chrono::system_clock::time_point modified);
  std::string AddFolder(std::string_view relative);
  // A symbolic link at `relative` to `target` (as written, so a relative target stays relative).
  void AddLink(std::string_view relative, std::string_view target);
  // A folder that cannot be listed (mode 000).
  std::string AddUnreadableFolder(std::string_view relative);
  // False when the process can read any folder anyway (it runs as root).
  static bool UnreadableIsEnforced();

  // Adds the standard tree below the root.
  void AddStandardTree();
  // The standard tree's files that the index holds, and those it must leave out, as relative paths.
  static const std::vector<std::string>& StandardIndexed();
  static const std::vector<std::string>& StandardLeftOut();

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> unreadable_;
};

}  // namespace orv::testing
