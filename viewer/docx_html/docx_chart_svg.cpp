// Placeholder until the chart drawing lands: charts read and search, but draw nothing yet.
#include "viewer/docx_html/docx_chart.h"

namespace orv::viewer {

std::string DocxChart::Svg(double, double) const { return {}; }

}  // namespace orv::viewer
