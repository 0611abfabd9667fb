/*
 * Feeds small RTF strings to RtfFieldProperties and checks what Property, Date and Variable give
 * back, from trimming and dates to code pages and empty input.
 */
#include "viewer/rtf/rtf_field_properties.h"

#include <gtest/gtest.h>

#include "testing/rtf/rtf_memory_stream.h"

namespace orv::viewer {
namespace {

// The stream is gone on return, so the result may rest on nothing but its own maps.
RtfFieldProperties Read(std::string_view rtf) {
  testing::RtfMemoryStream stream(rtf);
  return RtfFieldProperties(stream);
}

TEST(RtfFieldPropertiesTest, InfoGroupPropertiesDatesAndVariables) {
  const RtfFieldProperties p = Read(
      R"({\rtf1\ansi{\info{\title  A Title }{\author Me\par too}{\operator Op}{\doccomm C})"
      R"({\creatim\yr2020\mo0\dy31}{\revtim\yr2021\mo2\dy30}{\printim\yr2022\mo3\dy4\hr5\min6\sec7}\version3})"
      R"({\*\userprops{\propname Client}\proptype30{\staticval  Acme }})"
      R"({\*\docvar {Name}{Value}}\ansicpg1255{\*\docvar {Heb}{\'e0}}{\*\docvar {U}{\u1488?x}}\par{\title late}})");
  // The spaces around the title are trimmed, and the title after the body's \par is not read.
  EXPECT_EQ(p.Property("title"), "A Title");
  EXPECT_EQ(p.Property("AUTHOR"), "Metoo");
  EXPECT_EQ(p.Property("LastSavedBy"), "Op");
  EXPECT_EQ(p.Property("comments"), "C");
  EXPECT_EQ(p.Property("REVNUM"), "3");
  EXPECT_EQ(p.Property("client"), "Acme");
  // Month 0 is read as 1, while February 30 below yields no date at all.
  EXPECT_EQ(p.Date("CREATEDATE"), (WordDateTime{2020, 1, 31, 0, 0, 0}));
  EXPECT_EQ(p.Date("SAVEDATE"), std::nullopt);
  EXPECT_EQ(p.Date("printdate"), (WordDateTime{2022, 3, 4, 5, 6, 7}));
  EXPECT_EQ(p.Variable("Name"), "Value");
  EXPECT_EQ(p.Variable("name"), std::nullopt);
  // Byte E0 is alef in page 1255, which \ansicpg sets just before this variable.
  EXPECT_EQ(p.Variable("Heb"), "\xd7\x90");
  EXPECT_EQ(p.Variable("U"), "\xd7\x90x");
  EXPECT_EQ(Read(R"({\rtf1{\title \'e0}})").Property("TITLE"), "\xc3\xa0");
  // An unknown page is not read as another.
  EXPECT_EQ(Read(R"({\rtf1\ansicpg99999{\title a\'e0}})").Property("TITLE"), "a\xef\xbf\xbd");
  // The later \ansicpg10005 wins over \mac.
  EXPECT_EQ(Read(R"({\rtf1\mac\ansicpg10005{\title \'e0}})").Property("TITLE"), "\xd7\x90");
  EXPECT_EQ(Read("").Property("TITLE"), std::nullopt);
}

}  // namespace
}  // namespace orv::viewer
