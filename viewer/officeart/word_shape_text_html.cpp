// The HTML laid over a drawing's SVG (text boxes, drawing text, picture parts) and the fontwork text inside it.
#include <algorithm>
#include <cmath>

#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

using WordShapeText::AppendNumber;
using WordShapeText::Points;

}  // namespace

// Collects the style in one string, writes the opening tag and leaves the span open, so the caller
// has to append the text and the closing tag. An inline box stays in the flow and takes neither
// the shape's position nor its turn.
void WordShapeHtml::OpenShapeText(std::string& out, const WordShape& shape, bool isInline) {
  std::string style = "box-sizing:border-box;overflow-wrap:break-word;";
  // A box of fixed height stands its text at the anchor; one that grows with its text has nowhere to move it.
  if (!isInline && (shape.TextAnchor == "ctr" || shape.TextAnchor == "b" || shape.TextAnchorCentred)) {
    style += "display:flex;flex-direction:column;justify-content:";
    // With only TextAnchorCentred set, the text stays at the top and is centred across.
    style += shape.TextAnchor == "ctr" ? "center;" : shape.TextAnchor == "b" ? "flex-end;" : "flex-start;";
    if (shape.TextAnchorCentred) style += "align-items:center;";
  } else {
    style += "display:block;";
  }
  style += "margin:0;border:0;";
  if (isInline) {
    style += "position:relative;width:100%;";
  } else {
    WordRect r = shape.TextRect ? *shape.TextRect : WordRect{0, 0, shape.WidthPt, shape.HeightPt};
    if (shape.TextRect) {
      // A given rectangle moves with the flipped shape: in a width of 100, one at 10 with width 30
      // goes to 100 - 10 - 30 = 60. The fallback covers the whole shape, so mirroring would not
      // change it.
      if (shape.FlipH) r.LeftPt = shape.WidthPt - r.LeftPt - r.WidthPt;
      if (shape.FlipV) r.TopPt = shape.HeightPt - r.TopPt - r.HeightPt;
    }
    // The rectangle is relative to the shape, so the shape's position is added. Points writes
    // negatives as 0, so a box that starts left of or above the frame is moved to its edge with
    // its size unchanged.
    style += "position:absolute;left:" + Points(r.LeftPt + shape.LeftPt) + "pt;top:" +
             Points(r.TopPt + shape.TopPt) + "pt;width:" + Points(r.WidthPt) + "pt;height:" + Points(r.HeightPt) +
             "pt;overflow:hidden;";
    double turn = shape.Rotation + (shape.FlipV ? 180 : 0);
    // Brings the angle into 0 to below 360, so -90 becomes 270, and a full turn becomes 0 and
    // writes no transform. A value that is not finite counts as no turn.
    turn = std::isfinite(turn) ? turn - std::floor(turn / 360) * 360 : 0;
    if (turn != 0) {
      // CSS turns a box about its own centre, which is right only if it coincides with the shape.
      // Otherwise the origin is the shape's centre seen from the rectangle: 100 / 2 - 10 = 40. It
      // can be negative, hence AppendNumber and not Points, which would clamp it.
      if (r.LeftPt != 0 || r.TopPt != 0 || r.WidthPt != shape.WidthPt || r.HeightPt != shape.HeightPt) {
        style += "transform-origin:";
        AppendNumber(style, shape.WidthPt / 2 - r.LeftPt);
        style += "pt ";
        AppendNumber(style, shape.HeightPt / 2 - r.TopPt);
        style += "pt;";
      }
      style += "transform:rotate(";
      AppendNumber(style, turn);
      style += "deg);";
    }
  }
  // Text on a shape's own fill keeps its colours on a dark page, as the fill does; on no fill it stands on the
  // page and adapts.
  if ((shape.FillColor && *shape.FillColor != "none") || shape.HasPaintedFill()) {
    style += "color-scheme:light;color:CanvasText;";
  }
  const WordTextBoxStyle& box = shape.TextStyle;
  style += "padding:" + Points(box.InsetTopPt) + "pt " + Points(box.InsetRightPt) + "pt " +
           Points(box.InsetBottomPt) + "pt " + Points(box.InsetLeftPt) + "pt;";
  // Comes last, so that its declarations win over equal ones before it.
  if (box.ExtraCss) style += *box.ExtraCss;
  out += "<span class=\"text-box word-shape-text\" style=\"";
  // Encoded once, as a whole, so that a quote in the extra CSS does not end the attribute.
  WordHtmlText::AppendEncoded(out, style);
  out += "\">";
}

// Opens the positioned box and puts a second span of full height inside, which places the text at
// the anchor; any anchor other than "ctr" and "b" means the top. The html is appended unencoded
// and must be finished markup. Both spans are closed here.
void WordShapeHtml::AppendDrawingText(std::string& out, const WordShape& shape, std::string_view html) {
  OpenShapeText(out, shape, false);
  out += "<span style=\"display:flex;flex-direction:column;justify-content:";
  out += shape.TextAnchor == "ctr" ? "center" : shape.TextAnchor == "b" ? "flex-end" : "flex-start";
  out += shape.TextAnchorCentred ? ";align-items:center;height:100%;\">" : ";height:100%;\">";
  out += html;
  out += "</span></span>";
}

void WordShapeHtml::AppendPicture(std::string& out, const WordShape& shape) {
  out += "<span class=\"word-shape-part\" style=\"position:absolute;display:block;left:";
  out += Points(shape.LeftPt);
  out += "pt;top:";
  out += Points(shape.TopPt);
  out += "pt;";
  // The flip stands after the rotation and is therefore applied first: the picture is mirrored in
  // its own axes and then turned. With no rotation the value starts with a blank, which CSS
  // ignores.
  if (shape.Rotation != 0 || shape.FlipH || shape.FlipV) {
    out += "transform:";
    if (shape.Rotation != 0) {
      out += "rotate(";
      AppendNumber(out, shape.Rotation);
      out += "deg)";
    }
    if (shape.FlipH || shape.FlipV) {
      out += shape.FlipH ? " scale(-1," : " scale(1,";
      out += shape.FlipV ? "-1)" : "1)";
    }
    out += ';';
  }
  out += "\">";
  const WordPictureLayout layout{.WidthPt = shape.WidthPt, .HeightPt = shape.HeightPt};
  // A shape without a picture id passes nullopt, for which a placeholder of the class
  // word-picture-missing is written.
  WordPictureHtml::Append(out, layout,
                          shape.PictureId ? std::optional<std::string_view>(*shape.PictureId) : std::nullopt);
  out += "</span>";
}

// Changes the shape: its definitions are moved into the output and then reset, so that a later
// step on the same shape does not write the same ids twice. They come before the group because the
// text's fill may refer to them.
void WordShapeHtml::AppendTextOnPaths(std::string& out, WordShape& shape) {
  if (shape.Definitions) {
    out += "<defs>";
    out += *shape.Definitions;
    out += "</defs>";
    shape.Definitions.reset();
  }
  out += "<g data-fontwork-shape=\"\">";
  for (const WordShapeTextOnPath& line : shape.TextOnPaths) {
    // Written as a negated comparison so that a NaN length is skipped as well.
    if (line.Text.empty() || !(line.PathLength > 0)) continue;
    // The id covers path and text, so a line repeated elsewhere gives the same id for the same
    // path.
    const std::string id = "word-shape-textpath-" + WordShapeText::StableHash(line.PathData + line.Text);
    out += "<defs><path id=\"";
    out += id;
    out += "\" d=\"";
    WordHtmlText::AppendEncoded(out, line.PathData);
    out += "\"/></defs><text font-size=\"";
    AppendNumber(out, line.FontSizePt);
    out += "\" dominant-baseline=\"central\" fill=\"";
    // Text without a fill of its own takes the page's text colour, so that it stays readable on a dark page.
    WordHtmlText::AppendEncoded(out, shape.TextFill ? std::string_view(*shape.TextFill) : "currentColor");
    out += '"';
    if (shape.TextStroke) {
      out += " stroke=\"";
      WordHtmlText::AppendEncoded(out, *shape.TextStroke);
      out += "\" stroke-width=\"";
      // Thin and zero widths are raised to 0.25, so a stroke that is set stays visible.
      AppendNumber(out, std::max(0.25, shape.TextStrokeWidthPt));
      out += '"';
    }
    if (shape.FontFamily && !shape.FontFamily->empty()) {
      out += " font-family=\"";
      WordHtmlText::AppendEncoded(out, *shape.FontFamily);
      out += '"';
    }
    if (shape.TextBold) out += " font-weight=\"bold\"";
    if (shape.TextItalic) out += " font-style=\"italic\"";
    // The pair form needs both outlines. A line with only one of them is written as single, with
    // its height and length instead.
    if (line.UpperData && line.LowerData) {
      out += " data-fontwork=\"pair\" data-fontwork-upper=\"";
      WordHtmlText::AppendEncoded(out, *line.UpperData);
      out += "\" data-fontwork-lower=\"";
      WordHtmlText::AppendEncoded(out, *line.LowerData);
      out += "\" data-fontwork-line=\"" + std::to_string(line.LineIndex) + "\" data-fontwork-lines=\"" +
             std::to_string(line.LineCount) + '"';
    } else {
      out += " data-fontwork=\"single\" data-fontwork-height=\"";
      AppendNumber(out, line.LineHeightPt);
      out += "\" data-fontwork-length=\"";
      AppendNumber(out, line.PathLength);
      out += '"';
    }
    out += " data-fontwork-align=\"" + std::to_string(shape.TextAlign) + "\"><textPath href=\"#" + id +
           "\" textLength=\"";
    // The text is stretched or squeezed, glyphs included, until it fills the path exactly,
    // whatever font the browser picks.
    AppendNumber(out, line.PathLength);
    out += "\" lengthAdjust=\"spacingAndGlyphs\">";
    WordHtmlText::AppendEncoded(out, line.Text);
    out += "</textPath></text>";
  }
  out += "</g>";
}

}  // namespace orv::viewer
