#pragma once
// SQL texts whose shape depends on the database (where line text lives) or on the length of a value
// list. Only fixed SQL, placeholder names and fragments chosen by schema probes go into a text; every
// caller value is bound as a named parameter. The feed texts' column order is a contract with the
// full-text and catalog subsystems.
#include <string>

#include "core/library/seforim_db_schema.h"

namespace orv::library {

struct SeforimDbSqlStrings {
  // "@p0, @p1, ..." for prefix "p".
  static std::string InPlaceholders(const std::string& prefix, int n);

  // Columns: line id, line index, content (base text).
  static std::string GetLinesPaged(const SeforimDbSchema& schema);
  static std::string GetLinesInIndexRange(const SeforimDbSchema& schema);
  static std::string GetLinesByIndexList(const SeforimDbSchema& schema, const std::string& placeholders);
  // Columns: line id, line index, baseContent, versionContent, contentSource.
  static std::string GetVersionLinesPaged(const SeforimDbSchema& schema);
  static std::string GetVersionLinesInIndexRange(const SeforimDbSchema& schema);
  static std::string GetVersionLinesByIndexList(const SeforimDbSchema& schema, const std::string& placeholders);
  static std::string GetLineContents(const SeforimDbSchema& schema, int n);
  static std::string GetLineByBookAndLineIndex(const SeforimDbSchema& schema);
  static std::string GetLineRefAndContent(const SeforimDbSchema& schema);
  static std::string GetBookIdsForLines(int n);

  static std::string GetBookMetadata(const std::string& description_expression,
                                     const std::string& collective_title_expression);

  // Feed texts for the full-text corpus and the catalog index.
  static std::string FtsReadLines(const SeforimDbSchema& schema, bool with_limit);
  static std::string FtsReadLinesAfter(const SeforimDbSchema& schema, bool with_limit);
  static std::string FtsReadBookLines(const SeforimDbSchema& schema);
  static std::string FtsFetchLines(const SeforimDbSchema& schema, int n);
  static std::string FtsFetchPlacedLines(const SeforimDbSchema& schema, int n);
  // Empty when both counts are 0.
  static std::string FtsFetchSnippetLines(const SeforimDbSchema& schema, int hit_count, int neighbour_count);
  static std::string CatalogIndexBookLines(const SeforimDbSchema& schema);
  // Columns: book id, category id, title, authors, isBaseBook, dependenceType.
  static std::string CatalogIndexBooks(bool has_is_base_book, bool has_dependence_type);
};

}  // namespace orv::library
