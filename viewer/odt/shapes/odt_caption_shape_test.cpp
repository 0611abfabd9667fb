#include "viewer/odt/shapes/odt_caption_shape.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

struct Case {
  const char* attributes;
  std::map<std::string, std::string> style;
  std::vector<WordPoint> leader;
};

TEST(OdtCaptionShape, Layout) {
  const Case cases[] = {
      // A knee halfway between the caption point and the right edge's middle.
      {"draw:caption-point-x=\"150pt\" draw:caption-point-y=\"25pt\"", {}, {{150, 25}, {125, 25}, {100, 25}}},
      // Halfway between the two sides: the right one.
      {"draw:caption-point-x=\"50pt\" draw:caption-point-y=\"200pt\"", {}, {{50, 200}, {75, 25}, {100, 25}}},
      // A fixed knee one line length out from the left edge, a gap before it, a quarter down.
      {"draw:caption-point-x=\"-80pt\" draw:caption-point-y=\"0pt\"",
       {{"draw:caption-fit-line-length", "false"}, {"draw:caption-line-length", "10pt"}, {"draw:caption-gap", "5pt"},
        {"draw:caption-escape", "25%"}},
       {{-80, 0}, {-15, 12.5}, {-5, 12.5}}},
      // Straight and horizontal: out of the bottom, a level line at the escape's height.
      {"draw:caption-point-x=\"150pt\" draw:caption-point-y=\"100pt\"",
       {{"draw:caption-type", "straight-line"}},
       {{150, 50}, {50, 50}}},
      // Angled and vertical, an absolute escape of 1 cm; halfway between top and bottom takes the bottom.
      {"draw:caption-point-x=\"300pt\" draw:caption-point-y=\"25pt\"",
       {{"draw:caption-type", "angled-line"}, {"draw:caption-escape-direction", "vertical"},
        {"draw:caption-escape", "1cm"}},
       {{300, 25}, {72 / 2.54, 50}}},
      // Automatic: the nearer escape point for angled lines; an unreadable fraction stays at one half.
      {"draw:caption-point-x=\"50pt\" draw:caption-point-y=\"-100pt\"",
       {{"draw:caption-type", "angled-line"}, {"draw:caption-escape-direction", "auto"},
        {"draw:caption-escape", "abc%"}},
       {{50, -100}, {50, 0}}},
  };
  for (const Case& c : cases) {
    const std::string xml =
        std::string("<draw:caption xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" svg:x=\"0\" svg:y=\"0\" "
                    "svg:width=\"100pt\" svg:height=\"50pt\" draw:corner-radius=\"40pt\" ") +
        c.attributes + "/>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
    auto doc = WordDocumentXml::LoadUntilFirstError(reader);
    const auto style = c.style;
    const OdtCaptionGeometry g =
        OdtCaptionShape::Layout(*doc->Root(), [&style](std::string_view name) -> std::optional<std::string> {
          auto it = style.find(std::string(name));
          return it == style.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    EXPECT_EQ(g.RadiusX, 40);
    EXPECT_EQ(g.RadiusY, 25);
    std::vector<WordPoint> points{{g.Leader.StartX, g.Leader.StartY}};
    for (const auto& s : g.Leader.Segments) points.push_back({s.X, s.Y});
    ASSERT_EQ(points.size(), c.leader.size()) << c.attributes;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_DOUBLE_EQ(points[i].X, c.leader[i].X) << c.attributes << " point " << i;
      EXPECT_DOUBLE_EQ(points[i].Y, c.leader[i].Y) << c.attributes << " point " << i;
    }
  }
}

TEST(OdtCaptionShape, NegativeRadius) {
  const std::string xml =
      "<draw:caption xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" draw:corner-radius=\"-3pt\"/>";
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
  auto doc = WordDocumentXml::LoadUntilFirstError(reader);
  const OdtCaptionGeometry g = OdtCaptionShape::Layout(*doc->Root(), {});
  EXPECT_EQ(g.RadiusX, 0);
  EXPECT_EQ(g.RadiusY, 0);
  EXPECT_EQ(g.Leader.Segments.size(), 2u);
}

}  // namespace
}  // namespace orv::viewer
