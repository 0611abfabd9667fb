// Placeholder until the region-map drawing lands (its own change replaces this file): no region map has a
// geography, so none is drawn or searched.
#include "viewer/docx_html/docx_chart_ex.h"

namespace orv::viewer {

std::optional<std::vector<std::optional<DocxChartEx::GeoEntity>>> DocxChartEx::Geography(const Series&) const {
  return std::nullopt;
}

std::optional<std::vector<std::pair<double, double>>> DocxChartEx::DecodeRing(std::string_view) {
  return std::nullopt;
}

std::pair<double, double> DocxChartEx::Project(std::string_view, double, double, double, double, double) {
  return {0, 0};
}

void DocxChartEx::DrawRegionMap(std::string&, std::vector<std::string>*, const Series&, double, double, double,
                                double) const {}

}  // namespace orv::viewer
