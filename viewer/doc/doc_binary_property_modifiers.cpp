/*
 * Turns groups of binary opcode/operand pairs into changes on paragraph and run records, or into
 * single answers such as a style index. The Apply methods and the group queries go through
 * ForEach, which drives the Sprms walker; the walker settles operand bounds, so visitors can read
 * fixed-size operands directly. Modifiers take effect in stored order, so a later one can
 * overwrite what an earlier one wrote. The colour, border and tab-stop helpers take absolute
 * offsets into the same byte array and return values that the Apply methods store.
 */
#include "viewer/doc/doc_binary_property_modifiers.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_font_table.h"

namespace orv::viewer {

namespace {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;

// Slot 0 stands for no colour and holds a null pointer, so lookups must go through IcoColor, which
// rejects 0 before a string is built from the entry.
constexpr std::array<const char*, 17> kIco = {
    nullptr,  "000000", "0000FF", "00FFFF", "00FF00", "FF00FF", "FF0000", "FFFF00", "FFFFFF",
    "000080", "008080", "008000", "800080", "800000", "808000", "808080", "C0C0C0"};

// Writes three bytes in stored order, high nibble first: 1F 80 00 gives "1F8000". There is no
// length here, so the caller must have made sure that three bytes are readable.
std::string Hex3(const std::uint8_t* p) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 3; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// The end of a group: offset + length cut to the array, computed without overflow.
std::size_t GroupEnd(std::size_t size, std::size_t offset, std::size_t length) {
  // An offset at or past the end gives an empty group: end equals start, and the walker stops on
  // its first call.
  if (offset >= size) return offset;
  return length > size - offset ? size : offset + length;
}

// Operands 3, 4 and 5 share one result, and values outside 1-5 fall back to 0.
int JustificationOf(std::uint8_t operand) {
  switch (operand) {
    case 1: return 1;
    case 2: return 2;
    case 3: case 4: case 5: return 3;
    default: return 0;
  }
}

// sprmCKul: the underline kind as the shared record's style and thickness (0 none, 1 single, 2 words only, 3
// double, 4 dotted, 6 thick, 7 dash, 9 dot dash, 10 dot dot dash, 11 wave, 20 heavy dotted, 23 heavy dash, 25 heavy
// dot dash, 26 heavy dot dot dash, 27 heavy wave, 39 long dash, 43 double wave, 55 heavy long dash).
void ApplyUnderlineKind(WordRunFormatting& r, std::uint8_t kul) {
  // The four underline fields are all rewritten, so nothing of an earlier underline sprm survives.
  // Kinds missing from the table below, such as 1 and 2, keep these defaults: underlined, no
  // special style, not thick.
  r.Underline = kul != 0;
  r.UnderlineWordsOnly = kul == 2;
  r.UnderlineStyle.reset();
  r.ThickUnderline = false;
  static constexpr struct {
    std::uint8_t kul;
    std::string_view style;
    bool thick;
  } kKinds[] = {{3, "double", false},  {4, "dotted", false},  {6, {}, true},          {7, "dashed", false},
                {9, "dashed", false},  {10, "dashed", false}, {11, "wavy", false},     {20, "dotted", true},
                {23, "dashed", true},  {25, "dashed", true},  {26, "dashed", true},    {27, "wavy", true},
                {39, "dashed", false}, {43, "wavy", false},   {55, "dashed", true}};
  for (const auto& kind : kKinds) {
    if (kind.kul != kul) continue;
    // Kind 6 has an empty style: it sets thickness but leaves UnderlineStyle unset.
    if (!kind.style.empty()) r.UnderlineStyle = std::string(kind.style);
    r.ThickUnderline = kind.thick;
    return;
  }
}

// The visitor returns true to go on and false to stop early. The offsets it receives count from
// the start of bytes, not from the start of the group.
template <class Visit>
void ForEach(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length, Visit&& visit) {
  DocBinaryPropertyModifiers::Sprms sprms(bytes.data(), bytes.size(), offset, length);
  DocBinarySprm sprm;
  while (sprms.Next(sprm)) {
    if (!visit(sprm)) return;
  }
}

}  // namespace

// The walker keeps the raw pointer without owning it, so the array must outlive it and must not be
// reallocated during the walk.
DocBinaryPropertyModifiers::Sprms::Sprms(const std::uint8_t* bytes, std::size_t size, std::size_t offset,
                                         std::size_t length)
    : bytes_(bytes), position_(offset), end_(GroupEnd(size, offset, length)) {}

bool DocBinaryPropertyModifiers::Sprms::Next(DocBinarySprm& sprm) {
  // The first test also protects the subtraction: with unsigned sizes, a position past the end
  // would wrap to a huge remainder.
  if (position_ >= end_ || end_ - position_ < 2) return false;
  const std::uint16_t opcode = U16(bytes_ + position_);
  std::size_t operand = position_ + 2;
  std::size_t size = FixedOperandSize(opcode);
  if (size == 0) {
    // This opcode has a two-byte count where other variable operands have one byte. The count is
    // one more than the bytes that follow it: 5 means 4 operand bytes, while 0 and 1 both give an
    // empty operand instead of wrapping below zero.
    if (opcode == kSprmTDefTable) {
      if (end_ - operand < 2) return false;
      const std::uint16_t cb = U16(bytes_ + operand);
      operand += 2;
      size = cb < 2 ? 0 : cb - 1u;
    } else {
      // The length byte itself is not part of the operand, so OperandOffset points just past it.
      if (operand >= end_) return false;
      size = bytes_[operand];
      operand += 1;
    }
  }
  // The checks above keep operand at or before end_, so the subtraction cannot wrap. Moving to the
  // end makes further calls return false too, since the start of a following sprm cannot be found
  // after a cut one.
  if (size > end_ - operand) {
    position_ = end_;
    return false;
  }
  sprm = {opcode, operand, size};
  position_ = operand + size;
  return true;
}

// The size is encoded in the top three bits of the opcode: 0x2403 >> 13 is 1, so one byte; 0x6412
// gives 3, so four bytes; 0xC60D gives 6, a variable operand. This lets the walker step over
// opcodes that no visitor handles.
std::size_t DocBinaryPropertyModifiers::FixedOperandSize(std::uint16_t opcode) {
  switch (opcode >> 13) {
    case 0: case 1: return 1;
    case 2: case 4: case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    default: return 0;
  }
}

// Changes the record in place, so fields without a sprm in the group keep what the caller put
// there. The fixed-size reads below rely on the opcode's size class: a 0x2xxx case may read one
// byte, 0x4xxx, 0x8xxx and 0xAxxx two, and 0x6xxx four.
void DocBinaryPropertyModifiers::ApplyParagraphSprms(WordParagraphFormatting& p,
                                                     const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                     std::size_t length) {
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    const std::uint8_t* op = bytes.data() + s.OperandOffset;
    const auto u8 = [&] { return op[0]; };
    switch (s.Opcode) {
      case 0x2403:
      case 0x2461:
        p.Alignment = JustificationOf(u8());
        p.HasAlignment = true;
        // Both opcodes write the same alignment; the flag records whether it came from the
        // physical one, so the later sprm decides the value and its meaning together.
        p.AlignmentIsPhysical = s.Opcode == 0x2403;
        break;
      case 0x2416: p.InTable = u8() != 0; break;
      case 0x2441:
        p.RightToLeft = u8() != 0;
        // The paragraph mark's formatting has its own direction flag, which must follow the
        // paragraph's.
        p.MarkFormatting.RightToLeft = p.RightToLeft;
        break;
      case 0x246D: p.ContextualSpacing = u8() != 0; break;
      case 0x260A: p.NumberingLevel = u8(); break;
      // Levels 0-8 are kept as stored; a higher value becomes -1.
      case 0x2640: p.OutlineLevel = u8() <= 8 ? u8() : -1; break;
      // The result is assigned even when it is empty, so a shading without a usable colour clears
      // one set earlier.
      case 0x442D: p.Shading = Shading80Background(U16(op)); break;
      case 0x460B: p.NumberingId = U16(op); break;
      case 0x6412: {
        const std::int16_t line = I16(op);
        const bool multiple = I16(op + 2) != 0;
        // The sign carries the rule and the magnitude the spacing. The words -240, 0 give 240 with
        // the exact rule; 360, 1 give 360 with the auto rule, where the sign has no say. Widening
        // before abs lets -32768 become 32768, which 16 bits cannot hold.
        p.LineSpacing = std::abs(static_cast<std::int32_t>(line));
        p.LineRuleAuto = multiple;
        p.LineRuleExact = !multiple && line < 0;
        break;
      }
      case 0x6424: case 0x6425: case 0x6426: case 0x6427:
      case 0xC64E: case 0xC64F: case 0xC650: case 0xC651:
        ApplyParagraphBorder(p, s.Opcode, bytes, s.OperandOffset, s.OperandLength);
        break;
      case 0x840E:
        p.IndentEndTwips = I16(op);
        // The flag tells a physical side from a logical one. The 0x845D and 0x845E cases reset it,
        // so value and flag must be written together.
        p.IndentEndIsPhysical = true;
        break;
      case 0x840F:
        p.IndentStartTwips = I16(op);
        p.IndentStartIsPhysical = true;
        break;
      case 0x8411: case 0x8460: p.FirstLineIndentTwips = I16(op); break;
      case 0x845D:
        p.IndentEndTwips = I16(op);
        p.IndentEndIsPhysical = false;
        break;
      case 0x845E:
        p.IndentStartTwips = I16(op);
        p.IndentStartIsPhysical = false;
        break;
      case 0xA413: p.SpaceBeforeTwips = U16(op); break;
      case 0xA414: p.SpaceAfterTwips = U16(op); break;
      case 0xC60D:
      case 0xC615: {
        const bool tolerances = s.Opcode == 0xC615;
        // The start indent is the one known at this point of the walk; an indent sprm later in the
        // group does not change the tab size already worked out. Without a usable added stop, the
        // old TabSizeTwips stays.
        if (auto width = FirstAddedTabStop(bytes, s.OperandOffset, s.OperandLength, p.IndentStartTwips, tolerances)) {
          p.TabSizeTwips = *width;
        }
        // ChangedTabStops takes an absolute end, not a length, hence the sum.
        p.TabStops = ChangedTabStops(p.TabStops, bytes, s.OperandOffset, s.OperandOffset + s.OperandLength,
                                     tolerances);
        break;
      }
      // The four bytes skipped precede the background colour. The full operand length is still
      // passed, because ShadingBackground checks the size of the whole structure.
      case 0xC64D: p.Shading = ShadingBackground(bytes, s.OperandOffset + 4, s.OperandLength); break;
      default: break;
    }
    return true;
  });
}

// Like the paragraph version, this edits the record in place and in order. Color is stored as bare
// hex digits, while Background gets a leading "#".
void DocBinaryPropertyModifiers::ApplyCharacterSprms(WordRunFormatting& r, const std::vector<std::uint8_t>& bytes,
                                                     std::size_t offset, std::size_t length,
                                                     const WordRunFormatting* style_run,
                                                     const DocBinaryFontTable* font_table) {
  // Set even when the group is empty or holds no complex-script sprm.
  r.HasComplexScriptToggles = true;
  // Without a style run this yields no value, and Toggle then falls back on the run's current one.
  const auto style = [&](bool WordRunFormatting::*member) -> std::optional<bool> {
    if (style_run == nullptr) return std::nullopt;
    return style_run->*member;
  };
  const auto toggle = [&](bool WordRunFormatting::*member, std::uint8_t operand) {
    r.*member = Toggle(operand, r.*member, style(member));
  };
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    const std::uint8_t* op = bytes.data() + s.OperandOffset;
    switch (s.Opcode) {
      case 0x0811: case 0x083C: toggle(&WordRunFormatting::Hidden, op[0]); break;
      case 0x0835: toggle(&WordRunFormatting::Bold, op[0]); break;
      case 0x0836: toggle(&WordRunFormatting::Italic, op[0]); break;
      case 0x0837: case 0x2A53: toggle(&WordRunFormatting::Strike, op[0]); break;
      case 0x0838: toggle(&WordRunFormatting::Outline, op[0]); break;
      case 0x0839: toggle(&WordRunFormatting::Shadow, op[0]); break;
      case 0x083A: toggle(&WordRunFormatting::SmallCaps, op[0]); break;
      case 0x083B: toggle(&WordRunFormatting::Caps, op[0]); break;
      case 0x0854: toggle(&WordRunFormatting::Imprint, op[0]); break;
      case 0x0858: toggle(&WordRunFormatting::Emboss, op[0]); break;
      case 0x085A: r.RightToLeft = op[0] != 0; break;
      case 0x085C: toggle(&WordRunFormatting::ComplexScriptBold, op[0]); break;
      case 0x085D: toggle(&WordRunFormatting::ComplexScriptItalic, op[0]); break;
      case 0x2A0C: {
        const auto color = IcoColor(op[0]);
        // Index 7 gives "#FFFF00". An index without a colour removes the background, and white is
        // kept here, unlike in the shading cases below.
        r.Background = color ? std::optional<std::string>("#" + *color) : std::nullopt;
        break;
      }
      case 0x2A3E: ApplyUnderlineKind(r, op[0]); break;
      case 0x2A42: r.Color = IcoColor(op[0]); break;
      case 0x2A48:
        // Both flags are derived from the same operand, so they cannot both be set, and a value
        // other than 1 or 2 clears both.
        r.Superscript = op[0] == 1;
        r.Subscript = op[0] == 2;
        break;
      case 0x4845: r.PositionHalfPoints = I16(op); break;
      case 0x4866:
        // A shading without a usable colour leaves Background alone, so a colour set earlier in
        // the group survives; a usable one replaces it.
        if (auto color = Shading80Background(U16(op))) r.Background = "#" + *color;
        break;
      case 0x4A43: r.SizeHalfPoints = U16(op); break;
      case 0x4A4F:
      case 0x4A5E:
        if (font_table != nullptr) {
          // An index for which the table yields no name leaves the font as it was.
          if (auto name = font_table->NameOf(U16(op))) {
            (s.Opcode == 0x4A4F ? r.FontName : r.ComplexScriptFontName) = std::move(name);
          }
        }
        break;
      case 0x4A61: r.ComplexScriptSizeHalfPoints = U16(op); break;
      case 0x6865: r.Border = Brc80Css(bytes, s.OperandOffset); break;
      // The first three bytes are the colour. A non-zero fourth byte removes the run's own colour
      // instead.
      case 0x6870: r.Color = op[3] != 0 ? std::nullopt : std::optional<std::string>(Hex3(op)); break;
      case 0x8840: r.SpacingTwips = I16(op); break;
      case 0xCA71:
        if (auto color = ShadingBackground(bytes, s.OperandOffset + 4, s.OperandLength)) r.Background = "#" + *color;
        break;
      case 0xCA72: r.Border = BrcCss(bytes, s.OperandOffset, s.OperandLength); break;
      default: break;
    }
    return true;
  });
}

// The first paragraph or character style sprm decides, and the walk ends there. Both opcodes
// belong to the two-byte size class, so the read stays inside the operand.
std::optional<std::uint16_t> DocBinaryPropertyModifiers::StyleIndexIn(const std::vector<std::uint8_t>& bytes,
                                                                      std::size_t offset, std::size_t length) {
  std::optional<std::uint16_t> found;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    if (s.Opcode != kSprmPIstd && s.Opcode != kSprmCIstd) return true;
    found = U16(bytes.data() + s.OperandOffset);
    return false;
  });
  return found;
}

std::optional<DocBinaryPropertyModifiers::SymbolCharacter> DocBinaryPropertyModifiers::SymbolCharacterIn(
    const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
  std::optional<SymbolCharacter> found;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    if (s.Opcode != 0x6A09 || s.OperandLength < 4) return true;
    // The operand holds the font index in its first two bytes and the character code in the next
    // two.
    found = SymbolCharacter{U16(bytes.data() + s.OperandOffset),
                            static_cast<char16_t>(U16(bytes.data() + s.OperandOffset + 2))};
    return false;
  });
  return found;
}

std::pair<bool, std::optional<std::int32_t>> DocBinaryPropertyModifiers::PictureCharacterIn(
    const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
  bool data = false;
  std::optional<std::int32_t> location;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    const std::uint8_t* op = bytes.data() + s.OperandOffset;
    if (s.Opcode == 0x6A03 && s.OperandLength >= 4) location = I32(op);
    // Either opcode writes the same flag, so a later zero from one clears what the other set.
    if ((s.Opcode == 0x0806 || s.Opcode == 0x080A) && s.OperandLength > 0) data = op[0] != 0;
    return true;
  });
  return {data, location};
}

bool DocBinaryPropertyModifiers::HasSpecialCharacterFlag(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                         std::size_t length) {
  bool special = false;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    if (s.Opcode != 0x0855) return true;
    // The first occurrence settles the answer, and an operand other than 1 counts as not special.
    special = bytes[s.OperandOffset] == 1;
    return false;
  });
  return special;
}

// The operand is ignored, so true does not mean that ApplyCharacterSprms would end with Hidden
// set: an operand of 0 switches it off.
bool DocBinaryPropertyModifiers::HasHiddenSprm(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                               std::size_t length) {
  bool hidden = false;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    hidden = s.Opcode == 0x083C || s.Opcode == 0x0811;
    return !hidden;
  });
  return hidden;
}

std::optional<std::uint16_t> DocBinaryPropertyModifiers::LastWordOperand(const std::vector<std::uint8_t>& bytes,
                                                                        std::size_t offset, std::size_t length,
                                                                        std::uint16_t opcode) {
  std::optional<std::uint16_t> operand;
  ForEach(bytes, offset, length, [&](const DocBinarySprm& s) {
    // The opcode comes from the caller, so its size class is not known here; this bound keeps the
    // two-byte read inside the array.
    if (s.Opcode == opcode && s.OperandOffset + 2 <= bytes.size()) operand = U16(bytes.data() + s.OperandOffset);
    return true;
  });
  return operand;
}

bool DocBinaryPropertyModifiers::Toggle(std::uint8_t operand, bool current, std::optional<bool> style_value) {
  switch (operand) {
    case 0x00: return false;
    case 0x01: return true;
    // With a style value, current plays no part: a second 0x81 gives the same result as the first.
    // Without one, 0x81 inverts current, so a second one flips it back.
    case 0x80: return style_value.value_or(current);
    case 0x81: return !style_value.value_or(current);
    default: return current;
  }
}

std::optional<std::string> DocBinaryPropertyModifiers::IcoColor(int ico) {
  // The lower bound keeps the null entry in slot 0 from reaching the string constructor.
  if (ico < 1 || ico >= static_cast<int>(kIco.size())) return std::nullopt;
  return std::string(kIco[static_cast<std::size_t>(ico)]);
}

std::optional<std::string> DocBinaryPropertyModifiers::ShadingBackground(const std::vector<std::uint8_t>& bytes,
                                                                         std::size_t offset,
                                                                         std::size_t operand_length) {
  // Two separate conditions: the whole operand must have at least ten bytes, and four must be
  // readable at the offset, which already points inside that operand.
  if (operand_length < 10 || offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const std::uint8_t* p = bytes.data() + offset;
  if (p[3] == 0xFF) return std::nullopt;
  std::string hex = Hex3(p);
  if (hex == "FFFFFF") return std::nullopt;
  return hex;
}

std::optional<std::string> DocBinaryPropertyModifiers::Shading80Background(std::uint16_t shd80) {
  // The background index sits in bits 5-9: 0x00E0 >> 5 is 7, which gives "FFFF00". Five bits reach
  // 31, and IcoColor turns 17-31 into no colour.
  auto color = IcoColor((shd80 >> 5) & 0x1F);
  if (color && *color == "FFFFFF") return std::nullopt;
  return color;
}

std::optional<std::string> DocBinaryPropertyModifiers::Brc80Css(const std::vector<std::uint8_t>& bytes,
                                                                std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const std::uint8_t* p = bytes.data() + offset;
  // "none" is a real CSS value for a border that is switched off, whereas an empty optional means
  // the bytes were too short to tell.
  if (p[1] == 0 || p[1] == 0xFF) return std::string("none");
  const auto ico = IcoColor(p[2]);
  // The bytes are width in eighths of a point, type and colour index; an index without a colour
  // falls back to black.
  return BorderCss(p[0], p[1], ico ? "#" + *ico : "#000");
}

std::optional<std::string> DocBinaryPropertyModifiers::BrcCss(const std::vector<std::uint8_t>& bytes,
                                                              std::size_t offset, std::size_t operand_length) {
  if (operand_length < 8 || offset > bytes.size() || bytes.size() - offset < 8) return std::nullopt;
  const std::uint8_t* p = bytes.data() + offset;
  if (p[5] == 0 || p[5] == 0xFF) return std::string("none");
  // Here the colour comes first, in bytes 0-2, with 0xFF in byte 3 selecting black; width and type
  // follow in bytes 4 and 5.
  return BorderCss(p[4], p[5], p[3] == 0xFF ? "#000" : "#" + Hex3(p));
}

// A paragraph border sprm (BRC80 in 0x6424-0x6427, BRC in 0xC64E-0xC651: top, left, bottom, right) and the
// border's distance from the text (dptSpace, points), the paragraph's padding on that side.
void DocBinaryPropertyModifiers::ApplyParagraphBorder(WordParagraphFormatting& p, std::uint16_t opcode,
                                                      const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                      std::size_t length) {
  const bool brc80 = opcode < 0xC64E;
  // Each opcode range runs through the sides in the order of the arrays below: 0x6426 - 0x6424 is
  // 2, the bottom; 0xC64F - 0xC64E is 1, the start side. Reordering the arrays would move borders
  // to the wrong side.
  const int side = (opcode - (brc80 ? 0x6424 : 0xC64E)) & 3;
  std::optional<std::string>* const borders[4] = {&p.BorderTop, &p.BorderStart, &p.BorderBottom, &p.BorderEnd};
  std::optional<std::int32_t>* const spaces[4] = {&p.BorderSpaceTopTwips, &p.BorderSpaceStartTwips,
                                                  &p.BorderSpaceBottomTwips, &p.BorderSpaceEndTwips};
  *borders[side] = brc80 ? Brc80Css(bytes, offset) : BrcCss(bytes, offset, length);
  // The spacing byte is at offset 3 in the short form and 6 in the long one. A long-form operand
  // under eight bytes clears the border but leaves the spacing unchanged.
  if (brc80 || length >= 8) *spaces[side] = BrcSpaceTwips(bytes, offset + (brc80 ? 3 : 6));
}

std::optional<std::int32_t> DocBinaryPropertyModifiers::BrcSpaceTwips(const std::vector<std::uint8_t>& bytes,
                                                                      std::size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  // The mask drops the upper three bits, and a point is 20 twips: 0x24 becomes 4 points, or 80
  // twips. The largest result is 620.
  return (bytes[offset] & 0x1F) * 20;
}

std::string DocBinaryPropertyModifiers::BorderCss(int width_eighths, int type, const std::string& color) {
  const char* style = "solid";
  if (type == 3) style = "double";
  else if (type == 6) style = "dotted";
  else if (type == 7 || type == 8 || type == 9 || type == 22) style = "dashed";
  // Hundredths of a point, rounded half away from zero as "0.##" rounds; never below a quarter point.
  const int hundredths = std::max(25, (width_eighths * 125 + 5) / 10);
  std::string width = std::to_string(hundredths / 100);
  if (const int fraction = hundredths % 100; fraction != 0) {
    width += '.';
    width += static_cast<char>('0' + fraction / 10);
    // A trailing zero is dropped, so 50 hundredths print as "0.5"; whole points skip the fraction
    // entirely.
    if (fraction % 10 != 0) width += static_cast<char>('0' + fraction % 10);
  }
  return width + "pt " + style + " " + color;
}

// The operand holds a deletion count, two-byte positions, two-byte tolerances if present, then an
// addition count, two-byte positions and one-byte descriptors. The work is done on a copy, so
// paragraphs sharing the current list are not affected.
WordTabStopList DocBinaryPropertyModifiers::ChangedTabStops(const WordTabStopList& current,
                                                            const std::vector<std::uint8_t>& bytes, std::size_t start,
                                                            std::size_t end, bool with_tolerances) {
  end = std::min(end, bytes.size());
  // With nothing to read, the caller gets the same shared list back, not a copy.
  if (start >= end) return current;
  std::vector<WordTabStop> stops = current ? *current : std::vector<WordTabStop>{};
  const std::uint8_t* b = bytes.data();
  const std::size_t deletions = b[start];
  for (std::size_t i = 0; i < deletions; ++i) {
    const std::size_t at = start + 1 + 2 * i;
    if (at + 2 > end) break;
    const std::int32_t position = I16(b + at);
    std::int32_t tolerance = 0;
    if (with_tolerances) {
      // Tolerances follow the complete block of deleted positions. With start 0 and two deletions,
      // positions are at 1 and 3 and tolerances at 5 and 7. A tolerance that is cut off counts as
      // 0, an exact match.
      const std::size_t t = start + 1 + 2 * deletions + 2 * i;
      if (t + 2 <= end) tolerance = std::abs(static_cast<std::int32_t>(I16(b + t)));
    }
    // Position 720 with tolerance 25 removes stops from 695 to 745, both ends included.
    std::erase_if(stops, [&](const WordTabStop& s) { return std::abs(s.PositionTwips - position) <= tolerance; });
  }
  // Deletions run before additions, so a stop that is both deleted and added ends up in the list.
  // With two deletions the addition count is at start + 9 with tolerances, or start + 5 without.
  const std::size_t adds_at = start + 1 + (with_tolerances ? 4 : 2) * deletions;
  if (adds_at < end) {
    const std::size_t additions = b[adds_at];
    for (std::size_t j = 0; j < additions; ++j) {
      const std::size_t position_at = adds_at + 1 + 2 * j;
      const std::size_t descriptor_at = adds_at + 1 + 2 * additions + j;
      // Descriptors come after the added positions, so a descriptor inside the range means that
      // its position is inside too.
      if (descriptor_at >= end) break;
      const std::int32_t position = I16(b + position_at);
      const std::uint8_t descriptor = b[descriptor_at];
      static constexpr const char* kAlignments[] = {"left", "center", "right", "decimal", "bar"};
      // Bits 0-2 give the alignment and bits 3-5 the leader: 0x0A is alignment 2, "right", with
      // leader 1, "dot". Alignments 5-7 lie beyond the table and become "left".
      const int jc = descriptor & 7;
      const int leader = (descriptor >> 3) & 7;
      // An added stop replaces one at the same position, including one added earlier by the same
      // operand.
      std::erase_if(stops, [&](const WordTabStop& s) { return s.PositionTwips == position; });
      stops.push_back({position, jc <= 4 ? kAlignments[jc] : "left",
                       leader == 1   ? "dot"
                       : leader == 2 ? "hyphen"
                       : leader == 3 || leader == 4 ? "underscore"
                                                    : "none"});
    }
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const WordTabStop& a, const WordTabStop& b) { return a.PositionTwips < b.PositionTwips; });
  return std::make_shared<const std::vector<WordTabStop>>(std::move(stops));
}

std::optional<std::int32_t> DocBinaryPropertyModifiers::FirstAddedTabStop(const std::vector<std::uint8_t>& bytes,
                                                                          std::size_t start, std::size_t /*length*/,
                                                                          std::int32_t start_indent,
                                                                          bool with_tolerances) {
  const std::size_t end = bytes.size();
  if (start >= end) return std::nullopt;
  const std::size_t deletions = bytes[start];
  // The same layout arithmetic as in ChangedTabStops; the two must change together.
  const std::size_t adds_at = start + 1 + (with_tolerances ? 4 : 2) * deletions;
  if (adds_at >= end) return std::nullopt;
  const std::size_t additions = bytes[adds_at];
  std::optional<std::int32_t> smallest;
  for (std::size_t j = 0; j < additions; ++j) {
    const std::size_t at = adds_at + 1 + 2 * j;
    if (at + 2 > end) break;
    const std::int32_t position = I16(bytes.data() + at);
    // The positions need not be in ascending order, so the smallest is searched for instead of
    // taking the first.
    if (!smallest || position < *smallest) smallest = position;
  }
  if (!smallest || *smallest <= 0) return std::nullopt;
  // A stop at 720 with indent 360 gives 360; with indent 700 the difference of 20 is raised to
  // 120, so the tab size is never zero or negative.
  return std::max<std::int32_t>(120, *smallest - start_indent);
}

}  // namespace orv::viewer
