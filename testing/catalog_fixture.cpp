/*
 * Fills a library builder with rows for the catalog index by appending to its vectors, on top of
 * what the standard modern builder already holds. Three local helpers add books, lines and
 * contents entries, and the rows refer to one another only by numeric id. Nothing here checks
 * those ids, so a changed line or entry id has to be changed wherever it is repeated.
 */
#include "testing/catalog_fixture.h"

#include <string>
#include <vector>

namespace orv::testing {

using namespace catalog_fixture;

SeforimDbBuilder CatalogFixture::Build() {
  SeforimDbBuilder b = SeforimDbBuilder::Standard(SeforimDbVariant::Modern);
  // The fourth value is 0 for a row without a parent and 1 for a row under one. The last value
  // runs 10, 11, 12 over the roots and is 1 for both children.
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
  // Zstd here, Base64 on the next line and Plain elsewhere, so reading this one book goes through
  // three encodings.
  line(10001, kBereshit, 1, "(א) בראשית ברא אלהים", LineEncoding::Zstd);
  // The «(ג)» here is inside an attribute value, so it is not part of the visible text. The marker
  // in the text itself comes on the next line.
  line(10002, kBereshit, 2, "(ב) והארץ היתה תהו <span data-n=\"(ג)\">ובהו</span>", LineEncoding::Base64);
  // The markers go from 3 straight to 5, leaving verse 4 without one.
  line(10003, kBereshit, 3, "(ג) ויאמר אלהים (ה) יהי אור");
  // Numbering restarts at 1 for the second chapter. The «(ב)» stands between tags, so it is
  // visible text, unlike the attribute above.
  line(10004, kBereshit, 4, "(א) ויכלו השמים <b>(ב)</b> ויכל (יא)");
  line(10100, kShemot, 0, "שמות");
  line(10101, kShemot, 1, "(א) ואלה שמות (ב) ראובן");
  // Gives ids 11000 to 11004 with indexes 0 to 4. The contents entries below point at 11001 to
  // 11003, so the first and last lines have no entry of their own.
  for (int i = 0; i < 5; ++i) line(11000 + i, kBavaKamma, i, "שורה " + std::to_string(i));
  for (int i = 0; i < 4; ++i) line(12000 + i, kShulchanAruch, i, "סעיף " + std::to_string(i));
  line(12100, kMishnaBerura, 0, "משנה ברורה");
  line(13000, kMasoretHashas, 0, "מסורת");

  auto entry = [&](std::int32_t id, std::int32_t book_id, std::optional<std::int32_t> parent,
                   std::optional<std::int32_t> line_id, const std::string& text) {
    b.TocEntries.push_back({id, book_id, parent, parent ? 2 : 1, line_id, 0, text});
    // Only an entry with a line gets a line-to-entry pair. Entries 1200 and 1300 have none and
    // serve purely as parents.
    if (line_id) b.LineToc.emplace_back(*line_id, id);
  };
  entry(1000, kBereshit, std::nullopt, 10001, "פרק א");
  entry(1001, kBereshit, std::nullopt, 10004, "פרק ב");
  entry(1100, kShemot, std::nullopt, 10100, "שמות");
  entry(1101, kShemot, 1100, 10101, "פרק א");
  entry(1200, kBavaKamma, std::nullopt, std::nullopt, "פרק ראשון");
  entry(1201, kBavaKamma, 1200, 11001, "דף ב.");
  entry(1202, kBavaKamma, 1200, 11002, "דף ב:");
  entry(1203, kBavaKamma, 1200, 11003, "דף ג:");
  entry(1300, kShulchanAruch, std::nullopt, std::nullopt, "אורח חיים");
  entry(1301, kShulchanAruch, 1300, 12000, "סימן א");
  entry(1302, kShulchanAruch, 1301, 12001, "סעיף א");
  entry(1303, kShulchanAruch, 1301, 12002, "סעיף ב");
  entry(1304, kShulchanAruch, 1300, 12003, "סימן ב");
  entry(1400, kMishnaBerura, std::nullopt, 12100, "הקדמה");

  // Alternative structures: «פרשיות» of «בראשית» (entries duplicating «פרק א» on its line and «פרק ב»
  // by text, two own entries, one without a line), and a structure whose book is missing.
  b.AltTocStructures.push_back({kAltStructure, kBereshit, "parashot", "Parashot", "פרשיות"});
  b.AltTocStructures.push_back({kOrphanAltStructure, 999, "none", "None", "אין"});
  // Assignment replaces whatever entries the builder held, whereas the structures above are
  // appended.
  b.AltTocEntries = {{1, kAltStructure, std::nullopt, 1, 10001, 0, "פרק א"},
                     {2, kAltStructure, std::nullopt, 1, 10001, 0, "פרשת בראשית"},
                     {3, kOrphanAltStructure, std::nullopt, 1, std::nullopt, 0, "פרשת יתומה"},
                     {4, kAltStructure, std::nullopt, 1, std::nullopt, 0, "פרק ב"},
                     {5, kAltStructure, std::nullopt, 1, std::nullopt, 0, "פרשת נח"}};
  return b;
}

}  // namespace orv::testing
