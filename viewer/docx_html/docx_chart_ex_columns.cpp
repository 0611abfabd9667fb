// The column kinds of extended charts (histogram with its Pareto line, waterfall, funnel, box and whisker).
#include "viewer/docx_html/docx_chart_ex.h"

namespace orv::viewer {

void DocxChartEx::DrawHistogram(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                                double) const {}
void DocxChartEx::DrawWaterfall(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                                double) const {}
void DocxChartEx::DrawFunnel(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                             double) const {}
void DocxChartEx::DrawBoxes(std::string&, std::vector<std::string>*, double, double, double, double) const {}

}  // namespace orv::viewer
