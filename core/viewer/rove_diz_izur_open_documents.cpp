/*
 * Keeps the viewer's open documents and turns what they answer into schema records. Open returns a
 * document id, which later calls hand to Use; it runs their work on the document and reports a
 * closed one as a changed source. Block, note, heading and section lists are cut to what one
 * answer may hold, and callers ask again from where the last answer ended. Cancelling an open
 * works through two maps, each with its own mutex: pending_ for opens under way and early_cancels_
 * for cancels that arrive before their open.
 */
#include "core/viewer/rove_diz_izur_open_documents.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/request_cancellation.h"
#include "core/library/app_file_locator.h"
#include "core/viewer/rove_diz_izur_exceptions.h"
#include "core/viewer/word_windowed_document_host_extensions.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_open_failures.h"

namespace orv::viewer {
namespace {

// These names go out in the block records; a kind without a name of its own becomes "other" and
// does not fail the request.
std::string KindName(WordDocumentBlockKind kind) {
  switch (kind) {
    case WordDocumentBlockKind::Paragraph: return "paragraph";
    case WordDocumentBlockKind::Table: return "table";
    case WordDocumentBlockKind::ContentControl: return "contentControl";
    case WordDocumentBlockKind::TableRow: return "tableRow";
    default: return "other";
  }
}

// Any kind other than Endnote is reported as a footnote.
schema::RoveDizIzurNote ToRecord(const WordDocumentNoteHtml& note) {
  schema::RoveDizIzurNote r;
  r.Kind = note.Kind == WordDocumentNoteKind::Endnote ? "endnote" : "footnote";
  r.Number = note.Number;
  r.Label = note.Label;
  r.Html = note.Html;
  return r;
}

// Shifting the unsigned form keeps the bit pattern of negative values: 258 gives the bytes 2, 1,
// 0, 0 and -1 gives four bytes of 255.
void AppendLittleEndian(schema::Bytes& out, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A negative count becomes an empty window, and a large one is held to kMaxWindow.
std::int32_t Window(std::int32_t count) { return std::clamp(count, 0, RoveDizIzurOpenDocuments::kMaxWindow); }

// What a record takes of an answer: its texts, and room for its keys and numbers.
constexpr std::size_t kRecordBytes = 64;

// An estimate and not the encoded size: a note with 100 bytes of Html and a 2-byte label counts as
// 166.
std::size_t AnswerBytes(const WordDocumentNoteHtml& note) { return kRecordBytes + note.Html.size() + note.Label.size(); }

// Notes are sent inside their block's record, so they count towards the block's size.
std::size_t AnswerBytes(const WordDocumentBlockHtml& block) {
  std::size_t bytes = kRecordBytes + block.Html.size();
  for (const WordDocumentNoteHtml& note : block.Notes) bytes += AnswerBytes(note);
  return bytes;
}

std::size_t AnswerBytes(const WordDocumentHeading& heading) { return kRecordBytes + heading.Text.size(); }
std::size_t AnswerBytes(const WordDocumentSection&) { return kRecordBytes; }

// How many of the items, from the first, fit one answer (one at least, when there is one).
template <class Item>
std::size_t FittingCount(std::span<const Item> items) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    bytes += AnswerBytes(items[i]);
    // The item that goes over the limit is left out, unless it is the first. Without that
    // exception an oversized item would give an empty answer and the caller could never page past
    // it. With items of 60, 30 and 20 percent of the limit, the count is 2.
    if (bytes > WordDocumentLimits::kMaxAnswerBytes && i > 0) return i;
  }
  return items.size();
}

// The entries of a list from max(first, 0) on that fit one answer.
template <class Item>
std::span<const Item> FittingFrom(const std::vector<Item>& all, std::int32_t first) {
  // The clamp to 0 comes before the cast, since a negative number would turn into a huge size_t.
  // The upper bound keeps subspan valid: starting at 12 in a list of 10 gives an empty span at the
  // end.
  const auto from = std::min(static_cast<std::size_t>(std::max(first, 0)), all.size());
  // The span only views the vector, so callers keep the list in a local until the records are
  // made.
  const std::span<const Item> rest = std::span<const Item>(all).subspan(from);
  return rest.first(FittingCount(rest));
}

// Little-endian 32-bit values that fit one answer.
constexpr std::size_t kMaxAnswerValues = WordDocumentLimits::kMaxAnswerBytes / 4;

}  // namespace

std::string RoveDizIzurOpenDocuments::DefaultIndexFolder() {
  return (library::AppFileLocator::DataRoot() / "RoveDizIzurIndexCache").string();
}

// Without a clock the system clock is used. set_ is built from opener_ and clock_, so both must be
// declared before it in the class, because members are initialised in declaration order.
RoveDizIzurOpenDocuments::RoveDizIzurOpenDocuments(WordDocumentFormats formats, std::string indexFolder,
                                                   base::LogCallback log, std::shared_ptr<base::Clock> clock,
                                                   const WordIndexPolicy* policy)
    : clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      log_(std::move(log)),
      opener_(std::make_shared<const WordWindowedDocumentOpener>(std::move(formats))),
      set_(std::move(indexFolder), opener_, std::nullopt, policy, clock_) {
  // Index files that cannot be written are reported in the viewer's log; they are written off the requests.
  if (log_) WordDocumentIndexCache::SetLogCallback(log_);
  // This is a static setting of the index cache, not one of this object; the destructor turns it
  // off.
  WordDocumentIndexCache::SetBackgroundWrites(true);
  if (log_) {
    // The callback captures its own copy of the log and not this, so it does not depend on the
    // object's members.
    subscription_ = WordDocumentBlockRenderGuard::SubscribeBlockRenderFailed(
        [log = log_](const std::string& path, std::int32_t block, const std::exception_ptr& error) {
          const std::string text = "RoveDizIzur: block " + std::to_string(block) + " of " + path +
                                   " could not be rendered; shown as a placeholder";
          try {
            // Rethrowing is the way to get at the message behind an exception_ptr. A null pointer
            // or an exception of another type is logged with the text alone.
            if (error) std::rethrow_exception(error);
            base::LogQuietly(log, base::LogLevel::Error, text);
          } catch (const std::exception& e) {
            base::LogQuietly(log, base::LogLevel::Error, text, &e);
          } catch (...) {
            base::LogQuietly(log, base::LogLevel::Error, text);
          }
        });
  }
}

RoveDizIzurOpenDocuments::~RoveDizIzurOpenDocuments() {
  // Dropped in the destructor's body, while the members are still alive.
  subscription_.Reset();
  WordDocumentIndexCache::SetBackgroundWrites(false);
}

// Only the closed-document exception is translated; others pass through unchanged. The deduced
// return type makes results come back by value, so callers work on them after the document is
// released. It also requires this definition to stand before the first call.
template <class Operation>
auto RoveDizIzurOpenDocuments::Use(const std::string& documentId, Operation&& operation) {
  try {
    return set_.Use(documentId, std::forward<Operation>(operation));
  } catch (const WordDocumentClosedException& e) {
    throw RoveDizIzurSourceChangedException(e.what());
  }
}

schema::RoveDizIzurSummary RoveDizIzurOpenDocuments::Open(const std::string& path, const std::string& openId,
                                                          std::stop_token cancel) {
  // One source gathers both ways to stop this open: the request's token, linked below, and
  // CancelOpen, which finds it in pending_. If the request is already stopped, the link fires at
  // once.
  std::stop_source source;
  const std::stop_callback link(cancel, [&source] { source.request_stop(); });
  bool registered = false;
  if (!openId.empty()) {
    std::lock_guard lock(pending_mu_);
    // The map gets a copy that shares the same stop state. If the id is already taken, emplace
    // leaves the first open's entry alone and this open goes unregistered.
    registered = pending_.emplace(openId, source).second;
  }
  // Removes the entry on every way out, exceptions included. It is inactive for an unregistered
  // open, which would otherwise erase the entry of another open with the same id.
  struct Unregister {
    RoveDizIzurOpenDocuments& self;
    const std::string& id;
    bool active;
    ~Unregister() {
      if (!active) return;
      std::lock_guard lock(self.pending_mu_);
      self.pending_.erase(id);
    }
  } unregister{*this, openId, registered};
  // Registering comes before this look. RememberEarlyCancel goes the other way round, storing the
  // cancel and then looking at pending_, so whichever side comes second sees the other. Swapping
  // the steps on either side would let a cancel slip between them.
  if (registered && WasCancelledEarly(openId)) source.request_stop();

  std::string documentId;
  try {
    // The format's loops poll the request's cancellation between their steps (as a hang-up is noticed): a
    // CancelOpen stops them there as soon, not only where the open's own token is looked at.
    const base::RequestCancellation::Scope scope(source.get_token(), nullptr);
    documentId = set_.Open(path, std::nullopt, {}, source.get_token());
  } catch (const base::OperationCancelled&) {
    // Caught ahead of std::exception so that a cancellation is never classified as a failed open.
    throw;
  } catch (const std::exception& e) {
    const std::int32_t code = WordDocumentOpenFailures::Classify(e);
    // A failure without a known code keeps its original type.
    if (code == WordDocumentOpenFailures::kNotClassified) throw;
    throw RoveDizIzurOpenFailedException(std::string(WordDocumentOpenFailures::CodeText(code)), e.what(),
                                         std::current_exception());
  }
  // Summary looks the document up again by its id, so one closed in the meantime ends in the
  // source-changed failure.
  schema::RoveDizIzurSummary summary = Summary(documentId);
  if (summary.ReachedBlockLimit) LogBlockLimit(path);
  return summary;
}

bool RoveDizIzurOpenDocuments::ReachedBlockLimit(IWordWindowedDocument& d) const {
  // The count alone is not enough while indexing goes on. With a limit of 1000, a finished index
  // of 1000 blocks counts as reached and an unfinished one does not.
  return d.IsIndexComplete() && d.BlockCount() >= set_.Policy().MaxBlocks;
}

void RoveDizIzurOpenDocuments::LogBlockLimit(const std::string& what) const {
  if (!log_) return;
  base::LogQuietly(log_, base::LogLevel::Warning,
                   "RoveDizIzur: " + what + " reaches the limit of " + std::to_string(set_.Policy().MaxBlocks) +
                       " blocks; what follows it is not shown");
}

schema::RoveDizIzurSummary RoveDizIzurOpenDocuments::Summary(const std::string& documentId) {
  // All the fields are read within one Use, not in separate lookups of the document.
  return Use(documentId, [&](IWordWindowedDocument& d) {
    schema::RoveDizIzurSummary s;
    const auto [footnotes, endnotes] = d.NoteCounts();
    s.DocumentId = documentId;
    s.BlockCount = d.BlockCount();
    s.KnownBlockCount = d.KnownBlockCount();
    s.IsIndexComplete = d.IsIndexComplete();
    s.IsRightToLeft = d.IsRightToLeft();
    s.Stylesheet = d.Stylesheet();
    s.HeadingCount = static_cast<std::int32_t>(d.Headings().size());
    s.FootnoteCount = footnotes;
    s.EndnoteCount = endnotes;
    s.Title = opener_->Formats().DocumentTitle(d);
    s.ReachedBlockLimit = ReachedBlockLimit(d);
    return s;
  });
}

void RoveDizIzurOpenDocuments::Close(const std::string& documentId) { set_.Close(documentId); }

std::vector<schema::RoveDizIzurBlock> RoveDizIzurOpenDocuments::Blocks(const std::string& documentId,
                                                                       std::int32_t first, std::int32_t count) {
  // The window bounds how many blocks are rendered, and the size limit then bounds how many are
  // sent. A request for 50 may therefore return 12, and the caller goes on after the last Index it
  // received.
  const auto blocks = Use(documentId, [&](IWordWindowedDocument& d) {
    return WordWindowedDocumentHostExtensions::RenderBlocksForDisplay(d, std::max(first, 0), Window(count));
  });
  std::vector<schema::RoveDizIzurBlock> records;
  const std::span<const WordDocumentBlockHtml> fitting =
      std::span<const WordDocumentBlockHtml>(blocks).first(FittingCount(std::span<const WordDocumentBlockHtml>(blocks)));
  records.reserve(fitting.size());
  for (const WordDocumentBlockHtml& block : fitting) {
    schema::RoveDizIzurBlock r;
    r.Index = block.BlockIndex;
    r.Kind = KindName(block.Kind);
    r.Html = block.Html;
    r.Notes->reserve(block.Notes.size());
    for (const WordDocumentNoteHtml& note : block.Notes) r.Notes->push_back(ToRecord(note));
    r.Provisional = block.IsProvisional;
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<schema::RoveDizIzurNote> RoveDizIzurOpenDocuments::Notes(const std::string& documentId,
                                                                     std::int32_t first, std::int32_t count) {
  // The notes are prepared for display before they are measured, so the size limit applies to the
  // Html that is sent.
  const auto notes = Use(documentId, [&](IWordWindowedDocument& d) {
    return WordWindowedDocumentHostExtensions::NotesForDisplay(d.RenderNotes(std::max(first, 0), Window(count)));
  });
  std::vector<schema::RoveDizIzurNote> records;
  const std::span<const WordDocumentNoteHtml> fitting =
      std::span<const WordDocumentNoteHtml>(notes).first(FittingCount(std::span<const WordDocumentNoteHtml>(notes)));
  records.reserve(fitting.size());
  for (const WordDocumentNoteHtml& note : fitting) records.push_back(ToRecord(note));
  return records;
}

schema::Bytes RoveDizIzurOpenDocuments::NoteBlocks(const std::string& documentId, std::int32_t first, bool* more) {
  const auto references = Use(documentId, [](IWordWindowedDocument& d) { return d.NoteReferences(); });
  const auto from = std::min(static_cast<std::size_t>(std::max(first, 0)), references.size());
  // Limits the remainder, which cannot go below zero because from never exceeds the size. With 10
  // references and first at 4, end is 10 and the answer has 24 bytes, four for each reference.
  const std::size_t end = from + std::min(references.size() - from, kMaxAnswerValues);
  if (more) *more = end < references.size();
  schema::Bytes bytes;
  bytes.reserve((end - from) * 4);
  for (std::size_t i = from; i < end; ++i) AppendLittleEndian(bytes, references[i].BlockIndex);
  return bytes;
}

std::vector<schema::RoveDizIzurHeading> RoveDizIzurOpenDocuments::Headings(const std::string& documentId,
                                                                           std::int32_t first, bool* more) {
  const auto headings = Use(documentId, [](IWordWindowedDocument& d) { return d.Headings(); });
  std::vector<schema::RoveDizIzurHeading> records;
  const std::span<const WordDocumentHeading> fitting = FittingFrom(headings, first);
  // Both pointers refer to the same vector, so comparing the two ends tells whether anything was
  // left out. If 3 of 10 headings fit from position 4, the span ends at 7 and more is true; a
  // start past the end gives false.
  if (more) *more = fitting.data() + fitting.size() < headings.data() + headings.size();
  records.reserve(fitting.size());
  for (const WordDocumentHeading& h : fitting) records.push_back({h.BlockIndex, h.Level, h.Text});
  return records;
}

std::vector<schema::RoveDizIzurSection> RoveDizIzurOpenDocuments::Sections(const std::string& documentId,
                                                                           std::int32_t first, bool* more) {
  const auto sections = Use(documentId, [](IWordWindowedDocument& d) { return d.Sections(); });
  std::vector<schema::RoveDizIzurSection> records;
  const std::span<const WordDocumentSection> fitting = FittingFrom(sections, first);
  if (more) *more = fitting.data() + fitting.size() < sections.data() + sections.size();
  records.reserve(fitting.size());
  for (const WordDocumentSection& s : fitting) records.push_back({s.FirstBlockIndex, s.TextWidthTwips});
  return records;
}

schema::Bytes RoveDizIzurOpenDocuments::Weights(const std::string& documentId, std::int32_t first, bool* more) {
  const auto lengths = Use(documentId, [&](IWordWindowedDocument& d) {
    auto values = WordWindowedDocumentHostExtensions::EstimatedTextLengths(d, first,
                                                                           static_cast<std::int32_t>(kMaxAnswerValues));
    // Read inside Use because it needs the document. The sum is 64-bit so that a start near the
    // top of the int32 range cannot overflow. From 100 with 50 values and 200 known blocks, 150 is
    // less than 200 and more is true. While the index is unfinished, false means only that no
    // further blocks are known yet.
    if (more) *more = std::int64_t{std::max(first, 0)} + static_cast<std::int64_t>(values.size()) < d.KnownBlockCount();
    return values;
  });
  schema::Bytes bytes;
  bytes.reserve(lengths.size() * 4);
  for (std::int32_t length : lengths) AppendLittleEndian(bytes, length);
  return bytes;
}

schema::RoveDizIzurScanResult RoveDizIzurOpenDocuments::Scan(const std::string& documentId, std::int32_t blocks) {
  return Use(documentId, [&](IWordWindowedDocument& d) {
    // Taken before the scan, so the limit is logged only by the scan that completes the index and
    // not by each later one.
    const bool was_complete = d.IsIndexComplete();
    // At least one block is asked for, even when the caller passes zero or less; the time budget
    // is measured on clock_.
    WordWindowedDocumentHostExtensions::ScanFor(d, std::clamp(blocks, 1, kMaxScanBlocks), kScanBudget, kScanStep,
                                                *clock_);
    schema::RoveDizIzurScanResult r;
    r.KnownBlockCount = d.KnownBlockCount();
    r.IsIndexComplete = d.IsIndexComplete();
    std::tie(r.FootnoteCount, r.EndnoteCount) = d.NoteCounts();
    r.ReachedBlockLimit = ReachedBlockLimit(d);
    if (r.ReachedBlockLimit && !was_complete) LogBlockLimit("document " + documentId);
    return r;
  });
}

schema::RoveDizIzurSearchResult RoveDizIzurOpenDocuments::Search(const std::string& documentId,
                                                                 const std::string& query, bool matchCase,
                                                                 std::int32_t fromBlock, std::int32_t maxBlocks) {
  WordDocumentSearchOptions options;
  options.MatchCase = matchCase;
  options.IncludeNotes = true;
  const WordDocumentSearchBatch batch = Use(documentId, [&](IWordWindowedDocument& d) {
    // A negative start means the first block, and at least one block is searched. The caller
    // continues from NextBlock until ReachedEnd is set.
    return d.Search(query, options, std::max(fromBlock, 0), std::clamp(maxBlocks, 1, kMaxSearchBlocks));
  });
  schema::RoveDizIzurSearchResult r;
  r.HitBlocks = batch.HitBlocks;
  r.HitCounts = batch.HitCounts;
  r.NextBlock = batch.NextBlock;
  r.ReachedEnd = batch.ReachedEnd;
  return r;
}

schema::RoveDizIzurBookmarkResult RoveDizIzurOpenDocuments::Bookmark(const std::string& documentId,
                                                                     const std::string& name) {
  // Answered without looking up the document, so an empty name does not throw even for a closed
  // one.
  if (name.empty()) return {};
  return {Use(documentId, [&](IWordWindowedDocument& d) { return d.FindBookmark(name); })};
}

std::optional<schema::RoveDizIzurPicture> RoveDizIzurOpenDocuments::Picture(const std::string& documentId,
                                                                            const std::string& pictureId,
                                                                            std::size_t maxBytes) {
  // An empty result can mean that there is no such picture or that it exceeds maxBytes; only the
  // second case is logged.
  auto picture = Use(documentId, [&](IWordWindowedDocument& d) { return d.ReadPicture(pictureId); });
  if (!picture) return std::nullopt;
  if (picture->Bytes.size() > maxBytes) {
    if (log_) {
      base::LogQuietly(log_, base::LogLevel::Warning,
                       "RoveDizIzur: picture " + pictureId + " of document " + documentId + " has " +
                           std::to_string(picture->Bytes.size()) +
                           " bytes, more than one answer carries; it is served by the HTTP picture route only");
    }
    return std::nullopt;
  }
  return schema::RoveDizIzurPicture{std::move(picture->ContentType), std::move(picture->Bytes)};
}

// True means that an open under way was found and told to stop. False covers an empty id and also
// a cancel that was stored for an open still to come.
bool RoveDizIzurOpenDocuments::CancelOpen(const std::string& openId) {
  if (openId.empty()) return false;
  if (CancelPending(openId)) return true;
  RememberEarlyCancel(openId);
  return false;
}

void RoveDizIzurOpenDocuments::RememberEarlyCancel(const std::string& openId) {
  {
    std::lock_guard lock(early_mu_);
    const auto now = clock_->UtcNow();
    // Expired entries go first, so that they neither count towards the cap nor push out a live
    // one.
    std::erase_if(early_cancels_, [&](const auto& entry) { return now - entry.second > kEarlyCancelLifetime; });
    // At the cap the oldest cancel makes room. An id already in the map needs none, as only its
    // time is refreshed.
    if (early_cancels_.size() >= kMaxEarlyCancels && !early_cancels_.contains(openId)) {
      early_cancels_.erase(std::min_element(early_cancels_.begin(), early_cancels_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    early_cancels_[openId] = now;
  }
  // The open may have registered between the look at the pending opens and now.
  CancelPending(openId);
}

bool RoveDizIzurOpenDocuments::CancelPending(const std::string& openId) {
  // The copy shares its stop state with the open, so it stays usable after the lock is released,
  // even if Open has removed its entry by then.
  std::optional<std::stop_source> pending;
  {
    std::lock_guard lock(pending_mu_);
    if (const auto it = pending_.find(openId); it != pending_.end()) pending = it->second;
  }
  // Outside the lock: the stop callbacks run the format's cancellation.
  if (pending) pending->request_stop();
  return pending.has_value();
}

// A stored cancel is used up by the first open that asks, expired or not, so a later open with the
// same id is not stopped by it.
bool RoveDizIzurOpenDocuments::WasCancelledEarly(const std::string& openId) {
  std::lock_guard lock(early_mu_);
  const auto it = early_cancels_.find(openId);
  if (it == early_cancels_.end()) return false;
  // Copied out because erasing the entry invalidates the iterator.
  const auto at = it->second;
  early_cancels_.erase(it);
  return clock_->UtcNow() - at <= kEarlyCancelLifetime;
}

}  // namespace orv::viewer
