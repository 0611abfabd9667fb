#pragma once
// The section table (PlcfSed) of a .doc and each section's properties (SEPX in the WordDocument stream), turned
// into the text width and column left of each section.
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "viewer/core/seekable_read_stream.h"
#include "viewer/core/word_document_records.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_property_modifiers.h"
#include "viewer/doc/doc_binary_structure_reader.h"

namespace orv::viewer {

class DocBinarySectionTable {
 public:
  static constexpr std::int32_t kDefaultTextWidthTwips = 8640;  // 12240 less two margins of 1800

  // The section start CPs (negative ones raised to 0); empty when the table is unusable.
  static std::vector<std::int32_t> ReadStartCps(ISeekableReadStream& table_stream, DocBinarySpan plcf_sed);
  // One section per entry starting at its first block; one default section when the table is unusable.
  // ".doc index: the section count does not match the document." (InvalidDataError) when the first blocks do not
  // match the table's entries.
  static std::vector<WordDocumentSection> Read(ISeekableReadStream& word_document, ISeekableReadStream& table_stream,
                                               DocBinarySpan plcf_sed,
                                               const std::vector<std::int32_t>& section_first_blocks);
  static bool TryReadPlc(ISeekableReadStream& table_stream, DocBinarySpan span, std::vector<std::uint8_t>& bytes,
                         int& count, std::size_t& data_offset);
  // (text width, column left) in twips; the defaults when the SEPX cannot be read.
  static std::pair<std::int32_t, std::int32_t> PageSetupOf(ISeekableReadStream& word_document,
                                                           std::uint32_t fc_sepx);
  // Each section's first CP and note numbering: the document's, as the section's own sprms change it; one
  // section of the document's numbering when the table is unusable.
  static std::vector<DocBinaryNoteReferences::SectionNumbering> ReadNoteNumbering(
      ISeekableReadStream& word_document, ISeekableReadStream& table_stream, DocBinarySpan plcf_sed,
      const std::array<DocBinaryNoteReferences::Numbering, 2>& document);
  // Every sprm of a section's SEPX with its operand; nothing when the SEPX cannot be read.
  static void ForEachSprm(ISeekableReadStream& word_document, std::uint32_t fc_sepx,
                          const std::function<void(const DocBinarySprm&, const std::uint8_t*)>& visit);
};

}  // namespace orv::viewer
