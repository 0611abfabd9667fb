#pragma once
// The state of one open RTF group: its destination and the character and paragraph formatting in force, held as
// its 110-byte little-endian image (the layout parser snapshots store), so copies and snapshots are byte copies.
#include <array>
#include <cstdint>
#include <cstring>

#include "viewer/rtf/rtf_word.h"

namespace orv::viewer {

class RtfDocumentTables;

// Border styles of RTF border words: unset (no border word yet), none, and the CSS styles they are drawn with.
enum class RtfBorder : std::uint8_t { Unset = 0, None = 1, Solid = 2, Double = 3, Dotted = 4, Dashed = 5 };

// A tab stop's kind in one byte: the alignment in bits 0-2 (0 left, 1 centre, 2 right, 3 decimal), the leader in
// bits 3-5 (0 none, 1 dot, 2 middle dot, 3 hyphen, 4 underline, 5 thick, 6 equal sign), bit 7 set for a stop.
namespace RtfTabKind {
inline constexpr std::uint8_t AlignmentMask = 0x07;
inline constexpr std::uint8_t LeaderShift = 3;
inline constexpr std::uint8_t LeaderMask = 0x38;
inline constexpr std::uint8_t Stop = 0x80;
}  // namespace RtfTabKind

// The destination of a group (the Kind byte).
enum class RtfDestination : std::uint8_t {
  Text = 0,
  FontTable = 2,
  ColorTable = 3,
  StyleSheet = 4,
  ListTable = 5,
  List = 6,
  ListLevel = 7,
  LevelText = 8,
  LevelNumbers = 9,
  ListOverrideTable = 10,
  ListOverride = 11,
  ListOverrideLevel = 12,
  Footnote = 13,
  ListText = 14,
  FieldInstruction = 15,
  BookmarkStart = 16,
  BookmarkEnd = 17,
  FormField = 18,
  FormFieldText = 19,
  Shape = 20,
  ShapeInstruction = 21,
  ShapeProperty = 22,
  ShapePropertyName = 23,
  ShapePropertyValue = 24,
  ShapeText = 25,
};

// Bits of RtfGroupState::Flags().
namespace RtfGroupFlags {
inline constexpr std::uint32_t Bold = 0x1;
inline constexpr std::uint32_t Italic = 0x2;
inline constexpr std::uint32_t AssociatedBold = 0x4;
inline constexpr std::uint32_t AssociatedItalic = 0x8;
inline constexpr std::uint32_t Strike = 0x10;
inline constexpr std::uint32_t Hidden = 0x20;
inline constexpr std::uint32_t AllCaps = 0x40;
inline constexpr std::uint32_t SmallCaps = 0x80;
inline constexpr std::uint32_t Superscript = 0x100;
inline constexpr std::uint32_t Subscript = 0x200;
inline constexpr std::uint32_t Outline = 0x400;
inline constexpr std::uint32_t Shadow = 0x800;
inline constexpr std::uint32_t Emboss = 0x1000;
inline constexpr std::uint32_t Imprint = 0x2000;
inline constexpr std::uint32_t AssociatedFontSet = 0x4000;
inline constexpr std::uint32_t AssociatedFontSizeSet = 0x8000;
inline constexpr std::uint32_t AssociatedBoldSet = 0x10000;
inline constexpr std::uint32_t AssociatedItalicSet = 0x20000;
inline constexpr std::uint32_t RightToLeftParagraph = 0x100000;
inline constexpr std::uint32_t InTable = 0x200000;
inline constexpr std::uint32_t PageBreakBefore = 0x400000;
inline constexpr std::uint32_t LineSpacingMultiple = 0x800000;
inline constexpr std::uint32_t StartIndentSet = 0x1000000;
inline constexpr std::uint32_t EndIndentSet = 0x2000000;
// \dropcapt1 or 2: the paragraph is a drop cap, the initial of the paragraph after it.
inline constexpr std::uint32_t DropCap = 0x4000000;
inline constexpr std::uint32_t LineBreakClear = 0x30000000;
inline constexpr std::uint32_t NotText = 0x40000000;
// What \plain keeps (the paragraph bits 20-27 and bits 30-31) and what \pard clears.
inline constexpr std::uint32_t KeptByPlain = 0x0FF00000 | 0xC0000000;
inline constexpr std::uint32_t ParagraphBits = 0x0FF00000;
}  // namespace RtfGroupFlags

class RtfGroupState {
 public:
  static constexpr std::size_t kSize = 110;

  // All bytes 0, UnicodeSkip 1, then both resets.
  static RtfGroupState Initial(std::int16_t font, std::uint16_t code_page);
  // \plain: clears the character bits and values; Font and AssociatedFont = font, sizes 24, CodePage = code_page.
  void ResetCharacter(std::int16_t font, std::uint16_t code_page);
  // \pard: clears the paragraph bits and values.
  void ResetParagraph();

  const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }
  static RtfGroupState FromBytes(const std::uint8_t* bytes) {
    RtfGroupState s;
    std::memcpy(s.bytes_.data(), bytes, kSize);
    return s;
  }

#define ORV_RTF_FIELD(Name, Type, Offset)                         \
  Type Name() const { return Get<Type>(Offset); }                 \
  void Set##Name(Type value) { Put<Type>(Offset, value); }
  ORV_RTF_FIELD(Direction, std::uint8_t, 1)
  ORV_RTF_FIELD(UnicodeSkip, std::uint8_t, 2)
  ORV_RTF_FIELD(Underline, std::uint8_t, 3)
  ORV_RTF_FIELD(Alignment, std::uint8_t, 4)
  ORV_RTF_FIELD(ListLevel, std::uint8_t, 5)
  ORV_RTF_FIELD(OutlineLevel, std::int8_t, 6)
  ORV_RTF_FIELD(NestingLevel, std::uint8_t, 7)
  ORV_RTF_FIELD(Flags, std::uint32_t, 8)
  ORV_RTF_FIELD(CodePage, std::uint16_t, 12)
  ORV_RTF_FIELD(Font, std::int16_t, 14)
  ORV_RTF_FIELD(AssociatedFont, std::int16_t, 16)
  ORV_RTF_FIELD(FontSize, std::int16_t, 18)
  ORV_RTF_FIELD(AssociatedFontSize, std::int16_t, 20)
  ORV_RTF_FIELD(ForegroundColor, std::int16_t, 22)
  ORV_RTF_FIELD(BackgroundColor, std::int16_t, 24)
  ORV_RTF_FIELD(ShadingColor, std::int16_t, 26)
  ORV_RTF_FIELD(Highlight, std::uint8_t, 28)
  ORV_RTF_FIELD(BaselineShift, std::int16_t, 29)
  ORV_RTF_FIELD(CharacterSpacing, std::int16_t, 31)
  ORV_RTF_FIELD(Style, std::int16_t, 33)
  ORV_RTF_FIELD(ListOverride, std::int16_t, 35)
  ORV_RTF_FIELD(LeftIndent, std::int32_t, 37)
  ORV_RTF_FIELD(RightIndent, std::int32_t, 41)
  ORV_RTF_FIELD(StartIndent, std::int32_t, 45)
  ORV_RTF_FIELD(EndIndent, std::int32_t, 49)
  ORV_RTF_FIELD(FirstLineIndent, std::int32_t, 53)
  ORV_RTF_FIELD(SpaceBefore, std::int32_t, 57)
  ORV_RTF_FIELD(SpaceAfter, std::int32_t, 61)
  ORV_RTF_FIELD(LineSpacing, std::int32_t, 65)
  // What the border words that follow describe: 0 nothing, 1-4 the paragraph's top, left, bottom or right border,
  // 5 all four (\box), 6-9 the next cell's top, left, bottom or right border.
  ORV_RTF_FIELD(BorderTarget, std::uint8_t, 69)
  ORV_RTF_FIELD(PatternBackground, std::int16_t, 98)  // \cbpat colour index
  ORV_RTF_FIELD(PatternForeground, std::int16_t, 100)  // \cfpat colour index
  ORV_RTF_FIELD(ShadingPercent, std::int16_t, 102)     // \shading in hundredths of a percent
  // The paragraph's last (greatest) tab stop in twips, its kind (RtfTabKind) and the kind the tab words since the
  // last \tx give the next stop.
  ORV_RTF_FIELD(LastTabPosition, std::int32_t, 104)
  ORV_RTF_FIELD(LastTabKind, std::uint8_t, 108)
  ORV_RTF_FIELD(PendingTabKind, std::uint8_t, 109)
#undef ORV_RTF_FIELD

  // The paragraph's borders by side (0 top, 1 left, 2 bottom, 3 right): a style (RtfBorder), the width in twips,
  // the colour index and the space between border and text in twips.
  struct Border {
    std::uint8_t Style = 0;
    std::int16_t Width = 0, Color = 0, Space = 0;
    bool operator==(const Border&) const = default;
  };
  Border ParagraphBorder(int side) const {
    const std::size_t at = 70 + 7 * static_cast<std::size_t>(side);
    return {bytes_[at], Get<std::int16_t>(at + 1), Get<std::int16_t>(at + 3), Get<std::int16_t>(at + 5)};
  }
  void SetParagraphBorder(int side, const Border& border) {
    const std::size_t at = 70 + 7 * static_cast<std::size_t>(side);
    bytes_[at] = border.Style;
    Put<std::int16_t>(at + 1, border.Width);
    Put<std::int16_t>(at + 3, border.Color);
    Put<std::int16_t>(at + 5, border.Space);
  }

  RtfDestination Kind() const { return static_cast<RtfDestination>(bytes_[0]); }
  void SetKind(RtfDestination kind) { bytes_[0] = static_cast<std::uint8_t>(kind); }

  bool Has(std::uint32_t flag) const { return (Flags() & flag) != 0; }
  void SetFlag(std::uint32_t flag, bool on) { SetFlags(on ? (Flags() | flag) : (Flags() & ~flag)); }
  // \lbr value 0-3.
  int LineBreakClearValue() const { return static_cast<int>((Flags() >> 28) & 3); }
  // A right-to-left run: the last direction word was \rtlch.
  bool IsRightToLeftRun() const { return Direction() == 1 || Direction() == 4; }
  // Text, Footnote, ListText or ShapeText without the not-text flag.
  bool IsTextDestination() const {
    const RtfDestination k = Kind();
    return (k == RtfDestination::Text || k == RtfDestination::Footnote || k == RtfDestination::ListText ||
            k == RtfDestination::ShapeText) &&
           !Has(RtfGroupFlags::NotText);
  }

  bool operator==(const RtfGroupState&) const = default;

 private:
  template <typename T>
  T Get(std::size_t at) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(bytes_[at + i]) << (8 * i);
    return static_cast<T>(v);
  }
  template <typename T>
  void Put(std::size_t at, T value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::array<std::uint8_t, kSize> bytes_{};
};

// Applies a character, paragraph, \uc, code-page or default-font word to the group's state; false when the word
// is none of those. `collecting_tables` matters only for \ansi.
// A border style, width (\brdrw), colour (\brdrcf) or spacing (\brsp) word: they follow \brdrt ... or \clbrdrt ...
inline bool IsRtfBorderWord(RtfWord word) { return word >= RtfWord::BorderSingle && word <= RtfWord::BorderSpace; }
// Such a word applied to one border.
void ApplyRtfBorderWord(RtfGroupState::Border& border, RtfWord word, std::int32_t parameter);
bool ApplyRtfFormattingWord(RtfGroupState& group, RtfWord word, bool has_parameter, std::int32_t parameter,
                            const RtfDocumentTables& tables, bool collecting_tables);

}  // namespace orv::viewer
