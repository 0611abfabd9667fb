// Drawings in the flow: the collapsed w:drawing, w:pict and w:object elements of the drawing stripper shown as
// shape frames (drawn shapes, charts, extended charts and diagrams from the parts they name), as text boxes with
// their own paragraphs, as pictures named by their id, or as the placeholder; the choice between the branches of
// an alternative; and the layout and frame records read from the markup's attributes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/docx_html/docx_drawing_numbers.h"
#include "viewer/docx_html/docx_drawing_parts.h"
#include "viewer/docx_html/docx_namespace_free_copy.h"
#include "viewer/docx_html/docx_shape_reader.h"
#include "viewer/docx_html/docx_theme.h"
#include "viewer/docx_html/docx_word_art.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/html/word_picture_contour.h"
#include "viewer/html/word_picture_html.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

// Pictures are matched on this local name alone, so the namespace the element carries plays no
// part.
constexpr std::string_view kPicture = "roveDizIzurPicture";
// An inch holds 914400 EMU and 72 points, and 914400 / 72 = 12700.
constexpr double kEmuPerPoint = 12700;

// Markup attributes carry no prefix.
std::optional<std::string_view> Attr(const WordXmlElement& e, std::string_view name) {
  return e.AttributeValue("", name);
}

// A missing attribute and an unreadable one both give 0. A caller that must tell absent from zero
// has to look at the attribute itself, as the insets in TextBoxStyle do.
double Number(std::optional<std::string_view> text) {
  if (!text) return 0;
  return DocxDrawingNumbers::ParseDouble(*text, true).value_or(0);
}

// The format's coordinates lie within ±27,273,042,316,900 EMU; a value beyond is held at that bound, so that no
// size or offset written out runs to dozens of digits.
double Emu(const WordXmlElement& e, std::string_view name) {
  // Divided by 12700 the bound comes to 2,147,483,647 points, the largest signed 32-bit integer.
  // The clamp acts on EMU before the division, so an ordinary 914400 passes unchanged and gives
  // 72.
  constexpr double kMaxCoordinate = 27273042316900;
  return std::clamp(Number(Attr(e, name)), -kMaxCoordinate, kMaxCoordinate) / kEmuPerPoint;
}

// Looks at direct children only. With with_text_box set, a picture counts only if it has a textBox
// attribute, whatever its value; null means no child qualified.
const WordXmlElement* FirstPicture(const WordXmlElement& collapsed, bool with_text_box) {
  for (const WordXmlElement& child : collapsed.Elements()) {
    if (child.LocalName() != kPicture) continue;
    if (!with_text_box || Attr(child, "textBox")) return &child;
  }
  return nullptr;
}

// An alignment that names a side wins. Otherwise wrap_text decides, and it names the side of the
// text: text on the left puts the picture on the right. An empty optional equals no string, so
// missing values fall through to Left.
WordPictureSide SideOf(std::optional<std::string_view> align, std::optional<std::string_view> wrap_text) {
  if (align == "right" || align == "outside") return WordPictureSide::Right;
  if (align == "center") return WordPictureSide::Center;
  if (align == "left" || align == "inside") return WordPictureSide::Left;
  return wrap_text == "left" ? WordPictureSide::Right : WordPictureSide::Left;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 can be where char is signed.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's characters, valid only as long as they are.
std::string_view TrimAscii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The declarations of a VML style attribute; later ones win, names without regard to ASCII case.
std::map<std::string, std::string> StyleDeclarations(std::optional<std::string_view> style) {
  // Keys and values are copied, so the map stands on its own once the attribute has been read.
  // "Width:10pt; width:20pt" leaves the single entry width with "20pt".
  std::map<std::string, std::string> declarations;
  std::string_view rest = style.value_or("");
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view piece = rest.substr(0, semicolon);
    const std::size_t colon = piece.find(':');
    // A piece without a colon, or with nothing before it, is dropped. The value starts after the
    // first colon, so further colons stay part of it.
    if (colon != std::string_view::npos && colon >= 1) {
      declarations[LowerAscii(TrimAscii(piece.substr(0, colon)))] = std::string(TrimAscii(piece.substr(colon + 1)));
    }
    // Tested after the piece is stored, because the last declaration usually has no semicolon
    // behind it; substr with npos has then taken all the rest.
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return declarations;
}

// The view returned points into the map, so the map must outlive it. The name has to be given in
// lower case, as the keys are stored that way.
std::optional<std::string_view> Declaration(const std::map<std::string, std::string>& declarations,
                                            std::string_view name) {
  const auto found = declarations.find(std::string(name));
  if (found == declarations.end()) return std::nullopt;
  return found->second;
}

// A VML point: lengths with units, a bare number reading as 0 as every unitless VML length does.
std::pair<double, double> VmlPoint(std::optional<std::string_view> text) {
  // "10pt,20pt" gives (10, 20). Without a comma y stays 0, and whatever follows a second comma is
  // ignored.
  const std::string_view value = text.value_or("0,0");
  const std::size_t comma = value.find(',');
  const double x = DocxBlockHtmlRenderer::VmlLengthPoints(value.substr(0, comma));
  double y = 0;
  if (comma != std::string_view::npos) {
    std::string_view second = value.substr(comma + 1);
    y = DocxBlockHtmlRenderer::VmlLengthPoints(second.substr(0, second.find(',')));
  }
  return {x, y};
}

// WordArt text of a text box: each w:p's w:t values, paragraphs joined by line feeds.
std::string WordArtText(const WordXmlElement& box) {
  std::string text;
  bool first = true;
  for (const WordXmlElement& e : box.Descendants()) {
    if (!e.Is(kW, "p")) continue;
    // A flag decides here rather than an empty text, so that an empty first paragraph keeps its
    // line: the paragraphs "" and "A" give a line feed followed by A.
    if (!first) text += '\n';
    first = false;
    for (const WordXmlElement& t : e.Descendants()) {
      if (t.Is(kW, "t")) text += t.Value();
    }
  }
  return text;
}

// The first w:rPr found at any depth stands for the whole box. Font, colour, bold and italic of
// WordArt are all read from it, so formatting that changes further on in the text has no effect.
const WordXmlElement* FirstRunProperties(const WordXmlElement& box) {
  for (const WordXmlElement& e : box.Descendants()) {
    if (e.Is(kW, "rPr")) return &e;
  }
  return nullptr;
}

// Tries the literal ascii font, then the complex-script one, then the theme font the run names. A
// literal name therefore wins over asciiTheme when both are present.
std::optional<std::string> WordArtFont(const WordXmlElement& box, const DocxTheme* theme) {
  const WordXmlElement* properties = FirstRunProperties(box);
  const WordXmlElement* fonts = properties == nullptr ? nullptr : properties->FirstElement(kW, "rFonts");
  if (fonts != nullptr) {
    if (const auto ascii = fonts->AttributeValue(kW, "ascii")) return std::string(*ascii);
    if (const auto cs = fonts->AttributeValue(kW, "cs")) return std::string(*cs);
    if (const auto theme_font = fonts->AttributeValue(kW, "asciiTheme")) return DocxTheme::FontFor(theme, *theme_font);
  }
  // Also reached when w:rFonts exists but has none of the three attributes above.
  return DocxTheme::FontFor(theme, "minorHAnsi");
}

// The srgbClr of a solid text fill is preferred and w:color is the fallback. The result is a #
// with six upper-case digits, so ff8000 becomes #FF8000; no value means neither source held a
// usable colour.
std::optional<std::string> WordArtColor(const WordXmlElement& box) {
  const WordXmlElement* properties = FirstRunProperties(box);
  if (properties == nullptr) return std::nullopt;
  const auto hex = [](std::optional<std::string_view> value) -> std::optional<std::string> {
    // This also turns away the value "auto", which has four characters, so automatic colour yields
    // no colour here.
    if (!value || value->size() != 6) return std::nullopt;
    std::string out = "#";
    for (const char c : *value) {
      // Only a colour reaches the shape: anything else would land in an SVG attribute.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  };
  // Matches by local name because the text fill is not looked up in the w namespace. Null in gives
  // null out, which lets the three nested calls below run through a missing link without checks
  // between them.
  const auto child = [](const WordXmlElement* e, std::string_view name) -> const WordXmlElement* {
    if (e == nullptr) return nullptr;
    for (const WordXmlElement& c : e->Elements()) {
      if (c.LocalName() == name) return &c;
    }
    return nullptr;
  };
  const WordXmlElement* rgb = child(child(child(properties, "textFill"), "solidFill"), "srgbClr");
  if (rgb != nullptr) {
    for (const WordXmlAttribute& a : rgb->Attributes()) {
      if (a.localName == "val") {
        // A value that is not six hex digits does not end the search: it goes on to w:color below.
        if (auto color = hex(a.value)) return color;
      }
    }
  }
  const WordXmlElement* color = properties->FirstElement(kW, "color");
  return color == nullptr ? std::nullopt : hex(color->AttributeValue(kW, "val"));
}

}  // namespace

// ---- Dispatch ----

class DocxBlockHtmlRenderer::DrawingStep final : public DocxBlockHtmlRenderer::Step {
 public:
  // The step keeps a reference to the element and pointers to its text boxes, so the XML tree must
  // outlive it. The boxes are gathered once, in document order, and a shape's TextIndex is a
  // position in that list.
  DrawingStep(DocxBlockHtmlRenderer& r, const WordXmlElement& collapsed)
      : Step(r), collapsed_(collapsed), boxes_(OutermostTextBoxes(collapsed)) {}

  // Each call writes up to the next text box and returns the step that renders the box's blocks;
  // the call after that starts by closing the box's span. Null means the drawing is complete.
  // Whether a drawn frame or plain text boxes are being written is settled in the first call and
  // remembered in drawing_.
  std::unique_ptr<Step> Resume() override {
    std::string& out = Out();
    if (!started_) {
      started_ = true;
      const WordXmlElement* picture = FirstPicture(collapsed_, false);
      if (picture != nullptr && IsDrawnShape(*picture)) {
        // A chart is finished within this call. No scope has been entered yet, so there is none to
        // leave.
        if (AppendChart(out, *picture)) return nullptr;
        ReadShapes(*picture);
      }
      // A diagram's frame stands even when its drawing part gives no shapes.
      if (!shapes_.empty() || diagram_) {
        // From here on the step must end through NextShapePart, which calls LeaveScope once the
        // shapes and the remaining boxes are done.
        EnterScope();
        WordShapeHtml::OpenFrame(out, layout_, growing_, std::nullopt);
        // The geometry of all shapes is written in one go before any picture or text, so those
        // follow it in the markup.
        WordShapeHtml::AppendGeometry(out, shapes_, layout_.WidthPt, layout_.HeightPt, growing_);
        drawing_ = true;
        return NextShapePart();
      }
      if (boxes_.empty()) {
        // A shape tree that gives no shapes shows the picture it holds, if any.
        if (picture != nullptr && (!IsDrawnShape(*picture) || !Attr(*picture, "embed").value_or("").empty())) {
          // A picture that is not a drawn shape comes here even without an embed id; AppendPicture
          // then passes on no id.
          r_.AppendPicture(out, *picture);
        } else {
          // Left for two cases: no picture element at all, or a drawn shape that gave no shapes
          // and names no embedded picture.
          out += kImagePlaceholder;
        }
        return nullptr;
      }
      EnterScope();
      // Only the first text box is given the position and style of this picture; any others become
      // plain text-box spans after it. With no such picture the first one is plain too.
      framed_ = FirstPicture(collapsed_, true);
    } else {
      // Every call but the first follows a step returned by Box, so the span opened for that box
      // is still open here.
      out += "</span>";
      if (drawing_) return NextShapePart();
    }
    if (next_ == boxes_.size()) {
      // The saved state is moved back, so this must happen once only, after the last box.
      LeaveScope();
      return nullptr;
    }
    if (next_ == 0 && framed_ != nullptr) {
      WordPictureHtml::OpenTextBox(out, r_.DrawingLayout(*framed_), TextBoxStyle(*framed_), "text-box");
    } else {
      out += "<span class=\"text-box\">";
    }
    return Box(next_++);
  }

 private:
  std::unique_ptr<Step> Box(std::size_t index) {
    // The box starts with no preceding paragraph style, so neither the text around the drawing nor
    // an earlier box counts as what came before its first paragraph. The style from before the
    // drawing comes back in LeaveScope.
    r_.previous_style_id_.reset();
    std::vector<const WordXmlElement*> blocks;
    for (const WordXmlElement& child : boxes_[index]->Elements()) blocks.push_back(&child);
    return r_.BlocksProducer(std::move(blocks), true);
  }

  // A chart or an extended chart: a frame of the drawing's size with the chart's SVG, when it can be drawn.
  bool AppendChart(std::string& out, const WordXmlElement& picture) {
    // Returning false leaves the output untouched, and Resume goes on to read shapes. Everything
    // that can return false stands before the frame is opened.
    if (Attr(picture, "kind") == "vml") return false;
    const WordXmlElement* tree = ChildNamed(picture, "shapes");
    if (tree == nullptr) return false;
    const WordXmlElement* chartex = ChildNamed(*tree, "chartex");
    // An extended chart takes precedence; a plain chart is looked for only when there is none.
    const WordXmlElement* chart = chartex == nullptr ? ChildNamed(*tree, "chart") : nullptr;
    if (chartex == nullptr && chart == nullptr) return false;
    const WordPictureLayout layout = r_.DrawingLayout(picture);
    // From here the answer is true even if nothing can be drawn. The empty frame then keeps the
    // drawing's size in the text, and no placeholder is added.
    WordShapeHtml::OpenFrame(out, layout, false, std::nullopt);
    if (chart != nullptr) {
      out += r_.DrawChart(*chart, layout.WidthPt, layout.HeightPt);
    } else if (const DocxDrawingParts::RelatedPartReader reader = r_.RelatedPartReader()) {
      const std::optional<DocxChartEx> drawn =
          DocxDrawingParts::ChartEx(reader, Attr(*chartex, "id").value_or(""), r_.styles_.Theme());
      if (drawn && drawn->CanDraw()) out += drawn->Svg(layout.WidthPt, layout.HeightPt);
    }
    out += "</span>";
    return true;
  }

  // The shapes of a drawn shape, group, canvas, diagram or VML drawing; WordArt takes its text from its text box.
  void ReadShapes(const WordXmlElement& picture) {
    // Comes first because the readers below need the size. A VML line replaces width and height
    // afterwards with those of its end points.
    layout_ = r_.DrawingLayout(picture);
    const DocxTheme* theme = r_.styles_.Theme();
    // Both resolvers capture this step and are used only during the reads below. Without a picture
    // source they answer with no value.
    const DocxShapeReader::PictureIdResolver ids = [this](std::string_view id) -> std::optional<std::string> {
      if (!r_.picture_source_) return std::nullopt;
      return r_.picture_source_(r_.part_context_, id);
    };
    // Asked only for tiled picture fills.
    const DocxShapeReader::PictureSizeResolver sizes =
        [this](std::string_view id) -> std::optional<std::pair<double, double>> {
      if (!r_.picture_sizes_) return std::nullopt;
      const std::optional<WordPictureSize> size = r_.picture_sizes_(r_.part_context_, id);
      if (!size) return std::nullopt;
      return std::pair{size->WidthPt, size->HeightPt};
    };
    if (Attr(picture, "kind") == "vml") {
      const DocxShapeReader::VmlStyle style = DocxShapeReader::VmlStyleOf(picture);
      const std::string_view kind = Attr(picture, "vmlShape").value_or("");
      if (kind == "group") {
        shapes_ = DocxShapeReader::ReadVmlGroup(picture, layout_.WidthPt, layout_.HeightPt, ids);
      } else if (kind == "line") {
        // A line has no box of its own, so its size is the distance between its ends. From
        // "10pt,50pt" to "110pt,20pt" gives a width of 100 and a height of 30; the end lies above
        // the start, so FlipV is toggled and FlipH is not.
        const auto [fx, fy] = VmlPoint(Attr(picture, "from"));
        const auto [tx, ty] = VmlPoint(Attr(picture, "to"));
        layout_.WidthPt = std::fabs(tx - fx);
        layout_.HeightPt = std::fabs(ty - fy);
        WordShape shape = DocxShapeReader::ReadVml(picture, style, layout_.WidthPt, layout_.HeightPt);
        // The flips are toggled rather than set, so a flip the shape already has combines with the
        // direction of the line instead of being lost.
        if (fx > tx) shape.FlipH = !shape.FlipH;
        if (fy > ty) shape.FlipV = !shape.FlipV;
        shapes_.push_back(std::move(shape));
      } else {
        shapes_.push_back(DocxShapeReader::ReadVml(picture, style, layout_.WidthPt, layout_.HeightPt));
      }
    } else if (const WordXmlElement* tree = ChildNamed(picture, "shapes")) {
      if (const WordXmlElement* diagram = ChildNamed(*tree, "diagram")) {
        diagram_ = true;
        shapes_ = r_.DiagramShapes(*diagram, layout_.WidthPt, layout_.HeightPt).value_or(std::vector<WordShape>{});
      } else {
        shapes_ = DocxShapeReader::Read(*tree, layout_.WidthPt, layout_.HeightPt, theme, ids, sizes);
      }
    }
    // Needs one entry per box even when no shape was read, because NextShapePart looks up every
    // box here, including under a diagram without shapes.
    used_.assign(boxes_.size(), false);
    std::size_t text_shapes = 0;
    const WordShape* text_shape = nullptr;
    for (WordShape& shape : shapes_) {
      // A negative index marks a shape without text. One beyond the list is passed over too, which
      // keeps the access below in range.
      if (shape.TextIndex < 0 || static_cast<std::size_t>(shape.TextIndex) >= boxes_.size()) continue;
      const WordXmlElement& box = *boxes_[static_cast<std::size_t>(shape.TextIndex)];
      if (shape.FontworkType >= 1) {
        // Both strings must stay alive through the call to ApplyTextWarp, which is handed views of
        // them.
        const std::optional<std::string> font = WordArtFont(box, theme), color = WordArtColor(box);
        DocxWordArt::ApplyTextWarp(shape, shape.FontworkType, shape.FontworkGuides,
                                  WordArtText(box), font ? std::optional<std::string_view>(*font) : std::nullopt,
                                  color ? std::optional<std::string_view>(*color) : std::nullopt);
        const WordXmlElement* run = FirstRunProperties(box);
        // A property element that is missing reads as off; where it is present, its w:val decides.
        const auto on = [run](std::string_view name) {
          const WordXmlElement* e = run == nullptr ? nullptr : run->FirstElement(kW, name);
          return e != nullptr && DocxAttributeRules::IsOn(e->AttributeValue(kW, "val"));
        };
        shape.TextBold = on("b");
        shape.TextItalic = on("i");
        // WordArt text is drawn as part of the shape. Marking the box as used keeps NextShapePart
        // from adding it again below the frame, and the index of -1 keeps it from being opened as
        // a text area inside it.
        used_[static_cast<std::size_t>(shape.TextIndex)] = true;
        shape.TextIndex = -1;
        continue;
      }
      used_[static_cast<std::size_t>(shape.TextIndex)] = true;
      ++text_shapes;
      // The pointer stays valid because shapes_ is neither resized nor reordered after this loop
      // begins.
      text_shape = &shape;
    }
    // The frame may grow with its text only when it holds one single shape, unrotated, with
    // ordinary text and automatic height. WordArt is not counted in text_shapes, so it never makes
    // a frame grow. The count of 1 is tested before text_shape is dereferenced, which rules out
    // null.
    growing_ = shapes_.size() == 1 && text_shapes == 1 && text_shape == &shapes_.front() &&
               text_shape->TextStyle.AutoHeight && text_shape->Rotation == 0;
  }

  // The next picture, DrawingML text or text area of the frame; then the text boxes no shape took.
  std::unique_ptr<Step> NextShapePart() {
    std::string& out = Out();
    while (next_shape_ < shapes_.size()) {
      // The index moves on before anything is returned, so the next call continues with the
      // following shape. Pictures and ready-made text are written at once and the loop goes on;
      // only a text box interrupts it, since its blocks need a step of their own.
      const WordShape& shape = shapes_[next_shape_++];
      if (shape.Kind == WordShapeKind::Picture) {
        WordShapeHtml::AppendPicture(out, shape);
      } else if (shape.DrawingTextHtml) {
        WordShapeHtml::AppendDrawingText(out, shape, *shape.DrawingTextHtml);
      } else if (shape.TextIndex >= 0 && static_cast<std::size_t>(shape.TextIndex) < boxes_.size()) {
        WordShapeHtml::OpenShapeText(out, shape, growing_);
        return Box(static_cast<std::size_t>(shape.TextIndex));
      }
    }
    // Each leftover box brings the control back through here, so the flag is what keeps the
    // frame's span from being closed twice.
    if (!frame_closed_) {
      out += "</span>";
      frame_closed_ = true;
    }
    // Boxes no shape pointed to would otherwise vanish from the page. They follow the closed frame
    // as plain text boxes in document order.
    while (next_ < boxes_.size()) {
      const std::size_t index = next_++;
      if (used_[index]) continue;
      out += "<span class=\"text-box\">";
      return Box(index);
    }
    LeaveScope();
    return nullptr;
  }

  // Text-box content is a nested document: the paragraph's link, fields and style do not reach into it, while
  // SEQ numbering goes on.
  void EnterScope() {
    saved_style_ = std::move(r_.previous_style_id_);
    saved_link_ = std::move(r_.open_hyperlink_tag_);
    // Moving out of an optional leaves it engaged with a moved-from string, so without this reset
    // a link would still count as open. For the paragraph style, Box does the same reset.
    r_.open_hyperlink_tag_.reset();
    saved_fields_ = std::move(r_.field_stack_);
    r_.field_stack_ = r_.NewFieldStack(false);
    // The counters are read through saved_fields_ because the old stack has moved there. The
    // renderer must already have a field stack when a drawing starts, as the pointer is used
    // without a check.
    r_.field_stack_->Counters = saved_fields_->Counters;
    saved_right_to_left_ = r_.paragraph_right_to_left_;
    // Counts nesting, since a text box can hold a drawing with text boxes of its own; LeaveScope
    // takes the level off again.
    ++r_.text_box_depth_;
  }

  void LeaveScope() {
    // Undoes EnterScope and must run exactly once for it: the saved values are moved out, so a
    // second call would hand the renderer empty state, including a null field stack.
    r_.open_hyperlink_tag_ = std::move(saved_link_);
    r_.field_stack_ = std::move(saved_fields_);
    --r_.text_box_depth_;
    r_.paragraph_right_to_left_ = saved_right_to_left_;
    r_.previous_style_id_ = std::move(saved_style_);
  }

  const WordXmlElement& collapsed_;
  const std::vector<const WordXmlElement*> boxes_;
  // Set only on the path without drawn shapes.
  const WordXmlElement* framed_ = nullptr;
  // The next box to write. Without a drawn frame it steps through every box; with one it is used
  // only after the frame is closed, to find the boxes no shape took.
  std::size_t next_ = 0;
  bool started_ = false;
  // Drawn shapes.
  bool drawing_ = false, growing_ = false, frame_closed_ = false, diagram_ = false;
  WordPictureLayout layout_{};
  std::vector<WordShape> shapes_;
  // Parallel to boxes_: true once a shape has claimed the box, either as a text area or as
  // WordArt.
  std::vector<bool> used_;
  std::size_t next_shape_ = 0;
  std::optional<std::string> saved_style_, saved_link_;
  // Owns the outer field stack while a text box is being rendered and is null outside that time.
  std::unique_ptr<WordFieldStack> saved_fields_;
  bool saved_right_to_left_ = false;
};

// The area of a paragraph's floating drawings, each drawn in its place in their order in the text.
class DocxBlockHtmlRenderer::DrawingAreaStep final : public DocxBlockHtmlRenderer::Step {
 public:
  // Shares ownership of the area, so it stays alive until its last drawing is written even if the
  // renderer lets go of its own pointer.
  DrawingAreaStep(DocxBlockHtmlRenderer& r, std::shared_ptr<const DrawingArea> area)
      : Step(r), area_(std::move(area)) {}

  // The first call opens the area; each later one closes the member just drawn. Then either the
  // next member is opened and its DrawingStep returned, or the area itself is closed. An area of
  // two members therefore takes three calls.
  std::unique_ptr<Step> Resume() override {
    std::string& out = Out();
    if (!opened_) {
      opened_ = true;
      area_->Area.Open(out);
    } else {
      out += "</span>";
      // Must be cleared between members, since DrawingLayout compares against it to decide which
      // picture loses its wrapping and offsets.
      r_.area_picture_ = nullptr;
    }
    if (next_ == area_->Drawings.size()) {
      out += "</span>";
      return nullptr;
    }
    WordDrawingArea::OpenMember(out, area_->Area.Members[next_]);
    // Members and Drawings are parallel lists, so the same index has to serve both; it moves on
    // only after both have been read.
    const DrawingArea::Drawing& drawing = area_->Drawings[next_++];
    // Has to be set before the returned step runs, because that step asks DrawingLayout for the
    // picture's layout when it is resumed.
    r_.area_picture_ = drawing.Picture;
    return std::make_unique<DrawingStep>(r_, *drawing.Collapsed);
  }

 private:
  std::shared_ptr<const DrawingArea> area_;
  std::size_t next_ = 0;
  bool opened_ = false;
};

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::DrawingProducer(const WordXmlElement& collapsed) {
  // The first member reached in the text brings out the whole area. Written is set at once, so
  // DrawnInArea reports all members as drawn from then on, and the area cannot be started twice.
  // The area step builds its DrawingSteps directly and does not come back through here.
  if (drawing_area_ && !drawing_area_->Written && drawing_area_->Members.contains(&collapsed)) {
    drawing_area_->Written = true;
    return std::make_unique<DrawingAreaStep>(*this, drawing_area_);
  }
  return std::make_unique<DrawingStep>(*this, collapsed);
}

bool DocxBlockHtmlRenderer::DrawnInArea(const WordXmlElement& collapsed) const {
  // Turns true for the member that started the area as well, as soon as DrawingProducer has run
  // for it.
  return drawing_area_ && drawing_area_->Written && drawing_area_->Members.contains(&collapsed);
}

std::vector<const WordXmlElement*> DocxBlockHtmlRenderer::ParagraphDrawings(
    const std::vector<const WordXmlElement*>& containers) const {
  // The drawings the paragraph shows, in document order: through runs, links, fields, content controls and the
  // chosen branch of alternatives, not into text boxes (their paragraphs have areas of their own).
  std::vector<const WordXmlElement*> drawings;
  // An explicit stack replaces recursion. The containers go on in reverse, so the first one lies
  // on top and is taken first.
  std::vector<const WordXmlElement*> stack(containers.rbegin(), containers.rend());
  while (!stack.empty()) {
    const WordXmlElement* e = stack.back();
    stack.pop_back();
    const std::string_view local = e->LocalName();
    if (local == "drawing") {
      drawings.push_back(e);
      continue;
    }
    // Besides text boxes this leaves out deleted and moved-away text, which the paragraph does not
    // show, and VML drawings. Areas and stacked floats are thus made of w:drawing elements alone.
    if (local == "txbxContent" || local == "pict" || local == "object" || local == "del" || local == "moveFrom") continue;
    const WordXmlElement* from = e;
    if (local == "AlternateContent") {
      // Only the chosen branch is entered, so a drawing and its fallback are not both counted.
      // With no branch chosen, the alternative adds nothing.
      from = ChosenAlternative(*e);
      if (from == nullptr) continue;
    }
    const std::size_t mark = stack.size();
    for (const WordXmlElement& child : from->Elements()) stack.push_back(&child);
    // Only the children just pushed are turned round; the entries below the mark keep their order
    // and are taken later.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return drawings;
}

std::vector<const WordXmlElement*> DocxBlockHtmlRenderer::StackedFloats(
    const std::vector<const WordXmlElement*>& containers) const {
  // Word wraps the text around such boxes wherever they stand on the page; floated beside each other in HTML they
  // can leave the text a column too narrow to read ("The b" a line). Then they stand in the flow instead, one
  // below the other, where the text runs above and below them.
  constexpr double kNarrowestTextPt = 144;
  const double column = text_width_points_;
  // Without a known column width there is nothing to compare with. Written as a negation, the test
  // also catches a value that is not a number.
  if (!(column > 0)) return {};
  std::vector<const WordXmlElement*> floats;
  double taken = 0;
  for (const WordXmlElement* drawing : ParagraphDrawings(containers)) {
    const WordXmlElement* picture = FirstPicture(*drawing, false);
    if (picture == nullptr || Attr(*picture, "kind") != "anchor") continue;
    const WordPictureLayout layout = DrawingLayout(*picture);
    // DrawingLayout reports a picture already listed in stacked_floats_ as top-and-bottom, so this
    // finds a float only while the renderer's list does not hold it.
    if (layout.Wrap != WordPictureWrap::Square) continue;
    floats.push_back(picture);
    taken += layout.WidthPt + layout.LeftPt + layout.RightPt;
  }
  // A column of 468 points asks for min(144, 156) = 144. Floats taking 350 with their distances
  // leave 118, so all of them are stacked; floats taking 300 leave 168 and stay beside the text.
  // In a column of 300 the limit drops to 100. A single wide float can be enough.
  if (floats.empty() || column - taken >= std::min(kNarrowestTextPt, column / 3)) return {};
  return floats;
}

std::shared_ptr<DocxBlockHtmlRenderer::DrawingArea> DocxBlockHtmlRenderer::FloatingArea(
    const std::vector<const WordXmlElement*>& containers) const {
  const std::vector<const WordXmlElement*> drawings = ParagraphDrawings(containers);
  // An area serves to place drawings relative to each other, so fewer than two need none. The test
  // is repeated below, once those that do not qualify have been left out.
  if (drawings.size() < 2) return nullptr;

  auto area = std::make_shared<DrawingArea>();
  std::vector<int> ranks;  // -1 positioned; else the stacking order: top, centre, bottom
  const double column = text_width_points_ > 0 ? text_width_points_ : 0;
  for (const WordXmlElement* drawing : drawings) {
    const WordXmlElement* picture = FirstPicture(*drawing, false);
    if (picture == nullptr || Attr(*picture, "kind") != "anchor") continue;
    const WordPictureLayout layout = DrawingLayout(*picture);
    // Drawings with text at their sides keep floating on their own. A picture listed in
    // stacked_floats_ counts as top-and-bottom here, so the outcome depends on that list being set
    // beforehand.
    if (layout.Wrap != WordPictureWrap::None && layout.Wrap != WordPictureWrap::TopAndBottom) continue;
    double left = Emu(*picture, "posOffset");
    if (const std::optional<std::string_view> align = Attr(*picture, "align")) {
      // An alignment replaces the offset altogether. In a column of 468 points a drawing 100 wide
      // stands at 184 when centred, at 368 when aligned right or outside, and at 0 otherwise.
      left = align == "center" ? (column - layout.WidthPt) / 2
             : align == "right" || align == "outside" ? column - layout.WidthPt
                                                      : 0;
    } else if (layout.OffsetOrigin == WordPictureOffsetOrigin::Page && column_left_points_ >= 0) {
      // The area is measured from the column's left edge, the offset from the page's. With the
      // column starting at 72, an offset of 100 becomes 28, and one smaller than 72 becomes
      // negative. A negative column_left_points_ leaves the offset as it is.
      left -= column_left_points_;
    } else if (layout.OffsetOrigin == WordPictureOffsetOrigin::EndMargin) {
      // This margin begins where the column ends, so the column's width is added.
      left += column;
    }
    // A drawing aligned to the top of its paragraph or line stands at the area's top; one aligned to the margins
    // or the page has no place without pages: it is stacked below the others, in the order the page shows them.
    const std::optional<std::string_view> align_v = Attr(*picture, "verticalAlign");
    const std::optional<std::string_view> from_v = Attr(*picture, "verticalFrom");
    // Without a vertical alignment the drawing is positioned by its offset. "top" from the
    // paragraph is positioned too, at 0, while "top" from the page is stacked.
    const bool stacked = align_v && !(align_v == "top" && (from_v == "paragraph" || from_v == "line"));
    const double top = align_v ? 0 : Emu(*picture, "verticalOffset");
    area->Area.Members.push_back({left, top, layout.WidthPt, layout.HeightPt, stacked});
    area->Drawings.push_back({drawing, picture});
    area->Members.insert(drawing);
    // One rank is added for each member, which keeps the ranks parallel to Members and Drawings
    // until the sort. "outside" counts as the bottom; "top", "inside" and any unlisted value get
    // 0.
    ranks.push_back(!stacked ? -1 : align_v == "bottom" || align_v == "outside" ? 2 : align_v == "center" ? 1 : 0);
  }
  if (area->Drawings.size() < 2) return nullptr;
  // The positioned drawings first in their order in the text, then the stacked ones from the top of the page down.
  std::vector<std::size_t> order(ranks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted rather than members, so one order can be applied to both lists. Ranks 2,
  // -1, 0 give the order 1, 2, 0. The sort must be stable, as drawings of equal rank have to keep
  // their order in the text.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
  DrawingArea sorted;
  for (const std::size_t i : order) {
    sorted.Area.Members.push_back(area->Area.Members[i]);
    sorted.Drawings.push_back(area->Drawings[i]);
  }
  // Only the two ordered lists are replaced. The set of elements in area->Members does not depend
  // on order and stays as filled above.
  area->Area.Members = std::move(sorted.Area.Members);
  area->Drawings = std::move(sorted.Drawings);
  area->Area.Normalize();
  return area;
}

// The search stops at each w:txbxContent, so a box nested in another is not listed; it remains
// part of the outer box's content.
std::vector<const WordXmlElement*> DocxBlockHtmlRenderer::OutermostTextBoxes(const WordXmlElement& element) {
  std::vector<const WordXmlElement*> boxes;
  std::vector<const WordXmlElement*> stack{&element};
  while (!stack.empty()) {
    const WordXmlElement* e = stack.back();
    stack.pop_back();
    if (e->Is(kW, "txbxContent")) {
      boxes.push_back(e);
      continue;
    }
    // Pushed in reverse, so the first child is taken next: document order.
    const std::size_t mark = stack.size();
    for (const WordXmlElement& child : e->Elements()) stack.push_back(&child);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return boxes;
}

// Separates drawings that need shape frames from plain rectangular text boxes and pictures, which
// HTML can show directly. A VML picture counts by its vmlShape attribute alone; for the others the
// tree under "shapes" is examined, and without such a tree the answer is false.
bool DocxBlockHtmlRenderer::IsDrawnShape(const WordXmlElement& picture) {
  if (Attr(picture, "kind") == "vml") return Attr(picture, "vmlShape").has_value();
  const WordXmlElement* shapes = ChildNamed(picture, "shapes");
  if (shapes == nullptr) return false;
  const WordXmlElement* single = nullptr;
  std::size_t count = 0;
  for (const WordXmlElement& child : shapes->Elements()) {
    single = &child;
    if (++count > 1) return true;
  }
  // An empty tree counts as drawn too, as does a single child of any other kind, such as a group,
  // a chart or a diagram.
  if (single == nullptr || single->LocalName() != "wsp") return true;
  // A shape without a text box must be drawn to be seen at all, and one with a style element takes
  // part of its look from there.
  if (ChildNamed(*single, "txbx") == nullptr || ChildNamed(*single, "style") != nullptr) return true;
  const WordXmlElement* spPr = ChildNamed(*single, "spPr");
  if (spPr != nullptr) {
    if (const WordXmlElement* geometry = ChildNamed(*spPr, "prstGeom")) {
      const std::optional<std::string_view> preset = Attr(*geometry, "prst");
      // A rectangle, or geometry that names no preset, may still pass as a plain text box; every
      // other preset has to be drawn.
      if (preset && *preset != "rect") return true;
    }
    if (ChildNamed(*spPr, "custGeom") != nullptr) return true;
    // TextBoxStyle takes only six-digit hex colours and a simple border. Theme, system and preset
    // colours, gradients and line ends are beyond it, so they call for a drawn shape.
    for (const WordXmlElement& e : spPr->Descendants()) {
      const std::string_view local = e.LocalName();
      if (local == "schemeClr" || local == "gradFill" || local == "sysClr" || local == "prstClr" ||
          local == "headEnd" || local == "tailEnd") {
        return true;
      }
    }
  }
  // WordArt: a text warp that the fontwork types know.
  const WordXmlElement* body = ChildNamed(*single, "bodyPr");
  return body != nullptr && DocxWordArt::FromTextWarp(ChildNamed(*body, "prstTxWarp")).Found;
}

// ---- Charts and diagrams ----

DocxDrawingParts::RelatedPartReader DocxBlockHtmlRenderer::RelatedPartReader() const {
  // The empty reader tests as false, and every caller checks it before use.
  if (!related_parts_) return {};
  // The part context is captured when the reader is made, while the renderer is reached through
  // this, so the reader must not outlive the renderer.
  return [this, source = part_context_](std::string_view id) { return related_parts_(source, id); };
}

std::optional<std::vector<WordShape>> DocxBlockHtmlRenderer::DiagramShapes(const WordXmlElement& diagram, double width,
                                                                          double height) const {
  const DocxDrawingParts::RelatedPartReader reader = RelatedPartReader();
  // No value means the diagram's drawing could not be had. ReadShapes turns that into an empty
  // list and the frame is shown regardless.
  if (!reader) return std::nullopt;
  const std::optional<DocxDrawingParts::DiagramDrawingPart> drawing =
      DocxDrawingParts::DiagramDrawing(reader, Attr(diagram, "dm").value_or(""));
  if (!drawing) return std::nullopt;
  // The shape reader takes the tree as the child of a "shapes" element, as in the drawing markup.
  WordXmlDocument wrapper;
  DocxNamespaceFreeCopy::AppendCopy(wrapper, wrapper.SetRoot({}, "shapes", {}), *drawing->ShapeTree->Root());
  // Pictures of the drawing are relationships of its own part.
  const DocxShapeReader::PictureIdResolver ids = [this, part = drawing->PartName](std::string_view id) {
    return part_picture_ids_ ? part_picture_ids_(part, id) : std::nullopt;
  };
  return DocxShapeReader::Read(*wrapper.Root(), width, height, styles_.Theme(), ids, {});
}

// Gives an empty string when the part cannot be read, so AppendChart can add the result to its
// frame without a check.
std::string DocxBlockHtmlRenderer::DrawChart(const WordXmlElement& chart, double width, double height) const {
  const DocxDrawingParts::RelatedPartReader reader = RelatedPartReader();
  if (!reader) return {};
  const std::optional<DocxChart> drawn =
      DocxDrawingParts::Chart(reader, Attr(chart, "id").value_or(""), styles_.Theme());
  return drawn ? drawn->Svg(width, height) : std::string();
}

// Tells whether all extended charts and diagrams in a branch can really be drawn; the first that
// cannot makes the answer false. A branch holding neither gives true, and a plain chart is not
// examined.
bool DocxBlockHtmlRenderer::CanDraw(const WordXmlElement& branch) const {
  for (const WordXmlElement& e : branch.Descendants()) {
    // Only a "shapes" element directly under a collapsed picture is meant; the same name elsewhere
    // is passed over.
    if (e.LocalName() != "shapes" || e.Parent() == nullptr || e.Parent()->LocalName() != kPicture) continue;
    const WordXmlElement* chartex = ChildNamed(e, "chartex");
    const WordXmlElement* diagram = ChildNamed(e, "diagram");
    if (chartex == nullptr && diagram == nullptr) continue;
    const DocxDrawingParts::RelatedPartReader reader = RelatedPartReader();
    // Checked only after a chart or diagram has been found, so the lack of a reader does not rule
    // out branches that need none.
    if (!reader) return false;
    if (chartex != nullptr) {
      const std::optional<DocxChartEx> chart =
          DocxDrawingParts::ChartEx(reader, Attr(*chartex, "id").value_or(""), styles_.Theme());
      if (!chart || !chart->CanDraw()) return false;
    }
    if (diagram != nullptr && !DocxDrawingParts::DiagramDrawing(reader, Attr(*diagram, "dm").value_or(""))) {
      return false;
    }
  }
  return true;
}

void DocxBlockHtmlRenderer::AppendPicture(std::string& out, const WordXmlElement& picture) {
  std::optional<std::string> id;
  const std::string_view embed = Attr(picture, "embed").value_or("");
  // The id stays empty when there is no embed value, no picture source, or no answer from the
  // source. The layout is passed on in each case.
  if (!embed.empty() && picture_source_) id = picture_source_(part_context_, embed);
  WordPictureHtml::Append(out, DrawingLayout(picture), id ? std::optional<std::string_view>(*id) : std::nullopt);
}

// ---- Layout ----

WordPictureLayout DocxBlockHtmlRenderer::DrawingLayout(const WordXmlElement& picture) const {
  // VML keeps its measures in a style attribute instead of separate EMU attributes, so it has a
  // reader of its own.
  if (Attr(picture, "kind") == "vml") return VmlPictureLayout(picture);
  const double width = Emu(picture, "cx"), height = Emu(picture, "cy");
  const std::optional<std::string_view> kind = Attr(picture, "kind"), wrap = Attr(picture, "wrap"),
                                        align = Attr(picture, "align"), wrap_text = Attr(picture, "wrapText");
  WordPictureWrap mode = WordPictureWrap::Inline;
  if (kind == "anchor") {
    // Membership goes by address, here and for area_picture_ below, so callers must pass the
    // element of the tree itself and not a copy. This test comes first because it overrides the
    // wrapping named in the markup.
    if (std::ranges::find(stacked_floats_, &picture) != stacked_floats_.end()) {
      mode = WordPictureWrap::TopAndBottom;
    } else if (wrap == "wrapSquare" || wrap == "wrapTight" || wrap == "wrapThrough") {
      mode = WordPictureWrap::Square;
    } else if (wrap == "wrapTopAndBottom") {
      mode = WordPictureWrap::TopAndBottom;
    } else {
      mode = WordPictureWrap::None;
    }
  }
  // Negative offsets, and negative zero, sit at the column's start.
  const double offset = align || !Attr(picture, "posOffset") ? 0 : Emu(picture, "posOffset");
  if (&picture == area_picture_) {
    // A member of a drawing area stands where the area puts it.
    return WordPictureLayout{.WidthPt = width, .HeightPt = height, .ColumnWidthPt = text_width_points_,
                             .ColumnLeftPt = column_left_points_};
  }
  return WordPictureLayout{
      .WidthPt = width,
      .HeightPt = height,
      .Wrap = mode,
      .Side = SideOf(align, wrap_text),
      .TopPt = Emu(picture, "distT"),
      .RightPt = Emu(picture, "distR"),
      .BottomPt = Emu(picture, "distB"),
      .LeftPt = Emu(picture, "distL"),
      .OffsetPt = offset > 0 ? offset : 0,
      .TextSides = TextSidesOf(wrap_text),
      .Contour = WordPictureContour::FromWordUnits(WordPictureContour::ParsePairs(Attr(picture, "wrapPolygon")),
                                                   width, height),
      .ColumnWidthPt = text_width_points_,
      .OffsetOrigin = OriginOfDrawing(Attr(picture, "relativeFrom")),
      .ColumnLeftPt = column_left_points_,
  };
}

WordPictureLayout DocxBlockHtmlRenderer::VmlPictureLayout(const WordXmlElement& picture) const {
  // Must stay in a named local: the views taken from it below, such as position and horizontal,
  // point into its strings.
  const std::map<std::string, std::string> style = StyleDeclarations(Attr(picture, "style"));
  const std::string_view position = Declaration(style, "position").value_or("static");
  const bool floating = position == "absolute" || position == "relative";
  const std::optional<std::string_view> wrap = Attr(picture, "wrap"), wrap_text = Attr(picture, "wrapText"),
                                        horizontal = Declaration(style, "mso-position-horizontal");
  WordPictureWrap mode = WordPictureWrap::Inline;
  if (floating) {
    if (wrap == "square" || wrap == "tight" || wrap == "through") {
      mode = WordPictureWrap::Square;
    } else if (wrap == "topAndBottom") {
      mode = WordPictureWrap::TopAndBottom;
    } else {
      mode = WordPictureWrap::None;
    }
  }
  // An undeclared length is 0, the same as one whose unit is unknown.
  const auto length = [&](std::string_view name) {
    const std::optional<std::string_view> value = Declaration(style, name);
    return value ? VmlLengthPoints(*value) : 0.0;
  };
  double offset = 0;
  // margin-left counts only where no real alignment is given; "absolute" means that the offset
  // itself sets the place. A negative margin is held at the column's start.
  if (floating && (!horizontal || horizontal == "absolute")) offset = std::max(length("margin-left"), 0.0);
  const double width = length("width"), height = length("height");
  WordPictureContourPolygons contour;
  // Only these two modes follow an outline. Width and height have to be read before this, as the
  // polygon's points are converted with them.
  if (wrap == "tight" || wrap == "through") {
    contour = WordPictureContour::FromWordUnits(WordPictureContour::ParsePairs(Attr(picture, "wrapcoords")), width,
                                                height);
  }
  return WordPictureLayout{
      .WidthPt = width,
      .HeightPt = height,
      .Wrap = mode,
      .Side = SideOf(horizontal, wrap_text),
      .TopPt = length("mso-wrap-distance-top"),
      .RightPt = length("mso-wrap-distance-right"),
      .BottomPt = length("mso-wrap-distance-bottom"),
      .LeftPt = length("mso-wrap-distance-left"),
      .OffsetPt = offset,
      .TextSides = TextSidesOf(wrap_text),
      .Contour = std::move(contour),
      .ColumnWidthPt = text_width_points_,
      .OffsetOrigin = OriginOfVml(Declaration(style, "mso-position-horizontal-relative")),
      .ColumnLeftPt = column_left_points_,
  };
}

WordPictureOffsetOrigin DocxBlockHtmlRenderer::OriginOfDrawing(std::optional<std::string_view> value) {
  // Without a reference the offset is taken from the column. The left margin area starts at the
  // page's edge and so shares its origin, and inside and outside are treated as left and right, as
  // in SideOf. Unlisted values give Other, for which FloatingArea leaves the offset unshifted.
  if (!value) return WordPictureOffsetOrigin::Column;
  if (value == "page" || value == "leftMargin" || value == "insideMargin") return WordPictureOffsetOrigin::Page;
  if (value == "column" || value == "margin") return WordPictureOffsetOrigin::Column;
  if (value == "rightMargin" || value == "outsideMargin") return WordPictureOffsetOrigin::EndMargin;
  return WordPictureOffsetOrigin::Other;
}

WordPictureOffsetOrigin DocxBlockHtmlRenderer::OriginOfVml(std::optional<std::string_view> value) {
  // Follows the same scheme as OriginOfDrawing with the names VML uses, where "text" stands for
  // the column.
  if (!value) return WordPictureOffsetOrigin::Column;
  if (value == "page" || value == "left-margin-area" || value == "inner-margin-area") {
    return WordPictureOffsetOrigin::Page;
  }
  if (value == "text" || value == "margin") return WordPictureOffsetOrigin::Column;
  if (value == "right-margin-area" || value == "outer-margin-area") return WordPictureOffsetOrigin::EndMargin;
  return WordPictureOffsetOrigin::Other;
}

WordPictureTextSides DocxBlockHtmlRenderer::TextSidesOf(std::optional<std::string_view> value) {
  // The value names the side where text may run, opposite to the side SideOf gives the picture.
  // Missing and unlisted values allow both.
  if (value == "left") return WordPictureTextSides::LeftOnly;
  if (value == "right") return WordPictureTextSides::RightOnly;
  return WordPictureTextSides::Both;
}

double DocxBlockHtmlRenderer::VmlLengthPoints(std::string_view text) {
  text = TrimAscii(text);
  // A trailing letter that is not ASCII leaves the number unreadable, which gives 0 as an unknown unit would.
  std::size_t unit_start = text.size();
  while (unit_start > 0 && std::isalpha(static_cast<unsigned char>(text[unit_start - 1]))) --unit_start;
  // Everything before the trailing run of letters must read as a number; "2.54cm" splits into 2.54
  // and cm.
  const std::optional<double> number = DocxDrawingNumbers::ParseDouble(text.substr(0, unit_start), true);
  if (!number) return 0;
  const std::string unit = LowerAscii(text.substr(unit_start));
  // All units are brought to 72 points to the inch, so 1in, 2.54cm, 25.4mm, 6pc and 96px each give
  // 72.
  if (unit == "pt") return *number;
  if (unit == "in") return *number * 72;
  if (unit == "cm") return *number * 72 / 2.54;
  if (unit == "mm") return *number * 72 / 25.4;
  if (unit == "pc") return *number * 12;
  if (unit == "px") return *number * 72 / 96;
  return 0;
}

WordTextBoxStyle DocxBlockHtmlRenderer::TextBoxStyle(const WordXmlElement& picture) {
  // Lets through only six hex digits, since the result ends up in CSS. Unlike WordArtColor it
  // keeps the letters' case.
  const auto color = [](std::optional<std::string_view> value) -> std::optional<std::string> {
    if (!value || value->size() != 6) return std::nullopt;
    for (const char c : *value) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return "#" + std::string(*value);
  };
  // The default, in EMU like the attribute, applies both when the attribute is missing and when it
  // cannot be read. An explicit 0 is kept as 0.
  const auto inset = [&](std::string_view name, double default_emu) {
    const std::optional<std::string_view> value = Attr(picture, name);
    const std::optional<double> parsed = value ? DocxDrawingNumbers::ParseDouble(*value, true) : std::nullopt;
    return parsed.value_or(default_emu) / kEmuPerPoint;
  };
  WordTextBoxStyle style;
  // A border needs the line attribute and a fill other than "none". If the colour is missing or is
  // not six hex digits, the border is still drawn, in black.
  if (Attr(picture, "line") && Attr(picture, "lineFill") != "none") {
    style.BorderColor = color(Attr(picture, "lineFill")).value_or("#000000");
  }
  style.Background = color(Attr(picture, "fill"));
  const std::optional<std::string_view> vert = Attr(picture, "vert");
  if (vert == "vert" || vert == "eaVert") {
    style.ExtraCss = "writing-mode:vertical-rl;";
  } else if (vert == "vert270") {
    style.ExtraCss = "writing-mode:sideways-lr;";
  } else if (vert == "mongolianVert") {
    style.ExtraCss = "writing-mode:vertical-lr;";
  } else if (vert == "wordArtVert") {
    style.ExtraCss = "writing-mode:vertical-rl;text-orientation:upright;";
  }
  // The defaults come to 91440 / 12700 = 7.2 points at the sides and 45720 / 12700 = 3.6 points at
  // top and bottom.
  style.InsetLeftPt = inset("lIns", 91440);
  style.InsetTopPt = inset("tIns", 45720);
  style.InsetRightPt = inset("rIns", 91440);
  style.InsetBottomPt = inset("bIns", 45720);
  // Not an inset, but the helper does the same conversion: 12700 gives 1 point and a missing width
  // gives 0.
  style.BorderWidthPt = inset("lineW", 0);
  // Angles are stored in 60000ths of a degree, so 5400000 is 90 degrees.
  style.RotationDeg = Number(Attr(picture, "rot")) / 60000;
  const std::optional<std::string_view> dash = Attr(picture, "dash");
  // A missing dash counts as solid, and every pattern other than "solid" is shown with the same
  // dashed border.
  style.DashedBorder = dash && *dash != "solid";
  // The presence of the attribute is enough; its value is not looked at.
  style.AutoHeight = Attr(picture, "autoFit").has_value();
  return style;
}

}  // namespace orv::viewer
