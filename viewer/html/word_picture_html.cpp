/*
 * Writes the HTML for pictures and text boxes and settles which content types a picture may have.
 * Append and OpenTextBox each build one style string, with AppendPlacement adding the float, block
 * or inline margins, and encode it as they write the attribute. Placement rests on ColumnOffset,
 * which converts an offset to one measured from the column's left edge or returns not-a-number
 * when that edge or width is unknown. Comparisons are written so that not-a-number fails them and
 * the plain default applies.
 */
#include "viewer/html/word_picture_html.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_contour.h"

namespace orv::viewer {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A not-a-number offset fails every "> 0" test and counts as 0.
double PositiveOr0(double value) { return value > 0 ? value : 0; }

void AppendSize(std::string& css, const WordPictureLayout& layout) {
  if (layout.WidthPt > 0) {
    css += "width:" + WordPictureHtml::Points(layout.WidthPt) + "pt;";
    // The height is given as a ratio rather than a length, so the picture keeps its proportions if
    // other styles narrow it.
    if (layout.HeightPt > 0) {
      css += "aspect-ratio:" + WordPictureHtml::Points(layout.WidthPt) + "/" +
             WordPictureHtml::Points(layout.HeightPt) + ";";
    }
  } else if (layout.HeightPt > 0) {
    css += "height:" + WordPictureHtml::Points(layout.HeightPt) + "pt;";
  }
}

// Converts only A to Z, so the result does not depend on the locale as tolower does.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool WordPictureHtml::NearerRight(const WordPictureLayout& layout) {
  if (!(layout.ColumnWidthPt > 0)) return false;
  const double x = ColumnOffset(layout);
  if (!(x > 0)) return false;
  // Compares the picture's centre with the column's. In a 400pt column a 100pt picture at offset
  // 160 has its centre at 210, past 200, so it is nearer the right.
  return x + 0.5 * layout.WidthPt > 0.5 * layout.ColumnWidthPt;
}

// The side left free for text decides first: text only on the left means the picture floats right.
// Otherwise the picture's own side counts, and one marked Left can still float right when its
// offset puts it past the middle.
bool WordPictureHtml::FloatsRight(const WordPictureLayout& layout) {
  switch (layout.TextSides) {
    case WordPictureTextSides::LeftOnly: return true;
    case WordPictureTextSides::RightOnly: return false;
    default: break;
  }
  switch (layout.Side) {
    case WordPictureSide::Right: return true;
    case WordPictureSide::Left: return NearerRight(layout);
    default: return false;
  }
}

double WordPictureHtml::ColumnOffset(const WordPictureLayout& layout) {
  switch (layout.OffsetOrigin) {
    case WordPictureOffsetOrigin::Column: return layout.OffsetPt;
    case WordPictureOffsetOrigin::Page:
      // A negative column position means it is unknown. With the column at 72, a page offset of
      // 100 becomes 28.
      return layout.ColumnLeftPt >= 0 ? layout.OffsetPt - layout.ColumnLeftPt : kNaN;
    case WordPictureOffsetOrigin::EndMargin:
      // The offset starts at the column's far edge, so -50 in a 400pt column is 350 from the left.
      return layout.ColumnWidthPt > 0 ? layout.OffsetPt + layout.ColumnWidthPt : kNaN;
    default: return kNaN;
  }
}

void WordPictureHtml::AppendPlacement(std::string& css, const WordPictureLayout& layout) {
  switch (layout.Wrap) {
    case WordPictureWrap::Square: {
      const bool right = FloatsRight(layout);
      const double offset =
          layout.TextSides == WordPictureTextSides::Both ? 0 : PositiveOr0(ColumnOffset(layout));
      // A float touches the column edge on its outer side. A right float thus has no right margin,
      // and a left float's left margin is its offset into the column, which stays 0 when text may
      // run on both sides.
      css += right ? "float:right;margin:" : "float:left;margin:";
      css += right ? Margins(layout.TopPt, 0, layout.BottomPt, layout.LeftPt)
                   : Margins(layout.TopPt, layout.RightPt, layout.BottomPt, offset);
      css += ';';
      if (layout.Contour) {
        // The shape takes the opposite flag, floatsLeft, and as its margin the distance on the
        // side where the text runs: left of a right float, right of a left one.
        if (const auto shape = WordPictureContour::ShapeOutsideCss(layout.Contour, layout.WidthPt, layout.HeightPt,
                                                                   !right, right ? layout.LeftPt : layout.RightPt)) {
          css += *shape;
        }
      }
      return;
    }
    case WordPictureWrap::TopAndBottom:
    case WordPictureWrap::None: {
      // Without wrapping the picture takes no distance from the text above and below, so both
      // vertical margins are 0.
      const bool none = layout.Wrap == WordPictureWrap::None;
      css += "display:block;margin:";
      css += Points(none ? 0 : layout.TopPt) + "pt ";
      // The auto margins do the aligning: auto on the left alone pushes the block right, auto on
      // the right alone leaves it at its offset, and auto on both centres it.
      css += layout.Side == WordPictureSide::Right ? "0" : "auto";
      css += ' ';
      css += Points(none ? 0 : layout.BottomPt) + "pt ";
      css += layout.Side == WordPictureSide::Left ? Points(PositiveOr0(ColumnOffset(layout))) + "pt" : "auto";
      css += ';';
      return;
    }
    default:
      // Writes no margin when the four distances add up to nothing.
      if (layout.TopPt + layout.RightPt + layout.BottomPt + layout.LeftPt > 0) {
        css += "margin:" + Margins(layout.TopPt, layout.RightPt, layout.BottomPt, layout.LeftPt) + ";";
      }
      return;
  }
}

void WordPictureHtml::Append(std::string& out, const WordPictureLayout& layout,
                             std::optional<std::string_view> pictureId) {
  std::string css;
  AppendSize(css, layout);
  AppendPlacement(css, layout);
  // Without an id a placeholder takes the picture's size and place, so the text around it is laid
  // out the same way. It returns before the filter is added.
  if (!pictureId) {
    out += "<span class=\"word-picture word-picture-missing\" style=\"";
    WordHtmlText::AppendEncoded(out, css);
    out += "\">[image]</span>";
    return;
  }
  // No src is written: the tag carries only the id in data-word-picture, and the image has to be
  // attached from that.
  out += "<img class=\"word-picture\" alt=\"\" data-word-picture=\"";
  WordHtmlText::AppendEncoded(out, *pictureId);
  out += '"';
  // The pixel attributes are written only as a pair, since together they give the browser the
  // proportions before the image loads.
  if (layout.WidthPt > 0 && layout.HeightPt > 0) {
    out += " width=\"" + Pixels(layout.WidthPt) + "\" height=\"" + Pixels(layout.HeightPt) + "\"";
  }
  if (!layout.FilterCss.empty()) css += "filter:" + layout.FilterCss + ";";
  out += " loading=\"lazy\" decoding=\"async\" style=\"";
  WordHtmlText::AppendEncoded(out, css);
  out += "\"/>";
}

// Contrast and brightness are fractions of 65536, so 65536 and 0 leave the picture as it is and
// add no filter. CSS applies filters from left to right, so their order here is part of the
// formula.
std::string WordPictureHtml::EffectFilterCss(std::int32_t contrast, std::int32_t brightness, bool gray,
                                             bool black_and_white) {
  // Office adjusts each channel x to (x - 0.5) * c + 0.5 + b, which CSS writes as contrast(c / (1 + 2b)) followed by
  // brightness(1 + 2b).
  const double c = std::clamp(contrast / 65536.0, 0.0, 16.0);
  // The lower limit keeps 1 + 2b at 0.02 or more, so the division below never meets zero. With c =
  // 1 and b = 0.25 the result is contrast 0.667, then brightness 1.5.
  const double b = std::clamp(brightness / 65536.0, -0.49, 0.5);
  std::string css;
  if (c != 1 || b != 0) {
    css += "contrast(" + WordNumberText::Fixed(c / (1 + 2 * b), 3) + ")";
    if (b != 0) css += " brightness(" + WordNumberText::Fixed(1 + 2 * b, 3) + ")";
  }
  // Grey has to come before the strong contrast. Applied to colours, that contrast would drive
  // each channel to its own extreme instead of giving black and white.
  if (gray || black_and_white) css += std::string(css.empty() ? "" : " ") + "grayscale(1)";
  // Black and white: every grey falls to black or white at the middle.
  if (black_and_white) css += " contrast(100)";
  return css;
}

// Writes only the opening tag, so the caller must add the content and the closing span.
void WordPictureHtml::OpenTextBox(std::string& out, const WordPictureLayout& layout, const WordTextBoxStyle& box,
                                  std::string_view cssClass) {
  // The box's paragraphs align and indent as they say, not as the paragraph around the box does.
  std::string css = "box-sizing:border-box;overflow-wrap:break-word;text-align:start;text-indent:0;";
  if (layout.Wrap == WordPictureWrap::Inline) css += "display:inline-block;vertical-align:bottom;";
  if (layout.WidthPt > 0) css += "width:" + Points(layout.WidthPt) + "pt;";
  if (layout.HeightPt > 0) {
    // An automatic height may grow with the text, while a fixed one cuts off what does not fit.
    css += box.AutoHeight ? "min-height:" : "height:";
    css += Points(layout.HeightPt) + "pt;";
    if (!box.AutoHeight) css += "overflow:hidden;";
  }
  AppendPlacement(css, layout);
  css += "padding:" + Margins(box.InsetTopPt, box.InsetRightPt, box.InsetBottomPt, box.InsetLeftPt) + ";";
  if (!box.BorderColor) {
    css += "border:0;";
  } else {
    // A border that has a colour is never thinner than 0.25pt, so a width of 0 still draws a line.
    css += "border:" + Points(std::max(box.BorderWidthPt, 0.25)) + "pt ";
    css += box.DashedBorder ? "dashed " : "solid ";
    css += *box.BorderColor + ";";
  }
  // A box of its own colour keeps it, and its text's, on a dark page, as drawings do.
  if (box.Background) css += "background:" + *box.Background + ";color-scheme:light;color:CanvasText;";
  if (box.RotationDeg != 0) css += "transform:rotate(" + WordNumberText::Fixed(box.RotationDeg, 2) + "deg);";
  // Goes last, because a later declaration of the same property replaces an earlier one.
  if (box.ExtraCss) css += *box.ExtraCss;

  out += "<span class=\"";
  WordHtmlText::AppendEncoded(out, cssClass);
  out += "\" style=\"";
  WordHtmlText::AppendEncoded(out, css);
  out += "\">";
}

// Needs a dot: "photo.PNG" and ".png" both give image/png, but a bare "png" gives none.
std::optional<std::string> WordPictureHtml::ContentTypeOf(std::string_view nameOrExtension) {
  const std::size_t dot = nameOrExtension.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension;
  for (const char c : nameOrExtension.substr(dot)) extension += LowerAscii(c);
  static constexpr struct {
    std::string_view extension, type;
  } kTypes[] = {
      {".png", "image/png"},  {".jpg", "image/jpeg"},    {".jpe", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".jfif", "image/jpeg"}, {".gif", "image/gif"},    {".bmp", "image/bmp"},  {".dib", "image/bmp"},
      {".svg", "image/svg+xml"}, {".webp", "image/webp"},
  };
  for (const auto& type : kTypes) {
    if (extension == type.extension) return std::string(type.type);
  }
  return std::nullopt;
}

// Maps the known aliases of a type to one name and refuses types not in the table. Parameters
// after the semicolon, blanks and letter case do not count: "Image/JPG; q=1" becomes image/jpeg.
std::optional<std::string> WordPictureHtml::ShownContentType(std::string_view declared) {
  declared = declared.substr(0, declared.find(';'));
  std::string type;
  for (const char c : declared) {
    if (c != ' ' && c != '\t') type += LowerAscii(c);
  }
  static constexpr struct {
    std::string_view declared, type;
  } kTypes[] = {
      {"image/png", "image/png"},   {"image/x-png", "image/png"},     {"image/jpeg", "image/jpeg"},
      {"image/jpg", "image/jpeg"},  {"image/pjpeg", "image/jpeg"},    {"image/gif", "image/gif"},
      {"image/bmp", "image/bmp"},   {"image/x-bmp", "image/bmp"},     {"image/x-ms-bmp", "image/bmp"},
      {"image/svg+xml", "image/svg+xml"}, {"image/webp", "image/webp"},
  };
  for (const auto& known : kTypes) {
    if (type == known.declared) return std::string(known.type);
  }
  return std::nullopt;
}

// The type comes from the name alone; the bytes are only checked for being empty and then moved
// into the result.
std::optional<WordDocumentPicture> WordPictureHtml::Picture(std::string_view nameOrExtension,
                                                            std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::optional<std::string> type = ContentTypeOf(nameOrExtension);
  if (!type) return std::nullopt;
  return WordDocumentPicture{std::move(*type), std::move(bytes)};
}

// Compares only the leading bytes, after checking the length, so short or empty input matches
// nothing. Anything unrecognised gives an empty string.
std::string WordPictureHtml::ExtensionOf(std::span<const std::uint8_t> b) {
  const auto starts = [&](std::initializer_list<std::uint8_t> signature) {
    return b.size() >= signature.size() && std::equal(signature.begin(), signature.end(), b.begin());
  };
  if (starts({0x89, 0x50, 0x4E, 0x47})) return ".png";
  if (starts({0xFF, 0xD8, 0xFF})) return ".jpg";
  if (starts({'G', 'I', 'F', '8'})) return ".gif";
  if (starts({'B', 'M'})) return ".bmp";
  return {};
}

// Negative lengths become 0, as CSS allows no negative width or padding. Margins inherits this, so
// a negative distance cannot pull the text over the picture.
std::string WordPictureHtml::Points(double points) { return WordNumberText::Fixed(std::max(points, 0.0), 2); }

// The order is the one CSS shorthands expect: top, right, bottom, left.
std::string WordPictureHtml::Margins(double top, double right, double bottom, double left) {
  return Points(top) + "pt " + Points(right) + "pt " + Points(bottom) + "pt " + Points(left) + "pt";
}

std::string WordPictureHtml::Pixels(double points) {
  // CSS has 96 pixels and 72 points to the inch, so 10pt is 13.33 and rounds to 13.
  const double pixels = std::nearbyint(points * 96 / 72);
  // A size from a damaged document must not convert outside the integer range.
  if (!(pixels >= 1)) return "1";
  if (pixels >= 2147483647.0) return "2147483647";
  return std::to_string(static_cast<std::int64_t>(pixels));
}

}  // namespace orv::viewer
