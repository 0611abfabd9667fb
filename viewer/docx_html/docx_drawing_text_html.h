#pragma once
// The text body of a DrawingML shape (txBody: bodyPr and p children, namespace-free) as the HTML of the shape's
// text box, with its plain text, vertical anchor and insets. Colours through DocxDrawingColor, theme fonts
// through DocxTheme. Stateless; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxTheme;

class DocxDrawingTextHtml {
 public:
  static std::string Render(const WordXmlElement& body, const WordXmlElement* style, const DocxTheme* theme);
  static std::string PlainText(const WordXmlElement& body);
  // bodyPr "anchor", "t" without one.
  static std::string Anchor(const WordXmlElement& body);
  // Left, top, right, bottom in points; absent or unreadable insets take 7.2, 3.6, 7.2, 3.6.
  static std::array<double, 4> Insets(const WordXmlElement& body);
  static std::string RunCss(const WordXmlElement* properties, const DocxTheme* theme, double font_scale,
                            std::optional<std::string_view> default_color,
                            std::optional<std::string_view> default_font);
  // The attribute as an invariant number with thousands separators allowed; (false, 0) when absent or unreadable.
  static std::pair<bool, double> Number(const WordXmlElement* element, std::string_view name);
  // At most two decimals, halves to even: 7.2, 10, 12.5.
  static std::string Points(double value);
};

}  // namespace orv::viewer
