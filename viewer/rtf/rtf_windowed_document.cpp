/*
 * Shows an RTF file as numbered HTML blocks, read through a block index that may still be growing.
 * Open takes a saved index or scans some or all of the file; ScanAhead then advances the builder,
 * and RefreshIndex swaps in each newer index with the tables and caches that depend on it.
 * Rendering, search and picture reading take the mutex, check that the source is unchanged and
 * release the file at the end. Fields met during a render call back into the same object, so the
 * mutex must be one a thread can take again, and side reads must restore the stream position.
 */
#include "viewer/rtf/rtf_windowed_document.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "base/errors.h"
#include "base/html_entities.h"
#include "base/utf.h"
#include "viewer/core/block_window.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_note_window.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/links/word_link_tags.h"

namespace orv::viewer {
namespace {

constexpr std::int32_t kWholeFile = std::numeric_limits<std::int32_t>::max();

// Releases the file at the end of an operation, on failure too.
using ReleaseAtEnd = WordDocumentFileStream::ReleaseScope;

// Restores the stream's position after a read made in the middle of another.
class KeepPosition {
 public:
  explicit KeepPosition(ISeekableReadStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~KeepPosition() { stream_.SetPosition(position_); }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  ISeekableReadStream& stream_;
  std::int64_t position_;
};

bool IsBlank(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode white space at both ends (NBSP and the wide spaces included), as the text of a paragraph is trimmed.
std::string TrimText(std::string_view s) {
  // In UTF-16 each of these spaces is one unit, while in UTF-8 NBSP already takes two bytes;
  // working on units keeps the trim from splitting a character.
  const std::u16string u = base::Utf8ToUtf16(s);
  std::size_t a = 0, b = u.size();
  auto space = [](char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  while (a < b && space(u[a])) ++a;
  while (b > a && space(u[b - 1])) --b;
  return base::Utf16ToUtf8(std::u16string_view(u).substr(a, b - a));
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Ten digits at most keep the int64 sum from overflowing, and the range check does the rest:
// 2147483648 is refused, -2147483648 is accepted. Leading zeros count towards the ten.
std::optional<std::int32_t> ParseInvariantInt(std::string_view s) {
  s = TrimAscii(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// The caller makes sure that four bytes are there. Each byte is widened before its shift, so a
// high top byte doesn't reach the sign bit of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

// --- opening ------------------------------------------------------------------------------------------------

std::unique_ptr<RtfWindowedDocument> RtfWindowedDocument::Open(const std::string& path, const WordIndexPolicy* policy,
                                                               WordDocumentIndexProgressReceiver progress,
                                                               std::stop_token cancel,
                                                               std::shared_ptr<base::Clock> clock) {
  const WordIndexPolicy& p = policy != nullptr ? *policy : WordIndexPolicy::Default();
  const std::string index_path = WordDocumentIndexCacheLocation::IndexPathFor(path, p.IndexFolder);
  std::optional<RtfRandomAccessIndex> cached = RtfRandomAccessIndex::TryLoad(index_path, path);
  auto stream = std::make_unique<WordDocumentFileStream>(path);
  const std::int64_t length = stream->Length();
  const std::int64_t ticks = stream->LastWriteUtcTicks();
  if (cached && !cached->MatchesSource(length, ticks)) cached.reset();  // the file changed since TryLoad looked
  // Decide is told whether a usable index exists, so the stale one must be dropped first.
  const WordIndexDecision decision = p.Decide(path, length, cached.has_value());
  const bool sidecar = decision.Mode == WordIndexMode::Sidecar;

  std::unique_ptr<RtfWindowedDocument> document;
  // Only this case can open with a partial index; a cached index is used as it is, and the
  // remaining cases scan before returning.
  if (sidecar && !cached && p.IndexOnDemand) {
    auto builder = RtfRandomAccessIndexBuilder::Incremental(*stream, length, ticks, std::move(progress), cancel,
                                                            decision.MaxBlocks);
    builder->AdvanceUntilKnown(kBlocksAtOpen);
    // A short file may be finished by the first step; it then opens with no builder and nothing
    // left to save.
    if (builder->IsComplete()) {
      auto done = std::make_shared<const RtfRandomAccessIndex>(builder->Complete());
      builder.reset();
      done->Save(index_path);
      document.reset(new RtfWindowedDocument(path, std::move(stream), nullptr, std::nullopt, std::move(done), decision,
                                             std::move(clock)));
    } else {
      // The cancel token was given for this call, while the builder goes on serving ScanAhead
      // after it.
      builder->DropCancellation();
      auto partial = std::make_shared<const RtfRandomAccessIndex>(builder->CreatePartialIndex());
      // Moving the unique_ptr leaves the stream object where it is, so the builder can go on
      // reading through it.
      document.reset(new RtfWindowedDocument(path, std::move(stream), std::move(builder), index_path,
                                             std::move(partial), decision, std::move(clock)));
    }
  } else {
    std::shared_ptr<const RtfRandomAccessIndex> index;
    if (cached) {
      index = std::make_shared<const RtfRandomAccessIndex>(std::move(*cached));
    } else {
      auto builder = RtfRandomAccessIndexBuilder::Incremental(*stream, length, ticks, std::move(progress), cancel,
                                                              decision.MaxBlocks);
      builder->AdvanceUntilKnown(kWholeFile);
      index = std::make_shared<const RtfRandomAccessIndex>(builder->Complete());
      if (sidecar && !cached) index->Save(index_path);
    }
    document.reset(new RtfWindowedDocument(path, std::move(stream), nullptr, std::nullopt, std::move(index), decision,
                                           std::move(clock)));
  }
  document->stream_->Release();
  return document;
}

void RtfWindowedDocument::Register(WordDocumentFormats& formats) {
  formats.OpenRtf = [](const std::string& path, const WordIndexPolicy* policy,
                       WordDocumentIndexProgressReceiver progress,
                       std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
    return Open(path, policy, std::move(progress), std::move(cancel));
  };
}

// A null builder stands for a complete index throughout the class; index_path comes only with a
// builder and says where to save the finished index. last_install_ reads clock_ and guard_ reads
// path_, so the class must declare those two earlier.
RtfWindowedDocument::RtfWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                                         std::unique_ptr<RtfRandomAccessIndexBuilder> builder,
                                         std::optional<std::string> index_path,
                                         std::shared_ptr<const RtfRandomAccessIndex> index,
                                         WordIndexDecision decision, std::shared_ptr<base::Clock> clock)
    : path_(std::move(path)),
      stream_(std::move(stream)),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      builder_(std::move(builder)),
      index_path_(std::move(index_path)),
      decision_(std::move(decision)),
      last_install_(clock_->Now()),
      right_to_left_(index->RightToLeft()),
      guard_(path_) {
  // The order matters: RefreshIndex takes index over by move and hands context_ to the new block
  // table, so the renderer and the context are made before it.
  renderer_ = std::make_unique<RtfBlockHtmlRenderer>(index->Tables());
  context_ = FieldContextFor();
  RefreshIndex(std::move(index));
  renderer_->SetFieldTracker(std::make_unique<RtfFieldTracker>(context_, true));
  stylesheet_ = WordDocumentHtmlStylesheet::Build(RtfBlockHtmlRenderer::DocumentRunFormatting(index_->Tables()),
                                                  right_to_left_, WordDocumentHtmlStylesheet::HeadingLook::FromStyles,
                                                  &index_->Tables().GenericFonts);
}

RtfWindowedDocument::~RtfWindowedDocument() {
  // The tables and builders read through the stream: drop them first.
  table_.reset();
  lookup_.reset();
  builder_.reset();
  renderer_.reset();
}

// The callbacks capture this, so the context must not be asked anything once the document is gone.
// They can run while a render holds the mutex, and each takes it again, directly or in the method
// it calls.
std::shared_ptr<WordFieldContext> RtfWindowedDocument::FieldContextFor() {
  auto c = std::make_shared<WordFieldContext>();
  c->Culture = &WordFieldCulture::Invariant();
  c->DocumentProperty = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return Properties().Property(name);
  };
  c->DocumentDate = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return Properties().Date(name);
  };
  c->DocumentVariable = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return Properties().Variable(name);
  };
  c->FileName = std::filesystem::path(path_).filename().string();
  c->FilePath = path_;
  try {
    // The size is optional: if the stamp can't be read, FileSize keeps its initial value and
    // opening goes on.
    if (const std::optional<FileStamp> stamp = ReadFileStamp(path_)) c->FileSize = stamp->Length;
  } catch (const base::IoError&) {
  } catch (const base::AccessDeniedError&) {
  }
  c->BookmarkText = [this](const std::string& name) { return BookmarkText(name); };
  c->IsIndexComplete = [this] {
    std::lock_guard lock(Mutex());
    return builder_ == nullptr;
  };
  c->BookmarkBlock = [this](const std::string& name) {
    std::lock_guard lock(Mutex());
    return index_->Bookmarks().BlockOf(name);
  };
  c->ParagraphNumber = [this](std::int32_t block) -> std::optional<std::string> {
    std::lock_guard lock(Mutex());
    if (block < 0 || block >= index_->BlockCount()) return std::nullopt;
    return LookupTable()->LabelOf(block);
  };
  c->ParagraphNumberLevels = [this](std::int32_t block) { return ListContext(block); };
  // A bookmark is looked up by block, so the answer is the first note reference listed for that
  // block.
  c->NoteReferenceText = [this](const std::string& name) -> std::optional<std::string> {
    std::lock_guard lock(Mutex());
    const std::optional<std::int32_t> block = index_->Bookmarks().BlockOf(name);
    if (!block) return std::nullopt;
    const auto refs = index_->NoteReferencesInBlock(*block);
    if (refs.empty()) return std::nullopt;
    return refs.front().Label;
  };
  c->StyleParagraph = [this](const std::string& style, std::int32_t block, bool after) {
    return StyledParagraph(style, block, after);
  };
  c->IndexEntries = [this] { return IndexEntries(); };
  c->Headings = [this] {
    std::lock_guard lock(Mutex());
    return index_->Headings();
  };
  c->IsRightToLeft = right_to_left_;
  return c;
}

// --- index installation -------------------------------------------------------------------------------------

void RtfWindowedDocument::CheckSource() const {
  // The index describes the file as it was scanned; after a change its blocks would be matched to
  // other bytes.
  if (stream_->HasSourceChanged()) throw WordDocumentSourceChangedException(path_);
}

bool RtfWindowedDocument::IsRefreshDue() const {
  if (!builder_) return false;
  // Rebuilding waits until the known blocks have doubled or the interval has passed: with 400
  // installed, 800 must be known. This keeps a long scan from rebuilding at every step. An empty
  // index counts as 1, and the int64 keeps the doubling from overflowing.
  return builder_->KnownBlockCount() >= 2 * static_cast<std::int64_t>(std::max(index_->BlockCount(), 1)) ||
         clock_->Now() - last_install_ > kRefreshInterval;
}

// The pair is returned as shared pointers, so a caller's index and table stay alive and matched
// even if a nested call installs newer ones.
RtfWindowedDocument::Current RtfWindowedDocument::Use() {
  if (refresh_pending_ && IsRefreshDue())
    RefreshIndex(std::make_shared<const RtfRandomAccessIndex>(builder_->CreatePartialIndex()));
  return {index_, table_};
}

std::shared_ptr<const RtfRandomAccessIndex> RtfWindowedDocument::Index() {
  std::lock_guard lock(Mutex());
  return Use().Index;
}

// Whatever was derived from the old index goes here: lookup_, sections_ and note_references_ are
// rebuilt when next asked for, the note counts at once. A new cache built from the index needs a
// reset here too.
void RtfWindowedDocument::RefreshIndex(std::shared_ptr<const RtfRandomAccessIndex> index) {
  refresh_pending_ = false;
  last_install_ = clock_->Now();
  index_ = std::move(index);
  table_ = std::make_shared<RtfCompactBlockTable>(index_, *stream_, context_);
  lookup_.reset();
  sections_.reset();
  note_references_.reset();
  footnotes_ = endnotes_ = 0;
  for (const RtfNoteReference& r : index_->NoteReferences()) {
    if (r.Kind == WordDocumentNoteKind::Footnote) ++footnotes_;
    if (r.Kind == WordDocumentNoteKind::Endnote) ++endnotes_;
  }
}

void RtfWindowedDocument::CoverKnownBlocks(std::int32_t end) {
  // A caller that asks for blocks beyond the installed index doesn't wait for IsRefreshDue: with
  // 400 installed and 600 known, a request up to 500 rebuilds now.
  if (refresh_pending_ && builder_ && index_->BlockCount() < end)
    RefreshIndex(std::make_shared<const RtfRandomAccessIndex>(builder_->CreatePartialIndex()));
}

// Needs the mutex held and a builder that has finished. Dropping builder_ is what makes the index
// count as complete, and clearing index_path_ keeps the save to one request.
void RtfWindowedDocument::CompleteIndexLocked() {
  auto done = std::make_shared<const RtfRandomAccessIndex>(builder_->Complete());
  builder_.reset();
  RefreshIndex(done);
  if (index_path_) {
    // Off the scan's request: compressing and writing a large index takes longer than a scan step.
    WordDocumentIndexCache::SaveSoon(*index_path_, done);
    index_path_.reset();
  }
}

// Field callbacks look things up in this second table. It has no field context, so a lookup made
// while a field is being worked out doesn't go through context_ again.
std::shared_ptr<RtfCompactBlockTable> RtfWindowedDocument::LookupTable() {
  if (!lookup_) lookup_ = std::make_shared<RtfCompactBlockTable>(index_, *stream_, nullptr);
  return lookup_;
}

const RtfFieldProperties& RtfWindowedDocument::Properties() {
  if (!properties_) {
    const KeepPosition keep(*stream_);
    // The first property field triggers this read from the start of the file, possibly in the
    // middle of a block's render, hence the restored position. The result is kept when the index
    // is refreshed.
    stream_->SetPosition(0);
    properties_ = std::make_unique<RtfFieldProperties>(*stream_);
  }
  return *properties_;
}

// --- interface ----------------------------------------------------------------------------------------------

std::int32_t RtfWindowedDocument::BlockCount() { return KnownBlockCount(); }

std::int32_t RtfWindowedDocument::KnownBlockCount() {
  std::lock_guard lock(Mutex());
  // During a scan this can exceed the count of the installed index; CoverKnownBlocks closes the
  // gap when such blocks are asked for.
  return builder_ ? builder_->KnownBlockCount() : index_->BlockCount();
}

bool RtfWindowedDocument::IsIndexComplete() {
  std::lock_guard lock(Mutex());
  return !builder_;
}

std::int32_t RtfWindowedDocument::ScanAhead(std::int32_t count) {
  std::lock_guard lock(Mutex());
  if (!builder_) return index_->BlockCount();
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  builder_->AdvanceUntilKnown(CappedBlockSum(builder_->KnownBlockCount(), std::max(count, 1)));
  if (builder_->IsComplete()) {
    CompleteIndexLocked();
  } else {
    // The new blocks are only marked as waiting, since a partial index built at each step would
    // repeat the work; Use or CoverKnownBlocks installs them.
    refresh_pending_ = true;
  }
  // CompleteIndexLocked may just have dropped the builder, so it is tested again.
  return builder_ ? builder_->KnownBlockCount() : index_->BlockCount();
}

std::int32_t RtfWindowedDocument::EstimatedTextLength(std::int32_t block) {
  std::lock_guard lock(Mutex());
  const Current current = Use();
  if (const std::optional<std::int32_t> known = current.Table->KnownTextLength(block)) return *known;
  return current.Index->EstimatedTextLength(block);
}

std::vector<WordDocumentBlockHtml> RtfWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  // Comes before Use, so that the block count given to the guard takes in newly scanned blocks.
  CoverKnownBlocks(CappedBlockSum(start, std::max(count, 0)));
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  const Current current = Use();
  // The table is captured by value, which keeps it alive if the render installs a newer one.
  return guard_.Render(
      start, count, current.Index->BlockCount(),
      [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); },
      [table = current.Table](std::int32_t block) { return table->BlockKindOf(block); });
}

std::vector<WordDocumentBlockHtml> RtfWindowedDocument::RenderBlocksLocked(std::int32_t start, std::int32_t count) {
  const Current current = Use();
  const std::int32_t first = std::max(start, 0);
  // The window is cut to the installed blocks: start 8 and count 5 with 10 blocks give blocks 8
  // and 9.
  const std::int32_t end = std::min(current.Index->BlockCount(), CappedBlockSum(start, std::max(count, 0)));
  std::vector<WordDocumentBlockHtml> blocks;
  if (first >= end) return blocks;
  const std::vector<WordDocumentSection> sections = Sections();
  for (std::int32_t b = first; b < end; ++b) {
    context_->CurrentBlock = b;
    // Cleared for each block, so IsProvisional speaks of this block alone, including a drop cap
    // rendered into it.
    context_->UsedIncompleteIndex = false;
    // Set for each block because a window can run across a section end.
    renderer_->SetSectionGeometry(WordDocumentPageSetup::TextWidthPointsAt(sections, b),
                                  WordDocumentPageSetup::ColumnLeftPointsAt(sections, b));
    RtfBlockHtmlRenderer::Rendered rendered = renderer_->Render(*stream_, *current.Index, *current.Table, b);
    WordDocumentBlockHtml block;
    block.BlockIndex = b;
    block.Kind = current.Table->BlockKindOf(b);
    block.Html = std::move(rendered.Html);
    // A drop cap shows at the start of the paragraph it opens, as one word with it; its own block stays empty.
    if (JoinsNext(b)) {
      // Emptied, not left out, so the result keeps one entry for each block number; its notes stay
      // with it.
      block.Html.clear();
    } else if (JoinsNext(b - 1)) {
      // The drop cap's block may lie before the window, so it is rendered again here, with its own
      // number current for its fields. Only the HTML is taken.
      context_->CurrentBlock = b - 1;
      const std::string initial = renderer_->Render(*stream_, *current.Index, *current.Table, b - 1).Html;
      context_->CurrentBlock = b;
      OpenWithDropCap(block.Html, initial);
    }
    WordHtmlText::JoinParagraphPart(block.Html, b > 0 && current.Table->EndsByCut(b - 1), current.Table->EndsByCut(b));
    block.Notes = std::move(rendered.Notes);
    block.IsProvisional = context_->UsedIncompleteIndex;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Accepts -1, which the caller passes for the block before the first. A drop cap that is the last
// installed block, or stands before something other than a paragraph, is not joined and shows as
// its own block.
bool RtfWindowedDocument::JoinsNext(std::int32_t block) {
  const Current current = Use();
  return block >= 0 && block + 1 < current.Index->BlockCount() && current.Table->IsDropCap(block) &&
         current.Table->BlockKindOf(block) == WordDocumentBlockKind::Paragraph &&
         current.Table->BlockKindOf(block + 1) == WordDocumentBlockKind::Paragraph;
}

void RtfWindowedDocument::OpenWithDropCap(std::string& paragraph, std::string_view initial) {
  // The drop cap paragraph's content, without its own element, floated at the start of the paragraph's element.
  const std::size_t inner_start = initial.find('>');
  const std::size_t inner_end = initial.rfind("</");
  if (inner_start == std::string_view::npos || inner_end == std::string_view::npos || inner_end <= inner_start) return;
  std::size_t open = 0;
  for (std::size_t at = paragraph.find('<'); at != std::string::npos; at = paragraph.find('<', at + 1)) {
    // Finds the first start tag of a paragraph or of a heading from h1 to h6. The second character
    // is tested too, so pre and hr are passed over. If none is found, open stays 0 and the span
    // goes to the very front.
    const std::string_view tag = std::string_view(paragraph).substr(at + 1, 3);
    if ((tag.size() >= 2 && tag[0] == 'p' && (tag[1] == ' ' || tag[1] == '>')) ||
        (tag.size() >= 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6')) {
      open = paragraph.find('>', at);
      break;
    }
  }
  if (open == std::string::npos) return;
  // From here tag is the start tag without its closing bracket, or empty when no element was
  // found, which gives a left float.
  const std::size_t tag_start = open == 0 ? 0 : paragraph.rfind('<', open);
  const std::string tag = paragraph.substr(tag_start, open - tag_start);
  std::string span = tag.find("dir=\"rtl\"") != std::string::npos
                         ? "<span class=\"drop-cap\" style=\"float:right;\">"
                         : "<span class=\"drop-cap\" style=\"float:left;\">";
  span.append(initial.substr(inner_start + 1, inner_end - inner_start - 1));
  span += "</span>";
  paragraph.insert(open == 0 ? 0 : open + 1, span);
  if (open == 0) return;
  // A drop cap taller than a short paragraph stays within it (inserted before the span, whose place it keeps).
  if (const std::size_t style = tag.find(" style=\""); style != std::string::npos) {
    // The 8 is the length of the text searched for, from its space to the opening quote, so the
    // declaration becomes the first in the existing style.
    paragraph.insert(tag_start + style + 8, "display:flow-root;");
  } else {
    paragraph.insert(open, " style=\"display:flow-root;\"");
  }
}

std::vector<WordDocumentHeading> RtfWindowedDocument::Headings() {
  std::lock_guard lock(Mutex());
  return Use().Index->Headings();
}

std::pair<std::int32_t, std::int32_t> RtfWindowedDocument::NoteCounts() {
  std::lock_guard lock(Mutex());
  // Called for its effect: a refresh that is due recounts the notes.
  Use();
  return {footnotes_, endnotes_};
}

std::vector<WordDocumentSection> RtfWindowedDocument::Sections() {
  std::lock_guard lock(Mutex());
  const Current current = Use();
  // Computed once for each installed index. Callers get a copy, so a refresh during their work
  // doesn't change the list they are using.
  if (!sections_) {
    sections_ = WordDocumentPageSetup::FromSectionEnds(current.Index->SectionLastBlocks(),
                                                       current.Index->SectionTextWidths(),
                                                       current.Index->SectionColumnOffsets());
  }
  return *sections_;
}

std::vector<WordDocumentNoteReference> RtfWindowedDocument::NoteReferences() {
  std::lock_guard lock(Mutex());
  const Current current = Use();
  if (!note_references_) {
    note_references_.emplace();
    for (const RtfNoteReference& r : current.Index->NoteReferences())
      note_references_->push_back({r.Kind, r.Number, r.BlockIndex});
  }
  return *note_references_;
}

std::optional<std::int32_t> RtfWindowedDocument::FindBookmark(std::string_view name) {
  std::lock_guard lock(Mutex());
  // Looks, then scans a step further, until the name turns up or no builder is left. Use may hold
  // back scanned blocks, so a bookmark can be found some steps late; the last step installs the
  // complete index, so the final look covers the whole of it.
  while (true) {
    if (const std::optional<std::int32_t> block = Use().Index->Bookmarks().BlockOf(name)) return block;
    if (!builder_) return std::nullopt;
    ScanAhead(kBookmarkStep);
  }
}

std::vector<WordDocumentNoteHtml> RtfWindowedDocument::RenderNotes(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  const std::vector<WordDocumentNoteReference> references = NoteReferences();
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  // Notes are rendered along with the blocks that refer to them, so the note window is given the
  // block renderer.
  return WordDocumentNoteWindow::RenderFromBlocks(
      references, start, count, [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); });
}

WordDocumentSearchBatch RtfWindowedDocument::Search(std::string_view query, const WordDocumentSearchOptions& options,
                                                    std::int32_t startBlock, std::int32_t blockBudget) {
  WordDocumentSearchMatcher matcher(query, options);
  // An empty needle ends here, before the lock is taken or the file is read.
  if (matcher.NeedleLength() == 0) return WordDocumentSearchBatch::Empty();
  std::lock_guard lock(Mutex());
  const std::int32_t start = std::max(startBlock, 0);
  std::int32_t end = CappedBlockSum(start, std::max(blockBudget, 1));
  CoverKnownBlocks(end);
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  const Current current = Use();
  RtfSpanSearch search(matcher, options.IncludeNotes);
  search.FieldContext = context_;
  end = std::min(end, current.Index->BlockCount());
  // A batch that starts in the middle of a cut paragraph reads the part before it too, so that a match across the
  // cut is found; the earlier part's own hits belong to the batch before.
  // A drop cap before the batch is read too: its text and hits go on into the paragraph it opens.
  const std::int32_t from =
      start > 0 && start < end && (current.Table->EndsByCut(start - 1) || JoinsNext(start - 1)) ? start - 1 : start;
  context_->CurrentBlock = from;
  if (from < end) current.Table->Search(from, end, search);
  std::vector<std::int32_t> hits = search.TakeHitBlocks(), counts = search.TakeHitCounts();
  // If reading began one block early, an entry for that block is dropped. With start 40 after a
  // cut, block 39 is read and its own hits are removed; one erase is enough because an entry
  // covers a whole block.
  if (!hits.empty() && hits.front() < start) {
    hits.erase(hits.begin());
    counts.erase(counts.begin());
  }
  // A start beyond the installed blocks stays where it is: start 50 with 30 blocks continues at
  // 50, not 30. The missing builder tells the batch that the block count is final.
  return WordDocumentSearchBatch::Finish(std::move(hits), std::move(counts), std::max(end, start), !builder_,
                                         current.Index->BlockCount());
}

std::optional<WordDocumentPicture> RtfWindowedDocument::ReadPicture(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = id.substr(0, colon), b = id.substr(colon + 1);
  // An id such as 12:0 names a block and a picture within it. Digits only, ten at most, means
  // stoll can neither fail nor overflow; the int32 range is checked after it.
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(a) || !digits(b)) return std::nullopt;
  const std::int64_t block = std::stoll(std::string(a)), ordinal = std::stoll(std::string(b));
  if (block > std::numeric_limits<std::int32_t>::max() || ordinal > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  std::lock_guard lock(Mutex());
  const Current current = Use();
  if (block >= current.Index->BlockCount()) return std::nullopt;
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  const auto b32 = static_cast<std::int32_t>(block);
  const std::vector<WordDocumentSection> sections = Sections();
  // The shared renderer still has the geometry of the last block it worked on.
  renderer_->SetSectionGeometry(WordDocumentPageSetup::TextWidthPointsAt(sections, b32),
                                WordDocumentPageSetup::ColumnLeftPointsAt(sections, b32));
  std::optional<RtfPicture> picture = renderer_->ReadPicture(*stream_, *current.Index, *current.Table, b32,
                                                             static_cast<std::int32_t>(ordinal));
  if (!picture || !picture->Data) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(*picture->Data);
  if (picture->Extension == ".dib") bytes = WithBitmapFileHeader(std::move(bytes));
  return WordPictureHtml::Picture(picture->Extension, std::move(bytes));
}

// A DIB starts at its info header, while a BMP file has 14 bytes before that: the letters BM, the
// file size, four reserved bytes and the offset of the pixels. Data whose sizes don't add up is
// returned as it came.
std::vector<std::uint8_t> RtfWindowedDocument::WithBitmapFileHeader(std::vector<std::uint8_t> dib) {
  if (dib.size() < 12) return dib;
  const std::uint32_t header = Le32(dib, 0);
  std::uint64_t palette = 0;
  std::uint64_t masks = 0;
  if (header == 12) {
    const std::uint32_t bits = static_cast<std::uint32_t>(dib[10]) | static_cast<std::uint32_t>(dib[11]) << 8;
    // The 12-byte header has palette entries of three bytes: 8 bits per pixel give 768 bytes, so
    // the pixels start at 14 + 12 + 768 = 794.
    palette = bits <= 8 ? (1ull << bits) * 3 : 0;
  } else {
    // The fields read below reach up to byte 35, so the size must be checked first.
    if (header < 16 || header > dib.size() || dib.size() < 40) return dib;
    const std::uint32_t bits = static_cast<std::uint32_t>(dib[14]) | static_cast<std::uint32_t>(dib[15]) << 8;
    const std::uint32_t compression = Le32(dib, 16);
    const std::uint32_t used = Le32(dib, 32);
    // Entries take four bytes here, and a used count of zero means a full palette up to 8 bits per
    // pixel. A 40-byte header with 4 bits and no count gives 16 entries, 64 bytes, and an offset
    // of 118.
    palette = static_cast<std::uint64_t>(used != 0 ? used : (bits <= 8 ? (1u << bits) : 0)) * 4;
    // With a 40-byte header the colour masks follow it as three or four 32-bit values; longer
    // headers get no extra bytes.
    if (header == 40 && (compression == 3 || compression == 6)) masks = compression == 3 ? 12 : 16;
  }
  const std::uint64_t offset = 14 + static_cast<std::uint64_t>(header) + palette + masks;
  const std::uint64_t total = 14 + static_cast<std::uint64_t>(dib.size());
  // The file header stores both numbers in 32 bits, and the pixels can't start after the end of
  // the data.
  if (offset > total || total > 0xFFFFFFFFull) return dib;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(total));
  auto put32 = [&](std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.push_back('B');
  out.push_back('M');
  put32(total);
  put32(0);
  put32(offset);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// --- field lookups ------------------------------------------------------------------------------------------

std::string RtfWindowedDocument::PlainText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const std::size_t close = html.find('>', i + 1);
      if (close == std::string_view::npos) {
        out.append(html.substr(i));
        break;
      }
      // An empty pair of brackets is not a tag and is kept as text, as is a bracket that is never
      // closed.
      if (close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(html[i++]);
  }
  // Entities are decoded after the tags are gone; the other way round, an encoded less-than sign
  // in the text would be taken for a tag.
  return base::HtmlEntities::Decode(out, base::HtmlEntities::Context::Text);
}

std::string RtfWindowedDocument::RenderAside(std::int32_t block, std::shared_ptr<WordFieldContext> context) {
  // Sections may install a newer index further down, so this index and its lookup table are held
  // as a matching pair from the start.
  const std::shared_ptr<const RtfRandomAccessIndex> index = index_;
  const std::shared_ptr<RtfCompactBlockTable> lookup = LookupTable();
  RtfBlockHtmlRenderer renderer(index->Tables());
  // A separate renderer and tracker leave the field state of renderer_ alone, which may be in the
  // middle of a block. The context may be null.
  renderer.SetFieldTracker(std::make_unique<RtfFieldTracker>(std::move(context), true));
  const std::vector<WordDocumentSection> sections = Sections();
  renderer.SetSectionGeometry(WordDocumentPageSetup::TextWidthPointsAt(sections, block),
                              WordDocumentPageSetup::ColumnLeftPointsAt(sections, block));
  const KeepPosition keep(*stream_);
  return renderer.Render(*stream_, *index, *lookup, block).Html;
}

std::optional<std::string> RtfWindowedDocument::BookmarkText(const std::string& name) {
  std::lock_guard lock(Mutex());
  // Bookmarked text can hold a field that asks for a bookmark again. The flag stops this at the
  // first level, and the inner request gets no text.
  if (in_bookmark_text_) return std::nullopt;
  in_bookmark_text_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{in_bookmark_text_};
  const std::optional<std::int32_t> first = index_->Bookmarks().BlockOf(name);
  if (!first) return std::nullopt;
  // Both markers must match, character for character, what the renderer writes for a bookmark. If
  // the start marker isn't found, the text is taken from the start of the block.
  const std::string start_marker =
      "id=\"" + WordHtmlText::Encode(WordLinkTags::BookmarkElementId(name)) + "\"></span>";
  const std::string end_marker =
      "<span class=\"bookmark-end\" data-bookmark=\"" + WordHtmlText::Encode(name) + "\"></span>";
  std::string html = RenderAside(*first, context_);
  if (const std::size_t at = html.find(start_marker); at != std::string::npos)
    html.erase(0, at + start_marker.size());
  std::string text;
  std::int32_t block = *first;
  while (true) {
    if (const std::size_t at = html.find(end_marker); at != std::string::npos) {
      text += PlainText(std::string_view(html).substr(0, at));
      break;
    }
    text += PlainText(html);
    // The limit is tested after a block is added, so the text can exceed it by part of that block.
    if (block + 1 >= index_->BlockCount() || text.size() > kMaxBookmarkText) break;
    html = RenderAside(++block, context_);
    text += ' ';
  }
  return TrimText(text);
}

std::optional<std::string> RtfWindowedDocument::ListContext(std::int32_t block) {
  std::lock_guard lock(Mutex());
  if (block < 0 || block >= index_->BlockCount()) return std::nullopt;
  const std::shared_ptr<RtfCompactBlockTable> lookup = LookupTable();
  const std::optional<std::string> label = lookup->LabelOf(block);
  const std::int32_t level = lookup->ListLevelOf(block);
  if (!label || level < 0) return std::nullopt;
  // Each entry is a level, a 0x02 and a label. The result has the list number first, then the
  // entries from the outermost level in, split by 0x01: for list 3 that could be #ls3, then 0 with
  // 1., then 1 with a.
  std::vector<std::string> entries{std::to_string(level) + '\x02' + *label};
  const std::int32_t list = lookup->ListOf(block);
  std::int32_t wanted = level - 1;
  // Walks back to the nearest item of each lower level. Unnumbered blocks are passed over, and
  // another list ends the walk. From level 3, meeting level 1 first leaves only level 0 wanted.
  for (std::int32_t b = block - 1; b >= std::max(block - kLookBehind, 0) && wanted >= 0; --b) {
    const std::int32_t l = lookup->ListLevelOf(b);
    if (l < 0) continue;
    if (lookup->ListOf(b) != list) break;
    if (l > wanted) continue;
    const std::optional<std::string> previous = lookup->LabelOf(b);
    if (!previous) continue;
    entries.insert(entries.begin(), std::to_string(l) + '\x02' + *previous);
    wanted = l - 1;
  }
  entries.insert(entries.begin(), "#ls" + std::to_string(list));
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += '\x01';
    out += entries[i];
  }
  return out;
}

std::optional<WordStyledParagraph> RtfWindowedDocument::StyledParagraph(const std::string& style, std::int32_t block,
                                                                        bool forward) {
  std::lock_guard lock(Mutex());
  const std::string wanted = LowerAscii(TrimAscii(style));
  std::vector<std::int32_t> styles;
  // Several style numbers can share a name once case and outer blanks are ignored, so all of them
  // are collected.
  for (const auto& [number, entry] : index_->Tables().Styles)
    if (LowerAscii(TrimAscii(entry.Name)) == wanted) styles.push_back(number);
  if (styles.empty()) return HeadingParagraph(style, block, forward);
  const std::int32_t count = index_->BlockCount();
  const std::shared_ptr<RtfCompactBlockTable> lookup = LookupTable();
  auto found = [&](std::int32_t b) -> std::optional<WordStyledParagraph> {
    if (std::find(styles.begin(), styles.end(), lookup->StyleOf(b)) == styles.end()) return std::nullopt;
    // Rendered with no context, so fields in the found paragraph don't start lookups of their own
    // through this document.
    return WordStyledParagraph{TrimText(PlainText(RenderAside(b, nullptr))), b};
  };
  if (forward) {
    // Forward begins after the block, backward with the block itself, and each looks at no more
    // than 4096 blocks: from block 10, forward covers 11 to 4106. The int64 keeps the sum from
    // overflowing.
    const std::int32_t last = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block) + 4097, count));
    for (std::int32_t b = std::max(block + 1, 0); b < last; ++b)
      if (auto hit = found(b)) return hit;
  } else {
    for (std::int32_t b = std::min(block, count - 1); b >= std::max(block - 4095, 0); --b)
      if (auto hit = found(b)) return hit;
  }
  return std::nullopt;
}

std::optional<WordStyledParagraph> RtfWindowedDocument::HeadingParagraph(const std::string& name, std::int32_t block,
                                                                         bool forward) {
  const std::string lowered = LowerAscii(TrimAscii(name));
  // The name is already trimmed, so if it starts with heading and a space, something follows at
  // offset 8: heading 2 gives level 2.
  if (lowered.size() <= 7 || lowered.rfind("heading ", 0) != 0) return std::nullopt;
  const std::optional<std::int32_t> level = ParseInvariantInt(std::string_view(lowered).substr(8));
  if (!level) return std::nullopt;
  std::optional<WordStyledParagraph> hit;
  for (const WordDocumentHeading& h : index_->Headings()) {
    if (h.Level != *level) continue;
    if (forward && h.BlockIndex > block) return WordStyledParagraph{h.Text, h.BlockIndex};
    // Keeps the last match, which relies on headings being in block order. With this level at
    // blocks 3, 9 and 20, block 12 gives 9 backward and 20 forward.
    if (!forward && h.BlockIndex <= block) hit = WordStyledParagraph{h.Text, h.BlockIndex};
  }
  return hit;
}

std::vector<WordFieldIndexEntry> RtfWindowedDocument::IndexEntries() {
  std::lock_guard lock(Mutex());
  std::vector<WordFieldIndexEntry> entries;
  for (const std::string& entry : index_->IndexEntries()) {
    // An entry is a block number, a 0x01 and the text. Without a readable number the whole entry
    // is kept as text and placed at block 0.
    const std::size_t at = entry.find('\x01');
    const std::optional<std::int32_t> block =
        at == std::string::npos ? std::nullopt : ParseInvariantInt(std::string_view(entry).substr(0, at));
    if (block) {
      entries.push_back({entry.substr(at + 1), *block});
    } else {
      entries.push_back({entry, 0});
    }
  }
  return entries;
}

}  // namespace orv::viewer
