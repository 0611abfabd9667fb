#pragma once
// The graphic style of a drawing shape as the paint of a shape record: fills (solid, gradient, hatch, bitmap, with
// opacity and transparency gradients), the line and its end markers. Also the value parsers the drawing code
// shares (lengths in points, colours and their hex text) and the flattening of outlines. Nothing here throws on
// document content: what cannot be read takes its default.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/odt/shapes/odt_color.h"
#include "viewer/officeart/word_rect.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class OdtShapeStyleSource;
class WordXmlElement;

// The picture a draw:fill-image stands for: the id the document serves it under and, when its bytes could be
// measured, its natural size in points.
struct OdtFillPicture {
  std::string Id{};
  bool HasNaturalSize = false;
  double WidthPt = 0;
  double HeightPt = 0;
};

// None when the document has no picture for the element.
using OdtFillPictureResolver = std::function<std::optional<OdtFillPicture>(const WordXmlElement& fillImage)>;

class OdtShapeStyle {
 public:
  // Without a source every property is absent, so the defaults apply.
  OdtShapeStyle(const OdtShapeStyleSource* source, std::optional<std::string> styleName, bool gradientAngleIsTenths)
      : source_(source), style_name_(std::move(styleName)), gradient_angle_is_tenths_(gradientAngleIsTenths) {}

  const OdtShapeStyleSource* Source() const { return source_; }
  const std::optional<std::string>& StyleName() const { return style_name_; }
  std::optional<std::string> Get(std::string_view qualifiedName) const;
  // draw:fill and draw:stroke, "solid" when absent.
  std::string FillKind() const;
  std::string StrokeKind() const;
  bool IsFilled() const { return FillKind() != "none"; }
  bool IsStroked() const { return StrokeKind() != "none"; }
  bool GradientAngleIsTenths() const { return gradient_angle_is_tenths_; }

  // The fill over the box that paint servers cover (normally the shape's frame from (0, 0)). Gradients and hatches
  // leave a fill painter on the shape; a bitmap fill needs the resolver (without one, or without the picture,
  // the shape stays unfilled).
  void ApplyFill(WordShape& shape, const WordRect& box, const OdtFillPictureResolver& resolver = {}) const;
  // Placement of a fill picture by style:repeat: stretched, tiled from the reference point, or one copy there.
  void ApplyBitmap(WordShape& shape, const WordRect& box, const std::string& pictureId,
                   const OdtFillPicture& picture) const;
  // Colour, width, opacity, join, cap, dashes and the two end markers of the line.
  void ApplyStroke(WordShape& shape) const;
  // The line-end marker of a side ("start" or "end"), as wide as its style says (2 mm by default); none when the
  // marker cannot be built.
  std::optional<WordLineEndMarker> Marker(std::string_view side) const;
  // A colour function that brightens (factor > 0) or darkens colours the way the shape writer does.
  static std::function<OdtColor(const OdtColor&)> Adapter(double factor);
  // dash, gap, dash, gap, ... in points.
  static std::vector<double> DashArray(const WordXmlElement* dash, double lineWidth);

  // Points. A bare number is in 1/100 mm; units in, pt, px, pc, cm and mm, matched exactly; anything else, a
  // percentage among them, has no value.
  static std::optional<double> Length(std::optional<std::string_view> text);
  // Only "#" and six hexadecimal digits.
  static std::optional<OdtColor> ParseColor(std::optional<std::string_view> text);
  // "#" and six lower-case hexadecimal digits; channels rounded half to even.
  static std::string Hex(const OdtColor& color);
  // The start point, each line's end and 16 points along each curve; a closed subpath's closing is not repeated.
  static std::vector<WordPoint> Flatten(const WordShapeSubpath& subpath);

 private:
  const WordXmlElement* DrawingStyle(std::string_view kind, std::string_view name) const;

  const OdtShapeStyleSource* source_;
  std::optional<std::string> style_name_;
  bool gradient_angle_is_tenths_;
};

}  // namespace orv::viewer
