#include "viewer/html/word_drawing_area.h"

#include <algorithm>
#include <cmath>

#include "viewer/html/word_picture_html.h"

namespace orv::viewer {

void WordDrawingArea::Normalize() {
  HeightPt = 0;
  if (Members.empty()) return;
  for (Member& m : Members) {
    if (!std::isfinite(m.LeftPt)) m.LeftPt = 0;
    if (!std::isfinite(m.TopPt)) m.TopPt = 0;
  }
  double left = 0, top = Members.front().TopPt;
  for (const Member& m : Members) {
    left = std::min(left, m.LeftPt);
    top = std::min(top, m.TopPt);
  }
  for (Member& m : Members) {
    m.LeftPt -= left;
    m.TopPt -= top;
    HeightPt = std::max(HeightPt, m.TopPt + std::max(0.0, m.HeightPt));
  }
}

void WordDrawingArea::Open(std::string& out) const {
  out += "<span class=\"word-drawing-area\" style=\"display:block;position:relative;height:";
  out += WordPictureHtml::Points(HeightPt);
  out += "pt;\">";
}

void WordDrawingArea::OpenMember(std::string& out, const Member& member) {
  // A flex box holds the drawing without a line box, so that its top is the member's top.
  out += "<span style=\"position:absolute;display:flex;left:";
  out += WordPictureHtml::Points(member.LeftPt);
  out += "pt;top:";
  out += WordPictureHtml::Points(member.TopPt);
  out += "pt;\">";
}

}  // namespace orv::viewer
