#pragma once
// RTF shapes drawn through the OfficeArt shape model: the tree of RtfShapePlacement records made into WordShape
// records and their texts (Collect), the colours, line, fill and text-box style of one shape, and the HTML of an
// outermost shape when it closes: a picture, a simple text box, or a drawing as inline SVG with its texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/html/word_picture_layout.h"
#include "viewer/officeart/word_officeart_fill.h"
#include "viewer/officeart/word_shape.h"
#include "viewer/rtf/rtf_shape_placement.h"

namespace orv::viewer {

class RtfShapeDrawing {
 public:
  // The block's id of a picture (shape pictures and fill pictures alike), or none; the renderer's own numbering.
  using PictureIdOf = std::function<std::optional<std::string>(const RtfPicture&)>;

  // How an outermost shape is written.
  enum class Form : std::uint8_t {
    Picture,  // a lone picture: hand PictureOf to the renderer's picture writing, nothing else
    TextBox,  // a plain box of text: AppendTextBox
    Drawing,  // everything else: AppendDrawing
  };

  // WordArt strings of the tree (children first) wrapped in their "word-art" span, in each TextHtml.
  static void WrapWordArt(RtfShapePlacement& placement);
  static Form FormOf(const RtfShapePlacement& placement);
  // The shape's picture sized by the shape's box and placed by the shape in the column.
  static RtfPicture PictureOf(const RtfShapePlacement& placement, double columnWidthPt, double columnLeftPt);
  // The text-box span holding TextHtml, placed in a column of the given width and left edge (points; 0 and -1
  // when not known).
  static void AppendTextBox(std::string& out, const RtfShapePlacement& placement, double columnWidthPt,
                            double columnLeftPt);
  // The frame, its SVG and the texts and pictures of the shapes.
  static void AppendDrawing(std::string& out, const RtfShapePlacement& placement, double columnWidthPt,
                            double columnLeftPt, const PictureIdOf& pictureIdOf);

  // The shapes of a placement in a box (points, relative to the outermost shape's box) and their texts' HTML.
  static void Collect(const RtfShapePlacement& placement, double x, double y, double w, double h,
                      std::vector<WordShape>& shapes, std::vector<std::string>& texts,
                      const PictureIdOf& pictureIdOf);
  static std::optional<std::string> FillColorCss(const RtfShapePlacement& placement);
  static std::optional<std::string> LineColorCss(const RtfShapePlacement& placement);
  static double LineWidthPt(const RtfShapePlacement& placement);
  // "#rrggbb" of an OfficeArt colour reference, resolved against the shape's own colours.
  static std::string Css(const RtfShapePlacement& placement, std::uint32_t color, std::int32_t property);
  static WordOfficeArtFillProperties FillOf(const RtfShapePlacement& placement, const PictureIdOf& pictureIdOf);
  // Fontwork of the WordArt string, or nothing drawn without one.
  static void TextEffect(WordShape& shape, const RtfShapePlacement& placement);
  static WordTextBoxStyle TextStyle(const RtfShapePlacement& placement);

  // The box size of the outermost shape in points.
  static double WidthPt(const RtfShapePlacement& placement);
  static double HeightPt(const RtfShapePlacement& placement);
};

}  // namespace orv::viewer
