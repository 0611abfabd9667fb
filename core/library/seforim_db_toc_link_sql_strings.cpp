// The table-of-contents and link texts of SeforimDbSqlStrings.
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_sql_strings.h"

namespace orv::library {
namespace {

using Sql = SeforimDbLineContentSql;

// The column order is read by position in SeforimDbQueries::GetTocTitlesForBooks. The LEFT JOIN
// keeps an entry that points to no line and gives it a NULL lineIndex, while the inner join on
// tocText drops an entry without a text row.
constexpr const char* kTitleSelect =
    "SELECT te.id, te.parentId, te.bookId, tt.text, l.lineIndex FROM tocEntry te "
    "JOIN tocText tt ON tt.id = te.textId LEFT JOIN line l ON l.id = te.lineId";

// "(@g0, @f0, @l0), (@g1, @f1, @l1)" for prefixes g, f, l.
std::string Tuples(std::initializer_list<const char*> prefixes, int n) {
  // n must be at least 1: for 0 the result is empty, and the VALUES clause that the callers build
  // around it would not be valid SQL.
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += "(";
    bool first = true;
    for (const char* p : prefixes) {
      if (!first) out += ", ";
      first = false;
      out += std::string("@") + p + std::to_string(i);
    }
    out += ")";
  }
  return out;
}

// One step up a parent chain of tocEntry for a recursive member whose alias is a and whose chain so
// far is in a.visited ("/id/id/"): the walk stops before an entry it has already passed.
constexpr const char* kNotVisited = " WHERE instr(a.visited, '/' || p.id || '/') = 0";

// A book's top-level category: its category's ancestor at level 0.
std::string TopCategory(const std::string& book_expression) {
  // This is a scalar subquery, and book_expression is pasted in as SQL, so it must be a column
  // reference or similar, not a value from a caller. A book without a level 0 ancestor gives NULL.
  // Comparing NULL with = is never true, so two such books do not count as being in the same
  // corpus.
  return "(SELECT cc.ancestorId FROM book bk JOIN category_closure cc ON cc.descendantId = bk.categoryId "
         "JOIN category ca ON ca.id = cc.ancestorId WHERE bk.id = " +
         book_expression + " AND ca.level = 0 LIMIT 1)";
}

// The fragment expects the link table under the alias l. A link within one book never passes. The
// outer brackets keep the OR from escaping the conditions that callers put in front with AND. If
// the target's isBaseBook is 1, only a declared relation counts; if it is 0, a shared top category
// is enough.
std::string BaseTextCondition(const SeforimDbSchema& s) {
  return "l.sourceBookId <> l.targetBookId AND (\n"
         "  /* a base-text relation is declared by the data, or inferred within one corpus when the target\n"
         "     is not itself a base text: a quotation across corpora is not a base text */\n"
         "  l." +
         s.DeclaredBaseColumn + " > 0 OR (" + TopCategory("l.sourceBookId") + " = " +
         TopCategory("l.targetBookId") +
         " AND (SELECT tb.isBaseBook FROM book tb WHERE tb.id = l.targetBookId) = 0))";
}

}  // namespace

// The order by entry id is also what the caller restores when it merges several chunks.
std::string SeforimDbSqlStrings::GetTocTitlesForBooks(int n) {
  return std::string(kTitleSelect) + " WHERE te.bookId IN (" + InPlaceholders("b", n) + ") ORDER BY te.id";
}

// First the matching entries are found, then anc climbs from their parents to the roots. If entry
// 7 matches and its parents are 3 and then 1, the answer is 1, 3, 7, so a reader can rebuild the
// tree. UNION, unlike UNION ALL, discards ids already found, which is what ends a cycle of parents
// here. @word must arrive escaped with backslashes, or a % in it would act as a wildcard.
std::string SeforimDbSqlStrings::GetTocTitlesMatchingForBooks(int n) {
  // The final select takes the matched entries and their ancestors whatever their book, so the
  // answers of several book lists add up to the answer of their union.
  return "WITH RECURSIVE matched(id, parentId) AS (SELECT te.id, te.parentId FROM tocEntry te "
         "JOIN tocText tt ON tt.id = te.textId WHERE te.bookId IN (" +
         InPlaceholders("b", n) +
         ") AND tt.text LIKE '%' || @word || '%' ESCAPE '\\'), "
         "anc(id) AS (SELECT parentId FROM matched WHERE parentId IS NOT NULL "
         "UNION SELECT te.parentId FROM tocEntry te JOIN anc ON te.id = anc.id WHERE te.parentId IS NOT NULL) " +
         kTitleSelect + " WHERE te.id IN (SELECT id FROM matched UNION SELECT id FROM anc) ORDER BY te.id";
}

// A line filed under two entries gives two rows, and a line without a line_toc row gives none. The
// caller's sort over several chunks repeats this ORDER BY.
std::string SeforimDbSqlStrings::GetTocEntryForLines(int n) {
  return "SELECT lt.lineId, te.bookId, lt.tocEntryId FROM line_toc lt JOIN tocEntry te ON te.id = lt.tocEntryId "
         "WHERE lt.lineId IN (" +
         InPlaceholders("p", n) + ") ORDER BY lt.lineId, lt.tocEntryId";
}

// Each entry starts its own chain at depth 0 and climbs to the root, so a larger depth means
// nearer the top. The topmost text is dropped when it equals the book title: for "Verse 2" under
// "Chapter 1" under "Genesis" in the book "Genesis", the path is "Chapter 1 Verse 2". COALESCE
// makes a missing title count as different. An entry whose only text is the title has nothing left
// and gets no row.
std::string SeforimDbSqlStrings::GetTocPathsForTocEntries(int n) {
  // The ids in visited have a slash on both sides so that 1 is not found inside 12. In the last
  // select every ancestor row carries the whole path, and DISTINCT folds them into one. That works
  // only with the explicit window frame: the default frame ends at the current row, so each row
  // would hold a different partial path.
  return "WITH RECURSIVE ancestors(entryId, bookId, id, parentId, text, depth, visited) AS ("
         "SELECT te.id, te.bookId, te.id, te.parentId, tt.text, 0, '/' || te.id || '/' FROM tocEntry te "
         "JOIN tocText tt ON tt.id = te.textId WHERE te.id IN (" +
         InPlaceholders("e", n) +
         ") UNION ALL SELECT a.entryId, a.bookId, p.id, p.parentId, pt.text, a.depth + 1, a.visited || p.id || '/' "
         "FROM ancestors a JOIN tocEntry p ON p.id = a.parentId JOIN tocText pt ON pt.id = p.textId" +
         kNotVisited +
         "), ordered AS (SELECT a.entryId, a.text, a.depth, MAX(a.depth) OVER (PARTITION BY a.entryId) AS maxDepth, "
         "b.title AS bookTitle FROM ancestors a LEFT JOIN book b ON b.id = a.bookId), "
         "kept AS (SELECT entryId, text, depth FROM ordered WHERE text IS NOT NULL AND "
         "NOT (depth = maxDepth AND COALESCE(text = bookTitle, 0))) "
         "SELECT DISTINCT entryId, group_concat(text, ' ') OVER (PARTITION BY entryId ORDER BY depth DESC "
         "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS path FROM kept ORDER BY entryId";
}

// Finds the innermost entry that encloses both the first and the last line of a group, then builds
// its path from the top down. If the first line lies in 5 under 2 under 1 and the last in 6 under
// 2 under 1, the common ancestors are 2 and 1, and 2 wins because it is nearer to the first line.
// A group whose ends share no entry gets no row.
std::string SeforimDbSqlStrings::GetEnclosingTocPathForLineRanges(int n) {
  // Makes one recursive table that climbs from the entries of one end of each group. Both ends use
  // the same columns, so commonAncestors can compare them by groupKey and entryId.
  auto chain = [](const char* name, const char* line_column) {
    return std::string(name) + "(groupKey, entryId, parentId, depth, visited) AS (SELECT g.groupKey, te.id, " +
           "te.parentId, 0, '/' || te.id || '/' FROM groups g JOIN line_toc lt ON lt.lineId = g." + line_column +
           " JOIN tocEntry te ON te.id = lt.tocEntryId UNION ALL SELECT a.groupKey, p.id, p.parentId, a.depth + 1, "
           "a.visited || p.id || '/' FROM " +
           name + " a JOIN tocEntry p ON p.id = a.parentId" + kNotVisited + ")";
  };
  // Unlike in GetTocPathsForTocEntries, a topmost text equal to the book title becomes NULL
  // instead of losing its row. group_concat skips NULL, so a group enclosed only by the title
  // entry still reports its book, with a NULL path. Triples with the same key are treated as one
  // group, so all of them must be in the same statement.
  return "WITH RECURSIVE groups(groupKey, firstLineId, lastLineId) AS (VALUES " + Tuples({"g", "f", "l"}, n) +
         "), " + chain("firstAncestors", "firstLineId") + ", " + chain("lastAncestors", "lastLineId") +
         ", commonAncestors(groupKey, entryId, firstDepth) AS (SELECT fa.groupKey, fa.entryId, MIN(fa.depth) "
         "FROM firstAncestors fa WHERE EXISTS (SELECT 1 FROM lastAncestors la WHERE la.groupKey = fa.groupKey AND "
         "la.entryId = fa.entryId) GROUP BY fa.groupKey, fa.entryId), "
         "bestAncestor(groupKey, entryId) AS (SELECT c.groupKey, c.entryId FROM commonAncestors c WHERE "
         "c.firstDepth = (SELECT MIN(c2.firstDepth) FROM commonAncestors c2 WHERE c2.groupKey = c.groupKey)), "
         "pathAncestors(groupKey, entryId, parentId, text, depth, bookId, visited) AS (SELECT b.groupKey, te.id, "
         "te.parentId, tt.text, 0, te.bookId, '/' || te.id || '/' FROM bestAncestor b JOIN tocEntry te ON "
         "te.id = b.entryId LEFT JOIN tocText tt ON tt.id = te.textId UNION ALL SELECT a.groupKey, p.id, "
         "p.parentId, pt.text, a.depth + 1, p.bookId, a.visited || p.id || '/' FROM pathAncestors a JOIN tocEntry p "
         "ON p.id = a.parentId LEFT JOIN tocText pt ON pt.id = p.textId" +
         kNotVisited +
         "), ordered AS (SELECT a.groupKey, a.text, a.depth, a.bookId, MAX(a.depth) OVER (PARTITION BY a.groupKey) "
         "AS maxDepth, bk.title AS bookTitle FROM pathAncestors a LEFT JOIN book bk ON bk.id = a.bookId), "
         "joined AS (SELECT groupKey, bookId, group_concat(CASE WHEN depth = maxDepth AND "
         "COALESCE(text = bookTitle, 0) THEN NULL ELSE text END, ' ') OVER (PARTITION BY groupKey ORDER BY depth "
         "DESC ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) AS tocPath FROM ordered) "
         "SELECT groupKey, MAX(bookId) AS bookId, MAX(tocPath) AS tocPath FROM joined GROUP BY groupKey "
         "ORDER BY groupKey";
}

// The fragment begins with AND, so it can only follow an existing WHERE condition, and it needs
// the alias l. Texts that select by source line pass side 0, and the one that selects by target
// line passes side 1.
std::string SeforimDbSqlStrings::HiddenSideFilter(const SeforimDbSchema& s, int side) {
  if (!s.HasLinkSuppressedSide) return "";
  return "\nAND NOT EXISTS (SELECT 1 FROM link_suppressed_side ss WHERE ss.linkId = l.id AND ss.side = " +
         std::to_string(side) + ")";
}

// When link carries targetLineIndex, the join to line is saved. Both forms return the same columns
// in the same order, so one reader serves both. The rows come in no promised order.
std::string SeforimDbSqlStrings::GetCommentaryLinksForSourceLineRange(const SeforimDbSchema& s, int n,
                                                                      bool has_target_index) {
  return std::string(has_target_index
                         ? "SELECT l.targetBookId, l.targetLineId, l.connectionTypeId, l.targetLineIndex AS lineIndex "
                           "FROM link l"
                         : "SELECT l.targetBookId, l.targetLineId, l.connectionTypeId, ln.lineIndex FROM link l "
                           "JOIN line ln ON ln.id = l.targetLineId") +
         " WHERE l.sourceLineId IN (" + InPlaceholders("p", n) + ")" + HiddenSideFilter(s, 0);
}

// The sort puts all rows of one target book and connection type next to each other, in line order
// within the group, so they can be grouped in a single pass. The target line id settles ties
// between equal indexes.
std::string SeforimDbSqlStrings::GetCommentaryLinkGroupsForSourceLineRange(const SeforimDbSchema& s, int n,
                                                                           bool has_target_index) {
  const std::string where = " WHERE l.sourceLineId IN (" + InPlaceholders("p", n) + ")" + HiddenSideFilter(s, 0);
  if (has_target_index) {
    return "SELECT DISTINCT l.targetBookId, l.connectionTypeId, l.targetLineId, l.targetLineIndex AS lineIndex "
           "FROM link l" +
           where + " ORDER BY l.targetBookId, l.connectionTypeId, lineIndex, l.targetLineId";
  }
  return "SELECT DISTINCT l.targetBookId, l.connectionTypeId, l.targetLineId, ln.lineIndex FROM link l "
         "JOIN line ln ON ln.id = l.targetLineId" +
         where + " ORDER BY l.targetBookId, l.connectionTypeId, ln.lineIndex, l.targetLineId";
}

// The mirror of the commentary groups: the given lines are the targets, and the grouped books are
// the sources. Links within one book and the six quoted types are left out.
std::string SeforimDbSqlStrings::GetIncomingLinkGroupsForTargetLineRange(const SeforimDbSchema& s, int n) {
  return "SELECT DISTINCT l.sourceBookId, l.connectionTypeId, l.sourceLineId, ln.lineIndex FROM link l "
         "JOIN line ln ON ln.id = l.sourceLineId WHERE l.targetLineId IN (" +
         InPlaceholders("t", n) +
         ") AND l.sourceBookId != l.targetBookId AND l.connectionTypeId NOT IN (SELECT ct.id FROM connection_type ct "
         "WHERE ct.name IN (" +
         QuotedConnectionTypeNames() + "))" + HiddenSideFilter(s, 1) +
         " ORDER BY l.sourceBookId, l.connectionTypeId, ln.lineIndex, l.sourceLineId";
}

// There is one row per anchor on side 0, so a link with two anchors appears twice and a link with
// none is absent. Both forms keep the same column positions, and anchors follow their start offset
// within a line.
std::string SeforimDbSqlStrings::GetWordLinkAnchorsForLines(int n, bool has_target_index) {
  return std::string("SELECT l.sourceLineId AS lineId, la.charStart, la.charEnd, la.label, l.targetBookId, "
                     "l.targetLineId, ") +
         (has_target_index ? "l.targetLineIndex" : "ln.lineIndex AS targetLineIndex") +
         ", l.sourceBookId FROM link l JOIN link_anchor la ON la.linkId = l.id AND la.side = 0" +
         (has_target_index ? "" : " JOIN line ln ON ln.id = l.targetLineId") + " WHERE l.sourceLineId IN (" +
         InPlaceholders("p", n) + ") ORDER BY l.sourceLineId, la.charStart";
}

// The two lists use different prefixes, @t and @c, because equal names would share one bound
// value. ContentColumn and ContentJoin must get the same schema and alias, since the column may
// come from the joined table.
std::string SeforimDbSqlStrings::GetReverseLineData(const SeforimDbSchema& s, int n_targets, int n_types) {
  return "SELECT l.sourceBookId, l.sourceLineId, ln.lineIndex, " + Sql::ContentColumn(s, "ln") +
         " FROM link l JOIN line ln ON ln.id = l.sourceLineId" + Sql::ContentJoin(s, "ln") +
         " WHERE l.targetLineId IN (" + InPlaceholders("t", n_targets) + ") AND l.connectionTypeId IN (" +
         InPlaceholders("c", n_types) + ") AND " + BaseTextCondition(s);
}

// Grouping gives one row per source book. Books with the highest declared base value come first,
// then base books, then orderIndex. The last tie goes to the book that covers more target lines,
// where several links to one line count once.
std::string SeforimDbSqlStrings::GetReverseBooks(const SeforimDbSchema& s, int n_types) {
  return "SELECT l.sourceBookId FROM link l JOIN book sb ON sb.id = l.sourceBookId WHERE l.targetBookId = @bookId "
         "AND l.connectionTypeId IN (" +
         InPlaceholders("c", n_types) + ") AND " + BaseTextCondition(s) + " GROUP BY l.sourceBookId ORDER BY MAX(l." +
         s.DeclaredBaseColumn + ") DESC, sb.isBaseBook DESC, sb.orderIndex, COUNT(DISTINCT l.targetLineId) DESC";
}

// Looks the other way from GetReverseBooks: @bookId is the source here, and each pair of target
// book and type is listed once.
std::string SeforimDbSqlStrings::GetStaticFilterBooks(int n_types) {
  return "SELECT DISTINCT l.targetBookId, l.connectionTypeId FROM link l WHERE l.sourceBookId = @bookId AND "
         "l.connectionTypeId IN (" +
         InPlaceholders("c", n_types) + ")";
}

// Finds the nearest line with a link to the commentary, excluding the current one. With such lines
// at 3, 8 and 12 and @lineIndex 8, forward gives 12 and backward gives 3. The comparison and the
// sort direction must change together: "<" with ASC would return the first such line of the book.
std::string SeforimDbSqlStrings::GetSectionWithCommentary(bool forward) {
  return std::string("SELECT ln.id, ln.lineIndex FROM line ln JOIN link lk ON lk.sourceLineId = ln.id "
                     "WHERE ln.bookId = @mainBookId AND lk.targetBookId = @commentaryBookId AND ln.lineIndex ") +
         (forward ? ">" : "<") + " @lineIndex ORDER BY ln.lineIndex " + (forward ? "ASC" : "DESC") + " LIMIT 1";
}

std::string SeforimDbSqlStrings::GetTocSectionWithCommentary(int n_pairs, bool forward) {
  return "WITH ranges(sectionStart, sectionEnd) AS (VALUES " + Tuples({"s", "e"}, n_pairs) +
         ") SELECT ranges.sectionStart FROM ranges JOIN line ln ON ln.bookId = @mainBookId AND "
         "ln.lineIndex >= ranges.sectionStart AND ln.lineIndex < ranges.sectionEnd JOIN link lk ON "
         "lk.sourceLineId = ln.id AND lk.targetBookId = @commentaryBookId ORDER BY ranges.sectionStart " +
         (forward ? "ASC" : "DESC") + " LIMIT 1";
}

// Built once on the first call; the reference stays valid for the rest of the program. The names
// are fixed and hold no quotes, so they can be put into SQL without escaping.
const std::string& SeforimDbSqlStrings::QuotedConnectionTypeNames() {
  static const std::string quoted = [] {
    std::string out;
    for (const char* name :
         {"COMMENTARY", "SUPER_COMMENTARY", "TARGUM", "MIDRASH", "PARSHANUT", "DIBUR_HAMATCHIL"}) {
      if (!out.empty()) out += ", ";
      out += std::string("'") + name + "'";
    }
    return out;
  }();
  return quoted;
}

}  // namespace orv::library
