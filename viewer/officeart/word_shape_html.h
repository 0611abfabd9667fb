#pragma once
// Writes a drawing (the shapes of one frame) as HTML with inline SVG. A renderer writes, in this order: OpenFrame,
// AppendGeometry (one SVG element for all shapes), then per shape in list order its picture part (AppendPicture)
// or text box (OpenShapeText, the text and "</span>", or AppendDrawingText), then the frame's "</span>".
// Every definition (gradient, clip path, pattern, text path) is named by a prefix and the StableHash of its own
// markup, so equal definitions share one id and a drawing rendered twice gives the same text. Every string of a
// shape that lands in an attribute is HTML-encoded, except the members the model marks as raw markup.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_picture_layout.h"
#include "viewer/html/word_point.h"
#include "viewer/officeart/word_affine.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordShapeHtml {
 public:
  // Frame and geometry.

  // `<span class="word-shape" style="...">`: the frame's size (min-height instead of height when minHeight is
  // set), inline-block for an inline layout, the layout's placement CSS, then extraStyle.
  static void OpenFrame(std::string& out, const WordPictureLayout& layout, bool minHeight,
                        std::optional<std::string_view> extraStyle);
  // The drawing's SVG element, width x height points (at least 0.01 each); stretch makes strokes non-scaling and
  // lets the SVG stretch. Picture fills are written as HTML between two SVG elements. Clears each Definitions
  // that it writes.
  static void AppendGeometry(std::string& out, std::vector<WordShape>& shapes, double width, double height,
                             bool stretch);
  // The shapes' outlines as polygons in frame coordinates, for the frame's wrap contour.
  static std::vector<std::vector<WordPoint>> Outlines(const std::vector<WordShape>& shapes);
  // Mirror and rotate about the box centre, then move the box into place.
  static WordAffine Placement(const WordShape& shape);
  // SVG path data ("M0 0L10 0L10 5L0 5Z"); closeAll closes every figure.
  static std::string PathData(const std::vector<WordShapeSubpath>& subpaths, bool closeAll);
  // One open figure per segment, plus the closing line of a closed figure whose end is not its start.
  static std::vector<WordShapeSubpath> Segments(const WordShapeSubpath& subpath);
  // The figure as a polyline, 32 points per curve, no point equal to the one before it.
  static std::vector<WordPoint> Flatten(const WordShapeSubpath& subpath);

  // Paint servers.

  // The gradient of the shape's stops in a <defs>, its colours brightened; its id, or none without stops.
  static std::optional<std::string> AppendGradient(std::string& out, const WordShape& shape, double brightness);
  static std::string StopsHtml(const WordShape& shape, double brightness);
  // A clip path of the path data in a <defs>; its id.
  static std::string AppendClip(std::string& out, std::string_view pathData);
  // Colour running from the box edges towards the focus, clipped to the path.
  static void AppendRectangularGradient(std::string& out, const WordShape& shape, std::string_view pathData,
                                        double brightness);
  // The 8 x 8 pattern tile laid over the path.
  static void AppendPattern(std::string& out, const WordShape& shape, std::string_view pathData,
                            const WordShapePattern& pattern, double brightness);
  // The fill picture of the shape as HTML (written while the SVG element is closed), clipped to its filled paths.
  static void AppendPictureFill(std::string& out, const WordShape& shape);

  // Line ends.

  // An open figure with its start and end markers, the line shortened under them.
  static void AppendWithLineEnds(std::string& out, const WordShapeSubpath& figure, const WordShape& shape,
                                 std::string_view strokeAttributes, std::string_view lineColor);
  // One marker filled in the colour, its tip at `tip`, pointing away from `base`.
  static void AppendMarker(std::string& out, const WordLineEndMarker& marker, WordPoint tip, WordPoint base,
                           std::string_view color, double opacity);
  // The point at a distance along a polyline whose cumulative lengths are given.
  static WordPoint PointAt(const std::vector<WordPoint>& points, const std::vector<double>& cumulative,
                           double distance);

  // Text and pictures.

  // Opens the shape's text box span (inline: in the flow, for frames that fit their text); the caller writes the
  // text and "</span>".
  static void OpenShapeText(std::string& out, const WordShape& shape, bool isInline);
  // A complete text box holding the HTML, anchored at the top, middle or bottom.
  static void AppendDrawingText(std::string& out, const WordShape& shape, std::string_view html);
  // The picture part of a shape of kind Picture.
  static void AppendPicture(std::string& out, const WordShape& shape);
  // The fontwork lines of a shape, inside its SVG group; clears Definitions once written.
  static void AppendTextOnPaths(std::string& out, WordShape& shape);

  // One shape's group and drawing (internal steps of AppendGeometry, public for tests).
  static void AppendShape(std::string& out, WordShape& shape, bool stretch);
  static void AppendPaths(std::string& out, WordShape& shape, bool stretch);
};

}  // namespace orv::viewer
