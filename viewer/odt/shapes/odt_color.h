#pragma once
// A colour of drawing paint: three channels from 0 to 1.
namespace orv::viewer {

struct OdtColor {
  double R = 0;
  double G = 0;
  double B = 0;
  bool operator==(const OdtColor&) const = default;
};

}  // namespace orv::viewer
