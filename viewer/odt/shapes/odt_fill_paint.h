#pragma once
// Paint servers of drawing fills: ODF gradients, transparency gradients and hatches as inline SVG definitions
// (linear and radial gradients, luminance masks, patterns) plus the value of a path's fill attribute. Two-colour
// linear, axial and radial gradients without a step count are smooth SVG gradients; every other gradient is drawn
// as flat colour bands. Every definition is named by a prefix and the stable hash of its own markup, so equal
// definitions share one id. Also the percentage and angle readers the shape code shares.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/odt/shapes/odt_color.h"
#include "viewer/officeart/word_rect.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordXmlElement;

class OdtFillPaint {
 public:
  // One colour stop; in a transparency gradient the three channels hold the same opacity level.
  struct Stop {
    double Offset = 0;
    double R = 0;
    double G = 0;
    double B = 0;
    bool operator==(const Stop&) const = default;
    std::string ToString() const;
  };

  struct GradientModel {
    std::string Style = "linear";
    std::vector<Stop> Stops{};  // sorted by offset
    double Angle = 0;           // radians
    double Border = 0;          // 0..1
    double CenterX = 0;         // fractions of the box
    double CenterY = 0;
    std::int32_t Steps = 0;  // 0 = as many bands as the colours need
    bool operator==(const GradientModel&) const = default;
  };

  struct Breakpoint {
    double Offset = 0;
    OdtColor Color{};
    bool operator==(const Breakpoint&) const = default;
  };

  // Definitions markup and the value of the fill attribute.
  struct Paint {
    std::string Definitions{};
    std::string Fill{};
  };

  using ColorFunction = std::function<OdtColor(const OdtColor&)>;

  // A number with an optional trailing "%", divided by 100 (50 and 50% both give 0.5).
  static std::optional<double> Percent(std::optional<std::string_view> text);
  // Tenths of a degree in 0 <= a < 3600. Units deg, grad and rad; a bare number is tenths when
  // `unitlessMeansTenths`, else degrees; another unit or unreadable text gives 0.
  static double TenthDegrees(std::optional<std::string_view> text, bool unitlessMeansTenths);

  // A draw:gradient or draw:opacity element (transparency) as a model; none for no element.
  static std::optional<GradientModel> Gradient(const WordXmlElement* element, bool transparency,
                                               bool angleIsTenths, std::int32_t steps);
  // The colours actually drawn, each passed through the colour function; flat bands unless smooth.
  static std::vector<Breakpoint> Breakpoints(const GradientModel& model, const ColorFunction& color, bool smooth);
  // Bands between two stops: at most 128 (a full channel swing), fewer when a count is requested; at least 1.
  static std::int32_t StepCount(std::int32_t requested, const Stop& a, const Stop& b);
  static bool IsDrawnSmooth(const GradientModel& model);
  // Same geometry and stop offsets (colours not compared).
  static bool HasSameDefinition(const GradientModel& a, const GradientModel& b);
  static std::string Css(const OdtColor& color);
  static std::int32_t Byte(double value);
  // The margin around the box that paint servers cover.
  static double Reach(double width, double height);

  static Paint GradientPaint(const GradientModel& model, const GradientModel* transparency, const WordRect& box,
                             const ColorFunction& color, bool fillOpacityBelowOne, bool solid);
  // style "single", "double" or "triple"; angle in radians.
  static Paint HatchPaint(std::string_view style, const OdtColor& color, double distance, double angle,
                          std::optional<OdtColor> background, const GradientModel* transparency, const WordRect& box,
                          const ColorFunction& colorFunction);
  // The luminance mask of a transparency gradient.
  static WordShapeMask Mask(const GradientModel& transparency, const WordRect& box);
  // The content in a pattern tile large enough never to repeat, under the transparency mask when there is one.
  static Paint Pattern(std::string defs, const std::string& content, const GradientModel* transparency,
                       const WordRect& box, bool smoothMask);
  // The markup that paints the box with the gradient; the definitions it needs are appended to defs.
  static std::string GradientContent(const GradientModel& model, const WordRect& box, const ColorFunction& color,
                                     std::string& defs, bool smooth);
};

}  // namespace orv::viewer
