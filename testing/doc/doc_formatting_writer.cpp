/*
 * Lays out Word formatting tables byte by byte and hooks them into a document that another writer
 * produces. The free builders compute sizes and counts from plain values. DocFormattingWriter
 * collects paragraph and run entries, and InstallInto gives the writer a callback holding a copy
 * of them. That callback takes the text's bounds from the FIB, appends pages and SEPXs to the
 * WordDocument stream, puts the other structures in the table stream and records where they lie in
 * the FIB's pairs. Entries must be added in ascending CP order, since one entry's start serves as
 * the end of the one before.
 */
#include "testing/doc/doc_formatting_writer.h"

#include <algorithm>
#include <stdexcept>

namespace orv::testing {

namespace {

void Put32(DocBytes& page, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) page[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void AppendText(DocBytes& out, const std::u16string& text) {
  for (char16_t c : text) Append(out, Le16(c));
}

// Writes blocks downwards from the page's end, each at an even offset; returns the offset byte (position ÷ 2).
std::uint8_t PlaceBlock(DocBytes& page, std::size_t& top, const DocBytes& block, std::size_t floor) {
  // Tested before the subtraction, which is unsigned and would wrap to a huge offset.
  if (block.size() > top) throw std::length_error("FKP overflow");
  // The even position lets one byte hold it halved. With top at 511, a 6-byte block gives 505,
  // goes to 504 and returns 252.
  std::size_t at = (top - block.size()) & ~std::size_t{1};
  // Below floor lie the FC and entry arrays at the page's start, which a lower block would
  // overwrite.
  if (at < floor) throw std::length_error("FKP overflow");
  std::copy(block.begin(), block.end(), page.begin() + static_cast<std::ptrdiff_t>(at));
  top = at;
  return static_cast<std::uint8_t>(at / 2);
}

}  // namespace

DocBytes DocSprm(std::uint16_t opcode, const DocBytes& operand) {
  DocBytes out = Le16(opcode);
  Append(out, operand);
  return out;
}

// Fills the page from both ends: arrays at the front, blocks from the back. fcs needs one value
// more than blocks, as the last FC closes the last run.
DocBytes BuildPapxFkp(const std::vector<std::uint32_t>& fcs, const std::vector<std::optional<DocBytes>>& blocks,
                      bool long_form, int crun_override) {
  DocBytes page(512, 0);
  const std::size_t crun = blocks.size();
  for (std::size_t i = 0; i <= crun; ++i) Put32(page, 4 * i, fcs[i]);
  // Each run has a 13-byte entry of which just the first byte, the block's offset, is set. Two
  // runs give 12 + 26, so no block may start below 38.
  const std::size_t floor = 4 * (crun + 1) + 13 * crun;
  // Byte 511 is kept for crun.
  std::size_t top = 511;
  for (std::size_t i = 0; i < crun; ++i) {
    if (!blocks[i]) continue;
    DocBytes block;
    const DocBytes& b = *blocks[i];
    if (long_form) {
      // The second byte counts 16-bit words, so odd data is padded: 5 bytes give a count of 3 and
      // one zero.
      block = {0, static_cast<std::uint8_t>((b.size() + 1) / 2)};
      Append(block, b);
      if (b.size() % 2) block.push_back(0);
    } else {
      // Here a count of cb stands for 2 × cb - 1 data bytes, so the count byte and data fill whole
      // words. 5 bytes give 3 unpadded; 4 bytes also give 3, with one zero added.
      block = {static_cast<std::uint8_t>((b.size() + 2) / 2)};
      Append(block, b);
      if (b.size() % 2 == 0) block.push_back(0);
    }
    page[4 * (crun + 1) + 13 * i] = PlaceBlock(page, top, block, floor);
  }
  // The override changes this byte alone; the arrays keep the real count, so the page can state a
  // count that does not match them.
  page[511] = static_cast<std::uint8_t>(crun_override >= 0 ? crun_override : static_cast<int>(crun));
  return page;
}

// Works as BuildPapxFkp does, but an entry is a lone offset byte and a block's count is in bytes,
// so it needs no padding and may hold up to 255 bytes of sprms.
DocBytes BuildChpxFkp(const std::vector<std::uint32_t>& fcs, const std::vector<std::optional<DocBytes>>& blocks) {
  DocBytes page(512, 0);
  const std::size_t crun = blocks.size();
  for (std::size_t i = 0; i <= crun; ++i) Put32(page, 4 * i, fcs[i]);
  std::size_t top = 511;
  for (std::size_t i = 0; i < crun; ++i) {
    if (!blocks[i]) continue;
    DocBytes block = {static_cast<std::uint8_t>(blocks[i]->size())};
    Append(block, *blocks[i]);
    page[4 * (crun + 1) + i] = PlaceBlock(page, top, block, 4 * (crun + 1) + crun);
  }
  page[511] = static_cast<std::uint8_t>(crun);
  return page;
}

DocBytes BuildBinTable(const std::vector<std::uint32_t>& fcs, const std::vector<std::uint32_t>& pages) {
  DocBytes out;
  for (std::uint32_t fc : fcs) Append(out, Le32(fc));
  for (std::uint32_t pn : pages) Append(out, Le32(pn));
  return out;
}

DocBytes BuildStsh(const std::vector<std::optional<DocStyle>>& styles) {
  // 18 is the size of the header after this word: the style count, the base size and 14 zero
  // bytes.
  DocBytes out = Le16(18);
  Append(out, Le16(static_cast<std::uint16_t>(styles.size())));
  Append(out, Le16(10));
  out.resize(out.size() + 14, 0);
  for (const auto& style : styles) {
    // An empty slot still takes its place, because styles are referred to by their index.
    if (!style) {
      Append(out, Le16(0));
      continue;
    }
    DocBytes std_bytes = Le16(style->sti & 0x0FFF);
    // 0x0FFF is the 12-bit mark for no base. The base sits above the four bits of the style kind:
    // a paragraph style based on 3 gives 0x0031, one without a base 0xFFF1.
    const std::uint16_t base = style->base < 0 ? 0x0FFF : static_cast<std::uint16_t>(style->base);
    Append(std_bytes, Le16(static_cast<std::uint16_t>((style->paragraph ? 1 : 2) | (base << 4))));
    // The number of UPXs, which must match the calls of upx below.
    Append(std_bytes, Le16(style->paragraph ? 2 : 1));
    std_bytes.resize(10, 0);
    Append(std_bytes, Le16(static_cast<std::uint16_t>(style->name.size())));
    AppendText(std_bytes, style->name);
    Append(std_bytes, Le16(0));
    // Padding comes before the length, so that a UPX starts at an even offset in the STD and its
    // length leaves the padding out.
    const auto upx = [&](const DocBytes& bytes) {
      if (std_bytes.size() % 2) std_bytes.push_back(0);
      Append(std_bytes, Le16(static_cast<std::uint16_t>(bytes.size())));
      Append(std_bytes, bytes);
    };
    if (style->paragraph) {
      DocBytes papx = Le16(0);
      Append(papx, style->paragraph_sprms);
      upx(papx);
    }
    // Written with length 0 when there are no character sprms, which keeps the UPX count true.
    upx(style->character_sprms.value_or(DocBytes{}));
    if (std_bytes.size() % 2) std_bytes.push_back(0);
    Append(out, Le16(static_cast<std::uint16_t>(std_bytes.size())));
    Append(out, std_bytes);
  }
  return out;
}

DocBytes BuildSttbfFfn(const std::vector<std::u16string>& names) {
  DocBytes out = Le16(static_cast<std::uint16_t>(names.size()));
  Append(out, Le16(0));
  for (const std::u16string& name : names) {
    DocBytes ffn(40, 0);
    AppendText(ffn, name);
    Append(ffn, Le16(0));
    // The first byte is the FFN's size without itself, known once the name is in. A five-letter
    // name makes 40 + 10 + 2 = 52 bytes and stores 51.
    ffn[0] = static_cast<std::uint8_t>(ffn.size() - 1);
    Append(out, ffn);
  }
  return out;
}

DocBytes BuildSepx(const DocBytes& sprms) {
  DocBytes out = Le16(static_cast<std::uint16_t>(sprms.size()));
  Append(out, sprms);
  return out;
}

// A SED takes 12 bytes, and all but its fcSepx are zero. cps needs one value more than fc_sepx.
DocBytes BuildPlcfSed(const std::vector<std::int32_t>& cps, const std::vector<std::uint32_t>& fc_sepx) {
  std::vector<std::vector<std::uint8_t>> seds;
  for (std::uint32_t fc : fc_sepx) {
    DocBytes sed = Le16(0);
    Append(sed, Le32(fc));
    Append(sed, Le16(0));
    Append(sed, Le32(0));
    seds.push_back(sed);
  }
  return BuildPlc(cps, seds);
}

DocBytes BuildLvl(const DocListLevel& level) {
  DocBytes out = Le32(static_cast<std::uint32_t>(level.start));
  out.push_back(level.nfc);
  // Justification takes the low two bits: jc 1 with legal and no_restart gives 1 + 4 + 8 = 13.
  out.push_back(static_cast<std::uint8_t>((level.jc & 3) | (level.legal ? 4 : 0) | (level.no_restart ? 8 : 0)));
  for (std::size_t i = 0; i < 9; ++i) out.push_back(i < level.placeholders.size() ? level.placeholders[i] : 0);
  out.push_back(level.follow);
  out.resize(24, 0);
  // The sizes stand character first, but the sprms follow paragraph first. Each size is one byte,
  // so either group may hold up to 255 bytes.
  out.push_back(static_cast<std::uint8_t>(level.character_sprms.size()));
  out.push_back(static_cast<std::uint8_t>(level.paragraph_sprms.size()));
  out.push_back(level.restart_limit);
  out.push_back(0);
  Append(out, level.paragraph_sprms);
  Append(out, level.character_sprms);
  Append(out, Le16(static_cast<std::uint16_t>(level.text.size())));
  AppendText(out, level.text);
  return out;
}

DocBytes BuildPlfLst(const std::vector<DocList>& lists) {
  DocBytes out = Le16(static_cast<std::uint16_t>(lists.size()));
  for (const DocList& list : lists) {
    Append(out, Le32(static_cast<std::uint32_t>(list.lsid)));
    Append(out, Le32(0));
    // One style link per level; 0x0FFF means that none is linked.
    for (int i = 0; i < 9; ++i) Append(out, Le16(0x0FFF));
    out.push_back(list.simple ? 1 : 0);
    out.push_back(0);
  }
  return out;
}

// Must get the same lists in the same order as BuildPlfLst, since a reader tells whose levels come
// next from the simple flags alone. Levels beyond the count are left out.
DocBytes BuildListLevels(const std::vector<DocList>& lists) {
  DocBytes out;
  for (const DocList& list : lists) {
    const std::size_t count = list.simple ? 1 : 9;
    for (std::size_t i = 0; i < count; ++i) Append(out, BuildLvl(i < list.levels.size() ? list.levels[i] : DocListLevel{}));
  }
  return out;
}

// Two passes: all the fixed 16-byte records come first, then the level data in the same order.
DocBytes BuildPlfLfo(const std::vector<DocListOverride>& overrides) {
  DocBytes out = Le32(static_cast<std::uint32_t>(overrides.size()));
  for (const DocListOverride& lfo : overrides) {
    Append(out, Le32(static_cast<std::uint32_t>(lfo.lsid)));
    Append(out, Le32(0));
    Append(out, Le32(0));
    out.push_back(static_cast<std::uint8_t>(lfo.levels.size()));
    out.resize(out.size() + 3, 0);
  }
  for (const DocListOverride& lfo : overrides) {
    Append(out, Le32(0));
    for (const DocLevelOverride& level : lfo.levels) {
      Append(out, Le32(static_cast<std::uint32_t>(level.start_at.value_or(0))));
      // The flags tell a reader whether the start value counts and whether an LVL follows. Level 2
      // with just a start value gives 2 + 16 = 18.
      Append(out, Le32(static_cast<std::uint32_t>((level.ilvl & 15) | (level.start_at ? 16 : 0) |
                                                  (level.formatting ? 32 : 0))));
      if (level.formatting) Append(out, BuildLvl(*level.formatting));
    }
  }
  return out;
}

void DocFormattingWriter::AddParagraph(std::int32_t cp_start, std::uint16_t istd, DocBytes sprms) {
  DocBytes block = Le16(istd);
  Append(block, sprms);
  paragraphs_.push_back({cp_start, std::move(block)});
}

void DocFormattingWriter::AddRun(std::int32_t cp_start, DocBytes sprms) {
  // A run without sprms gets no block, so its offset byte in the page stays 0.
  runs_.push_back({cp_start, sprms.empty() ? std::nullopt : std::optional<DocBytes>(std::move(sprms))});
}

void DocFormattingWriter::InstallInto(DocWriter& writer) const {
  const std::uint32_t unit = writer.piece_mode == DocWriter::PieceMode::AllUnicode ? 2 : 1;
  // The copy of *this and the unit are fixed here, so later changes to this object or to the piece
  // mode do not reach the callback.
  writer.extend = [self = *this, unit](DocWriter::Streams& s) {
    DocBytes& wd = s.word_document;
    DocBytes& table = s.table;
    const auto place = [&](int index, const DocBytes& bytes) {
      // The offset must be taken before the bytes are appended.
      s.fib.pairs[index] = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(bytes.size())};
      Append(table, bytes);
    };
    const std::uint32_t fc_min = s.fib.fc_min, fc_end = s.fib.fc_mac;
    const auto pages = [&](const std::vector<Entry>& entries, bool paragraph, int pair) {
      if (entries.empty()) return;
      std::vector<std::uint32_t> bin_fcs, bin_pages;
      // Each page takes runs while they fit: the FCs, the entries and the blocks (even-aligned, with their counts).
      const std::size_t entry_size = paragraph ? 13 : 1;
      for (std::size_t first = 0, last = 0; first < entries.size(); first = last) {
        // Starts at 4 for the closing FC; each run then adds its own FC, entry and block.
        std::size_t used = 4;
        for (last = first; last < entries.size() && last - first < self.runs_per_page; ++last) {
          const std::size_t block = entries[last].block ? (entries[last].block->size() + 3) & ~std::size_t{1} : 0;
          if (used + 4 + entry_size + block > 510) break;
          used += 4 + entry_size + block;
        }
        // Reached when a single entry is too big for an empty page, or when runs_per_page is 0;
        // going on would loop forever.
        if (last == first) throw std::length_error("FKP overflow");
        std::vector<std::uint32_t> fcs;
        std::vector<std::optional<DocBytes>> blocks;
        for (std::size_t i = first; i < last; ++i) {
          fcs.push_back(fc_min + unit * static_cast<std::uint32_t>(entries[i].cp));
          blocks.push_back(entries[i].block);
        }
        // A page ends where the next one's first run starts, so the pages leave no gap; the last
        // ends with the text.
        fcs.push_back(last < entries.size() ? fc_min + unit * static_cast<std::uint32_t>(entries[last].cp) : fc_end);
        // Pages are addressed by number, so they must start at a multiple of 512: a stream of 1100
        // bytes grows to 1536 and the page is number 3.
        wd.resize((wd.size() + 511) / 512 * 512, 0);
        bin_fcs.push_back(fcs.front());
        bin_pages.push_back(static_cast<std::uint32_t>(wd.size() / 512));
        Append(wd, paragraph ? BuildPapxFkp(fcs, blocks) : BuildChpxFkp(fcs, blocks));
      }
      bin_fcs.push_back(fc_end);
      place(pair, BuildBinTable(bin_fcs, bin_pages));
    };
    pages(self.paragraphs_, true, kFibPlcfBtePapx);
    pages(self.runs_, false, kFibPlcfBteChpx);
    if (!self.styles.empty()) place(kFibStshf, BuildStsh(self.styles));
    if (!self.fonts.empty()) place(kFibSttbfFfn, BuildSttbfFfn(self.fonts));
    if (!self.sections.empty()) {
      // Sections adjoin, so the leading 0 and their ends give the one CP more that the PLC needs.
      std::vector<std::int32_t> cps{0};
      std::vector<std::uint32_t> fcs;
      for (const Section& section : self.sections) {
        cps.push_back(section.cp_end);
        if (section.sepx_sprms) {
          fcs.push_back(static_cast<std::uint32_t>(wd.size()));
          Append(wd, BuildSepx(*section.sepx_sprms));
        } else {
          fcs.push_back(0xFFFFFFFFu);
        }
      }
      place(kFibPlcfSed, BuildPlcfSed(cps, fcs));
    }
    if (!self.lists.empty()) {
      place(kFibPlfLst, BuildPlfLst(self.lists));
      // Appended without place, because the pair's length covers the PlfLst alone; nothing may
      // come between the two.
      Append(table, BuildListLevels(self.lists));
      place(kFibPlfLfo, BuildPlfLfo(self.overrides));
    }
  };
}

}  // namespace orv::testing
