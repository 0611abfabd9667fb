/*
 * Turns the binary OfficeArt records of one drawing into shapes measured in points, plus the texts
 * that belong to them. Read is the main entry: a lone shape goes through ReadShape and AddShape,
 * while a group goes through ReadGroup, which places its children and calls itself for nested
 * groups. ReadShape collects raw properties and notes where their variable-length data lies;
 * AddShape, FillOf, CustomGeometry and TextOf then interpret them, fetching that data from the
 * same table stream. No state is kept between calls: results gather in the shape and text lists
 * passed down, and a shape refers to its text by list index. TextRanges, WrapPolygon and
 * HorizontalAlignment walk the records on their own and need no earlier Read.
 */
#include "viewer/doc/doc_binary_drawn_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_floating_pictures.h"
#include "viewer/doc/doc_binary_pictures.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/officeart/word_officeart_color.h"
#include "viewer/officeart/word_officeart_fontwork.h"
#include "viewer/officeart/word_officeart_geometry.h"
#include "viewer/officeart/word_officeart_shape_types.h"
#include "viewer/officeart/word_shape_groups.h"

namespace orv::viewer {
namespace {

namespace rec = officeart_record;
using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

// 914400 EMU per inch divided by 72 points per inch. Being a double, it also keeps the divisions
// of integer properties below from truncating.
constexpr double kEmuPerPoint = 12700;
constexpr std::int64_t kMostLength = std::numeric_limits<std::int32_t>::max();

// Property numbers.
constexpr std::int32_t kRotation = 0x0004;
constexpr std::int32_t kLTxid = 0x0080;
constexpr std::int32_t kTextBooleans = 0x00BF;
constexpr std::int32_t kGtextUnicode = 0x00C0;
constexpr std::int32_t kGtextAlign = 0x00C2;
constexpr std::int32_t kGtextSize = 0x00C3;
constexpr std::int32_t kGtextFont = 0x00C5;
constexpr std::int32_t kGtextBooleans = 0x00FF;
constexpr std::int32_t kPib = 0x0104;
constexpr std::int32_t kVertices = 0x0145;
constexpr std::int32_t kSegments = 0x0146;
constexpr std::int32_t kGuides = 0x0156;
constexpr std::int32_t kFillType = 0x0180;
constexpr std::int32_t kFillOpacity = 0x0182;
constexpr std::int32_t kFillBackOpacity = 0x0184;
constexpr std::int32_t kFillBlip = 0x0186;
constexpr std::int32_t kFillShadeColors = 0x0197;
constexpr std::int32_t kFillBooleans = 0x01BF;
constexpr std::int32_t kLineOpacity = 0x01C1;
constexpr std::int32_t kLineWidth = 0x01CB;
constexpr std::int32_t kLineDashing = 0x01CE;
constexpr std::int32_t kLineBooleans = 0x01FF;
constexpr std::int32_t kWrapPolygon = 0x0383;
constexpr std::int32_t kPosh = 0x038F;

// The returned lookup holds a reference to the record, so it must not outlive it. Values are
// handed out unsigned because colours use all 32 bits.
WordOfficeArtPropertyLookup LookupOf(const DocBinaryShapeRecord& record) {
  return [&record](std::int32_t number) -> std::optional<std::uint32_t> {
    const auto value = record.Get(number);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
  };
}

// The fallback replaces an absent property before conversion, so it is a raw colour value and not
// CSS. The property number and the lookup go along because a stored colour may refer to other
// properties of the shape.
std::string ColorCss(const DocBinaryShapeRecord& record, std::int32_t number, std::uint32_t fallback, bool lined) {
  const auto value = record.Get(number);
  return WordOfficeArtColor::Css(value ? static_cast<std::uint32_t>(*value) : fallback, number, LookupOf(record),
                                 lined);
}

// Reads a signed 16.16 fixed-point number: 0x8000 gives 32768 / 65536 = 0.5, and 0x005A0000 gives
// 90. The fallback is already a plain number and is not scaled.
double Fixed(const DocBinaryShapeRecord& record, std::int32_t number, double fallback) {
  const auto value = record.Get(number);
  return value ? static_cast<double>(*value) / 65536 : fallback;
}

// Other sizes pass through unchanged, even 0 or odd ones, so callers must check for the sizes they
// can decode.
std::int32_t ElementSize(std::int32_t cb_elem) { return cb_elem == 0xFFF0 ? 4 : cb_elem; }

std::int32_t ClampCp(std::int64_t cp) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(cp, 0, std::numeric_limits<std::int32_t>::max()));
}

// The content of the first record in [start, end) when it is a shape container.
std::optional<std::pair<std::int64_t, std::int64_t>> FirstShapeContainer(ISeekableReadStream& table,
                                                                          std::int64_t start, std::int64_t end) {
  // A record header takes 8 bytes, so a shorter range cannot hold one. Only the first record is
  // looked at: in a group container that is the group's own shape, which carries its anchor and
  // properties.
  if (start + 8 > end) return std::nullopt;
  const auto h = DocBinaryPictures::RecordHeader(table, start);
  if (!h || h->Type != rec::kSpContainer) return std::nullopt;
  // The declared length may reach past the parent, so the content is cut at the parent's end.
  return std::pair{start + 8, std::min<std::int64_t>(start + 8 + h->Length, end)};
}

// Gathers texts depth first in stream order without building shapes. The group's own leading shape
// and WordArt literals are included here, whereas ReadGroup does not draw the former and AddShape
// does not list the latter when it draws them as WordArt. Positions in this list therefore need
// not equal a shape's TextIndex.
void CollectTexts(ISeekableReadStream& table, std::int64_t start, std::int64_t end,
                  const DocBinaryTextBoxStories* stories, int depth, std::vector<DocBinaryShapeText>& out) {
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table, pos);
    if (!h) break;
    const std::int64_t content = pos + 8;
    const std::int64_t record_end = std::min<std::int64_t>(content + h->Length, end);
    if (h->Type == rec::kSpContainer) {
      if (auto text = DocBinaryDrawnShapes::TextOf(table, DocBinaryDrawnShapes::ReadShape(table, content, record_end),
                                                   stories)) {
        out.push_back(std::move(*text));
      }
    } else if (h->Type == rec::kSpgrContainer && depth < DocBinaryDrawnShapes::kMostGroupDepth) {
      CollectTexts(table, content, record_end, stories, depth + 1, out);
    }
    // Steps by the declared length, not the clamped one, so a record that overruns its container
    // ends the walk. The 64-bit sum keeps a huge length from overflowing.
    pos = content + std::int64_t{h->Length};
  }
}

}  // namespace

// An absent string prints as null, which keeps it apart from an empty one in the output.
std::string DocBinaryShapeText::ToString() const {
  const auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("null"); };
  return "DocBinaryShapeText { Start = " + std::to_string(Start) + ", End = " + std::to_string(End) +
         ", Literal = " + opt(Literal) + ", FontFamily = " + opt(FontFamily) +
         ", FontSizePt = " + std::to_string(FontSizePt) + ", Color = " + opt(Color) + " }";
}

std::optional<std::int32_t> DocBinaryShapeRecord::Get(std::int32_t number) const {
  const auto it = Properties.find(number);
  if (it == Properties.end()) return std::nullopt;
  return it->second;
}

// Lists the properties whose variable-length data starts with a 6-byte array header. ReadShape
// relies on this to decide whether a stored length needs checking and correcting, so an array
// property missing here would have its length taken as it stands.
bool DocBinaryDrawnShapes::IsArray(std::int32_t number) {
  switch (number) {
    case 0x0145:
    case 0x0146:
    case 0x0151:
    case 0x0155:
    case 0x0156:
    case 0x0157:
    case 0x0197:
    case 0x01CF:
    case 0x0383:
      return true;
    default:
      return false;
  }
}

// A boolean property packs many flags: the low 16 bits hold the values and the high 16 bits say
// which of them are set explicitly. For bit 0x10, 0x00100010 gives true, 0x00100000 gives false,
// and 0x00000010 gives nullopt because the upper bit is missing. Callers supply their own default
// for nullopt.
std::optional<bool> DocBinaryDrawnShapes::Flag(const DocBinaryShapeRecord& record, std::int32_t number,
                                               std::int32_t bit) {
  const auto value = record.Get(number);
  const std::uint32_t bits = value ? static_cast<std::uint32_t>(*value) : 0;
  if (!value || (bits & (static_cast<std::uint32_t>(bit) << 16)) == 0) return std::nullopt;
  return (bits & static_cast<std::uint32_t>(bit)) != 0;
}

double DocBinaryDrawnShapes::Rotation(const DocBinaryShapeRecord& record) { return Fixed(record, kRotation, 0); }

// Walks the records of one shape container and keeps what it recognises. Missing or short records
// leave the defaults in place, such as ShapeType -1, and a later property entry with the same
// number overwrites an earlier one.
DocBinaryShapeRecord DocBinaryDrawnShapes::ReadShape(ISeekableReadStream& table, std::int64_t start,
                                                     std::int64_t end) {
  DocBinaryShapeRecord r;
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table, pos);
    if (!h) break;
    const std::int64_t content = pos + 8;
    const std::int64_t record_end = std::min<std::int64_t>(content + h->Length, end);
    if (h->Type == rec::kFsp && h->Length >= 8) {
      // The shape type sits in the instance field of the record header; the body holds just the id
      // and the flags.
      r.ShapeType = static_cast<std::int32_t>(h->Instance);
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table, content, 8);
      if (b.size() == 8) {
        r.ShapeId = I32(b.data());
        r.Flags = I32(b.data() + 4);
      }
    } else if ((h->Type == rec::kFspgr || h->Type == rec::kChildAnchor) && h->Length >= 16) {
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table, content, 16);
      if (b.size() == 16) {
        const DocBinaryShapeRecord::Rect rect{I32(b.data()), I32(b.data() + 4), I32(b.data() + 8),
                                              I32(b.data() + 12)};
        (h->Type == rec::kFspgr ? r.GroupRect : r.ChildAnchor) = rect;
      }
    } else if (h->Type == rec::kFopt) {
      // The instance field counts the 6-byte entries, and the variable-length data follows right
      // after them. With 3 entries the table is 18 bytes and that data starts at content + 18. The
      // other two bounds keep a wrong count inside the record.
      const std::int64_t table_size =
          std::min({std::int64_t{h->Instance} * 6, std::int64_t{h->Length}, record_end - content});
      const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table, content, table_size);
      std::int64_t complex = content + static_cast<std::int64_t>(b.size());
      for (std::size_t i = 0; i + 6 <= b.size(); i += 6) {
        const std::uint16_t id = U16(b.data() + i);
        // The low 14 bits are the property number and 0x8000 marks variable-length data; 0x4000 is
        // masked off. An id of 0xC145 thus means property 0x0145 with such data.
        const std::int32_t number = id & 0x3FFF;
        const std::int32_t value = I32(b.data() + i + 2);
        r.Properties[number] = value;
        // For a property with variable-length data, the value is its byte length, read as unsigned
        // so that a high bit does not make it negative.
        std::int64_t length = static_cast<std::uint32_t>(value);
        if (!(id & 0x8000) || length == 0) continue;
        if (IsArray(number)) {
          const std::vector<std::uint8_t> a = DocBinaryPictures::Read(table, complex, 6);
          if (a.size() == 6) {
            const std::int64_t n_elems = U16(a.data());
            const std::int64_t n_alloc = U16(a.data() + 2);
            const std::int16_t cb = I16(a.data() + 4);
            // A negative size stands for a quarter of its magnitude: 0xFFF0 is -16 as a signed
            // number, which gives 4 bytes, in line with ElementSize.
            const std::int64_t size = cb < 0 ? -std::int64_t{cb} / 4 : cb;
            bool drop = n_alloc < n_elems;
            // The stored length may leave out the 6-byte header. Four 8-byte elements take 32
            // bytes: a stored 32 is raised to 38, while a stored 38 already includes the header
            // and stays. Without this the array would lose its last 6 bytes and the next
            // property's data would be sought too early.
            if (!drop && size * n_elems == length) length += 6;
            if (!drop && complex + length > record_end) drop = true;
            if (drop) {
              // Both maps must forget the number, so that Get and ReadArray agree that the
              // property is absent, even if an earlier entry had set it.
              r.Properties.erase(number);
              r.ComplexProperties.erase(number);
              continue;
            }
          }
        }
        // Only the place and length are noted; ReadArray and ComplexString fetch the bytes later,
        // so they must be given the same table stream. The noted length is capped at 32 bits, but
        // the cursor moves on by the full one.
        r.ComplexProperties[number] = {complex, std::min(length, kMostLength)};
        complex += length;
      }
    }
    pos = content + std::int64_t{h->Length};
  }
  return r;
}

// Count comes straight from the header and can exceed the elements really present in Bytes, so
// callers that loop by it must also check the byte size. The element size is read unsigned to
// match the 0xFFF0 test in ElementSize.
std::optional<DocBinaryShapeArray> DocBinaryDrawnShapes::ReadArray(ISeekableReadStream& table,
                                                                   const DocBinaryShapeRecord& record,
                                                                   std::int32_t number) {
  const auto it = record.ComplexProperties.find(number);
  if (it == record.ComplexProperties.end() || it->second.Length < 6) return std::nullopt;
  std::vector<std::uint8_t> b = DocBinaryPictures::Read(table, it->second.Position, it->second.Length);
  if (b.size() < 6) return std::nullopt;
  DocBinaryShapeArray array{U16(b.data()), U16(b.data() + 4), {}};
  array.Bytes.assign(b.begin() + 6, b.end());
  return array;
}

// Decodes UTF-16 up to the first zero unit or the end of the data, ignoring an odd last byte. Data
// that starts with a zero unit gives an empty string, not nullopt, so TextOf tests for both.
std::optional<std::string> DocBinaryDrawnShapes::ComplexString(ISeekableReadStream& table,
                                                               const DocBinaryShapeRecord& record,
                                                               std::int32_t number) {
  const auto it = record.ComplexProperties.find(number);
  if (it == record.ComplexProperties.end() || it->second.Length < 2) return std::nullopt;
  const std::vector<std::uint8_t> b = DocBinaryPictures::Read(table, it->second.Position, it->second.Length);
  std::u16string text;
  for (std::size_t i = 0; i + 2 <= b.size(); i += 2) {
    const char16_t c = U16(b.data() + i);
    if (c == 0) break;
    text.push_back(c);
  }
  return base::Utf16ToUtf8(text);
}

WordOfficeArtFillProperties DocBinaryDrawnShapes::FillOf(ISeekableReadStream& table,
                                                         const DocBinaryShapeRecord& record, bool lined,
                                                         const DocBinaryFloatingPictures* pictures) {
  WordOfficeArtFillProperties f;
  const auto get = [&record](std::int32_t number) { return record.Get(number).value_or(0); };
  f.FillType = get(kFillType);
  f.Color = ColorCss(record, WordOfficeArtColor::kFillColor, 0xFFFFFF, lined);
  f.BackColor = ColorCss(record, WordOfficeArtColor::kFillBackColor, 0xFFFFFF, lined);
  // Opacity falls back to 1 when absent, so this flag is what tells an explicit full opacity from
  // a missing one.
  f.HasOpacity = record.Get(kFillOpacity).has_value();
  f.Opacity = Fixed(record, kFillOpacity, 1);
  f.BackOpacity = Fixed(record, kFillBackOpacity, 1);
  f.Angle = get(0x018B);
  f.Focus = get(0x018C);
  f.ToRight = get(0x018F);
  f.ToBottom = get(0x0190);
  f.TileWidthPt = get(0x0189) / kEmuPerPoint;
  f.TileHeightPt = get(0x018A) / kEmuPerPoint;
  // An element is 8 bytes: a colour, then a 16.16 position. The position is reversed, so 0x4000
  // (0.25) becomes 0.75. Arrays with another element size are ignored, and ShadeColors then stays
  // unset.
  if (const auto shades = ReadArray(table, record, kFillShadeColors); shades && shades->ElementSize == 8) {
    f.ShadeColors.emplace();
    const auto lookup = LookupOf(record);
    for (std::size_t i = 0; i < static_cast<std::size_t>(shades->Count) && 8 * i + 8 <= shades->Bytes.size(); ++i) {
      const std::uint8_t* e = shades->Bytes.data() + 8 * i;
      f.ShadeColors->push_back({WordOfficeArtColor::Css(U32(e), WordOfficeArtColor::kFillColor, lookup, lined),
                                1 - static_cast<double>(I32(e + 4)) / 65536});
    }
  }
  const auto blip = record.Get(kFillBlip);
  if (blip && pictures) {
    bool pattern = false;
    // Fill type 1 is first tried as pixel data for a pattern. If there is no bitmap or it cannot
    // be decoded, the fill falls back to a picture id like the other types, so no more than one of
    // the two is set.
    if (f.FillType == 1) {
      if (const auto dib = pictures->Dib(*blip)) {
        WordOfficeArtDibPixels pixels = WordOfficeArtFill::DibPixels(*dib);
        if (pixels.Ok) {
          f.PatternBits = std::move(pixels.Pixels);
          f.PatternWidth = pixels.Width;
          f.PatternHeight = pixels.Height;
          pattern = true;
        }
      }
    }
    if (!pattern) f.PictureId = pictures->FillPictureId(*blip);
  }
  return f;
}

// Returns nullopt when there is no readable vertex array, which makes AddShape keep the preset
// geometry. The vertices, segments and guides are unpacked into plain integers here, and
// WordOfficeArtGeometry scales them to the given size.
std::optional<std::vector<WordShapePath>> DocBinaryDrawnShapes::CustomGeometry(
    ISeekableReadStream& table, const DocBinaryShapeRecord& record,
    const std::vector<std::optional<std::int32_t>>& adjust, double width, double height) {
  const auto vertex_array = ReadArray(table, record, kVertices);
  if (!vertex_array) return std::nullopt;
  std::vector<std::int32_t> vertices;
  // A vertex is either two 16-bit numbers (size 4) or two 32-bit ones (size 8). Any other size
  // stops the loop at once and leaves the vertex list empty.
  const std::int32_t size = ElementSize(vertex_array->ElementSize);
  const std::vector<std::uint8_t>& vb = vertex_array->Bytes;
  for (std::size_t i = 0; i < static_cast<std::size_t>(vertex_array->Count); ++i) {
    const std::size_t at = i * static_cast<std::size_t>(size);
    if (size == 8 && at + 8 <= vb.size()) {
      vertices.push_back(I32(vb.data() + at));
      vertices.push_back(I32(vb.data() + at + 4));
    } else if (size == 4 && at + 4 <= vb.size()) {
      // Type 19 reads its short coordinates as unsigned, so 0xFFFF means 65535 there and -1 in the
      // other types.
      const bool arc = record.ShapeType == 19;
      vertices.push_back(arc ? U16(vb.data() + at) : I16(vb.data() + at));
      vertices.push_back(arc ? U16(vb.data() + at + 2) : I16(vb.data() + at + 2));
    } else {
      break;
    }
  }
  std::vector<std::uint16_t> segments;
  if (const auto s = ReadArray(table, record, kSegments)) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(s->Count) && 2 * i + 2 <= s->Bytes.size(); ++i) {
      segments.push_back(U16(s->Bytes.data() + 2 * i));
    }
  }
  std::vector<std::int32_t> guides;
  // An array with more than kMostGuides entries is skipped as a whole, not cut short, since guides
  // may refer to one another by index.
  if (const auto g = ReadArray(table, record, kGuides); g && g->Count <= kMostGuides) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(g->Count) && 8 * i + 8 <= g->Bytes.size(); ++i) {
      const std::uint8_t* e = g->Bytes.data() + 8 * i;
      // Guides are flattened to four numbers apiece, so guide i starts at index 4 * i. The first
      // of the four is unsigned, the others signed.
      guides.insert(guides.end(), {U16(e), I16(e + 2), I16(e + 4), I16(e + 6)});
    }
  }
  const auto get = [&record](std::int32_t number, std::int32_t fallback) {
    return record.Get(number).value_or(fallback);
  };
  // These four properties bound the shape's own coordinate space, which runs from 0 to 21600 on
  // both axes when they are absent.
  return WordOfficeArtGeometry::Custom(vertices, segments, guides, adjust, get(0x0140, 0), get(0x0141, 0),
                                       get(0x0142, 21600), get(0x0143, 21600), width, height);
}

// A text-box story takes precedence over a literal. If the id has no range or no stories were
// passed, the literal is tried next, and nullopt means the shape has neither. The font size falls
// back to 36 points.
std::optional<DocBinaryShapeText> DocBinaryDrawnShapes::TextOf(ISeekableReadStream& table,
                                                               const DocBinaryShapeRecord& record,
                                                               const DocBinaryTextBoxStories* textBoxStories) {
  if (const auto id = record.Get(kLTxid); id && textBoxStories) {
    const auto range = textBoxStories->RangeOf(static_cast<std::uint32_t>(*id));
    if (range.Found) return DocBinaryShapeText{ClampCp(range.Start), ClampCp(range.End)};
  }
  const auto literal = ComplexString(table, record, kGtextUnicode);
  if (!literal || literal->empty()) return std::nullopt;
  DocBinaryShapeText text;
  text.Literal = literal;
  text.FontFamily = ComplexString(table, record, kGtextFont);
  text.FontSizePt = Fixed(record, kGtextSize, 36);
  return text;
}

// Appends exactly one shape, and at most one text. The order of the steps matters, because later
// ones overwrite Kind and Paths: preset geometry first, then custom paths, then a picture, then
// WordArt.
void DocBinaryDrawnShapes::AddShape(ISeekableReadStream& table, const DocBinaryShapeRecord& record, double x,
                                    double y, double width, double height, std::vector<WordShape>& shapes,
                                    std::vector<DocBinaryShapeText>& texts,
                                    const DocBinaryTextBoxStories* textBoxStories,
                                    const DocBinaryFloatingPictures* pictures) {
  // A container without a type record still has -1 here and is drawn as type 1.
  const std::int32_t type = record.ShapeType < 0 ? 1 : record.ShapeType;
  const bool filled = Flag(record, kFillBooleans, 0x10).value_or(WordOfficeArtShapeTypes::IsFilledByDefault(type));
  // An explicit flag wins; without one, type 75 has no outline and the other types have one.
  const bool lined = Flag(record, kLineBooleans, 0x8).value_or(type != 75);
  WordShape shape;
  shape.LeftPt = x;
  shape.TopPt = y;
  shape.WidthPt = width;
  shape.HeightPt = height;
  shape.Rotation = Rotation(record);
  shape.FlipH = (record.Flags & 0x40) != 0;
  shape.FlipV = (record.Flags & 0x80) != 0;
  if (filled) shape.FillColor = ColorCss(record, WordOfficeArtColor::kFillColor, 0xFFFFFF, lined);
  if (lined) shape.LineColor = ColorCss(record, WordOfficeArtColor::kLineColor, 0, lined);
  // The default of 9525 EMU is 0.75 points.
  shape.LineWidthPt = record.Get(kLineWidth).value_or(9525) / kEmuPerPoint;
  if (const auto dashing = record.Get(kLineDashing)) {
    // An unknown dash number gives an empty pattern and not an error.
    shape.Dash = WordOfficeArtShapeTypes::Dash(*dashing).value_or(std::vector<double>{});
  }
  shape.FillOpacity = Fixed(record, kFillOpacity, 1);
  shape.LineOpacity = Fixed(record, kLineOpacity, 1);
  const auto inset = [&record](std::int32_t number, std::int32_t fallback) {
    return record.Get(number).value_or(fallback) / kEmuPerPoint;
  };
  // In points, the default insets are about 7.09 at the sides and 3.69 at top and bottom.
  shape.TextStyle.InsetLeftPt = inset(0x0081, 90000);
  shape.TextStyle.InsetTopPt = inset(0x0082, 46800);
  shape.TextStyle.InsetRightPt = inset(0x0083, 90000);
  shape.TextStyle.InsetBottomPt = inset(0x0084, 46800);
  shape.TextStyle.AutoHeight = (record.Get(kTextBooleans).value_or(0) & 0x2) != 0;

  std::vector<std::optional<std::int32_t>> adjust;
  // Absent values keep their slot as nullopt, so index i stands for property 0x0147 + i. Leaving
  // them out would shift the later adjustments.
  for (std::int32_t number = 0x0147; number <= 0x0150; ++number) adjust.push_back(record.Get(number));
  WordOfficeArtShapeTypes::Apply(shape, type, adjust);
  if (filled) WordOfficeArtFill::Apply(shape, FillOf(table, record, lined, pictures));
  if (record.ComplexProperties.count(kVertices)) {
    if (auto paths = CustomGeometry(table, record, adjust, width, height)) {
      shape.Kind = WordShapeKind::Geometry;
      shape.Paths = std::move(paths);
    }
  }
  if (lined && Flag(record, kLineBooleans, 0x10).value_or(true)) {
    // The arguments do not follow numeric order: 0x01D0, 0x01D2 and 0x01D3 describe one end,
    // 0x01D1, 0x01D4 and 0x01D5 the other.
    WordOfficeArtShapeTypes::ApplyLineEnds(shape, record.Get(0x01D0), record.Get(0x01D2), record.Get(0x01D3),
                                           record.Get(0x01D1), record.Get(0x01D4), record.Get(0x01D5));
  }
  if (record.Get(kPib)) {
    shape.Kind = WordShapeKind::Picture;
    // The picture is named by the shape's id, not by the value of the picture property. The
    // unsigned cast keeps a minus sign out of the name.
    shape.PictureId = "s" + std::to_string(static_cast<std::uint32_t>(record.ShapeId));
  }
  const bool word_art = (record.Get(kGtextBooleans).value_or(0) & 0x4000) != 0;
  auto text = TextOf(table, record, textBoxStories);
  if (word_art && text && text->Literal) {
    WordOfficeArtFontwork::Apply(shape, *text->Literal, text->FontFamily.value_or(""),
                                 record.Get(kGtextAlign).value_or(1));
  } else if (text) {
    // The index must be taken before the push, while the list size is still the position the text
    // will get. Drawn WordArt literals skip this branch, as they become part of the shape itself.
    shape.TextIndex = static_cast<std::int32_t>(texts.size());
    texts.push_back(std::move(*text));
  }
  // Without a literal there is nothing to draw as WordArt, so an empty path list replaces the
  // preset outline that would otherwise show.
  if (word_art && !(text && text->Literal)) {
    shape.Kind = WordShapeKind::Geometry;
    shape.Paths = std::vector<WordShapePath>{};
  }
  shapes.push_back(std::move(shape));
}

// Places a group's children in the box x, y, width, height and appends them in stream order. The
// first shape container is the group itself: it supplies the coordinate space and the final turn,
// and is not drawn. Without one the result is nullopt and nothing has been appended.
std::optional<DocBinaryShapeRecord> DocBinaryDrawnShapes::ReadGroup(
    ISeekableReadStream& table, std::int64_t start, std::int64_t end, double x, double y, double width,
    double height, std::vector<WordShape>& shapes, std::vector<DocBinaryShapeText>& texts,
    const DocBinaryTextBoxStories* textBoxStories, const DocBinaryFloatingPictures* pictures, int depth) {
  std::optional<DocBinaryShapeRecord> own;
  // This unit square serves when the group's shape has no rectangle of its own; it also keeps the
  // scale from dividing by zero.
  DocBinaryShapeRecord::Rect space{0, 0, 1, 1};
  // Remembers where this group's shapes begin, so that the turn at the end leaves earlier ones in
  // the shared list alone.
  const std::size_t first = shapes.size();
  const auto place = [&](const std::optional<DocBinaryShapeRecord::Rect>& anchor) -> std::array<double, 4> {
    const double space_w = static_cast<double>(space.Right) - space.Left;
    const double space_h = static_cast<double>(space.Bottom) - space.Top;
    // A child without an anchor, or a space without extent, fills the whole group box.
    if (!anchor || space_w == 0 || space_h == 0) return {x, y, width, height};
    const double sx = width / space_w, sy = height / space_h;
    // The smaller edge counts as left or top, so an anchor with swapped edges still gives a proper
    // corner. With a space from 0 to 2000 shown 100 points wide at x = 10, the scale is 0.05, and
    // an anchor from 500 to 1500 lands at 35 with a width of 50.
    const double left = std::min(anchor->Left, anchor->Right), top = std::min(anchor->Top, anchor->Bottom);
    return {x + (left - space.Left) * sx, y + (top - space.Top) * sy,
            std::fabs(static_cast<double>(anchor->Right) - anchor->Left) * sx,
            std::fabs(static_cast<double>(anchor->Bottom) - anchor->Top) * sy};
  };
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table, pos);
    if (!h) break;
    const std::int64_t content = pos + 8;
    const std::int64_t record_end = std::min<std::int64_t>(content + h->Length, end);
    if (h->Type == rec::kSpContainer) {
      DocBinaryShapeRecord record = ReadShape(table, content, record_end);
      if (!own) {
        if (record.GroupRect) space = *record.GroupRect;
        own = std::move(record);
      } else {
        const auto box = place(record.ChildAnchor);
        AddShape(table, record, box[0], box[1], box[2], box[3], shapes, texts, textBoxStories, pictures);
      }
    } else if (h->Type == rec::kSpgrContainer && own && depth < kMostGroupDepth) {
      if (const auto child = FirstShapeContainer(table, content, record_end)) {
        // The nested group's box comes from the child anchor of its own first shape, read here
        // ahead of the recursive call because that call needs the box as input.
        const auto box = place(ReadShape(table, child->first, child->second).ChildAnchor);
        ReadGroup(table, content, record_end, box[0], box[1], box[2], box[3], shapes, texts, textBoxStories,
                  pictures, depth + 1);
      }
    }
    pos = content + std::int64_t{h->Length};
  }
  if (!own) return std::nullopt;
  // Runs after all children are placed, since it turns finished shapes. Nested groups have made
  // their own turn by then, so theirs comes first and this one is added on top.
  WordShapeGroups::Turn(shapes, first, x, y, width, height, Rotation(*own), (own->Flags & 0x40) != 0,
                        (own->Flags & 0x80) != 0);
  return own;
}

// The layout gives the outer size, and positions are relative to the drawing's own top left
// corner.
DocBinaryDrawing DocBinaryDrawnShapes::Read(ISeekableReadStream& table, std::int64_t start, std::int64_t end,
                                            bool isGroup, const WordPictureLayout& layout,
                                            const DocBinaryTextBoxStories* textBoxStories,
                                            const DocBinaryFloatingPictures* pictures) {
  DocBinaryDrawing drawing;
  drawing.Layout = layout;
  DocBinaryShapeRecord record;
  bool single_text = false;
  if (!isGroup) {
    record = ReadShape(table, start, end);
    AddShape(table, record, 0, 0, layout.WidthPt, layout.HeightPt, drawing.Shapes, drawing.TextRanges,
             textBoxStories, pictures);
    // Preset geometry only: no custom paths, no picture and no WordArt.
    const bool word_art = (record.Get(kGtextBooleans).value_or(0) & 0x4000) != 0;
    // Custom paths are tested through the record because the shape's Kind alone does not tell them
    // from other geometry.
    single_text = drawing.Shapes.size() == 1 && drawing.Shapes[0].TextIndex >= 0 &&
                  drawing.Shapes[0].Kind != WordShapeKind::Picture && !record.ComplexProperties.count(kVertices) &&
                  !word_art;
  } else {
    record = ReadGroup(table, start, end, 0, 0, layout.WidthPt, layout.HeightPt, drawing.Shapes, drawing.TextRanges,
                       textBoxStories, pictures, 0)
                 .value_or(DocBinaryShapeRecord{});
  }
  // This compares the stored type, so a shape without a type record does not qualify, although
  // AddShape draws it as type 1.
  if (single_text && (record.ShapeType == 1 || record.ShapeType == 202)) {
    const WordShape& s = drawing.Shapes[0];
    drawing.IsPlainTextBox = s.Rotation == 0 && !s.FlipH && !s.FlipV && !s.HasPaintedFill();
  }
  drawing.GrowsWithText = !isGroup && (record.Get(kTextBooleans).value_or(0) & 0x2) != 0;
  return drawing;
}

std::vector<DocBinaryShapeText> DocBinaryDrawnShapes::TextRanges(ISeekableReadStream& table, std::int64_t start,
                                                                 std::int64_t end, bool isGroup,
                                                                 const DocBinaryTextBoxStories* textBoxStories) {
  std::vector<DocBinaryShapeText> out;
  if (!isGroup) {
    // Reads just the properties and the text, which spares building geometry and fills for callers
    // that need the ranges alone.
    if (auto text = TextOf(table, ReadShape(table, start, end), textBoxStories)) out.push_back(std::move(*text));
    return out;
  }
  CollectTexts(table, start, end, textBoxStories, 0, out);
  return out;
}

std::optional<std::vector<WordPoint>> DocBinaryDrawnShapes::WrapPolygon(ISeekableReadStream& table,
                                                                        std::int64_t start, std::int64_t end,
                                                                        bool isGroup) {
  if (isGroup) {
    const auto own = FirstShapeContainer(table, start, end);
    if (!own) return std::nullopt;
    // From here on the range covers the group's own shape, so one path serves both cases.
    std::tie(start, end) = *own;
  }
  const auto array = ReadArray(table, ReadShape(table, start, end), kWrapPolygon);
  if (!array) return std::nullopt;
  const std::int32_t size = ElementSize(array->ElementSize);
  if (size != 4 && size != 8) return std::nullopt;
  std::vector<WordPoint> points;
  const std::vector<std::uint8_t>& b = array->Bytes;
  // Goes by the bytes present and not by Count; an incomplete last element is dropped.
  for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= b.size(); at += static_cast<std::size_t>(size)) {
    if (size == 4) {
      points.push_back({static_cast<double>(I16(b.data() + at)), static_cast<double>(I16(b.data() + at + 2))});
    } else {
      points.push_back({static_cast<double>(I32(b.data() + at)), static_cast<double>(I32(b.data() + at + 4))});
    }
  }
  if (points.size() <= 2) return std::nullopt;
  return points;
}

// Looks for the value in the tertiary property table, which ReadShape does not read. A missing
// table or entry gives 0.
std::int32_t DocBinaryDrawnShapes::HorizontalAlignment(ISeekableReadStream& table, std::int64_t start,
                                                       std::int64_t end, bool isGroup) {
  if (isGroup) {
    const auto own = FirstShapeContainer(table, start, end);
    if (!own) return 0;
    std::tie(start, end) = *own;
  }
  for (std::int64_t pos = start; pos + 8 <= end;) {
    const auto h = DocBinaryPictures::RecordHeader(table, pos);
    if (!h) break;
    if (h->Type == rec::kTertiaryFopt) {
      const std::int64_t content = pos + 8;
      const std::vector<std::uint8_t> b =
          DocBinaryPictures::Read(table, content, std::min<std::int64_t>(h->Length, end - content));
      for (std::size_t i = 0; i + 6 <= b.size(); i += 6) {
        // The whole 16-bit id is compared, so an entry with one of the two top flag bits set does
        // not match. Values are capped at 5 as unsigned, which turns a stored -1 into 5.
        if (U16(b.data() + i) == kPosh) return static_cast<std::int32_t>(std::min<std::uint32_t>(U32(b.data() + i + 2), 5));
      }
      // The first tertiary table decides; later ones are not searched.
      return 0;
    }
    pos += 8 + std::int64_t{h->Length};
  }
  return 0;
}

}  // namespace orv::viewer
