/*
 * Builds the SQL text for reading lines, books and search batches; nothing is run here, and
 * callers bind the parameters by the names in the text. The schema decides where line text comes
 * from, mostly through ContentColumn and ContentJoin, which have to be given the same alias within
 * a query. The plain and the version line queries each pair one select with the same three
 * endings: by page, by index range or by index list.
 */
#include "core/library/seforim_db_sql_strings.h"

#include "core/library/seforim_db_line_content_codec.h"

namespace orv::library {
namespace {

using Sql = SeforimDbLineContentSql;

// Ends after the joins, so a WHERE ending that starts with a space can be appended directly.
std::string BaseLineSelect(const SeforimDbSchema& s) {
  return "SELECT l.id, l.lineIndex, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l");
}

// The order of the CASE matters: a missing version row also makes vl.content NULL, so vl.lineId is
// tested first. A null heRef gives 0, no version row gives 1, a row with null content gives 0, and
// a row with content gives 2. The versionId test sits in the join, because in a WHERE it would
// drop lines that have no version row.
std::string VersionLineSelect(const SeforimDbSchema& s) {
  return "SELECT l.id, l.lineIndex, " + Sql::RawContentExpression(s, "l") +
         " AS baseContent, vl.content AS versionContent, "
         "CASE WHEN l.heRef IS NULL THEN 0 WHEN vl.lineId IS NULL THEN 1 WHEN vl.content IS NULL THEN 0 ELSE 2 END "
         "AS contentSource FROM line l" +
         Sql::ContentJoin(s, "l") + " LEFT JOIN version_line vl ON vl.versionId = @versionId AND vl.lineId = l.id";
}

constexpr const char* kPaged = " WHERE l.bookId = @bookId ORDER BY l.lineIndex LIMIT @limit OFFSET @offset";
// BETWEEN takes in both ends: @from 10 and @to 12 cover indexes 10, 11 and 12.
constexpr const char* kRange = " WHERE l.bookId = @bookId AND l.lineIndex BETWEEN @from AND @to ORDER BY l.lineIndex";

std::string ByList(const std::string& placeholders) {
  return " WHERE l.bookId = @bookId AND l.lineIndex IN (" + placeholders + ") ORDER BY l.lineIndex";
}

}  // namespace

// ("p", 3) gives "@p0, @p1, @p2", so the caller binds from 0 to n - 1. With n of 0 the result is
// empty, and SQLite reads IN () as matching nothing.
std::string SeforimDbSqlStrings::InPlaceholders(const std::string& prefix, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += "@" + prefix + std::to_string(i);
  }
  return out;
}

std::string SeforimDbSqlStrings::GetLinesPaged(const SeforimDbSchema& s) { return BaseLineSelect(s) + kPaged; }
std::string SeforimDbSqlStrings::GetLinesInIndexRange(const SeforimDbSchema& s) { return BaseLineSelect(s) + kRange; }
std::string SeforimDbSqlStrings::GetLinesByIndexList(const SeforimDbSchema& s, const std::string& placeholders) {
  return BaseLineSelect(s) + ByList(placeholders);
}
std::string SeforimDbSqlStrings::GetVersionLinesPaged(const SeforimDbSchema& s) { return VersionLineSelect(s) + kPaged; }
std::string SeforimDbSqlStrings::GetVersionLinesInIndexRange(const SeforimDbSchema& s) {
  return VersionLineSelect(s) + kRange;
}
std::string SeforimDbSqlStrings::GetVersionLinesByIndexList(const SeforimDbSchema& s, const std::string& placeholders) {
  return VersionLineSelect(s) + ByList(placeholders);
}

// There is no ORDER BY, so rows must be matched to the request by the id in column 0, not by
// position.
std::string SeforimDbSqlStrings::GetLineContents(const SeforimDbSchema& s, int n) {
  return "SELECT l.id, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") +
         " WHERE l.id IN (" + InPlaceholders("p", n) + ")";
}

std::string SeforimDbSqlStrings::GetLineByBookAndLineIndex(const SeforimDbSchema& s) {
  return "SELECT l.id, l.lineIndex, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") +
         " WHERE l.bookId = @bookId AND l.lineIndex = @lineIndex";
}

std::string SeforimDbSqlStrings::GetLineRefAndContent(const SeforimDbSchema& s) {
  return "SELECT l.id, l.lineIndex, l.heRef, " + Sql::ContentColumn(s, "l") + " FROM line l" +
         Sql::ContentJoin(s, "l") + " WHERE l.bookId = @bookId AND l.lineIndex = @lineIndex";
}

std::string SeforimDbSqlStrings::GetBookIdsForLines(int n) {
  return "SELECT id AS lineId, bookId FROM line WHERE id IN (" + InPlaceholders("p", n) + ")";
}

// Both expressions go into the text as SQL, so they must be column expressions or literals, not
// values. They may use the aliases b, c and s. The left joins keep a book that has no category or
// source, with NULL in those columns.
std::string SeforimDbSqlStrings::GetBookMetadata(const std::string& description_expression,
                                                 const std::string& collective_title_expression) {
  return "SELECT b.title, b.heRef, b.heShortDesc, " + description_expression + ", " + collective_title_expression +
         ", c.title, s.name FROM book b LEFT JOIN category c ON c.id = b.categoryId "
         "LEFT JOIN source s ON s.id = b.sourceId WHERE b.id = @bookId";
}

// The @lim parameter exists in the text just when with_limit is true, so bind it under the same
// condition.
std::string SeforimDbSqlStrings::FtsReadLines(const SeforimDbSchema& s, bool with_limit) {
  return "SELECT l.id, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") + " ORDER BY l.id" +
         (with_limit ? " LIMIT @lim" : "");
}

// Continues from the last id read: passing 500 starts at the next id above it. This relies on the
// ascending id order, and unlike OFFSET it doesn't step over earlier rows again.
std::string SeforimDbSqlStrings::FtsReadLinesAfter(const SeforimDbSchema& s, bool with_limit) {
  return "SELECT l.id, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") +
         " WHERE l.id > @after ORDER BY l.id" + (with_limit ? " LIMIT @lim" : "");
}

std::string SeforimDbSqlStrings::FtsReadBookLines(const SeforimDbSchema& s) {
  // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. Sorting by id as well fixes
  // the order of lines that share an index, so @skip passes over the same rows on each run.
  return "SELECT l.id, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") +
         " WHERE l.bookId = @b ORDER BY l.lineIndex, l.id LIMIT -1 OFFSET @skip";
}

std::string SeforimDbSqlStrings::PositionalPlaceholders(int n) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 3);
  for (int i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// The list drives the loop, one seek per id: "id IN (list)" first copies the list into a temporary index, which
// costs a quarter of reading a batch of scattered lines.
std::string SeforimDbSqlStrings::FtsFetchLines(const SeforimDbSchema& s) {
  // CROSS JOIN makes SQLite keep json_each as the outer loop. The text table is read directly,
  // without line, as id and content are enough here. An id with no row is left out and a repeated
  // id returns its row again, so results can't be paired with the list by count.
  return std::string("SELECT c.id, c.content FROM json_each(?1) AS ids CROSS JOIN ") +
         (s.ContentInLineContentTable ? "line_content" : "line") + " AS c ON c.id = ids.value";
}

std::string SeforimDbSqlStrings::FtsFetchPlacedLines(const SeforimDbSchema& s) {
  // bookId and lineIndex are in line, so that table is sought by id first and the content join
  // follows.
  return "SELECT l.id, " + Sql::ContentColumn(s, "l") +
         ", l.bookId, l.lineIndex FROM json_each(?1) AS ids CROSS JOIN line l ON l.id = ids.value" +
         Sql::ContentJoin(s, "l");
}

// Writes the JSON array that json_each(?1) reads: 5 and 12 become "[5,12]", and no ids become
// "[]". The reserve of 8 characters per id is an estimate; longer ids just make the string grow.
std::string SeforimDbSqlStrings::IdList(const std::int32_t* ids, std::size_t n) {
  std::string out;
  out.reserve(n * 8 + 2);
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

// Rows are the hit's id, the distance from the hit, and the text. Ids under "p" return just their
// own line at distance 0; ids under "s" also return the lines around them. The separate prefixes
// keep the bindings apart when both halves are joined. If both counts are 0 the result is an empty
// string, so there is no statement to prepare.
std::string SeforimDbSqlStrings::FtsFetchSnippetLines(const SeforimDbSchema& s, int hit_count, int neighbour_count) {
  std::string hits, neighbours;
  if (hit_count > 0) {
    hits = std::string(s.ContentInLineContentTable ? "SELECT id, 0, content FROM line_content"
                                                   : "SELECT id, 0, content FROM line") +
           " WHERE id IN (" + InPlaceholders("p", hit_count) + ")";
  }
  if (neighbour_count > 0) {
    // For a hit at index 40 with @radius 2, indexes 38 to 42 of the same book come back with
    // distances -2 to 2. The last condition leaves out other lines that share the hit's index, so
    // distance 0 is the hit itself.
    neighbours = "SELECT m.id, n.lineIndex - m.lineIndex, " + Sql::ContentColumn(s, "n") +
                 " FROM line m JOIN line n ON n.bookId = m.bookId AND n.lineIndex BETWEEN m.lineIndex - @radius AND "
                 "m.lineIndex + @radius AND (n.lineIndex <> m.lineIndex OR n.id = m.id)" +
                 Sql::ContentJoin(s, "n") + " WHERE m.id IN (" + InPlaceholders("s", neighbour_count) + ")";
  }
  if (!hits.empty() && !neighbours.empty()) return hits + " UNION ALL " + neighbours;
  return hits.empty() ? neighbours : hits;
}

std::string SeforimDbSqlStrings::CatalogIndexBookLines(const SeforimDbSchema& s) {
  return "SELECT l.lineIndex, " + Sql::ContentColumn(s, "l") + " FROM line l" + Sql::ContentJoin(s, "l") +
         " WHERE l.bookId = @b ORDER BY l.lineIndex";
}

// Absent columns are replaced by 0 or NULL under the same alias, so the reader finds the same six
// columns in either layout. Grouping by book id folds several authors into one row, joined by ",
// "; a book without authors stays, with NULL authors.
std::string SeforimDbSqlStrings::CatalogIndexBooks(bool has_is_base_book, bool has_dependence_type) {
  return std::string("SELECT b.id, b.categoryId, b.title, group_concat(a.name, ', ') AS authors, ") +
         (has_is_base_book ? "b.isBaseBook" : "0") + " AS isBaseBook, " +
         (has_dependence_type ? "b.dependenceType" : "NULL") +
         " AS dependenceType FROM book b LEFT JOIN book_author ba ON ba.bookId = b.id "
         "LEFT JOIN author a ON a.id = ba.authorId GROUP BY b.id ORDER BY b.orderIndex";
}

}  // namespace orv::library
