// Placeholder until the extended-chart reader and drawing land: no chartex part is read.
#include "viewer/docx_html/docx_chart_ex.h"

namespace orv::viewer {

std::optional<DocxChartEx> DocxChartEx::Read(std::shared_ptr<const WordXmlDocument>, const DocxTheme*) {
  return std::nullopt;
}
bool DocxChartEx::CanDraw() const { return false; }
std::string DocxChartEx::Svg(double, double) const { return {}; }
std::vector<std::string> DocxChartEx::Texts() const { return {}; }

}  // namespace orv::viewer
