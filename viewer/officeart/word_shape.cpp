/*
 * Turns shapes and their parts into nested diagnostic text and tells whether a shape has a fill
 * beyond a plain colour. WordShape::ToString is the outermost level: its members print through
 * their own ToString, so paths contain subpaths and these contain segments. The member lists are
 * written by hand, so a new member appears in the text only once it is added here.
 */
#include "viewer/officeart/word_shape.h"

#include "viewer/officeart/word_record_text.h"

namespace orv::viewer {
namespace {

// Pairs the numeric values of the line end type with their names. A value missing here is printed
// as its number, so 3 gives Diamond while 6 would give 6.
constexpr std::initializer_list<std::pair<int, const char*>> kLineEndTypes = {
    {0, "None"}, {1, "Triangle"}, {2, "Stealth"}, {3, "Diamond"}, {4, "Oval"}, {5, "Arrow"}};

// Formats the text box style as a free function; WordShape::ToString inserts the finished text
// with Raw.
std::string TextStyleText(const WordTextBoxStyle& s) {
  return WordRecordText("WordTextBoxStyle")
      .Add("BorderColor", s.BorderColor)
      .Add("Background", s.Background)
      .Add("ExtraCss", s.ExtraCss)
      .Add("InsetLeftPt", s.InsetLeftPt)
      .Add("InsetTopPt", s.InsetTopPt)
      .Add("InsetRightPt", s.InsetRightPt)
      .Add("InsetBottomPt", s.InsetBottomPt)
      .Add("BorderWidthPt", s.BorderWidthPt)
      .Add("RotationDeg", s.RotationDeg)
      .Add("DashedBorder", s.DashedBorder)
      .Add("AutoHeight", s.AutoHeight)
      .Text();
}

}  // namespace

std::string WordLineEndStyle::ToString() const {
  return WordRecordText("WordLineEndStyle")
      .Add("Type", Type, kLineEndTypes)
      .Add("Width", Width)
      .Add("Length", Length)
      .Text();
}

// The control points are printed even when IsCurve is false, so their values then say nothing
// about the drawn line.
std::string WordShapeSegment::ToString() const {
  return WordRecordText("WordShapeSegment")
      .Add("IsCurve", IsCurve)
      .Add("Control1X", Control1X)
      .Add("Control1Y", Control1Y)
      .Add("Control2X", Control2X)
      .Add("Control2Y", Control2Y)
      .Add("X", X)
      .Add("Y", Y)
      .Text();
}

// Segments print as a bracketed list in drawing order. The start point is separate because a
// segment holds only its own end and control points.
std::string WordShapeSubpath::ToString() const {
  return WordRecordText("WordShapeSubpath")
      .Add("Segments", Segments)
      .Add("StartX", StartX)
      .Add("StartY", StartY)
      .Add("Closed", Closed)
      .Text();
}

// The fill names are tied to the enumeration's numeric values, so reordering the enumeration
// without changing this list would print wrong names.
std::string WordShapePath::ToString() const {
  return WordRecordText("WordShapePath")
      .Add("Subpaths", Subpaths)
      .Add("FillPaint", FillPaint)
      .Add("Luminance", Luminance)
      .Add("LuminancePercent", LuminancePercent)
      .Add("Fill", Fill,
           {{0, "Normal"}, {1, "None"}, {2, "Darken"}, {3, "DarkenLess"}, {4, "Lighten"}, {5, "LightenLess"}})
      .Add("Stroked", Stroked)
      .Add("FillOnlyCopy", FillOnlyCopy)
      .Text();
}

std::string WordShapePattern::ToString() const {
  return WordRecordText("WordShapePattern").Add("Color", Color).Add("Opacity", Opacity).Add("Rows", Rows).Text();
}

std::string WordShapePictureFill::ToString() const {
  return WordRecordText("WordShapePictureFill")
      .Add("FillLeft", FillLeft)
      .Add("FillTop", FillTop)
      .Add("FillRight", FillRight)
      .Add("FillBottom", FillBottom)
      .Add("TileX", TileX)
      .Add("TileY", TileY)
      .Add("TileWidth", TileWidth)
      .Add("TileHeight", TileHeight)
      .Add("Opacity", Opacity)
      .Add("Tiled", Tiled)
      .Text();
}

std::string WordShapeGradientStop::ToString() const {
  return WordRecordText("WordShapeGradientStop").Add("Color", Color).Add("Offset", Offset).Text();
}

std::string WordPresetGuide::ToString() const {
  return WordRecordText("WordPresetGuide").Add("Name", Name).Add("Value", Value).Text();
}

std::string WordShapeTextOnPath::ToString() const {
  return WordRecordText("WordShapeTextOnPath")
      .Add("PathData", PathData)
      .Add("PathLength", PathLength)
      .Add("FontSizePt", FontSizePt)
      .Add("Text", Text)
      .Add("LineHeightPt", LineHeightPt)
      .Add("UpperData", UpperData)
      .Add("LowerData", LowerData)
      .Add("LineIndex", LineIndex)
      .Add("LineCount", LineCount)
      .Text();
}

// Markers built by WordOfficeArtShapeTypes::LineEnd set only Points, Width and Consumed; for them
// the remaining members show their defaults.
std::string WordLineEndMarker::ToString() const {
  return WordRecordText("WordLineEndMarker")
      .Add("Points", Points)
      .Add("Width", Width)
      .Add("Consumed", Consumed)
      .Add("MorePolygons", MorePolygons)
      .Add("Length", Length)
      .Add("Centred", Centred)
      .Text();
}

std::string WordShapeMask::ToString() const {
  return WordRecordText("WordShapeMask").Add("Definitions", Definitions).Add("Id", Id).Text();
}

// FillColor is not consulted, so a shape with nothing but a plain colour gives false. For most
// sources presence alone counts, but a gradient needs at least one stop: an empty list is treated
// like an absent one. PictureFill does not count either; the picture is recognised by
// FillPictureId.
bool WordShape::HasPaintedFill() const {
  return Definitions || FillPaint || static_cast<bool>(FillPainter) || (GradientStops && !GradientStops->empty()) ||
         Pattern || FillPictureId;
}

std::string WordShape::ToString() const {
  // Kind has names only for 0, 9, 10 and 11, and other values print as numbers. FillPainter is
  // reduced to "set" or "null", so shapes that differ only in their painter give the same text and
  // equal text does not prove equal shapes. An absent optional prints as "null", which keeps it
  // apart from an empty list, printed as empty brackets.
  return WordRecordText("WordShape")
      .Add("Kind", Kind, {{0, "Rectangle"}, {9, "Geometry"}, {10, "PlainRectangle"}, {11, "Picture"}})
      .Add("LeftPt", LeftPt)
      .Add("TopPt", TopPt)
      .Add("WidthPt", WidthPt)
      .Add("HeightPt", HeightPt)
      .Add("Rotation", Rotation)
      .Add("FlipH", FlipH)
      .Add("FlipV", FlipV)
      .Add("Transform", Transform)
      .Add("GroupAttributes", GroupAttributes)
      .Add("Paths", Paths)
      .Add("FillColor", FillColor)
      .Add("FillOpacity", FillOpacity)
      .Add("FillPaint", FillPaint)
      .Add("Definitions", Definitions)
      .Raw("FillPainter", FillPainter ? "set" : "null")
      .Add("GradientStops", GradientStops)
      .Add("StopOpacities", StopOpacities)
      .Add("GradientAngle", GradientAngle)
      .Add("RadialGradient", RadialGradient)
      .Add("RectangularGradient", RectangularGradient)
      .Add("FocusX", FocusX)
      .Add("FocusY", FocusY)
      .Add("Pattern", Pattern)
      .Add("FillPictureId", FillPictureId)
      .Add("PictureFill", PictureFill)
      .Add("TileOffsetX", TileOffsetX)
      .Add("TileOffsetY", TileOffsetY)
      .Add("LineColor", LineColor)
      .Add("LineOpacity", LineOpacity)
      .Add("LineWidthPt", LineWidthPt)
      .Add("Dash", Dash)
      .Add("LineCap", LineCap, {{0, "Flat"}, {1, "Round"}, {2, "Square"}})
      .Add("LineJoin", LineJoin, {{0, "Miter"}, {1, "Round"}, {2, "Bevel"}, {3, "None"}})
      .Add("MiterLimit", MiterLimit)
      .Add("StartArrow", StartArrow)
      .Add("EndArrow", EndArrow)
      .Add("StartMarker", StartMarker)
      .Add("EndMarker", EndMarker)
      .Add("TextRect", TextRect)
      .Raw("TextStyle", TextStyleText(TextStyle))
      .Add("TextAnchor", TextAnchor)
      .Add("TextAnchorCentred", TextAnchorCentred)
      .Add("TextIndex", TextIndex)
      .Add("DrawingTextHtml", DrawingTextHtml)
      .Add("TextOnPaths", TextOnPaths)
      .Add("FontFamily", FontFamily)
      .Add("TextBold", TextBold)
      .Add("TextItalic", TextItalic)
      .Add("TextFill", TextFill)
      .Add("TextStroke", TextStroke)
      .Add("TextStrokeWidthPt", TextStrokeWidthPt)
      .Add("TextAlign", TextAlign)
      .Add("FontworkType", FontworkType)
      .Add("FontworkAdjustments", FontworkAdjustments)
      .Add("FontworkGuides", FontworkGuides)
      .Add("PictureId", PictureId)
      .Add("Mask", Mask)
      .Text();
}

}  // namespace orv::viewer
