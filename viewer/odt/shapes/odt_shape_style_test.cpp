/*
 * Checks how style properties become paint on a WordShape, using fake styles made from a property
 * list and a piece of drawing markup. The tests cover solid paint and defaults, dashes, painter
 * fills, picture placement, line-end markers and the brightness function. Painter fills are
 * checked by calling the stored painter and searching the markup it returns, mostly by prefix or
 * fragment, so the full ids are not pinned.
 */
#include "viewer/odt/shapes/odt_shape_style.h"

#include <gtest/gtest.h>

#include <map>

#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/shapes/odt_shape_test_support.h"

namespace orv::viewer {
namespace {

using Props = OdtTestStyles::Props;
using FakeStyles = OdtTestStyles;

// Runs three styles: no source at all, a full set of solid properties, and fill and stroke
// switched off. A missing gradient follows as the fallback case.
TEST(OdtShapeStyle, DefaultsAndSolidPaint) {
  WordShape shape;
  OdtShapeStyle none(nullptr, std::nullopt, false);
  none.ApplyFill(shape, {0, 0, 10, 10});
  none.ApplyStroke(shape);
  EXPECT_EQ(shape.FillColor, "#729fcf");
  EXPECT_EQ(shape.LineColor, "#3465a4");
  EXPECT_EQ(shape.LineWidthPt, 0.75);
  EXPECT_EQ(shape.LineJoin, WordShapeLineJoin::Round);
  EXPECT_EQ(shape.LineCap, WordShapeLineCap::Flat);

  // The values are chosen to be changed on the way: upper-case hex is lowered, an opacity of 150%
  // is cut to 1, and "middle" becomes a miter join.
  FakeStyles styles(Props{{"draw:fill-color", "#FF8000"}, {"draw:opacity", "50%"}, {"svg:stroke-color", "#000000"},
                     {"svg:stroke-width", "2pt"}, {"svg:stroke-opacity", "150%"}, {"draw:stroke-linejoin", "middle"},
                     {"svg:stroke-linecap", "square"}});
  WordShape painted;
  OdtShapeStyle style(&styles, "s", false);
  style.ApplyFill(painted, {0, 0, 10, 10});
  style.ApplyStroke(painted);
  EXPECT_EQ(painted.FillColor, "#ff8000");
  EXPECT_EQ(painted.FillOpacity, 0.5);
  EXPECT_FALSE(painted.FillPainter);
  EXPECT_EQ(painted.LineWidthPt, 2);
  EXPECT_EQ(painted.LineOpacity, 1);
  EXPECT_EQ(painted.LineJoin, WordShapeLineJoin::Miter);
  EXPECT_EQ(painted.LineCap, WordShapeLineCap::Square);

  FakeStyles off(Props{{"draw:fill", "none"}, {"draw:stroke", "none"}});
  WordShape bare;
  // Set beforehand to prove that stroke "none" clears an existing colour and does not merely leave
  // the field alone.
  bare.LineColor = "#123456";
  OdtShapeStyle offStyle(&off, "s", false);
  offStyle.ApplyFill(bare, {0, 0, 10, 10});
  offStyle.ApplyStroke(bare);
  EXPECT_FALSE(bare.FillColor);
  EXPECT_FALSE(bare.LineColor);
  EXPECT_FALSE(offStyle.IsFilled());

  // A gradient that does not exist fills with the plain colour.
  FakeStyles missing(Props{{"draw:fill", "gradient"}, {"draw:fill-gradient-name", "nowhere"}});
  WordShape plain;
  OdtShapeStyle(&missing, "s", false).ApplyFill(plain, {0, 0, 10, 10});
  EXPECT_EQ(plain.FillColor, "#729fcf");
}

// Covers the built-in pattern, a relative pattern and the limit on dot counts. ApplyStroke gives
// multiples of the line width, whereas DashArray gives points.
TEST(OdtShapeStyle, Dashes) {
  // No stroke-dash found: one dot and one dash of 0.2 mm, each raised to the shortest dash, in line widths.
  FakeStyles fallback(Props{{"draw:stroke", "dash"}});
  WordShape shape;
  OdtShapeStyle(&fallback, "s", false).ApplyStroke(shape);
  ASSERT_EQ(shape.Dash.size(), 4u);
  for (double d : shape.Dash) EXPECT_DOUBLE_EQ(d, 0.7639370078740156 / 0.75);

  // With a 2pt line the relative pattern is 2, 1, 6, 1, 6, 1 in points. Dividing by 2 gives the
  // expected 1, 0.5, 3, 0.5, 3, 0.5.
  FakeStyles styles(Props{{"draw:stroke", "dash"}, {"draw:stroke-dash", "d"}, {"svg:stroke-width", "2pt"}},
                    R"(<draw:stroke-dash draw:name="d" draw:dots1="1" draw:dots1-length="0%" draw:dots2="2"
                          draw:dots2-length="300%" draw:distance="50%"/>)"
                    R"(<draw:stroke-dash draw:name="many" draw:dots1="5000" draw:dots1-length="1pt"/>)");
  OdtShapeStyle style(&styles, "s", false);
  WordShape relative;
  style.ApplyStroke(relative);
  // Relative: 0% is the line width, percentages scale it.
  EXPECT_EQ(relative.Dash, (std::vector<double>{1, 0.5, 3, 0.5, 3, 0.5}));
  // dots2 is absent and counts as 0, so 100 dots with a gap each make the 200 entries.
  auto many = OdtShapeStyle::DashArray(styles.DrawingStyle("stroke-dash", "many"), 1);
  EXPECT_EQ(many.size(), 200u);  // dot counts are clamped to 100
  EXPECT_DOUBLE_EQ(many[1], 0.7639370078740156);  // the default distance of 0.2 mm, raised
  EXPECT_TRUE(OdtShapeStyle::DashArray(nullptr, 1).empty());
}

// Each block applies one fill and then runs its painter, which returns the definitions first and
// the fill reference second. FillColor has to be empty wherever a painter takes over.
TEST(OdtShapeStyle, PaintedFills) {
  const std::string drawing =
      R"(<draw:gradient draw:name="g" draw:start-color="#000000" draw:end-color="#ffffff"/>)"
      R"(<draw:opacity draw:name="t" draw:start="0%" draw:end="100%"/>)"
      R"(<draw:hatch draw:name="h" draw:style="double" draw:color="#ff0000" draw:distance="1mm" draw:rotation="450"/>)"
      R"(<draw:fill-image draw:name="pic"/>)";
  const WordRect box{0, 0, 100, 50};
  {
    FakeStyles styles(Props{{"draw:fill", "gradient"}, {"draw:fill-gradient-name", "g"}, {"draw:opacity", "40%"}},
                      drawing);
    WordShape shape;
    OdtShapeStyle(&styles, "s", false).ApplyFill(shape, box);
    ASSERT_TRUE(shape.FillPainter);
    EXPECT_FALSE(shape.FillColor);
    EXPECT_EQ(shape.FillOpacity, 0.4);
    const auto [defs, fill] = shape.FillPainter(0);
    // Only the beginning of the reference is compared; the rest of the id may vary.
    EXPECT_EQ(fill->rfind("url(#odt-fill-", 0), 0u);
    // A translucent fill is drawn in bands.
    std::size_t stops = 0;
    for (auto at = defs->find("<stop "); at != std::string::npos; at = defs->find("<stop ", at + 1)) ++stops;
    EXPECT_EQ(stops, 256u);
    // The painter brightens its colours as the path asks.
    EXPECT_NE(shape.FillPainter(0.4).first->find("stop-color=\"#666666\""), std::string::npos);
  }
  {
    // A plain colour under a transparency gradient: a uniform gradient under a mask, at full fill opacity.
    FakeStyles styles(Props{{"draw:fill-color", "#00ff00"}, {"draw:opacity-name", "t"}, {"draw:opacity", "50%"}},
                      drawing);
    WordShape shape;
    OdtShapeStyle(&styles, "s", false).ApplyFill(shape, box);
    ASSERT_TRUE(shape.FillPainter);
    EXPECT_FALSE(shape.FillColor);
    EXPECT_EQ(shape.FillOpacity, 1);
    const auto defs = *shape.FillPainter(0).first;
    EXPECT_NE(defs.find("<mask id=\"odt-fill-mask-"), std::string::npos);
    EXPECT_NE(defs.find("stop-color=\"#00ff00\""), std::string::npos);
  }
  {
    // The style sets no fill colour, so the solid background shows the default fill. The rotation
    // of 450 is in tenths, hence the 45 in the transform.
    FakeStyles styles(Props{{"draw:fill", "hatch"}, {"draw:fill-hatch-name", "h"}, {"draw:fill-hatch-solid", "true"}},
                      drawing);
    WordShape shape;
    OdtShapeStyle(&styles, "s", false).ApplyFill(shape, box);
    ASSERT_TRUE(shape.FillPainter);
    const auto defs = *shape.FillPainter(0).first;
    EXPECT_NE(defs.find("stroke=\"#ff0000\""), std::string::npos);
    EXPECT_NE(defs.find("fill=\"#729fcf\""), std::string::npos);  // the solid background
    EXPECT_NE(defs.find("rotate(-45)"), std::string::npos);
  }
}

// Places a picture with a natural size of 40 × 30 in a box of 100 × 50 under different repeat
// settings. In the expected PictureFill values the four insets come first, then the tile position
// and size, the opacity and the tiled flag.
TEST(OdtShapeStyle, BitmapFills) {
  const std::string drawing = R"(<draw:fill-image draw:name="pic"/><draw:opacity draw:name="t" draw:start="20%"/>)";
  const OdtFillPictureResolver resolver = [](const WordXmlElement&) {
    return std::optional<OdtFillPicture>(OdtFillPicture{"p7", true, 40, 30});
  };
  const WordRect box{0, 0, 100, 50};
  Props bitmap{{"draw:fill", "bitmap"}, {"draw:fill-image-name", "pic"}};
  // Adds the extra properties to the common bitmap ones and returns the filled shape by value; the
  // styles live only within the call.
  auto apply = [&](Props extra, const OdtFillPictureResolver& r) {
    Props all = bitmap;
    all.insert(extra.begin(), extra.end());
    FakeStyles styles(all, drawing);
    WordShape shape;
    OdtShapeStyle(&styles, "s", false).ApplyFill(shape, box, r);
    return shape;
  };
  // Without a resolver, or without the picture, the shape stays unfilled.
  WordShape none = apply({}, {});
  EXPECT_FALSE(none.FillPictureId);
  EXPECT_FALSE(none.FillColor);
  EXPECT_FALSE(apply({}, [](const WordXmlElement&) { return std::optional<OdtFillPicture>(); }).FillPictureId);

  // Stretching leaves insets and tile values at zero, so only the opacity differs from the
  // defaults. It shows that ApplyFill sets the opacity after ApplyBitmap has reset the record.
  WordShape stretched = apply({{"style:repeat", "stretch"}, {"draw:opacity", "30%"}}, resolver);
  EXPECT_EQ(stretched.FillPictureId, "p7");
  EXPECT_EQ(stretched.PictureFill, (WordShapePictureFill{0, 0, 0, 0, 0, 0, 0, 0, 0.3, false}));

  // One copy at the bottom-right corner: a 20 × 10 tile in a 100 × 50 box.
  WordShape placed = apply({{"style:repeat", "no-repeat"}, {"draw:fill-image-width", "20%"},
                            {"draw:fill-image-height", "10pt"}, {"draw:fill-image-ref-point", "bottom-right"}},
                           resolver);
  // The copy starts at 80 of 100 and 40 of 50, so both leading insets are 0.8 and the opposite
  // ones are zero.
  EXPECT_EQ(placed.PictureFill, (WordShapePictureFill{0.8, 0.8, 0, 0, 0, 0, 0, 0, 1, false}));

  // Tiles of the natural size from the centre, shifted by half a tile; every other column moves down half a tile.
  WordShape tiled = apply({{"draw:fill-image-ref-point-x", "50%"}, {"draw:tile-repeat-offset", "50% vertical"}},
                          resolver);
  // No style:repeat is given, so tiling is the default. Centring gives offsets of 30 and 10; the
  // reference shift adds half of 40 to x, making 50.
  EXPECT_EQ(tiled.PictureFill, (WordShapePictureFill{0, 0, 0, 0, 50, 10, 40, 30, 1, true}));
  EXPECT_EQ(tiled.TileOffsetY, 0.5);
  EXPECT_EQ(tiled.TileOffsetX, 0);

  // Under a transparency gradient the picture gets a mask and full opacity.
  WordShape masked = apply({{"draw:opacity-name", "t"}, {"draw:opacity", "50%"}}, resolver);
  ASSERT_TRUE(masked.Mask);
  EXPECT_EQ(masked.Mask->Id.rfind("odt-fill-mask-", 0), 0u);
  EXPECT_EQ(masked.PictureFill.Opacity, 1);
}

// Checks marker size and the length of line it consumes, then the actual points. The main outlines
// fill a 10 × 10 view box, so length equals width and a 10pt width means a scale of 1.
TEST(OdtShapeStyle, Markers) {
  const std::string drawing =
      R"(<draw:marker draw:name="tri" svg:viewBox="0 0 10 10" svg:d="M5 0L10 10L0 10Z"/>)"
      R"(<draw:marker draw:name="notch" svg:viewBox="0 0 10 10" svg:d="M5 0L10 10L5 7L0 10Z"/>)"
      R"(<draw:marker draw:name="offset" svg:viewBox="100 100 10 10" svg:d="M105 100L110 110L100 110Z M101 108L103 108L102 106Z"/>)"
      R"(<draw:marker draw:name="flat" svg:viewBox="0 0 10 10" svg:d="M5 0L5 10"/>)"
      R"(<draw:marker draw:name="nobox" svg:d="M5 0L10 10L0 10Z"/>)"
      R"(<draw:marker draw:name="thin" svg:viewBox="0 0 1 1" svg:d="M0 0L0.000001 10"/>)";
  // The default marker width, in points.
  const double twoMm = 5.669291338582677;
  struct Case {
    Props props;
    bool present;
    double width, length, consumed;
  };
  // The cases without a marker each stop at a different check: zero width, an outline without
  // extent in x, no view box, no definition, and overflow. In the last one the width is finite,
  // about 7.2e301 points, but dividing by an extent of 0.000001 and scaling the height of 10 goes
  // past the range of double.
  const Case cases[] = {
      {{{"draw:marker-end", "tri"}}, true, twoMm, twoMm, twoMm},
      {{{"draw:marker-end", "tri"}, {"draw:marker-end-center", "true"}}, true, twoMm, twoMm, twoMm / 2},
      {{{"draw:marker-end", "tri"}, {"draw:marker-end-width", "-4pt"}}, true, 4, 4, 4},
      // The line runs on into the notch, 7/10 of the length.
      {{{"draw:marker-end", "notch"}, {"draw:marker-end-width", "10pt"}}, true, 10, 10, 7},
      {{{"draw:marker-end", "offset"}, {"draw:marker-end-width", "10pt"}}, true, 10, 10, 10},
      {{{"draw:marker-end", "tri"}, {"draw:marker-end-width", "0"}}, false, 0, 0, 0},
      {{{"draw:marker-end", "flat"}}, false, 0, 0, 0},
      {{{"draw:marker-end", "nobox"}}, false, 0, 0, 0},
      {{{"draw:marker-end", "missing"}}, false, 0, 0, 0},
      {{{"draw:marker-end", "thin"}, {"draw:marker-end-width", "1e300in"}}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeStyles styles(c.props, drawing);
    auto marker = OdtShapeStyle(&styles, "s", false).Marker("end");
    // The failure message prints the value of the first property, which usually names the marker
    // at fault.
    ASSERT_EQ(marker.has_value(), c.present) << c.props.begin()->second;
    if (!marker) continue;
    EXPECT_DOUBLE_EQ(marker->Width, c.width);
    EXPECT_DOUBLE_EQ(marker->Length, c.length);
    EXPECT_DOUBLE_EQ(marker->Consumed, c.consumed);
  }
  // Placed about the axis with the tip at the line's end; further figures are kept apart.
  FakeStyles offset(Props{{"draw:marker-start", "offset"}, {"draw:marker-start-width", "10pt"}}, drawing);
  WordShape shape;
  OdtShapeStyle(&offset, "s", false).ApplyStroke(shape);
  ASSERT_TRUE(shape.StartMarker);
  EXPECT_FALSE(shape.EndMarker);
  // The view box origin of 100, 100 is taken off first, giving (5,0), (10,10), (0,10). Centring on
  // x = 5 at scale 1 then gives these points, with the tip at the line's end.
  EXPECT_EQ(shape.StartMarker->Points, (std::vector<WordPoint>{{0, 0}, {5, 10}, {-5, 10}}));
  ASSERT_TRUE(shape.StartMarker->MorePolygons);
  EXPECT_EQ(shape.StartMarker->MorePolygons->size(), 1u);
}

// Factor 0 has to return the very same doubles, so whole colours are compared there; the other
// factors are compared as hex text.
TEST(OdtShapeStyle, Adapter) {
  EXPECT_EQ(OdtShapeStyle::Adapter(0)({0.1, 0.2, 0.3}), (OdtColor{0.1, 0.2, 0.3}));
  EXPECT_EQ(OdtShapeStyle::Hex(OdtShapeStyle::Adapter(0.4)({0, 0, 0})), "#666666");
  // Half of 255 is 127.5, and the expected value pins it to 7f rather than 80.
  EXPECT_EQ(OdtShapeStyle::Hex(OdtShapeStyle::Adapter(-0.5)({1, 1, 1})), "#7f7f7f");
}

}  // namespace
}  // namespace orv::viewer
