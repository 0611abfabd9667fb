#pragma once
// Draws the OfficeArt shape types that have no geometry row of their own from the matching DrawingML preset
// or text warp, at the frame's size with the adjust values given (the preset's defaults for the others).
// Installed once at start.
#include <optional>
#include <span>
#include <string_view>

#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {

class DocxPresetFallback {
 public:
  // The preset (or, failing that, the text warp) of that name at width × height points; none for any other name.
  static std::optional<WordOfficeArtPresetOutline> Outline(std::string_view preset_name, double width_pt,
                                                           double height_pt,
                                                           std::span<const WordPresetGuide> guides = {});
  // Puts Outline into WordOfficeArtGeometry's fallback slot; call before any document opens.
  static void Install();
};

}  // namespace orv::viewer
