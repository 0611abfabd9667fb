#include "testing/catalog_fixture.h"

#include <string>
#include <vector>

namespace orv::testing {
namespace {

using namespace catalog_fixture;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

struct TocSpec {
  std::int32_t Id;
  std::int32_t BookId;
  std::optional<std::int32_t> ParentId;
  std::optional<std::int32_t> LineId;
  std::string Text;
};

}  // namespace

SeforimDbBuilder CatalogFixture::Build() {
  SeforimDbBuilder b = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  b.Categories.push_back({kCategoryTanach, std::nullopt, "תנך", 0, 10});
  b.Categories.push_back({kCategoryTorah, kCategoryTanach, "תורה", 1, 1});
  b.Categories.push_back({kCategoryBavli, std::nullopt, "תלמוד בבלי", 0, 11});
  b.Categories.push_back({kCategoryNezikin, kCategoryBavli, "סדר נזיקין", 1, 1});
  b.Categories.push_back({kCategoryHalacha, std::nullopt, "הלכה", 0, 12});

  auto book = [&](std::int32_t id, std::int32_t category, const std::string& title, std::int32_t order,
                  std::vector<std::string> authors) {
    FixtureBook fb;
    fb.Id = id;
    fb.CategoryId = category;
    fb.Title = title;
    fb.OrderIndex = order;
    fb.IsBaseBook = true;
    fb.Authors = std::move(authors);
    b.Books.push_back(std::move(fb));
  };
  book(kBereshit, kCategoryTorah, "בראשית", 100, {});
  book(kShemot, kCategoryTorah, "שמות", 101, {});
  book(kBavaKamma, kCategoryNezikin, "בבא קמא", 110, {});
  book(kShulchanAruch, kCategoryHalacha, "שולחן ערוך", 120, {"יוסף קארו"});
  book(kMishnaBerura, kCategoryHalacha, "משנה ברורה", 121, {"ישראל מאיר הכהן"});
  book(kMasoretHashas, kCategoryBavli, "מסורת השס", 130, {});

  auto line = [&](std::int32_t id, std::int32_t book_id, std::int32_t index, const std::string& content,
                  LineEncoding encoding = LineEncoding::Plain) {
    b.Lines.push_back({id, book_id, index, content, std::nullopt, encoding, 0, std::nullopt});
  };
  // «בראשית»: verse markers, one inside a tag, a skipped number, two-letter markers.
  line(10000, kBereshit, 0, "ספר בראשית");
  line(10001, kBereshit, 1, "(א) בראשית ברא אלהים", LineEncoding::Zstd);
  line(10002, kBereshit, 2, "(ב) והארץ היתה תהו <span data-n=\"(ג)\">ובהו</span>", LineEncoding::Base64);
  line(10003, kBereshit, 3, "(ג) ויאמר אלהים (ה) יהי אור");
  line(10004, kBereshit, 4, "(א) ויכלו השמים <b>(ב)</b> ויכל (יא)");
  line(10100, kShemot, 0, "שמות");
  line(10101, kShemot, 1, "(א) ואלה שמות (ב) ראובן");
  for (int i = 0; i < 5; ++i) line(11000 + i, kBavaKamma, i, "שורה " + std::to_string(i));
  for (int i = 0; i < 4; ++i) line(12000 + i, kShulchanAruch, i, "סעיף " + std::to_string(i));
  line(12100, kMishnaBerura, 0, "משנה ברורה");
  line(13000, kMasoretHashas, 0, "מסורת");

  std::vector<TocSpec> toc = {
      {1000, kBereshit, std::nullopt, 10001, "פרק א"},
      {1001, kBereshit, std::nullopt, 10004, "פרק ב"},
      {1100, kShemot, std::nullopt, 10100, "שמות"},
      {1101, kShemot, 1100, 10101, "פרק א"},
      {1200, kBavaKamma, std::nullopt, std::nullopt, "פרק ראשון"},
      {1201, kBavaKamma, 1200, 11001, "דף ב."},
      {1202, kBavaKamma, 1200, 11002, "דף ב:"},
      {1203, kBavaKamma, 1200, 11003, "דף ג:"},
      {1300, kShulchanAruch, std::nullopt, std::nullopt, "אורח חיים"},
      {1301, kShulchanAruch, 1300, 12000, "סימן א"},
      {1302, kShulchanAruch, 1301, 12001, "סעיף א"},
      {1303, kShulchanAruch, 1301, 12002, "סעיף ב"},
      {1304, kShulchanAruch, 1300, 12003, "סימן ב"},
      {1400, kMishnaBerura, std::nullopt, 12100, "הקדמה"},
  };
  std::vector<std::string>& sql = b.ExtraSql;
  sql.push_back("CREATE TABLE IF NOT EXISTS tocText (id INTEGER PRIMARY KEY, text TEXT)");
  sql.push_back(
      "CREATE TABLE IF NOT EXISTS tocEntry (id INTEGER PRIMARY KEY, bookId INTEGER, parentId INTEGER, level INTEGER, "
      "lineId INTEGER, hasChildren INTEGER, textId INTEGER)");
  sql.push_back("CREATE TABLE IF NOT EXISTS line_toc (lineId INTEGER, tocEntryId INTEGER)");
  sql.push_back(
      "CREATE TABLE IF NOT EXISTS alt_toc_structure (id INTEGER PRIMARY KEY, bookId INTEGER, key TEXT, title TEXT, "
      "heTitle TEXT)");
  sql.push_back(
      "CREATE TABLE IF NOT EXISTS alt_toc_entry (id INTEGER PRIMARY KEY, structureId INTEGER, parentId INTEGER, "
      "level INTEGER, lineId INTEGER, hasChildren INTEGER, textId INTEGER)");

  // One text row per distinct text, as the library shares titles between entries.
  std::vector<std::string> texts;
  auto text_id = [&](const std::string& text) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (texts[i] == text) return static_cast<int>(i + 1);
    texts.push_back(text);
    return static_cast<int>(texts.size());
  };
  auto opt = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("NULL"); };
  for (const auto& e : toc) {
    const int tid = text_id(e.Text);
    sql.push_back("INSERT INTO tocEntry (id, bookId, parentId, level, lineId, hasChildren, textId) VALUES (" +
                  std::to_string(e.Id) + ", " + std::to_string(e.BookId) + ", " + opt(e.ParentId) + ", 0, " +
                  opt(e.LineId) + ", 0, " + std::to_string(tid) + ")");
  }
  // Alternative structures: «פרשיות» of «בראשית» (entries duplicating «פרק א» on its line and «פרק ב»
  // by text, two own entries, one without a line), and a structure whose book is missing.
  sql.push_back("INSERT INTO alt_toc_structure VALUES (1, " + std::to_string(kBereshit) +
                ", 'parashot', 'Parashot', 'פרשיות')");
  sql.push_back("INSERT INTO alt_toc_structure VALUES (2, 999, 'none', 'None', 'אין')");
  const struct {
    int Id, Structure;
    std::optional<std::int32_t> LineId;
    std::string Text;
  } alt[] = {{1, 1, 10001, "פרק א"},         {2, 1, 10001, "פרשת בראשית"}, {3, 2, std::nullopt, "פרשת יתומה"},
             {4, 1, std::nullopt, "פרק ב"},  // no line, same text as a regular entry of the book: a duplicate
             {5, 1, std::nullopt, "פרשת נח"}};
  for (const auto& a : alt) {
    const int tid = text_id(a.Text);
    sql.push_back("INSERT INTO alt_toc_entry (id, structureId, parentId, level, lineId, hasChildren, textId) VALUES (" +
                  std::to_string(a.Id) + ", " + std::to_string(a.Structure) + ", NULL, 0, " + opt(a.LineId) +
                  ", 0, " + std::to_string(tid) + ")");
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    sql.push_back("INSERT INTO tocText (id, text) VALUES (" + std::to_string(i + 1) + ", " + Quote(texts[i]) + ")");
  return b;
}

}  // namespace orv::testing
