/*
 * Exercises the static functions of OdtFillPaint along the path a fill takes: an XML element is
 * read into a gradient model, the model becomes colour breakpoints, and these end up in SVG
 * definitions and a fill value. Element parses small markup fragments for the reading test, while
 * TwoStops builds models directly for the drawing tests. ExpectSound parses the generated markup
 * again, so the last two tests also cover the syntax of the output. Ids are checked for their form
 * and for being equal or different, not for a fixed hash.
 */
#include "viewer/odt/shapes/odt_fill_paint.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <regex>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

using Model = OdtFillPaint::GradientModel;

// One drawing-style element parsed from its markup.
class Element {
 public:
  // The wrapping root binds the draw, loext and svg prefixes, so a fragment may use them without
  // declaring them. The text is kept in a member declared before doc_, so it is destroyed after
  // the document parsed from it.
  explicit Element(const std::string& markup) {
    xml_ = "<root xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">" +
           markup + "</root>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml_), false, false);
    doc_ = WordDocumentXml::LoadUntilFirstError(reader);
  }
  // Gives the first element inside the wrapper. It is dereferenced unchecked, so the markup must
  // hold at least one element, and the pointer must not be used after this object is gone.
  const WordXmlElement* Get() const { return &*doc_->Root()->Elements().begin(); }

 private:
  std::string xml_;
  std::optional<WordXmlDocument> doc_;
};

// Leaves colours unchanged, so expected breakpoints can be written with the same numbers as the
// stops.
const OdtFillPaint::ColorFunction kIdentity = [](const OdtColor& c) { return c; };

// The stops sit at offsets 0 and 1; every field besides style and stops keeps its default, so
// there is no border or rotation, the centre is (0, 0) and the step count is 0.
Model TwoStops(std::string style, OdtColor a, OdtColor b) {
  Model m;
  m.Style = std::move(style);
  m.Stops = {{0, a.R, a.G, a.B}, {1, b.R, b.G, b.B}};
  return m;
}

// The markup must be well-formed XML and hold no number that is not finite.
void ExpectSound(const std::string& markup) {
  // The definitions may be several sibling elements, so they need a single root to parse as one
  // document.
  const std::string xml = "<svg xmlns=\"http://www.w3.org/2000/svg\"><defs>" + markup + "</defs></svg>";
  WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml), false, false);
  // Reading to the end pushes the whole markup through the parser, which is expected to throw on
  // malformed XML.
  EXPECT_NO_THROW({
    while (reader.Read()) {
    }
  }) << markup;
  // Non-finite doubles are commonly printed as these letters. The search covers the whole markup,
  // so an element, attribute or id name containing them would fail here too.
  EXPECT_EQ(markup.find("inf"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("nan"), std::string::npos) << markup;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(OdtFillPaint, ReadsGradientsAndTransparencies) {
  Element plain(R"(<draw:gradient draw:name="g"/>)");
  // The negative step count must come out as 0, the default that TwoStops leaves in place. Missing
  // colours read as black and a missing style as linear.
  auto defaults = OdtFillPaint::Gradient(plain.Get(), false, false, -3);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, TwoStops("linear", {0, 0, 0}, {0, 0, 0}));

  Element full(R"(<draw:gradient draw:style="radial" draw:cx="25%" draw:cy="75%" draw:border="150%" draw:angle="900"
                     draw:start-color="#ff0000" draw:end-color="#0000ff" draw:start-intensity="50%"/>)");
  auto radial = OdtFillPaint::Gradient(full.Get(), false, true, 4);
  ASSERT_TRUE(radial);
  EXPECT_EQ(radial->Style, "radial");
  EXPECT_EQ(radial->Steps, 4);
  EXPECT_EQ(radial->CenterX, 0.25);
  EXPECT_EQ(radial->CenterY, 0.75);
  // A border of 150% is limited to 1, the top of its range.
  EXPECT_EQ(radial->Border, 1);
  EXPECT_DOUBLE_EQ(radial->Angle, std::numbers::pi / 2);  // 900 tenths
  // Intensity runs from 50% at the start to 100% at the end.
  EXPECT_EQ(radial->Stops, (std::vector<OdtFillPaint::Stop>{{0, 0.5, 0, 0}, {1, 0, 0, 1}}));

  // Stops of any namespace, sorted; a stop without rgb type or with an unreadable offset is left out.
  Element stops(R"(<draw:gradient draw:start-color="#ffffff">
      <loext:gradient-stop svg:offset="1" loext:color-type="rgb" loext:color-value="#0000ff"/>
      <loext:gradient-stop svg:offset="-2" loext:color-type="rgb" loext:color-value="#ff0000"/>
      <loext:gradient-stop svg:offset="0.5" loext:color-type="theme" loext:color-value="#00ff00"/>
      <loext:gradient-stop svg:offset="50%" loext:color-type="rgb" loext:color-value="#00ff00"/>
      <loext:gradient-stop svg:offset="0.25" loext:color-type="rgb" loext:color-value="bad"/>
    </draw:gradient>)");
  // Of the five stops three remain. Offset -2 is raised to 0, "50%" does not count as a readable
  // offset here, and the unreadable colour "bad" becomes black at 0.25 instead of dropping its
  // stop. The white start colour is ignored because explicit stops exist.
  auto multi = OdtFillPaint::Gradient(stops.Get(), false, false, 0);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->Stops, (std::vector<OdtFillPaint::Stop>{{0, 1, 0, 0}, {0.25, 0, 0, 0}, {1, 0, 0, 1}}));

  Element opacity(R"(<draw:opacity draw:start="0%" draw:end="100%"/>)");
  auto t = OdtFillPaint::Gradient(opacity.Get(), true, false, 0);
  ASSERT_TRUE(t);
  // With the transparency flag set, the start and end percentages become levels repeated in all
  // three channels: 0% gives 0 and 100% gives 1.
  EXPECT_EQ(t->Stops, (std::vector<OdtFillPaint::Stop>{{0, 0, 0, 0}, {1, 1, 1, 1}}));
  Element half(R"(<draw:opacity draw:start="50%"/>)");
  auto h = OdtFillPaint::Gradient(half.Get(), true, false, 0);
  // 127.5 is cut to 127, so the level is 128/255, about 0.502 and not exactly one half.
  EXPECT_DOUBLE_EQ(h->Stops[0].R, 1 - 127.0 / 255);  // (100 - 50) × 255 / 100 truncated
  EXPECT_EQ(h->Stops[1].R, 0);                        // missing: level 0

  EXPECT_FALSE(OdtFillPaint::Gradient(nullptr, false, false, 0));
}

TEST(OdtFillPaint, BandsAndSmoothGradients) {
  const Model bw = TwoStops("linear", {0, 0, 0}, {1, 1, 1});
  EXPECT_TRUE(OdtFillPaint::IsDrawnSmooth(bw));
  // Drawn smoothly, the breakpoints are just the two stops; the blending between them is left to
  // the SVG gradient.
  EXPECT_EQ(OdtFillPaint::Breakpoints(bw, kIdentity, true),
            (std::vector<OdtFillPaint::Breakpoint>{{0, {0, 0, 0}}, {1, {1, 1, 1}}}));

  Model four = bw;
  four.Steps = 4;
  EXPECT_FALSE(OdtFillPaint::IsDrawnSmooth(four));
  // Band i of four covers i/4 to (i + 1)/4 in the colour i/3, so the first and last bands show the
  // exact end colours. Each band gives two breakpoints, and neighbours share an offset, which
  // makes the edge hard.
  const auto bands = OdtFillPaint::Breakpoints(four, kIdentity, false);
  const double third = 1.0 / 3, twoThirds = 2.0 / 3;
  EXPECT_EQ(bands, (std::vector<OdtFillPaint::Breakpoint>{{0, {0, 0, 0}},
                                                          {0.25, {0, 0, 0}},
                                                          {0.25, {third, third, third}},
                                                          {0.5, {third, third, third}},
                                                          {0.5, {twoThirds, twoThirds, twoThirds}},
                                                          {0.75, {twoThirds, twoThirds, twoThirds}},
                                                          {0.75, {1, 1, 1}},
                                                          {1, {1, 1, 1}}}));

  // Bands are bounded by the colour swing: 128 for black to white, one for a step of 1/255.
  const Model ellipsoid = TwoStops("ellipsoid", {0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(OdtFillPaint::IsDrawnSmooth(ellipsoid));
  // 128 bands with two breakpoints each.
  EXPECT_EQ(OdtFillPaint::Breakpoints(ellipsoid, kIdentity, false).size(), 256u);
  EXPECT_EQ(OdtFillPaint::StepCount(0, {0, 0, 0, 0}, {1, 1, 1, 1}), 128);
  // A requested count can lower the number of bands but not lift it above the limit.
  EXPECT_EQ(OdtFillPaint::StepCount(500, {0, 0, 0, 0}, {1, 1, 1, 1}), 128);
  EXPECT_EQ(OdtFillPaint::StepCount(0, {0, 0, 0, 0}, {1, 1.0 / 255, 0, 0}), 1);
  // A huge channel value must reach the limit without overflowing the integer count.
  EXPECT_EQ(OdtFillPaint::StepCount(0, {0, 0, 0, 0}, {1, 1e300, 0, 0}), 128);

  // Two stops at one offset: a hard edge, no band between them.
  Model edge;
  // Each half has one colour and so needs a single band with two breakpoints, four in all.
  edge.Stops = {{0, 1, 0, 0}, {0.5, 1, 0, 0}, {0.5, 0, 0, 1}, {1, 0, 0, 1}};
  EXPECT_EQ(OdtFillPaint::Breakpoints(edge, kIdentity, false),
            (std::vector<OdtFillPaint::Breakpoint>{{0, {1, 0, 0}}, {0.5, {1, 0, 0}}, {0.5, {0, 0, 1}}, {1, {0, 0, 1}}}));

  // The colour function sees every colour.
  const auto darker = OdtFillPaint::Breakpoints(bw, [](const OdtColor& c) { return OdtColor{c.R / 2, 0, 0}; }, true);
  // The white end stop has its red halved to 0.5 and its other channels cleared.
  EXPECT_EQ(darker.back().Color, (OdtColor{0.5, 0, 0}));
}

TEST(OdtFillPaint, GradientMarkup) {
  const WordRect box{0, 0, 100, 50};
  // Definitions are appended to this string, so it is cleared before each further case.
  std::string defs;
  Model linear = TwoStops("linear", {0, 0, 0}, {1, 1, 1});
  linear.Border = 0.5;
  std::string content = OdtFillPaint::GradientContent(linear, box, kIdentity, defs, true);
  // The colour change starts halfway; the background is the first colour, 4 × 100 + 100 beyond the box.
  EXPECT_NE(defs.find("<stop offset=\"0.5\" stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#ffffff\"/>"),
            std::string::npos)
      << defs;
  // A margin of 500 on both sides makes the width 100 + 1000 and the height 50 + 1000. Searching
  // backwards from position 0 tests that the content starts with this rectangle.
  EXPECT_EQ(content.rfind("<rect x=\"-500\" y=\"-500\" width=\"1100\" height=\"1050\" fill=\"#000000\"/>", 0), 0u)
      << content;
  EXPECT_TRUE(std::regex_search(defs, std::regex("^<linearGradient id=\"odt-gradient-[0-9a-f]{8}\" ")));

  // Axial: the first colour on the centre line, the last at both edges.
  defs.clear();
  OdtFillPaint::GradientContent(TwoStops("axial", {0, 0, 0}, {1, 1, 1}), box, kIdentity, defs, true);
  EXPECT_NE(defs.find("<stop offset=\"0\" stop-color=\"#ffffff\"/><stop offset=\"0.5\" stop-color=\"#000000\"/>"
                      "<stop offset=\"1\" stop-color=\"#ffffff\"/>"),
            std::string::npos)
      << defs;

  // A radial gradient without a centre sits on the box's left edge.
  defs.clear();
  // The scale is half the diagonal of the box: the root of 100² + 50² is 111.803, and half of that
  // is 55.9017.
  content = OdtFillPaint::GradientContent(TwoStops("radial", {1, 0, 0}, {0, 0, 1}), box, kIdentity, defs, true);
  EXPECT_NE(content.find("<g transform=\"translate(0 0) rotate(0) scale(55.901699 55.901699)\">"), std::string::npos)
      << content;

  // A rectangular gradient draws four trapezoids, each with its own gradient; one with no area only its background.
  defs.clear();
  content = OdtFillPaint::GradientContent(TwoStops("rectangular", {1, 0, 0}, {0, 0, 1}), box, kIdentity, defs, false);
  EXPECT_EQ(Count(content, "<path d=\"M"), 4u);
  // Coordinates are relative to the centre. The outer side is the top edge from -50 to 50; moving
  // in by 25, half the height, shrinks the box to a line from -25 to 25, which is the trapezoid's
  // inner side.
  EXPECT_NE(content.find("M-50 -25L50 -25L25 0L-25 0Z"), std::string::npos) << content;
  defs.clear();
  content = OdtFillPaint::GradientContent(TwoStops("square", {1, 0, 0}, {0, 0, 1}), {0, 0, 0, 0}, kIdentity, defs,
                                          false);
  // One opening bracket means one element, the background, and no definition may be left over that
  // nothing refers to.
  EXPECT_EQ(Count(content, "<"), 1u);
  EXPECT_TRUE(defs.empty());
}

TEST(OdtFillPaint, HatchesMasksAndPatterns) {
  const WordRect box{0, 0, 100, 50};
  // Distance 0: ten lines per family at tenths of the height, the last on the far edge.
  auto single = OdtFillPaint::HatchPaint("single", {1, 0, 0}, 0, 0, std::nullopt, nullptr, box, kIdentity);
  // A tenth of the height 50 is 5, so the lines lie at 5, 10 and so on up to 50.
  EXPECT_EQ(Count(single.Definitions, "M0 "), 10u);
  EXPECT_NE(single.Definitions.find("M0 5H100M0 10H100"), std::string::npos) << single.Definitions;
  EXPECT_NE(single.Definitions.find("M0 50H100\""), std::string::npos);
  EXPECT_TRUE(std::regex_match(single.Fill, std::regex("url\\(#odt-fill-[0-9a-f]{8}\\)")));
  // Three families and a background; spacing never below a 2000th of the height.
  auto triple = OdtFillPaint::HatchPaint("triple", {0, 0, 0}, 1e-9, 0.3, OdtColor{1, 1, 0}, nullptr, box, kIdentity);
  EXPECT_EQ(Count(triple.Definitions, "stroke-width=\"0.75\""), 3u);
  // Without a lower bound, a spacing of 1e-9 over a height of 50 would ask for 50 billion lines in
  // each family.
  EXPECT_LE(Count(triple.Definitions, "M0 "), 3u * 2000);
  EXPECT_NE(triple.Definitions.find("fill=\"#ffff00\""), std::string::npos);
  EXPECT_EQ(Count(OdtFillPaint::HatchPaint("double", {0, 0, 0}, 10, 0, std::nullopt, nullptr, box, kIdentity)
                      .Definitions,
                  "stroke-width"),
            2u);

  // Equal definitions give equal ids; any difference gives another.
  const Model t = TwoStops("linear", {0, 0, 0}, {1, 1, 1});
  // Only the angle differs, so a changed id shows that geometry takes part in the hash.
  Model other = t;
  other.Angle = 1;
  const WordShapeMask a = OdtFillPaint::Mask(t, box), b = OdtFillPaint::Mask(t, box), c = OdtFillPaint::Mask(other, box);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.Id, c.Id);
  EXPECT_TRUE(std::regex_match(a.Id, std::regex("odt-fill-mask-[0-9a-f]{8}")));
  EXPECT_NE(a.Definitions.find("<mask id=\"" + a.Id + "\" maskUnits=\"userSpaceOnUse\""), std::string::npos);

  const Model colours = TwoStops("linear", {1, 0, 0}, {0, 0, 1});
  const auto masked = OdtFillPaint::GradientPaint(colours, &t, box, kIdentity, false, false);
  EXPECT_NE(masked.Definitions.find("<g mask=\"url(#odt-fill-mask-"), std::string::npos);
  // The transparency reaches the fill through the mask its definitions refer to, so changing only
  // the transparency must change the fill's id as well.
  EXPECT_EQ(masked.Fill, OdtFillPaint::GradientPaint(colours, &t, box, kIdentity, false, false).Fill);
  EXPECT_NE(masked.Fill, OdtFillPaint::GradientPaint(colours, &other, box, kIdentity, false, false).Fill);
  // The same geometry under the colour and the transparency: both in bands. So is a translucent fill.
  EXPECT_EQ(Count(masked.Definitions, "<stop "), 128u * 2 * 2);
  // A fill opacity below one forces bands even without a transparency gradient: 128 bands with two
  // stops each. The opaque case that follows stays smooth with its two stops.
  EXPECT_EQ(Count(OdtFillPaint::GradientPaint(colours, nullptr, box, kIdentity, true, false).Definitions, "<stop "),
            256u);
  EXPECT_EQ(Count(OdtFillPaint::GradientPaint(colours, nullptr, box, kIdentity, false, false).Definitions, "<stop "),
            2u);

  for (const std::string& markup : {single.Definitions, triple.Definitions, a.Definitions, masked.Definitions})
    ExpectSound(markup);
}

TEST(OdtFillPaint, ExtremeBoxesStaySound) {
  Model ellipsoid = TwoStops("ellipsoid", {0, 0, 0}, {1, 1, 1});
  // An angle off the axes makes both sine and cosine take part, so a bad size can reach both
  // coordinates.
  ellipsoid.Angle = 0.7;
  // An empty box, a huge one without height and one with almost no width: dividing by a zero size
  // or squaring 1e300 would produce infinity or NaN.
  for (const WordRect& box : {WordRect{0, 0, 0, 0}, WordRect{-1e300, 1e300, 1e300, 0}, WordRect{0, 0, 1e-300, 5}}) {
    for (const char* style : {"linear", "axial", "radial", "ellipsoid", "square", "rectangular"}) {
      Model m = ellipsoid;
      m.Style = style;
      // The ellipsoid serves as the transparency for every style, so each round covers the mask as
      // well as the colour gradient.
      ExpectSound(OdtFillPaint::GradientPaint(m, &ellipsoid, box, kIdentity, false, false).Definitions);
    }
    ExpectSound(OdtFillPaint::HatchPaint("triple", {0, 0, 0}, 1, 1, std::nullopt, &ellipsoid, box, kIdentity)
                    .Definitions);
  }
}

}  // namespace
}  // namespace orv::viewer
