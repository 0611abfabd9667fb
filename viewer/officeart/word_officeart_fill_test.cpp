// OfficeArt colour references, fills and pattern bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "viewer/officeart/word_officeart_color.h"
#include "viewer/officeart/word_officeart_fill.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

// The lambda holds its own copy of the map, so the lookup can outlive the argument it was made
// from.
WordOfficeArtPropertyLookup Properties(std::map<std::int32_t, std::uint32_t> values) {
  return [values](std::int32_t property) -> std::optional<std::uint32_t> {
    const auto it = values.find(property);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(WordOfficeArtColorTest, ResolvesReferences) {
  const auto none = Properties({});
  const auto red_line = Properties({{WordOfficeArtColor::kLineColor, 0x0000FF}});
  // The rows point at the two lookups above instead of copying them, so both must stay alive until
  // the loop is done.
  const struct {
    std::uint32_t color;
    std::int32_t property;
    const WordOfficeArtPropertyLookup* lookup;
    bool prefer_line;
    const char* css;
  } cases[] = {
      {0x00336699, WordOfficeArtColor::kFillColor, &none, false, "#996633"},  // 0x00BBGGRR
      {0xFF336699, WordOfficeArtColor::kFillColor, &none, false, "#996633"},  // top byte 0xFF dropped
      {0x08000003, WordOfficeArtColor::kFillColor, &none, false, "#ffffff"},  // scheme: the property's default
      {0x08000003, WordOfficeArtColor::kLineColor, &none, false, "#000000"},
      {0x01000005, WordOfficeArtColor::kShadowColor, &none, false, "#808080"},  // palette without system flag
      {0x100000F2, WordOfficeArtColor::kFillColor, &none, false, "#000000"},    // the absent line colour: black
      {0x100000F2, WordOfficeArtColor::kFillColor, &red_line, false, "#ff0000"},
      {0x100000F1, WordOfficeArtColor::kFillColor, &red_line, true, "#ff0000"},
      {0x100000F1, WordOfficeArtColor::kFillColor, &red_line, false, "#ffffff"},
      {0x10FF01F0, WordOfficeArtColor::kFillColor, &none, false, "#fefefe"},  // darken by 255: 255/256 of white
      {0x10000003, WordOfficeArtColor::kFillColor, &none, false, "#000080"},
      {0x10008003, WordOfficeArtColor::kFillColor, &none, false, "#0e0e0e"},  // grey of 0x800000
      {0x10002001, WordOfficeArtColor::kFillColor, &none, false, "#ffffff"},  // inverted black
      {0x10004001, WordOfficeArtColor::kFillColor, &none, false, "#808080"},  // high bits inverted
      {0x10800600, WordOfficeArtColor::kFillColor, &none, false, "#ffffff"},  // threshold 0x80 of C0C0C0
      {0x10400308, WordOfficeArtColor::kFillColor, &none, false, "#c0c0c0"},  // add 0x40 to 808080
      {0x10400408, WordOfficeArtColor::kFillColor, &none, false, "#404040"},  // subtract
      {0x10FF0508, WordOfficeArtColor::kFillColor, &none, false, "#7f7f7f"},  // reverse subtract
      {0x10800208, WordOfficeArtColor::kFillColor, &none, false, "#bebebe"},  // lighten
      {0x100000FA, WordOfficeArtColor::kFillColor, &none, false, "#ffffff"},
  };
  // The reference is printed in hex on failure, to match the way the table writes it.
  for (const auto& c : cases) {
    EXPECT_EQ(WordOfficeArtColor::Css(c.color, c.property, *c.lookup, c.prefer_line), c.css) << std::hex << c.color;
  }
  // A property that is itself a system colour gives white; a scheme colour in it, the default of the property asked.
  EXPECT_EQ(WordOfficeArtColor::Resolve(0x100000F0, WordOfficeArtColor::kLineColor,
                                        Properties({{WordOfficeArtColor::kFillColor, 0x100000F2}}), false),
            0xFFFFFF);
  // The black result tells the two defaults apart: the asked line colour defaults to black,
  // whereas the fill colour that holds the scheme reference would default to white.
  EXPECT_EQ(WordOfficeArtColor::Resolve(0x100000F0, WordOfficeArtColor::kLineColor,
                                        Properties({{WordOfficeArtColor::kFillColor, 0x08000001}}), false),
            0x000000);
  // The nullptr becomes an empty std::function. Calling one throws, so this row requires Resolve
  // to answer without using the lookup.
  EXPECT_EQ(WordOfficeArtColor::Resolve(0x100000F3, WordOfficeArtColor::kFillColor, nullptr, false), 0x808080);
  EXPECT_EQ(WordOfficeArtColor::Rgb(0x12345678), 0x345678);
}

// The fill fields keep their defaults, so whatever a test finds in them was put there by Apply or
// by the test itself.
WordShape Sized(double w, double h) {
  WordShape shape;
  shape.WidthPt = w;
  shape.HeightPt = h;
  return shape;
}

// Pure red for the fill and pure blue for the back colour make a swap of the two visible in the
// output.
WordOfficeArtFillProperties Colors(std::int32_t type) {
  WordOfficeArtFillProperties p;
  p.FillType = type;
  p.Color = "#ff0000";
  p.BackColor = "#0000ff";
  return p;
}

// Rebuilds the text that Gradient hashes, which begins at x1 and includes the closing bracket of
// the start tag. If Gradient changes what goes into its content, this helper has to change the
// same way, or each id will differ.
std::string LinearDefinitions(const std::string& line, const std::string& stops) {
  const std::string content = line + ">" + stops;
  return "<linearGradient id=\"word-officeart-gradient-" + WordShapeText::StableHash(content) +
         "\" gradientUnits=\"userSpaceOnUse\" " + content + "</linearGradient>";
}

// The opacity attribute is left out when none is passed, just as Gradient omits it for an opacity
// of 1 or more.
std::string Stop(const char* offset, const char* color, const char* opacity = nullptr) {
  return std::string("<stop offset=\"") + offset + "\" stop-color=\"" + color + "\"" +
         (opacity ? std::string(" stop-opacity=\"") + opacity + "\"" : "") + "/>";
}

TEST(WordOfficeArtFillTest, GradientsFollowAngleAndFocus) {
  // At angle 0 the half length is 25 for a height of 50, so the line runs from the top edge to the
  // bottom edge at x = 50.
  const std::string down = "x1=\"50\" y1=\"0\" x2=\"50\" y2=\"50\"";
  // The focus rows follow the swap parity at angle 0. Focus 100 leaves only the angle term true
  // and swaps; 50 adds the middle band and does not; -50 has angle, focus and band true, three in
  // all, and swaps again.
  const struct {
    std::int32_t angle, focus;
    std::string line, stops;
    const char* fallback;
  } cases[] = {
      {0, 0, down, Stop("0", "#0000ff") + Stop("1", "#ff0000"), "#0000ff"},  // back at the top, fill at the bottom
      {0, 100, down, Stop("0", "#ff0000") + Stop("1", "#0000ff"), "#ff0000"},
      {0, 50, down, Stop("0", "#ff0000") + Stop("0.5", "#0000ff") + Stop("1", "#ff0000"), "#0000ff"},
      {0, -50, down, Stop("0", "#0000ff") + Stop("0.5", "#ff0000") + Stop("1", "#0000ff"), "#ff0000"},
      // -45 degrees in 16.16 is 315, and a negative angle swaps the colours.
      {-45 * 65536, 0, "x1=\"87.5\" y1=\"-12.5\" x2=\"12.5\" y2=\"62.5\"", Stop("0", "#ff0000") + Stop("1", "#0000ff"),
       "#ff0000"},
      // 90 degrees runs left to right; 12.34 degrees is rounded down to 12.3.
      {90 * 65536, 0, "x1=\"0\" y1=\"25\" x2=\"100\" y2=\"25\"", Stop("0", "#0000ff") + Stop("1", "#ff0000"),
       "#0000ff"},
  };
  for (const auto& c : cases) {
    WordShape shape = Sized(100, 50);
    // Type 7 has no case of its own in Apply and reaches Gradient through the default branch.
    WordOfficeArtFillProperties p = Colors(7);
    p.Angle = c.angle;
    p.Focus = c.focus;
    WordOfficeArtFill::Apply(shape, p);
    const std::string definitions = LinearDefinitions(c.line, c.stops);
    EXPECT_EQ(shape.Definitions, definitions) << c.angle << " " << c.focus;
    EXPECT_EQ(shape.FillPaint, "url(#word-officeart-gradient-" + WordShapeText::StableHash(c.line + ">" + c.stops) + ")");
    EXPECT_EQ(shape.FillColor, c.fallback);
  }

  WordShape shape = Sized(100, 50);
  WordOfficeArtFillProperties p = Colors(4);
  // The product truncates to 808714, whose fraction comes to 33 hundredths, so the angle is 1233
  // hundredths and is cut to 12.3 degrees.
  p.Angle = static_cast<std::int32_t>(12.34 * 65536);
  p.HasOpacity = true;
  p.Opacity = 0.5;
  p.BackOpacity = 0.25;
  WordOfficeArtFill::Apply(shape, p);
  // Nothing swaps here, so the back colour leads with its own 0.25 and the fill colour ends with
  // 0.5; each opacity has to stay with its colour.
  const std::size_t opacity = shape.Definitions->find("stop-color=\"#0000ff\" stop-opacity=\"0.25\"");
  EXPECT_NE(opacity, std::string::npos) << *shape.Definitions;
  EXPECT_NE(shape.Definitions->find("stop-color=\"#ff0000\" stop-opacity=\"0.5\""), std::string::npos);
  WordShape twelve = Sized(100, 50);
  // The added 1 matters. 12.3 * 65536 truncates to 806092, which yields only 29 hundredths and
  // would be cut to 12.2 degrees; 806093 yields 30 and lands on 12.3.
  p.Angle = static_cast<std::int32_t>(12.3 * 65536) + 1;
  WordOfficeArtFill::Apply(twelve, p);
  EXPECT_EQ(shape.Definitions, twelve.Definitions);
}

TEST(WordOfficeArtFillTest, ShadeFollowingTheShape) {
  WordShape shape = Sized(100, 50);
  WordOfficeArtFill::Apply(shape, Colors(6));
  const std::string& d = *shape.Definitions;
  // Focus 0 with type 6 swaps: the fill colour outside, the back colour in the centre.
  EXPECT_TRUE(d.starts_with("<pattern id=\"word-officeart-shade-")) << d;
  // The rotation is written from -theta, a negative zero here, and must still appear as a plain 0.
  EXPECT_NE(d.find("\" patternUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"100\" height=\"50\"><rect width=\"100\" "
                   "height=\"50\" fill=\"#ff0000\"/><g transform=\"rotate(0 50 25)\"><rect x=\"0\" y=\"0\" "
                   "width=\"100\" height=\"50\" fill=\"#ff0000\"/>"),
            std::string::npos)
      << d;
  // The innermost ring is mixed at 63/63, so it has exactly the back colour.
  EXPECT_NE(d.find("fill=\"#0000ff\"/></g></pattern>"), std::string::npos);
  std::size_t rects = 0;
  for (std::size_t at = d.find("<rect"); at != std::string::npos; at = d.find("<rect", at + 1)) ++rects;
  // The 64 rings and the one rectangle behind them.
  EXPECT_EQ(rects, 65u);
  EXPECT_EQ(shape.FillColor, "#ff0000");
  // The opening text up to and including the first quote is 13 characters long, so the id is cut
  // out from there to the next quote.
  EXPECT_EQ(*shape.FillPaint, "url(#" + d.substr(13, d.find('"', 13) - 13) + ")");
}

TEST(WordOfficeArtFillTest, ShadeFromAPoint) {
  WordShape shape = Sized(100, 50);
  WordOfficeArtFillProperties p = Colors(5);
  p.ToRight = p.ToBottom = 32768;  // the centre
  // The list starts at 0.5 on purpose, so that the first half of the shade has no entry at or
  // before it.
  p.ShadeColors = std::vector<WordOfficeArtShadeColor>{{"#000000", 0.5}, {"#ffffff", 1}};
  WordOfficeArtFill::Apply(shape, p);
  const std::string& d = *shape.Definitions;
  // Colours before the first position repeat the first one.
  EXPECT_NE(d.find("><rect x=\"0\" y=\"0\" width=\"100\" height=\"50\" fill=\"#000000\"/>"), std::string::npos) << d;
  // This is step 48, where t is 0.75: the left edge is 0.75 * 0.5 * 100 = 37.5 and the width a
  // quarter of 100. The colour is halfway between the entries at 0.5 and 1, and 127.5 rounds to
  // 128.
  EXPECT_NE(d.find("<rect x=\"37.5\" y=\"18.75\" width=\"25\" height=\"12.5\" fill=\"#808080\"/>"), std::string::npos);
  // At t = 1 the rectangle has shrunk to the focus point, with no width or height.
  EXPECT_TRUE(d.ends_with("<rect x=\"50\" y=\"25\" width=\"0\" height=\"0\" fill=\"#ffffff\"/></pattern>"));
  EXPECT_EQ(shape.FillColor, "#000000");

  WordShape plain = Sized(10, 10);
  WordOfficeArtFill::Apply(plain, Colors(5));  // no list: back colour at 0, fill colour at 1
  EXPECT_EQ(plain.FillColor, "#0000ff");
  EXPECT_TRUE(plain.Definitions->ends_with("fill=\"#ff0000\"/></pattern>"));
}

TEST(WordOfficeArtFillTest, SolidPictureAndPatternFills) {
  WordShape solid = Sized(10, 10);
  WordOfficeArtFillProperties p = Colors(0);
  p.HasOpacity = true;
  p.Opacity = 0.4;
  WordOfficeArtFill::Apply(solid, p);
  EXPECT_EQ(solid.FillColor, "#ff0000");
  EXPECT_EQ(solid.FillOpacity, 0.4);
  EXPECT_FALSE(solid.HasPaintedFill());

  WordShape texture = Sized(10, 10);
  // A colour is set beforehand to show that a picture fill clears it.
  texture.FillColor = "#ffffff";
  p = Colors(2);
  p.PictureId = "0:3";
  p.TileWidthPt = 12;
  p.TileHeightPt = 8;
  WordOfficeArtFill::Apply(texture, p);
  EXPECT_FALSE(texture.FillColor);
  EXPECT_EQ(texture.FillPictureId, "0:3");
  EXPECT_EQ(texture.PictureFill, (WordShapePictureFill{.TileWidth = 12, .TileHeight = 8, .Opacity = 1, .Tiled = true}));

  WordShape picture = Sized(10, 10);
  // The properties are reused from the texture, so the tile sizes are still 12 and 8 and have to
  // be ignored.
  p.FillType = 3;  // a picture is stretched, whatever the tile size
  p.HasOpacity = true;
  p.Opacity = 0.5;
  WordOfficeArtFill::Apply(picture, p);
  EXPECT_EQ(picture.PictureFill, (WordShapePictureFill{.Opacity = 0.5}));
  WordShape bitless = Sized(10, 10);
  p.FillType = 1;  // a pattern without bits: its picture
  WordOfficeArtFill::Apply(bitless, p);
  EXPECT_EQ(bitless.FillPictureId, "0:3");
  EXPECT_FALSE(bitless.PictureFill.Tiled);

  // Type 2 without a picture id and type 9 end the same way: the earlier colour is cleared and no
  // picture is set.
  for (const std::int32_t type : {2, 9}) {
    WordShape empty = Sized(10, 10);
    empty.FillColor = "#ffffff";
    WordOfficeArtFill::Apply(empty, Colors(type));
    EXPECT_FALSE(empty.FillColor);
    EXPECT_FALSE(empty.FillPictureId);
  }

  WordShape pattern = Sized(10, 10);
  p = Colors(1);
  // Pixels 0 and 3 of a 2 x 2 bitmap are set, which are the top left and bottom right ones; unset
  // pixels write nothing and leave the back rectangle showing.
  p.PatternBits = {1, 0, 0, 1};
  p.PatternWidth = 2;
  p.PatternHeight = 2;
  WordOfficeArtFill::Apply(pattern, p);
  const std::string markup =
      "<rect width=\"1.5\" height=\"1.5\" fill=\"#0000ff\"/><rect x=\"0\" y=\"0\" width=\"0.75\" height=\"0.75\" "
      "fill=\"#ff0000\"/><rect x=\"0.75\" y=\"0.75\" width=\"0.75\" height=\"0.75\" fill=\"#ff0000\"/>";
  const std::string id = "word-officeart-pattern-" + WordShapeText::StableHash(markup);
  EXPECT_EQ(pattern.Definitions,
            "<pattern id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" width=\"1.5\" height=\"1.5\">" + markup +
                "</pattern>");
  EXPECT_EQ(pattern.FillPaint, "url(#" + id + ")");
  // The fallback of a pattern is the fill colour, not the back colour that lies behind the pixels.
  EXPECT_EQ(pattern.FillColor, "#ff0000");

  // Sizes that promise more pixels than the array holds paint only what is there.
  p.PatternWidth = 1 << 30;
  // The product is 2^60, which fits a 64-bit size, and the smaller number, the four bytes in
  // PatternBits, limits the loop.
  p.PatternHeight = 1 << 30;
  WordOfficeArtFill::Apply(pattern, p);
  EXPECT_LT(pattern.Definitions->size(), 1000u);
}

TEST(WordOfficeArtFillTest, ColoursInDefinitionsAreEncoded) {
  WordOfficeArtFillProperties p = Colors(7);
  p.Color = "red\"/><script>alert(1)</script>";
  // Each type writes the raw text somewhere: 1 in its pixel, 5 at t = 1 where nothing is mixed, 6
  // in the rectangle behind the rings and 7 in a stop. Mixed colours could not show it, because
  // Mix reads such text as black and returns hex digits.
  for (const std::int32_t type : {1, 5, 6, 7}) {
    WordShape shape = Sized(10, 10);
    p.FillType = type;
    p.PatternBits = {1};
    p.PatternWidth = p.PatternHeight = 1;
    WordOfficeArtFill::Apply(shape, p);
    ASSERT_TRUE(shape.Definitions) << type;
    EXPECT_EQ(shape.Definitions->find("<script"), std::string::npos) << type;
    // A raw quote after the word would end the attribute, so it must not survive either.
    EXPECT_EQ(shape.Definitions->find("red\""), std::string::npos) << type;
  }
}

TEST(WordOfficeArtFillTest, HelpersMixAndId) {
  EXPECT_EQ(WordOfficeArtFill::Mix("#000000", "#ffffff", 0.5), "#808080");  // 127.5 to the even 128
  EXPECT_EQ(WordOfficeArtFill::Mix("#102030", "#ffffff", 0), "#102030");
  // A t beyond 1 overshoots to 510 and is clamped to 255.
  EXPECT_EQ(WordOfficeArtFill::Mix("#000000", "#ffffff", 2), "#ffffff");
  EXPECT_EQ(WordOfficeArtFill::Rgb("#0a0B0c"), (std::array<int, 3>{10, 11, 12}));
  // A colour name is not parsed and counts as black.
  EXPECT_EQ(WordOfficeArtFill::Rgb("red"), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(WordOfficeArtFill::Id("p-", ""), "p-811c9dc5");
}

// A BITMAPINFOHEADER, its palette and rows.
std::vector<std::uint8_t> Dib(std::int32_t width, std::int32_t height, std::int16_t bits, std::uint32_t used,
                              const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& rows) {
  // Everything not written below stays 0, including the compression field, which DibPixels
  // requires to be 0.
  std::vector<std::uint8_t> b(40, 0);
  const auto put = [&b](std::size_t at, std::uint32_t v, int n) {
    // Writes the low byte first, the order in which Int32At reads.
    for (int k = 0; k < n; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(0, 40, 4);
  put(4, static_cast<std::uint32_t>(width), 4);
  put(8, static_cast<std::uint32_t>(height), 4);
  put(12, 1, 2);
  put(14, static_cast<std::uint16_t>(bits), 2);
  put(32, used, 4);
  for (const std::uint32_t entry : palette) {
    // Palette entries are stored low byte first too, so 0x000100 sets the second of the three
    // bytes that are tested for light.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(entry >> (8 * k)));
  }
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// An 8 x 8 one-bit diagonal: stored row r has the pixel r lit.
std::vector<std::uint8_t> Diagonal() {
  std::vector<std::uint8_t> rows;
  // Eight one-bit pixels fill one byte, and three zero bytes pad the row to four.
  for (int r = 0; r < 8; ++r) rows.insert(rows.end(), {static_cast<std::uint8_t>(0x80 >> r), 0, 0, 0});
  return rows;
}

TEST(WordOfficeArtFillTest, DibPixelsRowsPalettesAndDepths) {
  // The negative height marks the rows as stored top to bottom; the result reports it as a
  // positive 8.
  const auto top_down = WordOfficeArtFill::DibPixels(Dib(8, -8, 1, 0, {0x000000, 0xFFFFFF}, Diagonal()));
  ASSERT_TRUE(top_down.Ok);
  EXPECT_EQ(top_down.Width, 8);
  EXPECT_EQ(top_down.Height, 8);
  EXPECT_EQ(top_down.Pixels[0], 1);      // row 0 stays first
  EXPECT_EQ(top_down.Pixels[8 + 1], 1);
  const auto bottom_up = WordOfficeArtFill::DibPixels(Dib(8, 8, 1, 0, {0x000000, 0xFFFFFF}, Diagonal()));
  ASSERT_TRUE(bottom_up.Ok);
  // Output row 0 reads stored row 7, whose byte 0x80 >> 7 has only the last pixel set.
  EXPECT_EQ(bottom_up.Pixels[7], 1);  // the last stored row is the top
  EXPECT_EQ(bottom_up.Pixels[0], 0);
  EXPECT_EQ(std::count(bottom_up.Pixels.begin(), bottom_up.Pixels.end(), 1), 8);

  // Four bits with a palette of two entries: indexes beyond it take the last entry (lit), 0 is black.
  const auto clamped = WordOfficeArtFill::DibPixels(Dib(3, 1, 4, 2, {0x000000, 0x000100}, {0x05, 0x00, 0, 0}));
  ASSERT_TRUE(clamped.Ok);
  EXPECT_EQ(clamped.Pixels, (std::vector<std::uint8_t>{0, 1, 0}));
  // Three bits per pixel run across byte boundaries: 001 010 011 100 ...
  const auto odd = WordOfficeArtFill::DibPixels(Dib(3, 1, 3, 0, {0, 0, 1, 0, 0, 0, 0, 0}, {0b00101001, 0x80, 0, 0}));
  ASSERT_TRUE(odd.Ok);
  EXPECT_EQ(odd.Pixels, (std::vector<std::uint8_t>{0, 1, 0}));

  // Two 24-bit pixels take 6 bytes, padded to 8; the single nonzero byte is the last one of the
  // second pixel.
  const auto rgb = WordOfficeArtFill::DibPixels(Dib(2, 1, 24, 0, {}, {0, 0, 0, 0, 0, 9, 0, 0}));
  ASSERT_TRUE(rgb.Ok);
  EXPECT_EQ(rgb.Pixels, (std::vector<std::uint8_t>{0, 1}));
  const auto rgba = WordOfficeArtFill::DibPixels(Dib(1, 2, 32, 0, {}, {0, 0, 0, 255, 0, 1, 0, 0}));
  ASSERT_TRUE(rgba.Ok);
  EXPECT_EQ(rgba.Pixels, (std::vector<std::uint8_t>{1, 0}));  // bottom-up; the fourth byte does not count
}

TEST(WordOfficeArtFillTest, DibPixelsRefusesWhatIsOutOfBounds) {
  const std::vector<std::uint32_t> two{0, 0xFFFFFF};
  // Most entries break one rule and are otherwise complete, so that rule is what refuses them: 65
  // pixels of 24 bits do need 196 bytes, and 8 rows of 16 bits do need 128. The palette count of
  // 2^31 times four would wrap to 0 in 32 bits and pass, which is why offsets are computed in 64.
  // In the last entry the missing palette entry swallows the row's four bytes, leaving none for
  // the pixels.
  std::vector<std::vector<std::uint8_t>> bad = {
      {},
      std::vector<std::uint8_t>(39, 0),
      Dib(8, 8, 1, 0x80000000u, two, Diagonal()),  // 2^31 palette entries
      Dib(8, 8, 1, 0xFFFFFFFFu, two, Diagonal()),
      Dib(8, 8, 1, 0, two, std::vector<std::uint8_t>(31, 0)),  // one byte short
      Dib(65, 1, 24, 0, {}, std::vector<std::uint8_t>(65 * 3 + 1, 0)),
      Dib(8, 0, 1, 0, two, Diagonal()),
      Dib(8, -65, 1, 0, two, std::vector<std::uint8_t>(65 * 4, 0)),
      Dib(8, 8, 16, 0, {}, std::vector<std::uint8_t>(8 * 16, 0)),
      Dib(8, 8, 0, 0, two, Diagonal()),
      Dib(1, 1, 2, 0, {0, 0, 0}, {0, 0, 0, 0}),  // a palette of four entries that is three long
  };
  std::vector<std::uint8_t> compressed = Dib(8, 8, 1, 0, two, Diagonal());
  compressed[16] = 1;
  bad.push_back(compressed);
  std::vector<std::uint8_t> small_header = Dib(8, 8, 1, 0, two, Diagonal());
  // One less than the smallest header size accepted, although the buffer itself is long enough.
  small_header[0] = 39;
  bad.push_back(small_header);
  std::vector<std::uint8_t> huge_header = Dib(8, 8, 1, 0, two, Diagonal());
  // Sets the top byte of the header size, which puts the palette and rows far beyond the end of
  // the buffer while the number stays positive.
  huge_header[3] = 0x7F;
  bad.push_back(huge_header);
  // The index is printed on failure, because the entries have no names.
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(WordOfficeArtFill::DibPixels(bad[i]).Ok) << i;
}

}  // namespace
}  // namespace orv::viewer
