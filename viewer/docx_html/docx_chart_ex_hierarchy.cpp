// The hierarchical extended-chart kinds: the squarified treemap grouped by top-level category, and the sunburst
// with one ring per category level. Both work in loops over the points, never by recursion over the levels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Copy = DocxNamespaceFreeCopy;

}  // namespace

std::vector<DocxChartEx::Rect> DocxChartEx::Squarify(const std::vector<double>& values, double x, double y,
                                                     double width, double height) {
  std::vector<Rect> out(values.size());
  // Values below 0 (or not numbers) take no area.
  std::vector<double> v(values.size());
  std::transform(values.begin(), values.end(), v.begin(), [](double a) { return a > 0 ? a : 0; });
  const double sum = std::accumulate(v.begin(), v.end(), 0.0);
  if (!(sum > 0) || !(width > 0) || !(height > 0)) return out;
  const double scale = width * height / sum;
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] > v[b]; });

  const auto worst = [](double s, double largest, double smallest, double side) {
    if (!(s > 0) || !(smallest > 0)) return std::numeric_limits<double>::max();
    return std::max(largest * side * side / (s * s), s * s / (smallest * side * side));
  };
  std::size_t next = 0;
  while (next < order.size()) {
    const double side = std::min(width, height);
    const std::size_t first = next;
    double s = v[order[next]] * scale, largest = s, smallest = s;
    ++next;
    while (next < order.size()) {
      const double a = v[order[next]] * scale;
      const double joined = worst(s + a, std::max(largest, a), std::min(smallest, a), side);
      if (joined > worst(s, largest, smallest, side)) break;
      s += a;
      largest = std::max(largest, a);
      smallest = std::min(smallest, a);
      ++next;
    }
    // Items of no value after the area is used up lie on its far edge, with no extent.
    const double t = side > 0 ? s / side : 0;
    double offset = 0;
    for (std::size_t u = first; u < next; ++u) {
      const double length = t > 0 ? v[order[u]] * scale / t : 0;
      out[order[u]] = width >= height ? Rect{x, y + offset, t, length} : Rect{x + offset, y, length, t};
      offset += length;
    }
    if (width >= height) {
      x += t;
      width -= t;
    } else {
      y += t;
      height -= t;
    }
  }
  return out;
}

void DocxChartEx::DrawTreemap(std::string& out, std::vector<std::string>* texts, const Series& main, double left,
                              double top, double right, double bottom) const {
  const std::vector<HierarchyPoint> points = Hierarchy(main);
  struct Group {
    std::string_view Key;
    std::vector<const HierarchyPoint*> Points;
    double Sum = 0;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const HierarchyPoint& point : points) {
    const std::string_view key = point.Path.size() >= 2 ? std::string_view(point.Path.front()) : std::string_view();
    const auto [at, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({key, {}, 0});
    groups[at->second].Points.push_back(&point);
    groups[at->second].Sum += point.Value;
  }
  std::vector<double> sums;
  for (const Group& g : groups) sums.push_back(g.Sum);
  const std::vector<Rect> group_rects = Squarify(sums, left, top, right - left, bottom - top);
  const std::string_view layout =
      Copy::Attribute(Copy::Child(main.LayoutProperties, "parentLabelLayout"), "val").value_or("overlapping");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const Rect& r = group_rects[g];
    const std::string color = Accent(static_cast<std::int32_t>(g));
    double items_top = r.Y;
    if (!group.Key.empty() && layout == "banner") {
      out += "<rect x=\"" + N(r.X) + "\" y=\"" + N(r.Y) + "\" width=\"" + N(r.Width) + "\" height=\"14\" fill=\"" +
             color + "\" stroke=\"#FFFFFF\"/>";
      Label(out, texts, r.X + 3, r.Y + 10, group.Key, 9, "start", "#FFFFFF", kSearchable);
      items_top += 14;
    }
    std::vector<double> values;
    for (const HierarchyPoint* point : group.Points) values.push_back(point->Value);
    const std::vector<Rect> items = Squarify(values, r.X, items_top, r.Width, r.Y + r.Height - items_top);
    for (std::size_t j = 0; j < items.size(); ++j) {
      const Rect& item = items[j];
      out += "<rect x=\"" + N(item.X) + "\" y=\"" + N(item.Y) + "\" width=\"" + N(item.Width) + "\" height=\"" +
             N(item.Height) + "\" fill=\"" + PointFill(main, group.Points[j]->Index, color) +
             "\" stroke=\"#FFFFFF\"/>";
      Label(out, texts, item.X + 3, item.Y + 11, group.Points[j]->Path.back(), 9, "start", "#FFFFFF", kSearchable);
    }
    if (!group.Key.empty() && layout == "overlapping") {
      Label(out, texts, r.X + 3, r.Y + r.Height / 2, group.Key, 12, "start", "#FFFFFF", kSearchable);
    }
  }
}

void DocxChartEx::DrawSunburst(std::string& out, std::vector<std::string>* texts, const Series& main, double left,
                               double top, double right, double bottom) const {
  const std::vector<HierarchyPoint> points = Hierarchy(main);
  double total = 0;
  std::size_t depth = 0;
  for (const HierarchyPoint& p : points) {
    total += p.Value;
    depth = std::max(depth, p.Path.size());
  }
  if (!(total > 0)) return;
  std::vector<std::size_t> top_of(points.size());
  std::unordered_map<std::string_view, std::size_t> tops;
  for (std::size_t p = 0; p < points.size(); ++p) {
    top_of[p] = tops.try_emplace(points[p].Path.front(), tops.size()).first->second;
  }
  std::vector<std::string> colors;
  for (std::size_t k = 0; k < tops.size(); ++k) colors.push_back(Accent(static_cast<std::int32_t>(k)));
  // A point's key on ring i is the first i + 1 elements of its path, and the last segment's key is always the
  // previous point's: so two neighbours share a segment when their keys are as long and their paths agree that
  // far. The common prefix of neighbours is measured once, not once per ring.
  std::vector<std::size_t> common(points.size(), 0);
  for (std::size_t p = 1; p < points.size(); ++p) {
    const auto& a = points[p - 1].Path;
    const auto& b = points[p].Path;
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    common[p] = n;
  }

  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double r = std::min(right - left, bottom - top) * 0.5 / (static_cast<double>(depth) + 0.5);
  const auto point_at = [&](double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return N(cx + radius * std::cos(a)) + " " + N(cy + radius * std::sin(a));
  };
  struct Segment {
    std::size_t First;  // the point that opened it
    double Value;       // negative for a gap
  };
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < depth; ++i) {
    const double ri = static_cast<double>(i) * r + r / 2, ro = ri + r;
    segments.clear();
    for (std::size_t p = 0; p < points.size(); ++p) {
      const std::size_t length = std::min(points[p].Path.size(), i + 1);
      const bool gap = points[p].Path.size() <= i;
      const double contribution = gap ? -points[p].Value : points[p].Value;
      const bool same = p > 0 && std::min(points[p - 1].Path.size(), i + 1) == length && common[p] >= length;
      if (same) {
        segments.back().Value += contribution;
      } else {
        segments.push_back({p, contribution});
      }
    }
    double a0 = -90;
    for (const Segment& segment : segments) {
      const double sweep = std::fabs(segment.Value) / total * 360;
      const double a1 = a0 + sweep;
      if (segment.Value > 0) {
        const char* large = sweep > 180 ? "1" : "0";
        const std::string radius_out = N(ro) + " " + N(ro), radius_in = N(ri) + " " + N(ri);
        const std::string outer_end = point_at(ro, a1), inner_start = point_at(ri, a0);
        out += "<path d=\"M" + inner_start + "L" + point_at(ro, a0);
        // An arc that ends where it starts draws nothing: a whole ring goes round in two halves.
        if (outer_end == point_at(ro, a0)) {
          out += "A" + radius_out + " 0 0 1 " + point_at(ro, a0 + sweep / 2);
        }
        out += "A" + radius_out + " 0 " + large + " 1 " + outer_end + "L" + point_at(ri, a1);
        if (inner_start == point_at(ri, a1)) {
          out += "A" + radius_in + " 0 0 0 " + point_at(ri, a0 + sweep / 2);
        }
        out += "A" + radius_in + " 0 " + large + " 0 " + inner_start + "Z\" fill=\"" +
               colors[top_of[segment.First]] + "\" stroke=\"#FFFFFF\"/>";
        const double middle = (a0 + sweep / 2) * std::numbers::pi / 180;
        const double radius = (ri + ro) / 2;
        Label(out, texts, cx + std::cos(middle) * radius, cy + std::sin(middle) * radius + 3,
              points[segment.First].Path[i], 8, "middle", "#FFFFFF", kSearchable);
      }
      a0 = a1;
    }
  }
}

}  // namespace orv::viewer
