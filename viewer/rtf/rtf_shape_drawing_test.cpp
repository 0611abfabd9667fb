/*
 * Checks how RtfShapeDrawing turns an RtfShapePlacement into HTML and SVG, from the choice of form
 * down to colours, geometry, fills and WordArt text. All tests but the last build a placement with
 * Shape(), which sets the box and feeds SetProperty, and then call the drawing functions directly
 * or read the WordShape records that Collect appends. The last test goes the whole way: Draw()
 * runs RtfParser over RTF text, and DrawingSink gathers a shape's text and draws the shape when it
 * ends. Picture ids come from a counter made by Ids(), so an expected id depends on how often that
 * one callback was used.
 */
#include "viewer/rtf/rtf_shape_drawing.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "base/utf.h"
#include "testing/rtf/rtf_memory_stream.h"
#include "testing/rtf/rtf_recording_sink.h"
#include "testing/rtf/rtf_test_writer.h"
#include "viewer/rtf/rtf_document_tables.h"
#include "viewer/rtf/rtf_parser.h"


namespace orv::viewer {
namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// A shape of width x height points at the origin with the given properties.
std::unique_ptr<RtfShapePlacement> Shape(double widthPt, double heightPt, const Props& props = {}) {
  // Twips are twentieths of a point, so Shape(100, 50) stores Right 2000 and Bottom 1000 while
  // Left and Top stay 0. The casts cut off any fraction of a twip.
  auto p = std::make_unique<RtfShapePlacement>();
  p->Right = static_cast<std::int32_t>(widthPt * 20);
  p->Bottom = static_cast<std::int32_t>(heightPt * 20);
  // Values take the same route as those of a document: they are raw strings, and a misspelt name
  // is silently ignored, which would leave the default in place.
  for (const auto& [name, value] : props) p->SetProperty(name, value);
  return p;
}

RtfShapeDrawing::PictureIdOf Ids() {
  // The counter is shared because a std::function may be copied: its copies go on counting
  // together, while a new call of Ids() starts again at "7:0".
  auto counter = std::make_shared<int>(0);
  return [counter](const RtfPicture&) { return std::optional<std::string>("7:" + std::to_string((*counter)++)); };
}

std::string Drawing(const RtfShapePlacement& p) {
  std::string out;
  RtfShapeDrawing::AppendDrawing(out, p, 400, 0, Ids());
  return out;
}

TEST(RtfShapeDrawingTest, SimpleTextBoxAndItsTurnedTwin) {
  auto box = Shape(100, 50);
  box->HasText = true;
  box->TextHtml = "<p>hello</p>";
  // An upright box with text and no special geometry can be a plain HTML box; the rotation set
  // further down is enough to turn the same shape into an SVG drawing.
  EXPECT_EQ(RtfShapeDrawing::FormOf(*box), RtfShapeDrawing::Form::TextBox);
  std::string out;
  RtfShapeDrawing::AppendTextBox(out, *box, 400, 0);
  EXPECT_NE(out.find("class=\"text-box\""), std::string::npos) << out;
  // No dxTextLeft, dyTextTop or their partners are set, so these are the default insets: 3.6
  // points above and below, 7.2 points at the sides.
  EXPECT_NE(out.find("padding:3.6pt 7.2pt 3.6pt 7.2pt"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>hello</p></span>"), std::string::npos);

  // Rotation is a 16.16 fixed-point number of degrees: 5898240 / 65536 = 90.
  box->SetProperty("rotation", "5898240");
  EXPECT_EQ(RtfShapeDrawing::FormOf(*box), RtfShapeDrawing::Form::Drawing);
  const std::string svg = Drawing(*box);
  EXPECT_NE(svg.find("<svg"), std::string::npos) << svg;
  EXPECT_NE(svg.find("rotate(90"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<p>hello</p>"), std::string::npos);
}

TEST(RtfShapeDrawingTest, GroupPlacesChildrenByRelCoordinates) {
  // The group's own coordinates run from 0 to 1000 over 100 points, a scale of 0.1. The first
  // child's relLeft 250 and relRight 750 therefore become 25 and 75 points, which gives left 25
  // and width 50.
  auto group = Shape(100, 100, {{"groupLeft", "0"}, {"groupTop", "0"}, {"groupRight", "1000"}, {"groupBottom", "1000"}});
  group->IsGroup = true;
  group->Children.push_back(
      Shape(1, 1, {{"relLeft", "250"}, {"relTop", "0"}, {"relRight", "750"}, {"relBottom", "500"}}));
  // Without rel coordinates a child is placed by its \shp box; a reversed box keeps its absolute size.
  auto by_box = Shape(0, 0);
  // In twips: Left 400 gives 20 points and Top 200 gives 10. Right lies before Left, so the width
  // is |200 - 400| / 20 = 10 points, and the left edge stays at 20 instead of moving to the
  // smaller side.
  by_box->Left = 400;
  by_box->Top = 200;
  by_box->Right = 200;
  by_box->Bottom = 600;
  group->Children.push_back(std::move(by_box));
  std::vector<WordShape> shapes;
  std::vector<std::string> texts;
  RtfShapeDrawing::Collect(*group, 0, 0, 100, 100, shapes, texts, Ids());
  // The group adds no record of its own; the two entries are its children, in the order they were
  // pushed.
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ((WordRect{shapes[0].LeftPt, shapes[0].TopPt, shapes[0].WidthPt, shapes[0].HeightPt}),
            (WordRect{25, 0, 50, 50}));
  EXPECT_EQ((WordRect{shapes[1].LeftPt, shapes[1].TopPt, shapes[1].WidthPt, shapes[1].HeightPt}),
            (WordRect{20, 10, 10, 20}));
  // A group rotation turns what the group added.
  group->SetProperty("rotation", "5898240");
  // Collect appends to its output, so without this the first entry would still be the unturned
  // child from the earlier call.
  shapes.clear();
  RtfShapeDrawing::Collect(*group, 0, 0, 100, 100, shapes, texts, Ids());
  // The child has no rotation itself, so the full 90 degrees come from the group.
  EXPECT_NEAR(shapes[0].Rotation, 90, 1e-9);
}

TEST(RtfShapeDrawingTest, ShapeRecordFromProperties) {
  // Colours hold red in the low byte, so 255 is #ff0000 and 65280 (0xFF00) is #00ff00. Line width
  // is in EMU, 12700 to a point: 25400 gives 2. Opacity is a fraction of 65536: 32768 gives 0.5.
  auto p = Shape(72, 36,
                 {{"shapeType", "2"},
                  {"fillColor", "255"},
                  {"lineColor", "65280"},
                  {"lineWidth", "25400"},
                  {"lineDashing", "6"},
                  {"fillOpacity", "32768"},
                  {"lineEndArrowhead", "1"}});
  std::vector<WordShape> shapes;
  std::vector<std::string> texts;
  RtfShapeDrawing::Collect(*p, 0, 0, 72, 36, shapes, texts, Ids());
  ASSERT_EQ(shapes.size(), 1u);
  const WordShape& s = shapes[0];
  EXPECT_EQ(s.FillColor, "#ff0000");
  EXPECT_EQ(s.LineColor, "#00ff00");
  EXPECT_EQ(s.LineWidthPt, 2);
  EXPECT_EQ(s.Dash, (std::vector<double>{4, 3}));
  EXPECT_EQ(s.FillOpacity, 0.5);
  EXPECT_EQ(s.EndArrow.Type, WordLineEndType::Triangle);
  EXPECT_TRUE(s.EndMarker);
  // Type 2 has no geometry of its own here: the closed box.
  ASSERT_TRUE(s.Paths);
  // Three segments and the closing line make the four sides of the box.
  EXPECT_EQ(s.Paths->at(0).Subpaths.at(0).Segments.size(), 3u);
  // An index of -1 says that the shape has no entry in texts.
  EXPECT_EQ(s.TextIndex, -1);

  // Unfilled by type; fLine 0 drops the outline; lines default to 0.75 points.
  auto line = Shape(10, 10, {{"shapeType", "20"}, {"fLine", "0"}});
  EXPECT_EQ(RtfShapeDrawing::FillColorCss(*line), std::nullopt);
  EXPECT_EQ(RtfShapeDrawing::LineColorCss(*line), std::nullopt);
  EXPECT_EQ(RtfShapeDrawing::LineWidthPt(*line), 0.75);
  // With neither a type nor a colour given, a shape is filled white, in contrast to the type 20
  // shape above.
  EXPECT_EQ(RtfShapeDrawing::FillColorCss(*Shape(1, 1)), "#ffffff");
}

TEST(RtfShapeDrawingTest, CustomGeometryFromVerticesAndSegments) {
  // The geometry space and the box both measure 100 by 100, so vertices come out in points
  // unchanged. SetProperty drops the two leading items of pSegmentInfo, and the "8;3;" before the
  // vertices is passed over because it holds no bracketed pair.
  auto p = Shape(100, 100,
                 {{"geoRight", "100"},
                  {"geoBottom", "100"},
                  {"pVerticies", "8;3;(0,0);(100,0);(50,100)"},
                  {"pSegmentInfo", "2;5;16384;2;24577;32768"}});
  std::vector<WordShape> shapes;
  std::vector<std::string> texts;
  RtfShapeDrawing::Collect(*p, 0, 0, 100, 100, shapes, texts, Ids());
  ASSERT_TRUE(shapes[0].Paths);
  const auto& paths = *shapes[0].Paths;
  ASSERT_EQ(paths.size(), 1u);
  const auto& figure = paths[0].Subpaths.at(0);
  EXPECT_TRUE(figure.Closed);
  // The first of the three vertices is the starting point, so two segments remain and the second
  // one ends at the third vertex, (50, 100).
  ASSERT_EQ(figure.Segments.size(), 2u);
  EXPECT_NEAR(figure.Segments[1].X, 50, 1e-9);
  EXPECT_NEAR(figure.Segments[1].Y, 100, 1e-9);
}

TEST(RtfShapeDrawingTest, FillOfGradientShadeAndPictures) {
  // 16711680 is 0xFF0000, which is blue because blue sits in the third byte. The tile width is in
  // EMU: 127000 / 12700 = 10 points.
  auto p = Shape(10, 10,
                 {{"fillType", "7"},
                  {"fillColor", "255"},
                  {"fillBackColor", "16711680"},
                  {"fillFocus", "50"},
                  {"fillAngle", "-5898240"},
                  {"fillShadeColors", "8;2;(255,0);(16711680,65536)"},
                  {"fillWidth", "127000"}});
  const auto f = RtfShapeDrawing::FillOf(*p, Ids());
  EXPECT_EQ(f.FillType, 7);
  EXPECT_EQ(f.Color, "#ff0000");
  EXPECT_EQ(f.BackColor, "#0000ff");
  EXPECT_EQ(f.Focus, 50);
  EXPECT_EQ(f.TileWidthPt, 10);
  ASSERT_TRUE(f.ShadeColors);
  // The stops keep their order in the document but their positions are turned round here: 0
  // becomes 1 and 65536 becomes 0.
  EXPECT_EQ(*f.ShadeColors,
            (std::vector<WordOfficeArtShadeColor>{{"#ff0000", 1}, {"#0000ff", 0}}));
  // No opacity property was set, and that is kept apart from an opacity that was given.
  EXPECT_FALSE(f.HasOpacity);

  // A DIB pattern becomes pattern pixels; any other fill picture takes the renderer's id.
  const std::vector<std::uint8_t> dib = [] {
    // A 40-byte header, two palette entries of 4 bytes, then eight rows. A row of 8 one-bit pixels
    // needs one byte but is padded to 4, as DIB rows are, so the rows start at byte 48.
    std::vector<std::uint8_t> b(40 + 8 + 8 * 4, 0);
    b[0] = 40;
    b[4] = 8;   // width
    b[8] = 8;   // height
    b[12] = 1;  // planes
    b[14] = 1;  // bits per pixel
    // The entry's fourth byte is reserved and stays 0; entry 0 stays black.
    b[44] = b[45] = b[46] = 0xFF;  // palette entry 1 white
    // 0x55 and 0xAA are each other's complement, so alternating them gives a checkerboard.
    for (int row = 0; row < 8; ++row) b[48 + 4 * row] = row % 2 ? 0xAA : 0x55;
    return b;
  }();
  auto patterned = Shape(10, 10, {{"fillType", "1"}});
  patterned->FillPicture = RtfPicture{0, 0, ".dib", dib, std::nullopt};
  const auto pf = RtfShapeDrawing::FillOf(*patterned, Ids());
  EXPECT_EQ(pf.PatternWidth, 8);
  // One element for each of the 8 × 8 pixels.
  EXPECT_EQ(pf.PatternBits.size(), 64u);
  EXPECT_EQ(pf.PictureId, std::nullopt);
  auto textured = Shape(10, 10, {{"fillType", "2"}});
  // The picture carries no bytes, so the id can come from the callback alone. This Ids() is new,
  // hence the first number, 0.
  textured->FillPicture = RtfPicture{0, 0, ".png", std::nullopt, std::nullopt};
  EXPECT_EQ(RtfShapeDrawing::FillOf(*textured, Ids()).PictureId, "7:0");
}

TEST(RtfShapeDrawingTest, WordArtAsFontworkAndAsSpan) {
  // Type 136 together with fGtext 1 selects fontwork: the letters are drawn along paths inside the
  // SVG, so Collect must not hand the same text over as HTML as well.
  auto fontwork = Shape(200, 50, {{"shapeType", "136"}, {"fGtext", "1"}, {"gtextFont", "Arial"}});
  fontwork->HasText = true;
  fontwork->IsWordArtText = true;
  fontwork->WordArtString = u"Shalom";
  fontwork->TextHtml = "Shalom";
  std::vector<WordShape> shapes;
  std::vector<std::string> texts;
  RtfShapeDrawing::Collect(*fontwork, 0, 0, 200, 50, shapes, texts, Ids());
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(shapes[0].TextIndex, -1);
  ASSERT_FALSE(shapes[0].TextOnPaths.empty());
  EXPECT_EQ(shapes[0].TextOnPaths[0].Text, "Shalom");

  // With fGtext 0 the text stays HTML. The size is 16.16 fixed point, 1179648 / 65536 = 18 points,
  // and the centring comes from the default GtextAlign of 1.
  auto span = Shape(200, 50, {{"fGtext", "0"}, {"gtextFont", "Arial"}, {"gtextSize", "1179648"}});
  span->HasText = true;
  span->IsWordArtText = true;
  span->WordArtString = u"Shalom";
  span->TextHtml = "Shalom";
  // Rewrites TextHtml in place, so it has to run before Collect for the styled span to be what
  // gets drawn.
  RtfShapeDrawing::WrapWordArt(*span);
  EXPECT_EQ(span->TextHtml,
            "<span class=\"word-art\" style=\"display:block;text-align:center;font-family:&#39;Arial&#39;,sans-serif;"
            "font-size:18pt;\">Shalom</span>");
  shapes.clear();
  RtfShapeDrawing::Collect(*span, 0, 0, 200, 50, shapes, texts, Ids());
  ASSERT_EQ(texts.size(), 1u);
  // The fontwork part above left texts empty, which is why this text gets index 0.
  EXPECT_EQ(shapes[0].TextIndex, 0);
}

TEST(RtfShapeDrawingTest, WordArtFontNameCannotLeaveItsDeclaration) {
  auto p = Shape(10, 10, {{"fGtext", "1"}});
  p->IsWordArtText = true;
  p->TextHtml = "x";
  // Set directly on the field, this name mixes the characters that could end a CSS string, a
  // declaration, an HTML attribute or a tag, along with a line break.
  p->GtextFont = "Evil'; background:url(http://example.invalid/x)}\r\n<b>\"";
  RtfShapeDrawing::WrapWordArt(*p);
  // The 7 skips the characters of style=" so that the substring holds the attribute's value alone,
  // up to the quote that ends the tag.
  const std::size_t open = p->TextHtml.find("style=\"") + 7;
  const std::string style = p->TextHtml.substr(open, p->TextHtml.find("\">") - open);
  // One font-family declaration, its names quoted, with nothing in them that closes the string or the attribute.
  const std::regex one_font(R"(font-family:&#39;[^;&<>"\r\n]*&#39;(,&#39;[^;&<>"\r\n]*&#39;)*;)");
  EXPECT_TRUE(std::regex_search(style, one_font)) << style;
  EXPECT_EQ(style.find('\n'), std::string::npos);
  EXPECT_EQ(style.find('<'), std::string::npos);
  EXPECT_EQ(style.find("\";"), std::string::npos);
  const auto family = style.find("font-family");
  // The quote entity followed by a second semicolon marks the end of the declaration, and these 6
  // characters are skipped below. The word "background" may remain inside the quoted name, but it
  // must not turn up after it.
  const auto close = style.find("&#39;;", family);
  EXPECT_EQ(style.substr(close + 6).find("background"), std::string::npos) << style;
}

TEST(RtfShapeDrawingTest, PictureShapeAndContourWrap) {
  auto picture = Shape(50, 40);
  picture->Picture = RtfPicture{100, 100, ".png", std::nullopt, std::nullopt};
  EXPECT_EQ(RtfShapeDrawing::FormOf(*picture), RtfShapeDrawing::Form::Picture);
  // The shape's box decides the size, not the picture's own 100 by 100 twips: 50 × 20 = 1000 and
  // 40 × 20 = 800.
  const RtfPicture sized = RtfShapeDrawing::PictureOf(*picture, 400, 0);
  EXPECT_EQ(sized.WidthTwips, 1000);
  EXPECT_EQ(sized.HeightTwips, 800);
  ASSERT_TRUE(sized.Placement);
  EXPECT_EQ(sized.Placement->WidthPt, 50);

  // Wrap 4 without a wrap polygon takes the drawn outline as its contour.
  auto wrapped = Shape(60, 60, {{"shapeType", "3"}});
  // Wrap is a field without a case in SetProperty, so the test has to set it directly.
  wrapped->Wrap = 4;
  const std::string html = Drawing(*wrapped);
  EXPECT_NE(html.find("shape-outside:polygon("), std::string::npos) << html;
  // Every frame opens and closes once.
  EXPECT_EQ(html.rfind("</span>"), html.size() - 7);
}


TEST(RtfShapeDrawingTest, PaintMarkupTakesOnlyResolvedColours) {
  // Whatever colour values a document gives, the fill's colours are "#" and six hex digits, so the raw
  // definitions markup built from them holds nothing of the document's own.
  const std::regex hex("#[0-9a-f]{6}");
  const std::regex attribute(R"re((?:stop-color|fill|color)="([^"]*)")re");
  // A fixed seed with a small linear congruential generator gives the same 300 shapes on each run,
  // so a failure can be repeated. The arithmetic is unsigned because it relies on wrapping.
  std::uint32_t seed = 12345;
  int colours_seen = 0;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 300; ++i) {
    auto p = Shape(40, 30);
    p->FillType = static_cast<std::int32_t>(next() % 10);
    // The raw 32 bits are used, so values may be negative or have bits set above the three colour
    // bytes.
    p->FillColor = static_cast<std::int32_t>(next());
    p->FillBackColor = static_cast<std::int32_t>(next());
    // The cast comes before the subtraction, which keeps the arithmetic signed and gives a range
    // of -100 to 100.
    p->FillFocus = static_cast<std::int32_t>(next() % 201) - 100;
    p->FillShadeColors = {{static_cast<std::int32_t>(next()), 0}, {static_cast<std::int32_t>(next()), 65536}};
    const auto f = RtfShapeDrawing::FillOf(*p, Ids());
    ASSERT_TRUE(std::regex_match(f.Color, hex)) << f.Color;
    ASSERT_TRUE(std::regex_match(f.BackColor, hex)) << f.BackColor;
    // Dereferenced whatever the fill type, so FillOf is expected to report the stops for types
    // without a gradient too.
    for (const auto& shade : *f.ShadeColors) ASSERT_TRUE(std::regex_match(shade.Color, hex)) << shade.Color;
    std::vector<WordShape> shapes;
    std::vector<std::string> texts;
    RtfShapeDrawing::Collect(*p, 0, 0, 40, 30, shapes, texts, Ids());
    // Both parts are optional, since not every fill needs definitions; a missing one adds nothing
    // to the search.
    const std::string markup = shapes[0].Definitions.value_or("") + shapes[0].FillPaint.value_or("");
    for (auto it = std::sregex_iterator(markup.begin(), markup.end(), attribute); it != std::sregex_iterator();
         ++it) {
      const std::string value = (*it)[1];
      ++colours_seen;
      EXPECT_TRUE(std::regex_match(value, hex) || value.starts_with("url(#") || value == "none") << value;
    }
  }
  // Guards against a hollow pass: if the markup stopped matching the attribute pattern, the inner
  // loop would check nothing.
  EXPECT_GT(colours_seen, 300);
}

// Draws each outermost shape as a block renderer does, keeping shape texts as plain HTML.
class DrawingSink : public testing::RtfRecordingSink {
 public:
  // One line of markup per finished shape, in the order in which the shapes end.
  std::string html;

  void TextBoxStart(RtfShapePlacement& shape) override {
    RtfRecordingSink::TextBoxStart(shape);
    // Text that arrives from here until TextBoxEnd belongs to this shape.
    text_of_ = &shape;
  }
  void TextBoxEnd() override {
    RtfRecordingSink::TextBoxEnd();
    text_of_ = nullptr;
  }
  void Text(std::u16string_view text, const RtfGroupState& group) override {
    RtfRecordingSink::Text(text, group);
    // Text outside a text box is recorded by the base class but not drawn. It is appended because
    // a shape's text may come in several pieces.
    if (text_of_) text_of_->TextHtml += base::Utf16ToUtf8(text);
  }
  void ShapeEnd(RtfShapePlacement& shape, const RtfGroupState& group) override {
    RtfRecordingSink::ShapeEnd(shape, group);
    // Comes after the text is complete and before the markup is appended, because the wrapper goes
    // around the finished TextHtml.
    RtfShapeDrawing::WrapWordArt(shape);
    switch (RtfShapeDrawing::FormOf(shape)) {
      case RtfShapeDrawing::Form::Picture: html += "[picture]"; break;
      case RtfShapeDrawing::Form::TextBox: RtfShapeDrawing::AppendTextBox(html, shape, 400, 0); break;
      // A fresh callback per shape, so picture numbers begin again at 0 for each drawing.
      case RtfShapeDrawing::Form::Drawing: RtfShapeDrawing::AppendDrawing(html, shape, 400, 0, Ids()); break;
    }
    html += "\n";
  }

 private:
  // Not owned; null while no text box is open.
  RtfShapePlacement* text_of_ = nullptr;
};

std::string Draw(std::string_view rtf) {
  // The parser works through references to the sink and the tables, so both are declared before it
  // and outlive it.
  DrawingSink sink;
  sink.reads_pictures = true;
  RtfDocumentTables tables;
  RtfParser parser(sink, tables, true);
  testing::RtfMemoryStream stream(rtf);
  parser.Run(stream, 0, stream.Length());
  return sink.html;
}

TEST(RtfShapeDrawingTest, ParsedDocumentsDraw) {
  testing::RtfTestWriter writer;
  writer.Header({{0, "Arial", 0}}, {});
  writer.Shape("Inside");
  // A box of 3000 by 1000 twips, which is 150 by 50 points. The group further down is turned by
  // 1966080 / 65536 = 30 degrees.
  writer.Raw(R"({\shp{\*\shpinst\shpright3000\shpbottom1000{\sp{\sn shapeType}{\sv 136}})"
             R"({\sp{\sn gtextUNICODE}{\sv Word art}}{\sp{\sn fGtext}{\sv 1}}}})");
  // A turned, mirrored group: a dashed ellipse with arrowheads and a gradient, and a triangle from pVerticies.
  writer.Raw(R"({\shpgrp{\*\shpinst\shpleft0\shptop0\shpright2000\shpbottom2000)"
             R"({\sp{\sn rotation}{\sv 1966080}}{\sp{\sn fFlipH}{\sv 1}})"
             R"({\sp{\sn groupLeft}{\sv 0}}{\sp{\sn groupTop}{\sv 0}}{\sp{\sn groupRight}{\sv 100}})"
             R"({\sp{\sn groupBottom}{\sv 100}})"
             R"({\shp{\*\shpinst{\sp{\sn relLeft}{\sv 0}}{\sp{\sn relTop}{\sv 0}}{\sp{\sn relRight}{\sv 50}})"
             R"({\sp{\sn relBottom}{\sv 50}}{\sp{\sn shapeType}{\sv 3}}{\sp{\sn lineDashing}{\sv 6}})"
             R"({\sp{\sn fillType}{\sv 7}}{\sp{\sn fillColor}{\sv 255}}{\sp{\sn fillBackColor}{\sv 16711680}}}})"
             R"({\shp{\*\shpinst{\sp{\sn relLeft}{\sv 50}}{\sp{\sn relTop}{\sv 50}}{\sp{\sn relRight}{\sv 100}})"
             R"({\sp{\sn relBottom}{\sv 100}}{\sp{\sn geoRight}{\sv 10}}{\sp{\sn geoBottom}{\sv 10}})"
             R"({\sp{\sn pVerticies}{\sv 8;3;(0,10);(5,0);(10,10)}}{\sp{\sn pSegmentInfo}{\sv 2;3;16384;1;32768}})"
             R"({\sp{\sn lineEndArrowhead}{\sv 2}}}}}})");
  const std::string html = Draw(writer.Finish());
  std::vector<std::string> drawings;
  // Splits at the newline that ShapeEnd adds. The condition sets end before the body reads it, and
  // anything after the last newline would be left out.
  for (std::size_t at = 0, end; (end = html.find('\n', at)) != std::string::npos; at = end + 1) {
    drawings.push_back(html.substr(at, end - at));
  }
  // The group's two children add no lines of their own; they appear inside the group's drawing.
  ASSERT_EQ(drawings.size(), 3u) << html;
  // The writer's rectangle with text: a plain text box.
  EXPECT_NE(drawings[0].find("class=\"text-box\""), std::string::npos) << drawings[0];
  EXPECT_NE(drawings[0].find("Inside"), std::string::npos);
  // WordArt with fGtext 1: fontwork text in the SVG, no text box.
  EXPECT_NE(drawings[1].find("<svg"), std::string::npos) << drawings[1];
  EXPECT_NE(drawings[1].find("Word art</textPath>"), std::string::npos) << drawings[1];
  EXPECT_EQ(drawings[1].find("text-box"), std::string::npos) << drawings[1];
  // The group: one SVG with two shapes, the gradient, the dash and the stealth arrowhead.
  const std::string& group = drawings[2];
  // The first and last positions are equal when there is no second SVG element, so both children
  // share one.
  EXPECT_EQ(group.find("<svg"), group.rfind("<svg")) << group;
  EXPECT_NE(group.find("word-officeart-gradient-"), std::string::npos) << group;
  EXPECT_NE(group.find("stroke-dasharray"), std::string::npos) << group;
  EXPECT_NE(group.find("rotate("), std::string::npos) << group;
}

}  // namespace
}  // namespace orv::viewer
