#pragma once
// One RTF shape (\shp) or group of shapes (\shpgrp) as the parser collects it: box, wrapping, named properties,
// text and pictures; and where it sits in the text (ShapeLayout).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_point.h"

namespace orv::viewer {

// A picture read from a \pict body: size in twips (goal × scale / 100, 0 when not given), extension "", ".png",
// ".jpg" or ".dib", and its bytes when they were wanted.
struct RtfPicture {
  std::int32_t WidthTwips = 0;
  std::int32_t HeightTwips = 0;
  std::string Extension;
  std::optional<std::vector<std::uint8_t>> Data;
  std::optional<WordPictureLayout> Placement;
  bool operator==(const RtfPicture&) const = default;
};

// The number pairs "( x , y )" of a property value, as the RTF array form writes them; a pair whose numbers do
// not fit 64 bits is skipped. A hand-written scanner: a regular-expression engine recurses per character.
std::vector<std::pair<std::int64_t, std::int64_t>> RtfShapeNumberPairs(std::string_view value);

class RtfShapePlacement {
 public:
  RtfShapePlacement* Parent = nullptr;
  std::vector<std::unique_ptr<RtfShapePlacement>> Children;
  bool IsGroup = false;
  std::int32_t Depth = 0;
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::int32_t Wrap = 0, WrapSide = 0;
  bool HasText = false;
  bool IsWordArtText = false;
  std::u16string WordArtString;
  std::string TextHtml;
  std::optional<RtfPicture> Picture;
  std::optional<RtfPicture> FillPicture;
  bool PageRelative = false;

  std::int32_t ShapeType = -1;
  std::int32_t FillType = 0;
  std::optional<std::int32_t> FillColor, FillBackColor, LineColor;
  std::optional<std::int64_t> FillOpacity, FillBackOpacity, LineOpacity;
  std::int32_t FillAngle = 0, FillFocus = 0, FillToRight = 0, FillToBottom = 0;
  std::int64_t FillWidth = 0, FillHeight = 0;
  std::optional<bool> Filled, Line;
  std::optional<std::int64_t> LineWidth;
  std::optional<std::int32_t> LineDashing;
  std::optional<std::int32_t> LineStartArrowhead, LineStartArrowWidth, LineStartArrowLength;
  std::optional<std::int32_t> LineEndArrowhead, LineEndArrowWidth, LineEndArrowLength;
  double Rotation = 0;
  bool FlipH = false, FlipV = false;
  bool FitShapeToText = false;
  bool Gtext = false;
  double GtextSize = 0;
  std::int32_t GtextAlign = 1;
  std::string GtextFont;
  std::int32_t GeoLeft = 0, GeoTop = 0, GeoRight = 21600, GeoBottom = 21600;
  std::array<std::optional<std::int32_t>, 10> AdjustValues{};
  std::optional<std::int64_t> TextLeft, TextTop, TextRight, TextBottom;
  std::int64_t WrapDistLeft = 0, WrapDistTop = 0, WrapDistRight = 0, WrapDistBottom = 0;
  std::int32_t PosH = 0;
  std::optional<std::int32_t> GroupLeft, GroupTop, GroupRight, GroupBottom;
  std::optional<std::int32_t> RelLeft, RelTop, RelRight, RelBottom;
  std::vector<std::int32_t> Vertices;                    // pVerticies: x, y, x, y ...
  std::vector<WordPoint> WrapPolygon;                    // pWrapPolygonVertices
  std::vector<std::uint16_t> SegmentInfo;                // pSegmentInfo
  std::vector<std::pair<std::int32_t, std::int32_t>> FillShadeColors;  // (colour, position)

  // Applies one shape property (names compared whole and with case); unknown names and unparsable values are
  // ignored.
  void SetProperty(std::string_view name, std::string_view value);

  // Where the shape sits in the text, for a shape of the given size in points.
  WordPictureLayout ShapeLayout(double width_pt, double height_pt, double column_width_pt,
                                double column_left_pt) const;
};

}  // namespace orv::viewer
