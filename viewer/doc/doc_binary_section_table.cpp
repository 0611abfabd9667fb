/*
 * Reads the section table of a .doc: where sections start, their text width and left offset, and
 * their footnote and endnote numbering. The readers load the table through TryReadPlc; for layout
 * and notes they then follow an offset in the section's descriptor to a list of sprms in the other
 * stream. ForEachSprm walks that list and hands operands to a callback, which overrides preset
 * defaults. Unreadable sprms leave those defaults standing, but a section count that disagrees
 * with the caller's is an error.
 */
#include "viewer/doc/doc_binary_section_table.h"

#include <algorithm>

#include "base/errors.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_property_modifiers.h"

namespace orv::viewer {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;

// The table holds n + 1 four-byte CPs and then n descriptors of 12 bytes, 16n + 4 bytes in all, so
// one section needs 20. For 52 bytes n is 3 and the descriptors start at 16. That offset depends
// on n even if count comes out smaller, because the descriptors follow all the stored CPs.
bool DocBinarySectionTable::TryReadPlc(ISeekableReadStream& table_stream, DocBinarySpan span,
                                       std::vector<std::uint8_t>& bytes, int& count, std::size_t& data_offset) {
  if (span.Lcb < 20) return false;
  auto read = DocBinaryStructureReader::TryRead(table_stream, span);
  if (!read) return false;
  bytes = std::move(*read);
  const std::size_t n = (span.Lcb - 4) / 16;
  data_offset = 4 * (n + 1);
  const std::uint8_t* b = bytes.data();
  count = DocBinaryStructureReader::SortedEntryCount(static_cast<int>(n),
                                                     [&](int i) { return I32(b + 4 * static_cast<std::size_t>(i)); });
  return count > 0;
}

std::vector<std::int32_t> DocBinarySectionTable::ReadStartCps(ISeekableReadStream& table_stream,
                                                              DocBinarySpan plcf_sed) {
  std::vector<std::uint8_t> bytes;
  int count = 0;
  std::size_t data_offset = 0;
  std::vector<std::int32_t> cps;
  if (!TryReadPlc(table_stream, plcf_sed, bytes, count, data_offset)) return cps;
  for (int i = 0; i < count; ++i) cps.push_back(std::max(0, I32(bytes.data() + 4 * static_cast<std::size_t>(i))));
  return cps;
}

// section_first_blocks must have one entry per counted section, in table order. An unreadable
// table gives a single default section without consulting it.
std::vector<WordDocumentSection> DocBinarySectionTable::Read(ISeekableReadStream& word_document,
                                                             ISeekableReadStream& table_stream,
                                                             DocBinarySpan plcf_sed,
                                                             const std::vector<std::int32_t>& section_first_blocks) {
  std::vector<std::uint8_t> bytes;
  int count = 0;
  std::size_t data_offset = 0;
  if (!TryReadPlc(table_stream, plcf_sed, bytes, count, data_offset)) {
    return {WordDocumentSection{0, kDefaultTextWidthTwips, -1}};
  }
  if (section_first_blocks.size() != static_cast<std::size_t>(count)) {
    throw base::InvalidDataError(".doc index: the section count does not match the document.");
  }
  std::vector<WordDocumentSection> starts;
  for (int i = 0; i < count; ++i) {
    // The sprm offset sits 2 bytes into the descriptor: with n = 3 and i = 1 it is read at 16 + 12
    // + 2 = 30.
    const std::uint32_t fc_sepx = doc_bytes::U32(bytes.data() + data_offset + 12 * static_cast<std::size_t>(i) + 2);
    const auto [width, left] = PageSetupOf(word_document, fc_sepx);
    starts.push_back({section_first_blocks[static_cast<std::size_t>(i)], width, left});
  }
  return WordDocumentPageSetup::FromSectionStarts(starts);
}

// Visits nothing when the offset is 0xFFFFFFFF, the length is not positive or the bytes can't be
// read in full, so a partly read list is not applied. The operand pointer refers to a local buffer
// and must not be kept after the visit.
void DocBinarySectionTable::ForEachSprm(ISeekableReadStream& word_document, std::uint32_t fc_sepx,
                                        const std::function<void(const DocBinarySprm&, const std::uint8_t*)>& visit) {
  if (fc_sepx == 0xFFFFFFFFu) return;
  std::uint8_t cb_bytes[2];
  if (DocReadFully(word_document, fc_sepx, cb_bytes, 2) < 2) return;
  const std::int16_t cb = I16(cb_bytes);
  if (cb <= 0) return;
  std::vector<std::uint8_t> sprms(static_cast<std::size_t>(cb));
  if (DocReadFully(word_document, static_cast<std::int64_t>(fc_sepx) + 2, sprms.data(), sprms.size()) < sprms.size()) {
    return;
  }
  DocBinaryPropertyModifiers::Sprms walk(sprms.data(), sprms.size(), 0, sprms.size());
  DocBinarySprm s;
  while (walk.Next(s)) visit(s, sprms.data() + s.OperandOffset);
}

std::pair<std::int32_t, std::int32_t> DocBinarySectionTable::PageSetupOf(ISeekableReadStream& word_document,
                                                                         std::uint32_t fc_sepx) {
  // Twips, 1440 to the inch: a page 8.5 inches wide with side margins of 1.25 inches, used for
  // values the section does not set.
  std::int32_t page = 12240, left = 1800, right = 1800, gutter = 0;
  ForEachSprm(word_document, fc_sepx, [&](const DocBinarySprm& s, const std::uint8_t* op) {
    if (s.OperandLength != 2) return;
    switch (s.Opcode) {
      case 0xB01F: page = U16(op); break;
      case 0xB021: left = I16(op); break;
      case 0xB022: right = I16(op); break;
      case 0xB025: gutter = I16(op); break;
      default: break;
    }
  });
  // A negative margin or gutter counts as zero in the left offset, so neither can reduce the
  // other.
  return {WordDocumentPageSetup::TextWidth(page, left, right, gutter), std::max(0, left) + std::max(0, gutter)};
}

// Each section starts from the document's settings, not from the section before it, and overrides
// what its own sprms give. An unreadable table gives one entry at CP 0 with the document's
// settings.
std::vector<DocBinaryNoteReferences::SectionNumbering> DocBinarySectionTable::ReadNoteNumbering(
    ISeekableReadStream& word_document, ISeekableReadStream& table_stream, DocBinarySpan plcf_sed,
    const std::array<DocBinaryNoteReferences::Numbering, 2>& document) {
  std::vector<std::uint8_t> bytes;
  int count = 0;
  std::size_t data_offset = 0;
  if (!TryReadPlc(table_stream, plcf_sed, bytes, count, data_offset)) return {{0, document}};
  std::vector<DocBinaryNoteReferences::SectionNumbering> sections;
  for (int i = 0; i < count; ++i) {
    DocBinaryNoteReferences::SectionNumbering section{std::max(0, I32(bytes.data() + 4 * static_cast<std::size_t>(i))),
                                                      document};
    const std::uint32_t fc_sepx = doc_bytes::U32(bytes.data() + data_offset + 12 * static_cast<std::size_t>(i) + 2);
    // The note settings a section gives itself: restart rules, first numbers, number formats.
    ForEachSprm(word_document, fc_sepx, [&](const DocBinarySprm& s, const std::uint8_t* op) {
      // An operand of unexpected length is ignored, which keeps the document's value and ensures
      // U16 has two bytes to read.
      const bool word = s.OperandLength == 2, byte = s.OperandLength == 1;
      switch (s.Opcode) {
        case 0x303C: if (byte) section.Kinds[0].Restart = op[0]; break;  // sprmSRncFtn
        case 0x503F: if (word) section.Kinds[0].Start = U16(op); break;  // sprmSNFtn
        case 0x5040: if (word) section.Kinds[0].Nfc = U16(op); break;    // sprmSNfcFtnRef
        case 0x303E: if (byte) section.Kinds[1].Restart = op[0]; break;  // sprmSRncEdn
        case 0x5041: if (word) section.Kinds[1].Start = U16(op); break;  // sprmSNEdn
        case 0x5042: if (word) section.Kinds[1].Nfc = U16(op); break;    // sprmSNfcEdnRef
        default: break;
      }
    });
    sections.push_back(section);
  }
  return sections;
}

}  // namespace orv::viewer
