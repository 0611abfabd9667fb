// Inline and floating pictures: PICFs, the drawing content's blip store and shape index, anchors and their
// layouts, and picture bytes read back by id.
#include <gtest/gtest.h>

#include "testing/doc/doc_drawing_writer.h"
#include "testing/doc/doc_structures.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_pictures.h"
#include "viewer/doc/doc_memory_stream.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer {
namespace {

using namespace orv::testing;

// Locate goes by the record instance and does not parse the image, so a few bytes are enough. The
// zero inside shows that the stored length, not a terminator, ends the data.
const DocBytes kPng = {0x89, 'P', 'N', 'G', 1, 2, 3, 0, 0xFF};
const DocBytes kJpeg = {0xFF, 0xD8, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Each case builds one PICF with its drawing records, then checks Locate and Read against each
// other: both must succeed or both must give none.
TEST(DocBinaryPicturesTest, InlinePicturesAreLocatedAndReadBackExactly) {
  struct Case {
    const char* name;
    DocPicf picf;
    std::uint16_t instance;
    DocBytes image;
    // None here means that the picture must be refused; the sizes are then not looked at.
    std::optional<std::string> content_type;
    double width, height;
  };
  // The width is 2880 * 500 / 1000 / 20 = 72 points and the height 1440 * 1000 / 1000 / 20 = 72,
  // so swapped scales would show up.
  DocPicf wide{.dxa_goal = 2880, .dya_goal = 1440, .mx = 500, .my = 1000};
  // The width is 2000 - 500 - 500 = 1000 twips, or 50 points. The top crop exceeds the height,
  // 2000 - 2500 = -500, so the height is held at 1 twip, or 0.05 points.
  DocPicf cropped{.dxa_goal = 2000, .dya_goal = 2000, .crop_left = 500, .crop_top = 2500, .crop_right = 500};
  // The name lies between the picture header and the shape container, so the container is found
  // only if the name is skipped.
  DocPicf linked{.mm = 0x66, .linked_name = "C:\\pictures\\tree.jpg"};
  DocPicf metafile{.mm = 0x08};
  // The odd instance 0x46B puts a second UID before the image; a reader that skipped only one
  // would return 16 UID bytes too many.
  const std::vector<Case> cases = {
      {"png, one uid", wide, 0x6E0, kPng, "image/png", 72, 72},
      {"jpeg, two uids, cropped", cropped, 0x46B, kJpeg, "image/jpeg", 50, 0.05},
      {"linked file name", linked, 0x6E2, kJpeg, "image/jpeg", 72, 72},
      {"emf is not a picture", wide, 0x3D4, kPng, std::nullopt, 0, 0},
      {"dib is not a picture", wide, 0x7A8, kPng, std::nullopt, 0, 0},
      {"other mapping mode", metafile, 0x6E0, kPng, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture starts at offset 13, not 0, so an offset taken from the start of the stream
    // instead of from the PICF would fail.
    DocBytes data(13, 0);
    const std::int64_t location = static_cast<std::int64_t>(data.size());
    Append(data, BuildInlinePicture(c.picf, c.instance, c.image));
    DocMemoryStream stream(data);
    DocBinaryPictures pictures(&stream);
    const auto located = pictures.Locate(location);
    const auto picture = pictures.Read(location);
    if (!c.content_type) {
      EXPECT_FALSE(located);
      EXPECT_FALSE(picture);
      continue;
    }
    ASSERT_TRUE(located);
    EXPECT_DOUBLE_EQ(located->WidthPt, c.width);
    EXPECT_DOUBLE_EQ(located->HeightPt, c.height);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->ContentType, *c.content_type);
    EXPECT_EQ(picture->Bytes, c.image);
  }
}

// Every damaged copy differs from one good picture in a single place, so each failure can be put
// down to that change.
TEST(DocBinaryPicturesTest, DamagedOrMisplacedPicturesGiveNone) {
  DocBytes data = BuildInlinePicture({}, 0x6E0, kPng);
  const std::size_t size = data.size();
  const auto read = [](DocBytes bytes, std::int64_t location) {
    // The reader keeps only a pointer to the stream, so the stream is a named local that lives
    // through the call.
    DocMemoryStream stream(std::move(bytes));
    return DocBinaryPictures(&stream).Read(location);
  };
  // The unchanged bytes must read well, or the failures below would prove nothing.
  EXPECT_TRUE(read(data, 0));
  EXPECT_FALSE(DocBinaryPictures(nullptr).Read(0));
  // Location 1 reads the header one byte out of step. The two huge values lie far past the end,
  // and adding the 68 header bytes to the last one would overflow 64 bits.
  for (std::int64_t location : {std::int64_t{-1}, std::int64_t{-68}, std::int64_t{1}, std::int64_t{1} << 62,
                                std::numeric_limits<std::int64_t>::max() - 10}) {
    EXPECT_FALSE(read(data, location)) << location;
  }
  DocBytes cut(data.begin(), data.end() - 1);  // lcb past the stream
  EXPECT_FALSE(read(cut, 0));
  DocBytes huge_lcb = data;
  // As an unsigned value this lcb is 4294967295, far past the end of the stream; read as signed it
  // would be -1.
  huge_lcb[0] = huge_lcb[1] = huge_lcb[2] = huge_lcb[3] = 0xFF;
  EXPECT_FALSE(read(huge_lcb, 0));
  DocBytes no_container = data;
  // The header is 68 bytes and a record's type starts 2 bytes into the record, so this turns type
  // 0xF004 into 0xF005.
  no_container[68 + 2] = 0x05;  // the shape container's type
  EXPECT_FALSE(read(no_container, 0));
  DocBytes blip_past_end = data;
  // Counting back from the end come the image, 17 bytes of UID and tag, and the 4-byte length. Its
  // low byte goes from 17 + 9 = 26 to 240, which runs past the stream.
  blip_past_end[size - kPng.size() - 17 - 4] = 0xF0;  // the blip's length
  EXPECT_FALSE(read(blip_past_end, 0));
}

// A table stream with a drawing group (its blip store) and drawings, the Data and WordDocument streams that hold
// delayed blips, and an anchor PLC.
struct Drawing {
  // The padding keeps offset 0 out of use and differs between the streams, so the delayed blips
  // lie at offset 3 in Data and 5 in WordDocument, and neither offset fits the other stream.
  DocBytes table = DocBytes(8, 0);
  DocBytes data = DocBytes(3, 0);
  DocBytes word_document = DocBytes(5, 0);
  DocBinarySpan dgg;
  DocBinarySpan anchors;
};

// Property 0x0104 is the 1-based index of the picture in the blip store. It goes in front of the
// extra properties.
DocBytes PictureShape(std::int32_t spid, std::int32_t pib, std::vector<OfficeArtProperty> more = {}) {
  more.insert(more.begin(), OfficeArtProperty{0x0104, pib});
  return BuildOfficeArtContainer(0xF004, {BuildFsp(75, spid, 0xA00), BuildFopt(more)});
}

// Builds one document's drawing content for the tests below: a store of five entries, a main
// drawing with shapes 1024 to 1030 and the extra shapes, a second drawing with 2048 and 2049, and
// a third that must not be reached. The caller gives one anchor CP more than there are entries, as
// a PLC needs, or leaves both lists empty.
Drawing MakeDrawing(const std::vector<DocBytes>& anchor_entries, const std::vector<std::int32_t>& anchor_cps,
                    std::vector<DocBytes> extra_shapes = {}) {
  Drawing d;
  const std::uint32_t data_at = static_cast<std::uint32_t>(d.data.size());
  // The blips are appended after their offsets are taken, since the store entries below point at
  // these offsets.
  Append(d.data, BuildBlip(0x46A, kJpeg));
  const std::uint32_t wd_at = static_cast<std::uint32_t>(d.word_document.size());
  Append(d.word_document, BuildBlip(0x6E1, kPng));
  const DocBytes png = BuildBlip(0x6E0, kPng);
  const DocBytes bstore = BuildOfficeArtContainer(
      0xF001, {BuildFbse(png, static_cast<std::uint32_t>(png.size())),  // 1: in the table stream
               BuildFbse({}, 100, data_at),                             // 2: delayed into Data
               BuildFbse({}, 100, wd_at),                               // 3: delayed into WordDocument
               BuildFbse(BuildBlip(0x3D4, kPng), 40),                   // 4: EMF
               BuildOfficeArtRecord(0xF00B, 0, {})});                   // 5: not an entry
  // Shape 1024 is the group's own shape and has no picture. 1028 points at the EMF, 1029 has a
  // text box property besides its picture, and 1030 points at entry 9 of a store with five.
  std::vector<DocBytes> shapes = {BuildOfficeArtContainer(0xF004, {BuildFsp(0, 1024, 5)}),
                                  PictureShape(1025, 1), PictureShape(1026, 2), PictureShape(1027, 3),
                                  PictureShape(1028, 4), PictureShape(1029, 1, {{0x0080, 0x10000}}),
                                  PictureShape(1030, 9)};
  for (DocBytes& shape : extra_shapes) shapes.push_back(std::move(shape));
  const DocBytes group = BuildOfficeArtContainer(0xF003, shapes);
  DocBytes content = BuildOfficeArtContainer(0xF000, {BuildOfficeArtRecord(0xF006, 0, DocBytes(16, 0)), bstore});
  // One byte stands before each drawing container, so the reader must step over it to find the
  // next header.
  content.push_back(0);  // dgglbl
  Append(content, BuildOfficeArtContainer(0xF002, {BuildOfficeArtRecord(0xF008, 1, DocBytes(8, 0)), group}));
  content.push_back(1);
  Append(content, BuildOfficeArtContainer(0xF002, {BuildOfficeArtContainer(
                                                       0xF003, {BuildOfficeArtContainer(0xF004, {BuildFsp(0, 2048, 5)}),
                                                                PictureShape(2049, 1)})}));
  content.push_back(2);
  content.push_back(2);  // a stray byte: the drawing list ends here
  // With the extra byte in front, the reader looks for this container's header one byte too early
  // and finds no drawing, so shape 3049 stays unknown.
  Append(content, BuildOfficeArtContainer(0xF002, {PictureShape(3049, 1)}));
  // The span starts at 8, after the table's padding, and the anchor PLC follows straight after the
  // content.
  d.dgg = {static_cast<std::uint32_t>(d.table.size()), static_cast<std::uint32_t>(content.size())};
  Append(d.table, content);
  const DocBytes plc = BuildPlc(anchor_cps, anchor_entries);
  d.anchors = {static_cast<std::uint32_t>(d.table.size()), static_cast<std::uint32_t>(plc.size())};
  Append(d.table, plc);
  return d;
}

// The streams are declared before the pictures because members are built in order of declaration
// and the pictures are given these very streams. Moving pictures up would hand over streams that
// do not exist yet.
struct Opened {
  DocMemoryStream table, word_document, data;
  DocBinaryFloatingPictures pictures;
  explicit Opened(const Drawing& d)
      : table(d.table), word_document(d.word_document), data(d.data),
        pictures(table, word_document, &data, d.anchors, d.dgg, nullptr) {}
};

// An id is "s" with a shape id or "sf" with a store index. Both ways must reach blips in the
// table, Data and WordDocument streams.
TEST(DocBinaryFloatingPicturesTest, PicturesReadBackByIdFromEveryStream) {
  Opened o(MakeDrawing({}, {}));
  // The count covers all five store entries, the EMF and the record that is no entry included.
  // Dropping those would shift the indexes that shapes refer to.
  EXPECT_EQ(o.pictures.BlipCount(), 5u);
  // The malformed ids at the end must give none rather than a near match: no sign, no missing
  // prefix or number, and no number too large for a shape id.
  const std::vector<std::pair<std::string, std::optional<WordDocumentPicture>>> cases = {
      {"s1025", WordDocumentPicture{"image/png", kPng}},   {"s1026", WordDocumentPicture{"image/jpeg", kJpeg}},
      {"s1027", WordDocumentPicture{"image/png", kPng}},   {"s2049", WordDocumentPicture{"image/png", kPng}},
      {"sf1", WordDocumentPicture{"image/png", kPng}},     {"sf2", WordDocumentPicture{"image/jpeg", kJpeg}},
      {"s1028", std::nullopt},  // EMF
      {"s1030", std::nullopt},  // pib past the store
      {"s3049", std::nullopt},  // after the stray byte
      {"s1024", std::nullopt},  // no pib
      {"sf0", std::nullopt},    {"sf4", std::nullopt},   {"sf5", std::nullopt},  {"sf6", std::nullopt},
      {"sf-1", std::nullopt},   {"sf", std::nullopt},    {"s", std::nullopt},    {"sx", std::nullopt},
      {"s+1025", std::nullopt}, {"s99999999999", std::nullopt}, {"1025", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(o.pictures.Read(id), expected) << id;
  EXPECT_EQ(o.pictures.FillPictureId(2), "sf2");
  // Entry 4 is in the store, but an EMF cannot be shown, so it gets no id.
  EXPECT_FALSE(o.pictures.FillPictureId(4));
  ASSERT_TRUE(o.pictures.ContainerOf(1024));
  EXPECT_TRUE(o.pictures.ContainerOf(1024)->IsGroup);
  EXPECT_FALSE(o.pictures.ContainerOf(1025)->IsGroup);
}

// Each row is one anchor of the same shape, so only the flags can change the layout.
TEST(DocBinaryFloatingPicturesTest, AnchorsGiveWrapSideAndOffsets) {
  struct Case {
    int bx, wr, wrk;
    bool rca;
    WordPictureWrap wrap;
    WordPictureSide side;
    WordPictureTextSides text_sides;
    double offset;
    WordPictureOffsetOrigin origin;
  };
  using W = WordPictureWrap;
  using S = WordPictureSide;
  using T = WordPictureTextSides;
  using O = WordPictureOffsetOrigin;
  // A wrk of 1 leaves text on the left only, so the picture goes to the right with offset 0. It
  // has no effect when wr is 3, where text does not wrap. Either bx 1 or the rca flag makes the
  // page the origin. Wraps 4 and 5 end as square here, as shape 1025 has no wrap polygon.
  const std::vector<Case> cases = {
      {0, 0, 0, false, W::Square, S::Left, T::Both, 36, O::Column},
      {1, 1, 0, false, W::TopAndBottom, S::Left, T::Both, 36, O::Page},
      {0, 2, 0, true, W::Square, S::Left, T::Both, 36, O::Page},
      {0, 2, 1, false, W::Square, S::Right, T::LeftOnly, 0, O::Column},
      {2, 2, 2, false, W::Square, S::Left, T::RightOnly, 36, O::Column},
      {0, 2, 3, false, W::Square, S::Left, T::Both, 36, O::Column},
      {0, 3, 1, false, W::None, S::Left, T::Both, 36, O::Column},
      {0, 4, 1, false, W::Square, S::Right, T::LeftOnly, 0, O::Column},
      {0, 4, 2, false, W::Square, S::Left, T::RightOnly, 36, O::Column},
      {0, 5, 0, false, W::Square, S::Left, T::Both, 36, O::Column},
  };
  std::vector<DocBytes> entries;
  std::vector<std::int32_t> cps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rectangle runs from 720 to 2160 twips across and 100 to 1540 down, so both sides are
    // 1440 twips or 72 points, and the left edge gives the offset 720 / 20 = 36.
    entries.push_back(BuildFspa(1025, 720, 100, 2160, 1540, FspaFlags(cases[i].bx, 0, cases[i].wr, cases[i].wrk,
                                                                     cases[i].rca)));
    cps.push_back(static_cast<std::int32_t>(10 * i));
  }
  // A PLC has one CP more than it has entries; this one only closes the last range.
  cps.push_back(1000);
  Opened o(MakeDrawing(entries, cps));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const auto at = o.pictures.At(static_cast<std::int32_t>(10 * i));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first, "s1025");
    const WordPictureLayout expected{.WidthPt = 72, .HeightPt = 72, .Wrap = c.wrap, .Side = c.side,
                                     .OffsetPt = c.offset, .TextSides = c.text_sides, .OffsetOrigin = c.origin};
    EXPECT_EQ(at->second, expected) << at->second.ToString();
  }
  // CP 5 lies between the anchors at 0 and 10, so a lookup must match the CP exactly and not the
  // range around it.
  EXPECT_FALSE(o.pictures.At(5));
  EXPECT_FALSE(o.pictures.At(1000));  // the PLC's last CP is no anchor
}

// The colour effects of a picture's shape properties, as the office suite's .doc export writes its colour modes.
TEST(DocBinaryPicturesTest, PictureEffectsBecomeCssFilters) {
  const auto css = [](const std::vector<OfficeArtProperty>& properties) {
    // The property array starts after the 8-byte record header, which EffectFilterCss does not
    // expect.
    const DocBytes fopt = BuildFopt(properties);
    return DocBinaryPictures::EffectFilterCss(DocBytes(fopt.begin() + 8, fopt.end()));
  };
  // A shape with only a picture index has no effect, so no filter is written.
  EXPECT_EQ(css({{0x0104, 1}}), "");
  EXPECT_EQ(css({{0x013F, 0x00040004}}), "grayscale(1)");
  EXPECT_EQ(css({{0x013F, 0x00060006}}), "grayscale(1) contrast(100)");  // black and white
  EXPECT_EQ(css({{0x013F, 0x00000004}}), "grayscale(1)");  // a file without the flags' use bits
  EXPECT_EQ(css({{0x013F, 0x00040000}}), "");               // the use bit of a flag that is off
  // Washout (contrast 30%, brightness +35%): x becomes 0.3 x + 0.7.
  EXPECT_EQ(css({{0x0108, 0x4CCC}, {0x0109, 0x596A}}), "contrast(0.177) brightness(1.699)");
  // 0x10000 stands for 1, so 0x20000 doubles the contrast.
  EXPECT_EQ(css({{0x0108, 0x20000}}), "contrast(2)");
  // The value is -0x4000, a quarter of 0x10000 below zero, so x should become x - 0.25. CSS
  // contrast(2) gives 2x - 0.5, and brightness(0.5) halves that to x - 0.25.
  EXPECT_EQ(css({{0x0109, static_cast<std::int32_t>(0xFFFFC000)}}), "contrast(2) brightness(0.5)");

  // An inline picture and a floating one carry their filter to the HTML.
  const DocBytes blip = BuildBlip(0x6E0, kPng);
  // The filter comes from the shape container and the image from the store entry after it, so
  // Locate has to read both.
  DocBytes office_art = BuildOfficeArtContainer(
      0xF004, {BuildFsp(75, 1025, 0xA00), BuildFopt({{0x0104, 1}, {0x013F, 0x00040004}})});
  Append(office_art, BuildFbse(blip, static_cast<std::uint32_t>(blip.size())));
  DocMemoryStream data(BuildPicf({}, office_art));
  const auto inline_picture = DocBinaryPictures(&data).Locate(0);
  ASSERT_TRUE(inline_picture);
  EXPECT_EQ(inline_picture->FilterCss, "grayscale(1)");
  // The contrast 0x8000 is half of 0x10000, hence contrast(0.5). The new shape 1031 is used so
  // that the shared shapes keep no effect.
  Opened o(MakeDrawing({BuildFspa(1031, 0, 0, 1440, 1440, FspaFlags(0, 0, 3, 0))}, {0, 100},
                       {PictureShape(1031, 1, {{0x0108, 0x8000}})}));
  const auto floating = o.pictures.At(0);
  ASSERT_TRUE(floating);
  EXPECT_EQ(floating->second.FilterCss, "contrast(0.5)");
  std::string html;
  WordPictureHtml::Append(html, floating->second, floating->first);
  EXPECT_NE(html.find("filter:contrast(0.5);"), std::string::npos) << html;
}

TEST(DocBinaryFloatingPicturesTest, TightWrapTakesTheWrapPolygonAndTertiaryPoshTheSide) {
  DocBytes polygon;
  // The eight values are four corner points, with 21600 standing for the full width or height of
  // the picture.
  for (std::int16_t v : {0, 0, 21600, 0, 21600, 21600, 0, 21600}) Append(polygon, Le16(static_cast<std::uint16_t>(v)));
  const DocBytes tight = BuildOfficeArtContainer(
      0xF004, {BuildFsp(75, 1100, 0xA00),
               BuildFopt({{0x0104, 1}, {0x0383, 0, BuildOfficeArtArray(4, 4, 0xFFF0, polygon)}})});
  const DocBytes centred = BuildOfficeArtContainer(
      0xF004, {BuildFsp(75, 1101, 0xA00), BuildFopt({{0x0104, 1}}), BuildFopt({{0x038F, 2}}, 0xF122)});
  // Shape 1101 is anchored 200 twips, or 10 points, from the left, so that the centring below has
  // an offset to override.
  Opened o(MakeDrawing({BuildFspa(1100, 0, 0, 1440, 720, FspaFlags(0, 0, 4, 0)),
                        BuildFspa(1101, 200, 0, 1440, 720, FspaFlags(0, 0, 0, 0)),
                        BuildFspa(1029, 0, 0, 1440, 720, FspaFlags(0, 0, 0, 0))},
                       {0, 1, 2, 3}, {tight, centred}));
  const auto tight_at = o.pictures.At(0);
  ASSERT_TRUE(tight_at);
  ASSERT_TRUE(tight_at->second.Contour);
  // The rectangle is 1440 by 720 twips, so 21600 becomes 72 points across and 36 down.
  const std::vector<WordPoint> expected = {{0, 0}, {72, 0}, {72, 36}, {0, 36}};
  EXPECT_EQ(tight_at->second.Contour->at(0), expected);
  const auto centred_at = o.pictures.At(1);
  ASSERT_TRUE(centred_at);
  EXPECT_EQ(centred_at->second.Side, WordPictureSide::Center);
  // A centred picture drops the 10 points from its anchor.
  EXPECT_EQ(centred_at->second.OffsetPt, 0);
  // A picture with a text box is a drawing.
  EXPECT_FALSE(o.pictures.At(2));
  // At refuses shape 1029 for its text box, and Drawing returns it instead, as one picture shape
  // with the same kind of id.
  const auto drawing = o.pictures.Drawing(2);
  ASSERT_TRUE(drawing);
  ASSERT_EQ(drawing->Shapes.size(), 1u);
  EXPECT_EQ(drawing->Shapes[0].Kind, WordShapeKind::Picture);
  EXPECT_EQ(drawing->Shapes[0].PictureId, "s1029");
}

// Each part breaks one span or length and checks that whatever does not depend on it still works.
TEST(DocBinaryFloatingPicturesTest, DamagedDrawingContentYieldsNothingAndStops) {
  Drawing d = MakeDrawing({BuildFspa(1025, 0, 0, 1440, 1440, 0)}, {7, 8});
  // The drawing group's length runs past the content: its blip store is read, no drawing follows it.
  Drawing damaged = d;
  // Bytes 4 to 7 of the first record header are its length.
  for (std::size_t i = 4; i < 8; ++i) damaged.table[d.dgg.Fc + i] = 0xFF;
  {
    Opened o(damaged);
    EXPECT_EQ(o.pictures.BlipCount(), 5u);
    EXPECT_FALSE(o.pictures.Read("s1025"));
    // Anchors come from their own PLC, so damage to the drawing content must not hide them.
    EXPECT_EQ(o.pictures.Fspa(7)->Spid, 1025);
  }
  Drawing short_plc = d;
  // One anchor takes two 4-byte CPs and a 26-byte entry, 34 bytes in all, so 33 does not hold a
  // whole one.
  short_plc.anchors.Lcb = 33;
  Opened o(short_plc);
  EXPECT_FALSE(o.pictures.Fspa(7));
  EXPECT_TRUE(o.pictures.AnchorCps().empty());
  Drawing beyond = d;
  // A length past the end of the table stream is cut to what is there, so the pictures still read;
  // a start past the end leaves nothing to read, so the anchors are gone.
  beyond.dgg.Lcb = 0xFFFFFFF0;
  beyond.anchors.Fc = 0xFFFFFFF0;
  Opened far(beyond);
  EXPECT_TRUE(far.pictures.Read("s1025"));
  EXPECT_FALSE(far.pictures.Fspa(7));
}

}  // namespace
}  // namespace orv::viewer
