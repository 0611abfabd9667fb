// Placeholder until the chart reader and drawing land: no chart part is read, so every chart draws nothing.
#include "viewer/docx_html/docx_chart.h"

namespace orv::viewer {

std::optional<DocxChart> DocxChart::Read(std::shared_ptr<const WordXmlDocument>, const DocxTheme*) {
  return std::nullopt;
}
std::vector<std::string> DocxChart::Texts() const { return {}; }
std::string DocxChart::Svg(double, double) const { return {}; }

}  // namespace orv::viewer
