#include "viewer/html/word_drawing_area.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewer/html/word_picture_html.h"

namespace orv::viewer {

void WordDrawingArea::Normalize() {
  HeightPt = 0;
  if (Members.empty()) return;
  double left = 0;
  std::optional<double> top;
  for (Member& m : Members) {
    if (!std::isfinite(m.LeftPt)) m.LeftPt = 0;
    if (!std::isfinite(m.TopPt)) m.TopPt = 0;
    left = std::min(left, m.LeftPt);
    if (!m.Stacked) top = std::min(top.value_or(m.TopPt), m.TopPt);
  }
  for (Member& m : Members) {
    m.LeftPt -= left;
    if (m.Stacked) continue;
    m.TopPt -= *top;
    HeightPt = std::max(HeightPt, m.TopPt + std::max(0.0, m.HeightPt));
  }
}

void WordDrawingArea::Open(std::string& out) const {
  // The positioned members stand in the padding; stacked ones follow it in the flow, so the area grows with them.
  out += "<span class=\"word-drawing-area\" style=\"display:block;position:relative;padding-top:";
  out += WordPictureHtml::Points(HeightPt);
  out += "pt;\">";
}

void WordDrawingArea::OpenMember(std::string& out, const Member& member) {
  // A flex box holds the drawing without a line box, so that its top is the member's top; a stacked one starts
  // at the left whatever the paragraph's direction, as the offsets count from there.
  if (member.Stacked) {
    out += "<span style=\"display:flex;justify-content:left;padding-left:";
    out += WordPictureHtml::Points(member.LeftPt);
    out += "pt;\">";
    return;
  }
  out += "<span style=\"position:absolute;display:flex;left:";
  out += WordPictureHtml::Points(member.LeftPt);
  out += "pt;top:";
  out += WordPictureHtml::Points(member.TopPt);
  out += "pt;\">";
}

}  // namespace orv::viewer
