#pragma once
// The DrawingML-style line-end markers: a type and width and length classes made into a marker polygon for a
// line width.
#include <optional>

#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordLineEndGeometry {
 public:
  // None for type None or a degenerate polygon. The width is at least 0.7 mm times the width class's factor;
  // diamonds and ovals sit centred on the line's end point.
  static std::optional<WordLineEndMarker> Marker(const WordLineEndStyle& style, double lineWidth);
};

}  // namespace orv::viewer
