/*
 * Exercises the table of connected shapes through its binary form, its frame keys and its
 * recording from markup. The damage tests build index bytes by hand and use ReadResult to turn the
 * outcome into a string that can be compared. The other tests parse small drawings, find elements
 * by id or position, and check that FrameOf, FramesOf and Record agree on which frame an element
 * belongs to.
 */
#include "viewer/odt/shapes/odt_connected_shape_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/odt/shapes/odt_shape_test_support.h"

namespace orv::viewer {
namespace {

std::vector<std::uint8_t> Bytes(const OdtConnectedShapeTable& table) {
  BinaryWriter writer;
  table.Write(writer);
  return writer.Bytes();
}

// What reading the bytes gives: "read", or the message of the error it raises ("end" for end of data).
std::string ReadResult(const std::vector<std::uint8_t>& bytes) {
  BinaryReader in(bytes);
  // Only the two expected kinds of error become strings. An exception of another type passes
  // through, and that is what the flipped-byte loop below watches for.
  try {
    (void)OdtConnectedShapeTable::Read(in);
    return "read";
  } catch (const base::InvalidDataError& e) {
    return e.what();
  } catch (const base::EndOfDataError&) {
    return "end";
  }
}

TEST(OdtConnectedShapeTableTest, RoundTripsAndRefusesDamage) {
  // Two glue points, one with a fixed side and one Smart, bring ids, coordinates and the escape
  // byte into the round trip.
  auto shape = std::make_shared<const OdtConnectedShape>(OdtConnectedShape{
      "b:3", {1.5, 2, 30, 40}, {{1, {0.5, 0.25, OdtGlueEscape::Left}}, {7, {3, 4, OdtGlueEscape::Smart}}}});
  // A shape without glue points covers a count of zero.
  auto other = std::make_shared<const OdtConnectedShape>(OdtConnectedShape{"p:1", {0, 0, 1, 1}, {}});
  // One object stands under two ids. It comes back as two objects, and the tables are still equal
  // because shapes are compared by value.
  const OdtConnectedShapeTable table({{"draw-id", shape}, {"xml-id", shape}, {"z", other}});
  const auto bytes = Bytes(table);
  BinaryReader reader(bytes);
  const auto read = OdtConnectedShapeTable::Read(reader);
  EXPECT_EQ(*read, table);
  ASSERT_NE(read->Find("xml-id"), nullptr);
  // Looked up through the second id, to show that the glue points were written for that one too.
  EXPECT_EQ(read->Find("xml-id")->GluePoints[0].Point.Escape, OdtGlueEscape::Left);
  // The table has "z" but not "Z": lookup respects case.
  EXPECT_EQ(read->Find("Z"), nullptr);
  // Equal tables give equal bytes.
  EXPECT_EQ(Bytes(OdtConnectedShapeTable({{"z", other}, {"xml-id", shape}, {"draw-id", shape}})), bytes);

  // Writes one rectangle of zeros and the chosen glue count, but no glue points. The body is
  // therefore always 4 × 8 + 4 = 36 bytes long, whatever count it claims.
  const auto damaged = [](const std::vector<std::string>& ids, const std::vector<std::string>& keys,
                          std::int32_t glue_count) {
    BinaryWriter out;
    IndexBinaryArrays::WriteCompressedStrings(out, ids);
    IndexBinaryArrays::WriteCompressedStrings(out, keys);
    BinaryWriter body;
    for (int i = 0; i < 4; ++i) body.WriteUInt64(0);
    body.WriteInt32(glue_count);
    WordIndexDeflatedBlob::Write(out, body.Bytes());
    return ReadResult(out.Bytes());
  };
  // Counts of -1 and 1000 fail the range test against the 36 bytes of the body, and lists of
  // unequal length are refused before the blob is read. A count of 1 is in range but needs 21 more
  // bytes where none are left, hence "end".
  EXPECT_EQ(damaged({"a"}, {""}, -1), "OpenDocument index: connected shapes damaged.");
  EXPECT_EQ(damaged({"a"}, {""}, 1000), "OpenDocument index: connected shapes damaged.");
  EXPECT_EQ(damaged({"a"}, {"", ""}, 0), "OpenDocument index: connected shapes damaged.");
  EXPECT_EQ(damaged({"a"}, {""}, 1), "end");
  EXPECT_EQ(damaged({"a"}, {""}, 0), "read");

  // Any flipped byte is refused with an error of the table, the string lists or the blob, or reads a table.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each round starts from a fresh copy, so that exactly one byte differs from the valid data;
    // the mask is not zero, so the byte does change.
    auto flipped = bytes;
    flipped[i] ^= 0x5a;
    EXPECT_NO_THROW((void)ReadResult(flipped)) << i;
  }
}

TEST(OdtConnectedShapeTableTest, EmptyTablesAndOrdinalOrder) {
  const auto empty = Bytes(*OdtConnectedShapeTable::Empty());
  BinaryReader reader(empty);
  // An empty table still writes its three parts, two string lists and a blob, and they have to be
  // read in that order.
  EXPECT_TRUE(IndexBinaryArrays::ReadCompressedStrings(reader).empty());
  EXPECT_TRUE(IndexBinaryArrays::ReadCompressedStrings(reader).empty());
  EXPECT_TRUE(WordIndexDeflatedBlob::Read(reader).empty());
  BinaryReader again(empty);
  EXPECT_TRUE(OdtConnectedShapeTable::Read(again)->Entries().empty());

  auto shape = std::make_shared<const OdtConnectedShape>();
  const auto bytes = Bytes(OdtConnectedShapeTable({{"a", shape}, {"B", shape}, {"_", shape}}));
  BinaryReader ids(bytes);
  // Ordinal order goes by byte value: "B" is 66, "_" is 95 and "a" is 97.
  EXPECT_EQ(IndexBinaryArrays::ReadCompressedStrings(ids), (std::vector<std::string>{"B", "_", "a"}));
}

TEST(OdtConnectedShapeTableTest, FrameKeys) {
  // The arguments of one FrameKeyOf call and the key it should give.
  struct Row {
    std::optional<std::string_view> anchor, page;
    bool topLevel;
    std::int32_t block;
    std::string key;
  };
  // The rows pair near cases: a page number that is missing against one that is empty, a paragraph
  // anchor at top level against one further down, and block 0 against block -1.
  const Row rows[] = {
      {"page", "3", false, 5, "p:3"},   {"page", std::nullopt, false, 5, ""}, {"page", "", false, 5, "p:"},
      {"paragraph", "3", true, 5, "p:3"}, {std::nullopt, std::nullopt, true, 5, ""},
      {"paragraph", std::nullopt, false, 12, "b:12"}, {"char", "9", false, 0, "b:0"},
      {"char", std::nullopt, false, -1, ""}, {"as-char", std::nullopt, false, 4, ""},
      {"frame", std::nullopt, false, 4, ""}, {std::nullopt, std::nullopt, false, 4, ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(OdtConnectedShapeTable::FrameKeyOf(r.anchor, r.page, r.topLevel, r.block), r.key)
        << r.anchor.value_or("-") << " " << r.page.value_or("-") << " " << r.topLevel << " " << r.block;

  // Two frames side by side in one paragraph: a group that holds "r" inside a link, and a text
  // frame that holds "t" inside a text box.
  const OdtTestDrawing grouped(R"x(<text:p><draw:g text:anchor-type="paragraph"><draw:a><draw:rect draw:id="r"/>
      </draw:a></draw:g><draw:frame text:anchor-type="paragraph"><draw:text-box><text:p><draw:rect draw:id="t"/>
      </text:p></draw:text-box></draw:frame></text:p>)x");
  const WordXmlElement& paragraph = grouped.First();
  const WordXmlElement* rect = nullptr;
  const WordXmlElement* inner = nullptr;
  for (const WordXmlElement& e : paragraph.Descendants()) {
    if (e.AttributeValue(odt_shape_ns::kDraw, "id") == std::optional<std::string_view>("r")) rect = &e;
    if (e.AttributeValue(odt_shape_ns::kDraw, "id") == std::optional<std::string_view>("t")) inner = &e;
  }
  ASSERT_TRUE(rect && inner);
  // Child elements come in document order, so the first is the group and the second is the text
  // frame.
  const WordXmlElement& group = *paragraph.Elements().begin();
  const WordXmlElement& frame = *std::next(paragraph.Elements().begin());
  // Only a link lies between "r" and the group, so it takes the group's key. On the way up from
  // "t" stand a paragraph and a text box, so its frame is found but the key is empty. The text
  // frame has no drawing ancestor and is its own frame.
  EXPECT_EQ(OdtConnectedShapeTable::FrameOf(*rect, 12), (std::pair<std::string, const WordXmlElement*>{"b:12", &group}));
  EXPECT_EQ(OdtConnectedShapeTable::FrameOf(*inner, 12), (std::pair<std::string, const WordXmlElement*>{"", &frame}));
  EXPECT_EQ(OdtConnectedShapeTable::FrameOf(frame, 12), (std::pair<std::string, const WordXmlElement*>{"b:12", &frame}));

  // The block's own frames: the group and the text frame, not what lies inside them.
  using Frames = std::vector<std::pair<std::string, const WordXmlElement*>>;
  EXPECT_EQ(OdtConnectedShapeTable::FramesOf(paragraph, 12), (Frames{{"b:12", &group}, {"b:12", &frame}}));

  OdtShapeBuilder builder(nullptr);
  OdtConnectedShapeTable::Shapes shapes;
  // The key "b:12" is handed in for the frame, yet "t" must end up with an empty one, by the same
  // rule as in FrameOf.
  OdtConnectedShapeTable::Record(frame, "b:12", builder, shapes);
  ASSERT_TRUE(shapes.contains("t"));
  EXPECT_EQ(shapes.at("t")->FrameKey, "");

  // A frame that is the root of its block counts as anchored to the page.
  const auto rootFrame = [](const std::string& attributes) {
    const std::string xml = "<draw:frame xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" " +
                            attributes + "/>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
    const auto doc = WordDocumentXml::LoadUntilFirstError(reader);
    // Only the key is returned, since the element pointer would not outlive the document parsed
    // inside this lambda.
    return OdtConnectedShapeTable::FrameOf(*doc->Root(), 1).first;
  };
  // The paragraph anchor has no effect on a root: the page number gives the key, and without one
  // the key is empty although block 1 was passed.
  EXPECT_EQ(rootFrame("text:anchor-type=\"paragraph\" text:anchor-page-number=\"3\""), "p:3");
  EXPECT_EQ(rootFrame("text:anchor-type=\"paragraph\""), "");
}

TEST(OdtConnectedShapeTableTest, RecordsIdsSnapRectanglesAndGluePoints) {
  // One group brings together an element with two ids, an id used again later, a glue point with
  // an unreadable id, a connector, a frame with a transform and a rectangle without an id.
  const OdtTestDrawing drawing(R"x(<draw:g text:anchor-type="paragraph" draw:id="group">
      <draw:rect draw:id="a" xml:id="b" svg:x="10pt" svg:y="20pt" svg:width="100pt" svg:height="50pt">
        <draw:glue-point draw:id=" 7 " svg:x="0" svg:y="0"/>
        <draw:glue-point draw:id="x" svg:x="0" svg:y="0"/>
        <draw:glue-point draw:id="8" svg:x="50%" svg:y="0" draw:escape-direction="up"/>
        <draw:glue-point draw:id="9" svg:x="-10000" svg:y="0" draw:escape-direction="horizontal"/>
      </draw:rect>
      <draw:ellipse draw:id="a" svg:x="0" svg:y="0" svg:width="20pt" svg:height="20pt"/>
      <draw:connector draw:id="c" svg:x1="0" svg:y1="0" svg:x2="10pt" svg:y2="10pt"/>
      <draw:frame xml:id="f" svg:x="0" svg:y="0" svg:width="10pt" svg:height="20pt" draw:transform="translate(5pt 6pt)"/>
      <draw:rect svg:width="1pt" svg:height="1pt"/>
    </draw:g>)x");
  OdtShapeBuilder builder(nullptr);
  OdtConnectedShapeTable::Shapes shapes;
  OdtConnectedShapeTable::Record(drawing.First(), "b:4", builder, shapes);
  EXPECT_EQ(shapes.size(), 4u);  // group, a (the ellipse, which came later), b, f; the connector has none

  const OdtConnectedShapeTable table(std::move(shapes));
  ASSERT_TRUE(table.Find("b") && table.Find("a") && table.Find("f") && table.Find("group"));
  EXPECT_EQ(table.Find("c"), nullptr);
  // Fetched as "b", because "a" has passed to the ellipse by now.
  const OdtConnectedShape& rect = *table.Find("b");
  EXPECT_EQ(rect.FrameKey, "b:4");
  EXPECT_EQ(rect.SnapRect, (OdtSnapRect{10, 20, 100, 50}));
  EXPECT_EQ(table.Find("a")->SnapRect, (OdtSnapRect{0, 0, 20, 20}));
  // The translation moves the corner from (0, 0) to (5, 6) and leaves the size alone.
  EXPECT_EQ(table.Find("f")->SnapRect, (OdtSnapRect{5, 6, 10, 20}));
  EXPECT_EQ(table.Find("group")->FrameKey, "b:4");

  // Four glue points stand in the markup; the one with the id "x" is dropped.
  ASSERT_EQ(rect.GluePoints.size(), 3u);
  EXPECT_EQ(rect.GluePoints[0].Id, 7);
  EXPECT_EQ(rect.GluePoints[0].Point.Escape, OdtGlueEscape::Smart);
  // Glue points pass through whole hundredths of a millimetre, each about 0.028 pt, so they are
  // compared with a tolerance and not exactly.
  EXPECT_NEAR(rect.GluePoints[0].Point.X, 60, 0.05);  // the centre
  EXPECT_NEAR(rect.GluePoints[0].Point.Y, 45, 0.05);
  EXPECT_EQ(rect.GluePoints[1].Id, 8);  // "50%" reads as 0: the centre too
  EXPECT_NEAR(rect.GluePoints[1].Point.X, 60, 0.05);
  EXPECT_EQ(rect.GluePoints[1].Point.Escape, OdtGlueEscape::Top);
  EXPECT_EQ(rect.GluePoints[2].Id, 9);
  // The offset reaches past the left edge, and the clamp in UserGluePoint pulls it back to x = 10.
  EXPECT_NEAR(rect.GluePoints[2].Point.X, 10, 0.05);  // the left edge
  EXPECT_NEAR(rect.GluePoints[2].Point.Y, 45, 0.05);
  EXPECT_EQ(rect.GluePoints[2].Point.Escape, OdtGlueEscape::Horizontal);

  const OdtConnectedShape moved = rect.Moved(1, -2);
  // 10 + 1 and 20 - 2; width and height are not touched.
  EXPECT_EQ(moved.SnapRect, (OdtSnapRect{11, 18, 100, 50}));
  EXPECT_NEAR(moved.GluePoints[2].Point.X, 11, 0.05);
  EXPECT_EQ(moved.GluePoints[2].Id, 9);
  EXPECT_EQ(moved.FrameKey, "b:4");

  // "f" is found as an xml:id, "group" as the draw:id of the root itself, and "F" not at all,
  // because case counts.
  EXPECT_TRUE(OdtConnectedShapeTable::Contains(drawing.First(), "f"));
  EXPECT_TRUE(OdtConnectedShapeTable::Contains(drawing.First(), "group"));
  EXPECT_FALSE(OdtConnectedShapeTable::Contains(drawing.First(), "F"));
}

}  // namespace
}  // namespace orv::viewer
