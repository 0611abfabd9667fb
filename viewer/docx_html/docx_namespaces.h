#pragma once
// The OOXML namespaces the DOCX reader matches names in (Transitional; Strict only where a reader says so).
#include <string_view>

namespace orv::viewer {

struct DocxNamespaces {
  static constexpr std::string_view kWordprocessingMl = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  static constexpr std::string_view kDrawingMl = "http://schemas.openxmlformats.org/drawingml/2006/main";
};

}  // namespace orv::viewer
