/*
 * Turns the drawing elements of a parsed block into entries keyed by id, and carries those entries
 * to and from the binary index. FramesOf picks a block's outermost drawing elements by way of
 * FrameOf. Record then walks one such frame, gets an element's box from SnapRectOf and hands it to
 * GluePointsOf, because glue points are placed relative to that box. Write and Read must agree on
 * the order and width of the fields: apart from the glue-point counts, the body holds nothing that
 * would show where a field begins.
 */
#include "viewer/odt/shapes/odt_connected_shape_table.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Damaged() { throw base::InvalidDataError("OpenDocument index: connected shapes damaged."); }

// Doubles travel as their raw 64-bit pattern, so a value read back is bit for bit the one written
// and a table equals its own round trip.
void WriteDouble(BinaryWriter& writer, double value) { writer.WriteUInt64(std::bit_cast<std::uint64_t>(value)); }
double ReadDouble(BinaryReader& reader) { return std::bit_cast<double>(reader.ReadUInt64()); }

bool IsGroupOrLink(const WordXmlElement& e) {
  return e.NamespaceUri() == odt_shape_ns::kDraw && (e.LocalName() == "g" || e.LocalName() == "a");
}

// Every element from `from` up to, but not including, `stop` is a group or a link.
bool OnlyGroupsBetween(const WordXmlElement* from, const WordXmlElement* stop) {
  // With `from` equal to `stop` nothing is tested and the answer is true. With a null `stop` the
  // walk tests all ancestors up to the root.
  for (const WordXmlElement* at = from; at && at != stop; at = at->Parent())
    if (!IsGroupOrLink(*at)) return false;
  return true;
}

// An id attribute that is present but empty counts as absent; otherwise unrelated elements would
// replace each other under the empty key.
std::optional<std::string_view> NonEmpty(std::optional<std::string_view> v) {
  return v && !v->empty() ? v : std::nullopt;
}

}  // namespace

// The sixteen drawing elements of the body scanner.
bool OdtConnectedShapeTable::IsDrawingElement(const WordXmlElement& e) {
  static constexpr std::string_view kNames[] = {"frame",    "custom-shape", "rect",    "ellipse", "circle",  "line",
                                                "polygon",  "polyline",     "path",    "connector", "measure", "caption",
                                                "regular-polygon", "g", "a", "control"};
  // The namespace is checked first because a short name such as "a" also occurs elsewhere, for
  // example as text:a.
  if (e.NamespaceUri() != odt_shape_ns::kDraw) return false;
  return std::find(std::begin(kNames), std::end(kNames), e.LocalName()) != std::end(kNames);
}

std::vector<std::pair<std::string, const WordXmlElement*>> OdtConnectedShapeTable::FramesOf(
    const WordXmlElement& block, std::int32_t blockIndex) {
  std::vector<std::pair<std::string, const WordXmlElement*>> out;
  // FrameOf climbs to the outermost drawing ancestor, so an element gets itself back only when it
  // has none. A rectangle inside a group yields the group and is skipped here, as the group has
  // its own visit.
  const auto visit = [&](const WordXmlElement& e) {
    if (!IsDrawingElement(e)) return;
    auto [key, frame] = FrameOf(e, blockIndex);
    if (frame == &e) out.emplace_back(std::move(key), frame);
  };
  // The block goes first and its descendants after it, which keeps document order when the block
  // is itself a frame.
  visit(block);
  for (const WordXmlElement& e : block.Descendants()) visit(e);
  return out;
}

OdtConnectedShape OdtConnectedShape::Moved(double dx, double dy) const {
  // Works on a copy, since shapes in a table are const and may be shared. The size, the frame key,
  // and the ids and escapes of the glue points stay as they are.
  OdtConnectedShape moved = *this;
  moved.SnapRect.X += dx;
  moved.SnapRect.Y += dy;
  for (OdtConnectedGluePoint& glue : moved.GluePoints) {
    glue.Point.X += dx;
    glue.Point.Y += dy;
  }
  return moved;
}

std::pair<std::string, const WordXmlElement*> OdtConnectedShapeTable::FrameOf(const WordXmlElement& element,
                                                                             std::int32_t blockIndex) {
  const WordXmlElement* frame = &element;
  // The climb does not stop at the first hit: a higher drawing ancestor replaces a nearer one, so
  // a shape in a text box resolves to the frame outside it.
  for (const WordXmlElement* at = element.Parent(); at; at = at->Parent())
    if (IsDrawingElement(*at)) frame = at;
  // The range runs from the element's parent up to and including the frame. A rectangle inside the
  // text of a draw:frame therefore gets an empty key, as the frame is neither group nor link. For
  // an element that is its own frame the range is empty and the test passes.
  if (!OnlyGroupsBetween(element.Parent(), frame->Parent())) return {std::string(), frame};
  using odt_shape_ns::kText;
  // The anchor is read from the frame and not from the element asked about, so members of a group
  // share the group's key.
  return {FrameKeyOf(frame->AttributeValue(kText, "anchor-type"), frame->AttributeValue(kText, "anchor-page-number"),
                     frame->Parent() == nullptr, blockIndex),
          frame};
}

std::string OdtConnectedShapeTable::FrameKeyOf(std::optional<std::string_view> anchorType,
                                               std::optional<std::string_view> anchorPageNumber, bool topLevel,
                                               std::int32_t blockIndex) {
  // Being top level outweighs the anchor type: a root frame anchored to a paragraph with page
  // number 3 gives "p:3". The number is copied as text without parsing, so an empty attribute
  // gives "p:" while a missing one gives an empty key.
  if (topLevel || anchorType == std::optional<std::string_view>("page"))
    return anchorPageNumber ? "p:" + std::string(*anchorPageNumber) : std::string();
  // Block 12 gives "b:12" and block 0 is valid; a negative index means there is no block to name
  // and leaves the key empty.
  if (anchorType == std::optional<std::string_view>("paragraph") || anchorType == std::optional<std::string_view>("char"))
    return blockIndex >= 0 ? "b:" + std::to_string(blockIndex) : std::string();
  return {};
}

std::optional<OdtSnapRect> OdtConnectedShapeTable::SnapRectOf(const WordXmlElement& element,
                                                              OdtShapeBuilder& builder) {
  if (element.LocalName() == "connector" || element.LocalName() == "glue-point") return std::nullopt;
  if (OdtShapeBuilder::IsShape(element)) {
    std::vector<OdtDrawnShape> shapes;
    builder.Add(element, shapes, 0);
    // Without drawn shapes there is nothing to measure. Record then adds no entry, and the id
    // stays unknown to Find.
    if (shapes.empty()) return std::nullopt;
    const WordRect b = OdtShapeBuilder::SnapBounds(shapes);
    return OdtSnapRect{b.LeftPt, b.TopPt, b.WidthPt, b.HeightPt};
  }
  if (element.NamespaceUri() == odt_shape_ns::kDraw && (element.LocalName() == "frame" || element.LocalName() == "control")) {
    using odt_shape_ns::kSvg;
    const double x = OdtShapeBuilder::Length(element, kSvg, "x"), y = OdtShapeBuilder::Length(element, kSvg, "y");
    const double w = OdtShapeBuilder::Length(element, kSvg, "width"), h = OdtShapeBuilder::Length(element, kSvg, "height");
    const WordAffine t = OdtShapeBuilder::Transform(element.AttributeValue(odt_shape_ns::kDraw, "transform"));
    // The transform may rotate or skew, so all four corners are mapped and the box is taken round
    // the results. A 10 by 20 pt frame at the origin with translate(5pt 6pt) has corners from (5,
    // 6) to (15, 26), which gives the box 5, 6, 10, 20.
    const WordPoint c[] = {t.Apply(x, y), t.Apply(x + w, y), t.Apply(x, y + h), t.Apply(x + w, y + h)};
    // The corners are chained into a path only so that Bounds can measure them. Their order does
    // not matter, because straight lines reach their extremes at their end points.
    WordShapeSubpath corners{{}, c[0].X, c[0].Y, false};
    for (const WordPoint& p : {c[1], c[2], c[3]}) corners.Segments.push_back(WordShapeSegment::Line(p.X, p.Y));
    const WordRect b = OdtShapeBuilder::Bounds({corners});
    const OdtSnapRect r{b.LeftPt, b.TopPt, b.WidthPt, b.HeightPt};
    // Infinite or undefined numbers are kept out of the table; a NaN, for one, would make a shape
    // unequal to itself and break the comparison of tables.
    if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Width) || !std::isfinite(r.Height))
      return std::nullopt;
    return r;
  }
  return std::nullopt;
}

std::vector<OdtConnectedGluePoint> OdtConnectedShapeTable::GluePointsOf(const WordXmlElement& element,
                                                                       const OdtSnapRect& rect) {
  using odt_shape_ns::kDraw;
  using odt_shape_ns::kSvg;
  std::vector<OdtConnectedGluePoint> out;
  for (const WordXmlElement& child : element.Elements()) {
    if (!child.Is(kDraw, "glue-point")) continue;
    const auto idText = child.AttributeValue(kDraw, "id");
    const auto id = idText ? OdtShapeNumber::Int32(*idText) : std::nullopt;
    // A glue point is kept under its number, so one whose id is missing or unreadable, such as
    // "x", is dropped. Blanks do no harm: " 7 " reads as 7.
    if (!id) continue;
    const std::string_view direction = child.AttributeValue(kDraw, "escape-direction").value_or("");
    const OdtGlueEscape escape = direction == "left"         ? OdtGlueEscape::Left
                                 : direction == "right"      ? OdtGlueEscape::Right
                                 : direction == "up"         ? OdtGlueEscape::Top
                                 : direction == "down"       ? OdtGlueEscape::Bottom
                                 : direction == "horizontal" ? OdtGlueEscape::Horizontal
                                 : direction == "vertical"   ? OdtGlueEscape::Vertical
                                                             : OdtGlueEscape::Smart;
    // Both offsets are passed in whole hundredths of a millimetre. UserGluePoint takes them as
    // distances when the align value is a known one, and otherwise reads the same numbers as
    // ten-thousandths of the box's extent.
    const std::int64_t x = OdtConnectorRoute::ToHundredthMm(OdtShapeBuilder::Length(child, kSvg, "x"));
    const std::int64_t y = OdtConnectorRoute::ToHundredthMm(OdtShapeBuilder::Length(child, kSvg, "y"));
    out.push_back({*id, OdtConnectorRoute::UserGluePoint(rect, x, y, child.AttributeValue(kDraw, "align"), escape)});
  }
  return out;
}

bool OdtConnectedShapeTable::Contains(const WordXmlElement& root, std::string_view id) {
  // The id is wrapped in an optional for the comparison, so an element without the attribute does
  // not match even an empty id.
  auto has = [id](const WordXmlElement& e) {
    return e.AttributeValue(odt_shape_ns::kDraw, "id") == std::optional<std::string_view>(id) ||
           e.AttributeValue(odt_shape_ns::kXml, "id") == std::optional<std::string_view>(id);
  };
  if (has(root)) return true;
  for (const WordXmlElement& e : root.Descendants())
    if (has(e)) return true;
  return false;
}

void OdtConnectedShapeTable::Record(const WordXmlElement& frame, const std::string& frameKey,
                                    OdtShapeBuilder& builder, Shapes& shapes) {
  auto visit = [&](const WordXmlElement& e) {
    if (e.NamespaceUri() != odt_shape_ns::kDraw) return;
    const auto drawId = NonEmpty(e.AttributeValue(odt_shape_ns::kDraw, "id"));
    const auto xmlId = NonEmpty(e.AttributeValue(odt_shape_ns::kXml, "id"));
    if (!drawId && !xmlId) return;
    const auto rect = SnapRectOf(e, builder);
    // An element without a box is passed over, and an entry already standing under its id is left
    // alone.
    if (!rect) return;
    auto shape = std::make_shared<OdtConnectedShape>();
    // The frame itself takes the given key. An element below it does so only when groups and links
    // alone lie on the way, the frame included; a rectangle in a text frame is still recorded, but
    // with an empty key.
    shape->FrameKey = &e == &frame || OnlyGroupsBetween(e.Parent(), frame.Parent()) ? frameKey : std::string();
    shape->SnapRect = *rect;
    shape->GluePoints = GluePointsOf(e, *rect);
    // Both ids point to one object. If a rectangle has the ids "a" and "b" and a later ellipse is
    // also "a", the ellipse takes over "a" while the rectangle stays reachable under "b".
    if (drawId) shapes.insert_or_assign(std::string(*drawId), shape);
    if (xmlId) shapes.insert_or_assign(std::string(*xmlId), shape);
  };
  visit(frame);
  for (const WordXmlElement& e : frame.Descendants()) visit(e);
}

OdtConnectedShapeTable::OdtConnectedShapeTable(Shapes shapes) : shapes_(std::move(shapes)) {}

const std::shared_ptr<const OdtConnectedShapeTable>& OdtConnectedShapeTable::Empty() {
  // Built on the first call and kept for the rest of the program; the language makes this
  // initialisation run once even when threads race for it.
  static const auto empty = std::make_shared<const OdtConnectedShapeTable>(Shapes{});
  return empty;
}

const OdtConnectedShape* OdtConnectedShapeTable::Find(std::string_view id) const {
  // The map's transparent std::less<> allows a lookup by view without building a string. The
  // pointer returned belongs to the table, so it must not be kept beyond the life of the shape.
  const auto it = shapes_.find(id);
  return it == shapes_.end() ? nullptr : it->second.get();
}

bool OdtConnectedShapeTable::operator==(const OdtConnectedShapeTable& other) const {
  if (shapes_.size() != other.shapes_.size()) return false;
  // Both maps are sorted by id, so walking them in step is enough once the sizes agree. Shapes are
  // compared by value, because a table that was read back holds objects of its own.
  for (auto a = shapes_.begin(), b = other.shapes_.begin(); a != shapes_.end(); ++a, ++b)
    if (a->first != b->first || *a->second != *b->second) return false;
  return true;
}

void OdtConnectedShapeTable::Write(BinaryWriter& writer) const {
  std::vector<std::string> ids, keys;
  BinaryWriter body;
  // The two lists and the body all follow the map's order, so record i belongs to id i. A shape
  // standing under two ids is written twice, and Read makes a separate object for each.
  for (const auto& [id, shape] : shapes_) {
    ids.push_back(id);
    keys.push_back(shape->FrameKey);
    WriteDouble(body, shape->SnapRect.X);
    WriteDouble(body, shape->SnapRect.Y);
    WriteDouble(body, shape->SnapRect.Width);
    WriteDouble(body, shape->SnapRect.Height);
    body.WriteInt32(static_cast<std::int32_t>(shape->GluePoints.size()));
    for (const OdtConnectedGluePoint& glue : shape->GluePoints) {
      body.WriteInt32(glue.Id);
      WriteDouble(body, glue.Point.X);
      WriteDouble(body, glue.Point.Y);
      body.WriteByte(static_cast<std::uint8_t>(glue.Point.Escape));
    }
  }
  IndexBinaryArrays::WriteCompressedStrings(writer, ids);
  IndexBinaryArrays::WriteCompressedStrings(writer, keys);
  WordIndexDeflatedBlob::Write(writer, body.Bytes());
}

std::shared_ptr<const OdtConnectedShapeTable> OdtConnectedShapeTable::Read(BinaryReader& reader) {
  const auto ids = IndexBinaryArrays::ReadCompressedStrings(reader);
  const auto keys = IndexBinaryArrays::ReadCompressedStrings(reader);
  // Must come before the loop, which uses a position in ids to index keys as well.
  if (ids.size() != keys.size()) Damaged();
  BinaryReader body(WordIndexDeflatedBlob::Read(reader));
  Shapes shapes;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto shape = std::make_shared<OdtConnectedShape>();
    shape->FrameKey = keys[i];
    shape->SnapRect.X = ReadDouble(body);
    shape->SnapRect.Y = ReadDouble(body);
    shape->SnapRect.Width = ReadDouble(body);
    shape->SnapRect.Height = ReadDouble(body);
    const std::int32_t count = body.ReadInt32();
    // Tested before reserve, so that a damaged count cannot ask for a huge allocation. In a body
    // of 36 bytes a count of 1000 is refused here, while a count of 1 passes and is left to the
    // stricter test on the next line.
    if (count < 0 || count > body.Length()) Damaged();
    // One glue point takes 21 bytes: 4 for the id, 16 for two doubles and 1 for the escape. The
    // count is widened first because the product may not fit 32 bits.
    body.Require(std::int64_t{count} * 21);
    shape->GluePoints.reserve(static_cast<std::size_t>(count));
    for (std::int32_t g = 0; g < count; ++g) {
      OdtConnectedGluePoint glue;
      glue.Id = body.ReadInt32();
      glue.Point.X = ReadDouble(body);
      glue.Point.Y = ReadDouble(body);
      glue.Point.Escape = static_cast<OdtGlueEscape>(body.ReadByte());
      shape->GluePoints.push_back(glue);
    }
    shapes.insert_or_assign(ids[i], std::move(shape));
  }
  return std::make_shared<const OdtConnectedShapeTable>(std::move(shapes));
}

}  // namespace orv::viewer
