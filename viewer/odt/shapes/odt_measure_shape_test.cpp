/*
 * Checks the text and the layout of dimension lines against fixed numbers. Each test builds a
 * draw:measure element from a string of attributes and a style from a map, hands both to
 * OdtMeasureShape and compares the result. The layout cases reuse one horizontal line of 100 pt
 * and vary the label width or the style, so a changed number points at one rule; a second line
 * runs from right to left.
 */
#include "viewer/odt/shapes/odt_measure_shape.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

// A draw:measure element from its attributes and content.
class Measure {
 public:
  Measure(const std::string& attributes, const std::string& content = "") {
    xml_ = "<draw:measure xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" " +
           attributes + ">" + content + "</draw:measure>";
    WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(xml_), false, false);
    doc_ = WordDocumentXml::LoadUntilFirstError(reader);
  }
  const WordXmlElement& Get() const { return *doc_->Root(); }

 private:
  std::string xml_;
  std::optional<WordXmlDocument> doc_;
};

// The returned function owns its map, so a temporary map may be passed. A name that is absent
// yields nullopt, which is how the tests reach the defaults.
OdtStyleReader Style(std::map<std::string, std::string> properties) {
  return [properties = std::move(properties)](std::string_view name) -> std::optional<std::string> {
    auto it = properties.find(std::string(name));
    if (it == properties.end()) return std::nullopt;
    return it->second;
  };
}

TEST(OdtMeasureShape, MeasuredValues) {
  // The length in whole twips; any unit but millimetres is multiplied and truncated before scaling.
  struct Case {
    const char* x2;
    const char* unit;
    const char* places;
    const char* text;
  };
  // 10cm is 5669.29 twips; cut to 5669 it comes back as 99.9949 mm, hence 99.99 and not 100. An
  // unknown unit such as furlong is read as millimetres, the unreadable places "x" act like absent
  // ones, and a negative x2 still gives a positive distance.
  const Case cases[] = {
      {"72pt", nullptr, nullptr, "25.4"}, {"72pt", "cm", nullptr, "2.54"}, {"72pt", "inch", nullptr, "0.99"},
      {"72pt", "pt", nullptr, "71.98"},   {"72pt", "m", nullptr, "0.02"},  {"72pt", "furlong", nullptr, "25.4"},
      {"10cm", "cm", nullptr, "9.98"},    {"10cm", "mm", "x", "99.99"},      {"72pt", "mm", "0", "25"},
      {"72pt", "mm", "4", "25.4"},        {"0pt", nullptr, nullptr, "0"},  {"-72pt", "mm", "1", "25.4"},
  };
  for (const Case& c : cases) {
    const Measure m(std::string("svg:x1=\"0\" svg:y1=\"0\" svg:x2=\"") + c.x2 + "\" svg:y2=\"0\"");
    std::map<std::string, std::string> style;
    if (c.unit) style["draw:unit"] = c.unit;
    if (c.places) style["draw:decimal-places"] = c.places;
    EXPECT_EQ(OdtMeasureShape::Value(m.Get(), Style(style)), c.text) << c.x2 << " " << (c.unit ? c.unit : "");
  }

  struct Metric {
    std::int64_t value;
    std::int32_t places;
    const char* text;
  };
  // 700 twips are 1234.72 hundredths of a millimetre, so one place gives 12.3. Minus one place
  // rounds to tens: 69959 twips are 1234 mm and read 1,230. For 2000000000 twips the digits stop
  // at 2147483647, the largest signed 32-bit integer, and a huge count of places is capped too.
  const Metric metrics[] = {{700, 1, "12.3"},      {69959, -1, "1,230"},  {699908, 2, "12,345.60"}, {5, 2, "0.09"},
                            {0, 2, "0.00"},        {-700, 1, "-12.3"},    {1, 4, "0.0176"},         {2000000000, 2, "21,474,836.47"},
                            {1440, 1000000, "0.00000000000000000000002147483647"}};
  for (const Metric& m : metrics) EXPECT_EQ(OdtMeasureShape::MetricString(m.value, m.places), m.text) << m.value;
  EXPECT_EQ(OdtMeasureShape::Twips(72), 1440);
  EXPECT_EQ(OdtMeasureShape::UnitString("inch"), "\"");
  EXPECT_EQ(OdtMeasureShape::UnitString("mi"), "mile(s)");
  EXPECT_EQ(OdtMeasureShape::UnitString(""), "mm");
}

TEST(OdtMeasureShape, LabelText) {
  // A count of 3 gives three spaces, but a count of 0 still gives one. The text inside a measure
  // field is replaced, a field without a kind adds nothing, and the text:list is left out.
  const Measure m("svg:x1=\"0\" svg:y1=\"0\" svg:x2=\"72pt\" svg:y2=\"0\"",
                  "<text:p>a<text:s text:c=\"3\"/>b<text:s text:c=\"0\"/>c<text:tab/>"
                  "<text:span><text:span>d<text:line-break/></text:span></text:span></text:p>"
                  "<text:h><text:measure text:kind=\"value\">ignored</text:measure><text:measure text:kind=\"gap\"/>"
                  "<text:measure text:kind=\"unit\"/><text:measure/></text:h><text:list>not a paragraph</text:list>");
  EXPECT_EQ(OdtMeasureShape::Label(m.Get(), Style({})), "a   b c\td\n\n25.4");
  EXPECT_EQ(OdtMeasureShape::Label(m.Get(), Style({{"draw:show-unit", "true"}, {"draw:parallel", "true"},
                                                   {"draw:unit", "cm"}})),
            "a   b c\td\n\n2.54 cm");
  // Two billion spaces asked for by a few bytes must not become a string of that size.
  const Measure huge("", "<text:p><text:s text:c=\"2000000000\"/></text:p>");
  EXPECT_LE(OdtMeasureShape::Label(huge.Get(), Style({})).size(), 10000u);
}

TEST(OdtMeasureShape, Layout) {
  const Measure flat("svg:x1=\"0\" svg:y1=\"0\" svg:x2=\"100pt\" svg:y2=\"0\"");
  // Centred above the line between the arrows.
  OdtMeasureGeometry g = OdtMeasureShape::Layout(flat.Get(), Style({}), 12, 14.4, {5, 5}, {5, 5});
  EXPECT_EQ(g.Parameters, "0 0 100 0 22.6772 0 0 0 0 5 5 5 5 0 0 0 0 0");
  ASSERT_EQ(g.Parts.size(), 1u);
  EXPECT_TRUE(g.Parts[0].StartMarker);
  EXPECT_TRUE(g.Parts[0].EndMarker);
  EXPECT_EQ(g.Parts[0].Line, (WordShapeSubpath{{WordShapeSegment::Line(100, -22.677165354330707)}, 0,
                                               -22.677165354330707, false}));
  ASSERT_EQ(g.GuideLines.size(), 2u);
  // The guide lines start 2.83 pt off the measured line and run 5.67 pt beyond the dimension line.
  EXPECT_DOUBLE_EQ(g.GuideLines[0].StartY, -2.8346456692913384);
  EXPECT_DOUBLE_EQ(g.GuideLines[0].Segments[0].Y, -22.677165354330707 - 5.669291338582677);
  EXPECT_DOUBLE_EQ(g.LabelX, 50);
  // The label's box ends 1 pt above the line: its centre goes up by 1 + 14.4 and down again by
  // half the height, 7.2.
  EXPECT_DOUBLE_EQ(g.LabelY, -22.677165354330707 - (1 + 14.4) + 7.2);
  EXPECT_EQ(g.LabelAngle, 0);

  // A label longer than the line goes out to the left, and the arrows with it.
  g = OdtMeasureShape::Layout(flat.Get(), Style({}), 150, 14.4, {5, 5}, {5, 5});
  ASSERT_EQ(g.Parts.size(), 3u);
  EXPECT_DOUBLE_EQ(g.Parts[0].Line.StartX, -(5 + 150));
  EXPECT_TRUE(g.Parts[0].EndMarker);
  EXPECT_TRUE(g.Parts[1].StartMarker);
  EXPECT_FALSE(g.Parts[2].StartMarker || g.Parts[2].EndMarker);
  EXPECT_LT(g.LabelX, 0);

  // Drawn right to left: the dimension line lies below it on the page, and the flipped label reads upright above
  // that line.
  const Measure back("svg:x1=\"100pt\" svg:y1=\"0\" svg:x2=\"0\" svg:y2=\"0\"");
  g = OdtMeasureShape::Layout(back.Get(), Style({}), 12, 14.4, {}, {});
  EXPECT_EQ(g.LabelAngle, 0);
  EXPECT_DOUBLE_EQ(g.Parts[0].Line.StartY, 22.677165354330707);
  // Here the label's centre is half its height above the line, without the 1 pt of the first case.
  EXPECT_DOUBLE_EQ(g.LabelY, 22.677165354330707 - 7.2);

  // Below the measured line, in the gap of the line, with a turned label.
  g = OdtMeasureShape::Layout(flat.Get(),
                              Style({{"draw:placing", "below"}, {"draw:measure-vertical-align", " center "},
                                     {"draw:parallel", "true"}, {"draw:line-distance", "1cm"}}),
                              12, 14.4, {5, 5}, {5, 5});
  // The line is split in two so that the label can stand in the gap, which puts its centre on the
  // line itself.
  ASSERT_EQ(g.Parts.size(), 2u);
  EXPECT_DOUBLE_EQ(g.Parts[0].Line.StartY, 72 / 2.54);
  EXPECT_DOUBLE_EQ(g.LabelAngle, 270);
  EXPECT_DOUBLE_EQ(g.LabelY, 72 / 2.54);
}

}  // namespace
}  // namespace orv::viewer
