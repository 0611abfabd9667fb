#pragma once
// Callouts (draw:caption): the rounded text box and the leader line from it to the caption point, in page points.
#include "viewer/odt/shapes/odt_measure_shape.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordXmlElement;

struct OdtCaptionGeometry {
  WordShapeSubpath Leader{};
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  // The corner radius limited to half the width and to half the height.
  double RadiusX = 0;
  double RadiusY = 0;
};

class OdtCaptionShape {
 public:
  static OdtCaptionGeometry Layout(const WordXmlElement& element, const OdtStyleReader& style);
};

}  // namespace orv::viewer
