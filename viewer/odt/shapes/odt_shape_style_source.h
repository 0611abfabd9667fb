#pragma once
// Where the shape code reads graphic styles: the document's style cascade implements it, tests pass their own.
#include <optional>
#include <string>
#include <string_view>

namespace orv::viewer {

class WordXmlElement;

class OdtShapeStyleSource {
 public:
  virtual ~OdtShapeStyleSource() = default;
  // The attribute ("draw:fill", "svg:stroke-width", ...) of the style's graphic properties, following the parent
  // chain and then the default graphic style; none when nothing has it.
  virtual std::optional<std::string> GraphicProperty(std::optional<std::string_view> styleName,
                                                     std::string_view qualifiedName) const = 0;
  // The named drawing style of a kind ("gradient", "hatch", "opacity", "fill-image", "marker", "stroke-dash").
  virtual const WordXmlElement* DrawingStyle(std::string_view kind, std::optional<std::string_view> name) const = 0;
};

}  // namespace orv::viewer
