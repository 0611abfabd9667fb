#include "viewer/odt/shapes/odt_extrusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

std::optional<OdtExtrusion> ReadGeometry(const std::string& attributes) {
  const std::string xml = "<draw:enhanced-geometry xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                          "xmlns:dr3d=\"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0\" "
                          "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" " +
                          attributes + "/>";
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
  auto doc = WordDocumentXml::LoadUntilFirstError(reader);
  return OdtExtrusion::Read(doc->Root());
}

OdtExtrusionSource Rectangle(double w, double h, bool filled = true) {
  return {{{{{0, 0}, {w, 0}, {w, h}, {0, h}}, true}}, filled};
}

const OdtColor kFill{0x72 / 255.0, 0x9f / 255.0, 0xcf / 255.0};
const OdtColor kLine{0x34 / 255.0, 0x65 / 255.0, 0xa4 / 255.0};

TEST(OdtExtrusion, ReadsSettings) {
  EXPECT_FALSE(ReadGeometry(""));
  EXPECT_FALSE(ReadGeometry("draw:extrusion=\"TRUE\""));
  EXPECT_FALSE(OdtExtrusion::Read(nullptr));

  const auto defaults = ReadGeometry(
      "draw:extrusion=\"true\" draw:extrusion-depth=\"2cm\" draw:extrusion-brightness=\"50\" "
      "draw:extrusion-rotation-angle=\"30\"");
  ASSERT_TRUE(defaults);
  // One part of the depth, a brightness without "%" and a lone angle keep their defaults.
  EXPECT_EQ(defaults->Depth, 36);
  EXPECT_EQ(defaults->DepthFraction, 0);
  EXPECT_EQ(defaults->Brightness, 33);
  EXPECT_EQ(defaults->RotationX, 0);
  // (3472, -3472, 25000) hundredths of a millimetre.
  EXPECT_EQ(defaults->Viewpoint, (OdtVector3{98.41889763779527, -98.41889763779527, 708.6614173228346}));
  EXPECT_FALSE(defaults->Perspective);
  EXPECT_EQ(defaults->ShadeMode, "flat");

  const auto set = ReadGeometry(
      "dr3d:extrusion=\"true\" draw:extrusion-depth=\"1cm 0.5\" draw:extrusion-brightness=\"50%\" "
      "draw:extrusion-rotation-angle=\"30 -20\" draw:extrusion-skew=\"20 45\" draw:extrusion-origin=\"0.25 0.75\" "
      "dr3d:shade-mode=\"draft\" dr3d:projection=\"perspective\" draw:extrusion-viewpoint=\"(1cm -1cm 10cm)\" "
      "draw:extrusion-first-light-direction=\"(1, 2, 3)\" draw:extrusion-second-light-direction=\"(1 2)\" "
      "draw:extrusion-first-light-harsh=\"false\" draw:extrusion-color=\"true\" draw:extrusion-metal=\"true\" "
      "loext:extrusion-metal-type=\"loext:MetalMSCompatible\" draw:extrusion-specularity=\"10%\" "
      "loext:extrusion-specularity=\"80%\"");
  ASSERT_TRUE(set);
  EXPECT_DOUBLE_EQ(set->Depth, 72 / 2.54);
  EXPECT_EQ(set->DepthFraction, 0.5);
  EXPECT_EQ(set->Brightness, 50);
  EXPECT_EQ(set->RotationX, 30);
  EXPECT_EQ(set->RotationY, -20);
  EXPECT_EQ(set->SkewAmount, 20);
  EXPECT_EQ(set->SkewAngle, 45);
  EXPECT_EQ(set->OriginX, 0.25);
  EXPECT_EQ(set->ShadeMode, "draft");
  EXPECT_TRUE(set->Perspective);
  EXPECT_DOUBLE_EQ(set->Viewpoint.Z, 720 / 2.54);
  EXPECT_EQ(set->FirstLightDirection, (OdtVector3{1, 2, 3}));
  EXPECT_EQ(set->SecondLightDirection, (OdtVector3{-50000, 0, 10000}));
  EXPECT_FALSE(set->FirstLightHarsh);
  EXPECT_TRUE(set->UseExtrusionColor);
  EXPECT_TRUE(set->MetalMSCompatible);
  EXPECT_EQ(set->Specularity, 80);
  EXPECT_EQ(ReadGeometry("draw:extrusion=\"true\" dr3d:shade-mode=\"wobbly\"")->ShadeMode, "flat");
}

TEST(OdtExtrusion, ProjectsVisibleFacesBackToFront) {
  const OdtExtrusion x;
  // Parallel projection skewed up and to the right: the top and right sides show, then the front.
  auto faces = x.Project({Rectangle(100, 50)}, 100, 50, 0, false, false, kFill, kFill, kLine, false);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0].Kind, "side");
  EXPECT_EQ(faces[1].Kind, "side");
  EXPECT_EQ(faces[2].Kind, "front");
  EXPECT_DOUBLE_EQ(faces[0].Depth, -18);
  EXPECT_DOUBLE_EQ(faces[2].Depth, 0);
  EXPECT_EQ(faces[2].Polygons[0], (std::vector<WordPoint>{{0, 0}, {100, 0}, {100, 50}, {0, 50}}));
  // The top side's far edge lies up and to the right of the front's top edge.
  for (const WordPoint& p : faces[0].Polygons[0]) EXPECT_LE(p.Y, 1e-9);
  for (const auto& face : faces) {
    ASSERT_TRUE(face.Fill);
    EXPECT_EQ(face.Fill->size(), 7u);
    EXPECT_FALSE(face.Wireframe);
  }
  EXPECT_NE(faces[0].Fill, faces[2].Fill);  // lit differently

  // A depth of 0 still extrudes by 1/100 mm.
  OdtExtrusion flat;
  flat.Depth = 0;
  EXPECT_EQ(flat.Project({Rectangle(100, 50)}, 100, 50, 0, false, false, kFill, kFill, kLine, false).size(), 3u);

  // Draft: every face, seen from behind or not, as a wireframe in the line colour.
  OdtExtrusion draft;
  draft.ShadeMode = "draft";
  faces = draft.Project({Rectangle(100, 50)}, 100, 50, 0, false, false, kFill, kFill, kLine, false);
  ASSERT_EQ(faces.size(), 6u);
  for (const auto& face : faces) {
    EXPECT_TRUE(face.Wireframe);
    EXPECT_EQ(face.Fill, "#3465a4");
  }

  // A gradient fill: the caps take the shape's own fill, the sides are shaded from the extrusion colour.
  OdtExtrusion coloured;
  coloured.UseExtrusionColor = true;
  faces = coloured.Project({Rectangle(100, 50)}, 100, 50, 0, false, false, kFill, {1, 0, 0}, kLine, true);
  bool sawFront = false;
  for (const auto& face : faces) {
    if (face.Kind == "side") {
      ASSERT_TRUE(face.Fill);
      EXPECT_EQ(face.Fill->substr(3), "0000");  // red only
    } else {
      sawFront = sawFront || face.Kind == "front";
      EXPECT_FALSE(face.Fill);
    }
  }
  EXPECT_TRUE(sawFront);

  // Mirrored in one axis: faces seen from behind are kept.
  EXPECT_EQ(x.Project({Rectangle(100, 50)}, 100, 50, 0, true, false, kFill, kFill, kLine, false).size(), 6u);
  // Nothing long enough: no face.
  EXPECT_TRUE(x.Project({{{{{{1, 1}}, true}}, true}}, 10, 10, 0, false, false, kFill, kFill, kLine, false).empty());
}

TEST(OdtExtrusion, PerspectiveNeverWritesInfinities) {
  OdtExtrusion x;
  x.Perspective = true;
  // The front lies exactly on the viewer's plane: those points are dropped, the rest stay finite.
  x.Depth = x.Viewpoint.Z;
  for (double rotation : {0.0, 30.0}) {
    const auto faces = x.Project({Rectangle(100, 50)}, 100, 50, rotation, false, true, kFill, kFill, kLine, false);
    for (const auto& face : faces)
      for (const auto& polygon : face.Polygons)
        for (const WordPoint& p : polygon) {
          EXPECT_TRUE(std::isfinite(p.X));
          EXPECT_TRUE(std::isfinite(p.Y));
        }
  }
  x.Depth = 1e308;
  x.DepthFraction = -1e308;
  for (const auto& face : x.Project({Rectangle(1e300, 50)}, 1e300, 50, 45, false, false, kFill, kFill, kLine, false))
    for (const auto& polygon : face.Polygons)
      for (const WordPoint& p : polygon) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
}

TEST(OdtExtrusion, LightsAndColours) {
  OdtExtrusion x;
  auto lights = x.Lights(false);
  EXPECT_EQ(lights.Power, 32);  // shininess 50
  EXPECT_DOUBLE_EQ(lights.Ambient, 84 / 255.0);
  ASSERT_EQ(lights.Lights.size(), 2u);  // both harsh, no specularity: the second light, then the first
  EXPECT_LT(lights.Lights[0].Direction.X, 0);
  EXPECT_GT(lights.Lights[1].Direction.X, 0);
  EXPECT_EQ(x.Lights(true).Lights[1].Direction.X, -lights.Lights[1].Direction.X);  // mirrored: negated

  x.Shininess = 70;
  x.Specularity = 50;
  x.FirstLightHarsh = false;
  lights = x.Lights(false);
  EXPECT_EQ(lights.Power, 100);
  // A soft first light: the specular first light, the second, then four around the first.
  ASSERT_EQ(lights.Lights.size(), 6u);
  EXPECT_TRUE(lights.Lights[0].Specular);
  EXPECT_DOUBLE_EQ(lights.Lights[0].Level, OdtExtrusion::Byte(0.66 * 0.2));
  EXPECT_DOUBLE_EQ(x.SpecularLevel, 0.33);

  EXPECT_EQ(OdtExtrusion::ToHsb({1, 0, 0}), (OdtVector3{0, 100, 100}));
  EXPECT_EQ(OdtExtrusion::FromHsb(0, 100, 100), (OdtColor{1, 0, 0}));
  // Whole hue, saturation and brightness: the way back need not meet the start.
  const OdtVector3 hsb = OdtExtrusion::ToHsb({0.5, 0.25, 0.75});
  EXPECT_EQ(hsb, (OdtVector3{270, 66, 74}));
  EXPECT_EQ(OdtExtrusion::FromHsb(hsb.X, hsb.Y, hsb.Z), (OdtColor{125 / 255.0, 63 / 255.0, 188 / 255.0}));

  // Lit straight on by one light of full level over no ambient: the diffuse colour itself.
  const OdtColor c = OdtExtrusion::Solve({0, 0, 5}, {0.5, 0.2, 0.1}, {1, 1, 1}, 10, 0, {{{0, 0, 1}, 1, false}});
  EXPECT_EQ(c, (OdtColor{0.5, 0.2, 0.1}));
  EXPECT_EQ(OdtExtrusion::Solve({0, 0, 0}, {0.5, 0.2, 0.1}, {1, 1, 1}, 10, 0.5, {{{0, 0, 1}, 1, true}}),
            (OdtColor{0.25, 0.1, 0.05}));
}

TEST(OdtExtrusion, Polygons) {
  const std::vector<WordPoint> outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, inner{{2, 2}, {4, 2}, {4, 4}};
  EXPECT_LT(OdtExtrusion::SignedArea(outer, true), 0);  // clockwise as seen with y upwards
  EXPECT_GT(OdtExtrusion::SignedArea(outer, false), 0);
  EXPECT_TRUE(OdtExtrusion::IsHole(inner, {&outer, &inner}));
  EXPECT_FALSE(OdtExtrusion::IsHole(outer, {&outer, &inner}));
  EXPECT_FALSE(OdtExtrusion::IsHole({}, {&outer}));
  EXPECT_EQ(OdtExtrusion::PercentValue(" 12.5% "), 12.5);
  EXPECT_FALSE(OdtExtrusion::PercentValue("12.5"));
}

}  // namespace
}  // namespace orv::viewer
