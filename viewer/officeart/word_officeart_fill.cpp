/*
 * Turns gathered OfficeArt fill properties into the fill fields of a WordShape. Apply picks a
 * route by fill type: a solid colour or a picture is stored directly, while Gradient, ShadeCentre
 * and Pattern build SVG markup, hash it into an id and hand the finished definition to SetPaint
 * with a fallback colour. DibPixels is a separate, earlier step: it unpacks a bitmap into the
 * byte-per-pixel layout that Pattern reads from PatternBits. No state is kept between calls; the
 * shape passed in carries the result.
 */
#include "viewer/officeart/word_officeart_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "viewer/html/word_html_text.h"
#include "viewer/officeart/word_shape_text.h"

namespace orv::viewer {
namespace {

using WordShapeText::AppendNumber;

// A colour tied to its opacity, so that swapping the two ends of a gradient moves both together.
struct Paint {
  std::string Color;
  double Opacity;
};

// Only elements 2 and 3 of the array, the width and height, are read; the origin flag writes a
// literal 0, 0. The markup goes in unescaped, so callers must have encoded the colours in it.
void AppendPatternDefinition(std::string& out, std::string_view id, double x_y_w_h[4], bool origin,
                             std::string_view markup) {
  out += "<pattern id=\"";
  out += id;
  out += "\" patternUnits=\"userSpaceOnUse\" ";
  if (origin) out += "x=\"0\" y=\"0\" ";
  out += "width=\"";
  AppendNumber(out, x_y_w_h[2]);
  out += "\" height=\"";
  AppendNumber(out, x_y_w_h[3]);
  out += "\">";
  out += markup;
  out += "</pattern>";
}

// The painted fill: definitions, their url() paint and the plain fallback colour.
void SetPaint(WordShape& shape, std::string definitions, const std::string& id, std::string fallback) {
  shape.Definitions = std::move(definitions);
  shape.FillPaint = "url(#" + id + ")";
  shape.FillColor = std::move(fallback);
}

void AppendRect(std::string& out, double x, double y, double w, double h, std::string_view color) {
  out += "<rect x=\"";
  AppendNumber(out, x);
  out += "\" y=\"";
  AppendNumber(out, y);
  out += "\" width=\"";
  AppendNumber(out, w);
  out += "\" height=\"";
  AppendNumber(out, h);
  out += "\" fill=\"";
  WordHtmlText::AppendEncoded(out, color);
  out += "\"/>";
}

// The caller must have checked that four bytes exist at this offset. The bytes are joined as
// unsigned because shifting a high byte into the sign bit of an int is best avoided; the cast at
// the end restores the sign.
std::int32_t Int32At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(b[at + 3]) << 24);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Callers hash the markup before the id is put into it, so the id depends on content alone and
// equal content gets an equal id.
std::string WordOfficeArtFill::Id(std::string_view prefix, std::string_view text) {
  std::string id(prefix);
  id += WordShapeText::StableHash(text);
  return id;
}

std::array<int, 3> WordOfficeArtFill::Rgb(std::string_view color) {
  std::array<int, 3> rgb{0, 0, 0};
  if (color.size() != 7 || color[0] != '#') return rgb;
  for (std::size_t k = 0; k < 3; ++k) {
    const int hi = HexDigit(color[1 + 2 * k]), lo = HexDigit(color[2 + 2 * k]);
    // One bad digit discards the channels already read, so the result is never a half-parsed
    // colour.
    if (hi < 0 || lo < 0) return {0, 0, 0};
    rgb[k] = hi * 16 + lo;
  }
  return rgb;
}

std::string WordOfficeArtFill::Mix(std::string_view a, std::string_view b, double t) {
  const std::array<int, 3> x = Rgb(a), y = Rgb(b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (std::size_t k = 0; k < 3; ++k) {
    double v = std::nearbyint(x[k] + (y[k] - x[k]) * t);
    // Written as a negation so that NaN, which fails every comparison, also becomes 0. Clamping
    // happens before the cast to int because converting an out-of-range double is undefined.
    if (!(v >= 0)) v = 0;
    const int c = static_cast<int>(std::min(v, 255.0));
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void WordOfficeArtFill::Apply(WordShape& shape, const WordOfficeArtFillProperties& p) {
  // Pattern is chosen only with bits and two positive sizes; otherwise type 1 is handled as a
  // picture fill below.
  const bool has_bits = !p.PatternBits.empty() && p.PatternWidth > 0 && p.PatternHeight > 0;
  switch (p.FillType) {
    case 0:
      shape.FillColor = p.Color;
      // Without a given opacity, the value already in the shape stays.
      if (p.HasOpacity) shape.FillOpacity = p.Opacity;
      return;
    case 1:
      if (has_bits) {
        Pattern(shape, p);
        return;
      }
      [[fallthrough]];
    case 2:
    case 3:
      // Cleared before the picture is looked at, so a picture fill without an id leaves the shape
      // with no fill colour.
      shape.FillColor.reset();
      if (p.PictureId) {
        // Only type 2 tiles, and only when both tile sizes are positive; otherwise the sizes are
        // stored as 0 and Tiled as false.
        const bool tiled = p.FillType == 2 && p.TileWidthPt > 0 && p.TileHeightPt > 0;
        shape.FillPictureId = p.PictureId;
        shape.PictureFill = WordShapePictureFill{.TileWidth = tiled ? p.TileWidthPt : 0,
                                                 .TileHeight = tiled ? p.TileHeightPt : 0,
                                                 .Opacity = p.HasOpacity ? p.Opacity : 1,
                                                 .Tiled = tiled};
      }
      return;
    case 9: shape.FillColor.reset(); return;
    case 5: ShadeCentre(shape, p); return;
    // Takes 4, 6, 7 and 8, and also any number not listed above.
    default: Gradient(shape, p); return;
  }
}

void WordOfficeArtFill::Gradient(WordShape& shape, const WordOfficeArtFillProperties& p) {
  const double w = std::max(0.01, shape.WidthPt), h = std::max(0.01, shape.HeightPt);
  // The 16.16 angle to two decimals, reduced into [0, 360) and rounded down to a tenth, in whole hundredths.
  std::int64_t hundredths = (static_cast<std::int64_t>(p.Angle) >> 16) * 100 +
                            ((static_cast<std::int64_t>(p.Angle) & 0xFFFF) * 100 >> 16);
  // The remainder keeps the sign of the dividend, so a negative angle needs one more turn: -45
  // degrees is -4500, then 31500, which gives 315.
  hundredths %= 36000;
  if (hundredths < 0) hundredths += 36000;
  const double theta = static_cast<double>(hundredths / 10) / 10;

  // Widened before taking the absolute value, since the lowest 32-bit number has no positive
  // counterpart in 32 bits.
  const std::int64_t focus = std::llabs(static_cast<std::int64_t>(p.Focus));
  const bool middle_band = focus >= 41 && focus <= 59;
  // The chained comparisons work as a parity: the colours swap when an odd number of the four
  // terms is true. Angle 0 and focus 0 give two true terms and no swap; the same with type 6 gives
  // three and swaps.
  const bool swap = (p.Angle >= 0) != (p.Focus <= 0) != middle_band != (p.FillType == 6);
  Paint first{p.Color, p.HasOpacity ? p.Opacity : 1};
  Paint second{p.BackColor, p.BackOpacity};
  if (swap) std::swap(first, second);
  const bool mid = middle_band && p.FillType != 6;

  const double radians = theta * std::numbers::pi / 180;
  const double c = std::cos(radians), s = std::sin(radians);
  double bw = w, bh = h;
  if (theta != 0) {
    // Width and height of the box that encloses the shape's box when turned by theta. For 100 x 50
    // at 90 degrees this gives 50 x 100.
    bw = std::fabs(c) * w + std::fabs(s) * h;
    bh = std::fabs(c) * h + std::fabs(s) * w;
  }

  if (p.FillType == 6) {
    // Half the shorter side, so the rings close in on the centre line of the longer one.
    const double g = std::min(bw, bh) / 2;
    std::string markup = "<rect width=\"";
    AppendNumber(markup, w);
    markup += "\" height=\"";
    AppendNumber(markup, h);
    markup += "\" fill=\"";
    WordHtmlText::AppendEncoded(markup, second.Color);
    markup += "\"/><g transform=\"rotate(";
    AppendNumber(markup, -theta);
    markup += ' ';
    AppendNumber(markup, w / 2);
    markup += ' ';
    AppendNumber(markup, h / 2);
    markup += ")\">";
    for (int i = 0; i < 64; ++i) {
      // The inset divides by 64 and the colour by 63: the last ring still has some size left and
      // reaches the first colour exactly. Rings are drawn from the outside in, each covering the
      // middle of the one before.
      const double q = i / 64.0 * g;
      AppendRect(markup, (w - bw) / 2 + q, (h - bh) / 2 + q, std::max(0.0, bw - 2 * q), std::max(0.0, bh - 2 * q),
                 Mix(second.Color, first.Color, i / 63.0));
    }
    markup += "</g>";
    const std::string id = Id("word-officeart-shade-", markup);
    double box[4] = {0, 0, w, h};
    std::string definitions;
    AppendPatternDefinition(definitions, id, box, true, markup);
    SetPaint(shape, std::move(definitions), id, second.Color);
    return;
  }

  // The gradient line runs through the box centre, half the turned height to each side. For 100 x
  // 50 at 90 degrees the half length is 50, so it goes from (0, 25) to (100, 25).
  const double l = bh / 2;
  std::string content = "x1=\"";
  AppendNumber(content, w / 2 - s * l);
  content += "\" y1=\"";
  AppendNumber(content, h / 2 - c * l);
  content += "\" x2=\"";
  AppendNumber(content, w / 2 + s * l);
  content += "\" y2=\"";
  AppendNumber(content, h / 2 + c * l);
  content += "\">";
  const auto stop = [&content](double offset, const Paint& paint) {
    content += "<stop offset=\"";
    AppendNumber(content, offset);
    content += "\" stop-color=\"";
    WordHtmlText::AppendEncoded(content, paint.Color);
    content += '"';
    if (paint.Opacity < 1) {
      content += " stop-opacity=\"";
      AppendNumber(content, paint.Opacity);
      content += '"';
    }
    content += "/>";
  };
  // With a middle band the first colour sits at both ends and the second at the centre; otherwise
  // the second one starts.
  if (mid) {
    stop(0, first);
    stop(0.5, second);
    stop(1, first);
  } else {
    stop(0, second);
    stop(1, first);
  }
  const std::string id = Id("word-officeart-gradient-", content);
  SetPaint(shape, "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" " + content +
                      "</linearGradient>",
           id, second.Color);
}

void WordOfficeArtFill::ShadeCentre(WordShape& shape, const WordOfficeArtFillProperties& p) {
  const double w = std::max(0.01, shape.WidthPt), h = std::max(0.01, shape.HeightPt);
  const double fx = p.ToRight / 65536.0, fy = p.ToBottom / 65536.0;
  const std::vector<WordOfficeArtShadeColor> colors =
      p.ShadeColors && !p.ShadeColors->empty()
          ? *p.ShadeColors
          : std::vector<WordOfficeArtShadeColor>{{p.BackColor, 0}, {p.Color, 1}};
  // Finds the nearest entries at or before t and after t, in whatever order the list holds them.
  // Until an entry matches, both colours are the first entry's, over the range 0 to 1.
  const auto color_at = [&colors](double t) {
    const std::string* lower = &colors.front().Color;
    const std::string* upper = lower;
    double a = 0, b = 1;
    for (const WordOfficeArtShadeColor& entry : colors) {
      if (a <= entry.Position && entry.Position <= t) {
        lower = &entry.Color;
        a = entry.Position;
      } else if (t < entry.Position && entry.Position <= b) {
        upper = &entry.Color;
        b = entry.Position;
      }
    }
    // Both bounds meet only at 1, when an entry sits there and t has reached it; the test avoids
    // dividing by zero.
    return b == a ? *lower : Mix(*lower, *upper, (t - a) / (b - a));
  };
  std::string markup;
  for (int i = 0; i <= 64; ++i) {
    const double t = i / 64.0;
    const double x = t * fx * w, y = t * fy * h;
    // Each edge moves in a straight line from the box side at t = 0 to the focus point at t = 1,
    // so the rectangle shrinks from the full box to nothing.
    const double right = w - t * (1 - fx) * w, bottom = h - t * (1 - fy) * h;
    AppendRect(markup, x, y, std::max(0.0, right - x), std::max(0.0, bottom - y), color_at(t));
  }
  const std::string id = Id("word-officeart-shade-", markup);
  double box[4] = {0, 0, w, h};
  std::string definitions;
  AppendPatternDefinition(definitions, id, box, true, markup);
  SetPaint(shape, std::move(definitions), id, color_at(0));
}

void WordOfficeArtFill::Pattern(WordShape& shape, const WordOfficeArtFillProperties& p) {
  const double mw = p.PatternWidth * 0.75, mh = p.PatternHeight * 0.75;
  std::string markup = "<rect width=\"";
  AppendNumber(markup, mw);
  markup += "\" height=\"";
  AppendNumber(markup, mh);
  markup += "\" fill=\"";
  WordHtmlText::AppendEncoded(markup, p.BackColor);
  markup += "\"/>";
  // Pattern can be called without Apply's checks, and a width of 0 would divide by zero below.
  if (p.PatternWidth > 0) {
    // Only the pixels the array holds: the work stays bounded by the reader's bytes whatever the sizes say.
    const std::size_t width = static_cast<std::size_t>(p.PatternWidth);
    const std::size_t count =
        std::min(p.PatternBits.size(), width * static_cast<std::size_t>(std::max(0, p.PatternHeight)));
    for (std::size_t k = 0; k < count; ++k) {
      if (!p.PatternBits[k]) continue;
      // The pixel number splits into column and row: with width 2, pixel 3 is column 1, row 1,
      // drawn at 0.75, 0.75.
      AppendRect(markup, static_cast<double>(k % width) * 0.75, static_cast<double>(k / width) * 0.75, 0.75, 0.75,
                 p.Color);
    }
  }
  const std::string id = Id("word-officeart-pattern-", markup);
  double box[4] = {0, 0, mw, mh};
  std::string definitions;
  AppendPatternDefinition(definitions, id, box, false, markup);
  SetPaint(shape, std::move(definitions), id, p.Color);
}

WordOfficeArtDibPixels WordOfficeArtFill::DibPixels(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 40) return {};
  const std::int64_t header = Int32At(bytes, 0);
  const std::int32_t width = Int32At(bytes, 4), height = Int32At(bytes, 8);
  const int bits = static_cast<std::int16_t>(bytes[14] | bytes[15] << 8);
  const std::int32_t compression = Int32At(bytes, 16);
  const auto used = static_cast<std::uint32_t>(Int32At(bytes, 32));  // a count: 2^31 is no negative number
  // The height limits are tested before std::abs further down, which could not represent the
  // negated lowest 32-bit value.
  if (header < 40 || width < 1 || width > 64 || height == 0 || height < -64 || height > 64 || compression != 0) {
    return {};
  }
  const bool palette = bits >= 1 && bits <= 8;
  if (!palette && bits != 24 && bits != 32) return {};
  // Every offset in 64 bits and checked against the length: counts come from the file.
  const std::int64_t entries = palette ? (used >= 1 ? std::int64_t{used} : std::int64_t{1} << bits) : 0;
  const std::int64_t data = header + entries * 4;
  // Rows are padded to whole groups of four bytes: 3 pixels of 24 bits are 72 bits, hence 12
  // bytes.
  const std::int64_t row_bytes = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
  const std::int64_t rows = std::abs(height);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The first test must come first: it keeps the remaining length in the second from going
  // negative.
  if (data > size || row_bytes * rows > size - data) return {};

  const auto lit = [&bytes](std::int64_t at) { return bytes[at] | bytes[at + 1] | bytes[at + 2]; };
  WordOfficeArtDibPixels result{true, std::vector<std::uint8_t>(static_cast<std::size_t>(width * rows)), width,
                                static_cast<std::int32_t>(rows)};
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t stored = height > 0 ? rows - 1 - r : r;
    const std::int64_t row = data + stored * row_bytes;
    for (std::int64_t x = 0; x < width; ++x) {
      bool on = false;
      if (palette) {
        // Packed from the most significant bit; a pixel of an odd width may run into the next byte of its row.
        const std::int64_t bit = x * bits, at = row + bit / 8;
        const int shift = static_cast<int>(bit % 8);
        int window = bytes[at] << 8;
        // The next byte is read only when the pixel really crosses into it, since the current byte
        // may be the last one in the buffer.
        if (shift + bits > 8) window |= bytes[at + 1];
        const int index = (window >> (16 - bits - shift)) & ((1 << bits) - 1);
        // An index beyond the palette takes the last entry, which keeps the read inside the
        // checked palette range.
        on = lit(header + std::min<std::int64_t>(index, entries - 1) * 4) != 0;
      } else {
        on = lit(row + x * (bits / 8)) != 0;
      }
      result.Pixels[static_cast<std::size_t>(r * width + x)] = on ? 1 : 0;
    }
  }
  return result;
}

}  // namespace orv::viewer
