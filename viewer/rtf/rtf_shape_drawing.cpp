/*
 * Converts the fields of an RTF shape, held in twips, EMUs and 65536ths, into points, CSS colours
 * and plain fractions, and writes the shape as HTML. FormOf chooses the form of output, and each
 * form has its own function to build it. For a drawing, Collect walks the tree depth first and
 * fills two lists, shapes and texts, tied together by TextIndex; AppendDrawing then writes from
 * both. WrapWordArt changes TextHtml in place, so it has to run before the functions that copy
 * that text out. The methods are static and keep no state between calls; picture numbering comes
 * in through pictureIdOf.
 */
#include "viewer/rtf/rtf_shape_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/utf.h"
#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/officeart/word_officeart_color.h"
#include "viewer/officeart/word_officeart_fontwork.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_types.h"
#include "viewer/officeart/word_shape_groups.h"
#include "viewer/officeart/word_shape_html.h"

namespace orv::viewer {
namespace {

// Stands in for a fill or back colour that the shape does not give.
constexpr std::uint32_t kWhite = 0xFFFFFF;
// 914400 EMUs to the inch over 72 points to the inch.
constexpr double kEmuPerPoint = 12700;

// A negative type means none was given and is drawn as type 1, the rectangle. FormOf tests the raw
// ShapeType instead, so it still sees the -1.
std::int32_t TypeOf(const RtfShapePlacement& p) { return p.ShapeType < 0 ? 1 : p.ShapeType; }

bool HasWordArtString(const RtfShapePlacement& p) { return p.IsWordArtText && !p.WordArtString.empty(); }

// Takes the distance whichever edge comes first: 1440 and 720 give 36 points. WidthPt and HeightPt
// differ here, as they turn reversed edges into 0.
double Twips(std::int64_t a, std::int64_t b) { return static_cast<double>(std::llabs(b - a)) / 20; }

// Keeps the bit pattern, so a colour whose top byte makes it negative as a signed number reaches
// the colour code unchanged.
std::uint32_t Bits(std::int32_t color) { return static_cast<std::uint32_t>(color); }

}  // namespace

// Widens to 64 bits before subtracting, so edges far apart do not overflow. 1440 twips give 72
// points, and a right edge left of the left edge gives 0.
double RtfShapeDrawing::WidthPt(const RtfShapePlacement& p) {
  return static_cast<double>(std::max<std::int64_t>(0, std::int64_t{p.Right} - p.Left)) / 20;
}

double RtfShapeDrawing::HeightPt(const RtfShapePlacement& p) {
  return static_cast<double>(std::max<std::int64_t>(0, std::int64_t{p.Bottom} - p.Top)) / 20;
}

// An explicit Filled wins over the default of the shape type. An empty result means no fill at
// all, which Collect relies on to skip FillOf.
std::optional<std::string> RtfShapeDrawing::FillColorCss(const RtfShapePlacement& p) {
  const bool filled = p.Filled ? *p.Filled : WordOfficeArtShapeTypes::IsFilledByDefault(TypeOf(p));
  if (!filled) return std::nullopt;
  return Css(p, p.FillColor ? Bits(*p.FillColor) : kWhite, WordOfficeArtColor::kFillColor);
}

// Unlike the fill, the line does not depend on the shape type: it is drawn unless Line is
// explicitly false, in black when no colour is given.
std::optional<std::string> RtfShapeDrawing::LineColorCss(const RtfShapePlacement& p) {
  if (p.Line && !*p.Line) return std::nullopt;
  return Css(p, p.LineColor ? Bits(*p.LineColor) : 0, WordOfficeArtColor::kLineColor);
}

// In EMUs: 9525 gives 0.75 points, the same as the default for a missing width.
double RtfShapeDrawing::LineWidthPt(const RtfShapePlacement& p) {
  return p.LineWidth ? static_cast<double>(*p.LineWidth) / kEmuPerPoint : 0.75;
}

// The lookup lets one colour refer to another of the same shape. It answers for the fill, back and
// line colours and returns nothing for other properties. It holds p by reference, so it must not
// outlive this call.
std::string RtfShapeDrawing::Css(const RtfShapePlacement& p, std::uint32_t color, std::int32_t property) {
  const WordOfficeArtPropertyLookup lookup = [&p](std::int32_t id) -> std::optional<std::uint32_t> {
    const std::optional<std::int32_t>* value = id == WordOfficeArtColor::kFillColor       ? &p.FillColor
                                               : id == WordOfficeArtColor::kFillBackColor ? &p.FillBackColor
                                               : id == WordOfficeArtColor::kLineColor     ? &p.LineColor
                                                                                          : nullptr;
    // Two separate cases end here: a null pointer is a property not handled above, an empty
    // optional is a colour the shape does not set.
    if (!value || !*value) return std::nullopt;
    return Bits(**value);
  };
  const bool line_on = !(p.Line && !*p.Line);
  return WordOfficeArtColor::Css(color, property, lookup, line_on);
}

WordOfficeArtFillProperties RtfShapeDrawing::FillOf(const RtfShapePlacement& p, const PictureIdOf& pictureIdOf) {
  WordOfficeArtFillProperties f;
  f.FillType = p.FillType;
  f.Color = Css(p, p.FillColor ? Bits(*p.FillColor) : kWhite, WordOfficeArtColor::kFillColor);
  f.BackColor = Css(p, p.FillBackColor ? Bits(*p.FillBackColor) : kWhite, WordOfficeArtColor::kFillBackColor);
  // Tells an opacity that was given as full from one that was missing, since both give 1 on the
  // next line.
  f.HasOpacity = p.FillOpacity.has_value();
  // 65536 stands for fully opaque, so 32768 gives 0.5.
  f.Opacity = static_cast<double>(p.FillOpacity.value_or(65536)) / 65536;
  f.BackOpacity = static_cast<double>(p.FillBackOpacity.value_or(65536)) / 65536;
  f.Angle = p.FillAngle;
  f.Focus = p.FillFocus;
  f.ToRight = p.FillToRight;
  f.ToBottom = p.FillToBottom;
  f.TileWidthPt = static_cast<double>(p.FillWidth) / kEmuPerPoint;
  f.TileHeightPt = static_cast<double>(p.FillHeight) / kEmuPerPoint;
  if (!p.FillShadeColors.empty()) {
    f.ShadeColors.emplace();
    for (const auto& [color, position] : p.FillShadeColors) {
      // Positions are turned round as well as scaled: 16384 becomes 1 - 0.25 = 0.75. The list
      // order stays, so stops that rise in the record fall here.
      f.ShadeColors->push_back(
          {Css(p, Bits(color), WordOfficeArtColor::kFillColor), 1 - static_cast<double>(position) / 65536});
    }
  }
  if (p.FillPicture) {
    const RtfPicture& picture = *p.FillPicture;
    bool pattern = false;
    // A DIB under fill type 1 is tried as a pattern and handed over as pixels. If it cannot be
    // decoded, pattern stays false and the picture is used by its id like any other.
    if (picture.Extension == ".dib" && p.FillType == 1 && picture.Data) {
      WordOfficeArtDibPixels pixels = WordOfficeArtFill::DibPixels(*picture.Data);
      if (pixels.Ok) {
        f.PatternBits = std::move(pixels.Pixels);
        f.PatternWidth = pixels.Width;
        f.PatternHeight = pixels.Height;
        pattern = true;
      }
    }
    // An empty std::function throws when called, so it is tested first; without it the fill simply
    // has no picture id.
    if (!pattern && pictureIdOf) f.PictureId = pictureIdOf(picture);
  }
  return f;
}

void RtfShapeDrawing::TextEffect(WordShape& shape, const RtfShapePlacement& p) {
  if (HasWordArtString(p)) {
    WordOfficeArtFontwork::Apply(shape, base::Utf16ToUtf8(p.WordArtString), p.GtextFont, p.GtextAlign);
    return;
  }
  // Replaces whatever outline the shape type or the vertices gave with an empty list of paths, so
  // the carrier shape itself does not show.
  shape.Kind = WordShapeKind::Geometry;
  shape.Paths = std::vector<WordShapePath>{};
}

WordTextBoxStyle RtfShapeDrawing::TextStyle(const RtfShapePlacement& p) {
  WordTextBoxStyle style;
  // Falls back only when the value is missing; an explicit 0 stays 0. 91440 EMUs give 7.2 points.
  const auto inset = [](const std::optional<std::int64_t>& emu, double fallback) {
    return emu ? static_cast<double>(*emu) / kEmuPerPoint : fallback;
  };
  style.InsetLeftPt = inset(p.TextLeft, WordTextBoxStyle::kDefaultInsetLeftRightPt);
  style.InsetTopPt = inset(p.TextTop, WordTextBoxStyle::kDefaultInsetTopBottomPt);
  style.InsetRightPt = inset(p.TextRight, WordTextBoxStyle::kDefaultInsetLeftRightPt);
  style.InsetBottomPt = inset(p.TextBottom, WordTextBoxStyle::kDefaultInsetTopBottomPt);
  style.AutoHeight = p.FitShapeToText;
  return style;
}

void RtfShapeDrawing::Collect(const RtfShapePlacement& p, double x, double y, double w, double h,
                              std::vector<WordShape>& shapes, std::vector<std::string>& texts,
                              const PictureIdOf& pictureIdOf) {
  if (p.IsGroup) {
    // Marks where this group's shapes begin, so that the turn at the end leaves shapes collected
    // earlier alone.
    const std::size_t first = shapes.size();
    // The group's own coordinates are usable only with four edges and a nonzero extent each way,
    // as both extents become divisors below.
    const bool group_box = p.GroupLeft && p.GroupTop && p.GroupRight && p.GroupBottom &&
                           *p.GroupRight != *p.GroupLeft && *p.GroupBottom != *p.GroupTop;
    for (const auto& child : p.Children) {
      const RtfShapePlacement& c = *child;
      double cx, cy, cw, ch;
      if (group_box && c.RelLeft && c.RelTop && c.RelRight && c.RelBottom) {
        // Points per group unit. With a group running from 0 to 2000 and drawn 100 points wide, sx
        // is 0.05, so a child from 500 to 1500 lands 25 points in and is 50 wide.
        const double sx = w / (static_cast<double>(*p.GroupRight) - *p.GroupLeft);
        const double sy = h / (static_cast<double>(*p.GroupBottom) - *p.GroupTop);
        cx = x + (static_cast<double>(*c.RelLeft) - *p.GroupLeft) * sx;
        cy = y + (static_cast<double>(*c.RelTop) - *p.GroupTop) * sy;
        cw = std::fabs(static_cast<double>(*c.RelRight) - *c.RelLeft) * sx;
        ch = std::fabs(static_cast<double>(*c.RelBottom) - *c.RelTop) * sy;
      } else {
        // Without relative coordinates the child's twips are measured from the group's own edge:
        // Left 1640 in a group at 1440 is 10 points in.
        cx = x + (static_cast<double>(c.Left) - p.Left) / 20;
        cy = y + (static_cast<double>(c.Top) - p.Top) / 20;
        cw = Twips(c.Left, c.Right);
        ch = Twips(c.Top, c.Bottom);
      }
      Collect(c, cx, cy, cw, ch, shapes, texts, pictureIdOf);
    }
    // Runs after the children are in place. Inner groups have already turned their shapes within
    // the recursion, so turns apply from the inside out. A group adds no shape of its own.
    WordShapeGroups::Turn(shapes, first, x, y, w, h, p.Rotation, p.FlipH, p.FlipV);
    return;
  }
  WordShape shape;
  shape.LeftPt = x;
  shape.TopPt = y;
  shape.WidthPt = w;
  shape.HeightPt = h;
  shape.Rotation = p.Rotation;
  shape.FlipH = p.FlipH;
  shape.FlipV = p.FlipV;
  shape.FillColor = FillColorCss(p);
  shape.LineColor = LineColorCss(p);
  shape.LineWidthPt = LineWidthPt(p);
  // A dash style without a known pattern gives an empty list rather than leaving Dash unset.
  if (p.LineDashing) shape.Dash = WordOfficeArtShapeTypes::Dash(*p.LineDashing).value_or(std::vector<double>{});
  shape.FillOpacity = p.FillOpacity ? static_cast<double>(*p.FillOpacity) / 65536 : 1.0;
  shape.LineOpacity = p.LineOpacity ? static_cast<double>(*p.LineOpacity) / 65536 : 1.0;
  const WordTextBoxStyle insets = TextStyle(p);
  shape.TextStyle.InsetLeftPt = insets.InsetLeftPt;
  shape.TextStyle.InsetTopPt = insets.InsetTopPt;
  shape.TextStyle.InsetRightPt = insets.InsetRightPt;
  shape.TextStyle.InsetBottomPt = insets.InsetBottomPt;
  WordOfficeArtShapeTypes::Apply(shape, TypeOf(p), p.AdjustValues);
  // Comes after the shape type is applied, so custom vertices replace the type's outline.
  if (!p.Vertices.empty()) {
    shape.Kind = WordShapeKind::Geometry;
    shape.Paths = WordOfficeArtGeometry::Custom(p.Vertices, p.SegmentInfo, {}, p.AdjustValues, p.GeoLeft, p.GeoTop,
                                                p.GeoRight, p.GeoBottom, w, h);
  }
  // FillOf always yields a colour, white if need be, so an unfilled shape must not get this far.
  if (shape.FillColor) WordOfficeArtFill::Apply(shape, FillOf(p, pictureIdOf));
  if (p.Gtext) TextEffect(shape, p);
  WordOfficeArtShapeTypes::ApplyLineEnds(shape, p.LineStartArrowhead, p.LineStartArrowWidth, p.LineStartArrowLength,
                                         p.LineEndArrowhead, p.LineEndArrowWidth, p.LineEndArrowLength);
  // Set after the geometry steps so that the picture kind is the one that stays. Without
  // pictureIdOf the shape remains a picture with no id.
  if (p.Picture) {
    shape.Kind = WordShapeKind::Picture;
    shape.PictureId = pictureIdOf ? pictureIdOf(*p.Picture) : std::nullopt;
  }
  // Text is left out when TextEffect has already drawn the WordArt string, or both would appear.
  // The index is taken before the push, so it points at the entry about to be added.
  if (p.HasText && !(p.Gtext && HasWordArtString(p))) {
    shape.TextIndex = static_cast<std::int32_t>(texts.size());
    texts.push_back(p.TextHtml);
  }
  shapes.push_back(std::move(shape));
}

// Call once per tree: a second call would wrap the spans again. The children are handled before
// the early return, so a group without WordArt text still reaches them.
void RtfShapeDrawing::WrapWordArt(RtfShapePlacement& p) {
  for (auto& child : p.Children) WrapWordArt(*child);
  if (!p.IsWordArtText || p.TextHtml.empty()) return;
  std::string style = "display:block;text-align:center;";
  // The name is document text: it goes through the run-font filter, so nothing in it ends the declaration.
  if (!WordHtmlText::FontNames(p.GtextFont).empty()) {
    style += "font-family:" + WordHtmlText::CssFontFamily(p.GtextFont) + ";";
  }
  // With Gtext set, the shape's fill becomes the colour of the letters; an unfilled shape declares
  // no colour.
  if (p.Gtext) {
    if (const auto fill = FillColorCss(p)) style += "color:" + *fill + ";";
  }
  if (p.GtextSize > 0) style += "font-size:" + WordNumberText::Fixed(p.GtextSize, 2) + "pt;";
  std::string html = "<span class=\"word-art\" style=\"";
  // The style sits inside a quoted attribute and is encoded for it, while TextHtml is HTML already
  // and is appended as it stands.
  WordHtmlText::AppendEncoded(html, style);
  html += "\">";
  html += p.TextHtml;
  html += "</span>";
  p.TextHtml = std::move(html);
}

RtfShapeDrawing::Form RtfShapeDrawing::FormOf(const RtfShapePlacement& p) {
  if (!p.IsGroup && !p.HasText && p.Picture) return Form::Picture;
  // Only an unturned, unflipped box with a plain fill can be a simple span. Type 202 is the text
  // box, and -1 counts as a rectangle. The same box with a rotation or a fill picture goes to
  // Drawing.
  if (!p.IsGroup && p.HasText && (p.ShapeType == -1 || p.ShapeType == 1 || p.ShapeType == 202) &&
      p.FillType == 0 && !p.FillPicture && p.Rotation == 0 && !p.FlipH && !p.FlipV) {
    return Form::TextBox;
  }
  return Form::Drawing;
}

// Works on a copy. A box with no extent in one direction leaves the picture's own size there, and
// the difference is capped so that the cast to 32 bits cannot wrap.
RtfPicture RtfShapeDrawing::PictureOf(const RtfShapePlacement& p, double columnWidthPt, double columnLeftPt) {
  RtfPicture picture = p.Picture.value_or(RtfPicture{});
  const std::int64_t width = std::int64_t{p.Right} - p.Left, height = std::int64_t{p.Bottom} - p.Top;
  if (width > 0) picture.WidthTwips = static_cast<std::int32_t>(std::min<std::int64_t>(width, 2147483647));
  if (height > 0) picture.HeightTwips = static_cast<std::int32_t>(std::min<std::int64_t>(height, 2147483647));
  picture.Placement = p.ShapeLayout(WidthPt(p), HeightPt(p), columnWidthPt, columnLeftPt);
  return picture;
}

// OpenTextBox leaves its span open, and the closing tag at the end belongs to it. An empty border
// or background colour means the shape has no line or no fill.
void RtfShapeDrawing::AppendTextBox(std::string& out, const RtfShapePlacement& p, double columnWidthPt,
                                    double columnLeftPt) {
  const double w = WidthPt(p), h = HeightPt(p);
  WordTextBoxStyle style = TextStyle(p);
  style.BorderColor = LineColorCss(p);
  style.BorderWidthPt = LineWidthPt(p);
  style.Background = FillColorCss(p);
  WordPictureHtml::OpenTextBox(out, p.ShapeLayout(w, h, columnWidthPt, columnLeftPt), style, "text-box");
  out += p.TextHtml;
  out += "</span>";
}

void RtfShapeDrawing::AppendDrawing(std::string& out, const RtfShapePlacement& p, double columnWidthPt,
                                    double columnLeftPt, const PictureIdOf& pictureIdOf) {
  const double w = WidthPt(p), h = HeightPt(p);
  WordPictureLayout layout = p.ShapeLayout(w, h, columnWidthPt, columnLeftPt);
  std::vector<WordShape> shapes;
  std::vector<std::string> texts;
  Collect(p, 0, 0, w, h, shapes, texts, pictureIdOf);
  // Height may follow the text only for a single unrotated shape with one text; in a group the
  // other shapes have fixed places.
  const bool grows = !p.IsGroup && texts.size() == 1 && p.FitShapeToText && p.Rotation == 0;
  // Needs the collected shapes and must precede OpenFrame, which takes the layout. A contour
  // already present is kept.
  if ((p.Wrap == 4 || p.Wrap == 5) && layout.Wrap == WordPictureWrap::Square && !layout.Contour) {
    layout.Contour = WordShapeHtml::Outlines(shapes);
  }
  WordShapeHtml::OpenFrame(out, layout, grows, std::nullopt);
  WordShapeHtml::AppendGeometry(out, shapes, w, h, grows);
  // Pictures and texts follow the geometry in shape order. A picture shape takes the first branch,
  // so a text it also carries is not written.
  for (const WordShape& shape : shapes) {
    if (shape.Kind == WordShapeKind::Picture) {
      WordShapeHtml::AppendPicture(out, shape);
    } else if (shape.TextIndex >= 0 && static_cast<std::size_t>(shape.TextIndex) < texts.size()) {
      WordShapeHtml::OpenShapeText(out, shape, grows);
      out += texts[static_cast<std::size_t>(shape.TextIndex)];
      out += "</span>";
    }
  }
  out += "</span>";
}

}  // namespace orv::viewer
