#pragma once
// WordArt of DOCX drawings: a DrawingML text warp (bodyPr/prstTxWarp) mapped to its OfficeArt fontwork shape type
// (136..175) with its adjust values in OfficeArt units, the shape type and adjust values of a VML text path, and
// the fontwork layout of a shape. Stateless; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class DocxWordArt {
 public:
  static constexpr std::int32_t kFirstType = 136;
  static constexpr std::int32_t kLastType = 175;
  // The DrawingML preset of fontwork type kFirstType + i.
  static const std::array<std::string_view, 40>& PresetNames();

  struct TextWarp {
    bool Found = false;
    std::vector<std::optional<std::int32_t>> Adjust;  // one per avLst/gd; none lets the type's default apply
    std::int32_t Type = 0;
    std::vector<WordPresetGuide> Guides;  // the "val" entries as given, by guide name
  };
  // A namespace-free prstTxWarp element (or null).
  static TextWarp FromTextWarp(const WordXmlElement* warp);
  // The number text when given, else the reference's part after its last "_t"; a type in 136..175 or none.
  static std::optional<std::int32_t> VmlShapeType(std::optional<std::string_view> number,
                                                  std::optional<std::string_view> reference);
  // "10800,,5400" gives 10800, none, 5400.
  static std::vector<std::optional<std::int32_t>> VmlAdjust(std::optional<std::string_view> text);
  // The fontwork geometry of the type at the shape's size with the text laid along it; the shape stays as it was
  // when the type has no geometry. A given fill colour becomes the text's colour.
  static void Apply(WordShape& shape, std::int32_t type, std::span<const std::optional<std::int32_t>> adjust,
                    std::string_view text, std::optional<std::string_view> font_family,
                    std::optional<std::string_view> fill_color);
  // The same with the text warp's own DrawingML guides, which its preset takes as they are.
  static void ApplyTextWarp(WordShape& shape, std::int32_t type, std::span<const WordPresetGuide> guides,
                            std::string_view text, std::optional<std::string_view> font_family,
                            std::optional<std::string_view> fill_color);

  // Adjust values travel on the shape as doubles: NaN stands for an entry without value.
  static std::vector<double> ToShapeAdjustments(std::span<const std::optional<std::int32_t>> adjust);
  static std::vector<std::optional<std::int32_t>> FromShapeAdjustments(std::span<const double> adjust);
};

}  // namespace orv::viewer
