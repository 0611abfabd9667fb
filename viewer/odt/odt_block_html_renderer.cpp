#include "viewer/odt/odt_block_html_renderer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "base/errors.h"
#include "viewer/core/word_number_text.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/core/word_xml_start_tag.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/html/word_tab_layout.h"
#include "viewer/links/word_link_tags.h"
#include "viewer/officeart/word_officeart_fontwork.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/odt/odt_generator_version.h"
#include "viewer/odt/odt_invariant_number.h"
#include "viewer/odt/odt_list_style.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_script_runs.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_style_formatting.h"
#include "viewer/odt/shapes/odt_shape_builder.h"
#include "viewer/odt/shapes/odt_shape_style.h"
#include "viewer/odt/shapes/odt_svg_path.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kBullet = "\u2022";
constexpr std::int32_t kUncounted = std::numeric_limits<std::int32_t>::min();

// Marks and hidden content: nothing is shown and their content is not visited.
constexpr std::string_view kDropped[] = {
    "change", "change-start", "change-end", "toc-mark", "toc-mark-start", "toc-mark-end", "bookmark-end",
    "reference-mark-end", "ruby-text", "hidden-text", "hidden-paragraph", "soft-page-break", "user-index-mark",
    "user-index-mark-start", "user-index-mark-end", "alphabetical-index-mark", "alphabetical-index-mark-start",
    "alphabetical-index-mark-end", "tracked-changes"};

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

// table:number-columns-repeated of a column or cell: any count is held to kMaxColumnRepeat, and a value that is no
// count (a sign, an exponent, a hexadecimal number) is one copy, so that the table stays.
std::int32_t RepeatCount(const WordXmlElement& e) {
  return OdtInvariantNumber::ParseCount(e.AttributeValue(odt_ns::kTable, "number-columns-repeated"),
                                        OdtBlockHtmlRenderer::kMaxColumnRepeat);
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
    if (!default_paragraph_)
      default_paragraph_ = {OdtStyleFormatting::ResolveParagraph(cascade_, std::nullopt), false, {}};
    return *default_paragraph_;
  }
  if (const auto found = paragraphs_.find(*style); found != paragraphs_.end()) return found->second;
  ResolvedParagraph resolved{OdtStyleFormatting::ResolveParagraph(cascade_, style),
                             OdtStyleFormatting::IsPageBreakBefore(cascade_, style),
                             OdtStyleFormatting::OwnFontOf(cascade_, style)};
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
  repeat_budget_ = kMaxRepeatedCellBytes;
  binary_images_.reset();
  last_paragraph_style_.reset();
  struct Clear {
    OdtBlockHtmlRenderer& r;
    ~Clear() {
      r.current_block_ = nullptr;
      r.binary_images_.reset();
      r.inner_labels_.clear();
      r.inner_label_of_.clear();
    }
  } clear{*this};
  if (!inner_labels_.empty() && block.Is(odt_ns::kTable, "table")) {
    std::int32_t place = 0;
    PlaceInnerLabels(block, InnerScope::TableBlock, place);
  }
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
  } else if (IsText(e, "section") || IsText(e, "index-body") || IsText(e, "index-title")) {
    const std::size_t start = html.size();
    for (const WordXmlElement& child : e.Elements()) RenderBlock(child, html, false);
    // A section inside a block (in a table cell) draws its own background; those of the body are the scan's.
    if (const auto color = IsText(e, "section")
                               ? cascade_.SectionBackground(e.AttributeValue(odt_ns::kText, "style-name"))
                               : std::nullopt;
        color && html.size() > start) {
      std::string inner = html.substr(start);
      WrapInSectionBackground(inner, *color);
      html.replace(start, std::string::npos, inner);
    }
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
  RenderElement(e, html, ParagraphInline(std::nullopt, run, false));
  html += "</";
  html += tag;
  html += '>';
}

namespace {

// A text:tab of the paragraph's own text: not inside a frame, shape or note.
bool HoldsOwnTab(const WordXmlElement& paragraph) {
  std::vector<const WordXmlElement*> stack{&paragraph};
  while (!stack.empty()) {
    const WordXmlElement* e = stack.back();
    stack.pop_back();
    for (const WordXmlElement& child : e->Elements()) {
      if (IsText(child, "tab")) return true;
      if (child.NamespaceUri() == odt_ns::kDraw || IsText(child, "note")) continue;
      stack.push_back(&child);
    }
  }
  return false;
}

}  // namespace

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
  // A heading keeps the browser's heading size and weight unless its style or an ancestor sets them (the
  // default style's are the body text's).
  const bool heading = tag.size() == 2 && tag[0] == 'h';
  const bool own_normal_weight = heading && resolved.Own.Weight && !f->MarkFormatting.EffectiveIsBold();
  WordParagraphFormatting heading_look;
  if (heading && (!resolved.Own.Size || !resolved.Own.Weight)) {
    heading_look = f->Clone();
    WordRunFormatting& run = heading_look.MarkFormatting;
    if (!resolved.Own.Size) run.SizeHalfPoints = run.ComplexScriptSizeHalfPoints = 0;
    if (!resolved.Own.Weight) run.Bold = run.ComplexScriptBold = false;
    f = &heading_look;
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
  // A paragraph whose style hides it still shows when a span in it shows again; then only its own text hides.
  const bool text_hidden = f->MarkFormatting.Hidden && HasVisibleContent(e, f->MarkFormatting, 0);
  WordParagraphFormatting shown;
  const WordParagraphFormatting* own_css = f;
  if (text_hidden) {
    shown = f->Clone();
    shown.MarkFormatting.Hidden = false;
    own_css = &shown;
  }
  std::string css = own_css->ToCss(top_level ? preceding_key_ : std::nullopt, &cascade_.GenericFonts());
  if (own_normal_weight) css += "font-weight:normal;";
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
  // The last tab of a paragraph whose last stop is end-aligned or decimal leads to its stop (not in text boxes).
  const WordTabLayout tab_layout = text_box_depth_ == 0 && HoldsOwnTab(e)
                                       ? WordTabLayout::ForStops(*resolved.Formatting.TabStops, 0)
                                       : WordTabLayout{};
  if (tab_layout.IsLaidOut()) css += WordTabLayout::kParagraphCss;
  WordHtmlText::AppendOpenTag(html, tag, css, css_class, f->RightToLeft, std::nullopt);
  // Where the paragraph's content starts: frames lifted above its lines go there (not in text boxes).
  struct ContentStartScope {
    std::optional<std::size_t>& start;
    std::optional<std::size_t> saved;
    ~ContentStartScope() { start = saved; }
  } content_scope{paragraph_content_start_,
                  std::exchange(paragraph_content_start_,
                                text_box_depth_ == 0 ? std::optional<std::size_t>(html.size()) : std::nullopt)};
  if (top_level && nesting_ == 1) last_paragraph_style_ = f->StyleId;
  const bool saved_direction = paragraph_right_to_left_;
  paragraph_right_to_left_ = f->RightToLeft;
  // The paragraph's area, given back on every way out (a fault in the paragraph throws).
  struct AreaScope {
    std::optional<DrawingArea>& area;
    std::optional<DrawingArea> saved;
    ~AreaScope() { area = std::move(saved); }
  } area_scope{drawing_area_, std::exchange(drawing_area_, text_box_depth_ == 0 ? FloatingArea(e) : std::nullopt)};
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
  Inline context = ParagraphInline(style, run, has_label);
  context.TextHidden = text_hidden;
  RenderNodes(e, html, context);
  if (tab_layout.IsLaidOut()) tab_layout.Apply(html, paragraph_content_start_.value_or(html.size()));
  paragraph_right_to_left_ = saved_direction;
  html += "</";
  html += tag;
  html += '>';
}

namespace {

// The CSS that turns a run's text into its complex-script formatting (weight, style, size, font); empty when
// that is the same.
std::string ComplexScriptCss(const WordRunFormatting& run, const WordGenericFonts* fonts) {
  if (!run.HasComplexScriptToggles && run.ComplexScriptSizeHalfPoints == 0 && !run.ComplexScriptFontName)
    return {};
  WordRunFormatting complex = run;
  complex.ComplexScript = true;
  return complex.ToCss(&run, WordRunFormatting::kNoDecorations, fonts);
}

std::string DecorationCss(const WordRunFormatting& run) {
  std::string css;
  run.AppendDecorations(css, WordRunFormatting::kAllDecorations);
  return css;
}

}  // namespace

OdtBlockHtmlRenderer::Inline OdtBlockHtmlRenderer::ParagraphInline(std::optional<std::string_view> style,
                                                                  const WordRunFormatting& run, bool has_label) const {
  // A paragraph's CSS leaves its decorations out (they would reach its label): its text carries them.
  return Inline{style, &run, &run, has_label, DecorationCss(run), ComplexScriptCss(run, &cascade_.GenericFonts())};
}

bool OdtBlockHtmlRenderer::HasVisibleContent(const WordXmlElement& parent, const WordRunFormatting& run,
                                             int depth) const {
  if (depth > kMaxNesting) return false;
  for (const WordXmlNode& node : parent.Nodes()) {
    const WordXmlElement* e = node.Element();
    if (e == nullptr) {
      if (node.IsText() && !node.Text().empty() && !run.Hidden) return true;
      continue;
    }
    if (e->NamespaceUri() == odt_ns::kDraw) {
      if (!run.Hidden && (e->LocalName() == "frame" || e->LocalName() == "a" || OdtShapeBuilder::IsShape(*e)))
        return true;
      continue;
    }
    if (e->NamespaceUri() != odt_ns::kText) continue;
    const std::string_view name = e->LocalName();
    if (name == "s" || name == "tab") {
      if (!run.Hidden) return true;
    } else if (name == "span") {
      const auto style = e->AttributeValue(odt_ns::kText, "style-name");
      if (style ? HasVisibleContent(*e, OdtStyleFormatting::ResolveSpan(cascade_, run, style), depth + 1)
                : HasVisibleContent(*e, run, depth + 1))
        return true;
    } else if (name != "note" && !IsDropped(name) && HasVisibleContent(*e, run, depth + 1)) {
      return true;
    }
  }
  return false;
}

void OdtBlockHtmlRenderer::AppendText(std::string& html, std::string_view text, const Inline& context) {
  if (text.empty()) return;
  if (context.TextHidden) {
    Inline shown = context;
    shown.TextHidden = false;
    html += "<span style=\"display:none;\">";
    AppendText(html, text, shown);
    html += "</span>";
    return;
  }
  if (context.Decorations.empty() && context.ComplexCss.empty()) {
    WordHtmlText::AppendEncoded(html, text);
    return;
  }
  const auto append = [&](std::string_view part, bool complex) {
    const std::string css = complex ? context.Decorations + context.ComplexCss : context.Decorations;
    if (css.empty()) {
      WordHtmlText::AppendEncoded(html, part);
      return;
    }
    WordHtmlText::AppendOpenTag(html, "span", css, std::nullopt, std::nullopt, std::nullopt);
    WordHtmlText::AppendEncoded(html, part);
    html += "</span>";
  };
  if (context.ComplexCss.empty()) {
    append(text, false);
    return;
  }
  for (const OdtScriptRuns::Run& run : OdtScriptRuns::Split(text))
    append(text.substr(run.Offset, run.Length), run.Complex);
}

void OdtBlockHtmlRenderer::RenderNodes(const WordXmlElement& parent, std::string& html, const Inline& context) {
  for (const WordXmlNode& node : parent.Nodes()) {
    if (const WordXmlElement* child = node.Element()) {
      RenderElement(*child, html, context);
    } else if (node.IsText()) {
      AppendText(html, node.Text(), context);
    }
  }
}

void OdtBlockHtmlRenderer::RenderElement(const WordXmlElement& e, std::string& html, const Inline& context) {
  const Nest nest(nesting_);
  if (nest.TooDeep(e, html)) return;
  const std::string_view name = e.LocalName();
  if (e.NamespaceUri() == odt_ns::kDraw && context.TextHidden && name != "a") {
    // A drawing in the hidden text of a paragraph that shows is hidden with that text.
    std::string drawing;
    Inline shown = context;
    shown.TextHidden = false;
    RenderElement(e, drawing, shown);
    if (!drawing.empty()) html += "<span style=\"display:none;\">" + drawing + "</span>";
    return;
  }
  if (e.NamespaceUri() == odt_ns::kDraw) {
    if (name == "a") {
      RenderNodes(e, html, context);
    } else if (AppendAreaMember(e, html)) {
      // Drawn in the paragraph's area.
    } else if (name == "frame") {
      if (IsLiftedFrame(e)) {
        // A frame anchored to a character that text does not wrap around stands above the paragraph's lines, as
        // the office suite draws it, rather than between the letters of its word.
        std::string lifted;
        lifting_frame_ = true;
        AppendFrame(e, lifted);
        lifting_frame_ = false;
        html.insert(*paragraph_content_start_, lifted);
        *paragraph_content_start_ += lifted.size();
      } else {
        AppendFrame(e, html);
      }
    } else if (OdtShapeBuilder::IsShape(e)) {
      AppendShape(e, html);
    }
    return;
  }
  if (e.NamespaceUri() != odt_ns::kText) return;
  if (name == "s") {
    AppendText(html, std::string(static_cast<std::size_t>(Spaces(e)), ' '), context);
  } else if (name == "tab") {
    AppendText(html, "\t", context);
  } else if (name == "line-break") {
    if (!context.TextHidden) html += "<br/>";
  } else if (name == "span") {
    const auto style = e.AttributeValue(odt_ns::kText, "style-name");
    if (!style) {
      RenderNodes(e, html, context);
      return;
    }
    const WordRunFormatting run = OdtStyleFormatting::ResolveSpan(cascade_, *context.CurrentRun, style);
    const std::string css = run.ToCss(context.CurrentRun, WordRunFormatting::kAllDecorations, &cascade_.GenericFonts());
    if (!css.empty()) WordHtmlText::AppendOpenTag(html, "span", css, std::nullopt, std::nullopt, std::nullopt);
    Inline inner = context;
    inner.CurrentRun = &run;
    // The span draws the decorations of its run, and hides itself when its run is hidden.
    inner.TextHidden = false;
    inner.Decorations.clear();
    inner.ComplexCss = ComplexScriptCss(run, &cascade_.GenericFonts());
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
  } else if (name == "p" || name == "h") {
    // A paragraph inside a paragraph (not valid, but written) stands on a line of its own, not glued to the words
    // around it.
    html += "<span style=\"display:block;\">";
    RenderNodes(e, html, context);
    html += "</span>";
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
    if (IsText(child, "list")) {
      // The scan numbers the body's lists only: a note's list counts from its style, as a text box's does.
      Counters counters;
      counters.fill(kUncounted);
      RenderBoxList(child, body_html, std::nullopt, 0, counters);
    } else {
      RenderBlock(child, body_html, false);
    }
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

void OdtBlockHtmlRenderer::PlaceInnerLabels(const WordXmlElement& element, InnerScope scope, std::int32_t& place) {
  // The scanner's frames: rows and row groups of a table, cells of those, tables and lists of cells and list
  // items, items of those lists, and the paragraphs of the items, counted in document order.
  const bool table = scope == InnerScope::TableBlock || scope == InnerScope::TableStructure;
  for (const WordXmlElement& child : element.Elements()) {
    if (table && (child.Is(odt_ns::kTable, "table-row") || child.Is(odt_ns::kTable, "table-rows") ||
                  child.Is(odt_ns::kTable, "table-header-rows") || child.Is(odt_ns::kTable, "table-row-group"))) {
      PlaceInnerLabels(child, InnerScope::TableStructure, place);
    } else if (scope == InnerScope::TableStructure &&
               (child.Is(odt_ns::kTable, "table-cell") || child.Is(odt_ns::kTable, "covered-table-cell"))) {
      PlaceInnerLabels(child, InnerScope::Cell, place);
    } else if ((scope == InnerScope::Cell || scope == InnerScope::Item) && child.Is(odt_ns::kTable, "table")) {
      PlaceInnerLabels(child, InnerScope::TableStructure, place);
    } else if ((scope == InnerScope::Cell || scope == InnerScope::Item) && IsText(child, "list")) {
      PlaceInnerLabels(child, InnerScope::List, place);
    } else if (scope == InnerScope::List && (IsText(child, "list-item") || IsText(child, "list-header"))) {
      PlaceInnerLabels(child, InnerScope::Item, place);
    } else if (scope == InnerScope::Item && (IsText(child, "p") || IsText(child, "h"))) {
      const auto at = static_cast<std::size_t>(place);
      if (place >= 0 && at < inner_labels_.size() && inner_labels_[at].Place == place)
        inner_label_of_.emplace(&child, &inner_labels_[at]);
      ++place;
    }
  }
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
        std::string saved_layout = list_label_layout_;
        const std::int32_t saved_level = list_level_;
        if (const auto numbered = inner_label_of_.find(&inner); numbered != inner_label_of_.end()) {
          // Numbered by the scan with the body's lists.
          list_label_ = numbered->second->Label;
          list_label_layout_ = numbered->second->Layout;
        } else {
          list_label_ = first && item ? std::optional<std::string>(kBullet) : std::nullopt;
        }
        list_level_ = std::min(depth, 9);
        RenderParagraphAsListItem(inner, html);
        list_label_ = std::move(saved_label);
        list_label_layout_ = std::move(saved_layout);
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
      const std::int32_t count = RepeatCount(child);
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
    std::size_t cells = 0;
    for (const WordXmlElement& cell : row.Elements()) {
      if (!cell.Is(odt_ns::kTable, "table-cell") || cells >= kMaxTableColumns) continue;
      const std::size_t cell_start = html.size();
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
      ++cells;
      // A repeated cell stands for as many cells of its row, at most as many as a column repeats; the copies of
      // one block share a budget of bytes.
      const std::int32_t count = RepeatCount(cell);
      if (count < 2) continue;
      const std::size_t length = html.size() - cell_start;
      for (std::int32_t copy = 1; copy < count && cells < kMaxTableColumns && length <= repeat_budget_; ++copy) {
        html.append(html, cell_start, length);
        repeat_budget_ -= length;
        ++cells;
      }
    }
    html += "</tr>";
  }
}

bool OdtBlockHtmlRenderer::IsLiftedFrame(const WordXmlElement& frame) const {
  if (!paragraph_content_start_ || text_box_depth_ > 0) return false;
  std::optional<std::string> anchor;
  if (const auto own = frame.AttributeValue(odt_ns::kText, "anchor-type")) {
    anchor = std::string(*own);
  } else {
    anchor = GraphicProperty(frame, "text:anchor-type");
  }
  if (anchor != "char") return false;
  const std::optional<std::string> wrap = GraphicProperty(frame, "style:wrap");
  return !wrap || *wrap == "none" || *wrap == "run-through";
}

void OdtBlockHtmlRenderer::AppendFrame(const WordXmlElement& frame, std::string& html) {
  if (const WordXmlElement* box = frame.FirstElement(odt_ns::kDraw, "text-box")) {
    AppendTextBox(frame, *box, html);
  } else if (const WordXmlElement* image = frame.FirstElement(odt_ns::kDraw, "image")) {
    AppendPicture(frame, *image, html);
  } else {
    // Charts, formulas, plug-ins and other embedded objects.
    html += "<span class=\"unsupported\">[image]</span>";
  }
}

void OdtBlockHtmlRenderer::AppendPicture(const WordXmlElement& frame, const WordXmlElement& image, std::string& html) {
  std::optional<std::string> id;
  if (const WordXmlElement* data = image.FirstElement(odt_ns::kOffice, "binary-data")) {
    // Embedded data is found again by its position among the block's embedded pictures.
    if (block_index_ >= 0 && current_block_ != nullptr && BinaryPictureFormatIsShown(*data)) {
      if (!binary_images_) binary_images_ = BinaryPictureImages(*current_block_);  // once per block
      const auto at = std::ranges::find(*binary_images_, &image);
      id = "b:" + std::to_string(block_index_) + ":" + std::to_string(at - binary_images_->begin());
    }
  } else if (const auto href = image.AttributeValue(odt_ns::kXlink, "href");
             href && !href->empty() && href->find(':') == std::string_view::npos) {
    // Package entries only: a target with a scheme or a drive letter is never fetched.
    std::string_view path = *href;
    if (path.starts_with("./")) path.remove_prefix(2);
    if (WordPictureHtml::ContentTypeOf(path)) id = "p:" + std::string(path);
  }
  const double width = Points(frame.AttributeValue(odt_ns::kSvg, "width"));
  const double height = Points(frame.AttributeValue(odt_ns::kSvg, "height"));
  const WordPictureLayout layout = WithContour(frame, Placement(frame, width, height), width, height, {});
  WordPictureHtml::Append(html, layout, id ? std::optional<std::string_view>(*id) : std::nullopt);
}

OdtBlockHtmlRenderer::TextBoxSize OdtBlockHtmlRenderer::SizeOfTextBox(const WordXmlElement& frame,
                                                                      const WordXmlElement& box) const {
  TextBoxSize size{Points(frame.AttributeValue(odt_ns::kSvg, "width")),
                   Points(frame.AttributeValue(odt_ns::kSvg, "height"))};
  const auto minimum = [&](std::string_view local) {
    if (const auto own = box.AttributeValue(odt_ns::kFo, local)) return std::optional<std::string>(*own);
    return GraphicProperty(frame, "fo:" + std::string(local));
  };
  const std::optional<std::string> min_width = minimum("min-width");
  if (min_width && min_width->find('%') == std::string::npos) size.WidthPt = std::max(size.WidthPt, Points(*min_width));
  const std::optional<std::string> min_height = minimum("min-height");
  size.Grows = min_height && min_height->find('%') == std::string::npos;
  if (size.Grows) size.HeightPt = Points(*min_height);
  return size;
}

void OdtBlockHtmlRenderer::AppendTextBox(const WordXmlElement& frame, const WordXmlElement& box, std::string& html) {
  const auto [width, height, grows] = SizeOfTextBox(frame, box);
  const FrameBorder border = Border(frame);
  const WordPictureLayout layout = WithContour(frame, Placement(frame, width, height), width, height, {});
  const WordTextBoxStyle style{.BorderColor = border.Color,
                               .Background = FillCss(frame, true),
                               .InsetLeftPt = Padding(frame, "left"),
                               .InsetTopPt = Padding(frame, "top"),
                               .InsetRightPt = Padding(frame, "right"),
                               .InsetBottomPt = Padding(frame, "bottom"),
                               .BorderWidthPt = border.WidthPt,
                               .DashedBorder = border.Dashed,
                               .AutoHeight = grows};
  std::string open;
  WordPictureHtml::OpenTextBox(open, layout, style, "text-box");
  std::string extra;
  const std::optional<std::string> fill = GraphicProperty(frame, "draw:fill");
  const bool layered = fill == "gradient" || fill == "hatch" || fill == "bitmap";
  if (layered) extra += "position:relative;isolation:isolate;";  // the fill layer is placed inside the box
  const std::optional<std::string> align = GraphicProperty(frame, "draw:textarea-vertical-align");
  if (align == "middle" || align == "bottom" || align == "justify") {
    extra += layout.Wrap == WordPictureWrap::Inline ? "display:inline-flex;" : "display:flex;";
    extra += "flex-direction:column;justify-content:";
    extra += align == "middle" ? "center" : align == "bottom" ? "flex-end" : "space-between";
    extra += ';';
  }
  // Into the style attribute, which ends the opening tag.
  if (const std::size_t end = open.rfind("\">"); end != std::string::npos) open.insert(end, extra);
  html += open;
  if (layered) AppendFrameFill(frame, html, width, height);
  AppendOwnParagraphs(box, html);
  html += "</span>";
}

void OdtBlockHtmlRenderer::AppendFrameFill(const WordXmlElement& frame, std::string& html, double width,
                                           double height) {
  const auto name = frame.AttributeValue(odt_ns::kDraw, "style-name");
  const OdtShapeStyle style(&cascade_, name ? std::optional<std::string>(*name) : std::nullopt,
                            GradientAngleIsTenths());
  const std::string kind = style.FillKind();
  if (kind != "gradient" && kind != "hatch" && kind != "bitmap") return;
  std::vector<WordShape> shapes(1);
  WordShape& shape = shapes[0];
  shape.Kind = WordShapeKind::Geometry;
  shape.WidthPt = width;
  shape.HeightPt = height;
  shape.Transform = WordAffine{};
  WordShapePath path{.Subpaths = {OdtShapeBuilder::RoundedRectangle(width, height, 0)}, .Stroked = false};
  shape.Paths = std::vector<WordShapePath>{std::move(path)};
  style.ApplyFill(shape, WordRect{0, 0, width, height},
                  [this](const WordXmlElement& image) { return FillPicture(image); });
  html += "<span aria-hidden=\"true\" style=\"position:absolute;left:0;top:0;width:100%;height:100%;z-index:-1;"
          "pointer-events:none\">";
  WordShapeHtml::AppendGeometry(html, shapes, width, height, true);
  html += "</span>";
}

double OdtBlockHtmlRenderer::Padding(const WordXmlElement& frame, std::string_view side) const {
  if (const auto own = GraphicProperty(frame, "fo:padding-" + std::string(side))) return Points(*own);
  return Points(GraphicProperty(frame, "fo:padding"));
}

OdtBlockHtmlRenderer::FrameBorder OdtBlockHtmlRenderer::Border(const WordXmlElement& frame) const {
  std::optional<std::string> value = GraphicProperty(frame, "fo:border");
  for (const std::string_view side : {"fo:border-top", "fo:border-left", "fo:border-bottom", "fo:border-right"}) {
    if (value) break;
    value = GraphicProperty(frame, side);
  }
  if (!value) return {};
  FrameBorder border{.Color = std::string("#000000")};
  std::string_view rest = *value;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (token.empty()) continue;
    if (token.starts_with('#')) {
      // An unreadable colour leaves none: the border is then not drawn.
      border.Color = Color(token);
    } else if (token == "dashed" || token == "dotted") {
      border.Dashed = true;
    } else if (token == "none" || token == "hidden") {
      return {};
    } else if (const auto twips = OdtStyleCascade::Twips(token)) {
      border.WidthPt = *twips / 20.0;
    }
  }
  return border;
}

std::optional<std::string> OdtBlockHtmlRenderer::Color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (const char c : text.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> OdtBlockHtmlRenderer::FillCss(const WordXmlElement& frame, bool use_background) const {
  if (const std::optional<std::string> fill = GraphicProperty(frame, "draw:fill")) {
    if (*fill != "solid") return std::nullopt;
    const std::optional<std::string> color = GraphicProperty(frame, "draw:fill-color");
    return color ? Color(*color) : std::nullopt;
  }
  if (!use_background) return std::nullopt;
  const std::optional<std::string> color = GraphicProperty(frame, "fo:background-color");
  return color ? Color(*color) : std::nullopt;
}

void OdtBlockHtmlRenderer::SetDocument(std::optional<std::string> root_open_tag,
                                       std::optional<std::string> generator, PictureReader pictures) {
  root_open_tag_ = std::move(root_open_tag);
  office_version_ = root_open_tag_ ? VersionOf(*root_open_tag_) : 1.3;
  generator_ = std::move(generator);
  picture_reader_ = std::move(pictures);
  picture_sizes_.clear();
  shape_builder_.reset();  // made again with this document's gradient rule
}

double OdtBlockHtmlRenderer::OfficeVersion() const { return office_version_; }

double OdtBlockHtmlRenderer::VersionOf(std::string_view root_open_tag) {
  // office:version by its namespace, whatever prefix the root binds it to ("office" when it binds none).
  const WordXmlStartTag root = WordXmlStartTag::Tolerant(root_open_tag);
  std::string name = "office:version";
  std::optional<std::string> version = root.AttributeValue(odt_ns::kOffice, "version");
  if (!version && !root.NamespaceOf("office")) {
    for (const WordXmlStartTag::Attribute& a : root.Attributes()) {
      if (a.Name == name)
        version = WordXmlBytes::DecodeAttribute(WordXmlBytes::AsBytes(a.Written).subspan(1, a.Written.size() - 2));
    }
  }
  if (version) return OdtInvariantNumber::ParseDouble(*version).value_or(1.3);
  // A value the tag's own fault leaves unreadable.
  for (const WordXmlStartTag::Declaration& d : root.Declarations()) {
    if (d.Uri == odt_ns::kOffice && root_open_tag.find(d.Prefix + ":version=") != std::string_view::npos) return 1.3;
  }
  return root_open_tag.find(name + "=") != std::string_view::npos ? 1.3 : 1.1;
}

bool OdtBlockHtmlRenderer::GradientAngleIsTenths() const {
  return OdtGeneratorVersion::GradientAngleIsTenths(OfficeVersion(), OdtGeneratorVersion::Of(generator_));
}

std::optional<OdtFillPicture> OdtBlockHtmlRenderer::FillPicture(const WordXmlElement& element) {
  std::optional<std::string> id;
  const auto name = element.AttributeValue(odt_ns::kDraw, "name");
  if (element.FirstElement(odt_ns::kOffice, "binary-data") != nullptr && name && !name->empty()) {
    id = "f:" + std::string(*name);
  } else if (const auto href = element.AttributeValue(odt_ns::kXlink, "href");
             href && !href->empty() && href->find(':') == std::string_view::npos) {
    std::string_view path = *href;
    if (path.starts_with("./")) path.remove_prefix(2);
    if (WordPictureHtml::ContentTypeOf(path)) id = "p:" + std::string(path);
  }
  if (!id) return std::nullopt;
  auto found = picture_sizes_.find(*id);
  if (found == picture_sizes_.end()) {
    WordPictureSize size;
    if (picture_reader_) {
      // The reader gives only capped, checked entries.
      if (const auto picture = picture_reader_(*id)) size = WordPictureSize::Read(picture->Bytes).value_or(size);
    }
    if (picture_sizes_.size() > kMaxPictureSizes) picture_sizes_.clear();
    found = picture_sizes_.emplace(*id, size).first;
  }
  const WordPictureSize& size = found->second;
  return OdtFillPicture{.Id = *id,
                        .HasNaturalSize = size.WidthPt > 0 && size.HeightPt > 0,
                        .WidthPt = size.WidthPt,
                        .HeightPt = size.HeightPt};
}

std::string OdtBlockHtmlRenderer::Css(double value) { return WordNumberText::Fixed(value, 2); }

std::optional<std::string> OdtBlockHtmlRenderer::GraphicProperty(const WordXmlElement& element,
                                                                 std::string_view name) const {
  return cascade_.GraphicProperty(element.AttributeValue(odt_ns::kDraw, "style-name"), name);
}

WordPictureLayout OdtBlockHtmlRenderer::Placement(const WordXmlElement& element, double width, double height) const {
  return Placement(element, width, height, Points(element.AttributeValue(odt_ns::kSvg, "x")),
                   Points(element.AttributeValue(odt_ns::kSvg, "y")));
}

WordPictureLayout OdtBlockHtmlRenderer::Placement(const WordXmlElement& element, double width, double height,
                                                  double x, double y) const {
  std::optional<std::string> anchor;
  if (const auto own = element.AttributeValue(odt_ns::kText, "anchor-type")) {
    anchor = std::string(*own);
  } else {
    anchor = GraphicProperty(element, "text:anchor-type");
  }
  const std::optional<std::string> wrap = GraphicProperty(element, "style:wrap");
  const std::optional<std::string> horizontal = GraphicProperty(element, "style:horizontal-pos");
  const auto is = [](const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
    return value && std::ranges::find(words, *value) != words.end();
  };
  if (&element == area_element_) {
    // A member of a drawing area stands where the area puts it.
    return WordPictureLayout{.WidthPt = width, .HeightPt = height, .ColumnWidthPt = text_width_pt_,
                             .ColumnLeftPt = column_left_pt_};
  }
  WordPictureLayout layout{.WidthPt = width, .HeightPt = height};
  if (anchor == "as-char") {
    layout.Wrap = WordPictureWrap::Inline;
  } else if (is(wrap, {"parallel", "dynamic", "biggest", "left", "right"})) {
    layout.Wrap = WordPictureWrap::Square;
  } else if (anchor == "char") {
    // Anchored to a character it stands above its paragraph's lines (lifted there by the renderer), or, where it
    // cannot be lifted, in that character's line.
    layout.Wrap = lifting_frame_ ? WordPictureWrap::TopAndBottom : WordPictureWrap::Inline;
  } else if (wrap == "run-through") {
    layout.Wrap = WordPictureWrap::None;
  } else {
    layout.Wrap = WordPictureWrap::TopAndBottom;
  }
  if (is(horizontal, {"left", "inside", "from-left", "from-inside"})) {
    layout.Side = WordPictureSide::Left;
  } else if (horizontal == "center") {
    layout.Side = WordPictureSide::Center;
  } else if (is(horizontal, {"right", "outside"})) {
    layout.Side = WordPictureSide::Right;
  } else if (wrap == "left") {
    layout.Side = WordPictureSide::Right;
  } else if (wrap == "right") {
    layout.Side = WordPictureSide::Left;
  } else {
    layout.Side = paragraph_right_to_left_ ? WordPictureSide::Right : WordPictureSide::Left;
  }
  layout.OffsetPt = is(horizontal, {"from-left", "from-inside"}) && x > 0 ? x : 0;
  const double margin = Points(GraphicProperty(element, "fo:margin"));
  const auto distance = [&](std::string_view name) {
    const std::optional<std::string> value = GraphicProperty(element, name);
    return value ? Points(*value) : margin;
  };
  layout.TopPt = distance("fo:margin-top");
  layout.RightPt = distance("fo:margin-right");
  layout.BottomPt = distance("fo:margin-bottom");
  layout.LeftPt = distance("fo:margin-left");
  if (layout.Wrap != WordPictureWrap::Inline && GraphicProperty(element, "style:vertical-pos") == "from-top") {
    const std::optional<std::string> relative = GraphicProperty(element, "style:vertical-rel");
    if (!relative || is(relative, {"paragraph", "paragraph-content", "char", "line"}))
      layout.TopPt = std::max(y, 0.0) + layout.TopPt;
  }
  layout.TextSides = wrap == "left"    ? WordPictureTextSides::LeftOnly
                     : wrap == "right" ? WordPictureTextSides::RightOnly
                                       : WordPictureTextSides::Both;
  const std::optional<std::string> relative = GraphicProperty(element, "style:horizontal-rel");
  if (!relative || is(relative, {"paragraph", "paragraph-content", "page-content"})) {
    layout.OffsetOrigin = WordPictureOffsetOrigin::Column;
  } else if (is(relative, {"page", "page-start-margin"})) {
    layout.OffsetOrigin = WordPictureOffsetOrigin::Page;
  } else if (relative == "page-end-margin") {
    layout.OffsetOrigin = WordPictureOffsetOrigin::EndMargin;
  } else {
    layout.OffsetOrigin = WordPictureOffsetOrigin::Other;
  }
  layout.ColumnWidthPt = text_width_pt_;
  layout.ColumnLeftPt = column_left_pt_;
  return layout;
}

WordPictureLayout OdtBlockHtmlRenderer::WithContour(const WordXmlElement& element, WordPictureLayout layout,
                                                    double width, double height,
                                                    const std::vector<std::vector<WordPoint>>& outlines) const {
  if (layout.Wrap != WordPictureWrap::Square || !(width > 0) || !(height > 0) || !std::isfinite(width) ||
      !std::isfinite(height) || GraphicProperty(element, "style:wrap-contour") != "true")
    return layout;
  std::vector<std::vector<WordPoint>> polygons;
  if (element.Is(odt_ns::kDraw, "frame")) {
    const WordXmlElement* contour = element.FirstElement(odt_ns::kDraw, "contour-polygon");
    if (contour == nullptr) contour = element.FirstElement(odt_ns::kDraw, "contour-path");
    if (contour == nullptr) return layout;
    const auto box = OdtSvgPath::ViewBox(contour->AttributeValue(odt_ns::kSvg, "viewBox").value_or(""));
    if (!box || !(box->WidthPt > 0) || !(box->HeightPt > 0)) return layout;
    const auto map = [&](std::vector<WordPoint> points) {
      for (WordPoint& p : points)
        p = {(p.X - box->LeftPt) * width / box->WidthPt, (p.Y - box->TopPt) * height / box->HeightPt};
      return points;
    };
    if (contour->LocalName() == "contour-polygon") {
      const auto points = OdtSvgPath::Points(contour->AttributeValue(odt_ns::kDraw, "points").value_or(""));
      if (points && points->size() > 2) polygons.push_back(map(*points));
    } else if (const auto subpaths = OdtSvgPath::Parse(contour->AttributeValue(odt_ns::kSvg, "d").value_or(""))) {
      for (const WordShapeSubpath& subpath : *subpaths) polygons.push_back(map(OdtShapeStyle::Flatten(subpath)));
    }
  } else {
    polygons = outlines;
  }
  if (!polygons.empty()) layout.Contour = std::move(polygons);
  return layout;
}

OdtShapeBuilder& OdtBlockHtmlRenderer::ShapeBuilder() {
  if (!shape_builder_) {
    shape_builder_ = std::make_unique<OdtShapeBuilder>(
        &cascade_, GradientAngleIsTenths(), [this](const WordXmlElement& image) { return FillPicture(image); });
  }
  if (connected_shapes_) {
    shape_builder_->ConnectedShapes = [table = connected_shapes_.get()](std::string_view id) { return table->Find(id); };
  } else {
    shape_builder_->ConnectedShapes = nullptr;
  }
  shape_builder_->BlockIndex = block_index_;
  // While the table is filled connectors are not routed, so none is reported as unresolved.
  shape_builder_->ReportUnresolved = !recording_;
  return *shape_builder_;
}

void OdtBlockHtmlRenderer::SetConnectedShapes(std::shared_ptr<const OdtConnectedShapeTable> table) {
  connected_shapes_ = std::move(table);
}

void OdtBlockHtmlRenderer::RecordConnectedShapes(const WordXmlElement& block, std::int32_t block_index,
                                                 OdtConnectedShapeTable::Shapes& table) {
  connected_shapes_.reset();
  block_index_ = block_index;
  recording_ = true;
  struct Clear {
    bool& recording;
    ~Clear() { recording = false; }
  } clear{recording_};
  for (const auto& [key, frame] : OdtConnectedShapeTable::FramesOf(block, block_index))
    OdtConnectedShapeTable::Record(*frame, key, ShapeBuilder(), table);
}

namespace {

std::string Numbers(std::initializer_list<double> values) {
  std::string out;
  for (const double value : values) {
    if (!out.empty()) out += ' ';
    out += WordNumberText::Fixed(value, 6);
  }
  return out;
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  WordHtmlText::AppendEncoded(out, value);
  out += '"';
}

}  // namespace

std::optional<WordRect> OdtBlockHtmlRenderer::DrawnBounds(const std::vector<OdtDrawnShape>& drawn,
                                                          const std::vector<GroupFrame>& frames) {
  double min_x = std::numeric_limits<double>::max(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  const auto widen = [&](WordPoint p) {
    min_x = std::min(min_x, p.X);
    min_y = std::min(min_y, p.Y);
    max_x = std::max(max_x, p.X);
    max_y = std::max(max_y, p.Y);
  };
  for (const OdtDrawnShape& d : drawn) {
    const WordAffine t = d.Shape.Transform.value_or(WordAffine{});
    const double w = d.Shape.WidthPt, h = d.Shape.HeightPt;
    for (const WordPoint corner : {WordPoint{0, 0}, WordPoint{w, 0}, WordPoint{0, h}, WordPoint{w, h}})
      widen(t.Apply(corner));
    for (const OdtDrawnPart& part : d.Parts) {
      if (!part.Shape.Paths) continue;
      const WordAffine pt = part.Shape.Transform.value_or(WordAffine{});
      for (const WordShapePath& path : *part.Shape.Paths)
        for (const WordShapeSubpath& subpath : path.Subpaths)
          for (const WordPoint p : OdtShapeStyle::Flatten(subpath)) widen(pt.Apply(p));
    }
  }
  for (const GroupFrame& f : frames) {
    const double w = f.WidthPt, h = f.HeightPt;
    for (const WordPoint corner : {WordPoint{0, 0}, WordPoint{w, 0}, WordPoint{0, h}, WordPoint{w, h}})
      widen(f.Transform.Apply(corner));
  }
  const double width = max_x - min_x, height = max_y - min_y;
  // Coordinates that are not numbers give no box to draw in.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  return WordRect{min_x, min_y, width, height};
}

void OdtBlockHtmlRenderer::AppendShape(const WordXmlElement& element, std::string& html) {
  std::vector<OdtDrawnShape> drawn;
  ShapeBuilder().Add(element, drawn, 0);
  AppendShape(element, std::move(drawn), html);
}

std::vector<OdtBlockHtmlRenderer::GroupFrame> OdtBlockHtmlRenderer::GroupFrames(const WordXmlElement& element) const {
  std::vector<GroupFrame> frames;
  if (!element.Is(odt_ns::kDraw, "g")) return frames;
  // Depth-first in document order without recursion, as the shape builder walks the group's shapes.
  struct Open {
    const WordXmlElement* Element;
    int Depth;
  };
  std::vector<Open> stack{{&element, 0}};
  while (!stack.empty()) {
    const Open open = stack.back();
    stack.pop_back();
    const WordXmlElement& e = *open.Element;
    if (e.Is(odt_ns::kDraw, "frame")) {
      GroupFrame frame{&e, {}, Points(e.AttributeValue(odt_ns::kSvg, "width")),
                       Points(e.AttributeValue(odt_ns::kSvg, "height"))};
      if (const WordXmlElement* box = e.FirstElement(odt_ns::kDraw, "text-box")) {
        const TextBoxSize size = SizeOfTextBox(e, *box);
        frame.WidthPt = size.WidthPt;
        frame.HeightPt = size.HeightPt;
      }
      std::optional<std::string_view> transform = e.AttributeValue(odt_ns::kDraw, "transform");
      frame.Transform = WordAffine::Translate(Points(e.AttributeValue(odt_ns::kSvg, "x")),
                                              Points(e.AttributeValue(odt_ns::kSvg, "y")))
                            .Then(OdtShapeBuilder::Transform(transform));
      frames.push_back(frame);
      continue;
    }
    if (open.Depth > OdtShapeBuilder::kMaxGroupDepth) continue;
    const std::size_t mark = stack.size();
    for (const WordXmlElement& child : e.Elements())
      if (child.Is(odt_ns::kDraw, "g") || child.Is(odt_ns::kDraw, "a") || child.Is(odt_ns::kDraw, "frame"))
        stack.push_back({&child, open.Depth + 1});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return frames;
}

void OdtBlockHtmlRenderer::AppendGroupFrame(const GroupFrame& frame, const WordAffine& shift, std::string& html) {
  const WordAffine t = frame.Transform.Then(shift);
  html += "<span class=\"word-shape-part\" style=\"position:absolute;display:block;";
  if (t.M11 == 1 && t.M12 == 0 && t.M21 == 0 && t.M22 == 1) {
    html += "left:" + Css(t.OffsetX) + "pt;top:" + Css(t.OffsetY) + "pt;";
  } else {
    html += "left:0;top:0;transform-origin:0 0;transform:" + t.Css() + ";";
  }
  html += "\">";
  // Laid out in place, as a member of a drawing area is.
  const WordXmlElement* saved = std::exchange(area_element_, frame.Element);
  struct Restore {
    const WordXmlElement*& element;
    const WordXmlElement* saved;
    ~Restore() { element = saved; }
  } restore{area_element_, saved};
  AppendFrame(*frame.Element, html);
  html += "</span>";
}

void OdtBlockHtmlRenderer::AppendShape(const WordXmlElement& element, std::vector<OdtDrawnShape> drawn,
                                       std::string& html) {
  const std::vector<GroupFrame> frames = GroupFrames(element);
  if (drawn.empty() && frames.empty()) return;
  const std::optional<WordRect> bounds = DrawnBounds(drawn, frames);
  if (!bounds) return;
  const double min_x = bounds->LeftPt, min_y = bounds->TopPt, width = bounds->WidthPt, height = bounds->HeightPt;

  const WordAffine shift = WordAffine::Translate(-min_x, -min_y);
  std::vector<std::optional<std::string>> auto_grow(drawn.size());
  bool marked = false;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    OdtDrawnShape& d = drawn[i];
    d.Shape.Transform = d.Shape.Transform.value_or(WordAffine{}).Then(shift);
    d.Transform = d.Transform.Then(shift);
    d.TextTransform = d.TextTransform.Then(shift);
    for (OdtDrawnPart& part : d.Parts) part.Shape.Transform = part.Shape.Transform.value_or(WordAffine{}).Then(shift);
    if (d.Geometry && d.Geometry->TextPath && d.HasText) ApplyFontwork(d);
    auto_grow[i] = AutoGrowAttributes(d, i);
    marked = marked || auto_grow[i] || d.HasMeasureLabel;
  }
  if (marked) {
    // The page script reads each shape's own box and the drawing's to resize grown shapes.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      std::string attributes;
      AppendAttribute(attributes, "data-shape-box", Css(drawn[i].Shape.WidthPt) + " " + Css(drawn[i].Shape.HeightPt));
      if (auto_grow[i]) AppendAttribute(attributes, "data-autogrow-id", std::to_string(i));
      drawn[i].Shape.GroupAttributes = std::move(attributes);
    }
  }

  std::vector<std::vector<WordPoint>> outlines;
  for (const OdtDrawnShape& d : drawn) {
    if (!d.Shape.Paths) continue;
    for (const WordShapePath& path : *d.Shape.Paths) {
      for (const WordShapeSubpath& subpath : path.Subpaths) {
        std::vector<WordPoint> points = OdtShapeStyle::Flatten(subpath);
        for (WordPoint& p : points) p = d.Shape.Transform->Apply(p);
        outlines.push_back(std::move(points));
      }
    }
  }
  const WordPictureLayout layout =
      WithContour(element, Placement(element, width, height, min_x, min_y), width, height, outlines);
  const std::size_t start = html.size();
  WordShapeHtml::OpenFrame(html, layout, false, std::nullopt);
  if (marked) {
    // Behind `<span class="word-shape"`, before the style.
    std::string page;
    AppendAttribute(page, "data-shape-page", Css(width) + " " + Css(height));
    html.insert(start + 24, page);
  }
  std::vector<WordShape> mains;
  mains.reserve(drawn.size());
  for (const OdtDrawnShape& d : drawn) mains.push_back(d.Shape);
  if (!mains.empty()) WordShapeHtml::AppendGeometry(html, mains, width, height, false);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    OdtDrawnShape& d = drawn[i];
    if (d.HasMeasureLabel) {
      AppendMeasureOverlay(d, shift, width, height, html);
    } else if (d.HasText && !(d.Geometry && d.Geometry->TextPath)) {
      AppendShapeText(d, html, auto_grow[i]);
    }
  }
  for (const GroupFrame& frame : frames) AppendGroupFrame(frame, shift, html);
  html += "</span>";
}

void OdtBlockHtmlRenderer::AppendMeasureOverlay(OdtDrawnShape& d, const WordAffine& shift, double width,
                                                double height, std::string& html) {
  const WordAffine m = d.Parts.empty() ? shift : d.Parts.front().Shape.Transform.value_or(shift);
  // The class and attributes are read by the viewer page's script.
  html += "<span class=\"fast-doc-view-measure\"";
  AppendAttribute(html, "data-measure", d.MeasureData.value_or(""));
  AppendAttribute(html, "data-measure-matrix", Matrix(m));
  AppendAttribute(html, "data-measure-markers", MarkerData(d.StartMarker) + "|" + MarkerData(d.EndMarker));
  html += " style=\"position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none\">";
  if (!d.Parts.empty()) {
    std::vector<WordShape> parts;
    parts.reserve(d.Parts.size());
    for (const OdtDrawnPart& part : d.Parts) parts.push_back(part.Shape);
    WordShapeHtml::AppendGeometry(html, parts, width, height, false);
  }
  const WordPoint label = m.Apply(d.MeasureLabelX, d.MeasureLabelY);
  html += "<span class=\"word-shape-text\" style=\"position:absolute;left:" + Css(label.X) + "pt;top:" +
          Css(label.Y) + "pt;white-space:nowrap;pointer-events:auto;transform:translate(-50%,-50%) rotate(" +
          Css(d.MeasureLabelAngle) + "deg);\">";
  WordHtmlText::AppendEncoded(html, d.MeasureLabel.value_or(""));
  html += "</span></span>";
}

std::optional<std::string> OdtBlockHtmlRenderer::AutoGrowAttributes(const OdtDrawnShape& d, std::size_t index) const {
  if (d.Element == nullptr || !d.Element->Is(odt_ns::kDraw, "custom-shape") || !d.HasText) return std::nullopt;
  if (d.Geometry && d.Geometry->TextPath) return std::nullopt;
  const std::optional<std::string> grows = d.Style.Get("draw:auto-grow-height");
  if (grows && *grows != "true") return std::nullopt;
  const std::optional<std::string> fit = d.Style.Get("draw:fit-to-size");
  if (fit == "true" || fit == "all") return std::nullopt;
  const std::optional<std::string> mode = d.Style.Get("style:writing-mode");
  const bool vertical = mode == "tb-rl" || mode == "tb";
  const bool no_wrap = d.Style.Get("fo:wrap-option") == "no-wrap";
  const auto padding = [&](std::string_view side) {
    if (const auto own = OdtShapeStyle::Length(d.Style.Get("fo:padding-" + std::string(side)))) return *own;
    return OdtShapeStyle::Length(d.Style.Get("fo:padding")).value_or(0);
  };
  const auto minimum = [&](std::string_view name) {
    const std::optional<std::string> value = d.Style.Get(name);
    if (!value || value->find('%') != std::string::npos) return 0.0;
    return OdtShapeStyle::Length(*value).value_or(0);
  };
  std::string out;
  AppendAttribute(out, "data-autogrow-id", std::to_string(index));
  AppendAttribute(out, "data-autogrow",
                  std::string(vertical || no_wrap ? "w" : "") + std::string(!vertical || no_wrap ? "h" : ""));
  AppendAttribute(out, "data-autogrow-text",
                  Numbers({d.TextArea.LeftPt, d.TextArea.TopPt, d.TextArea.WidthPt, d.TextArea.HeightPt}));
  AppendAttribute(out, "data-autogrow-shape", Numbers({d.Shape.WidthPt, d.Shape.HeightPt}));
  AppendAttribute(out, "data-autogrow-pad",
                  Numbers({padding("left"), padding("top"), padding("right"), padding("bottom")}));
  AppendAttribute(out, "data-autogrow-min", Numbers({minimum("fo:min-width"), minimum("fo:min-height")}));
  AppendAttribute(out, "data-autogrow-align",
                  d.Style.Get("draw:textarea-vertical-align").value_or("top") + " " +
                      d.Style.Get("draw:textarea-horizontal-align").value_or("justify"));
  AppendAttribute(out, "data-autogrow-matrix", Matrix(d.Transform));
  AppendAttribute(out, "data-autogrow-mirror",
                  std::string(d.Geometry && d.Geometry->MirrorHorizontal ? "1" : "0") + " " +
                      (d.Geometry && d.Geometry->MirrorVertical ? "1" : "0"));
  AppendAttribute(out, "data-autogrow-turn", Numbers({std::atan2(d.Transform.M12, d.Transform.M11)}));
  AppendAttribute(out, "data-autogrow-text-rotate", Numbers({d.Geometry ? d.Geometry->TextRotateAngle : 0.0}));
  return out;
}

WordRunFormatting OdtBlockHtmlRenderer::GraphicTextFormatting(std::optional<std::string_view> style) {
  WordRunFormatting run = Resolve(std::nullopt).Formatting.MarkFormatting;
  if (!style) return run;
  for (const WordXmlElement* e : cascade_.Chain("graphic", style, true)) {
    if (const WordXmlElement* t = e->FirstElement(odt_ns::kStyle, "text-properties"))
      OdtStyleFormatting::ApplyTextProperties(cascade_, *t, run);
  }
  return run;
}

void OdtBlockHtmlRenderer::AppendShapeText(const OdtDrawnShape& d, std::string& html,
                                           const std::optional<std::string>& auto_grow) {
  const double w = d.TextArea.WidthPt, h = d.TextArea.HeightPt;
  WordAffine t = WordAffine::Translate(d.TextArea.LeftPt, d.TextArea.TopPt).Then(d.TextTransform);
  if (d.Geometry && d.Geometry->TextRotateAngle != 0) {
    // About the text area's centre, counter-clockwise on the page for a positive angle.
    t = WordAffine::Translate(-w / 2, -h / 2)
            .Then(WordAffine::Rotate(-d.Geometry->TextRotateAngle * std::numbers::pi / 180))
            .Then(WordAffine::Translate(w / 2, h / 2))
            .Then(t);
  }
  const std::optional<std::string> vertical_align = d.Style.Get("draw:textarea-vertical-align");
  const std::optional<std::string> horizontal_align = d.Style.Get("draw:textarea-horizontal-align");
  const std::string_view justify = vertical_align == "middle"    ? "center"
                                   : vertical_align == "bottom"  ? "flex-end"
                                   : vertical_align == "justify" ? "space-between"
                                                                 : "flex-start";
  const std::string_view items = horizontal_align == "left"     ? "flex-start"
                                 : horizontal_align == "center" ? "center"
                                 : horizontal_align == "right"  ? "flex-end"
                                                                : "stretch";
  const auto padding = [&](std::string_view side) {
    if (const auto own = OdtShapeStyle::Length(d.Style.Get("fo:padding-" + std::string(side)))) return *own;
    return OdtShapeStyle::Length(d.Style.Get("fo:padding")).value_or(0);
  };
  std::string css =
      "position:absolute;left:0;top:0;box-sizing:border-box;margin:0;border:0;overflow:visible;display:flex;"
      "flex-direction:column;max-width:none;";
  css += "width:" + Css(std::max(w, 0.0)) + "pt;height:" + Css(std::max(h, 0.0)) + "pt;";
  css += "padding:" + Css(padding("top")) + "pt " + Css(padding("right")) + "pt " + Css(padding("bottom")) + "pt " +
         Css(padding("left")) + "pt;";
  css += "justify-content:" + std::string(justify) + ";align-items:" + std::string(items) + ";";
  if (!t.IsIdentity()) css += "transform-origin:0 0;transform:" + t.Css() + ";";
  const std::optional<std::string> mode = d.Style.Get("style:writing-mode");
  if (mode == "tb-rl" || mode == "tb") css += "writing-mode:vertical-rl;";
  if (d.Style.Get("fo:wrap-option") == "no-wrap") css += "white-space:nowrap;";
  const WordRunFormatting& base = Resolve(std::nullopt).Formatting.MarkFormatting;
  css += GraphicTextFormatting(d.Element->AttributeValue(odt_ns::kDraw, "style-name"))
             .ToCss(&base, WordRunFormatting::kAllDecorations, &cascade_.GenericFonts());
  html += "<span class=\"text-box word-shape-text\"";
  if (auto_grow) html += *auto_grow;
  AppendAttribute(html, "style", css);
  html += "><span style=\"display:block;";
  if (items != "stretch") html += "width:fit-content;max-width:100%;";
  html += "\">";
  AppendOwnParagraphs(*d.Element, html);
  html += "</span></span>";
}

void OdtBlockHtmlRenderer::ApplyFontwork(OdtDrawnShape& d) {
  std::string text;
  std::optional<std::string> font;
  bool first = true;
  for (const WordXmlElement& e : d.Element->Descendants()) {
    if (!IsText(e, "p") && !IsText(e, "h")) continue;
    if (!first) text += '\n';
    first = false;
    text += PlainText(e);
    if (font) continue;
    WordRunFormatting run = Resolve(e.AttributeValue(odt_ns::kText, "style-name")).Formatting.MarkFormatting;
    for (const WordXmlElement& span : e.Descendants()) {
      if (!IsText(span, "span")) continue;
      if (const auto name = span.AttributeValue(odt_ns::kText, "style-name"))
        run = OdtStyleFormatting::ResolveSpan(cascade_, run, name);
      break;
    }
    font = run.FontName;
  }
  if (!font) font = GraphicTextFormatting(d.Element->AttributeValue(odt_ns::kDraw, "style-name")).FontName;
  const std::optional<std::string> fit = d.Style.Get("draw:fit-to-size");
  const std::optional<std::string> horizontal = d.Style.Get("draw:textarea-horizontal-align");
  const std::int32_t align = fit == "true" || fit == "all" || fit == "shape" ? 0
                             : horizontal == "center"                        ? 1
                             : horizontal == "right"                         ? 3
                                                                             : 2;
  WordShape& shape = d.Shape;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> paint;
  if (shape.FillPainter) paint = shape.FillPainter(0);
  const std::optional<std::string> stroke = shape.LineColor;
  const double stroke_width = shape.LineWidthPt;
  WordOfficeArtFontwork::Apply(shape, text, font.value_or(""), align);
  if (paint) {
    shape.Definitions = paint->first;
    shape.TextFill = paint->second;
  } else if (!shape.FillColor && !shape.FillPictureId) {
    shape.TextFill = "none";  // hollow letters
  }
  shape.FillPainter = nullptr;
  if (stroke) {
    shape.TextStroke = stroke;
    shape.TextStrokeWidthPt = stroke_width;
  }
}

std::string OdtBlockHtmlRenderer::MarkerData(const std::optional<WordLineEndMarker>& marker) {
  if (!marker) return {};
  std::string out = WordNumberText::Fixed(marker->Width, 4) + " " + WordNumberText::Fixed(marker->Consumed, 4) + ";";
  const auto polygon = [&](const std::vector<WordPoint>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) out += ' ';
      out += WordNumberText::Fixed(points[i].X, 4) + "," + WordNumberText::Fixed(points[i].Y, 4);
    }
  };
  polygon(marker->Points);
  if (marker->MorePolygons) {
    for (const auto& more : *marker->MorePolygons) {
      out += ';';
      polygon(more);
    }
  }
  return out;
}

std::string OdtBlockHtmlRenderer::Matrix(const WordAffine& m) {
  return Numbers({m.M11, m.M12, m.M21, m.M22, m.OffsetX, m.OffsetY});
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
      if (const auto start =
              OdtInvariantNumber::ParseSaturatedInt32(child.AttributeValue(odt_ns::kText, "start-value"))) {
        counters[level] = *start;
      } else if (counters[level] == kUncounted) {
        counters[level] = start_of(level);
      } else {
        counters[level] = OdtListStyle::NextCount(counters[level]);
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
          // An item's own list style labels it.
          const OdtListStyle* labelling = style;
          if (const auto over = child.AttributeValue(odt_ns::kText, "style-override")) {
            if (const OdtListStyle* found = cascade_.ListStyle(*over)) labelling = found;
          }
          if (labelling != nullptr) {
            std::array<std::int32_t, 10> shown{};
            for (std::size_t k = 0; k < shown.size(); ++k) shown[k] = counters[k] == kUncounted ? 0 : counters[k];
            list_label_ = labelling->FormatLabel(level, shown);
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

void OdtBlockHtmlRenderer::WrapInSectionBackground(std::string& html, std::string_view color) {
  std::string open;
  WordHtmlText::AppendOpenTag(open, "div",
                              "background-color:" + WordHtmlColor::Css(color) + ";display:flow-root;",
                              "section-background", std::nullopt, std::nullopt);
  html.insert(0, open);
  html += "</div>";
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

bool OdtBlockHtmlRenderer::BinaryPictureFormatIsShown(const WordXmlElement& binaryData) {
  // The first 16 base64 characters are 12 bytes, enough for every signature the viewer knows.
  std::string start;
  for (const char c : binaryData.Value()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
        c == '=')
      start += c;
    if (start.size() == 16) break;
  }
  const auto bytes = DecodeBase64LikeLibreOffice(start);
  return bytes && !WordPictureHtml::ExtensionOf(*bytes).empty();
}

double OdtBlockHtmlRenderer::Points(std::optional<std::string_view> text) {
  const auto twips = OdtStyleCascade::Twips(text);
  return twips ? *twips / 20.0 : 0;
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
