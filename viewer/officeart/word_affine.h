#pragma once
// A 2D affine transform in the SVG matrix(a b c d e f) order: (x, y) maps to
// (x·M11 + y·M21 + OffsetX, x·M12 + y·M22 + OffsetY). Positive rotations turn clockwise on the y-down page.
#include <string>

#include "viewer/html/word_point.h"

namespace orv::viewer {

struct WordAffine {
  double M11 = 1;
  double M12 = 0;
  double M21 = 0;
  double M22 = 1;
  double OffsetX = 0;
  double OffsetY = 0;

  static WordAffine Translate(double dx, double dy);
  static WordAffine Scale(double sx, double sy);
  static WordAffine Rotate(double radians);

  // This transform first, then `next`.
  WordAffine Then(const WordAffine& next) const;
  WordPoint Apply(double x, double y) const;
  WordPoint Apply(WordPoint p) const { return Apply(p.X, p.Y); }
  // Exactly (1, 0, 0, 1, 0, 0); a NaN makes it false.
  bool IsIdentity() const;
  // "matrix(a b c d e f)" with six-decimal numbers.
  std::string Svg() const;
  // "matrix(a,b,c,d,e,f)" with the translation in CSS pixels (4/3 of a point).
  std::string Css() const;

  bool operator==(const WordAffine&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer
