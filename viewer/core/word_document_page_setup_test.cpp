/*
 * Pins the page geometry with small tables of inputs and expected values: text widths at their
 * limits, section lookup, the two ways to build a section list, and the parsing of lengths.
 * Section literals are first block, width and column left, the last two in twips. Extreme int32
 * values appear throughout to catch arithmetic done in too few bits.
 */
#include "viewer/core/word_document_page_setup.h"

#include <gtest/gtest.h>

#include <limits>

namespace orv::viewer {
namespace {

using Sections = std::vector<WordDocumentSection>;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(WordDocumentPageSetupTest, TextWidth) {
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(11906, 1800, 1800, 0), 8306);
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(12240, 1440, 1440, 360), 9000);
  // 500 is under the minimum of 720, so the default comes back and not the nearest limit. The
  // calls with 720, 63360 and 63361 show that both limits belong to the range.
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(500, 0, 0, 0), 9360);
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(10000, -500, -1, kMin), 10000);  // negative margins count as 0
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(720, 0, 0, 0), 720);
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(63360, 0, 0, 0), 63360);
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(63361, 0, 0, 0), 9360);
  // The true result is about -8.6 billion; a 32-bit subtraction would wrap and could land on a
  // plausible width.
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(kMin, kMax, kMax, kMax), 9360);
  EXPECT_EQ(WordDocumentPageSetup::TextWidth(kMax, 0, 0, 0), 9360);
}

TEST(WordDocumentPageSetupTest, SectionAt) {
  // The first section starts at 5, so blocks 0 to 4 belong to none and get the default section.
  const Sections sections = {{5, 9000, -1}, {9, 7000, 1440}};
  EXPECT_EQ(WordDocumentPageSetup::SectionAt(sections, 0), WordDocumentSection{});
  EXPECT_EQ(WordDocumentPageSetup::SectionAt(sections, 0).TextWidthTwips, 9360);
  EXPECT_EQ(WordDocumentPageSetup::SectionAt(sections, 5), sections[0]);
  EXPECT_EQ(WordDocumentPageSetup::SectionAt(sections, 8), sections[0]);
  EXPECT_EQ(WordDocumentPageSetup::SectionAt(sections, kMax), sections[1]);
  EXPECT_EQ(WordDocumentPageSetup::SectionAt({}, 3), WordDocumentSection{});
  // Twips become points by 20: 9000 gives 450, the column at 1440 gives 72 and the default 9360
  // gives 468. The unknown column stays exactly -1.
  EXPECT_EQ(WordDocumentPageSetup::TextWidthPointsAt(sections, 6), 450);
  EXPECT_EQ(WordDocumentPageSetup::ColumnLeftPointsAt(sections, 6), -1);
  EXPECT_EQ(WordDocumentPageSetup::ColumnLeftPointsAt(sections, 9), 72);
  EXPECT_EQ(WordDocumentPageSetup::TextWidthPointsAt(WordDocumentPageSetup::EmptySections(), 6), 468);
}

TEST(WordDocumentPageSetupTest, FromSectionEndsMergesEqualNeighbours) {
  EXPECT_EQ(WordDocumentPageSetup::FromSectionEnds(std::vector<std::int32_t>{9, 19, 29},
                                                   std::vector<std::int32_t>{9000, 9000, 7000}),
            (Sections{{0, 9000, -1}, {20, 7000, -1}}));
  // Widths are equal here, so the column alone keeps the sections apart. The third section has no
  // column given and gets -1; the fourth lacks its width as well and gets 9360.
  EXPECT_EQ(WordDocumentPageSetup::FromSectionEnds(std::vector<std::int32_t>{9, 19, 29, kMax},
                                                   std::vector<std::int32_t>{9000, 9000, 9000},
                                                   std::vector<std::int32_t>{-1, 720}),
            (Sections{{0, 9000, -1}, {10, 9000, 720}, {20, 9000, -1}, {30, 9360, -1}}));
  // The list of ends decides how many sections there are; a surplus width adds none.
  EXPECT_TRUE(WordDocumentPageSetup::FromSectionEnds({}, std::vector<std::int32_t>{9000}).empty());
  EXPECT_TRUE(WordDocumentPageSetup::EmptySections().empty());
}

TEST(WordDocumentPageSetupTest, FromSectionStarts) {
  // The first entry moves from 3 to 0, so the second, also at 3, starts a section of its own. The
  // entry at 7 equals it and merges, and the one at 10 does not start after 12, so it only
  // replaces width and column there.
  EXPECT_EQ(WordDocumentPageSetup::FromSectionStarts(
                Sections{{3, 9000, -1}, {3, 8000, 100}, {7, 8000, 100}, {12, 6000, -1}, {10, 5000, -1}}),
            (Sections{{0, 9000, -1}, {3, 8000, 100}, {12, 5000, -1}}));
  // All three start at 0, so each replaces the one before and the last one wins.
  EXPECT_EQ(WordDocumentPageSetup::FromSectionStarts(Sections{{0, 9000, -1}, {0, 8000, 100}, {0, 7000, 100}}),
            (Sections{{0, 7000, 100}}));
  EXPECT_TRUE(WordDocumentPageSetup::FromSectionStarts({}).empty());
}

TEST(WordDocumentPageSetupTest, ParseTwips) {
  // Some rows fail by how the unit is split off: "12 p t" leaves "12 p" as the number, the Hebrew
  // letter joins the unit and leaves no number, and full-width letters count as letters but do not
  // equal "pt". 107374182.35pt is exactly 2147483647 twips, just past the limit. The literal
  // "\xff" "1pt" is in two pieces because a hex escape would take the 1 as a further digit.
  struct Row {
    std::optional<std::string_view> text;
    std::optional<std::int32_t> twips;
  } rows[] = {
      {"2.5cm", 1417},  {"12pt", 240},      {"1in", 1440},      {"360", 360},        {"3em", std::nullopt},
      {" 1.5 in ", 2160}, {"12PT", 240},    {"2pc", 480},       {"1pi", 240},        {"-2mm", -113},
      {"+3pt", 60},     {"1e3", 1000},      {".5in", 720},      {"0.5", 0},          {"1.5", 2},
      {"2.5", 2},       {"-0.5", 0},        {"\u00a012pt\u2003", 240},                {"", std::nullopt},
      {"   ", std::nullopt}, {std::nullopt, std::nullopt},     {"pt", std::nullopt}, {"1,5cm", std::nullopt},
      {"1e", std::nullopt}, {"12 p t", std::nullopt},         {"12\u00a0pt", std::nullopt},
      {"12\uff30\uff34", std::nullopt},     {"\u05e9pt", std::nullopt},              {"inf", std::nullopt},
      {"nan", std::nullopt}, {"1e10", std::nullopt},           {"2147483647", std::nullopt},
      {"2147483646", 2147483646},           {"-2147483646.4", -2147483646},          {"107374182.35pt", std::nullopt},
      {"+-1", std::nullopt}, {"0x10", std::nullopt},           {"\xff" "1pt", std::nullopt},
  };
  for (const Row& r : rows) {
    // A missing text is printed as "null", since an absent optional has no value to show.
    EXPECT_EQ(WordDocumentPageSetup::ParseTwips(r.text), r.twips) << r.text.value_or("null");
  }
}

}  // namespace
}  // namespace orv::viewer
