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

  // Tables of contents. Placeholders "@b" (book ids), "@p" (line ids), "@e" (entry ids); the
  // enclosing path binds "@g", "@f", "@l" per triple. Parent walks stop where a chain would revisit
  // an entry, so a damaged cycle of parents ends.
  static std::string GetTocTitlesForBooks(int n);
  static std::string GetTocTitlesMatchingForBooks(int n);  // also binds "@word", matched with a backslash escape
  static std::string GetTocEntryForLines(int n);
  static std::string GetTocPathsForTocEntries(int n);
  static std::string GetEnclosingTocPathForLineRanges(int n);

  // Links (alias l). The hidden-side condition is empty without link_suppressed_side.
  static std::string HiddenSideFilter(const SeforimDbSchema& schema, int side);
  static std::string GetCommentaryLinksForSourceLineRange(const SeforimDbSchema& schema, int n, bool has_target_index);
  static std::string GetCommentaryLinkGroupsForSourceLineRange(const SeforimDbSchema& schema, int n,
                                                               bool has_target_index);
  static std::string GetIncomingLinkGroupsForTargetLineRange(const SeforimDbSchema& schema, int n);
  static std::string GetWordLinkAnchorsForLines(int n, bool has_target_index);
  static std::string GetReverseLineData(const SeforimDbSchema& schema, int n_targets, int n_types);
  static std::string GetReverseBooks(const SeforimDbSchema& schema, int n_types);
  static std::string GetStaticFilterBooks(int n_types);
  static std::string GetSectionWithCommentary(bool forward);
  // Pairs bind "@s" (section start) and "@e" (section end, excluded).
  static std::string GetTocSectionWithCommentary(int n_pairs, bool forward);
  // 'COMMENTARY', 'SUPER_COMMENTARY', ... : the six connection types that incoming groups leave out.
  static const std::string& QuotedConnectionTypeNames();

  static std::string GetBookMetadata(const std::string& description_expression,
                                     const std::string& collective_title_expression);

  // Feed texts for the full-text corpus and the catalog index.
  static std::string FtsReadLines(const SeforimDbSchema& schema, bool with_limit);
  static std::string FtsReadLinesAfter(const SeforimDbSchema& schema, bool with_limit);
  static std::string FtsReadBookLines(const SeforimDbSchema& schema);
  // "?, ?, …": n anonymous parameters, bound by position 1 … n. SQLite looks a named parameter up among
  // those before it while it prepares a statement, which made a 900-id fetch quadratic to prepare.
  static std::string PositionalPlaceholders(int n);
  // One parameter, ?1: the ids as a JSON array (IdList), so that one statement text serves a batch of any size
  // and stays prepared with its connection.
  static std::string FtsFetchLines(const SeforimDbSchema& schema);
  static std::string FtsFetchPlacedLines(const SeforimDbSchema& schema);
  // "[1,2,3]".
  static std::string IdList(const std::int32_t* ids, std::size_t n);
  // Empty when both counts are 0.
  static std::string FtsFetchSnippetLines(const SeforimDbSchema& schema, int hit_count, int neighbour_count);
  static std::string CatalogIndexBookLines(const SeforimDbSchema& schema);
  // Columns: book id, category id, title, authors, isBaseBook, dependenceType.
  static std::string CatalogIndexBooks(bool has_is_base_book, bool has_dependence_type);
};

}  // namespace orv::library
