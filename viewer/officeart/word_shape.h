#pragma once
// The shape model every document format draws through: a reader builds WordShape records (a drawing's shapes in
// one frame) and WordShapeHtml writes them as inline SVG. All lengths are points: a shape's box is in frame
// coordinates, its paths in box coordinates (origin at the top-left corner of the unrotated, unmirrored box).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_point.h"
#include "viewer/officeart/word_affine.h"
#include "viewer/officeart/word_rect.h"

namespace orv::viewer {

// How a shape is drawn: Geometry from its paths; Rectangle and PlainRectangle (a reader that could build no
// geometry) as their box when they have no paths; Picture not in the SVG but as a picture part.
enum class WordShapeKind : std::uint8_t { Rectangle = 0, Geometry = 9, PlainRectangle = 10, Picture = 11 };

enum class WordShapeLineCap : std::uint8_t { Flat = 0, Round = 1, Square = 2 };

// None strokes every segment as a figure of its own, so that no joins are drawn.
enum class WordShapeLineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2, None = 3 };

// The fill of one path; the darkening and lightening modes change the brightness of the shape's fill.
enum class WordShapePathFill : std::uint8_t {
  Normal = 0,
  None = 1,  // not filled
  Darken = 2,
  DarkenLess = 3,
  Lighten = 4,
  LightenLess = 5,
};

enum class WordLineEndType : std::uint8_t { None = 0, Triangle = 1, Stealth = 2, Diamond = 3, Oval = 4, Arrow = 5 };

// A line end present when Type is not None; Width and Length are size classes (0 small, 1 medium, 2 large).
struct WordLineEndStyle {
  WordLineEndType Type = WordLineEndType::None;
  std::int32_t Width = 0;
  std::int32_t Length = 0;

  bool operator==(const WordLineEndStyle&) const = default;
  std::string ToString() const;
};

// One segment from the end of the previous one (or the figure's start) to (X, Y): straight, or the cubic Bézier
// through the two control points.
struct WordShapeSegment {
  bool IsCurve = false;
  double Control1X = 0;
  double Control1Y = 0;
  double Control2X = 0;
  double Control2Y = 0;
  double X = 0;
  double Y = 0;

  static WordShapeSegment Line(double x, double y) { return {false, 0, 0, 0, 0, x, y}; }
  static WordShapeSegment Curve(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    return {true, c1x, c1y, c2x, c2y, x, y};
  }

  bool operator==(const WordShapeSegment&) const = default;
  std::string ToString() const;
};

// One figure.
struct WordShapeSubpath {
  std::vector<WordShapeSegment> Segments{};
  double StartX = 0;
  double StartY = 0;
  bool Closed = false;

  bool operator==(const WordShapeSubpath&) const = default;
  std::string ToString() const;
};

// Figures filled and stroked together.
struct WordShapePath {
  std::vector<WordShapeSubpath> Subpaths{};
  // An explicit paint of this path's fill (an extrusion face, say); it replaces every fill of the shape.
  std::optional<std::string> FillPaint{};
  double Luminance = 0;              // brightness change of the fill, -1..1; 0 = none
  std::int32_t LuminancePercent = 0;  // HSV value change in percent; 0 = none; wins over Luminance
  WordShapePathFill Fill = WordShapePathFill::Normal;
  bool Stroked = true;
  bool FillOnlyCopy = false;  // the fill-only twin of another path; fontwork layout skips it

  bool operator==(const WordShapePath&) const = default;
  std::string ToString() const;
};

// An 8 x 8 tile painted over the fill: bit 7 of a row is its leftmost cell; missing rows are empty.
struct WordShapePattern {
  std::string Color{};
  double Opacity = 1;
  std::vector<std::uint8_t> Rows{};

  bool operator==(const WordShapePattern&) const = default;
  std::string ToString() const;
};

// Placement of a fill picture: insets of a stretched picture as fractions of the box, or the tile grid in points.
struct WordShapePictureFill {
  double FillLeft = 0;
  double FillTop = 0;
  double FillRight = 0;
  double FillBottom = 0;
  double TileX = 0;
  double TileY = 0;
  double TileWidth = 0;
  double TileHeight = 0;
  double Opacity = 1;
  bool Tiled = false;

  bool operator==(const WordShapePictureFill&) const = default;
  std::string ToString() const;
};

struct WordShapeGradientStop {
  std::string Color{};
  double Offset = 0;  // 0..1

  bool operator==(const WordShapeGradientStop&) const = default;
  std::string ToString() const;
};

// A DrawingML preset's adjust value by its guide name ("adj", "adj1", ...), as an avLst "val" entry gives it.
struct WordPresetGuide {
  std::string Name{};
  double Value = 0;

  bool operator==(const WordPresetGuide&) const = default;
  std::string ToString() const;
};

// One fontwork line: its baseline path and text, and the guide curves and place in its lane that the page needs
// to refit it.
struct WordShapeTextOnPath {
  std::string PathData{};
  double PathLength = 0;
  double FontSizePt = 0;
  std::string Text{};
  double LineHeightPt = 0;
  std::optional<std::string> UpperData{};  // the guides of a pair lane; none for a single guide
  std::optional<std::string> LowerData{};
  std::int32_t LineIndex = 0;
  std::int32_t LineCount = 0;

  bool operator==(const WordShapeTextOnPath&) const = default;
  std::string ToString() const;
};

// A line-end shape in marker coordinates (points): u across the line (positive to the right of travel towards the
// tip), v back along it from the tip. MorePolygons are filled with Points by the even-odd rule.
struct WordLineEndMarker {
  std::vector<WordPoint> Points{};
  double Width = 0;
  double Consumed = 0;  // line length the marker covers
  std::optional<std::vector<std::vector<WordPoint>>> MorePolygons{};
  double Length = 0;
  bool Centred = false;

  bool operator==(const WordLineEndMarker&) const = default;
  std::string ToString() const;
};

// SVG mask definitions (raw markup) and the id of the mask in them.
struct WordShapeMask {
  std::string Definitions{};
  std::string Id{};

  bool operator==(const WordShapeMask&) const = default;
  std::string ToString() const;
};

// Given a brightness change, the definitions markup and the fill value of one filled path (both raw markup).
using WordShapeFillPainter =
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(double brightness)>;

// One drawn shape. Every string that the writer puts into an attribute is encoded there, except the members that
// say they are raw markup: their producer encodes what it puts into them.
class WordShape {
 public:
  WordShapeKind Kind = WordShapeKind::Rectangle;
  double LeftPt = 0;  // the box in frame coordinates
  double TopPt = 0;
  double WidthPt = 0;
  double HeightPt = 0;
  double Rotation = 0;  // degrees, clockwise about the box centre
  bool FlipH = false;   // mirrored about the box centre
  bool FlipV = false;
  // Maps shape coordinates into frame coordinates instead of the box placement.
  std::optional<WordAffine> Transform{};
  // Raw attribute text for the group element of a shape with a Transform (markup: not encoded).
  std::optional<std::string> GroupAttributes{};
  // When present (even empty) the shape is drawn from it, whatever its kind (pictures apart).
  std::optional<std::vector<WordShapePath>> Paths{};
  std::optional<std::string> FillColor{};  // CSS colour; none = no fill
  double FillOpacity = 1;
  std::optional<std::string> FillPaint{};  // a ready fill value (url(#id)) that replaces FillColor on paths
  // Definitions markup that FillPaint refers to (raw); written once, then cleared.
  std::optional<std::string> Definitions{};
  WordShapeFillPainter FillPainter{};  // its results are raw markup
  std::optional<std::vector<WordShapeGradientStop>> GradientStops{};
  std::optional<std::vector<double>> StopOpacities{};  // opacity of stop i, 1 where the list is shorter
  double GradientAngle = 0;                             // degrees
  bool RadialGradient = false;
  bool RectangularGradient = false;  // colour runs from the box edges towards the focus
  double FocusX = 0.5;               // fractions of the box
  double FocusY = 0.5;
  std::optional<WordShapePattern> Pattern{};
  std::optional<std::string> FillPictureId{};  // the picture of a picture or texture fill
  WordShapePictureFill PictureFill{};
  double TileOffsetX = 0;  // shift of every odd tile row (x) or column (y), fractions of a tile
  double TileOffsetY = 0;
  std::optional<std::string> LineColor{};  // CSS colour; none = no outline
  double LineOpacity = 1;
  double LineWidthPt = 0;  // drawn at least 0.25 wide
  std::vector<double> Dash{};  // in multiples of the drawn line width; empty = solid
  WordShapeLineCap LineCap = WordShapeLineCap::Flat;
  WordShapeLineJoin LineJoin = WordShapeLineJoin::Miter;
  double MiterLimit = 0;
  WordLineEndStyle StartArrow{};
  WordLineEndStyle EndArrow{};
  std::optional<WordLineEndMarker> StartMarker{};  // ready markers win over the styles
  std::optional<WordLineEndMarker> EndMarker{};
  std::optional<WordRect> TextRect{};  // inside the unrotated box
  WordTextBoxStyle TextStyle{};
  std::string TextAnchor = "t";  // "t", "ctr" or "b"
  bool TextAnchorCentred = false;  // the text block centred across the text area as well
  std::int32_t TextIndex = -1;   // the shape's text box in the document's table; -1 = none
  std::optional<std::string> DrawingTextHtml{};
  std::vector<WordShapeTextOnPath> TextOnPaths{};
  std::optional<std::string> FontFamily{};
  bool TextBold = false;  // fontwork text weight and slant
  bool TextItalic = false;
  std::optional<std::string> TextFill{};  // "#000000" when none
  std::optional<std::string> TextStroke{};
  double TextStrokeWidthPt = 0;
  std::int32_t TextAlign = 1;
  std::int32_t FontworkType = 0;  // OfficeArt shape type of a text warp; 0 = none
  std::vector<double> FontworkAdjustments{};
  // The text warp's own DrawingML adjust values, drawn as given (OfficeArt adjustments are converted to these).
  std::vector<WordPresetGuide> FontworkGuides{};
  std::optional<std::string> PictureId{};  // the picture of a shape of kind Picture
  // A mask over the fill (raw definitions markup and the mask's id).
  std::optional<WordShapeMask> Mask{};

  // A gradient, shade, pattern, paint or fill picture is set.
  bool HasPaintedFill() const;
  std::string ToString() const;
};

}  // namespace orv::viewer
