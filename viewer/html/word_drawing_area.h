#pragma once
// The floating drawings of one paragraph that stand in the flow (wrapping none, or top and bottom) drawn together
// in one positioned block, each at its own offsets from the others: the viewer has no pages, so offsets from the
// page, the margins, the paragraph or the line all count from the anchor paragraph, and rows of drawings stay rows
// and overlaps stay overlaps. Drawings that the page would place by alignment (centred on the margins, at the
// page's bottom) have no such offsets: they are stacked in the flow below the others, one under the other, so that
// none covers another's text. Readers of every format fill the members in their order in the text, the stacked
// ones last in the order they are to be stacked.
#include <string>
#include <vector>

namespace orv::viewer {

struct WordDrawingArea {
  struct Member {
    double LeftPt = 0;  // from the column's start
    double TopPt = 0;   // from any origin the members share; not used when stacked
    double WidthPt = 0;
    double HeightPt = 0;
    bool Stacked = false;  // in the flow below the positioned members
  };
  std::vector<Member> Members;
  double HeightPt = 0;  // of the positioned members; stacked ones add their own heights in the flow

  // Moves the positioned members so that the topmost stands at the area's top, and every member so that none
  // starts left of the column, and sets HeightPt to the lowest bottom of the positioned members; non-finite
  // offsets count as 0.
  void Normalize();
  // The area's block; the members follow, each opened by OpenMember and closed by "</span>", then "</span>".
  void Open(std::string& out) const;
  // A member's place; its drawing follows laid out in place (inline, without margins).
  static void OpenMember(std::string& out, const Member& member);
};

}  // namespace orv::viewer
