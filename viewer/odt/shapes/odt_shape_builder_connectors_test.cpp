#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_connector_route.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_test_support.h"

namespace orv::viewer {
namespace {

// The drawn outline's points (start, then each segment's end) on the page.
std::vector<WordPoint> PagePoints(const OdtDrawnShape& drawn) {
  std::vector<WordPoint> out;
  const WordAffine t = drawn.Shape.Transform.value_or(WordAffine{});
  for (const WordShapePath& path : *drawn.Shape.Paths)
    for (const WordShapeSubpath& s : path.Subpaths) {
      out.push_back(t.Apply(s.StartX, s.StartY));
      for (const WordShapeSegment& g : s.Segments) out.push_back(t.Apply(g.X, g.Y));
    }
  return out;
}

// Routes work in whole hundredths of a millimetre, and a moved shape's glue point may be off by as much again:
// within the 1.5/100 mm the builder accepts.
void ExpectNear(WordPoint a, WordPoint b, double tolerance = 0.0425) {
  EXPECT_NEAR(a.X, b.X, tolerance);
  EXPECT_NEAR(a.Y, b.Y, tolerance);
}

TEST(OdtShapeBuilderConnectors, StoredPathWhenItsEndsFit) {
  struct Row {
    std::string d;
    std::size_t points;  // of the drawn path; the stored one has 4
    bool stored;
  };
  // 100 pt is 3527.78 hundredths of a millimetre: 3528 lies within 1/200 mm, 3529 and 3600 do not.
  const Row rows[] = {{"M0 0L0 1000L3528 1000L3528 0", 4, true},
                      {"M0 0 0 1000 3528 1000 3528 0", 4, true},
                      {"M1 0L0 1000L3528 1000L3528 0", 0, false},
                      {"M0 0L0 1000L3529 1000L3529 0", 0, false},
                      {"M0 0L0 1000L3600 1000L3600 0", 0, false},
                      {"M0 0", 0, false},
                      {"garbage", 0, false}};
  for (const Row& r : rows) {
    const OdtTestDrawing drawing(R"x(<draw:connector svg:x1="0" svg:y1="0" svg:x2="100pt" svg:y2="0" svg:d=")x" +
                                 r.d + "\"/>");
    const auto shapes = drawing.Shapes();
    ASSERT_EQ(shapes.size(), 1u) << r.d;
    const auto points = PagePoints(shapes[0]);
    if (r.stored) {
      ASSERT_EQ(points.size(), r.points) << r.d;
      ExpectNear(points[1], {0, 1000 * 72.0 / 2540});
    } else {
      // Routed from (0, 0) to (100, 0), not through the stored detour.
      ExpectNear(points.front(), {0, 0}, 0.015);
      ExpectNear(points.back(), {100, 0}, 0.015);
      for (const WordPoint& p : points) EXPECT_GT(std::abs(p.Y - 1000 * 72.0 / 2540), 1.0) << r.d;
    }
    EXPECT_FALSE(shapes[0].Filled);
  }
}

TEST(OdtShapeBuilderConnectors, DegenerateConnectorsDrawNothing) {
  const OdtTestDrawing point(R"x(<draw:connector svg:x1="5pt" svg:y1="5pt" svg:x2="5pt" svg:y2="5pt"/>)x");
  EXPECT_TRUE(point.Shapes().empty());
  const OdtTestDrawing skewed(
      R"x(<draw:connector svg:x1="5pt" svg:y1="5pt" svg:x2="5pt" svg:y2="5pt" draw:line-skew="1pt"/>)x");
  EXPECT_EQ(skewed.Shapes().size(), 1u);
}

TEST(OdtShapeBuilderConnectors, UnresolvedEndsAreReported) {
  const OdtConnectedShape box{"", {0, 0, 50, 50}, {}};
  struct Row {
    const char* attributes;
    bool lookup, report, unresolved;
  };
  const Row rows[] = {
      {R"x(draw:start-shape="a")x", false, true, true},  {R"x(draw:end-shape="a")x", false, true, true},
      {R"x(draw:start-shape="a")x", false, false, false}, {R"x(draw:start-shape="a")x", true, true, false},
      {R"x(draw:start-shape="")x", false, true, false},  {"", false, true, false},
      {R"x(draw:start-shape="missing")x", true, true, false},
  };
  for (const Row& r : rows) {
    const OdtTestDrawing drawing(std::string(R"x(<draw:connector svg:x1="0" svg:y1="0" svg:x2="100pt" svg:y2="80pt" )x") +
                                 r.attributes + "/>");
    OdtShapeBuilder builder;
    if (r.lookup) builder.ConnectedShapes = [&](std::string_view id) { return id == "a" ? &box : nullptr; };
    builder.ReportUnresolved = r.report;
    std::vector<OdtDrawnShape> shapes;
    builder.Add(drawing.First(), shapes);
    EXPECT_EQ(shapes.size(), 1u) << r.attributes;
    EXPECT_EQ(builder.ConnectorsUnresolved, r.unresolved) << r.attributes << " " << r.lookup << " " << r.report;
  }
}

// A driver that records the table as a windowed document does (each child of office:text is a block): for each
// drawing element that is its own frame, FrameOf gives the key and Record adds it.
class BlockDrawing {
 public:
  explicit BlockDrawing(const std::string& file) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/viewer/odt/shapes/gallery/" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    xml_ = text.str();
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml_), false, false);
    doc_ = WordDocumentXml::LoadUntilFirstError(reader);
    for (const WordXmlElement& e : doc_->Root()->Descendants())
      if (e.Is("urn:oasis:names:tc:opendocument:xmlns:office:1.0", "text"))
        for (const WordXmlElement& block : e.Elements()) blocks_.push_back(&block);
  }
  const std::vector<const WordXmlElement*>& Blocks() const { return blocks_; }

  std::vector<std::pair<std::string, const WordXmlElement*>> Frames(std::int32_t block) const {
    return OdtConnectedShapeTable::FramesOf(*blocks_[static_cast<std::size_t>(block)], block);
  }
  std::shared_ptr<const OdtConnectedShapeTable> Record() const {
    OdtShapeBuilder builder;
    OdtConnectedShapeTable::Shapes shapes;
    for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks_.size()); ++b) {
      builder.BlockIndex = b;
      for (const auto& [key, frame] : Frames(b)) OdtConnectedShapeTable::Record(*frame, key, builder, shapes);
    }
    return std::make_shared<const OdtConnectedShapeTable>(std::move(shapes));
  }
  // The drawn shapes of one block, by the element's draw:id.
  std::map<std::string, OdtDrawnShape> Build(std::int32_t block, OdtShapeBuilder& builder) const {
    builder.BlockIndex = block;
    std::vector<OdtDrawnShape> shapes;
    for (const auto& [key, frame] : Frames(block)) builder.Add(*frame, shapes);
    std::map<std::string, OdtDrawnShape> out;
    for (OdtDrawnShape& d : shapes)
      out.emplace(std::string(d.Element->AttributeValue(odt_shape_ns::kDraw, "id").value_or("")), std::move(d));
    return out;
  }

 private:
  std::string xml_;
  std::optional<WordXmlDocument> doc_;
  std::vector<const WordXmlElement*> blocks_;
};

TEST(OdtShapeBuilderConnectors, ConnectorsReachShapesInOtherBlocks) {
  const BlockDrawing drawing("connectors-blocks.fodt");
  ASSERT_EQ(drawing.Blocks().size(), 8u);
  const auto table = drawing.Record();
  ASSERT_EQ(table->Entries().size(), 5u);  // left, right, top, bottom, inner: connectors are not connectable
  EXPECT_EQ(table->Find("left")->FrameKey, "b:0");
  EXPECT_EQ(table->Find("right")->FrameKey, "b:1");
  EXPECT_EQ(table->Find("top")->FrameKey, "p:1");
  EXPECT_EQ(table->Find("inner")->FrameKey, "b:7");
  ASSERT_EQ(table->Find("left")->GluePoints.size(), 1u);

  OdtShapeBuilder builder;
  builder.ReportUnresolved = true;
  builder.ConnectedShapes = [&](std::string_view id) { return table->Find(id); };

  // Paragraph-anchored shapes elsewhere: each is moved so that its glue point lands on the connector's point,
  // and the route leaves and enters in the glue points' directions.
  auto drawn = drawing.Build(3, builder);
  ASSERT_TRUE(drawn.contains("joined") && drawn.contains("custom"));
  auto points = PagePoints(drawn.at("joined"));
  ASSERT_GE(points.size(), 3u);
  ExpectNear(points.front(), {100, 50});
  ExpectNear(points.back(), {300, 150});
  EXPECT_GT(points[1].X, points[0].X);  // glue point 1 of the left shape escapes to the right
  EXPECT_NEAR(points[1].Y, points[0].Y, 1e-9);
  EXPECT_LT(points[points.size() - 2].X, points.back().X);  // glue point 3 of the right shape is entered from the left
  EXPECT_NEAR(points[points.size() - 2].Y, points.back().Y, 1e-9);
  points = PagePoints(drawn.at("custom"));
  ExpectNear(points.front(), {100, 200});
  ExpectNear(points.back(), {300, 260});
  EXPECT_GT(points[1].Y, points[0].Y);  // the custom glue point escapes downwards
  EXPECT_NEAR(points[1].X, points[0].X, 1e-9);
  EXPECT_FALSE(builder.ConnectorsUnresolved);

  // Page-anchored shapes on the connector's page stay where they are: the stale end points give way to the glue
  // points, the bottom centre of the upper shape and the top centre of the lower one.
  drawn = drawing.Build(6, builder);
  ASSERT_TRUE(drawn.contains("paged"));
  points = PagePoints(drawn.at("paged"));
  const OdtConnectedShape& top = *table->Find("top");
  const OdtConnectedShape& bottom = *table->Find("bottom");
  const OdtConnectorGluePoint from = OdtConnectorRoute::VertexGluePoint(top.SnapRect, 2);
  const OdtConnectorGluePoint to = OdtConnectorRoute::VertexGluePoint(bottom.SnapRect, 0);
  ExpectNear(points.front(), {from.X, from.Y});
  ExpectNear(points.back(), {to.X, to.Y});
  ExpectNear(points.front(), {136, 436}, 0.05);
  ExpectNear(points.back(), {286, 500}, 0.05);

  // In a group: the shape of the same group is used where it is, the other one is moved to the connector's end.
  drawn = drawing.Build(7, builder);
  ASSERT_TRUE(drawn.contains("grouped"));
  points = PagePoints(drawn.at("grouped"));
  const OdtConnectorGluePoint inner = OdtConnectorRoute::VertexGluePoint(table->Find("inner")->SnapRect, 1);
  ExpectNear(points.front(), {inner.X, inner.Y});
  ExpectNear(points.front(), {50, 115}, 0.05);
  ExpectNear(points.back(), {200, 80});
  EXPECT_FALSE(builder.ConnectorsUnresolved);

  // Rendered before the table exists: the block is marked.
  OdtShapeBuilder early;
  early.ReportUnresolved = true;
  (void)drawing.Build(3, early);
  EXPECT_TRUE(early.ConnectorsUnresolved);
  OdtShapeBuilder recording;
  (void)drawing.Build(3, recording);
  EXPECT_FALSE(recording.ConnectorsUnresolved);
}

}  // namespace
}  // namespace orv::viewer
