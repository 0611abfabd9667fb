#pragma once
// The custom-shape engine: a shape's coordinates (plain values, guide formulas, adjust values, box edges) and path
// commands (lines, curves, arcs, quadrants, angle ellipses, fill and stroke switches, luminance steps) made into
// the paths of the shape model, and its text rectangle. It works in 1/100 mm and answers in points. OpenDocument
// enhanced geometry, OfficeArt presets and binary Word custom geometry all draw through it. Nothing throws:
// commands stop when their points run out.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/officeart/word_rect.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordCustomShapeEquations;

enum class WordShapeParameterKind : std::uint8_t {
  Normal = 0,
  Equation = 1,    // the equation source at (int)Value
  Adjustment = 2,  // the adjust value at (int)Value
  Left = 3,        // 0
  Top = 4,         // 0
  Right = 5,       // the current path width
  Bottom = 6,      // the current path height
  Other = 7,       // 0
};

struct WordShapeParameter {
  WordShapeParameterKind Kind = WordShapeParameterKind::Normal;
  double Value = 0;
  bool IsInteger = false;

  bool operator==(const WordShapeParameter&) const = default;
};

enum class WordPathCommand : std::uint8_t {
  MoveTo = 0,
  LineTo = 1,
  CurveTo = 2,
  CloseSubpath = 3,
  EndSubpath = 4,
  NoFill = 5,
  NoStroke = 6,
  AngleEllipseTo = 7,
  AngleEllipse = 8,
  ArcTo = 9,
  Arc = 10,
  ClockwiseArcTo = 11,
  ClockwiseArc = 12,
  EllipticalQuadrantX = 13,
  EllipticalQuadrantY = 14,
  QuadraticCurveTo = 15,
  ArcAngleTo = 16,
  Darken = 17,
  DarkenLess = 18,
  Lighten = 19,
  LightenLess = 20,
  Unknown = 21,
};

// A command and how often it repeats, each repetition consuming its points.
struct WordPathSegment {
  WordPathCommand Command = WordPathCommand::Unknown;
  std::int32_t Count = 0;

  bool operator==(const WordPathSegment&) const = default;
};

struct WordShapeViewSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;

  bool operator==(const WordShapeViewSize&) const = default;
};

class WordCustomShapeEngine {
 public:
  using Points = std::vector<WordPoint>;

  WordCustomShapeEngine();
  ~WordCustomShapeEngine();
  // The equation source may point into the engine's own formula table: an engine stays where it was made.
  WordCustomShapeEngine(const WordCustomShapeEngine&) = delete;
  WordCustomShapeEngine& operator=(const WordCustomShapeEngine&) = delete;

  // Inputs.
  std::vector<WordShapeParameter> Coordinates{};  // in pairs: x at 2i, y at 2i + 1
  std::vector<WordPathSegment> PathSegments{};
  std::vector<WordShapeViewSize> SubViewSizes{};  // by path number
  std::vector<double> AdjustValues{};
  std::function<double(std::int32_t)> EquationSource{};  // empty = 0 for every index
  std::vector<WordShapeParameter> TextFrames{};          // left, top, right, bottom each
  double LogicalWidth = 0;                               // 1/100 mm
  double LogicalHeight = 0;
  std::int32_t ViewLeft = 0;
  std::int32_t ViewTop = 0;
  std::int32_t ViewWidth = 21600;
  std::int32_t ViewHeight = 21600;
  std::uint32_t ColorData = 0;
  bool HasFill = true;
  bool HasStroke = true;
  bool IsOoxml = false;
  std::uint8_t EllipseMode = 0;  // 0 OpenDocument angles, 1 whole ellipses, 2 OfficeArt start and swing
  bool AnglesInDegrees = false;
  bool SeparateFillAndStroke = false;
  bool UseCommandLuminance = false;
  bool FlipHorizontal = false;
  bool FlipVertical = false;
  std::optional<std::int32_t> StretchX{};
  std::optional<std::int32_t> StretchY{};

  // The paths in points, or none for fewer than 2 coordinate values.
  std::optional<std::vector<WordShapePath>> Build();
  // The first text frame in points inside the box; none for fewer than four values or an empty area.
  std::optional<WordRect> TextRect();

  double Keyword(std::u16string_view name) const;
  // The keyword at an index of WordCustomShapeFormula::Keywords.
  double KeywordAt(std::int32_t index) const;
  double AdjustValue(std::int32_t index) const;
  double Equation(std::int32_t index) const { return EquationSource ? EquationSource(index) : 0; }
  // 2 for names beginning "mso", 1 for the types drawn as whole ellipses, else 0.
  static std::uint8_t EllipseModeOf(std::optional<std::u16string_view> typeName);
  // Keeps a formula table alive as long as the engine (WordCustomShapeEquations::Install).
  void Own(std::unique_ptr<WordCustomShapeEquations> equations);

  // Curve geometry: ellipses, arcs and quadrants as polylines, y down, angles in radians unless said otherwise.
  static Points EllipseSegment(WordPoint centre, double rx, double ry, double t0, double t1);
  static double Normalized(double degrees);
  static double CircleAngle(double rx, double ry, double degrees);
  Points AngleEllipse(WordPoint centre, double sx, double sy, double rx, double ry, double angle1,
                      double angle2) const;
  static Points Arc(double left, double top, double right, double bottom, WordPoint start, WordPoint end);
  static Points Quadrant(WordPoint previous, WordPoint next, bool xFirst);
  static Points ArcAngle(double wr, double hr, double startDegrees, double swingDegrees);
  static WordPoint Truncated(WordPoint p);
  static void RemoveDoublePoints(Points& points);

  // Derived per path (public for tests).
  std::int32_t PathWidth() const { return path_width_; }
  std::int32_t PathHeight() const { return path_height_; }
  double ScaleX() const { return scale_x_; }
  double ScaleY() const { return scale_y_; }
  double StretchFactorX() const { return stretch_factor_x_; }
  double StretchFactorY() const { return stretch_factor_y_; }
  void SetPathSize(std::int32_t pathNumber);
  // In percent, for the n-th filled path.
  std::int32_t LuminanceChange(std::int32_t n) const;

 private:
  struct PathPoint {
    double X = 0, Y = 0;
    double C1X = 0, C1Y = 0, C2X = 0, C2Y = 0;
    bool Curve = false;
  };
  struct PathObject {
    std::vector<std::vector<PathPoint>> Figures;
    std::vector<bool> ClosedFlags;
    double Luminance = 0;
    bool Filled = false, Stroked = false, Open = false, FillOnlyCopy = false;
  };
  double Parameter(const WordShapeParameter& p, bool xCheck, bool yCheck) const;
  WordPoint Point(std::size_t index, bool scale, bool stretchCheck) const;
  void CreateSubPath(std::size_t& pointIndex, std::size_t& segmentIndex, std::vector<PathObject>& out,
                     std::int32_t pathNumber);

  std::int32_t path_width_ = 21600;
  std::int32_t path_height_ = 21600;
  double scale_x_ = 0;
  double scale_y_ = 0;
  double stretch_factor_x_ = 1;
  double stretch_factor_y_ = 1;
  std::unique_ptr<WordCustomShapeEquations> equations_;
};

}  // namespace orv::viewer
