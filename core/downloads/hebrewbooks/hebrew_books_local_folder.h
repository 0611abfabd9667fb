#pragma once
// The user's HebrewBooks folder and book ids: a book's scan is the file named by its id followed by ".pdf".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::downloads {

struct HebrewBooksLocalFolder {
  // The folder when it is not blank, else the saved setting ("" when unset).
  static std::string Resolve(const std::optional<std::string>& folder);
  // Not blank and every character an ASCII digit (any length, leading zeros allowed).
  static bool IsValidBookId(std::string_view id);
  // folder / id.pdf when the folder is usable and that file exists; none also when the path cannot be formed or
  // tested.
  static std::optional<std::filesystem::path> LocalFolderHit(const std::string& folder, const std::string& id);

  // Empty, or only white space.
  static bool IsBlank(std::string_view text);
  // A folder the service can look in and write to: an absolute path. A relative one would be taken from the
  // service's own working folder, which is nobody's choice; it counts as no folder.
  static bool IsUsable(std::string_view folder);
  // folder / (id + ".pdf").
  static std::filesystem::path PdfPath(const std::filesystem::path& folder, const std::string& id);
};

}  // namespace orv::downloads
