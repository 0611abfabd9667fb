/*
 * Renders a block of WordprocessingML, or the blocks of a note, to HTML. Work is split into steps
 * kept on an explicit stack: a step writes some output, hands back a child to run first, and is
 * resumed when that child ends. Render and RenderNote set up the shared members (output, labels,
 * fields, link targets), run the root step and clear up afterwards. Block steps publish each
 * block's neighbours in block_context_, and the paragraph step takes them from there. Because the
 * members are shared, a step that changes them for its content saves the old values and puts them
 * back when it closes.
 */
#include "viewer/docx_html/docx_block_html_renderer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/errors.h"
#include "viewer/core/word_xml_reader.h"
#include "viewer/core/word_number_text.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/docx_html/docx_xml_fragment.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/links/word_link_tags.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

// Local names that show something in a paragraph.
bool IsVisibleLocalName(std::string_view local) {
  // Matched by local name alone, whatever the namespace of the element.
  static constexpr std::array<std::string_view, 12> kVisible = {
      "t",    "br",     "cr",      "sym", "tab", "pict", "ptab", "object", "drawing", "noBreakHyphen",
      "endnoteReference", "footnoteReference"};
  for (const std::string_view v : kVisible) {
    if (local == v) return true;
  }
  return false;
}

// "<w:pPr ..." -> "w"; "" without a prefix.
std::string_view PrefixOf(std::string_view xml) {
  std::size_t at = 0;
  while (at < xml.size() && xml[at] != '<') ++at;
  const std::size_t start = at + 1;
  for (std::size_t i = start; i < xml.size(); ++i) {
    const char c = xml[i];
    if (c == ':') return xml.substr(start, i - start);
    // The element name ends here without a colon; going on would take a colon from an attribute
    // such as "w:val" for the element's prefix.
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n') break;
  }
  return {};
}

}  // namespace

// ---- Step frames: blocks and paragraphs ----

class DocxBlockHtmlRenderer::BlocksStep final : public DocxBlockHtmlRenderer::Step {
 public:
  // With container set, the list is the full content of its holder, and its edge blocks are marked
  // First and Last; otherwise neither mark is given.
  BlocksStep(DocxBlockHtmlRenderer& r, std::vector<const WordXmlElement*> blocks, bool container)
      : Step(r), blocks_(std::move(blocks)), container_(container) {}

  std::unique_ptr<Step> Resume() override {
    // A child step has just ended, so the context that was current before it is put back before
    // the next block replaces it.
    if (yielded_) {
      r_.block_context_ = std::move(saved_);
      yielded_ = false;
    }
    const std::size_t n = blocks_.size();
    while (i_ < n) {
      const WordXmlElement* e = blocks_[i_];
      const WordXmlElement* next = i_ + 1 < n && IsW(blocks_[i_ + 1], "p") ? blocks_[i_ + 1] : nullptr;
      // A paragraph that runs on into the next is held back and drawn with it. This needs a next
      // paragraph, so the last block is never held back and nothing is left in pending_ at the
      // end.
      if (IsW(e, "p") && next != nullptr && JoinsNextParagraph(*e, *next)) {
        pending_.push_back(e);
        ++i_;
        continue;
      }
      // The group starts at its first joined paragraph. With blocks A, B, C where A joins B, B is
      // reached at index 1 with one pending, so start is 0: there is no Previous, and First can
      // still hold.
      const std::size_t start = i_ - pending_.size();
      saved_ = std::move(r_.block_context_);
      DocxBlockContext context;
      context.Previous = start > 0 && IsW(blocks_[start - 1], "p") ? blocks_[start - 1] : nullptr;
      context.Next = next;
      context.Joined = std::move(pending_);
      context.First = container_ && start == 0;
      context.Last = container_ && i_ == n - 1;
      pending_.clear();
      r_.block_context_ = std::move(context);
      // Advanced before yielding, so that the next Resume goes on with the following block instead
      // of drawing this one again.
      ++i_;
      if (std::unique_ptr<Step> step = r_.BlockProducer(*e)) {
        yielded_ = true;
        return step;
      }
      // The block has no step and draws nothing, so the context goes back at once and the loop
      // moves on.
      r_.block_context_ = std::move(saved_);
    }
    return nullptr;
  }

 private:
  std::vector<const WordXmlElement*> blocks_;
  bool container_;
  std::size_t i_ = 0;
  std::vector<const WordXmlElement*> pending_;
  DocxBlockContext saved_;
  bool yielded_ = false;
};

class DocxBlockHtmlRenderer::ParagraphStep final : public DocxBlockHtmlRenderer::Step {
 public:
  // Keeps a reference to the paragraph, whose tree must stay alive until the step has closed.
  ParagraphStep(DocxBlockHtmlRenderer& r, const WordXmlElement& paragraph) : Step(r), p_(paragraph) {}

  // The first call writes the opening tag and then, like the later ones, hands out one container;
  // when none is left the paragraph is closed. An empty paragraph still counts as one container.
  std::unique_ptr<Step> Resume() override {
    if (!opened_) {
      Open();
      opened_ = true;
    }
    // The inline step of the drop cap has ended, so its floating span is closed before the next
    // container starts.
    if (in_drop_cap_) {
      Out() += "</span>";
      in_drop_cap_ = false;
    }
    if (next_ < containers_.size()) {
      const WordXmlElement& container = *containers_[next_++];
      // next_ has already moved on, so this holds for joined paragraphs only: the paragraph itself
      // is the last container and gets no drop cap span of its own.
      if (next_ < containers_.size() && IsDropCap(container)) {
        WordHtmlText::AppendOpenTag(Out(), "span", r_.DropCapCss(container, formatting_.RightToLeft), "drop-cap",
                                    std::nullopt, std::nullopt);
        in_drop_cap_ = true;
      }
      // Joined runs are drawn with the formatting of this paragraph's mark, not with that of the
      // paragraph they came from.
      return r_.InlineProducer(container, formatting_.MarkFormatting);
    }
    Close();
    return nullptr;
  }

 private:
  void Open() {
    std::string& out = Out();
    const DocxCompatibilitySettings& compat = r_.styles_.Compatibility();
    pPr_ = ChildW(&p_, "pPr");
    // A label handed to Render goes first; without one, the label placed on this very element by
    // PlaceInnerLabels is taken.
    const DocxListLabel* pending = r_.pending_list_label_;
    if (pending == nullptr) {
      if (const auto inner = r_.inner_label_of_.find(&p_); inner != r_.inner_label_of_.end()) pending = inner->second;
    }
    const WordXmlElement* level_pPr = pending ? r_.LevelParagraphProperties(pending->LevelParagraphXml) : nullptr;
    formatting_ = r_.ResolveParagraph(p_, level_pPr);
    // Taken out and left empty, so that content nested in this paragraph does not mistake these
    // neighbours for its own.
    DocxBlockContext context = std::move(r_.block_context_);
    r_.block_context_ = DocxBlockContext{};
    if (formatting_.MarkFormatting.Hidden) {
      // The cascade's toggle rules hold for the paragraph as for its runs: a style that hides it hides what
      // turns hiding on again no more. It is hidden only when neither its mark nor any run shows; its runs
      // still resolve their own hiding from the layers.
      std::vector<const WordXmlElement*> containers = context.Joined;
      containers.push_back(&p_);
      if (!r_.styles_.ResolveRun(formatting_.MarkFormatting, ChildW(pPr_, "rPr")).Hidden ||
          r_.ShowsInlineContent(containers, formatting_.MarkFormatting)) {
        formatting_.MarkFormatting.Hidden = false;
      }
    }
    r_.ResolveAutoSpacing(formatting_, context);
    // From compatibility mode 15 on, and only if the document declares a mode, space before is
    // dropped when the paragraph opens with a page or column break.
    if (compat.DeclaresCompatibilityMode() && compat.CompatibilityMode() > 14 && StartsWithPageOrColumnBreak(p_)) {
      formatting_.SpaceBeforeTwips = 0;
    }
    saved_trim_ = r_.trim_trailing_spaces_;
    r_.trim_trailing_spaces_ =
        r_.table_cell_depth_ > 0 && compat.DeclaresCompatibilityMode() && compat.CompatibilityMode() < 15;
    // A paragraph without a key joins nothing. With one, a missing neighbour yields no key and so
    // compares unequal, which keeps the outer edges of the group.
    if (const std::optional<std::string> key = formatting_.BorderGroupKey()) {
      formatting_.JoinsPreviousBorder = r_.BorderGroupKeyOf(context.Previous) == key;
      formatting_.JoinsNextBorder = r_.BorderGroupKeyOf(context.Next) == key;
    }

    const bool in_text_box = r_.text_box_depth_ >= 1;
    // Outline levels count from 0 and headings from 1, so outline 0 gives h1 and outline 5 gives
    // h6. Outline 6 gives 7, which is beyond the HTML headings and falls back to p. Outside 0 to 8
    // the paragraph style decides.
    const std::int32_t level = formatting_.OutlineLevel >= 0 && formatting_.OutlineLevel <= 8
                                   ? formatting_.OutlineLevel + 1
                                   : r_.styles_.HeadingLevelOf(AttrW(ChildW(pPr_, "pStyle"), "val"));
    // A text box is drawn inside another paragraph, and in HTML a p start tag would close the p
    // already open. A span made into a block avoids that.
    if (in_text_box) {
      name_ = "span";
    } else if (level >= 1 && level <= 6) {
      name_ = "h" + std::to_string(level);
    } else {
      name_ = "p";
    }
    std::string css = formatting_.ToCss(r_.previous_style_id_, &r_.styles_.GenericFonts());
    if (in_text_box) css += "display:block;";

    // A label without text is not drawn, though its level's paragraph properties have already
    // shaped the formatting above.
    const DocxListLabel* label = pending != nullptr && !pending->Text.empty() ? pending : nullptr;
    const WordXmlElement* mark_rPr = ChildW(pPr_, "rPr");
    const bool empty_with_mark = mark_rPr != nullptr && !HasVisibleContent(p_);
    WordRunFormatting mark;
    if (label != nullptr || empty_with_mark) mark = r_.styles_.ResolveRun(formatting_.MarkFormatting, mark_rPr);
    // With nothing visible inside, the height of the line comes from the paragraph mark, so its
    // size is written when it differs. A mark of 23 half-points gives 11.5pt.
    if (empty_with_mark) {
      const std::int32_t size = mark.EffectiveFontSizeHalfPoints();
      if (size > 0 && size != formatting_.MarkFormatting.EffectiveFontSizeHalfPoints()) {
        css += "font-size:" + WordNumberText::Fixed(size / 2.0, 1) + "pt;";
      }
    }

    // A paragraph nested in this one, as in a text box, goes through the same members. Each is
    // saved here and put back in Close, so the outer paragraph finds its tab and break state
    // unchanged.
    saved_tab_ = r_.end_aligned_tab_;
    saved_layout_ = std::move(r_.tab_layout_);
    saved_decimal_pending_ = r_.decimal_pending_;
    saved_wrappers_ = r_.open_wrappers_.size();
    r_.end_aligned_tab_ = nullptr;
    r_.tab_layout_ = {};
    r_.decimal_pending_ = false;
    // Text box paragraphs skip the search, so their end-aligned tab stays null and the tab layout
    // stays empty.
    if (!in_text_box) {
      LeaderTab tab = FindEndAlignedLastTab(p_, *formatting_.TabStops, formatting_.StartIndentTwips());
      r_.end_aligned_tab_ = tab.Tab;
      r_.tab_layout_ = std::move(tab.Layout);
    }
    if (r_.end_aligned_tab_ != nullptr) {
      css += WordTabLayout::kParagraphCss;
    } else if (std::ranges::any_of(context.Joined, [](const WordXmlElement* joined) { return IsDropCap(*joined); })) {
      // A drop cap taller than a short paragraph stays within it.
      css += "display:flow-root;";
    }
    saved_justified_ = r_.justified_break_;
    // Set only outside text boxes, without an end-aligned tab, for alignment value 3 and when the
    // compatibility settings do not turn the stretching off. The lines up to the last manual break
    // are then justified to their ends.
    r_.justified_break_ = r_.end_aligned_tab_ == nullptr && !in_text_box && formatting_.HasAlignment &&
                                  formatting_.Alignment == 3 && !compat.DoNotExpandShiftReturn()
                              ? LastManualBreak(p_)
                              : nullptr;

    WordHtmlText::AppendOpenTag(out, name_, css,
                                in_text_box ? std::optional<std::string_view>("text-box-paragraph") : std::nullopt,
                                formatting_.RightToLeft, std::nullopt);
    r_.paragraph_right_to_left_ = formatting_.RightToLeft;
    r_.baseline_shift_points_ = 0;
    // These wrappers open after the paragraph tag and before the label, so the label lies within
    // them. Close ends them while the same members are still set.
    if (r_.end_aligned_tab_ != nullptr) WordTabLayout::OpenBefore(out);
    if (r_.justified_break_ != nullptr) {
      out += "<span class=\"justified-lines\" style=\"display:block;text-align-last:justify\">";
    }
    if (label != nullptr) {
      // Written as the difference from the paragraph mark's formatting. The level's own CSS comes
      // last, so it wins where both set a property.
      const std::string label_css =
          mark.ToCss(&formatting_.MarkFormatting, WordRunFormatting::kAllDecorations, &r_.styles_.GenericFonts()) +
          label->LevelCss;
      WordListLabelHtml::Append(out, label->Text,
                                label_css.empty() ? std::nullopt : std::optional<std::string_view>(label_css),
                                static_cast<int>(label->Suffix), formatting_, compat.DefaultTabStop(),
                                label->Alignment, false);
    }
    // The label belongs to the first paragraph opened; later ones in the same table or content
    // control must not repeat it.
    r_.pending_list_label_ = nullptr;
    // Joined paragraphs come first and this one last, which keeps document order and lets Resume
    // tell a drop cap from the body text.
    containers_ = std::move(context.Joined);
    containers_.push_back(&p_);
    // Worked out from all containers together, since their drawings share one paragraph box in the
    // output.
    saved_area_ = std::exchange(r_.drawing_area_, r_.FloatingArea(containers_));
    saved_stacked_ = std::exchange(r_.stacked_floats_, r_.StackedFloats(containers_));
  }

  void Close() {
    std::string& out = Out();
    // The inner wrappers are closed from this paragraph's own values, so this has to come before
    // the saved ones are put back.
    if (r_.end_aligned_tab_ != nullptr) r_.tab_layout_.Close(out, r_.decimal_pending_);
    // A break that is still set means that the justified span is still open.
    if (r_.justified_break_ != nullptr) out += "</span>";
    r_.justified_break_ = saved_justified_;
    r_.trim_trailing_spaces_ = saved_trim_;
    r_.end_aligned_tab_ = saved_tab_;
    r_.tab_layout_ = std::move(saved_layout_);
    r_.decimal_pending_ = saved_decimal_pending_;
    r_.drawing_area_ = std::move(saved_area_);
    r_.stacked_floats_ = std::move(saved_stacked_);
    // Entries added since Open are dropped; those of an enclosing paragraph lie below the saved
    // size and stay.
    if (r_.open_wrappers_.size() > saved_wrappers_) r_.open_wrappers_.resize(saved_wrappers_);
    out += "</";
    out += name_;
    out += '>';
    // The next paragraph's CSS is built against this style, so it is recorded when the paragraph
    // ends and not when it opens, after any nested paragraphs have set their own.
    r_.previous_style_id_ = formatting_.StyleId;
    // Section properties in a paragraph end the section with it, so the rule follows the closing
    // tag. Inside a text box none is drawn.
    if (ChildW(pPr_, "sectPr") != nullptr && r_.text_box_depth_ == 0) out += "<hr class=\"section-break\">";
  }

  const WordXmlElement& p_;
  const WordXmlElement* pPr_ = nullptr;
  WordParagraphFormatting formatting_;
  std::string name_;
  std::vector<const WordXmlElement*> containers_;
  std::size_t next_ = 0;
  bool opened_ = false;
  bool in_drop_cap_ = false;
  bool saved_trim_ = false;
  const WordXmlElement* saved_tab_ = nullptr;
  WordTabLayout saved_layout_;
  // Saved and restored in step with the drawing area, so that the floats of a nested paragraph do
  // not leak into this one.
  std::vector<const WordXmlElement*> saved_stacked_;
  bool saved_decimal_pending_ = false;
  const WordXmlElement* saved_justified_ = nullptr;
  std::size_t saved_wrappers_ = 0;
  std::shared_ptr<DrawingArea> saved_area_;
};

// ---- The renderer ----

DocxBlockHtmlRenderer::DocxBlockHtmlRenderer(DocxStyleCascade& styles, NoteLabelResolver note_labels,
                                             const TargetMap& document_links, const TargetMap& footnote_links,
                                             const TargetMap& endnote_links, PictureSource pictures)
    : styles_(styles),
      note_labels_(std::move(note_labels)),
      document_links_(document_links),
      footnote_links_(footnote_links),
      endnote_links_(endnote_links),
      picture_source_(std::move(pictures)),
      field_context_(std::make_shared<WordFieldContext>()),
      hyperlink_targets_(&document_links) {}

DocxBlockHtmlRenderer::~DocxBlockHtmlRenderer() = default;

// Depth lives in this vector and not in the call stack, so deeply nested tables or content
// controls cost heap memory. A step is resumed only when it is on top, that is, after its child
// has returned null. If a step throws, the whole stack is destroyed with its saved state, which is
// why ResetNesting runs before each render.
void DocxBlockHtmlRenderer::Run(std::unique_ptr<Step> root) {
  if (!root) return;
  std::vector<std::unique_ptr<Step>> stack;
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    if (std::unique_ptr<Step> child = stack.back()->Resume()) {
      stack.push_back(std::move(child));
    } else {
      stack.pop_back();
    }
  }
}

namespace {

// Points the renderer at the text it fills for the length of one Render or RenderNote.
class OutputScope {
 public:
  OutputScope(std::string*& slot, std::string& out) : slot_(slot) { slot_ = &out; }
  // Runs on an exception too, so the slot does not keep the address of a string that has gone out
  // of scope.
  ~OutputScope() { slot_ = nullptr; }
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  std::string*& slot_;
};

}  // namespace

void DocxBlockHtmlRenderer::ResetNesting() {
  // A block that failed may have left its frames' state behind; each block starts from none.
  open_wrappers_.clear();
  end_aligned_tab_ = nullptr;
  tab_layout_ = {};
  decimal_pending_ = false;
  justified_break_ = nullptr;
  trim_trailing_spaces_ = false;
  text_box_depth_ = 0;
  table_cell_depth_ = 0;
  current_table_style_.reset();
  current_cell_conditions_ = 0;
  // A cell whose rendering failed left its table behind, which went with its step.
  if (field_context_) field_context_->Table = nullptr;
}

// Body blocks ask for sequence counters and notes do not. Both kinds of stack share one field
// context, so what is stored there lasts beyond a single render.
std::unique_ptr<WordFieldStack> DocxBlockHtmlRenderer::NewFieldStack(bool counting) {
  auto stack = std::make_unique<WordFieldStack>(field_context_);
  if (counting) stack->Counters = std::make_shared<WordFieldSequenceCounters>();
  stack->LinkResolver = [](std::string_view instruction) { return WordLinkTags::HyperlinkFieldTag(instruction); };
  return stack;
}

std::string DocxBlockHtmlRenderer::Render(const WordXmlElement& block, const DocxListLabel* label,
                                          std::optional<std::string_view> previous_style_id,
                                          DocxBlockContext context) {
  std::string out;
  out.reserve(1024);
  // Rendered with the next paragraph, which receives its runs as a joined paragraph.
  if (context.JoinedIntoNext) return out;
  const OutputScope scope(out_, out);
  ResetNesting();
  pending_list_label_ = label;
  previous_style_id_ = previous_style_id ? std::optional<std::string>(*previous_style_id) : std::nullopt;
  hyperlink_targets_ = &document_links_;
  part_context_.reset();
  field_stack_ = NewFieldStack(true);
  // Fields still open from earlier blocks go onto the fresh stack first, so that this block may
  // continue or end them. It has to happen before the context is moved away below.
  RestoreFields(context.OpenFields);
  // inner_label_of_ will hold pointers into this vector, so it is filled before the labels are
  // placed and left alone until the render is over.
  inner_labels_ = std::move(context.InnerLabels);
  inner_label_of_.clear();
  if (!inner_labels_.empty()) PlaceInnerLabels(block);
  block_context_ = std::move(context);
  Run(BlockProducer(block));
  block_context_ = DocxBlockContext{};
  inner_label_of_.clear();
  inner_labels_.clear();
  open_hyperlink_tag_.reset();
  pending_list_label_ = nullptr;
  // Dropped with the block, so that nothing gathered from this tree is used for the next one.
  paragraph_end_cache_ = nullptr;
  trailing_texts_.clear();
  return out;
}

std::string DocxBlockHtmlRenderer::RenderNote(const WordXmlElement& note, bool endnote, std::string_view label,
                                              std::vector<std::pair<std::int32_t, DocxListLabel>> labels) {
  std::string out;
  out.reserve(512);
  const OutputScope scope(out_, out);
  ResetNesting();
  block_context_ = DocxBlockContext{};
  pending_list_label_ = nullptr;
  note_label_ = std::string(label);
  previous_style_id_.reset();
  // Relationship ids are local to a part, so the same id may name another target in the body, the
  // footnotes and the endnotes. Links are looked up in the map of the note's own part.
  hyperlink_targets_ = endnote ? &endnote_links_ : &footnote_links_;
  part_context_ = endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote;
  field_stack_ = NewFieldStack(false);
  inner_labels_ = std::move(labels);
  inner_label_of_.clear();
  if (!inner_labels_.empty()) PlaceInnerLabels(note);
  std::vector<const WordXmlElement*> children;
  for (const WordXmlElement& child : note.Elements()) children.push_back(&child);
  // Not a container: the first and last paragraphs of a note keep their automatic spacing.
  Run(BlocksProducer(std::move(children), false));
  inner_labels_.clear();
  inner_label_of_.clear();
  open_hyperlink_tag_.reset();
  note_label_.reset();
  paragraph_end_cache_ = nullptr;
  trailing_texts_.clear();
  return out;
}

void DocxBlockHtmlRenderer::PlaceInnerLabels(const WordXmlElement& block) {
  // The block's paragraphs in document order, as the body scan counts them: those outside text boxes from 0, those
  // in text boxes from -1 down. The fallback of an alternative repeats its choice's text boxes (Word's VML copy),
  // so its text-box paragraphs take the choice's places again, for when the fallback is the one drawn; a fallback
  // without a choice has none.
  std::unordered_map<std::int32_t, const DocxListLabel*> by_place;
  // If a place is listed twice, emplace keeps the first label.
  for (const auto& [place, label] : inner_labels_) by_place.emplace(place, &label);
  std::int32_t place = 0, box_place = 0;
  std::vector<std::int32_t> choice_ends;
  enum class Mark { None, ChoiceEnd, AlternativeEnd };
  struct Item {
    const WordXmlElement* Element = nullptr;  // null for a mark
    Mark Kind = Mark::None;
    bool InBox = false;
    bool BoxCounted = true;
    std::int32_t ChoiceStart = 0;
  };
  std::vector<Item> pending{{&block}};
  while (!pending.empty() && !by_place.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    // The choice has been walked: its end is remembered and the count goes back to its start for
    // the fallback. If two box paragraphs took -3 and -4, the count returns to -2 and the
    // fallback's take -3 and -4 again.
    if (item.Kind == Mark::ChoiceEnd) {
      choice_ends.push_back(box_place);
      box_place = item.ChoiceStart;
      continue;
    }
    if (item.Kind == Mark::AlternativeEnd) {
      // The count goes on from the end of the choice, even when the fallback held more or fewer
      // box paragraphs.
      box_place = choice_ends.back();
      choice_ends.pop_back();
      continue;
    }
    const WordXmlElement* e = item.Element;
    // Nothing below this element is visited, so its paragraphs take no place.
    if (e->LocalName() == "roveDizIzurPicture") continue;
    const bool in_box = item.InBox || e->Is(kW, "txbxContent");
    if (e->Is(kW, "p") && (!in_box || item.BoxCounted)) {
      // A body paragraph holding a box with two paragraphs takes 0, the two take -1 and -2, and
      // the next body paragraph takes 1.
      const std::int32_t at = in_box ? --box_place : place++;
      if (const auto found = by_place.find(at); found != by_place.end()) inner_label_of_[e] = found->second;
    }
    if (e->LocalName() == "AlternateContent" && item.BoxCounted) {
      const WordXmlElement* choice = ChildNamed(*e, "Choice");
      const WordXmlElement* fallback = ChildNamed(*e, "Fallback");
      if (choice != nullptr) {
        // The vector is a stack, so the entries go in backwards: the choice is walked first, then
        // its end mark, the fallback and the closing mark.
        pending.push_back({nullptr, Mark::AlternativeEnd});
        if (fallback != nullptr) pending.push_back({fallback, Mark::None, in_box, true});
        pending.push_back({nullptr, Mark::ChoiceEnd, false, true, box_place});
        pending.push_back({choice, Mark::None, in_box, true});
      } else if (fallback != nullptr) {
        // With BoxCounted off, box paragraphs below take no place, while those outside boxes are
        // still counted.
        pending.push_back({fallback, Mark::None, in_box, false});
      }
      continue;
    }
    const std::size_t mark = pending.size();
    for (const WordXmlElement& child : e->Elements()) pending.push_back({&child, Mark::None, in_box, item.BoxCounted});
    // Children were pushed in document order but are popped from the back; turning them round
    // restores the order that the places depend on.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  }
}

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::BlockProducer(const WordXmlElement& block) {
  if (block.Is(kW, "p")) return std::make_unique<ParagraphStep>(*this, block);
  if (block.Is(kW, "tbl")) return TableProducer(block);
  if (block.Is(kW, "sdt")) {
    if (const WordXmlElement* content = ChildW(&block, "sdtContent")) {
      std::vector<const WordXmlElement*> children;
      for (const WordXmlElement& child : content->Elements()) children.push_back(&child);
      // The control's content is walked as a list of its own, not as a container, so its edge
      // paragraphs are not marked First or Last.
      return BlocksProducer(std::move(children), false);
    }
  }
  // Null tells the caller that the block draws nothing: Run returns at once, and a block list goes
  // on to the next block.
  return nullptr;
}

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::BlocksProducer(
    std::vector<const WordXmlElement*> blocks, bool container) {
  return std::make_unique<BlocksStep>(*this, std::move(blocks), container);
}

// ---- Paragraph rules ----

bool DocxBlockHtmlRenderer::HasDeletedParagraphMark(const WordXmlElement& paragraph) {
  const WordXmlElement* rPr = ChildW(ChildW(&paragraph, "pPr"), "rPr");
  // A mark moved away counts as deleted, since both leave the paragraph without its own end.
  return ChildW(rPr, "del") != nullptr || ChildW(rPr, "moveFrom") != nullptr;
}

bool DocxBlockHtmlRenderer::IsDropCap(const WordXmlElement& paragraph) {
  const std::optional<std::string_view> kind = AttrW(ChildW(ChildW(&paragraph, "pPr"), "framePr"), "dropCap");
  return kind == "drop" || kind == "margin";
}

std::string DocxBlockHtmlRenderer::DropCapCss(const WordXmlElement& drop_cap, bool right_to_left) {
  const WordXmlElement* frame = ChildW(ChildW(&drop_cap, "pPr"), "framePr");
  std::string css = right_to_left ? "float:right;" : "float:left;";
  const WordParagraphFormatting own = ResolveParagraph(drop_cap, nullptr);
  // Only exact spacing is carried over, converted from twips: 240 gives 12.00pt.
  if (own.LineSpacing > 0 && own.LineRuleExact) {
    css += "line-height:" + WordNumberText::Fixed(own.LineSpacing / 20.0, 2) + "pt;";
  }
  // A drop cap "in the margin" stands at the text's start too, as the office suite draws it: a page of the viewer
  // may have no margin to hold it.
  const std::optional<std::int32_t> space = DocxAttributeRules::TwipsMeasure(frame, "hSpace");
  // The gap is capped at 31680 twips, or 1584pt. The inline end side follows the text direction,
  // so one property serves both floats: 180 twips give 9.00pt.
  if (space && *space > 0) css += "margin-inline-end:" + WordNumberText::Fixed(std::min(*space, 31680) / 20.0, 2) + "pt;";
  return css;
}

WordParagraphFormatting DocxBlockHtmlRenderer::ResolveParagraph(const WordXmlElement& paragraph,
                                                                const WordXmlElement* level_pPr) {
  const WordXmlElement* pPr = ChildW(&paragraph, "pPr");
  const std::optional<std::string_view> style_id = AttrW(ChildW(pPr, "pStyle"), "val");
  // The current table style and cell conditions take part, so a neighbour resolved for comparison
  // gets the same table formatting as the paragraph being drawn.
  return styles_.ResolveParagraph(style_id, pPr, current_table_style_, current_cell_conditions_, level_pPr);
}

void DocxBlockHtmlRenderer::ResolveAutoSpacing(WordParagraphFormatting& formatting, const DocxBlockContext& context) {
  if (!formatting.SpaceBeforeAuto && !formatting.SpaceAfterAuto) return;
  const bool html_mode = !styles_.Compatibility().DoNotUseHtmlParagraphAutoSpacing();
  // In twips: 14pt in HTML mode, 5pt otherwise.
  const std::int32_t auto_twips = html_mode ? 280 : 100;
  if (formatting.SpaceBeforeAuto) {
    // Automatic space vanishes between items of one list in both modes, but at the edge of a
    // container only in HTML mode.
    formatting.SpaceBeforeTwips =
        (html_mode && context.First) || IsSameList(formatting, context.Previous) ? 0 : auto_twips;
  }
  if (formatting.SpaceAfterAuto) {
    formatting.SpaceAfterTwips = (html_mode && context.Last) || IsSameList(formatting, context.Next) ? 0 : auto_twips;
  }
}

bool DocxBlockHtmlRenderer::IsSameList(const WordParagraphFormatting& formatting, const WordXmlElement* other) {
  // Ids below 1 stand for no list here, so two unnumbered paragraphs are not taken for neighbours
  // in one.
  if (formatting.NumberingId < 1 || other == nullptr) return false;
  return ResolveParagraph(*other, nullptr).NumberingId == formatting.NumberingId;
}

std::optional<std::string> DocxBlockHtmlRenderer::BorderGroupKeyOf(const WordXmlElement* paragraph) {
  if (paragraph == nullptr) return std::nullopt;
  return ResolveParagraph(*paragraph, nullptr).BorderGroupKey();
}

const WordXmlElement* DocxBlockHtmlRenderer::LevelParagraphProperties(const std::string& xml) {
  if (xml.empty()) return nullptr;
  auto found = level_paragraph_cache_.find(xml);
  if (found == level_paragraph_cache_.end()) {
    // The level's XML names the main namespace by its prefix without declaring it.
    const std::string_view prefix = PrefixOf(xml);
    // The wrapper declares the prefix found: "<w:pPr" leads to a root with xmlns:w, and XML
    // without a prefix to a default namespace.
    const std::string root = prefix.empty() ? "<level xmlns=\"" + std::string(kW) + "\">"
                                            : "<level xmlns:" + std::string(prefix) + "=\"" + std::string(kW) + "\">";
    std::optional<WordXmlDocument> parsed;
    try {
      parsed = DocxXmlFragment::Parse(root, "level",
                                      std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()),
                                      "Numbering level");
    } catch (const base::InvalidDataError&) {
    } catch (const base::XmlError&) {
    }
    // A failed parse is stored as an empty entry, so bad XML is tried once and then gives null
    // from the cache. A good entry owns the tree that the returned pointer leads into.
    found = level_paragraph_cache_.emplace(xml, std::move(parsed)).first;
  }
  return found->second ? found->second->Root() : nullptr;
}

bool DocxBlockHtmlRenderer::StartsWithPageOrColumnBreak(const WordXmlElement& paragraph) {
  for (const WordXmlElement& e : paragraph.Descendants()) {
    const std::string_view local = e.LocalName();
    if (local == "br") {
      const std::optional<std::string_view> type = e.AttributeValue(kW, "type");
      // The first break decides: a plain line break answers false, even if a page break comes
      // later.
      return type == "page" || type == "column";
    }
    if (IsVisibleLocalName(local)) return false;
  }
  return false;
}

bool DocxBlockHtmlRenderer::HasVisibleContent(const WordXmlElement& paragraph) {
  for (const WordXmlElement& e : paragraph.Descendants()) {
    if (IsVisibleLocalName(e.LocalName())) return true;
  }
  return false;
}

std::string DocxBlockHtmlRenderer::RunText(const WordXmlElement& text) {
  std::string value = text.Value();
  if (text.AttributeValue(WordXmlReader::kXmlNamespace, "space") == "preserve") return value;
  // The end is trimmed first and bounds the search from the start, so text of nothing but white
  // space leaves both at 0 and gives an empty string.
  std::size_t end = value.size();
  while (end > 0 && IsXmlSpace(value[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && IsXmlSpace(value[start])) ++start;
  // Cut at the end before the front is erased, since end counts from the untrimmed start.
  value.resize(end);
  value.erase(0, start);
  return value;
}

std::string DocxBlockHtmlRenderer::PlainText(const WordXmlElement& element) {
  std::string text;
  for (const WordXmlElement& e : element.Descendants()) {
    if (e.Is(kW, "t")) {
      text += RunText(e);
    } else if (e.Is(kW, "tab")) {
      // A tab keeps the words around it apart; at either end of the text it is trimmed off again.
      text += ' ';
    }
  }
  return std::string(field_text::Trim(text));
}

const WordXmlElement* DocxBlockHtmlRenderer::ChosenAlternative(const WordXmlElement& alternate) const {
  const WordXmlElement* choice = ChildNamed(alternate, "Choice");
  const WordXmlElement* fallback = ChildNamed(alternate, "Fallback");
  // The fallback is taken only when both branches exist and the choice cannot be drawn. A choice
  // standing alone is returned undrawable or not, and null means that there is neither.
  if (choice != nullptr && fallback != nullptr && !CanDraw(*choice)) return fallback;
  return choice != nullptr ? choice : fallback;
}

std::optional<std::string> DocxBlockHtmlRenderer::LinkOpenTagOf(const WordXmlElement& hyperlink) const {
  std::optional<std::string> target;
  if (const std::optional<std::string_view> id = hyperlink.AttributeValue(kRelationships, "id");
      id && hyperlink_targets_ != nullptr) {
    if (const auto found = hyperlink_targets_->find(std::string(*id)); found != hyperlink_targets_->end()) {
      target = found->second;
    }
  }
  if (const std::optional<std::string_view> anchor = hyperlink.AttributeValue(kW, "anchor");
      anchor && !anchor->empty()) {
    // The anchor is added to a target found by id or stands alone: "page.htm" with anchor "top"
    // gives "page.htm#top", and without a known id the result is "#top".
    target = target.value_or("") + "#" + std::string(*anchor);
  }
  return WordLinkTags::LinkTag(target, hyperlink.AttributeValue(kW, "tooltip"));
}

}  // namespace orv::viewer
