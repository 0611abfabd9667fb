/*
 * Pins the exact strings that picture and text-box writing must produce, so a changed declaration
 * order, separator or rounding fails here even where a browser would render the same. Layouts are
 * built with designated initialisers, and a member left out keeps its "not given" default, which
 * several cases rely on. The cases move from whole elements to the decisions beneath them: float
 * side, offset from the column, placement by wrapping, and finally number texts and content types.
 * The writers append to a caller's string, so a test that reuses one clears it between calls.
 */
#include "viewer/html/word_picture_html.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::viewer {
namespace {

// Starts from an empty string, so the result is exactly what AppendPlacement added.
std::string Placement(const WordPictureLayout& layout) {
  std::string css;
  WordPictureHtml::AppendPlacement(css, layout);
  return css;
}

TEST(WordPictureHtmlTest, PictureElementAndMissingPicture) {
  const WordPictureLayout layout{.WidthPt = 100, .HeightPt = 50};
  std::string out;
  // The quote in the id would end the attribute early, so it has to come out as &quot;.
  WordPictureHtml::Append(out, layout, "pic\"1");
  EXPECT_EQ(out, "<img class=\"word-picture\" alt=\"\" data-word-picture=\"pic&quot;1\" width=\"133\" height=\"67\" "
                 "loading=\"lazy\" decoding=\"async\" style=\"width:100pt;aspect-ratio:100/50;\"/>");
  out.clear();
  // A missing picture keeps the same size style, so the text around it does not move, but carries
  // no id or pixel attributes.
  WordPictureHtml::Append(out, layout, std::nullopt);
  EXPECT_EQ(out, "<span class=\"word-picture word-picture-missing\" style=\"width:100pt;aspect-ratio:100/50;\">"
                 "[image]</span>");
  out.clear();
  // With no width given there are no pixel attributes and no aspect ratio, just the height, where
  // 20.125 rounds up to 20.13.
  WordPictureHtml::Append(out, {.HeightPt = 20.125, .Wrap = WordPictureWrap::Square, .RightPt = 9}, "x");
  EXPECT_EQ(out, "<img class=\"word-picture\" alt=\"\" data-word-picture=\"x\" loading=\"lazy\" decoding=\"async\" "
                 "style=\"height:20.13pt;float:left;margin:0pt 9pt 0pt 0pt;\"/>");
}

// The text side decides first, then a Right or Center alignment, and a left-aligned picture with
// an offset is judged by its centre.
TEST(WordPictureHtmlTest, FloatSides) {
  using S = WordPictureSide;
  using T = WordPictureTextSides;
  // For the offset rows the column's middle is 200pt: 140 + 50 = 190 stays left, while a page
  // offset of 300 less the column's 72 gives 228, and 228 + 50 = 278 goes right. A not-a-number
  // offset must end up left.
  struct Row {
    WordPictureLayout layout;
    bool right;
  } rows[] = {
      {{.Side = S::Left, .TextSides = T::LeftOnly}, true},
      {{.Side = S::Right, .TextSides = T::RightOnly}, false},
      {{.Side = S::Right}, true},
      {{.Side = S::Center}, false},
      {{.Side = S::Left}, false},
      // Its centre (250 + 50) lies in the right half of the 400pt column.
      {{.WidthPt = 100, .Side = S::Left, .OffsetPt = 250, .ColumnWidthPt = 400}, true},
      {{.WidthPt = 100, .Side = S::Left, .OffsetPt = 140, .ColumnWidthPt = 400}, false},
      {{.WidthPt = 100, .Side = S::Left, .OffsetPt = 250}, false},  // no known column
      {{.WidthPt = 100, .Side = S::Left, .OffsetPt = 300, .ColumnWidthPt = 400,
        .OffsetOrigin = WordPictureOffsetOrigin::Page, .ColumnLeftPt = 72},
       true},
      {{.WidthPt = 100, .Side = S::Left, .OffsetPt = 300, .ColumnWidthPt = 400,
        .OffsetOrigin = WordPictureOffsetOrigin::Page},
       false},  // not-a-number offset
  };
  // The layout's text is printed on failure, since a row has no name of its own.
  for (const Row& r : rows) EXPECT_EQ(WordPictureHtml::FloatsRight(r.layout), r.right) << r.layout.ToString();
}

// Each origin is converted to a distance from the column's start, or to not-a-number when the
// column value it needs is not given. Those cases use isnan because not-a-number compares unequal
// even to itself.
TEST(WordPictureHtmlTest, ColumnOffsetByOrigin) {
  using O = WordPictureOffsetOrigin;
  EXPECT_EQ(WordPictureHtml::ColumnOffset({.OffsetPt = 30}), 30);
  // 130 from the page less the column's left edge at 90 is 40.
  EXPECT_EQ(WordPictureHtml::ColumnOffset({.OffsetPt = 130, .OffsetOrigin = O::Page, .ColumnLeftPt = 90}), 40);
  EXPECT_TRUE(std::isnan(WordPictureHtml::ColumnOffset({.OffsetPt = 130, .OffsetOrigin = O::Page})));
  // An end-margin offset is added to the column width: 400 - 100 = 300.
  EXPECT_EQ(WordPictureHtml::ColumnOffset({.OffsetPt = -100, .ColumnWidthPt = 400, .OffsetOrigin = O::EndMargin}),
            300);
  EXPECT_TRUE(std::isnan(WordPictureHtml::ColumnOffset({.OffsetPt = -100, .OffsetOrigin = O::EndMargin})));
  EXPECT_TRUE(std::isnan(WordPictureHtml::ColumnOffset({.OffsetPt = 5, .OffsetOrigin = O::Other})));
}

TEST(WordPictureHtmlTest, PlacementByWrap) {
  using W = WordPictureWrap;
  using S = WordPictureSide;
  using T = WordPictureTextSides;
  // One call per case: GCC 12 misreads a long array of layouts as partly uninitialised.
  const auto expect = [](const WordPictureLayout& layout, const std::string& css) {
    EXPECT_EQ(Placement(layout), css) << layout.ToString();
  };
  // Inline with zero distances writes nothing at all, not a margin of zeros.
  expect(WordPictureLayout{}, "");
  expect({.TopPt = 1, .RightPt = 2, .BottomPt = 3, .LeftPt = 4}, "margin:1pt 2pt 3pt 4pt;");
  // A negative distance becomes 0 without affecting the other sides.
  expect({.TopPt = -5, .LeftPt = 6}, "margin:0pt 0pt 0pt 6pt;");
  // The margin on the floated side is 0, so the picture touches the column edge and the 2pt right
  // distance is dropped.
  expect({.Wrap = W::Square, .Side = S::Right, .TopPt = 1, .RightPt = 2, .BottomPt = 3, .LeftPt = 4},
         "float:right;margin:1pt 0pt 3pt 4pt;");
  // Aligned, with text on both sides: no offset.
  expect({.Wrap = W::Square, .TopPt = 1, .RightPt = 2, .BottomPt = 3, .LeftPt = 4, .OffsetPt = 30},
         "float:left;margin:1pt 2pt 3pt 0pt;");
  // With text on the right alone, the offset of 30 replaces the left distance of 4 and moves the
  // float inward.
  expect({.Wrap = W::Square, .TopPt = 1, .RightPt = 2, .BottomPt = 3, .LeftPt = 4, .OffsetPt = 30,
          .TextSides = T::RightOnly},
         "float:left;margin:1pt 2pt 3pt 30pt;");
  // The column's left edge is unknown here, so the offset counts as 0 and must not reach the CSS
  // as "nan".
  expect({.Wrap = W::Square, .OffsetPt = 30, .TextSides = T::RightOnly, .OffsetOrigin = WordPictureOffsetOrigin::Page},
         "float:left;margin:0pt 0pt 0pt 0pt;");
  // An auto margin takes up the free width: on the left it pushes the block right, on both sides
  // it centres it.
  expect({.Wrap = W::TopAndBottom, .Side = S::Right, .TopPt = 1, .BottomPt = 3},
         "display:block;margin:1pt 0 3pt auto;");
  expect({.Wrap = W::TopAndBottom, .Side = S::Center, .TopPt = 1, .BottomPt = 3},
         "display:block;margin:1pt auto 3pt auto;");
  expect({.Wrap = W::TopAndBottom, .TopPt = 1, .BottomPt = 3, .OffsetPt = 12.5},
         "display:block;margin:1pt auto 3pt 12.5pt;");
  // The offset of a page origin without a known column is not a number and counts as 0.
  expect({.Wrap = W::TopAndBottom, .TopPt = 1, .BottomPt = 3, .OffsetPt = 12.5,
          .OffsetOrigin = WordPictureOffsetOrigin::Page},
         "display:block;margin:1pt auto 3pt 0pt;");
  // Wrapping None uses the same block form but discards the distances of 1 and 3.
  expect({.Wrap = W::None, .Side = S::Center, .TopPt = 1, .BottomPt = 3},
         "display:block;margin:0pt auto 0pt auto;");

  // The triangle's left edge faces the text of a right float. It is sampled at heights 0, 1 and 2
  // as x = 5, 2.5 and 0, and the polygon is closed along the picture's right edge at x = 10. The
  // left distance of 3 appears again as shape-margin.
  const WordPictureLayout contoured{.WidthPt = 10, .HeightPt = 2, .Wrap = W::Square, .Side = S::Right, .LeftPt = 3,
                                    .Contour = std::vector<std::vector<WordPoint>>{{{5, 0}, {10, 2}, {0, 2}}}};
  EXPECT_EQ(Placement(contoured),
            "float:right;margin:0pt 0pt 0pt 3pt;shape-outside:polygon(10pt 0pt,5pt 0pt,2.5pt 1pt,0pt 2pt,10pt 2pt) "
            "border-box;shape-margin:3pt;");
  // The same contour is ignored inline, because shape-outside has an effect on floats alone.
  WordPictureLayout inline_contour = contoured;
  inline_contour.Wrap = W::Inline;
  EXPECT_EQ(Placement(inline_contour), "margin:0pt 0pt 0pt 3pt;");
}

// The first box sets every optional part, the second leaves them out, so both forms of each
// declaration are covered.
TEST(WordPictureHtmlTest, TextBoxFrame) {
  // The 0.1pt border is raised to 0.25pt in the result, and the insets come out in CSS order: top,
  // right, bottom, left.
  WordTextBoxStyle box{.BorderColor = "#000",
                       .Background = "#fff",
                       .ExtraCss = "writing-mode:vertical-rl;",
                       .InsetLeftPt = WordTextBoxStyle::kDefaultInsetLeftRightPt,
                       .InsetTopPt = WordTextBoxStyle::kDefaultInsetTopBottomPt,
                       .InsetRightPt = WordTextBoxStyle::kDefaultInsetLeftRightPt,
                       .InsetBottomPt = WordTextBoxStyle::kDefaultInsetTopBottomPt,
                       .BorderWidthPt = 0.1,
                       .RotationDeg = 90,
                       .DashedBorder = true};
  std::string out;
  WordPictureHtml::OpenTextBox(out, {.WidthPt = 100, .HeightPt = 40}, box, "text-box");
  // A fixed height clips its content with overflow:hidden. A given background also brings a light
  // colour scheme and text colour, which the second box, having no background, lacks.
  EXPECT_EQ(out, "<span class=\"text-box\" style=\"box-sizing:border-box;overflow-wrap:break-word;text-align:start;text-indent:0;"
                 "display:inline-block;vertical-align:bottom;width:100pt;height:40pt;overflow:hidden;"
                 "padding:3.6pt 7.2pt 3.6pt 7.2pt;border:0.25pt dashed #000;background:#fff;color-scheme:light;"
                 "color:CanvasText;transform:rotate(90deg);writing-mode:vertical-rl;\">");

  out.clear();
  // Without a border colour the width of 3 is ignored and the border is 0. AutoHeight turns the
  // height into min-height and drops the clipping, so the text can enlarge the box.
  WordPictureHtml::OpenTextBox(out, {.HeightPt = 40, .Wrap = WordPictureWrap::Square, .Side = WordPictureSide::Right},
                               {.BorderWidthPt = 3, .RotationDeg = -12.345, .AutoHeight = true}, "text-box word-shape");
  EXPECT_EQ(out, "<span class=\"text-box word-shape\" style=\"box-sizing:border-box;overflow-wrap:break-word;text-align:start;text-indent:0;"
                 "min-height:40pt;float:right;margin:0pt 0pt 0pt 0pt;padding:0pt 0pt 0pt 0pt;border:0;"
                 "transform:rotate(-12.35deg);\">");
}

// Halves go to the even pixel: 1.125pt is 1.5 and gives 2, and 1.875pt is 2.5 and also gives 2.
// Zero, negative and not-a-number give 1, and 1610612735.25pt lands exactly on the upper limit of
// 2147483647.
TEST(WordPictureHtmlTest, NumberTexts) {
  struct Row {
    double points;
    const char* pixels;
  } rows[] = {{100, "133"}, {50, "67"}, {0.75, "1"}, {1.125, "2"}, {1.875, "2"}, {0, "1"}, {-5, "1"},
              {std::numeric_limits<double>::quiet_NaN(), "1"}, {1e300, "2147483647"},
              {std::numeric_limits<double>::infinity(), "2147483647"}, {1610612735.25, "2147483647"}};
  for (const Row& r : rows) EXPECT_EQ(WordPictureHtml::Pixels(r.points), r.pixels) << r.points;
  EXPECT_EQ(WordPictureHtml::Points(-3), "0");
  // The double nearest to 1.005 lies slightly below it, so this expects rounding by the decimal
  // digits, not by the binary value.
  EXPECT_EQ(WordPictureHtml::Points(1.005), "1.01");
  EXPECT_EQ(WordPictureHtml::Margins(1, 2.5, -1, 0.333), "1pt 2.5pt 0pt 0.33pt");
}

// Letter case does not matter, but a dot does: "png" has none, and in "a.png/x" the text after the
// last dot is "png/x", which matches no type.
TEST(WordPictureHtmlTest, ContentTypesAndSignatures) {
  struct Row {
    const char* name;
    std::optional<std::string> type;
  } rows[] = {{".png", "image/png"},          {"word/media/image1.JPEG", "image/jpeg"}, {"a.jpe", "image/jpeg"},
              {"b.jfif", "image/jpeg"},       {"c.jpg", "image/jpeg"},                  {".GIF", "image/gif"},
              {"d.bmp", "image/bmp"},         {"e.dib", "image/bmp"},                   {"f.svg", "image/svg+xml"},
              {"g.webp", "image/webp"},       {"h.emf", std::nullopt},                  {"png", std::nullopt},
              {"a.png/x", std::nullopt},      {"", std::nullopt}};
  for (const Row& r : rows) EXPECT_EQ(WordPictureHtml::ContentTypeOf(r.name), r.type) << r.name;

  // Empty bytes give no picture even though the extension is known.
  EXPECT_EQ(WordPictureHtml::Picture(".png", {}), std::nullopt);
  EXPECT_EQ(WordPictureHtml::Picture("x.wmf", {1, 2}), std::nullopt);
  EXPECT_EQ(WordPictureHtml::Picture("media/x.Png", {1, 2}), (WordDocumentPicture{"image/png", {1, 2}}));

  // Two bytes are enough for a BMP, whereas FF D8 without a third FF is not yet taken for a JPEG.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 13}, jpeg = {0xFF, 0xD8, 0xFF, 0xE0},
                                  gif = {'G', 'I', 'F', '8', '9', 'a'}, bmp = {'B', 'M'}, jpeg_short = {0xFF, 0xD8};
  EXPECT_EQ(WordPictureHtml::ExtensionOf(png), ".png");
  EXPECT_EQ(WordPictureHtml::ExtensionOf(jpeg), ".jpg");
  EXPECT_EQ(WordPictureHtml::ExtensionOf(gif), ".gif");
  EXPECT_EQ(WordPictureHtml::ExtensionOf(bmp), ".bmp");
  EXPECT_EQ(WordPictureHtml::ExtensionOf(jpeg_short), "");
  EXPECT_EQ(WordPictureHtml::ExtensionOf({}), "");
}

}  // namespace
}  // namespace orv::viewer
