/*
 * Answers questions about the seforim database by running SQL and copying the rows into plain
 * structs: the catalogue, metadata and versions of books, and the ids, indexes and texts of lines.
 * A query opens its connection through Open, which throws when there is no usable file, and line
 * texts pass through a codec made for that connection. Several optional tables and columns are
 * looked up first and skipped where the file lacks them. The category and book lists are kept
 * between calls under cache_mu_, as are probed schema facts in atomic slots. LineReader holds one
 * connection for repeated line reads.
 */
#include "core/library/seforim_db_queries.h"

#include <algorithm>
#include <cctype>

#include "base/ascii_text.h"
#include "base/errors.h"
#include "core/library/seforim_db_book_tree_order.h"
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/seforim_db_list_binding.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/seforim_db_sql_strings.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

using namespace orv::schema;

// The casts matter for Hebrew text: its UTF-8 bytes can be negative as plain char, and
// std::isspace accepts no such value. Text of white space alone gives "", because b runs up to e.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// NULL gives nothing; any other value as text, trimmed; a blank result gives nothing.
std::optional<std::string> ReadTextOrNull(const SqliteStatement& st, int col) {
  if (st.IsNull(col)) return std::nullopt;
  std::string t = Trim(st.TextView(col));
  if (t.empty()) return std::nullopt;
  return t;
}

// The first column of every row through ReadTextOrNull, blanks and repeats left out.
std::vector<std::string> ReadBookTextList(sqlite3* db, const char* sql, std::int32_t book_id) {
  std::vector<std::string> out;
  SqliteStatement st(db, sql);
  st.Bind("@bookId", book_id);
  while (st.Step()) {
    auto v = ReadTextOrNull(st, 0);
    // The search through the short result list drops repeats while keeping the order in which the
    // rows came.
    if (v && std::find(out.begin(), out.end(), *v) == out.end()) out.push_back(std::move(*v));
  }
  return out;
}

// Distinct values in first-occurrence order, so that chunked statements answer each id once.
std::vector<std::int32_t> Distinct(const std::vector<std::int32_t>& values) { return DistinctValues(values); }

void BindList(SqliteStatement& st, const std::string& prefix, const std::int32_t* values, std::size_t n) {
  BindValueList(st, prefix, values, n);
}

// Builds the names that BindList later binds: ("i", 3, ",") gives "@i0,@i1,@i2". Prefix and count
// must be the same in both calls.
std::string Placeholders(const std::string& prefix, std::size_t n, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += separator;
    out += "@" + prefix + std::to_string(i);
  }
  return out;
}

// The text of a version row: contentSource 0 → the base column, 2 → the version column, anything
// else (1, the version lacks the line) → "".
std::string ReadVersionLineContent(const SqliteStatement& st, SeforimDbLineContentCodec& codec) {
  // Relies on the column order of the version statements: 2 is the base text, 3 the version's text
  // and 4 the source mark. A NULL mark is treated like 1, so the line comes out empty.
  const std::int64_t source = st.IsNull(4) ? 1 : st.Int64(4);
  std::optional<std::string> text;
  if (source == 0) {
    text = codec.DecodeColumn(st, 2);
  } else if (source == 2) {
    text = codec.DecodeColumn(st, 3);
  }
  return text.value_or("");
}

// Turns a column without text into "", so that a row always carries a string.
std::string ReadBaseContent(const SqliteStatement& st, SeforimDbLineContentCodec& codec, int col) {
  return codec.DecodeColumn(st, col).value_or("");
}

}  // namespace

// The path is resolved once, here. A choice saved later is not seen by this object, just by one
// created afterwards.
SeforimDbQueries::SeforimDbQueries() : SeforimDbQueries(SeforimDbPathResolver::Resolve().Path) {}

// Takes the path unchecked, even an absent one; the trouble shows when Open is called.
SeforimDbQueries::SeforimDbQueries(std::optional<std::string> path) : path_(std::move(path)) {}

bool SeforimDbQueries::IsAvailable() const {
  return path_ && !base::IsBlank(*path_) && SeforimDbPathResolver::FileExists(*path_);
}

// The path is checked again at each opening, as the file may have gone since the last one. A path
// never set and a file not found give different exceptions, so a caller can tell them apart.
SqliteConnection SeforimDbQueries::Open() const {
  if (!path_ || base::IsBlank(*path_)) throw SeforimDbUnavailableException::NotConfigured();
  if (!SeforimDbPathResolver::FileExists(*path_)) throw SeforimDbUnavailableException::NotOnDisk(*path_);
  return SqliteConnectionFactory::OpenCorpusRead(*path_);
}

// Remembers a yes or no about the schema in slot: negative means not yet known, 0 no and 1 yes.
// Two threads may both run the probe at first, which costs time but stores the same answer. Once
// stored it is not asked again, so a slot must belong to one database file.
bool SeforimDbQueries::Probe(std::atomic<int>& slot, const std::function<bool()>& probe) {
  const int known = slot.load();
  if (known >= 0) return known == 1;
  const bool result = probe();  // a failing probe records nothing
  slot.store(result ? 1 : 0);
  return result;
}

// Fills both catalogue caches and runs one read of a book and one of a line, dropping the results.
// Book 1 need not exist: the reads then find no row. Without a usable file it returns quietly,
// where the queries themselves would throw.
void SeforimDbQueries::Warmup() {
  if (!IsAvailable()) return;
  GetAllCategories();
  GetAllBooks();
  GetBookById(1);
  GetLinesPaged(1, 1, 0, 0);
}

// Drops just the two lists, so the next call reads them from the file again; answers stored by
// Probe stay.
void SeforimDbQueries::ClearCatalogCache() {
  std::lock_guard lock(cache_mu_);
  categories_.reset();
  books_.reset();
}

std::vector<CategoryRow> SeforimDbQueries::GetAllCategories() {
  {
    std::lock_guard lock(cache_mu_);
    // The copy is made while the lock is held, and the caller owns it.
    if (categories_) return *categories_;
  }
  // The database is read without the lock, so a slow first read does not block other callers. Two
  // first callers may both read the table.
  auto conn = Open();
  sqlite3* db = conn.Get();
  // Within a level, rows with a negative orderIndex go last: -1, 0, 5 comes out as 0, 5, -1. Files
  // without the column are sorted by level alone.
  const bool has_order = SeforimDbSchema::ColumnExists(db, "category", "orderIndex");
  SqliteStatement st(db, has_order ? "SELECT id, parentId, title, level FROM category ORDER BY level, CASE WHEN "
                                     "orderIndex < 0 THEN 1 ELSE 0 END, orderIndex"
                                   : "SELECT id, parentId, title, level FROM category ORDER BY level");
  auto rows = std::make_shared<std::vector<CategoryRow>>();
  while (st.Step()) {
    CategoryRow r;
    r.Id = st.RequiredInt(0);
    r.ParentId = st.OptionalInt(1);
    r.Title = st.TextOrEmpty(2);
    r.Level = st.IntOr0(3);
    rows->push_back(std::move(r));
  }
  // An empty list is not kept, so a library filled later is still noticed. If another caller
  // stored its list in the meantime, that one stays.
  if (!rows->empty()) {
    std::lock_guard lock(cache_mu_);
    if (!categories_) categories_ = rows;
  }
  return *rows;
}

std::vector<BookRow> SeforimDbQueries::GetAllBooks() {
  {
    std::lock_guard lock(cache_mu_);
    if (books_) return *books_;
  }
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto rows = std::make_shared<std::vector<BookRow>>();
  {
    // The left joins keep books that have no author, whose joined names are then NULL. Grouping by
    // book makes one row of several authors, with the names separated by commas.
    SqliteStatement st(db,
                       "SELECT b.id, b.categoryId, b.title, b.hasTeamim, group_concat(a.name, ', ') AS authors "
                       "FROM book b LEFT JOIN book_author ba ON ba.bookId = b.id "
                       "LEFT JOIN author a ON a.id = ba.authorId GROUP BY b.id ORDER BY b.orderIndex");
    while (st.Step()) {
      BookRow r;
      r.Id = st.RequiredInt(0);
      r.CategoryId = st.IntOr0(1);
      r.Title = st.TextOrEmpty(2);
      r.HasTeamim = st.OptionalInt(3);
      r.Authors = st.OptionalText(4);
      rows->push_back(std::move(r));
    }
  }
  const auto order = SeforimDbBookTreeOrder::Load(db);
  for (auto& r : *rows) {
    auto it = order.find(r.Id);
    // Books that the category tree does not place get a fixed value in place of a position, so
    // that they too can be sorted.
    r.TreeOrder = it == order.end() ? kUnplacedTreeOrder : it->second;
  }
  // The sort must be stable: books with the same TreeOrder, such as all the unplaced ones, keep
  // the orderIndex order of the SQL.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const BookRow& a, const BookRow& b) { return a.TreeOrder < b.TreeOrder; });
  if (!rows->empty()) {
    std::lock_guard lock(cache_mu_);
    if (!books_) books_ = rows;
  }
  return *rows;
}

// An unknown book gives nullopt, while a NULL in a known book's row is read as 0.
std::optional<BookInfo> SeforimDbQueries::GetBookById(std::int32_t book_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT totalLines, hasTeamim, hasTargumConnection, hasReferenceConnection, hasSourceConnection, "
                     "hasCommentaryConnection, hasOtherConnection FROM book WHERE id = @id");
  st.Bind("@id", book_id);
  if (!st.Step()) return std::nullopt;
  BookInfo b;
  b.TotalLines = st.IntOr0(0);
  b.HasTeamim = st.IntOr0(1);
  b.HasTargumConnection = st.IntOr0(2);
  b.HasReferenceConnection = st.IntOr0(3);
  b.HasSourceConnection = st.IntOr0(4);
  b.HasCommentaryConnection = st.IntOr0(5);
  b.HasOtherConnection = st.IntOr0(6);
  return b;
}

// Collects what the file knows about a book in steps: first the main row, then the lists from
// whichever optional tables exist. An unknown book ends it at the main row, and a missing table
// leaves its list empty.
std::optional<BookMetadataRow> SeforimDbQueries::GetBookMetadata(std::int32_t book_id) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  const bool has_desc = SeforimDbSchema::ColumnExists(db, "book", "heDesc");
  const bool has_collective = SeforimDbSchema::ColumnExists(db, "book", "collectiveTitleHe");
  BookMetadataRow m;
  {
    // Missing columns are replaced by the literal NULL, so the statement still compiles and the
    // column numbers read below stay the same for every schema.
    SqliteStatement st(db, SeforimDbSqlStrings::GetBookMetadata(has_desc ? "b.heDesc" : "NULL",
                                                                has_collective ? "b.collectiveTitleHe" : "NULL"));
    st.Bind("@bookId", book_id);
    if (!st.Step()) return std::nullopt;
    m.Title = st.TextOrEmpty(0);
    m.HeRef = ReadTextOrNull(st, 1);
    m.ShortDescription = ReadTextOrNull(st, 2);
    m.Description = ReadTextOrNull(st, 3);
    m.CollectiveTitle = ReadTextOrNull(st, 4);
    m.CategoryTitle = ReadTextOrNull(st, 5);
    m.SourceName = ReadTextOrNull(st, 6);
  }
  // True when all the named tables exist; a join with one of them missing could not even be
  // prepared.
  auto tables = [db](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (!SeforimDbSchema::TableExists(db, n)) return false;
    }
    return true;
  };
  if (tables({"book_author", "author"})) {
    m.Authors = ReadBookTextList(
        db, "SELECT a.name FROM book_author ba JOIN author a ON a.id = ba.authorId WHERE ba.bookId = @bookId", book_id);
  }
  if (tables({"book_pub_place", "pub_place"})) {
    m.PublicationPlaces = ReadBookTextList(
        db, "SELECT p.name FROM book_pub_place bp JOIN pub_place p ON p.id = bp.pubPlaceId WHERE bp.bookId = @bookId",
        book_id);
  }
  if (tables({"book_pub_date", "pub_date"})) {
    m.PublicationDates = ReadBookTextList(
        db, "SELECT d.date FROM book_pub_date bd JOIN pub_date d ON d.id = bd.pubDateId WHERE bd.bookId = @bookId",
        book_id);
  }
  if (tables({"book_topic", "topic"})) {
    m.Topics = ReadBookTextList(
        db, "SELECT t.name FROM book_topic bt JOIN topic t ON t.id = bt.topicId WHERE bt.bookId = @bookId", book_id);
  }
  // The two layouts are alternatives, chosen by the schema and not by the book. When book_version
  // has a license column, the edition tables are not consulted, even if this book has no rows
  // there.
  if (tables({"book_version"}) && SeforimDbSchema::ColumnExists(db, "book_version", "license")) {
    m.Licenses = ReadBookTextList(db, "SELECT DISTINCT license FROM book_version WHERE bookId = @bookId", book_id);
    m.EditionSources =
        ReadBookTextList(db, "SELECT DISTINCT versionSource FROM book_version WHERE bookId = @bookId", book_id);
  } else if (tables({"book_edition", "license", "edition"})) {
    m.Licenses = ReadBookTextList(
        db, "SELECT DISTINCT l.code FROM book_edition be JOIN license l ON l.id = be.licenseId WHERE be.bookId = @bookId",
        book_id);
    m.EditionSources = ReadBookTextList(db,
                                        "SELECT DISTINCT e.sourceUrl FROM book_edition be JOIN edition e ON e.id = "
                                        "be.editionId WHERE be.bookId = @bookId",
                                        book_id);
  }
  return m;
}

// The inner join gives no row for a book without a source, so the list is then empty.
std::vector<BookSourceNameRow> SeforimDbQueries::GetBookSourceName(std::int32_t book_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT s.name AS sourceName FROM book b JOIN source s ON s.id = b.sourceId WHERE b.id = @bookId");
  st.Bind("@bookId", book_id);
  std::vector<BookSourceNameRow> rows;
  while (st.Step()) rows.push_back({st.TextOrEmpty(0)});
  return rows;
}

std::vector<BookVersionRow> SeforimDbQueries::GetBookVersions(std::int32_t book_id) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  // Both tables are needed, since the version texts are in version_line. The answer is remembered
  // in has_versions_, and a file without them yields an empty list.
  const bool available = Probe(has_versions_, [db] {
    return SeforimDbSchema::TableExists(db, "book_version") && SeforimDbSchema::TableExists(db, "version_line");
  });
  std::vector<BookVersionRow> rows;
  if (!available) return rows;
  // Versions without content are left out. The highest priority comes first, and the title decides
  // between equal ones.
  SqliteStatement st(db,
                     "SELECT id, versionTitle, heVersionTitle, versionSource, versionNotes, heVersionNotes "
                     "FROM book_version WHERE bookId = @bookId AND hasContent = 1 "
                     "ORDER BY priority DESC, versionTitle ASC");
  st.Bind("@bookId", book_id);
  while (st.Step()) {
    BookVersionRow r;
    r.Id = st.RequiredInt(0);
    r.VersionTitle = st.TextOrEmpty(1);
    r.HeVersionTitle = st.OptionalText(2);
    r.VersionSource = st.OptionalText(3);
    r.VersionNotes = st.OptionalText(4);
    r.HeVersionNotes = st.OptionalText(5);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Gives at most one row; a missing table or a missing key both give an empty list.
std::vector<SchemaMetaValueRow> SeforimDbQueries::GetLibraryDbVersion() {
  auto conn = Open();
  std::vector<SchemaMetaValueRow> rows;
  if (!SeforimDbSchema::TableExists(conn.Get(), "schema_meta")) return rows;
  SqliteStatement st(conn.Get(), "SELECT value FROM schema_meta WHERE key = 'db_version' LIMIT 1");
  if (st.Step()) rows.push_back({st.TextOrEmpty(0)});
  return rows;
}

std::vector<ConnectionTypeRow> SeforimDbQueries::GetAllConnectionTypes() {
  auto conn = Open();
  SqliteStatement st(conn.Get(), "SELECT id, name FROM connection_type");
  std::vector<ConnectionTypeRow> rows;
  while (st.Step()) rows.push_back({st.RequiredInt(0), st.TextOrEmpty(1)});
  return rows;
}

std::vector<DefaultCommentatorRow> SeforimDbQueries::GetDefaultCommentators(std::int32_t book_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(),
                     "SELECT commentatorBookId FROM default_commentator WHERE bookId = @bookId ORDER BY position ASC");
  st.Bind("@bookId", book_id);
  std::vector<DefaultCommentatorRow> rows;
  while (st.Step()) rows.push_back({st.RequiredInt(0)});
  return rows;
}

namespace {

std::vector<BookIdRow> ReadBookIds(sqlite3* db, const char* sql, const char* name,
                                   const std::optional<std::string>& value) {
  SqliteStatement st(db, sql);
  // A value that is absent cannot be bound: the statement refuses to run, as a missing parameter value.
  if (!value) throw std::invalid_argument(std::string("SeforimDb: no value for the parameter ") + name);
  st.Bind(name, *value);
  std::vector<BookIdRow> rows;
  while (st.Step()) rows.push_back({st.RequiredInt(0)});
  return rows;
}

}  // namespace

// The wildcards come from the caller: a pattern without % or _ has to match the whole title. An
// absent pattern throws, as described in ReadBookIds.
std::vector<BookIdRow> SeforimDbQueries::GetBookIdsByTitlePattern(const std::optional<std::string>& pattern) {
  auto conn = Open();
  return ReadBookIds(conn.Get(), "SELECT id FROM book WHERE title LIKE @pattern", "@pattern", pattern);
}

std::vector<BookIdRow> SeforimDbQueries::GetBookIdByExactTitle(const std::optional<std::string>& title) {
  auto conn = Open();
  return ReadBookIds(conn.Get(), "SELECT id FROM book WHERE title = @title", "@title", title);
}

// Reads up to limit lines after skipping offset. A version_id above 0 selects that version's text,
// anything else the base text, and the choice must be the same for the statement, the binding and
// the decoding.
std::vector<LineRow> SeforimDbQueries::GetLinesPaged(std::int32_t book_id, std::int32_t limit, std::int32_t offset,
                                                     std::int32_t version_id) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto codec = SeforimDbLineContentCodec::Create(db);
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  const bool version = version_id > 0;
  // Paging reads run back to back: the statement stays prepared with the pooled connection.
  SqliteStatement& st = conn.Cached(version ? SeforimDbSqlStrings::GetVersionLinesPaged(schema)
                                            : SeforimDbSqlStrings::GetLinesPaged(schema));
  if (version) st.Bind("@versionId", version_id);
  st.Bind("@bookId", book_id);
  st.Bind("@limit", limit);
  st.Bind("@offset", offset);
  std::vector<LineRow> rows;
  while (st.Step()) {
    LineRow r;
    r.Id = st.RequiredInt(0);
    r.LineIndex = st.IntOr0(1);
    r.Content = version ? ReadVersionLineContent(st, *codec) : ReadBaseContent(st, *codec, 2);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The parts a reader keeps between calls. The statements are declared after the connection and so
// are destroyed before it, which matters because they were prepared on it; keep conn first.
struct SeforimDbQueries::LineReader::State {
  SqliteConnection conn;
  std::shared_ptr<SeforimDbLineContentCodec> codec;
  SeforimDbSchema schema;
  std::unique_ptr<SqliteStatement> base_range, version_range, bounds;
};

SeforimDbQueries::LineReader::LineReader(const SeforimDbQueries& queries) {
  auto conn = queries.Open();
  auto codec = SeforimDbLineContentCodec::Create(conn.Get());
  auto schema = SeforimDbSchema::ForDatabase(conn.Get(), *queries.path_);
  // The codec and the schema are made while conn is still usable here; only then is it moved into
  // the state. The three statements start empty and are prepared at first use.
  s_.reset(new State{std::move(conn), std::move(codec), std::move(schema), nullptr, nullptr, nullptr});
}

// Defined here because State is incomplete in the header, and deleting it needs the full type.
SeforimDbQueries::LineReader::~LineReader() = default;

// Calls back for each line from first_index to last_index in one book. The base text and the
// versions have a kept statement each, prepared on first use, so further ranges need just new
// values.
void SeforimDbQueries::LineReader::ForEachInIndexRange(std::int32_t book_id, std::int32_t first_index,
                                                       std::int32_t last_index, std::int32_t version_id,
                                                       const LineCallback& callback) {
  sqlite3* db = s_->conn.Get();
  const bool version = version_id > 0;
  auto& slot = version ? s_->version_range : s_->base_range;
  if (!slot) {
    slot = std::make_unique<SqliteStatement>(db, version ? SeforimDbSqlStrings::GetVersionLinesInIndexRange(s_->schema)
                                                         : SeforimDbSqlStrings::GetLinesInIndexRange(s_->schema));
  }
  SqliteStatement& st = *slot;
  // SQLite refuses to bind values to a statement that is in the middle of its rows, so it is reset
  // first.
  st.Reset();
  if (version) st.Bind("@versionId", version_id);
  st.Bind("@bookId", book_id);
  st.Bind("@from", first_index);
  st.Bind("@to", last_index);
  // Reset again whatever happens, so that the kept statement holds no read transaction open.
  struct ResetAfter {
    SqliteStatement& st;
    ~ResetAfter() { st.Reset(); }
  } reset_after{st};
  std::string text;  // one buffer for the whole range
  while (st.Step()) {
    if (version) {
      text = ReadVersionLineContent(st, *s_->codec);
    } else {
      s_->codec->DecodeColumnInto(st, 2, text);
    }
    // text is overwritten by the next row, so the callback must copy what it wants to keep. It
    // must not start another range of the same kind on this reader either, as that would reset the
    // statement being stepped here.
    callback(st.RequiredInt(0), st.IntOr0(1), text);
  }
}

// Like the range read, but for a list of single indexes. The list is not freed of repeats, so an
// index that falls in two chunks is reported twice. Lines come chunk by chunk, not necessarily in
// the order of the list.
void SeforimDbQueries::LineReader::ForEachByIndexes(std::int32_t book_id,
                                                    const std::vector<std::int32_t>& line_indexes,
                                                    std::int32_t version_id, const LineCallback& callback) {
  sqlite3* db = s_->conn.Get();
  const bool version = version_id > 0;
  // With chunks of 900, a list of 2000 indexes makes three statements of 900, 900 and 200 values.
  // An empty list makes none.
  for (std::size_t start = 0; start < line_indexes.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, line_indexes.size() - start);
    const std::string placeholders = Placeholders("i", n, ",");
    // Prepared afresh for each chunk, because the SQL contains one placeholder per value and the
    // last chunk is usually shorter.
    SqliteStatement st(db, version ? SeforimDbSqlStrings::GetVersionLinesByIndexList(s_->schema, placeholders)
                                   : SeforimDbSqlStrings::GetLinesByIndexList(s_->schema, placeholders));
    if (version) st.Bind("@versionId", version_id);
    st.Bind("@bookId", book_id);
    BindList(st, "i", line_indexes.data() + start, n);
    std::string text;
    while (st.Step()) {
      if (version) {
        text = ReadVersionLineContent(st, *s_->codec);
      } else {
        s_->codec->DecodeColumnInto(st, 2, text);
      }
      callback(st.RequiredInt(0), st.IntOr0(1), text);
    }
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> SeforimDbQueries::LineReader::LineIndexBounds(
    std::int32_t book_id) {
  if (!s_->bounds) {
    // Two subqueries: each alone is answered from one end of the (bookId, lineIndex) index, while both
    // aggregates in one select read every line of the book.
    s_->bounds = std::make_unique<SqliteStatement>(
        s_->conn.Get(),
        "SELECT (SELECT MIN(lineIndex) FROM line WHERE bookId = @bookId), "
        "(SELECT MAX(lineIndex) FROM line WHERE bookId = @bookId)");
  }
  SqliteStatement& st = *s_->bounds;
  st.Reset();
  st.Bind("@bookId", book_id);
  std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
  // The select gives a row even for a book without lines, with both values NULL; that case is
  // returned as nullopt.
  if (st.Step() && !st.IsNull(0) && !st.IsNull(1)) bounds = std::make_pair(st.Int64(0), st.Int64(1));
  // Ends the read, so that the kept statement holds nothing open between calls.
  st.Reset();
  return bounds;
}

// Opens a reader for this one call. Code that reads many ranges should keep a LineReader, which
// reuses its connection and statements.
void SeforimDbQueries::ForEachLineInIndexRange(std::int32_t book_id, std::int32_t first_index,
                                               std::int32_t last_index, std::int32_t version_id,
                                               const LineCallback& callback) {
  LineReader(*this).ForEachInIndexRange(book_id, first_index, last_index, version_id, callback);
}

void SeforimDbQueries::ForEachLineByIndexes(std::int32_t book_id, const std::vector<std::int32_t>& line_indexes,
                                            std::int32_t version_id, const LineCallback& callback) {
  LineReader(*this).ForEachByIndexes(book_id, line_indexes, version_id, callback);
}

void SeforimDbQueries::CheckLineIdsRange(std::int32_t from_index, std::int32_t to_index) {
  // Widened before subtracting: from -2000000000 to 2000000000 is 4000000000, which does not fit
  // in 32 bits. A reversed range gives a negative count and passes.
  const std::int64_t count = static_cast<std::int64_t>(to_index) - from_index;
  if (count > kMaxLineIds) {
    throw base::ArgumentOutOfRangeError(
        "ToIndex", "getLineIds: the range " + std::to_string(from_index) + ".." + std::to_string(to_index) + " asks for " +
                       std::to_string(count) + " entries; one answer holds at most " + std::to_string(kMaxLineIds));
  }
}

// The end is not included: 3 to 6 gives three entries, for the indexes 3, 4 and 5. An index that
// has no line keeps the id 0. An empty or reversed range returns before the database is opened.
std::vector<std::int32_t> SeforimDbQueries::GetLineIds(std::int32_t book_id, std::int32_t from_index,
                                                       std::int32_t to_index) {
  if (to_index <= from_index) return {};
  // Must come before the vector below is created, since its size is taken straight from the
  // request.
  CheckLineIdsRange(from_index, to_index);
  auto conn = Open();
  sqlite3* db = conn.Get();
  // Position i stands for index from_index + i, inside the book or not.
  std::vector<std::int32_t> ids(static_cast<std::size_t>(static_cast<std::int64_t>(to_index) - from_index), 0);
  SqliteStatement st(db,
                     "SELECT lineIndex, id FROM line WHERE bookId = @bookId AND lineIndex >= @fromIndex AND "
                     "lineIndex < @toIndex ORDER BY lineIndex");
  st.Bind("@bookId", book_id);
  st.Bind("@fromIndex", std::int64_t{from_index});
  st.Bind("@toIndex", std::int64_t{to_index});
  while (st.Step()) {
    if (st.IsNull(0)) continue;
    const std::int64_t i = st.Int64(0) - from_index;
    if (i >= 0 && i < static_cast<std::int64_t>(ids.size())) ids[static_cast<std::size_t>(i)] = st.RequiredInt(1);
  }
  return ids;
}

// Gives the character counts so that place i belongs to line index i. nullopt means the file has
// no such column, which differs from the empty list of a book without lines.
std::optional<std::vector<std::int32_t>> SeforimDbQueries::GetLineCharCounts(std::int32_t book_id) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  if (!Probe(has_char_count_, [db] { return SeforimDbSchema::ColumnExists(db, "line", "charCount"); })) {
    return std::nullopt;
  }
  SqliteStatement st(db, "SELECT lineIndex, charCount FROM line WHERE bookId = @bookId ORDER BY lineIndex");
  st.Bind("@bookId", book_id);
  std::vector<std::int32_t> counts;
  while (st.Step()) {
    // Gaps are filled with zeros before the count is added: after the indexes 0 and 1, index 4
    // first gets zeros at 2 and 3. A row without an index takes the next free place.
    const std::int64_t i = st.IsNull(0) ? static_cast<std::int64_t>(counts.size()) : st.Int64(0);
    while (static_cast<std::int64_t>(counts.size()) < i) counts.push_back(0);
    counts.push_back(st.IntOr0(1));
  }
  return counts;
}

// Reads the texts of any lines by id. Ids that match no line give no row, and the rows need not
// follow the order of the request, so callers should match them by the id in each row.
std::vector<LineContentRow> SeforimDbQueries::GetLineContents(const std::vector<std::int32_t>& line_ids) {
  std::vector<LineContentRow> rows;
  if (line_ids.empty()) return rows;
  // Needed because of the chunks: an id repeated in two of them would otherwise come back twice.
  const auto ids = Distinct(line_ids);
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto codec = SeforimDbLineContentCodec::Create(db);
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  for (std::size_t start = 0; start < ids.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, ids.size() - start);
    SqliteStatement st(db, SeforimDbSqlStrings::GetLineContents(schema, static_cast<int>(n)));
    BindList(st, "p", ids.data() + start, n);
    while (st.Step()) rows.push_back({st.RequiredInt(0), ReadBaseContent(st, *codec, 1)});
  }
  return rows;
}

std::vector<RawLineRow> SeforimDbQueries::GetLineByBookAndLineIndex(std::int32_t book_id, std::int32_t line_index) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto codec = SeforimDbLineContentCodec::Create(db);
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  SqliteStatement st(db, SeforimDbSqlStrings::GetLineByBookAndLineIndex(schema));
  st.Bind("@bookId", book_id);
  st.Bind("@lineIndex", line_index);
  std::vector<RawLineRow> rows;
  while (st.Step()) rows.push_back({st.RequiredInt(0), st.IntOr0(1), ReadBaseContent(st, *codec, 2)});
  return rows;
}

std::vector<LineRefRow> SeforimDbQueries::GetLineRefAndContent(std::int32_t book_id, std::int32_t line_index) {
  auto conn = Open();
  sqlite3* db = conn.Get();
  auto codec = SeforimDbLineContentCodec::Create(db);
  const auto schema = SeforimDbSchema::ForDatabase(db, *path_);
  SqliteStatement st(db, SeforimDbSqlStrings::GetLineRefAndContent(schema));
  st.Bind("@bookId", book_id);
  st.Bind("@lineIndex", line_index);
  std::vector<LineRefRow> rows;
  while (st.Step()) {
    // The reference may be NULL and stays absent in the row, while a missing text becomes "".
    rows.push_back({st.RequiredInt(0), st.IntOr0(1), st.OptionalText(2), ReadBaseContent(st, *codec, 3)});
  }
  return rows;
}

// Finds the book and the place in it for a line id. An unknown id gives an empty list.
std::vector<LineIndexRow> SeforimDbQueries::GetLineIndexFromLineId(std::int32_t line_id) {
  auto conn = Open();
  SqliteStatement st(conn.Get(), "SELECT lineIndex, bookId FROM line WHERE id = @id LIMIT 1");
  st.Bind("@id", line_id);
  std::vector<LineIndexRow> rows;
  if (st.Step()) rows.push_back({st.IntOr0(0), st.IntOr0(1)});
  return rows;
}

// Works in chunks like GetLineContents, with repeats removed first for the same reason, but reads
// no text and so needs neither codec nor schema.
std::vector<LineBookRow> SeforimDbQueries::GetBookIdsForLines(const std::vector<std::int32_t>& line_ids) {
  std::vector<LineBookRow> rows;
  if (line_ids.empty()) return rows;
  const auto ids = Distinct(line_ids);
  auto conn = Open();
  for (std::size_t start = 0; start < ids.size(); start += kListChunk) {
    const std::size_t n = std::min(kListChunk, ids.size() - start);
    SqliteStatement st(conn.Get(), SeforimDbSqlStrings::GetBookIdsForLines(static_cast<int>(n)));
    BindList(st, "p", ids.data() + start, n);
    while (st.Step()) rows.push_back({st.RequiredInt(0), st.IntOr0(1)});
  }
  return rows;
}

}  // namespace orv::library
