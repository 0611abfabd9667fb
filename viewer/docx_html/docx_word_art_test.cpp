// WordArt: text warps to fontwork types and OfficeArt adjust values, VML text-path types and adjust lists.
#include "viewer/docx_html/docx_word_art.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/core/word_document_xml.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_definitions.h"
#include "viewer/docx_html/docx_drawing_test_support.h"

namespace orv::viewer {
namespace {

using Adjust = std::vector<std::optional<std::int32_t>>;

using drawing_test::Load;

// Wraps the guides in an avLst of a prstTxWarp without prefixes, the form FromTextWarp expects.
// The document ends with this call; the tests then read only Found, Type and Adjust, which the
// TextWarp holds as values.
DocxWordArt::TextWarp Warp(const std::string& preset, const std::string& guides = "") {
  const WordXmlDocument doc = Load("<prstTxWarp prst=\"" + preset + "\"><avLst>" + guides + "</avLst></prstTxWarp>");
  return DocxWordArt::FromTextWarp(doc.Root());
}

std::string Gd(const std::string& name, const std::string& formula) {
  return "<gd name=\"" + name + "\" fmla=\"" + formula + "\"/>";
}

// Checks both directions for each type from 136 to 175: number to name against the shape
// definitions, and name to number through FromTextWarp. A name shifted by one place in PresetNames
// would fail here.
TEST(DocxWordArtTest, NamesAgreeWithTheShapeDefinitions) {
  for (std::int32_t type = DocxWordArt::kFirstType; type <= DocxWordArt::kLastType; ++type) {
    const std::string_view name = DocxWordArt::PresetNames()[static_cast<std::size_t>(type - DocxWordArt::kFirstType)];
    EXPECT_EQ(WordOfficeArtShapeDefinitions::DrawingMlNameOfType(type), name) << type;
    EXPECT_EQ(Warp(std::string(name)).Type, type) << name;
  }
}

TEST(DocxWordArtTest, TextWarps) {
  struct Case {
    std::string preset, guides;
    bool found;
    std::int32_t type;
    Adjust adjust;
  };
  // The unit depends on the guide. Angles are divided by 60000 and brought into one positive turn:
  // -5400000 gives -90, so 270. Shares of 100000 are scaled to 21600 (50000 gives 10800), but adj2
  // of textArchUpPour to 10800 (25000 gives 2700), and adj2 of textWave1 is counted from 10800, so
  // 0 gives 10800. A formula that is no readable "val" keeps its place as an entry without value,
  // and a huge number stops at the int32 maximum.
  const std::vector<Case> cases = {
      {"textArchUp", Gd("adj", "val 10800000"), true, 144, {180}},
      {"textArchUp", Gd("adj", "val -5400000"), true, 144, {270}},
      {"textArchUpPour", Gd("adj1", "val -5400000") + Gd("adj2", "val 25000"), true, 148, {270, 2700}},
      {"textWave1", Gd("adj1", "val 12500") + Gd("adj2", "val 0"), true, 156, {2700, 10800}},
      {"textPlain", Gd("adj", " val 50000 "), true, 136, {10800}},
      {"textPlain", Gd("adj", "val 1,000"), true, 136, {216}},
      {"textPlain", Gd("adj", "*/ w 1 2") + Gd("adj2", "val") + Gd("adj3", "val x"), true, 136,
       {std::nullopt, std::nullopt, std::nullopt}},
      {"textPlain", Gd("adj", "val 1e300"), true, 136, {2147483647}},
      {"textCanDown", "", true, 175, {}},
      {"TextArchUp", "", false, 0, {}},
      {"textNoShape", "", false, 0, {}},
  };
  for (const Case& c : cases) {
    const DocxWordArt::TextWarp warp = Warp(c.preset, c.guides);
    EXPECT_EQ(warp.Found, c.found) << c.preset << c.guides;
    EXPECT_EQ(warp.Type, c.type) << c.preset << c.guides;
    EXPECT_EQ(warp.Adjust, c.adjust) << c.preset << c.guides;
  }
  EXPECT_FALSE(DocxWordArt::FromTextWarp(nullptr).Found);
  // An element without a prst attribute counts as no warp, just like a null element.
  EXPECT_FALSE(DocxWordArt::FromTextWarp(Load("<prstTxWarp/>").Root()).Found);
}

TEST(DocxWordArtTest, VmlTypesAndAdjustments) {
  EXPECT_EQ(DocxWordArt::VmlShapeType(std::nullopt, "#_x0000_t175"), 175);
  EXPECT_EQ(DocxWordArt::VmlShapeType(std::nullopt, "#_x0000_t136"), 136);
  // The number wins over the reference when both are given, and blanks around it are ignored.
  EXPECT_EQ(DocxWordArt::VmlShapeType(" 150 ", "#_x0000_t136"), 150);
  EXPECT_EQ(DocxWordArt::VmlShapeType("202", std::nullopt), std::nullopt);
  EXPECT_EQ(DocxWordArt::VmlShapeType("x136", std::nullopt), std::nullopt);
  EXPECT_EQ(DocxWordArt::VmlShapeType(std::nullopt, "shape136"), std::nullopt);
  EXPECT_EQ(DocxWordArt::VmlShapeType(std::nullopt, std::nullopt), std::nullopt);

  EXPECT_EQ(DocxWordArt::VmlAdjust("10800,,5400"), (Adjust{10800, std::nullopt, 5400}));
  EXPECT_EQ(DocxWordArt::VmlAdjust("-11796480, 5400"), (Adjust{-11796480, 5400}));
  // A blank text is one entry without value, while an empty text has no entries at all.
  EXPECT_EQ(DocxWordArt::VmlAdjust(" "), (Adjust{std::nullopt}));
  EXPECT_EQ(DocxWordArt::VmlAdjust(""), Adjust{});
  EXPECT_EQ(DocxWordArt::VmlAdjust(std::nullopt), Adjust{});

  // Missing entries survive the trip through the shape.
  const Adjust mixed{5, std::nullopt, -7};
  // Compared only after the way back, since the NaN of the missing entry would not equal itself
  // among the doubles.
  EXPECT_EQ(DocxWordArt::FromShapeAdjustments(DocxWordArt::ToShapeAdjustments(mixed)), mixed);
}

TEST(DocxWordArtTest, ApplyLaysTheTextOut) {
  // Fontwork types draw through the DrawingML text warps where they have no row, as the service sets up.
  DocxPresetFallback::Install();
  // The fallback is set through a static call and would outlast this test. The destructor clears
  // it even when the ASSERT below leaves the test early.
  struct Reset {
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;
  WordShape shape;
  shape.WidthPt = 200;
  shape.HeightPt = 50;
  shape.FillColor = "#00FF00";
  DocxWordArt::Apply(shape, 144, {}, "Arch", "Ari'al", "#123456");
  EXPECT_FALSE(shape.TextOnPaths.empty());
  EXPECT_EQ(shape.TextFill, "#123456");
  EXPECT_EQ(shape.FillColor, "#00FF00");  // the shape's own fill is not the text's
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(shape.FontFamily);
  EXPECT_EQ(shape.FontFamily->find('\''), std::string::npos);

  WordShape without;
  without.WidthPt = 10;
  without.HeightPt = 10;
  // Without a fill colour the text becomes black, and without a font family none is set.
  DocxWordArt::Apply(without, 137, {}, "Stop", std::nullopt, std::nullopt);
  EXPECT_EQ(without.TextFill, "#000000");
  EXPECT_FALSE(without.FontFamily);

  // A type without geometry leaves the shape alone.
  WordShape kept;
  DocxWordArt::Apply(kept, 1000, {}, "x", std::nullopt, "#FFFFFF");
  EXPECT_TRUE(kept.TextOnPaths.empty());
  EXPECT_FALSE(kept.TextFill);
}

}  // namespace
}  // namespace orv::viewer
