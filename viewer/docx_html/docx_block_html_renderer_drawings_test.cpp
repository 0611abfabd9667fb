// Drawings in the flow: layout records from the drawing markup, text-box frames, and what a drawing renders as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/docx_html/docx_drawing_stripper.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/docx_html/docx_renderer_test_support.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

// A picture element of the drawing markup with the given attributes.
Element Picture(const std::string& attributes, const std::string& content = "") {
  // The attribute text goes into the markup verbatim, so a caller has to supply it already quoted
  // and escaped. Empty content gives a self-closing element, anything else is wrapped as child
  // markup.
  return Element("<roveDizIzurPicture " + attributes + (content.empty() ? "/>" : ">" + content + "</roveDizIzurPicture>"));
}

// Lays out one picture in a section whose column is 400 points wide and starts 72 points in. Those
// two numbers come back as ColumnWidthPt and ColumnLeftPt, which is why every expected record in
// the table below carries them. The temporary element lives until the end of the return
// expression, long enough for the layout to be computed from it.
WordPictureLayout Layout(const std::string& attributes) {
  Renderer r;
  r.Get().SetSectionGeometry(400, 72);
  return r.Get().DrawingLayout(*Picture(attributes).get());
}

// Checks the mapping from attributes to a layout record in three steps: whole records from a
// table, then wrap polygons, then the names of the offset origins in both markup dialects.
TEST(DocxDrawingLayoutTest, DrawingMlAttributesGiveTheLayout) {
  struct Case {
    const char* name;
    std::string attributes;
    // Compared as a whole, so a field that a case leaves out of its initializer must come back
    // with its default value. A case therefore also proves that nothing else was set.
    WordPictureLayout expected;
  };
  // Lengths are in EMU, 12700 to the point: cx 914400 gives 72 and posOffset 254000 gives 20.
  // Spaces around a number are accepted, so distR " 50800 " is 4 points, while "1,5", "inf" and
  // "x" count as 0. An offset of -12700 would be -1 point but ends as 0. Text kept on the left
  // puts the picture on the right side, even when no align is given.
  const std::vector<Case> cases = {
      {"inline 72 x 36", "kind=\"inline\" cx=\"914400\" cy=\"457200\"",
       {.WidthPt = 72, .HeightPt = 36, .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"no kind is inline", "cx=\"12700\" cy=\"12700\" wrap=\"wrapSquare\"",
       {.WidthPt = 1, .HeightPt = 1, .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"anchor without wrap", "kind=\"anchor\" wrap=\"wrapNone\"",
       {.Wrap = WordPictureWrap::None, .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"top and bottom with distances", "kind=\"anchor\" wrap=\"wrapTopAndBottom\" distT=\"12700\" distB=\"25400\" "
       "distL=\"38100\" distR=\" 50800 \"",
       {.Wrap = WordPictureWrap::TopAndBottom, .TopPt = 1, .RightPt = 4, .BottomPt = 2, .LeftPt = 3,
        .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"centred ignores the offset", "kind=\"anchor\" wrap=\"wrapSquare\" align=\"center\" posOffset=\"127000\"",
       {.Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Center, .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"outside is right", "kind=\"anchor\" align=\"outside\" wrapText=\"left\"",
       {.Wrap = WordPictureWrap::None, .Side = WordPictureSide::Right, .TextSides = WordPictureTextSides::LeftOnly,
        .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"text on the left, negative offset", "kind=\"anchor\" wrap=\"wrapSquare\" wrapText=\"left\" posOffset=\"-12700\"",
       {.Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Right, .TextSides = WordPictureTextSides::LeftOnly,
        .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
      {"an unknown align falls back to the text side", "kind=\"anchor\" align=\"top\" wrapText=\"right\" posOffset=\"1\"",
       {.Wrap = WordPictureWrap::None, .TextSides = WordPictureTextSides::RightOnly, .ColumnWidthPt = 400,
        .ColumnLeftPt = 72}},
      {"offset from the page", "kind=\"anchor\" relativeFrom=\"page\" posOffset=\"254000\"",
       {.Wrap = WordPictureWrap::None, .OffsetPt = 20, .ColumnWidthPt = 400,
        .OffsetOrigin = WordPictureOffsetOrigin::Page, .ColumnLeftPt = 72}},
      {"unreadable numbers are 0", "kind=\"anchor\" cx=\"1,5\" cy=\"inf\" posOffset=\"x\"",
       {.Wrap = WordPictureWrap::None, .ColumnWidthPt = 400, .ColumnLeftPt = 72}},
  };
  // The case name is printed on failure, since the loop reports the same source position for every
  // case.
  for (const Case& c : cases) EXPECT_EQ(Layout(c.attributes), c.expected) << c.name;

  // Polygon coordinates run from 0 to 21600 across the picture's extent. The extent here is
  // 2743200 / 12700 = 216 points each way, so 21600 maps to 216 and the contour comes out in
  // points. Tight wrapping is reported as Square with a contour beside it, not as a wrap kind of
  // its own.
  const WordPictureLayout tight =
      Layout("kind=\"anchor\" cx=\"2743200\" cy=\"2743200\" wrap=\"wrapTight\" wrapPolygon=\"0,0 21600,0 21600,21600\"");
  EXPECT_EQ(tight.Wrap, WordPictureWrap::Square);
  ASSERT_TRUE(tight.Contour.has_value());
  EXPECT_EQ(tight.Contour->at(0), (std::vector<WordPoint>{{0, 0}, {216, 0}, {216, 216}}));
  // Two points enclose no area, and this anchor names no tight wrapping either; the layout then
  // carries no contour.
  EXPECT_FALSE(Layout("kind=\"anchor\" cx=\"12700\" cy=\"12700\" wrapPolygon=\"0,0 1,1\"").Contour);

  // The names are matched with their case, so "Page" lands in Other although "page" is known. The
  // inner and left margins count from the page edge, the outer and right ones from the end margin.
  const std::pair<const char*, WordPictureOffsetOrigin> origins[] = {
      {"page", WordPictureOffsetOrigin::Page},         {"leftMargin", WordPictureOffsetOrigin::Page},
      {"insideMargin", WordPictureOffsetOrigin::Page}, {"column", WordPictureOffsetOrigin::Column},
      {"margin", WordPictureOffsetOrigin::Column},     {"rightMargin", WordPictureOffsetOrigin::EndMargin},
      {"outsideMargin", WordPictureOffsetOrigin::EndMargin}, {"character", WordPictureOffsetOrigin::Other},
      {"Page", WordPictureOffsetOrigin::Other}};
  for (const auto& [value, origin] : origins) EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfDrawing(value), origin) << value;
  // A missing attribute means the column, which differs from an unknown value: that one gives
  // Other.
  EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfDrawing(std::nullopt), WordPictureOffsetOrigin::Column);
  // VML has its own vocabulary for the same origins, such as "left-margin-area" where the drawing
  // markup says "leftMargin", so it goes through a separate function with the same result type.
  EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfVml("left-margin-area"), WordPictureOffsetOrigin::Page);
  EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfVml("text"), WordPictureOffsetOrigin::Column);
  EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfVml("outer-margin-area"), WordPictureOffsetOrigin::EndMargin);
  EXPECT_EQ(DocxBlockHtmlRenderer::OriginOfVml("char"), WordPictureOffsetOrigin::Other);
}

// Runs the stripper and the renderer one after the other, so that the element the stripper writes
// is the one the layout is read from. A polygon longer than the stripper's limit must still arrive
// as a usable contour, cut to exactly that many points.
TEST(DocxDrawingLayoutTest, PolygonsAreCutAtTheStripperLimit) {
  std::string points = "<wp:start x=\"0\" y=\"0\"/>";
  // Together with the start point this makes 5000 points, and the test needs that to be no less
  // than the limit. The remainder keeps y inside the 21600 grid: at i = 4000, 28000 becomes 6400.
  // The x values stay below 5000 and are not changed by it.
  for (int i = 1; i < 5000; ++i) {
    points += "<wp:lineTo x=\"" + std::to_string(i % 21600) + "\" y=\"" + std::to_string((i * 7) % 21600) + "\"/>";
  }
  const std::string block = "<w:r><w:drawing><wp:anchor><wp:extent cx=\"914400\" cy=\"914400\"/><wp:wrapTight>"
                            "<wp:wrapPolygon>" + points + "</wp:wrapPolygon></wp:wrapTight></wp:anchor></w:drawing></w:r>";
  // Declared outside the call so that it is still alive when the stripped bytes are copied into a
  // string for parsing.
  std::vector<std::uint8_t> buffer;
  const auto stripped =
      DocxDrawingStripper::Strip(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), buffer);
  const Element run(std::string(stripped.begin(), stripped.end()));
  // Steps from the run to w:drawing and from there to the picture element that now stands in place
  // of the anchor.
  const WordXmlElement* picture = run.get()->FirstElement()->FirstElement();
  ASSERT_NE(picture, nullptr);
  Renderer r;
  const WordPictureLayout layout = r.Get().DrawingLayout(*picture);
  ASSERT_TRUE(layout.Contour.has_value());
  EXPECT_EQ(layout.Contour->at(0).size(), static_cast<std::size_t>(DocxDrawingStripper::kMaxPolygonPoints));
}

TEST(DocxDrawingLayoutTest, VmlStylesGiveTheLayout) {
  // The first six units all describe one inch: 6 picas of 12 points, 96 pixels of 0.75 points, and
  // so on. Unit names ignore case and outer spaces are dropped. A bare number, a percentage, an
  // unknown unit or a unit without a number gives 0, while a signed number with an exponent is
  // read, so "-1.5e1pt" is -15.
  const std::pair<const char*, double> lengths[] = {
      {"72pt", 72}, {"1in", 72},   {" 2.54cm ", 72}, {"25.4MM", 72}, {"6pc", 72}, {"96px", 72},
      {"100", 0},   {"50%", 0},    {"2em", 0},       {"pt", 0},      {"", 0},     {"-1.5e1pt", -15}};
  for (const auto& [text, points] : lengths) {
    // The metric units go through a division by 2.54 or 25.4, so the result may differ from 72 in
    // its last bits.
    EXPECT_NEAR(DocxBlockHtmlRenderer::VmlLengthPoints(text), points, 1e-9) << text;
  }
  Renderer r;
  const auto vml = [&](const std::string& attributes) {
    return r.Get().DrawingLayout(*Picture("kind=\"vml\" " + attributes).get());
  };
  // Property names are read without regard to case, and spaces around the colon are allowed. Both
  // widths come to 72 points, so the result is the same whichever declaration counts. With no
  // position in the style the shape stays inline.
  const WordPictureLayout sized = vml("style=\"WIDTH:1in;height : 36pt;width:96px;mso-wrap-distance-left:2pt\"");
  EXPECT_EQ(sized.WidthPt, 72);
  EXPECT_EQ(sized.HeightPt, 36);
  EXPECT_EQ(sized.LeftPt, 2);
  EXPECT_EQ(sized.Wrap, WordPictureWrap::Inline);

  // A negative margin is brought up to 0, the same rule the drawing markup follows for posOffset,
  // whereas the 10 points in the next check are kept.
  const WordPictureLayout left = vml("style=\"position:absolute;margin-left:-10pt\" wrap=\"square\"");
  EXPECT_EQ(left.Wrap, WordPictureWrap::Square);
  EXPECT_EQ(left.OffsetPt, 0);
  EXPECT_EQ(vml("style=\"position:absolute;margin-left:10pt\"").OffsetPt, 10);
  // Centring wins over the margin: the 10 points are dropped, because an offset from the left edge
  // has no meaning for a centred picture.
  const WordPictureLayout centred =
      vml("style=\"position:absolute;margin-left:10pt;mso-position-horizontal:center\" wrap=\"topAndBottom\"");
  EXPECT_EQ(centred.Side, WordPictureSide::Center);
  EXPECT_EQ(centred.OffsetPt, 0);
  EXPECT_EQ(centred.Wrap, WordPictureWrap::TopAndBottom);
  // Relative positioning floats the shape as well, and text kept on the left moves it to the right
  // side. The wrapcoords list is separated by spaces alone, so its six numbers pair up into three
  // points.
  const WordPictureLayout tight = vml(
      "style=\"position:relative;width:72pt;height:72pt;mso-position-horizontal-relative:page\" wrap=\"tight\" "
      "wrapText=\"left\" wrapcoords=\"0 0 21600 0 21600 21600\"");
  EXPECT_EQ(tight.Side, WordPictureSide::Right);
  EXPECT_EQ(tight.OffsetOrigin, WordPictureOffsetOrigin::Page);
  ASSERT_TRUE(tight.Contour.has_value());
  EXPECT_EQ(tight.Contour->at(0).size(), 3u);
  // Coordinates count only for tight and through wrapping.
  EXPECT_FALSE(vml("style=\"position:absolute;width:72pt;height:72pt\" wrap=\"square\" "
                   "wrapcoords=\"0 0 21600 0 21600 21600\"")
                   .Contour);
}

// TextBoxStyle is called without a renderer: the frame depends on the element's attributes alone,
// not on the section or the package.
TEST(DocxDrawingLayoutTest, TextBoxFrames) {
  const auto style = [](const std::string& attributes) {
    return DocxBlockHtmlRenderer::TextBoxStyle(*Picture("textBox=\"1\" " + attributes).get());
  };
  const WordTextBoxStyle plain = style("");
  // These insets, 7.2 points at the sides and 3.6 above and below, apply when the attributes are
  // absent. Every other field keeps its default.
  EXPECT_EQ(plain, (WordTextBoxStyle{.InsetLeftPt = 7.2, .InsetTopPt = 3.6, .InsetRightPt = 7.2, .InsetBottomPt = 3.6}));
  EXPECT_EQ(style("fill=\"FFFF00\"").Background, "#FFFF00");
  // A fill counts when it is exactly six hex digits. Names, five or seven digits and letters
  // beyond F leave the box without a background, so no other text reaches the style as a colour.
  for (const char* fill : {"yellow", "none", "FFFF0", "FFFF000", "GGGGGG"}) {
    EXPECT_EQ(style(std::string("fill=\"") + fill + "\"").Background, std::nullopt) << fill;
  }
  // The line attribute decides whether there is a border at all, and lineFill just colours it.
  // "none" removes the border, a missing or unreadable colour falls back to black, and a colour
  // without line="1" draws nothing.
  EXPECT_EQ(style("line=\"1\" lineFill=\"none\"").BorderColor, std::nullopt);
  EXPECT_EQ(style("line=\"1\"").BorderColor, "#000000");
  EXPECT_EQ(style("line=\"1\" lineFill=\"red\"").BorderColor, "#000000");
  EXPECT_EQ(style("lineFill=\"00FF00\"").BorderColor, std::nullopt);
  // An inset that cannot be read falls back to its default, so rIns "x" gives 7.2 and not 0, while
  // an explicit lIns of 0 is kept. Rotation is in 60000ths of a degree: 5400000 / 60000 = 90. The
  // line width of 25400 EMU is 2 points.
  const WordTextBoxStyle full = style(
      "lIns=\"0\" tIns=\"12700\" rIns=\"x\" bIns=\"25400\" vert=\"vert270\" autoFit=\"1\" rot=\"5400000\" "
      "line=\"1\" lineW=\"25400\" lineFill=\"1F3864\" dash=\"dash\"");
  EXPECT_EQ(full, (WordTextBoxStyle{.BorderColor = "#1F3864", .ExtraCss = "writing-mode:sideways-lr;",
                                    .InsetLeftPt = 0, .InsetTopPt = 1, .InsetRightPt = 7.2, .InsetBottomPt = 2,
                                    .BorderWidthPt = 2, .RotationDeg = 90, .DashedBorder = true,
                                    .AutoHeight = true}));
  EXPECT_FALSE(style("dash=\"solid\"").DashedBorder);
  EXPECT_EQ(style("vert=\"wordArtVert\"").ExtraCss, "writing-mode:vertical-rl;text-orientation:upright;");
  EXPECT_EQ(style("vert=\"horz\"").ExtraCss, std::nullopt);
}

// Fixes where the border runs between a shape that needs drawing and one that a styled text box
// can stand for. A picture, or a single rectangle with text and a plain solid fill, is not drawn
// as a shape.
TEST(DocxDrawingLayoutTest, DrawnShapesAreToldFromPicturesAndTextBoxes) {
  const auto drawn = [](const std::string& attributes, const std::string& content) {
    return DocxBlockHtmlRenderer::IsDrawnShape(*Picture(attributes, content).get());
  };
  // The baseline that is still a plain text box. The cases below change one thing at a time, such
  // as a style element, another geometry, a theme colour on the line, a second shape or a text
  // warp, and each turns it into a drawn shape. The warp "textNoShape" bends nothing, so it does
  // not.
  const std::string box = "<txbx/><spPr><prstGeom prst=\"rect\"/><solidFill><srgbClr val=\"FF0000\"/></solidFill></spPr>";
  EXPECT_FALSE(drawn("kind=\"inline\" embed=\"rId1\"", ""));
  EXPECT_FALSE(drawn("kind=\"vml\" embed=\"rId1\"", ""));
  EXPECT_TRUE(drawn("kind=\"vml\" vmlShape=\"rect\"", ""));
  EXPECT_FALSE(drawn("kind=\"anchor\"", "<shapes><wsp>" + box + "</wsp></shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp>" + box + "<style/></wsp></shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp><spPr/></wsp></shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp><txbx/><spPr><prstGeom prst=\"ellipse\"/></spPr></wsp></shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp><txbx/><spPr><ln><schemeClr val=\"accent1\"/></ln></spPr></wsp>"
                                       "</shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp>" + box + "</wsp><wsp>" + box + "</wsp></shapes>"));
  EXPECT_TRUE(drawn("kind=\"inline\"", "<shapes><chart id=\"rId3\"/></shapes>"));
  EXPECT_TRUE(drawn("kind=\"anchor\"", "<shapes><wsp>" + box + "<bodyPr><prstTxWarp prst=\"textWave1\"/></bodyPr></wsp></shapes>"));
  EXPECT_FALSE(drawn("kind=\"anchor\"", "<shapes><wsp>" + box + "<bodyPr><prstTxWarp prst=\"textNoShape\"/></bodyPr></wsp></shapes>"));
}

// A text box's paragraph as the renderer writes it.
std::string BoxParagraph(const std::string& text) {
  return "<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">" + text + "</span>";
}
// One box holding one paragraph with one run. The text is inserted as it stands, so it must not
// contain markup characters.
std::string TextBox(const std::string& text) {
  return "<w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent>";
}

// Most checks compare the complete paragraph, so a change in the order of attributes or style
// properties shows up here.
TEST(DocxDrawingRenderTest, WhatADrawingRendersAs) {
  // Stands in for the lookup from relationship to picture. The prefix records which part asked:
  // "m:" when no note kind is given, which is the main document, and "f:" for a note. Returning
  // nothing for rIdEmf plays a picture that has no id.
  Renderer r("", "", [](std::optional<WordDocumentNoteKind> part, std::string_view id) -> std::optional<std::string> {
    if (id == "rIdEmf") return std::nullopt;
    return std::string(part ? "f:" : "m:") + std::string(id);
  });
  r.Get().SetSectionGeometry(468, -1);
  const auto html = [&](const std::string& drawing) { return r.Html(P("<w:r>" + drawing + "</w:r>")); };
  // The width and height attributes are CSS pixels at 96 to the inch, so 72 x 36 points become 96
  // x 48. The style keeps the size in points.
  EXPECT_EQ(html("<w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"914400\" cy=\"457200\" embed=\"rId5\"/>"
                 "</w:drawing>"),
            "<p dir=\"ltr\"><img class=\"word-picture\" alt=\"\" data-word-picture=\"m:rId5\" width=\"96\" height=\"48\" "
            "loading=\"lazy\" decoding=\"async\" style=\"width:72pt;aspect-ratio:72/36;\"/></p>");
  const std::string floating =
      html("<w:drawing><roveDizIzurPicture kind=\"anchor\" wrap=\"wrapSquare\" align=\"right\" cx=\"914400\" "
           "cy=\"457200\" distL=\"127000\" embed=\"rId5\"/></w:drawing>");
  EXPECT_NE(floating.find("float:right"), std::string::npos) << floating;
  EXPECT_NE(floating.find("data-word-picture=\"m:rId5\""), std::string::npos) << floating;
  // A picture without an id (a metafile, no relationship) keeps its place.
  EXPECT_NE(html("<w:drawing><roveDizIzurPicture kind=\"inline\" embed=\"rIdEmf\"/></w:drawing>")
                .find("<span class=\"word-picture word-picture-missing\""),
            std::string::npos);
  EXPECT_EQ(html("<w:pict><roveDizIzurPicture kind=\"vml\" embed=\"rId6\" style=\"width:72pt;height:72pt\"/></w:pict>"),
            "<p dir=\"ltr\"><img class=\"word-picture\" alt=\"\" data-word-picture=\"m:rId6\" width=\"96\" height=\"96\" "
            "loading=\"lazy\" decoding=\"async\" style=\"width:72pt;aspect-ratio:72/72;\"/></p>");
  // A renderer that cannot reach the package draws a chart as an empty frame of the drawing's size; a w:object
  // whose image names no relationship (the stripper leaves it bare) is the placeholder.
  const std::string empty_frame =
      "<p dir=\"ltr\"><span class=\"word-shape\" style=\"position:relative;box-sizing:border-box;"
      "display:inline-block;vertical-align:bottom;width:72pt;height:36pt;\"></span></p>";
  // The drawing also carries embed="rId5", yet the whole output must equal the empty frame: a
  // chart takes precedence over the picture. A chartex without an id ends the same way.
  for (const std::string chart : {"<chart id=\"rId3\"/>", "<chartex id=\"rId3\"/>", "<chartex/>"}) {
    EXPECT_EQ(html("<w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"914400\" cy=\"457200\" embed=\"rId5\">"
                   "<shapes>" + chart + "</shapes></roveDizIzurPicture></w:drawing>"),
              empty_frame)
        << chart;
  }
  const std::string placeholder = "<p dir=\"ltr\"><span class=\"unsupported\">[image]</span></p>";
  EXPECT_NE(html("<w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"oval\"/></w:pict>").find("word-shape-geometry"),
            std::string::npos);
  EXPECT_EQ(html("<w:object></w:object>"), placeholder);
  // A picture inside a drawn group still shows.
  EXPECT_NE(html("<w:drawing><roveDizIzurPicture kind=\"inline\" embed=\"rId7\"><shapes><wgp/></shapes>"
                 "</roveDizIzurPicture></w:drawing>")
                .find("data-word-picture=\"m:rId7\""),
            std::string::npos);
  // The same markup rendered as a note has to look up its relationship in the note's part, hence
  // the "f:" prefix.
  EXPECT_NE(r.Note(P("<w:r><w:drawing><roveDizIzurPicture kind=\"inline\" embed=\"rId5\"/></w:drawing></w:r>"))
                .find("data-word-picture=\"f:rId5\""),
            std::string::npos);
}

TEST(DocxDrawingRenderTest, DrawnShapesAreFramesOfSvgWithTheirTexts) {
  // The fallback is state shared by the whole process. The Reset object clears it when the test
  // ends, also when an ASSERT leaves early, so later tests do not depend on the order they run in.
  DocxPresetFallback::Install();
  struct Reset {
    ~Reset() { WordOfficeArtGeometry::SetPresetFallback({}); }
  } reset;
  Renderer r("", "", [](std::optional<WordDocumentNoteKind>, std::string_view id) -> std::optional<std::string> {
    return "m:" + std::string(id);
  });
  r.Get().SetSectionGeometry(468, -1);
  const auto html = [&](const std::string& drawing) { return r.Html(P("<w:r>" + drawing + "</w:r>")); };
  const std::string box = "<wsp><spPr><prstGeom prst=\"ellipse\"/><solidFill><srgbClr val=\"FF0000\"/></solidFill>"
                          "</spPr><txbx/><bodyPr><spAutoFit/></bodyPr></wsp>";
  // One auto-fitting shape grows with its text; its box's paragraphs sit in its text area inside the frame.
  const std::string one =
      html("<w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"1270000\" cy=\"635000\"><shapes>" + box +
           "</shapes></roveDizIzurPicture>" + TextBox("inside") + "</w:drawing>");
  // The order of these positions shows the nesting: the geometry comes first, the text after it,
  // and the text still before the frame's closing tag.
  const std::size_t frame = one.find("<span class=\"word-shape\""), svg = one.find("<svg"),
                    text = one.find("inside"), end = one.rfind("</span></p>");
  ASSERT_NE(frame, std::string::npos) << one;
  EXPECT_NE(one.find("min-height:50pt"), std::string::npos) << one;
  EXPECT_LT(svg, text);
  EXPECT_LT(text, end);
  EXPECT_NE(one.find("#FF0000"), std::string::npos) << one;

  // A group pairs its first box only: the others follow the frame as plain text boxes, in order.
  const std::string group =
      html("<w:drawing><roveDizIzurPicture kind=\"anchor\" cx=\"1270000\" cy=\"635000\"><shapes><wgp>" + box +
           "<wsp><spPr/></wsp></wgp></shapes></roveDizIzurPicture>" + TextBox("first") + TextBox("second") +
           TextBox("third") + "</w:drawing>");
  const std::size_t closed = group.find("</svg>");
  ASSERT_NE(closed, std::string::npos) << group;
  EXPECT_EQ(group.find("min-height"), std::string::npos) << group;
  const std::size_t second = group.find("<span class=\"text-box\">" + BoxParagraph("second"));
  EXPECT_LT(group.find("first"), second) << group;
  EXPECT_LT(second, group.find("<span class=\"text-box\">" + BoxParagraph("third"))) << group;

  // WordArt takes its text, font and colour from its box, which is then not shown as text.
  const std::string art = html(
      "<w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"2540000\" cy=\"635000\"><shapes><wsp><spPr/><txbx/>"
      "<bodyPr><prstTxWarp prst=\"textArchUp\"/></bodyPr></wsp></shapes></roveDizIzurPicture>"
      "<w:txbxContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"Ar&quot;ial\"/><w:color w:val=\"00aa00\"/></w:rPr>"
      "<w:t>Up</w:t></w:r></w:p><w:p><w:r><w:t>Down</w:t></w:r></w:p></w:txbxContent></w:drawing>");
  EXPECT_NE(art.find("<textPath"), std::string::npos) << art;
  EXPECT_NE(art.find("fill=\"#00AA00\""), std::string::npos) << art;
  EXPECT_NE(art.find("font-family=\"Arial\""), std::string::npos) << art;
  EXPECT_EQ(art.find("text-box-paragraph"), std::string::npos) << art;
  EXPECT_NE(art.find(">Down<"), std::string::npos) << art;

  // A VML line is framed by its end points and mirrored when it runs backwards.
  const std::string line = html("<w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"line\" from=\"100pt,0\" "
                                "to=\"0,50pt\"/></w:pict>");
  EXPECT_NE(line.find("width:100pt;height:50pt;"), std::string::npos) << line;
  EXPECT_NE(line.find("scale(-1"), std::string::npos) << line;
  // VML groups place their pictures as parts of the frame.
  const std::string vml_group = html(
      "<w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"group\" style=\"width:100pt;height:100pt\"><vgroup>"
      "<vshape vmlShape=\"image\" embed=\"rId8\" style=\"left:0;top:0;width:500;height:500\"/></vgroup>"
      "</roveDizIzurPicture></w:pict>");
  EXPECT_NE(vml_group.find("data-word-picture=\"m:rId8\""), std::string::npos) << vml_group;
}

TEST(DocxDrawingRenderTest, ChartsAndDiagramsAskForTheirPartsInThePartBeingRendered) {
  // Has no related-part reader at first. The same renderer and the same markup are used again once
  // a reader is set, so the difference in output comes from the reader alone.
  Renderer r;
  r.Get().SetSectionGeometry(468, -1);
  const std::string diagram =
      "<w:r><w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"1270000\" cy=\"635000\"><shapes><diagram dm=\"rIdDm\"/>"
      "</shapes></roveDizIzurPicture></w:drawing></w:r>";
  // Without the package a diagram is an empty frame, and an alternative holding one shows its fallback.
  const std::string bare = r.Html(P(diagram));
  EXPECT_NE(bare.find("<span class=\"word-shape\""), std::string::npos) << bare;
  EXPECT_NE(bare.find("<svg class=\"word-shape-geometry\""), std::string::npos) << bare;
  EXPECT_EQ(bare.find("<path"), std::string::npos) << bare;
  // The choice is taken when its diagram can be drawn. Here it cannot, so the fallback run must
  // appear in place of an empty frame.
  const std::string alternate = "<mc:AlternateContent><mc:Choice Requires=\"wpg\">" + diagram +
                                "</mc:Choice><mc:Fallback>" + R("fallback") + "</mc:Fallback></mc:AlternateContent>";
  EXPECT_NE(r.Html(P(alternate)).find("fallback"), std::string::npos);

  // The reader is asked with the part being rendered, and pictures of the drawing with the drawing's part.
  const WordXmlDocument data = Load("<dgm:dataModel xmlns:dgm=\"urn:dgm\" xmlns:dsp=\"urn:dsp\"><dgm:extLst><a:ext "
                                    "xmlns:a=\"urn:a\"><dsp:dataModelExt relId=\"rIdDrawing\"/></a:ext></dgm:extLst>"
                                    "</dgm:dataModel>");
  const WordXmlDocument drawing = Load(
      "<dsp:drawing xmlns:dsp=\"urn:dsp\" xmlns:a=\"urn:a\" xmlns:r=\"urn:r\"><dsp:spTree><dsp:sp><dsp:spPr>"
      "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"635000\" cy=\"635000\"/></a:xfrm><a:prstGeom prst=\"ellipse\"/>"
      "<a:blipFill><a:blip r:embed=\"rIdPhoto\"/><a:stretch/></a:blipFill></dsp:spPr><dsp:txBody><a:p><a:r><a:t>Petal"
      "</a:t></a:r></a:p></dsp:txBody></dsp:sp></dsp:spTree></dsp:drawing>");
  // Builds a shared pointer with no owner: it neither counts nor deletes. It is valid just as long
  // as the document it points to, so data and drawing must outlive the renders that use it.
  const auto share = [](const WordXmlDocument& doc) {
    return std::shared_ptr<const WordXmlDocument>(std::shared_ptr<const WordXmlDocument>(), &doc);
  };
  std::vector<std::string> asked;
  r.Get().SetRelatedPartReader([&](std::optional<WordDocumentNoteKind> source,
                                   std::string_view id) -> std::optional<DocxRelatedPart> {
    // Notes each request as the source part, a space and the id. The source is "main" or the
    // number of the note kind.
    asked.push_back((source ? std::to_string(static_cast<int>(*source)) : "main") + " " + std::string(id));
    if (id == "rIdDm") return DocxRelatedPart{"urn:diagramData", "word/diagrams/data1.xml", share(data)};
    if (id == "rIdDrawing") return DocxRelatedPart{"urn:diagramDrawing", "word/diagrams/drawing1.xml", share(drawing)};
    return std::nullopt;
  });
  r.Get().SetPartPictureIdSource([](std::string_view part, std::string_view id) -> std::optional<std::string> {
    return "x:" + std::string(part) + "#" + std::string(id);
  });
  // The alternative that showed its fallback above now draws its choice. The photo's id must be
  // resolved against drawing1.xml, because rIdPhoto belongs to that part's relationships and not
  // to the note's.
  const std::string note = r.Note(P(alternate));
  EXPECT_EQ(note.find("fallback"), std::string::npos) << note;
  EXPECT_NE(note.find("<path"), std::string::npos) << note;
  EXPECT_NE(note.find("Petal"), std::string::npos) << note;
  EXPECT_NE(note.find("x:word/diagrams/drawing1.xml#rIdPhoto"), std::string::npos) << note;
  const std::string footnote = std::to_string(static_cast<int>(WordDocumentNoteKind::Footnote));
  ASSERT_FALSE(asked.empty());
  // Both hops have to name the footnote as their source, including the request for rIdDrawing,
  // which was found inside the data model. The compared prefix is the kind's number plus the space
  // after it.
  for (const std::string& question : asked) EXPECT_EQ(question.substr(0, footnote.size() + 1), footnote + " ");
  asked.clear();
  // In the main document the source is empty. The chart is asked for exactly once, and the
  // reader's empty answer does not lead to a second request.
  r.Html(P("<w:r><w:drawing><roveDizIzurPicture kind=\"inline\"><shapes><chart id=\"rIdChart\"/></shapes>"
           "</roveDizIzurPicture></w:drawing></w:r>"));
  EXPECT_EQ(asked, (std::vector<std::string>{"main rIdChart"}));
}

TEST(DocxDrawingRenderTest, TextBoxesHoldTheirParagraphsInOrder) {
  Renderer r;
  r.Get().SetSectionGeometry(468, -1);
  const std::string two =
      r.Html(P("<w:r><w:drawing><roveDizIzurPicture kind=\"inline\" cx=\"1270000\" cy=\"635000\" textBox=\"1\" "
               "fill=\"FFFF00\"><shapes><wsp><txbx/></wsp></shapes></roveDizIzurPicture>" +
               TextBox("first") + TextBox("second") + "</w:drawing></w:r>"));
  // The style attribute tells the two apart: the first box takes the frame of the picture element,
  // and the second opens without one.
  const std::size_t first = two.find("<span class=\"text-box\" style=\""), second = two.find("<span class=\"text-box\">");
  ASSERT_NE(first, std::string::npos) << two;
  ASSERT_NE(second, std::string::npos) << two;
  EXPECT_LT(first, second);
  // Cuts out the opening tag alone, so that the checks below cannot be met by a style further
  // inside the box.
  const std::string frame = two.substr(first, two.find('>', first) - first);
  EXPECT_NE(frame.find("width:100pt;"), std::string::npos) << frame;
  EXPECT_NE(frame.find("padding:3.6pt 7.2pt 3.6pt 7.2pt;"), std::string::npos) << frame;
  EXPECT_NE(frame.find("background:#FFFF00;"), std::string::npos) << frame;
  // The first box closes before the second opens, so they are siblings and the second does not
  // inherit the first one's padding or background.
  EXPECT_NE(two.find(BoxParagraph("first") + "</span><span class=\"text-box\">" + BoxParagraph("second") + "</span>"),
            std::string::npos)
      << two;

  // A drawn shape with text shows its text in a plain box until shapes are drawn; a VML text box as well.
  const std::string styled =
      r.Html(P("<w:r><w:drawing><roveDizIzurPicture kind=\"anchor\" textBox=\"1\"><shapes><wsp><txbx/><style/></wsp>"
               "</shapes></roveDizIzurPicture>" + TextBox("styled") + "</w:drawing></w:r>"));
  EXPECT_NE(styled.find(BoxParagraph("styled")), std::string::npos) << styled;
  // A VML rectangle marked as a text box keeps its width from the style, and its paragraphs are
  // written just like those of the other markup.
  const std::string vml = r.Html(P("<w:r><w:pict><roveDizIzurPicture kind=\"vml\" vmlShape=\"rect\" textBox=\"1\" "
                                   "style=\"width:72pt;height:36pt\"/>" + TextBox("vml") + "</w:pict></w:r>"));
  EXPECT_NE(vml.find("width:72pt;"), std::string::npos) << vml;
  EXPECT_NE(vml.find(BoxParagraph("vml")), std::string::npos) << vml;
  // Without a picture element every box opens plainly.
  EXPECT_EQ(r.Html(P("<w:r><w:pict>" + TextBox("bare") + "</w:pict></w:r>")),
            "<p dir=\"ltr\"><span class=\"text-box\">" + BoxParagraph("bare") + "</span></p>");
}

// A text box sits inside a run, so its paragraphs are rendered while the link is still open around
// them. If they took the link over, an anchor would be nested in an anchor, which HTML does not
// allow.
TEST(DocxDrawingRenderTest, ALinkAroundATextBoxDoesNotReachItsParagraphs) {
  Renderer r;
  const std::string html = r.Html(P("<w:hyperlink r:id=\"rIdWeb\"><w:r><w:t>before</w:t></w:r><w:r><w:pict>" +
                                    TextBox("inside") + "</w:pict></w:r><w:r><w:t>after</w:t></w:r></w:hyperlink>"));
  // The link wraps the run holding the box, but no run inside it.
  const std::size_t box = html.find("<span class=\"text-box\">");
  ASSERT_NE(box, std::string::npos) << html;
  // BoxParagraph holds the bare text, so this exact match fails if any anchor appears inside the
  // box. The link closes straight after the box.
  EXPECT_NE(html.find(kLink + "<span class=\"text-box\">" + BoxParagraph("inside") + "</span></a>"),
            std::string::npos)
      << html;
  // The link has to be back for the run after the box, so rendering the box must not lose it for
  // the rest of the hyperlink.
  EXPECT_NE(html.find(kLink + "after</a>"), std::string::npos) << html;
}

}  // namespace
}  // namespace orv::viewer
