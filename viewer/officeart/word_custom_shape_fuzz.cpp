// Feeds arbitrary bytes to custom-shape geometry, by the first byte: 0 formula texts (UTF-16) through Parse,
// ResolveNames and a formula table; 1 engine inputs of every kind (coordinates, commands with counts, sub-view
// sizes, stretch points, ellipse modes, adjust values, text frames) through Build and TextRect; 2 record
// vertices, segment words and guides through Custom; 3 a preset type with adjust values. Nothing may crash, and
// the points drawn stay bounded by the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/officeart/word_custom_shape_engine.h"
#include "viewer/officeart/word_custom_shape_formula.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace {

using namespace orv::viewer;

// Hands out the input piece by piece. Past the end it gives zero bytes, so a short input still
// fills a complete set of values and callers need no length checks.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Empty() const { return at_ >= bytes_.size(); }
  std::uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::int32_t Int() {
    std::uint32_t v = 0;
    // Bytes are gathered lowest first in an unsigned value, so that a high byte of 0x80 or more
    // does not shift into a sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  double Real() {
    // Mostly small integers, sometimes any bit pattern (NaN, infinities, huge values).
    if (Byte() & 1) return static_cast<std::int16_t>(Word());
    // The low half goes through an unsigned 32-bit type; a negative Int would otherwise extend its
    // sign and set the whole upper half.
    std::uint64_t v = static_cast<std::uint32_t>(Int());
    v |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(Int())) << 32;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  // From 0 to max, both included: with max 128, a byte of 200 gives 200 % 129 = 71. One byte is
  // read, so a max above 255 could not be reached.
  std::size_t Count(std::size_t max) { return Byte() % (max + 1); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Counts one start point per figure plus one per segment; a missing result counts as 0.
std::size_t PointCount(const std::optional<std::vector<WordShapePath>>& paths) {
  std::size_t n = 0;
  if (!paths) return 0;
  for (const auto& path : *paths) {
    for (const auto& figure : path.Subpaths) n += 1 + figure.Segments.size();
  }
  return n;
}

// Aborting is what makes the fuzzer report the input. The added 16 leaves room for tiny inputs:
// with size 0 up to 4800 points pass.
void Bounded(std::size_t points, std::size_t size) {
  // At most a few turns of an ellipse (about 260 points) per input point, and input points cost bytes.
  if (points > 300 * (size + 16)) std::abort();
}

void Formulas(std::span<const std::uint8_t> bytes) {
  // An odd last byte is dropped: 7 bytes make 3 code units.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // Split into formulas at U+000A, so that they refer to each other.
  std::vector<std::u16string> formulas;
  std::u16string current;
  // The names a and f2 lead to formulas 1 and 2, so cycles can arise, while big gives a reference
  // far beyond the table.
  const std::unordered_map<std::u16string, std::int32_t> names = {{u"a", 1}, {u"f2", 2}, {u"big", 2147483647}};
  for (const char16_t c : text) {
    if (c == u'\n') {
      formulas.push_back(WordCustomShapeFormula::ResolveNames(current, names));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last formula has no line feed behind it. Because of this push the table holds at least one
  // formula, even for an empty text.
  formulas.push_back(WordCustomShapeFormula::ResolveNames(current, names));
  for (const auto& f : formulas) (void)WordCustomShapeFormula::Parse(f);
  WordCustomShapeEngine engine;
  // 1e300 lets short formulas overflow: $2*$2 is infinite.
  engine.AdjustValues = {1, -2, 1e300};
  engine.LogicalWidth = 1000;
  // The table takes the vector by value, so formulas keeps its size for the loop below.
  WordCustomShapeEquations table(formulas, engine);
  // Starts one index before the table and ends one past it, to cover both out-of-range sides.
  for (std::int32_t i = -1; i <= static_cast<std::int32_t>(formulas.size()); ++i) (void)table.ValueOf(i);
}

// Fills the engine's inputs in a fixed reading order. Adding or moving a read shifts the meaning
// of the bytes behind it, so saved inputs would then exercise something else.
void Engine(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  WordCustomShapeEngine e;
  const std::size_t coordinates = r.Count(64);
  for (std::size_t i = 0; i < coordinates; ++i) {
    e.Coordinates.push_back({static_cast<WordShapeParameterKind>(r.Byte() % 9), r.Real(), (r.Byte() & 1) != 0});
  }
  const std::size_t segments = r.Count(32);
  for (std::size_t i = 0; i < segments; ++i) {
    const std::uint8_t b = r.Byte();
    // With the top bit clear, the count is the upper three bits, 0 to 3: 0x65 means command 5 with
    // count 3. With it set, the count is any 32-bit value, negative ones included.
    const std::int32_t count = b & 0x80 ? r.Int() : b >> 5;
    e.PathSegments.push_back({static_cast<WordPathCommand>((b & 0x1F) % 23), count});
  }
  const std::size_t views = r.Count(4);
  for (std::size_t i = 0; i < views; ++i) e.SubViewSizes.push_back({r.Int(), r.Int()});
  const std::size_t adjust = r.Count(10);
  for (std::size_t i = 0; i < adjust; ++i) e.AdjustValues.push_back(r.Real());
  const std::size_t frames = r.Count(8);
  for (std::size_t i = 0; i < frames; ++i) {
    e.TextFrames.push_back({static_cast<WordShapeParameterKind>(r.Byte() % 8), r.Real(), (r.Byte() & 1) != 0});
  }
  e.LogicalWidth = r.Real();
  e.LogicalHeight = r.Real();
  // Without this bit the view keeps the engine's defaults, so both the default and arbitrary
  // rectangles get tried.
  if (r.Byte() & 1) {
    e.ViewLeft = r.Int();
    e.ViewTop = r.Int();
    e.ViewWidth = r.Int();
    e.ViewHeight = r.Int();
  }
  const std::uint8_t flags = r.Byte();
  e.HasFill = flags & 1;
  e.HasStroke = flags & 2;
  e.IsOoxml = flags & 4;
  e.AnglesInDegrees = flags & 8;
  e.SeparateFillAndStroke = flags & 16;
  e.UseCommandLuminance = flags & 32;
  e.FlipHorizontal = flags & 64;
  e.FlipVertical = flags & 128;
  e.EllipseMode = r.Byte() % 4;
  e.ColorData = static_cast<std::uint32_t>(r.Int());
  if (r.Byte() & 1) e.StretchX = r.Int();
  if (r.Byte() & 1) e.StretchY = r.Int();
  std::vector<std::u16string> formulas;
  const std::size_t guides = r.Count(8);
  for (std::size_t i = 0; i < guides; ++i) {
    formulas.push_back(WordCustomShapeFormula::OfficeArtEquation(r.Word(), r.Int(), r.Int(), r.Int()));
  }
  // Must come before Build, so that references in the inputs find their formulas. The engine owns
  // the table, which therefore lives as long as e.
  WordCustomShapeEquations::Install(e, std::move(formulas));
  Bounded(PointCount(e.Build()), bytes.size());
  (void)e.TextRect();
}

void Custom(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  std::vector<std::int32_t> vertices(r.Count(128));
  // Mixes full 32-bit values with signed 16-bit ones, so that ordinary coordinates turn up often
  // beside extreme ones.
  for (auto& v : vertices) v = r.Byte() & 1 ? r.Int() : static_cast<std::int16_t>(r.Word());
  std::vector<std::uint16_t> words(r.Count(64));
  for (auto& w : words) w = r.Word();
  std::vector<std::int32_t> guides(r.Count(64));
  // Short values stay unsigned here, unlike the vertices: 0xA000 remains 40960 and is not turned
  // negative.
  for (auto& g : guides) g = r.Byte() & 1 ? r.Int() : r.Word();
  std::vector<std::optional<std::int32_t>> adjust(r.Count(12));
  for (auto& a : adjust) {
    // Entries skipped here stay empty, which differs from an adjust value of 0.
    if (r.Byte() & 1) a = r.Int();
  }
  // The four edges are read independently, so right may lie left of left, and bottom above top.
  const std::int32_t left = r.Int(), top = r.Int(), right = r.Int(), bottom = r.Int();
  const double width = r.Real(), height = r.Real();
  Bounded(PointCount(WordOfficeArtGeometry::Custom(vertices, words, guides, adjust, left, top, right, bottom, width,
                                                   height)),
          bytes.size());
}

void Preset(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const std::int32_t type = r.Byte() % 210;
  std::vector<std::optional<std::int32_t>> adjust(r.Count(10));
  for (auto& a : adjust) {
    if (r.Byte() & 1) a = r.Int();
  }
  const double width = r.Real(), height = r.Real();
  // A preset's geometry comes from its type rather than from input bytes, so the limit uses a
  // fixed size of 64: 300 * (64 + 16) = 24000 points.
  Bounded(PointCount(WordOfficeArtGeometry::Preset(type, width, height, adjust)), 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Formulas(rest); break;
    case 1: Engine(rest); break;
    case 2: Custom(rest); break;
    default: Preset(rest); break;
  }
  return 0;
}
