// Random drawings with hostile text in every string member that the writer encodes: every SVG element of the
// output must parse as XML, every tag must carry only the writer's own attributes, and no value may hold a raw
// "<". The same drawing written twice must give the same text.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

// A seeded Generator builds lists of shapes whose strings come from these samples, Drawing writes
// a list as HTML, and two checkers read the result. CheckTags scans the whole output with a small
// tokenizer against closed lists of element and attribute names. CheckSvgElementsParse gives each
// SVG element to libxml2, which also catches bad bytes, bad character references and doubled
// attributes. The generator's engine is shared by all draws, so one added draw changes every
// drawing after it. Drawing works on its own copy of the shapes, so one list can be written twice
// and compared.
const char* const kHostile[] = {
    "\"",
    "'",
    "\"/><script>alert(1)</script>",
    "x\" onload=\"alert(1)",
    "red' onmouseover='alert(2)",
    "</svg><img src=x onerror=alert(3)>",
    "]]><!--",
    "&amp;&lt;&#0;",
    "url(javascript:alert(4))",
    "#ff0000;}</style><script>",
    "bad \xC3 byte \xFF",
    "\xF0\x9F\x98\x80 astral",
    "line\nbreak\ttab",
    "\u00e9\u00a0\u05d0",
    "#336699",
    "url(#fine)",
};

// The values of std::uniform_real_distribution are left to the standard library, and calls inside
// one argument list run in an unspecified order, so a seed repeats the same drawings only with the
// same toolchain.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must be positive because it is the divisor. Int(3) gives 0, 1 or 2, so `if
  // (Int(3))` holds about two times in three and `Int(3) == 0` about once.
  int Int(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool Coin() { return Int(2) == 0; }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  std::string Text() { return kHostile[Int(static_cast<int>(std::size(kHostile)))]; }
  std::optional<std::string> Maybe() { return Coin() ? std::optional<std::string>(Text()) : std::nullopt; }

  WordShapeSubpath Figure() {
    WordShapeSubpath figure{{}, Real(-10, 110), Real(-10, 110), Coin()};
    // 0 to 4 segments, so a figure may be nothing but its start point.
    const int n = Int(5);
    for (int i = 0; i < n; ++i) {
      figure.Segments.push_back(Coin() ? WordShapeSegment::Line(Real(0, 100), Real(0, 100))
                                       : WordShapeSegment::Curve(Real(0, 100), Real(0, 100), Real(0, 100),
                                                                 Real(0, 100), Real(0, 100), Real(0, 100)));
    }
    return figure;
  }

  WordShape Shape() {
    WordShape s;
    s.Kind = std::array{WordShapeKind::Rectangle, WordShapeKind::Geometry, WordShapeKind::PlainRectangle,
                        WordShapeKind::Picture}[static_cast<std::size_t>(Int(4))];
    s.LeftPt = Real(-20, 200);
    s.TopPt = Real(-20, 200);
    s.WidthPt = Real(0, 120);
    s.HeightPt = Real(0, 120);
    s.Rotation = Coin() ? 0 : Real(-360, 360);
    s.FlipH = Coin();
    s.FlipV = Coin();
    if (Int(4) == 0) s.Transform = WordAffine::Rotate(Real(0, 3)).Then(WordAffine::Translate(Real(0, 50), 3));
    // Produces three cases: no path list at all, an empty list, and one or two paths, each of
    // which may have no figures.
    if (Int(3)) {
      std::vector<WordShapePath> paths(static_cast<std::size_t>(Int(3)));
      for (WordShapePath& p : paths) {
        const int figures = Int(3);
        for (int i = 0; i < figures; ++i) p.Subpaths.push_back(Figure());
        p.Fill = static_cast<WordShapePathFill>(Int(6));
        p.Stroked = Coin();
        if (Int(5) == 0) p.FillPaint = Text();
        if (Int(5) == 0) p.LuminancePercent = Int(200) - 100;
      }
      s.Paths = std::move(paths);
    }
    s.FillColor = Maybe();
    s.FillOpacity = Real(-0.5, 1.5);
    if (Int(4) == 0) s.FillPaint = Text();
    if (Int(6) == 0) {
      // The painter's markup is written unencoded, so it must be well formed and use only names
      // from kElements and kAttributes. The same goes for the first member of Mask below, while
      // its second member is sample text.
      s.FillPainter = [](double) {
        return std::pair<std::optional<std::string>, std::optional<std::string>>{"<linearGradient id=\"p\"/>",
                                                                                 "url(#p)"};
      };
    }
    if (Coin()) {
      std::vector<WordShapeGradientStop> stops;
      const int n = 1 + Int(3);
      for (int i = 0; i < n; ++i) stops.push_back({Text(), Real(0, 1)});
      s.GradientStops = std::move(stops);
      // One opacity for one to three stops, so the two lists often differ in length.
      s.StopOpacities = std::vector<double>{Real(0, 1)};
      s.RadialGradient = Coin();
      s.RectangularGradient = Coin();
      s.GradientAngle = Real(0, 360);
    }
    if (Int(3) == 0) s.Pattern = WordShapePattern{Text(), Real(0, 1), {0x81, 0x42, 0x24, 0x18}};
    if (Int(3) == 0) {
      s.FillPictureId = Text();
      s.PictureFill = {.TileX = Real(-50, 50), .TileY = Real(-50, 50), .TileWidth = Real(5, 40),
                       .TileHeight = Real(5, 40), .Opacity = Real(0, 1), .Tiled = Coin()};
    }
    if (Int(4) == 0) s.Mask = WordShapeMask{"<mask id=\"m\"></mask>", Text()};
    s.LineColor = Maybe();
    s.LineOpacity = Real(0, 1.2);
    s.LineWidthPt = Real(0, 4);
    if (Coin()) s.Dash = {Real(0, 4), Real(0, 4)};
    s.LineCap = static_cast<WordShapeLineCap>(Int(3));
    s.LineJoin = static_cast<WordShapeLineJoin>(Int(4));
    s.MiterLimit = Real(0, 10);
    s.StartArrow = {static_cast<WordLineEndType>(Int(6)), Int(3), Int(3)};
    s.EndArrow = {static_cast<WordLineEndType>(Int(6)), Int(3), Int(3)};
    if (Int(4) == 0) s.TextRect = WordRect{Real(0, 10), Real(0, 10), Real(0, 50), Real(0, 50)};
    s.TextStyle.ExtraCss = Maybe();
    s.TextStyle.InsetLeftPt = Real(0, 8);
    s.TextAnchor = Coin() ? "ctr" : Text();
    if (Coin()) {
      s.TextOnPaths.push_back({Text(), Real(0, 100), Real(1, 30), Text(), Real(1, 30), Maybe(), Maybe(), Int(3),
                               Int(3)});
    }
    s.FontFamily = Maybe();
    s.TextFill = Maybe();
    s.TextStroke = Maybe();
    s.PictureId = Maybe();
    // Definitions and GroupAttributes stay at the model's defaults: they are written as raw
    // markup, so sample text in them could fail the checks although the writer did its work.
    return s;
  }

 private:
  std::mt19937 rng_;
};

// The drawing in the order a renderer writes it.
std::string Drawing(std::vector<WordShape> shapes, const std::string& extraStyle) {
  std::string out;
  WordShapeHtml::OpenFrame(out, {.WidthPt = 200, .HeightPt = 150, .Wrap = WordPictureWrap::Square}, false,
                           extraStyle);
  // Stretch is on for an even number of shapes, so lists of 1 to 4 shapes cover both modes.
  WordShapeHtml::AppendGeometry(out, shapes, 200, 150, shapes.size() % 2 == 0);
  for (const WordShape& shape : shapes) {
    if (shape.Kind == WordShapeKind::Picture) {
      WordShapeHtml::AppendPicture(out, shape);
    } else if (shape.TextIndex == -1) {
      // Both text routes run for the same shape, where a renderer picks one. AppendDrawingText
      // writes a complete box; OpenShapeText leaves its span open, so it must be closed here.
      WordShapeHtml::AppendDrawingText(out, shape, "<p>text</p>");
      WordShapeHtml::OpenShapeText(out, shape, true);
      out += "</span>";
    }
  }
  out += "</span>";
  return out;
}

// An element the writer newly uses has to be added here, or drawings that contain it fail. `p` is
// needed for the text that Drawing passes in.
const std::set<std::string> kElements = {"span", "svg", "g", "rect", "path", "defs", "linearGradient",
                                         "radialGradient", "stop", "clipPath", "pattern", "text", "textPath", "img",
                                         "mask", "p"};
// `img` is an allowed element but `src` is not an allowed attribute, so an image tag leaking from
// the samples fails at its first attribute.
const std::set<std::string> kAttributes = {
    "class", "aria-hidden", "viewBox", "width", "height", "preserveAspectRatio", "style", "transform", "d", "fill",
    "fill-rule", "fill-opacity", "stroke", "stroke-width", "stroke-opacity", "stroke-dasharray", "stroke-linecap",
    "stroke-linejoin", "stroke-miterlimit", "vector-effect", "id", "gradientUnits", "x1", "y1", "x2", "y2", "cx",
    "cy", "r", "offset", "stop-color", "stop-opacity", "clip-path", "clip-rule", "clipPathUnits", "patternUnits",
    "mask", "alt", "data-word-picture", "loading", "decoding", "font-size", "dominant-baseline", "font-family",
    "data-fontwork", "data-fontwork-shape", "data-fontwork-upper", "data-fontwork-lower", "data-fontwork-line",
    "data-fontwork-lines", "data-fontwork-height", "data-fontwork-length", "data-fontwork-align", "href",
    "textLength", "lengthAdjust"};

// Walks every tag: its name and attributes must be the writer's, each value quoted, without a raw "<" or ">".
void CheckTags(const std::string& html) {
  // Each pass takes the text up to the next tag and then the tag itself; `i` stands just after the
  // last tag read.
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t open = html.find('<', i);
    const std::string text = html.substr(i, open == std::string::npos ? std::string::npos : open - i);
    ASSERT_EQ(text.find('>'), std::string::npos) << "text: " << text;
    if (open == std::string::npos) break;
    std::size_t p = open + 1;
    if (html[p] == '/') {
      const std::size_t close = html.find('>', p);
      ASSERT_NE(close, std::string::npos);
      ASSERT_TRUE(kElements.count(html.substr(p + 1, close - p - 1))) << html.substr(p, close - p);
      i = close + 1;
      continue;
    }
    // The casts below are needed because std::isalpha is undefined for negative char values, which
    // non-ASCII bytes can be.
    std::size_t name_end = p;
    while (name_end < html.size() && std::isalpha(static_cast<unsigned char>(html[name_end]))) ++name_end;
    ASSERT_TRUE(kElements.count(html.substr(p, name_end - p))) << html.substr(p, 40);
    p = name_end;
    // At the top of each pass p is just after the tag name or a closing quote, where only `>`,
    // `/>` or one space may follow. If the sample `x" onload="alert(1)` were written unencoded,
    // its quote would end the value, the space would pass, and `onload` would be refused as a
    // name.
    while (true) {
      ASSERT_LT(p, html.size());
      if (html[p] == '>') break;
      if (html.compare(p, 2, "/>") == 0) {
        // Moves onto the `>` so that `i = p + 1` below suits both endings.
        ++p;
        break;
      }
      ASSERT_EQ(html[p], ' ') << html.substr(open, p - open + 20);
      const std::size_t equals = html.find('=', p);
      ASSERT_NE(equals, std::string::npos);
      const std::string attribute = html.substr(p + 1, equals - p - 1);
      ASSERT_TRUE(kAttributes.count(attribute)) << attribute << " in " << html.substr(open, equals - open + 40);
      ASSERT_EQ(html[equals + 1], '"');
      const std::size_t end = html.find('"', equals + 2);
      ASSERT_NE(end, std::string::npos);
      const std::string value = html.substr(equals + 2, end - equals - 2);
      ASSERT_EQ(value.find('<'), std::string::npos) << attribute << "=" << value;
      ASSERT_EQ(value.find('>'), std::string::npos) << attribute << "=" << value;
      p = end + 1;
    }
    i = p + 1;
  }
}

void CheckSvgElementsParse(const std::string& html) {
  std::size_t count = 0;
  // The first closing tag found is taken as the end of the element, so an SVG element nested in
  // another would be cut short and fail to parse.
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const std::size_t end = html.find("</svg>", at);
    ASSERT_NE(end, std::string::npos);
    const std::string svg = html.substr(at, end + 6 - at);
    // Without the recover option libxml2 returns null for input that is not well formed. Naming
    // the encoding makes stray bytes such as \xFF an error, and an unencoded `&#0;` is one too.
    xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // EXPECT rather than ASSERT, so that the free below is still reached; xmlFreeDoc accepts null.
    EXPECT_NE(doc, nullptr) << svg;
    xmlFreeDoc(doc);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

TEST(WordShapeHtmlPropertyTest, HostileStringsStayInsideWellFormedMarkup) {
  Generator generate(20260331);
  for (int round = 0; round < 300; ++round) {
    std::vector<WordShape> shapes;
    const int n = 1 + generate.Int(4);
    for (int i = 0; i < n; ++i) shapes.push_back(generate.Shape());
    const std::string extra = generate.Text();
    const std::string html = Drawing(shapes, extra);
    // A failed ASSERT returns only from the helper it stands in; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(CheckTags(html)) << "round " << round;
    ASSERT_NO_FATAL_FAILURE(CheckSvgElementsParse(html)) << "round " << round;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Fails if an id comes from a counter or an address instead of from the definition's own
    // content.
    EXPECT_EQ(html, Drawing(shapes, extra)) << "round " << round;  // stable across runs
  }
}

}  // namespace
}  // namespace orv::viewer
