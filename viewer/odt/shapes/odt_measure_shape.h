#pragma once
// Dimension lines (draw:measure): the label text with the distance measured afresh in the style's unit, and the
// layout of the dimension line, its guide lines, arrows and label. Lengths in points, page coordinates.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordXmlElement;

// A graphic property of the shape's style by qualified name ("draw:unit"), or none.
using OdtStyleReader = std::function<std::optional<std::string>(std::string_view qualifiedName)>;

// One piece of the dimension line, and whether an arrow belongs at its first and at its last point.
struct OdtMeasurePart {
  WordShapeSubpath Line{};
  bool StartMarker = false;
  bool EndMarker = false;
  bool operator==(const OdtMeasurePart&) const = default;
};

struct OdtMeasureGeometry {
  std::vector<OdtMeasurePart> Parts{};
  std::vector<WordShapeSubpath> GuideLines{};
  // The 18 layout inputs as one line of numbers.
  std::string Parameters{};
  double LabelX = 0;  // the label's centre
  double LabelY = 0;
  double LabelAngle = 0;  // degrees, 0 <= a < 360
};

// An arrow's size across and along the line; zero for none.
struct OdtMeasureArrow {
  double Width = 0;
  double Length = 0;
};

class OdtMeasureShape {
 public:
  // The texts of the text:p and text:h children joined by line feeds, measure fields filled in.
  static std::string Label(const WordXmlElement& element, const OdtStyleReader& style);
  static OdtMeasureGeometry Layout(const WordXmlElement& element, const OdtStyleReader& style, double labelWidth,
                                   double labelHeight, OdtMeasureArrow start, OdtMeasureArrow end);
  // The measured distance in the style's unit and decimal places, trailing zeros dropped.
  static std::string Value(const WordXmlElement& element, const OdtStyleReader& style);
  // The text of a text:measure field of the kind "value", "unit" or "gap".
  static std::string Field(const WordXmlElement& element, const OdtStyleReader& style,
                           std::optional<std::string_view> kind);
  // draw:unit when it is a unit of measures, else empty (millimetres).
  static std::string MeasureUnit(const OdtStyleReader& style);
  static std::string UnitString(std::string_view unit);
  static double MillimetreTo(std::string_view unit);
  // A length in twips as text in hundredths of a millimetre moved by the decimal places, with thousands commas.
  static std::string MetricString(std::int64_t value, std::int32_t places);
  // Points to whole twips through whole hundredths of a millimetre.
  static std::int64_t Twips(double points);
  static std::int64_t GetLen(std::int64_t dx, std::int64_t dy);
};

}  // namespace orv::viewer
