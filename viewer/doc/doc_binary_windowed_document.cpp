/*
 * Opens a binary .doc file, divides its text into blocks through a cached or newly built index,
 * and renders, searches and looks up those blocks on request. Construction reads the tables, then
 * takes or builds the index, then makes the block table that turns block numbers into CP ranges.
 * Later calls go through that table to the pieces and to one shared renderer, which calls back
 * into the document for bookmarks, headings and form fields, so the lock has to be re-entrant.
 * Rendering, searching and reading pictures first check that the file is unchanged and release it
 * when they end.
 */
#include "viewer/doc/doc_binary_windowed_document.h"

#include <algorithm>
#include <filesystem>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_direction.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_note_window.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_section_table.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

// Releases the file at the end of an operation, on failure too.
class ReleaseAtEnd {
 public:
  explicit ReleaseAtEnd(WordDocumentFileStream& stream) : stream_(stream) {}
  ~ReleaseAtEnd() { stream_.Release(); }
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

 private:
  WordDocumentFileStream& stream_;
};

// Sets a flag for a scope, cleared again on failure too.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

// Folds A to Z alone, so the result does not depend on the locale and the bytes of other UTF-8
// characters must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Note ranges are 64-bit while the renderer takes 32-bit CPs; a value outside 0 to the 32-bit
// maximum is moved to the nearer end instead of wrapping.
std::int32_t ClampCp(std::int64_t cp) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(cp, 0, std::numeric_limits<std::int32_t>::max()));
}

// A bounded little-endian reader over the FFData bytes; running past the end is an EndOfDataError.
class FieldDataReader {
 public:
  FieldDataReader(std::span<const std::uint8_t> bytes, std::size_t position) : bytes_(bytes), position_(position) {}
  std::uint8_t Byte() {
    Need(1);
    return bytes_[position_++];
  }
  std::uint16_t U16() {
    Need(2);
    const std::uint16_t v = doc_bytes::U16(bytes_.data() + position_);
    position_ += 2;
    return v;
  }
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t v = doc_bytes::U32(bytes_.data() + position_);
    position_ += 4;
    return v;
  }
  // The check covers the whole string before it is allocated, so a count larger than the remaining
  // bytes throws and leaves the position where it was.
  std::string Characters(std::size_t count) {
    Need(2 * count);
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(doc_bytes::U16(bytes_.data() + position_ + 2 * i));
    position_ += 2 * count;
    return base::Utf16ToUtf8(text);
  }
  // A character count, the characters and a 16-bit terminator.
  std::string Xstz() {
    std::string text = Characters(U16());
    U16();
    return text;
  }

 private:
  void Need(std::size_t n) const {
    // The subtraction is unsigned and would wrap if the position were past the end.
    // ParseFormFieldData checks the length before it starts a reader at byte 68, and each read
    // advances only after this check.
    if (bytes_.size() - position_ < n) throw base::EndOfDataError("Form field data truncated.");
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t position_;
};

constexpr std::size_t kFormFieldHeader = 68;
constexpr std::size_t kMostFormFieldBytes = 1 << 20;

}  // namespace

// Loads the cached index before the document, because the constructor judges whether it still
// fits. An index is written only in sidecar mode and only when the cached one was not used. The
// result of the save is ignored: the document goes on with the index it has in memory.
std::unique_ptr<DocBinaryWindowedDocument> DocBinaryWindowedDocument::Open(const std::string& path,
                                                                           const WordIndexPolicy* policy,
                                                                           WordDocumentIndexProgressReceiver progress,
                                                                           std::stop_token cancel) {
  const WordIndexPolicy& p = policy != nullptr ? *policy : WordIndexPolicy::Default();
  const std::string index_path = WordDocumentIndexCacheLocation::IndexPathFor(path, p.IndexFolder);
  std::unique_ptr<DocBinaryBlockIndex> cached = DocBinaryBlockIndex::TryLoad(index_path, path);
  auto stream = std::make_unique<WordDocumentFileStream>(path);
  // A failed construction destroys the stream, which closes the file.
  std::unique_ptr<DocBinaryWindowedDocument> document(
      new DocBinaryWindowedDocument(path, std::move(stream), p, std::move(cached), progress, std::move(cancel)));
  const ReleaseAtEnd release(*document->stream_);
  // A rejected index is replaced, so that later opens need no scan either.
  if (document->decision_.Mode == WordIndexMode::Sidecar && !document->index_loaded_)
    (void)document->index_->Save(index_path);
  // Set last, so that CheckSource starts to compare the file only once opening is complete.
  document->opened_ = true;
  return document;
}

void DocBinaryWindowedDocument::Register(WordDocumentFormats& formats) {
  formats.OpenDoc = [](const std::string& path, const WordIndexPolicy* policy,
                       WordDocumentIndexProgressReceiver progress,
                       std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
    return Open(path, policy, std::move(progress), std::move(cancel));
  };
}

// The order of the steps matters: the index is built with the renderer, pieces, styles and lists,
// and the block table refers to the index. The callbacks given to the renderer capture this and
// can be reached before index_ and blocks_ are set, so those that use these members must test them
// first.
DocBinaryWindowedDocument::DocBinaryWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                                                     const WordIndexPolicy& policy,
                                                     std::unique_ptr<DocBinaryBlockIndex> cached,
                                                     const WordDocumentIndexProgressReceiver& progress,
                                                     std::stop_token cancel)
    : path_(std::move(path)), stream_(std::move(stream)), guard_(path_) {
  std::lock_guard lock(Mutex());
  container_ = std::make_unique<DocBinaryContainer>(*stream_);
  const DocBinaryFileInformationBlock& fib = container_->Fib();
  ISeekableReadStream& word_document = container_->WordDocumentStream();
  ISeekableReadStream& table = container_->TableStream();
  pieces_ = std::make_unique<DocBinaryPieceTable>(word_document, table, fib);
  styles_ = std::make_unique<DocBinaryStyleSheet>(table, fib.Stshf());
  styles_->SetFontTable(DocBinaryFontTable::Read(table, fib.SttbfFfn()));
  try {
    data_ = container_->CompoundFile().OpenRootStream("Data");
  } catch (const base::InvalidDataError&) {
    data_.reset();  // a Data stream that cannot be read counts as absent: the text still shows
  }
  pages_ = std::make_unique<DocBinaryFormattedDiskPages>(word_document, table, fib, data_.get());
  notes_ = std::make_unique<DocBinaryNoteReferences>(table, fib);
  // The document's own note numbering serves as the starting point for what the sections say. It
  // is applied before the renderer is made and before any label is asked for.
  notes_->ApplyNumbering(DocBinarySectionTable::ReadNoteNumbering(
      word_document, table, fib.PlcfSed(), DocBinaryNoteReferences::ReadDocumentNumbering(table, fib.Dop())));
  renderer_ = std::make_unique<DocBinaryParagraphHtmlRenderer>(*pieces_, *pages_, *styles_, notes_.get());
  lists_ = DocBinaryListDefinitions::Read(table, fib.PlfLst(), fib.PlfLfo(), styles_->FontTable().get());
  renderer_->Lists = lists_;
  renderer_->DefaultTabStopTwips = ReadDefaultTabStop(table, fib.Dop());
  bookmarks_ = DocBinaryBookmarks::Read(table, fib);
  renderer_->Bookmarks = bookmarks_;
  renderer_->Fields = DocBinaryFields::Read(table, fib);
  renderer_->MainTextLength = fib.CcpText();
  context_ = BuildFieldContext();
  renderer_->FieldContext = context_;
  renderer_->FormFieldData = [this](std::uint32_t offset) { return FormFieldData(offset); };
  renderer_->HeadingLevels = [this](std::int32_t from, std::int32_t to) {
    std::vector<DocBinaryFields::HeadingMark> marks;
    if (!index_ || !blocks_ || from >= to) return marks;
    // Only the headings of the blocks in the range: their starts are looked up in the spans the range lies in.
    const std::vector<WordDocumentHeading>& headings = index_->Headings();
    // The end of the range is exclusive, so the last block is the one that holds CP to - 1. The
    // from >= to test above keeps an empty range from getting here.
    const std::int32_t first = blocks_->BlockAt(from), last = blocks_->BlockAt(to - 1);
    auto it = std::lower_bound(headings.begin(), headings.end(), first,
                               [](const WordDocumentHeading& h, std::int32_t b) { return h.BlockIndex < b; });
    for (; it != headings.end() && it->BlockIndex <= last; ++it) {
      // The first and last block may reach beyond the range, so each heading's own start is
      // checked again. For a range of 100 to 200, a heading at 90 in the first block is left out.
      const std::int32_t start = blocks_->BlockStartCp(it->BlockIndex);
      if (start >= from && start < to) marks.push_back({start, it->Level});
    }
    return marks;
  };
  renderer_->Pictures = std::make_shared<DocBinaryPictures>(data_.get());
  text_boxes_ = std::make_unique<DocBinaryTextBoxStories>(table, fib, false);
  renderer_->FloatingPictures = std::make_shared<DocBinaryFloatingPictures>(
      table, word_document, data_.get(), fib.PlcSpaMom(), fib.DggInfo(), text_boxes_.get());
  const std::vector<std::int32_t> section_starts = DocBinarySectionTable::ReadStartCps(table, fib.PlcfSed());
  std::vector<std::int32_t> note_cps;
  for (const auto& reference : notes_->References()) note_cps.push_back(reference.ReferenceCp);

  const std::int64_t length = stream_->Length(), time = stream_->LastWriteUtcTicks();
  // The cached index has to match the file's length and write time, and also the number of note
  // references and sections read just now. Those lists are paired with the document's by position,
  // so a different count would attach notes or sections to the wrong blocks. Without a cached
  // index the result is false.
  const bool valid = cached && cached->MatchesSource(length, time) &&
                     cached->NoteReferenceBlocks().size() == note_cps.size() &&
                     cached->SectionFirstBlocks().size() == section_starts.size();
  index_rejected_ = cached && !valid;
  // The size is taken as two bytes per character of the main text, although compressed pieces
  // store one. The decision also gives the block limit that Build gets below.
  decision_ = policy.Decide(path_, 2 * static_cast<std::int64_t>(fib.CcpText()), valid);
  if (valid) {
    index_ = std::move(cached);
    index_loaded_ = true;
  } else {
    index_ = DocBinaryBlockIndex::Build(*pieces_, *renderer_, *styles_, lists_, note_cps, section_starts,
                                        fib.CcpText(), length, time, progress, std::move(cancel), decision_.MaxBlocks);
  }
  blocks_ = std::make_unique<DocBinaryCompactBlockTable>(*index_, *pieces_, *renderer_, *styles_, lists_);
  // A window counts its sequence fields from the anchor of its span, not from the start of the text.
  std::vector<DocBinaryFields::CountersAt> counters;
  // State i belongs to anchor i of the index; the anchor's CP tells the fields from where that
  // state holds. This lets a window in the middle of the text number its sequence fields without
  // reading everything before it.
  const std::vector<std::string>& states = index_->FieldCounters();
  for (std::size_t i = 0; i < states.size(); ++i)
    counters.push_back({static_cast<std::int32_t>(index_->Anchors()[i].Position), states[i]});
  renderer_->Fields->SetKnownCounters(std::move(counters));
  sections_ = DocBinarySectionTable::Read(word_document, table, fib.PlcfSed(), index_->SectionFirstBlocks());
  // Needs the block table, and has to come before the stylesheet, which is built for the detected
  // direction. The field context gets the same value, as it was made before the direction was
  // known.
  right_to_left_ = DetectRightToLeft();
  context_->IsRightToLeft = right_to_left_;
  stylesheet_ = WordDocumentHtmlStylesheet::Build(styles_->ResolveParagraphStyle(0).MarkFormatting, right_to_left_,
                                                  WordDocumentHtmlStylesheet::HeadingLook::FromStyles,
                                                  &styles_->FontTable()->GenericFonts());
}

DocBinaryWindowedDocument::~DocBinaryWindowedDocument() {
  // An operation of another thread still running holds the lock; the streams go only after it.
  std::lock_guard lock(Mutex());
  stream_->Release();
}

// Reads the signed 16-bit value at byte 10 of the document properties, in twips: the bytes C4 02
// give 708. A table under 12 bytes, a stream that ends too early, a short read, or a value of zero
// or less gives 720 twips, half an inch.
std::int32_t DocBinaryWindowedDocument::ReadDefaultTabStop(ISeekableReadStream& table_stream, DocBinarySpan dop) {
  constexpr std::int32_t kDefault = 720;
  if (dop.Lcb < 12 || table_stream.Length() < static_cast<std::int64_t>(dop.Fc) + 12) return kDefault;
  std::uint8_t bytes[2];
  table_stream.SetPosition(static_cast<std::int64_t>(dop.Fc) + 10);
  if (table_stream.Read(std::span(bytes, 2)) != 2) return kDefault;
  const std::int16_t value = doc_bytes::I16(bytes);
  return value > 0 ? value : kDefault;
}

// Lets the first paragraphs vote with their resolved direction and stops as soon as the vote is
// decided. Table rows and paragraphs without text do not vote. The direction of paragraph style 0
// goes to the final result as the fallback.
bool DocBinaryWindowedDocument::DetectRightToLeft() {
  WordDocumentDirectionVote vote;
  const std::int32_t sample = std::min(blocks_->BlockCount(), kDirectionSampleBlocks);
  for (std::int32_t b = 0; b < sample && !vote.IsDecided(); ++b) {
    if (blocks_->BlockKindOf(b) != WordDocumentBlockKind::Paragraph) continue;
    const std::int32_t start = blocks_->BlockStartCp(b), end = blocks_->BlockEndCp(b);
    // A huge paragraph waits for its window.
    if (2 * static_cast<std::int64_t>(end - start) > WordDocumentDirectionVote::kBlockBytes) continue;
    if (!WordDocumentDirectionVote::HasText(pieces_->ReadText(start, end))) continue;
    vote.Add(renderer_->ResolveParagraph(start, end).Formatting.RightToLeft);
  }
  return vote.Result(styles_->ResolveParagraphStyle(0).RightToLeft);
}

// Gathers what fields may ask about the document as callbacks, so that nothing is looked up until
// a field needs it. The callbacks hold a plain this pointer, so the context must not be used after
// the document is gone. They run while a render already holds the lock, and several take it again
// on the same thread.
std::shared_ptr<WordFieldContext> DocBinaryWindowedDocument::BuildFieldContext() {
  auto context = std::make_shared<WordFieldContext>();
  // The invariant culture: dates and numbers do not change with the machine's locale.
  context->Culture = &WordFieldCulture::Invariant();
  context->DocumentProperty = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return Properties().Property(name);
  };
  context->DocumentDate = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return Properties().Date(name);
  };
  context->FileName = std::filesystem::path(path_).filename().string();
  context->FilePath = path_;
  // A negative length means the size is not known, and FileSize then keeps its initial state.
  if (const std::int64_t size = stream_->Length(); size >= 0) context->FileSize = size;
  context->BookmarkText = [this](const std::string& name) { return BookmarkText(name); };
  context->BookmarkBlock = [this](const std::string& name) { return FindBookmark(name); };
  context->ParagraphNumber = [this](std::int32_t block) -> std::optional<std::string> {
    std::lock_guard lock(Mutex());
    // A field can be evaluated before the block table exists, and it can name a block outside the
    // document; both give no number.
    if (!blocks_ || block < 0 || block >= BlockCount()) return std::nullopt;
    return blocks_->ListLabelOf(block);
  };
  context->ParagraphNumberLevels = [this](std::int32_t block) -> std::optional<std::string> {
    std::lock_guard lock(Mutex());
    if (!blocks_ || block < 0 || block >= BlockCount()) return std::nullopt;
    return blocks_->ListContextOf(block);
  };
  context->NoteReferenceText = [this](const std::string& name) { return NoteMarkOfBookmark(name); };
  context->StyleParagraph = [this](const std::string& style, std::int32_t block, bool after) {
    return StyledParagraph(style, block, after);
  };
  context->IndexEntries = [this] { return IndexEntries(); };
  context->Headings = [this] {
    return index_ ? index_->Headings() : std::vector<WordDocumentHeading>{};
  };
  return context;
}

// Parses the property streams on the first request only, since few fields need them. The object is
// kept from then on, so the returned reference stays valid as long as the document.
const DocBinaryFieldProperties& DocBinaryWindowedDocument::Properties() {
  std::lock_guard lock(Mutex());
  if (!properties_) {
    properties_ = std::make_unique<DocBinaryFieldProperties>(
        [this](std::string_view name) { return ReadPropertyStream(name); });
  }
  return *properties_;
}

// A property stream that is absent and one that cannot be opened look the same to the caller: no
// value. A short read shrinks the buffer to the bytes that really arrived.
std::optional<std::vector<std::uint8_t>> DocBinaryWindowedDocument::ReadPropertyStream(std::string_view name) {
  std::lock_guard lock(Mutex());
  std::unique_ptr<CompoundFileReader::SectorChainStream> stream;
  try {
    stream = container_->CompoundFile().OpenRootStream(name);
  } catch (const base::InvalidDataError&) {
    return std::nullopt;
  }
  if (!stream) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream->Length(), 0)));
  stream->SetPosition(0);
  bytes.resize(stream->Read(bytes));
  return bytes;
}

// The index, the pieces and the tables hold offsets into the file as it was when opened. Reading a
// changed file through them would mix old positions with new bytes, so the call fails instead.
void DocBinaryWindowedDocument::CheckSource() const {
  if (opened_ && stream_->HasSourceChanged()) throw WordDocumentSourceChangedException(path_);
}

void DocBinaryWindowedDocument::SetCurrentBlock(std::int32_t block) { context_->CurrentBlock = block; }

// Takes the length the block table already knows and otherwise the estimate of the index, so a
// caller can size blocks that were not rendered yet.
std::int32_t DocBinaryWindowedDocument::EstimatedTextLength(std::int32_t block) {
  std::lock_guard lock(Mutex());
  if (const std::optional<std::int32_t> known = blocks_->KnownTextLength(block)) return *known;
  return index_->EstimatedTextLength(block);
}

std::vector<WordDocumentBlockHtml> DocBinaryWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  // Declared after the lock, so it is destroyed first and the file is released while the lock is
  // still held.
  const ReleaseAtEnd release(*stream_);
  CheckSource();
  return guard_.Render(
      start, count, BlockCount(), [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); },
      [this](std::int32_t block) {
        // An error in the document's content while the kind is read makes the block count as a
        // paragraph. Other errors, such as those of the file itself, are passed on.
        try {
          return blocks_->BlockKindOf(block);
        } catch (const std::exception& e) {
          if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
          return WordDocumentBlockKind::Paragraph;
        }
      });
}

std::vector<WordDocumentBlockHtml> DocBinaryWindowedDocument::RenderBlocksLocked(std::int32_t start,
                                                                                 std::int32_t count) {
  std::vector<WordDocumentBlockHtml> out;
  const std::int32_t end = std::min(CappedBlockSum(start, count), BlockCount());
  for (std::int32_t block = std::max(0, start); block < end; ++block) {
    const std::int32_t start_cp = blocks_->BlockStartCp(block);
    const std::int32_t end_cp = blocks_->BlockEndCp(block);
    const WordDocumentBlockKind kind = blocks_->BlockKindOf(block);
    // Fields and layout read the block number and the column's place from shared state, so all
    // three are set anew for each block before anything is rendered.
    SetCurrentBlock(block);
    renderer_->ColumnWidthPt = WordDocumentPageSetup::TextWidthPointsAt(sections_, block);
    renderer_->ColumnLeftPt = WordDocumentPageSetup::ColumnLeftPointsAt(sections_, block);
    WordDocumentBlockHtml html;
    html.BlockIndex = block;
    html.Kind = kind;
    if (kind == WordDocumentBlockKind::TableRow) {
      // A row is rendered as a whole, and its list labels come from the block table because the
      // renderer sees only this row and not the list items before it.
      html.Html = renderer_->RenderRow(start_cp, end_cp, blocks_->CellListLabelsOf(block));
    } else {
      std::string buffer;
      buffer.reserve(512);
      // The renderer's field reader is put aside for this block. The restore object is declared
      // after the saved pointer and so runs before it is destroyed, also on the continue below and
      // on an exception.
      std::unique_ptr<DocBinaryFieldReader> saved = std::move(renderer_->FieldReader);
      struct Restore {
        DocBinaryParagraphHtmlRenderer& r;
        std::unique_ptr<DocBinaryFieldReader>& saved;
        ~Restore() { r.FieldReader = std::move(saved); }
      } restore{*renderer_, saved};
      // Inside a text box no new reader is made, and the move above has left the renderer without
      // one for this block.
      if (renderer_->TextBoxDepth == 0) renderer_->FieldReader = renderer_->NewFieldReader(start_cp, true);
      // The block's HTML does not depend on the windows rendered before it.
      renderer_->ResetBlockState();
      const std::optional<std::string> previous = PreviousStyleKey(block);
      // A drop cap shows at the start of the paragraph it opens, as one word with it; its own block stays empty.
      if (JoinsNext(block)) {
        // The notes referred to in a drop cap stay with its own block, though its text is shown in
        // the next one.
        html.Notes = RenderNotesIn(start_cp, end_cp);
        out.push_back(std::move(html));
        continue;
      }
      std::optional<DocBinaryParagraphHtmlRenderer::CpRange> drop_cap;
      // The range ends one CP early to leave out the drop cap's paragraph mark, which would
      // otherwise stand between the initial and the rest of the word.
      if (JoinsNext(block - 1)) drop_cap = {{blocks_->BlockStartCp(block - 1), blocks_->BlockEndCp(block - 1) - 1}};
      renderer_->AppendParagraph(buffer, start_cp, end_cp, previous, std::nullopt, blocks_->ListLabelOf(block),
                                 drop_cap);
      // A paragraph cut into blocks: a part that starts or ends without a paragraph mark.
      const auto after_mark = [&](std::int32_t cp) {
        // The characters 13 (paragraph mark), 7 (cell or row mark) and 12 (page or section break)
        // end a paragraph; anything else before the CP means the text was cut there. A read that
        // returns nothing counts as a mark, so no join is made.
        const std::u16string c = pieces_->ReadText(cp - 1, cp);
        return c.empty() || c[0] == 13 || c[0] == 7 || c[0] == 12;
      };
      // The first flag says that this part continues the block before, the second that the next
      // block continues it. If a paragraph is cut into blocks 4, 5 and 6, they get false and true,
      // true and true, and true and false.
      WordHtmlText::JoinParagraphPart(buffer, block > 0 && !after_mark(start_cp),
                                      block + 1 < BlockCount() && end_cp > start_cp && !after_mark(end_cp));
      html.Html = std::move(buffer);
    }
    html.Notes = RenderNotesIn(start_cp, end_cp);
    out.push_back(std::move(html));
  }
  return out;
}

// Tells whether a block is a drop cap that is shown within the block after it. Rendering and
// search both ask here, so that hits are counted in the block where the text is seen. A block
// number outside the document gives false, which lets callers pass block - 1 for block 0.
bool DocBinaryWindowedDocument::JoinsNext(std::int32_t block) {
  if (block < 0 || block + 1 >= BlockCount() || blocks_->BlockKindOf(block) != WordDocumentBlockKind::Paragraph ||
      blocks_->BlockKindOf(block + 1) != WordDocumentBlockKind::Paragraph)
    return false;
  // A whole paragraph: one that a cut continues or that a cut ends stays as it is.
  const std::int32_t start = blocks_->BlockStartCp(block), end = blocks_->BlockEndCp(block);
  const auto ends_with = [&](std::int32_t cp, bool any_mark) {
    const std::u16string c = pieces_->ReadText(cp - 1, cp);
    return !c.empty() && (c[0] == 13 || (any_mark && (c[0] == 7 || c[0] == 12)));
  };
  // A length under 2 leaves no character besides the mark. The block itself must end with a
  // paragraph mark, but the text before it may also end with a cell mark or a break, because a
  // paragraph can start after those too.
  if (end - start < 2 || !ends_with(end, false) || (block > 0 && !ends_with(start, true))) return false;
  return renderer_->DropCapOf(start, end).has_value();
}

// Works the style out from the text instead of remembering the last rendered block, so that a
// window gives the same HTML wherever it starts. The first block and a block after a table row
// have no previous style.
std::optional<std::string> DocBinaryWindowedDocument::PreviousStyleKey(std::int32_t block) {
  if (block <= 0 || blocks_->BlockKindOf(block - 1) != WordDocumentBlockKind::Paragraph) return std::nullopt;
  return renderer_->ResolveParagraph(blocks_->BlockStartCp(block - 1), blocks_->BlockEndCp(block - 1))
      .Formatting.StyleId;
}

// Takes the label once and hands it to the renderer as well, so that the note's text and its entry
// in the list show the same mark.
WordDocumentNoteHtml DocBinaryWindowedDocument::RenderNoteOf(const DocBinaryNoteReferences::NoteReference& reference) {
  WordDocumentNoteHtml note;
  note.Kind = reference.Kind;
  note.Number = reference.Number;
  note.Label = DocBinaryParagraphHtmlRenderer::NoteLabel(reference);
  note.Html = renderer_->RenderNote(ClampCp(reference.TextStartCp), ClampCp(reference.TextEndCp), note.Label);
  return note;
}

std::vector<WordDocumentNoteHtml> DocBinaryWindowedDocument::RenderNotesIn(std::int32_t start_cp,
                                                                           std::int32_t end_cp) {
  std::vector<WordDocumentNoteHtml> notes;
  for (const auto& reference : notes_->InRange(start_cp, end_cp)) notes.push_back(RenderNoteOf(reference));
  return notes;
}

// Here start and count are positions in the list of all note references, not block numbers. The
// clamp keeps the range within the list, so a window outside it gives no notes.
std::vector<WordDocumentNoteHtml> DocBinaryWindowedDocument::RenderNotes(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  CheckSource();
  const auto& references = notes_->References();
  const auto [first, end] = WordDocumentNoteWindow::Clamp(start, count, static_cast<std::int32_t>(references.size()));
  std::vector<WordDocumentNoteHtml> notes;
  for (std::int32_t i = first; i < end; ++i) notes.push_back(RenderNoteOf(references[static_cast<std::size_t>(i)]));
  return notes;
}

std::pair<std::int32_t, std::int32_t> DocBinaryWindowedDocument::NoteCounts() {
  return {notes_->FootnoteCount(), notes_->EndnoteCount()};
}

std::vector<WordDocumentNoteReference> DocBinaryWindowedDocument::NoteReferences() {
  // Built once, under the lock: racing callers must not build it at the same time.
  std::lock_guard lock(Mutex());
  if (!note_references_) {
    std::vector<WordDocumentNoteReference> list;
    const auto& references = notes_->References();
    const auto& blocks = index_->NoteReferenceBlocks();
    // The blocks are paired with the references by position. A reference for which the index has
    // no block is listed under block 0.
    for (std::size_t i = 0; i < references.size(); ++i)
      list.push_back({references[i].Kind, references[i].Number, i < blocks.size() ? blocks[i] : 0});
    note_references_ = std::move(list);
  }
  return *note_references_;
}

std::optional<std::int32_t> DocBinaryWindowedDocument::FindBookmark(std::string_view name) {
  const DocBinaryBookmarks::Lookup start = bookmarks_->StartOf(name);
  // The index's text ends before the main text's end when the document has more blocks than the index keeps.
  if (!start.Found || start.Start >= index_->TextLength() || BlockCount() <= 0) return std::nullopt;
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  return blocks_->BlockAt(start.Start);
}

// Expanding a bookmark's text can meet a field that names a bookmark and leads back here. The flag
// refuses such an inner call, whichever bookmark it names, and so ends the recursion after one
// level.
std::optional<std::string> DocBinaryWindowedDocument::BookmarkText(const std::string& name) {
  std::lock_guard lock(Mutex());
  if (in_bookmark_text_) return std::nullopt;
  const DocBinaryBookmarks::Lookup range = bookmarks_->RangeOf(name);
  if (!range.Found) return std::nullopt;
  const FlagScope guard(in_bookmark_text_);
  // The sum is made in 64 bits so that a start near the 32-bit limit does not overflow. A range
  // whose end lies before its start becomes empty.
  const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(range.Start) + kMaxBookmarkText,
                                                  std::max(range.End, range.Start));
  return renderer_->PlainText(range.Start, static_cast<std::int32_t>(end));
}

std::optional<std::string> DocBinaryWindowedDocument::NoteMarkOfBookmark(const std::string& name) {
  std::lock_guard lock(Mutex());
  // FindBookmark takes the same lock again, which is why the mutex must allow its owner to lock it
  // twice. The answer is the label of the first note reference in the block where the bookmark
  // starts.
  const std::optional<std::int32_t> block = FindBookmark(name);
  if (!block) return std::nullopt;
  const auto references = notes_->InRange(blocks_->BlockStartCp(*block), blocks_->BlockEndCp(*block));
  if (references.empty()) return std::nullopt;
  return DocBinaryParagraphHtmlRenderer::NoteLabel(references.front());
}

// Looks for the nearest paragraph of a named style. Going forward starts after the given block and
// going back starts with the block itself: from block 5 the order is 6, 7, 8 or 5, 4, 3. Table
// rows are passed over, and style names match without regard to ASCII case.
std::optional<WordStyledParagraph> DocBinaryWindowedDocument::StyledParagraph(const std::string& style,
                                                                             std::int32_t block, bool forward) {
  std::lock_guard lock(Mutex());
  // A STYLEREF inside a paragraph of the style it names would evaluate itself again through PlainText.
  if (in_styled_paragraph_) return std::nullopt;
  const FlagScope guard(in_styled_paragraph_);
  const auto& styles = styles_->Styles();
  auto matches = [&](std::int32_t b) -> std::optional<WordStyledParagraph> {
    if (blocks_->BlockKindOf(b) == WordDocumentBlockKind::TableRow) return std::nullopt;
    const std::int32_t start = blocks_->BlockStartCp(b), end = blocks_->BlockEndCp(b);
    const std::uint16_t istd = renderer_->ResolveParagraph(start, end).Istd;
    // The paragraph's style number comes from the file, so it can lie past the style list or point
    // to an empty slot; neither is a match.
    if (istd >= styles.size() || !styles[istd] || !EqualsIgnoringAsciiCase(styles[istd]->Name, style))
      return std::nullopt;
    return WordStyledParagraph{renderer_->PlainText(start, end), b};
  };
  if (forward) {
    // Counts in 64 bits so that adding 1 to the largest block number cannot overflow. The loop's
    // limit keeps the value within 32 bits before it is cast back.
    for (std::int64_t b = static_cast<std::int64_t>(block) + 1; b < BlockCount(); ++b)
      if (auto found = matches(static_cast<std::int32_t>(b))) return found;
  } else {
    for (std::int32_t b = std::min(block, BlockCount() - 1); b >= 0; --b)
      if (auto found = matches(b)) return found;
  }
  return std::nullopt;
}

std::vector<WordFieldIndexEntry> DocBinaryWindowedDocument::IndexEntries() {
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  // The fields hold positions only, so they are given a way to read the text of the instructions.
  // Each entry is then placed in the block that holds its beginning.
  const auto& entries = renderer_->Fields->IndexEntries(
      [this](std::int32_t start, std::int32_t end) { return pieces_->ReadText(start, end); });
  std::vector<WordFieldIndexEntry> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back({entry.Instruction, blocks_->BlockAt(entry.Begin)});
  return out;
}

std::optional<WordFormFieldState> DocBinaryWindowedDocument::FormFieldData(std::int64_t offset) {
  std::lock_guard lock(Mutex());
  if (!data_ || offset < 0) return std::nullopt;
  const std::int64_t length = data_->Length();
  if (length < offset + static_cast<std::int64_t>(kFormFieldHeader) + 10) return std::nullopt;
  // The length of the record is not known here, so everything up to the end of the stream is read,
  // but at most 1 MiB. The parser stops by itself once it has the values it needs.
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(kMostFormFieldBytes))));
  data_->SetPosition(offset);
  bytes.resize(data_->Read(bytes));
  return ParseFormFieldData(bytes);
}

// Walks the record in file order, since each string's length decides where the next value starts.
// Data that is too short or lacks an expected marker gives no state at all, not a partly filled
// one. The 10 bytes asked for after the header are the marker, the two flag bytes and the two
// 16-bit values read first.
std::optional<WordFormFieldState> DocBinaryWindowedDocument::ParseFormFieldData(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFormFieldHeader + 10) return std::nullopt;
  try {
    FieldDataReader r(bytes, kFormFieldHeader);
    if (r.U32() != 0xFFFFFFFF) return std::nullopt;
    const std::uint8_t bits = r.Byte();
    r.Byte();
    // The low two bits are the type and the next five the result. The byte 0x65 gives type 1, a
    // check box, and result 25, which stands for no choice made, so the default value decides
    // below whether the box is checked.
    const int type = bits & 3, result = (bits >> 2) & 0x1F;
    r.U16();  // cch
    r.U16();  // hps
    r.Xstz();  // the field's name
    WordFormFieldState state;
    if (type == 0) {
      // For a text field, the string after the name is the default text; the type needs nothing
      // beyond it.
      state.Text = r.Xstz();
      return state;
    }
    const std::uint16_t default_value = r.U16();
    if (type == 1) {
      state.IsCheckBox = true;
      state.IsChecked = (result == 25 ? default_value : result) != 0;
      return state;
    }
    for (int i = 0; i < 5; ++i) r.Xstz();  // format, help, status text, entry and exit macros
    // The list of entries opens with 0xFFFF, the sign of a string table with 16-bit characters.
    // Its strings have a length but no terminator, so they are read with Characters and not with
    // Xstz.
    if (r.U16() != 0xFFFF) return std::nullopt;
    const std::uint16_t count = r.U16();
    r.U16();  // extra data size
    for (std::uint16_t i = 0; i < count; ++i) state.Entries.push_back(r.Characters(r.U16()));
    // The five bits can hold up to 31 however many entries there are, so whoever uses Selected
    // must compare it with the size of Entries first.
    state.Selected = result;
    return state;
  } catch (const base::EndOfDataError&) {
    return std::nullopt;
  }
}

// Feeds one batch of blocks to a matcher and returns the blocks with hits and their counts. An
// empty query ends before the lock is taken, and a budget below 1 still searches one block, so
// repeated calls make progress.
WordDocumentSearchBatch DocBinaryWindowedDocument::Search(std::string_view query,
                                                          const WordDocumentSearchOptions& options,
                                                          std::int32_t startBlock, std::int32_t blockBudget) {
  WordDocumentSearchMatcher matcher(query, options);
  if (matcher.NeedleLength() == 0) return WordDocumentSearchBatch::Empty();
  const std::int32_t start = std::max(0, startBlock);
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  CheckSource();
  const std::int32_t end = std::min(BlockCount(), CappedBlockSum(start, std::max(1, blockBudget)));
  // The parts of a paragraph cut into blocks read as one: a match runs on from one into the next. A batch that
  // starts in the middle of such a paragraph reads the part before it too, whose own hits belong to the batch
  // before.
  const auto ends_by_cut = [this](std::int32_t block) {
    const std::int32_t cp = blocks_->BlockEndCp(block);
    const std::u16string c = pieces_->ReadText(cp - 1, cp);
    return block + 1 < BlockCount() && !c.empty() && c[0] != 13 && c[0] != 7 && c[0] != 12;
  };
  // A drop cap before the batch is read too: its text and hits go on into the paragraph it opens.
  const std::int32_t from =
      start > 0 && start < end && (ends_by_cut(start - 1) || JoinsNext(start - 1)) ? start - 1 : start;
  std::unique_ptr<DocBinarySearchCursor> cursor;
  if (from < end) {
    // The cursor of the last batch goes on only if it stands at exactly the block needed;
    // otherwise a new one starts at that block's first CP. It is moved out of the member, so after
    // an exception no half-advanced cursor is left for the next search.
    if (cursor_ && cursor_->NextBlock() == from) {
      cursor = std::move(cursor_);
    } else {
      cursor_.reset();
      cursor = std::make_unique<DocBinarySearchCursor>(*pieces_, *renderer_, *styles_, lists_, from,
                                                       blocks_->BlockStartCp(from), BlockCount(),
                                                       index_->TextLength());
    }
  }
  std::vector<std::int32_t> hits, counts;
  const auto& floating = renderer_->FloatingPictures;
  std::int32_t carried = 0;  // the partial match at the end of a cut part's text
  bool joined = false;       // the block before was a drop cap: its match and hits go on
  for (std::int32_t block = from; block < end; ++block) {
    if (!joined) {
      // The partial match passes over a cut while the count starts at zero, so a word divided
      // between blocks 4 and 5 is a hit of block 5, where it is completed.
      matcher.State = carried;
      matcher.HitCount = 0;
    }
    SetCurrentBlock(block);
    DocBinarySearchCursor::Block text;
    if (!cursor->TryNext(text)) break;
    // JoinsNext is true only for a block that ends with a paragraph mark, so there is a last
    // character to take off below.
    const bool joins = JoinsNext(block);
    // A drop cap's mark breaks no word: the initial and the paragraph read on as the window shows them.
    renderer_->FeedSearchCharacters(joins ? text.Text.substr(0, text.Text.size() - 1) : text.Text, text.StartCp,
                                    matcher, true);
    const char16_t last = text.Text.empty() ? u'\r' : text.Text.back();
    // A paragraph, cell or break mark ends the text a match may run through, and so does the end
    // of the document. Only a cut hands its partial match on to the next block.
    carried = block + 1 < BlockCount() && last != 13 && last != 7 && last != 12 ? matcher.State : 0;
    // Kept because the shapes and notes below reset the matcher, while the paragraph after a drop
    // cap must go on from the drop cap's own text.
    const std::int32_t state = matcher.State;
    if (floating) {
      for (const DocBinaryShapeText& shape : floating->TextRangesIn(text.StartCp, text.EndCp)) {
        // Each shape and each note starts without a partial match, so that no hit is put together
        // from separate texts. Their hits still count for the block they are anchored in.
        matcher.State = 0;
        if (shape.Literal) {
          DocBinaryParagraphHtmlRenderer::FeedLiteralSearchCharacters(base::Utf8ToUtf16(*shape.Literal), matcher);
        } else {
          renderer_->FeedSearchCharacters(pieces_->ReadText(shape.Start, shape.End), shape.Start, matcher, false);
        }
      }
    }
    if (options.IncludeNotes) {
      for (const auto& note : notes_->InRange(text.StartCp, text.EndCp)) {
        matcher.State = 0;
        const std::int32_t from = ClampCp(note.TextStartCp), to = ClampCp(note.TextEndCp);
        renderer_->FeedSearchCharacters(pieces_->ReadText(from, to), from, matcher, false);
      }
    }
    joined = joins;
    // The hits of a drop cap are not listed under its own block: the count is left standing and
    // goes to the paragraph it opens. If the batch ends here, the next one starts one block
    // earlier and finds them again.
    if (joins) {
      matcher.State = state;
      continue;
    }
    if (matcher.HitCount > 0 && block >= start) {
      hits.push_back(block);
      counts.push_back(matcher.HitCount);
    }
  }
  // Kept for the next batch, which usually starts where this one ended, but without its large
  // buffer, so that an idle document holds little memory.
  if (cursor) {
    cursor->ReleaseLargeBuffer();
    cursor_ = std::move(cursor);
  }
  // A start past the last block is returned as it came, so the position reported for the next
  // batch does not move backwards.
  return WordDocumentSearchBatch::Finish(std::move(hits), std::move(counts), std::max(end, start), true, BlockCount());
}

std::pair<std::int32_t, std::int32_t> DocBinaryWindowedDocument::BlockCpRange(std::int32_t block) {
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  return {blocks_->BlockStartCp(block), blocks_->BlockEndCp(block)};
}

std::size_t DocBinaryWindowedDocument::SearchBufferCapacity() const {
  std::lock_guard lock(Mutex());
  return cursor_ ? cursor_->BufferCapacity() : 0;
}

std::optional<WordDocumentPicture> DocBinaryWindowedDocument::ReadPicture(std::string_view pictureId) {
  const bool floating = pictureId.starts_with("s");
  std::int64_t offset = 0;
  if (!floating) {
    // Other ids are offsets into the Data stream, written in decimal. Ten digits cannot overflow
    // the 64-bit sum, and the limit after it refuses values from 2147483648 on. All this is
    // checked before the lock is taken or the file is touched.
    if (pictureId.empty() || pictureId.size() > 10 || pictureId.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    for (const char c : pictureId) offset = offset * 10 + (c - '0');
    if (offset > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  CheckSource();
  if (floating) {
    const auto& pictures = renderer_->FloatingPictures;
    return pictures ? pictures->Read(pictureId) : std::nullopt;
  }
  return renderer_->Pictures->Read(offset);
}

}  // namespace orv::viewer
