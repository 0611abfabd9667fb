/*
 * Renders a layout as one line of text, which the tests print to identify a failing case. Numbers
 * and enum values go through two small helpers, and the contour is built first because it nests
 * lists of points.
 */
#include "viewer/html/word_picture_layout.h"

#include "viewer/core/word_number_text.h"

namespace orv::viewer {
namespace {

std::string Number(double value) { return WordNumberText::Fixed(value, 15); }

// The names must stand in the order of the enumerators, as the value is used as the index. A value
// beyond the list prints as its number instead of reading past the end.
template <typename Enum>
std::string Name(Enum value, std::initializer_list<const char*> names) {
  const auto index = static_cast<std::size_t>(value);
  return index < names.size() ? names.begin()[index] : std::to_string(index);
}

}  // namespace

std::string WordPictureLayout::ToString() const {
  // A layout without a contour prints "null" and an empty contour "[]", because the two compare
  // unequal.
  std::string contour = "null";
  if (Contour) {
    contour = "[";
    for (std::size_t i = 0; i < Contour->size(); ++i) {
      contour += i ? ", [" : "[";
      const std::vector<WordPoint>& polygon = (*Contour)[i];
      for (std::size_t k = 0; k < polygon.size(); ++k) {
        contour += (k ? ", (" : "(") + Number(polygon[k].X) + ", " + Number(polygon[k].Y) + ")";
      }
      contour += "]";
    }
    contour += "]";
  }
  return "WordPictureLayout { WidthPt = " + Number(WidthPt) + ", HeightPt = " + Number(HeightPt) +
         ", Wrap = " + Name(Wrap, {"Inline", "Square", "TopAndBottom", "None"}) +
         ", Side = " + Name(Side, {"Left", "Center", "Right"}) + ", TopPt = " + Number(TopPt) +
         ", RightPt = " + Number(RightPt) + ", BottomPt = " + Number(BottomPt) + ", LeftPt = " + Number(LeftPt) +
         ", OffsetPt = " + Number(OffsetPt) + ", TextSides = " + Name(TextSides, {"Both", "LeftOnly", "RightOnly"}) +
         ", Contour = " + contour + ", ColumnWidthPt = " + Number(ColumnWidthPt) +
         ", OffsetOrigin = " + Name(OffsetOrigin, {"Column", "Page", "EndMargin", "Other"}) +
         ", ColumnLeftPt = " + Number(ColumnLeftPt) + " }";
}

}  // namespace orv::viewer
