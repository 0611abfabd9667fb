/*
 * Turns the box centre of each shape from index first onwards about the group's centre, then
 * mirrors it, and merges the group's angle and flips into the shape's own. Box sizes stay
 * unchanged.
 */
#include "viewer/officeart/word_shape_groups.h"

#include <cmath>
#include <numbers>

namespace orv::viewer {

void WordShapeGroups::Turn(std::vector<WordShape>& shapes, std::size_t first, double groupLeft, double groupTop,
                           double groupWidth, double groupHeight, double groupRotation, bool groupFlipH,
                           bool groupFlipV) {
  if (groupRotation == 0 && !groupFlipH && !groupFlipV) return;
  const double cx = groupLeft + groupWidth / 2, cy = groupTop + groupHeight / 2;
  const double theta = groupRotation * std::numbers::pi / 180;
  const double c = std::cos(theta), s = std::sin(theta);
  for (std::size_t i = first; i < shapes.size(); ++i) {
    WordShape& shape = shapes[i];
    const double sx = shape.LeftPt + shape.WidthPt / 2 - cx, sy = shape.TopPt + shape.HeightPt / 2 - cy;
    const double rx = c * sx - s * sy, ry = s * sx + c * sy;
    shape.LeftPt = cx + (groupFlipH ? -rx : rx) - shape.WidthPt / 2;
    shape.TopPt = cy + (groupFlipV ? -ry : ry) - shape.HeightPt / 2;
    const double r = groupRotation + shape.Rotation;
    // Mirroring on one axis reverses the sense of a turn, so one group flip negates the sum: 30
    // and 10 become -40. Two flips equal a half turn and leave the sign alone.
    shape.Rotation = groupFlipH == groupFlipV ? r : -r;
    shape.FlipH = shape.FlipH != groupFlipH;
    shape.FlipV = shape.FlipV != groupFlipV;
  }
}

}  // namespace orv::viewer
