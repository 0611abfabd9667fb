#pragma once
// The draw:enhanced-geometry of a custom shape as input of the shared custom-shape engine: the enhanced path, its
// equations, view box, sub-views, stretch points, text areas and modifiers, completed from the OfficeArt preset
// of the draw:type; plus the settings the engine does not use (mirroring, fontwork). Nothing is evaluated here;
// the engine does that. The 3D extrusion is read here too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/odt/shapes/odt_extrusion.h"
#include "viewer/officeart/word_custom_shape_engine.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {

class WordXmlElement;

class OdtEnhancedGeometry {
 public:
  std::optional<std::string> Type{};
  bool MirrorHorizontal = false;
  bool MirrorVertical = false;
  bool TextPath = false;
  std::string TextPathMode = "normal";
  bool TextPathScaleShape = false;
  bool TextPathSameLetterHeights = false;
  double TextRotateAngle = 0;
  // Set when draw:extrusion is "true".
  std::optional<OdtExtrusion> Extrusion{};
  // The OfficeArt rectangle: drawn as a plain rectangle of the frame, nothing else is read.
  bool PlainRectangle = false;
  // None for a missing geometry element or a plain rectangle.
  std::shared_ptr<WordCustomShapeEngine> Engine{};
  // A named type without an OfficeArt row whose file gives no path (as other producers write them): the
  // DrawingML preset of the type at the frame's size, mirrored, with the modifiers where both mean the same; the
  // frame's box for a type that no preset draws. Drawn instead of the engine's paths.
  std::optional<WordOfficeArtPresetOutline> Preset{};

  // The geometry element (or none) of a shape whose frame is width x height points; filled and stroked are the
  // style's.
  static OdtEnhancedGeometry Read(const WordXmlElement* element, double width, double height, bool filled,
                                  bool stroked);

  // Equation name to its position in the equation list (a repeated name maps to its last position).
  using EquationIndex = std::unordered_map<std::string, std::int32_t>;

  struct PathData {
    std::vector<WordShapeParameter> Parameters{};
    std::vector<WordPathSegment> Segments{};
  };

  // A draw:enhanced-path; reading stops at the first parameter that cannot be read. The type only matters for
  // the four OfficeArt arc types whose first group holds two arcs.
  static PathData Path(std::string_view text, std::optional<std::string_view> type, const EquationIndex& equations);
  // One parameter at the position, then the spaces and commas after it; none when it cannot be read.
  static std::optional<WordShapeParameter> NextParameter(std::string_view text, std::size_t& position,
                                                         const EquationIndex& equations);
};

}  // namespace orv::viewer
