// Region maps: the geography the chart part caches in its plain form, resolved point by point to entities with
// outline rings, projected, fitted into the plot rectangle and filled along the value colour scale. Nothing is
// fetched: a part without its own cache has no geography, and the caller shows the drawing's fallback.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/docx_html/docx_chart.h"
#include "viewer/docx_html/docx_chart_ex.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"

namespace orv::viewer {
namespace {

using Xml = DocxNamespaceFreeCopy;
using Ring = std::vector<std::pair<double, double>>;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// Robinson's table at every 5 degrees of latitude from 0 to 90.
constexpr double kRobinsonX[19] = {1.0,    0.9986, 0.9954, 0.99,   0.9822, 0.973,  0.96,
                                   0.9427, 0.9216, 0.8962, 0.8679, 0.835,  0.7986, 0.7597,
                                   0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
constexpr double kRobinsonY[19] = {0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,
                                   0.434,  0.4958, 0.5571, 0.6176, 0.6769, 0.7346, 0.7903,
                                   0.8435, 0.8936, 0.9394, 0.9761, 1.0};

constexpr double kRadians = std::numbers::pi / 180;

// Ring points a chart decodes, and again ring points its regions hold: many points naming one large entity must
// not multiply it past what any real map needs.
constexpr std::size_t kMaxRegionPoints = std::size_t{1} << 20;

std::optional<double> Double(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return DocxDrawingNumbers::ParseDouble(*text, true);
}

// The child elements of parent named local_name, in order.
template <typename F>
void ForEachChild(const WordXmlElement* parent, std::string_view local_name, F&& visit) {
  if (parent == nullptr) return;
  for (const WordXmlElement& child : parent->Elements()) {
    if (child.LocalName() == local_name) visit(child);
  }
}

struct EntityRings {
  std::vector<Ring> rings;
  std::size_t points = 0;
};

std::map<std::string, EntityRings, std::less<>> RingsByEntity(const WordXmlElement* clear) {
  std::map<std::string, EntityRings, std::less<>> rings;
  std::size_t budget = kMaxRegionPoints;
  ForEachChild(Xml::Child(clear, "geoDataEntityQueryResults"), "geoDataEntityQueryResult",
               [&](const WordXmlElement& result) {
                 const WordXmlElement* data = Xml::Child(&result, "geoData");
                 if (data == nullptr) return;
                 EntityRings list;
                 ForEachChild(Xml::Child(data, "geoPolygons"), "geoPolygon", [&](const WordXmlElement& polygon) {
                   const std::string_view text = Xml::Attribute(&polygon, "pcaRings").value_or("");
                   std::size_t start = 0;
                   while (true) {
                     const std::size_t comma = text.find(',', start);
                     const std::string_view piece =
                         text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                     // A piece that reads as an integer is not a ring.
                     if (!DocxDrawingNumbers::ParseInt32(piece)) {
                       std::optional<Ring> ring = DocxChartEx::DecodeRing(piece);
                       if (ring && ring->size() >= 3 && ring->size() <= budget) {
                         budget -= ring->size();
                         list.points += ring->size();
                         list.rings.push_back(std::move(*ring));
                       }
                     }
                     if (comma == std::string_view::npos) break;
                     start = comma + 1;
                   }
                 });
                 if (const auto id = Xml::Attribute(data, "entityId")) rings[std::string(*id)] = std::move(list);
               });
  return rings;
}

// The cached locations in order, and for each text the first of them it names: as the location's entity name,
// or as any attribute value of its result's query.
struct Locations {
  std::vector<const WordXmlElement*> list;  // results with a location, in order
  std::unordered_map<std::string_view, std::size_t> by_name, by_query;

  explicit Locations(const WordXmlElement* clear) {
    ForEachChild(Xml::Child(clear, "geoLocationQueryResults"), "geoLocationQueryResult",
                 [&](const WordXmlElement& result) {
                   const WordXmlElement* location = Xml::Child(Xml::Child(&result, "geoLocations"), "geoLocation");
                   if (location == nullptr) return;
                   const std::size_t at = list.size();
                   list.push_back(location);
                   if (const auto name = Xml::Attribute(location, "entityName")) by_name.try_emplace(*name, at);
                   if (const WordXmlElement* query = Xml::Child(&result, "geoLocationQuery")) {
                     for (const WordXmlAttribute& attribute : query->Attributes()) {
                       by_query.try_emplace(attribute.value, at);
                     }
                   }
                 });
  }

  const WordXmlElement* Find(std::string_view label) const {
    std::size_t best = list.size();
    if (const auto it = by_name.find(label); it != by_name.end()) best = it->second;
    if (const auto it = by_query.find(label); it != by_query.end()) best = std::min(best, it->second);
    return best < list.size() ? list[best] : nullptr;
  }
};

using Coordinates = std::pair<std::optional<double>, std::optional<double>>;

// The entity id of the first point-to-entity result at each coordinate pair (none when that result names none).
std::map<Coordinates, std::optional<std::string_view>> EntitiesByPoint(const WordXmlElement* clear) {
  std::map<Coordinates, std::optional<std::string_view>> entities;
  ForEachChild(Xml::Child(clear, "geoDataPointToEntityQueryResults"), "geoDataPointToEntityQueryResult",
               [&](const WordXmlElement& result) {
                 const WordXmlElement* point = Xml::Child(&result, "geoDataPointQuery");
                 entities.try_emplace(
                     Coordinates(Double(Xml::Attribute(point, "latitude")), Double(Xml::Attribute(point, "longitude"))),
                     Xml::Attribute(Xml::Child(&result, "geoDataPointToEntityQuery"), "entityId"));
               });
  return entities;
}

const WordXmlElement* GeographyElement(const DocxChartEx::Series& series) {
  return Xml::Child(series.LayoutProperties, "geography");
}

std::uint32_t Hash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::optional<std::vector<std::optional<DocxChartEx::GeoEntity>>> DocxChartEx::Geography(
    const DocxChartEx::Series& main) const {
  const WordXmlElement* clear = Xml::Child(Xml::Child(GeographyElement(main), "geoCache"), "clear");
  if (clear == nullptr) return std::nullopt;
  const auto rings = RingsByEntity(clear);
  const Locations locations(clear);
  const auto entities = EntitiesByPoint(clear);
  const std::vector<std::string> labels = Leaves(main);

  std::vector<std::optional<GeoEntity>> result;
  result.reserve(main.Values.size());
  std::size_t budget = kMaxRegionPoints;
  bool any = false;
  for (std::size_t i = 0; i < main.Values.size(); ++i) {
    const std::string_view label = i < labels.size() ? std::string_view(labels[i]) : std::string_view();
    std::optional<GeoEntity> entity;
    if (const WordXmlElement* location = locations.Find(label)) {
      const Coordinates at(Double(Xml::Attribute(location, "latitude")), Double(Xml::Attribute(location, "longitude")));
      if (const auto id = entities.find(at); id != entities.end() && id->second) {
        if (const auto found = rings.find(*id->second); found != rings.end() && found->second.points <= budget) {
          budget -= found->second.points;
          entity = GeoEntity{found->first, found->second.rings};
          any = true;
        }
      }
    }
    result.push_back(std::move(entity));
  }
  if (!any) return std::nullopt;
  return result;
}

std::optional<std::vector<std::pair<double, double>>> DocxChartEx::DecodeRing(std::string_view text) {
  // The point compression packs each point as one number: the zigzagged latitude and longitude steps (in units of
  // 10^-5 degrees) paired along the diagonals of the plane, written five bits a character, lowest first, with
  // bit 5 set on every character but a number's last. The arithmetic wraps as the encoders' does.
  std::vector<std::pair<double, double>> points;
  std::uint64_t value = 0;
  std::uint32_t shift = 0;
  bool inside = false;
  std::uint32_t latitude = 0, longitude = 0;
  for (const char c : text) {
    const std::size_t digit = kAlphabet.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    value |= (static_cast<std::uint64_t>(digit) & 31) << (shift % 64);
    if (digit >= 32) {
      shift = (shift + 5) % 64;
      inside = true;
      continue;
    }
    const std::uint64_t product = value * 8 + 5;  // wraps, and is read as a signed number
    const std::int32_t diagonal =
        DocxDrawingNumbers::Truncate((std::sqrt(static_cast<double>(static_cast<std::int64_t>(product))) - 1) / 2);
    const auto d = static_cast<std::uint64_t>(diagonal);  // 0..2^31-1, so d * (d + 1) cannot wrap
    const auto m = static_cast<std::uint32_t>(value - d * (d + 1) / 2);
    const auto n = static_cast<std::uint32_t>(diagonal) - m;
    const auto unzig = [](std::uint32_t k) { return (k >> 1) ^ (0u - (k & 1)); };
    latitude += unzig(m);
    longitude += unzig(n);
    points.emplace_back(static_cast<std::int32_t>(latitude) * 1e-5, static_cast<std::int32_t>(longitude) * 1e-5);
    value = 0;
    shift = 0;
    inside = false;
  }
  if (inside) return std::nullopt;
  return points;
}

std::pair<double, double> DocxChartEx::Project(std::string_view projection, double latitude, double longitude,
                                               double first_parallel, double second_parallel,
                                               double central_longitude) {
  const double phi = std::clamp(latitude, -89.5, 89.5) * kRadians;
  const double lambda = (longitude - central_longitude) * kRadians;
  if (projection == "miller") return {lambda, 1.25 * std::log(std::tan(std::numbers::pi / 4 + 0.4 * phi))};
  if (projection == "robinson") {
    const double h = std::fabs(latitude) / 5;
    const std::int32_t k = std::min(DocxDrawingNumbers::Truncate(std::floor(h)), 17);
    const double fraction = h - k;
    const double x = kRobinsonX[k] + fraction * (kRobinsonX[k + 1] - kRobinsonX[k]);
    const double y = kRobinsonY[k] + fraction * (kRobinsonY[k + 1] - kRobinsonY[k]);
    const double sign = latitude > 0 ? 1 : latitude < 0 ? -1 : 0;
    return {0.8487 * x * lambda, sign * 1.3523 * y};
  }
  if (projection == "albers") {
    const double phi1 = first_parallel * kRadians, phi2 = second_parallel * kRadians;
    const double n = (std::sin(phi1) + std::sin(phi2)) / 2;
    if (std::fabs(n) < 1e-9) return {lambda, phi};
    const double c = std::cos(phi1) * std::cos(phi1) + 2 * n * std::sin(phi1);
    // The constant of the textbook form is left out: fitting the map into the plot moves it anyway.
    const double rho = std::sqrt(std::max(c - 2 * n * std::sin(phi), 0.0)) / n;
    return {rho * std::sin(n * lambda), -rho * std::cos(n * lambda)};
  }
  return {lambda, std::log(std::tan(std::numbers::pi / 4 + phi / 2))};
}

void DocxChartEx::DrawRegionMap(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main,
                                double left, double top, double right, double bottom) const {
  const auto entities = Geography(main);
  if (!entities) return;

  double min_latitude = std::numeric_limits<double>::infinity(), max_latitude = -min_latitude;
  double min_longitude = min_latitude, max_longitude = -min_latitude;
  for (const auto& entity : *entities) {
    if (!entity) continue;
    for (const auto& ring : entity->Rings) {
      for (const auto& [latitude, longitude] : ring) {
        min_latitude = std::min(min_latitude, latitude);
        max_latitude = std::max(max_latitude, latitude);
        min_longitude = std::min(min_longitude, longitude);
        max_longitude = std::max(max_longitude, longitude);
      }
    }
  }
  // Entities whose every ring was dropped leave nothing to fit.
  if (!(min_latitude <= max_latitude)) return;

  const std::string_view projection =
      Xml::Attribute(GeographyElement(main), "projectionType").value_or("mercator");
  const double central = (min_longitude + max_longitude) / 2;
  const double first = min_latitude + (max_latitude - min_latitude) / 6;
  const double second = min_latitude + (max_latitude - min_latitude) * 5 / 6;
  std::vector<std::vector<std::vector<std::pair<double, double>>>> projected(entities->size());
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  for (std::size_t i = 0; i < entities->size(); ++i) {
    if (!(*entities)[i]) continue;
    for (const auto& ring : (*entities)[i]->Rings) {
      auto& points = projected[i].emplace_back();
      points.reserve(ring.size());
      for (const auto& [latitude, longitude] : ring) {
        const auto [x, y] = Project(projection, latitude, longitude, first, second, central);
        points.emplace_back(x, y);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
  }

  // A frame too small for the margins and the scale gives no room rather than a mirrored map.
  const double width = std::max(0.0, right - left - (LegendPosition ? 50 : 0));
  const double height = std::max(0.0, bottom - top);
  const double s = std::min(width / std::max(1e-9, max_x - min_x), height / std::max(1e-9, max_y - min_y));
  const double x0 = left + (width - (max_x - min_x) * s) / 2;
  const double y0 = top + (height - (max_y - min_y) * s) / 2;

  std::optional<double> lo, hi;
  for (const auto& value : main.Values) {
    if (!value) continue;
    lo = lo ? std::min(*lo, *value) : *value;
    hi = hi ? std::max(*hi, *value) : *value;
  }
  const double low = lo.value_or(0), high = hi.value_or(1);

  const auto resolve = [&](std::string_view name) -> std::optional<std::string> {
    const auto color = DocxDrawingColor::Resolve(Xml::Child(Xml::Child(main.Element, "valueColors"), name), Theme);
    if (!color) return std::nullopt;
    return color->Css;
  };
  const std::string minimum = resolve("minColor").value_or(LightAccent());
  const std::string maximum = resolve("maxColor").value_or(Accent(0));
  const std::optional<std::string> middle = resolve("midColor");

  const std::vector<std::string> labels = Leaves(main);
  for (std::size_t i = 0; i < entities->size(); ++i) {
    const auto& value = main.Values[i];
    // An entity whose rings were all dropped has no outline to fill or name.
    if (!(*entities)[i] || !value || projected[i].empty()) continue;
    double t = 1;
    if (high > low) {
      // Values near both ends of the double range overflow the span; halves do not.
      t = std::isfinite(high - low) ? (*value - low) / (high - low) : (*value / 2 - low / 2) / (high / 2 - low / 2);
    }
    const std::string color = !middle    ? Mix(minimum, maximum, t)
                              : t < 0.5 ? Mix(minimum, *middle, 2 * t)
                                        : Mix(*middle, maximum, (t - 0.5) * 2);
    out += "<path d=\"";
    for (const auto& ring : projected[i]) {
      for (std::size_t p = 0; p < ring.size(); ++p) {
        out += p == 0 ? 'M' : 'L';
        out += N(x0 + (ring[p].first - min_x) * s);
        out += ' ';
        out += N(y0 + (max_y - ring[p].second) * s);
      }
      out += 'Z';
    }
    out += "\" fill=\"";
    out += color;
    out += "\" fill-rule=\"evenodd\" stroke=\"#FFFFFF\" stroke-width=\"0.5\"/>";
    if (texts != nullptr && i < labels.size() && !labels[i].empty()) texts->push_back(labels[i]);
  }

  if (!LegendPosition) return;
  // The middle colour is hashed too: two scales of one page that differ only there need distinct ids.
  char id[9];
  std::snprintf(id, sizeof id, "%08x", Hash(minimum + maximum + middle.value_or("")));
  const std::string gradient = std::string("word-chart-scale-") + id;
  out += "<defs><linearGradient id=\"" + gradient + "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
  out += "<stop offset=\"0\" stop-color=\"" + minimum + "\"/>";
  if (middle) out += "<stop offset=\"0.5\" stop-color=\"" + *middle + "\"/>";
  out += "<stop offset=\"1\" stop-color=\"" + maximum + "\"/></linearGradient></defs>";
  out += "<rect x=\"" + N(right - 46) + "\" y=\"" + N(top + 10) + "\" width=\"8\" height=\"" +
         N(std::max(0.0, height - 20)) + "\" fill=\"url(#" + gradient + ")\"/>";
  Label(out, texts, right - 34, top + 14, DocxChart::FormatNumber(high, main.FormatCode), 8, "start", std::nullopt, 0);
  Label(out, texts, right - 34, bottom - 10, DocxChart::FormatNumber(low, main.FormatCode), 8, "start", std::nullopt,
        0);
}

}  // namespace orv::viewer
