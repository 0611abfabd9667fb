// The drawing area of a paragraph: its frames and shapes anchored to the paragraph or to a character that stand
// in the flow, laid out together at their own offsets (svg:x and svg:y, or the shapes' drawn box), as the office
// suite places them side by side where separate blocks would stack them as a staircase.
#include <algorithm>
#include <numeric>
#include <utility>

#include "viewer/odt/odt_block_html_renderer.h"
#include "viewer/odt/odt_namespaces.h"

namespace orv::viewer {
namespace {

// Content the renderer does not show, whose drawings therefore stand nowhere.
constexpr std::string_view kHidden[] = {"note", "ruby-text", "hidden-text", "hidden-paragraph", "tracked-changes",
                                        "change", "deletion"};

bool IsHidden(const WordXmlElement& e) {
  return e.NamespaceUri() == odt_ns::kText && std::ranges::find(kHidden, e.LocalName()) != std::end(kHidden);
}

bool IsOneOf(const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
  return value && std::ranges::find(words, *value) != words.end();
}

// A vertical origin in the text (the paragraph, the character, its line), whose top the area's top stands for.
bool IsInTheText(const std::optional<std::string>& origin) {
  return !origin || IsOneOf(origin, {"paragraph", "paragraph-content", "char", "line", "baseline", "text"});
}

}  // namespace

std::optional<OdtBlockHtmlRenderer::DrawingArea> OdtBlockHtmlRenderer::FloatingArea(const WordXmlElement& paragraph) {
  // The paragraph's frames and shapes in document order, through spans, links and fields; not into frames,
  // shapes or notes, whose paragraphs have areas of their own.
  std::vector<const WordXmlElement*> candidates;
  std::vector<const WordXmlElement*> stack;
  const auto push_children = [&stack](const WordXmlElement& e) {
    const std::size_t mark = stack.size();
    for (const WordXmlElement& child : e.Elements()) stack.push_back(&child);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  };
  push_children(paragraph);
  while (!stack.empty()) {
    const WordXmlElement* e = stack.back();
    stack.pop_back();
    if (e->NamespaceUri() == odt_ns::kDraw) {
      if (e->LocalName() == "a") {
        push_children(*e);
        continue;
      }
      if (!e->Is(odt_ns::kDraw, "frame") && !OdtShapeBuilder::IsShape(*e)) continue;
      std::optional<std::string> anchor;
      if (const auto own = e->AttributeValue(odt_ns::kText, "anchor-type")) {
        anchor = std::string(*own);
      } else {
        anchor = GraphicProperty(*e, "text:anchor-type");
      }
      // Frames beside the text float; those in the text's line or on pages stand elsewhere.
      if (!IsOneOf(anchor, {"paragraph", "char"}) ||
          IsOneOf(GraphicProperty(*e, "style:wrap"), {"parallel", "dynamic", "biggest", "left", "right"}))
        continue;
      candidates.push_back(e);
      continue;
    }
    if (e->NamespaceUri() == odt_ns::kText && !IsHidden(*e)) push_children(*e);
  }
  if (candidates.size() < 2) return std::nullopt;

  DrawingArea area;
  std::vector<int> ranks;  // -1 positioned; else the stacking order: top, middle, bottom
  const double column = text_width_pt_ > 0 ? text_width_pt_ : 0;
  for (const WordXmlElement* e : candidates) {
    WordRect box;
    std::vector<OdtDrawnShape> drawn;
    if (e->Is(odt_ns::kDraw, "frame")) {
      box.LeftPt = Points(e->AttributeValue(odt_ns::kSvg, "x"));
      box.TopPt = Points(e->AttributeValue(odt_ns::kSvg, "y"));
      if (const WordXmlElement* text_box = e->FirstElement(odt_ns::kDraw, "text-box")) {
        const TextBoxSize size = SizeOfTextBox(*e, *text_box);
        box.WidthPt = size.WidthPt;
        box.HeightPt = size.HeightPt;
      } else {
        box.WidthPt = Points(e->AttributeValue(odt_ns::kSvg, "width"));
        box.HeightPt = Points(e->AttributeValue(odt_ns::kSvg, "height"));
      }
    } else {
      ShapeBuilder().Add(*e, drawn, 0);
      const std::vector<GroupFrame> frames = GroupFrames(*e);
      const std::optional<WordRect> bounds = drawn.empty() && frames.empty() ? std::nullopt : DrawnBounds(drawn, frames);
      if (!bounds) continue;  // nothing to draw
      box = *bounds;
    }
    const std::optional<std::string> horizontal = GraphicProperty(*e, "style:horizontal-pos");
    const std::optional<std::string> horizontal_from = GraphicProperty(*e, "style:horizontal-rel");
    double left = box.LeftPt;
    if (horizontal == "center") {
      left = (column - box.WidthPt) / 2;
    } else if (IsOneOf(horizontal, {"right", "outside"})) {
      left = column - box.WidthPt;
    } else if (IsOneOf(horizontal, {"left", "inside"})) {
      left = 0;
    } else if (IsOneOf(horizontal_from, {"page", "page-start-margin"}) && column_left_pt_ >= 0) {
      left -= column_left_pt_;
    } else if (horizontal_from == "page-end-margin") {
      left += column;
    }
    // At its offset, or at the top of its paragraph or line; aligned on the page it has no place without pages,
    // and is stacked below the others in the order the page shows them.
    const std::optional<std::string> vertical = GraphicProperty(*e, "style:vertical-pos");
    const std::optional<std::string> vertical_from = GraphicProperty(*e, "style:vertical-rel");
    const bool at_offset = !vertical || vertical == "from-top";
    const bool at_top = vertical == "top" && IsInTheText(vertical_from);
    const bool stacked = !at_offset && !at_top;
    area.Area.Members.push_back({left, at_offset ? box.TopPt : 0, box.WidthPt, box.HeightPt, stacked});
    area.Elements.push_back(e);
    area.Drawn.push_back(std::move(drawn));
    ranks.push_back(!stacked                                 ? -1
                    : IsOneOf(vertical, {"bottom", "below"}) ? 2
                    : vertical == "middle"                   ? 1
                                                             : 0);
  }
  if (area.Elements.size() < 2) return std::nullopt;
  // The positioned members first in their order in the text, then the stacked ones from the top of the page down.
  std::vector<std::size_t> order(ranks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
  DrawingArea sorted;
  for (const std::size_t i : order) {
    sorted.Area.Members.push_back(area.Area.Members[i]);
    sorted.Elements.push_back(area.Elements[i]);
    sorted.Drawn.push_back(std::move(area.Drawn[i]));
  }
  sorted.Area.Normalize();
  return sorted;
}

bool OdtBlockHtmlRenderer::AppendAreaMember(const WordXmlElement& element, std::string& html) {
  if (!drawing_area_) return false;
  const auto found = std::ranges::find(drawing_area_->Elements, &element);
  if (found == drawing_area_->Elements.end()) return false;
  if (drawing_area_->Written) return true;
  drawing_area_->Written = true;
  // Copies: the members' own paragraphs (of text boxes) set areas of their own meanwhile.
  const WordDrawingArea layout = drawing_area_->Area;
  const std::vector<const WordXmlElement*> elements = drawing_area_->Elements;
  std::vector<std::vector<OdtDrawnShape>> drawn = std::move(drawing_area_->Drawn);
  layout.Open(html);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const WordXmlElement& member = *elements[i];
    WordDrawingArea::OpenMember(html, layout.Members[i]);
    const WordXmlElement* saved = std::exchange(area_element_, &member);
    struct Restore {
      const WordXmlElement*& element;
      const WordXmlElement* saved;
      ~Restore() { element = saved; }
    } restore{area_element_, saved};
    if (member.Is(odt_ns::kDraw, "frame")) {
      AppendFrame(member, html);
    } else {
      AppendShape(member, std::move(drawn[i]), html);
    }
    html += "</span>";
  }
  html += "</span>";
  return true;
}

}  // namespace orv::viewer
