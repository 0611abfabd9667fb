/*
 * Feeds the same list-style XML to the element-tree, streaming and byte-level readers and requires
 * equal results, then pins the label text, number formats and binary record built on them.
 * ReadAllThree is the common entry: it wraps an element in namespace declarations for the two XML
 * readers and hands the bare element to the byte-level one. Once the three are shown to agree,
 * later checks mostly look at the byte-level result alone. Level indexes passed to LevelAt and
 * FormatLabel count from 0, while text:level in the XML counts from 1, so level 5 of a fixture is
 * index 4.
 */
#include "viewer/odt/odt_list_style.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

// Namespace declarations on a wrapper, so that each fixture is exactly one list-style element.
std::string Declarations(std::string_view text, std::string_view style, std::string_view fo) {
  // The three prefixes are bound to the real ODF namespace URIs, so a test may pick other prefixes
  // as long as the element it passes uses the same ones.
  return " xmlns:" + std::string(text) + "=\"" + std::string(odt_ns::kText) + "\" xmlns:" + std::string(style) +
         "=\"" + std::string(odt_ns::kStyle) + "\" xmlns:" + std::string(fo) + "=\"" + std::string(odt_ns::kFo) + "\"";
}

// A view, not a copy: the text behind it has to outlive whatever reads the span, which is why
// callers pass a named string or a view into one.
std::span<const std::uint8_t> Span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Results of one element read three ways. The name is filled by the byte-level reader alone, since
// it is the only one of the three that hands it back through an argument.
struct Readers {
  OdtListStyle tree, stream, bytes;
  std::optional<std::string> name;
};

// The prefixes t, s and f must match those written in the element. They reach the XML readers as
// declarations on the wrapper and the byte-level reader as plain arguments, because its bytes hold
// no declarations.
Readers ReadAllThree(const std::string& element, std::string_view t = "text", std::string_view s = "style",
                     std::string_view f = "fo") {
  // The sibling after the element is a marker: the streaming reader has to stop exactly there,
  // neither on the list-style end tag nor further on.
  const std::string wrapped = "<w" + Declarations(t, s, f) + ">" + element + "<after/></w>";
  Readers r;
  {
    auto reader = WordDocumentXml::CreateReader(Span(wrapped), true, false);
    // Steps over the wrapper to the list-style start tag, where both LoadElement and the streaming
    // Read expect the reader to stand.
    while (reader.Read() && reader.LocalName() != "list-style") {
    }
    const auto document = WordDocumentXml::LoadElement(reader);
    r.tree = OdtListStyle(*document.Root());
  }
  {
    // A second reader over the same text, because the first has already moved through the element.
    auto reader = WordDocumentXml::CreateReader(Span(wrapped), true, false);
    while (reader.Read() && reader.LocalName() != "list-style") {
    }
    r.stream = OdtListStyle::Read(reader);
    // Also holds for a self-closing list-style, which has no end tag to step over; the "Empty"
    // fixture covers that case.
    EXPECT_EQ(reader.LocalName(), "after") << element;
  }
  // A new cache for each call, so levels parsed for one fixture cannot answer for another.
  OdtListStyle::ParsedLevels cache;
  r.bytes = OdtListStyle::Parse(Span(element), t, s, f, cache, r.name);
  return r;
}

// Reads as the layout "720,-360,720,0". At 1440 twips to the inch, 1.27cm is half an inch or 720,
// -0.635cm is a quarter inch back or -360, and "listtab" gives the final 0. The attributes stand
// in a different order from the layout's numbers on purpose of lookup by name, not position.
constexpr std::string_view kAlignment =
    "<style:list-level-properties text:list-level-position-and-space-mode=\"label-alignment\">"
    "<style:list-level-label-alignment text:label-followed-by=\"listtab\" text:list-tab-stop-position=\"1.27cm\" "
    "fo:text-indent=\"-0.635cm\" fo:margin-left=\"1.27cm\"/></style:list-level-properties>";

TEST(OdtListStyleTest, TheThreeReadersAgree) {
  const std::string alignment(kAlignment);
  // The checks after the loop pick entries by position, 0 to 3, so a new fixture belongs at the
  // end.
  const std::vector<std::string> fixtures = {
      // Multi-level numbering with a label-alignment layout.
      "<text:list-style style:name=\"L1\">"
      "<text:list-level-style-number text:level=\"1\" style:num-suffix=\".\" style:num-format=\"1\">" +
          alignment +
          "</text:list-level-style-number>"
          "<text:list-level-style-number text:level=\"2\" style:num-suffix=\")\" style:num-format=\"a\" "
          "text:display-levels=\"2\" text:start-value=\"0\"/>"
          "<text:list-level-style-number text:level=\"3\" style:num-format=\"I\" text:start-value=\"-3\" "
          "text:display-levels=\"0\"/>"
          "</text:list-style>",
      // Hebrew formats, with single quotes, spaces around "=" and a reference in a suffix.
      "<text:list-style style:name='Hebrew'>"
      "<text:list-level-style-number text:level = '1' style:num-format='\xD7\x90, \xD7\x91, \xD7\x92, ..' "
      "style:num-suffix=\"&amp;&#x5D0;\"/>"
      "<text:list-level-style-number text:level=\"2\" style:num-format=\"\xD7\x90, \xD7\x99, \xD7\x99\xD7\x90, ..\" "
      "style:num-prefix=\"(\"/>"
      "</text:list-style>",
      // Bullets: private use, empty, an en dash; an image level; levels clamped; an unreadable level dropped.
      "<text:list-style style:name=\"B\">"
      "<text:list-level-style-bullet text:level=\"5\" text:bullet-char=\"\xEF\x82\xB7\"/>"
      "<text:list-level-style-bullet text:level=\"2\" text:bullet-char=\"\"/>"
      "<text:list-level-style-bullet text:level=\"3\" text:bullet-char=\"\xE2\x80\x93\"><!-- c -->" +
          alignment +
          "</text:list-level-style-bullet>"
          "<text:list-level-style-image text:level=\"4\"/>"
          "<text:list-level-style-number text:level=\"-2\" style:num-format=\"i\"/>"
          "<text:list-level-style-number text:level=\"12\" style:num-format=\"A\"/>"
          "<text:list-level-style-number text:level=\"x\" style:num-format=\"A\"/>"
          "</text:list-style>",
      // Layout edge cases: another mode, label-alignment without its element, no tab stop, "nothing".
      "<text:list-style style:name=\"Lay\">"
      "<text:list-level-style-number text:level=\"1\"><style:list-level-properties "
      "text:list-level-position-and-space-mode=\"label-width-and-position\"><style:list-level-label-alignment "
      "fo:margin-left=\"1in\"/></style:list-level-properties></text:list-level-style-number>"
      "<text:list-level-style-number text:level=\"2\"><style:list-level-properties "
      "text:list-level-position-and-space-mode=\"label-alignment\"/></text:list-level-style-number>"
      "<text:list-level-style-number text:level=\"3\"><style:list-level-properties "
      "text:list-level-position-and-space-mode=\"label-alignment\"><style:list-level-label-alignment "
      "fo:margin-left=\"1in\" text:label-followed-by=\"nothing\"/></style:list-level-properties>"
      "</text:list-level-style-number>"
      "</text:list-style>",
      "<text:list-style style:name=\"Empty\"/>",
  };
  for (const auto& fixture : fixtures) {
    const Readers r = ReadAllThree(fixture);
    // Agreement alone would miss a mistake common to all three readers, so exact values are pinned
    // below. Pinning them on the byte-level result is enough, as equality here carries them over
    // to the other two.
    EXPECT_TRUE(r.tree == r.stream) << fixture;
    EXPECT_TRUE(r.tree == r.bytes) << fixture;
    EXPECT_TRUE(r.name.has_value()) << fixture;
  }

  const Readers first = ReadAllThree(fixtures[0]);
  EXPECT_EQ(first.name, "L1");
  EXPECT_EQ(first.bytes.LevelAt(0).Layout, "720,-360,720,0");
  // A start value of 0 is kept, while the -3 on the next level falls back to 1, and so does its
  // display-levels of 0.
  EXPECT_EQ(first.bytes.LevelAt(1).StartValue, 0);
  EXPECT_EQ(first.bytes.LevelAt(2).StartValue, 1);
  EXPECT_EQ(first.bytes.LevelAt(2).DisplayLevels, 1);
  const Readers hebrew = ReadAllThree(fixtures[1]);
  EXPECT_EQ(hebrew.name, "Hebrew");
  // Both the named and the numeric character reference are decoded: &amp; gives "&" and &#x5D0;
  // gives the letter alef.
  EXPECT_EQ(hebrew.bytes.LevelAt(0).NumSuffix, "&\xD7\x90");
  const Readers bullets = ReadAllThree(fixtures[2]);
  EXPECT_TRUE(bullets.bytes.LevelAt(4).IsBullet);
  // The private-use character U+F0B7 and the empty bullet-char on level 2 both end as the default
  // U+2022; the en dash on level 3 is kept as written.
  EXPECT_EQ(bullets.bytes.LevelAt(4).BulletChar, "\xE2\x80\xA2");
  EXPECT_EQ(bullets.bytes.LevelAt(1).BulletChar, "\xE2\x80\xA2");
  EXPECT_EQ(bullets.bytes.LevelAt(2).BulletChar, "\xE2\x80\x93");
  EXPECT_EQ(bullets.bytes.LevelAt(2).Layout, "720,-360,720,0");
  // An image level is read as a bullet level.
  EXPECT_TRUE(bullets.bytes.LevelAt(3).IsBullet);
  EXPECT_EQ(bullets.bytes.LevelAt(0).NumFormat, "i");  // level -2 counts as level 1
  // Level 12 is clamped to the tenth level, index 9.
  EXPECT_EQ(bullets.bytes.LevelAt(9).NumFormat, "A");
  const Readers layouts = ReadAllThree(fixtures[3]);
  EXPECT_EQ(layouts.bytes.LevelAt(0).Layout, "");
  EXPECT_EQ(layouts.bytes.LevelAt(1).Layout, "");
  // One inch is 1440 twips, a missing text-indent counts as 0, a missing tab stop is marked by -1,
  // and "nothing" is follower 2.
  EXPECT_EQ(layouts.bytes.LevelAt(2).Layout, "1440,0,-1,2");

  // Renamed prefixes read the same.
  std::string renamed = fixtures[0];
  // The colon is part of each search, so "list-style" and "text-indent" keep their spelling and
  // only prefixes change. Resuming at the next character ends the loop, as no replacement contains
  // the text searched for.
  for (const auto& [from, to] : {std::pair{"text:", "t:"}, {"style:", "s:"}, {"fo:", "f:"}})
    for (std::size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at + 1))
      renamed.replace(at, std::string_view(from).size(), to);
  const Readers r = ReadAllThree(renamed, "t", "s", "f");
  EXPECT_TRUE(r.bytes == first.bytes);
  EXPECT_TRUE(r.stream == first.bytes);
}

TEST(OdtListStyleTest, ByteLevelReadsShareIdenticalLevelsAndNeverFail) {
  const std::string a = "<text:list-style style:name=\"A\"><text:list-level-style-number text:level=\"1\" "
                        "style:num-format=\"a\"/></text:list-style>";
  const std::string b = "<text:list-style style:name=\"B\"><text:list-level-style-number text:level=\"1\" "
                        "style:num-format=\"a\"/></text:list-style>";
  OdtListStyle::ParsedLevels cache;
  std::optional<std::string> name;
  const auto first = OdtListStyle::Parse(Span(a), "text", "style", "fo", cache, name);
  const auto second = OdtListStyle::Parse(Span(b), "text", "style", "fo", cache, name);
  EXPECT_EQ(name, "B");
  // The two lists differ in name but their level elements are byte for byte the same, so the
  // second parse takes the level from the shared cache. SharesLevel compares pointers; equal
  // values in separate objects would not pass.
  EXPECT_TRUE(first.SharesLevel(second, 0));
  // Cuts the element at each length from 0 to one byte short of whole. There is nothing to expect
  // of the result; an exception or crash would fail the test. A fresh cache makes each cut parse
  // its own bytes.
  for (std::size_t cut = 0; cut < a.size(); ++cut) {
    OdtListStyle::ParsedLevels fresh;
    OdtListStyle::Parse(Span(std::string_view(a).substr(0, cut)), "text", "style", "fo", fresh, name);
  }
}

TEST(OdtListStyleTest, LabelsAndNumbers) {
  const std::string element =
      "<text:list-style style:name=\"L\">"
      "<text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
      "<text:list-level-style-number text:level=\"2\" style:num-format=\"1\" style:num-suffix=\".\" "
      "text:display-levels=\"2\"/>"
      "<text:list-level-style-bullet text:level=\"3\" text:bullet-char=\"-\"/>"
      "<text:list-level-style-number text:level=\"4\" style:num-format=\"i\" style:num-prefix=\"[\" "
      "style:num-suffix=\"]\" text:display-levels=\"9\" text:start-value=\"4\"/>"
      "<text:list-level-style-number text:level=\"5\" style:num-format=\"\" style:num-prefix=\"(\" "
      "style:num-suffix=\")\"/>"
      "</text:list-style>";
  const OdtListStyle style = ReadAllThree(element).bytes;
  // Index 3 has no count yet and so shows its start value, 4.
  const std::vector<std::int32_t> counters = {3, 2, 1, OdtListStyle::kNotCounted, 7, 1, 1, 1, 1, 1};
  // Display-levels 2 joins the counts of levels 1 and 2 with a dot, "3.2", and level 2's suffix
  // adds the last dot.
  EXPECT_EQ(style.FormatLabel(1, counters), "3.2.");
  EXPECT_EQ(style.FormatLabel(2, counters), "-");
  // Display-levels 9 reaches only as far as the four levels there are: 3, 2, the skipped bullet,
  // then 4 as "iv". Level 2's suffix is not repeated inside the label; only the prefix and suffix
  // of the level being labelled appear.
  EXPECT_EQ(style.FormatLabel(3, counters), "[3.2.iv]");  // the bullet level is left out
  // An empty number format drops the count 7 but keeps the prefix and suffix.
  EXPECT_EQ(style.FormatLabel(4, counters), "()");
  EXPECT_EQ(style.FormatLabel(-5, counters), "3");

  // Letters repeat after z: 28 is 26 + 2, so the second letter twice. Roman numerals give way to
  // decimal at 4000. Hebrew numerals write 15 as 9 + 6, tet and vav, rather than 10 + 5, while the
  // plain Hebrew alphabet has 22 letters and so doubles alef at 23.
  const struct {
    std::int32_t value;
    std::string_view format, text;
  } numbers[] = {
      {5, "", ""},     {-5, "1", "-5"},    {28, "a", "bb"},        {28, "A", "BB"},
      {14, "i", "xiv"}, {4000, "I", "4000"}, {15, "\xD7\x90, \xD7\x99, \xD7\x99\xD7\x90, ..", "\xD7\x98\xD7\x95"},
      {23, "\xD7\x90, \xD7\x91, \xD7\x92, ..", "\xD7\x90\xD7\x90"}, {7, "weird", "7"},
  };
  for (const auto& n : numbers) EXPECT_EQ(OdtListStyle::FormatNumber(n.value, n.format), n.text) << n.format;
}

// Office suites name the numbering systems beyond ODF's five by their first numbers, ordinals and number words by
// the first one; each reads as the WordprocessingML format that draws it.
TEST(OdtListStyleTest, NumberFormatsNamedByTheirFirstNumbers) {
  // Most rows ask for a value other than 1, so that returning the format's own first item would
  // fail. The Roman row expects ordinary Latin letters, "IV", though its name is written with the
  // single-character numerals. "Ones" is a near miss for "One" and must fall through to decimal.
  const struct {
    std::int32_t value;
    std::string_view format, text;
  } numbers[] = {
      {2, "1st", "2nd"},
      {21, "One", "Twenty-one"},
      {2, "First", "Second"},
      {3, "01, 02, 03, ...", "03"},
      {12, "001, 002, 003, ...", "012"},
      {11, "\xE4\xB8\x80, \xE4\xBA\x8C, \xE4\xB8\x89, ...", "\xE5\x8D\x81\xE4\xB8\x80"},  // 十一
      {2, "\xEF\xBC\x91, \xEF\xBC\x92, \xEF\xBC\x93, ...", "\xEF\xBC\x92"},                  // ２
      {3, "\xE2\x91\xA0, \xE2\x91\xA1, \xE2\x91\xA2, ...", "\xE2\x91\xA2"},                  // ③
      {4, "\xE2\x85\xA0, \xE2\x85\xA1, \xE2\x85\xA2, ...", "IV"},
      {2, "\xD8\xA3, \xD8\xA8, \xD8\xAA, ...", "\xD8\xA8"},                                       // ب
      {3, "\xD0\xB0, \xD0\xB1, .., \xD0\xB0\xD0\xB0, \xD0\xB0\xD0\xB1, ... (ru)", "\xD0\xB2"},  // в
      {2, "\xEA\xB0\x80, \xEB\x82\x98, \xEB\x8B\xA4, ...", "\xEB\x82\x98"},                  // 나
      {2, "\xE3\x82\xA2, \xE3\x82\xA4, \xE3\x82\xA6, ...", "\xE3\x82\xA4"},                  // イ
      {2, "*, \xE2\x80\xA0, \xE2\x80\xA1, \xC2\xA7, **, \xE2\x80\xA0\xE2\x80\xA0, ...", "\xE2\x80\xA0"},
      {2, "\xE7\x94\xB2, \xE4\xB9\x99, \xE4\xB8\x99, ...", "\xE4\xB9\x99"},                  // 乙
      {2, "1, 2, 3, ...", "\xEF\xBC\x92"},  // the suite's name for full-width digits
      {2, "Ones", "2"},
  };
  for (const auto& n : numbers) EXPECT_EQ(OdtListStyle::FormatNumber(n.value, n.format), n.text) << n.format;
}

// Consecutive numbering, read alike by the three readers, labels a level with its own number alone.
TEST(OdtListStyleTest, ConsecutiveNumbering) {
  const std::string levels =
      "<text:list-level-style-number text:level=\"1\" style:num-suffix=\".\" style:num-format=\"1\"/>"
      "<text:list-level-style-number text:level=\"2\" style:num-suffix=\")\" style:num-format=\"a\" "
      "text:display-levels=\"2\"/>";
  const Readers consecutive =
      ReadAllThree("<text:list-style style:name=\"C\" text:consecutive-numbering=\"true\">" + levels + "</text:list-style>");
  const Readers plain = ReadAllThree("<text:list-style style:name=\"P\">" + levels + "</text:list-style>");
  for (const OdtListStyle* style : {&consecutive.tree, &consecutive.stream, &consecutive.bytes}) {
    EXPECT_TRUE(style->ConsecutiveNumbering());
  }
  EXPECT_FALSE(plain.bytes.ConsecutiveNumbering());
  // The levels are identical, so the flag alone has to make the two styles unequal.
  EXPECT_FALSE(consecutive.bytes == plain.bytes);
  // Levels 1 and 2 both stand at 3, so the labels differ only in whether level 2's display-levels
  // of 2 is honoured: "3.c)" when plain, "c)" when consecutive.
  const std::vector<std::int32_t> counters = {3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(consecutive.bytes.FormatLabel(1, counters), "c)");
  EXPECT_EQ(plain.bytes.FormatLabel(1, counters), "3.c)");
  BinaryWriter writer;
  consecutive.bytes.Write(writer);
  BinaryReader reader(writer.Bytes());
  // The flag must be part of the binary record, or a reread style would go back to multi-part
  // labels.
  EXPECT_TRUE(OdtListStyle::Read(reader).ConsecutiveNumbering());
}

TEST(OdtListStyleTest, RecordRoundTripsAndTruncationFails) {
  const OdtListStyle style = ReadAllThree("<text:list-style style:name=\"L\"><text:list-level-style-number "
                                          "text:level=\"3\" style:num-format=\"A\" style:num-prefix=\"\xD7\x90\" "
                                          "text:start-value=\"-0\" text:display-levels=\"3\">" +
                                          std::string(kAlignment) + "</text:list-level-style-number></text:list-style>")
                                 .bytes;
  BinaryWriter writer;
  style.Write(writer);
  BinaryReader reader(writer.Bytes());
  // The reread style is built separately from the original, so this equality rests on the values
  // of the levels, not on shared objects.
  EXPECT_TRUE(OdtListStyle::Read(reader) == style);
  // Drops just the last byte. The record has no optional tail: a short one must end in
  // EndOfDataError rather than in a style filled up with defaults.
  std::vector<std::uint8_t> cut(writer.Bytes().begin(), writer.Bytes().end() - 1);
  BinaryReader short_reader(cut);
  EXPECT_THROW(OdtListStyle::Read(short_reader), base::EndOfDataError);
}

}  // namespace
}  // namespace orv::viewer
