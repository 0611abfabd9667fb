#pragma once
// HebrewBooks catalogue files and book pages for tests, the fuzzer's seeds and the benchmark:
// "HebrewBooksCatalog.db" (tables "hebrewBooks" and "_metadata") with a small standard set of books, the
// editions catalogue "otzar-HB_catalog.db", and book pages as the site serves them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "schema/hebrew_books_records.h"

namespace orv::testing {

struct HebrewBooksCatalogFixture {
  std::vector<schema::HebrewBook> Books;  // HasLocalFile is not stored
  std::optional<std::string> LastScrapeDate;  // the "last_scrape_date" row, when set

  // Books with and without niqqud in their titles, shared words in authors and categories, NULL texts
  // and pages, and 230 books titled "ספר NNN" for the limit.
  static HebrewBooksCatalogFixture Standard();
  // A catalogue last walked `age` before `now`.
  static std::string StampAgo(std::chrono::system_clock::time_point now, std::chrono::hours age);
  // Writes a new file (an existing one is replaced), creating its folder.
  void Write(const std::filesystem::path& path) const;
};

// Ids of the standard catalogue.
namespace hb_catalog_fixture {
inline constexpr std::int32_t kBerachotPointed = 101;  // "מַסֶּכֶת בְּרָכוֹת", author "רבי יוסף", "תלמוד;ש״ס"
inline constexpr std::int32_t kBerachotPlain = 102;    // "מסכת ברכות עם פירוש", author "רבי משה", "תלמוד"
inline constexpr std::int32_t kResponsa = 103;         // "שו״ת חתם סופר", author "משה סופר", "שו״ת", NULL pages
inline constexpr std::int32_t kNullTexts = 104;        // NULL author, place, year and categories
inline constexpr std::int32_t kMaxId = 1000;           // the highest id
}  // namespace hb_catalog_fixture

struct ZodizarEditionRow {
  std::int32_t SeforimBookId = 0;
  std::int32_t HbId = 0;
  std::optional<std::int64_t> IsBest;
  std::optional<std::string> Confidence;
};

struct ZodizarBookRow {
  std::int32_t Id = 0;
  std::optional<std::string> Title, Author, PrintingPlace;
  // Stored as given: a text, an integer or a real.
  enum class YearKind { Null, Text, Integer, Real } YearType = YearKind::Null;
  std::string Year;
  std::optional<std::int32_t> Pages;
};

struct ZodizarCatalogFixture {
  std::vector<ZodizarEditionRow> Matches;
  std::vector<ZodizarBookRow> Books;

  // Library book 1 has four editions (best and certain, best and probable, certain, "Certain" and NULL
  // is_best), with an integer, a real, a text and a NULL year.
  static ZodizarCatalogFixture Standard();
  void Write(const std::filesystem::path& path) const;
};

// A book page as the site answers it: the six labelled elements (an element is left out when its text is
// none), tags as spans of class "tag" inside the tag panel.
struct HebrewBookPage {
  std::optional<std::string> Title, Author, Place, Date, Pages;
  std::vector<std::string> Tags;
  std::string Html() const;
  static HebrewBookPage Of(const schema::HebrewBook& book);
};

}  // namespace orv::testing
