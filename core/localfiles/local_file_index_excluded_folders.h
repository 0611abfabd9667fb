#pragma once
// The folders whose documents never appear in local-file search results. The list is kept as the user gave it
// in "excluded_folders.json" beside the index folder (UTF-8 with a byte-order mark, one JSON array of strings
// without white space) and applied to results, not to the index. Folders match exactly, byte for byte.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/localfiles/local_file_path_entry.h"

namespace orv::localfiles {

class LocalFileIndexExcludedFolders {
 public:
  LocalFileIndexExcludedFolders() = delete;

  static constexpr const char* kFileName = "excluded_folders.json";

  // The file beside the index folder (in the folder itself when it has no parent).
  static std::filesystem::path FilePath(const std::filesystem::path& index_folder);
  // The list; a file found only in the index folder (the older place) is copied forward first.
  static std::vector<std::string> Load(const std::filesystem::path& index_folder);
  // Replaces the file through a temporary file and a rename; throws base::IoError when that fails.
  static void Save(const std::filesystem::path& index_folder, const std::vector<std::string>& folders);

  // The path is an excluded folder or lies below one; trailing "/" of an entry do not count.
  static bool IsExcluded(std::string_view path, const std::vector<std::string>& excluded);
  // The hits outside the excluded folders; `total` loses the removed ones but stays at least the number kept.
  static std::vector<PathEntry> Filter(std::vector<PathEntry> hits, const std::vector<std::string>& excluded,
                                       std::int32_t& total);

  // The steps: the text parent of a path, the tolerant reader of a string array, the writer and its escapes.
  static std::optional<std::string> ParentOf(std::string_view path);
  static std::vector<std::string> ReadOrEmpty(const std::filesystem::path& file);
  static std::vector<std::string> ParseJsonStringArray(std::string_view text);
  static std::string BuildJsonStringArray(const std::vector<std::string>& items);
  static std::string EscapeJsonString(std::string_view item);
  static std::string UnescapeJsonString(std::string_view item);
};

}  // namespace orv::localfiles
