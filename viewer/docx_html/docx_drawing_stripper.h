#pragma once
// Rewrites, at byte level and without parsing, every w:drawing, w:pict and w:object of a block's (or note's)
// bytes into the compact drawing markup the readers use: the element with no attributes holding one
// "roveDizIzurPicture" (layout, image relationship, text-box hints, a reduced shape tree or a chart or diagram
// placeholder; or a summary of a VML shape or group), then copies of its text boxes, themselves stripped. Markup
// elements carry no prefix and are addressed in no namespace. Never fails on malformed input.
#include <cstdint>
#include <span>
#include <vector>

namespace orv::viewer {

class DocxDrawingStripper {
 public:
  // The bytes unchanged (the same span, no copy) when they hold no collapsed element; else the rewritten bytes,
  // held in `buffer`.
  static std::span<const std::uint8_t> Strip(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer);

  // Text boxes nested deeper than this inside drawings are copied unchanged.
  static constexpr int kMaxNesting = 32;
  static constexpr int kMaxPolygonPoints = 4096;
};

}  // namespace orv::viewer
