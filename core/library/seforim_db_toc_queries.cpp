// The table-of-contents reads of SeforimDbQueries: whole tables, alternative structures, the first
// entry matching a pattern, titles of several books (optionally filtered by a word), the section
// paths of lines and the innermost section enclosing a range of lines.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <stdexcept>
#include <unordered_set>

#include "base/utf.h"
#include "core/library/seforim_db_list_binding.h"
#include "core/library/seforim_db_queries.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

using namespace orv::schema;

// Columns: entry id, parent id, level, line id, has-children, title, line index.
std::vector<TocEntryRow> ReadTocEntries(sqlite3* db, const char* sql, const char* name, std::int32_t value) {
  // The parameter name must be spelled exactly as in the text, and the select must keep the column
  // order above, since the fields are read by position.
  SqliteStatement st(db, sql);
  st.Bind(name, value);
  std::vector<TocEntryRow> rows;
  while (st.Step()) {
    TocEntryRow r;
    r.Id = st.RequiredInt(0);
    // Parent, line and line index stay optional, so a root entry or one without a line is not
    // mistaken for id or index 0.
    r.ParentId = st.OptionalInt(1);
    r.Level = st.IntOr0(2);
    r.LineId = st.OptionalInt(3);
    r.HasChildren = st.IntOr0(4);
    r.Text = st.TextOrEmpty(5);
    r.LineIndex = st.OptionalInt(6);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Lower case by the simple, locale-independent mapping of each code point.
std::u16string LowerInvariant(const std::u16string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c;
    // U16_NEXT moves i on by one or two units, which is why the loop has no increment. An unpaired
    // surrogate comes out as its own value and is copied through.
    U16_NEXT(s.data(), i, s.size(), c);
    const UChar32 lower = u_tolower(c);
    if (U_IS_BMP(lower)) {
      out.push_back(static_cast<char16_t>(lower));
    } else {
      // A code point above U+FFFF needs two UTF-16 units, so it is split into a surrogate pair
      // again.
      out.push_back(static_cast<char16_t>(U16_LEAD(lower)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(lower)));
    }
  }
  return out;
}

// Triples (or pairs) read from the start of a flat list; values after the last whole one are dropped.
std::size_t WholeGroups(const std::vector<std::int32_t>& values, std::size_t width) { return values.size() / width; }

}  // namespace

std::vector<TocEntryRow> SeforimDbQueries::GetAllTocEntries(std::int32_t book_id) {
  auto conn = Open();
  return ReadTocEntries(conn.Get(),
                        "SELECT te.id, te.parentId, te.level, te.lineId, te.hasChildren, tt.text, l.lineIndex "
                        "FROM tocEntry te JOIN tocText tt ON tt.id = te.textId LEFT JOIN line l ON l.id = te.lineId "
                        "WHERE te.bookId = @bookId ORDER BY te.id",
                        "@bookId", book_id);
}

// Selects the same seven columns as GetAllTocEntries, so the same reader serves both. Only the
// entry table and the key, a structure instead of a book, differ.
std::vector<TocEntryRow> SeforimDbQueries::GetAllAltTocEntries(std::int32_t structure_id) {
  auto conn = Open();
  return ReadTocEntries(conn.Get(),
                        "SELECT te.id, te.parentId, te.level, te.lineId, te.hasChildren, tt.text, l.lineIndex "
                        "FROM alt_toc_entry te JOIN tocText tt ON tt.id = te.textId LEFT JOIN line l ON "
                        "l.id = te.lineId WHERE te.structureId = @structureId ORDER BY te.id",
                        "@structureId", structure_id);
}

std::vector<AltTocStructureRow> SeforimDbQueries::GetAltTocStructures(std::int32_t book_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT id, key, title, heTitle FROM alt_toc_structure WHERE bookId = @bookId ORDER BY id");
  st.Bind("@bookId", book_id);
  std::vector<AltTocStructureRow> rows;
  while (st.Step()) rows.push_back({st.RequiredInt(0), st.TextOrEmpty(1), st.OptionalText(2), st.OptionalText(3)});
  return rows;
}

// The pattern goes to LIKE as it is: the caller supplies the % at its end, and without one the
// whole title must match. No escape character is declared, so % and _ always act as wildcards. At
// most one row comes back, the match with the lowest entry id, and it may lack a line index.
std::vector<TocPrefixRow> SeforimDbQueries::GetTocEntryByTextPrefix(std::int32_t book_id,
                                                                    const std::optional<std::string>& pattern) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT te.id, l.lineIndex FROM tocEntry te JOIN tocText tt ON tt.id = te.textId "
                     "LEFT JOIN line l ON l.id = te.lineId WHERE te.bookId = @bookId AND tt.text LIKE @pattern "
                     "ORDER BY te.id LIMIT 1");
  // An absent pattern cannot be bound: the statement refuses to run, as a missing parameter value.
  if (!pattern) throw std::invalid_argument("SeforimDb: no value for the parameter @pattern");
  st.Bind("@bookId", book_id);
  st.Bind("@pattern", *pattern);
  std::vector<TocPrefixRow> rows;
  if (st.Step()) rows.push_back({st.RequiredInt(0), st.OptionalInt(1)});
  return rows;
}

// Accepts a word only if every unit is printable ASCII or in the Hebrew block. SQLite's own LIKE
// ignores case for ASCII letters only, so a lowered "é" would miss a title with "É", while Hebrew
// has no case. One unit outside the ranges rejects the whole word. The wildcards % and _ pass this
// test, so EscapeLikeWord is still needed.
bool SeforimDbQueries::IsLikeSafe(const std::u16string& word) {
  if (word.empty()) return false;
  return std::all_of(word.begin(), word.end(), [](char16_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x0590 && c <= 0x05FF);
  });
}

// Turns "5%_a" into "5\%\_a" to suit the ESCAPE clause of GetTocTitlesMatchingForBooks. Working
// byte by byte is correct for UTF-8, because the bytes of a multi-byte character are all above the
// ASCII range.
std::string SeforimDbQueries::EscapeLikeWord(const std::string& word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// With a word that LIKE can handle, the result holds the matching entries and their ancestors.
// With an absent, empty or unsuitable word it holds all titles of the books, so a caller cannot
// take the rows as proof of a match.
std::vector<TocTitleRow> SeforimDbQueries::GetTocTitlesForBooks(const std::vector<std::int32_t>& book_ids,
                                                                const std::optional<std::string>& filter_word) {
  std::vector<TocTitleRow> rows;
  if (book_ids.empty()) return rows;
  const std::u16string lowered = LowerInvariant(base::Utf8ToUtf16(filter_word.value_or("")));
  const bool filter = IsLikeSafe(lowered);
  const std::string word = filter ? EscapeLikeWord(base::Utf16ToUtf8(lowered)) : std::string();
  const auto ids = DistinctValues(book_ids);
  auto conn = Open();
  // An entry belongs to one book, but an ancestor reached from two chunks must be listed once.
  std::unordered_set<std::int32_t> seen;
  // The ids are bound in chunks of at most kListChunk, and the last chunk may be smaller. The
  // statement text depends on n, so it is built anew for each chunk.
  for (std::size_t start = 0; start < ids.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, ids.size() - start);
    SqliteStatement st(conn.Get(), filter ? SeforimDbSqlStrings::GetTocTitlesMatchingForBooks(static_cast<int>(n))
                                          : SeforimDbSqlStrings::GetTocTitlesForBooks(static_cast<int>(n)));
    BindValueList(st, "b", ids.data() + start, n);
    if (filter) st.Bind("@word", word);
    while (st.Step()) {
      TocTitleRow r;
      r.Id = st.RequiredInt(0);
      if (!seen.insert(r.Id).second) continue;
      r.ParentId = st.OptionalInt(1);
      r.BookId = st.IntOr0(2);
      r.Text = st.TextOrEmpty(3);
      r.LineIndex = st.OptionalInt(4);
      rows.push_back(std::move(r));
    }
  }
  // A single chunk already arrives in id order from SQL; only the joined results of several need
  // sorting.
  if (ids.size() > kListChunk) {
    std::stable_sort(rows.begin(), rows.end(), [](const TocTitleRow& a, const TocTitleRow& b) { return a.Id < b.Id; });
  }
  return rows;
}

// Works in two steps: lines to entries, then entries to paths. A path shared by many lines is thus
// built once: three lines under entry 9 give three rows in Lines and one in Paths. An entry may
// have no row in Paths, for instance when its only text is the book title, so a lookup by entry id
// must allow for a miss.
TocPathsForLinesResult SeforimDbQueries::GetTocPathsForLines(const std::vector<std::int32_t>& line_ids) {
  TocPathsForLinesResult result;
  if (line_ids.empty()) return result;
  const auto ids = DistinctValues(line_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  for (std::size_t start = 0; start < ids.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, ids.size() - start);
    SqliteStatement st(db, SeforimDbSqlStrings::GetTocEntryForLines(static_cast<int>(n)));
    BindValueList(st, "p", ids.data() + start, n);
    while (st.Step()) result.Lines.push_back({st.RequiredInt(0), st.IntOr0(1), st.RequiredInt(2)});
  }
  if (ids.size() > kListChunk) {
    // Each chunk is ordered by line id, then entry id; so is their union.
    std::stable_sort(result.Lines.begin(), result.Lines.end(), [](const LineTocEntryRow& a, const LineTocEntryRow& b) {
      return a.LineId != b.LineId ? a.LineId < b.LineId : a.TocEntryId < b.TocEntryId;
    });
  }
  std::vector<std::int32_t> entries;
  {
    std::unordered_set<std::int32_t> seen;
    // Keeps each entry once, because the same id in two chunks would give two path rows.
    for (const auto& l : result.Lines) {
      if (seen.insert(l.TocEntryId).second) entries.push_back(l.TocEntryId);
    }
  }
  for (std::size_t start = 0; start < entries.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, entries.size() - start);
    SqliteStatement st(db, SeforimDbSqlStrings::GetTocPathsForTocEntries(static_cast<int>(n)));
    BindValueList(st, "e", entries.data() + start, n);
    while (st.Step()) result.Paths.push_back({st.RequiredInt(0), st.TextOrEmpty(1)});
  }
  // Entries were collected in line order, so with several chunks the paths must be sorted back
  // into entry order.
  if (entries.size() > kListChunk) {
    std::stable_sort(result.Paths.begin(), result.Paths.end(),
                     [](const TocEntryPathRow& a, const TocEntryPathRow& b) { return a.TocEntryId < b.TocEntryId; });
  }
  return result;
}

// The input is a flat list of group key, first line id and last line id. One key may occur with
// several line pairs, and still yields at most one row.
std::vector<EnclosingTocPathRow> SeforimDbQueries::GetEnclosingTocPathForLineRanges(
    const std::vector<std::int32_t>& triples) {
  std::vector<EnclosingTocPathRow> rows;
  const std::size_t count = WholeGroups(triples, 3);
  if (count == 0) return rows;
  // The answer of a group depends only on its key's first and last lines, so the triples of one key
  // stay together in one statement (and repeats are dropped); a chunk then holds whole keys.
  std::map<std::int32_t, std::vector<std::pair<std::int32_t, std::int32_t>>> by_key;
  std::vector<std::int32_t> key_order;
  std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t key = triples[3 * i], first = triples[3 * i + 1], last = triples[3 * i + 2];
    // insert-and-test on the whole triple drops exact repeats only; the same key with other lines
    // is kept.
    if (!seen.emplace(key, first, last).second) continue;
    auto [it, added] = by_key.try_emplace(key);
    if (added) key_order.push_back(key);
    it->second.emplace_back(first, last);
  }
  // Each triple binds three parameters, so a third of the list limit keeps a normal statement
  // within it.
  constexpr std::size_t kTriplesPerChunk = kListChunk / 3;
  auto conn = Open();
  sqlite3* db = conn.Get();
  std::size_t next_key = 0;
  std::size_t statements = 0;
  while (next_key < key_order.size()) {
    // At least one key per statement, also one with more triples than a chunk holds.
    std::vector<std::int32_t> flat;
    // Whole keys are added while they fit. If the limit were 300, keys with 200 and 100 triples
    // would share a statement, but 200 and 150 would not. Splitting a key would compare its first
    // and last lines only within each part and could return two rows for it. Every key in
    // key_order is in by_key, so the [] lookups never insert.
    do {
      for (const auto& [first, last] : by_key[key_order[next_key]]) {
        flat.insert(flat.end(), {key_order[next_key], first, last});
      }
      ++next_key;
    } while (next_key < key_order.size() &&
             flat.size() / 3 + by_key[key_order[next_key]].size() <= kTriplesPerChunk);
    const int n = static_cast<int>(flat.size() / 3);
    SqliteStatement st(db, SeforimDbSqlStrings::GetEnclosingTocPathForLineRanges(n));
    for (int i = 0; i < n; ++i) {
      const std::string index = std::to_string(i);
      // These names must match the prefixes g, f and l and the numbering from 0 that the SQL text
      // uses in its VALUES list.
      st.Bind(("@g" + index).c_str(), flat[3 * i]);
      st.Bind(("@f" + index).c_str(), flat[3 * i + 1]);
      st.Bind(("@l" + index).c_str(), flat[3 * i + 2]);
    }
    while (st.Step()) rows.push_back({st.RequiredInt(0), st.IntOr0(1), st.TextOrEmpty(2)});
    ++statements;
  }
  // Keys were taken in order of first appearance, so only the rows of a single statement are
  // already sorted by key.
  if (statements > 1) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const EnclosingTocPathRow& a, const EnclosingTocPathRow& b) { return a.GroupKey < b.GroupKey; });
  }
  return rows;
}

}  // namespace orv::library
