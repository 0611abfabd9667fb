#pragma once
// The natural size of a picture read from its header bytes (PNG, GIF, BMP, JPEG), for documents that give none.
#include <cstdint>
#include <optional>
#include <span>

namespace orv::viewer {

struct WordPictureSize {
  double WidthPt = 0;
  double HeightPt = 0;
  bool operator==(const WordPictureSize&) const = default;

  // Pixels x 72 / dpi (96 when the header gives none); none for 25 bytes or fewer, an unknown or damaged header.
  // Never reads outside bytes.
  static std::optional<WordPictureSize> Read(std::span<const std::uint8_t> bytes);
};

}  // namespace orv::viewer
