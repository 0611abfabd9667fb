// Region maps: rings in the point compression (against an encoder written here), the projections, the geography
// cache resolved label by label, and the drawing with its fitting and colour scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_chart_ex_test_support.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using chartex_test::Load;
using Ring = std::vector<std::pair<double, double>>;
using Xml = DocxNamespaceFreeCopy;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// One number of the point compression: five bits a character, lowest first, bit 5 set on all but the last.
std::string EncodeNumber(std::uint64_t value) {
  std::string out;
  do {
    const std::uint64_t group = value & 31;
    value >>= 5;
    out += kAlphabet[group | (value != 0 ? 32 : 0)];
  } while (value != 0);
  return out;
}

// The encoder side: steps of 10^-5 degrees from the previous point, zigzagged, paired along the diagonals.
std::string EncodeRing(const Ring& points) {
  std::string out;
  std::int64_t previous_latitude = 0, previous_longitude = 0;
  const auto zig = [](std::int64_t k) {
    return k >= 0 ? static_cast<std::uint64_t>(k) * 2 : static_cast<std::uint64_t>(-k) * 2 - 1;
  };
  for (const auto& [latitude, longitude] : points) {
    const auto a = static_cast<std::int64_t>(std::llround(latitude * 1e5));
    const auto b = static_cast<std::int64_t>(std::llround(longitude * 1e5));
    const std::uint64_t m = zig(a - previous_latitude), n = zig(b - previous_longitude);
    previous_latitude = a;
    previous_longitude = b;
    const std::uint64_t d = m + n;
    out += EncodeNumber(d * (d + 1) / 2 + m);
  }
  return out;
}

std::string Fixture(std::string_view name) { return chartex_test::ReadFile(chartex_test::FixtureDirectory() / name); }

const WordXmlElement* SeriesElement(const WordXmlDocument& part) {
  return Xml::Child(Xml::Child(Xml::Child(Xml::Child(part.Root(), "chart"), "plotArea"), "plotAreaRegion"),
                    "series");
}

// A region-map series over the part's first series element, with the labels and values given here.
DocxChartEx::Series RegionSeries(const WordXmlDocument& part, std::vector<std::string> labels,
                                 std::vector<std::optional<double>> values) {
  DocxChartEx::Series series;
  series.LayoutId = "regionMap";
  series.Element = SeriesElement(part);
  series.LayoutProperties = Xml::Child(series.Element, "layoutPr");
  series.Categories.push_back(std::move(labels));
  series.Values = std::move(values);
  return series;
}

void ExpectRing(const Ring& actual, const Ring& expected, std::string_view what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << what << " point " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << what << " point " << i;
  }
}

TEST(DocxChartExRegionMapTest, DecodeRingReadsWhatTheEncoderWrites) {
  const std::vector<Ring> rings = {
      {{51, 9}, {51, 10}, {52, 10}, {52, 9}},
      {{-33.86785, 151.20732}, {-33.8, 151.3}, {-34.1, 151.0}},
      {{89.99999, -179.99999}, {-89.99999, 179.99999}, {0, 0}, {0.00001, -0.00001}},
      {{0, 0}},
  };
  for (const Ring& ring : rings) {
    const std::string text = EncodeRing(ring);
    const auto decoded = DocxChartEx::DecodeRing(text);
    ASSERT_TRUE(decoded) << text;
    ExpectRing(*decoded, ring, text);
  }
  // Small numbers worked by hand: 1 lies on diagonal 1 at its start (longitude step -1), 2 at its end (latitude
  // step -1), 0 is the origin.
  ExpectRing(*DocxChartEx::DecodeRing("B"), {{0, -1e-5}}, "B");
  ExpectRing(*DocxChartEx::DecodeRing("C"), {{-1e-5, 0}}, "C");
  ExpectRing(*DocxChartEx::DecodeRing("ABC"), {{0, 0}, {0, -1e-5}, {-1e-5, -1e-5}}, "ABC");
  const auto empty = DocxChartEx::DecodeRing("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DocxChartExRegionMapTest, DecodeRingRefusesCharactersOutsideTheAlphabetAndCutNumbers) {
  const std::vector<std::string_view> texts = {"AB*C", "A B", "+", "AB=", "AB\xC3\xA9", std::string_view("A\0B", 3),
                                              "g", "ABg", "B----"};
  for (const std::string_view text : texts) {
    EXPECT_FALSE(DocxChartEx::DecodeRing(text)) << text;
  }
}

TEST(DocxChartExRegionMapTest, DecodeRingWrapsAtTheLimits) {
  struct Case {
    std::string text;
    double latitude, longitude;
    std::string_view what;
  };
  const std::vector<Case> cases = {
      // The fourteenth character lands at shift 65, taken modulo 64: bit 1, so the number is 2.
      {std::string(13, 'g') + "B", -1e-5, 0, "shift modulo 64"},
      // At shift 60 only four bits fit: the 16 of "Q" falls off the top and the number stays 6.
      {"m" + std::string(11, 'g') + "Q", 0, -2e-5, "bits past 64 dropped"},
      // 8 x value + 5 wraps past 2^64 to 53: diagonal 3.
      {EncodeNumber((std::uint64_t{1} << 61) + 6), 0, -2e-5, "wrapped product"},
      // The product wraps to a negative number, whose root is not a number: diagonal 0, and 0 - 6 wraps in 32
      // bits to the longitude step 2147483645.
      {EncodeNumber((std::uint64_t{1} << 60) + 6), 3e-5, 21474.83645, "negative product"},
      // The largest product that does not wrap: diagonal 1518500249, m 741065850, n 777434399.
      {EncodeNumber((std::uint64_t{1} << 60) - 1), 3705.32925, -3887.172, "largest product"},
  };
  for (const Case& c : cases) {
    const auto ring = DocxChartEx::DecodeRing(c.text);
    ASSERT_TRUE(ring) << c.what;
    ExpectRing(*ring, {{c.latitude, c.longitude}}, c.what);
  }

  // The running sums are 32-bit: steps of 100 degrees pass 2^31 units at the 215th point and wrap.
  Ring climbing;
  for (int k = 1; k <= 216; ++k) climbing.emplace_back(100.0 * k, 0);
  const auto ring = DocxChartEx::DecodeRing(EncodeRing(climbing));
  ASSERT_TRUE(ring);
  ASSERT_EQ(ring->size(), 216u);
  EXPECT_NEAR((*ring)[213].first, 21400, 1e-9);
  EXPECT_NEAR((*ring)[214].first, (2150000000.0 - 4294967296.0) * 1e-5, 1e-9);
  EXPECT_NEAR((*ring)[215].first, (2160000000.0 - 4294967296.0) * 1e-5, 1e-9);
}

TEST(DocxChartExRegionMapTest, Projections) {
  constexpr double pi = std::numbers::pi;
  struct Case {
    std::string_view projection;
    double latitude, longitude, first, second, central;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"mercator", 45, 90, 0, 0, 0, pi / 2, 0.8813735870195429},
      {"mercator", 0, 10, 0, 0, 10, 0, 0},
      // Latitudes are limited to 89.5 degrees before the logarithm.
      {"mercator", 90, 0, 0, 0, 0, 0, 5.43451497993626},
      {"mercator", -100, 0, 0, 0, 0, 0, -5.43451497993626},
      {"equirectangular", 45, 90, 0, 0, 0, pi / 2, 0.8813735870195429},
      {"", 45, 90, 0, 0, 0, pi / 2, 0.8813735870195429},
      {"miller", 45, -90, 0, 0, 0, -pi / 2, 0.8428443470335206},
      {"miller", 90, 0, 0, 0, 0, 0, 1.25 * std::log(std::tan(pi / 4 + 0.4 * 89.5 * pi / 180))},
      // Latitude 90: k = 17 with fraction 1 reaches the table's last entries.
      {"robinson", 90, 180, 0, 0, 0, 0.8487 * 0.5322 * pi, 1.3523},
      {"robinson", -90, -180, 0, 0, 0, -0.8487 * 0.5322 * pi, -1.3523},
      {"robinson", 7.5, 90, 0, 0, 0, 0.8487 * 0.997 * pi / 2, 1.3523 * 0.093},
      {"robinson", 0, 0, 0, 0, 0, 0, 0},
      // The robinson latitude is not limited: beyond 90 the last interval is extended.
      {"robinson", 100, 0, 0, 0, 0, 0, 1.3523 * (0.9761 + 3 * (1.0 - 0.9761))},
      // The textbook example (parallels 29.5 and 45.5, central meridian 96 W, the point 35 N 75 W on the unit
      // sphere: x 0.2952720, y 0.2416774 with the constant 1.5562263 that is left out here).
      {"albers", 35, -75, 29.5, 45.5, -96, 0.2952720, 0.2416774 - 1.5562263},
      // Parallels symmetric about the equator give n = 0: the point is (lambda, phi).
      {"albers", 20, 30, -30, 30, 0, pi / 6, pi / 9},
  };
  for (const Case& c : cases) {
    const auto [x, y] = DocxChartEx::Project(c.projection, c.latitude, c.longitude, c.first, c.second, c.central);
    EXPECT_NEAR(x, c.x, 1e-7) << c.projection << " " << c.latitude << " " << c.longitude;
    EXPECT_NEAR(y, c.y, 1e-7) << c.projection << " " << c.latitude << " " << c.longitude;
  }
}

TEST(DocxChartExRegionMapTest, GeographyResolvesEachLabel) {
  const auto part = Load(Fixture("region-geography.xml"));
  const DocxChartEx chart;
  const auto series =
      RegionSeries(*part,
                   {"Northfield", "Eastmoor", "Southvale County", "Northfield", "Nowhere", "Westmark", "Lostland",
                    "Bareland", "Hiddenland"},
                   {10, 20, 30, 15, 5, 25, 1, 2, 3});
  const auto geography = chart.Geography(series);
  ASSERT_TRUE(geography);
  ASSERT_EQ(geography->size(), 9u);

  const Ring north_outer = {{51, 9}, {51, 10}, {52, 10}, {52, 9}};
  const Ring north_hole = {{51.25, 9.25}, {51.25, 9.75}, {51.75, 9.75}, {51.75, 9.25}};
  const Ring letters = {{0, 0}, {0, -1e-5}, {-1e-5, -1e-5}};
  struct Expected {
    std::optional<std::string> id;
    std::vector<Ring> rings;
  };
  const std::vector<Expected> expected = {
      // The integer piece "2", the empty piece and the ring with "*" are left out.
      {"N", {north_outer, north_hole}},
      // Found past a result without a location; coordinates compare as numbers (" 51.5 " and "51.50").
      {"E", {{{51, 10.5}, {51, 11.5}, {52, 11.5}, {52, 10.5}}, letters}},
      // "Southvale County" is an attribute of the location query, not the entity name.
      {"S", {{{49, 9.5}, {49, 11}, {50, 11}, {50, 9.5}}}},
      {"N", {north_outer, north_hole}},
      {std::nullopt, {}},
      // The later cache entry of the same id replaces the earlier one.
      {"W", {{{50, 8}, {50, 9}, {51, 9}}}},
      // The first point-to-entity result at the location names no entity.
      {std::nullopt, {}},
      // An entity whose pieces give no ring of three points still resolves, without rings.
      {"B", {}},
      // A location without coordinates meets a point query without them.
      {"H", {letters}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entity = (*geography)[i];
    ASSERT_EQ(entity.has_value(), expected[i].id.has_value()) << i;
    if (!entity) continue;
    EXPECT_EQ(entity->Id, *expected[i].id) << i;
    ASSERT_EQ(entity->Rings.size(), expected[i].rings.size()) << i;
    for (std::size_t r = 0; r < entity->Rings.size(); ++r) {
      ExpectRing(entity->Rings[r], expected[i].rings[r], entity->Id);
    }
  }
  // The fixture's rings are the encoder's.
  EXPECT_NE(Fixture("region-geography.xml").find("\"2," + EncodeRing(north_outer) + ",\""), std::string::npos);

  // Without categories the labels are "1", "2", ...: none of them is cached.
  DocxChartEx::Series unnamed = series;
  unnamed.Categories.clear();
  EXPECT_FALSE(chart.Geography(unnamed));
}

TEST(DocxChartExRegionMapTest, GeographyNeedsThePlainCacheAndOneResolvedLabel) {
  const std::string ring = EncodeRing({{1, 1}, {1, 2}, {2, 2}});
  const std::string entity = "<geoDataEntityQueryResults><geoDataEntityQueryResult><geoData entityId=\"A\">"
                             "<geoPolygons><geoPolygon pcaRings=\"" + ring + "\"/></geoPolygons></geoData>"
                             "</geoDataEntityQueryResult></geoDataEntityQueryResults>";
  const std::string located = "<geoLocationQueryResults><geoLocationQueryResult><geoLocations>"
                              "<geoLocation latitude=\"1.5\" longitude=\"1.5\" entityName=\"Alpha\"/>"
                              "</geoLocations></geoLocationQueryResult></geoLocationQueryResults>"
                              "<geoDataPointToEntityQueryResults><geoDataPointToEntityQueryResult>"
                              "<geoDataPointQuery latitude=\"1.5\" longitude=\"1.5\"/>"
                              "<geoDataPointToEntityQuery entityId=\"A\"/>"
                              "</geoDataPointToEntityQueryResult></geoDataPointToEntityQueryResults>";
  const auto part = [](const std::string& layout) {
    return "<chartSpace><chart><plotArea><plotAreaRegion><series layoutId=\"regionMap\">" + layout +
           "</series></plotAreaRegion></plotArea></chart></chartSpace>";
  };
  const auto cached = [&](const std::string& clear) {
    return part("<layoutPr><geography projectionType=\"miller\"><geoCache provider=\"x\">" + clear +
                "</geoCache></geography></layoutPr>");
  };
  struct Case {
    std::string xml;
    bool resolves;
    std::string_view what;
  };
  const std::vector<Case> cases = {
      {cached("<clear>" + located + entity + "</clear>"), true, "plain cache"},
      {part(""), false, "no layout properties"},
      {part("<layoutPr><geography/></layoutPr>"), false, "no cache"},
      {cached("<binary>" + std::string(40, 'A') + "</binary>"), false, "only the packed form"},
      {cached("<clear>" + located + "</clear>"), false, "no entity results"},
      {cached("<clear>" + entity + "</clear>"), false, "no locations"},
      {cached("<clear>" + located + "<geoDataEntityQueryResults><geoDataEntityQueryResult><geoData "
              "entityId=\"B\"><geoPolygons><geoPolygon pcaRings=\"" + ring + "\"/></geoPolygons></geoData>"
              "</geoDataEntityQueryResult></geoDataEntityQueryResults></clear>"),
       false, "the located entity is not cached"},
  };
  for (const Case& c : cases) {
    const auto doc = Load(c.xml);
    const DocxChartEx chart;
    const auto geography = chart.Geography(RegionSeries(*doc, {"Beta", "Alpha"}, {1, 2}));
    ASSERT_EQ(geography.has_value(), c.resolves) << c.what;
    if (!geography) continue;
    ASSERT_EQ(geography->size(), 2u);
    EXPECT_FALSE((*geography)[0]);
    ASSERT_TRUE((*geography)[1]);
    EXPECT_EQ((*geography)[1]->Id, "A");
  }
}

// Many labels naming one large entity hold it only as often as a bounded number of ring points allows.
TEST(DocxChartExRegionMapTest, GeographyBoundsTheRingPointsItHolds) {
  Ring large;
  for (int k = 0; k < 100; ++k) large.emplace_back(k * 0.01, (k % 2) * 0.01);
  const auto doc = Load(
      "<chartSpace><chart><plotArea><plotAreaRegion><series layoutId=\"regionMap\"><layoutPr><geography><geoCache>"
      "<clear><geoLocationQueryResults><geoLocationQueryResult><geoLocations><geoLocation entityName=\"Same\"/>"
      "</geoLocations></geoLocationQueryResult></geoLocationQueryResults><geoDataEntityQueryResults>"
      "<geoDataEntityQueryResult><geoData entityId=\"A\"><geoPolygons><geoPolygon pcaRings=\"" +
      EncodeRing(large) +
      "\"/></geoPolygons></geoData></geoDataEntityQueryResult></geoDataEntityQueryResults>"
      "<geoDataPointToEntityQueryResults><geoDataPointToEntityQueryResult><geoDataPointQuery/>"
      "<geoDataPointToEntityQuery entityId=\"A\"/></geoDataPointToEntityQueryResult>"
      "</geoDataPointToEntityQueryResults></clear></geoCache></geography></layoutPr></series></plotAreaRegion>"
      "</plotArea></chart></chartSpace>");
  const DocxChartEx chart;
  const auto series = RegionSeries(*doc, std::vector<std::string>(DocxChartEx::kMaxPoints, "Same"),
                                   std::vector<std::optional<double>>(DocxChartEx::kMaxPoints, 1.0));
  const auto geography = chart.Geography(series);
  ASSERT_TRUE(geography);
  ASSERT_EQ(geography->size(), static_cast<std::size_t>(DocxChartEx::kMaxPoints));
  std::size_t held = 0;
  for (const auto& entity : *geography) held += entity ? 1 : 0;
  EXPECT_TRUE((*geography)[0]);
  EXPECT_FALSE(geography->back());
  EXPECT_EQ(held, (std::size_t{1} << 20) / 100);

  std::string svg;
  chart.DrawRegionMap(svg, nullptr, series, 6, 6, 394, 294);
  std::size_t paths = 0;
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
  EXPECT_EQ(paths, held);
}

std::vector<std::string> Attributes(std::string_view svg, std::string_view element, std::string_view name) {
  std::vector<std::string> values;
  const std::string open = "<" + std::string(element) + " ";
  const std::string key = " " + std::string(name) + "=\"";
  for (std::size_t at = svg.find(open); at != std::string_view::npos; at = svg.find(open, at + 1)) {
    const std::size_t end = svg.find('>', at);
    const std::size_t found = svg.substr(at, end - at).find(key);
    if (found == std::string_view::npos) continue;
    const std::size_t start = at + found + key.size();
    values.emplace_back(svg.substr(start, svg.find('"', start) - start));
  }
  return values;
}

// The region map of the hand-built series alone, in the plot rectangle of a 400 x 300 chart.
std::string DrawMap(const DocxChartEx& chart, const DocxChartEx::Series& series,
                    std::vector<std::string>* texts = nullptr) {
  std::string out;
  chart.DrawRegionMap(out, texts, series, 6, 6, 394, 294);
  return out;
}

const std::vector<std::string> kMapLabels = {"Northfield", "Eastmoor", "Southvale & Co", "Eastmoor", "Nowhere"};
const std::vector<std::optional<double>> kMapValues = {10, 20, 30, std::nullopt, 15};

TEST(DocxChartExRegionMapTest, DrawRegionMapFitsAndColoursTheRegions) {
  const auto part = Load(Fixture("region-map.xml"));
  DocxChartEx chart;
  chart.LegendPosition = "r";
  auto series = RegionSeries(*part, kMapLabels, kMapValues);
  series.FormatCode = "0.0";
  std::vector<std::string> texts;
  const std::string svg = DrawMap(chart, series, &texts);
  // Mercator, fitted to the height (288 points) and centred in the width less the scale's 50 points; the hole
  // of Northfield is its second ring. The point without a value and the label without a cached location draw
  // nothing.
  EXPECT_EQ(Attributes(svg, "path", "d"),
            (std::vector<std::string>{
                "M98.71 104.05L159.74 104.05L159.74 6L98.71 6ZM113.96 79.74L144.48 79.74L144.48 30.72L113.96 30.72Z",
                "M190.26 104.05L251.29 104.05L251.29 6L190.26 6Z",
                "M129.22 294L220.78 294L220.78 200.01L129.22 200.01Z"}));
  // 10, 20 and 30 are the scale's ends and middle.
  EXPECT_EQ(Attributes(svg, "path", "fill"), (std::vector<std::string>{"#204060", "#FFC000", "#A0C0E0"}));
  EXPECT_EQ(Attributes(svg, "path", "fill-rule"), std::vector<std::string>(3, "evenodd"));
  // Region names are searchable as they are, but never drawn.
  EXPECT_EQ(texts, (std::vector<std::string>{"Northfield", "Eastmoor", "Southvale & Co"}));
  EXPECT_EQ(svg.find("Southvale"), std::string::npos);
  // The scale: bottom to top, three stops, a bar right of the map, the extremes in the values' format.
  EXPECT_EQ(Attributes(svg, "stop", "stop-color"), (std::vector<std::string>{"#204060", "#FFC000", "#A0C0E0"}));
  EXPECT_EQ(Attributes(svg, "stop", "offset"), (std::vector<std::string>{"0", "0.5", "1"}));
  const auto ids = Attributes(svg, "linearGradient", "id");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].rfind("word-chart-scale-", 0), 0u);
  EXPECT_EQ(Attributes(svg, "rect", "fill"), std::vector<std::string>{"url(#" + ids[0] + ")"});
  EXPECT_EQ(Attributes(svg, "rect", "x"), std::vector<std::string>{"348"});
  EXPECT_EQ(Attributes(svg, "rect", "height"), std::vector<std::string>{"268"});
  EXPECT_EQ(Attributes(svg, "text", "y"), (std::vector<std::string>{"20", "284"}));
  EXPECT_NE(svg.find(">30.0</text>"), std::string::npos);
  EXPECT_NE(svg.find(">10.0</text>"), std::string::npos);
}

TEST(DocxChartExRegionMapTest, DrawRegionMapColourScales) {
  const auto part = Load(Fixture("region-map.xml"));
  DocxChartEx chart;
  chart.LegendPosition = "r";
  const auto with_middle = DrawMap(chart, RegionSeries(*part, kMapLabels, kMapValues));

  // Without a middle colour the middle value takes the halfway mix, and the scale two stops.
  std::string text = Fixture("region-map.xml");
  const std::string middle = "<cx:midColor><a:srgbClr val=\"FFC000\"/></cx:midColor>";
  ASSERT_NE(text.find(middle), std::string::npos);
  text.erase(text.find(middle), middle.size());
  const auto two = Load(text);
  const auto without_middle = DrawMap(chart, RegionSeries(*two, kMapLabels, kMapValues));
  EXPECT_EQ(Attributes(without_middle, "path", "fill"), (std::vector<std::string>{"#204060", "#6080A0", "#A0C0E0"}));
  EXPECT_EQ(Attributes(without_middle, "stop", "stop-color"), (std::vector<std::string>{"#204060", "#A0C0E0"}));
  // The scales differ only in their middle, so their gradients, which may share one page, differ too.
  EXPECT_NE(Attributes(without_middle, "linearGradient", "id"), Attributes(with_middle, "linearGradient", "id"));
  EXPECT_EQ(without_middle, DrawMap(chart, RegionSeries(*two, kMapLabels, kMapValues)));

  // All values equal: every region takes the maximum colour.
  const auto equal = DrawMap(chart, RegionSeries(*two, kMapLabels, {7, 7, 7, std::nullopt, 7}));
  EXPECT_EQ(Attributes(equal, "path", "fill"), std::vector<std::string>(3, "#A0C0E0"));

  // Values at both ends of the double range still spread over the scale.
  const auto extreme = DrawMap(chart, RegionSeries(*two, kMapLabels, {-1.7e308, 0, 1.7e308, std::nullopt, 0}));
  EXPECT_EQ(Attributes(extreme, "path", "fill"), (std::vector<std::string>{"#204060", "#6080A0", "#A0C0E0"}));

  // Without value colours: the light and the first accent of the theme (here their defaults).
  const std::string colours = text.substr(text.find("<cx:valueColors>"),
                                          text.find("</cx:valueColors>") + 17 - text.find("<cx:valueColors>"));
  text.erase(text.find(colours), colours.size());
  const auto plain = Load(text);
  const auto defaults = DrawMap(chart, RegionSeries(*plain, kMapLabels, kMapValues));
  EXPECT_EQ(Attributes(defaults, "stop", "stop-color"), (std::vector<std::string>{"#DAE3F3", "#4472C4"}));
}

TEST(DocxChartExRegionMapTest, DrawRegionMapWithoutLegendUsesTheFullWidth) {
  const auto part = Load(Fixture("region-map.xml"));
  const DocxChartEx chart;
  const auto svg = DrawMap(chart, RegionSeries(*part, kMapLabels, kMapValues));
  EXPECT_EQ(Attributes(svg, "path", "d")[1], "M215.26 104.05L276.29 104.05L276.29 6L215.26 6Z");
  EXPECT_EQ(svg.find("<defs"), std::string::npos);
  EXPECT_EQ(svg.find("<rect"), std::string::npos);
  EXPECT_EQ(svg.find("<text"), std::string::npos);
}

TEST(DocxChartExRegionMapTest, DrawRegionMapEdgeCases) {
  const auto part = Load(Fixture("region-geography.xml"));
  DocxChartEx chart;
  chart.LegendPosition = "r";
  // Two labels at one location draw the same outline twice, each in its own colour, the later on top.
  const auto twice = DrawMap(chart, RegionSeries(*part, {"Northfield", "Westmark", "Northfield"}, {1, 2, 3}));
  const auto outlines = Attributes(twice, "path", "d");
  ASSERT_EQ(outlines.size(), 3u);
  EXPECT_EQ(outlines[0], outlines[2]);
  EXPECT_EQ(Attributes(twice, "path", "fill"), (std::vector<std::string>{"#DAE3F3", "#8FAADC", "#4472C4"}));

  // An entity whose rings were all dropped has nothing to fit: nothing is drawn.
  std::vector<std::string> texts;
  EXPECT_EQ(DrawMap(chart, RegionSeries(*part, {"Bareland"}, {1}), &texts), "");
  EXPECT_TRUE(texts.empty());
  // Beside a drawable region it draws no outline and is not named.
  const auto beside = DrawMap(chart, RegionSeries(*part, {"Bareland", "Westmark"}, {1, 2}), &texts);
  EXPECT_EQ(Attributes(beside, "path", "d").size(), 1u);
  EXPECT_EQ(texts, std::vector<std::string>{"Westmark"});

  // No geography: nothing at all.
  EXPECT_EQ(DrawMap(chart, RegionSeries(*part, {"Nowhere"}, {1})), "");

  // A frame smaller than its margins and the scale gives no room: every point collapses onto one, and the bar
  // gets no negative height.
  std::string tiny;
  chart.DrawRegionMap(tiny, nullptr, RegionSeries(*part, {"Northfield"}, {1}), 6, 6, -5, -5);
  EXPECT_EQ(Attributes(tiny, "path", "d"),
            std::vector<std::string>{"M6 6L6 6L6 6L6 6ZM6 6L6 6L6 6L6 6Z"});
  EXPECT_EQ(Attributes(tiny, "rect", "height"), std::vector<std::string>{"0"});
}

// Whole drawings through the reader: the fixture in each projection, with the projection's name absent (mercator),
// and without value colours and legend (the theme's scale, the full width, no scale bar).
TEST(DocxChartExRegionMapTest, DrawsTheFixtureToItsGoldens) {
  const std::string part = Fixture("region-map.xml");
  const std::string mercator = "projectionType=\"mercator\"";
  const std::string colours = part.substr(part.find("<cx:valueColors>"),
                                          part.find("</cx:valueColors>") + 17 - part.find("<cx:valueColors>"));
  const std::string legend = "<cx:legend pos=\"r\" align=\"min\" overlay=\"0\"/>";
  struct Case {
    std::string golden;
    std::vector<std::pair<std::string, std::string>> edits;
  };
  const std::vector<Case> cases = {
      {"region-map-mercator.svg", {}},
      {"region-map-mercator.svg", {{mercator + " ", ""}}},
      {"region-map-miller.svg", {{mercator, "projectionType=\"miller\""}}},
      {"region-map-robinson.svg", {{mercator, "projectionType=\"robinson\""}}},
      {"region-map-albers.svg", {{mercator, "projectionType=\"albers\""}}},
      {"region-map-plain.svg", {{colours, ""}, {legend, ""}}},
  };
  for (const Case& c : cases) {
    std::string text = part;
    for (const auto& [from, to] : c.edits) {
      ASSERT_NE(text.find(from), std::string::npos) << from;
      text.replace(text.find(from), from.size(), to);
    }
    const auto chart = chartex_test::Read(text);
    ASSERT_TRUE(chart) << c.golden;
    EXPECT_TRUE(chart->CanDraw()) << c.golden;
    const std::string svg = chart->Svg(400, 300);
    EXPECT_TRUE(chartex_test::SvgParses(svg)) << svg;
    EXPECT_EQ(svg + "\n", Fixture(c.golden)) << c.golden;
    EXPECT_EQ(chart->Texts(), (std::vector<std::string>{"Northfield", "Eastmoor", "Southvale & Co"})) << c.golden;
  }

  // A frame of no size draws at 1 x 1 points, still well-formed.
  EXPECT_TRUE(chartex_test::SvgParses(chartex_test::Read(part)->Svg(0, 0)));

  // Without the plain cache there is nothing to draw: the caller shows the drawing's fallback.
  std::string packed = part;
  packed.replace(packed.find("<cx:clear>"), 10, "<cx:binary>").replace(packed.find("</cx:clear>"), 11, "</cx:binary>");
  const auto chart = chartex_test::Read(packed);
  ASSERT_TRUE(chart);
  EXPECT_FALSE(chart->CanDraw());
}

}  // namespace
}  // namespace orv::viewer
