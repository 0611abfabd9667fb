/*
 * Serves a large markup file block by block: opening loads a cached index or scans for one, and
 * rendering and search then fetch the bytes of the blocks asked for. While builder_ exists the
 * index is partial. ScanAhead moves the scan on and marks a refresh as pending, Use and
 * CoverKnownBlocks swap in a newer index, and CompleteIndexLocked drops the builder and queues the
 * save. The index and the table built on it are replaced together. Public instance methods take
 * the mutex, and the helpers behind them expect it to be held.
 */
#include "viewer/text/markup_windowed_document.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "base/utf.h"
#include "viewer/text/markup_block_renderer.h"
#include "viewer/text/mime_transfer_decoder.h"
#include "viewer/text/torat_emet_format.h"

namespace orv::viewer {
namespace {

// Passed as the number of blocks to wait for, it makes the scan run to its end.
constexpr std::int32_t kWholeFile = std::numeric_limits<std::int32_t>::max();
// A window is read in ranges of about this many bytes, so that a window of long lines does not sit in memory whole.
constexpr std::int64_t kReadRangeBytes = 4 * 1024 * 1024;

// Releases the file at the end of an operation, on failure too.
using ReleaseAtEnd = WordDocumentFileStream::ReleaseScope;

// On each path the index's own style sheet goes last, so that at equal specificity its rules win
// over the built-in ones.
std::string DocumentStylesheet(const MarkupRandomAccessIndex& index) {
  // A web archive's headings keep the browser's look unless its own styles set theirs.
  std::string css = WordDocumentHtmlStylesheet::Build(WordRunFormatting{}, index.IsRightToLeft,
                                                      index.IsWebArchive
                                                          ? WordDocumentHtmlStylesheet::HeadingLook::Browser
                                                          : WordDocumentHtmlStylesheet::HeadingLook::FromStyles);
  // pre-wrap keeps the spaces of the source line, and the minimum height keeps an empty line
  // visible.
  css += "\n.word-document .text-line { white-space: pre-wrap; overflow-wrap: anywhere; min-height: 1em; }";
  css += "\n.word-document .image-placeholder { color: #999; font-style: italic; }\n";
  if (index.IsWebArchive) return css + index.Stylesheet;
  if (index.ToratEmet) {
    // An empty te-meta takes no room, and the "!important" lets the ::after rule win over ordinary
    // rules that generate content behind a heading.
    css +=
        "\n.word-document .te-meta { white-space: normal; margin: 0 0 .3em; color: var(--zuz-muted, #666); "
        "font-size: .8em; }"
        "\n.word-document .te-meta:empty { display: none; }"
        "\n.word-document .te-heading > h1, .word-document .te-heading > h2, .word-document .te-heading > h3, "
        ".word-document .te-heading > h4 { margin: .4em 0 .2em; border: 0; padding: 0; font-weight: 700; }"
        "\n.word-document .te-heading::after { content: none !important; }"
        "\n.word-document .te-heading > h1 { font-size: 1.6em; }"
        "\n.word-document .te-heading > h2 { font-size: 1.35em; }"
        "\n.word-document .te-heading > h3 { font-size: 1.15em; }"
        "\n.word-document .te-heading > h4 { font-size: 1em; }";
    return css + index.Stylesheet;
  }
  css +=
      "\n.word-document .text-line > h1, .word-document .text-line > h2, .word-document .text-line > h3, "
      ".word-document .text-line > h4, .word-document .text-line > h5, .word-document .text-line > h6 "
      "{ margin: .4em 0 .1em; border: 0; padding: 0; font-weight: 700; font-size: 1em; }";
  css += "\n.word-document .text-line:has(> h1, > h2, > h3, > h4, > h5, > h6)::after { content: none !important; }";
  css += "\n.word-document .text-line > h1 { font-size: 1.6em; }";
  css += "\n.word-document .text-line > h2 { font-size: 1.35em; }";
  css += "\n.word-document .text-line > h3 { font-size: 1.15em; }\n";
  css += index.Stylesheet;
  return css;
}

// A book's head area is block 0 when the head has settings.
bool IsHeaderBlock(const MarkupRandomAccessIndex& index, std::int32_t block) {
  // Rendering builds this block from the settings instead of its text, and search passes it over,
  // so both ask here.
  return block == 0 && index.ToratEmet && !index.ToratEmet->KeyValues->empty();
}

std::optional<std::string> FirstTitle(const std::vector<WordDocumentHeading>& headings) {
  for (const WordDocumentHeading& h : headings) {
    if (h.Level == 1) return h.Text;
  }
  return std::nullopt;
}

// The text, after leading white space, starts with "<table" in any letter case.
bool StartsTable(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && u_isUWhiteSpace(text[i])) ++i;
  constexpr std::u16string_view kTable = u"<table";
  // i is at most the size, so the unsigned difference cannot wrap. "<tab" leaves 4 characters,
  // fewer than the 6 needed, and the loop below stays inside the text.
  if (text.size() - i < kTable.size()) return false;
  for (std::size_t k = 0; k < kTable.size(); ++k) {
    char16_t c = text[i + k];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kTable[k]) return false;
  }
  return true;
}

void SaveIgnoringFailures(const MarkupRandomAccessIndex& index, const std::string& index_path,
                          const std::string& source_path) {
  index.Save(index_path, source_path);  // false: the document works without its cache file
}

}  // namespace

// A cached index serves only if it matches the opened file's length and write time; otherwise the
// file is scanned. With a sidecar index and IndexOnDemand the scan stops once kBlocksAtOpen blocks
// are known and the direction can be told, else it runs to the end. The document keeps a builder
// only when the scan is unfinished.
std::unique_ptr<MarkupWindowedDocument> MarkupWindowedDocument::Open(const std::string& path, bool isWebArchive,
                                                                     const WordIndexPolicy* policy,
                                                                     WordDocumentIndexProgressReceiver progress,
                                                                     std::stop_token cancel,
                                                                     std::shared_ptr<base::Clock> clock) {
  const WordIndexPolicy& p = policy != nullptr ? *policy : WordIndexPolicy::Default();
  const std::string index_path = WordDocumentIndexCacheLocation::IndexPathFor(path, p.IndexFolder);
  std::optional<MarkupRandomAccessIndex> cached = MarkupRandomAccessIndex::TryLoad(index_path, path, isWebArchive);
  auto stream = std::make_unique<WordDocumentFileStream>(path);
  // This has to come before Decide, which is told whether a usable cached index is left.
  if (cached && !cached->MatchesSource(stream->Length(), stream->LastWriteUtcTicks())) cached.reset();
  const WordIndexDecision decision = p.Decide(path, stream->Length(), cached.has_value(), kInMemoryThresholdBytes);
  const bool sidecar = decision.Mode == WordIndexMode::Sidecar;

  std::unique_ptr<MarkupWindowedDocument> document;
  if (cached) {
    document.reset(new MarkupWindowedDocument(path, std::move(stream), nullptr, std::nullopt,
                                              std::make_shared<const MarkupRandomAccessIndex>(std::move(*cached)),
                                              decision, std::move(clock)));
  } else {
    // The reference names the stream object itself, so it stays good when the unique_ptr moves
    // into the document along with the builder.
    WordDocumentFileStream& s = *stream;
    const bool path_rule = !isWebArchive && ToratEmetPathRule::Applies(path);
    auto builder = std::make_unique<MarkupIncrementalIndexBuilder>(isWebArchive, s, s.Length(),
                                                                   s.LastWriteUtcTicks(), std::move(progress),
                                                                   std::move(cancel), path_rule, decision.MaxBlocks);
    if (sidecar && p.IndexOnDemand) {
      builder->AdvanceUntilKnown(kBlocksAtOpen);
      // Plain text has its direction from the first piece; a web archive needs more of its body first.
      while (!builder->HasDirectionSample()) {
        // Each turn asks for one block beyond the current one: a CurrentBlock of 7 asks for 8, and
        // a negative one counts as 0 and asks for 1.
        const std::int32_t next = builder->DoneIndex() ? builder->DoneIndex()->BlockCount + 1
                                                       : std::max(builder->CurrentBlock(), 0) + 1;
        builder->AdvanceUntilKnown(next);
      }
    } else {
      builder->AdvanceUntilKnown(kWholeFile);
    }
    if (builder->DoneIndex()) {
      // This shared_ptr keeps the index alive when the builder is dropped on the next line.
      std::shared_ptr<const MarkupRandomAccessIndex> done = builder->DoneIndex();
      builder.reset();
      // Saved here on the calling thread, while an index completed later goes through SaveSoon.
      if (sidecar) SaveIgnoringFailures(*done, index_path, path);
      document.reset(new MarkupWindowedDocument(path, std::move(stream), nullptr, std::nullopt, std::move(done),
                                                decision, std::move(clock)));
    } else {
      builder->EndOpen();
      std::shared_ptr<const MarkupRandomAccessIndex> partial = builder->CreatePartialIndex();
      // The index path goes along because this index still has to be saved once it is complete;
      // the other two branches pass none.
      document.reset(new MarkupWindowedDocument(path, std::move(stream), std::move(builder), index_path,
                                                std::move(partial), decision, std::move(clock)));
    }
  }
  // The file is let go of between operations. ScanAhead, RenderBlocks and Search release it again
  // through ReleaseAtEnd.
  document->stream_->Release();
  return document;
}

// The index must not be null. Members are initialised in the order of their declaration, so index_
// has to be declared ahead of those read from it, path_ ahead of guard_ and clock_ ahead of
// last_refresh_. Encoding, direction and style sheet are taken once, from the opening index, and
// RefreshIndex leaves them as they are; this is why Open waits for a direction sample.
MarkupWindowedDocument::MarkupWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                                               std::unique_ptr<MarkupIncrementalIndexBuilder> builder,
                                               std::optional<std::string> pending_index_path,
                                               std::shared_ptr<const MarkupRandomAccessIndex> index,
                                               WordIndexDecision decision, std::shared_ptr<base::Clock> clock)
    : path_(std::move(path)),
      stream_(std::move(stream)),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      builder_(std::move(builder)),
      pending_index_path_(std::move(pending_index_path)),
      index_(std::move(index)),
      decision_(std::move(decision)),
      encoding_(MarkupTextEncoding::FromCodePage(index_->CodePage)),
      encoding_description_(index_->EncodingDescription),
      right_to_left_(index_->IsRightToLeft),
      stylesheet_(DocumentStylesheet(*index_)),
      last_refresh_(clock_->Now()),
      guard_(path_) {
  table_ = std::make_shared<MarkupCompactBlockTable>(index_, *stream_);
}

void MarkupWindowedDocument::Register(WordDocumentFormats& formats) {
  formats.OpenText = [](const std::string& path, bool isWebArchive, const WordIndexPolicy* policy,
                        WordDocumentIndexProgressReceiver progress,
                        std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
    return Open(path, isWebArchive, policy, std::move(progress), std::move(cancel));
  };
  formats.DocumentTitle = [](const IWordWindowedDocument& document) -> std::optional<std::string> {
    // The pointer form of the cast gives null for another kind of document, which is answered with
    // no title instead of an exception.
    const auto* markup = dynamic_cast<const MarkupWindowedDocument*>(&document);
    return markup != nullptr ? markup->DocumentTitle() : std::nullopt;
  };
}

std::optional<std::string> MarkupWindowedDocument::DocumentTitle() const {
  // Reads index_ as it stands, since Use is not const; on a partial index only the headings
  // brought in by the last refresh count.
  std::lock_guard lock(Mutex());
  if (!index_->ToratEmet) return std::nullopt;
  return ToratEmetFormat::TitleOf(*index_->ToratEmet, index_->Headings);
}

// Block offsets fit only the bytes that were scanned, so ScanAhead, RenderBlocks and Search call
// this before they read on.
void MarkupWindowedDocument::CheckSource() const {
  if (stream_->HasSourceChanged()) throw WordDocumentSourceChangedException(path_);
}

bool MarkupWindowedDocument::IsRefreshDue() const {
  if (!builder_) return false;
  // Due once the known blocks are twice those in the index, or after kRefreshInterval. Doubling
  // keeps rebuilds few: growth from 1,000 to 1,000,000 blocks causes at most nine by count. An
  // empty index counts as one block and waits for two, and the 64-bit product cannot overflow.
  return builder_->KnownBlockCount() >= 2 * static_cast<std::int64_t>(std::max(index_->BlockCount, 1)) ||
         clock_->Now() - last_refresh_ > kRefreshInterval;
}

MarkupWindowedDocument::Current MarkupWindowedDocument::Use() {
  // The flag is set only while builder_ exists, and completing the index clears it through
  // RefreshIndex, so builder_ needs no test here.
  if (refresh_pending_ && IsRefreshDue()) RefreshIndex(builder_->CreatePartialIndex());
  return {index_, table_};
}

void MarkupWindowedDocument::RefreshIndex(std::shared_ptr<const MarkupRandomAccessIndex> index) {
  // Clearing the flag and restarting the time makes IsRefreshDue measure from this index on.
  refresh_pending_ = false;
  last_refresh_ = clock_->Now();
  index_ = std::move(index);
  // The table works with the offsets of the index it was built from, so a new index needs a new
  // table.
  table_ = std::make_shared<MarkupCompactBlockTable>(index_, *stream_);
}

void MarkupWindowedDocument::CoverKnownBlocks(std::int32_t count) {
  // Refreshes early when a request reaches past the index. With 1,000 blocks in the index and
  // 1,500 known, a request for block 1,200 may not be due for a refresh by count or time, yet
  // would find nothing without one. It does not scan, so blocks still unknown stay out.
  if (refresh_pending_ && index_->BlockCount < count) RefreshIndex(builder_->CreatePartialIndex());
}

// Needs a builder. The local done keeps the finished index alive past builder_.reset(), and from
// then on the null builder_ is what tells the other methods that the index is complete.
void MarkupWindowedDocument::CompleteIndexLocked() {
  builder_->AdvanceUntilKnown(kWholeFile);
  std::shared_ptr<const MarkupRandomAccessIndex> done = builder_->DoneIndex();
  builder_.reset();
  RefreshIndex(done);
  if (pending_index_path_) {
    // Off the scan's request: compressing and writing a large index takes longer than a scan step.
    WordDocumentIndexCache::SaveSoon(*pending_index_path_, done, path_);
    // Without a path left, the index cannot be queued for saving twice.
    pending_index_path_.reset();
  }
}

std::int32_t MarkupWindowedDocument::BlockCount() { return KnownBlockCount(); }

std::int32_t MarkupWindowedDocument::KnownBlockCount() {
  std::lock_guard lock(Mutex());
  // The builder's count may be ahead of index_->BlockCount, as blocks count once scanned, before a
  // refresh brings them in. CoverKnownBlocks closes that gap when they are asked for.
  return builder_ ? builder_->KnownBlockCount() : index_->BlockCount;
}

bool MarkupWindowedDocument::IsIndexComplete() {
  std::lock_guard lock(Mutex());
  return !builder_;
}

std::int32_t MarkupWindowedDocument::ScanAhead(std::int32_t count) {
  std::lock_guard lock(Mutex());
  if (!builder_) return index_->BlockCount;
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  // A count of 0 or less still asks for one more block, so that a caller looping until the index
  // is complete moves on.
  builder_->AdvanceUntilKnown(CappedBlockSum(builder_->KnownBlockCount(), std::max(count, 1)));
  if (builder_->DoneIndex()) {
    CompleteIndexLocked();
  } else {
    // The index is not rebuilt here but when Use finds it due or CoverKnownBlocks needs it, so
    // many small steps do not each pay for a new one.
    refresh_pending_ = true;
  }
  // Tested again because CompleteIndexLocked may have dropped the builder.
  return builder_ ? builder_->KnownBlockCount() : index_->BlockCount;
}

std::int32_t MarkupWindowedDocument::EstimatedTextLength(std::int32_t block) {
  std::lock_guard lock(Mutex());
  const Current current = Use();
  // A length the table already knows goes before the index's estimate, so the answer for a block
  // can change between calls.
  if (const std::optional<std::int32_t> known = current.Table->KnownTextLength(block)) return *known;
  return current.Index->EstimatedTextLength(block);
}

std::vector<WordDocumentHeading> MarkupWindowedDocument::Headings() {
  std::lock_guard lock(Mutex());
  // During a scan this is the list of the headings found up to the last refresh, not of the whole
  // document.
  return Use().Index->Headings;
}

// Hands the blocks from first up to, but not including, end to fn in order, each as decoded text.
// Adjoining blocks share one read: with blocks of 3, 1 and 2 MiB the first two make a range of
// exactly 4 MiB and the third one of its own. The text passed to fn is a temporary, so fn must
// copy what it wants to keep.
template <class Fn>
void MarkupWindowedDocument::ForEachBlockText(const Current& current, std::int32_t first, std::int32_t end, Fn&& fn) {
  MarkupCompactBlockTable& table = *current.Table;
  std::vector<std::uint8_t> bytes;
  std::int32_t b = first;
  while (b < end) {
    base::RequestCancellation::ThrowIfCancelled();
    // One range: from block b on while it stays within the read size (one block at least).
    const std::int64_t base = table.BlockStart(b);
    std::int32_t last = b;
    std::int64_t range_end = table.BlockEnd(b);
    while (last + 1 < end) {
      const std::int64_t next_end = table.BlockEnd(last + 1);
      if (next_end - base > kReadRangeBytes) break;
      ++last;
      range_end = next_end;
    }
    const std::int64_t length = range_end - base;
    // Both tests must precede the cast to size_t below, which would turn a negative length into a
    // huge one.
    if (length < 0) throw base::InvalidDataError("Markup index: a block ends before it starts.");
    if (length > std::numeric_limits<std::int32_t>::max()) {
      throw base::OverflowError("Markup document: block " + std::to_string(b) + " is too long to read.");
    }
    // Zeroed for each range, so that a short read cannot leave bytes of the range before in the
    // buffer.
    bytes.assign(static_cast<std::size_t>(length), 0);
    // Bytes the table has collected spare the read. Otherwise a web archive is decoded from the
    // resume point of block b, because its block offsets count decoded bytes, while for other
    // files they are file offsets and can be read directly.
    if (!table.TryCopyCollected(base, bytes)) {
      if (current.Index->IsWebArchive) {
        DecodeWindow(*current.Index, table.Resume(b), bytes);
      } else {
        stream_->SetPosition(base);
        MarkupRandomAccessIndexBuilder::ReadFully(*stream_, bytes);  // a short file leaves the rest zero
      }
    }
    // Runs b itself past last, which is where the outer loop starts the next range.
    for (; b <= last; ++b) {
      // The clamps keep from and to in order and inside the buffer, which DecodeBlock relies on
      // for its pointer arithmetic.
      const std::int64_t from = std::clamp<std::int64_t>(table.BlockStart(b) - base, 0, length);
      const std::int64_t to = std::clamp<std::int64_t>(table.BlockEnd(b) - base, from, length);
      fn(b, DecodeBlock(*current.Index, bytes, base, from, to));
    }
  }
}

// Fills the window with decoded bytes of a web archive. The resume value holds two things: the
// file offset to start decoding at and the number of decoded bytes to drop before the window's
// first one. A window of 1,000 bytes with a skip of 2 thus needs 1,002 decoded bytes.
void MarkupWindowedDocument::DecodeWindow(const MarkupRandomAccessIndex& index, std::int64_t resume,
                                          std::span<std::uint8_t> window) {
  constexpr std::size_t kChunk = 65536;
  const std::int64_t raw = MimeTransferDecoder::ResumeOffset(resume);
  const auto drop = static_cast<std::size_t>(MimeTransferDecoder::ResumeSkip(resume));
  const std::size_t wanted = window.size() + drop;
  MimeTransferDecoder decoder(static_cast<MimeTransferEncoding>(index.TransferEncoding));
  // The last chunk fed can produce output beyond what is wanted. Feed is given no buffer size, so
  // the room for it has to be here.
  std::vector<std::uint8_t> output(wanted + kChunk + 4);
  std::vector<std::uint8_t> chunk(kChunk);
  std::size_t produced = 0;
  std::int64_t at = raw;
  stream_->SetPosition(raw);
  // Stops at SourceEnd even when the window is not full, so that what follows the body in the file
  // is not decoded as content.
  while (produced < wanted && at < index.SourceEnd) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, index.SourceEnd - at));
    const std::size_t n = MarkupRandomAccessIndexBuilder::ReadFully(*stream_, std::span(chunk.data(), count));
    // The file ended early; without this the loop would not end, as the offset would stand still.
    if (n == 0) break;
    decoder.Feed(std::span<const std::uint8_t>(chunk.data(), n), at, output.data(), nullptr, produced);
    at += static_cast<std::int64_t>(n);
  }
  // Guards the unsigned subtraction below. When less was produced than the window holds, its tail
  // keeps the zeros the caller put there.
  if (produced > drop) {
    const std::size_t copy = std::min(produced - drop, window.size());
    std::copy_n(output.begin() + static_cast<std::ptrdiff_t>(drop), copy, window.begin());
  }
}

std::u16string MarkupWindowedDocument::DecodeBlock(const MarkupRandomAccessIndex& index,
                                                   const std::vector<std::uint8_t>& bytes, std::int64_t base,
                                                   std::int64_t from, std::int64_t to) const {
  const auto piece = [&](std::int64_t a, std::int64_t b) {
    return encoding_.Decode(std::span<const std::uint8_t>(bytes.data() + a, static_cast<std::size_t>(b - a)));
  };
  // Notes are in file order, so if the last one ends at or before the block's start, none can
  // touch the block and it is decoded in one go.
  if (!index.ToratEmet || index.ToratEmet->Notes.empty() || index.ToratEmet->Notes.back().End <= base + from) {
    return piece(from, to);
  }
  // Note lines are cut out of the text.
  std::u16string text;
  // With base 100 and a block from 10 to 50, a note at 120 to 130 becomes 20 to 30, and the pieces
  // 10 to 20 and 30 to 50 are joined. A note outside the block is clamped to nothing and skipped.
  // As at only moves forward, the notes must be in ascending order.
  std::int64_t at = from;
  for (const ToratEmetNote& note : index.ToratEmet->Notes) {
    const std::int64_t start = std::clamp(note.Start - base, at, to);
    const std::int64_t end = std::clamp(note.End - base, start, to);
    if (end <= start) continue;
    // Each piece is decoded by itself, so a note has to begin and end between characters, not
    // inside a multi-byte one.
    text += piece(at, start);
    at = end;
  }
  text += piece(at, to);
  return text;
}

std::vector<WordDocumentBlockHtml> MarkupWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  // Comes before the block count is read below, or blocks scanned since the last refresh would be
  // cut off the request.
  CoverKnownBlocks(CappedBlockSum(start, std::max(count, 0)));
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  return guard_.Render(
      start, count, Use().Index->BlockCount,
      [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); },
      [](std::int32_t) { return WordDocumentBlockKind::Paragraph; });
}

std::vector<WordDocumentBlockHtml> MarkupWindowedDocument::RenderBlocksLocked(std::int32_t start, std::int32_t count) {
  const Current current = Use();
  const std::int32_t first = std::max(start, 0);
  // The end is counted from start as given, not from first, so a negative start shortens the range
  // instead of shifting it.
  const std::int32_t end = std::min(current.Index->BlockCount, CappedBlockSum(start, std::max(count, 0)));
  std::vector<WordDocumentBlockHtml> blocks;
  if (first >= end) return blocks;
  const MarkupRandomAccessIndex& index = *current.Index;
  const std::vector<std::string>& stacks = index.StackStrings;
  const std::optional<std::string> first_title = index.ToratEmet ? FirstTitle(index.Headings) : std::nullopt;
  ForEachBlockText(current, first, end, [&](std::int32_t b, const std::u16string& text) {
    const auto [span, local] = current.Table->ScannedThrough(b);
    const auto stack = static_cast<std::size_t>(span->Scanner().BlockStackIds()[static_cast<std::size_t>(local)]);
    // An id outside the list falls back to entry 0, and a negative one does too, as the cast made
    // it huge. The list must therefore hold at least one entry.
    const std::string& context = stack < stacks.size() ? stacks[stack] : stacks[0];
    WordDocumentBlockHtml block;
    block.BlockIndex = b;
    block.Kind = StartsTable(text) ? WordDocumentBlockKind::Table : WordDocumentBlockKind::Paragraph;
    // The header test stands before the general ToratEmet branch, which would otherwise take block
    // 0 as an ordinary line.
    if (index.IsWebArchive) {
      block.Html = MarkupBlockRenderer::Render(context, text);
    } else if (IsHeaderBlock(index, b)) {
      block.Html = ToratEmetFormat::RenderHeader(*index.ToratEmet, first_title);
    } else if (index.ToratEmet) {
      block.Html = ToratEmetFormat::RenderLine(context, text);
    } else {
      block.Html = MarkupBlockRenderer::RenderLine(context, text);
    }
    blocks.push_back(std::move(block));
  });
  return blocks;
}

WordDocumentSearchBatch MarkupWindowedDocument::Search(std::string_view query, const WordDocumentSearchOptions& options,
                                                       std::int32_t startBlock, std::int32_t blockBudget) {
  WordDocumentSearchMatcher matcher(query, options);
  // An empty needle is answered before the mutex is taken or the file is touched.
  if (matcher.NeedleLength() == 0) return WordDocumentSearchBatch::Empty();
  std::lock_guard lock(Mutex());
  const std::int32_t start = std::max(startBlock, 0);
  // At least one block per batch, so that a caller going on from batch to batch gets ahead.
  const std::int32_t budget = std::max(blockBudget, 1);
  CoverKnownBlocks(CappedBlockSum(start, budget));
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  const Current current = Use();
  const std::int32_t end = std::min(current.Index->BlockCount, CappedBlockSum(start, budget));
  std::vector<std::int32_t> hits, counts;
  if (start < end) {
    const MarkupRandomAccessIndex& index = *current.Index;
    // The parts of a cut line read as one: a match runs on from one into the next. A batch that starts in the
    // middle of such a line reads the part before it too, whose own hits belong to the batch before.
    MarkupCompactBlockTable& table = *current.Table;
    // If block 40 continues a cut line, a batch starting at 40 reads 39 first, so that a match
    // begun in 39 can end in 40.
    const std::int32_t from = start > 0 && table.StartsByCut(start) ? start - 1 : start;
    ForEachBlockText(current, from, end, [&](std::int32_t b, const std::u16string& text) {
      if (IsHeaderBlock(index, b)) return;
      // State carries a half-made match from block to block. It is kept only into a block that
      // continues a cut line; otherwise the end of one line and the start of the next could match
      // together.
      if (!table.StartsByCut(b)) matcher.State = 0;
      matcher.HitCount = 0;
      if (index.IsWebArchive) {
        matcher.FeedHtml(base::Utf16ToUtf8(text));
      } else if (index.ToratEmet) {
        matcher.FeedHtml(base::Utf16ToUtf8(ToratEmetFormat::WithoutMark(text)));
      } else {
        matcher.Feed(std::u16string_view(text));
      }
      // The block read only for its state lies before start, and its hits are left out here.
      if (matcher.HitCount > 0 && b >= start) {
        hits.push_back(b);
        counts.push_back(matcher.HitCount);
      }
    });
  }
  // With 300 blocks in the index and a start of 500, end is 300; taking the larger value keeps the
  // position from going back. The null test on builder_ tells whether the index is complete, so
  // that reaching the last known block is not mistaken for the end of the document.
  return WordDocumentSearchBatch::Finish(std::move(hits), std::move(counts), std::max(end, start), !builder_,
                                         current.Index->BlockCount);
}

}  // namespace orv::viewer
