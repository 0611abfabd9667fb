// The hierarchical kinds of extended charts (treemap and sunburst).
#include "viewer/docx_html/docx_chart_ex.h"

namespace orv::viewer {

void DocxChartEx::DrawTreemap(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                              double) const {}
void DocxChartEx::DrawSunburst(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                               double) const {}

}  // namespace orv::viewer
