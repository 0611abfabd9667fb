/*
 * Turns RTF formatting words into changes of one group's state. Initial builds a state from the
 * two resets, which \plain and \pard later run again on their own halves of it.
 * ApplyRtfFormattingWord is the dispatcher: it sends border words to the side chosen by an earlier
 * word, and routes bold, italic, font and size by the run's direction, so the order of words
 * matters. It returns false for words the caller has to handle.
 */
#include "viewer/rtf/rtf_group_state.h"

#include <algorithm>

#include "viewer/rtf/rtf_code_pages.h"
#include "viewer/rtf/rtf_document_tables.h"

namespace orv::viewer {
namespace {

namespace F = RtfGroupFlags;

// Keeps the low 16 bits and wraps instead of saturating: 40000 becomes -25536.
std::int16_t Low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

}  // namespace

RtfGroupState RtfGroupState::Initial(std::int16_t font, std::uint16_t code_page) {
  RtfGroupState s;
  s.SetUnicodeSkip(1);
  s.ResetCharacter(font, code_page);
  s.ResetParagraph();
  return s;
}

void RtfGroupState::ResetCharacter(std::int16_t font, std::uint16_t code_page) {
  // Keeps the paragraph bits and NotText; the line-break bits and the "associated ... set" bits go
  // with the character bits.
  SetFlags(Flags() & F::KeptByPlain);
  SetDirection(0);
  SetUnderline(0);
  SetFont(font);
  SetAssociatedFont(font);
  // Sizes are in half-points, so 24 is 12 pt.
  SetFontSize(24);
  SetAssociatedFontSize(24);
  SetForegroundColor(0);
  SetBackgroundColor(0);
  SetShadingColor(0);
  SetHighlight(0);
  SetBaselineShift(0);
  SetCharacterSpacing(0);
  SetCodePage(code_page);
}

void RtfGroupState::ResetParagraph() {
  // Character formatting and Direction are left as they are.
  SetFlags(Flags() & ~F::ParagraphBits);
  // 0 means that no alignment word has come since the reset; \ql sets 1, so the two can be told
  // apart.
  SetAlignment(0);
  SetListLevel(0);
  SetListOverride(0);
  // -1 marks body text, since 0 is a real outline level.
  SetOutlineLevel(-1);
  SetNestingLevel(0);
  SetStyle(0);
  SetLeftIndent(0);
  SetRightIndent(0);
  SetStartIndent(0);
  SetEndIndent(0);
  SetFirstLineIndent(0);
  SetSpaceBefore(0);
  SetSpaceAfter(0);
  SetLineSpacing(0);
  // With target 0, later border words are refused until a side is named again.
  SetBorderTarget(0);
  for (int side = 0; side < 4; ++side) SetParagraphBorder(side, {});
  SetLastTabPosition(0);
  SetLastTabKind(0);
  SetPendingTabKind(0);
  SetPatternBackground(0);
  SetPatternForeground(0);
  SetShadingPercent(0);
}

// Changes one member and leaves the rest, so style, width, colour and space may come in any order.
// BorderNone is stored as None, which differs from the Unset of a fresh border.
void ApplyRtfBorderWord(RtfGroupState::Border& border, RtfWord word, std::int32_t p) {
  switch (word) {
    case RtfWord::BorderSingle: border.Style = static_cast<std::uint8_t>(RtfBorder::Solid); break;
    case RtfWord::BorderDouble: border.Style = static_cast<std::uint8_t>(RtfBorder::Double); break;
    case RtfWord::BorderDotted: border.Style = static_cast<std::uint8_t>(RtfBorder::Dotted); break;
    case RtfWord::BorderDashed: border.Style = static_cast<std::uint8_t>(RtfBorder::Dashed); break;
    case RtfWord::BorderNone: border.Style = static_cast<std::uint8_t>(RtfBorder::None); break;
    // Clamped to 0 to 1440 twips, at most one inch.
    case RtfWord::BorderWidth: border.Width = static_cast<std::int16_t>(std::clamp(p, 0, 1440)); break;
    case RtfWord::BorderColor: border.Color = Low16(p); break;
    case RtfWord::BorderSpace: border.Space = static_cast<std::int16_t>(std::clamp(p, 0, 1440)); break;
    default: break;
  }
}

bool ApplyRtfFormattingWord(RtfGroupState& g, RtfWord word, bool has_parameter, std::int32_t p,
                            const RtfDocumentTables& tables, bool collecting_tables) {
  // A toggle without a parameter turns on: \b and \b1 set bold, \b0 clears it.
  const bool on = !has_parameter || p != 0;
  const bool rtl = g.IsRightToLeftRun();
  const auto underline = [&](std::uint8_t kind) { g.SetUnderline(on ? kind : 0); };
  if (IsRtfBorderWord(word)) {
    const int target = g.BorderTarget();
    if (target < 1 || target > 5) return false;  // a cell's border: the parser's row definition takes it
    for (int side = 0; side < 4; ++side) {
      // Target 5 (\box) writes all four sides; otherwise target 2, for example, reaches just side
      // 1, the left.
      if (target != 5 && side != target - 1) continue;
      // Read, changed and written back, so what earlier border words set on this side is kept.
      RtfGroupState::Border border = g.ParagraphBorder(side);
      ApplyRtfBorderWord(border, word, p);
      g.SetParagraphBorder(side, border);
    }
    return true;
  }
  switch (word) {
    case RtfWord::Plain: {
      const std::int32_t font = tables.DefaultFont;
      // The code page goes back to the default font's too, or text after \plain would be decoded
      // with the previous font's page.
      g.ResetCharacter(Low16(font), tables.CodePageOfFont(font));
      return true;
    }
    case RtfWord::Bold:
    case RtfWord::AssociatedBold:
      // The run's direction, not the word, picks the slot: \ab in a left-to-right run sets the
      // main bold, \b in a right-to-left run the associated one.
      if (rtl) {
        g.SetFlag(F::AssociatedBold, on);
        // Records that a value was given at all, so an explicit \ab0 in a right-to-left run
        // differs from no word.
        g.SetFlag(F::AssociatedBoldSet, true);
      } else {
        g.SetFlag(F::Bold, on);
      }
      return true;
    case RtfWord::Italic:
    case RtfWord::AssociatedItalic:
      if (rtl) {
        g.SetFlag(F::AssociatedItalic, on);
        g.SetFlag(F::AssociatedItalicSet, true);
      } else {
        g.SetFlag(F::Italic, on);
      }
      return true;
    case RtfWord::Underline: underline(1); return true;
    case RtfWord::UnderlineDouble: underline(2); return true;
    case RtfWord::UnderlineDotted: underline(3); return true;
    case RtfWord::UnderlineDashed: underline(4); return true;
    case RtfWord::UnderlineWave: underline(5); return true;
    case RtfWord::UnderlineThick: underline(6); return true;
    case RtfWord::UnderlineWords: underline(7); return true;
    case RtfWord::UnderlineNone: g.SetUnderline(0); return true;
    case RtfWord::Strike:
    case RtfWord::StrikeDouble: g.SetFlag(F::Strike, on); return true;
    case RtfWord::FontSize:
    case RtfWord::AssociatedFontSize: {
      // Clamped before the cast so that it fits 16 bits: 0 becomes 1, and a missing parameter
      // gives the default 24.
      const auto size = static_cast<std::int16_t>(has_parameter ? std::clamp(p, 1, 3276) : 24);
      if (rtl) {
        g.SetAssociatedFontSize(size);
        g.SetFlag(F::AssociatedFontSizeSet, true);
      } else {
        g.SetFontSize(size);
      }
      return true;
    }
    case RtfWord::Font:
    case RtfWord::AssociatedFont:
      if (rtl) {
        g.SetAssociatedFont(Low16(p));
        g.SetFlag(F::AssociatedFontSet, true);
      } else {
        g.SetFont(Low16(p));
      }
      // \f switches the code page even in a right-to-left run, where the font itself goes to the
      // associated slot; \af leaves the page alone.
      if (word == RtfWord::Font) g.SetCodePage(tables.CodePageOfFont(p));
      return true;
    case RtfWord::ForegroundColor: g.SetForegroundColor(Low16(p)); return true;
    case RtfWord::BackgroundColor: g.SetBackgroundColor(Low16(p)); return true;
    case RtfWord::CharacterShading: g.SetShadingColor(Low16(p)); return true;
    case RtfWord::Highlight: g.SetHighlight(static_cast<std::uint8_t>(std::clamp(p, 0, 255))); return true;
    case RtfWord::Superscript:
      g.SetFlag(F::Superscript, on);
      // The two exclude each other when turned on, but \super0 does not disturb a subscript.
      if (on) g.SetFlag(F::Subscript, false);
      return true;
    case RtfWord::Subscript:
      g.SetFlag(F::Subscript, on);
      if (on) g.SetFlag(F::Superscript, false);
      return true;
    case RtfWord::NoSuperSubscript: g.SetFlag(F::Superscript | F::Subscript, false); return true;
    case RtfWord::RaisedPosition: g.SetBaselineShift(Low16(has_parameter ? p : 6)); return true;
    case RtfWord::LoweredPosition:
      // Negated as unsigned because negating INT32_MIN as signed would overflow. \dn4 gives -4,
      // and no parameter gives -6.
      g.SetBaselineShift(Low16(has_parameter ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(p)) : -6));
      return true;
    case RtfWord::Hidden: g.SetFlag(F::Hidden, on); return true;
    case RtfWord::AllCaps: g.SetFlag(F::AllCaps, on); return true;
    case RtfWord::SmallCaps: g.SetFlag(F::SmallCaps, on); return true;
    case RtfWord::Outline: g.SetFlag(F::Outline, on); return true;
    case RtfWord::Shadow: g.SetFlag(F::Shadow, on); return true;
    case RtfWord::Emboss: g.SetFlag(F::Emboss, on); return true;
    case RtfWord::Imprint: g.SetFlag(F::Imprint, on); return true;
    // Saturates where Low16 would wrap: 40000 becomes 32767.
    case RtfWord::CharacterSpacing: g.SetCharacterSpacing(static_cast<std::int16_t>(std::clamp(p, -32768, 32767)));
      return true;
    case RtfWord::RightToLeftCharacters:
      // Direction also remembers which word came first. \rtlch then \ltrch goes 1, 2; \ltrch then
      // \rtlch goes 3, 4. 1 and 4 count as right-to-left, so formatting words after them go to the
      // associated values.
      g.SetDirection(g.Direction() == 3 ? 4 : 1);
      // Overrides the font's page in Hebrew documents until a later \f sets it again.
      if (tables.AnsiCodePage == 1255) g.SetCodePage(1255);
      return true;
    case RtfWord::LeftToRightCharacters: g.SetDirection(g.Direction() == 1 ? 2 : 3); return true;
    case RtfWord::LineBreakClear:
      // The value lives in bits 28 and 29: \lbr2 stores 0x20000000, which LineBreakClearValue
      // reads back as 2. Values outside 1 to 3 clear it.
      g.SetFlags((g.Flags() & ~F::LineBreakClear) |
                 (p >= 1 && p <= 3 ? static_cast<std::uint32_t>(p) << 28 : 0u));
      return true;
    case RtfWord::UnicodeSkipCount: g.SetUnicodeSkip(static_cast<std::uint8_t>(std::clamp(p, 0, 255))); return true;
    case RtfWord::Ansi:
      // Does nothing once the tables hold another page, so \ansi cannot undo a page such as 1255.
      if (collecting_tables && tables.AnsiCodePage == 1252) g.SetCodePage(1252);
      return true;
    case RtfWord::Mac: g.SetCodePage(10000); return true;
    case RtfWord::Pc: g.SetCodePage(437); return true;
    case RtfWord::Pca: g.SetCodePage(850); return true;
    case RtfWord::AnsiCodePage:
      // A missing, zero or negative page leaves the current one in force.
      if (has_parameter && p >= 1) g.SetCodePage(RtfCodePages::GroupPage(p));
      return true;
    case RtfWord::DefaultFont:
      // Sets both font slots but not the code page.
      if (has_parameter) {
        g.SetFont(Low16(p));
        g.SetAssociatedFont(Low16(p));
      }
      return true;
    case RtfWord::ParagraphDefault: g.ResetParagraph(); return true;
    case RtfWord::ParagraphBorderTop:
    case RtfWord::ParagraphBorderLeft:
    case RtfWord::ParagraphBorderBottom:
    case RtfWord::ParagraphBorderRight:
    case RtfWord::ParagraphBorderBox: {
      // Relies on the five words being consecutive in RtfWord in the order top, left, bottom,
      // right, box: left gives 1 + 1 = 2.
      const int target = static_cast<int>(word) - static_cast<int>(RtfWord::ParagraphBorderTop) + 1;
      g.SetBorderTarget(static_cast<std::uint8_t>(target));
      // A side named again starts over; a border without a style word draws nothing.
      for (int side = 0; side < 4; ++side) {
        if (target == 5 || side == target - 1) g.SetParagraphBorder(side, {});
      }
      return true;
    }
    case RtfWord::CellBorderTop:
    case RtfWord::CellBorderLeft:
    case RtfWord::CellBorderBottom:
    case RtfWord::CellBorderRight:
      // The border words after it describe a cell's side; the parser's row definition records the side too.
      g.SetBorderTarget(static_cast<std::uint8_t>(static_cast<int>(word) - static_cast<int>(RtfWord::CellBorderTop) + 6));
      return false;
    case RtfWord::ParagraphPatternBackground: g.SetPatternBackground(Low16(p)); return true;
    case RtfWord::ParagraphPatternForeground: g.SetPatternForeground(Low16(p)); return true;
    case RtfWord::ParagraphShading: g.SetShadingPercent(static_cast<std::int16_t>(std::clamp(p, 0, 10000))); return true;
    case RtfWord::TabRight:
    case RtfWord::TabCenter:
    case RtfWord::TabDecimal: {
      const int alignment = word == RtfWord::TabCenter ? 1 : word == RtfWord::TabRight ? 2 : 3;
      // Replaces the alignment bits and keeps the leader, so \tldot and \tqr may come in either
      // order; together they give 8 | 2 = 0x0A.
      g.SetPendingTabKind(static_cast<std::uint8_t>((g.PendingTabKind() & ~RtfTabKind::AlignmentMask) | alignment));
      return true;
    }
    case RtfWord::TabLeaderDot:
    case RtfWord::TabLeaderMiddleDot:
    case RtfWord::TabLeaderHyphen:
    case RtfWord::TabLeaderUnderline:
    case RtfWord::TabLeaderThick:
    case RtfWord::TabLeaderEqual: {
      // Needs the leader words in RtfWord to follow the order of the RtfTabKind leader codes,
      // starting at 1 for the dot.
      const int leader = static_cast<int>(word) - static_cast<int>(RtfWord::TabLeaderDot) + 1;
      g.SetPendingTabKind(static_cast<std::uint8_t>((g.PendingTabKind() & ~RtfTabKind::LeaderMask) |
                                                    (leader << RtfTabKind::LeaderShift)));
      return true;
    }
    case RtfWord::TabPosition:
      // Only the greatest stop decides how the paragraph's last tab is laid out.
      if (has_parameter && (!(g.LastTabKind() & RtfTabKind::Stop) || p >= g.LastTabPosition())) {
        g.SetLastTabPosition(p);
        g.SetLastTabKind(static_cast<std::uint8_t>(g.PendingTabKind() | RtfTabKind::Stop));
      }
      // Cleared even when the stop was passed over, since alignment and leader belong to one \tx.
      g.SetPendingTabKind(0);
      return true;
    // A bar is not recorded as a stop, but it uses up the pending kind.
    case RtfWord::TabBar: g.SetPendingTabKind(0); return true;
    case RtfWord::AlignLeft: g.SetAlignment(1); return true;
    case RtfWord::AlignRight: g.SetAlignment(2); return true;
    case RtfWord::AlignCenter: g.SetAlignment(3); return true;
    case RtfWord::AlignJustify:
    case RtfWord::AlignDistribute: g.SetAlignment(4); return true;
    case RtfWord::LeftIndent: g.SetLeftIndent(p); return true;
    case RtfWord::RightIndent: g.SetRightIndent(p); return true;
    case RtfWord::FirstLineIndent: g.SetFirstLineIndent(p); return true;
    case RtfWord::SpaceBefore: g.SetSpaceBefore(p); return true;
    case RtfWord::SpaceAfter: g.SetSpaceAfter(p); return true;
    case RtfWord::LineSpacing: g.SetLineSpacing(p); return true;
    case RtfWord::StartIndent:
      g.SetStartIndent(p);
      // Lets a start indent of 0 be told from one that was not given.
      g.SetFlag(F::StartIndentSet, true);
      return true;
    case RtfWord::EndIndent:
      g.SetEndIndent(p);
      g.SetFlag(F::EndIndentSet, true);
      return true;
    case RtfWord::LineSpacingMultiple: g.SetFlag(F::LineSpacingMultiple, p > 0); return true;
    case RtfWord::RightToLeftParagraph:
      g.SetFlag(F::RightToLeftParagraph, true);
      // Drops the run direction, so formatting words that follow go to the main values until the
      // next \rtlch.
      g.SetDirection(0);
      return true;
    case RtfWord::LeftToRightParagraph:
      g.SetFlag(F::RightToLeftParagraph, false);
      g.SetDirection(0);
      return true;
    // The parameter is ignored; \pard clears the flag.
    case RtfWord::InTable: g.SetFlag(F::InTable, true); return true;
    case RtfWord::NestingLevel:
      // \itap without a parameter means level 1, whereas \pard resets to 0.
      g.SetNestingLevel(static_cast<std::uint8_t>(has_parameter ? std::clamp(p, 0, 64) : 1));
      return true;
    case RtfWord::PageBreakBefore: g.SetFlag(F::PageBreakBefore, on); return true;
    // Any other value, or none, clears the flag.
    case RtfWord::DropCapType: g.SetFlag(F::DropCap, has_parameter && (p == 1 || p == 2)); return true;
    // Reported as handled although the line count is not stored.
    case RtfWord::DropCapLines: return true;
    case RtfWord::Style: g.SetStyle(Low16(p)); return true;
    // Limited before the cast to 8 bits, where 300 would turn into 44. 9 and above become 9,
    // negatives -1.
    case RtfWord::OutlineLevel: g.SetOutlineLevel(static_cast<std::int8_t>(p >= 9 ? 9 : (p < 0 ? -1 : p))); return true;
    case RtfWord::ListOverrideIndex: g.SetListOverride(Low16(p)); return true;
    // RTF lists have nine levels, 0 to 8.
    case RtfWord::ListLevelIndex: g.SetListLevel(static_cast<std::uint8_t>(std::clamp(p, 0, 8))); return true;
    default: return false;
  }
}

}  // namespace orv::viewer
