#pragma once
// The fill and the outline of one DrawingML shape while its property layers are read (theme style, the shape's
// own spPr, a group's fill), and how the result lands in the WordShape. Markup is namespace-free.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class DocxTheme;

// Relationship id -> the picture reference the viewer fetches, or none.
using DocxPictureIdResolver = std::function<std::optional<std::string>(std::string_view)>;
// Relationship id -> the picture's width and height in points, or none; asked only for picture fills.
using DocxPictureSizeResolver = std::function<std::optional<std::pair<double, double>>(std::string_view)>;

// One fill layer's result; a value, shared freely. The picture element points into the markup being read.
struct DocxShapeFill {
  enum class FillKind : std::uint8_t { None = 0, Solid = 1, Gradient = 2, Pattern = 3, Picture = 4 };
  struct Stop {
    double Position = 0;  // 0..1
    DocxResolvedColor Color;
  };

  FillKind Kind = FillKind::None;
  DocxResolvedColor Color;
  std::vector<Stop> Stops;
  std::optional<std::string> PathKind;  // none for a linear gradient
  double FocusX = 0.5;
  double FocusY = 0.5;
  bool AngleGiven = false;
  double Angle = 0;  // degrees
  bool RotateGiven = false;
  bool Rotate = false;
  std::optional<std::string> PatternPreset;
  std::optional<DocxResolvedColor> Foreground;
  std::optional<DocxResolvedColor> Background;
  std::optional<std::string> PictureId;
  const WordXmlElement* PictureElement = nullptr;

  static const DocxShapeFill& Default();
  // The current fill with one layer applied; unchanged when the element yields nothing usable.
  static DocxShapeFill Apply(const DocxShapeFill& current, const WordXmlElement* element, const DocxTheme* theme,
                             std::optional<std::string_view> placeholder, const DocxShapeFill* group_fill);
  static void ApplyTo(const DocxShapeFill& fill, WordShape& shape, const DocxPictureIdResolver& ids,
                      const DocxPictureSizeResolver& sizes);
  // The layout of a picture fill in the shape's frame; size gives the picture's size in points, or none.
  static WordShapePictureFill PictureFill(const WordXmlElement& blip_fill, const WordShape& shape,
                                          const std::function<std::optional<std::pair<double, double>>()>& size);
};

// The outline, overwritten attribute by attribute by each layer.
struct DocxShapeLine {
  DocxShapeFill Fill = DocxShapeFill::Default();
  std::optional<std::string> Cap;
  std::optional<std::string> PresetDash;
  std::optional<std::vector<std::pair<double, double>>> CustomDash;
  std::optional<std::string> HeadType, HeadWidth, HeadLength;
  std::optional<std::string> TailType, TailWidth, TailLength;
  bool WidthGiven = false;
  double Width = 0;  // EMU

  static void Apply(DocxShapeLine& line, const WordXmlElement& outline, const DocxTheme* theme,
                    std::optional<std::string_view> placeholder);
  static void ApplyTo(const DocxShapeLine& line, WordShape& shape);
  // The dash array in line widths for a cap code (0 flat, 1 round, 2 square); none for a solid line.
  std::optional<std::vector<double>> Dash(std::int32_t cap) const;
  // "300%" and "300000" both give 3.
  static double DashPercent(std::optional<std::string_view> text);
  static WordLineEndStyle End(std::optional<std::string_view> type, std::optional<std::string_view> width,
                              std::optional<std::string_view> length);
};

}  // namespace orv::viewer
