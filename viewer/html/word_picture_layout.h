#pragma once
// How a picture, text box or shape sits among the text: the layout a format's reader fills, and the frame of a
// text box. All lengths are points.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/html/word_point.h"

namespace orv::viewer {

enum class WordPictureWrap : std::uint8_t {
  Inline = 0,        // in the text line
  Square = 1,        // text flows around the box (tight and through wrapping too)
  TopAndBottom = 2,  // alone on its lines, keeping its top and bottom distances
  None = 3,          // alone on its lines without distances (in front of or behind text)
};

enum class WordPictureSide : std::uint8_t { Left = 0, Center = 1, Right = 2 };

enum class WordPictureTextSides : std::uint8_t {
  Both = 0,
  LeftOnly = 1,  // text only on the left: the picture sits right
  RightOnly = 2,
};

enum class WordPictureOffsetOrigin : std::uint8_t {
  Column = 0,     // OffsetPt is measured from the column's start
  Page = 1,       // from the page's left edge
  EndMargin = 2,  // from the column's end
  Other = 3,      // not usable
};

// Wrap polygons in points relative to the picture's top-left corner. Null (no contour) differs from empty.
using WordPictureContourPolygons = std::optional<std::vector<std::vector<WordPoint>>>;

// Members in this order; build it with designated initialisers.
struct WordPictureLayout {
  double WidthPt = 0;   // 0 or less = not given
  double HeightPt = 0;
  WordPictureWrap Wrap = WordPictureWrap::Inline;
  WordPictureSide Side = WordPictureSide::Left;  // horizontal alignment of an anchored picture
  double TopPt = 0;  // distances from the surrounding text
  double RightPt = 0;
  double BottomPt = 0;
  double LeftPt = 0;
  double OffsetPt = 0;  // horizontal position from OffsetOrigin; 0 when the picture is aligned instead
  WordPictureTextSides TextSides = WordPictureTextSides::Both;
  WordPictureContourPolygons Contour{};
  double ColumnWidthPt = 0;  // width of the column holding the anchor; 0 or less = not given
  WordPictureOffsetOrigin OffsetOrigin = WordPictureOffsetOrigin::Column;
  double ColumnLeftPt = -1;  // the column's left edge from the page origin; negative = not given
  std::string FilterCss{};   // a CSS filter for the picture's colour effects; empty = none

  bool operator==(const WordPictureLayout&) const = default;
  std::string ToString() const;
};

// The frame of a text box (and of a shape with text).
struct WordTextBoxStyle {
  // Inner margins of readers that have none of their own: 91440 and 45720 EMU.
  static constexpr double kDefaultInsetLeftRightPt = 7.2;
  static constexpr double kDefaultInsetTopBottomPt = 3.6;

  std::optional<std::string> BorderColor{};  // CSS colour of the frame; none = no frame
  std::optional<std::string> Background{};// CSS background value
  std::optional<std::string> ExtraCss{};// further declarations (a writing mode, ...)
  double InsetLeftPt = 0;
  double InsetTopPt = 0;
  double InsetRightPt = 0;
  double InsetBottomPt = 0;
  double BorderWidthPt = 0;
  double RotationDeg = 0;  // clockwise
  bool DashedBorder = false;
  bool AutoHeight = false;  // the box grows with its text: the height is a minimum

  bool operator==(const WordTextBoxStyle&) const = default;
};

}  // namespace orv::viewer
