/*
 * Resolves a shape name to a drawable outline: the preset table is asked first, then the text
 * warps, and DocxShapeGeometry evaluates the definition found at the given size.
 */
#include "viewer/docx_html/docx_preset_fallback.h"

#include "viewer/docx_html/docx_shape_geometry.h"

namespace orv::viewer {

std::optional<WordOfficeArtPresetOutline> DocxPresetFallback::Outline(std::string_view preset_name, double width_pt,
                                                                      double height_pt,
                                                                      std::span<const WordPresetGuide> guides) {
  const WordXmlElement* definition = DocxShapeGeometry::LoadPresets().Find(preset_name);
  if (definition == nullptr) definition = DocxShapeGeometry::LoadTextWarps().Find(preset_name);
  if (definition == nullptr) return std::nullopt;
  DocxTextRectangle text;
  // Widths go in twice because guides are evaluated in EMU, 12700 to the point, while the paths
  // come back in points: 72 pt is 914400.
  auto paths = DocxShapeGeometry::DefinitionPaths(*definition, guides, width_pt, height_pt, width_pt * 12700,
                                                  height_pt * 12700, text);
  if (!paths) return std::nullopt;
  WordOfficeArtPresetOutline outline;
  outline.Paths = std::move(*paths);
  // Given stays false when the definition has no usable text box, and TextRect is then left unset.
  if (text.Given) outline.TextRect = WordRect{text.X, text.Y, text.Width, text.Height};
  return outline;
}

void DocxPresetFallback::Install() { WordOfficeArtGeometry::SetPresetFallback(&Outline); }

}  // namespace orv::viewer
