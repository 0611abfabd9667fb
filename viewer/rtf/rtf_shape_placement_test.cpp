/*
 * Pins down how property text becomes fields of RtfShapePlacement and how those fields become a
 * layout. The tests cover the pair scanner, array values that are very long or out of range, the
 * numeric conversions in SetProperty, ShapeLayout and the name lookup. Several of them reuse one
 * placement through a whole test, so a check may depend on the values set before it. The last test
 * runs an external script to compare the generated property table with its source.
 */
#include "viewer/rtf/rtf_shape_placement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "viewer/rtf/rtf_shape_property.h"

namespace orv::viewer {
namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(RtfShapePlacementTest, NumberPairsMatchTheArrayForm) {
  // The cases cover blanks around numbers, a restart at an inner bracket, a missing close, wrong
  // separators and a minus split from its digits. The last one has a non-ASCII digit in UTF-8,
  // which must not count as a digit.
  const struct {
    const char* value;
    Pairs pairs;
  } cases[] = {
      {"8;3;(0,0);(21600, -5);( 7 ,\t8 )", {{0, 0}, {21600, -5}, {7, 8}}},
      {"((1,2)", {{1, 2}}},
      {"(1,2", {}},
      {"(1;2)(-,3)(- 1,2)(1,--2)", {}},
      {"(1,2)(3,4)", {{1, 2}, {3, 4}}},
      // A number beyond 64 bits skips its pair only.
      {"(123456789012345678901234567890,1)(5,6)", {{5, 6}}},
      {"(\xd9\xa1,2)(1,2)", {{1, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(RtfShapeNumberPairs(c.value), c.pairs) << c.value;
}

TEST(RtfShapePlacementTest, LongValuesParseWithoutRecursion) {
  std::string value = "8;100000";
  // The last pair is (99999,-99999), so the final one of the 200000 stored numbers is -99999.
  for (int i = 0; i < 100000; ++i) value += ";(" + std::to_string(i) + "," + std::to_string(-i) + ")";
  RtfShapePlacement shape;
  shape.SetProperty("pVerticies", value);
  ASSERT_EQ(shape.Vertices.size(), 200000u);
  EXPECT_EQ(shape.Vertices[199999], -99999);
  // The first pair does not fit 64 bits and is dropped. 4294967297 is 2^32 + 1 and wraps to 1. The
  // result also shows that the long list was replaced.
  shape.SetProperty("pVerticies", "(1,123456789012345678901234567890);(4294967297,-1)");
  EXPECT_EQ(shape.Vertices, (std::vector<std::int32_t>{1, -1}));
  // The first colour is too large for 64 bits and the second position too large for 32, so one
  // stop is left.
  shape.SetProperty("fillShadeColors", "(99999999999999999999,1);(4294967295,3000000000);(16711680,65536)");
  EXPECT_EQ(shape.FillShadeColors, (std::vector<std::pair<std::int32_t, std::int32_t>>{{16711680, 65536}}));
  shape.SetProperty("pWrapPolygonVertices", "(0,0);(21600,0);(99999999999999999999,5)");
  EXPECT_EQ(shape.WrapPolygon.size(), 2u);
}

TEST(RtfShapePlacementTest, SetPropertyTable) {
  RtfShapePlacement s;
  EXPECT_EQ(s.ShapeType, -1);
  EXPECT_EQ(s.GeoRight, 21600);
  s.SetProperty("posh", "7");
  EXPECT_EQ(s.PosH, 5);
  s.SetProperty("posh", "-1");
  EXPECT_EQ(s.PosH, 0);
  // All 32 bits set read as -1 when signed.
  s.SetProperty("fillColor", "4294967295");
  EXPECT_EQ(s.FillColor, -1);
  // Set out of order on purpose of the check: each name must reach its own slot, and the slot
  // between them must stay unset.
  s.SetProperty("adjust3Value", "5400");
  s.SetProperty("adjustValue", "10");
  EXPECT_EQ(s.AdjustValues[2], 5400);
  EXPECT_EQ(s.AdjustValues[0], 10);
  EXPECT_FALSE(s.AdjustValues[1].has_value());
  // Neither name is in the table: the numbers end at 10, and a leading zero is not accepted.
  s.SetProperty("adjust11Value", "1");
  s.SetProperty("adjust03Value", "1");
  EXPECT_EQ(s.AdjustValues[2], 5400);
  s.SetProperty("pSegmentInfo", "2;4;16384;45058");
  EXPECT_EQ(s.SegmentInfo, (std::vector<std::uint16_t>{16384, 45058}));
  // The blanks around -1 are trimmed before it wraps to 65535, x is skipped, and +65537 keeps its
  // low 16 bits, 1.
  s.SetProperty("pSegmentInfo", "2;4; -1 ;x;+65537");
  EXPECT_EQ(s.SegmentInfo, (std::vector<std::uint16_t>{65535, 1}));
  s.SetProperty("shapeType", "99999999999");
  EXPECT_EQ(s.ShapeType, 2147483647);
  // A leading blank, a fraction and a wrong capital are each ignored, so the clamped value from
  // before must survive all three.
  s.SetProperty("shapeType", " 1");
  s.SetProperty("shapeType", "1.5");
  s.SetProperty("ShapeType", "3");
  EXPECT_EQ(s.ShapeType, 2147483647);
  s.SetProperty("rotation", "5898240");
  EXPECT_DOUBLE_EQ(s.Rotation, 90);
  // This flag takes 1 alone; 2 does not switch it on.
  s.SetProperty("fFitShapeToText", "2");
  EXPECT_FALSE(s.FitShapeToText);
  s.SetProperty("posrelh", "1");
  EXPECT_TRUE(s.PageRelative);
  s.SetProperty("gtextFont", " David ");
  EXPECT_EQ(s.GtextFont, " David ");
}

TEST(RtfShapePlacementTest, ShapeLayout) {
  RtfShapePlacement s;
  s.Wrap = 2;
  s.WrapSide = 1;
  s.Left = 400;
  // 127000 EMU are 10 points; Left 400 twips above are 20 points.
  s.SetProperty("dyWrapDistTop", "127000");
  const WordPictureLayout square = s.ShapeLayout(100, 50, 400, 72);
  EXPECT_EQ(square.Wrap, WordPictureWrap::Square);
  EXPECT_EQ(square.Side, WordPictureSide::Right);
  EXPECT_EQ(square.TextSides, WordPictureTextSides::LeftOnly);
  EXPECT_DOUBLE_EQ(square.OffsetPt, 20);
  EXPECT_DOUBLE_EQ(square.TopPt, 10);
  EXPECT_FALSE(square.Contour.has_value());
  s.Wrap = 4;
  // Left is still 400 here, but a centred shape takes no offset, hence the 0 below.
  s.SetProperty("posh", "2");
  s.SetProperty("pWrapPolygonVertices", "3;3;(0,0);(21600,0);(0,21600)");
  const WordPictureLayout tight = s.ShapeLayout(100, 50, 400, 72);
  EXPECT_EQ(tight.Side, WordPictureSide::Center);
  EXPECT_DOUBLE_EQ(tight.OffsetPt, 0);
  EXPECT_TRUE(tight.Contour.has_value());
  s.Wrap = 3;
  EXPECT_EQ(s.ShapeLayout(1, 1, 0, 0).Wrap, WordPictureWrap::None);
  // An unlisted wrap value falls back to top and bottom.
  s.Wrap = 7;
  EXPECT_EQ(s.ShapeLayout(1, 1, 0, 0).Wrap, WordPictureWrap::TopAndBottom);
}

TEST(RtfShapePlacementTest, PropertyNameTable) {
  EXPECT_EQ(RtfShapePropertyOf("fillColor"), RtfShapeProperty::FillColor);
  EXPECT_EQ(RtfShapePropertyOf("adjust10Value"), RtfShapeProperty::Adjust10Value);
  EXPECT_EQ(RtfShapePropertyOf("adjust02Value"), RtfShapeProperty::Unknown);
  EXPECT_EQ(RtfShapePropertyOf("FillColor"), RtfShapeProperty::Unknown);
  EXPECT_EQ(RtfShapePropertyOf(""), RtfShapeProperty::Unknown);
  RtfShapePlacement shape;
  shape.SetProperty("adjust3Value", "-7");
  // Must not spill into the last slot, which belongs to adjust10Value.
  shape.SetProperty("adjust11Value", "5");
  EXPECT_EQ(shape.AdjustValues[2], -7);
  EXPECT_FALSE(shape.AdjustValues[9]);
}

TEST(RtfShapePlacementTest, GeneratedPropertyTableIsCurrent) {
  // The interpreter and source paths are macros set by the build. Error output is merged into the
  // pipe so that a failure message can show it.
  const std::string command = std::string(ORV_RTF_PYTHON) + " " + ORV_SOURCE_DIR +
                              "/tools/gen_rtf_shape_properties.py " + ORV_SOURCE_DIR + " --check 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The output is read to its end first, so the script cannot block on a full pipe. A status of 0
  // means that it exited normally with code 0.
  EXPECT_EQ(pclose(pipe), 0) << output;
}

}  // namespace
}  // namespace orv::viewer
