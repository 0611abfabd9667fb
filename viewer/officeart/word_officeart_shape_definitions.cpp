/*
 * Holds the geometry of six OfficeArt shape types as number tables and translates type numbers to
 * and from OpenDocument names and on to DrawingML preset names. Each geometry function builds a
 * new record, and Of picks one by type number. The OpenDocument name lookups share one set of
 * tables that is built on the first call and then stays unchanged, so the views and references
 * they return remain usable until static objects are destroyed at exit. An unknown number or name
 * gives an empty optional.
 */
#include "viewer/officeart/word_officeart_shape_definitions.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

#include "viewer/officeart/word_record_text.h"

namespace orv::viewer {
namespace {

// Marks a coordinate as a reference to a guide by setting bit 30, so G(1) is 0x40000001. This form
// belongs in Vertices and TextRectangles; inside Calculations a guide is written as 1024 plus its
// index, so the same guide is 1025 there.
constexpr std::int32_t G(std::int32_t guide) { return 0x40000000 + guide; }

// The rows shipped with their own geometry.
WordOfficeArtShapeDefinition Rectangle() {
  // Five corner points, the last repeating the first, so the outline returns to its start without
  // segment words. The members are filled by position, so this line depends on their order in the
  // struct; both stretch points keep kNoStretch.
  return {21600, 21600, {0, 0, 21600, 0, 21600, 21600, 0, 21600, 0, 0}, {}, {}, {}, {}};
}

WordOfficeArtShapeDefinition Ellipse() {
  WordOfficeArtShapeDefinition d;
  // The three pairs are the centre, the two radii and the start and end angle in degrees, not
  // points on the outline.
  d.Vertices = {10800, 10800, 10800, 10800, 0, 360};
  d.Segments = {0xA203, 0x6000, 0x8000};
  // The square inscribed in the circle: 10800 * (1 - 1 / square root of 2) is about 3163, and
  // 21600 - 3163 = 18437, so the corners of the text area touch the curve.
  d.TextRectangles = {3163, 3163, 18437, 18437};
  return d;
}

WordOfficeArtShapeDefinition IsoscelesTriangle() {
  WordOfficeArtShapeDefinition d;
  // Guide 0 equals the adjust value, so the apex slides along the top edge while the base stays
  // put.
  d.Vertices = {G(0), 0, 21600, 21600, 0, 21600};
  d.Segments = {0x4000, 0x0002, 0x6001, 0x8000};
  // The low byte of a flags word picks the formula, 0 for p1 + p2 - p3 and 1 for p1 * p2 / p3;
  // bits 0x2000, 0x4000 and 0x8000 mark p1, p2 and p3 as references instead of constants. With the
  // default adjust value 10800, guide 1 is 10800 * 1 / 2 = 5400 and guide 2 is 5400 + 10800 =
  // 16200. A guide refers only to guides before it, so one pass in order can compute them.
  d.Calculations = {0x4000, 0,     327,   0,    0x2001, 327, 1,     2,    0x2000, 1025, 10800,
                    0,      0x2001, 327,  2,    3,      0x2000, 1027, 7200, 0,    0x8000, 21600,
                    0,      1024,  0x2001, 1029, 1,     2,      0x8000, 21600, 0,   1030};
  d.Defaults = {10800};
  // Two text rectangles; by default they run from (5400, 10800) to (16200, 18000) and from (7200,
  // 7200) to (14400, 21600).
  d.TextRectangles = {G(1), 10800, G(2), 18000, G(3), 7200, G(4), 21600};
  return d;
}

WordOfficeArtShapeDefinition Cube() {
  WordOfficeArtShapeDefinition d;
  // Fourteen points for three subpaths: six for the outer outline, four for the top face and four
  // for the right face. The faces repeat outline points because each subpath starts with its own
  // move, so the point counts must stay in step with the segment words below.
  d.Vertices = {0,     G(12), 0,     G(1),  G(2),  0,     G(11), 0,     G(11), G(3),  G(4),  G(12), 0,     G(1),
                G(2),  0,     G(11), 0,     G(4),  G(1),  G(4),  G(12), G(4),  G(1),  G(11), 0,     G(11), G(3)};
  d.Segments = {0x4000, 0x0005, 0x6001, 0x8000, 0x4000, 0x0003, 0x6001, 0x8000, 0x4000, 0x0003, 0x6001, 0x8000};
  // With the default depth 5400, guide 1 is the top edge plus the depth, 0 + 5400, and guide 4 is
  // the right edge minus the depth, 21600 - 5400 = 16200. Guides 11 and 12 are the right and
  // bottom edges themselves.
  d.Calculations = {0x2000, 327,  0,    0,    0x6000, 321,  1024, 0,    0x6000, 320,  1024, 0,    0xA000,
                    323,    0,    1024, 0xA000, 322,  0,    1024, 0xA000, 322,  0,    1026, 0x2001, 1029,
                    1,      2,    0x6000, 1026, 1030, 0,    0xA000, 323,  0,    1025, 0x2001, 1032, 1,
                    2,      0x6000, 1025, 1033, 0,    0x2000, 322,  0,    0,    0x2000, 323,  0,    0};
  d.Defaults = {5400};
  // The front face, by default from (0, 5400) to (16200, 21600), so text stays off the top and
  // right faces at any depth.
  d.TextRectangles = {0, G(1), G(4), G(12)};
  // The middle of the coordinate space on both axes; the other records here leave both stretch
  // points at kNoStretch.
  d.StretchX = 10800;
  d.StretchY = 10800;
  return d;
}

WordOfficeArtShapeDefinition Teardrop() {
  WordOfficeArtShapeDefinition d;
  // From the top centre three quarter arcs reach the left, bottom and right points, then two
  // curves of three points each run to the tip at (guide 0, guide 1) and back to the top. The
  // repeated points are needed: the first control point of each curve lies on its start, and
  // dropping one would shift all points after it.
  d.Vertices = {10800, 0,     0,    10800, 10800, 21600, 21600, 10800, 21600, 10800,
                21600, G(3),  G(0), G(1),  G(0),  G(1),  G(4),  0,     10800, 0};
  d.Segments = {0x4000, 0xA701, 0xA801, 0xA701, 0x2002, 0x6000, 0x8000};
  // The tip moves along a diagonal: adjust value 21600 puts it in the corner (21600, 0), 16200 at
  // (16200, 5400). Formula 2 is the mean of p1 and p2, so guide 4 is by default (21600 + 10800) /
  // 2 = 16200.
  d.Calculations = {0x2000, 327,   0, 0,    0x8000, 21600, 0,     1024, 0x8000, 32400,
                    0,      1024, 0x2001, 1026, 1,  2,     0x2002, 1024, 10800, 0};
  d.Defaults = {21600};
  d.TextRectangles = {2863, 2863, 18737, 18737};
  return d;
}

WordOfficeArtShapeDefinition Sinusoid() {
  WordOfficeArtShapeDefinition d;
  // A start point and four curves of three points each, with the crest at (5400, 0) and the trough
  // at (16200, 21600).
  d.Vertices = {0,     10800, 1757,  5278,  3437,  0,     5400,  0,     7362,  0,     9042,  5278,  10800,
                10800, 12557, 16321, 14237, 21600, 16200, 21600, 18162, 21600, 19842, 16321, 21600, 10800};
  // There is no 0x6000 word as in the closed shapes, so the wave stays an open line.
  d.Segments = {0x4000, 0x2004, 0x8000};
  return d;
}

// Types whose name is "mso-spt" and the number.
constexpr bool IsMsoSpt(std::int32_t n) {
  // Both ends are inclusive. Together with kNamedTypes these ranges cover 0 to 203 exactly once: a
  // number in neither list would get an empty name, and one in both would take its kNamedTypes
  // name, which Tables writes last.
  constexpr std::int32_t kRanges[][2] = {{14, 14},   {17, 21},   {24, 46},   {49, 54},   {59, 60},   {64, 64},
                                         {71, 71},   {75, 75},   {89, 91},   {100, 105}, {107, 108}, {129, 129},
                                         {142, 143}, {157, 159}, {161, 167}, {174, 175}, {178, 180}, {182, 182},
                                         {188, 202}};
  for (const auto& r : kRanges) {
    if (n >= r[0] && n <= r[1]) return true;
  }
  return false;
}

// A row is stored by its Type, so row order does not matter, but Type must lie in 0 to 203 because
// Tables uses it as an index without a check.
struct NamedType {
  std::int32_t Type;
  const char* Name;
};

constexpr NamedType kNamedTypes[] = {
    {0, "non-primitive"},
    {1, "rectangle"},
    {2, "round-rectangle"},
    {3, "ellipse"},
    {4, "diamond"},
    {5, "isosceles-triangle"},
    {6, "right-triangle"},
    {7, "parallelogram"},
    {8, "trapezoid"},
    {9, "hexagon"},
    {10, "octagon"},
    {11, "cross"},
    {12, "star5"},
    {13, "right-arrow"},
    {15, "pentagon-right"},
    {16, "cube"},
    {22, "can"},
    {23, "ring"},
    {47, "line-callout-1"},
    {48, "line-callout-2"},
    {55, "chevron"},
    {56, "pentagon"},
    {57, "forbidden"},
    {58, "star8"},
    {61, "rectangular-callout"},
    {62, "round-rectangular-callout"},
    {63, "round-callout"},
    {65, "paper"},
    {66, "left-arrow"},
    {67, "down-arrow"},
    {68, "up-arrow"},
    {69, "left-right-arrow"},
    {70, "up-down-arrow"},
    {72, "bang"},
    {73, "lightning"},
    {74, "heart"},
    {76, "quad-arrow"},
    {77, "left-arrow-callout"},
    {78, "right-arrow-callout"},
    {79, "up-arrow-callout"},
    {80, "down-arrow-callout"},
    {81, "left-right-arrow-callout"},
    {82, "up-down-arrow-callout"},
    {83, "quad-arrow-callout"},
    {84, "quad-bevel"},
    {85, "left-bracket"},
    {86, "right-bracket"},
    {87, "left-brace"},
    {88, "right-brace"},
    {92, "star24"},
    {93, "striped-right-arrow"},
    {94, "notched-right-arrow"},
    {95, "block-arc"},
    {96, "smiley"},
    {97, "vertical-scroll"},
    {98, "horizontal-scroll"},
    {99, "circular-arrow"},
    {106, "cloud-callout"},
    {109, "flowchart-process"},
    {110, "flowchart-decision"},
    {111, "flowchart-data"},
    {112, "flowchart-predefined-process"},
    {113, "flowchart-internal-storage"},
    {114, "flowchart-document"},
    {115, "flowchart-multidocument"},
    {116, "flowchart-terminator"},
    {117, "flowchart-preparation"},
    {118, "flowchart-manual-input"},
    {119, "flowchart-manual-operation"},
    {120, "flowchart-connector"},
    {121, "flowchart-card"},
    {122, "flowchart-punched-tape"},
    {123, "flowchart-summing-junction"},
    {124, "flowchart-or"},
    {125, "flowchart-collate"},
    {126, "flowchart-sort"},
    {127, "flowchart-extract"},
    {128, "flowchart-merge"},
    {130, "flowchart-stored-data"},
    {131, "flowchart-sequential-access"},
    {132, "flowchart-magnetic-disk"},
    {133, "flowchart-direct-access-storage"},
    {134, "flowchart-display"},
    {135, "flowchart-delay"},
    {136, "fontwork-plain-text"},
    {137, "fontwork-stop"},
    {138, "fontwork-triangle-up"},
    {139, "fontwork-triangle-down"},
    {140, "fontwork-chevron-up"},
    {141, "fontwork-chevron-down"},
    {144, "fontwork-arch-up-curve"},
    {145, "fontwork-arch-down-curve"},
    {146, "fontwork-circle-curve"},
    {147, "fontwork-open-circle-curve"},
    {148, "fontwork-arch-up-pour"},
    {149, "fontwork-arch-down-pour"},
    {150, "fontwork-circle-pour"},
    {151, "fontwork-open-circle-pour"},
    {152, "fontwork-curve-up"},
    {153, "fontwork-curve-down"},
    {154, "fontwork-fade-up-and-right"},
    {155, "fontwork-fade-up-and-left"},
    {156, "fontwork-wave"},
    {160, "fontwork-inflate"},
    {168, "fontwork-fade-right"},
    {169, "fontwork-fade-left"},
    {170, "fontwork-fade-up"},
    {171, "fontwork-fade-down"},
    {172, "fontwork-slant-up"},
    {173, "fontwork-slant-down"},
    {176, "flowchart-alternate-process"},
    {177, "flowchart-off-page-connector"},
    {181, "line-callout-3"},
    {183, "sun"},
    {184, "moon"},
    {185, "bracket-pair"},
    {186, "brace-pair"},
    {187, "star4"},
    {203, "teardrop"},
};

// DrawingML presets by OfficeArt type, from the published shape-type enumeration; null where no preset draws the
// same outline (the plain text shapes, host controls and the 90-degree callouts among them).
constexpr const char* kDrawingMl[203] = {
    nullptr, "rect", "roundRect", "ellipse", "diamond", "triangle", "rtTriangle", "parallelogram", "trapezoid",
    "hexagon", "octagon", "plus", "star5", "rightArrow", nullptr, "homePlate", "cube", nullptr, nullptr, "arc",
    "line", "plaque", "can", "donut", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "straightConnector1", "bentConnector2", "bentConnector3", "bentConnector4", "bentConnector5",
    "curvedConnector2", "curvedConnector3", "curvedConnector4", "curvedConnector5", "callout1", "callout2",
    "callout3", "accentCallout1", "accentCallout2", "accentCallout3", "borderCallout1", "borderCallout2",
    "borderCallout3", "accentBorderCallout1", "accentBorderCallout2", "accentBorderCallout3", "ribbon", "ribbon2",
    "chevron", "pentagon", "noSmoking", "star8", "star16", "star32", "wedgeRectCallout", "wedgeRoundRectCallout",
    "wedgeEllipseCallout", "wave", "foldedCorner", "leftArrow", "downArrow", "upArrow", "leftRightArrow",
    "upDownArrow", "irregularSeal1", "irregularSeal2", "lightningBolt", "heart", nullptr, "quadArrow",
    "leftArrowCallout", "rightArrowCallout", "upArrowCallout", "downArrowCallout", "leftRightArrowCallout",
    "upDownArrowCallout", "quadArrowCallout", "bevel", "leftBracket", "rightBracket", "leftBrace", "rightBrace",
    "leftUpArrow", "bentUpArrow", "bentArrow", "star24", "stripedRightArrow", "notchedRightArrow", "blockArc",
    "smileyFace", "verticalScroll", "horizontalScroll", "circularArrow", nullptr, "uturnArrow", "curvedRightArrow",
    "curvedLeftArrow", "curvedUpArrow", "curvedDownArrow", "cloudCallout", "ellipseRibbon", "ellipseRibbon2",
    "flowChartProcess", "flowChartDecision", "flowChartInputOutput", "flowChartPredefinedProcess",
    "flowChartInternalStorage", "flowChartDocument", "flowChartMultidocument", "flowChartTerminator",
    "flowChartPreparation", "flowChartManualInput", "flowChartManualOperation", "flowChartConnector",
    "flowChartPunchedCard", "flowChartPunchedTape", "flowChartSummingJunction", "flowChartOr", "flowChartCollate",
    "flowChartSort", "flowChartExtract", "flowChartMerge", "flowChartOfflineStorage", "flowChartOnlineStorage",
    "flowChartMagneticTape", "flowChartMagneticDisk", "flowChartMagneticDrum", "flowChartDisplay",
    "flowChartDelay", "textPlain", "textStop", "textTriangle", "textTriangleInverted", "textChevron",
    "textChevronInverted", "textRingInside", "textRingOutside", "textArchUp", "textArchDown", "textCircle",
    "textButton", "textArchUpPour", "textArchDownPour", "textCirclePour", "textButtonPour", "textCurveUp",
    "textCurveDown", "textCascadeUp", "textCascadeDown", "textWave1", "textWave2", "textDoubleWave1", "textWave4",
    "textInflate", "textDeflate", "textInflateBottom", "textDeflateBottom", "textInflateTop", "textDeflateTop",
    "textDeflateInflate", "textDeflateInflateDeflate", "textFadeRight", "textFadeLeft", "textFadeUp",
    "textFadeDown", "textSlantUp", "textSlantDown", "textCanUp", "textCanDown", "flowChartAlternateProcess",
    "flowChartOffpageConnector", nullptr, nullptr, nullptr, nullptr, "leftRightUpArrow", "sun", "moon",
    "bracketPair", "bracePair", "star4", "doubleWave", "actionButtonBlank", "actionButtonHome", "actionButtonHelp",
    "actionButtonInformation", "actionButtonForwardNext", "actionButtonBackPrevious", "actionButtonEnd",
    "actionButtonBeginning", "actionButtonReturn", "actionButtonDocument", "actionButtonSound",
    "actionButtonMovie", nullptr, "rect"};

struct NameTables {
  std::vector<std::string> by_type;  // 0..203
  // Index and type number agree only up to 203; after that come the two extra spellings.
  std::vector<std::string> all;
  // Two names can lead to one type: "rectangle" and "ooxml-rect" both give 1.
  std::unordered_map<std::string, std::int32_t> by_name;
};

const NameTables& Tables() {
  // Initialised once, on the first call, and safely so when several threads arrive together.
  static const NameTables tables = [] {
    NameTables t;
    t.by_type.resize(204);
    for (std::int32_t n = 0; n < 204; ++n) {
      if (IsMsoSpt(n)) t.by_type[static_cast<std::size_t>(n)] = "mso-spt" + std::to_string(n);
    }
    for (const NamedType& named : kNamedTypes) t.by_type[static_cast<std::size_t>(named.Type)] = named.Name;
    // Copied only after both naming passes, otherwise the list would contain empty names.
    t.all = t.by_type;
    t.all.emplace_back("ooxml-rect");
    t.all.emplace_back("sinusoid");
    // emplace keeps an existing entry, so if two types ever shared a name, the lower number would
    // win.
    for (std::int32_t n = 0; n < 204; ++n) t.by_name.emplace(t.by_type[static_cast<std::size_t>(n)], n);
    // This spelling does not survive a round trip: type 1 is named "rectangle" by NameOfType.
    t.by_name.emplace("ooxml-rect", 1);
    // Type 204 lies outside by_type; Of has a row for it, but NameOfType does not name it.
    t.by_name.emplace("sinusoid", 204);
    return t;
  }();
  return tables;
}

}  // namespace

std::string WordOfficeArtShapeDefinition::ToString() const {
  // WordRecordText has no overload for these integer lists, so they are formatted here and passed
  // through Raw. Numbers appear in decimal: G(1) prints as 1073741825 and segment word 0x4000 as
  // 16384.
  const auto list = [](const auto& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
    return s + "]";
  };
  return WordRecordText("WordOfficeArtShapeDefinition")
      .Add("CoordinateWidth", CoordinateWidth)
      .Add("CoordinateHeight", CoordinateHeight)
      .Raw("Vertices", list(Vertices))
      .Raw("Segments", list(Segments))
      .Raw("Calculations", list(Calculations))
      .Raw("Defaults", list(Defaults))
      .Raw("TextRectangles", list(TextRectangles))
      .Add("StretchX", StretchX)
      .Add("StretchY", StretchY)
      .Text();
}

// The vectors are built anew on each call, so a caller may change its copy without affecting later
// results.
std::optional<WordOfficeArtShapeDefinition> WordOfficeArtShapeDefinitions::Of(std::int32_t type) {
  switch (type) {
    case 1: return Rectangle();
    case 3: return Ellipse();
    case 5: return IsoscelesTriangle();
    case 16: return Cube();
    case 203: return Teardrop();
    case 204: return Sinusoid();
    default: return std::nullopt;
  }
}

std::optional<std::int32_t> WordOfficeArtShapeDefinitions::TypeOfName(std::string_view name) {
  const auto& map = Tables().by_name;
  // The map's default hash accepts only std::string keys, hence the temporary copy of the view.
  const auto found = map.find(std::string(name));
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> WordOfficeArtShapeDefinitions::NameOfType(std::int32_t type) {
  // The check must come before the cast, which would turn a negative number into a huge index.
  if (type < 0 || type > 203) return std::nullopt;
  return Tables().by_type[static_cast<std::size_t>(type)];
}

std::optional<std::string_view> WordOfficeArtShapeDefinitions::DrawingMlNameOfType(std::int32_t type) {
  // The preset table ends at 202, so type 203 gives none here although it has a name and a
  // geometry.
  if (type < 0 || type >= static_cast<std::int32_t>(std::size(kDrawingMl))) return std::nullopt;
  const char* name = kDrawingMl[type];
  // A string_view must not be built from a null pointer, so types without a preset leave first.
  if (!name) return std::nullopt;
  return std::string_view(name);
}

const std::vector<std::string>& WordOfficeArtShapeDefinitions::Names() { return Tables().all; }

}  // namespace orv::viewer
