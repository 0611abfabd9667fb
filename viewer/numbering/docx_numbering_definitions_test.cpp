#include "viewer/numbering/docx_numbering_definitions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace orv::viewer::numbering {
namespace {

using D = DocxNumberingDefinitions;

TEST(DocxNumberingDefinitionsTest, FormatNumberByName) {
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
  for (const Row& r : rows) EXPECT_EQ(D::FormatNumber(r.value, r.format), r.text) << r.value << " " << r.format;
}

TEST(DocxNumberingDefinitionsTest, HebrewNumeralWrapsAt392) {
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

TEST(DocxNumberingDefinitionsTest, RepeatedLettersStopAtAHundredRepeats) {
  EXPECT_EQ(D::Letters(2600, 'a'), std::string(100, 'z'));
  EXPECT_EQ(D::Letters(2601, 'a'), "2601");
  EXPECT_EQ(D::FormatNumber(2000000000, "upperLetter"), "2000000000");
  EXPECT_EQ(D::HebrewLetters(2200).size(), 200u);  // 100 times ת
  EXPECT_EQ(D::HebrewLetters(2201), "2201");
  EXPECT_EQ(D::FormatNumber(INT32_MAX, "hebrew2"), "2147483647");
}

TEST(DocxNumberingDefinitionsTest, BulletCharacter) {
  EXPECT_EQ(D::BulletCharacter(""), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF0B7"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF000"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF0FF"), "\u2022");
  EXPECT_EQ(D::BulletCharacter("\uF100"), "\uF100");
  EXPECT_EQ(D::BulletCharacter("\uF0B7\uF0B7"), "\uF0B7\uF0B7");
  EXPECT_EQ(D::BulletCharacter("o"), "o");
}

}  // namespace
}  // namespace orv::viewer::numbering
