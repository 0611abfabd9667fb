#pragma once
// DrawingML geometry: a preset (prstGeom, drawn from the embedded ECMA-376 preset definitions) or a custom
// geometry (custGeom) turned into the shape model's paths in points, with the text rectangle. Nothing of a
// preset is coded by hand: guides, text rectangles and paths all come from the definition file and are
// evaluated here. The process-wide tables are built once and read without a lock afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

// Preset definitions by name, each a namespace-free element. Built from the bytes of a definitions file; a
// table built with no resource fails every lookup with an InvalidOperationError naming the file.
class DocxPresetTable {
 public:
  // root_name is the expected root element ("presetShapeDefinitons", "presetTextWarpDefinitions"); it only
  // names the file in the failure message when the resource is missing.
  static DocxPresetTable Build(std::optional<std::span<const std::uint8_t>> resource, std::string_view file_name);

  DocxPresetTable(DocxPresetTable&&) noexcept = default;
  DocxPresetTable& operator=(DocxPresetTable&&) noexcept = default;

  // The definition, or null for an unknown name; throws when the table has no resource.
  const WordXmlElement* Find(std::string_view name) const;
  std::vector<std::string_view> Names() const;
  bool HasResource() const { return document_.has_value(); }

 private:
  DocxPresetTable() = default;
  std::string file_name_;
  std::optional<WordXmlDocument> document_;
  std::map<std::string, const WordXmlElement*, std::less<>> entries_;
};

struct DocxTextRectangle {
  bool Given = false;
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;

  bool operator==(const DocxTextRectangle&) const = default;
};

class DocxShapeGeometry {
 public:
  // The embedded tables, built on first use.
  static const DocxPresetTable& LoadPresets();
  static const DocxPresetTable& LoadTextWarps();
  // The bytes compiled into the program.
  static std::span<const std::uint8_t> PresetShapeResource();
  static std::span<const std::uint8_t> TextWarpResource();

  // The preset's definition; none for none or an unknown name.
  static const WordXmlElement* Preset(std::optional<std::string_view> name);

  // The paths of a prstGeom (from presets) or of any other element read as a custom geometry; none when the
  // geometry gives no path. Extents not above 0 become the size × 12700.
  static std::optional<std::vector<WordShapePath>> Paths(const WordXmlElement& geometry, double width, double height,
                                                         double extent_x, double extent_y,
                                                         DocxTextRectangle& text_rectangle);
  static std::optional<std::vector<WordShapePath>> Paths(const WordXmlElement& geometry, double width, double height,
                                                         double extent_x, double extent_y,
                                                         DocxTextRectangle& text_rectangle,
                                                         const DocxPresetTable& presets);
  // The paths of a definition element itself (a preset, a text warp or a custom geometry) with adjust values.
  static std::optional<std::vector<WordShapePath>> DefinitionPaths(
      const WordXmlElement& definition, const WordXmlElement* own_adjust_list, double width, double height,
      double extent_x, double extent_y, DocxTextRectangle& text_rectangle);
  // The same with the adjust values given as numbers by guide name.
  static std::optional<std::vector<WordShapePath>> DefinitionPaths(
      const WordXmlElement& definition, std::span<const WordPresetGuide> own_guides, double width, double height,
      double extent_x, double extent_y, DocxTextRectangle& text_rectangle);

  // The attribute as an invariant number; 0 when missing or unreadable.
  static double Attribute(const WordXmlElement& element, std::string_view name);
  static void Scale(WordShapeSubpath& subpath, double sx, double sy);

  class Guides {
   public:
    Guides(double width, double height) : width_(width), height_(height) {}
    double Value(std::optional<std::string_view> token) const;
    double Evaluate(std::string_view formula) const;
    void Set(std::string_view name, double value);

   private:
    double width_;
    double height_;
    std::map<std::string, double, std::less<>> values_;
  };

  class PolygonBuilder {
   public:
    explicit PolygonBuilder(std::vector<WordShapeSubpath>& subpaths) : subpaths_(subpaths) {}
    void Begin(double x, double y);
    void Line(double x, double y);
    void Cubic(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void Quadratic(double cx, double cy, double x, double y);
    // Angles in degrees, clockwise on the page.
    void Arc(double wr, double hr, double start_degrees, double swing_degrees);
    void Close();
    void Finish();
    bool HasCurrent() const { return current_.has_value(); }

   private:
    std::vector<WordShapeSubpath>& subpaths_;
    std::optional<WordShapeSubpath> current_;
    double x_ = 0;
    double y_ = 0;
  };

 private:
  // remembered: the shape's own adjust formulas by guide name.
  static std::optional<std::vector<WordShapePath>> PathsWithGuides(
      const WordXmlElement& definition, const std::vector<std::pair<std::string, std::string>>& remembered,
      double width, double height, double extent_x, double extent_y, DocxTextRectangle& text_rectangle);
};

}  // namespace orv::viewer
