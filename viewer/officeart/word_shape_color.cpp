/*
 * Reads a colour text into three channels, changes them by one of two methods and writes them back
 * as uppercase hex. Brightened blends each channel linearly towards white or black for an amount
 * within -1..1; a larger amount is unpacked into a percent for the HSV method, so a single double
 * can carry either kind of change. Luminance goes straight to the HSV method. Text that does not
 * parse comes back as it was.
 */
#include "viewer/officeart/word_shape_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace orv::viewer {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#" and six characters that read as one hex number, white space around the digits allowed.
std::optional<std::array<int, 3>> Channels(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return std::nullopt;
  std::string_view digits = color.substr(1);
  while (!digits.empty() && IsSpace(digits.front())) digits.remove_prefix(1);
  while (!digits.empty() && IsSpace(digits.back())) digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + v;
  }
  // Trimmed white space leaves fewer digits, which then fill the low channels: two blanks and FF00
  // give 0, 255, 0. Six digits at most keep the value within an int.
  return std::array<int, 3>{(value >> 16) & 255, (value >> 8) & 255, value & 255};
}

std::string Hex(int r, int g, int b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const int c : {r, g, b}) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Converts to HSV (h in degrees, s and v in 0..1), changes s and v, and converts back. A grey has
// delta 0, so h and s stay 0 and all three channels take v.
std::string LuminanceOf(const std::array<int, 3>& rgb, std::int32_t percent) {
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double delta = max - min;
  double s = max == 0 ? 0 : delta / max;
  double h = 0;
  if (delta != 0) {
    if (max == r) {
      h = (g - b) / delta;
    } else if (max == g) {
      h = (b - r) / delta + 2;
    } else {
      h = (r - g) / delta + 4;
    }
    h *= 60;
    if (h < 0) h += 360;
  }
  const double p = percent / 100.0;
  double v = 0;
  // A positive percent raises v towards 1 and thins the saturation by the same share: 50 on FF0000
  // gives s 0.5 and v 1, hence FF8080. Zero or less only scales v, so -100 gives black.
  if (p > 0) {
    s *= 1 - p;
    v = p + (1 - p) * max;
  } else {
    v = (p + 1) * max;
  }
  double red = v, green = v, blue = v;
  if (s != 0) {
    const double hh = h == 360 ? 0 : h / 60;
    const int i = static_cast<int>(std::floor(hh));
    const double f = hh - i;
    const double pp = (1 - s) * v, q = (1 - s * f) * v, t = (1 - (1 - f) * s) * v;
    switch (i) {
      case 0: red = v, green = t, blue = pp; break;
      case 1: red = q, green = v, blue = pp; break;
      case 2: red = pp, green = v, blue = t; break;
      case 3: red = pp, green = q, blue = v; break;
      case 4: red = t, green = pp, blue = v; break;
      default: red = v, green = pp, blue = q; break;
    }
  }
  const auto channel = [](double c) { return static_cast<int>(std::clamp(c, 0.0, 1.0) * 255 + 0.5); };
  return Hex(channel(red), channel(green), channel(blue));
}

}  // namespace

std::string WordShapeColor::Brightened(std::string_view color, double amount) {
  if (amount == 0 || !std::isfinite(amount)) return std::string(color);
  const auto rgb = Channels(color);
  if (!rgb) return std::string(color);
  if (amount > 1 || amount < -1) {
    // Takes the offset of LuminanceMarker off again: 1050 gives 50, -1030 gives -30. The clamp
    // keeps the cast within the range of int32.
    const double percent = std::nearbyint(amount > 0 ? amount - 1000 : amount + 1000);
    return LuminanceOf(*rgb, static_cast<std::int32_t>(std::clamp(percent, -1e9, 1e9)));
  }
  int out[3];
  for (int k = 0; k < 3; ++k) {
    const double c = (*rgb)[static_cast<std::size_t>(k)];
    // With 0.5 a channel of 100 becomes 127.5 + 50, cut to 177; with -0.5 it becomes 50. The cast
    // truncates, while LuminanceOf rounds.
    const double v = amount >= 0 ? amount * 255 + c * (1 - amount) : (amount + 1) * c;
    out[k] = static_cast<int>(std::clamp(v, 0.0, 255.0));
  }
  return Hex(out[0], out[1], out[2]);
}

double WordShapeColor::LuminanceMarker(std::int32_t percent) {
  // The magnitude is at least 1000 for every percent, 0 included (-1000), so a marker cannot fall
  // into the -1..1 range of plain amounts.
  return percent < 1 ? percent - 1000.0 : percent + 1000.0;
}

std::string WordShapeColor::Luminance(std::string_view color, std::int32_t percent) {
  const auto rgb = Channels(color);
  if (!rgb) return std::string(color);
  return LuminanceOf(*rgb, percent);
}

}  // namespace orv::viewer
