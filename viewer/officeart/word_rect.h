#pragma once
// A rectangle in points: its top-left corner and size.
#include <string>

namespace orv::viewer {

struct WordRect {
  double LeftPt = 0;
  double TopPt = 0;
  double WidthPt = 0;
  double HeightPt = 0;

  bool operator==(const WordRect&) const = default;
  std::string ToString() const;
};

}  // namespace orv::viewer
