// The generated tables against the inventory they must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "viewer/encoding/charset_probers.h"
#include "viewer/encoding/icu_recognizer_tables.h"
#include "viewer/encoding/uchardet_models.h"

namespace orv::viewer {
namespace {
namespace um = uchardet_models;
namespace rt = recognizer_tables;

// The maps turn a byte into an order, and a precedence matrix holds 64 by 64 cells, so an order of
// 64 or more has no row or column in it.
TEST(UchardetModelsTest, OrderMapsAndPrecedenceMatrices) {
  const uint8_t* maps[] = {um::kKoi8RRussianOrder,       um::kWindows1251RussianOrder, um::kIso8859_5RussianOrder,
                           um::kMacCyrillicRussianOrder, um::kIbm866RussianOrder,      um::kIbm855RussianOrder,
                           um::kIso8859_7GreekOrder,     um::kWindows1253GreekOrder,   um::kIso8859_5BulgarianOrder,
                           um::kWindows1251BulgarianOrder, um::kTis620ThaiOrder,       um::kWindows1255HebrewOrder};
  // The pointer array below loses the array size, so the 256 entries that the loop reads are
  // asserted on the array itself.
  static_assert(sizeof(um::kKoi8RRussianOrder) == 256);
  for (const uint8_t* map : maps) {
    // Row and column 0 of the matrices are written as 0 and never read, because no byte has order 0.
    for (int b = 0; b < 256; ++b) EXPECT_NE(map[b], 0) << b;
    // A map filled with one large value would pass the check for zeros, so more than 20 bytes must
    // also have an order that fits the matrices.
    EXPECT_GT(std::count_if(map, map + 256, [](uint8_t o) { return o < 64; }), 20);
  }
  // Spot checks on both sides of the limit: the Latin letter 0x41 has order 69 and falls outside
  // the matrix, while the Hebrew letters 0xE0 and 0xE9 have orders 9 and 1 and fall inside.
  EXPECT_EQ(um::kWindows1255HebrewOrder[0x41], 69);
  EXPECT_EQ(um::kWindows1255HebrewOrder[0xE0], 9);
  EXPECT_EQ(um::kWindows1255HebrewOrder[0xE9], 1);

  const uint8_t* matrices[] = {um::kRussianPrecedence, um::kGreekPrecedence, um::kBulgarianPrecedence,
                               um::kThaiPrecedence, um::kHebrewPrecedence};
  static_assert(sizeof(um::kRussianPrecedence) == 4096);
  for (const uint8_t* m : matrices) {
    // The cells are categories 0 to 3, as many as SingleByteCharSetProber has sequence counters.
    EXPECT_TRUE(std::all_of(m, m + 4096, [](uint8_t c) { return c <= 3; }));
    // A matrix of zeros would pass the range check, so a minimum of cells in the top category is
    // required too.
    EXPECT_GT(std::count(m, m + 4096, 3), 100);
  }
  EXPECT_FLOAT_EQ(um::kRussianPositiveRatio, 0.976601f);
  EXPECT_FLOAT_EQ(um::kGreekPositiveRatio, 0.982851f);
  EXPECT_FLOAT_EQ(um::kBulgarianPositiveRatio, 0.969392f);
  EXPECT_FLOAT_EQ(um::kThaiPositiveRatio, 0.926386f);
  EXPECT_FLOAT_EQ(um::kHebrewPositiveRatio, 0.984004f);
}

// The raw tables are checked first, because StateMachineModel is built from them. The flattened
// UTF-8 machine is then run on real bytes.
TEST(UchardetModelsTest, StateMachines) {
  struct Expected {
    const um::MachineData* machine;
    int classes;
    int states;
  };
  // Each row gives the number of byte classes, then the number of states. Their product is the
  // length of the state table, for example 16 * 13 = 208 entries for UTF-8.
  const Expected machines[] = {{&um::kUtf8Machine, 16, 13},     {&um::kBig5Machine, 5, 4},
                               {&um::kEucJpMachine, 6, 6},      {&um::kEucKrMachine, 4, 4},
                               {&um::kEucTwMachine, 7, 6},      {&um::kGb18030Machine, 7, 6},
                               {&um::kSjisMachine, 6, 4},       {&um::kHzMachine, 6, 7},
                               {&um::kIso2022CnMachine, 9, 7},  {&um::kIso2022JpMachine, 10, 7},
                               {&um::kIso2022KrMachine, 6, 6}};
  for (const Expected& e : machines) {
    EXPECT_EQ(e.machine->class_factor, e.classes);
    EXPECT_EQ(e.machine->states, e.states);
    // A class equal to the class count would read from the row of the next state. With 5 classes,
    // state 0 and class 5 would land on state 1, class 0.
    for (int b = 0; b < 256; ++b) EXPECT_LT(e.machine->classes[b], e.classes);
    // An entry is the next state and becomes a row index in Next, so a value past the last state
    // would read outside the flattened table.
    for (int i = 0; i < e.states * e.classes; ++i) EXPECT_LT(e.machine->state_table[i], e.states);
    // Every machine keeps its error state.
    for (int c = 0; c < e.classes; ++c) EXPECT_EQ(e.machine->state_table[kMachineError * e.classes + c], 1);
  }

  const UchardetTables& t = UchardetTables::Get();
  for (uint8_t illegal : {0x0E, 0x0F, 0x1B, 0xC0, 0xC1, 0xFE, 0xFF}) {
    // A new machine is needed for each byte, because the error state is kept and would make the
    // later bytes pass without being tested.
    CodingStateMachine m(t.utf8);
    EXPECT_EQ(m.NextState(illegal), kMachineError) << int{illegal};
  }
  // Five- and six-byte forms are accepted.
  for (const std::vector<uint8_t>& form : {std::vector<uint8_t>{0xF8, 0x88, 0x80, 0x80, 0x80},
                                           std::vector<uint8_t>{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}}) {
    CodingStateMachine m(t.utf8);
    int state = -1;
    for (size_t i = 0; i < form.size(); ++i) {
      state = m.NextState(form[i]);
      // Only the last byte may complete the character; until then the state must stay above the
      // accept value, which means inside a character.
      if (i + 1 < form.size()) {
        EXPECT_GT(state, kMachineAccept);
      }
    }
    EXPECT_EQ(state, kMachineStart);
    // The length is set by the lead byte and survives the return to the start state. It changes
    // only when the next character begins.
    EXPECT_EQ(m.CurrentCharLength(), static_cast<int>(form.size()));
  }
  // The published Shift_JIS classes (this package release has 2 and 3 here).
  EXPECT_EQ(um::kSjisMachine.classes[0x85], 3);
  EXPECT_EQ(um::kSjisMachine.classes[0x86], 3);
  for (int b = 0xF0; b <= 0xFC; ++b) EXPECT_EQ(um::kSjisMachine.classes[b], 4) << b;
}

TEST(UchardetModelsTest, FrequencyContextAndLatin1Tables) {
  EXPECT_EQ(um::kEucTwFrequencyOrderSize, 5376);
  EXPECT_EQ(um::kEucKrFrequencyOrderSize, 2352);
  EXPECT_EQ(um::kGb2312FrequencyOrderSize, 3760);
  EXPECT_EQ(um::kBig5FrequencyOrderSize, 5376);
  EXPECT_EQ(um::kJisFrequencyOrderSize, 4368);
  // 6889 is 83 * 83, a square matrix, and its values 0 to 5 match the six categories of
  // JapaneseContextAnalysis.
  static_assert(sizeof(um::kJapaneseContext) == 6889);
  EXPECT_TRUE(std::all_of(um::kJapaneseContext, um::kJapaneseContext + 6889, [](uint8_t c) { return c <= 5; }));
  std::set<int> undefined;
  for (int b = 0; b < 256; ++b) {
    // Eight classes give 64 ordered pairs, which is the size of one bank in Latin1Prober.
    EXPECT_LE(um::kLatin1Classes[b], 7);
    if (um::kLatin1Classes[b] == 0) undefined.insert(b);
  }
  // These are the five bytes to which windows-1252 assigns no character. Comparing whole sets
  // catches both a missing and an extra one.
  EXPECT_EQ(undefined, (std::set<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  EXPECT_EQ(um::kLatin1Classes[0x41], 2);
  EXPECT_EQ(um::kLatin1Classes[0x61], 3);
}

TEST(IcuRecognizerTablesTest, MapsNgramsAndCommonCharacters) {
  static_assert(sizeof(rt::kIso8859_1) == 256 && sizeof(rt::kIbm420) == 256 && sizeof(rt::kIbm420Unshape) == 256);
  const uint8_t* maps[] = {rt::kIso8859_1, rt::kIso8859_2,    rt::kIso8859_5,    rt::kIso8859_6,
                           rt::kIso8859_7, rt::kIso8859_8,    rt::kIso8859_9,    rt::kWindows1251,
                           rt::kWindows1256, rt::kKoi8R,      rt::kIbm424,       rt::kIbm420};
  // The position in the array decides which space is expected, so the two EBCDIC maps must stay
  // last, at indexes 10 and 11.
  for (int i = 0; i < 12; ++i) {
    const uint8_t space = i >= 10 ? 0x40 : 0x20;  // the two EBCDIC maps
    EXPECT_EQ(maps[i][i >= 10 ? 0x40 : 0x20], space) << i;
  }
  // The maps also fold case, so one n-gram list serves both capital and small letters.
  EXPECT_EQ(rt::kIso8859_1[0x41], 'a');
  const int32_t* lists[] = {
      rt::kNgrams8859_1_en, rt::kNgrams8859_1_da, rt::kNgrams8859_1_de, rt::kNgrams8859_1_es,
      rt::kNgrams8859_1_fr, rt::kNgrams8859_1_it, rt::kNgrams8859_1_nl, rt::kNgrams8859_1_no,
      rt::kNgrams8859_1_pt, rt::kNgrams8859_1_sv, rt::kNgrams8859_2_cs, rt::kNgrams8859_2_hu,
      rt::kNgrams8859_2_pl, rt::kNgrams8859_2_ro, rt::kNgrams8859_5_ru, rt::kNgrams8859_6_ar,
      rt::kNgrams8859_7_el, rt::kNgrams8859_8I_he, rt::kNgrams8859_8_he, rt::kNgrams8859_9_tr,
      rt::kNgramsWindows1251_ru, rt::kNgramsWindows1256_ar, rt::kNgramsKoi8R_ru, rt::kNgramsIbm424_rtl,
      rt::kNgramsIbm424_ltr, rt::kNgramsIbm420_rtl, rt::kNgramsIbm420_ltr};
  static_assert(sizeof(lists) / sizeof(lists[0]) == 27 && sizeof(rt::kNgrams8859_1_en) == 64 * 4);
  for (const int32_t* list : lists) {
    // ContainsNgram bisects these lists with fixed steps, so it needs exactly 64 entries in
    // ascending order.
    EXPECT_TRUE(std::is_sorted(list, list + 64));
    // The parser keeps three bytes of history, so a value above 0xFFFFFF could not match.
    EXPECT_TRUE(std::all_of(list, list + 64, [](int32_t v) { return v >= 0 && v <= 0xFFFFFF; }));
  }
  EXPECT_EQ(rt::kCommonSjisSize, 57u);
  EXPECT_EQ(rt::kCommonEucJpSize, 100u);
  EXPECT_EQ(rt::kCommonEucKrSize, 100u);
  EXPECT_EQ(rt::kCommonBig5Size, 96u);
  EXPECT_EQ(rt::kCommonGb18030Size, 100u);
  EXPECT_EQ(std::vector<uint16_t>(rt::kCommonSjis, rt::kCommonSjis + 4),
            (std::vector<uint16_t>{0x8140, 0x8141, 0x8142, 0x8145}));
  const std::pair<const uint16_t*, size_t> common[] = {{rt::kCommonSjis, rt::kCommonSjisSize},
                                                        {rt::kCommonEucJp, rt::kCommonEucJpSize},
                                                        {rt::kCommonEucKr, rt::kCommonEucKrSize},
                                                        {rt::kCommonBig5, rt::kCommonBig5Size},
                                                        {rt::kCommonGb18030, rt::kCommonGb18030Size}};
  // MatchMbcs uses a binary search on these lists, which misses entries if the order is broken.
  for (const auto& [list, size] : common) EXPECT_TRUE(std::is_sorted(list, list + size));
}

}  // namespace
}  // namespace orv::viewer
