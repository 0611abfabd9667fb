#include "viewer/odt/odt_block_html_renderer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "base/errors.h"
#include "viewer/core/word_number_text.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/links/word_link_tags.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_style_formatting.h"
#include "viewer/odt/shapes/odt_shape_builder.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kBullet = "\u2022";
constexpr std::int32_t kUncounted = std::numeric_limits<std::int32_t>::min();

// Marks and hidden content: nothing is shown and their content is not visited.
constexpr std::string_view kDropped[] = {
    "change", "change-start", "change-end", "toc-mark", "toc-mark-start", "toc-mark-end", "bookmark-end",
    "reference-mark-end", "ruby-text", "hidden-text", "hidden-paragraph", "soft-page-break", "user-index-mark",
    "user-index-mark-start", "user-index-mark-end", "alphabetical-index-mark", "alphabetical-index-mark-start",
    "alphabetical-index-mark-end", "bibliography-mark", "tracked-changes"};

constexpr std::string_view kIndexElements[] = {"table-of-content", "alphabetical-index", "illustration-index",
                                               "bibliography",     "object-index",       "table-index",
                                               "user-index"};

bool IsDropped(std::string_view name) { return std::ranges::find(kDropped, name) != std::end(kDropped); }

bool IsText(const WordXmlElement& e, std::string_view local) { return e.Is(odt_ns::kText, local); }

// Counts the renderer's recursion; past the bound an element gives its text only.
class Nest {
 public:
  explicit Nest(int& depth) : depth_(depth) { ++depth_; }
  ~Nest() { --depth_; }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
  bool TooDeep(const WordXmlElement& element, std::string& html) const {
    if (depth_ <= OdtBlockHtmlRenderer::kMaxNesting) return false;
    WordHtmlText::AppendEncoded(html, element.Value());
    return true;
  }

 private:
  int& depth_;
};

// text:c as the renderer shows it: 1 for a missing, unreadable or non-positive count, at most 1000.
std::int32_t Spaces(const WordXmlElement& e) {
  const auto count = OdtInvariantNumber::ParseInt32(e.AttributeValue(odt_ns::kText, "c"));
  if (!count || *count < 1) return 1;
  return std::min(*count, OdtBlockHtmlRenderer::kMaxSpaces);
}

// An XML integer attribute: none when absent; any other value than an int32 is a FormatError.
std::optional<std::int32_t> XmlInteger(const WordXmlElement& e, std::string_view local) {
  const auto value = e.AttributeValue(odt_ns::kTable, local);
  if (!value) return std::nullopt;
  const auto parsed = OdtInvariantNumber::ParseInt32(value);
  if (!parsed) throw base::FormatError("OpenDocument: table:" + std::string(local) + " is not an integer.");
  return parsed;
}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

bool IsOneOfLocal(const WordXmlElement& e, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names)
    if (e.LocalName() == name) return true;
  return false;
}

}  // namespace

OdtBlockHtmlRenderer::OdtBlockHtmlRenderer(const OdtStyleCascade& cascade) : cascade_(cascade) {}

void OdtBlockHtmlRenderer::SetBlockContext(std::int32_t block_index, double text_width_pt, double column_left_pt) {
  block_index_ = block_index;
  text_width_pt_ = text_width_pt;
  column_left_pt_ = column_left_pt;
}

const OdtBlockHtmlRenderer::ResolvedParagraph& OdtBlockHtmlRenderer::Resolve(std::optional<std::string_view> style) {
  // The cascade does not change after the open: each style resolves once.
  if (!style) {
    if (!default_paragraph_) default_paragraph_ = {OdtStyleFormatting::ResolveParagraph(cascade_, std::nullopt), false};
    return *default_paragraph_;
  }
  if (const auto found = paragraphs_.find(*style); found != paragraphs_.end()) return found->second;
  ResolvedParagraph resolved{OdtStyleFormatting::ResolveParagraph(cascade_, style),
                             OdtStyleFormatting::IsPageBreakBefore(cascade_, style)};
  return paragraphs_.emplace(std::string(*style), std::move(resolved)).first->second;
}

OdtBlockHtmlRenderer::Output OdtBlockHtmlRenderer::Render(const WordXmlElement& block,
                                                          std::optional<std::string_view> label,
                                                          std::int32_t list_level, std::string_view layout,
                                                          std::span<const OdtNoteReference> notes,
                                                          std::optional<std::string> preceding_key) {
  std::string html;
  html.reserve(1024);
  preceding_key_ = std::move(preceding_key);
  list_label_ = label ? std::optional<std::string>(*label) : std::nullopt;
  list_level_ = list_level;
  list_label_layout_ = std::string(layout);
  note_references_.assign(notes.begin(), notes.end());
  note_cursor_ = 0;
  inside_link_ = false;
  notes_.reset();
  if (!notes.empty()) {
    notes_.emplace();
    notes_->reserve(notes.size());
  }
  current_block_ = &block;
  last_paragraph_style_.reset();
  struct Clear {
    OdtBlockHtmlRenderer& r;
    ~Clear() { r.current_block_ = nullptr; }
  } clear{*this};
  RenderBlock(block, html, true);
  Output output{std::move(html), {}};
  if (notes_) output.Notes = std::move(*notes_);
  notes_.reset();
  return output;
}

void OdtBlockHtmlRenderer::RenderBlock(const WordXmlElement& e, std::string& html, bool top_level) {
  const Nest nest(nesting_);
  if (nest.TooDeep(e, html)) return;
  if (IsText(e, "p") || IsText(e, "h")) {
    RenderParagraph(e, html, top_level);
  } else if (e.Is(odt_ns::kTable, "table")) {
    RenderTable(e, html);
  } else if (IsText(e, "list")) {
    RenderNestedList(e, html, 0);
  } else if (e.NamespaceUri() == odt_ns::kDraw) {
    RenderDrawingBlock(e, html);
  } else if (IsText(e, "section") || IsText(e, "index-body")) {
    for (const WordXmlElement& child : e.Elements()) RenderBlock(child, html, false);
  } else if (std::ranges::find(kIndexElements, e.LocalName()) != std::end(kIndexElements)) {
    if (const WordXmlElement* body = e.FirstElement(odt_ns::kText, "index-body")) RenderBlock(*body, html, false);
  }
}

void OdtBlockHtmlRenderer::RenderDrawingBlock(const WordXmlElement& e, std::string& html) {
  const bool div = HoldsBoxTable(e);
  const std::string_view tag = div ? "div" : "p";
  WordHtmlText::AppendOpenTag(html, tag, "", div ? std::optional<std::string_view>("word-paragraph-block") : std::nullopt,
                              std::nullopt, std::nullopt);
  const WordRunFormatting& run = Resolve(std::nullopt).Formatting.MarkFormatting;
  RenderElement(e, html, Inline{std::nullopt, &run, &run, false});
  html += "</";
  html += tag;
  html += '>';
}

void OdtBlockHtmlRenderer::RenderParagraph(const WordXmlElement& e, std::string& html, bool top_level) {
  const std::optional<std::string_view> style = e.AttributeValue(odt_ns::kText, "style-name");
  const ResolvedParagraph& resolved = Resolve(style);
  const WordParagraphFormatting* f = &resolved.Formatting;
  std::int32_t level = 1;
  if (IsText(e, "h")) {
    if (const auto parsed = OdtInvariantNumber::ParseInt32(e.AttributeValue(odt_ns::kText, "outline-level")))
      level = std::max(*parsed, 1);
  }
  std::string tag = "p";
  if (text_box_depth_ > 0) {
    tag = "span";
  } else if (IsText(e, "h") && level <= 6) {
    tag = "h" + std::to_string(level);
  } else if (HoldsBoxTable(e)) {
    tag = "div";
  }
  std::optional<std::array<std::int32_t, 4>> layout;
  if (top_level && list_level_ >= 0) layout = ParseLayout(list_label_layout_);
  WordParagraphFormatting with_layout;
  if (layout) {
    with_layout = f->Clone();
    with_layout.IndentStartTwips = (*layout)[0];
    with_layout.IndentStartIsPhysical = false;
    with_layout.FirstLineIndentTwips = (*layout)[1];
    if ((*layout)[2] >= 0)
      with_layout.TabStops = std::make_shared<const std::vector<WordTabStop>>(
          std::vector<WordTabStop>{{(*layout)[2], "left", std::string("none")}});
    f = &with_layout;
  }
  std::string css = f->ToCss(top_level ? preceding_key_ : std::nullopt);
  if (text_box_depth_ > 0) css += "display:block;";
  if (top_level && list_level_ >= 0 && !layout) {
    const std::int64_t twips = (static_cast<std::int64_t>(list_level_) + 1) * 360 + f->StartIndentTwips();
    css += "margin-inline-start:" +
           WordParagraphFormatting::TwipsToPt(static_cast<std::int32_t>(std::clamp<std::int64_t>(
               twips, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))) +
           "pt;";
  }
  if (top_level && resolved.PageBreakBefore && text_box_depth_ == 0) html += "<span class=\"page-break\"></span>";
  std::optional<std::string_view> css_class;
  if (text_box_depth_ > 0) {
    css_class = "text-box-paragraph";
  } else if (tag == "div") {
    css_class = "word-paragraph-block";
  }
  WordHtmlText::AppendOpenTag(html, tag, css, css_class, f->RightToLeft, std::nullopt);
  if (top_level && nesting_ == 1) last_paragraph_style_ = f->StyleId;
  const bool saved_direction = paragraph_right_to_left_;
  paragraph_right_to_left_ = f->RightToLeft;
  bool has_label = false;
  if (top_level && list_label_ && !list_label_->empty()) {
    if (layout) {
      const int suffix = (*layout)[3] == 1   ? WordListLabelHtml::kSuffixSpace
                         : (*layout)[3] == 2 ? WordListLabelHtml::kSuffixNothing
                                             : WordListLabelHtml::kSuffixTab;
      WordListLabelHtml::Append(html, *list_label_, std::nullopt, suffix, *f, 720, WordListLabelAlignment::Start,
                                false);
    } else {
      html += "<span class=\"list-marker\">";
      WordHtmlText::AppendEncoded(html, *list_label_);
      html += "</span> ";
    }
    has_label = true;
  }
  const WordRunFormatting& run = f->MarkFormatting;
  RenderNodes(e, html, Inline{style, &run, &run, has_label});
  paragraph_right_to_left_ = saved_direction;
  html += "</";
  html += tag;
  html += '>';
}

void OdtBlockHtmlRenderer::RenderNodes(const WordXmlElement& parent, std::string& html, const Inline& context) {
  for (const WordXmlNode& node : parent.Nodes()) {
    if (const WordXmlElement* child = node.Element()) {
      RenderElement(*child, html, context);
    } else if (node.IsText()) {
      WordHtmlText::AppendEncoded(html, node.Text());
    }
  }
}

void OdtBlockHtmlRenderer::RenderElement(const WordXmlElement& e, std::string& html, const Inline& context) {
  const Nest nest(nesting_);
  if (nest.TooDeep(e, html)) return;
  const std::string_view name = e.LocalName();
  if (e.NamespaceUri() == odt_ns::kDraw) {
    if (name == "a") {
      RenderNodes(e, html, context);
    } else if (name == "frame") {
      AppendFrame(e, html);
    } else if (OdtShapeBuilder::IsShape(e)) {
      AppendShapeText(e, html);
    }
    return;
  }
  if (e.NamespaceUri() != odt_ns::kText) return;
  if (name == "s") {
    html.append(static_cast<std::size_t>(Spaces(e)), ' ');
  } else if (name == "tab") {
    html += '\t';
  } else if (name == "line-break") {
    html += "<br/>";
  } else if (name == "span") {
    const auto style = e.AttributeValue(odt_ns::kText, "style-name");
    if (!style) {
      RenderNodes(e, html, context);
      return;
    }
    const WordRunFormatting run = OdtStyleFormatting::ResolveSpan(cascade_, *context.CurrentRun, style);
    const std::string css = run.ToCss(context.CurrentRun, WordRunFormatting::kAllDecorations);
    if (!css.empty()) WordHtmlText::AppendOpenTag(html, "span", css, std::nullopt, std::nullopt, std::nullopt);
    Inline inner = context;
    inner.CurrentRun = &run;
    RenderNodes(e, html, inner);
    if (!css.empty()) html += "</span>";
  } else if (name == "a" || name == "bookmark-ref" || name == "reference-ref") {
    std::optional<std::string> tag;
    if (!inside_link_) {
      if (name == "a") {
        tag = WordLinkTags::LinkTag(e.AttributeValue(odt_ns::kXlink, "href"),
                                    e.AttributeValue(odt_ns::kOffice, "title"));
      } else if (const auto ref = e.AttributeValue(odt_ns::kText, "ref-name"); ref && !ref->empty()) {
        tag = WordLinkTags::LinkTag("#" + std::string(*ref), std::nullopt);
      }
    }
    if (tag) {
      html += *tag;
      inside_link_ = true;
    }
    RenderNodes(e, html, context);
    if (tag) {
      html += "</a>";
      inside_link_ = false;
    }
  } else if (name == "note") {
    AppendNote(e, html);
  } else if (name == "number") {
    if (!context.HasLabel) {
      WordHtmlText::AppendEncoded(html, e.Value());
      html += ' ';
    }
  } else if (name == "bookmark" || name == "bookmark-start" || name == "reference-mark" ||
             name == "reference-mark-start") {
    const auto mark = e.AttributeValue(odt_ns::kText, "name");
    if (mark && !mark->empty()) {
      html += "<span class=\"bookmark\" id=\"";
      WordHtmlText::AppendEncoded(html, WordLinkTags::BookmarkElementId(*mark));
      html += "\"></span>";
    }
  } else if (!IsDropped(name)) {
    // Fields, ruby bases, meta and unknown elements show the text they hold.
    RenderNodes(e, html, context);
  }
}

void OdtBlockHtmlRenderer::AppendNote(const WordXmlElement& note, std::string& html) {
  if (note_depth_ > 0) return;  // no note inside a note
  const bool endnote = note.AttributeValue(odt_ns::kText, "note-class") == "endnote";
  const WordXmlElement* body = note.FirstElement(odt_ns::kText, "note-body");
  const OdtNoteReference* reference = nullptr;
  if (body != nullptr && note_cursor_ < note_references_.size()) reference = &note_references_[note_cursor_++];
  std::string citation;
  if (reference != nullptr && !reference->Label.empty()) {
    citation = reference->Label;
  } else if (const WordXmlElement* c = note.FirstElement(odt_ns::kText, "note-citation")) {
    citation = Trimmed(c->Value());
  } else {
    citation = "*";
  }
  const std::int32_t number = reference != nullptr ? reference->Number : 0;
  html += "<sup class=\"note-reference\" data-note-kind=\"";
  html += endnote ? "endnote" : "footnote";
  html += "\" data-note-number=\"";
  html += std::to_string(number);
  html += "\">";
  WordHtmlText::AppendEncoded(html, citation);
  html += "</sup>";
  if (reference == nullptr || !notes_) return;

  const std::optional<std::string> saved_label = std::move(list_label_);
  const std::string saved_layout = std::move(list_label_layout_);
  const std::optional<std::string> saved_key = std::move(preceding_key_);
  const std::int32_t saved_level = list_level_;
  list_label_.reset();
  list_label_layout_.clear();
  preceding_key_.reset();
  list_level_ = -1;
  std::string body_html;
  body_html.reserve(256);
  bool marked = false;
  for (const WordXmlElement& child : body->Elements()) {
    const std::size_t before = body_html.size();
    ++note_depth_;
    RenderBlock(child, body_html, false);
    --note_depth_;
    if (marked || body_html.size() == before) continue;
    marked = true;
    const std::size_t gt = body_html.find('>', before);
    if (gt == std::string::npos) continue;
    std::string mark = "<span class=\"note-mark\">";
    WordHtmlText::AppendEncoded(mark, citation);
    mark += "</span>";
    body_html.insert(gt + 1, mark);
  }
  list_label_ = saved_label;
  list_label_layout_ = saved_layout;
  preceding_key_ = saved_key;
  list_level_ = saved_level;
  notes_->push_back({endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote, number, citation,
                     std::move(body_html)});
}

void OdtBlockHtmlRenderer::RenderNestedList(const WordXmlElement& list, std::string& html, std::int32_t depth) {
  const Nest nest(nesting_);
  if (nest.TooDeep(list, html)) return;
  for (const WordXmlElement& child : list.Elements()) {
    const bool item = IsText(child, "list-item");
    bool first = true;
    for (const WordXmlElement& inner : child.Elements()) {
      if (IsText(inner, "list")) {
        RenderNestedList(inner, html, depth + 1);
      } else {
        std::optional<std::string> saved_label = std::move(list_label_);
        const std::int32_t saved_level = list_level_;
        list_label_ = first && item ? std::optional<std::string>(kBullet) : std::nullopt;
        list_level_ = std::min(depth, 9);
        RenderParagraphAsListItem(inner, html);
        list_label_ = std::move(saved_label);
        list_level_ = saved_level;
      }
      first = false;
    }
  }
}

void OdtBlockHtmlRenderer::RenderParagraphAsListItem(const WordXmlElement& e, std::string& html) {
  if (IsText(e, "p") || IsText(e, "h")) {
    const Nest nest(nesting_);
    if (nest.TooDeep(e, html)) return;
    RenderParagraph(e, html, true);
  } else {
    RenderBlock(e, html, false);
  }
}

void OdtBlockHtmlRenderer::RenderTable(const WordXmlElement& table, std::string& html) {
  const Nest nest(nesting_);
  if (nest.TooDeep(table, html)) return;
  const OdtStyleCascade::TableStyleCss style = cascade_.TableCss(table.AttributeValue(odt_ns::kTable, "style-name"));
  WordHtmlText::AppendOpenTag(html, "table", style.Css, std::nullopt,
                              style.StatesDirection ? std::optional<bool>(style.RightToLeft) : std::nullopt,
                              std::nullopt);
  std::vector<Column> columns;
  CollectColumns(table, columns, 0);
  // Absolute widths as they are; else, when every column has a share, each as a percentage of the table.
  std::vector<std::optional<std::string>> widths;
  if (std::ranges::any_of(columns, [](const Column& c) { return c.Width.has_value(); })) {
    for (const Column& c : columns) widths.push_back(c.Width);
  } else if (!columns.empty() &&
             std::ranges::all_of(columns, [](const Column& c) { return c.Relative.has_value(); })) {
    double total = 0;
    for (const Column& c : columns) total += *c.Relative;
    for (const Column& c : columns) widths.push_back(WordNumberText::Fixed(*c.Relative * 100 / total, 2) + "%");
  }
  if (!widths.empty()) {
    html += "<colgroup>";
    for (const auto& width : widths) {
      if (width) {
        html += "<col style=\"";
        WordHtmlText::AppendEncoded(html, "width:" + *width);
        html += "\"/>";
      } else {
        html += "<col/>";
      }
    }
    html += "</colgroup>";
  }
  RenderRows(table, html, 0);
  html += "</table>";
}

void OdtBlockHtmlRenderer::CollectColumns(const WordXmlElement& container, std::vector<Column>& columns, int depth) {
  if (nesting_ + depth > kMaxNesting) return;
  for (const WordXmlElement& child : container.Elements()) {
    if (columns.size() >= kMaxTableColumns) return;
    if (child.Is(odt_ns::kTable, "table-column")) {
      const std::optional<std::int32_t> repeated = XmlInteger(child, "number-columns-repeated");
      const std::int32_t count = repeated && *repeated >= 2 ? std::min(*repeated, kMaxColumnRepeat) : 1;
      const std::optional<std::string_view> style = child.AttributeValue(odt_ns::kTable, "style-name");
      const Column column{cascade_.ColumnWidthCss(style), cascade_.RelativeColumnWidth(style)};
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), kMaxTableColumns - columns.size());
      columns.insert(columns.end(), n, column);
    } else if (IsOneOfLocal(child, {"table-columns", "table-column-group", "table-header-columns"})) {
      CollectColumns(child, columns, depth + 1);
    }
  }
}

void OdtBlockHtmlRenderer::RenderRows(const WordXmlElement& container, std::string& html, int depth) {
  if (nesting_ + depth > kMaxNesting) return;
  for (const WordXmlElement& row : container.Elements()) {
    if (IsOneOfLocal(row, {"table-rows", "table-row-group", "table-header-rows"})) {
      RenderRows(row, html, depth + 1);
      continue;
    }
    if (!row.Is(odt_ns::kTable, "table-row")) continue;
    html += "<tr>";
    for (const WordXmlElement& cell : row.Elements()) {
      if (!cell.Is(odt_ns::kTable, "table-cell")) continue;
      html += "<td";
      if (const auto span = XmlInteger(cell, "number-columns-spanned"); span && *span >= 2)
        html += " colspan=\"" + std::to_string(*span) + "\"";
      if (const auto span = XmlInteger(cell, "number-rows-spanned"); span && *span >= 2)
        html += " rowspan=\"" + std::to_string(*span) + "\"";
      if (const std::string css = cascade_.CellCss(cell.AttributeValue(odt_ns::kTable, "style-name"));
          !css.empty()) {
        html += " style=\"";
        WordHtmlText::AppendEncoded(html, css);
        html += '"';
      }
      html += '>';
      std::optional<std::string> saved_label = std::move(list_label_);
      const std::int32_t saved_level = list_level_;
      list_label_.reset();
      list_level_ = -1;
      for (const WordXmlElement& child : cell.Elements()) RenderBlock(child, html, false);
      list_label_ = std::move(saved_label);
      list_level_ = saved_level;
      html += "</td>";
    }
    html += "</tr>";
  }
}

void OdtBlockHtmlRenderer::AppendFrame(const WordXmlElement& frame, std::string& html) {
  // Until frames are drawn: a text box shows its own blocks, a picture or object nothing.
  if (const WordXmlElement* box = frame.FirstElement(odt_ns::kDraw, "text-box")) {
    html += "<span class=\"text-box\">";
    AppendOwnParagraphs(*box, html);
    html += "</span>";
  }
}

void OdtBlockHtmlRenderer::AppendShapeText(const WordXmlElement& shape, std::string& html) {
  // Until shapes are drawn: the text of each shape of a group, and a shape's own blocks.
  if (shape.LocalName() == "g") {
    for (const WordXmlElement& child : shape.Elements()) {
      if (!OdtShapeBuilder::IsShape(child)) continue;
      const Nest nest(nesting_);
      if (nest.TooDeep(child, html)) return;
      AppendShapeText(child, html);
    }
    return;
  }
  const bool has_text = std::ranges::any_of(shape.Elements(), [](const WordXmlElement& child) {
    return IsText(child, "p") || IsText(child, "h") || IsText(child, "list");
  });
  if (!has_text) return;
  html += "<span class=\"text-box\">";
  AppendOwnParagraphs(shape, html);
  html += "</span>";
}

void OdtBlockHtmlRenderer::AppendOwnParagraphs(const WordXmlElement& box, std::string& html) {
  std::optional<std::string> saved_label = std::move(list_label_);
  std::string saved_layout = std::move(list_label_layout_);
  std::optional<std::string> saved_key = std::move(preceding_key_);
  const std::int32_t saved_level = list_level_;
  const bool saved_link = inside_link_;
  list_label_.reset();
  list_label_layout_.clear();
  preceding_key_.reset();
  list_level_ = -1;
  ++text_box_depth_;
  for (const WordXmlElement& child : box.Elements()) RenderBoxBlock(child, html);
  --text_box_depth_;
  list_label_ = std::move(saved_label);
  list_label_layout_ = std::move(saved_layout);
  preceding_key_ = std::move(saved_key);
  list_level_ = saved_level;
  inside_link_ = saved_link;
}

void OdtBlockHtmlRenderer::RenderBoxBlock(const WordXmlElement& e, std::string& html) {
  const Nest nest(nesting_);
  if (nest.TooDeep(e, html)) return;
  if (IsText(e, "p") || IsText(e, "h")) {
    RenderParagraph(e, html, false);
  } else if (IsText(e, "list")) {
    Counters counters;
    counters.fill(kUncounted);
    RenderBoxList(e, html, std::nullopt, 0, counters);
  } else if (e.Is(odt_ns::kTable, "table")) {
    RenderTable(e, html);
  } else if (IsText(e, "section")) {
    for (const WordXmlElement& child : e.Elements()) RenderBoxBlock(child, html);
  }
}

void OdtBlockHtmlRenderer::RenderBoxList(const WordXmlElement& list, std::string& html,
                                         std::optional<std::string_view> inherited, std::int32_t depth,
                                         Counters& counters) {
  const Nest nest(nesting_);
  if (nest.TooDeep(list, html)) return;
  const std::optional<std::string_view> own = list.AttributeValue(odt_ns::kText, "style-name");
  const std::optional<std::string_view> style_name = own ? own : inherited;
  const OdtListStyle* style = nullptr;
  if (style_name) {
    style = cascade_.ListStyle(style_name);
    if (style == nullptr && list_style_lookup_) style = list_style_lookup_(*style_name);
  }
  const std::int32_t level = std::min(depth, 9);
  const auto start_of = [&](std::int32_t k) { return style != nullptr ? style->LevelAt(k).StartValue : 1; };
  for (std::int32_t k = level; k < 10; ++k) counters[k] = kUncounted;
  for (const WordXmlElement& child : list.Elements()) {
    const bool item = IsText(child, "list-item");
    if (!item && !IsText(child, "list-header")) continue;
    if (item) {
      if (const auto start = OdtInvariantNumber::ParseInt32(child.AttributeValue(odt_ns::kText, "start-value"))) {
        counters[level] = *start;
      } else if (counters[level] == kUncounted) {
        counters[level] = start_of(level);
      } else {
        counters[level] = static_cast<std::int32_t>(static_cast<std::uint32_t>(counters[level]) + 1U);
      }
      for (std::int32_t k = 0; k < level; ++k)
        if (counters[k] == kUncounted) counters[k] = start_of(k);
    }
    bool first = true;
    for (const WordXmlElement& inner : child.Elements()) {
      if (IsText(inner, "list")) {
        RenderBoxList(inner, html, style_name, depth + 1, counters);
      } else if (IsText(inner, "p") || IsText(inner, "h")) {
        std::optional<std::string> saved_label = std::move(list_label_);
        std::string saved_layout = std::move(list_label_layout_);
        const std::int32_t saved_level = list_level_;
        list_label_.reset();
        if (first && item) {
          if (style != nullptr) {
            std::array<std::int32_t, 10> shown{};
            for (std::size_t k = 0; k < shown.size(); ++k) shown[k] = counters[k] == kUncounted ? 0 : counters[k];
            list_label_ = style->FormatLabel(level, shown);
          } else {
            list_label_ = std::string(kBullet);
          }
        }
        list_level_ = level;
        list_label_layout_ = style != nullptr ? style->LevelAt(level).Layout : std::string();
        RenderParagraph(inner, html, true);
        list_label_ = std::move(saved_label);
        list_label_layout_ = std::move(saved_layout);
        list_level_ = saved_level;
      } else {
        RenderBoxBlock(inner, html);
      }
      first = false;
    }
  }
}

bool OdtBlockHtmlRenderer::HoldsBoxTable(const WordXmlElement& element) {
  for (const WordXmlElement& e : element.Descendants()) {
    if (!e.Is(odt_ns::kTable, "table")) continue;
    for (const WordXmlElement* up = e.Parent(); up != nullptr && up != &element; up = up->Parent())
      if (up->Is(odt_ns::kDraw, "text-box")) return true;
  }
  return false;
}

std::optional<std::array<std::int32_t, 4>> OdtBlockHtmlRenderer::ParseLayout(std::string_view text) {
  std::array<std::int32_t, 4> values{};
  std::size_t part = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    if (part == 4) return std::nullopt;
    const auto value = OdtInvariantNumber::ParseInt32(text.substr(0, comma));
    if (!value) return std::nullopt;
    values[part++] = *value;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (part != 4) return std::nullopt;
  return values;
}

std::vector<const WordXmlElement*> OdtBlockHtmlRenderer::BinaryPictureImages(const WordXmlElement& block) {
  std::vector<const WordXmlElement*> images;
  const auto consider = [&](const WordXmlElement& e) {
    if (!e.Is(odt_ns::kDraw, "frame")) return;
    const WordXmlElement* image = e.FirstElement(odt_ns::kDraw, "image");
    if (image != nullptr && image->FirstElement(odt_ns::kOffice, "binary-data") != nullptr) images.push_back(image);
  };
  consider(block);
  for (const WordXmlElement& e : block.Descendants()) consider(e);
  return images;
}

std::optional<std::vector<std::uint8_t>> OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
  };
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text)
    if (value(c) >= 0) kept += c;
  kept.resize(kept.size() / 4 * 4);
  if (kept.empty()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kept.size() / 4 * 3);
  for (std::size_t i = 0; i < kept.size(); i += 4) {
    const int a = value(kept[i]), b = value(kept[i + 1]), c = value(kept[i + 2]), d = value(kept[i + 3]);
    const bool last = i + 4 == kept.size();
    // Padding only at the end: "xx==" or "xxx=".
    if (a == 64 || b == 64 || (c == 64 && d != 64) || ((c == 64 || d == 64) && !last)) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    if (c != 64) bytes.push_back(static_cast<std::uint8_t>(((b & 15) << 4) | (c >> 2)));
    if (d != 64) bytes.push_back(static_cast<std::uint8_t>(((c & 3) << 6) | d));
  }
  return bytes;
}

namespace {

// Walks the nodes below `top` in document order without recursion; `skip(element)` leaves an element's content
// out, `element(e, text)` may append for an element itself (and return true to leave its content out).
template <class Skip, class Element>
std::string WalkText(const WordXmlElement& top, Skip&& skip, Element&& element) {
  std::string text;
  struct Position {
    const WordXmlElement* Parent;
    std::size_t Next;
  };
  std::vector<Position> stack{{&top, 0}};
  while (!stack.empty()) {
    Position& at = stack.back();
    const auto nodes = at.Parent->Nodes();
    if (at.Next >= nodes.size()) {
      stack.pop_back();
      continue;
    }
    const WordXmlNode& node = nodes[at.Next++];
    if (const WordXmlElement* child = node.Element()) {
      if (skip(*child) || element(*child, text)) continue;
      stack.push_back({child, 0});
    } else if (node.IsText()) {
      text += node.Text();
    }
  }
  return text;
}

}  // namespace

std::string OdtBlockHtmlRenderer::PlainText(const WordXmlElement& element) {
  return WalkText(
      element,
      [](const WordXmlElement& e) {
        return e.NamespaceUri() != odt_ns::kText ||
               IsOneOfLocal(e, {"note", "ruby-text", "hidden-text", "bookmark-start"});
      },
      [](const WordXmlElement& e, std::string& text) {
        if (e.LocalName() == "s") {
          text.append(static_cast<std::size_t>(Spaces(e)), ' ');
        } else if (e.LocalName() == "tab") {
          text += '\t';
        } else if (e.LocalName() == "line-break") {
          text += ' ';
        } else {
          return false;
        }
        return true;
      });
}

std::string OdtBlockHtmlRenderer::ReadingText(const WordXmlElement& block) {
  return WalkText(
      block,
      [](const WordXmlElement& e) {
        return (e.NamespaceUri() == odt_ns::kText &&
                (IsOneOfLocal(e, {"note-body", "note-citation"}) || IsDropped(e.LocalName()))) ||
               e.Is(odt_ns::kOffice, "annotation") || e.Is(odt_ns::kOffice, "binary-data");
      },
      [](const WordXmlElement& e, std::string& text) {
        if (!IsText(e, "s") && !IsText(e, "tab") && !IsText(e, "line-break")) return false;
        text += ' ';
        return true;
      });
}

}  // namespace orv::viewer
