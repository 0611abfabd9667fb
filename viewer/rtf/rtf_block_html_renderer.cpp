/*
 * Turns one block of an RTF document into HTML by running the parser over the block's bytes and
 * answering its callbacks. Text waits in a pending run until its formatting changes or other
 * output must follow it; runs gather in the current flow's paragraph, and finished paragraphs go
 * to the flow's HTML or into an open table cell. Notes and text boxes are written to flows of
 * their own, so current_ leaves the main flow and later returns. Code that switches the
 * destination or adds markup flushes the pending run first, which keeps the output in source
 * order.
 */
#include "viewer/rtf/rtf_block_html_renderer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/utf.h"
#include "viewer/core/word_number_text.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/html/word_html_color.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/html/word_tab_layout.h"
#include "viewer/links/word_link_tags.h"
#include "viewer/rtf/rtf_shape_drawing.h"

namespace orv::viewer {
namespace {

constexpr std::int32_t kDefaultTabTwips = 720;
// Run comparison looks at the low 20 flag bits; a change in a higher bit alone does not split a
// run.
constexpr std::uint32_t kCharacterFlagBits = 0xFFFFF;

std::string Escape(std::u16string_view text) { return WordHtmlText::Encode(base::Utf16ToUtf8(text)); }

// A missing level and an unlisted justification both end at Start, so callers may pass the result
// of LevelOf without testing it.
WordListLabelAlignment AlignmentOf(const RtfListLevelDefinition* level) {
  if (level == nullptr) return WordListLabelAlignment::Start;
  if (level->Justification == 1) return WordListLabelAlignment::Center;
  if (level->Justification == 2) return WordListLabelAlignment::End;
  return WordListLabelAlignment::Start;
}

// A tab is the answer for a null level as well as for follow values other than 1 and 2.
int FollowOf(const RtfListLevelDefinition* level) {
  if (level == nullptr) return WordListLabelHtml::kSuffixTab;
  if (level->Follow == 1) return WordListLabelHtml::kSuffixSpace;
  if (level->Follow == 2) return WordListLabelHtml::kSuffixNothing;
  return WordListLabelHtml::kSuffixTab;
}

std::string Points(std::int32_t twips) { return WordParagraphFormatting::TwipsToPt(twips); }

// A border as CSS: none for \brdrnil or \brdrnone, else its width (a quarter point at least; half a point when
// \brdrw is missing), style and colour (black when \brdrcf is missing or names no colour); none without a style.
std::optional<std::string> BorderCss(const RtfGroupState::Border& border, const RtfDocumentTables& tables) {
  const auto style = static_cast<RtfBorder>(border.Style);
  // No value means that nothing was said about this side, while "none" is an explicit absence.
  // ParagraphFormatting and CloseRow treat the two differently, so they must not be merged.
  if (style == RtfBorder::Unset) return std::nullopt;
  if (style == RtfBorder::None) return std::string("none");
  // Widths are in twips, twenty to the point: 15 gives 0.75pt, and 2 would give 0.1pt but is
  // raised to 0.25pt.
  const double points = border.Width > 0 ? std::max(0.25, border.Width / 20.0) : 0.5;
  const std::optional<std::string> hex = border.Color > 0 ? tables.ColorHex(border.Color) : std::nullopt;
  const char* css = style == RtfBorder::Double   ? "double"
                    : style == RtfBorder::Dotted ? "dotted"
                    : style == RtfBorder::Dashed ? "dashed"
                                                 : "solid";
  return WordNumberText::Fixed(points, 2) + "pt " + css + " " + (hex ? "#" + *hex : std::string("#000000"));
}

// The colour of a shading: the foreground (\cfpat, black by default) over the background (\cbpat, white by
// default) at \shading hundredths of a percent; none when neither colour nor a percentage is given.
std::optional<std::string> ShadingHex(const RtfGroupState& g, const RtfDocumentTables& tables) {
  const std::optional<std::string> back = g.PatternBackground() > 0 ? tables.ColorHex(g.PatternBackground()) : std::nullopt;
  const std::int32_t percent = g.ShadingPercent();
  // Without a positive percentage the foreground has no share, so the background stands alone, or
  // no shading results if it is missing too.
  if (percent <= 0) return back;
  const std::optional<std::string> fore = g.PatternForeground() > 0 ? tables.ColorHex(g.PatternForeground()) : std::nullopt;
  const auto channels = [](const std::optional<std::string>& hex, int fallback) {
    std::array<int, 3> c{fallback, fallback, fallback};
    // A colour that is absent or not six digits long uses the fallback for its three channels: 255
    // makes white, 0 makes black.
    if (hex && hex->size() == 6) {
      for (int i = 0; i < 3; ++i) c[static_cast<std::size_t>(i)] = std::stoi(hex->substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16);
    }
    return c;
  };
  const std::array<int, 3> b = channels(back, 255), f = channels(fore, 0);
  char out[8];
  // Weighted mean per channel, with 5000 added to round to nearest. Black over white at 2500 gives
  // (255 * 7500 + 0 + 5000) / 10000 = 191, so the result is BFBFBF, without a leading #.
  std::snprintf(out, sizeof out, "%02X%02X%02X", (b[0] * (10000 - percent) + f[0] * percent + 5000) / 10000,
                (b[1] * (10000 - percent) + f[1] * percent + 5000) / 10000,
                (b[2] * (10000 - percent) + f[2] * percent + 5000) / 10000);
  return std::string(out);
}

}  // namespace

RtfBlockHtmlRenderer::RtfBlockHtmlRenderer(const RtfDocumentTables& tables)
    : tables_(tables),
      levels_(tables_),
      parser_(std::make_unique<RtfParser>(*this, tables_, false)),
      document_run_(DocumentRunFormatting(tables_)),
      tracker_(std::make_unique<RtfFieldTracker>(nullptr, true)) {}

RtfBlockHtmlRenderer::~RtfBlockHtmlRenderer() = default;

// The baseline that WriteRunAs hands to ToCss with a run's own formatting: the default font at 24
// half-points, which is 12pt.
WordRunFormatting RtfBlockHtmlRenderer::DocumentRunFormatting(const RtfDocumentTables& tables) {
  WordRunFormatting run;
  run.FontName = tables.FontName(tables.DefaultFont);
  run.SizeHalfPoints = 24;
  return run;
}

// --- rendering ----------------------------------------------------------------------------------------------

RtfBlockHtmlRenderer::Flow& RtfBlockHtmlRenderer::NewFlow() {
  // Flows are allocated one by one, so main_, current_, text_box_return_ and the OpenIn pointers
  // of links stay valid when the vector grows. They end when Render clears the vector.
  flows_.push_back(std::make_unique<Flow>());
  return *flows_.back();
}

// Needs no earlier block to have been rendered: the state in force at the block's start comes from
// the table's snapshot and field state. The previous call's flows, pending text, list text and
// note cursor are dropped first, as an exception may have left them half used.
RtfBlockHtmlRenderer::Rendered RtfBlockHtmlRenderer::Render(ISeekableReadStream& stream,
                                                            const RtfRandomAccessIndex& index,
                                                            RtfCompactBlockTable& table, std::int32_t block) {
  block_ = block;
  picture_ordinal_ = 0;
  flows_.clear();
  main_ = current_ = &NewFlow();
  pending_.clear();
  list_text_.reset();
  const std::span<const RtfNoteReference> refs = index.NoteReferencesInBlock(block);
  references_.assign(refs.begin(), refs.end());
  reference_cursor_ = 0;
  notes_.reset();
  // Without references notes_ stays unset, EndNote then records nothing, and the caller gets an
  // empty list.
  if (!references_.empty()) notes_.emplace();

  auto [builder, local] = table.SpanOf(block);
  block_label_ = builder->LabelOf(local);
  first_paragraph_ = true;
  const std::vector<std::uint8_t> snapshot = builder->SnapshotOf(local);
  const std::string field_state = builder->FieldStateOf(local);
  const std::int64_t start = builder->BlockStart(local);
  const std::int64_t end = builder->BlockEnd(local);

  tracker_->Restore(field_state);
  // links_ runs parallel to the tracker's open fields, one entry per depth. GroupClosed relies on
  // this when it pops as many entries as fields have ended.
  links_.assign(tracker_->Depths().size(), LinkEntry{});
  for (std::size_t i = 0; i < links_.size(); ++i) links_[i].Depth = tracker_->Depths()[i];
  // The block may begin in the middle of a link's result. The anchor is then opened again at the
  // start of the main paragraph and assigned to the innermost field, whose end will close it.
  if (const std::optional<std::string> link = tracker_->Stack().ActiveLink(); link && !links_.empty()) {
    main_->Paragraph += *link;
    main_->OpenLink = link;
    links_.back().OpenIn = main_;
  }
  text_box_return_ = nullptr;
  text_box_shape_ = nullptr;
  baseline_shift_ = 0;
  // The group state must be in place before Run, because the bytes from start on depend on groups
  // opened earlier in the document.
  parser_->RestoreSnapshot(snapshot);
  parser_->Run(stream, start, end);
  // The block can end inside a note or a text box. Closing goes from the inside out: a box opened
  // within a note returns to the note, and the next pass ends the note and returns to the main
  // flow.
  while (current_ != main_) {
    if (current_->IsTextBox) {
      TextBoxEnd();
    } else {
      EndNote(false);
    }
  }
  FlushRun();
  // A paragraph left open at the block's end is written if it has content, so that no empty
  // element appears. This comes before the rows are closed, since the paragraph may belong to a
  // cell.
  if (main_->HasContent) EmitParagraph(CurrentGroup(), false);
  CloseOpenRows(*main_);
  // The HTML is moved out before flows_ is cleared, because main_ points into it.
  Rendered out{std::move(main_->Html), notes_ ? std::move(*notes_) : std::vector<WordDocumentNoteHtml>{}};
  flows_.clear();
  main_ = current_ = nullptr;
  return out;
}

// Repeats the whole rendering and discards its HTML, so pictures are counted exactly as when their
// ids were made. PictureIdOf keeps the one whose ordinal matches; if the block has no such ordinal
// the result is empty.
std::optional<RtfPicture> RtfBlockHtmlRenderer::ReadPicture(ISeekableReadStream& stream,
                                                            const RtfRandomAccessIndex& index,
                                                            RtfCompactBlockTable& table, std::int32_t block,
                                                            std::int32_t ordinal) {
  wanted_picture_ = ordinal;
  captured_.reset();
  try {
    Render(stream, index, table, block);
  } catch (...) {
    // Ordinals start at 0, so -1 matches none. Without this reset after a failure, a later Render
    // would go on copying a picture nobody asked for.
    wanted_picture_ = -1;
    captured_.reset();
    throw;
  }
  std::optional<RtfPicture> picture = std::move(captured_);
  wanted_picture_ = -1;
  captured_.reset();
  return picture;
}

// While a list text is being read, output belongs to the label and not to the paragraph. Writers
// that go through here need not know which of the two is active.
std::string& RtfBlockHtmlRenderer::Target() { return list_text_ ? *list_text_ : current_->Paragraph; }

// Text received before the markup is still pending, so it has to be written first or it would
// appear after the markup.
void RtfBlockHtmlRenderer::Write(std::string_view html) {
  FlushRun();
  Target() += html;
}

// --- runs ---------------------------------------------------------------------------------------------------

bool RtfBlockHtmlRenderer::HasSameCharacterFormatting(const RtfGroupState& a, const RtfGroupState& b) {
  // Text joins neighbouring pieces when this returns true and then keeps the later piece's state
  // for both. A property that changes the look of a run must therefore be compared here, or the
  // earlier piece would be shown with the later one's value.
  return (a.Flags() & kCharacterFlagBits) == (b.Flags() & kCharacterFlagBits) && a.Underline() == b.Underline() &&
         a.Font() == b.Font() && a.AssociatedFont() == b.AssociatedFont() && a.FontSize() == b.FontSize() &&
         a.AssociatedFontSize() == b.AssociatedFontSize() && a.ForegroundColor() == b.ForegroundColor() &&
         a.BackgroundColor() == b.BackgroundColor() && a.ShadingColor() == b.ShadingColor() &&
         a.Highlight() == b.Highlight() && a.BaselineShift() == b.BaselineShift() &&
         a.CharacterSpacing() == b.CharacterSpacing();
}

// Covers Hebrew, Arabic and the scripts between them, with their presentation forms. One such
// character makes the whole text complex, so a run of mixed scripts takes the associated font,
// size, bold and italic throughout where these are set.
bool RtfBlockHtmlRenderer::IsComplexScript(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
  });
}

std::optional<std::string> RtfBlockHtmlRenderer::HighlightCss(std::int32_t index) {
  // The highlight colour numbers: 1 to 16 as the format's sixteen highlight colours, 8 white.
  static constexpr const char* kNames[] = {nullptr,   "#000000", "#0000ff", "#00ffff", "#00ff00", "#ff00ff",
                                           "#ff0000", "#ffff00", "#ffffff", "#000080", "#008080", "#008000",
                                           "#800080", "#800000", "#808000", "#808080", "#c0c0c0"};
  // The range is tested before the table is read. Entry 0 is null and stands for no highlight,
  // which lets RunFormatting go on to the shading colours.
  if (index < 0 || index > 16 || kNames[index] == nullptr) return std::nullopt;
  return std::string(kNames[index]);
}

WordRunFormatting RtfBlockHtmlRenderer::RunFormatting(const RtfGroupState& g, bool complex) const {
  using namespace RtfGroupFlags;
  WordRunFormatting r;
  // The associated value counts when the text is complex and that property was set; otherwise the
  // ordinary one applies. Each of bold, italic, font and size decides for itself, so complex text
  // with just an associated size keeps the ordinary font.
  r.Bold = complex && g.Has(AssociatedBoldSet) ? g.Has(AssociatedBold) : g.Has(Bold);
  r.Italic = complex && g.Has(AssociatedItalicSet) ? g.Has(AssociatedItalic) : g.Has(Italic);
  r.FontName = tables_.FontName(complex && g.Has(AssociatedFontSet) ? g.AssociatedFont() : g.Font());
  r.SizeHalfPoints = complex && g.Has(AssociatedFontSizeSet) ? g.AssociatedFontSize() : g.FontSize();
  r.Strike = g.Has(Strike);
  r.Hidden = g.Has(Hidden);
  r.Caps = g.Has(AllCaps);
  r.SmallCaps = g.Has(SmallCaps);
  r.Superscript = g.Has(Superscript);
  r.Subscript = g.Has(Subscript);
  r.Outline = g.Has(Outline);
  r.Shadow = g.Has(Shadow);
  r.Emboss = g.Has(Emboss);
  r.Imprint = g.Has(Imprint);
  r.PositionHalfPoints = g.BaselineShift();
  r.SpacingTwips = g.CharacterSpacing();
  // Index 0 leaves the colour unset. Color receives the bare hex digits, whereas Background below
  // is given a complete CSS colour with its #.
  if (g.ForegroundColor() != 0) r.Color = tables_.ColorHex(g.ForegroundColor());
  // The first source that yields a colour wins: highlight, then character shading, then character
  // background.
  if (std::optional<std::string> highlight = HighlightCss(g.Highlight())) {
    r.Background = std::move(highlight);
  } else if (std::optional<std::string> shading = tables_.ColorHex(g.ShadingColor())) {
    r.Background = "#" + *shading;
  } else if (std::optional<std::string> back = tables_.ColorHex(g.BackgroundColor())) {
    r.Background = "#" + *back;
  }
  if (g.Underline() != 0) {
    r.Underline = true;
    // Any non-zero value outside 2 to 6 keeps the plain underline without a style.
    switch (g.Underline()) {
      case 2: r.UnderlineStyle = "double"; break;
      case 3: r.UnderlineStyle = "dotted"; break;
      case 4: r.UnderlineStyle = "dashed"; break;
      case 5: r.UnderlineStyle = "wavy"; break;
      case 6: r.ThickUnderline = true; break;
      default: break;
    }
  }
  return r;
}

std::string RtfBlockHtmlRenderer::BaselineShiftCss() const {
  if (baseline_shift_ == 0) return {};
  char buf[64];
  // The sign is turned because CSS top grows downwards: a shift of 3 raises the text with
  // top:-3pt. to_chars ignores the locale, so the decimal separator is a point, as CSS requires.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, -baseline_shift_);
  return "position:relative;top:" + std::string(buf, ec == std::errc() ? end : buf) + "pt;";
}

// Characters outside F020 to F0FF, and those for which the font's table has no entry, are copied
// unchanged, so control characters in the text survive.
std::u16string RtfBlockHtmlRenderer::SymbolFontText(std::u16string_view text, const std::string& font) {
  std::u16string shown;
  for (const char16_t c : text) {
    const std::optional<char32_t> mapped =
        c >= 0xF020 && c <= 0xF0FF ? WordSymbolFonts::ToUnicode(font, c) : std::nullopt;
    if (!mapped) {
      shown.push_back(c);
    } else if (*mapped < 0x10000) {
      shown.push_back(static_cast<char16_t>(*mapped));
    } else {
      // UTF-16 needs a surrogate pair here. For U+1F600 the remainder is F600: its upper bits 3D
      // give D83D, its lower ten bits 200 give DE00.
      shown.push_back(static_cast<char16_t>(0xD800 + ((*mapped - 0x10000) >> 10)));
      shown.push_back(static_cast<char16_t>(0xDC00 + ((*mapped - 0x10000) & 0x3FF)));
    }
  }
  return shown;
}

void RtfBlockHtmlRenderer::WriteRun(std::u16string_view text, const RtfGroupState& g) {
  // Decided on the whole text before it is split below, so the parts of one run share the same
  // formatting apart from the font name.
  const bool complex = IsComplexScript(text);
  const WordRunFormatting run = RunFormatting(g, complex);
  // A symbol font's characters (its bytes, or \u characters on the private-use page) show as the Unicode
  // characters it draws, no longer in that font, whose glyphs are not those of Unicode text: as .doc and .docx.
  if (run.FontName && WordSymbolFonts::HasTable(*run.FontName)) {
    const auto is_symbol = [](char16_t c) { return c >= 0xF020 && c <= 0xF0FF; };
    std::size_t from = 0;
    // Cuts the text into stretches that are alternately symbols and ordinary characters. F0B7, a
    // tab and "ab" give two parts: F0B7 with the tab, then "ab", which keeps the run's font.
    while (from < text.size()) {
      const bool mapped = is_symbol(text[from]);
      std::size_t to = from + 1;
      // Control characters (a list text's tab) go with the part before them.
      while (to < text.size() && (text[to] < 0x20 || is_symbol(text[to]) == mapped)) ++to;
      if (mapped) {
        // The font is removed from a copy, because later stretches still need the original run and
        // its font name.
        WordRunFormatting shown = run;
        shown.FontName.reset();
        WriteRunAs(SymbolFontText(text.substr(from, to - from), *run.FontName), g, shown);
      } else {
        WriteRunAs(text.substr(from, to - from), g, run);
      }
      from = to;
    }
    return;
  }
  WriteRunAs(text, g, run);
}

void RtfBlockHtmlRenderer::WriteRunAs(std::u16string_view text, const RtfGroupState& g, const WordRunFormatting& run) {
  std::string css = run.ToCss(&document_run_, WordRunFormatting::kAllDecorations, &tables_.GenericFonts);
  css += BaselineShiftCss();
  // In a right-to-left paragraph the direction is already set on the paragraph, so the run needs
  // an embedding of its own just when the paragraph is not right-to-left.
  if (g.IsRightToLeftRun() && !g.Has(RtfGroupFlags::RightToLeftParagraph)) css += "unicode-bidi:embed;direction:rtl;";
  std::string& out = Target();
  // A run that yields no CSS against the document's formatting is written as bare text, without a
  // span around it.
  if (css.empty()) {
    out += Escape(text);
    return;
  }
  WordHtmlText::AppendOpenTag(out, "span", css, std::nullopt, std::nullopt, std::nullopt);
  out += Escape(text);
  out += "</span>";
}

// Does nothing when no text is waiting, so callers may flush freely. The text is written with the
// state stored with it, not with the group that is current now, which may already have changed.
void RtfBlockHtmlRenderer::FlushRun() {
  if (pending_.empty()) return;
  // The text is moved out and the member cleared before writing, since a moved-from string has no
  // specified content.
  const std::u16string text = std::move(pending_);
  pending_.clear();
  WriteRun(text, pending_state_);
}

void RtfBlockHtmlRenderer::Text(std::u16string_view text, const RtfGroupState& group) {
  // Inside a field the tracker decides whether the text is shown; what it rejects adds neither
  // text nor content to the paragraph.
  if (tracker_->Innermost() != nullptr && !tracker_->Shows(text)) return;
  if (!pending_.empty() && !HasSameCharacterFormatting(pending_state_, group)) FlushRun();
  // Stored even when the formatting compares equal. The flush has to come first, because the
  // waiting text still needs the old state.
  pending_state_ = group;
  pending_.append(text);
  // A list text is not content yet: ListTextEnd may discard it, and marks the paragraph when it
  // keeps it.
  if (!list_text_) current_->HasContent = true;
}

// --- paragraphs ---------------------------------------------------------------------------------------------

WordParagraphFormatting RtfBlockHtmlRenderer::ParagraphFormatting(const RtfGroupState& g) const {
  using namespace RtfGroupFlags;
  WordParagraphFormatting p;
  const bool rtl = g.Has(RightToLeftParagraph);
  p.RightToLeft = rtl;
  // The group's values name physical sides, while the result counts from the start of the line.
  // Value 1 becomes 0 in a left-to-right paragraph and 2 in a right-to-left one. Values outside 1
  // to 4 leave the alignment unset.
  switch (g.Alignment()) {
    case 1: p.HasAlignment = true; p.Alignment = rtl ? 2 : 0; break;
    case 2: p.HasAlignment = true; p.Alignment = rtl ? 0 : 2; break;
    case 3: p.HasAlignment = true; p.Alignment = 1; break;
    case 4: p.HasAlignment = true; p.Alignment = 3; break;
    default: break;
  }
  // An indent given for the logical side wins over one given for the physical side. With just a
  // left indent of 720, a right-to-left paragraph gets 720 at its end, not at its start.
  p.IndentStartTwips = g.Has(StartIndentSet) ? g.StartIndent() : (rtl ? g.RightIndent() : g.LeftIndent());
  p.IndentEndTwips = g.Has(EndIndentSet) ? g.EndIndent() : (rtl ? g.LeftIndent() : g.RightIndent());
  p.FirstLineIndentTwips = g.FirstLineIndent();
  // Borders by physical side; left and right are the end and start of a right-to-left paragraph.
  std::optional<std::string>* const borders[4] = {&p.BorderTop, rtl ? &p.BorderEnd : &p.BorderStart, &p.BorderBottom,
                                                  rtl ? &p.BorderStart : &p.BorderEnd};
  std::optional<std::int32_t>* const spaces[4] = {&p.BorderSpaceTopTwips,
                                                  rtl ? &p.BorderSpaceEndTwips : &p.BorderSpaceStartTwips,
                                                  &p.BorderSpaceBottomTwips,
                                                  rtl ? &p.BorderSpaceStartTwips : &p.BorderSpaceEndTwips};
  // Sides are numbered top, left, bottom, right, the same order that CloseRow uses for cells.
  for (int side = 0; side < 4; ++side) {
    const RtfGroupState::Border border = g.ParagraphBorder(side);
    *borders[side] = BorderCss(border, tables_);
    // The distance to the text is taken over for a border that is drawn; a side without one gets
    // no spacing.
    if (*borders[side] && **borders[side] != "none") *spaces[side] = border.Space;
  }
  if (const std::optional<std::string> shading = ShadingHex(g, tables_)) p.Shading = "#" + *shading;
  p.SpaceBeforeTwips = g.SpaceBefore();
  p.SpaceAfterTwips = g.SpaceAfter();
  const std::int32_t sl = g.LineSpacing();
  p.LineRuleAuto = false;
  p.LineRuleExact = false;
  // 0 and 1000 both leave the line spacing unset. Otherwise the multiple flag is looked at before
  // the sign: 360 with the flag is a factor, -240 without it is exactly 240 twips, and a positive
  // value without it is neither automatic nor exact.
  if (sl != 0 && sl != 1000) {
    // The smallest 32-bit value has no positive counterpart, so abs on it would be undefined; the
    // largest value stands in for it.
    p.LineSpacing = sl == INT32_MIN ? INT32_MAX : std::abs(sl);
    if (g.Has(LineSpacingMultiple)) {
      p.LineRuleAuto = true;
    } else if (sl < 0) {
      p.LineRuleExact = true;
    }
  }
  return p;
}

// Wraps the current flow's gathered paragraph in its element and sends it to the flow's HTML or to
// an open cell. Callers must flush first, as pending text is not looked at here. An empty
// paragraph is written too; callers that do not want one test HasContent beforehand.
void RtfBlockHtmlRenderer::EmitParagraph(const RtfGroupState& g, bool section_end) {
  Flow& flow = *current_;
  const bool table_flow = &flow == main_ || flow.IsTextBox;
  // A cell already finished in the outer row means that the row is still open, so the paragraph
  // goes into it even if its own group lacks the table flag. Notes do not take part in tables.
  const bool in_table = table_flow && (g.Has(RtfGroupFlags::InTable) || g.NestingLevel() > 0 ||
                                       (!flow.Levels.empty() && !flow.Levels[0].Cells.empty()));
  const bool top = &flow == main_ && !in_table;
  const WordParagraphFormatting pf = ParagraphFormatting(g);
  std::int32_t heading = -1;
  // Headings exist outside tables, notes and text boxes. Outline level 9 makes body text even if
  // the style has a level, and a value outside 0 to 9 defers to the style. Levels 0 to 5 become h1
  // to h6, while 6 to 8 remain p.
  if (top) {
    heading = g.OutlineLevel();
    if (heading == 9) {
      heading = -1;
    } else if (heading < 0 || heading > 9) {
      heading = tables_.OutlineLevelOfStyle(g.Style());
    }
  }
  // Text box content ends up inside another paragraph, where HTML would close the outer p at an
  // inner one. Hence a span, made a block by the CSS below.
  const std::string element =
      flow.IsTextBox ? "span" : (heading >= 0 && heading <= 5 ? "h" + std::to_string(heading + 1) : "p");
  // An anchor must not run across the paragraph's end tag. It is closed here and opened again
  // below for the next paragraph.
  if (flow.OpenLink) flow.Paragraph += "</a>";
  std::string out;
  if (top && g.Has(RtfGroupFlags::PageBreakBefore)) out += "<span class=\"page-break\"></span>";
  std::string css = pf.ToCss(std::nullopt, &tables_.GenericFonts);
  if (flow.IsTextBox) css += "display:block;";
  const RtfListLevelDefinition* level = levels_.LevelOf(g.ListOverride(), g.ListLevel());
  // Every list paragraph of a note counts, a list text of its own or not.
  const std::optional<std::u16string> note_label =
      flow.Lists && g.ListOverride() >= 1 ? flow.Lists->Next(g.ListOverride(), g.ListLevel()) : std::nullopt;
  std::string content;
  // The label comes from the first source that has one: the list text found in the document, the
  // index's label for the block's first paragraph, or the note's own list numbering.
  if (flow.Label) {
    // Length is where the paragraph stood when the list text ended, so markup written earlier,
    // such as a bookmark, stays in front of the label.
    const std::size_t at = std::min(flow.Label->Length, flow.Paragraph.size());
    content.append(flow.Paragraph, 0, at);
    WordListLabelHtml::Append(content, flow.Label->Html, std::nullopt,
                              flow.Label->HadTab ? WordListLabelHtml::kSuffixTab : WordListLabelHtml::kSuffixNothing,
                              pf, kDefaultTabTwips, AlignmentOf(level), true);
    content.append(flow.Paragraph, at);
    flow.Label.reset();
  } else if (top && first_paragraph_ && block_label_ && !block_label_->empty()) {
    WordListLabelHtml::Append(content, *block_label_, std::nullopt, FollowOf(level), pf, kDefaultTabTwips,
                              AlignmentOf(level), false);
    content += flow.Paragraph;
  } else if (note_label && !note_label->empty()) {
    WordListLabelHtml::Append(content, base::Utf16ToUtf8(*note_label), std::nullopt, FollowOf(level), pf,
                              kDefaultTabTwips, AlignmentOf(level), false);
    content += flow.Paragraph;
  } else {
    content = flow.Paragraph;
  }
  // The last tab of a paragraph whose last stop is end-aligned or decimal leads to its stop (not in text boxes).
  if (!flow.IsTextBox && (g.LastTabKind() & RtfTabKind::Stop) != 0) {
    static constexpr const char* kAlignments[] = {"left", "center", "right", "decimal"};
    static constexpr const char* kLeaders[] = {"none", "dot", "middleDot", "hyphen", "underscore", "heavy", "equal"};
    const int alignment = g.LastTabKind() & RtfTabKind::AlignmentMask;
    const int leader = (g.LastTabKind() & RtfTabKind::LeaderMask) >> RtfTabKind::LeaderShift;
    // Alignment and leader numbers beyond their tables become left and none, so the arrays are not
    // read past their ends.
    const std::vector<WordTabStop> stops{{g.LastTabPosition(), alignment <= 3 ? kAlignments[alignment] : "left",
                                          std::string(leader <= 6 ? kLeaders[leader] : "none")}};
    if (WordTabLayout::ForStops(stops, pf.StartIndentTwips()).Apply(content, 0)) {
      css += WordTabLayout::kParagraphCss;
    }
  }
  WordHtmlText::AppendOpenTag(out, element, css,
                              flow.IsTextBox ? std::optional<std::string_view>("text-box-paragraph") : std::nullopt,
                              pf.RightToLeft, std::nullopt);
  out += content;
  out += "</" + element + ">";
  if (top && section_end) out += "<hr class=\"section-break\">";
  flow.Paragraph.clear();
  // A link reopened on the next line leaves the paragraph non-empty, yet it does not count as
  // content and cannot by itself produce an empty paragraph at the end of a cell or block.
  flow.HasContent = false;
  if (flow.OpenLink) flow.Paragraph += *flow.OpenLink;
  // The index's label belongs to the block's first top-level paragraph. A table or note before it
  // does not use it up.
  if (top) first_paragraph_ = false;
  // A shift set by a field lasts to the end of its paragraph at most.
  baseline_shift_ = 0;
  if (in_table) {
    // Depths count from 1, so a paragraph with the table flag but nesting level 0 goes to the
    // outermost row.
    CellOf(flow, std::max<std::size_t>(1, g.NestingLevel())).Current += out;
  } else {
    flow.Html += out;
  }
}

// Inside a list text a paragraph end is ignored, as it would cut off the label. Elsewhere even an
// empty paragraph is written, which preserves blank lines.
void RtfBlockHtmlRenderer::ParagraphEnd(const RtfGroupState& group, bool is_section) {
  if (list_text_) return;
  FlushRun();
  EmitParagraph(group, is_section);
}

// Sends breaks in a shape's text down the same paths as those of the body. A section break just
// ends the paragraph here, without a section rule, and words not listed have no effect.
void RtfBlockHtmlRenderer::ShapeTextBreak(RtfWord word, const RtfGroupState& group) {
  if (list_text_) return;
  switch (word) {
    case RtfWord::Paragraph:
    case RtfWord::Section:
      FlushRun();
      EmitParagraph(group, false);
      break;
    case RtfWord::Cell: TableMark(group, false, false); break;
    case RtfWord::NestedCell: TableMark(group, true, false); break;
    case RtfWord::Row: TableMark(group, false, true); break;
    case RtfWord::NestedRow: TableMark(group, true, true); break;
    default: break;
  }
}

void RtfBlockHtmlRenderer::Break(RtfWord word, const RtfGroupState& group) {
  if (word == RtfWord::Page) {
    Write("<span class=\"page-break\"></span>");
  } else if (word == RtfWord::Line) {
    switch (group.LineBreakClearValue()) {
      case 1: Write("<br style=\"clear:left\">"); break;
      case 2: Write("<br style=\"clear:right\">"); break;
      case 3: Write("<br style=\"clear:both\">"); break;
      default: Write("<br>"); break;
    }
  } else {
    // Other break words add no markup, but the text before them is written out as a run of its
    // own.
    FlushRun();
  }
  // Counting a break as content keeps a last paragraph that consists of nothing else.
  current_->HasContent = true;
}

void RtfBlockHtmlRenderer::Embedded(std::int32_t kind, const RtfGroupState&) {
  if (kind == 1) {
    Write("<span class=\"unsupported\">[object]</span>");
  } else if (kind == 2) {
    Write("<span class=\"unsupported\">[equation]</span>");
  } else {
    Write("<span class=\"unsupported\">[image]</span>");
  }
  current_->HasContent = true;
}

// Bookmarks leave HasContent as it is, so a bookmark alone does not cause a paragraph at the end
// of a cell or block.
void RtfBlockHtmlRenderer::BookmarkStart(const std::string& name) {
  Write("<span class=\"bookmark\" id=\"" + WordHtmlText::Encode(WordLinkTags::BookmarkElementId(name)) +
        "\"></span>");
}

void RtfBlockHtmlRenderer::BookmarkEnd(const std::string& name) {
  Write("<span class=\"bookmark-end\" data-bookmark=\"" + WordHtmlText::Encode(name) + "\"></span>");
}

void RtfBlockHtmlRenderer::ListTextStart() {
  // Must come before the list text is opened, since that redirects Target; text pending from the
  // paragraph would otherwise end up in the label.
  FlushRun();
  list_text_.emplace();
}

void RtfBlockHtmlRenderer::ListTextEnd() {
  // The reverse order of ListTextStart: the label's last run has to be flushed while Target still
  // leads to the list text.
  FlushRun();
  if (!list_text_) return;
  std::string text = std::move(*list_text_);
  list_text_.reset();
  // Noted before the tabs are removed, because EmitParagraph chooses the label's suffix by it.
  const bool had_tab = text.find('\t') != std::string::npos;
  std::erase(text, '\t');
  // A list text of spaces alone counts as absent: the level's label shows.
  if (text.find_first_not_of(' ') == std::string::npos) return;
  // A list text that does not decode (an en dash written in a Japanese font's code page) gives way to the label of
  // its list level, which the index counted for it.
  if (text.find("\xEF\xBF\xBD") != std::string::npos && current_ == main_ && first_paragraph_ && block_label_ &&
      !block_label_->empty())
    return;
  // Keeps the label apart from the paragraph until EmitParagraph, when the indents and the list
  // level that place it are known.
  current_->Label = PendingLabel{std::move(text), current_->Paragraph.size(), had_tab};
  current_->HasContent = true;
}

// --- tables -------------------------------------------------------------------------------------------------

RtfBlockHtmlRenderer::TableLevel& RtfBlockHtmlRenderer::CellOf(Flow& flow, std::size_t depth) {
  // Depth counts from 1 and must not be 0. Growing the vector can move its levels, so a reference
  // from an earlier call does not outlast a call with a greater depth.
  if (flow.Levels.size() < depth) flow.Levels.resize(depth);
  return flow.Levels[depth - 1];
}

void RtfBlockHtmlRenderer::TableMark(const RtfGroupState& group, bool nested, bool row) {
  Flow& flow = *current_;
  // Cell and row marks inside a note are ignored, and its text simply continues.
  if (flow.IsNote) return;
  FlushRun();
  // A nested mark lies at least at depth 2, even if the group reports a lower level; a plain mark
  // is at depth 1 whatever the group says.
  const std::size_t depth = nested ? std::max<std::size_t>(2, group.NestingLevel()) : 1;
  if (flow.HasContent) {
    // The cell's last paragraph has no paragraph end of its own. The copied state carries the
    // table flag and the mark's depth, so EmitParagraph puts it into this cell; the level is
    // capped at 255 because it is stored in one byte.
    RtfGroupState state = group;
    state.SetFlag(RtfGroupFlags::InTable, true);
    state.SetNestingLevel(static_cast<std::uint8_t>(std::min<std::size_t>(depth, 255)));
    EmitParagraph(state, false);
  }
  if (row) {
    CloseRow(flow, depth);
  } else {
    TableLevel& level = CellOf(flow, depth);
    // An empty cell is added as well, since CloseRow matches cells to widths, shading and borders
    // by position.
    level.Cells.push_back(std::move(level.Current));
    level.Current.clear();
  }
}

void RtfBlockHtmlRenderer::CellEnd(const RtfGroupState& group, bool nested) { TableMark(group, nested, false); }
void RtfBlockHtmlRenderer::RowEnd(const RtfGroupState& group, bool nested) { TableMark(group, nested, true); }

// Writes the gathered cells as a table of one row. The geometry is read from the parser at this
// moment, so the row must be closed while its definition is still the current one.
void RtfBlockHtmlRenderer::CloseRow(Flow& flow, std::size_t depth) {
  TableLevel& level = CellOf(flow, depth);
  // Content after the last cell mark becomes one more cell instead of being lost.
  if (!level.Current.empty()) {
    level.Cells.push_back(std::move(level.Current));
    level.Current.clear();
  }
  const std::vector<std::int32_t>& bounds = parser_->CellBoundaries();
  const std::vector<std::int16_t>& shading = parser_->CellShading();
  const std::vector<std::array<RtfGroupState::Border, 4>>& cell_borders = parser_->CellBorders();
  // A row that gives any cell border gives them all: a side it leaves out has none, not the base grid.
  const bool row_has_borders = std::any_of(cell_borders.begin(), cell_borders.end(), [](const auto& sides) {
    return std::any_of(sides.begin(), sides.end(), [](const RtfGroupState::Border& b) { return b.Style != 0; });
  });
  const std::int32_t gap = parser_->RowGapHalf();
  const std::int32_t left = parser_->RowLeft();
  std::string style;
  // Width, position and cell styles are written for outermost rows; a nested row gets a plain
  // table inside its cell.
  if (depth == 1) {
    style = "table-layout:fixed;";
    if (!bounds.empty()) {
      // Boundaries are right edges measured in twips. With left 0 and edges 2880 and 5760 the
      // table is 288pt wide. The 64-bit difference cannot overflow, and a width of zero or less is
      // left out.
      const std::int64_t width = static_cast<std::int64_t>(bounds.back()) - left;
      if (width > 0) style += "width:" + Points(static_cast<std::int32_t>(std::min<std::int64_t>(width, INT32_MAX))) + "pt;";
    }
    // A right-to-left row aligned left is placed from the right margin, \trleft measured from there, as the
    // office suite places it.
    const std::string indent = left == 0 ? std::string("0") : Points(left) + "pt";
    switch (parser_->RowAlignment()) {
      case 1: style += "margin-left:auto;margin-right:auto;"; break;
      case 2: style += "margin-left:auto;margin-right:0;"; break;
      default:
        style += parser_->RowRightToLeft() ? "margin-left:auto;margin-right:" + indent + ";"
                                           : "margin-left:" + indent + ";margin-right:auto;";
        break;
    }
  }
  std::string out;
  WordHtmlText::AppendOpenTag(out, "table", style,
                              depth == 1 ? std::optional<std::string_view>("table-row") : std::nullopt,
                              parser_->RowRightToLeft() ? std::optional<bool>(true) : std::nullopt, std::nullopt);
  out += "<tr>";
  for (std::size_t i = 0; i < level.Cells.size(); ++i) {
    std::string cell_style;
    if (depth == 1 && i < bounds.size()) {
      // A cell reaches from the previous edge to its own, the first one from the row's left edge.
      // With left -108 and a first edge of 2880 it is 2988 twips, or 149.4pt.
      const std::int64_t width = static_cast<std::int64_t>(bounds[i]) - (i == 0 ? left : bounds[i - 1]);
      if (width > 0) cell_style += "width:" + Points(static_cast<std::int32_t>(std::min<std::int64_t>(width, INT32_MAX))) + "pt;";
      // A cell without a shading entry is treated like index 0, which sets no background. The
      // index is also checked against the colour table before use.
      const std::int32_t shade = i < shading.size() ? shading[i] : 0;
      if (shade > 0 && static_cast<std::size_t>(shade) < tables_.Colors.size()) {
        if (const std::optional<std::string> hex = tables_.ColorHex(shade))
          cell_style += "background:" + WordHtmlColor::Css("#" + *hex) + ";";
      }
      if (row_has_borders) {
        static constexpr const char* kSides[] = {"border-top", "border-left", "border-bottom", "border-right"};
        for (std::size_t side = 0; side < 4; ++side) {
          // A cell beyond the border list, or a side without a style, ends up as "none" through
          // value_or.
          const std::optional<std::string> border =
              i < cell_borders.size() ? BorderCss(cell_borders[i][side], tables_) : std::nullopt;
          cell_style += std::string(kSides[side]) + ":" + border.value_or("none") + ";";
        }
      }
      // The row's gap half is the text's distance from either side of its cell (inside its width).
      if (gap > 0) cell_style += "padding-left:" + Points(gap) + "pt;padding-right:" + Points(gap) + "pt;";
    }
    out += "<td";
    if (!cell_style.empty()) out += " style=\"" + WordHtmlText::Encode(cell_style) + "\"";
    out += ">";
    out += level.Cells[i];
    out += "</td>";
  }
  out += "</tr></table>";
  // The level is used again for the next row at this depth, so its cells must not remain.
  level.Cells.clear();
  if (depth == 1) {
    flow.Html += out;
  } else {
    // A finished nested row becomes content of the cell still open one level further out. That
    // level already exists, so nothing is resized here.
    CellOf(flow, depth - 1).Current += out;
  }
}

void RtfBlockHtmlRenderer::CloseOpenRows(Flow& flow) {
  // Goes from the deepest level outwards, because closing an inner row adds its table to the cell
  // around it, which the next pass then finds filled and closes too.
  for (std::size_t depth = flow.Levels.size(); depth >= 1; --depth) {
    const TableLevel& level = flow.Levels[depth - 1];
    if (!level.Cells.empty() || !level.Current.empty()) CloseRow(flow, depth);
  }
}

// --- notes --------------------------------------------------------------------------------------------------

void RtfBlockHtmlRenderer::FootnoteStart() {
  // The text before the note must reach the surrounding flow before current_ changes to the
  // note's.
  FlushRun();
  Flow& note = NewFlow();
  note.IsNote = true;
  // The note has list numbering of its own, so its lists neither continue nor advance those of the
  // body or of other notes.
  note.Lists = std::make_unique<RtfListNumbering>(tables_);
  current_ = &note;
}

// Reads the current reference without moving on; EndNote advances the cursor. The mark inside the
// note and the reference in the body thus show the same label.
void RtfBlockHtmlRenderer::FootnoteMark(const RtfGroupState&) {
  if (current_ == main_ || !current_->IsNote) return;
  const std::string label =
      reference_cursor_ < references_.size() ? references_[reference_cursor_].Label : std::string();
  Write("<span class=\"note-mark\">" + WordHtmlText::Encode(label) + "</span>");
  current_->HasContent = true;
}

void RtfBlockHtmlRenderer::FootnoteEnd(bool is_endnote) {
  if (current_ == main_ || !current_->IsNote) return;
  EndNote(is_endnote);
}

void RtfBlockHtmlRenderer::EndNote(bool is_endnote) {
  FlushRun();
  // The last paragraph has to be written while current_ is still the note; afterwards it would
  // land in the body.
  if (current_->HasContent) EmitParagraph(CurrentGroup(), false);
  std::string html = std::move(current_->Html);
  current_ = main_;
  WordDocumentNoteKind kind = is_endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote;
  std::int32_t number = 0;
  std::optional<std::string> label;
  // The index's record decides kind, number and label, and overrides the kind passed in. When the
  // records have run out the number stays 0, the reference element is left empty and the note's
  // label is "*".
  if (reference_cursor_ < references_.size()) {
    const RtfNoteReference& r = references_[reference_cursor_++];
    kind = r.Kind;
    number = r.Number;
    label = r.Label;
  }
  std::string sup = "<sup class=\"note-reference\" data-note-kind=\"";
  sup += kind == WordDocumentNoteKind::Endnote ? "endnote" : "footnote";
  sup += "\" data-note-number=\"" + std::to_string(number) + "\">";
  if (number > 0 && label) sup += WordHtmlText::Encode(*label);
  sup += "</sup>";
  // The body's paragraph has not moved on since the note began, so the reference lands where the
  // note stood in the text.
  main_->Paragraph += sup;
  main_->HasContent = true;
  if (notes_) notes_->push_back({kind, number, label.value_or("*"), std::move(html)});
}

// --- fields -------------------------------------------------------------------------------------------------

void RtfBlockHtmlRenderer::FieldStart(std::int32_t depth) {
  tracker_->Begin(depth);
  // Added together with the tracker's entry, to keep the two lists the same length. OpenIn is null
  // until the field's result opens an anchor.
  links_.push_back({nullptr, depth});
}

void RtfBlockHtmlRenderer::FieldInstruction(const std::string& instruction) {
  if (tracker_->Innermost() != nullptr) tracker_->Stack().AppendInstruction(instruction);
}

void RtfBlockHtmlRenderer::FieldResultStart() {
  if (tracker_->Innermost() == nullptr) return;
  auto [output, link] = tracker_->ResultStart();
  // Output that the tracker supplies at this point goes in before an anchor is considered, and it
  // may bring a link of its own.
  AppendFieldOutput(output, link);
  // HTML anchors cannot be nested, so a field inside an open link adds none. A list text takes no
  // anchor either.
  if (list_text_ || current_->OpenLink || links_.empty()) return;
  const WordFieldStack::Field* field = tracker_->Innermost();
  // No anchor is opened for a field that lies in another field's instruction, has had its result
  // replaced, or has no link.
  if (field == nullptr || field->InsideInstruction || field->ResultReplaced || !link) return;
  if (tracker_->Stack().Route(std::nullopt) != WordFieldRoute::Show) return;
  FlushRun();
  current_->Paragraph += *link;
  current_->OpenLink = link;
  // Remembers the flow as well as the fact, so the end tag goes to the flow that holds the start
  // tag.
  links_.back().OpenIn = current_;
}

// One closing brace can end several fields. Their number is the difference in the tracker's depth,
// and as many link entries are removed from the back.
void RtfBlockHtmlRenderer::GroupClosed(std::int32_t depth) {
  if (tracker_->Innermost() == nullptr) return;
  const std::size_t before = tracker_->Depths().size();
  std::vector<std::pair<WordFieldOutput, std::optional<std::string>>> outputs;
  tracker_->GroupClosed(depth, [&](const WordFieldOutput& output, const std::optional<std::string>& link) {
    // Outputs are held back until the anchors are closed. Written at once, a field's output would
    // fall inside the link that is just ending.
    outputs.emplace_back(output, link);
  });
  const std::size_t ended = before - tracker_->Depths().size();
  for (std::size_t i = 0; i < ended && !links_.empty(); ++i) {
    const LinkEntry entry = links_.back();
    links_.pop_back();
    if (entry.OpenIn != nullptr) {
      // The link's last words may still be pending and have to come before its end tag.
      FlushRun();
      entry.OpenIn->Paragraph += "</a>";
      entry.OpenIn->OpenLink.reset();
    }
  }
  for (const auto& [output, link] : outputs) AppendFieldOutput(output, link);
}

void RtfBlockHtmlRenderer::AppendFieldOutput(const WordFieldOutput& output, const std::optional<std::string>& link) {
  if (output.IsEmpty() || list_text_) return;
  FlushRun();
  // Changed after the flush, so earlier text keeps the old shift. Shifts add up: 3 followed by -1
  // leaves 2 for the text that follows. An output with nothing but a shift ends here.
  baseline_shift_ += output.BaselineShiftPt;
  if (!output.Text && !output.Html) return;
  // The link is put around this output alone, and is skipped if an anchor is already open.
  const bool wrap = link && !current_->OpenLink;
  if (wrap) current_->Paragraph += *link;
  if (output.Html) {
    current_->Paragraph += *output.Html;
  } else {
    // Plain text takes the formatting of the group current at this moment and passes through
    // WriteRun for escaping; ready HTML is inserted as it is and wins if both are present.
    WriteRun(base::Utf8ToUtf16(*output.Text), CurrentGroup());
  }
  if (wrap) current_->Paragraph += "</a>";
  current_->HasContent = true;
}

// --- pictures and shapes ------------------------------------------------------------------------------------

std::optional<std::string> RtfBlockHtmlRenderer::PictureIdOf(const RtfPicture& picture) {
  // A picture takes a number even if it gets no id, so the numbering does not depend on which
  // formats can be shown. The first picture of block 12 has the id 12:0, and ReadPicture finds it
  // again by those two numbers.
  const std::int32_t n = picture_ordinal_++;
  // Captured before the format is checked, so ReadPicture also returns pictures that have no id.
  if (n == wanted_picture_) captured_ = picture;
  if (picture.Extension.empty() || !WordPictureHtml::ContentTypeOf(picture.Extension)) return std::nullopt;
  return std::to_string(block_) + ":" + std::to_string(n);
}

void RtfBlockHtmlRenderer::Picture(const RtfPicture& picture, const RtfGroupState&) {
  const std::optional<std::string> id = PictureIdOf(picture);
  FlushRun();
  // Sizes are in twips: 2880 becomes 144pt. A placement, where present, replaces the whole layout,
  // these sizes included.
  WordPictureLayout layout{.WidthPt = picture.WidthTwips / 20.0, .HeightPt = picture.HeightTwips / 20.0};
  if (picture.Placement) layout = *picture.Placement;
  std::string html;
  WordPictureHtml::Append(html, layout, id ? std::optional<std::string_view>(*id) : std::nullopt);
  Target() += html;
  current_->HasContent = true;
}

void RtfBlockHtmlRenderer::TextBoxStart(RtfShapePlacement& shape) {
  FlushRun();
  // There is one place to return to, so a box that starts within a box ends the outer one first;
  // they are written one after the other and not nested.
  if (current_->IsTextBox) TextBoxEnd();
  text_box_return_ = current_;
  // The shape is kept by address and written to in TextBoxEnd, so the caller's object has to live
  // until then.
  text_box_shape_ = &shape;
  Flow& box = NewFlow();
  box.IsTextBox = true;
  current_ = &box;
}

void RtfBlockHtmlRenderer::TextBoxEnd() {
  if (!current_->IsTextBox || text_box_return_ == nullptr) return;
  FlushRun();
  if (current_->HasContent) EmitParagraph(CurrentGroup(), false);
  // Rows left open must be closed before the HTML is taken, or their cells would be missing from
  // the box.
  CloseOpenRows(*current_);
  std::string html = std::move(current_->Html);
  current_ = text_box_return_;
  text_box_return_ = nullptr;
  // The text is handed to the shape and not to the page; ShapeEnd draws it later. Appending keeps
  // several texts of one shape in order.
  if (text_box_shape_ != nullptr) text_box_shape_->TextHtml += html;
  text_box_shape_ = nullptr;
}

void RtfBlockHtmlRenderer::ShapeEnd(RtfShapePlacement& shape, const RtfGroupState& group) {
  FlushRun();
  // Comes before FormOf, because it may alter the shape on which the choice of form rests.
  RtfShapeDrawing::WrapWordArt(shape);
  switch (RtfShapeDrawing::FormOf(shape)) {
    case RtfShapeDrawing::Form::Picture:
      // Picture counts the ordinal, writes the markup and marks the content itself, so this case
      // returns at once.
      Picture(RtfShapeDrawing::PictureOf(shape, text_width_pt_, column_left_pt_), group);
      return;
    case RtfShapeDrawing::Form::TextBox:
      RtfShapeDrawing::AppendTextBox(Target(), shape, text_width_pt_, column_left_pt_);
      break;
    case RtfShapeDrawing::Form::Drawing:
      // Pictures inside a drawing draw their numbers from the same counter as the others, which
      // lets ReadPicture reach them too.
      RtfShapeDrawing::AppendDrawing(Target(), shape, text_width_pt_, column_left_pt_,
                                     [this](const RtfPicture& p) { return PictureIdOf(p); });
      break;
  }
  current_->HasContent = true;
}

}  // namespace orv::viewer
