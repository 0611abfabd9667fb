#pragma once
// Routing of drawing connectors between the glue points of the shapes at their ends: "standard" right-angled
// tracks that go round the shapes, "lines" (three straight pieces), "line" (one) and "curve" (the standard track
// as cubic curves), with the line-skew offsets of the connector. Also the glue-point geometry the connected-shape
// table shares: the four standard glue points of a rectangle, a shape's own glue points and the escape directions
// of a point on a rectangle. Routing works in hundredths of a millimetre as 64-bit integers; points in and out.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

// The directions in which a connector may leave a glue point: a bit set.
enum class OdtGlueEscape : std::uint8_t {
  Smart = 0,
  Left = 1,
  Right = 2,
  Horizontal = 3,
  Top = 4,
  Bottom = 8,
  Vertical = 12,
  All = 255,
};

// A glue point in page coordinates (points).
struct OdtConnectorGluePoint {
  double X = 0;
  double Y = 0;
  OdtGlueEscape Escape = OdtGlueEscape::Smart;  // any stored byte is kept
  bool operator==(const OdtConnectorGluePoint&) const = default;
};

struct OdtSnapRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const OdtSnapRect&) const = default;
};

// One end of a connector as routing receives it. GlueIndex below 0: the best of the four standard glue points;
// 0..3 a standard one; 4 and above one of the shape's own, given in CustomGlue. No BoundRect: the snap rectangle.
struct OdtConnectorEnd {
  OdtSnapRect SnapRect{};
  std::int32_t GlueIndex = -1;
  std::optional<OdtConnectorGluePoint> CustomGlue{};
  std::optional<OdtSnapRect> BoundRect{};
  bool operator==(const OdtConnectorEnd&) const = default;
};

class OdtConnectorRoute {
 public:
  struct LP {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    bool operator==(const LP&) const = default;
  };

  // Inclusive: a rectangle 1000 wide spans Left to Left + 999.
  struct LR {
    std::int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    static LR FromPointSize(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
    LP Center() const { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
    bool operator==(const LR&) const = default;
  };

  struct Connection {
    std::int32_t GlueId = 0;
    bool IsConnected = false;
    bool BestGlue = false;
    OdtGlueEscape CustomEscape = OdtGlueEscape::Smart;
    LR SnapRect{};
    LR BoundRect{};
    LP CustomPoint{};
  };

  // Flags: 0 a plain point, 2 a control point of a cubic curve, 3 the smooth joint between two curves.
  struct Track {
    std::vector<LP> Points{};
    std::vector<std::uint8_t> Flags{};
    void AdjustX(std::size_t index, std::int64_t amount) { Points[index].X += amount; }
    void AdjustY(std::size_t index, std::int64_t amount) { Points[index].Y += amount; }
    bool operator==(const Track&) const = default;
  };

  static constexpr std::int32_t kNoMiddleLine = 65535;

  // The shape of one track and the offsets the line-skew values put on its segments. Line kinds: 0 start line 2,
  // 1 start line 3, 2 end line 2, 3 end line 3, 4 the middle line.
  struct EdgeInfo {
    std::int64_t StartAngle = 0;
    std::int64_t EndAngle = 0;
    std::int32_t StartLines = 0;
    std::int32_t EndLines = 0;
    std::int32_t MiddleLine = kNoMiddleLine;
    std::array<LP, 5> Offsets{};

    LP OffsetPoint(int kind) const { return Offsets[kind > 3 ? 4 : kind]; }
    std::int64_t PolyIndex(int kind, std::int64_t count) const;
    bool IsHorizontalLine(int kind, std::int64_t count) const;
    bool SetLineOffset(int kind, std::int64_t count, std::int64_t value);
    bool operator==(const EdgeInfo&) const = default;
  };

  // Points to hundredths of a millimetre, rounded half away from zero; at or above 2^63 the largest value, NaN 0.
  static std::int64_t ToHundredthMm(double points);
  static double ToPoints(std::int64_t hundredths);

  // One open subpath from start to end. kind is the draw:type value ("standard" when none or unknown).
  static std::vector<WordShapeSubpath> Route(std::optional<std::string_view> kind, WordPoint start, WordPoint end,
                                             const std::vector<double>& skews, const OdtConnectorEnd* startEnd,
                                             const OdtConnectorEnd* endEnd);
  // The start point of the first subpath, or the end of the last one. IndexOutOfRangeError for no subpath.
  static WordPoint EndOf(const std::vector<WordShapeSubpath>& subpaths, bool start);

  static Connection MakeConnection(const OdtConnectorEnd* end);
  static std::pair<std::uint8_t, LP> TakeGluePoint(const Connection& connection, std::int32_t index);
  // The best of the candidates for every pair of glue points and escape angles; IndexOutOfRangeError for an
  // empty track. kind: 0 standard, 1 lines, 2 line, 3 curve.
  static Track CalcEdgeTrack(int kind, const Track& track, Connection& start, Connection& end, EdgeInfo& info);
  static Track CalcEdgeTrack(int kind, LP start, std::int64_t startAngle, LR startBound, LR startWide, LP end,
                             std::int64_t endAngle, LR endBound, LR endWide, std::uint64_t& quality,
                             EdgeInfo& info);
  static std::vector<LP> CalcObjToCenter(LP point, std::int64_t angle, LR wide, LP meeting);
  static void SetAttrToEdgeInfo(int kind, const std::array<std::int64_t, 3>& skews, EdgeInfo& info,
                                const Track& track);
  static void ApplyOffset(const EdgeInfo& info, Track& track, int kind, bool apply);
  // a × b / c rounded half away from zero, exactly; 2147483647 for c = 0.
  static std::int64_t BigMulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

  // Glue-point geometry.
  static OdtConnectorGluePoint VertexGluePoint(const OdtSnapRect& rect, std::int32_t index);
  static LP VertexGluePointHmm(const LR& rect, std::int32_t index);
  // x and y in hundredths of a millimetre from the draw:align reference, or in 1/10000 of the extent from the
  // centre when there is no valid align.
  static OdtConnectorGluePoint UserGluePoint(const OdtSnapRect& rect, std::int64_t x, std::int64_t y,
                                             std::optional<std::string_view> align, OdtGlueEscape escape);
  static OdtGlueEscape CalcEscAngle(const LR& rect, LP point);
};

}  // namespace orv::viewer
