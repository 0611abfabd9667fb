#pragma once
// A group's rotation and flips applied to its children, which a reader has already placed in the group's frame.
#include <cstddef>
#include <vector>

#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordShapeGroups {
 public:
  // Turns shapes[first..] about the group's centre by groupRotation degrees and mirrors them by the flips; a
  // rotation of exactly 0 without flips changes nothing. Call it once per group, innermost groups first.
  static void Turn(std::vector<WordShape>& shapes, std::size_t first, double groupLeft, double groupTop,
                   double groupWidth, double groupHeight, double groupRotation, bool groupFlipH, bool groupFlipV);
};

}  // namespace orv::viewer
