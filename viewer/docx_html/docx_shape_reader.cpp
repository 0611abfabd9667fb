/*
 * Turns drawing markup into a flat list of WordShape values in points, in document order, ready to
 * paint. DrawingML goes through Read: a Walker descends the tree with a chain of GroupFrame
 * values, Place maps each box through that chain, and ShapeOf adds geometry, then fill and outline
 * from the theme and the shape's own properties. VML goes through ReadVmlGroup, whose walker
 * builds the same frames from style strings and coordinate attributes. ReadVml then writes small
 * DrawingML elements for the geometry and the stroke, so both formats share the geometry and
 * outline code. Each walker numbers the text boxes it meets as it goes, so the order of the walk
 * decides their indexes.
 */
#include "viewer/docx_html/docx_shape_reader.h"

#include <cctype>
#include <cmath>
#include <numbers>

#include "viewer/core/word_number_text.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_drawing_color.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_drawing_text_html.h"
#include "viewer/docx_html/docx_shape_geometry.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/docx_html/docx_word_art.h"
#include "viewer/officeart/word_record_text.h"

namespace orv::viewer {
namespace {

using Frame = DocxShapeReader::GroupFrame;

// Returns the first direct child of that name. A null element gives null, so lookups can be
// nested, as in Child(Child(&e, "spPr"), "xfrm"), without a test at every level.
const WordXmlElement* Child(const WordXmlElement* e, std::string_view name) {
  if (e == nullptr) return nullptr;
  for (const WordXmlElement& child : e->Elements()) {
    if (child.LocalName() == name) return &child;
  }
  return nullptr;
}

// A null element and a missing attribute look the same to the caller. The view points into the
// element's own text.
std::optional<std::string_view> Attr(const WordXmlElement* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  return e->AttributeValue("", name);
}

// A fixed set of characters that does not depend on the locale and also works for bytes above 127,
// where std::isspace needs a cast first.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// std::tolower is undefined for negative values, hence the cast through unsigned char for bytes
// above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The keys were lower-cased by VmlStyleOf, so the name must be given in lower case. The view
// points into the map's string and goes stale when that entry is changed.
std::optional<std::string_view> StyleValue(const DocxShapeReader::VmlStyle& style, std::string_view name) {
  const auto found = style.find(std::string(name));
  if (found == style.end()) return std::nullopt;
  return found->second;
}

// Nearest whole number, halves to even, written without a fraction.
std::string RoundedText(double value) { return WordNumberText::Fixed(std::nearbyint(value), 0); }

// A new element: the document's root without a parent, else the parent's last child.
WordXmlElement& NewChild(WordXmlDocument& document, WordXmlElement* parent, std::string_view name) {
  return parent == nullptr ? document.SetRoot("", name, "") : document.AppendElement(*parent, "", name, "");
}

// Both functions are defined further down, next to the other VML code; all unnamed namespaces of
// one source file are the same namespace, so these declarations match them.
bool AppendDash(WordXmlDocument& document, WordXmlElement* parent, std::optional<std::string_view> text);
void AppendArrow(WordXmlDocument& document, WordXmlElement* parent, std::string_view name,
                 const WordXmlElement& shape, std::string_view prefix);

bool IsFillName(std::string_view name) {
  return name == "noFill" || name == "solidFill" || name == "gradFill" || name == "grpFill" || name == "blipFill" ||
         name == "pattFill";
}

// What Shape reads of a shape-properties element.
struct Properties {
  // Each pointer is null when the element has no such child, and otherwise points into the markup,
  // which must outlive this struct.
  const WordXmlElement* Geometry = nullptr;
  const WordXmlElement* Fill = nullptr;
  const WordXmlElement* Line = nullptr;
  const WordXmlElement* Transform = nullptr;
};

// One pass over the children in which the first match of each kind wins; a second fill or a second
// ln is ignored.
Properties PropertiesOf(const WordXmlElement* spPr) {
  Properties p;
  if (spPr == nullptr) return p;
  for (const WordXmlElement& child : spPr->Elements()) {
    const std::string_view name = child.LocalName();
    if (p.Geometry == nullptr && (name == "prstGeom" || name == "custGeom")) p.Geometry = &child;
    if (p.Fill == nullptr && IsFillName(name)) p.Fill = &child;
    if (p.Line == nullptr && name == "ln") p.Line = &child;
    if (p.Transform == nullptr && name == "xfrm") p.Transform = &child;
  }
  return p;
}

// Stands in for a shape that names no geometry at all. It is built on first use and kept until the
// program ends, so the returned reference stays valid.
const WordXmlElement& RectangleGeometry() {
  static const WordXmlDocument document = [] {
    WordXmlDocument d;
    d.AddAttribute(d.SetRoot("", "prstGeom", ""), "", "prst", "", "rect");
    return d;
  }();
  return *document.Root();
}

// The order of the steps matters. Size, rotation and flips have to be in the shape before the fill
// is applied, because a gradient that does not turn with the shape is corrected by them and a
// picture tile is laid out in the frame.
WordShape ShapeOf(const Properties& p, const WordXmlElement* style, const DocxTheme* theme, double left, double top,
                  double width, double height, const DocxShapeFill* group_fill,
                  const DocxShapeReader::PictureIdResolver& ids, const DocxShapeReader::PictureSizeResolver& sizes,
                  const DocxShapeReader::Override& placement) {
  WordShape shape;
  shape.LeftPt = left;
  shape.TopPt = top;
  shape.WidthPt = width;
  shape.HeightPt = height;
  // A given placement already contains the turns and flips of the surrounding groups, so the
  // shape's own rot and flips must not be read on top of it.
  if (placement.Given) {
    shape.Rotation = placement.Rotation;
    shape.FlipH = placement.FlipH;
    shape.FlipV = placement.FlipV;
  } else {
    // The attribute counts 60000ths of a degree: rot 5400000 becomes 90.
    shape.Rotation = DocxShapeReader::Attribute(p.Transform, "rot") / 60000;
    shape.FlipH = DocxShapeReader::IsOn(p.Transform, "flipH");
    shape.FlipV = DocxShapeReader::IsOn(p.Transform, "flipV");
  }
  const WordXmlElement* extent = Child(p.Transform, "ext");
  DocxTextRectangle text_rectangle;
  if (p.Geometry != nullptr) {
    auto paths = DocxShapeGeometry::Paths(*p.Geometry, width, height, DocxShapeReader::Attribute(extent, "cx"),
                                          DocxShapeReader::Attribute(extent, "cy"), text_rectangle);
    // Geometry that yields no paths becomes a plain rectangle without any paths. This differs from
    // the case below, where no geometry was given and real paths for a rectangle are built.
    if (paths) {
      shape.Kind = WordShapeKind::Geometry;
      shape.Paths = std::move(*paths);
      if (text_rectangle.Given) {
        shape.TextRect = WordRect{text_rectangle.X, text_rectangle.Y, text_rectangle.Width, text_rectangle.Height};
      }
    } else {
      shape.Kind = WordShapeKind::PlainRectangle;
    }
  } else {
    shape.Kind = WordShapeKind::Geometry;
    shape.Paths = DocxShapeGeometry::Paths(RectangleGeometry(), width, height, 0, 0, text_rectangle);
  }

  const WordXmlElement* fill_ref = Child(style, "fillRef");
  // The colour inside fillRef is what phClr stands for. It is handed to the theme's fill and to
  // the shape's own fill alike.
  const std::optional<std::string> fill_placeholder = DocxDrawingColor::Hex(fill_ref, theme);
  // The view points into the optional's string, so the hex value has to live until the layer has
  // been applied.
  const auto placeholder_of = [](const std::optional<std::string>& hex) {
    return hex ? std::optional<std::string_view>(*hex) : std::nullopt;
  };
  DocxShapeFill fill = DocxShapeFill::Default();
  // The theme entry is the lowest layer and must come before the shape's own fill, which then
  // overrides it wholly or in part, such as only the angle of a gradient. A missing idx reads as
  // 0.
  if (fill_ref != nullptr && theme != nullptr) {
    const std::int32_t index = DocxDrawingNumbers::Truncate(DocxShapeReader::Attribute(fill_ref, "idx"));
    fill = DocxShapeFill::Apply(fill, theme->FillStyle(index), theme, placeholder_of(fill_placeholder), group_fill);
  }
  // Called even when the shape has no fill of its own: a null element leaves the theme's layer
  // unchanged.
  fill = DocxShapeFill::Apply(fill, p.Fill, theme, placeholder_of(fill_placeholder), group_fill);
  DocxShapeFill::ApplyTo(fill, shape, ids, sizes);

  const WordXmlElement* line_ref = Child(style, "lnRef");
  const std::optional<std::string> line_placeholder = DocxDrawingColor::Hex(line_ref, theme);
  DocxShapeLine line;
  if (line_ref != nullptr && theme != nullptr) {
    const std::int32_t index = DocxDrawingNumbers::Truncate(DocxShapeReader::Attribute(line_ref, "idx"));
    // DocxShapeLine::Apply takes a reference, so an index without an entry has to be caught here;
    // the outline then starts from the shape's own ln.
    if (const WordXmlElement* entry = DocxTheme::StyleElement(theme->LineStyles(), index)) {
      DocxShapeLine::Apply(line, *entry, theme, placeholder_of(line_placeholder));
    }
  }
  if (p.Line != nullptr) DocxShapeLine::Apply(line, *p.Line, theme, placeholder_of(line_placeholder));
  DocxShapeLine::ApplyTo(line, shape);
  return shape;
}

// State for one walk over a drawing. The resolvers and the output list are references to the
// caller's objects, so a walker must not outlive the call that made it.
struct Walker {
  const DocxTheme* theme;
  const DocxShapeReader::PictureIdResolver& ids;
  const DocxShapeReader::PictureSizeResolver& sizes;
  std::vector<WordShape>& out;
  std::int32_t text_boxes = 0;

  // Gives the children of a canvas or shape tree a frame without a parent. With a null frame,
  // Place would stretch each of them over the whole drawing.
  static std::shared_ptr<const Frame> Root(double width, double height) {
    auto frame = std::make_shared<Frame>();
    frame->Width = width;
    frame->Height = height;
    return frame;
  }

  void Children(const WordXmlElement& e, const std::shared_ptr<const Frame>& frame, double width, double height,
                const DocxShapeFill* group_fill, int depth) {
    for (const WordXmlElement& child : e.Elements()) Walk(child, frame, width, height, group_fill, depth);
  }

  // Handles one element by its name; an unknown name is skipped along with everything below it.
  // The depth counts groups alone, not canvases or shape trees.
  void Walk(const WordXmlElement& e, const std::shared_ptr<const Frame>& frame, double width, double height,
            const DocxShapeFill* group_fill, int depth) {
    const std::string_view name = e.LocalName();
    if (name == "spTree") {
      Children(e, Root(width, height), width, height, group_fill, depth);
    } else if (name == "wpc") {
      Background(e, width, height);
      Children(e, Root(width, height), width, height, group_fill, depth);
    } else if (name == "grpSp" || name == "wgp") {
      // Deeper nesting is dropped, so no document can exhaust the stack.
      if (depth >= DocxShapeReader::kMaxGroupDepth) return;
      const WordXmlElement* properties = Child(&e, "grpSpPr");
      const auto group = std::make_shared<const Frame>(
          DocxShapeReader::GroupOf(Child(properties, "xfrm"), frame, width, height));
      // The group's fill is resolved against the outer group's, so grpFill passes through several
      // levels: with a green outer group, an inner group that says grpFill hands green to its own
      // shapes.
      const DocxShapeFill own = DocxShapeFill::Apply(DocxShapeFill::Default(), DocxShapeReader::OwnFill(properties),
                                                     theme, std::nullopt, group_fill);
      // The fill is a local of this call and is passed down by pointer, which works because all
      // the children are finished before this branch returns.
      Children(e, group, width, height, &own, depth + 1);
    } else if (name == "wsp" || name == "sp") {
      // An sp has its text inside itself as txBody, while a wsp refers to a text box by number;
      // the flag chooses between the two.
      Drawn(e, name == "sp", frame.get(), width, height, group_fill);
    } else if (name == "pic") {
      // A picture takes its box, turn and flips from spPr and its image from the blip. No outline
      // or geometry is read for it.
      const DocxShapeReader::Placement p =
          DocxShapeReader::Place(Child(Child(&e, "spPr"), "xfrm"), frame.get(), width, height);
      WordShape shape;
      shape.Kind = WordShapeKind::Picture;
      shape.LeftPt = p.Left;
      shape.TopPt = p.Top;
      shape.WidthPt = p.Width;
      shape.HeightPt = p.Height;
      shape.Rotation = p.Rotation;
      shape.FlipH = p.FlipH;
      shape.FlipV = p.FlipV;
      const std::string_view embed = Attr(Child(Child(&e, "blipFill"), "blip"), "embed").value_or("");
      // Calling an empty std::function throws, hence the test. A picture without an id is still
      // added to the list and keeps its place in the order.
      if (!embed.empty() && ids) shape.PictureId = ids(embed);
      out.push_back(std::move(shape));
    }
  }

  // The canvas's own fill and outline, drawn first over the whole extent.
  void Background(const WordXmlElement& canvas, double width, double height) {
    // Parts from bg and whole are gathered into one set of properties, and the first of each kind
    // wins across both, so a fill in bg and an outline in whole end up on a single shape.
    Properties p;
    for (const WordXmlElement& part : canvas.Elements()) {
      if (part.LocalName() != "bg" && part.LocalName() != "whole") continue;
      for (const WordXmlElement& child : part.Elements()) {
        const std::string_view name = child.LocalName();
        if (p.Geometry == nullptr && (name == "prstGeom" || name == "custGeom")) p.Geometry = &child;
        if (p.Fill == nullptr && IsFillName(name)) p.Fill = &child;
        if (p.Line == nullptr && name == "ln") p.Line = &child;
        if (p.Transform == nullptr && name == "xfrm") p.Transform = &child;
      }
    }
    // There is no style element for a canvas, so the theme's fill and line entries are not applied
    // here.
    WordShape shape = ShapeOf(p, nullptr, theme, 0, 0, width, height, nullptr, ids, sizes, {});
    // A canvas with no fill colour, gradient, line colour or picture adds no shape, so the list
    // then starts with its first child.
    if (shape.FillColor || shape.GradientStops || shape.LineColor || shape.FillPictureId) out.push_back(std::move(shape));
  }

  void Drawn(const WordXmlElement& e, bool text_body, const Frame* frame, double width, double height,
             const DocxShapeFill* group_fill) {
    const WordXmlElement* properties = Child(&e, "spPr");
    const WordXmlElement* xfrm = Child(properties, "xfrm");
    const DocxShapeReader::Placement p = DocxShapeReader::Place(xfrm, frame, width, height);
    // The turn and flips from Place are passed as an override, because reading rot from xfrm again
    // would lose those of the groups around the shape.
    WordShape shape = DocxShapeReader::Shape(properties, Child(&e, "style"), theme, p.Left, p.Top, p.Width, p.Height,
                                             group_fill, ids, sizes, {true, p.Rotation, p.FlipH, p.FlipV});
    if (!text_body) {
      if (Child(&e, "txbx") != nullptr) {
        // Only a wsp with a txbx takes a number. The counter runs through all the groups of the
        // drawing, so two boxes in one group and a third after it get 0, 1 and 2.
        shape.TextIndex = text_boxes++;
        const WordXmlElement* body = Child(&e, "bodyPr");
        shape.TextStyle = DocxShapeReader::TextStyle(body);
        // Other anchors, including a missing one, leave the shape's default in place.
        if (const auto anchor = Attr(body, "anchor"); anchor == "ctr" || anchor == "b") shape.TextAnchor = *anchor;
        shape.TextAnchorCentred = DocxShapeReader::IsOn(body, "anchorCtr");
        const DocxWordArt::TextWarp warp = DocxWordArt::FromTextWarp(Child(body, "prstTxWarp"));
        if (warp.Found) {
          shape.FontworkType = warp.Type;
          shape.FontworkAdjustments = DocxWordArt::ToShapeAdjustments(warp.Adjust);
          shape.FontworkGuides = warp.Guides;
        }
      }
    } else if (const WordXmlElement* body = Child(&e, "txBody")) {
      // A body with nothing but white space sets none of the text fields, so an empty sp gives no
      // text layer.
      if (!Trim(DocxDrawingTextHtml::PlainText(*body)).empty()) {
        shape.DrawingTextHtml = DocxDrawingTextHtml::Render(*body, Child(&e, "style"), theme);
        shape.TextAnchor = DocxDrawingTextHtml::Anchor(*body);
        shape.TextAnchorCentred = DocxShapeReader::IsOn(Child(body, "bodyPr"), "anchorCtr");
        const std::array<double, 4> insets = DocxDrawingTextHtml::Insets(*body);
        // Starts from a fresh style and then takes the four insets in the order left, top, right,
        // bottom, which is the order of the array.
        shape.TextStyle = WordTextBoxStyle{};
        shape.TextStyle.ExtraCss = DocxShapeReader::WritingMode(Attr(Child(body, "bodyPr"), "vert"));
        shape.TextStyle.InsetLeftPt = insets[0];
        shape.TextStyle.InsetTopPt = insets[1];
        shape.TextStyle.InsetRightPt = insets[2];
        shape.TextStyle.InsetBottomPt = insets[3];
        const WordXmlElement* text_xfrm = Child(&e, "txXfrm");
        // The text box lies in the same units as the shape, so the difference of the two offsets,
        // once scaled, is its place inside the shape. With offsets of 190500 and 63500 and a scale
        // of 1/12700, it starts 10 points in. Without a frame there is no scale to convert with.
        if (text_xfrm != nullptr && frame != nullptr) {
          const WordXmlElement* offset = Child(text_xfrm, "off");
          const WordXmlElement* extent = Child(text_xfrm, "ext");
          const WordXmlElement* own_offset = Child(xfrm, "off");
          shape.TextRect = WordRect{
              (DocxShapeReader::Attribute(offset, "x") - DocxShapeReader::Attribute(own_offset, "x")) * frame->ChildScaleX,
              (DocxShapeReader::Attribute(offset, "y") - DocxShapeReader::Attribute(own_offset, "y")) * frame->ChildScaleY,
              frame->ChildScaleX * DocxShapeReader::Attribute(extent, "cx"),
              frame->ChildScaleY * DocxShapeReader::Attribute(extent, "cy")};
        }
      }
    }
    out.push_back(std::move(shape));
  }
};

}  // namespace

// ---- Group frames ----

std::pair<double, double> DocxShapeReader::GroupFrame::ToFrame(double x, double y) const {
  // Walks from the innermost group outwards, since each frame's box is given in its parent's
  // unturned space. In every frame the flip comes before the turn; swapping them would send the
  // point the wrong way round.
  for (const GroupFrame* f = this; f != nullptr; f = f->Parent.get()) {
    const double cx = f->X + f->Width / 2, cy = f->Y + f->Height / 2;
    if (f->FlipHorizontal) x = 2 * cx - x;
    if (f->FlipVertical) y = 2 * cy - y;
    if (f->RotationDegrees != 0) {
      // In a frame of 100 x 50 at the origin the centre is (50, 25). A 90 degree turn takes the
      // point (100, 25) to (50, 75), which is clockwise because y grows downwards.
      const double r = f->RotationDegrees * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
      const double dx = x - cx, dy = y - cy;
      x = cx + c * dx - s * dy;
      y = cy + s * dx + c * dy;
    }
  }
  return {x, y};
}

bool DocxShapeReader::GroupFrame::operator==(const GroupFrame& o) const {
  // Frames that share a parent are settled by the pointer test. Otherwise the parents are compared
  // by value, up the whole chain; one null parent against a real one is unequal.
  const bool parents = Parent == o.Parent || (Parent && o.Parent && *Parent == *o.Parent);
  return X == o.X && Y == o.Y && Width == o.Width && Height == o.Height && ChildOffsetX == o.ChildOffsetX &&
         ChildOffsetY == o.ChildOffsetY && ChildScaleX == o.ChildScaleX && ChildScaleY == o.ChildScaleY &&
         RotationDegrees == o.RotationDegrees && FlipHorizontal == o.FlipHorizontal &&
         FlipVertical == o.FlipVertical && parents && PageFlipHorizontal == o.PageFlipHorizontal &&
         PageFlipVertical == o.PageFlipVertical && PageRotationDegrees == o.PageRotationDegrees;
}

// The parent's text is nested inside this one, so the output holds the whole chain up to the root,
// whose parent prints as "null".
std::string DocxShapeReader::GroupFrame::ToString() const {
  return WordRecordText("GroupFrame")
      .Add("X", X)
      .Add("Y", Y)
      .Add("Width", Width)
      .Add("Height", Height)
      .Add("ChildOffsetX", ChildOffsetX)
      .Add("ChildOffsetY", ChildOffsetY)
      .Add("ChildScaleX", ChildScaleX)
      .Add("ChildScaleY", ChildScaleY)
      .Add("RotationDegrees", RotationDegrees)
      .Add("FlipHorizontal", FlipHorizontal)
      .Add("FlipVertical", FlipVertical)
      .Add("Parent", Parent ? Parent->ToString() : std::string("null"))
      .Add("PageFlipHorizontal", PageFlipHorizontal)
      .Add("PageFlipVertical", PageFlipVertical)
      .Add("PageRotationDegrees", PageRotationDegrees)
      .Text();
}

// Stores the box and scales as given and works out the totals for the page from the parent, so a
// shape needs to look at its nearest group alone for its final turn and flips.
DocxShapeReader::GroupFrame DocxShapeReader::GroupFrame::Nested(std::shared_ptr<const GroupFrame> parent, double x,
                                                                double y, double width, double height,
                                                                double offset_x, double offset_y, double scale_x,
                                                                double scale_y, double rotation, bool flip_h,
                                                                bool flip_v) {
  GroupFrame f;
  f.X = x;
  f.Y = y;
  f.Width = width;
  f.Height = height;
  f.ChildOffsetX = offset_x;
  f.ChildOffsetY = offset_y;
  f.ChildScaleX = scale_x;
  f.ChildScaleY = scale_y;
  f.RotationDegrees = rotation;
  f.FlipHorizontal = flip_h;
  f.FlipVertical = flip_v;
  // The comparison acts as an exclusive or: a flip inside a flipped parent cancels out.
  f.PageFlipHorizontal = (parent && parent->PageFlipHorizontal) != flip_h;
  f.PageFlipVertical = (parent && parent->PageFlipVertical) != flip_v;
  // A turn inside a mirrored parent shows in the opposite direction. With a parent at 30 degrees
  // that mirrors, an own rotation of 10 gives -10 + 30 = 20.
  f.PageRotationDegrees =
      (parent && parent->Mirrors() ? -rotation : rotation) + (parent ? parent->PageRotationDegrees : 0);
  // Moved last, because the lines above still read the parent.
  f.Parent = std::move(parent);
  return f;
}

// Works out the group's box in points and the scale from its child units to points. Those units
// are set by chOff and chExt and need not be EMU.
DocxShapeReader::GroupFrame DocxShapeReader::GroupOf(const WordXmlElement* xfrm,
                                                     std::shared_ptr<const GroupFrame> parent, double width,
                                                     double height) {
  const WordXmlElement *offset = Child(xfrm, "off"), *extent = Child(xfrm, "ext"),
                       *child_offset = Child(xfrm, "chOff"), *child_extent = Child(xfrm, "chExt");
  const double cx = Attribute(extent, "cx"), cy = Attribute(extent, "cy");
  double x = 0, y = 0, w = width, h = height, fallback_x = 0, fallback_y = 0;
  // Inside another group the box is converted with the parent's scale. An outermost group fills
  // the given width and height, and its own offset is not used.
  if (parent) {
    w = cx * parent->ChildScaleX;
    h = cy * parent->ChildScaleY;
    x = parent->X + (Attribute(offset, "x") - parent->ChildOffsetX) * parent->ChildScaleX;
    y = parent->Y + (Attribute(offset, "y") - parent->ChildOffsetY) * parent->ChildScaleY;
    fallback_x = parent->ChildScaleX;
    fallback_y = parent->ChildScaleY;
  } else {
    // Used when there is no child extent: the scale follows from the group's own extent, or, if
    // that is zero too, from plain EMU to points.
    fallback_x = cx > 0 ? w / cx : 1 / kEmuPerPoint;
    fallback_y = cy > 0 ? h / cy : 1 / kEmuPerPoint;
  }
  const double chx = Attribute(child_extent, "cx"), chy = Attribute(child_extent, "cy");
  // A group 100 points wide with a chExt cx of 2540000 gets a scale of 1/25400, so a child with a
  // cx of 1270000 is 50 points wide. The tests for > 0 also keep a zero extent out of the
  // division.
  return GroupFrame::Nested(std::move(parent), x, y, w, h, Attribute(child_offset, "x"), Attribute(child_offset, "y"),
                            chx > 0 ? w / chx : fallback_x, chy > 0 ? h / chy : fallback_y,
                            Attribute(xfrm, "rot") / 60000, IsOn(xfrm, "flipH"), IsOn(xfrm, "flipV"));
}

// ---- DrawingML ----

std::vector<WordShape> DocxShapeReader::Read(const WordXmlElement& root, double width, double height,
                                             const DocxTheme* theme, const PictureIdResolver& ids,
                                             const PictureSizeResolver& sizes) {
  std::vector<WordShape> shapes;
  Walker walker{theme, ids, sizes, shapes};
  // Starts without a frame, so a shape that sits directly below the root fills the whole drawing,
  // whatever offset and extent it carries.
  walker.Children(root, nullptr, width, height, nullptr, 0);
  return shapes;
}

// Maps the centre of the box rather than a corner, because a turn about the centre leaves it in
// place; the unturned box is then rebuilt around the mapped point.
DocxShapeReader::Placement DocxShapeReader::Place(const WordXmlElement* xfrm, const GroupFrame* frame, double width,
                                                  double height) {
  const double rot = Attribute(xfrm, "rot") / 60000;
  const bool flip_h = IsOn(xfrm, "flipH"), flip_v = IsOn(xfrm, "flipV");
  if (frame == nullptr) return {0, 0, width, height, rot, flip_h, flip_v};
  const GroupFrame& g = *frame;
  const WordXmlElement *offset = Child(xfrm, "off"), *extent = Child(xfrm, "ext");
  const double cx = Attribute(extent, "cx"), cy = Attribute(extent, "cy");
  const double centre_x = g.X + (Attribute(offset, "x") + cx * 0.5 - g.ChildOffsetX) * g.ChildScaleX;
  const double centre_y = g.Y + (Attribute(offset, "y") + cy * 0.5 - g.ChildOffsetY) * g.ChildScaleY;
  double w = g.ChildScaleX * cx, h = g.ChildScaleY * cy, turn = 0;
  if (g.ChildScaleX != g.ChildScaleY) {
    const double whole = std::trunc(rot);
    // Concerns a group that stretches its two axes differently. With scales of 2 and 1, a 10 x 20
    // shape turned by 90 becomes 10 x 40: its height lies along the horizontal axis and takes the
    // 2. The angle is cut to whole degrees first, so 134.9 still counts and 44.9 does not.
    if ((whole >= 45 && whole <= 134) || (whole >= 225 && whole <= 314)) {
      // The shape's box is turned a quarter: its width runs along the group's vertical axis.
      w = g.ChildScaleY * cx;
      h = g.ChildScaleX * cy;
      if (g.Mirrors()) turn = 180;
    }
  }
  const auto [mx, my] = g.ToFrame(centre_x, centre_y);
  // The same rule as for nested groups: a shape turned by 30 in a mirrored group whose total is 10
  // ends at -30 + 10 = -20. Flips combine as an exclusive or.
  return {mx - w / 2, my - h / 2, w, h, (g.Mirrors() ? -rot : rot) + g.PageRotationDegrees + turn,
          flip_h != g.PageFlipHorizontal, flip_v != g.PageFlipVertical};
}

WordShape DocxShapeReader::Shape(const WordXmlElement* properties, const WordXmlElement* style, const DocxTheme* theme,
                                 double left, double top, double width, double height,
                                 const DocxShapeFill* group_fill, const PictureIdResolver& ids,
                                 const PictureSizeResolver& sizes, const Override& placement) {
  return ShapeOf(PropertiesOf(properties), style, theme, left, top, width, height, group_fill, ids, sizes, placement);
}

WordTextBoxStyle DocxShapeReader::TextStyle(const WordXmlElement* body_properties) {
  WordTextBoxStyle style;
  style.ExtraCss = WritingMode(Attr(body_properties, "vert"));
  const auto inset = [&](std::string_view name, double default_emu) {
    // The test for the attribute is needed because Attribute gives 0 for a missing one, which
    // would hide the default. The defaults 91440 and 45720 EMU are 7.2 and 3.6 points. An inset
    // that is present but unreadable counts as 0.
    return (Attr(body_properties, name) ? Attribute(body_properties, name) : default_emu) / kEmuPerPoint;
  };
  style.InsetLeftPt = inset("lIns", 91440);
  style.InsetTopPt = inset("tIns", 45720);
  style.InsetRightPt = inset("rIns", 91440);
  style.InsetBottomPt = inset("bIns", 45720);
  style.AutoHeight = Child(body_properties, "spAutoFit") != nullptr;
  return style;
}

// Horizontal text, unknown values and a missing attribute give none, so no extra CSS is written
// for them.
std::optional<std::string> DocxShapeReader::WritingMode(std::optional<std::string_view> vert) {
  if (vert == "eaVert" || vert == "vert") return "writing-mode:vertical-rl;";
  if (vert == "vert270") return "writing-mode:sideways-lr;";
  if (vert == "mongolianVert") return "writing-mode:vertical-lr;";
  if (vert == "wordArtVert") return "writing-mode:vertical-rl;text-orientation:upright;";
  return std::nullopt;
}

// A null element, a missing attribute and unreadable text all give 0. A caller that has to tell
// these from a real 0 must ask Attr first.
double DocxShapeReader::Attribute(const WordXmlElement* element, std::string_view name) {
  const std::optional<std::string_view> text = Attr(element, name);
  if (!text) return 0;
  return DocxDrawingNumbers::ParseDouble(*text, true).value_or(0);
}

// Matches the exact texts "1" and "true"; anything else, a missing attribute included, is off.
bool DocxShapeReader::IsOn(const WordXmlElement* element, std::string_view name) {
  const std::optional<std::string_view> value = Attr(element, name);
  return value == "1" || value == "true";
}

const WordXmlElement* DocxShapeReader::OwnFill(const WordXmlElement* properties) {
  return PropertiesOf(properties).Fill;
}

// ---- VML ----

DocxShapeReader::VmlStyle DocxShapeReader::VmlStyleOf(const WordXmlElement& element) {
  VmlStyle style;
  std::string_view rest = Attr(&element, "style").value_or("");
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view piece = rest.substr(0, semicolon);
    const std::size_t colon = piece.find(':');
    // A piece without a colon, or with nothing before it, is skipped. The first colon splits the
    // piece, so a value may contain more of them. A repeated name keeps the last value:
    // "Left:1pt;LEFT: 2pt" gives left = "2pt".
    if (colon != std::string_view::npos && colon >= 1) {
      style[Lower(Trim(piece.substr(0, colon)))] = std::string(Trim(piece.substr(colon + 1)));
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return style;
}

double DocxShapeReader::VmlNumber(const VmlStyle& style, std::string_view name) {
  const std::string_view value = StyleValue(style, name).value_or("0");
  std::size_t end = 0;
  // Reads the leading run of digits, signs and dots and ignores a unit after it: "12.5pt" gives
  // 12.5. A value such as "auto" has no such run and ends as 0.
  while (end < value.size() &&
         ((value[end] >= '0' && value[end] <= '9') || value[end] == '+' || value[end] == '-' || value[end] == '.')) {
    ++end;
  }
  return DocxDrawingNumbers::ParseDouble(value.substr(0, end), false).value_or(0);
}

// Each half falls back by itself: with a fallback of (1000, 1000), "10" gives (10, 1000). Anything
// after a second comma is ignored.
std::pair<double, double> DocxShapeReader::VmlPair(std::optional<std::string_view> text,
                                                   std::pair<double, double> fallback) {
  if (!text) return fallback;
  const std::size_t comma = text->find(',');
  if (const auto x = DocxDrawingNumbers::ParseDouble(text->substr(0, comma), true)) fallback.first = *x;
  if (comma != std::string_view::npos) {
    std::string_view second = text->substr(comma + 1);
    second = second.substr(0, second.find(','));
    if (const auto y = DocxDrawingNumbers::ParseDouble(second, true)) fallback.second = *y;
  }
  return fallback;
}

// The suffix fd marks 65536ths of a degree, so "2949120fd" is 45; a number without it is in
// degrees already.
double DocxShapeReader::VmlRotation(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.substr(text.size() - 2) == "fd") {
    return DocxDrawingNumbers::ParseDouble(text.substr(0, text.size() - 2), true).value_or(0) / 65536;
  }
  return DocxDrawingNumbers::ParseDouble(text, false).value_or(0);
}

std::optional<std::string> DocxShapeReader::VmlColor(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view token = Trim(*text);
  // Cuts off what follows the first space, such as the palette index in "#ff0000 [3204]", which
  // leaves "#ff0000" and gives "#FF0000".
  token = token.substr(0, token.find(' '));
  const auto hex = [](std::string_view digits) {
    for (const char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (token.size() == 7 && token[0] == '#' && hex(token.substr(1))) {
    std::string out = "#";
    for (const char c : token.substr(1)) out += upper(c);
    return out;
  }
  if (token.size() == 4 && token[0] == '#' && hex(token.substr(1))) {
    std::string out = "#";
    // Each digit of the short form is doubled: "#f80" becomes "#FF8800".
    for (const char c : token.substr(1)) out.append(2, upper(c));
    return out;
  }
  if (token.empty()) return std::nullopt;
  // A colour name is checked for its letters alone and not against a list of known names. Anything
  // with other characters gives none, and callers then use their own default.
  for (const char c : token) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  return Lower(token);
}

// A missing attribute is not off, so a shape without "filled" or "stroked" is both filled and
// stroked.
bool DocxShapeReader::IsOff(std::optional<std::string_view> text) {
  return text == "f" || text == "false" || text == "0" || text == "off";
}

namespace {

// Adds a prstDash or custDash and returns true, or adds nothing and returns false. With a null
// parent the new element becomes the document's root.
bool AppendDash(WordXmlDocument& document, WordXmlElement* parent, std::optional<std::string_view> text) {
  if (!text) return false;
  static constexpr std::pair<std::string_view, std::string_view> kPresets[] = {
      {"solid", "solid"},         {"dot", "dot"},
      {"dash", "dash"},           {"dashdot", "dashDot"},
      {"longdash", "lgDash"},     {"shortdot", "sysDot"},
      {"shortdash", "sysDash"},   {"longdashdot", "lgDashDot"},
      {"shortdashdot", "sysDashDot"}, {"longdashdotdot", "lgDashDotDot"},
      {"shortdashdotdot", "sysDashDotDot"}};
  const std::string_view trimmed = Trim(*text);
  for (const auto& [vml, drawing] : kPresets) {
    if (trimmed != vml) continue;
    document.AddAttribute(NewChild(document, parent, "prstDash"), "", "val", "", drawing);
    return true;
  }
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < trimmed.size()) {
    while (at < trimmed.size() && IsSpace(trimmed[at])) ++at;
    const std::size_t start = at;
    while (at < trimmed.size() && !IsSpace(trimmed[at])) ++at;
    if (at > start) parts.push_back(trimmed.substr(start, at - start));
  }
  // VML dashes are in line widths, DrawingML ones in thousandths of a percent of the width.
  std::vector<std::pair<double, double>> pairs;
  // Takes the numbers two at a time as dash and gap. An odd one at the end is left out, and so is
  // a pair in which either number cannot be read: "4 2 1" gives the single pair 4, 2.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    const auto dash = DocxDrawingNumbers::ParseDouble(parts[i], false);
    const auto space = DocxDrawingNumbers::ParseDouble(parts[i + 1], false);
    if (dash && space) pairs.emplace_back(*dash, *space);
  }
  if (pairs.empty()) return false;
  // Created only once there is at least one pair, so no empty custDash is written.
  WordXmlElement& custom = NewChild(document, parent, "custDash");
  for (const auto& [dash, space] : pairs) {
    WordXmlElement& ds = document.AppendElement(custom, "", "ds", "");
    // A dash of 4 line widths is written as 400000, which DocxShapeLine::DashPercent reads back as
    // 4.
    document.AddAttribute(ds, "", "d", "", RoundedText(dash * 100000));
    document.AddAttribute(ds, "", "sp", "", RoundedText(space * 100000));
  }
  return true;
}

// Writes the end element in every case; a missing or unknown arrow gives type "none", and a
// missing width or length gives "med". The prefix, "start" or "end", selects the attributes, for
// example startarrowwidth.
void AppendArrow(WordXmlDocument& document, WordXmlElement* parent, std::string_view name,
                 const WordXmlElement& shape, std::string_view prefix) {
  const std::string base(prefix);
  const std::optional<std::string_view> type = Attr(&shape, base + "arrow"), width = Attr(&shape, base + "arrowwidth"),
                                        length = Attr(&shape, base + "arrowlength");
  std::string_view kind = "none";
  if (type == "block") kind = "triangle";
  if (type == "classic") kind = "stealth";
  if (type == "diamond") kind = "diamond";
  if (type == "oval") kind = "oval";
  if (type == "open") kind = "arrow";
  WordXmlElement& end = NewChild(document, parent, name);
  document.AddAttribute(end, "", "type", "", kind);
  document.AddAttribute(end, "", "w", "", width == "narrow" ? "sm" : width == "wide" ? "lg" : "med");
  document.AddAttribute(end, "", "len", "", length == "short" ? "sm" : length == "long" ? "lg" : "med");
}

}  // namespace

std::optional<WordXmlDocument> DocxShapeReader::VmlDash(std::optional<std::string_view> text) {
  WordXmlDocument document;
  if (!AppendDash(document, nullptr, text)) return std::nullopt;
  return document;
}

WordXmlDocument DocxShapeReader::VmlArrow(std::string_view name, const WordXmlElement& shape,
                                          std::string_view prefix) {
  WordXmlDocument document;
  AppendArrow(document, nullptr, name, shape, prefix);
  return document;
}

// Reads the corner size as a fraction in three notations: "0.2", "20%", and 65536ths with a
// trailing f, where "32768f" is 0.5. Missing or unreadable text gives 0.2.
double DocxShapeReader::VmlArc(std::optional<std::string_view> text) {
  std::string_view arc = Trim(text.value_or("0.2"));
  std::optional<double> value;
  if (!arc.empty() && arc.back() == 'f') {
    value = DocxDrawingNumbers::ParseDouble(arc.substr(0, arc.size() - 1), true);
    if (value) *value /= 65536;
  } else {
    const bool percent = !arc.empty() && arc.back() == '%';
    if (percent) arc.remove_suffix(1);
    value = DocxDrawingNumbers::ParseDouble(arc, true);
    if (value && percent) *value /= 100;
  }
  return value.value_or(0.2);
}

WordShape DocxShapeReader::ReadVml(const WordXmlElement& element, const VmlStyle& style, double width,
                                   double height) {
  const auto attr = [&](std::string_view name) { return Attr(&element, name); };
  WordShape shape;
  shape.WidthPt = width;
  shape.HeightPt = height;
  shape.Kind = WordShapeKind::Geometry;
  const std::string_view kind = attr("vmlShape").value_or("rect");
  // A line is one segment to the far corner of its box. The other diagonals come from the flips in
  // the style, which the group walker adds according to the direction of the line.
  if (kind == "line") {
    WordShapeSubpath figure;
    figure.Segments.push_back(WordShapeSegment::Line(width, height));
    WordShapePath path;
    path.Subpaths.push_back(std::move(figure));
    shape.Paths = std::vector<WordShapePath>{std::move(path)};
  } else {
    WordXmlDocument geometry;
    WordXmlElement& root = geometry.SetRoot("", "prstGeom", "");
    geometry.AddAttribute(root, "", "prst", "",
                          kind == "roundrect" ? "roundRect" : kind == "oval" ? "ellipse" : "rect");
    if (kind == "roundrect") {
      WordXmlElement& list = geometry.AppendElement(root, "", "avLst", "");
      WordXmlElement& guide = geometry.AppendElement(list, "", "gd", "");
      geometry.AddAttribute(guide, "", "name", "", "adj");
      // In the preset, adj counts 100000ths of the shorter side and stops at half of it, while
      // arcsize is a fraction of that half, hence the factor 50000: 0.2 becomes 10000.
      geometry.AddAttribute(guide, "", "fmla", "", "val " + RoundedText(VmlArc(attr("arcsize")) * 50000));
    }
    DocxTextRectangle ignored;
    auto paths = DocxShapeGeometry::Paths(*geometry.Root(), width, height, 0, 0, ignored);
    if (paths) {
      shape.Paths = std::move(*paths);
    } else {
      shape.Kind = WordShapeKind::PlainRectangle;
    }
  }
  // Either switch can turn the fill off, and a line has no area to fill. A fill that is on but has
  // no readable colour is white.
  if (!IsOff(attr("filled")) && !IsOff(attr("fillOn")) && kind != "line") {
    shape.FillColor = VmlColor(attr("fillcolor")).value_or("#FFFFFF");
  }
  if (!IsOff(attr("stroked")) && !IsOff(attr("strokeOn"))) {
    double weight = 1 / kEmuPerPoint;
    if (const std::optional<std::string_view> text = attr("strokeweight")) {
      std::string value(*text);
      bool letter = false;
      for (const char c : value) letter = letter || std::isalpha(static_cast<unsigned char>(c));
      // A bare number is taken as points, so "2" becomes "2pt". Text with a letter in it keeps the
      // unit it has.
      if (value.find("pt") == std::string::npos && !letter) value += "pt";
      weight = DocxBlockHtmlRenderer::VmlLengthPoints(value);
    }
    WordXmlDocument outline;
    WordXmlElement& root = outline.SetRoot("", "ln", "");
    outline.AddAttribute(root, "", "w", "", RoundedText(weight * kEmuPerPoint));
    const std::optional<std::string_view> cap = attr("endcap");
    outline.AddAttribute(root, "", "cap", "", cap == "square" ? "sq" : cap == "round" ? "rnd" : "flat");
    WordXmlElement& solid = outline.AppendElement(root, "", "solidFill", "");
    // The black is there so that the outline counts as drawn. The real colour is set on the shape
    // below, because a VML colour may be a name such as "red", which srgbClr cannot hold.
    outline.AddAttribute(outline.AppendElement(solid, "", "srgbClr", ""), "", "val", "", "000000");
    AppendDash(outline, &root, attr("dashstyle"));
    AppendArrow(outline, &root, "headEnd", element, "start");
    AppendArrow(outline, &root, "tailEnd", element, "end");
    DocxShapeLine line;
    DocxShapeLine::Apply(line, *outline.Root(), nullptr, std::nullopt);
    DocxShapeLine::ApplyTo(line, shape);
    shape.LineColor = VmlColor(attr("strokecolor")).value_or("#000000");
  }
  const std::string_view text = attr("textpathString").value_or("");
  if (!text.empty()) {
    // A text whose shape type is not recognised leaves the shape as the plain geometry built
    // above.
    if (const std::optional<std::int32_t> type = DocxWordArt::VmlShapeType(attr("spt"), attr("type"))) {
      std::optional<std::string> font;
      bool bold = false, italic = false;
      std::string_view rest = attr("textpathStyle").value_or("");
      while (true) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = rest.substr(0, semicolon);
        const std::size_t colon = piece.find(':');
        const std::string_view name = colon == std::string_view::npos ? "" : Trim(piece.substr(0, colon));
        std::string_view value = colon == std::string_view::npos ? "" : Trim(piece.substr(colon + 1));
        // Names and values are compared as written here, without the lower-casing of VmlStyleOf.
        // Quotes around the font family are stripped at both ends.
        if (name == "font-family") {
          while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
          while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
          font = std::string(value);
        } else if (name == "font-weight") {
          bold = value == "bold";
        } else if (name == "font-style") {
          italic = value == "italic";
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
      }
      // A copy, because the view passed to Apply would otherwise point into the very shape that
      // Apply writes to.
      const std::optional<std::string> fill = shape.FillColor;
      DocxWordArt::Apply(shape, *type, DocxWordArt::VmlAdjust(attr("adj")), text,
                         font ? std::optional<std::string_view>(*font) : std::nullopt,
                         fill ? std::optional<std::string_view>(*fill) : std::nullopt);
      shape.TextBold = bold;
      shape.TextItalic = italic;
      // Runs after the stroke section above, so the outline colour set there does not stay on the
      // word art.
      shape.LineColor.reset();
    }
  }
  if (const auto rotation = StyleValue(style, "rotation")) shape.Rotation = VmlRotation(*rotation);
  if (const auto flip = StyleValue(style, "flip")) {
    shape.FlipH = flip->find('x') != std::string_view::npos;
    shape.FlipV = flip->find('y') != std::string_view::npos;
  }
  if (attr("textBox")) {
    // Zero marks the shape as having a text box. In a group, VmlWalker tests for >= 0 and replaces
    // it with a running number.
    shape.TextIndex = 0;
    WordTextBoxStyle box;
    box.InsetLeftPt = WordTextBoxStyle::kDefaultInsetLeftRightPt;
    box.InsetTopPt = WordTextBoxStyle::kDefaultInsetTopBottomPt;
    box.InsetRightPt = WordTextBoxStyle::kDefaultInsetLeftRightPt;
    box.InsetBottomPt = WordTextBoxStyle::kDefaultInsetTopBottomPt;
    // With the mode "auto" the inset attribute is ignored. Otherwise its parts are left, top,
    // right and bottom, and an empty or missing one keeps its default: "5pt,,3pt" changes left and
    // right only.
    if (attr("insetmode") != "auto") {
      std::string_view rest = attr("inset").value_or("");
      double* insets[] = {&box.InsetLeftPt, &box.InsetTopPt, &box.InsetRightPt, &box.InsetBottomPt};
      for (double* inset : insets) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = Trim(rest.substr(0, comma));
        if (!part.empty()) *inset = DocxBlockHtmlRenderer::VmlLengthPoints(part);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    box.AutoHeight = attr("autoFit").has_value() || StyleValue(style, "mso-fit-shape-to-text") == "t";
    shape.TextStyle = box;
  }
  return shape;
}

namespace {

// The VML counterpart of Walker: it collects shapes in document order and numbers text boxes
// across nested groups. It holds references to the caller's resolver and list.
struct VmlWalker {
  const DocxShapeReader::PictureIdResolver& ids;
  std::vector<WordShape>& out;
  std::int32_t text_boxes = 0;

  void Walk(const WordXmlElement& group, std::shared_ptr<const Frame> parent, double left, double top, double width,
            double height, int depth) {
    using R = DocxShapeReader;
    const R::VmlStyle group_style = R::VmlStyleOf(group);
    const auto [ox, oy] = R::VmlPair(Attr(&group, "coordorigin"), {0, 0});
    auto [sx, sy] = R::VmlPair(Attr(&group, "coordsize"), {1000, 1000});
    // A zero coordsize would make the scale below a division by zero. With a usual size of 1000 in
    // a group 200 points wide, one unit is 0.2 points.
    if (sx == 0) sx = 1;
    if (sy == 0) sy = 1;
    const std::string_view group_flip = StyleValue(group_style, "flip").value_or("");
    const auto frame = std::make_shared<const Frame>(Frame::Nested(
        std::move(parent), left, top, width, height, ox, oy, width / sx, height / sy,
        R::VmlRotation(StyleValue(group_style, "rotation").value_or("0")),
        group_flip.find('x') != std::string_view::npos, group_flip.find('y') != std::string_view::npos));
    const Frame& g = *frame;
    for (const WordXmlElement& child : group.Elements()) {
      R::VmlStyle style = R::VmlStyleOf(child);
      double l = R::VmlNumber(style, "left"), t = R::VmlNumber(style, "top"), w = R::VmlNumber(style, "width"),
             h = R::VmlNumber(style, "height");
      if (Attr(&child, "vmlShape") == "line") {
        const auto [fx, fy] = R::VmlPair(Attr(&child, "from"), {0, 0});
        const auto [tx, ty] = R::VmlPair(Attr(&child, "to"), {0, 0});
        // A line has end points instead of a box. From (10, 0) to (0, 20) gives a box at (0, 0) of
        // 10 x 20 with an x flip, which restores the direction of the line once ReadVml and the
        // code below read the style.
        l = std::min(fx, tx);
        t = std::min(fy, ty);
        w = std::fabs(tx - fx);
        h = std::fabs(ty - fy);
        if (fx > tx) style["flip"] += "x";
        if (fy > ty) style["flip"] += "y";
      } else {
        // A missing size becomes one unit so that the shape keeps a box. Lines are left out of
        // this, since a horizontal or vertical one rightly has a zero side.
        if (w == 0) w = 1;
        if (h == 0) h = 1;
      }
      // The corner before any group's turn or flip. A nested group needs it in this form, because
      // ToFrame applies the turns of all its parents later and would otherwise count them twice.
      const double x = g.X + (l - g.ChildOffsetX) * g.ChildScaleX, y = g.Y + (t - g.ChildOffsetY) * g.ChildScaleY;
      const double sw = w * g.ChildScaleX, sh = h * g.ChildScaleY;
      if (child.LocalName() == "vgroup") {
        // Deeper nesting is dropped, so no document can exhaust the stack.
        if (depth + 1 < DocxShapeReader::kMaxGroupDepth) Walk(child, frame, x, y, sw, sh, depth + 1);
        continue;
      }
      const auto [mx, my] = g.ToFrame(x + sw / 2, y + sh / 2);
      const std::optional<std::string_view> kind = Attr(&child, "vmlShape");
      WordShape shape;
      // An embedded image turns these three kinds into a picture; a child of another kind is read
      // as a shape even when it has an embed.
      if (Attr(&child, "embed") && (kind == "image" || kind == "shape" || kind == "rect")) {
        shape.Kind = WordShapeKind::Picture;
        if (ids) shape.PictureId = ids(*Attr(&child, "embed"));
      } else {
        shape = R::ReadVml(child, style, sw, sh);
        if (shape.TextIndex >= 0) shape.TextIndex = text_boxes++;
      }
      const double rotation = R::VmlRotation(StyleValue(style, "rotation").value_or("0"));
      const std::string_view flip = StyleValue(style, "flip").value_or("");
      shape.LeftPt = mx - sw / 2;
      shape.TopPt = my - sh / 2;
      shape.WidthPt = sw;
      shape.HeightPt = sh;
      // Replaces the rotation and flips that ReadVml took from the style with the ones for the
      // page, so the turns of the groups are included and the shape's own is counted once.
      shape.Rotation = (g.Mirrors() ? -rotation : rotation) + g.PageRotationDegrees;
      shape.FlipH = (flip.find('x') != std::string_view::npos) != g.PageFlipHorizontal;
      shape.FlipV = (flip.find('y') != std::string_view::npos) != g.PageFlipVertical;
      out.push_back(std::move(shape));
    }
  }
};

}  // namespace

std::vector<WordShape> DocxShapeReader::ReadVmlGroup(const WordXmlElement& drawing, double width, double height,
                                                     const PictureIdResolver& ids) {
  std::vector<WordShape> shapes;
  const WordXmlElement* group = Child(&drawing, "vgroup");
  if (group == nullptr) return shapes;
  VmlWalker walker{ids, shapes};
  // The outermost group is stretched over the given width and height from the origin. Its style
  // still supplies rotation and flip, but its left, top and size there are not read.
  walker.Walk(*group, nullptr, 0, 0, width, height, 0);
  return shapes;
}

}  // namespace orv::viewer
