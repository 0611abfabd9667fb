/*
 * Turns ranges of character positions (CPs) of a binary Word document into HTML, and into the
 * plain text and search input that go with it. For a paragraph, the style, the list level and the
 * direct properties are merged first; its text is then cut into runs of one formatting, and each
 * run passes character by character through a field reader that decides what is shown. The field
 * reader, baseline shift, laid-out tab, floating area and insertion point are members that nested
 * paragraphs, notes and text boxes share, so nested calls save and restore them. Lists, Pictures
 * and Bookmarks are used without a null test and must be set before rendering.
 */
#include "viewer/doc/doc_binary_paragraph_html_renderer.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/utf.h"
#include "base/utf_append.h"
#include "viewer/doc/doc_binary_list_counter.h"
#include "viewer/doc/doc_binary_property_modifiers.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_list_label_html.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_number_text.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/officeart/word_shape_html.h"
#include "viewer/links/word_link_tags.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer {

// note_references may be null: AppendNoteMark then shows a reference as an asterisk, unless it is
// given the note's own mark.
DocBinaryParagraphHtmlRenderer::DocBinaryParagraphHtmlRenderer(const DocBinaryPieceTable& piece_table,
                                                               DocBinaryFormattedDiskPages& disk_pages,
                                                               DocBinaryStyleSheet& style_sheet,
                                                               const DocBinaryNoteReferences* note_references)
    : piece_table_(piece_table),
      disk_pages_(disk_pages),
      style_sheet_(style_sheet),
      note_references_(note_references) {}

// The callback captures this renderer, so it must not be kept longer than the renderer lives.
DocBinaryFields::TextOf DocBinaryParagraphHtmlRenderer::TextOf() const {
  return [this](std::int32_t start, std::int32_t end) { return piece_table_.ReadText(start, end); };
}

namespace {

// Stands in for a picture that cannot be located, a picture character without a location, and a
// floating object that is not drawn.
constexpr std::string_view kUnsupportedPicture = "<span class=\"unsupported\">[image]</span>";

// A story of its own (a note, a text-box story): its own field reader and no baseline shift while it renders, the
// renderer's put back afterwards, on failure too.
class OwnStoryScope {
 public:
  // The initialisers take the outer reader and shift away before the body installs the new ones.
  // Scopes can nest, as each puts back what it found.
  OwnStoryScope(DocBinaryParagraphHtmlRenderer& renderer, std::unique_ptr<DocBinaryFieldReader> reader)
      : renderer_(renderer), saved_(std::move(renderer.FieldReader)), shift_(renderer.BaselineShiftPt) {
    renderer_.FieldReader = std::move(reader);
    renderer_.BaselineShiftPt = 0;
  }
  ~OwnStoryScope() {
    renderer_.FieldReader = std::move(saved_);
    renderer_.BaselineShiftPt = shift_;
  }
  // Only one scope may own the saved reader; a second one would put the state back twice.
  OwnStoryScope(const OwnStoryScope&) = delete;
  OwnStoryScope& operator=(const OwnStoryScope&) = delete;

 private:
  DocBinaryParagraphHtmlRenderer& renderer_;
  std::unique_ptr<DocBinaryFieldReader> saved_;
  double shift_;
};

// The file offset of a CP in its piece, when it fits the 32 bits of the bin tables.
std::optional<std::uint32_t> FileOffsetIn(const DocBinaryPieceTable::Piece& piece, std::int32_t cp) {
  // Kept in 64 bits until the range test, so that a negative or too large offset is refused
  // instead of wrapping into a valid-looking one.
  const std::int64_t fc = piece.FileOffsetOf(cp);
  if (fc < 0 || fc > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(fc);
}

// The character at text[i]: a surrogate pair as its code point (width 2), any other unit alone (a lone half is
// encoded as U+FFFD later).
char32_t CharacterAt(std::u16string_view text, std::size_t i, std::size_t& width) {
  // The caller guarantees i < text.size(), and must advance by width, not by 1, to step over both
  // halves of a pair.
  const char16_t ch = text[i];
  width = 1;
  // The size test comes before the look at text[i + 1], so a high half at the very end counts as a
  // lone unit.
  if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    width = 2;
    // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((char32_t{ch} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
  }
  return ch;
}

// A lone surrogate has no valid UTF-8 form, so U+FFFD is written in its place.
void AppendCharacter(std::string& out, char32_t ch) {
  base::AppendCodePoint(out, ch >= 0xD800 && ch <= 0xDFFF ? U'\uFFFD' : ch);
}

// This page is the codes 0x20 to 0xFF moved up by 0xF000, the same shift that ShowSymbolCharacter
// applies.
bool IsSymbolPage(char16_t c) { return c >= 0xF020 && c <= 0xF0FF; }

// A character inserted from a symbol font (sprmCSymbol): the Unicode character the font draws at its code, else
// the code on the private-use page in that font, never the Latin-1 letter of its low byte.
void ShowSymbolCharacter(DocBinaryParagraphHtmlRenderer::CharacterRun& run,
                         const DocBinaryPropertyModifiers::SymbolCharacter& symbol, const DocBinaryFontTable* fonts) {
  // Without a font table or a name for the index no mapping is tried, and the run keeps its own
  // font.
  const std::optional<std::string> font = fonts != nullptr ? fonts->NameOf(symbol.FontIndex) : std::nullopt;
  char16_t code = symbol.Code;
  // A code of 0x28 becomes 0xF028; codes outside 0x20 to 0xFF stay as they are.
  if (code >= 0x20 && code <= 0xFF) code = static_cast<char16_t>(code + 0xF000);
  // The placeholder text is overwritten unit by unit and keeps its length, because the CP of a
  // character is the run's Cp plus its index.
  run.Text.assign(run.Text.size(), code);
  if (const std::optional<char32_t> mapped = font ? WordSymbolFonts::ToUnicode(*font, code) : std::nullopt) {
    // Shown runs parallel to Text, one entry per UTF-16 unit; AppendRunHtml and ShownSymbols take
    // the entry instead of the text where it is not 0.
    run.Shown.assign(run.Text.size(), *mapped);
  } else if (font) {
    run.Formatting.FontName = font;
  }
}

// Characters 0xF020..0xF0FF of a run in a symbol font: the characters the font draws there. The run is cut
// where mapped and unmapped characters meet, and the mapped parts no longer name the font: its glyphs are not
// those of Unicode text (in it "®" would show as the font's arrow).
void SinkShowingSymbolFont(DocBinaryParagraphHtmlRenderer::CharacterRun&& run,
                           const std::function<void(DocBinaryParagraphHtmlRenderer::CharacterRun&&)>& sink) {
  // A reference into the run, so it may be read only until the run is moved to the sink.
  const std::optional<std::string>& font = run.Formatting.FontName;
  std::u32string shown;
  if (font && WordSymbolFonts::HasTable(*font)) {
    for (std::size_t i = 0; i < run.Text.size(); ++i) {
      const std::optional<char32_t> mapped =
          IsSymbolPage(run.Text[i]) ? WordSymbolFonts::ToUnicode(*font, run.Text[i]) : std::nullopt;
      if (!mapped) continue;
      // Allocated at the first mapped character only, so an empty string means that nothing was
      // mapped. An entry of 0 marks a character without a mapping.
      if (shown.empty()) shown.assign(run.Text.size(), 0);
      shown[i] = *mapped;
    }
  }
  if (shown.empty()) {
    // The run goes on uncut, with any Shown that ShowSymbolCharacter has filled in.
    sink(std::move(run));
    return;
  }
  std::size_t from = 0;
  while (from < run.Text.size()) {
    const bool mapped = shown[from] != 0;
    // Starting at from + 1 makes each part at least one unit long, so the loop ends. With a mapped
    // character, 0x0D and two unmapped letters, the parts are [0,2) and [2,4): the mark stays with
    // the mapped character.
    std::size_t to = from + 1;
    // Control characters (marks, field characters) go with the part before them.
    while (to < run.Text.size() && (run.Text[to] < 0x20 || (shown[to] != 0) == mapped)) ++to;
    // The part's Cp moves along with its start, so that bookmarks, anchors and tabs, which are
    // compared by CP, are still met at the right character.
    DocBinaryParagraphHtmlRenderer::CharacterRun part{run.Formatting, run.Text.substr(from, to - from),
                                                      run.IsSpecial, run.Cp + static_cast<std::int32_t>(from),
                                                      run.PictureLocation};
    // Each part carries the flag; unreadable_shown_ keeps the placeholder from being written once
    // per part.
    part.Unreadable = run.Unreadable;
    if (mapped) {
      part.Shown = shown.substr(from, to - from);
      part.Formatting.FontName.reset();
    }
    sink(std::move(part));
    from = to;
  }
}

}  // namespace

// Paragraph properties belong to the paragraph's mark, so they are looked up at the last character
// of the range and not at its first. The result is empty when that CP lies in no piece or has no
// usable file offset.
std::optional<DocBinaryFormattedDiskPages::Run> DocBinaryParagraphHtmlRenderer::ParagraphRunOf(std::int32_t cp_start,
                                                                                             std::int32_t cp_end) {
  // cp_end is exclusive: [100,120) looks at 119, while the empty range [100,100) looks at 100.
  const std::int32_t cp = std::max(cp_start, cp_end - 1);
  const auto& pieces = piece_table_.Pieces();
  const std::size_t index = piece_table_.PieceIndexOf(cp);
  if (index >= pieces.size()) return std::nullopt;
  const auto fc = FileOffsetIn(pieces[index], cp);
  if (!fc) return std::nullopt;
  return disk_pages_.ParagraphRunAt(*fc);
}

// The modifications held by the piece itself, taken at the same CP as in ParagraphRunOf so that
// both describe the same mark. Empty when the CP is in no piece or the piece has none.
std::optional<std::vector<std::uint8_t>> DocBinaryParagraphHtmlRenderer::PrmGrpprlOfParagraph(std::int32_t cp_start,
                                                                                            std::int32_t cp_end) {
  const auto& pieces = piece_table_.Pieces();
  const std::size_t index = piece_table_.PieceIndexOf(std::max(cp_start, cp_end - 1));
  if (index >= pieces.size()) return std::nullopt;
  return pieces[index].PrmGrpprl;
}

// Merges the paragraph's formatting from weakest to strongest: style, list level, the properties
// stored for the paragraph, the piece's modifications. ResolveNumbering repeats this order for the
// list reference alone, so the two must be changed together.
DocBinaryParagraphHtmlRenderer::ResolvedParagraph DocBinaryParagraphHtmlRenderer::ResolveParagraph(
    std::int32_t cp_start, std::int32_t cp_end) {
  const auto run = ParagraphRunOf(cp_start, cp_end);
  // The stored bytes begin with a two-byte style index. Style 0 is used when there is no run or it
  // is too short to hold the index.
  std::uint16_t istd = 0;
  if (run && run->Length >= 2) istd = doc_bytes::U16(run->Bytes->data() + run->Offset);
  // A clone, because the property lists below write into the formatting and must leave the style
  // sheet's own untouched.
  ResolvedParagraph resolved{style_sheet_.ResolveParagraphStyle(istd).Clone(), istd};
  std::optional<DocBinaryFormattedDiskPages::Group> sprms;
  // The style index is skipped: a run of 10 bytes leaves 8 bytes of properties. A run of exactly 2
  // bytes has a style and no properties.
  if (run && run->Length > 2) sprms = disk_pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
  const auto prm = PrmGrpprlOfParagraph(cp_start, cp_end);
  // The piece's modifications come second, so they override what is stored for the paragraph. Used
  // for both passes below, which keeps their order equal.
  auto apply_direct = [&](WordParagraphFormatting& formatting) {
    if (sprms) DocBinaryPropertyModifiers::ApplyParagraphSprms(formatting, *sprms->Bytes, sprms->Offset, sprms->Length);
    if (prm) DocBinaryPropertyModifiers::ApplyParagraphSprms(formatting, *prm, 0, prm->size());
  };
  // This first pass is needed to learn which list and level the paragraph is in, since direct
  // properties can change both.
  apply_direct(resolved.Formatting);
  const auto* level =
      Lists->LevelOfParagraph(resolved.Formatting.NumberingId, resolved.Formatting.NumberingLevel);
  if (level != nullptr && !level->ParagraphSprms.empty()) {
    // The level's indents lie between the style and the direct formatting.
    resolved.Formatting = style_sheet_.ResolveParagraphStyle(istd).Clone();
    // The second pass starts again from the bare style. Applying the level's properties on top of
    // the first pass would let them override the direct ones.
    DocBinaryPropertyModifiers::ApplyParagraphSprms(resolved.Formatting, level->ParagraphSprms, 0,
                                                    level->ParagraphSprms.size());
    apply_direct(resolved.Formatting);
  }
  // The style key that contextual spacing compares with the previous paragraph's.
  resolved.Formatting.StyleId = std::to_string(istd);
  return resolved;
}

// Finds the style index and the list reference without building the whole formatting. It takes the
// same steps in the same order as ResolveParagraph, so that both name the same list and level.
DocBinaryParagraphHtmlRenderer::ParagraphNumbering DocBinaryParagraphHtmlRenderer::ResolveNumbering(
    std::int32_t cp_start, std::int32_t cp_end) {
  const auto run = ParagraphRunOf(cp_start, cp_end);
  ParagraphNumbering numbering;
  if (run && run->Length >= 2) numbering.Istd = doc_bytes::U16(run->Bytes->data() + run->Offset);
  std::optional<DocBinaryFormattedDiskPages::Group> sprms;
  if (run && run->Length > 2) sprms = disk_pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
  const auto prm = PrmGrpprlOfParagraph(cp_start, cp_end);
  // The two sprms that ApplyParagraphSprms takes the list reference and level from, in the same order.
  const auto apply = [](ParagraphNumbering& n, const std::vector<std::uint8_t>& bytes, std::size_t offset,
                        std::size_t length) {
    DocBinaryPropertyModifiers::Sprms walk(bytes.data(), bytes.size(), offset, length);
    DocBinarySprm sprm;
    while (walk.Next(sprm)) {
      // The level is a one-byte operand and the list id a two-byte one. The walk overwrites
      // earlier values, so the last occurrence wins.
      if (sprm.Opcode == 0x260A) n.NumberingLevel = bytes[sprm.OperandOffset];
      if (sprm.Opcode == 0x460B) n.NumberingId = doc_bytes::U16(bytes.data() + sprm.OperandOffset);
    }
  };
  const WordParagraphFormatting& style = style_sheet_.ResolveParagraphStyle(numbering.Istd);
  // Each call begins with the style's values again, so nothing found by the first pass leaks into
  // the second; only the style index is carried over.
  const auto resolve = [&](const std::vector<std::uint8_t>* level_sprms) {
    ParagraphNumbering n = numbering;
    n.NumberingId = style.NumberingId;
    n.NumberingLevel = style.NumberingLevel;
    if (level_sprms != nullptr) apply(n, *level_sprms, 0, level_sprms->size());
    if (sprms) apply(n, *sprms->Bytes, sprms->Offset, sprms->Length);
    if (prm) apply(n, *prm, 0, prm->size());
    return n;
  };
  numbering = resolve(nullptr);
  const auto* level = Lists->LevelOfParagraph(numbering.NumberingId, numbering.NumberingLevel);
  // The level found by the first pass supplies the properties for the second, where they rank
  // above the style and below the direct ones.
  if (level != nullptr && !level->ParagraphSprms.empty()) numbering = resolve(&level->ParagraphSprms);
  return numbering;
}

// Cuts the range wherever the piece or the stored character properties change and hands the runs
// to the sink in CP order. The formatting is built up from paragraph_run, then the character
// style, then the direct properties, then the piece's modifications. Rendering, the visibility
// test and search all take their runs from here, so that they agree on what is shown.
void DocBinaryParagraphHtmlRenderer::CharacterRuns(std::int32_t cp_start, std::int32_t cp_end,
                                                   const WordRunFormatting& paragraph_run,
                                                   const WordRunFormatting& style_run,
                                                   const std::function<void(CharacterRun&&)>& sink) {
  const DocBinaryFontTable* fonts = style_sheet_.FontTable().get();
  for (const DocBinaryPieceTable::Segment segment : piece_table_.SegmentsOf(cp_start, cp_end)) {
    const DocBinaryPieceTable::Piece& piece = *segment.piece;
    for (std::int32_t cp = segment.Start; cp < segment.End;) {
      const auto fc = FileOffsetIn(piece, cp);
      const auto chpx = fc ? disk_pages_.CharacterRunAt(*fc) : std::nullopt;
      // Without a usable stored run the rest of the segment becomes one run, formatted by the
      // paragraph and the piece alone.
      std::int32_t next = segment.End;
      if (chpx && chpx->FcEnd > *fc) {
        // Bytes are turned into characters: 20 bytes left at 2 bytes per character give 10
        // characters, cut off at the segment's end. The sum is done in 64 bits so that a large
        // offset cannot overflow a CP.
        next = static_cast<std::int32_t>(std::min<std::int64_t>(
            segment.End, cp + static_cast<std::int64_t>(chpx->FcEnd - *fc) / piece.BytesPerCharacter()));
      }
      // One byte left at 2 bytes per character divides to 0; the step of at least one character
      // keeps the loop from standing still.
      if (next <= cp) next = cp + 1;
      CharacterRun run{paragraph_run, {}, false, cp, std::nullopt};
      std::optional<DocBinaryPropertyModifiers::SymbolCharacter> symbol;
      bool data_flag = false;
      std::optional<std::int32_t> location;
      if (chpx && chpx->Length >= 1) {
        const std::vector<std::uint8_t>& bytes = *chpx->Bytes;
        if (const auto istd = DocBinaryPropertyModifiers::StyleIndexIn(bytes, chpx->Offset, chpx->Length)) {
          const auto& styles = style_sheet_.Styles();
          // A style index past the table or at an empty slot is ignored, and the run keeps the
          // paragraph's formatting.
          const auto* style = *istd < styles.size() && styles[*istd] ? &*styles[*istd] : nullptr;
          // Only a character style counts here; a paragraph style named by a run is not applied to
          // it.
          if (style != nullptr && !style->IsParagraphStyle) {
            DocBinaryPropertyModifiers::ApplyCharacterSprms(run.Formatting, style->CharacterUpx, 0,
                                                            style->CharacterUpx.size(), &style_run, fonts);
          }
        }
        // Applied after the character style, so that direct formatting overrides it.
        DocBinaryPropertyModifiers::ApplyCharacterSprms(run.Formatting, bytes, chpx->Offset, chpx->Length, &style_run,
                                                        fonts);
        run.IsSpecial = DocBinaryPropertyModifiers::HasSpecialCharacterFlag(bytes, chpx->Offset, chpx->Length);
        symbol = DocBinaryPropertyModifiers::SymbolCharacterIn(bytes, chpx->Offset, chpx->Length);
        std::tie(data_flag, location) = DocBinaryPropertyModifiers::PictureCharacterIn(bytes, chpx->Offset, chpx->Length);
      }
      // The piece's modifications come last and override formatting. The special and data flags
      // add up, and a picture location in the piece replaces the run's, but a symbol found in the
      // run is kept over the piece's.
      if (const auto& prm = piece.PrmGrpprl) {
        DocBinaryPropertyModifiers::ApplyCharacterSprms(run.Formatting, *prm, 0, prm->size(), &style_run, fonts);
        run.IsSpecial = run.IsSpecial || DocBinaryPropertyModifiers::HasSpecialCharacterFlag(*prm, 0, prm->size());
        if (!symbol) symbol = DocBinaryPropertyModifiers::SymbolCharacterIn(*prm, 0, prm->size());
        const auto [prm_data, prm_location] = DocBinaryPropertyModifiers::PictureCharacterIn(*prm, 0, prm->size());
        if (prm_location) location = prm_location;
        data_flag = data_flag || prm_data;
      }
      run.Text = piece_table_.ReadText(cp, next);
      // Fewer units than CPs means the text ended early: 7 units read for 10 CPs mark the run as
      // unreadable.
      run.Unreadable = static_cast<std::int64_t>(run.Text.size()) < static_cast<std::int64_t>(next) - cp;
      // Must follow the reading of the text, since it replaces the text while keeping its length.
      if (symbol) ShowSymbolCharacter(run, *symbol, fonts);
      // With the data flag set the location is not passed on as a picture's, so AppendRunHtml will
      // not try to draw it.
      if (!data_flag && location) run.PictureLocation = static_cast<std::uint32_t>(*location);
      SinkShowingSymbolFont(std::move(run), sink);
      cp = next;
    }
  }
}

// Writes the already counted label in front of the paragraph's text. The level supplies its
// character formatting, the separator after it and its alignment; a paragraph without a known
// level gets a tab and start alignment.
void DocBinaryParagraphHtmlRenderer::AppendListLabel(std::string& buffer, std::string_view label,
                                                     const WordParagraphFormatting& formatting) {
  const auto* level = Lists->LevelOfParagraph(formatting.NumberingId, formatting.NumberingLevel);
  std::optional<std::string> label_css;
  if (level != nullptr && !level->CharacterSprms.empty()) {
    // The label starts from the formatting of the paragraph mark, not from that of the first run,
    // and the level's properties are put on top.
    WordRunFormatting run = formatting.MarkFormatting;
    DocBinaryPropertyModifiers::ApplyCharacterSprms(run, level->CharacterSprms, 0, level->CharacterSprms.size(),
                                                    nullptr, style_sheet_.FontTable().get());
    // A bullet shown as another character than its own (a symbol font's, as Unicode) no longer names that font.
    if (level->NumberFormat == 23 && label != base::Utf16ToUtf8(level->NumberText.substr(0, 1))) {
      run.FontName.reset();
      run.ComplexScriptFontName.reset();
    }
    label_css = run.ToCss(&formatting.MarkFormatting, 0, &style_sheet_.FontTable()->GenericFonts());
  }
  // Codes 1 and 2 give a space and nothing; any other value falls back to a tab.
  const int follow = level == nullptr                  ? WordListLabelHtml::kSuffixTab
                     : level->FollowCharacter == 1 ? WordListLabelHtml::kSuffixSpace
                     : level->FollowCharacter == 2 ? WordListLabelHtml::kSuffixNothing
                                                   : WordListLabelHtml::kSuffixTab;
  const WordListLabelAlignment alignment = level == nullptr          ? WordListLabelAlignment::Start
                                           : level->Alignment == 1 ? WordListLabelAlignment::Center
                                           : level->Alignment == 2 ? WordListLabelAlignment::End
                                                                   : WordListLabelAlignment::Start;
  WordListLabelHtml::Append(buffer, label, label_css ? std::optional<std::string_view>(*label_css) : std::nullopt,
                            follow, formatting, DefaultTabStopTwips, alignment, false);
}

// Reads the drop-cap properties of the paragraph that holds the large letter. Empty unless the
// kind is 1 or 2, which also covers a missing property.
std::optional<DocBinaryParagraphHtmlRenderer::DropCap> DocBinaryParagraphHtmlRenderer::DropCapOf(std::int32_t cp_start,
                                                                                             std::int32_t cp_end) {
  std::optional<std::uint16_t> dcs, distance;
  const auto read = [&](const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
    // A list without the property leaves the earlier value alone. As the piece's list is read
    // last, its values win.
    if (const auto v = DocBinaryPropertyModifiers::LastWordOperand(bytes, offset, length, 0x442C)) dcs = v;
    if (const auto v = DocBinaryPropertyModifiers::LastWordOperand(bytes, offset, length, 0x842F)) distance = v;
  };
  const auto run = ParagraphRunOf(cp_start, cp_end);
  if (run && run->Length > 2) {
    const DocBinaryFormattedDiskPages::Group sprms =
        disk_pages_.ExpandHugePapx({run->Bytes, run->Offset + 2, run->Length - 2});
    read(*sprms.Bytes, sprms.Offset, sprms.Length);
  }
  if (const auto prm = PrmGrpprlOfParagraph(cp_start, cp_end)) read(*prm, 0, prm->size());
  // fdct in the low three bits: 1 dropped, 2 in the margin; the lines above them.
  if (!dcs || ((*dcs & 7) != 1 && (*dcs & 7) != 2)) return std::nullopt;
  // A value of 0x19 is binary 11 001: kind 1 and 3 lines. The distance is a signed number of
  // twips, so 0xFFFF is read as -1 and clamped to 0.
  return DropCap{(*dcs >> 3) & 0x1F, (*dcs & 7) == 2,
                 distance ? std::clamp<std::int32_t>(static_cast<std::int16_t>(*distance), 0, 31680) : 0};
}

// Draws the drop cap's own paragraph as a floated span inside the paragraph that follows it. The
// range leaves out the closing mark.
void DocBinaryParagraphHtmlRenderer::AppendDropCap(std::string& buffer, CpRange range,
                                                   const WordParagraphFormatting& paragraph,
                                                   const std::optional<std::string>& note_mark) {
  // End + 1 takes in the mark, because ResolveParagraph and DropCapOf look up properties at the
  // last character of the range they get.
  const ResolvedParagraph own = ResolveParagraph(range.Start, range.End + 1);
  const WordRunFormatting style_run = style_sheet_.ResolveParagraphStyle(own.Istd).MarkFormatting;
  const std::optional<DropCap> drop = DropCapOf(range.Start, range.End + 1);
  // Floated at the paragraph's start, as tall as its exact line height, at its distance from the text.
  std::string css = paragraph.RightToLeft ? "float:right;" : "float:left;";
  // Line spacing is in twips, 20 to the point: 960 becomes 48.00pt.
  if (own.Formatting.LineSpacing > 0 && own.Formatting.LineRuleExact)
    css += "line-height:" + WordNumberText::Fixed(own.Formatting.LineSpacing / 20.0, 2) + "pt;";
  if (drop && drop->DistanceTwips > 0)
    css += "margin-inline-end:" + WordNumberText::Fixed(drop->DistanceTwips / 20.0, 2) + "pt;";
  WordHtmlText::AppendOpenTag(buffer, "span", css, "drop-cap", std::nullopt, std::nullopt);
  // Its own fields: the paragraph's reader starts after it.
  std::unique_ptr<DocBinaryFieldReader> paragraph_reader =
      std::exchange(FieldReader, NewFieldReader(range.Start, TextBoxDepth == 0));
  // Only the text without the mark is walked. Its CSS is worked out against the surrounding
  // paragraph's formatting, because the span stands inside that paragraph.
  CharacterRuns(range.Start, range.End, own.Formatting.MarkFormatting, style_run,
                [&](CharacterRun&& run) { AppendRunHtml(buffer, run, paragraph.MarkFormatting, note_mark); });
  // The link is closed through the drop cap's reader before the paragraph's reader returns, and
  // before the span ends, so that the tags nest.
  if (FieldReader->CloseOpenLink()) buffer += "</a>";
  FieldReader = std::move(paragraph_reader);
  buffer += "</span>";
}

// Appends one paragraph and returns its style key, which the caller hands in as previous_style_key
// for the next one. A drawing in the text can call this again for its own paragraphs, so the tab,
// floating area and insertion point of the outer paragraph are saved and put back.
std::optional<std::string> DocBinaryParagraphHtmlRenderer::AppendParagraph(
    std::string& buffer, std::int32_t cp_start, std::int32_t cp_end, std::optional<std::string_view> previous_style_key,
    const std::optional<std::string>& note_mark, const std::optional<std::string>& list_label,
    std::optional<CpRange> drop_cap) {
  const ResolvedParagraph resolved = ResolveParagraph(cp_start, cp_end);
  const WordParagraphFormatting& formatting = resolved.Formatting;
  const int level = style_sheet_.HeadingLevelOf(resolved.Istd);
  // Text-box content stands inside another paragraph, and HTML ends a p element at a nested block.
  // There the paragraph is a span, shown as a block through CSS.
  const std::string element = TextBoxDepth > 0              ? "span"
                              : level >= 1 && level <= 6 ? "h" + std::to_string(level)
                                                         : "p";
  const WordRunFormatting style_run = style_sheet_.ResolveParagraphStyle(resolved.Istd).MarkFormatting;
  const auto* generic_fonts = &style_sheet_.FontTable()->GenericFonts();
  std::string css;
  // HasVisibleRun walks all the runs of the paragraph, so it is asked only when the mark's
  // formatting is hidden.
  if (formatting.MarkFormatting.Hidden && HasVisibleRun(cp_start, cp_end, formatting.MarkFormatting, style_run)) {
    // A paragraph whose style hides it shows while a run of it shows again; its hidden runs hide one by one.
    WordParagraphFormatting shown = formatting.Clone();
    shown.MarkFormatting.Hidden = false;
    css = shown.ToCss(previous_style_key, generic_fonts);
  } else {
    css = formatting.ToCss(previous_style_key, generic_fonts);
  }
  if (TextBoxDepth > 0) css += "display:block;";
  if (drop_cap && TextBoxDepth == 0) css += "display:flow-root;";  // a drop cap taller than the paragraph stays in it
  // The last tab of a paragraph whose last stop is end-aligned or decimal leads to its stop (not in text boxes).
  ParagraphTab saved_tab = std::exchange(paragraph_tab_, ParagraphTab{});
  if (TextBoxDepth == 0) {
    WordTabLayout layout = WordTabLayout::ForStops(*formatting.TabStops, formatting.StartIndentTwips());
    if (layout.IsLaidOut()) {
      const std::u16string text = piece_table_.ReadText(cp_start, cp_end);
      // Only the last tab is laid out; earlier ones stay plain tab characters. With cp_start 100
      // and the tab at index 7 its CP is 107.
      if (const std::size_t tab = text.rfind(u'\t'); tab != std::u16string::npos) {
        paragraph_tab_.Cp = cp_start + static_cast<std::int32_t>(tab);
        paragraph_tab_.Layout = std::move(layout);
        css += WordTabLayout::kParagraphCss;
      }
    }
  }
  WordHtmlText::AppendOpenTag(buffer, element, css,
                              TextBoxDepth > 0 ? std::optional<std::string_view>("text-box-paragraph") : std::nullopt,
                              formatting.RightToLeft, std::nullopt);
  // A CP of 0 or more means that a tab was chosen above. What is opened here is ended by
  // Layout.Close after the text.
  if (paragraph_tab_.Cp >= 0) WordTabLayout::OpenBefore(buffer);
  const bool was_right_to_left = ParagraphIsRightToLeft;
  ParagraphIsRightToLeft = formatting.RightToLeft;
  const std::size_t outer_paragraph_start = paragraph_start_;
  // Set after the opening tags and before the label: objects moved to the paragraph's start go in
  // here, ahead of everything it shows.
  paragraph_start_ = buffer.size();
  const bool outer_unreadable_shown = std::exchange(unreadable_shown_, false);
  if (list_label && !list_label->empty()) AppendListLabel(buffer, *list_label, formatting);
  if (drop_cap) AppendDropCap(buffer, *drop_cap, formatting, note_mark);
  // A reader that is already there is kept, because a field can run over several paragraphs. Only
  // a paragraph outside text boxes asks for the state at its CP to be restored.
  if (!FieldReader) FieldReader = NewFieldReader(cp_start, TextBoxDepth == 0);
  // A link cannot span two paragraph elements, so its tag is closed at the end of one and written
  // again at the start of the next.
  if (const auto link = FieldReader->ReopenLink()) {
    buffer += *link;
    paragraph_tab_.OpenLink = link;
  }
  // Collected before the runs, because the first member reached must already know all the others.
  // Inside a text box there is no area.
  std::optional<FloatingArea> saved_area = std::exchange(
      ParagraphArea, TextBoxDepth == 0 ? FloatingAreaOf(cp_start, cp_end) : std::nullopt);
  CharacterRuns(cp_start, cp_end, formatting.MarkFormatting, style_run,
                [&](CharacterRun&& run) { AppendRunHtml(buffer, run, formatting.MarkFormatting, note_mark); });
  ParagraphArea = std::move(saved_area);
  // The link has to close before the tab layout and the paragraph do, or the tags would overlap.
  if (FieldReader->CloseOpenLink()) buffer += "</a>";
  if (paragraph_tab_.Cp >= 0) paragraph_tab_.Layout.Close(buffer, paragraph_tab_.DecimalPending);
  paragraph_tab_ = std::move(saved_tab);
  buffer += "</" + element + ">";
  paragraph_start_ = outer_paragraph_start;
  unreadable_shown_ = outer_unreadable_shown;
  // Restored only inside a text box, whose outer paragraph still has runs to write. Outside one
  // the member keeps this paragraph's direction after the call.
  if (TextBoxDepth > 0) ParagraphIsRightToLeft = was_right_to_left;
  return formatting.StyleId;
}

// Renders one paragraph into a string of its own. The block state is reset first, because
// AppendParagraph carries on with whatever field reader it finds.
std::string DocBinaryParagraphHtmlRenderer::Render(std::int32_t cp_start, std::int32_t cp_end,
                                                   std::optional<std::string_view> previous_style_key,
                                                   const std::optional<std::string>& note_mark,
                                                   const std::optional<std::string>& list_label) {
  ResetBlockState();
  std::string buffer;
  buffer.reserve(512);
  AppendParagraph(buffer, cp_start, cp_end, previous_style_key, note_mark, list_label);
  return buffer;
}

// Draws an inline picture at its own size; the picture is named by its location written in
// decimal. A location that yields no picture shows the placeholder.
void DocBinaryParagraphHtmlRenderer::AppendPicture(std::string& buffer, std::uint32_t location) {
  const auto picture = Pictures->Locate(location);
  if (!picture) {
    buffer += kUnsupportedPicture;
    return;
  }
  WordPictureLayout layout;
  layout.WidthPt = picture->WidthPt;
  layout.HeightPt = picture->HeightPt;
  layout.FilterCss = picture->FilterCss;
  WordPictureHtml::Append(buffer, layout, std::to_string(location));
}

// Writes one run. Encoded text is gathered in pending and goes out in a single span; whatever is
// written straight to the buffer must be preceded by flush, or it would land ahead of text that
// comes before it.
void DocBinaryParagraphHtmlRenderer::AppendRunHtml(std::string& buffer, const CharacterRun& run,
                                                   const WordRunFormatting& paragraph_run,
                                                   const std::optional<std::string>& note_mark) {
  if (!FieldReader) FieldReader = NewFieldReader(run.Cp, false);
  std::string pending;
  pending.reserve(run.Text.size());
  auto css_of = [&](const WordRunFormatting& formatting) {
    std::string css = formatting.ToCss(&paragraph_run, 0, &style_sheet_.FontTable()->GenericFonts());
    // Only a run against the paragraph's direction needs this; in a right-to-left paragraph the
    // direction is already set.
    if (formatting.RightToLeft && !ParagraphIsRightToLeft) css += "unicode-bidi:embed;direction:rtl;";
    return css + BaselineShiftCss();
  };
  auto css_now = [&] { return css_of(run.Formatting); };
  // Worked out once per run and again only when the baseline shift changes.
  std::string css = css_now();
  auto write = [&](const std::string& style, const std::string& html) {
    if (style.empty()) {
      buffer += html;
    } else {
      buffer += "<span style=\"";
      // The style goes into a quoted attribute and can hold font names from the document, so it is
      // encoded as well.
      buffer += WordHtmlText::Encode(style);
      buffer += "\">";
      buffer += html;
      buffer += "</span>";
    }
  };
  auto flush = [&] {
    if (pending.empty()) return;
    write(css, pending);
    pending.clear();
  };
  const auto& starts = Bookmarks->Starts();
  std::size_t b = Bookmarks->FirstAtOrAfter(run.Cp);
  std::size_t width = 1;
  for (std::size_t i = 0; i < run.Text.size(); i += width) {
    const std::int32_t cp = run.Cp + static_cast<std::int32_t>(i);
    // A surrogate pair is one character all the way to the HTML; halves taken alone would each be U+FFFD.
    const char32_t ch = CharacterAt(run.Text, i, width);
    // Bookmarks are written before the character goes to the field reader, so one that starts
    // inside a field code still gets its target. Several may start at the same CP.
    for (; b < starts.size() && starts[b] <= cp; ++b) {
      flush();
      buffer += "<span class=\"bookmark\" id=\"";
      buffer += WordHtmlText::Encode(WordLinkTags::BookmarkElementId(Bookmarks->Names()[b]));
      buffer += "\"></span>";
    }
    // The reader has to see every character in order, since its state depends on the field marks
    // that went before.
    DocBinaryFieldStep step = FieldReader->Consume(ch, cp, false);
    if (step.Handled) {
      // A closing link comes before an opening one, so a character that ends one link and starts
      // another never nests them. The flush keeps the text gathered so far inside the link it
      // belongs to.
      if (step.CloseLink) {
        flush();
        buffer += "</a>";
        paragraph_tab_.OpenLink.reset();
      }
      if (step.OpenLink) {
        flush();
        buffer += *step.OpenLink;
        paragraph_tab_.OpenLink = step.OpenLink;
      }
      const double shift = step.Output.BaselineShiftPt;
      if (shift != 0 || shift != shift) {
        // Text gathered so far keeps the old height, so it goes out before the CSS changes. Shifts
        // add up: 3 and then -3 return to 0, and the shift's CSS disappears.
        flush();
        BaselineShiftPt += shift;
        css = css_now();
      }
      if (step.Output.Text || step.Output.Html) {
        // This link surrounds only the output of this step: the first flush keeps earlier text out
        // of it, the later one puts the output inside.
        if (step.WrapLink) {
          flush();
          buffer += *step.WrapLink;
        }
        if (step.Output.Html) {
          flush();
          // Ready HTML is written without the run's span around it.
          buffer += *step.Output.Html;
        } else {
          pending += WordHtmlText::Encode(*step.Output.Text);
        }
        if (step.WrapLink) {
          flush();
          buffer += "</a>";
        }
      }
      continue;
    }
    switch (ch) {
      case 0x01:
        // The code 0x01 means a picture only with the special flag; without it the character shows
        // nothing.
        if (!run.IsSpecial) break;
        // In a shape's result a 0x01 is skipped unless another follows directly in the same run:
        // of two in a row, the first is drawn and the second is not.
        if (FieldReader->IsInShapeResult() && !(i + 1 < run.Text.size() && run.Text[i + 1] == 0x01)) break;
        if (run.PictureLocation) {
          flush();
          AppendPicture(buffer, *run.PictureLocation);
        } else {
          pending += kUnsupportedPicture;
        }
        break;
      case 0x02:
        if (!run.IsSpecial) break;
        if (run.Formatting.Superscript) {
          // The mark's own element raises it; the superscript of its run would raise it twice.
          flush();
          WordRunFormatting unraised = run.Formatting;
          unraised.Superscript = false;
          std::string mark;
          AppendNoteMark(mark, cp, note_mark);
          write(css_of(unraised), mark);
        } else {
          // Without superscript the mark can join the gathered text and share the run's span.
          AppendNoteMark(pending, cp, note_mark);
        }
        break;
      case 0x08:
        if (!run.IsSpecial) break;
        // Inside a text box floating objects are not drawn; the placeholder below is shown for
        // them.
        if (TextBoxDepth == 0 && FloatingPictures) {
          // The binary search needs ascending CPs, which FloatingAreaOf provides by following the
          // sorted anchors. The first member that is reached draws the whole area.
          if (ParagraphArea && std::binary_search(ParagraphArea->Cps.begin(), ParagraphArea->Cps.end(), cp)) {
            if (ParagraphArea->Written) break;  // drawn in the area already
            ParagraphArea->Written = true;
            flush();
            const std::vector<std::int32_t>& cps = ParagraphArea->Cps;
            std::string area;
            ParagraphArea->Area.Open(area);
            for (std::size_t m = 0; m < cps.size(); ++m) {
              // Members and Cps run in parallel: entry m of each describes the same object.
              WordDrawingArea::OpenMember(area, ParagraphArea->Area.Members[m]);
              AppendFloating(area, cps[m], true);
              area += "</span>";
            }
            area += "</span>";
            InsertAtParagraphStart(buffer, area);
            break;
          }
          flush();
          // False means that nothing is known at this anchor, and control falls through to the
          // placeholder.
          if (AppendFloating(buffer, cp, false)) break;
        }
        pending += kUnsupportedPicture;
        break;
      case 0x09:
        if (cp == paragraph_tab_.Cp) {
          flush();
          AppendLaidOutTab(buffer);
        } else {
          // The tab stays a tab character in the HTML; how wide it shows is up to the CSS.
          pending += '\t';
        }
        break;
      // The gathered text is HTML already, so the tag goes in as it is and is not encoded.
      case 0x0B: pending += "<br>"; break;
      // 0x1E is Word's non-breaking hyphen and 0x1F its optional hyphen, which shows only where a
      // line breaks.
      case 0x1E: pending += "\u2011"; break;
      case 0x1F: pending += "\u00AD"; break;
      default:
        // The remaining control characters, among them the paragraph mark 0x0D and the cell mark
        // 0x07, write nothing.
        if (ch >= 0x20) {
          // The first full stop after a decimal tab ends the part that is set before the stop. The
          // character itself is still written below, after the layout's markup.
          if (paragraph_tab_.DecimalPending && ch == '.') {
            flush();
            AppendDecimalSign(buffer);
          }
          std::string one;
          // Shown is indexed by UTF-16 unit like Text, and 0 means that the character shows as
          // itself.
          if (!run.Shown.empty() && run.Shown[i] != 0) {
            base::AppendCodePoint(one, run.Shown[i]);
          } else {
            AppendCharacter(one, ch);
          }
          pending += WordHtmlText::Encode(one);
        }
    }
  }
  flush();
  if (run.Unreadable && !unreadable_shown_) {
    // Text the file promises but does not hold (a stream cut short): said once in the paragraph.
    buffer += WordDocumentBlockRenderGuard::kPlaceholderSpanHtml;
    unreadable_shown_ = true;
  }
}

// The layout's markup cuts through the running text, so an open link is closed before it and
// opened again after it with the same tag.
void DocBinaryParagraphHtmlRenderer::AppendLaidOutTab(std::string& buffer) {
  if (paragraph_tab_.OpenLink) buffer += "</a>";
  paragraph_tab_.Layout.AppendTab(buffer);
  if (paragraph_tab_.OpenLink) buffer += *paragraph_tab_.OpenLink;
  // Only a decimal stop has to wait for a full stop later in the text.
  paragraph_tab_.DecimalPending = paragraph_tab_.Layout.LayoutKind() == WordTabLayout::Kind::Decimal;
}

// Clearing the flag makes only the first full stop count: in 1.234.5 the text is split at the
// first one. If none comes, the flag is still set when Layout.Close receives it.
void DocBinaryParagraphHtmlRenderer::AppendDecimalSign(std::string& buffer) {
  if (paragraph_tab_.OpenLink) buffer += "</a>";
  paragraph_tab_.Layout.AppendDecimalSign(buffer);
  if (paragraph_tab_.OpenLink) buffer += *paragraph_tab_.OpenLink;
  paragraph_tab_.DecimalPending = false;
}

// Draws the object anchored at cp, a picture before a drawing, and returns false if there is
// neither. FloatingPictures must be set. With in_place the object is a member of a floating area,
// which does the positioning.
bool DocBinaryParagraphHtmlRenderer::AppendFloating(std::string& buffer, std::int32_t cp, bool in_place) {
  const auto place = [&](WordPictureLayout& layout) {
    // Only the size is kept. An offset or a wrap of its own would move the object a second time
    // inside the area.
    if (in_place) layout = WordPictureLayout{.WidthPt = layout.WidthPt, .HeightPt = layout.HeightPt};
    layout.ColumnWidthPt = ColumnWidthPt;
    layout.ColumnLeftPt = ColumnLeftPt;
    // An object floated to the left keeps its indent from the column: a float has no text on its left, and at the
    // column's edge it would stand where the file puts nothing.
    if (layout.Wrap == WordPictureWrap::Square && layout.TextSides == WordPictureTextSides::Both &&
        layout.Side == WordPictureSide::Left && WordPictureHtml::ColumnOffset(layout) > 0 &&
        !WordPictureHtml::FloatsRight(layout)) {
      layout.TextSides = WordPictureTextSides::RightOnly;
    }
  };
  if (auto picture = FloatingPictures->At(cp)) {
    place(picture->second);
    std::string html;
    WordPictureHtml::Append(html, picture->second, picture->first);
    // A picture on lines of its own (in front of or behind the text, or with text above and below) stands at the
    // start of its paragraph, not inside the word at its anchor.
    const WordPictureWrap wrap = picture->second.Wrap;
    if (!in_place && (wrap == WordPictureWrap::None || wrap == WordPictureWrap::TopAndBottom)) {
      InsertAtParagraphStart(buffer, html);
    } else {
      buffer += html;
    }
    return true;
  }
  if (auto drawing = FloatingPictures->Drawing(cp)) {
    place(drawing->Layout);
    // A drawing is written where its anchor stands; only pictures are moved to the start of the
    // paragraph.
    AppendDrawing(buffer, *drawing);
    return true;
  }
  return false;
}

// The insertion point moves behind what was inserted, so several objects keep the order of their
// anchors: with the point at 40, inserting 100 bytes moves it to 140. If the point lies past the
// end of this buffer, the HTML is appended.
void DocBinaryParagraphHtmlRenderer::InsertAtParagraphStart(std::string& buffer, const std::string& html) {
  if (paragraph_start_ <= buffer.size()) {
    buffer.insert(paragraph_start_, html);
    paragraph_start_ += html.size();
  } else {
    buffer += html;
  }
}

// Gathers the objects of a paragraph that are positioned together. Only wrap codes 1 and 3
// qualify, and anchors without position data are passed over.
std::optional<DocBinaryParagraphHtmlRenderer::FloatingArea> DocBinaryParagraphHtmlRenderer::FloatingAreaOf(
    std::int32_t cp_start, std::int32_t cp_end) const {
  if (!FloatingPictures) return std::nullopt;
  const std::vector<std::int32_t>& anchors = FloatingPictures->AnchorCps();
  FloatingArea area;
  // The anchors must be in ascending order for lower_bound; the loop then stops at the first one
  // outside the paragraph.
  for (auto it = std::lower_bound(anchors.begin(), anchors.end(), cp_start); it != anchors.end() && *it < cp_end;
       ++it) {
    const std::optional<DocBinaryFspa> fspa = FloatingPictures->Fspa(*it);
    if (!fspa || (fspa->Wr() != 1 && fspa->Wr() != 3)) continue;
    const WordPictureLayout layout = DocBinaryFloatingPictures::LayoutOf(*fspa);
    double left = fspa->XaLeft / 20.0;
    // Offsets from the page are made relative to the column, so that they share an origin with the
    // others: 2880 twips are 144pt, and with the column at 72pt the result is 72pt. A negative
    // ColumnLeftPt leaves the offset alone.
    if (layout.OffsetOrigin == WordPictureOffsetOrigin::Page && ColumnLeftPt >= 0) left -= ColumnLeftPt;
    area.Area.Members.push_back({left, fspa->YaTop / 20.0, layout.WidthPt, layout.HeightPt});
    area.Cps.push_back(*it);
  }
  // A single object needs no common area; AppendFloating places it by itself.
  if (area.Cps.size() < 2) return std::nullopt;
  area.Area.Normalize();
  return area;
}

// Draws a shape group or text box with its text. The raised depth makes the paragraphs inside come
// out as spans and stops them from drawing floating objects, so drawings do not nest through their
// text.
void DocBinaryParagraphHtmlRenderer::AppendDrawing(std::string& buffer, const DocBinaryDrawing& drawing) {
  ++TextBoxDepth;
  // Lowers the depth on each way out, the early return and exceptions included.
  struct Leave {
    std::int32_t& depth;
    ~Leave() { --depth; }
  } leave{TextBoxDepth};
  // An index that is negative or past the end means that the shape has no text.
  auto text_of = [&](std::int32_t index) -> const DocBinaryShapeText* {
    if (index < 0 || static_cast<std::size_t>(index) >= drawing.TextRanges.size()) return nullptr;
    return &drawing.TextRanges[static_cast<std::size_t>(index)];
  };
  // A plain text box becomes one styled box: line, fill and text come from the first shape, and no
  // geometry is drawn.
  if (drawing.IsPlainTextBox && !drawing.Shapes.empty()) {
    const WordShape& shape = drawing.Shapes.front();
    WordTextBoxStyle box = shape.TextStyle;
    box.BorderColor = shape.LineColor;
    box.Background = shape.FillColor;
    box.BorderWidthPt = shape.LineWidthPt;
    box.AutoHeight = drawing.GrowsWithText;
    WordPictureHtml::OpenTextBox(buffer, drawing.Layout, box, "text-box");
    if (const DocBinaryShapeText* text = text_of(shape.TextIndex)) AppendStory(buffer, *text);
    buffer += "</span>";
    return;
  }
  std::vector<WordShape> shapes = drawing.Shapes;
  // A frame may grow with its text only if there is exactly one unrotated shape with one text;
  // with more, the drawn geometry would no longer fit the text.
  const bool growing = shapes.size() == 1 && drawing.TextRanges.size() == 1 && drawing.GrowsWithText &&
                       shapes.front().Rotation == 0;
  WordShapeHtml::OpenFrame(buffer, drawing.Layout, growing, std::nullopt);
  // The geometry is written before the texts and pictures, which are laid over it.
  WordShapeHtml::AppendGeometry(buffer, shapes, drawing.Layout.WidthPt, drawing.Layout.HeightPt, growing);
  for (const WordShape& shape : shapes) {
    if (shape.Kind == WordShapeKind::Picture) {
      WordShapeHtml::AppendPicture(buffer, shape);
    } else if (const DocBinaryShapeText* text = text_of(shape.TextIndex)) {
      WordShapeHtml::OpenShapeText(buffer, shape, growing);
      AppendStory(buffer, *text);
      buffer += "</span>";
    }
  }
  buffer += "</span>";
}

// Writes a shape's text, which is either a literal string or a CP range in the document. Only the
// range needs a field reader and paragraph formatting.
void DocBinaryParagraphHtmlRenderer::AppendStory(std::string& buffer, const DocBinaryShapeText& text) {
  if (text.Literal) {
    buffer += "<span class=\"text-box-paragraph\" style=\"display:block;text-align:center;white-space:pre-wrap;";
    // The font name is the document's: it goes through the CSS font-name rule like every other font.
    if (text.FontFamily && !text.FontFamily->empty())
      buffer += "font-family:" +
                WordHtmlText::Encode(WordHtmlText::CssFontFamily(*text.FontFamily,
                                                                 &style_sheet_.FontTable()->GenericFonts())) +
                ";";
    if (text.FontSizePt > 0) buffer += "font-size:" + WordNumberText::Fixed(text.FontSizePt, 2) + "pt;";
    buffer += "\">";
    WordHtmlText::AppendEncoded(buffer, *text.Literal);
    buffer += "</span>";
    return;
  }
  // The outer paragraph is still in the middle of its own fields and must find its reader
  // unchanged afterwards.
  const OwnStoryScope scope(*this, NewFieldReader(text.Start, false));
  AppendStoryText(buffer, text.Start, text.End);
}

// Splits a story at paragraph marks (0x0D) and cell marks (0x07). Ordinary paragraphs are written
// at once, while table paragraphs are collected until the row's end and rendered as one row.
void DocBinaryParagraphHtmlRenderer::AppendStoryText(std::string& buffer, std::int32_t start, std::int32_t end) {
  const std::u16string text = piece_table_.ReadText(start, end);
  std::int32_t pos = start;
  std::optional<std::int32_t> row_start;
  std::optional<std::string> previous_key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The last character ends a segment even when it is no mark, so text without a closing mark is
    // not lost.
    if (text[i] != 0x0007 && text[i] != u'\r' && i + 1 != text.size()) continue;
    const std::int32_t segment_end = start + static_cast<std::int32_t>(i) + 1;
    if (segment_end <= pos) continue;
    const TableRowInfo info = ReadTableInfo(pos, segment_end);
    if (!info.IsTableParagraph) {
      // An ordinary paragraph ends a row that had no row end of its own; the row is written first
      // to keep the order.
      if (row_start) {
        buffer += RenderRow(*row_start, pos);
        row_start.reset();
      }
      previous_key = AppendParagraph(buffer, pos, segment_end, previous_key, std::nullopt, std::nullopt);
    } else {
      if (!row_start) row_start = pos;
      if (info.IsRowEnd) {
        buffer += RenderRow(*row_start, segment_end);
        row_start.reset();
        // The paragraph after the row has no neighbour to compare its style with for contextual
        // spacing.
        previous_key.reset();
      }
    }
    pos = segment_end;
  }
  // A row still open when the text ends is written with the cells it has.
  if (row_start) buffer += RenderRow(*row_start, end);
}

// Renders a note in the middle of other text: the scope sets the current reader and baseline shift
// aside and puts them back afterwards.
std::string DocBinaryParagraphHtmlRenderer::RenderNote(std::int32_t cp_start, std::int32_t cp_end,
                                                       const std::optional<std::string>& note_mark) {
  const OwnStoryScope scope(*this, NewFieldReader(cp_start, false));
  return RenderNoteWithFields(cp_start, cp_end, note_mark);
}

// Carries on with the current field reader and shift, for which the caller is responsible;
// RenderNote is the variant that sets up its own.
std::string DocBinaryParagraphHtmlRenderer::RenderNoteWithFields(std::int32_t cp_start, std::int32_t cp_end,
                                                                 const std::optional<std::string>& note_mark) {
  std::string buffer;
  buffer.reserve(256);
  const std::u16string text = piece_table_.ReadText(cp_start, cp_end);
  std::optional<std::string> previous;
  std::size_t pos = 0;
  // A note's lists are counted within the note.
  DocBinaryListCounter lists(Lists);
  // Each 0x0D ends a paragraph, and so does the last character. Five characters from CP 500 with
  // the mark at index 2 give [500,503) and [503,505).
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && i + 1 != text.size()) continue;
    const auto start = cp_start + static_cast<std::int32_t>(pos), end = cp_start + static_cast<std::int32_t>(i + 1);
    const ResolvedParagraph resolved = ResolveParagraph(start, end);
    const WordParagraphFormatting& formatting = resolved.Formatting;
    // Called once for each numbered paragraph and in text order, since the counter moves on with
    // each call. A list id of 0 means no list and no label.
    const std::optional<std::string> label =
        formatting.NumberingId >= 1 ? lists.Next(formatting.NumberingId, formatting.NumberingLevel) : std::nullopt;
    previous = AppendParagraph(buffer, start, end, previous, note_mark, label);
    pos = i + 1;
  }
  return buffer;
}

// Makes a reader for text that starts at cp. Only the main text, below MainTextLength, gets
// counters and can be restored to the state at cp; notes and text boxes lie behind it and start
// afresh.
std::unique_ptr<DocBinaryFieldReader> DocBinaryParagraphHtmlRenderer::NewFieldReader(std::int32_t cp, bool restore) {
  const bool in_main = cp < MainTextLength;
  DocBinaryFieldReader::CountersSource counters;
  if (in_main) {
    // Runs only when the reader asks for the counters. Like the picture source below it captures
    // this renderer, so the reader must not outlive it.
    counters = [this](std::int32_t at) { return Fields->CountersBefore(at, TextOf(), HeadingLevels); };
  }
  auto reader = std::make_unique<DocBinaryFieldReader>(Fields, FieldContext, std::move(counters));
  reader->FormFieldDataSource = FormFieldData;
  reader->PictureLocationSource = [this](std::int32_t at) { return PictureLocationAt(at); };
  if (in_main && restore) reader->RestoreAt(cp, TextOf());
  return reader;
}

// Finds the picture location of a single character for the field reader. Unlike CharacterRuns it
// returns the location also when the data flag is set.
std::optional<std::uint32_t> DocBinaryParagraphHtmlRenderer::PictureLocationAt(std::int32_t cp) {
  // One CP lies in one segment, so the body returns on its first pass; the loop only covers a CP
  // outside the pieces.
  for (const DocBinaryPieceTable::Segment segment : piece_table_.SegmentsOf(cp, cp + 1)) {
    std::optional<std::int32_t> location;
    const std::int64_t fc = segment.piece->FileOffsetOf(segment.Start);
    if (fc >= 0 && fc <= 0xFFFFFFFF) {
      if (const auto run = disk_pages_.CharacterRunAt(static_cast<std::uint32_t>(fc)); run && run->Length > 0) {
        location = DocBinaryPropertyModifiers::PictureCharacterIn(*run->Bytes, run->Offset, run->Length).second;
      }
    }
    if (const auto& prm = segment.piece->PrmGrpprl) {
      // The piece's value replaces the stored one, the same precedence as in CharacterRuns.
      if (const auto own = DocBinaryPropertyModifiers::PictureCharacterIn(*prm, 0, prm->size()).second) location = own;
    }
    if (!location) return std::nullopt;
    return static_cast<std::uint32_t>(*location);
  }
  return std::nullopt;
}

// A positive shift raises the text, but CSS top counts downwards, so the sign is turned: 3 becomes
// top:-3pt. No shift gives no CSS, which lets a run without other formatting do without a span.
std::string DocBinaryParagraphHtmlRenderer::BaselineShiftCss() const {
  if (BaselineShiftPt == 0) return {};
  char number[32];
  // to_chars ignores the locale, so the decimal sign is a full stop as CSS needs. It writes no
  // terminating zero, hence the length taken from r.ptr.
  const auto r = std::to_chars(number, number + sizeof number, -BaselineShiftPt);
  return "position:relative;top:" + std::string(number, r.ptr) + "pt;";
}

// A number of 0 stands for a reference that is not numbered; it shows as an asterisk instead of
// its label.
std::string DocBinaryParagraphHtmlRenderer::NoteLabel(const DocBinaryNoteReferences::NoteReference& reference) {
  if (reference.Number == 0) return "*";
  return reference.Label;
}

// With note_mark the text being written is the note itself and shows its own mark. Without it this
// is a reference in the text, looked up by CP; one that is not found still shows an asterisk.
void DocBinaryParagraphHtmlRenderer::AppendNoteMark(std::string& buffer, std::int32_t cp,
                                                    const std::optional<std::string>& note_mark) const {
  if (note_mark) {
    buffer += "<span class=\"note-mark\">";
    buffer += WordHtmlText::Encode(*note_mark);
    buffer += "</span>";
    return;
  }
  const DocBinaryNoteReferences::NoteReference* reference =
      note_references_ != nullptr ? note_references_->At(cp) : nullptr;
  if (reference == nullptr) {
    buffer += "<sup class=\"note-reference\">*</sup>";
    return;
  }
  buffer += "<sup class=\"note-reference\" data-note-kind=\"";
  buffer += reference->Kind == WordDocumentNoteKind::Endnote ? "endnote" : "footnote";
  buffer += "\" data-note-number=\"";
  buffer += std::to_string(reference->Number);
  buffer += "\">";
  buffer += WordHtmlText::Encode(NoteLabel(*reference));
  buffer += "</sup>";
}

// Gives the range as trimmed UTF-8 text, with fields replaced by what the reader outputs for them.
// The reader is local, so a rendering in progress is not disturbed.
std::string DocBinaryParagraphHtmlRenderer::PlainText(std::int32_t cp_start, std::int32_t cp_end) {
  const auto reader = NewFieldReader(cp_start, false);
  const std::u16string text = piece_table_.ReadText(cp_start, cp_end);
  std::u16string out;
  std::size_t width = 1;
  for (std::size_t i = 0; i < text.size(); i += width) {
    const char32_t ch = CharacterAt(text, i, width);
    const DocBinaryFieldStep step = reader->Consume(ch, cp_start + static_cast<std::int32_t>(i), false);
    // Output comes before the Handled test, because a handled character can still produce text.
    // Output given only as HTML is left out.
    if (step.Output.Text) out += base::Utf8ToUtf16(*step.Output.Text);
    if (step.Handled) continue;
    // A tab becomes a space; the other control characters, marks included, vanish without a gap.
    if (ch == U'\t') {
      out += u' ';
    } else if (ch >= 0x20) {
      out.append(text, i, width);
    }
  }
  std::string result = base::Utf16ToUtf8(out);
  const std::size_t first = result.find_first_not_of(" \t\r\n\v\f");
  // Text of blanks only gives an empty string; without this return, substr would be called with
  // npos as its start and throw.
  if (first == std::string::npos) return {};
  const std::size_t last = result.find_last_not_of(" \t\r\n\v\f");
  return result.substr(first, last - first + 1);
}

// Cell marks, line and page breaks and paragraph marks end a possible match, so nothing is found
// across them. Other control characters are skipped, and the text on both sides of them still
// matches as one.
void DocBinaryParagraphHtmlRenderer::FeedLiteralSearchCharacter(char16_t ch, WordDocumentSearchMatcher& matcher) {
  if (ch >= 0x20) {
    matcher.FeedUnit(ch);  // the matcher skips points and folds
  } else if (ch == u'\t') {
    matcher.FeedSpace();
  } else if (ch == 0x07 || ch == 0x0B || ch == 0x0C || ch == 0x0D) {
    matcher.Break();
  }
}

void DocBinaryParagraphHtmlRenderer::FeedLiteralSearchCharacters(std::u16string_view characters,
                                                                 WordDocumentSearchMatcher& matcher) {
  for (const char16_t ch : characters) FeedLiteralSearchCharacter(ch, matcher);
}

// Gives the characters that symbol fonts show, one entry per UTF-16 unit of the input and 0 where
// the character shows as itself. An empty result means that there are none.
std::u32string DocBinaryParagraphHtmlRenderer::ShownSymbols(std::u16string_view characters, std::int32_t cp_start) {
  std::u32string shown;
  // A symbol character stands on a "(" (sprmCSymbol) or on the private-use page; most blocks have neither.
  const auto candidate = [](char16_t c) { return c == u'(' || IsSymbolPage(c); };
  if (std::none_of(characters.begin(), characters.end(), candidate)) return shown;
  std::size_t start = 0;
  bool pending = false;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    // Resolving a paragraph is costly, so it is done only for those that hold a candidate.
    pending = pending || candidate(characters[i]);
    const bool last = i + 1 == characters.size();
    if (characters[i] != 0x0D && characters[i] != 0x07 && !last) continue;
    if (pending) {
      // Resolved as AppendParagraph resolves the paragraph, so that search sees what the window shows.
      const std::int32_t from = cp_start + static_cast<std::int32_t>(start);
      const std::int32_t to = cp_start + static_cast<std::int32_t>(i) + 1;
      const ResolvedParagraph resolved = ResolveParagraph(from, to);
      const WordRunFormatting style_run = style_sheet_.ResolveParagraphStyle(resolved.Istd).MarkFormatting;
      CharacterRuns(from, to, resolved.Formatting.MarkFormatting, style_run, [&](CharacterRun&& run) {
        if (run.Shown.empty()) return;
        if (shown.empty()) shown.assign(characters.size(), 0);
        for (std::size_t k = 0; k < run.Shown.size(); ++k) {
          // The run's CP is turned into an index of the block: a run at CP 210 in a block from 200
          // puts its entry 2 at 12. The test after it keeps entries outside the block away.
          const std::int64_t at = std::int64_t{run.Cp} - cp_start + static_cast<std::int64_t>(k);
          if (at >= 0 && at < static_cast<std::int64_t>(shown.size())) shown[static_cast<std::size_t>(at)] = run.Shown[k];
        }
      });
    }
    start = i + 1;
    pending = false;
  }
  return shown;
}

// A quick test that spares HiddenCharacters its full pass. True only means that a hidden property
// occurs somewhere in the styles or the range, not that text is in fact hidden.
bool DocBinaryParagraphHtmlRenderer::MayHideText(std::int32_t cp_start, std::int32_t cp_end) {
  // The styles are checked once and the answer is kept. If one of them hides text, each later call
  // returns true without looking at its range.
  if (!styles_hide_text_) {
    styles_hide_text_ = false;
    const auto& styles = style_sheet_.Styles();
    for (std::size_t istd = 0; istd < styles.size() && !*styles_hide_text_; ++istd) {
      if (!styles[istd]) continue;
      *styles_hide_text_ = styles[istd]->IsParagraphStyle
                               ? style_sheet_.ResolveParagraphStyle(static_cast<std::int32_t>(istd)).MarkFormatting.Hidden
                               : DocBinaryPropertyModifiers::HasHiddenSprm(styles[istd]->CharacterUpx, 0,
                                                                           styles[istd]->CharacterUpx.size());
    }
  }
  if (*styles_hide_text_) return true;
  for (const DocBinaryPieceTable::Segment segment : piece_table_.SegmentsOf(cp_start, cp_end)) {
    const DocBinaryPieceTable::Piece& piece = *segment.piece;
    if (piece.PrmGrpprl && DocBinaryPropertyModifiers::HasHiddenSprm(*piece.PrmGrpprl, 0, piece.PrmGrpprl->size()))
      return true;
    // Steps through the stored runs as CharacterRuns does, but looks at the raw properties and
    // builds no formatting.
    for (std::int32_t cp = segment.Start; cp < segment.End;) {
      const auto fc = FileOffsetIn(piece, cp);
      const auto chpx = fc ? disk_pages_.CharacterRunAt(*fc) : std::nullopt;
      // Without a usable run there is no length to skip by, so the search moves on by one
      // character.
      if (!chpx || chpx->FcEnd <= *fc) {
        ++cp;
        continue;
      }
      if (chpx->Length >= 1 && DocBinaryPropertyModifiers::HasHiddenSprm(*chpx->Bytes, chpx->Offset, chpx->Length))
        return true;
      // 12 bytes at 2 bytes per character skip 6 characters. At least one is skipped, and the
      // segment's end is not passed.
      cp = static_cast<std::int32_t>(std::min<std::int64_t>(
          segment.End, cp + std::max<std::int64_t>(1, static_cast<std::int64_t>(chpx->FcEnd - *fc) /
                                                           piece.BytesPerCharacter())));
    }
  }
  return false;
}

// Builds the runs with the formatting they will be shown with. The paragraph mark counts as text,
// so a mark that is not hidden is enough to make the result true.
bool DocBinaryParagraphHtmlRenderer::HasVisibleRun(std::int32_t cp_start, std::int32_t cp_end,
                                                   const WordRunFormatting& paragraph_run,
                                                   const WordRunFormatting& style_run) {
  bool visible = false;
  CharacterRuns(cp_start, cp_end, paragraph_run, style_run, [&](CharacterRun&& run) {
    visible = visible || (!run.Formatting.Hidden && !run.Text.empty());
  });
  return visible;
}

// Gives one flag per UTF-16 unit of the input. An empty result means that nothing is hidden, so
// callers must test for it before indexing.
std::vector<bool> DocBinaryParagraphHtmlRenderer::HiddenCharacters(std::u16string_view characters,
                                                                   std::int32_t cp_start) {
  std::vector<bool> hidden;
  const std::int32_t cp_end = cp_start + static_cast<std::int32_t>(characters.size());
  if (characters.empty() || !MayHideText(cp_start, cp_end)) return hidden;
  std::size_t start = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] != 0x0D && characters[i] != 0x07 && i + 1 != characters.size()) continue;
    // Resolved as AppendParagraph resolves the paragraph, so that search sees what the window shows.
    const std::int32_t from = cp_start + static_cast<std::int32_t>(start);
    const std::int32_t to = cp_start + static_cast<std::int32_t>(i) + 1;
    const ResolvedParagraph resolved = ResolveParagraph(from, to);
    const WordRunFormatting style_run = style_sheet_.ResolveParagraphStyle(resolved.Istd).MarkFormatting;
    CharacterRuns(from, to, resolved.Formatting.MarkFormatting, style_run, [&](CharacterRun&& run) {
      if (!run.Formatting.Hidden) return;
      if (hidden.empty()) hidden.assign(characters.size(), false);
      // The run is cut to the block's bounds: a run of 4 units at CP 305 in a block from 300 sets
      // the entries 5 to 8.
      const std::int64_t first = std::int64_t{run.Cp} - cp_start;
      const std::int64_t last = std::min<std::int64_t>(first + static_cast<std::int64_t>(run.Text.size()),
                                                       static_cast<std::int64_t>(characters.size()));
      for (std::int64_t at = std::max<std::int64_t>(first, 0); at < last; ++at) hidden[static_cast<std::size_t>(at)] = true;
    });
    start = i + 1;
  }
  return hidden;
}

// Feeds the matcher what the rendered text shows: field output instead of field codes, symbols as
// Unicode, no hidden text. The characters must be the text that starts at cp_start, one unit per
// CP, since both tables are indexed that way.
void DocBinaryParagraphHtmlRenderer::FeedSearchCharacters(std::u16string_view characters, std::int32_t cp_start,
                                                          WordDocumentSearchMatcher& matcher, bool restore) {
  const std::u32string shown = ShownSymbols(characters, cp_start);
  // Hidden text is never shown, so it is not searched.
  const std::vector<bool> hidden = HiddenCharacters(characters, cp_start);
  const auto reader = NewFieldReader(cp_start, restore);
  std::size_t width = 1;
  for (std::size_t i = 0; i < characters.size(); i += width) {
    const char32_t ch = CharacterAt(characters, i, width);
    // Hidden characters go to the reader too, because a field mark among them changes how the
    // following text is read.
    const DocBinaryFieldStep step = reader->Consume(ch, cp_start + static_cast<std::int32_t>(i), false);
    // Marks still break a match: paragraphs show apart even when their marks are hidden.
    const bool is_hidden = !hidden.empty() && hidden[i] && (ch >= 0x20 || ch == u'\t');
    // Output that is not marked as searchable is left out, although it is shown.
    if (step.Output.Text && step.Output.IsSearchable && !is_hidden) matcher.Feed(std::string_view(*step.Output.Text));
    if (step.Handled || is_hidden) continue;
    if (!shown.empty() && shown[i] != 0) {
      std::string one;
      base::AppendCodePoint(one, shown[i]);
      matcher.Feed(one);
    } else {
      // The matcher takes UTF-16 units, so the halves of a pair are fed one after the other.
      for (std::size_t k = 0; k < width; ++k) FeedLiteralSearchCharacter(characters[i + k], matcher);
    }
  }
}

}  // namespace orv::viewer
