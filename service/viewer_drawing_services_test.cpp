// The product's composition draws OfficeArt shape types without rows of their own from DrawingML presets: an RTF
// document with a rounded rectangle (type 2), a heart (74) and a WordArt warp (144).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/data_host.h"
#include "testing/rtf/rtf_memory_stream.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_parser.h"
#include "viewer/rtf/rtf_shape_drawing.h"
#include "viewer/rtf/rtf_sink.h"

namespace orv::service {
namespace {

using namespace viewer;

class DrawingSink : public RtfSink {
 public:
  std::vector<std::string> drawings;

  bool ReadsPictures() const override { return true; }
  void Text(std::u16string_view, const RtfGroupState&) override {}
  void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState&) override {
    RtfShapeDrawing::WrapWordArt(shape);
    std::string html;
    RtfShapeDrawing::AppendDrawing(html, shape, 400, 0, [](const RtfPicture&) { return std::nullopt; });
    drawings.push_back(std::move(html));
  }
  void ParagraphEnd(const RtfGroupState&, bool) override {}
  void CellEnd(const RtfGroupState&, bool) override {}
  void RowEnd(const RtfGroupState&, bool) override {}
  void Break(RtfWord, const RtfGroupState&) override {}
  void FootnoteEnd(bool) override {}
  void FootnoteMark(const RtfGroupState&) override {}
  void GroupClosed(std::int32_t) override {}
  void FieldInstruction(const std::string&) override {}
  void FieldResultStart() override {}
};

std::string Sp(std::string_view name, std::string_view value) {
  return "{\\sp{\\sn " + std::string(name) + "}{\\sv " + std::string(value) + "}}";
}

std::vector<std::string> Draw() {
  const std::string box = "\\shpleft0\\shptop0\\shpright2000\\shpbottom1000\\shpwr3";
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n";
  for (const std::string& body : {Sp("shapeType", "2") + Sp("fillColor", "255"), Sp("shapeType", "74"),
                                  Sp("shapeType", "144") + Sp("gtextUNICODE", "Warped words") + Sp("fGtext", "1")}) {
    rtf += "\\pard{\\shp{\\*\\shpinst" + box + body + "}}\\par\n";
  }
  rtf += "}";
  DrawingSink sink;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, true);
  orv::testing::RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  return sink.drawings;
}

TEST(ViewerDrawingServicesTest, OfficeArtTypesDrawFromDrawingMlPresets) {
  WordOfficeArtGeometry::SetPresetFallback({});
  const std::vector<std::string> without = Draw();
  InstallViewerDrawingServices();
  const std::vector<std::string> with = Draw();
  WordOfficeArtGeometry::SetPresetFallback({});
  ASSERT_EQ(with.size(), 3u);
  ASSERT_EQ(without.size(), 3u);
  const std::string box = "d=\"M0 0L100 0L100 50L0 50Z\"";
  // Rounded corners of the roundRect preset (adjust 16667 of the shorter side).
  EXPECT_NE(with[0].find("d=\"M0 8.33C0 6.87"), std::string::npos) << with[0];
  EXPECT_NE(with[0].find("L91.67 0C"), std::string::npos);
  EXPECT_NE(without[0].find(box), std::string::npos);
  // The heart preset's two lobes.
  EXPECT_NE(with[1].find("d=\"M50 12.5C70.83 -16.67 152.08 12.5 50 50C-52.08 12.5 29.17 -16.67 50 12.5Z\""),
            std::string::npos)
      << with[1];
  EXPECT_NE(without[1].find(box), std::string::npos);
  // The WordArt's text laid along the warp's arch instead of the box, the arch drawn smaller (from its left end
  // at 12.96, 31.49 rather than 0, 25) so that the text stays inside the box.
  EXPECT_NE(with[2].find(">Warped words</textPath>"), std::string::npos) << with[2];
  EXPECT_NE(with[2].find("d=\"M12.96 31.49L12.98 30.88"), std::string::npos) << with[2];
  EXPECT_EQ(with[2].find("d=\"M0 0L100 0L100 50L0 50L0 0\""), std::string::npos);
}

}  // namespace
}  // namespace orv::service
