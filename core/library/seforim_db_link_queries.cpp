// The link reads of SeforimDbQueries: commentary links and their groups in both directions, word
// anchors, base texts of commentary lines and books, the commentary filter of a book, navigation to
// the next or previous place a commentary covers, and the target of one line's link into a book.
#include <algorithm>
#include <optional>
#include <tuple>

#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_list_binding.h"
#include "core/library/seforim_db_queries.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

using namespace orv::schema;

// The books that the category tree places as commentaries on the given book: in a category at least
// two levels below the parent of the book's category, when that parent is at level 2 or deeper.
constexpr const char* kCatalogCommentaries =
    "SELECT b.id FROM book b JOIN category d ON d.id = b.categoryId "
    "JOIN category_closure cc ON cc.descendantId = d.id JOIN category p ON p.id = cc.ancestorId "
    "WHERE p.id = (SELECT c.parentId FROM book gb JOIN category c ON c.id = gb.categoryId WHERE gb.id = @bookId) "
    "AND p.level >= 2 AND d.level >= p.level + 2 AND b.id <> @bookId";

// One row of a group listing: (group key 1, group key 2, line index, line id), NULLs kept so that
// merged chunks sort as the database sorts them (NULL first).
struct GroupListingRow {
  std::optional<std::int32_t> Key1, Key2, LineIndex, LineId;
  auto Tie() const { return std::tie(Key1, Key2, LineIndex, LineId); }
};

// Columns: key 1, key 2, line id, line index.
void ReadGroupListing(SqliteStatement& st, std::vector<GroupListingRow>& rows) {
  while (st.Step()) rows.push_back({st.OptionalInt(0), st.OptionalInt(1), st.OptionalInt(3), st.OptionalInt(2)});
}

// Rows of several chunks: ordered and distinct as one SELECT DISTINCT … ORDER BY would give them.
void MergeChunks(std::vector<GroupListingRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Tie() < b.Tie(); });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Tie() == b.Tie(); }),
             rows.end());
}

// Consecutive rows with the same key pair form one group; every value reads NULL as 0.
template <class Group>
void ReadLinkGroups(const std::vector<GroupListingRow>& rows, std::vector<Group>& out,
                    std::int32_t Group::*key1_member) {
  std::int32_t key1 = -2147483647 - 1, key2 = -2147483647 - 1;
  std::vector<std::int32_t> ids, indexes;
  auto flush = [&] {
    if (ids.empty()) return;
    Group g;
    g.*key1_member = key1;
    g.ConnectionTypeId = key2;
    g.LineIds = std::move(ids);
    g.LineIndexes = std::move(indexes);
    out.push_back(std::move(g));
    ids.clear();
    indexes.clear();
  };
  for (const auto& r : rows) {
    const std::int32_t k1 = r.Key1.value_or(0), k2 = r.Key2.value_or(0);
    if (k1 != key1 || k2 != key2) {
      flush();
      key1 = k1;
      key2 = k2;
    }
    ids.push_back(r.LineId.value_or(0));
    indexes.push_back(r.LineIndex.value_or(0));
  }
  flush();
}

// Runs statement(chunk values, n) for every chunk of the distinct list; answers the number of chunks.
template <class F>
std::size_t ForEachChunk(const std::vector<std::int32_t>& values, std::size_t chunk, F&& f) {
  std::size_t chunks = 0;
  for (std::size_t start = 0; start < values.size(); start += chunk, ++chunks) {
    f(values.data() + start, std::min(chunk, values.size() - start));
  }
  return chunks;
}

}  // namespace

std::vector<CommentaryLinkRow> SeforimDbQueries::GetCommentaryLinksForSourceLineRange(
    const std::vector<std::int32_t>& line_ids) {
  std::vector<CommentaryLinkRow> rows;
  if (line_ids.empty()) return rows;
  const auto ids = DistinctValues(line_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  const bool target_index =
      Probe(has_target_line_index_, [db] { return SeforimDbSchema::ColumnExists(db, "link", "targetLineIndex"); });
  // No order is asked and a link has one source line, so the chunks' rows simply add up.
  ForEachChunk(ids, kListChunk, [&](const std::int32_t* values, std::size_t n) {
    SqliteStatement st(
        db, SeforimDbSqlStrings::GetCommentaryLinksForSourceLineRange(schema, static_cast<int>(n), target_index));
    BindValueList(st, "p", values, n);
    while (st.Step()) rows.push_back({st.IntOr0(0), st.IntOr0(1), st.IntOr0(2), st.IntOr0(3)});
  });
  return rows;
}

CommentaryLinkGroups SeforimDbQueries::GetCommentaryLinkGroupsForSourceLineRange(
    const std::vector<std::int32_t>& line_ids, std::int32_t book_id) {
  CommentaryLinkGroups result;
  if (line_ids.empty()) return result;
  const auto ids = DistinctValues(line_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  const bool target_index =
      Probe(has_target_line_index_, [db] { return SeforimDbSchema::ColumnExists(db, "link", "targetLineIndex"); });

  // A target line linked from source lines of two chunks is listed once, in its place.
  std::vector<GroupListingRow> outgoing;
  const std::size_t out_chunks = ForEachChunk(ids, kListChunk, [&](const std::int32_t* values, std::size_t n) {
    SqliteStatement st(db, SeforimDbSqlStrings::GetCommentaryLinkGroupsForSourceLineRange(
                               schema, static_cast<int>(n), target_index));
    BindValueList(st, "p", values, n);
    ReadGroupListing(st, outgoing);
  });
  if (out_chunks > 1) MergeChunks(outgoing);
  ReadLinkGroups(outgoing, result.Rows, &CommentaryLinkGroupRow::TargetBookId);

  std::vector<GroupListingRow> incoming;
  const std::size_t in_chunks = ForEachChunk(ids, kListChunk, [&](const std::int32_t* values, std::size_t n) {
    SqliteStatement st(db, SeforimDbSqlStrings::GetIncomingLinkGroupsForTargetLineRange(schema, static_cast<int>(n)));
    BindValueList(st, "t", values, n);
    ReadGroupListing(st, incoming);
  });
  if (in_chunks > 1) MergeChunks(incoming);
  ReadLinkGroups(incoming, result.Incoming, &IncomingLinkGroupRow::SourceBookId);

  if (book_id > 0 && (!result.Rows.empty() || !result.Incoming.empty())) {
    SqliteStatement st(db, kCatalogCommentaries);
    st.Bind("@bookId", book_id);
    while (st.Step()) result.CatalogCommentaryBookIds.push_back(st.RequiredInt(0));
  }
  return result;
}

WordLinkAnchorsResult SeforimDbQueries::GetWordLinkAnchorsForLines(const std::vector<std::int32_t>& line_ids) {
  WordLinkAnchorsResult result;
  if (line_ids.empty()) {
    const int known = has_link_anchor_.load();
    result.Supported = known < 0 || known == 1;
    return result;
  }
  const auto ids = DistinctValues(line_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  result.Supported = Probe(has_link_anchor_, [db] { return SeforimDbSchema::TableExists(db, "link_anchor"); });
  if (!result.Supported) return result;
  const bool target_index =
      Probe(has_target_line_index_, [db] { return SeforimDbSchema::ColumnExists(db, "link", "targetLineIndex"); });
  const std::size_t chunks = ForEachChunk(ids, kListChunk, [&](const std::int32_t* values, std::size_t n) {
    SqliteStatement st(db, SeforimDbSqlStrings::GetWordLinkAnchorsForLines(static_cast<int>(n), target_index));
    BindValueList(st, "p", values, n);
    while (st.Step()) {
      WordLinkAnchorRow r;
      r.LineId = st.IntOr0(0);
      r.CharStart = st.IntOr0(1);
      r.CharEnd = st.OptionalInt(2);
      r.Label = st.OptionalText(3);
      r.TargetBookId = st.IntOr0(4);
      r.TargetLineId = st.IntOr0(5);
      r.TargetLineIndex = st.IntOr0(6);
      r.SourceBookId = st.IntOr0(7);
      result.Rows.push_back(std::move(r));
    }
  });
  if (chunks > 1) {
    // A line lies in one chunk, so ordering by line keeps each line's anchors in their order.
    std::stable_sort(result.Rows.begin(), result.Rows.end(),
                     [](const WordLinkAnchorRow& a, const WordLinkAnchorRow& b) { return a.LineId < b.LineId; });
  }
  return result;
}

WordLinkTargetsResult SeforimDbQueries::GetWordLinkAnchorTargetsForBook(std::int32_t book_id) {
  WordLinkTargetsResult result;
  auto conn = Open();
  sqlite3* db = conn.Get();
  result.Supported = Probe(has_link_anchor_, [db] { return SeforimDbSchema::TableExists(db, "link_anchor"); });
  if (!result.Supported) return result;
  SqliteStatement st(db,
                     "SELECT DISTINCT l.targetBookId, la.label FROM link l JOIN link_anchor la ON la.linkId = l.id "
                     "AND la.side = 0 WHERE l.sourceBookId = @bookId AND (la.charEnd IS NULL OR la.charEnd <= "
                     "la.charStart) ORDER BY l.targetBookId");
  st.Bind("@bookId", book_id);
  while (st.Step()) result.Rows.push_back({st.IntOr0(0), st.OptionalText(1)});
  return result;
}

std::vector<ReverseLineRow> SeforimDbQueries::GetReverseLineData(const std::vector<std::int32_t>& line_ids,
                                                                 const std::vector<std::int32_t>& type_ids) {
  std::vector<ReverseLineRow> rows;
  if (line_ids.empty() || type_ids.empty()) return rows;
  const auto targets = DistinctValues(line_ids);
  const auto types = DistinctValues(type_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto codec = SeforimDbLineContentCodec::Create(db);
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  // Both lists share one statement's parameters. A link has one target line and one type, so it is
  // found in exactly one pair of chunks and the rows simply add up (no order is asked).
  constexpr std::size_t kHalf = kListChunk / 2;
  ForEachChunk(targets, kHalf, [&](const std::int32_t* t, std::size_t nt) {
    ForEachChunk(types, kHalf, [&](const std::int32_t* c, std::size_t nc) {
      SqliteStatement st(db, SeforimDbSqlStrings::GetReverseLineData(schema, static_cast<int>(nt), static_cast<int>(nc)));
      BindValueList(st, "t", t, nt);
      BindValueList(st, "c", c, nc);
      while (st.Step()) {
        rows.push_back({st.IntOr0(0), st.IntOr0(1), st.IntOr0(2), codec->DecodeColumn(st, 3).value_or("")});
      }
    });
  });
  return rows;
}

std::vector<ReverseBookRow> SeforimDbQueries::GetReverseBooks(std::int32_t book_id,
                                                              const std::vector<std::int32_t>& type_ids) {
  std::vector<ReverseBookRow> rows;
  if (type_ids.empty()) return rows;
  // The ranking aggregates over all asked types, so the (de-duplicated) list goes into one statement.
  const auto types = DistinctValues(type_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  SqliteStatement st(db, SeforimDbSqlStrings::GetReverseBooks(schema, static_cast<int>(types.size())));
  st.Bind("@bookId", book_id);
  BindValueList(st, "c", types.data(), types.size());
  while (st.Step()) rows.push_back({st.RequiredInt(0)});
  return rows;
}

std::vector<StaticFilterRow> SeforimDbQueries::GetStaticFilterBooks(std::int32_t book_id,
                                                                    const std::vector<std::int32_t>& type_ids) {
  std::vector<StaticFilterRow> rows;
  if (type_ids.empty()) return rows;
  const auto types = DistinctValues(type_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  // A (book, type) pair has one type, so the chunks' distinct pairs never repeat each other.
  ForEachChunk(types, kListChunk, [&](const std::int32_t* c, std::size_t n) {
    SqliteStatement st(db, SeforimDbSqlStrings::GetStaticFilterBooks(static_cast<int>(n)));
    st.Bind("@bookId", book_id);
    BindValueList(st, "c", c, n);
    while (st.Step()) rows.push_back({st.IntOr0(0), st.IntOr0(1)});
  });
  std::optional<std::int32_t> commentary_type;
  {
    SqliteStatement st(db, "SELECT id FROM connection_type WHERE name = 'COMMENTARY'");
    if (st.Step() && st.Type(0) == SQLITE_INTEGER) commentary_type = st.IntOr0(0);
  }
  if (!commentary_type) return rows;
  SqliteStatement st(db, std::string(kCatalogCommentaries) +
                             " AND (b.id IN (SELECT sourceBookId FROM link WHERE targetBookId = @bookId) OR "
                             "b.id IN (SELECT targetBookId FROM link WHERE sourceBookId = @bookId))");
  st.Bind("@bookId", book_id);
  while (st.Step()) rows.push_back({st.RequiredInt(0), *commentary_type});
  return rows;
}

std::vector<SectionNavRow> SeforimDbQueries::GetSectionWithCommentary(std::int32_t main_book_id,
                                                                      std::int32_t commentary_book_id,
                                                                      std::int32_t line_index, bool forward) {
  auto conn = Open();
  SqliteStatement st(conn.Get(), SeforimDbSqlStrings::GetSectionWithCommentary(forward));
  st.Bind("@mainBookId", main_book_id);
  st.Bind("@commentaryBookId", commentary_book_id);
  st.Bind("@lineIndex", line_index);
  std::vector<SectionNavRow> rows;
  if (st.Step()) rows.push_back({st.RequiredInt(0), st.IntOr0(1)});
  return rows;
}

std::vector<TocSectionRow> SeforimDbQueries::GetTocSectionWithCommentary(std::int32_t main_book_id,
                                                                         std::int32_t commentary_book_id,
                                                                         const std::vector<std::int32_t>& range_pairs,
                                                                         bool forward) {
  std::vector<TocSectionRow> rows;
  const std::size_t pairs = range_pairs.size() / 2;
  if (pairs == 0) return rows;
  auto conn = Open();
  sqlite3* db = conn.Get();
  constexpr std::size_t kPairsPerChunk = kListChunk / 2;
  // Each chunk answers its first (or last) qualifying section; the best of those is the answer.
  std::optional<std::int32_t> best;
  for (std::size_t start = 0; start < pairs; start += kPairsPerChunk) {
    const std::size_t n = std::min(kPairsPerChunk, pairs - start);
    SqliteStatement st(db, SeforimDbSqlStrings::GetTocSectionWithCommentary(static_cast<int>(n), forward));
    st.Bind("@mainBookId", main_book_id);
    st.Bind("@commentaryBookId", commentary_book_id);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      st.Bind(("@s" + index).c_str(), range_pairs[2 * (start + i)]);
      st.Bind(("@e" + index).c_str(), range_pairs[2 * (start + i) + 1]);
    }
    if (!st.Step()) continue;
    const std::int32_t found = st.RequiredInt(0);
    if (!best || (forward ? found < *best : found > *best)) best = found;
  }
  if (best) rows.push_back({*best});
  return rows;
}

std::vector<LinkTargetRow> SeforimDbQueries::GetLinkTargetForSourceLineAndBook(std::int32_t source_line_id,
                                                                               std::int32_t target_book_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT l.targetLineId, ln.lineIndex FROM link l JOIN line ln ON ln.id = l.targetLineId "
                     "LEFT JOIN connection_type ct ON ct.id = l.connectionTypeId "
                     "WHERE l.sourceLineId = @sourceLineId AND l.targetBookId = @targetBookId "
                     "ORDER BY CASE WHEN ct.name IN ('COMMENTARY', 'SUPER_COMMENTARY', 'TARGUM') THEN 0 ELSE 1 END, "
                     "ln.lineIndex ASC LIMIT 1");
  st.Bind("@sourceLineId", source_line_id);
  st.Bind("@targetBookId", target_book_id);
  std::vector<LinkTargetRow> rows;
  if (st.Step()) rows.push_back({st.RequiredInt(0), st.IntOr0(1)});
  return rows;
}

}  // namespace orv::library
