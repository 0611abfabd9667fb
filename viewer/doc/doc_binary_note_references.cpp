/*
 * Collects the footnote and endnote references of a .doc into one vector sorted by reference CP
 * and gives each the mark it shows. The constructor reads both kinds, merges them and applies
 * default numbering; ApplyNumbering can then be called again with the real sections and overwrites
 * the labels. Both the numbering pass and the binary searches behind At and InRange rely on the
 * sort order.
 */
#include "viewer/doc/doc_binary_note_references.h"

#include <algorithm>

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_structure_reader.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;

// Read appends to references_, so footnotes come before endnotes until the sort. The sort is
// stable, which keeps that order for equal CPs.
DocBinaryNoteReferences::DocBinaryNoteReferences(ISeekableReadStream& table_stream,
                                                 const DocBinaryFileInformationBlock& fib) {
  footnote_count_ = Read(table_stream, fib.PlcffndRef(), fib.PlcffndTxt(), fib.CcpText(),
                         WordDocumentNoteKind::Footnote);
  endnote_count_ = Read(table_stream, fib.PlcfendRef(), fib.PlcfendTxt(), fib.EndnoteStoryStart(),
                        WordDocumentNoteKind::Endnote);
  const auto by_cp = [](const NoteReference& a, const NoteReference& b) { return a.ReferenceCp < b.ReferenceCp; };
  // Footnotes alone come in order already; a sort of tens of thousands of them costs a reopen more than the check.
  if (!std::is_sorted(references_.begin(), references_.end(), by_cp))
    std::stable_sort(references_.begin(), references_.end(), by_cp);
  ApplyNumbering({SectionNumbering{0, {Numbering{0, 1, 0}, Numbering{2, 1, 0}}}});
}

std::array<DocBinaryNoteReferences::Numbering, 2> DocBinaryNoteReferences::ReadDocumentNumbering(
    ISeekableReadStream& table_stream, DocBinarySpan dop) {
  std::array<Numbering, 2> kinds{Numbering{0, 1, 0}, Numbering{2, 1, 0}};
  // rncFtn and nFtn at 2, rncEdn and nEdn at 0x34 (two bits and fourteen), then epc, nfcFtnRef and nfcEdnRef
  // (two bits, four and four) at 0x36.
  constexpr std::int64_t kLength = 0x38;
  std::uint8_t bytes[kLength];
  // A short or cut-off DOP leaves the defaults in place for both kinds.
  if (dop.Lcb < kLength || table_stream.Length() < static_cast<std::int64_t>(dop.Fc) + kLength) return kinds;
  table_stream.SetPosition(dop.Fc);
  if (table_stream.Read(std::span(bytes, kLength)) != kLength) return kinds;
  const std::uint16_t footnotes = U16(bytes + 2), endnotes = U16(bytes + 0x34), formats = U16(bytes + 0x36);
  // For formats = 0x50, bits 2 to 5 give 4 for footnotes and bits 6 to 9 give 1 for endnotes. A
  // footnote word of 12 means start 3 with restart rule 0.
  kinds[0] = {(formats >> 2) & 0xF, footnotes >> 2, footnotes & 3};
  kinds[1] = {(formats >> 6) & 0xF, endnotes >> 2, endnotes & 3};
  return kinds;
}

// Walks references and sections forward together, with a separate running count for each kind. If
// one section restarts at 1 and holds two notes, a following section without a restart goes on at
// 3, in its own format.
void DocBinaryNoteReferences::ApplyNumbering(const std::vector<SectionNumbering>& sections) {
  std::array<std::int64_t, 2> next{};
  std::array<std::size_t, 2> section_of{};
  std::array<bool, 2> begun{};
  std::size_t section = 0;
  for (NoteReference& reference : references_) {
    // A custom mark uses up no number, so the automatic notes around it stay consecutive.
    if (reference.Number == 0) {
      reference.Label = "*";
      continue;
    }
    while (section + 1 < sections.size() && sections[section + 1].StartCp <= reference.ReferenceCp) ++section;
    const auto k = static_cast<std::size_t>(reference.Kind == WordDocumentNoteKind::Endnote ? 1 : 0);
    const Numbering& numbering =
        sections.empty() ? Numbering{k == 1 ? 2 : 0, 1, 0} : sections[section].Kinds[k];
    // The count starts over at a section that restarts it, and goes on across the others.
    if (!begun[k] || (section != section_of[k] && numbering.Restart == 1)) next[k] = numbering.Start;
    begun[k] = true;
    section_of[k] = section;
    const auto value = static_cast<std::int32_t>(std::min<std::int64_t>(next[k], INT32_MAX));
    reference.Label = numbering::DocxNumberingDefinitions::FormatNumber(
        value, numbering::DocxNumberingDefinitions::FormatNameOfCode(numbering.Nfc));
    // Stays at INT32_MAX instead of running past what the 32-bit value can hold.
    next[k] = std::min<std::int64_t>(next[k] + 1, INT32_MAX);
  }
}

// Appends one kind's references and returns how many there were, custom marks included. Too short
// or unreadable spans give 0 and add nothing.
int DocBinaryNoteReferences::Read(ISeekableReadStream& table_stream, DocBinarySpan reference_span,
                                  DocBinarySpan text_span, std::int64_t base, WordDocumentNoteKind kind) {
  if (reference_span.Lcb < 10 || text_span.Lcb < 8) return 0;
  const auto refs = DocBinaryStructureReader::TryRead(table_stream, reference_span);
  const auto texts = DocBinaryStructureReader::TryRead(table_stream, text_span);
  if (!refs || !texts) return 0;
  // The table holds d + 1 CPs of four bytes and then d flags of two, 6d + 4 bytes in all: 22 bytes
  // make 3 references, with the flags from offset 16.
  const int d = static_cast<int>((refs->size() - 4) / 6);
  const std::uint8_t* r = refs->data();
  const std::uint8_t* t = texts->data();
  const int n = DocBinaryStructureReader::SortedEntryCount(d, [&](int i) { return I32(r + 4 * i); });
  const int e = DocBinaryStructureReader::SortedEntryCount(static_cast<int>(texts->size() / 4) - 1,
                                                           [&](int i) { return I32(t + 4 * i); });
  int automatic = 0;
  references_.reserve(references_.size() + static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    // The flags' offset depends on d, the table's full capacity, even when n is smaller.
    const std::int16_t frd = I16(r + 4 * (d + 1) + 2 * i);
    // There is one more text CP than entries, hence i <= e. A reference without a matching text
    // entry gets an empty range instead of a read past the table.
    const std::int64_t s = i <= e ? I32(t + 4 * i) : 0;
    const std::int64_t end = i + 1 <= e ? I32(t + 4 * (i + 1)) : s;
    NoteReference ref;
    ref.ReferenceCp = I32(r + 4 * i);
    ref.Kind = kind;
    ref.Number = frd != 0 ? automatic + 1 : 0;
    // Text CPs are relative to their own story; base makes them absolute.
    ref.TextStartCp = base + s;
    ref.TextEndCp = base + end;
    references_.push_back(ref);
    if (frd != 0) ++automatic;
  }
  return n;
}

std::size_t DocBinaryNoteReferences::LowerBound(std::int32_t cp) const {
  return static_cast<std::size_t>(
      std::lower_bound(references_.begin(), references_.end(), cp,
                       [](const NoteReference& r, std::int32_t v) { return r.ReferenceCp < v; }) -
      references_.begin());
}

const DocBinaryNoteReferences::NoteReference* DocBinaryNoteReferences::At(std::int32_t cp) const {
  const std::size_t i = LowerBound(cp);
  // LowerBound may return the vector's size, so the index is tested before the element is read.
  return i < references_.size() && references_[i].ReferenceCp == cp ? &references_[i] : nullptr;
}

std::span<const DocBinaryNoteReferences::NoteReference> DocBinaryNoteReferences::InRange(std::int32_t start,
                                                                                       std::int32_t end) const {
  const std::size_t a = LowerBound(start);
  // If end lies before start, the range comes out empty rather than with a wrapped-around length.
  const std::size_t b = std::max(a, LowerBound(end));
  return std::span<const NoteReference>(references_).subspan(a, b - a);
}

}  // namespace orv::viewer
