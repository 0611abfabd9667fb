// Drawn shapes: shape containers decoded field by field, groups and their coordinate spaces, complex arrays,
// WordArt, fills, line ends and text links, drawn through the shape writer to SVG that an XML parser accepts; and a
// written document whose drawings are found through its anchors.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_structures.h"
#include "testing/doc/doc_writer.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_drawn_shapes.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/doc/doc_memory_stream.h"
#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

// The cast to unsigned keeps the two's complement bits, so -10800 is written as 0xD5D0, which a
// reader may take as -10800 or as 54736. The vertex cases below depend on that.
DocBytes Points16(std::initializer_list<std::int16_t> values) {
  DocBytes out;
  for (std::int16_t v : values) Append(out, Le16(static_cast<std::uint16_t>(v)));
  return out;
}
// Serves coordinates and equally colours, 16.16 positions, bitmap palettes and rows: anything made
// of little-endian 32-bit words.
DocBytes Points32(std::initializer_list<std::int32_t> values) {
  DocBytes out;
  for (std::int32_t v : values) Append(out, Le32(static_cast<std::uint32_t>(v)));
  return out;
}

// Builds one shape container: the FSP, then the FOPT, then the child anchor if there is one. The
// order is fixed because the first test computes byte positions from it. Without an anchor the
// shape has no place in a group.
DocBytes Shape(std::uint16_t type, std::int32_t spid, std::vector<OfficeArtProperty> properties,
               std::optional<std::array<std::int32_t, 4>> anchor = std::nullopt, std::int32_t flags = 0xA00) {
  std::vector<DocBytes> records = {BuildFsp(type, spid, flags), BuildFopt(properties)};
  if (anchor) records.push_back(BuildAnchorRecord(0xF00F, (*anchor)[0], (*anchor)[1], (*anchor)[2], (*anchor)[3]));
  return BuildOfficeArtContainer(0xF004, records);
}

// Builds a group's own shape, which has to be the first child of its 0xF003 container. The 0xF009
// record is the coordinate space its children are measured in; the optional 0xF00F anchor places
// the group itself in the space of its parent.
DocBytes GroupShape(std::int32_t spid, std::array<std::int32_t, 4> space,
                    std::optional<std::array<std::int32_t, 4>> anchor = std::nullopt) {
  std::vector<DocBytes> records = {BuildAnchorRecord(0xF009, space[0], space[1], space[2], space[3]),
                                   BuildFsp(0, spid, 0x201)};
  if (anchor) records.push_back(BuildAnchorRecord(0xF00F, (*anchor)[0], (*anchor)[1], (*anchor)[2], (*anchor)[3]));
  return BuildOfficeArtContainer(0xF004, records);
}

// The content of a container: what follows its 8-byte header.
std::pair<std::int64_t, std::int64_t> ContentOf(const DocBytes& container) {
  return {8, static_cast<std::int64_t>(container.size())};
}

// The assertion on "<svg" ends only this helper, not the calling test, so checks after the call
// still run.
void ExpectSvgParses(std::vector<WordShape> shapes, double width, double height) {
  std::string html;
  WordShapeHtml::AppendGeometry(html, shapes, width, height, false);
  ASSERT_NE(html.find("<svg"), std::string::npos) << html;
  // A picture fill stands between two SVG elements: the markup is a list of elements, parsed under one root.
  const std::string svg = "<div>" + html + "</div>";
  // A null result means that the markup is not well-formed. The options forbid network access and
  // silence the parser's own messages, so the failure text is the markup itself.
  xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << svg;
  // xmlFreeDoc accepts null, so the failing case needs no guard.
  xmlFreeDoc(doc);
}

TEST(DocBinaryDrawnShapesTest, ShapeContainerDecodesFieldByField) {
  // A triangle in a space of 21600 units a side. In the 100 x 50 box used below its corners land
  // on (0, 0), (100, 0) and (50, 50).
  const DocBytes vertices8 = BuildOfficeArtArray(3, 3, 8, Points32({0, 0, 21600, 0, 10800, 21600}));
  // 0x8000 does not fit a signed 16-bit value, and a brace list rejects narrowing, hence the
  // casts.
  const DocBytes segments = BuildOfficeArtArray(4, 4, 2, Points16({0x4000, 0x0002, static_cast<std::int16_t>(0x6001), static_cast<std::int16_t>(0x8000)}));
  // One element of 8 bytes. Its property entry states 8 instead of 14, the full size with the
  // header, and the record must still report 14.
  const DocBytes guides = BuildOfficeArtArray(1, 1, 8, Points16({0x2000, 0x0400, 5, 0}));
  // Stated lengths that leave out the 6-byte header are read with it; a short allocation drops the array.
  const DocBytes headerless = BuildOfficeArtArray(2, 2, 0xFFF0, Points16({1, 2, 3, 4}));
  // Three elements are counted but only two are allocated.
  const DocBytes short_alloc = BuildOfficeArtArray(3, 2, 4, Points16({1, 2, 3, 4, 5, 6}));
  // Complex data is stored in the order of the entries, so this list fixes the positions checked
  // below. The array to be dropped comes last, where it cannot shift the others. Rotation is 16.16
  // fixed point: 90 << 16 is 90 degrees.
  const DocBytes container = Shape(
      5, 4097,
      {{0x0004, 90 << 16},
       {0x0145, 0, vertices8},
       {0x0146, 0, segments},
       {0x0156, 0, guides, static_cast<std::uint32_t>(guides.size() - 6)},
       {0x0383, 0, headerless, 8},
       {0x00C0, 0, OfficeArtString(u"Hi")},
       {0x0197, 0, short_alloc}},
      std::array<std::int32_t, 4>{10, 20, 30, 40}, 0x40 | 0xA00);
  DocMemoryStream table(container);
  const auto [start, end] = ContentOf(container);
  const DocBinaryShapeRecord r = DocBinaryDrawnShapes::ReadShape(table, start, end);
  EXPECT_EQ(r.ShapeType, 5);
  EXPECT_EQ(r.ShapeId, 4097);
  EXPECT_EQ(r.Flags, 0xA40);
  EXPECT_EQ(r.ChildAnchor, (DocBinaryShapeRecord::Rect{10, 20, 30, 40}));
  EXPECT_FALSE(r.GroupRect);
  EXPECT_EQ(DocBinaryDrawnShapes::Rotation(r), 90);
  // A dropped array leaves no trace in either map, so a lookup cannot mistake it for a present but
  // empty one.
  EXPECT_FALSE(r.Properties.count(0x0197));
  EXPECT_FALSE(r.ComplexProperties.count(0x0197));
  // The complex data follows the FSP (16 bytes), the FOPT header and its 7 entries, in entry order.
  std::int64_t at = start + 16 + 8 + 7 * 6;
  // With start at 8 the first array is at 8 + 16 + 8 + 42 = 74. Each size includes the 6-byte
  // header: 30 bytes of vertices put the segments at 104, and 14 bytes of those put the guides at
  // 118.
  for (const auto& [number, size] : std::vector<std::pair<int, std::size_t>>{
           {0x0145, vertices8.size()}, {0x0146, segments.size()}, {0x0156, guides.size()},
           {0x0383, headerless.size()}}) {
    EXPECT_EQ(r.ComplexProperties.at(number), (DocBinaryShapeRecord::Complex{at, static_cast<std::int64_t>(size)}))
        << number;
    at += static_cast<std::int64_t>(size);
  }
  EXPECT_EQ(r.ComplexProperties.at(0x00C0).Position, at);
  EXPECT_EQ(DocBinaryDrawnShapes::ComplexString(table, r, 0x00C0), "Hi");
  const auto wrap = DocBinaryDrawnShapes::ReadArray(table, r, 0x0383);
  ASSERT_TRUE(wrap);
  EXPECT_EQ(wrap->Count, 2);
  // The element size is reported as stored. The 8 data bytes for two elements show that 0xFFF0 was
  // counted as 4 bytes each.
  EXPECT_EQ(wrap->ElementSize, 0xFFF0);
  EXPECT_EQ(wrap->Bytes, Points16({1, 2, 3, 4}));
  const auto paths = DocBinaryDrawnShapes::CustomGeometry(table, r, {}, 100, 50);
  ASSERT_TRUE(paths);
  ASSERT_FALSE(paths->empty());
  ASSERT_FALSE((*paths)[0].Subpaths.empty());
  const WordShapeSubpath& figure = (*paths)[0].Subpaths[0];
  EXPECT_EQ(figure.StartX, 0);
  EXPECT_EQ(figure.StartY, 0);
  // Only the two drawn lines are pinned down; a further segment that closes the figure would pass
  // as well.
  ASSERT_GE(figure.Segments.size(), 2u);
  EXPECT_DOUBLE_EQ(figure.Segments[0].X, 100);
  EXPECT_DOUBLE_EQ(figure.Segments[1].X, 50);
  EXPECT_DOUBLE_EQ(figure.Segments[1].Y, 50);
}

// Runs one vertex array per case through ReadShape and CustomGeometry in a 100 x 100 box, so a
// coordinate of 21600 becomes 100. A damaged array must give no geometry at all, not a partial
// path.
TEST(DocBinaryDrawnShapesTest, VertexSizesAndDamagedArrays) {
  struct Case {
    const char* name;
    DocBytes array;
    // The length written in the property entry; without it the builder's own default is used.
    std::optional<std::uint32_t> stated;
    std::uint16_t type;
    std::optional<double> second_x;  // the first segment's end, 100 x 100 box; none: no custom geometry
  };
  // The first two cases hold identical bytes and differ only in shape type: -10800 gives -50,
  // while for type 19 the same bits are 54736 and give about 253.4. The case with a stated length
  // of 1000 claims more bytes than its record holds.
  const std::vector<Case> cases = {
      {"16-bit signed", BuildOfficeArtArray(2, 2, 4, Points16({0, 0, -10800, 0})), std::nullopt, 5, -50},
      {"16-bit unsigned for an arc", BuildOfficeArtArray(2, 2, 4, Points16({0, 0, -10800, 0})), std::nullopt, 19,
       (65536 - 10800) * 100.0 / 21600},
      {"0xFFF0 is 4 bytes", BuildOfficeArtArray(2, 2, 0xFFF0, Points16({0, 0, 10800, 0})), std::nullopt, 5, 50},
      {"32-bit", BuildOfficeArtArray(2, 2, 8, Points32({0, 0, 21600, 0})), std::nullopt, 5, 100},
      {"past the record", BuildOfficeArtArray(2, 2, 8, Points32({0, 0, 21600, 0})), 1000, 5, std::nullopt},
      {"short allocation", BuildOfficeArtArray(2, 1, 8, Points32({0, 0, 21600, 0})), std::nullopt, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No segment array is given, so the path has to come from the points alone.
    const DocBytes container = Shape(c.type, 1, {{0x0145, 0, c.array, c.stated}});
    DocMemoryStream table(container);
    const auto [start, end] = ContentOf(container);
    const auto r = DocBinaryDrawnShapes::ReadShape(table, start, end);
    const auto paths = DocBinaryDrawnShapes::CustomGeometry(table, r, {}, 100, 100);
    if (!c.second_x) {
      EXPECT_FALSE(paths);
      continue;
    }
    // The checks run from the outside in, because the line after them dereferences each of these
    // levels.
    ASSERT_TRUE(paths && !paths->empty() && !(*paths)[0].Subpaths.empty());
    EXPECT_NEAR((*paths)[0].Subpaths[0].Segments.at(0).X, *c.second_x, 1e-9);
  }
}

TEST(DocBinaryDrawnShapesTest, GroupsPlaceChildrenInTheirSpaceToDepthSixteen) {
  // Level k is a group whose own shape has the space (0, 0, 1000, 1000) and whose child shape fills its lower
  // right quarter; a nested group fills the whole space.
  DocBytes nested;
  // Built from the inside out: level 17 is made first and every pass wraps the previous result, so
  // level 1 ends up outermost.
  for (int level = 17; level >= 1; --level) {
    // The group's own shape goes first, then the visible child, then the nested group. The ids 10k
    // and 10k + 1 keep all shapes distinct.
    std::vector<DocBytes> children = {
        GroupShape(level * 10, {0, 0, 1000, 1000}, std::array<std::int32_t, 4>{0, 0, 1000, 1000}),
        Shape(1, level * 10 + 1, {}, std::array<std::int32_t, 4>{500, 500, 1000, 1000})};
    if (!nested.empty()) children.push_back(nested);
    nested = BuildOfficeArtContainer(0xF003, children);
  }
  DocMemoryStream table(nested);
  const auto [start, end] = ContentOf(nested);
  const DocBinaryDrawing drawing = DocBinaryDrawnShapes::Read(
      table, start, end, true, WordPictureLayout{.WidthPt = 100, .HeightPt = 50}, nullptr, nullptr);
  ASSERT_EQ(drawing.Shapes.size(), 17u);  // the outermost group and 16 nested levels
  // 500 of 1000 units is half of the 100 x 50 box, giving 50 and 25. Each nested group fills its
  // parent's whole space, so the result is the same at every level, and an error in the mapping
  // would add up with depth.
  for (const WordShape& s : drawing.Shapes) {
    EXPECT_DOUBLE_EQ(s.LeftPt, 50);
    EXPECT_DOUBLE_EQ(s.TopPt, 25);
    EXPECT_DOUBLE_EQ(s.WidthPt, 50);
    EXPECT_DOUBLE_EQ(s.HeightPt, 25);
  }
  EXPECT_FALSE(drawing.IsPlainTextBox);
  EXPECT_FALSE(drawing.GrowsWithText);
  ExpectSvgParses(drawing.Shapes, 100, 50);

  // Without its own shape a group has nothing; a length past the end is cut there.
  const DocBytes ownerless = BuildOfficeArtContainer(0xF003, {BuildOfficeArtRecord(0xF00B, 0, {}),
                                                              Shape(1, 2, {})});
  DocMemoryStream t2(ownerless);
  EXPECT_TRUE(DocBinaryDrawnShapes::Read(t2, 8, static_cast<std::int64_t>(ownerless.size()), true, {}, nullptr,
                                         nullptr).Shapes.empty());
  DocBytes runaway = nested;
  // Bytes 4 to 7 of a record header hold its length. This sets the length of the first child
  // record, which starts at offset 8, to 0xFFFFFFFF.
  runaway[8 + 4] = runaway[8 + 5] = runaway[8 + 6] = runaway[8 + 7] = 0xFF;
  DocMemoryStream t3(runaway);
  // Only an upper bound is checked: the test asks that reading ends and invents no shapes, not
  // which ones survive the damage.
  EXPECT_LE(DocBinaryDrawnShapes::Read(t3, 8, static_cast<std::int64_t>(runaway.size()), true, {}, nullptr, nullptr)
                .Shapes.size(),
            17u);
}

TEST(DocBinaryDrawnShapesTest, WordArtTakesItsTextFontAndSize) {
  // The font size is 16.16 fixed point, so 48 << 16 is 48 pt. The Hebrew letters make sure that
  // the UTF-16 text comes out as UTF-8.
  const DocBytes art = Shape(136, 7, {{0x00FF, 0x40004000},
                                      {0x00C3, 48 << 16},
                                      {0x00C0, 0, OfficeArtString(u"\u05E9\u05DC\u05D5\u05DD")},
                                      {0x00C5, 0, OfficeArtString(u"David")}});
  DocMemoryStream table(art);
  const auto [start, end] = ContentOf(art);
  const DocBinaryShapeRecord r = DocBinaryDrawnShapes::ReadShape(table, start, end);
  // With no text box stories passed, the text can only come from the shape's own properties. The
  // range is then 0 to 0 and the literal carries the text.
  EXPECT_EQ(DocBinaryDrawnShapes::TextOf(table, r, nullptr),
            (DocBinaryShapeText{0, 0, "\u05E9\u05DC\u05D5\u05DD", "David", 48, std::nullopt}));
  const DocBinaryDrawing drawing =
      DocBinaryDrawnShapes::Read(table, start, end, false, {.WidthPt = 200, .HeightPt = 60}, nullptr, nullptr);
  ASSERT_EQ(drawing.Shapes.size(), 1u);
  EXPECT_TRUE(drawing.TextRanges.empty());
  // -1 means that the shape refers to no entry of TextRanges; WordArt keeps its text in
  // TextOnPaths instead.
  EXPECT_EQ(drawing.Shapes[0].TextIndex, -1);
  EXPECT_EQ(drawing.Shapes[0].FontFamily, "David");
  EXPECT_FALSE(drawing.Shapes[0].TextOnPaths.empty());
  ExpectSvgParses(drawing.Shapes, 200, 60);

  // No gtextSize: 36 pt. An empty text draws nothing.
  const DocBytes plain = Shape(136, 8, {{0x00FF, 0x40004000}, {0x00C0, 0, OfficeArtString(u"A")}});
  DocMemoryStream t2(plain);
  EXPECT_EQ(DocBinaryDrawnShapes::TextOf(t2, DocBinaryDrawnShapes::ReadShape(t2, 8, plain.size()), nullptr)->FontSizePt,
            36);
  const DocBytes empty = Shape(136, 9, {{0x00FF, 0x40004000}, {0x00C0, 0, OfficeArtString(u"")}});
  DocMemoryStream t3(empty);
  const auto nothing = DocBinaryDrawnShapes::Read(t3, 8, empty.size(), false, {.WidthPt = 10, .HeightPt = 10},
                                                  nullptr, nullptr);
  // The shape itself stays in the list. It just has neither paths nor text, so no outline is drawn
  // in place of the missing letters.
  ASSERT_EQ(nothing.Shapes.size(), 1u);
  EXPECT_EQ(nothing.Shapes[0].Paths, std::vector<WordShapePath>{});
  EXPECT_TRUE(nothing.Shapes[0].TextOnPaths.empty());
}

// Reads one shape per case and compares the resolved fill, line and width, first from the type's
// defaults and then from stated properties.
TEST(DocBinaryDrawnShapesTest, LinesFillsAndDefaults) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::vector<OfficeArtProperty> properties;
    std::optional<std::string> fill, line;
    double line_width;
    // Whether the fill is more than one flat colour. For such cases only the presence of FillColor
    // is compared, not its value.
    bool painted;
  };
  DocBytes stops;
  // Pairs of colour and 16.16 position: red at 0 and green at 65536, which is 1.0. The low byte of
  // a colour is red, so 0x0000FF becomes #ff0000.
  Append(stops, Points32({0x0000FF, 0, 0x00FF00, 65536}));
  // In a boolean property the high half says which bits of the low half count. 0x00100000 states
  // "not filled", while a bare 0x10 states nothing and the default of type 20 stands. Widths are
  // in EMU, 12700 to the point, so 25400 is 2 pt.
  const std::vector<Case> cases = {
      {"defaults", 1, {}, "#ffffff", "#000000", 0.75, false},
      {"picture frame: no line, no fill by default", 75, {}, std::nullopt, std::nullopt, 0.75, false},
      {"line: not filled by default", 20, {}, std::nullopt, "#000000", 0.75, false},
      {"use bits", 1, {{0x01BF, 0x00100000}, {0x01FF, 0x00080008}, {0x01CB, 25400}}, std::nullopt, "#000000", 2,
       false},
      {"no use bit: the type's default", 20, {{0x01BF, 0x10}}, std::nullopt, "#000000", 0.75, false},
      {"colours", 1, {{0x0181, 0x0000FF}, {0x01C0, 0x00FF00}}, "#ff0000", "#00ff00", 0.75, false},
      {"gradient", 1, {{0x0180, 7}, {0x0181, 0x0000FF}, {0x0183, 0xFF0000}}, "#ff0000", "#000000", 0.75, true},
      {"shade colours", 1, {{0x0180, 7}, {0x0197, 0, BuildOfficeArtArray(2, 2, 8, stops)}}, "#ffffff", "#000000",
       0.75, true},
      {"centre shade", 1, {{0x0180, 5}, {0x018F, 32768}, {0x0190, 32768}}, "#ffffff", "#000000", 0.75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DocBytes container = Shape(c.type, 1, c.properties);
    DocMemoryStream table(container);
    const auto d = DocBinaryDrawnShapes::Read(table, 8, container.size(), false, {.WidthPt = 40, .HeightPt = 20},
                                              nullptr, nullptr);
    ASSERT_EQ(d.Shapes.size(), 1u);
    const WordShape& s = d.Shapes[0];
    EXPECT_EQ(s.FillColor.has_value(), c.fill.has_value());
    if (c.fill && !c.painted) EXPECT_EQ(s.FillColor, c.fill);
    EXPECT_EQ(s.LineColor, c.line);
    EXPECT_DOUBLE_EQ(s.LineWidthPt, c.line_width);
    EXPECT_EQ(s.HasPaintedFill(), c.painted);
    ExpectSvgParses(d.Shapes, 40, 20);
  }
}

// Writes a whole document with six anchored drawings, at character positions 0 to 5, and reads
// each back through DocBinaryFloatingPictures, so that anchors, picture store, text box stories
// and group reading are tested together.
TEST(DocBinaryDrawnShapesTest, TextBoxesLineEndsAndTertiaryPosition) {
  DocWriter w;
  w.AddParagraph(u"Main");
  w.AddTextBox(u"Boxed text");
  DocBytes dib = Le32(40);  // an 8 x 8 one-bit pattern bitmap
  Append(dib, Le32(8));
  Append(dib, Le32(8));
  Append(dib, Le16(1));
  Append(dib, Le16(1));
  // The fields so far take 16 bytes; the rest of the 40-byte header is filled with zeros before
  // the palette follows.
  dib.resize(40, 0);
  Append(dib, Points32({0x000000, 0xFFFFFF}));
  // Bitmap rows are padded to 4 bytes, so each 8-pixel row takes a full 32-bit word. 0x55 and 0xAA
  // alternate to a checkerboard.
  for (int row = 0; row < 8; ++row) Append(dib, Points32({row % 2 ? 0xAA : 0x55}));
  const DocBytes png = BuildBlip(0x6E0, {0x89, 'P', 'N', 'G'});
  const DocBytes dib_blip = BuildBlip(0x7A8, dib);
  // The fill property 0x0186 refers to this store by position counted from 1: the PNG is 1 and the
  // bitmap is 2.
  const DocBytes bstore = BuildOfficeArtContainer(
      0xF001, {BuildFbse(png, static_cast<std::uint32_t>(png.size())),
               BuildFbse(dib_blip, static_cast<std::uint32_t>(dib_blip.size()))});
  // One shape for each of the positions 0 to 4: a text box that grows with its text, a rotated
  // one, a line with two ends, a picture fill and a pattern fill. The text boxes all carry the
  // same link, 0x00010000.
  const std::vector<DocBytes> shapes = {
      Shape(202, 1025, {{0x0080, 0x00010000}, {0x00BF, 0x00020002}}),
      Shape(202, 1026, {{0x0080, 0x00010000}, {0x0004, 90 << 16}}),
      Shape(20, 1027, {{0x01D1, 1}, {0x01D0, 2}, {0x01D4, 2}}),
      Shape(1, 1028, {{0x0180, 3}, {0x0186, 1}}),
      Shape(1, 1029, {{0x0180, 1}, {0x0186, 2}, {0x0181, 0x0000FF}}),
  };
  DocBytes group_children = {};
  // Assembled by hand rather than with GroupShape because it also needs the 0xF122 property table,
  // which holds the horizontal position.
  const DocBytes own = BuildOfficeArtContainer(
      0xF004, {BuildAnchorRecord(0xF009, 0, 0, 100, 100), BuildFsp(0, 1030, 0x201), BuildFopt({{0x038F, 3}}, 0xF122)});
  std::vector<DocBytes> in_group = {own, Shape(202, 1031, {{0x0080, 0x00010000}}, std::array<std::int32_t, 4>{0, 0, 50, 50}),
                                    Shape(136, 1032, {{0x00FF, 0x40004000}, {0x00C0, 0, OfficeArtString(u"Art")}},
                                          std::array<std::int32_t, 4>{50, 50, 100, 100})};
  // Shape 1024 leads the drawing as the top group's own shape. No anchor names it, so it must not
  // turn up as a drawing.
  std::vector<DocBytes> dg_children = {BuildOfficeArtContainer(0xF004, {BuildFsp(0, 1024, 5)})};
  for (const DocBytes& s : shapes) dg_children.push_back(s);
  dg_children.push_back(BuildOfficeArtContainer(0xF003, in_group));
  DocBytes dgg = BuildOfficeArtContainer(0xF000, {bstore});
  // One byte stands between the drawing group and the drawing container, and the reader has to
  // step over it to find the shapes.
  dgg.push_back(0);
  Append(dgg, BuildOfficeArtContainer(0xF002, {BuildOfficeArtContainer(0xF003, dg_children)}));
  std::vector<DocBytes> fspas;
  std::vector<std::int32_t> cps;
  // A group is anchored by the id of its own shape, here 1030, and not by those of its children.
  // Each anchor is 2000 x 1000 twips, which is 100 x 50 pt.
  for (std::int32_t spid : {1025, 1026, 1027, 1028, 1029, 1030}) {
    fspas.push_back(BuildFspa(spid, 0, 0, 2000, 1000, FspaFlags(0, 0, 2, 0)));
    // The size is taken before the push, so the anchors stand at positions 0, 1, 2 and so on.
    cps.push_back(static_cast<std::int32_t>(cps.size()));
  }
  // A PLC has one position more than it has data elements; this one closes the last range.
  cps.push_back(100);
  w.table_extras[kFibDggInfo] = dgg;
  w.table_extras[kFibPlcSpaMom] = BuildPlc(cps, fspas);
  DocMemoryStream file(w.Build());
  DocBinaryContainer c(file);
  DocBinaryPieceTable pieces(c.WordDocumentStream(), c.TableStream(), c.Fib());
  DocBinaryTextBoxStories stories(c.TableStream(), c.Fib(), false);
  DocBinaryFloatingPictures pictures(c.TableStream(), c.WordDocumentStream(), nullptr, c.Fib().PlcSpaMom(),
                                     c.Fib().DggInfo(), &stories);

  const auto box = pictures.Drawing(0);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->IsPlainTextBox);
  EXPECT_TRUE(box->GrowsWithText);
  ASSERT_EQ(box->TextRanges.size(), 1u);
  EXPECT_EQ(box->Shapes[0].TextIndex, 0);
  EXPECT_TRUE(box->Shapes[0].TextStyle.AutoHeight);
  // The shape states no inset, so this is the default, about 7.09 pt.
  EXPECT_DOUBLE_EQ(box->Shapes[0].TextStyle.InsetLeftPt, 90000.0 / 12700);
  // The range can be passed straight to the piece table, so its positions count through the whole
  // document and not from the start of the story.
  EXPECT_EQ(pieces.ReadText(box->TextRanges[0].Start, box->TextRanges[0].End), u"Boxed text");
  // A text box is a drawing but no picture, so the picture lookup at the same position finds
  // nothing.
  EXPECT_FALSE(pictures.At(0));

  const auto turned = pictures.Drawing(1);
  ASSERT_TRUE(turned);
  // Rotation alone rules out the plain text box treatment; the link to the text is the same kind
  // as in the first shape.
  EXPECT_FALSE(turned->IsPlainTextBox);
  EXPECT_EQ(turned->Shapes[0].Rotation, 90);

  const auto arrow = pictures.Drawing(2);
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->Shapes[0].EndArrow.Type, WordLineEndType::Triangle);
  EXPECT_EQ(arrow->Shapes[0].StartArrow.Type, WordLineEndType::Stealth);
  EXPECT_EQ(arrow->Shapes[0].EndArrow.Width, 2);
  EXPECT_TRUE(arrow->Shapes[0].EndMarker);

  const auto picture_fill = pictures.Drawing(3);
  ASSERT_TRUE(picture_fill);
  EXPECT_EQ(picture_fill->Shapes[0].FillPictureId, "sf1");
  EXPECT_EQ(pictures.Read("sf1")->ContentType, "image/png");
  const auto pattern = pictures.Drawing(4);
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->Shapes[0].HasPaintedFill());
  // The pattern is painted from its bitmap, so it offers no picture id for a caller to load.
  EXPECT_FALSE(pattern->Shapes[0].FillPictureId);
  EXPECT_FALSE(pictures.Read("sf2"));  // a DIB is not a picture

  const auto group = pictures.Drawing(5);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->Layout.Side, WordPictureSide::Right);  // posh 3 of the tertiary table
  ASSERT_EQ(group->Shapes.size(), 2u);
  // The index counts within this drawing's own TextRanges, so it starts again at 0 for each
  // drawing.
  EXPECT_EQ(group->Shapes[0].TextIndex, 0);
  EXPECT_EQ(group->Shapes[1].TextIndex, -1);
  // The child starts at 50 of 100 units both ways; in the 100 x 50 pt anchor that is 50 pt across
  // and 25 pt down.
  EXPECT_DOUBLE_EQ(group->Shapes[1].LeftPt, 50);
  EXPECT_DOUBLE_EQ(group->Shapes[1].TopPt, 25);

  std::vector<WordShape> all;
  for (int cp = 0; cp < 6; ++cp) {
    // The drawing is held here: a loop over a member of the returned temporary would read a destroyed value.
    const auto drawing = pictures.Drawing(cp);
    for (const WordShape& s : drawing->Shapes) all.push_back(s);
  }
  ExpectSvgParses(all, 100, 50);

  // Search sees the story ranges and WordArt literals of every anchored shape, the group's included.
  const auto texts = pictures.TextRangesIn(0, 6);
  // Two single text boxes, then the group's text box and its WordArt, in anchor order.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], box->TextRanges[0]);
  EXPECT_EQ(texts[3].Literal, "Art");
  // Positions 3 and 4 hold only filled shapes. The group at 5 has text, so the empty result also
  // shows that the end is exclusive.
  EXPECT_EQ(pictures.TextRangesIn(3, 5).size(), 0u);
}

}  // namespace
}  // namespace orv::viewer
