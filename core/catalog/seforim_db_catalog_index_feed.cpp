/*
 * Reads catalog data from a SQLite database through one connection opened by the constructor.
 * Whole-table loaders return vectors or maps, the two streaming methods hand over contents entries
 * one group at a time, and ForEachBookLine decodes a single book's text line by line. The
 * streaming methods detect a group's end by a change of key, so they depend on the sort order of
 * their queries. The schema probe and the line codec are made on the first ForEachBookLine call
 * and reused by later ones.
 */
#include "core/catalog/seforim_db_catalog_index_feed.h"

#include "base/utf.h"
#include "core/library/seforim_db_book_tree_order.h"
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_statement.h"

namespace orv::catalog {
namespace {

using library::SqliteStatement;

// The LEFT JOIN keeps entries that point at no line; their lineIndex arrives as null and ReadRow
// turns it into -1.
constexpr const char* kTocRowsForBook =
    "SELECT te.id, te.parentId, tt.text, l.lineIndex\n"
    "FROM tocEntry te\n"
    "JOIN tocText tt ON tt.id = te.textId\n"
    "LEFT JOIN line l ON l.id = te.lineId\n"
    "WHERE te.bookId = @b\n"
    "ORDER BY te.id";

// Sorting by bookId first keeps each book's rows adjacent, which StreamTocRowsByBook needs to emit
// one group per book.
constexpr const char* kTocRowsByBook =
    "SELECT te.bookId, te.id, te.parentId, tt.text, l.lineIndex\n"
    "FROM tocEntry te\n"
    "JOIN tocText tt ON tt.id = te.textId\n"
    "LEFT JOIN line l ON l.id = te.lineId\n"
    "ORDER BY te.bookId, te.id";

// The last column flags an entry that repeats a regular one of the same book: with a line, both
// line and text must match; without a line, the text alone decides. The newlines inside the
// literal matter, because a "--" comment would otherwise swallow the SQL after it.
constexpr const char* kAltTocRowsByStructure =
    "SELECT ae.structureId, ae.id, ae.parentId, tt.text, l.lineIndex,\n"
    "-- Two separate probes: an entry with a line looks regular entries up by line id (the unary '+'\n"
    "-- keeps text and book out of the index choice); one combined probe on (book, text, line) scanned\n"
    "-- every entry sharing a common text and took minutes per build.\n"
    "CASE WHEN ae.lineId IS NOT NULL\n"
    "THEN EXISTS (SELECT 1 FROM tocEntry te\n"
    "WHERE te.lineId = ae.lineId AND +te.textId = ae.textId AND +te.bookId = s.bookId)\n"
    "ELSE EXISTS (SELECT 1 FROM tocEntry te\n"
    "WHERE te.bookId = s.bookId AND te.textId = ae.textId)\n"
    "END AS dupOfRegular\n"
    "FROM alt_toc_entry ae\n"
    "JOIN alt_toc_structure s ON s.id = ae.structureId\n"
    "JOIN tocText tt ON tt.id = ae.textId\n"
    "LEFT JOIN line l ON l.id = ae.lineId\n"
    "ORDER BY ae.structureId, ae.id";

// Null and empty text both become an empty string, so a caller that must tell them apart checks
// IsNull first, as LoadBooks does for authors.
std::u16string Text16(const SqliteStatement& s, int col) {
  return s.IsNull(col) ? std::u16string() : base::Utf8ToUtf16(s.TextView(col));
}

// Columns from `first`: id, parentId, text, lineIndex.
TocRow ReadRow(const SqliteStatement& s, int first) {
  TocRow row;
  row.Id = s.IntOr0(first);
  row.HasParent = !s.IsNull(first + 1);
  row.ParentId = row.HasParent ? s.IntOr0(first + 1) : 0;
  row.Text = Text16(s, first + 2);
  // Index 0 is a real line, so -1 marks an entry without one.
  row.LineIndex = s.IsNull(first + 3) ? -1 : s.IntOr0(first + 3);
  return row;
}

}  // namespace

SeforimDbCatalogIndexFeed::SeforimDbCatalogIndexFeed(const std::string& db_path)
    : connection_(library::SqliteConnectionFactory::OpenCorpusRead(db_path)) {}

SeforimDbCatalogIndexFeed::~SeforimDbCatalogIndexFeed() {
  // The codec exists only if ForEachBookLine ran. This body runs before the members are destroyed,
  // so the connection still exists during Dispose.
  if (codec_) codec_->Dispose();
}

std::vector<CatalogCategory> SeforimDbCatalogIndexFeed::LoadCategories() {
  // Naming a column the table lacks would make the statement fail to prepare, so the query is
  // chosen after this check.
  const bool has_order = library::SeforimDbSchema::ColumnExists(connection_.Get(), "category", "orderIndex");
  // Within a level, negative orderIndex values go last: -1, 0, 2 come out as 0, 2, -1.
  SqliteStatement s(connection_.Get(),
                    has_order ? "SELECT id, parentId, title FROM category ORDER BY level, CASE WHEN orderIndex < 0 "
                                "THEN 1 ELSE 0 END, orderIndex"
                              : "SELECT id, parentId, title FROM category ORDER BY level");
  std::vector<CatalogCategory> out;
  while (s.Step()) {
    CatalogCategory c;
    c.Id = s.IntOr0(0);
    c.HasParent = !s.IsNull(1);
    c.ParentId = c.HasParent ? s.IntOr0(1) : 0;
    c.Title = Text16(s, 2);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<CatalogBook> SeforimDbCatalogIndexFeed::LoadBooks() {
  SqliteStatement s(connection_.Get(), library::SeforimDbSqlStrings::CatalogIndexBooks(false, false));
  std::vector<CatalogBook> out;
  while (s.Step()) {
    CatalogBook b;
    b.Id = s.IntOr0(0);
    b.CategoryId = s.IntOr0(1);
    b.Title = Text16(s, 2);
    if (!s.IsNull(3)) b.Authors = Text16(s, 3);
    out.push_back(std::move(b));
  }
  return out;
}

std::unordered_map<std::int32_t, CatalogFirstLine> SeforimDbCatalogIndexFeed::LoadFirstLines() {
  // In SQLite, a bare column beside a single MIN comes from the row holding the minimum, so id
  // belongs to the book's first line and not to an arbitrary one.
  SqliteStatement s(connection_.Get(), "SELECT bookId, id, MIN(lineIndex) FROM line GROUP BY bookId");
  std::unordered_map<std::int32_t, CatalogFirstLine> out;
  while (s.Step()) out[s.IntOr0(0)] = {s.IntOr0(1), s.IsNull(2) ? -1 : s.IntOr0(2)};
  return out;
}

std::unordered_map<std::int32_t, std::int32_t> SeforimDbCatalogIndexFeed::LoadTreeOrder() {
  return library::SeforimDbBookTreeOrder::Load(connection_.Get());
}

std::unordered_map<std::int32_t, CatalogAltStructure> SeforimDbCatalogIndexFeed::LoadAltStructures() {
  SqliteStatement s(connection_.Get(), "SELECT id, bookId, title, heTitle FROM alt_toc_structure");
  std::unordered_map<std::int32_t, CatalogAltStructure> out;
  while (s.Step()) out[s.IntOr0(0)] = {Text16(s, 2), Text16(s, 3), s.IntOr0(1)};
  return out;
}

// Rows for books 1, 1, 2 give one visit with two rows when book 2 appears, and a second visit
// after the loop. A false return ends the stream at once.
void SeforimDbCatalogIndexFeed::StreamTocRowsByBook(const std::function<bool(TocGroup&)>& visit) {
  SqliteStatement s(connection_.Get(), kTocRowsByBook);
  TocGroup group;
  bool open = false;
  while (s.Step()) {
    const std::int32_t book_id = s.IntOr0(0);
    if (open && book_id != group.BookId) {
      if (!visit(group)) return;
      // The visitor gets a mutable group and may have emptied it or not, so the next book starts
      // from a fresh one.
      group = TocGroup{};
    }
    open = true;
    group.BookId = book_id;
    TocRow row = ReadRow(s, 1);
    row.BookId = book_id;
    group.Rows.push_back(std::move(row));
  }
  // No later row follows the last group to trigger its visit. With no rows at all, the visitor is
  // not called.
  if (open) visit(group);
}

// Groups by structure id in the same way. BookId is not filled in here; LoadAltStructures maps a
// structure to its book.
void SeforimDbCatalogIndexFeed::StreamAltTocRowsByStructure(const std::function<bool(TocGroup&)>& visit) {
  SqliteStatement s(connection_.Get(), kAltTocRowsByStructure);
  TocGroup group;
  bool open = false;
  while (s.Step()) {
    const std::int32_t structure_id = s.IntOr0(0);
    if (open && structure_id != group.StructureId) {
      if (!visit(group)) return;
      group = TocGroup{};
    }
    open = true;
    group.StructureId = structure_id;
    TocRow row = ReadRow(s, 1);
    row.DuplicatesRegular = !s.IsNull(5) && s.IntOr0(5) != 0;
    group.Rows.push_back(std::move(row));
  }
  if (open) visit(group);
}

std::vector<TocRow> SeforimDbCatalogIndexFeed::LoadTocRowsForBook(std::int32_t book_id) {
  SqliteStatement s(connection_.Get(), kTocRowsForBook);
  s.Bind("@b", static_cast<std::int64_t>(book_id));
  std::vector<TocRow> out;
  while (s.Step()) {
    TocRow row = ReadRow(s, 0);
    row.BookId = book_id;
    out.push_back(std::move(row));
  }
  return out;
}

void SeforimDbCatalogIndexFeed::ForEachBookLine(
    std::int32_t book_id, const std::function<void(std::int32_t, const std::u16string&)>& visit) {
  if (!schema_) schema_ = library::SeforimDbSchema::Probe(connection_.Get());
  if (!codec_) codec_ = library::SeforimDbLineContentCodec::Create(connection_.Get());
  SqliteStatement s(connection_.Get(), library::SeforimDbSqlStrings::CatalogIndexBookLines(*schema_));
  s.Bind("@b", static_cast<std::int64_t>(book_id));
  while (s.Step()) {
    const std::int32_t line_index = s.IsNull(0) ? -1 : s.IntOr0(0);
    auto text = codec_->DecodeColumn(s, 1);
    // A line that yields no decoded text is still visited, with an empty string, so its index is
    // not skipped.
    visit(line_index, text ? base::Utf8ToUtf16(*text) : std::u16string());
  }
}

CatalogIndexFeedFactory SeforimDbCatalogIndexFeed::Factory(std::string db_path) {
  // The lambda owns a copy of the path, and each call creates a separate feed with its own
  // connection.
  return [db_path] { return std::make_unique<SeforimDbCatalogIndexFeed>(db_path); };
}

}  // namespace orv::catalog
