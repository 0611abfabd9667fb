#pragma once
// Turns OpenDocument drawing elements into shapes of the shared shape model: rectangles, ellipses, regular
// polygons, paths, polylines, polygons, lines, custom shapes (3D extrusions among them), measures, captions and
// connectors, groups flattened in document order. Outlines are in the shape's own frame: (0, 0) at the top-left
// corner, y down, in points. Bad drawing data never throws: what cannot be read takes its default, and an element
// without usable geometry draws nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include "viewer/odt/shapes/odt_connected_shape_table.h"
#include "viewer/odt/shapes/odt_enhanced_geometry.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/officeart/word_rect.h"

#include "viewer/officeart/word_affine.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordXmlElement;

// An extra stroked shape drawn with the main one (the pieces of a measure's dimension line), with its own
// transform, and whether its line keeps its start and end markers.
struct OdtDrawnPart {
  WordShape Shape{};
  bool StartMarker = false;
  bool EndMarker = false;
};

// One drawn element: the shape record plus what the renderer needs besides its geometry.
struct OdtDrawnShape {
  WordShape Shape{};
  const WordXmlElement* Element = nullptr;
  OdtShapeStyle Style{nullptr, std::nullopt, false};
  // The geometry of a custom shape, else none.
  std::shared_ptr<const OdtEnhancedGeometry> Geometry{};
  // Whether the element's outline takes a fill (open paths, lines and arcs do not).
  bool Filled = true;
  // A text:p, text:h or text:list child.
  bool HasText = false;
  // The text box in the shape's own coordinates, and the rotation and position that place it.
  WordRect TextArea{};
  WordAffine TextTransform{};
  // From the shape's own coordinates to the page, without a custom shape's mirroring.
  WordAffine Transform{};
  std::vector<OdtDrawnPart> Parts{};
  // A measure's label, its centre on the page and its rotation in degrees; its layout inputs as a line of numbers;
  // the markers of its dimension line.
  bool HasMeasureLabel = false;
  std::optional<std::string> MeasureLabel{};
  double MeasureLabelX = 0;
  double MeasureLabelY = 0;
  double MeasureLabelAngle = 0;
  std::optional<std::string> MeasureData{};
  std::optional<WordLineEndMarker> StartMarker{};
  std::optional<WordLineEndMarker> EndMarker{};
};

struct OdtPlacedPath {
  std::vector<WordShapePath> Paths{};
  WordAffine Placement{};
  double Width = 0;
  double Height = 0;
};

class OdtShapeStyleSource;

class OdtShapeBuilder {
 public:
  // Without a style source every shape takes the default paint.
  explicit OdtShapeBuilder(const OdtShapeStyleSource* styles = nullptr, bool gradientAngleIsTenths = false,
                           OdtFillPictureResolver fillPicture = {})
      : styles_(styles), gradient_angle_is_tenths_(gradientAngleIsTenths), fill_picture_(std::move(fillPicture)) {}

  // Groups nested deeper than this draw nothing.
  static constexpr int kMaxGroupDepth = 256;

  // Set by the renderer before each use. The lookup of connectable shapes by id (none while the document records
  // its table); the block being rendered or recorded (-1 for none); whether a connector that names shapes while
  // no lookup is set raises ConnectorsUnresolved, which the renderer clears before each block.
  std::function<const OdtConnectedShape*(std::string_view id)> ConnectedShapes{};
  std::int32_t BlockIndex = -1;
  bool ReportUnresolved = false;
  bool ConnectorsUnresolved = false;

  // An element of the drawing namespace that Add draws (draw:frame is not one).
  static bool IsShape(const WordXmlElement& element);
  // Appends the drawn shapes of the element, groups expanded; callers pass depth 0.
  void Add(const WordXmlElement& element, std::vector<OdtDrawnShape>& shapes, int depth = 0);
  // One element other than a group; none when it is not drawable or has no usable geometry.
  std::optional<OdtDrawnShape> Shape(const WordXmlElement& element);
  // A connector's path between its two points (page coordinates), routed between the shapes it names when the
  // lookup finds them.
  std::vector<WordShapeSubpath> RouteConnected(const WordXmlElement& element, std::optional<std::string_view> type,
                                               WordPoint start, WordPoint end, const std::vector<double>& skews);
  // The shape's paths as lit faces of its 3D extrusion, drawn back to front; F is the shape's full transform.
  static void Extrude(OdtDrawnShape& drawn, const OdtExtrusion& extrusion, const WordAffine& f);

  // The attribute as a length in points; 0 when missing or unreadable.
  static double Length(const WordXmlElement& element, std::string_view ns, std::string_view name);
  // The page-space box of the shapes' frames.
  static WordRect SnapBounds(const std::vector<OdtDrawnShape>& shapes);
  static WordRect Bounds(const std::vector<WordShapeSubpath>& subpaths);
  // One stroked path moved to the origin, with the placement that puts it back.
  static OdtPlacedPath Absolute(const std::vector<WordShapeSubpath>& subpaths, bool closed);
  // Every point (x, y) to ((x - ox)·sx + ox + dx, (y - oy)·sy + oy + dy).
  static WordShapeSubpath Shift(const WordShapeSubpath& subpath, double dx, double dy, double sx, double sy,
                                double ox, double oy);
  // Data in svg:viewBox units mapped onto the frame; unchanged without a readable view box.
  static std::vector<WordShapeSubpath> ViewBoxMap(const std::vector<WordShapeSubpath>& subpaths,
                                                  const WordXmlElement& element, double width, double height);
  static WordShapePath Path(const WordShapeSubpath& subpath, bool closed);

  // One radius for both directions, each limited to half the side; a radius of 0 or below gives square corners.
  static WordShapeSubpath RoundedRectangle(double width, double height, double radius);
  // kind is a draw:kind value: "full", "section", "arc", anything else draws as "cut". Angles in degrees,
  // counter-clockwise as ODF writes them. The flag tells whether the outline is closed (all kinds but "arc").
  static std::pair<WordShapeSubpath, bool> Ellipse(double width, double height, std::string_view kind,
                                                   double startDegrees, double endDegrees);
  // draw:corners (3..1000), draw:concave and draw:sharpness of the element; the outline fills the frame.
  static WordShapeSubpath RegularPolygon(const WordXmlElement& element, double width, double height);
  static WordShapeSubpath RegularPolygon(std::optional<std::string_view> corners, bool concave, double sharpness,
                                         double width, double height);
  // A draw:transform list; the leftmost operation applies first.
  static WordAffine Transform(std::optional<std::string_view> text);

 private:
  const OdtShapeStyleSource* styles_;
  bool gradient_angle_is_tenths_;
  OdtFillPictureResolver fill_picture_;
};

}  // namespace orv::viewer
