/*
 * Builds SQLite catalogue files and an HTML book page from plain in-memory records. Standard()
 * fills a fixture with fixed rows, a test may alter them, and Write() then replaces the file on
 * disk: it creates the tables, inserts the rows through prepared statements and commits, all in
 * one transaction. An absent optional becomes SQL NULL, while an empty string stays an empty text,
 * and the two catalogues hold rows of both kinds. HebrewBookPage::Of turns a catalogue book into
 * page fields, and Html() renders them.
 */
#include "testing/hebrew_books_catalog_fixture.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <stdexcept>

#include "base/utc_stamp.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::testing {

namespace {

using library::SqliteStatement;

// A new file under the old one's name: pooled readers of the old file are closed first.
struct Db {
  explicit Db(const std::filesystem::path& path) {
    // The pools must let go of the old file before it is removed, or a later reader could be
    // handed a connection to the deleted one.
    library::SqliteConnectionFactory::ClearPools();
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// An empty string is bound as text of length zero; NULL is written just for nullopt.
void BindText(SqliteStatement& st, const char* name, const std::optional<std::string>& text) {
  if (text) {
    st.Bind(name, *text);
  } else {
    st.BindNull(name);
  }
}

void BindInt(SqliteStatement& st, const char* name, const std::optional<std::int64_t>& value) {
  if (value) {
    st.Bind(name, *value);
  } else {
    st.BindNull(name);
  }
}

// For the optional fields, pass nullopt to get NULL in the file and "" to get an empty text.
schema::HebrewBook Book(std::int32_t id, std::optional<std::string> title, std::optional<std::string> author,
                        std::optional<std::string> place, std::optional<std::string> year,
                        std::optional<std::int32_t> pages, std::optional<std::string> categories) {
  schema::HebrewBook b;
  b.Id = id;
  b.Title = std::move(title);
  b.Author = std::move(author);
  b.PrintingPlace = std::move(place);
  b.PrintingYear = std::move(year);
  b.Pages = pages;
  b.Categories = std::move(categories);
  return b;
}

// Quotes are left as they are because the result goes between tags, not into attribute values.
// Going byte by byte is fine for Hebrew: no byte of a multi-byte UTF-8 character equals '&', '<'
// or '>'.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

HebrewBooksCatalogFixture HebrewBooksCatalogFixture::Standard() {
  using namespace hb_catalog_fixture;
  HebrewBooksCatalogFixture f;
  f.Books.push_back(Book(kBerachotPointed, "מַסֶּכֶת בְּרָכוֹת", "רבי יוסף", "ווילנא", "תרמ״ו", 320, "תלמוד;ש״ס"));
  f.Books.push_back(Book(kBerachotPlain, "מסכת ברכות עם פירוש", "רבי משה", "ורשה", "1880", 200, "תלמוד"));
  f.Books.push_back(Book(kResponsa, "שו״ת חתם סופר", "משה סופר", "פרשבורג", "1855", std::nullopt, "שו״ת"));
  f.Books.push_back(Book(kNullTexts, "Sefer Only Title", std::nullopt, std::nullopt, std::nullopt, 12, std::nullopt));
  // Ids and titles run in opposite directions: id 500 is number 229 and id 729 is number 000. The
  // three-digit padding makes text order equal number order, so sorting by title gives the reverse
  // of sorting by id.
  for (int i = 0; i < 230; ++i) {
    f.Books.push_back(Book(500 + i, fmt::format("ספר {:03}", 229 - i), "מחבר", "", "", 10, "כללי"));
  }
  // Its texts are empty rather than NULL, unlike kNullTexts. The id must stay above 729, the last
  // one the loop gives out.
  f.Books.push_back(Book(kMaxId, "ספרא", "", "", "", 1, ""));
  return f;
}

std::string HebrewBooksCatalogFixture::StampAgo(std::chrono::system_clock::time_point now, std::chrono::hours age) {
  return base::FormatUtcStamp(now - age);
}

// The rows become visible together at COMMIT. If an insert throws, closing the connection rolls
// the transaction back, leaving a file without the tables.
void HebrewBooksCatalogFixture::Write(const std::filesystem::path& path) const {
  Db d(path);
  library::ExecSql(d.db,
                   "BEGIN;"
                   "CREATE TABLE hebrewBooks (id INTEGER PRIMARY KEY, title TEXT, author TEXT, "
                   "placeOfPublication TEXT, year TEXT, pageCount INTEGER, categories TEXT);"
                   "CREATE TABLE _metadata (key TEXT PRIMARY KEY, value TEXT);");
  {
    SqliteStatement st(d.db,
                       "INSERT INTO hebrewBooks (id, title, author, placeOfPublication, year, pageCount, categories) "
                       "VALUES (@id, @title, @author, @place, @year, @pages, @categories)");
    for (const auto& b : Books) {
      // The statement is reused for all books, so every parameter has to be bound again on each
      // pass, NULLs included.
      st.Bind("@id", static_cast<std::int64_t>(b.Id));
      BindText(st, "@title", b.Title);
      BindText(st, "@author", b.Author);
      BindText(st, "@place", b.PrintingPlace);
      BindText(st, "@year", b.PrintingYear);
      BindInt(st, "@pages", b.Pages ? std::optional<std::int64_t>(*b.Pages) : std::nullopt);
      BindText(st, "@categories", b.Categories);
      st.Run();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      st.Reset();
    }
  }
  // Without a date the _metadata table still exists but has no row, which differs from a row with
  // an empty value.
  if (LastScrapeDate) {
    SqliteStatement st(d.db, "INSERT INTO _metadata (key, value) VALUES ('last_scrape_date', @value)");
    st.Bind("@value", *LastScrapeDate);
    st.Run();
  }
  library::ExecSql(d.db, "COMMIT;");
}

ZodizarCatalogFixture ZodizarCatalogFixture::Standard() {
  ZodizarCatalogFixture f;
  using Y = ZodizarBookRow::YearKind;
  // Titles sort "א" < "ב" < "ג" < "ד": the order by title alone would be the reverse of the expected one in
  // its first two places.
  f.Books = {{11, "ד מהדורה ראשונה", "מחבר", "ווילנא", Y::Integer, "1850", 300},
             {12, "ג מהדורה שנייה", std::nullopt, std::nullopt, Y::Real, "1901.5", std::nullopt},
             {13, "ב מהדורה שלישית", "מחבר", "ורשה", Y::Text, "תרמ״ו", 120},
             {14, "א מהדורה רביעית", "מחבר", "", Y::Null, "", 80},
             {15, "אחר", "", "", Y::Null, "", 1}};
  // The rows are listed with the best matches last, so insertion order does not give the expected
  // ranking. "Certain" and "certain " with its trailing space both differ from "certain" in a byte
  // comparison.
  f.Matches = {{1, 14, std::nullopt, "Certain"},
               {1, 13, 0, "certain"},
               {1, 12, 1, "probable"},
               {1, 11, 1, "certain"},
               {2, 15, 1, "certain "}};
  return f;
}

void ZodizarCatalogFixture::Write(const std::filesystem::path& path) const {
  Db d(path);
  // printing_year has no declared type on purpose: SQLite then applies no affinity and keeps the
  // class that was bound. In a TEXT column the integer 1850 would be stored as the text '1850'.
  library::ExecSql(d.db,
                   "BEGIN;"
                   "CREATE TABLE zodizar_hebrew_books (zodizar_id INTEGER, hb_id INTEGER, is_best INTEGER, "
                   "confidence TEXT);"
                   "CREATE TABLE hebrew_books (id_book INTEGER PRIMARY KEY, title TEXT, author TEXT, "
                   "printing_place TEXT, printing_year, pages INTEGER);");
  {
    // No column list is given, so the values must follow the column order of CREATE TABLE; the
    // same holds for hebrew_books below.
    SqliteStatement st(d.db, "INSERT INTO zodizar_hebrew_books VALUES (@z, @h, @best, @confidence)");
    for (const auto& m : Matches) {
      st.Bind("@z", static_cast<std::int64_t>(m.SeforimBookId));
      st.Bind("@h", static_cast<std::int64_t>(m.HbId));
      BindInt(st, "@best", m.IsBest);
      BindText(st, "@confidence", m.Confidence);
      st.Run();
      st.Reset();
    }
  }
  {
    SqliteStatement st(d.db, "INSERT INTO hebrew_books VALUES (@id, @title, @author, @place, @year, @pages)");
    for (const auto& b : Books) {
      st.Bind("@id", static_cast<std::int64_t>(b.Id));
      BindText(st, "@title", b.Title);
      BindText(st, "@author", b.Author);
      BindText(st, "@place", b.PrintingPlace);
      // Year is always held as a string and YearType picks the class it is stored in: "1850"
      // becomes the integer 1850, "1901.5" a real. Null ignores the string. A string that is no
      // number makes stoll or stod throw.
      switch (b.YearType) {
        case ZodizarBookRow::YearKind::Null: st.BindNull("@year"); break;
        case ZodizarBookRow::YearKind::Text: st.Bind("@year", b.Year); break;
        case ZodizarBookRow::YearKind::Integer: st.Bind("@year", static_cast<std::int64_t>(std::stoll(b.Year))); break;
        case ZodizarBookRow::YearKind::Real:
          // The real goes through the raw SQLite call, which wants a parameter index, so the name
          // is looked up first.
          sqlite3_bind_double(st.Raw(), sqlite3_bind_parameter_index(st.Raw(), "@year"), std::stod(b.Year));
          break;
      }
      BindInt(st, "@pages", b.Pages ? std::optional<std::int64_t>(*b.Pages) : std::nullopt);
      st.Run();
      st.Reset();
    }
  }
  library::ExecSql(d.db, "COMMIT;");
}

// The tag panel is written even when there are no tags, whereas a labelled element disappears when
// its field is nullopt. A field holding "" still gives an empty span.
std::string HebrewBookPage::Html() const {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>HebrewBooks</title></head><body>\n"
      "<form id=\"aspnetForm\"><div id=\"content\">\n";
  const auto label = [&](const char* id, const std::optional<std::string>& text) {
    if (text) html += fmt::format("<span id=\"{}\">{}</span>\n", id, Escape(*text));
  };
  label("cpMstr_lblHebSefername", Title);
  label("cpMstr_lblHebAuth", Author);
  label("cpMstr_lblHebPlace", Place);
  label("cpMstr_lblHebDate", Date);
  label("cpMstr_lblPages", Pages);
  html += "<div id=\"cpMstr_pnltag\">";
  for (const auto& tag : Tags) html += fmt::format("<a href=\"/tag\"><span class=\"tag\">{}</span></a> ", Escape(tag));
  html += "</div>\n</div></form></body></html>\n";
  return html;
}

// A NULL field of the book stays nullopt, so Html() leaves its element out.
HebrewBookPage HebrewBookPage::Of(const schema::HebrewBook& book) {
  HebrewBookPage p;
  p.Title = book.Title;
  p.Author = book.Author;
  p.Place = book.PrintingPlace;
  p.Date = book.PrintingYear;
  if (book.Pages) p.Pages = std::to_string(*book.Pages);
  const std::string tags = book.Categories.value_or("");
  // Splits at semicolons and skips empty pieces. For "a;;b", the first pass takes "a" and moves to
  // 2, the second finds a semicolon right there and adds nothing, and the third takes "b" and
  // moves to 5, past the end, which stops the loop.
  for (std::size_t at = 0; at < tags.size();) {
    // With no semicolon left, find returns npos; the minimum turns that into the end of the text
    // so that the last piece is taken too.
    const std::size_t semi = std::min(tags.find(';', at), tags.size());
    if (semi > at) p.Tags.push_back(tags.substr(at, semi - at));
    at = semi + 1;
  }
  return p;
}

}  // namespace orv::testing
