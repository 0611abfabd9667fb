/*
 * Finds a picture's pixel size and resolution in its header and converts them to points. Read
 * recognises the format by its leading bytes and passes a bounds-aware view to the matching
 * reader, which relies on the minimum length Read has checked. Formats that store a resolution
 * fall back to 96 dpi when it is absent or not positive.
 */
#include "viewer/html/word_picture_size.h"

#include <cstdlib>
#include <limits>
#include <string_view>

namespace orv::viewer {
namespace {

// Every read checks its bounds: positions come from lengths inside the picture and are held in 64 bits.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : b_(bytes) {}
  std::uint64_t Size() const { return b_.size(); }
  // Subtracting after the first test cannot wrap, whereas at + count could overflow for a huge
  // position.
  bool Has(std::uint64_t at, std::uint64_t count) const { return at <= Size() && count <= Size() - at; }
  // Unchecked, like the number readers built on it: the caller must have established the range.
  std::uint8_t At(std::uint64_t at) const { return b_[static_cast<std::size_t>(at)]; }
  std::uint32_t Be32(std::uint64_t at) const {
    return std::uint32_t{At(at)} << 24 | std::uint32_t{At(at + 1)} << 16 | std::uint32_t{At(at + 2)} << 8 |
           At(at + 3);
  }
  std::uint16_t Be16(std::uint64_t at) const { return static_cast<std::uint16_t>(At(at) << 8 | At(at + 1)); }
  std::uint16_t Le16(std::uint64_t at) const { return static_cast<std::uint16_t>(At(at) | At(at + 1) << 8); }
  std::int32_t Le32(std::uint64_t at) const {
    return static_cast<std::int32_t>(std::uint32_t{At(at)} | std::uint32_t{At(at + 1)} << 8 |
                                     std::uint32_t{At(at + 2)} << 16 | std::uint32_t{At(at + 3)} << 24);
  }
  bool Is(std::uint64_t at, std::string_view text) const {
    if (!Has(at, text.size())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (At(at + i) != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> b_;
};

WordPictureSize FromPixels(double width, double height, double dpi_x, double dpi_y) {
  // Written as a negation so that not-a-number falls back too, along with zero and negative
  // values.
  if (!(dpi_x > 0)) dpi_x = 96;
  if (!(dpi_y > 0)) dpi_y = 96;
  return {width * 72 / dpi_x, height * 72 / dpi_y};
}

std::optional<WordPictureSize> ReadPng(const Bytes& b) {
  double dpi_x = 0, dpi_y = 0;
  std::uint64_t at = 8;
  // 12 bytes are a chunk's length, type and CRC, the least it can occupy.
  while (b.Has(at, 12)) {
    const auto length = static_cast<std::int32_t>(b.Be32(at));
    if (length < 0) break;
    // The unit byte 1 means pixels per metre. With any other unit the values give just a ratio, so
    // they are skipped.
    if (b.Is(at + 4, "pHYs") && b.Has(at, 17) && b.At(at + 16) == 1) {
      // Per metre to per inch: 11811 x 0.0254 is about 300 dpi.
      dpi_x = b.Be32(at + 8) * 0.0254;
      dpi_y = b.Be32(at + 12) * 0.0254;
      break;
    }
    if (b.Is(at + 4, "IDAT") || b.Is(at + 4, "IEND")) break;
    at += static_cast<std::uint64_t>(length) + 12;
  }
  // Width and height sit at fixed places in the first chunk, within the 26 bytes Read guarantees.
  return FromPixels(b.Be32(16), b.Be32(20), dpi_x, dpi_y);
}

std::optional<WordPictureSize> ReadBmp(const Bytes& b) {
  const std::int32_t width = b.Le32(18), height = b.Le32(22);
  // The most negative value has no magnitude.
  if (width == std::numeric_limits<std::int32_t>::min() || height == std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  // A negative height marks rows stored top-down, so the magnitude is the size.
  return FromPixels(std::abs(width), std::abs(height), b.Le32(38) * 0.0254, b.Le32(42) * 0.0254);
}

std::optional<WordPictureSize> ReadJpeg(const Bytes& b) {
  double dpi_x = 0, dpi_y = 0;
  std::uint64_t at = 2;
  // The frame header below is read up to at + 8, which this condition covers.
  while (at + 9 < b.Size()) {
    if (b.At(at) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = b.At(at + 1);
    // These markers stand alone, with no length field to step over.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    // C4, C8 and CC lie in the frame range but are not frame headers. In a frame the height
    // precedes the width.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return FromPixels(b.Be16(at + 7), b.Be16(at + 5), dpi_x, dpi_y);
    }
    if (marker == 0xE0 && b.Is(at + 4, "JFIF") && b.Has(at, 17)) {
      const std::uint8_t unit = b.At(at + 11);
      // Unit 2 is dots per centimetre, so 50 becomes 127 dpi. Other units give 0, hence 96 dpi.
      const double scale = unit == 1 ? 1 : unit == 2 ? 2.54 : 0;
      dpi_x = b.Be16(at + 12) * scale;
      dpi_y = b.Be16(at + 14) * scale;
    }
    const std::uint16_t length = b.Be16(at + 2);
    // The length includes its own two bytes, so a smaller value is damage.
    if (length < 2) return std::nullopt;
    at += std::uint64_t{length} + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WordPictureSize> WordPictureSize::Read(std::span<const std::uint8_t> bytes) {
  const Bytes b(bytes);
  if (b.Size() <= 25) return std::nullopt;
  if (b.Is(0, "\x89PNG")) return ReadPng(b);
  if (b.Is(0, "GIF")) return FromPixels(b.Le16(6), b.Le16(8), 0, 0);
  // The vertical resolution ends at byte 45, so a BMP needs at least 46 bytes.
  if (b.Is(0, "BM")) return b.Size() > 45 ? ReadBmp(b) : std::nullopt;
  if (b.At(0) == 0xFF && b.At(1) == 0xD8) return ReadJpeg(b);
  return std::nullopt;
}

}  // namespace orv::viewer
