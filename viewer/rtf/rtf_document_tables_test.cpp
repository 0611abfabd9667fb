/*
 * Writes a sample set of tables to bytes and reads it back, checks the lookups with their
 * fallbacks, and then damages chosen fields of the stored bytes to see which error Read reports.
 * The damage tests work on byte offsets, so they depend on the exact field order and widths that
 * Write produces and must change along with it.
 */
#include "viewer/rtf/rtf_document_tables.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer {
namespace {

RtfDocumentTables Sample() {
  RtfDocumentTables t;
  t.DefaultFont = 2;
  t.AnsiCodePage = 1255;
  t.FootnoteNumbering = "lowerRoman";
  t.EndnoteStart = 5;
  t.RightToLeft = true;
  // Font 2 is added before font 0 so that the order of adding differs from the order of the
  // numbers.
  t.Fonts.Set(2, {"David", 177, 1255});
  t.Fonts.Set(0, {"Arial", 0, 1252});
  t.Colors = {std::nullopt, "FF0000", "008000"};
  t.Styles.Set(1, {"heading 1", -1});
  t.Styles.Set(7, {"Body", 3});
  RtfListLevelDefinition level;
  // The explicit length keeps the leading U+0000; built from the pointer alone, the string would
  // end there and be empty.
  level.Text = std::u16string(u"\u0000.", 2);
  level.Numbers = {1};
  level.NumberFormat = 4;
  level.StartAt = 3;
  level.Legal = true;
  level.Follow = 2;
  t.Lists.Set(77, {77, {level, RtfListLevelDefinition{}}});
  t.Overrides.Set(1, {1, 77, {{0, 5}, {3, 9}}});
  return t;
}

std::vector<std::uint8_t> Bytes(const RtfDocumentTables& t) {
  BinaryWriter w;
  t.Write(w);
  return w.TakeBytes();
}

TEST(RtfDocumentTablesTest, WriteThenReadGivesEqualTables) {
  const RtfDocumentTables t = Sample();
  BinaryReader r(Bytes(t));
  EXPECT_EQ(RtfDocumentTables::Read(r), t);
  // Nothing left over shows that Read takes exactly the bytes that Write produced.
  EXPECT_EQ(r.Remaining(), 0);
  // The stored order is the order of adding, not of keys.
  BinaryReader again(Bytes(t));
  auto back = RtfDocumentTables::Read(again);
  EXPECT_EQ(back.Fonts.begin()->first, 2);
  // An empty colour string comes back as none.
  RtfDocumentTables empty_color;
  empty_color.Colors = {std::string()};
  BinaryReader er(Bytes(empty_color));
  EXPECT_EQ(RtfDocumentTables::Read(er).Colors, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST(RtfDocumentTablesTest, LookupsFollowTheTables) {
  RtfDocumentTables t = Sample();
  // A code page of -1 counts as unknown, so this font falls back to the sample's ANSI page.
  t.Fonts.Set(4, {"Z", 100, -1});
  EXPECT_EQ(t.CodePageOfFont(2), 1255);
  EXPECT_EQ(t.CodePageOfFont(4), 1255);  // the ANSI page
  EXPECT_EQ(t.CodePageOfFont(99), 1255);
  EXPECT_EQ(t.FontName(2), "David");
  EXPECT_EQ(t.FontName(99), std::nullopt);
  EXPECT_EQ(t.ColorHex(0), std::nullopt);
  EXPECT_EQ(t.ColorHex(1), "FF0000");
  EXPECT_EQ(t.ColorHex(3), std::nullopt);
  const struct {
    const char* name;
    std::int32_t stored;
    std::int32_t level;
  } styles[] = {{"heading 1", -1, 0},  {"  HEADING 9 ", -1, 8}, {"Heading 10", -1, -1}, {"heading +2", -1, 1},
                {"heading  3 ", -1, 2}, {"heading", -1, -1},     {"headingX1", -1, -1},  {"Body", 3, 3},
                {"heading 0", -1, -1},  {"heading 2", 9, 1}};
  for (const auto& s : styles) {
    // Each row replaces style 50, so the rows do not affect one another.
    t.Styles.Set(50, {s.name, s.stored});
    EXPECT_EQ(t.OutlineLevelOfStyle(50), s.level) << s.name;
  }
  EXPECT_EQ(t.OutlineLevelOfStyle(51), -1);
}

// Offsets into the stored Sample(), found by writing the parts before each field.
struct Damage {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&, std::size_t lists_at, std::size_t overrides_at)> edit;
  const char* message;
  bool end_of_data;
};

// Stores the value lowest byte first, as the index does: 1025 becomes 01 04 00 00 and -1 becomes
// four FF bytes.
void PutInt32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

TEST(RtfDocumentTablesTest, ReadReportsDamagedListParts) {
  RtfDocumentTables before_lists = Sample();
  before_lists.Lists = {};
  before_lists.Overrides = {};
  // With both maps empty the data ends in two four-byte counts, so the list count starts 8 bytes
  // before the end. The parts ahead of it are the same as in the full sample.
  const std::size_t lists_at = Bytes(before_lists).size() - 8;  // the two zero counts
  RtfDocumentTables before_overrides = Sample();
  before_overrides.Overrides = {};
  const std::size_t overrides_at = Bytes(before_overrides).size() - 4;
  // Within the list: key, id, level count, then the first level's format, start, text (1 + 2 bytes) and
  // the Numbers length.
  const std::size_t levels_at = lists_at + 12;
  // Skips the level count (4), the format and start (8), and the text's length byte with its two
  // bytes.
  const std::size_t numbers_at = levels_at + 4 + 8 + 1 + 2;
  // Skips the override count, then the key, index and list id of the first override.
  const std::size_t starts_at = overrides_at + 4 + 12;
  const Damage cases[] = {
      {"list count", [](auto& b, auto l, auto) { PutInt32(b, l, -1); }, "RTF index: list table damaged.", false},
      {"level count", [&](auto& b, auto, auto) { PutInt32(b, levels_at, 65); }, "RTF index: list table damaged.",
       false},
      {"numbers length", [&](auto& b, auto, auto) { PutInt32(b, numbers_at, 1025); },
       "RTF index: list table damaged.", false},
      {"numbers cut", [&](auto& b, auto, auto) {
         // 1000 is within the limit of 1024, so the range check passes and the cut to 10 bytes is
         // what must be noticed.
         PutInt32(b, numbers_at, 1000);
         b.resize(numbers_at + 4 + 10);
       }, "RTF index: list table truncated.", true},
      {"override count", [](auto& b, auto, auto o) { PutInt32(b, o, -5); },
       "RTF index: list override table damaged.", false},
      {"start count", [&](auto& b, auto, auto) { PutInt32(b, starts_at, 65); },
       "RTF index: list override table damaged.", false},
  };
  for (const Damage& d : cases) {
    // Fresh bytes for each case keep one damage from reaching the next.
    std::vector<std::uint8_t> bytes = Bytes(Sample());
    d.edit(bytes, lists_at, overrides_at);
    BinaryReader r(bytes);
    try {
      RtfDocumentTables::Read(r);
      ADD_FAILURE() << d.what << ": no error";
    } catch (const base::EndOfDataError& e) {
      EXPECT_TRUE(d.end_of_data) << d.what;
      EXPECT_STREQ(e.what(), d.message) << d.what;
    } catch (const base::InvalidDataError& e) {
      EXPECT_FALSE(d.end_of_data) << d.what;
      EXPECT_STREQ(e.what(), d.message) << d.what;
    }
  }
}

TEST(RtfDocumentTablesTest, AHugeCountReservesNothing) {
  RtfDocumentTables t;
  std::vector<std::uint8_t> bytes = Bytes(t);
  // The font count is after two int32, two one-byte strings ("decimal" is 8 bytes each), two int32 and a bool.
  const std::size_t fonts_at = 4 + 4 + 8 + 8 + 4 + 4 + 1;
  // Only 16 bytes follow this count, while a font with an empty name takes 21, so the first entry
  // already runs out of data.
  PutInt32(bytes, fonts_at, 0x7FFFFFFF);
  BinaryReader r(bytes);
  EXPECT_THROW(RtfDocumentTables::Read(r), base::EndOfDataError);
}

}  // namespace
}  // namespace orv::viewer
