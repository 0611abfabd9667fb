/*
 * Turns a stream of element starts, ends and characters into feeds and breaks for the matcher, so
 * that it sees the text a reader sees. Start and End share a depth counter, and an open region
 * (skipped content, text, an instruction, run properties) is remembered by the depth of its
 * element, with -1 for none. Characters go to the first of these that applies: skipped, formula,
 * field instruction, shown text. Callers must give one End for each Start that is not self-closing
 * and none for one that is, or the depths no longer meet.
 */
#include "viewer/docx/docx_search_text_walk.h"

#include <utility>

#include "base/utf_append.h"
#include "viewer/core/word_xml_search_text.h"
#include "viewer/docx_html/docx_block_html_renderer.h"
#include "viewer/docx_html/docx_math_text.h"
#include "viewer/docx_html/docx_style_cascade.h"

namespace orv::viewer {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

// A decimal integer with optional white space around it and a sign; anything else is 0.
std::int32_t ListIndex(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view v = *value;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // A sign alone ends here. " +3 " gives 3, while "3x" and "- 3" give 0, because after the sign
  // only digits may follow.
  if (v.empty()) return 0;
  std::int64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    // Stops long before the 64-bit value could overflow. Exactly 2147483648 is let through,
    // because with a minus sign it is INT32_MIN; without one the range check below turns it into
    // 0.
    if (n > std::int64_t{1} << 31) return 0;
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return 0;
  return static_cast<std::int32_t>(n);
}

}  // namespace

// Reduces the namespace to a small number that the walk can switch on. Both spellings of a
// namespace must map to the same kind, and an unknown one becomes kOther, whose elements still
// count for depth.
std::uint8_t DocxSearchKind::Of(std::string_view uri) {
  if (WordXmlSearchText::IsWordprocessing(uri)) return kMain;
  if (uri == "http://schemas.openxmlformats.org/markup-compatibility/2006") return kMarkupCompatibility;
  // The byte scanner meets the Strict forms as written, where the XML reader gives their Transitional twins.
  if (uri == "http://schemas.openxmlformats.org/drawingml/2006/diagram" ||
      uri == "http://purl.oclc.org/ooxml/drawingml/diagram") {
    return kDiagram;
  }
  if (uri == "http://schemas.openxmlformats.org/drawingml/2006/chart" ||
      uri == "http://purl.oclc.org/ooxml/drawingml/chart" ||
      uri == "http://schemas.microsoft.com/office/drawing/2014/chartex") {
    return kChart;
  }
  if (uri == "urn:schemas-microsoft-com:vml") return kVml;
  if (uri == DocxMathText::kNamespace || uri == DocxMathText::kStrictNamespace) return kMath;
  return kOther;
}

// Collects the form data inside one field character. The same element name "default" occurs under
// all three kinds, so the enclosing kind decides which default it sets.
void DocxFormDataReader::Element(std::string_view local, const std::optional<std::string>& value,
                                 const std::optional<std::string>& current_kind) {
  if (local == "checkBox" || local == "ddList" || local == "textInput") {
    kind_ = std::string(local);
  } else if (local == "checked") {
    // Kept apart from the value, because a checked element without a value means on and must not
    // look like one that is absent.
    checked_seen_ = true;
    checked_ = value;
  } else if (local == "default") {
    if (current_kind == "checkBox") {
      check_default_seen_ = true;
      check_default_ = value;
    } else if (current_kind == "ddList") {
      list_default_ = value;
    } else if (current_kind == "textInput") {
      text_default_ = value;
    }
  } else if (local == "result") {
    result_ = value;
  } else if (local == "listEntry") {
    // An entry without a value is stored as empty instead of being left out, since the selection
    // is an index and later entries would shift.
    entries_.push_back(value.value_or(""));
  }
}

// Answers nothing when no kind element was met, so an ordinary field character is not taken for a
// form field.
std::optional<WordFormFieldState> DocxFormDataReader::State() const {
  if (!kind_) return std::nullopt;
  WordFormFieldState state;
  if (*kind_ == "checkBox") {
    state.IsCheckBox = true;
    const bool seen = checked_seen_ || check_default_seen_;
    const std::optional<std::string>& value = checked_seen_ ? checked_ : check_default_;
    // A stated checked element beats the default even when it says off: checked "0" with default
    // "1" gives unchecked. With neither present the box is unchecked.
    state.IsChecked = seen && (!value || *value == "1" || *value == "true" || *value == "on");
  } else if (*kind_ == "ddList") {
    state.Entries = entries_;
    // The user's choice comes before the default, and with neither the index is 0, the first
    // entry.
    state.Selected = ListIndex(result_ ? result_ : list_default_);
  } else {
    state.Text = text_default_;
  }
  return state;
}

// Each pointer may be null and then switches its part off: fields, the collecting of relationship
// ids, or hiding by style. What they point to must outlive the walk.
DocxSearchTextWalk::DocxSearchTextWalk(WordDocumentSearchMatcher& matcher, DocxSearchFields* fields,
                                       std::vector<std::string>* relationship_ids, bool drawing_markup,
                                       const DocxSearchHiddenStyles* hidden_styles)
    : m_(matcher),
      fields_(fields),
      relationship_ids_(relationship_ids),
      drawing_markup_(drawing_markup),
      hidden_styles_(hidden_styles) {}

// Opens a run with the formatting known so far; its own properties follow as children and are
// worked in through Resolve.
void DocxSearchTextWalk::StartRun(int depth) {
  Run run;
  run.Depth = depth;
  // Has to be read before the new run is pushed. A run inside a hidden run stays hidden whatever
  // it states itself.
  run.Outer = InHiddenRun();
  if (hidden_styles_ != nullptr) {
    // As the renderer formats it: over the innermost of its paragraph and a run around it (ruby base text).
    const bool in_run = !runs_.empty() && (paragraphs_.empty() || runs_.back().Depth > paragraphs_.back().Depth);
    if (in_run) {
      const Run& outer = runs_.back();
      run.Base = DocxSearchHiddenStyles::Over(outer.Base, outer.Character, outer.Vanish, outer.WebHidden);
    } else {
      // Takes the paragraph's layers as they stand now, which relies on the paragraph properties
      // coming before the runs, as WordprocessingML orders them.
      run.Base = paragraphs_.empty() ? hidden_styles_->Paragraph(std::nullopt) : *paragraphs_.back().Layers;
    }
    run.Character = hidden_styles_->Character(std::nullopt);
  }
  Resolve(run);
  runs_.push_back(run);
}

// Works the answer out afresh from all layers, so it can be called after each property and a later
// "off" undoes an earlier "on". A property that was not stated does not hide the run.
void DocxSearchTextWalk::Resolve(Run& run) const {
  if (hidden_styles_ == nullptr) {
    run.Hidden = run.Outer || run.Vanish == true || run.WebHidden == true;
    return;
  }
  run.Hidden = run.Outer || DocxSearchHiddenStyles::IsHidden(
                                DocxSearchHiddenStyles::Over(run.Base, run.Character, run.Vanish, run.WebHidden));
}

// A quick filter in front of the field branch of Start. Each name tested there or in
// DocxFormDataReader::Element must be listed here too, or it would be passed over silently.
bool DocxSearchTextWalk::IsFieldMarkup(std::string_view local) {
  return IsOneOf(local, {"r", "ins", "sdt", "result", "ddList", "fldChar", "default", "checked", "checkBox",
                         "smartTag", "instrText", "fldSimple", "hyperlink", "customXml", "listEntry", "textInput",
                         "txbxContent"});
}

// The flags and the form state matter only for "begin". A missing or unknown type leaves the stack
// as it is.
void DocxSearchTextWalk::FieldCharacter(DocxSearchFields& fields, const std::optional<std::string>& type, bool dirty,
                                        bool locked, std::optional<WordFormFieldState> form,
                                        WordDocumentSearchMatcher& matcher) {
  if (type == "begin") {
    fields.Stack().Begin(dirty, locked, std::move(form));
  } else if (type == "separate") {
    fields.Separate(matcher);
  } else if (type == "end") {
    fields.End(matcher);
  }
}

// Without an open field everything is shown and the stack is not asked. An empty optional stands
// for a break, which has no text.
bool DocxSearchTextWalk::Shown(std::optional<std::string_view> text) {
  if (fields_ == nullptr || fields_->Stack().Fields().empty()) return true;
  return fields_->Stack().Route(text) == WordFieldRoute::Show;
}

// Breaks on both sides so the text matches only within itself: "banner" between x and y gives no
// hit for "xbanner". Empty text makes no break at all, so its neighbours can still join.
void DocxSearchTextWalk::FeedApart(const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  m_.Break();
  m_.Feed(std::string_view(*text));
  m_.Break();
}

void DocxSearchTextWalk::Start(std::uint8_t kind, std::string_view local, bool self_closing,
                               const Attributes& attributes) {
  using K = DocxSearchKind;
  // The element's own depth: 0 for a block, 1 for its children. It is counted before any return
  // below, because End counts down for skipped elements too.
  const int depth = depth_;
  if (!self_closing) ++depth_;
  if (depth == 0) {
    // The paragraph end after a drop cap left out its break. If the new block is not a paragraph,
    // for example a table, the break is made up for here.
    if (joins_next_ && !(kind == K::kMain && local == "p")) m_.Break();
    block_paragraph_ = kind == K::kMain && local == "p" && !self_closing;
    // True while the matcher still goes on from the drop cap before this block; it matters only if
    // this paragraph turns out to be a drop cap as well.
    carried_ = joins_next_ && block_paragraph_;
    joins_next_ = false;
    drop_cap_ = false;
    refused_hits_.reset();
  }
  // Handled ahead of the skip check, because rPr and pPr are skipped elements themselves and their
  // children would be dropped there. Only direct children count, so properties nested deeper, such
  // as those of a tracked change, do not touch the run.
  if (run_properties_depth_ >= 0 && depth == run_properties_depth_ + 1 && kind == K::kMain) {
    Run& run = runs_.back();
    if (local == "vanish" || local == "webHidden") {
      // The last one stated decides, read as the renderer reads it.
      const std::optional<std::string> val = attributes.Any() ? attributes.Prefixed("val") : std::nullopt;
      (local == "vanish" ? run.Vanish : run.WebHidden) = DocxStyleCascade::IsOn(val);
      Resolve(run);
    } else if (local == "rStyle" && hidden_styles_ != nullptr && !run.Styled) {
      // The first style named is kept and later ones are ignored, unlike vanish and webHidden
      // above, where the last one counts.
      run.Styled = true;
      const std::optional<std::string> val = attributes.Any() ? attributes.Prefixed("val") : std::nullopt;
      run.Character = hidden_styles_->Character(val);
      Resolve(run);
    }
  } else if (paragraph_properties_depth_ >= 0 && depth == paragraph_properties_depth_ + 1 && kind == K::kMain &&
             local == "pStyle" && !paragraphs_.back().Styled) {
    paragraphs_.back().Styled = true;
    const std::optional<std::string> val = attributes.Any() ? attributes.Prefixed("val") : std::nullopt;
    // Points into the hidden styles object, which is known to exist here: the depth tested above
    // is only set when there is one.
    paragraphs_.back().Layers = &hidden_styles_->Paragraph(val);
  }
  if (skip_depth_ >= 0) {
    // Only the block's own frame counts: p at depth 0, pPr at 1, framePr at 2. A paragraph inside
    // a table or text box never makes the block a drop cap.
    if (in_block_properties_ && depth == 2 && kind == K::kMain && local == "framePr" && attributes.Any()) {
      const std::optional<std::string> drop = attributes.Prefixed("dropCap");
      drop_cap_ = drop == "drop" || drop == "margin";
      if (drop_cap_ && carried_) {
        // A drop cap opens one paragraph: the one before this one stays apart, with its hits.
        refused_hits_ = m_.HitCount;
        // Starts the count again, so hits from here on belong to this block and the saved number
        // to the text before it.
        m_.HitCount = 0;
        m_.Break();
        carried_ = false;
      }
    }
    return;
  }
  // A formula is searched as the renderer writes it: its linear text, made when its zone closes.
  if (math_ || (kind == K::kMath && DocxMathText::IsZone(local))) {
    if (!math_) math_.emplace();
    const std::optional<std::string> val = attributes.Any() ? attributes.Prefixed("val") : std::nullopt;
    math_->Start(kind == K::kMath, local, val ? std::optional<std::string_view>(*val) : std::nullopt);
    // A self-closing element gets no End call, so it is closed here at once.
    if (self_closing && math_->End()) FeedMath();
    return;
  }
  // Self-closing elements are left out because nothing would take them off the stacks again.
  if (kind == K::kMain && !self_closing) {
    if (local == "r") {
      StartRun(depth);
    } else if (local == "rPr" && !runs_.empty() && runs_.back().Depth + 1 == depth) {
      run_properties_depth_ = depth;
    } else if (hidden_styles_ != nullptr) {
      if (local == "p") {
        paragraphs_.push_back({depth, &hidden_styles_->Paragraph(std::nullopt), false});
      } else if (local == "pPr" && !paragraphs_.empty() && paragraphs_.back().Depth + 1 == depth) {
        paragraph_properties_depth_ = depth;
      }
    }
  }
  if (fields_ != nullptr && kind == K::kMain && IsFieldMarkup(local)) {
    // A simple field has no separator of its own, so its first child that can hold a result acts
    // as one. This has to come before a nested fldSimple begins below, or the inner field would be
    // the one separated. An empty field never gets here and is computed at its end.
    if (!simple_.empty() && !simple_.back().Separated && depth == simple_.back().Depth + 1 &&
        IsOneOf(local, {"r", "hyperlink", "fldSimple", "smartTag", "ins", "sdt", "customXml"})) {
      simple_.back().Separated = true;
      fields_->Separate(m_);
    }
    if (form_depth_ < 0) {
      if (local == "fldChar") {
        std::optional<std::string> type = attributes.Prefixed("fldCharType");
        const bool dirty = IsOn(attributes.Prefixed("dirty"));
        const bool locked = IsOn(attributes.Prefixed("fldLock"));
        if (self_closing) {
          FieldCharacter(*fields_, type, dirty, locked, std::nullopt, m_);
        } else {
          // A field character with content may hold form data, so its type and flags are kept and
          // it takes effect in End, when the form state is complete.
          form_type_ = std::move(type);
          form_dirty_ = dirty;
          form_locked_ = locked;
          form_depth_ = depth;
          form_ = DocxFormDataReader();
          form_kind_.reset();
        }
      } else if (local == "instrText") {
        if (!self_closing) instruction_depth_ = depth;
      } else if (local == "fldSimple") {
        fields_->Stack().Begin(IsOn(attributes.Prefixed("dirty")), IsOn(attributes.Prefixed("fldLock")),
                               std::nullopt);
        fields_->Stack().AppendInstruction(attributes.Prefixed("instr").value_or(""));
        if (self_closing) {
          fields_->End(m_);
        } else {
          simple_.push_back({depth, false});
        }
      } else if (local == "txbxContent") {
        // Gives the text box a field stack of its own until Closed is called in End with the same
        // depth.
        if (!self_closing) fields_->EnterTextBox(depth);
      }
    } else {
      form_.Element(local, attributes.Prefixed("val"), form_kind_);
      // Set after the call, so that it names the enclosing kind only for the elements that follow,
      // such as default.
      if (local == "checkBox" || local == "ddList" || local == "textInput") form_kind_ = std::string(local);
    }
  }
  if (kind == K::kMain && fields_ != nullptr && !fields_->Stack().Fields().empty()) {
    // A tab or break inside an instruction or a hidden result is not the reader's.
    if (local == "tab") {
      if (!Shown("\t")) return;
    } else if (local == "br" || local == "cr") {
      if (!Shown(std::nullopt)) return;
    }
  }
  switch (kind) {
    case K::kMain:
      if (local == "t") {
        if (!self_closing) {
          text_depth_ = depth;
          // Any value other than "preserve" trims, also a missing one. The state below starts anew
          // for each t element, so blanks at the ends of two neighbouring runs are both dropped.
          trim_text_ = !attributes.Any() || attributes.Prefixed("space") != "preserve";
          text_begun_ = false;
          held_space_.clear();
        }
      } else if (local == "p") {
        // A paragraph with content makes its break in End instead; this one has no End call.
        if (self_closing) m_.Break();
      } else if (local == "br" || local == "cr") {
        m_.Break();
      } else if (local == "tab") {
        if (!InHiddenRun()) m_.FeedSpace();
      } else if (local == "sym" && attributes.Any()) {
        // A symbol font's character shows as the Unicode character it draws: it is found as shown.
        if (const std::optional<char32_t> shown =
                DocxBlockHtmlRenderer::SymbolUnicode(attributes.Prefixed("font"), attributes.Prefixed("char"))) {
          std::string text;
          base::AppendCodePoint(text, *shown);
          if (Shown(text) && !InHiddenRun()) m_.Feed(std::string_view(text));
        }
      } else if (local == "txbxContent") {
        // A text box is a world of its own: no match runs into it or out of it.
        m_.Break();
      } else if (IsOneOf(local, {"rt", "pPr", "rPr", "moveFrom", "del"})) {
        if (!self_closing) {
          // Cannot overwrite an outer skip, because inside a skipped element Start has already
          // returned.
          skip_depth_ = depth;
          in_block_properties_ = block_paragraph_ && depth == 1 && local == "pPr";
        }
      }
      break;
    case K::kMarkupCompatibility:
      // The choice is walked like any other element and the fallback is always left out, so
      // content written in both forms counts once.
      if (local == "Fallback" && !self_closing) skip_depth_ = depth;
      break;
    case K::kVml:
      if (local == "textpath" && attributes.Any() && !InHiddenRun()) FeedApart(attributes.Unprefixed("string"));
      break;
    case K::kChart:
      if (local == "chart" && relationship_ids_ != nullptr && attributes.Any()) {
        if (std::optional<std::string> id = attributes.Prefixed("id")) relationship_ids_->push_back(std::move(*id));
      }
      break;
    case K::kDiagram:
      if (local == "relIds" && relationship_ids_ != nullptr && attributes.Any()) {
        if (std::optional<std::string> id = attributes.Prefixed("dm")) relationship_ids_->push_back(std::move(*id));
      }
      break;
    default:
      if (drawing_markup_ && (local == "roveDizIzurPicture" || local == "vshape") && attributes.Any()) {
        FeedApart(attributes.Unprefixed("textpathString"));
      }
      break;
  }
}

void DocxSearchTextWalk::End(std::uint8_t kind, std::string_view local) {
  // Back to the depth the element had in Start, so it can be compared with the remembered ones.
  const int depth = --depth_;
  // The run and paragraph markers are cleared before the skip check, since closing rPr or pPr
  // returns there and would leave the marker set.
  if (depth == run_properties_depth_) run_properties_depth_ = -1;
  if (!runs_.empty() && runs_.back().Depth == depth) runs_.pop_back();
  if (depth == paragraph_properties_depth_) paragraph_properties_depth_ = -1;
  if (!paragraphs_.empty() && paragraphs_.back().Depth == depth) paragraphs_.pop_back();
  if (skip_depth_ >= 0) {
    if (depth == skip_depth_) {
      skip_depth_ = -1;
      in_block_properties_ = false;
    }
    return;
  }
  if (math_) {
    if (math_->End()) FeedMath();
    return;
  }
  if (fields_ != nullptr) {
    if (depth == instruction_depth_) instruction_depth_ = -1;
    if (depth == form_depth_) {
      form_depth_ = -1;
      // The form data has been read by now, so a "begin" goes onto the stack with its complete
      // state.
      FieldCharacter(*fields_, form_type_, form_dirty_, form_locked_, form_.State(), m_);
    }
    if (!simple_.empty() && simple_.back().Depth == depth) {
      simple_.pop_back();
      fields_->End(m_);
    }
    // Comes last, so that a field character or simple field closing at this depth still acts on
    // the stack it was opened on.
    fields_->Closed(depth);
  }
  if (depth == text_depth_) {
    text_depth_ = -1;
    // Blanks still held here stood at the end of the element, and without "preserve" they are no
    // text.
    held_space_.clear();
  } else if (kind == DocxSearchKind::kMain && (local == "p" || local == "txbxContent")) {
    // The break is left out after a drop cap, so "D" and a next paragraph "rop cap" give a hit for
    // "Drop". Whether they really join is settled when the next block starts.
    if (depth == 0 && local == "p" && drop_cap_) {
      joins_next_ = true;
    } else {
      m_.Break();
    }
  }
}

// One t element may arrive in several pieces, split by a comment or a reference, so trimming
// cannot look at a piece alone. Blanks at the end of a piece are held and fed only if more text
// follows.
void DocxSearchTextWalk::Text(std::span<const std::uint8_t> utf8) {
  if (skip_depth_ >= 0) return;
  if (math_) return math_->Text(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
  // Asked before the hidden run check: an instruction is collected even in a hidden run, since the
  // field needs it.
  if (fields_ != nullptr && instruction_depth_ >= 0) {
    fields_->Stack().AppendInstruction(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
    return;
  }
  if (text_depth_ < 0 || InHiddenRun()) return;
  if (!trim_text_) return FeedText(utf8);
  std::size_t begin = 0, end = utf8.size();
  if (!text_begun_) {
    while (begin < end && DocxBlockHtmlRenderer::IsXmlSpace(static_cast<char>(utf8[begin]))) ++begin;
  }
  while (end > begin && DocxBlockHtmlRenderer::IsXmlSpace(static_cast<char>(utf8[end - 1]))) --end;
  if (begin < end) {
    FeedHeldSpace();
    FeedText(utf8.subspan(begin, end - begin));
    text_begun_ = true;
  }
  // A piece of blanks only is held whole once text has begun; before that it is dropped.
  if (text_begun_) held_space_.append(reinterpret_cast<const char*>(utf8.data()) + end, utf8.size() - end);
}

void DocxSearchTextWalk::FeedText(std::span<const std::uint8_t> utf8) {
  if (fields_ != nullptr && !fields_->Stack().Fields().empty() &&
      !Shown(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()))) {
    return;
  }
  m_.FeedUtf8(utf8);
}

void DocxSearchTextWalk::FeedMath() {
  // Moved to a local before the member is reset, because the text below is a view into it.
  const DocxMathText math = std::move(*math_);
  math_.reset();
  std::string_view text = math.Result();
  // The field decides once for the whole formula, so a hidden one also makes no breaks.
  if (fields_ != nullptr && !fields_->Stack().Fields().empty() && !Shown(text)) return;
  // A display zone is a block of its own; its equations, like the rows of arrays, are lines.
  if (math.IsDisplay()) m_.Break();
  // "a=b\nc=d" is fed as "a=b", a break, then "c=d", so no match runs across lines. The last line
  // has no line feed and is fed after the loop.
  for (std::size_t line = text.find('\n'); line != std::string_view::npos; line = text.find('\n')) {
    m_.Feed(text.substr(0, line));
    m_.Break();
    text.remove_prefix(line + 1);
  }
  m_.Feed(text);
  if (math.IsDisplay()) m_.Break();
}

void DocxSearchTextWalk::FeedHeldSpace() {
  if (held_space_.empty()) return;
  const std::string held = std::exchange(held_space_, {});
  FeedText(std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size()));
}

// Takes a single character, such as one from a reference, through the same order of checks as
// Text.
void DocxSearchTextWalk::CodePoint(char32_t code_point) {
  if (skip_depth_ >= 0) return;
  if (math_) {
    std::string utf8;
    base::AppendCodePoint(utf8, code_point);
    return math_->Text(utf8);
  }
  const bool instruction = fields_ != nullptr && instruction_depth_ >= 0;
  if (!instruction && (text_depth_ < 0 || InHiddenRun())) return;
  // A blank written as a reference is trimmed like a plain one: "&#32; Run" gives "Run". No
  // multi-byte character is XML white space, so testing below 0x80 is enough.
  if (!instruction && trim_text_ && code_point < 0x80 && DocxBlockHtmlRenderer::IsXmlSpace(static_cast<char>(code_point))) {
    if (text_begun_) held_space_ += static_cast<char>(code_point);
    return;
  }
  if (!instruction && trim_text_) {
    FeedHeldSpace();
    text_begun_ = true;
  }
  std::string utf8;
  // The bytes are needed only for an instruction or for asking an open field. Otherwise the string
  // stays empty, and the check further down takes that as nothing to ask.
  if (instruction || (fields_ != nullptr && !fields_->Stack().Fields().empty())) {
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+05D0 becomes 0xD7 0x90: the upper bits 0x17 go into the lead byte, the lower six, 0x10,
      // into the next.
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (instruction) {
    fields_->Stack().AppendInstruction(utf8);
    return;
  }
  if (!utf8.empty() && !Shown(utf8)) return;
  m_.FeedCodePoint(code_point);
}

}  // namespace orv::viewer
