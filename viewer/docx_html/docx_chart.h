#pragma once
// A classic chart part as a model, read in one pass from the part's namespace-free copy, and its drawing as one
// inline SVG element of class "word-chart". Every number and text comes from the caches stored in the part: no
// formula is evaluated and no embedded workbook opened. The model owns the copy its element members point into;
// the theme it holds belongs to the caller and must outlive it. Reading and drawing keep no shared state, so one
// model may be drawn and searched any number of times from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewer/core/word_xml_element.h"
#include "viewer/docx_html/docx_drawing_color.h"

namespace orv::viewer {

class DocxTheme;

enum class ChartKind : std::uint8_t { Bar, Line, Area, Pie, Doughnut, Scatter, Radar, Bubble };

class DocxChart {
 public:
  // No point list grows past this many entries, whatever a cache declares: the lists and every drawing loop over
  // categories, spokes and points stay bounded.
  static constexpr std::int32_t kMaxPoints = 65536;
  // A major unit that is not finite, not above 0 or would give more ticks than this is replaced by NiceStep of a
  // fifth of the range.
  static constexpr std::int32_t kMaxTicks = 1000;
  // All point lists of one chart together hold at most this many entries: a part of many series that each
  // declare the largest point count stays within memory and drawing time.
  static constexpr std::int64_t kMaxChartPoints = std::int64_t{1} << 20;
  static constexpr double kLegendFontSize = 9;

  struct Series {
    std::int32_t Index = 0;
    std::int32_t Order = 0;
    std::optional<std::string> Name;
    std::vector<std::string> Categories;
    std::vector<std::optional<double>> Values;  // an entry without a value is a gap
    std::optional<std::string> FormatCode;
    std::vector<std::optional<double>> XValues;
    std::vector<std::optional<double>> BubbleSizes;
    const WordXmlElement* Properties = nullptr;  // "spPr"
    std::map<std::int32_t, const WordXmlElement*> PointProperties;
    const WordXmlElement* DataLabels = nullptr;  // "dLbls"
    bool NoMarker = false;
  };

  struct Group {
    ChartKind Kind = ChartKind::Bar;
    bool Horizontal = false;
    std::string Grouping = "clustered";
    bool VaryColors = false;
    double GapWidth = 150;
    double Overlap = 0;
    double HoleSize = 50;
    double FirstSliceAngle = 0;
    std::optional<std::string> ScatterStyle;
    const WordXmlElement* DataLabels = nullptr;
    std::vector<DocxChart::Series> Series;  // sorted by Order, stable
  };

  struct Axis {
    std::string Id;
    bool IsCategory = false;
    bool Deleted = false;
    std::optional<std::string> Title;
    std::optional<std::string> FormatCode;
    bool MajorGridlines = false;
    std::optional<double> Min, Max, MajorUnit;
    std::optional<std::string> Position;  // "axPos": "b", "t", "l" or "r"
  };

  // Fractions of the chart's width and height.
  struct LayoutBox {
    double X = 0, Y = 0, W = 0, H = 0;
  };

  struct AxisScale {
    double Min = 0, Max = 1, Step = 1;
    // 0 at Min, 1 at Max.
    double Fraction(double v) const { return (v - Min) / (Max - Min); }
  };

  // A drawn point of a line or scatter series: its place and its index in the series.
  struct PlotPoint {
    double X = 0, Y = 0;
    std::int32_t Index = 0;
  };

  struct ChartLine {
    std::string Color;  // a colour or "none"
    double Width = 0;   // points
    bool None = false;  // the line is switched off
  };

  struct LegendEntry {
    std::string Caption;
    std::string Color;
    bool IsLine = false;
  };

  struct PatternEntry {
    std::string_view Scheme;
    std::optional<std::string_view> Modifier;
    std::int32_t Value = 0;
  };

  std::vector<Group> Groups;  // only groups with at least one series
  std::vector<Axis> Axes;     // insertion order; a later axis with the same id replaces the earlier one in place
  std::optional<std::string> Title;
  bool Date1904 = false;  // the workbook counts its serial dates from 1904
  bool TitleBold = true;  // unless the title's first run, or its paragraph's or text's defaults, say otherwise
  std::optional<std::string> LegendPosition;  // none without a legend
  std::set<std::int32_t> DeletedLegendEntries;
  const WordXmlElement* ChartSpaceProperties = nullptr;
  const WordXmlElement* PlotAreaProperties = nullptr;
  const DocxTheme* Theme = nullptr;
  std::int32_t Style = 2;
  std::optional<LayoutBox> ManualLayout;

  // ---- Model and reader (docx_chart.cpp) ----

  // The chart of a chart-space root (the copy's root element); none only when it has no "chart" child.
  static std::optional<DocxChart> Read(std::shared_ptr<const WordXmlDocument> namespace_free_copy,
                                       const DocxTheme* theme);
  static std::optional<std::string_view> Value(const WordXmlElement* element);
  static std::optional<double> Number(const WordXmlElement* element);
  static std::optional<std::string> TitleText(const WordXmlElement* title);
  // Whether a title's text is bold: its first run's "b", else its first paragraph's default run properties, else
  // those of its text properties; bold when none says.
  static bool TitleIsBold(const WordXmlElement* title);
  // A rich text body's paragraphs joined by "\n", each the text of its runs and fields (charts and extended charts).
  static std::string RichText(const WordXmlElement& rich);
  static std::optional<std::string> SeriesName(const WordXmlElement* tx);
  static std::vector<std::string> Strings(const WordXmlElement* data);
  static std::pair<std::vector<std::optional<double>>, std::optional<std::string>> Numbers(
      const WordXmlElement* data);
  static Series ReadSeries(const WordXmlElement& ser);

  // ---- Numbers (docx_chart_numbers.cpp) ----

  // Spreadsheet number format codes: numbers (rounded half away from zero), percentages, scientific numbers, and
  // dates and times of a serial in the workbook's date system (days from 1900, or from 1904). None, empty,
  // "General" and a code of letters it does not know write at most ten decimals.
  static std::string FormatNumber(double value, std::optional<std::string_view> format_code, bool date1904 = false);
  // The only way a number reaches the SVG: at most two decimals, rounded half to even, "-0" written as "0".
  static std::string N(double value);
  // v rounded to ten decimals half to even (only below 10^16 in magnitude): tick labels without binary noise.
  static double RoundTen(double value);
  static double NiceStep(double value);
  // The given unit when it is finite, above 0 and gives at most kMaxTicks ticks over min..max; else
  // NiceStep((max - min) / 5).
  static double CheckedStep(std::optional<double> unit, double min, double max);

  // ---- Colours, legend and labels (docx_chart_colors.cpp) ----

  std::vector<PatternEntry> StylePattern() const;
  std::string AutomaticColor(std::int32_t index, std::int32_t count) const;
  DocxResolvedColor FillOf(const Group& group, const Series& series, std::int32_t point, std::int32_t count) const;
  ChartLine LineOf(const Series& series, std::int32_t count) const;
  std::optional<std::string> PropertiesFill(const WordXmlElement* properties,
                                            std::optional<std::string_view> fallback) const;
  const Axis* CategoryAxis() const;
  const Axis* ValueAxis() const;
  std::vector<std::string> CategoryLabels() const;
  // In the order the chart shows them: a legend in a column beside a chart stacked upwards lists each stack's
  // series from the top down.
  std::vector<LegendEntry> LegendEntries() const;
  std::optional<std::string> LabelText(const Group& group, const Series& series, std::int32_t point) const;
  // The searchable texts, in drawing order.
  std::vector<std::string> Texts() const;

  // ---- Frame and axes (docx_chart_svg.cpp) ----

  std::string Svg(double width, double height) const;
  // One text element; the text is HTML-escaped. A rotation of 0 writes no transform.
  static void Text(std::string& out, double x, double y, std::string_view text, double size, std::string_view fill,
                   std::string_view anchor, double rotation, bool bold = false);
  // The legend's grid when it stands above or below the plot: entries in order, row by row, in as many columns
  // as fit the width (each as wide as its widest entry), at most max_rows rows; entries past them are not shown.
  struct LegendGrid {
    std::vector<double> ColumnWidths;
    std::size_t Shown = 0;
    double Width = 0;
  };
  static LegendGrid LegendLayout(const std::vector<LegendEntry>& entries, double width, std::size_t max_rows);
  // A legend entry's width at the legend's font size: its key, its caption and the gap after it, counted wide
  // enough for the broad fonts a browser may draw "Calibri" with.
  static double LegendEntryWidth(std::string_view caption);
  // The caption cut to fit a row of the given width, with "…" where it was cut.
  static std::string FittedCaption(std::string_view caption, double width);
  static void LegendKey(std::string& out, double x, double y, std::string_view color, bool is_line);
  // room: a value axis, whose data ending on a major unit gets one unit more (not x axes or radar rings).
  static AxisScale Scale(double low, double high, const Axis* axis, bool percent, bool room = false);
  void DrawAxes(std::string& out, double left, double top, double right, double bottom,
                std::string_view text_color) const;

  // ---- Series drawings (docx_chart_series.cpp) ----

  void DrawBars(std::string& out, const Group& group, std::int32_t n, double left, double top, double width,
                double height, const AxisScale& y, std::int32_t total, std::string_view text_color) const;
  // Where a bar's data labels stand: the dLblPos of the series' (else the group's) labels when it is "ctr",
  // "inEnd", "inBase" or "outEnd"; otherwise "ctr" for stacked bars and "outEnd" for the others.
  static std::string_view LabelPosition(const Group& group, const Series& series, bool stacked);
  void DrawLines(std::string& out, const Group& group, std::int32_t n, double left, double top, double width,
                 double height, const AxisScale& y, std::int32_t total, std::string_view text_color) const;
  void DrawScatter(std::string& out, const Group& group, double left, double top, double width, double height,
                   const AxisScale& y, const AxisScale& x, std::int32_t total, std::string_view text_color) const;
  void DrawPie(std::string& out, const Group& group, double left, double top, double right, double bottom,
               std::string_view text_color) const;
  void DrawRadar(std::string& out, const Group& group, double left, double top, double right, double bottom,
                 std::string_view text_color) const;

 private:
  // A flag element: its "val" is "1" or "true".
  static bool Flag(const WordXmlElement* element);
  // A scheme colour with its modifiers in order, resolved through the theme; none when it does not resolve.
  std::optional<std::string> SchemeColor(
      std::string_view scheme, const std::vector<std::pair<std::string_view, std::int32_t>>& modifiers) const;
  // The sum of the absolute values of a series (gaps count 0): the whole of its percent labels.
  static double AbsoluteTotal(const Series& series);
  // LabelText with the series' AbsoluteTotal computed once by the caller, so labelling every point stays linear.
  std::optional<std::string> LabelText(const Group& group, const Series& series, std::int32_t point,
                                       double total) const;
  // The data labels of a line or scatter series' points, 4 points above each.
  void PointLabels(std::string& out, const Group& group, const Series& series, const std::vector<PlotPoint>& points,
                   std::string_view text_color) const;
  // The readers with the chart's remaining point budget, which each list they make draws down.
  static std::vector<std::string> Strings(const WordXmlElement* data, std::int64_t& budget, bool date1904 = false);
  static std::pair<std::vector<std::optional<double>>, std::optional<std::string>> Numbers(
      const WordXmlElement* data, std::int64_t& budget);
  static Series ReadSeries(const WordXmlElement& ser, std::int64_t& budget, bool date1904 = false);

  std::shared_ptr<const WordXmlDocument> tree_;
};

}  // namespace orv::viewer
