#pragma once
// Hebrew titles of the books of an installed Torat Emet copy, whose files sit under Latin folder and file names
// below its "Books" folder (…/ToratEmetInstall/Books/001_tora/01_bereshit/a01_genesis.txt). A table of folder
// tokens and book paths gives the titles; the index stores a book's titles as extra search words. The table is
// immutable and safe to share between threads. Only "/" separates folders.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::localfiles {

class ToratEmetNames {
 public:
  // Rows separated by CR LF, columns by TAB: "F", token, title; or "B", path below Books (segments joined with
  // "\"), title and an optional alternative title. Other rows are skipped; a repeated key replaces the earlier.
  explicit ToratEmetNames(std::string_view resource);
  // The table the program carries (built once).
  static std::shared_ptr<const ToratEmetNames> BuiltIn();
  // The process's table: the file named by ORV_TEST_TORAT_EMET_NAMES when that is set (tests), else BuiltIn().
  static std::shared_ptr<const ToratEmetNames> ForProcess();

  // The path contains "ToratEmet", in any case.
  static bool IsToratEmetPath(std::string_view path);
  // The segments below the install's "Books" folder (possibly none), or nothing for a path outside an install.
  static std::optional<std::vector<std::string>> SegmentsUnderInstallBooks(std::string_view path);
  // The name without a leading run of digits and its underscore ("001_tora" gives "tora").
  static std::string FolderToken(std::string_view name);

  // The title of one folder name's token ("001_tora" gives תורה), or nothing.
  std::optional<std::string> FolderNameTitle(std::string_view folder_name) const;
  std::optional<std::string> FolderTitle(std::string_view folder_path) const;
  std::optional<std::string> FileTitle(std::string_view file_path) const;
  // The folder with the segments below Books replaced by their titles; "" when none has a title.
  std::string DisplayFolder(std::string_view folder_path) const;
  // "תורת אמת", then the titles of the folders and of the book, lower-cased, each once, with '' also as ".
  std::vector<std::string> SearchTerms(std::string_view file_path) const;

  std::size_t FolderCount() const { return folders_.size(); }
  std::size_t BookCount() const { return books_.size(); }

 private:
  struct Book {
    std::string Title;
    std::string Alternative;  // "" when the row has none
  };
  const std::string* TitleOfToken(std::string_view folder_name) const;
  const Book* BookOf(const std::vector<std::string>& segments) const;

  // Keys in their invariant upper case: both tables compare without regard to case.
  std::unordered_map<std::string, std::string> folders_;
  std::unordered_map<std::string, Book> books_;
};

}  // namespace orv::localfiles
