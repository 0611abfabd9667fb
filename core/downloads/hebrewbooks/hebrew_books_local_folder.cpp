/*
 * Turns a folder choice and a book id into the path of a scan that exists on disk. Resolve picks
 * the folder, and LocalFolderHit tests it and looks for the file. The id goes into the file name
 * as given; IsValidBookId is the separate test that admits ASCII digits only.
 */
#include "core/downloads/hebrewbooks/hebrew_books_local_folder.h"

#include <system_error>

#include "core/library/app_settings_registry.h"

namespace orv::downloads {

bool HebrewBooksLocalFolder::IsBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

std::string HebrewBooksLocalFolder::Resolve(const std::optional<std::string>& folder) {
  // The folder is returned untrimmed: " /scans" counts as given, but IsUsable then refuses it
  // because its first character is a blank.
  if (folder && !IsBlank(*folder)) return *folder;
  return library::AppSettingsRegistry::GetHebrewBooksLocalFolder();
}

bool HebrewBooksLocalFolder::IsUsable(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

bool HebrewBooksLocalFolder::IsValidBookId(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::filesystem::path HebrewBooksLocalFolder::PdfPath(const std::filesystem::path& folder, const std::string& id) {
  return folder / (id + ".pdf");
}

std::optional<std::filesystem::path> HebrewBooksLocalFolder::LocalFolderHit(const std::string& folder,
                                                                            const std::string& id) {
  if (!IsUsable(folder)) return std::nullopt;
  // The error_code covers the file test only; building the path can still throw, and that too ends
  // as no hit.
  try {
    const auto path = PdfPath(folder, id);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace orv::downloads
