#pragma once
// The property modifiers (sprms) of a .doc: walks a group of opcode/operand pairs and applies the paragraph and
// character sprms that the viewer renders onto the shared formatting records; borders and shading become CSS,
// tab-stop changes a new tab-stop list. Unknown sprms are skipped; a truncated last sprm is dropped. Stateless.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/html/word_paragraph_formatting.h"
#include "viewer/html/word_run_formatting.h"

namespace orv::viewer {

class DocBinaryFontTable;

struct DocBinarySprm {
  std::uint16_t Opcode = 0;
  std::size_t OperandOffset = 0;
  std::size_t OperandLength = 0;
};

class DocBinaryPropertyModifiers {
 public:
  // Walks a group lazily: Next yields each complete sprm in order and false at the end.
  class Sprms {
   public:
    Sprms(const std::uint8_t* bytes, std::size_t size, std::size_t offset, std::size_t length);
    bool Next(DocBinarySprm& sprm);

   private:
    const std::uint8_t* bytes_;
    std::size_t position_;
    std::size_t end_;
  };

  static constexpr std::uint16_t kSprmPIstd = 0x4600, kSprmCIstd = 0x4A30, kSprmPHugePapx = 0x6646,
                                 kSprmTDefTable = 0xD608;

  // The operand size of an opcode's spra: 1, 2, 3 or 4, or 0 for a variable operand.
  static std::size_t FixedOperandSize(std::uint16_t opcode);

  static void ApplyParagraphSprms(WordParagraphFormatting& paragraph, const std::vector<std::uint8_t>& bytes,
                                  std::size_t offset, std::size_t length);
  // style_run serves the toggle operands 0x80/0x81 (none: the run's own value); font_table may be none.
  static void ApplyCharacterSprms(WordRunFormatting& run, const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                  std::size_t length, const WordRunFormatting* style_run,
                                  const DocBinaryFontTable* font_table);

  static std::optional<std::uint16_t> StyleIndexIn(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                   std::size_t length);
  // sprmCSymbol: the character of a symbol font that stands in place of the run's text.
  struct SymbolCharacter {
    std::uint16_t FontIndex = 0;
    char16_t Code = 0;  // as stored, usually on the private-use page (0xF0xx)
    bool operator==(const SymbolCharacter&) const = default;
  };
  static std::optional<SymbolCharacter> SymbolCharacterIn(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                          std::size_t length);
  // (data flag, picture location): sprmCFData/sprmCFOle2 and sprmCPicLocation, the last occurrence winning.
  static std::pair<bool, std::optional<std::int32_t>> PictureCharacterIn(const std::vector<std::uint8_t>& bytes,
                                                                         std::size_t offset, std::size_t length);
  static bool HasSpecialCharacterFlag(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length);
  // sprmCFVanish or sprmCFWebHidden with any operand: the run may be hidden.
  static bool HasHiddenSprm(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length);
  // The operand of the last sprm with a two-byte operand of that opcode (sprmPDcs, sprmPDxaFromText), or none.
  static std::optional<std::uint16_t> LastWordOperand(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                      std::size_t length, std::uint16_t opcode);

  // 0 off, 1 on, 0x80 the style's value, 0x81 its opposite; anything else keeps current.
  static bool Toggle(std::uint8_t operand, bool current, std::optional<bool> style_value);

  // The colour of Ico index 1-16 as six upper-case hex digits; none for 0 and beyond 16.
  static std::optional<std::string> IcoColor(int ico);
  // offset points at cvBack of a SHD; none for automatic, white or a short operand.
  static std::optional<std::string> ShadingBackground(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                                      std::size_t operand_length);
  static std::optional<std::string> Shading80Background(std::uint16_t shd80);
  static std::optional<std::string> Brc80Css(const std::vector<std::uint8_t>& bytes, std::size_t offset);
  static std::optional<std::string> BrcCss(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                           std::size_t operand_length);
  static std::string BorderCss(int width_eighths, int type, const std::string& color);
  // The border's distance from the text in twips: the five low bits (points) of the byte at offset.
  static std::optional<std::int32_t> BrcSpaceTwips(const std::vector<std::uint8_t>& bytes, std::size_t offset);
  // A new sorted list: current less the deleted stops (within their tolerances) plus the added ones.
  static WordTabStopList ChangedTabStops(const WordTabStopList& current, const std::vector<std::uint8_t>& bytes,
                                         std::size_t start, std::size_t end, bool with_tolerances);
  // max(120, first added position − start indent) when the smallest added position is positive.
  static std::optional<std::int32_t> FirstAddedTabStop(const std::vector<std::uint8_t>& bytes, std::size_t start,
                                                       std::size_t length, std::int32_t start_indent,
                                                       bool with_tolerances);
 private:
  // A paragraph border sprm (BRC80 or BRC, by side) with its distance from the text.
  static void ApplyParagraphBorder(WordParagraphFormatting& p, std::uint16_t opcode, const std::vector<std::uint8_t>& bytes,
                                   std::size_t offset, std::size_t length);
};

}  // namespace orv::viewer
