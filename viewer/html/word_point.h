#pragma once
// A point in points (1/72 inch), x to the right and y down.
namespace orv::viewer {

struct WordPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const WordPoint&) const = default;
};

}  // namespace orv::viewer
