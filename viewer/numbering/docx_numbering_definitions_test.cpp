/*
 * Compares label texts with literal expected values, most of them in tables of rows run through
 * one loop. Two tables go through FormatNumber and so also cover the lookup by name and the number
 * classes behind it. The rest call the Hebrew, Latin, bullet and code functions directly, mainly
 * around the values where their results change form.
 */
#include "viewer/numbering/docx_numbering_definitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace orv::viewer::numbering {
namespace {

using D = DocxNumberingDefinitions;

// Covers name matching, the fallback to decimal, and the values at and below zero, where formats
// differ: letters give an empty text for 0, while Roman and hebrew1 give "0".
TEST(DocxNumberingDefinitionsTest, FormatNumberByName) {
  // The row with 123 shows that padding never shortens a number. 53 is the first value with three
  // letters, as 52 / 26 + 1 is 3, and 45 is the same point for the 22 Hebrew letters. INT32_MIN
  // checks that the sign is split off without overflow.
  struct Row {
    std::int32_t value;
    std::string_view format;
    std::string text;
  } rows[] = {
      {7, "bullet", "7"},
      {7, "", "7"},
      {7, "Decimal", "7"},  // names compare exactly
      {7, "decimal", "7"},
      {-12, "decimal", "-12"},
      {5, "none", ""},
      {3, "decimalZero", "03"},
      {123, "decimalZero", "123"},
      {0, "decimalZero", "00"},
      {-5, "decimalZero", "-05"},
      {0, "lowerLetter", ""},
      {0, "hebrew2", ""},
      {0, "hebrew1", "0"},
      {0, "upperRoman", "0"},
      {27, "upperLetter", "AA"},
      {28, "lowerLetter", "bb"},
      {53, "lowerLetter", "aaa"},
      {4, "lowerRoman", "iv"},
      {4000, "lowerRoman", "4000"},
      {-1, "upperRoman", "-1"},
      {1994, "upperRoman", "MCMXCIV"},
      {3999, "upperRoman", "MMMCMXCIX"},
      {23, "hebrew2", "אא"},
      {45, "hebrew2", "אאא"},
      {22, "hebrew2", "ת"},
      {16, "hebrew1", "טז"},
      {INT32_MIN, "decimalZero", "-2147483648"},
  };
  // The value and the format are printed on failure, because the line number is the same for each
  // row.
  for (const Row& r : rows) EXPECT_EQ(D::FormatNumber(r.value, r.format), r.text) << r.value << " " << r.format;
}

// Every WordprocessingML number format, each at the values where its rules change.
TEST(DocxNumberingDefinitionsTest, EveryNumberFormat) {
  // Many rows come in pairs on both sides of a limit. The enclosed circles end at 50 and the
  // full-stop forms at 20, with decimal text after that. Kana and ganada start over, so 47 in
  // aiueo is the first sign again, whereas Russian and Arabic letters double: 30 in russianLower
  // is "аа". Among the counting systems, Japanese leaves out the "one" before a hundred (110 is
  // "百十") where Chinese writes it ("一百一十"), and Chinese marks a skipped place with "零". In
  // koreanLegal, 99 is still a native word and 110 is not.
  struct Row {
    std::string_view format;
    std::int32_t value;
    std::string text;
  } rows[] = {
      {"decimal", 21, "21"},
      {"decimalHalfWidth", 21, "21"},
      {"bullet", 3, "3"},
      {"custom", 3, "3"},
      {"001", 7, "007"},
      {"0001", 12345, "12345"},
      {"01", 0, "00"},
      {"101", 5, "5"},  // not a zero-padded pattern
      {"ordinal", 1, "1st"},
      {"ordinal", 2, "2nd"},
      {"ordinal", 3, "3rd"},
      {"ordinal", 4, "4th"},
      {"ordinal", 11, "11th"},
      {"ordinal", 12, "12th"},
      {"ordinal", 13, "13th"},
      {"ordinal", 21, "21st"},
      {"ordinal", 112, "112th"},
      {"ordinal", 0, "0th"},
      {"ordinal", -2, "-2"},
      {"cardinalText", 1, "One"},
      {"cardinalText", 21, "Twenty-one"},
      {"cardinalText", 101, "One hundred one"},
      {"cardinalText", 1234, "One thousand two hundred thirty-four"},
      {"cardinalText", 2000000001, "Two billion one"},
      {"cardinalText", 0, "Zero"},
      {"ordinalText", 1, "First"},
      {"ordinalText", 12, "Twelfth"},
      {"ordinalText", 20, "Twentieth"},
      {"ordinalText", 22, "Twenty-second"},
      {"ordinalText", 100, "One hundredth"},
      {"hex", 10, "A"},
      {"hex", 255, "FF"},
      {"hex", 16, "10"},
      {"hex", 0, "0"},
      {"chicago", 1, "*"},
      {"chicago", 4, "§"},
      {"chicago", 5, "**"},
      {"chicago", 10, "†††"},
      {"chicago", 0, "0"},
      {"chicago", 1000, "1000"},  // more than a hundred symbols
      {"numberInDash", 7, "- 7 -"},
      {"dollarText", 21, "Twenty-one and 00/100"},
      {"ideographDigital", 105, "一〇五"},
      {"taiwaneseDigital", 20, "二〇"},
      {"koreanDigital", 10, "일영"},
      {"koreanDigital2", 10, "一零"},
      {"japaneseDigitalTenThousand", 12345, "一万二三四五"},
      {"decimalFullWidth", 12, "１２"},
      {"decimalFullWidth2", 3, "３"},
      {"hindiNumbers", 109, "१०९"},
      {"thaiNumbers", 42, "๔๒"},
      {"japaneseCounting", 11, "十一"},
      {"japaneseCounting", 110, "百十"},
      {"japaneseCounting", 1001, "千一"},
      {"japaneseCounting", 12345, "一万二千三百四十五"},
      {"japaneseLegal", 21, "弐拾壱"},
      {"japaneseLegal", 10, "壱拾"},
      {"chineseCounting", 10, "十"},
      {"chineseCounting", 15, "十五"},
      {"chineseCounting", 101, "一百零一"},
      {"chineseCounting", 110, "一百一十"},
      {"chineseCounting", 1010, "一千零一十"},
      {"chineseCounting", 10001, "一万零一"},
      {"chineseCounting", 10001000, "一千万一千"},
      {"chineseCounting", 100000001, "一亿零一"},
      {"chineseCountingThousand", 12345, "一万二千三百四十五"},
      {"chineseLegalSimplified", 1234, "壹仟贰佰叁拾肆"},
      {"chineseLegalSimplified", 10, "壹拾"},
      {"taiwaneseCounting", 10000, "一萬"},
      {"taiwaneseCountingThousand", 21, "二十一"},
      {"ideographLegalTraditional", 12345, "壹萬貳仟參佰肆拾伍"},
      {"koreanCounting", 10, "십"},
      {"koreanCounting", 101, "백일"},
      {"koreanCounting", 12345, "만이천삼백사십오"},
      {"koreanCounting", 0, "영"},
      {"koreanLegal", 1, "하나"},
      {"koreanLegal", 27, "스물일곱"},
      {"koreanLegal", 99, "아흔아홉"},
      {"koreanLegal", 110, "백십"},
      {"ganada", 1, "가"},
      {"ganada", 14, "하"},
      {"ganada", 15, "가"},
      {"chosung", 2, "ㄴ"},
      {"aiueo", 1, "ｱ"},
      {"aiueo", 46, "ﾝ"},
      {"aiueo", 47, "ｱ"},
      {"aiueoFullWidth", 2, "イ"},
      {"iroha", 3, "ﾊ"},
      {"iroha", 25, "ヰ"},
      {"iroha", 49, "ｲ"},
      {"irohaFullWidth", 48, "ン"},
      {"decimalEnclosedCircle", 1, "①"},
      {"decimalEnclosedCircle", 21, "㉑"},
      {"decimalEnclosedCircle", 50, "㊿"},
      {"decimalEnclosedCircle", 51, "51"},
      {"decimalEnclosedCircle", 0, "0"},
      {"decimalEnclosedCircleChinese", 20, "⑳"},
      {"decimalEnclosedFullstop", 2, "⒉"},
      {"decimalEnclosedFullstop", 21, "21"},
      {"decimalEnclosedParen", 20, "⒇"},
      {"ideographEnclosedCircle", 10, "㊉"},
      {"ideographEnclosedCircle", 11, "11"},
      {"ideographTraditional", 3, "丙"},
      {"ideographTraditional", 11, "11"},
      {"ideographZodiac", 12, "亥"},
      {"ideographZodiacTraditional", 1, "甲子"},
      {"ideographZodiacTraditional", 11, "甲戌"},
      {"ideographZodiacTraditional", 60, "癸亥"},
      {"ideographZodiacTraditional", 61, "61"},
      {"russianLower", 10, "к"},
      {"russianLower", 29, "я"},
      {"russianLower", 30, "аа"},
      {"russianUpper", 26, "Ы"},
      {"russianLower", 0, ""},
      {"arabicAlpha", 3, "ت"},
      {"arabicAlpha", 28, "ي"},
      {"arabicAlpha", 29, "أأ"},
      {"arabicAbjad", 3, "ج"},
      {"arabicAbjad", 10, "ي"},
      {"hindiVowels", 2, "आ"},
      {"hindiVowels", 12, "अं"},
      {"hindiConsonants", 33, "ह"},
      {"hindiConsonants", 34, "कक"},
      {"thaiLetters", 3, "ค"},
      {"thaiLetters", 43, "ฮ"},
      {"hindiCounting", 5, "पाँच"},
      {"hindiCounting", 99, "निन्यानबे"},
      {"hindiCounting", 101, "एक सौ एक"},
      {"hindiCounting", 123456, "एक लाख तेईस हज़ार चार सौ छप्पन"},
      {"thaiCounting", 1, "หนึ่ง"},
      {"thaiCounting", 11, "สิบเอ็ด"},
      {"thaiCounting", 21, "ยี่สิบเอ็ด"},
      {"thaiCounting", 101, "หนึ่งร้อยเอ็ด"},
      {"thaiCounting", 1000000, "หนึ่งล้าน"},
      {"bahtText", 25, "ยี่สิบห้าบาทถ้วน"},
      {"vietnameseCounting", 15, "mười lăm"},
      {"vietnameseCounting", 21, "hai mươi mốt"},
      {"vietnameseCounting", 24, "hai mươi tư"},
      {"vietnameseCounting", 105, "một trăm lẻ năm"},
      {"vietnameseCounting", 1001, "một nghìn không trăm lẻ một"},
      {"hebrew1", 15, "טו"},
      {"hebrew2", 23, "אא"},
      {"upperRoman", 14, "XIV"},
      {"lowerLetter", 27, "aa"},
      {"none", 9, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(D::FormatNumber(r.value, r.format), r.text) << r.format << " " << r.value;
}

// One full cycle is 392 numbers, so 393 and 785 = 2 * 392 + 1 are both "א" again.
TEST(DocxNumberingDefinitionsTest, HebrewNumeralWrapsAt392) {
  // 407 is 15 after the wrap and must still get the special spelling, as 115 does within the
  // cycle. For INT32_MAX, 2147483646 mod 392 is 238, and adding 1 gives 239, "רלט".
  struct Row {
    std::int32_t value;
    std::string text;
  } rows[] = {
      {1, "א"},    {15, "טו"},   {16, "טז"},  {20, "כ"},   {99, "צט"},         {115, "קטו"},
      {116, "קטז"}, {300, "ש"},  {392, "שצב"}, {393, "א"}, {407, "טו"},        {785, "א"},
      {-3, "-3"},   {0, "0"},    {INT32_MAX, "רלט"},
  };
  for (const Row& r : rows) EXPECT_EQ(D::HebrewNumeral(r.value), r.text) << r.value;
}

// Fixes the limit at exactly a hundred repeats for both alphabets: 26 * 100 = 2600 and 22 * 100 =
// 2200 are the last values written in letters.
TEST(DocxNumberingDefinitionsTest, RepeatedLettersStopAtAHundredRepeats) {
  EXPECT_EQ(D::Letters(2600, 'a'), std::string(100, 'z'));
  EXPECT_EQ(D::Letters(2601, 'a'), "2601");
  // A huge number through the public entry point must give a short decimal text rather than a
  // label of millions of letters.
  EXPECT_EQ(D::FormatNumber(2000000000, "upperLetter"), "2000000000");
  // size() counts bytes, and a Hebrew letter takes two in UTF-8, so a hundred letters are 200.
  EXPECT_EQ(D::HebrewLetters(2200).size(), 200u);  // 100 times ת
  EXPECT_EQ(D::HebrewLetters(2201), "2201");
  EXPECT_EQ(D::FormatNumber(INT32_MAX, "hebrew2"), "2147483647");
}

// Tries both ends of the replaced range, U+F000 and U+F0FF, and the first character after it,
// U+F100.
TEST(DocxNumberingDefinitionsTest, BulletCharacter) {
  EXPECT_EQ(D::BulletCharacter(""), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF0B7"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF000"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF0FF"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF100"), "\uF100");
  // Two private-use characters are six bytes, not three, so the level text is returned unchanged.
  EXPECT_EQ(D::BulletCharacter("\uF0B7\uF0B7"), "\uF0B7\uF0B7");
  EXPECT_EQ(D::BulletCharacter("o"), "o");
}

// Checks codes at the edges of the two tables and the codes handled outside them.
TEST(DocxNumberingDefinitionsTest, FormatNamesOfBinaryAndRtfCodes) {
  // 39 and 40 lie on either side of the border between the tables, and 59 is the last entry of the
  // second. 60 falls in the gap before the zero-padded codes and gives "decimal", as do -1 and
  // 256. A name added or lost in the middle of a table would show up in the rows with higher
  // codes.
  struct Row {
    std::int32_t code;
    std::string_view name;
  } rows[] = {{0, "decimal"},        {5, "ordinal"},           {8, "hex"},           {9, "chicago"},
              {22, "decimalZero"},   {23, "bullet"},           {39, "chineseCountingThousand"},
              {40, "ideographDigital"}, {41, "koreanDigital"}, {45, "hebrew1"},      {46, "arabicAlpha"},
              {47, "hebrew2"},       {52, "hindiCounting"},    {56, "vietnameseCounting"}, {57, "numberInDash"},
              {59, "russianUpper"},  {62, "001"},              {64, "00001"},        {60, "decimal"},
              {255, "none"},         {-1, "decimal"},          {256, "decimal"}};
  for (const Row& r : rows) EXPECT_EQ(DocxNumberingDefinitions::FormatNameOfCode(r.code), r.name) << r.code;
}

}  // namespace
}  // namespace orv::viewer::numbering
