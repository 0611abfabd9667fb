/*
 * Turns the textual name and value pairs of an RTF shape into typed fields, and those fields into
 * a layout for the surrounding text. SetProperty looks the name up, treats text and array values
 * first, and parses what is left as one integer that is clamped, wrapped or scaled to suit its
 * field. ShapeLayout then reads the stored wrap, position and distances, so it has to be called
 * after the properties have been applied. Bad input raises no error: an unparsable number leaves
 * the field as it was, while an array property always replaces its old contents.
 */
#include "viewer/rtf/rtf_shape_placement.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "viewer/html/word_picture_contour.h"
#include "viewer/rtf/rtf_shape_property.h"

namespace orv::viewer {
namespace {

// Fixed ASCII sets, independent of the locale; bytes above 127 are neither blank nor digit.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits, nothing else; none when it does not fit 64 bits.
std::optional<std::int64_t> ParseInt64(std::string_view s, bool allow_plus) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  // A plus sign is accepted for single values but not inside number pairs, whose pattern allows
  // just a minus.
  if (s[0] == '-' || (allow_plus && s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  // A sign without digits is not a number.
  if (i == s.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further, so that -9223372036854775808 still parses.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < s.size(); ++i) {
    if (!IsDecimalDigit(s[i])) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    // Tests before multiplying, since the product itself could wrap. With the positive limit and
    // 922337203685477580 read so far, a 7 still passes, because (limit - 7) / 10 is that same
    // number; an 8 gives one less and is refused.
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  // Negates in unsigned arithmetic, because the smallest 64-bit value has no positive counterpart
  // to negate.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Saturates, so 99999999999 becomes 2147483647 and does not wrap to an unrelated number.
std::int32_t ClampInt(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
// Keeps the low 32 bits, for colours and vertices that may be written unsigned: 4294967295 becomes
// -1 and 4294967297 becomes 1.
std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // A view into the caller's text, empty when there was nothing but blanks.
  return s;
}

}  // namespace

// Finds what "\(\s*(-?\d+)\s*,\s*(-?\d+)\s*\)" finds, left to right without overlaps, in one pass.
std::vector<std::pair<std::int64_t, std::int64_t>> RtfShapeNumberPairs(std::string_view v) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::size_t at = 0;
  while ((at = v.find('(', at)) != std::string_view::npos) {
    // The attempt moves i and leaves at on the bracket, so a failed attempt can simply be dropped.
    std::size_t i = at + 1;
    const auto blanks = [&] {
      while (i < v.size() && IsBlank(v[i])) ++i;
    };
    const auto number = [&]() -> std::optional<std::string_view> {
      const std::size_t start = i;
      if (i < v.size() && v[i] == '-') ++i;
      const std::size_t digits = i;
      while (i < v.size() && IsDecimalDigit(v[i])) ++i;
      // A minus alone, as in "(-,3)", does not count as a number.
      if (i == digits) return std::nullopt;
      return v.substr(start, i - start);
    };
    blanks();
    const auto x = number();
    if (x) {
      blanks();
      if (i < v.size() && v[i] == ',') {
        ++i;
        blanks();
        const auto y = number();
        if (y) {
          blanks();
          if (i < v.size() && v[i] == ')') {
            // The digits are already checked, so parsing can fail here just for size. Such a pair
            // is dropped, but the scan still goes on behind its closing bracket.
            const auto xv = ParseInt64(*x, false);
            const auto yv = ParseInt64(*y, false);
            if (xv && yv) pairs.emplace_back(*xv, *yv);
            at = i + 1;
            continue;
          }
        }
      }
    }
    // No match here; the expression would try again at the next "(".
    at = at + 1;
  }
  return pairs;
}

void RtfShapePlacement::SetProperty(std::string_view name, std::string_view value) {
  using P = RtfShapeProperty;
  // Two switches follow: this first one handles values that are not a single integer and returns,
  // and the default lets the numeric properties through to the second.
  const RtfShapeProperty property = RtfShapePropertyOf(name);
  switch (property) {
    case P::GtextFont: {
      // Kept exactly as written, blanks included; whoever puts the name into markup has to quote
      // it.
      GtextFont = std::string(value);
      return;
    }
    case P::PVerticies: {
      // A repeated property replaces the earlier one, even when the new value holds no pairs.
      Vertices.clear();
      for (const auto& [x, y] : RtfShapeNumberPairs(value)) {
        // Both halves are pushed together, so the vector's length stays even.
        Vertices.push_back(Low32(x));
        Vertices.push_back(Low32(y));
      }
      return;
    }
    case P::PWrapPolygonVertices: {
      WrapPolygon.clear();
      for (const auto& [x, y] : RtfShapeNumberPairs(value))
        WrapPolygon.push_back({static_cast<double>(x), static_cast<double>(y)});
      return;
    }
    case P::FillShadeColors: {
      FillShadeColors.clear();
      for (const auto& [c, p] : RtfShapeNumberPairs(value)) {
        // The colour may wrap but the position may not: a stop with position 3000000000 is left
        // out altogether.
        if (p < std::numeric_limits<std::int32_t>::min() || p > std::numeric_limits<std::int32_t>::max()) continue;
        FillShadeColors.emplace_back(Low32(c), static_cast<std::int32_t>(p));
      }
      return;
    }
    case P::PSegmentInfo: {
      SegmentInfo.clear();
      std::size_t item = 0;
      std::size_t start = 0;
      // The comparison includes the end, so a trailing semicolon gives one last empty item, which
      // ParseInt64 rejects. After the last item start is size + 1 and the loop stops.
      while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        // The first two items are the array's header, not segments. They are skipped by position,
        // and unparsable items count too. Later values keep their low 16 bits: -1 becomes 65535
        // and 65537 becomes 1.
        if (item >= 2) {
          if (const auto n = ParseInt64(Trim(value.substr(start, end - start)), true))
            SegmentInfo.push_back(static_cast<std::uint16_t>(static_cast<std::uint64_t>(*n)));
        }
        ++item;
        start = end + 1;
      }
      return;
    }
    case P::Unknown:
      return;
    default:
      break;
  }
  // The value is not trimmed here, so " 1" and "1.5" are both refused and the field keeps its
  // value.
  const std::optional<std::int64_t> parsed = ParseInt64(value, true);
  if (!parsed) return;
  const std::int64_t n = *parsed;
  // Both forms stay at hand: i saturates for the 32-bit fields, n serves the 64-bit fields, flags,
  // colours and fixed-point values.
  const std::int32_t i = ClampInt(n);
  switch (property) {
    case P::ShapeType: ShapeType = i; break;
    case P::FillType: FillType = i; break;
    case P::FillColor: FillColor = Low32(n); break;
    case P::FillBackColor: FillBackColor = Low32(n); break;
    case P::LineColor: LineColor = Low32(n); break;
    case P::FillOpacity: FillOpacity = n; break;
    case P::FillBackOpacity: FillBackOpacity = n; break;
    case P::LineOpacity: LineOpacity = n; break;
    case P::FillAngle: FillAngle = i; break;
    case P::FillFocus: FillFocus = i; break;
    case P::FillToRight: FillToRight = i; break;
    case P::FillToBottom: FillToBottom = i; break;
    case P::FillWidth: FillWidth = n; break;
    case P::FillHeight: FillHeight = n; break;
    case P::FFilled: Filled = n != 0; break;
    case P::FLine: Line = n != 0; break;
    case P::LineWidth: LineWidth = n; break;
    case P::LineDashing: LineDashing = i; break;
    case P::LineStartArrowhead: LineStartArrowhead = i; break;
    case P::LineStartArrowWidth: LineStartArrowWidth = i; break;
    case P::LineStartArrowLength: LineStartArrowLength = i; break;
    case P::LineEndArrowhead: LineEndArrowhead = i; break;
    case P::LineEndArrowWidth: LineEndArrowWidth = i; break;
    case P::LineEndArrowLength: LineEndArrowLength = i; break;
    // 16.16 fixed point: 5898240 / 65536 gives 90.
    case P::Rotation: Rotation = static_cast<double>(n) / 65536.0; break;
    case P::FFlipH: FlipH = n != 0; break;
    case P::FFlipV: FlipV = n != 0; break;
    // Accepts exactly 1, unlike the neighbouring flags, which take any nonzero value as true.
    case P::FFitShapeToText: FitShapeToText = n == 1; break;
    case P::FGtext: Gtext = n != 0; break;
    case P::GtextSize: GtextSize = static_cast<double>(n) / 65536.0; break;
    case P::GtextAlign: GtextAlign = i; break;
    case P::GeoLeft: GeoLeft = i; break;
    case P::GeoTop: GeoTop = i; break;
    case P::GeoRight: GeoRight = i; break;
    case P::GeoBottom: GeoBottom = i; break;
    // The index is one less than the number in the name, and the unnumbered name is the first
    // slot.
    case P::AdjustValue: AdjustValues[0] = i; break;
    case P::Adjust2Value: AdjustValues[1] = i; break;
    case P::Adjust3Value: AdjustValues[2] = i; break;
    case P::Adjust4Value: AdjustValues[3] = i; break;
    case P::Adjust5Value: AdjustValues[4] = i; break;
    case P::Adjust6Value: AdjustValues[5] = i; break;
    case P::Adjust7Value: AdjustValues[6] = i; break;
    case P::Adjust8Value: AdjustValues[7] = i; break;
    case P::Adjust9Value: AdjustValues[8] = i; break;
    case P::Adjust10Value: AdjustValues[9] = i; break;
    // The insets are optional, so an explicit 0 can be told from an inset that was not given.
    case P::DxTextLeft: TextLeft = n; break;
    case P::DyTextTop: TextTop = n; break;
    case P::DxTextRight: TextRight = n; break;
    case P::DyTextBottom: TextBottom = n; break;
    case P::DxWrapDistLeft: WrapDistLeft = n; break;
    case P::DyWrapDistTop: WrapDistTop = n; break;
    case P::DxWrapDistRight: WrapDistRight = n; break;
    case P::DyWrapDistBottom: WrapDistBottom = n; break;
    // Clamped to the range that ShapeLayout tells apart: 7 becomes 5 and -1 becomes 0.
    case P::Posh: PosH = static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, 5)); break;
    case P::Posrelh: PageRelative = n == 1; break;
    case P::GroupLeft: GroupLeft = i; break;
    case P::GroupTop: GroupTop = i; break;
    case P::GroupRight: GroupRight = i; break;
    case P::GroupBottom: GroupBottom = i; break;
    case P::RelLeft: RelLeft = i; break;
    case P::RelTop: RelTop = i; break;
    case P::RelRight: RelRight = i; break;
    case P::RelBottom: RelBottom = i; break;
    default: break;
  }
}

WordPictureLayout RtfShapePlacement::ShapeLayout(double width_pt, double height_pt, double column_width_pt,
                                                 double column_left_pt) const {
  const auto side = [&] {
    // A fixed horizontal position wins. With 0 the text side decides: WrapSide 1 leaves text on
    // the left alone, so the shape goes right.
    switch (PosH) {
      case 1: case 4: return WordPictureSide::Left;
      case 2: return WordPictureSide::Center;
      case 3: case 5: return WordPictureSide::Right;
      default: return WrapSide == 1 ? WordPictureSide::Right : WordPictureSide::Left;
    }
  }();
  // Wraps 4 and 5 are square ones that also carry a contour. Values not named here, such as 0, 1
  // or 7, fall to top and bottom.
  const WordPictureWrap wrap = (Wrap == 2 || Wrap == 4 || Wrap == 5) ? WordPictureWrap::Square
                               : Wrap == 3                           ? WordPictureWrap::None
                                                                     : WordPictureWrap::TopAndBottom;
  // Distances are in EMU, so 127000 / 12700 gives 10 points, while Left is in twips, so 400 / 20
  // gives 20. Left counts just when PosH is 0, and a negative Left becomes 0. The wrap polygon is
  // passed on for wraps 4 and 5 alone, together with the size it has to fit.
  return WordPictureLayout{
      .WidthPt = width_pt,
      .HeightPt = height_pt,
      .Wrap = wrap,
      .Side = side,
      .TopPt = static_cast<double>(WrapDistTop) / 12700.0,
      .RightPt = static_cast<double>(WrapDistRight) / 12700.0,
      .BottomPt = static_cast<double>(WrapDistBottom) / 12700.0,
      .LeftPt = static_cast<double>(WrapDistLeft) / 12700.0,
      .OffsetPt = PosH == 0 ? std::max(0.0, Left / 20.0) : 0.0,
      .TextSides = WrapSide == 1   ? WordPictureTextSides::LeftOnly
                   : WrapSide == 2 ? WordPictureTextSides::RightOnly
                                   : WordPictureTextSides::Both,
      .Contour = (Wrap == 4 || Wrap == 5) ? WordPictureContour::FromWordUnits(WrapPolygon, width_pt, height_pt)
                                          : WordPictureContourPolygons{},
      .ColumnWidthPt = column_width_pt,
      .OffsetOrigin = PageRelative ? WordPictureOffsetOrigin::Page : WordPictureOffsetOrigin::Column,
      .ColumnLeftPt = column_left_pt,
  };
}

}  // namespace orv::viewer
