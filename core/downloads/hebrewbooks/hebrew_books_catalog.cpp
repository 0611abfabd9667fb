/*
 * Answers queries on two SQLite catalogues, one searched by words and one that links a library's
 * books to scanned editions. A search turns the query into normalized words, builds one LIKE
 * condition per word, and copies the rows into records. The first class tests that its file exists
 * before each read and gives an empty result when it does not. The second is usually reached
 * through LocateBeside, which checks the files and the library's schema first, so EditionsOf opens
 * its database directly. The objects hold nothing but a path, so a call sees whatever the file
 * contains at that moment.
 */
#include "core/downloads/hebrewbooks/hebrew_books_catalog.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "core/downloads/hebrewbooks/hebrew_books_local_folder.h"
#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::downloads {

namespace {

using library::SqliteConnectionFactory;
using library::SqliteStatement;

bool FileExists(const std::string& path) { return library::SeforimDbPathResolver::FileExists(path); }

}  // namespace

HebrewBooksCatalogDbQueries::HebrewBooksCatalogDbQueries(std::string database_path)
    : database_path_(std::move(database_path)) {
  // Tests the member, because the parameter has already been moved from.
  if (HebrewBooksLocalFolder::IsBlank(database_path_)) throw base::ArgumentError("databasePath is required");
}

std::optional<std::string> HebrewBooksCatalogDbQueries::Locate() {
  const auto found = library::AppFileLocator::FindFile(kRelativePath);
  if (!found) return std::nullopt;
  return found->string();
}

bool HebrewBooksCatalogDbQueries::Exists() const { return FileExists(database_path_); }

// Lowers first, then drops the marks, and trims last, so that white space exposed by a dropped
// mark at either edge goes too. Text made only of marks comes out empty.
std::string HebrewBooksCatalogDbQueries::NormalizeForSearch(const std::string& text) {
  if (text.empty()) return "";
  const std::string lower = library::SeforimDbContentFingerprint::LowerInvariant(text);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(lower);
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // The maqaf U+05BE lies inside the range and is dropped without a space in its place, so two
    // words joined by it become one search word.
    if (c < 0x05B0 || c > 0x05C2) kept.append(c);
    // Steps by whole code points: a character outside the basic plane takes two UTF-16 units and
    // must not be split.
    i += U16_LENGTH(c);
  }
  std::int32_t begin = 0;
  std::int32_t end = kept.length();
  while (begin < end && u_isUWhiteSpace(kept.char32At(begin))) begin += U16_LENGTH(kept.char32At(begin));
  while (end > begin && u_isUWhiteSpace(kept.char32At(end - 1))) end -= U16_LENGTH(kept.char32At(end - 1));
  std::string out;
  kept.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

std::vector<schema::HebrewBook> HebrewBooksCatalogDbQueries::Search(const std::string& query,
                                                                    const std::optional<std::string>& local_folder,
                                                                    std::int32_t limit) const {
  std::vector<schema::HebrewBook> books;
  if (!Exists() || HebrewBooksLocalFolder::IsBlank(query)) return books;
  std::vector<std::string> words;
  const std::string normalized = NormalizeForSearch(query);
  // Splits at U+0020 and skips empty pieces. For "a  b" the pieces start at 0, 2 and 3; the one at
  // 2 is empty, so the words are "a" and "b". The last step puts the position past the size and
  // ends the loop.
  for (std::size_t at = 0; at <= normalized.size();) {
    const std::size_t space = normalized.find(' ', at);
    const std::size_t stop = space == std::string::npos ? normalized.size() : space;
    if (stop > at) words.push_back(normalized.substr(at, stop - at));
    at = stop + 1;
  }
  // A query of points alone normalizes to nothing; going on would leave the WHERE clause without a
  // condition.
  if (words.empty()) return books;

  // The words are parameters; only their count shapes the statement.
  std::string sql = "SELECT id, title, author, placeOfPublication, year, pageCount, categories FROM hebrewBooks WHERE ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) sql += " AND ";
    // A NULL joined with || makes the whole text NULL, so without coalesce a book lacking an
    // author could not match. The spaces keep a word from matching across the seam of two columns.
    sql += "lower(coalesce(title,'') || ' ' || coalesce(author,'') || ' ' || coalesce(categories,'')) LIKE @w" +
           std::to_string(i);
  }
  sql += " ORDER BY title LIMIT " + std::to_string(limit < 1 ? kDefaultLimit : limit);

  // Decided once for all rows; it also guards the dereference of the folder in the loop below.
  const bool look_locally = local_folder && HebrewBooksLocalFolder::IsUsable(*local_folder);
  // The connection is declared before the statement, so the statement is destroyed first.
  auto conn = SqliteConnectionFactory::OpenCorpusRead(database_path_);
  SqliteStatement st(conn.Get(), sql);
  for (std::size_t i = 0; i < words.size(); ++i) {
    st.Bind(("@w" + std::to_string(i)).c_str(), "%" + words[i] + "%");
  }
  while (st.Step()) {
    schema::HebrewBook b;
    b.Id = st.IntOr0(0);
    b.Title = st.TextOrEmpty(1);
    b.Author = st.TextOrEmpty(2);
    b.PrintingPlace = st.TextOrEmpty(3);
    b.PrintingYear = st.TextOrEmpty(4);
    b.Pages = st.OptionalInt(5);
    b.Categories = st.TextOrEmpty(6);
    if (look_locally) {
      // With an error code, a path that cannot be examined counts as having no file instead of
      // throwing and losing the whole result.
      std::error_code ec;
      b.HasLocalFile =
          std::filesystem::exists(HebrewBooksLocalFolder::PdfPath(*local_folder, std::to_string(b.Id)), ec);
    }
    books.push_back(std::move(b));
  }
  return books;
}

std::int32_t HebrewBooksCatalogDbQueries::MaxBookId() const {
  if (!Exists()) return 0;
  auto conn = SqliteConnectionFactory::OpenCorpusRead(database_path_);
  // MAX over an empty table is NULL, which COALESCE turns into 0; the catalogue walk then starts
  // at id 1.
  SqliteStatement st(conn.Get(), "SELECT COALESCE(MAX(id), 0) FROM hebrewBooks");
  return st.Step() ? st.IntOr0(0) : 0;
}

std::optional<std::string> HebrewBooksCatalogDbQueries::ReadMetadata(const std::string& key) const {
  if (!Exists()) return std::nullopt;
  auto conn = SqliteConnectionFactory::OpenCorpusRead(database_path_);
  SqliteStatement st(conn.Get(), "SELECT value FROM _metadata WHERE key = @key");
  st.Bind("@key", key);
  if (!st.Step()) return std::nullopt;
  return st.TextOrEmpty(0);
}

std::optional<ZodizarHebrewBooksCatalogDbQueries> ZodizarHebrewBooksCatalogDbQueries::LocateBeside(
    const std::string& seforim_db_path) {
  if (HebrewBooksLocalFolder::IsBlank(seforim_db_path) || !FileExists(seforim_db_path)) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(seforim_db_path).parent_path();
  // A bare file name has no parent path, and is refused rather than looked up in the working
  // directory.
  if (folder.empty()) return std::nullopt;
  const std::string candidate = (folder / kFileName).string();
  if (!FileExists(candidate)) return std::nullopt;
  auto conn = SqliteConnectionFactory::OpenCorpusProbe(seforim_db_path);
  // Asks the library, not the catalogue. The table has to exist but may be empty.
  SqliteStatement st(conn.Get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'version_line'");
  if (!st.Step()) return std::nullopt;
  return ZodizarHebrewBooksCatalogDbQueries(candidate);
}

// The inner join leaves out matches whose hb_id has no row in hebrew_books. A NULL is_best sorts
// after the other values, as SQLite ranks NULL lowest.
std::vector<schema::HebrewBooksEdition> ZodizarHebrewBooksCatalogDbQueries::EditionsOf(
    std::int32_t seforim_book_id) const {
  auto conn = SqliteConnectionFactory::OpenCorpusRead(database_path_);
  SqliteStatement st(conn.Get(),
                     "SELECT o.hb_id, h.title, h.author, h.printing_place, h.printing_year, h.pages, o.is_best, "
                     "o.confidence FROM zodizar_hebrew_books o JOIN hebrew_books h ON h.id_book = o.hb_id "
                     "WHERE o.zodizar_id = @bookId ORDER BY o.is_best DESC, "
                     "CASE o.confidence WHEN 'certain' THEN 0 ELSE 1 END, h.title");
  st.Bind("@bookId", static_cast<std::int64_t>(seforim_book_id));
  std::vector<schema::HebrewBooksEdition> editions;
  while (st.Step()) {
    schema::HebrewBooksEdition e;
    e.Id = st.IntOr0(0);
    e.Title = st.TextOrEmpty(1);
    e.Author = st.TextOrEmpty(2);
    e.PrintingPlace = st.TextOrEmpty(3);
    // A stored number becomes its invariant text: integers in decimal, reals in their shortest form.
    e.PrintingYear = st.Type(4) == SQLITE_FLOAT ? fmt::format("{}", sqlite3_column_double(st.Raw(), 4))
                                                : st.TextOrEmpty(4);
    e.Pages = st.OptionalInt(5);
    e.IsBest = !st.IsNull(6) && st.Int64(6) != 0;
    // An exact comparison, like the CASE in the ordering: "Certain" or a NULL is not certain.
    e.IsCertain = st.OptionalText(7) == std::optional<std::string>("certain");
    editions.push_back(std::move(e));
  }
  return editions;
}

}  // namespace orv::downloads
