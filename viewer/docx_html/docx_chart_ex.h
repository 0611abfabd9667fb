#pragma once
// An extended (chartex) chart part as a model, read from the part's namespace-free copy, and its drawing as one
// inline SVG element of class "word-chart": histograms with a Pareto line, waterfalls, funnels, box and whisker
// charts, treemaps, sunbursts and region maps. Region maps draw only from the geography the part caches itself;
// nothing is fetched. The model owns the copy its element members point into; the theme belongs to the caller
// and must outlive it. Drawing keeps no state between calls; any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"

namespace orv::viewer {

class DocxTheme;

class DocxChartEx {
 public:
  // Levels never hold more points than this, whatever "ptCount" declares (a negative count reads as 0).
  static constexpr std::int32_t kMaxPoints = 65536;
  // Histograms never draw more bins than this.
  static constexpr std::int32_t kMaxBins = 1000;
  // Hierarchies deeper than this are cut: a series keeps at most this many category levels.
  static constexpr std::int32_t kMaxDepth = 256;
  // The levels of one part together, and the paths of one hierarchy, hold about this many bytes at most; what
  // does not fit reads as absent (a shorter level, an entry or path element without text).
  static constexpr std::size_t kMaxLevelBytes = std::size_t{64} << 20;

  struct Series {
    std::string LayoutId;
    std::optional<std::string> Name;
    const WordXmlElement* Element = nullptr;
    std::vector<std::vector<std::string>> Categories;  // leaf level first
    std::vector<std::optional<double>> Values;
    std::optional<std::string> FormatCode;
    std::map<std::int32_t, const WordXmlElement*> PointProperties;
    const WordXmlElement* LayoutProperties = nullptr;
    bool Hidden = false;
  };

  struct HierarchyPoint {
    std::vector<std::string> Path;  // outermost first, never empty
    double Value = 0;               // never below 0
    std::int32_t Index = 0;
  };

  struct GeoEntity {
    std::string Id;
    std::vector<std::vector<std::pair<double, double>>> Rings;  // (latitude, longitude), at least three each
  };

  struct Column {
    std::string Label;
    double Value = 0;
  };

  struct ValueScaleResult {
    double Min = 0, Max = 1, Step = 1;
  };

  // The axis' mapping of a value to y, and the x where the plot starts right of the labels.
  struct ValueAxisResult {
    double Min = 0, Max = 1, Top = 0, Bottom = 1;
    double Left = 0;
    double Y(double v) const { return Bottom - (v - Min) / (Max - Min) * (Bottom - Top); }
  };

  struct Rect {
    double X = 0, Y = 0, Width = 0, Height = 0;
  };

  // Label flag: the text is searchable.
  static constexpr std::uint32_t kSearchable = 1;

  // The series field; named apart from the type, which C++ cannot give one name at class scope.
  std::vector<DocxChartEx::Series> SeriesList;  // document order, hidden ones included
  std::optional<std::string> Title;
  std::optional<std::string> LegendPosition;
  std::optional<std::string> CategoryAxisTitle;
  std::optional<std::string> ValueAxisTitle;
  const DocxTheme* Theme = nullptr;
  std::optional<double> AxisMin, AxisMax, AxisMajorUnit;

  // ---- Model, reader, frame and shared operations (docx_chart_ex.cpp) ----

  // None when the root has no "chart" child or the plot area yields no series.
  static std::optional<DocxChartEx> Read(std::shared_ptr<const WordXmlDocument> namespace_free_copy,
                                         const DocxTheme* theme);
  const DocxChartEx::Series* Main() const;
  bool CanDraw() const;
  std::string Svg(double width, double height) const;
  // The label texts a drawing at 400 x 300 marks as searchable, with a region map's region names, in drawing
  // order.
  std::vector<std::string> Texts() const;
  void Draw(std::string& out, double width, double height, std::vector<std::string>* texts) const;

  // The only way numbers reach the SVG (DocxChart::N): at most two decimals, half to even.
  static std::string N(double value);
  // Colours of the drawing; each falls back to a fixed colour when the theme has none.
  std::string TextColor() const;
  std::string Accent(std::int32_t index, std::optional<std::string_view> transform = std::nullopt,
                     std::int32_t value = 0) const;
  std::string LightAccent() const;
  std::string PointFill(const DocxChartEx::Series& series, std::int32_t point, std::string_view fallback) const;
  static std::string Mix(std::string_view a, std::string_view b, double share);
  // One text element; the text is HTML-escaped and, with kSearchable and a list, collected when not empty. A fill
  // of none takes TextColor.
  void Label(std::string& out, std::vector<std::string>* texts, double x, double y, std::string_view text,
             double size, std::string_view anchor, std::optional<std::string_view> fill, std::uint32_t flags) const;
  static std::vector<std::string> Leaves(const DocxChartEx::Series& series);
  static std::vector<HierarchyPoint> Hierarchy(const DocxChartEx::Series& series);

  // ---- Column kinds (docx_chart_ex_columns.cpp) ----

  ValueScaleResult ValueScale(double low, double high) const;
  ValueAxisResult ValueAxis(std::string& out, double min, double max, double step, double left, double top,
                            double bottom, double right, std::optional<std::string_view> format_code,
                            std::vector<std::string>* texts) const;
  static std::string Range(double a, double b, bool open_at_a, bool open_at_b);
  std::vector<Column> Columns(const DocxChartEx::Series& series) const;
  static double Quartile(const std::vector<double>& ascending, double p, bool exclusive);
  void DrawHistogram(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main,
                     double left, double top, double right, double bottom) const;
  void DrawWaterfall(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main,
                     double left, double top, double right, double bottom) const;
  void DrawFunnel(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main, double left,
                  double top, double right, double bottom) const;
  void DrawBoxes(std::string& out, std::vector<std::string>* texts, double left, double top, double right,
                 double bottom) const;

  // ---- Treemap and sunburst (docx_chart_ex_hierarchy.cpp) ----

  static std::vector<Rect> Squarify(const std::vector<double>& values, double x, double y, double width,
                                    double height);
  void DrawTreemap(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main, double left,
                   double top, double right, double bottom) const;
  void DrawSunburst(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main,
                    double left, double top, double right, double bottom) const;

  // ---- Region map (docx_chart_ex_region_map.cpp) ----

  std::optional<std::vector<std::optional<GeoEntity>>> Geography(const DocxChartEx::Series& main) const;
  static std::optional<std::vector<std::pair<double, double>>> DecodeRing(std::string_view text);
  static std::pair<double, double> Project(std::string_view projection, double latitude, double longitude,
                                           double first_parallel, double second_parallel,
                                           double central_longitude);
  void DrawRegionMap(std::string& out, std::vector<std::string>* texts, const DocxChartEx::Series& main,
                     double left, double top, double right, double bottom) const;

 private:
  std::shared_ptr<const WordXmlDocument> tree_;
};

}  // namespace orv::viewer
