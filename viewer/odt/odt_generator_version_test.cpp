/*
 * Pins the mapping from generator text to code with a table run through Of, then checks BuildIds,
 * LeadingInt and GradientAngleIsTenths directly. Many cases sit in pairs on either side of a
 * limit, so a shifted comparison shows up.
 */
#include "viewer/odt/odt_generator_version.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::viewer {
namespace {

// The tail carries the "LibreOffice_project/" marker that BuildIds looks for, and no 'm' follows
// its slash, so no build number is found and the version alone decides the code.
std::string LibreOffice(std::string_view version) {
  return "LibreOffice/" + std::string(version) + "$Windows_X86_64 LibreOffice_project/a1b2c3d4e5f6";
}

TEST(OdtGeneratorVersionTest, CodesOfProducers) {
  const struct {
    std::optional<std::string> generator;
    // Ids 9358 and 9380 lie on either side of the limit for build 300. "24" is unknown because it
    // has no dot, "0.9" because no one-digit case takes 0.
    std::uint16_t code;
  } cases[] = {
      {"LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/723314e595e8007d3cf785c16538505a1c878ca5", 326},
      {LibreOffice("7.6.4.1"), 332},
      {LibreOffice("24.8.2.1"), 337},
      {LibreOffice("24.2.0.3"), 336},
      {LibreOffice("26.8.0.1"), 341},
      {LibreOffice("4.4.7.2"), 300},
      {LibreOffice("4.1.0.1"), 297},
      {LibreOffice("4.9.0.1"), 65535},
      {LibreOffice("6.2.0.1"), 316},
      {LibreOffice("6.4.0.1"), 319},
      {LibreOffice("3.3.0.4"), 286},
      {LibreOffice("9.1.0.1"), 65535},
      {LibreOffice("30.2"), 356},
      {LibreOffice("0.9"), 65535},
      {LibreOffice("24"), 65535},
      {"OpenOffice.org/3.2$Win32 OpenOffice.org_project/320m12$Build-9483", 32},
      {"OpenOffice.org/3.0$Unix OpenOffice.org_project/300m9$Build-9358", 30},
      {"OpenOffice.org/3.0$Unix OpenOffice.org_project/300m9$Build-9380", 65535},
      {"OpenOffice/4.1.7$Win32 OpenOffice.org_project/417m1$Build-9800", 41},
      {"StarOffice 7", 10},
      {"StarSuite 6 Office Suite", 10},
      {"NeoOffice/2.2.3", 20},
      {"", 65535},
      {"garbage", 65535},
      {std::nullopt, 65535},
  };
  for (const auto& c : cases) {
    // A missing generator stays nullopt, apart from the empty text. The view points into the table
    // row, which outlives the call.
    const auto text = c.generator ? std::optional<std::string_view>(*c.generator) : std::nullopt;
    EXPECT_EQ(OdtGeneratorVersion::Of(text), c.code) << c.generator.value_or("(none)");
  }
  EXPECT_EQ(OdtGeneratorVersion::BuildIds("OpenOffice.org/3.2$Win32 OpenOffice.org_project/320m12$Build-9483"),
            "320$9483");
  // Without a build number the result begins with the semicolon.
  EXPECT_EQ(OdtGeneratorVersion::BuildIds(LibreOffice("7.6.4.1")), ";7.6.4.1");
}

TEST(OdtGeneratorVersionTest, LeadingIntegers) {
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("320m12"), 320);
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("-12x"), -12);
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("+7"), 7);
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("x1"), 0);
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("99999999999999999999"), 2147483647);
  // The cap applies to the magnitude, so the lowest result is -2147483647, one above the 32-bit
  // minimum.
  EXPECT_EQ(OdtGeneratorVersion::LeadingInt("-99999999999999999999"), -2147483647);
}

// The code matters only at exactly 1.2: there 319 and 41 are the tested codes that still count
// tenths, while 326 and 42 do not. At 1.1 even an unknown producer gives true.
TEST(OdtGeneratorVersionTest, GradientAngleUnits) {
  EXPECT_TRUE(OdtGeneratorVersion::GradientAngleIsTenths(1.1, 326));
  EXPECT_TRUE(OdtGeneratorVersion::GradientAngleIsTenths(1.1, 65535));
  EXPECT_FALSE(OdtGeneratorVersion::GradientAngleIsTenths(1.2, 326));
  EXPECT_TRUE(OdtGeneratorVersion::GradientAngleIsTenths(1.2, 319));
  EXPECT_FALSE(OdtGeneratorVersion::GradientAngleIsTenths(1.2, 65535));
  EXPECT_TRUE(OdtGeneratorVersion::GradientAngleIsTenths(1.2, 41));
  EXPECT_FALSE(OdtGeneratorVersion::GradientAngleIsTenths(1.2, 42));
  EXPECT_FALSE(OdtGeneratorVersion::GradientAngleIsTenths(1.3, 10));
  EXPECT_FALSE(OdtGeneratorVersion::GradientAngleIsTenths(std::nan(""), 10));
}

}  // namespace
}  // namespace orv::viewer
