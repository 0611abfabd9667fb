#pragma once
// The two HebrewBooks catalogues: "HebrewBooks/HebrewBooksCatalog.db" among the installed data files, searched by
// title, author and category and extended by the catalogue walk, and "otzar-HB_catalog.db" beside a seforim
// library, which matches library books to HebrewBooks editions. Each call opens its own connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/hebrew_books_records.h"

namespace orv::downloads {

class HebrewBooksCatalogDbQueries {
 public:
  static constexpr const char* kRelativePath = "HebrewBooks/HebrewBooksCatalog.db";
  static constexpr int kDefaultLimit = 200;

  // Throws base::ArgumentError ("databasePath is required") for a blank path.
  explicit HebrewBooksCatalogDbQueries(std::string database_path);

  // The first candidate root holding the catalogue.
  static std::optional<std::string> Locate();
  // Lower case, without the Hebrew points and marks U+05B0-U+05C2 (the maqaf included), trimmed.
  static std::string NormalizeForSearch(const std::string& text);

  // Books whose title, author and categories together hold every word of the query, by title; a limit below 1
  // means 200. HasLocalFile only when the folder is not blank. Empty for a missing file or a blank query.
  std::vector<schema::HebrewBook> Search(const std::string& query, const std::optional<std::string>& local_folder,
                                         std::int32_t limit) const;
  // The highest book id, 0 for an empty table or a missing file.
  std::int32_t MaxBookId() const;
  // A "_metadata" value; none for a missing file or key.
  std::optional<std::string> ReadMetadata(const std::string& key) const;

  const std::string& DatabasePath() const { return database_path_; }
  bool Exists() const;

 private:
  std::string database_path_;
};

class ZodizarHebrewBooksCatalogDbQueries {
 public:
  static constexpr const char* kFileName = "otzar-HB_catalog.db";

  explicit ZodizarHebrewBooksCatalogDbQueries(std::string database_path) : database_path_(std::move(database_path)) {}

  // The matching catalogue beside the seforim database, when that file exists and the library has a table
  // "version_line"; none otherwise. Errors of the library's probe reach the caller.
  static std::optional<ZodizarHebrewBooksCatalogDbQueries> LocateBeside(const std::string& seforim_db_path);

  // The editions of a library book: best matches first, then certain ones, then by title.
  std::vector<schema::HebrewBooksEdition> EditionsOf(std::int32_t seforim_book_id) const;

  const std::string& DatabasePath() const { return database_path_; }

 private:
  std::string database_path_;
};

}  // namespace orv::downloads
