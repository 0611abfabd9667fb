#pragma once
// The resolved formatting at any CP of a .doc: the paragraph style chain, the PAPX (huge ones from the Data
// stream) and the piece's Prm make the paragraph record; the paragraph mark's formatting, the character style, the
// CHPX and the Prm make the run record. Owns the FKP cache, the style sheet and the font table; used under the
// document's lock.
#include <cstdint>
#include <memory>

#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_font_table.h"
#include "viewer/doc/doc_binary_formatted_disk_pages.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_style_sheet.h"
#include "viewer/html/word_paragraph_formatting.h"

namespace orv::viewer {

class DocBinaryFormatting {
 public:
  // data_stream (the "Data" stream) may be null. Everything passed stays the caller's and must outlive this.
  DocBinaryFormatting(DocBinaryContainer& container, const DocBinaryPieceTable& pieces,
                      ISeekableReadStream* data_stream);

  WordParagraphFormatting ParagraphAt(std::int32_t cp);
  // The run at cp inside a paragraph resolved by ParagraphAt.
  WordRunFormatting RunAt(std::int32_t cp, const WordParagraphFormatting& paragraph);

  DocBinaryStyleSheet& StyleSheet() { return style_sheet_; }
  const std::shared_ptr<const DocBinaryFontTable>& FontTable() const { return font_table_; }

 private:
  // The piece holding cp and the FC of cp; none when cp maps to no byte of the stream.
  const DocBinaryPieceTable::Piece* PieceOf(std::int32_t cp, std::uint32_t& fc) const;

  const DocBinaryPieceTable& pieces_;
  DocBinaryFormattedDiskPages pages_;
  std::shared_ptr<const DocBinaryFontTable> font_table_;
  DocBinaryStyleSheet style_sheet_;
};

}  // namespace orv::viewer
