/*
 * Builds 2D affine transforms, chains them, applies them to points and writes them as matrix()
 * text. The six numbers keep one order from the factories through Then to Svg and Css. No
 * operation changes its operands; each returns a new value.
 */
#include "viewer/officeart/word_affine.h"

#include <cmath>

#include "viewer/officeart/word_record_text.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {

WordAffine WordAffine::Translate(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }

WordAffine WordAffine::Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

WordAffine WordAffine::Rotate(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// With points as row vectors this is the product of this and o, so order matters: Translate(10, 0)
// then Scale(2, 2) gives OffsetX 20, the other way round 10.
WordAffine WordAffine::Then(const WordAffine& o) const {
  return {o.M11 * M11 + o.M21 * M12,
          M11 * o.M12 + M12 * o.M22,
          o.M11 * M21 + o.M21 * M22,
          M21 * o.M12 + M22 * o.M22,
          o.M11 * OffsetX + o.M21 * OffsetY + o.OffsetX,
          o.M12 * OffsetX + o.M22 * OffsetY + o.OffsetY};
}

WordPoint WordAffine::Apply(double x, double y) const {
  return {x * M11 + y * M21 + OffsetX, x * M12 + y * M22 + OffsetY};
}

bool WordAffine::IsIdentity() const {
  return M11 == 1 && M12 == 0 && M21 == 0 && M22 == 1 && OffsetX == 0 && OffsetY == 0;
}

std::string WordAffine::Svg() const {
  std::string out = "matrix(";
  const double values[] = {M11, M12, M21, M22, OffsetX, OffsetY};
  for (int i = 0; i < 6; ++i) {
    if (i) out += ' ';
    WordShapeText::AppendNumber6(out, values[i]);
  }
  out += ')';
  return out;
}

std::string WordAffine::Css() const {
  std::string out = "matrix(";
  // Only the offsets are lengths, so only they are converted: 72 points become 96 pixels.
  const double values[] = {M11, M12, M21, M22, OffsetX * 4 / 3, OffsetY * 4 / 3};
  for (int i = 0; i < 6; ++i) {
    if (i) out += ',';
    WordShapeText::AppendNumber6(out, values[i]);
  }
  out += ')';
  return out;
}

std::string WordAffine::ToString() const {
  return WordRecordText("WordAffine")
      .Add("M11", M11)
      .Add("M12", M12)
      .Add("M21", M21)
      .Add("M22", M22)
      .Add("OffsetX", OffsetX)
      .Add("OffsetY", OffsetY)
      .Text();
}

}  // namespace orv::viewer
