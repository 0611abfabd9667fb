#pragma once
// Builders of the .doc formatting structures for tests and benchmarks: PAPX and CHPX formatted disk pages with
// their bin tables, the style sheet (STSH), the font table, the section table with its SEPXs, and the list tables
// (PlfLst, PlfLfo). DocFormattingWriter adds them to a DocWriter through its extend hook.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/doc/doc_writer.h"

namespace orv::testing {

using DocBytes = std::vector<std::uint8_t>;

// A sprm: the opcode, then the operand as given (a variable operand's length byte included).
DocBytes DocSprm(std::uint16_t opcode, const DocBytes& operand);

// A 512-byte PAPX page: runs i = [fcs[i], fcs[i+1]); blocks[i] is GrpPrlAndIstd (istd then sprms) or none for an
// offset byte 0. long_form writes every block in the cb = 0 form. crun_override replaces the crun byte.
DocBytes BuildPapxFkp(const std::vector<std::uint32_t>& fcs, const std::vector<std::optional<DocBytes>>& blocks,
                      bool long_form = false, int crun_override = -1);
// A 512-byte CHPX page; blocks[i] are sprms, or none for an offset byte 0.
DocBytes BuildChpxFkp(const std::vector<std::uint32_t>& fcs, const std::vector<std::optional<DocBytes>>& blocks);
// PlcBtePapx / PlcBteChpx: fcs.size() = pages.size() + 1.
DocBytes BuildBinTable(const std::vector<std::uint32_t>& fcs, const std::vector<std::uint32_t>& pages);

struct DocStyle {
  std::uint16_t sti = 0x0FFE;  // user-defined
  bool paragraph = true;
  std::int32_t base = -1;  // istdBase, -1 none
  std::u16string name;
  DocBytes paragraph_sprms;  // after the UPX's istd
  std::optional<DocBytes> character_sprms;
};
// An STSH with cbSTDBaseInFile 10; an empty slot is written as cbStd 0.
DocBytes BuildStsh(const std::vector<std::optional<DocStyle>>& styles);
// SttbfFfn: one FFN per name (39 fixed bytes of zeros, the name and its NUL).
DocBytes BuildSttbfFfn(const std::vector<std::u16string>& names);
// A SEPX (cb, then the sprms).
DocBytes BuildSepx(const DocBytes& sprms);
// PlcfSed: the CPs and one SED per section with its fcSepx.
DocBytes BuildPlcfSed(const std::vector<std::int32_t>& cps, const std::vector<std::uint32_t>& fc_sepx);

struct DocListLevel {
  std::int32_t start = 1;
  std::uint8_t nfc = 0;
  std::uint8_t jc = 0;
  bool legal = false;
  bool no_restart = false;
  std::vector<std::uint8_t> placeholders;  // 1-based positions in text
  std::uint8_t follow = 0;
  std::uint8_t restart_limit = 0;
  DocBytes paragraph_sprms;
  DocBytes character_sprms;
  std::u16string text;
};
// One LVL: the 28-byte LVLF, the sprms and the number text.
DocBytes BuildLvl(const DocListLevel& level);
struct DocList {
  std::int32_t lsid = 0;
  bool simple = false;
  std::vector<DocListLevel> levels;  // 1 for a simple list, else 9 (missing ones are written as defaults)
};
// The PlfLst with its LSTFs; the LVLs follow it in the table stream (BuildListLevels).
DocBytes BuildPlfLst(const std::vector<DocList>& lists);
DocBytes BuildListLevels(const std::vector<DocList>& lists);
struct DocLevelOverride {
  std::uint8_t ilvl = 0;
  std::optional<std::int32_t> start_at;
  std::optional<DocListLevel> formatting;
};
struct DocListOverride {
  std::int32_t lsid = 0;
  std::vector<DocLevelOverride> levels;
};
DocBytes BuildPlfLfo(const std::vector<DocListOverride>& overrides);

// Formatting of a DocWriter's main text, which must be one piece: an 8-bit one (every character with a byte, as
// ASCII text is), where CP c lies at FC fc_min + c, or, with the writer's PieceMode::AllUnicode (set before
// InstallInto) and piece_chars above the text's length, a 16-bit one, where it lies at fc_min + 2c.
class DocFormattingWriter {
 public:
  // Paragraph formatting from cp_start up to the next paragraph (or the text's end); runs likewise.
  void AddParagraph(std::int32_t cp_start, std::uint16_t istd, DocBytes sprms = {});
  void AddRun(std::int32_t cp_start, DocBytes sprms);
  std::vector<std::optional<DocStyle>> styles;
  std::vector<std::u16string> fonts;
  struct Section {
    std::int32_t cp_end = 0;
    std::optional<DocBytes> sepx_sprms;  // none: fcSepx 0xFFFFFFFF
  };
  std::vector<Section> sections;
  std::vector<DocList> lists;
  std::vector<DocListOverride> overrides;
  // Runs per FKP at most (for tests of many pages).
  std::size_t runs_per_page = 20;

  // Sets writer.extend (replacing it).
  void InstallInto(DocWriter& writer) const;

 private:
  struct Entry {
    std::int32_t cp = 0;
    std::optional<DocBytes> block;
  };
  std::vector<Entry> paragraphs_;
  std::vector<Entry> runs_;
};

}  // namespace orv::testing
