// The inline content of a paragraph: inline children, runs and their children, text, symbols, note references
// and fields met in runs.
#include <algorithm>
#include <array>

#include "base/utf.h"
#include "base/utf_append.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_block_html_steps.h"
#include "viewer/docx_html/docx_math_text.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"
#include "viewer/links/word_link_tags.h"

namespace orv::viewer {

using namespace docx_render;

namespace {

// Wrappers whose children are shown as if they stood directly in the paragraph. Adding a name here
// changes both the rendering and ShowsInlineContent, which share this test.
bool IsTransparentInline(std::string_view local) {
  static constexpr std::array<std::string_view, 6> kTransparent = {"ins", "moveTo", "smartTag",
                                                                   "customXml", "dir", "bdo"};
  for (const std::string_view t : kTransparent) {
    if (local == t) return true;
  }
  return false;
}

// The code point that ends the text and where it starts; -1 for an invalid sequence.
std::int32_t LastCodePoint(std::string_view text, std::size_t& start) {
  start = text.size();
  if (start == 0) return -1;
  --start;
  std::size_t steps = 0;
  // A UTF-8 sequence has at most three continuation bytes, so the walk back stops after three.
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  std::size_t at = start;
  const std::int32_t cp = base::DecodeUtf8(text, at);
  // The sequence found must end exactly at the end of the text. For "a" followed by a stray 0x80,
  // decoding from "a" stops one byte short, so only the last byte is reported, as invalid.
  if (at != text.size()) {
    start = text.size() - 1;
    return -1;
  }
  return cp;
}

// The sign is checked first, since -1 for an invalid sequence would turn into a huge code point in
// the cast.
bool IsWhiteSpaceCode(std::int32_t cp) { return cp >= 0 && field_text::IsWhiteSpace(static_cast<char32_t>(cp)); }

// The end of the text once the trailing code points that match are taken off.
template <class Match>
std::size_t EndWithout(std::string_view text, Match&& match) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = 0;
    const std::int32_t cp = LastCodePoint(text.substr(0, end), start);
    // The matcher also receives -1 for invalid bytes and has to refuse it if they are to stay. For
    // "ab" with two trailing spaces the result is 2.
    if (!match(cp)) break;
    end = start;
  }
  return end;
}

}  // namespace

// ---- Step frames ----

class DocxBlockHtmlRenderer::RunStep final : public DocxBlockHtmlRenderer::Step {
 public:
  RunStep(DocxBlockHtmlRenderer& r, const WordXmlElement& run, const WordRunFormatting& base)
      : Step(r), run_(run), base_(base) {}

  // The first call writes the opening tags and returns the step for the run's children; the
  // second, after those are done, closes what was opened.
  std::unique_ptr<Step> Resume() override {
    if (started_) {
      // The link was opened inside the span, so it closes first. Each closing tag also takes its
      // entry off open_wrappers_, which must match the open elements for CloseWrappers and
      // ReopenWrappers to work.
      if (link_) {
        Out() += "</a>";
        r_.open_wrappers_.pop_back();
      }
      if (span_) {
        Out() += "</span>";
        r_.open_wrappers_.pop_back();
      }
      return nullptr;
    }
    started_ = true;
    formatting_ = r_.styles_.ResolveRun(base_, ChildW(&run_, "rPr"));
    std::string css = CssOf(formatting_);
    if (formatting_.RightToLeft && !r_.paragraph_right_to_left_) css += "unicode-bidi:embed;direction:rtl;";
    // The shift is read once, as the run opens. A field inside this run that moves the baseline
    // therefore affects the next run, not this one.
    css += r_.BaselineShiftCss();
    if (!css.empty()) {
      std::string open;
      WordHtmlText::AppendOpenTag(open, "span", css, std::nullopt, std::nullopt, std::nullopt);
      Out() += open;
      // The complete opening tag is stored, so the same element can be closed in the middle of the
      // run and opened again unchanged.
      r_.open_wrappers_.push_back({std::move(open), "</span>"});
      span_ = true;
    }
    // A hyperlink element takes precedence over a link field. The choice is made before the
    // children run, so a field character inside this run doesn't alter the run's own link.
    const std::optional<std::string> link =
        r_.open_hyperlink_tag_ ? r_.open_hyperlink_tag_ : r_.field_stack_->ActiveLink();
    if (link) {
      Out() += *link;
      r_.open_wrappers_.push_back({*link, "</a>"});
      link_ = true;
    }
    // The children hold a reference to formatting_, so this step has to stay alive until they are
    // finished.
    return r_.RunChildrenProducer(run_, formatting_);
  }

 private:
  // A note reference or note mark is raised by its own element, so its run is not raised a second time.
  std::string CssOf(const WordRunFormatting& formatting) const {
    // A custom mark follows as run text, which keeps the run's raise.
    const bool holds_mark = std::any_of(run_.Elements().begin(), run_.Elements().end(), [](const WordXmlElement& e) {
      if (e.Is(kW, "footnoteRef") || e.Is(kW, "endnoteRef")) return true;
      return (e.Is(kW, "footnoteReference") || e.Is(kW, "endnoteReference")) &&
             !DocxStyleCascade::IsOn(e.AttributeValue(kW, "customMarkFollows").value_or("0"));
    });
    const WordGenericFonts& fonts = r_.styles_.GenericFonts();
    if (!holds_mark || !formatting.Superscript) return formatting.ToCss(&base_, WordRunFormatting::kStrikeOnly, &fonts);
    // Only a copy loses the raise, for the CSS of the span; the children still get the formatting
    // with it.
    WordRunFormatting unraised = formatting;
    unraised.Superscript = false;
    return unraised.ToCss(&base_, WordRunFormatting::kStrikeOnly, &fonts);
  }

  const WordXmlElement& run_;
  const WordRunFormatting& base_;
  WordRunFormatting formatting_;
  bool started_ = false;
  bool span_ = false;
  bool link_ = false;
};

class DocxBlockHtmlRenderer::RubyStep final : public DocxBlockHtmlRenderer::Step {
 public:
  RubyStep(DocxBlockHtmlRenderer& r, const WordXmlElement& ruby, const WordRunFormatting& formatting)
      : Step(r), ruby_(ruby), formatting_(formatting) {}

  // Phase 0 opens the element and renders the base, phase 1 renders the annotation, and the last
  // phase closes the tags. A missing base or annotation falls through to the next phase within the
  // same call.
  std::unique_ptr<Step> Resume() override {
    switch (phase_++) {
      case 0:
        Out() += "<ruby>";
        if (const WordXmlElement* base = ChildW(&ruby_, "rubyBase")) return r_.InlineProducer(*base, formatting_);
        [[fallthrough]];
      case 1:
        // Set explicitly because falling through from phase 0 leaves phase_ at 1, and the next
        // call would then write the annotation a second time.
        phase_ = 2;
        if (const WordXmlElement* text = ChildW(&ruby_, "rt")) {
          has_text_ = true;
          Out() += "<rt>";
          return r_.InlineProducer(*text, formatting_);
        }
        [[fallthrough]];
      default:
        if (has_text_) Out() += "</rt>";
        Out() += "</ruby>";
        return nullptr;
    }
  }

 private:
  const WordXmlElement& ruby_;
  const WordRunFormatting& formatting_;
  int phase_ = 0;
  bool has_text_ = false;
};

class DocxBlockHtmlRenderer::RunChildrenStep final : public DocxBlockHtmlRenderer::Step {
 public:
  RunChildrenStep(DocxBlockHtmlRenderer& r, const WordXmlElement& element, const WordRunFormatting& formatting)
      : Step(r), at_(element.Elements().begin()), end_(element.Elements().end()), formatting_(formatting) {}

  std::unique_ptr<Step> Resume() override {
    std::string& out = Out();
    while (at_ != end_) {
      const WordXmlElement& child = *at_;
      // Moved on before the child is handled, so that after a returned child step the next call
      // continues with the following sibling.
      ++at_;
      const std::string_view local = child.LocalName();
      // Tested before anything is written: text that belongs to a field instruction or a hidden
      // result must not reach the HTML.
      if (IsRoutedToField(child, local)) continue;
      if (local == "t" || local == "delText") {
        r_.AppendRunText(child, formatting_);
      } else if (local == "br") {
        // Compared by address, so just the one break picked out for the paragraph gets this
        // treatment and other breaks stay plain.
        if (&child == r_.justified_break_) {
          r_.AppendJustifiedBreak();
        } else if (child.AttributeValue(kW, "type") == "page") {
          out += "<span class=\"page-break\"></span>";
        } else {
          out += "<br>";
        }
      } else if (local == "cr") {
        if (&child == r_.justified_break_) {
          r_.AppendJustifiedBreak();
        } else {
          out += "<br>";
        }
      } else if (local == "tab" || local == "ptab") {
        if (&child == r_.end_aligned_tab_) {
          // The picked-out tab is drawn as a leader; any other tab is a tab character. That one is
          // underlined unless only words are, as a tab is white space.
          r_.AppendLeaderTab();
        } else if (formatting_.Underline && !formatting_.UnderlineWordsOnly) {
          AppendUnderlineSpan("\t");
        } else {
          out += '\t';
        }
      } else if (local == "sym") {
        const std::string symbol = RenderSymbol(child);
        // RenderSymbol returns finished HTML, or nothing for an unreadable code; the check avoids
        // an empty underlined span.
        if (formatting_.Underline && !symbol.empty()) {
          AppendUnderlineSpan(symbol);
        } else {
          out += symbol;
        }
      } else if (local == "noBreakHyphen") {
        if (formatting_.Underline) {
          AppendUnderlineSpan("\u2011");
        } else {
          out += "\u2011";
        }
      } else if (local == "softHyphen") {
        out += "\u00AD";
      } else if (local == "ruby") {
        return std::make_unique<RubyStep>(r_, child, formatting_);
      } else if (local == "drawing" || local == "pict" || local == "object") {
        if (r_.DrawnInArea(child)) continue;
        return r_.DrawingProducer(child);
      } else if (local == "fldChar") {
        // Takes effect at once, so the remaining children of the same run are already routed by
        // the new field state.
        r_.AppendFieldCharacter(child);
      } else if (local == "instrText") {
        r_.field_stack_->AppendInstruction(child.Value());
      } else if (local == "footnoteReference" || local == "endnoteReference") {
        r_.AppendNoteReference(local == "endnoteReference", child);
      } else if (local == "footnoteRef" || local == "endnoteRef") {
        // Without a label for the current note, the mark writes nothing.
        if (r_.note_label_) {
          out += "<span class=\"note-mark\">";
          WordHtmlText::AppendEncoded(out, *r_.note_label_);
          out += "</span>";
        }
      } else if (local == "AlternateContent") {
        if (const WordXmlElement* chosen = r_.ChosenAlternative(child)) {
          // The chosen branch is walked as if its children stood in this run, with the same
          // formatting.
          return r_.RunChildrenProducer(*chosen, formatting_);
        }
      }
    }
    return nullptr;
  }

 private:
  // Inside an open field, a child that belongs to an instruction is consumed there.
  bool IsRoutedToField(const WordXmlElement& child, std::string_view local) {
    // With no field open everything shows, and the text need not be built.
    if (r_.field_stack_->Fields().empty()) return false;
    // Field characters and instruction text have to reach the stack themselves, and run properties
    // are no content. An AlternateContent is let through so that the children of its chosen branch
    // are routed one by one.
    if (local == "fldChar" || local == "instrText" || local == "rPr" || local == "AlternateContent") return false;
    // Declared outside the branch because the view passed to Route points into it.
    std::string value;
    std::optional<std::string_view> text;
    if (local == "t") {
      value = RunText(child);
      text = value;
    } else if (local == "tab" || local == "ptab") {
      text = "\t";
    }
    // Any answer but Show drops the child here, whether the stack took it as instruction or hides
    // it as a replaced result, as with the old number of a PAGE field.
    return r_.field_stack_->Route(text) != WordFieldRoute::Show;
  }

  // Already HTML: an encoded character or a symbol's span.
  void AppendUnderlineSpan(std::string_view html) {
    WordHtmlText::AppendOpenTag(Out(), "span", formatting_.UnderlineCss(), std::nullopt, std::nullopt, std::nullopt);
    Out() += html;
    Out() += "</span>";
  }

  WordXmlElement::ElementRange::iterator at_, end_;
  const WordRunFormatting& formatting_;
};

class DocxBlockHtmlRenderer::InlineChildrenStep final : public DocxBlockHtmlRenderer::Step {
 public:
  InlineChildrenStep(DocxBlockHtmlRenderer& r, const WordXmlElement& container, const WordRunFormatting& base)
      : Step(r), at_(container.Elements().begin()), end_(container.Elements().end()), base_(base) {}

  std::unique_ptr<Step> Resume() override {
    // The hyperlink entered by the previous call is finished, so the link that was in force around
    // it comes back before the next sibling is rendered.
    if (restore_link_) {
      r_.open_hyperlink_tag_ = std::move(saved_link_);
      restore_link_ = false;
    }
    while (at_ != end_) {
      const WordXmlElement& child = *at_;
      ++at_;
      const std::string_view local = child.LocalName();
      if (local == "r") return std::make_unique<RunStep>(r_, child, base_);
      if (local == "fldSimple") return r_.SimpleFieldProducer(child, base_);
      // The namespace is checked too, so an element of another vocabulary with the same local name
      // isn't taken for a formula.
      if (DocxMathText::IsZone(local) && child.NamespaceUri() == DocxMathText::kNamespace) {
        r_.AppendMath(child);
        continue;
      }
      if (local == "hyperlink") {
        // A hyperlink without a usable target, such as an unknown relationship, leaves the link
        // state alone, and its content shows as ordinary text.
        if (std::optional<std::string> tag = r_.LinkOpenTagOf(child)) {
          saved_link_ = std::move(r_.open_hyperlink_tag_);
          r_.open_hyperlink_tag_ = std::move(tag);
          restore_link_ = true;
        }
        return r_.InlineProducer(child, base_);
      }
      if (local == "bookmarkStart") {
        const std::optional<std::string_view> name = child.AttributeValue(kW, "name");
        // Names starting with _GoBack, where Word keeps the last editing position, get no anchor.
        // The others become an empty span whose id is what links such as "#bookmark-Intro" jump
        // to.
        if (name && !name->empty() && !name->starts_with("_GoBack")) {
          const std::string id = "id=\"" + WordHtmlText::Encode(WordLinkTags::BookmarkElementId(*name)) + "\"";
          WordHtmlText::AppendOpenTag(Out(), "span", "", "bookmark", std::nullopt, id);
          Out() += "</span>";
        }
        continue;
      }
      if (local == "sdt") {
        const WordXmlElement* content = ChildW(&child, "sdtContent");
        // Without an sdtContent child the control's own children are walked instead.
        return r_.InlineProducer(content != nullptr ? *content : child, base_);
      }
      if (IsTransparentInline(local)) return r_.InlineProducer(child, base_);
      if (local == "AlternateContent") {
        if (const WordXmlElement* chosen = r_.ChosenAlternative(child)) return r_.InlineProducer(*chosen, base_);
      }
      // Deleted and moved-away content, bookmark ends, proofing and comment marks are not shown.
    }
    return nullptr;
  }

 private:
  WordXmlElement::ElementRange::iterator at_, end_;
  const WordRunFormatting& base_;
  bool restore_link_ = false;
  std::optional<std::string> saved_link_;
};

void DocxBlockHtmlRenderer::AppendMath(const WordXmlElement& zone) {
  const DocxMathText math = DocxMathText::Of(zone);
  std::string css = math.IsDisplay() ? "display:block;text-align:" + std::string(math.Justification()) + ";" : "";
  css += "font-family:'Cambria Math','STIX Two Math','Latin Modern Math',math,serif;";
  std::string& out = *out_;
  WordHtmlText::AppendOpenTag(out, "span", css, math.IsDisplay() ? "math math-display" : "math", false,
                              std::nullopt);
  std::string_view text = math.Result();
  // Each line of a formula is encoded on its own, with a break between: "a\nb" becomes a, <br>, b.
  // The part after the last line feed, or the whole text when there is none, is written after the
  // loop.
  for (std::size_t line = text.find('\n'); line != std::string_view::npos; line = text.find('\n')) {
    WordHtmlText::AppendEncoded(out, text.substr(0, line));
    out += "<br>";
    text.remove_prefix(line + 1);
  }
  WordHtmlText::AppendEncoded(out, text);
  out += "</span>";
}

bool DocxBlockHtmlRenderer::ShowsInlineContent(const std::vector<const WordXmlElement*>& containers,
                                               const WordRunFormatting& base) {
  // The containers the inline step enters, walked on a stack of their own.
  using Range = WordXmlElement::ElementRange;
  std::vector<std::pair<Range::iterator, Range::iterator>> open;
  // Pushed in reverse, so the first container lies on top and is searched first.
  for (auto c = containers.rbegin(); c != containers.rend(); ++c) {
    open.emplace_back((*c)->Elements().begin(), (*c)->Elements().end());
  }
  const auto enter = [&](const WordXmlElement& e) { open.emplace_back(e.Elements().begin(), e.Elements().end()); };
  while (!open.empty()) {
    auto& [at, end] = open.back();
    if (at == end) {
      open.pop_back();
      continue;
    }
    // The iterator is advanced before enter is called, since growing the vector may move its
    // elements and leave at and end dangling. The child belongs to the document tree and isn't
    // affected.
    const WordXmlElement& child = *at++;
    const std::string_view local = child.LocalName();
    if (local == "r") {
      // A run counts only when it has something to show and its resolved formatting isn't hidden.
      // The branches here have to follow those of InlineChildrenStep, or a paragraph would be
      // judged by content that is not rendered, or the other way round.
      if (HasVisibleContent(child) && !styles_.ResolveRun(base, ChildW(&child, "rPr")).Hidden) return true;
    } else if (local == "sdt") {
      const WordXmlElement* content = ChildW(&child, "sdtContent");
      enter(content != nullptr ? *content : child);
    } else if (local == "hyperlink" || local == "fldSimple" || IsTransparentInline(local)) {
      enter(child);
    } else if (local == "AlternateContent") {
      if (const WordXmlElement* chosen = ChosenAlternative(child)) enter(*chosen);
    } else if (DocxMathText::IsZone(local) && child.NamespaceUri() == DocxMathText::kNamespace) {
      return true;  // a formula always shows, as search always finds it
    }
  }
  return false;
}

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::InlineProducer(const WordXmlElement& container,
                                                                                    const WordRunFormatting& base) {
  return std::make_unique<InlineChildrenStep>(*this, container, base);
}

std::unique_ptr<DocxBlockHtmlRenderer::Step> DocxBlockHtmlRenderer::RunChildrenProducer(
    const WordXmlElement& element, const WordRunFormatting& formatting) {
  return std::make_unique<RunChildrenStep>(*this, element, formatting);
}

// ---- Text ----

bool DocxBlockHtmlRenderer::IsTrimmedSpace(char32_t c) { return c == U'\t' || c == U' ' || c == U'\u00A0'; }

std::string DocxBlockHtmlRenderer::SymbolFontText(std::string text, const WordRunFormatting& formatting) {
  const std::optional<std::string>& font = formatting.EffectiveFontName();
  // U+F000..U+F0FF are EF 80 80 .. EF 83 BF in UTF-8.
  if (!font || text.find('\xEF') == std::string::npos || !WordSymbolFonts::HasTable(*font)) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const std::int32_t c = base::DecodeUtf8(text, at);
    // Only U+F020 to U+F0FF are looked up, so U+F0B7 is tried in the font's table while U+F001 is
    // not. What has no mapping is copied byte for byte, invalid sequences included.
    const std::optional<char32_t> mapped =
        c >= 0xF020 && c <= 0xF0FF ? WordSymbolFonts::ToUnicode(*font, static_cast<char32_t>(c)) : std::nullopt;
    if (mapped) {
      base::AppendCodePoint(out, *mapped);
    } else {
      out.append(text, begin, at - begin);
    }
  }
  return out;
}

void DocxBlockHtmlRenderer::AppendRunText(const WordXmlElement& element, const WordRunFormatting& formatting) {
  // A symbol font's glyphs on the private-use page show as the characters they draw, as its w:sym do.
  std::string text = SymbolFontText(RunText(element), formatting);
  std::size_t last_start = 0;
  if (trim_trailing_spaces_ && !text.empty() && IsTrimmedSpace(static_cast<char32_t>(LastCodePoint(text, last_start))) &&
      IsInParagraphEnd(element)) {
    // Spaces, tabs and no-break spaces at the paragraph's end are cut: "Total" followed by a space
    // and a tab becomes "Total". An invalid byte stops the cut.
    text.resize(EndWithout(text, [](std::int32_t cp) { return cp >= 0 && IsTrimmedSpace(static_cast<char32_t>(cp)); }));
  }
  std::string_view rest = text;
  if (decimal_pending_) {
    // The text after a decimal tab: its first decimal sign starts the part that stands from the stop on.
    if (const std::size_t sign = tab_layout_.DecimalSignIn(rest); sign != std::string_view::npos) {
      // For "12.50" this writes "12". It isn't the last part, so white space before the sign keeps
      // its underline.
      AppendRunTextPart(element, rest.substr(0, sign), formatting, false);
      // The sign's markup must not land inside the run's span or link, so these are closed around
      // it and opened again for the rest of the text.
      CloseWrappers();
      tab_layout_.AppendDecimalSign(*out_);
      ReopenWrappers();
      // One sign per decimal tab. Text without a sign leaves this set, so "12" in one run and
      // ".50" in the next are still split at the point.
      decimal_pending_ = false;
      // The sign itself stays in the rest, so ".50" is written after it.
      rest.remove_prefix(sign);
    }
  }
  AppendRunTextPart(element, rest, formatting, true);
}

void DocxBlockHtmlRenderer::AppendRunTextPart(const WordXmlElement& element, std::string_view text,
                                              const WordRunFormatting& formatting, bool last_part) {
  std::size_t last_start = 0;
  if (!formatting.Underline) {
    AppendScriptText(text, formatting);
    return;
  }
  std::size_t end = text.size();
  // Applies when the document doesn't ask for underlined trailing spaces, and only to the last
  // part of text at the paragraph's end; white space between words elsewhere keeps its line.
  if (last_part && !text.empty() && IsWhiteSpaceCode(LastCodePoint(text, last_start)) &&
      !styles_.Compatibility().UlTrailSpace() && IsInParagraphEnd(element)) {
    end = EndWithout(text, IsWhiteSpaceCode);
  }
  const std::string css = formatting.UnderlineCss();
  const std::string_view shown = text.substr(0, end);
  if (!formatting.UnderlineWordsOnly) {
    // Text made up only of trailing white space leaves nothing to underline, so no empty span is
    // written.
    if (end > 0) AppendUnderlined(shown, formatting, css);
  } else {
    std::size_t i = 0;
    while (i < shown.size()) {
      std::size_t probe = i;
      const bool white = IsWhiteSpaceCode(base::DecodeUtf8(shown, probe));
      // Starts after the first code point, so every stretch is at least one character long and the
      // loop advances. "two words" gives an underlined "two", a plain space and an underlined
      // "words".
      std::size_t j = probe;
      while (j < shown.size()) {
        std::size_t next = j;
        if (IsWhiteSpaceCode(base::DecodeUtf8(shown, next)) != white) break;
        j = next;
      }
      if (white) {
        AppendScriptText(shown.substr(i, j - i), formatting);
      } else {
        AppendUnderlined(shown.substr(i, j - i), formatting, css);
      }
      i = j;
    }
  }
  // Trailing white space at the paragraph end is shown without the underline.
  if (end < text.size()) AppendScriptText(text.substr(end), formatting);
}

void DocxBlockHtmlRenderer::AppendUnderlined(std::string_view text, const WordRunFormatting& formatting,
                                             const std::string& css) {
  WordHtmlText::AppendOpenTag(*out_, "span", css, std::nullopt, std::nullopt, std::nullopt);
  // The font switch runs inside the underline span, so one line goes through text in both fonts.
  AppendScriptText(text, formatting);
  *out_ += "</span>";
}

void DocxBlockHtmlRenderer::AppendScriptText(std::string_view text, const WordRunFormatting& formatting) {
  const std::optional<std::string>& east_asian = formatting.EastAsianFontSwitch();
  // Without a separate East Asian font the text needs no splitting.
  if (!east_asian) {
    WordHtmlText::AppendEncoded(*out_, text);
    return;
  }
  const std::string css = "font-family:" + WordHtmlText::CssFontFamily(*east_asian, &styles_.GenericFonts());
  const std::u16string units = base::Utf8ToUtf16(text);
  std::size_t i = 0;
  while (i < units.size()) {
    // Neighbouring units of the same kind form one segment, and only East Asian ones get a span
    // with the switched font. Two Latin letters, two East Asian characters and another letter give
    // three segments, the middle one in a span.
    const bool asian = WordRunFormatting::IsEastAsianCharacter(units[i]);
    std::size_t j = i + 1;
    while (j < units.size() && WordRunFormatting::IsEastAsianCharacter(units[j]) == asian) ++j;
    const std::string segment = base::Utf16ToUtf8(std::u16string_view(units).substr(i, j - i));
    if (asian) {
      WordHtmlText::AppendOpenTag(*out_, "span", css, std::nullopt, std::nullopt, std::nullopt);
      WordHtmlText::AppendEncoded(*out_, segment);
      *out_ += "</span>";
    } else {
      WordHtmlText::AppendEncoded(*out_, segment);
    }
    i = j;
  }
}

std::optional<char32_t> DocxBlockHtmlRenderer::SymbolCode(std::optional<std::string_view> code_text) {
  // Word writes four digits; up to eight are read so that a code past 16 bits is shown as no character.
  if (!code_text || code_text->empty() || code_text->size() > 8) return std::nullopt;
  // Trimmed after the length check, so surrounding spaces count towards the eight characters.
  const std::string_view digits = field_text::Trim(*code_text);
  if (digits.empty()) return std::nullopt;
  char32_t code = 0;
  for (const char c : digits) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) return std::nullopt;
    // Eight hex digits at most fill 32 bits, so this can't overflow. "F0B7" runs through 15, 240
    // and 3851 to 61623, which is 0xF0B7.
    code = code * 16 + static_cast<char32_t>(v);
  }
  // Zero is treated like a missing code, as it names no character to draw.
  if (code == 0) return std::nullopt;
  return code;
}

// Gives a character only when the font's table maps the code. Unlike RenderSymbol it has no
// fallback, so a missing font gives nothing.
std::optional<char32_t> DocxBlockHtmlRenderer::SymbolUnicode(std::optional<std::string_view> font,
                                                            std::optional<std::string_view> char_attribute) {
  const std::optional<char32_t> code = SymbolCode(char_attribute);
  if (!code || !font) return std::nullopt;
  return WordSymbolFonts::ToUnicode(*font, *code);
}

std::string DocxBlockHtmlRenderer::RenderSymbol(const WordXmlElement& sym) {
  const std::optional<char32_t> parsed = SymbolCode(sym.AttributeValue(kW, "char"));
  // An unreadable code shows nothing at all, whereas a readable one that names no character gives
  // the replacement character below.
  if (!parsed) return {};
  const char32_t code = *parsed;
  const std::optional<std::string_view> font = sym.AttributeValue(kW, "font");
  std::string character;
  std::string html;
  const auto is_character = [](char32_t c) {
    // Refuses zero, surrogates, values past U+10FFFF and the noncharacters: U+FDD0 to U+FDEF and
    // the last two code points of each plane.
    return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) && (c < 0xFDD0 || c > 0xFDEF) && (c & 0xFFFE) != 0xFFFE;
  };
  // With a font, a short code moves up to the private-use page: B7 becomes F0B7. Without one, a
  // private-use code moves down: F0B7 becomes B7. F000 without a font would become 0, which is why
  // the shifted value is checked as well.
  const char32_t shown = font && !font->empty() ? (code <= 0xFF ? code + 0xF000 : code)
                                                : (code >= 0xF000 ? code - 0xF000 : code);
  if (code > 0xFFFF || !is_character(code) || !is_character(shown)) {
    // A code that names no character (a surrogate, a noncharacter, past 16 bits) is one replacement character.
    return "\uFFFD";
  }
  // The table is asked with the code as written, before the shift. A hit needs no font span,
  // because the result is ordinary Unicode text.
  if (const std::optional<char32_t> mapped = font ? WordSymbolFonts::ToUnicode(*font, code) : std::nullopt) {
    // The character a symbol font draws there, as Unicode text that any font shows.
    base::AppendCodePoint(character, *mapped);
    WordHtmlText::AppendEncoded(html, character);
  } else if (font && !font->empty()) {
    // Symbol fonts address their glyphs on the private-use page.
    base::AppendCodePoint(character, shown);
    WordHtmlText::AppendOpenTag(html, "span", "font-family:'" + WordHtmlText::CssFontName(*font) + "'", std::nullopt,
                                std::nullopt, std::nullopt);
    WordHtmlText::AppendEncoded(html, character);
    html += "</span>";
  } else {
    base::AppendCodePoint(character, shown);
    WordHtmlText::AppendEncoded(html, character);
  }
  return html;
}

void DocxBlockHtmlRenderer::AppendNoteReference(bool endnote, const WordXmlElement& reference) {
  const std::int32_t id =
      DocxAttributeRules::ParseInt32(reference.AttributeValue(kW, "id").value_or("")).value_or(0);
  const WordDocumentNoteKind kind = endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote;
  // The label lookup is optional. Without it, or when it doesn't know the note, the reference
  // carries number 0 and shows an asterisk.
  const std::optional<std::pair<std::string, std::int32_t>> found =
      note_labels_ ? note_labels_(kind, id) : std::nullopt;
  const std::optional<std::string_view> custom_value = reference.AttributeValue(kW, "customMarkFollows");
  const bool custom = custom_value && DocxStyleCascade::IsOn(custom_value);
  // Built from fixed words and integers only, so nothing here needs encoding.
  const std::string attributes = std::string("data-note-kind=\"") + (endnote ? "endnote" : "footnote") +
                                 "\" data-note-number=\"" + std::to_string(found ? found->second : 0) +
                                 "\" data-note-id=\"" + std::to_string(id) + "\"";
  WordHtmlText::AppendOpenTag(*out_, "sup", "", "note-reference", std::nullopt, attributes);
  // A custom mark follows as ordinary run text.
  if (!custom) {
    // A known note with an empty label also shows the asterisk, but keeps its number in the
    // attribute.
    if (found && !found->first.empty()) {
      WordHtmlText::AppendEncoded(*out_, found->first);
    } else {
      *out_ += '*';
    }
  }
  *out_ += "</sup>";
}

std::string DocxBlockHtmlRenderer::BaselineShiftCss() const {
  // No shift gives no CSS, so an otherwise unstyled run gets no span.
  if (baseline_shift_points_ == 0) return {};
  // The sign is turned because a positive shift raises the text while a positive top lowers it: 3
  // becomes "top:-3pt".
  return "position:relative;top:" + field_text::ShortestNumber(-baseline_shift_points_) + "pt;";
}

}  // namespace orv::viewer
