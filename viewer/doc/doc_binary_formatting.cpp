/*
 * Turns a CP into an FC through the piece table, finds the page run there and applies sprms in
 * layers, where a later layer overrides an earlier one. ParagraphAt comes first, because RunAt
 * starts from the MarkFormatting of the record it returned. A CP without an FC still gets style
 * formatting.
 */
#include "viewer/doc/doc_binary_formatting.h"

#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_property_modifiers.h"

namespace orv::viewer {

DocBinaryFormatting::DocBinaryFormatting(DocBinaryContainer& container, const DocBinaryPieceTable& pieces,
                                         ISeekableReadStream* data_stream)
    : pieces_(pieces),
      pages_(container.WordDocumentStream(), container.TableStream(), container.Fib(), data_stream),
      font_table_(DocBinaryFontTable::Read(container.TableStream(), container.Fib().SttbfFfn())),
      style_sheet_(container.TableStream(), container.Fib().Stshf()) {
  style_sheet_.SetFontTable(font_table_);
}

const DocBinaryPieceTable::Piece* DocBinaryFormatting::PieceOf(std::int32_t cp, std::uint32_t& fc) const {
  const auto& all = pieces_.Pieces();
  if (all.empty()) return nullptr;
  const DocBinaryPieceTable::Piece& piece = all[pieces_.PieceIndexOf(cp)];
  const std::int64_t offset = piece.FileOffsetOf(cp);
  // Checked in 64 bits before narrowing: 0x100000005 would otherwise become FC 5 and pick up the
  // formatting of other text.
  if (offset < 0 || offset > 0xFFFFFFFFll) return nullptr;
  fc = static_cast<std::uint32_t>(offset);
  return &piece;
}

WordParagraphFormatting DocBinaryFormatting::ParagraphAt(std::int32_t cp) {
  std::uint32_t fc = 0;
  const DocBinaryPieceTable::Piece* piece = PieceOf(cp, fc);
  std::optional<DocBinaryFormattedDiskPages::Run> run;
  if (piece != nullptr) run = pages_.ParagraphRunAt(fc);
  std::int32_t istd = 0;
  // The run's block opens with a two-byte istd; without one, style 0 applies.
  if (run && run->Length >= 2) istd = doc_bytes::U16(run->Bytes->data() + run->Offset);
  // The sprms below edit a clone, so direct formatting does not leak into the style's own record.
  WordParagraphFormatting paragraph = style_sheet_.ResolveParagraphStyle(istd).Clone();
  if (run && run->Length > 2) {
    // With Length 6, the istd takes 2 bytes and the sprms the other 4, starting at Offset + 2.
    const auto group = pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
    DocBinaryPropertyModifiers::ApplyParagraphSprms(paragraph, *group.Bytes, group.Offset, group.Length);
  }
  if (piece != nullptr && piece->PrmGrpprl) {
    DocBinaryPropertyModifiers::ApplyParagraphSprms(paragraph, *piece->PrmGrpprl, 0, piece->PrmGrpprl->size());
  }
  paragraph.StyleId = std::to_string(istd);
  return paragraph;
}

WordRunFormatting DocBinaryFormatting::RunAt(std::int32_t cp, const WordParagraphFormatting& paragraph) {
  // Stays unchanged as the reference for toggles: operand 0x81 inverts the bold of the paragraph
  // style, not the value accumulated in result.
  const WordRunFormatting& style_run = paragraph.MarkFormatting;
  WordRunFormatting result = style_run;
  std::uint32_t fc = 0;
  const DocBinaryPieceTable::Piece* piece = PieceOf(cp, fc);
  if (piece == nullptr) return result;
  if (const auto run = pages_.CharacterRunAt(fc); run && run->Length > 0) {
    const std::vector<std::uint8_t>& bytes = *run->Bytes;
    if (const auto istd = DocBinaryPropertyModifiers::StyleIndexIn(bytes, run->Offset, run->Length)) {
      const auto& styles = style_sheet_.Styles();
      // An index past the table, an empty slot or a paragraph style is skipped, while the run's
      // own sprms still apply.
      if (*istd < styles.size() && styles[*istd] && !styles[*istd]->IsParagraphStyle) {
        const auto& upx = styles[*istd]->CharacterUpx;
        DocBinaryPropertyModifiers::ApplyCharacterSprms(result, upx, 0, upx.size(), &style_run, font_table_.get());
      }
    }
    DocBinaryPropertyModifiers::ApplyCharacterSprms(result, bytes, run->Offset, run->Length, &style_run,
                                                    font_table_.get());
  }
  if (piece->PrmGrpprl) {
    DocBinaryPropertyModifiers::ApplyCharacterSprms(result, *piece->PrmGrpprl, 0, piece->PrmGrpprl->size(),
                                                    &style_run, font_table_.get());
  }
  return result;
}

}  // namespace orv::viewer
