#pragma once
// The 8 x 8 tiles of the 54 DrawingML preset patterns (pattFill prst), top row first, bit 7 the leftmost pixel.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orv::viewer {

class DocxPresetPattern {
 public:
  // A fresh copy of the preset's eight rows; none for any other name (case-sensitive).
  static std::optional<std::vector<std::uint8_t>> Rows(std::optional<std::string_view> preset);
  // Every preset name in table order.
  static std::vector<std::string_view> Names();
};

}  // namespace orv::viewer
