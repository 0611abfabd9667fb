/*
 * Opens a .docx and serves it as HTML one window of blocks at a time, with its headings, sections,
 * bookmarks and notes. Open chooses between a finished index over the package, a builder that
 * scans the body further as callers ask for more, and parts held in memory. During a build
 * builder_ is set and index_ is null; CompleteIndexLocked swaps them once and moves the readers
 * off the builder. Calls from outside take the mutex, while private helpers such as those named
 * Locked expect it to be held already. Labels, note HTML and snapshots are derived from whichever
 * of the two sources is current.
 */
#include "viewer/docx/docx_windowed_document.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/errors.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_direction.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_note_window.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/docx_html/docx_attribute_rules.h"
#include "viewer/docx/docx_text_part_encoding.h"
#include "viewer/docx_html/docx_namespaces.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_text.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer {

// ---- Opening ----

std::unique_ptr<DocxWindowedDocument> DocxWindowedDocument::Open(const std::string& path,
                                                                 const WordIndexPolicy* policy,
                                                                 WordDocumentIndexProgressReceiver progress,
                                                                 std::stop_token cancel) {
  const WordIndexPolicy& p = policy != nullptr ? *policy : WordIndexPolicy::Default();
  const std::string index_path = WordDocumentIndexCacheLocation::IndexPathFor(path, p.IndexFolder);
  // An index still being written for an earlier open of the file is used as it is in memory, rather than wait
  // for its compression; otherwise the file.
  std::shared_ptr<const DocxRandomAccessIndex> cached =
      WordDocumentIndexCache::WritingIndex<DocxRandomAccessIndex>(index_path);
  if (cached == nullptr) cached = DocxRandomAccessIndex::TryLoad(index_path, path);
  // Owned here until the document owns it; destroying it closes the handle on every failure.
  auto file = std::make_unique<WordDocumentFileStream>(path);
  // The stream object stays where it is when its owner is moved into the document, so this
  // reference still serves for the Release at the end.
  WordDocumentFileStream& stream = *file;
  const DocxPackagePartNames names = DocxPackagePartNames::Resolve(stream);
  WordIndexDecision decision =
      p.Decide(path, DocxRandomAccessIndexBuilder::TextPartsBytes(stream, names), cached != nullptr);
  if (const auto encoded = DocxRandomAccessIndexBuilder::FirstEncodedTextPart(stream, names)) {
    // The scanners read UTF-8: a part in another encoding is decoded whole, in memory, whatever its size
    // would have chosen, and never indexed.
    const auto& [part, encoding] = *encoded;
    // Tested before anything is decoded, because the whole part will be held in memory.
    if (decision.BodyBytes > kMaxDecodedTextBytes) {
      throw base::NotSupportedError("Word document: " + part + " is encoded as " +
                                    DocxTextPartEncoding::NameOf(encoding) + ", and such text parts are read up to " +
                                    std::to_string(kMaxDecodedTextBytes / (1024 * 1024)) + " MiB.");
    }
    // Needed besides the change of mode: OpenFromStream takes a matching cached index before it
    // looks at the mode, and would then read the encoded part through the package.
    cached.reset();
    decision.Mode = WordIndexMode::InMemory;
    decision.HasCachedIndex = false;
    decision.EstimatedIndexBytes = 0;
    decision.Reason = part + " is decoded from " + DocxTextPartEncoding::NameOf(encoding);
  }
  const bool sidecar = decision.Mode == WordIndexMode::Sidecar;
  std::unique_ptr<DocxWindowedDocument> document;
  // Only a sidecar document without an index is scanned on demand. With an index, in memory, or
  // with IndexOnDemand off, the whole index is there when Open returns.
  if (sidecar && cached == nullptr && p.IndexOnDemand) {
    document = OpenOnDemand(path, std::move(file), decision, std::move(progress), index_path);
  } else {
    // Worked out before the call below moves cached away; afterwards the pointer would be null
    // whether or not there had been an index.
    const bool save = sidecar && cached == nullptr;
    document = OpenFromStream(path, std::move(file), decision, std::move(cached), progress, std::move(cancel));
    // A failed write leaves the document open without a cache file.
    if (save) document->index_->Save(index_path, path);
  }
  stream.Release();
  return document;
}

std::unique_ptr<DocxWindowedDocument> DocxWindowedDocument::OpenFromStream(
    const std::string& path, std::unique_ptr<WordDocumentFileStream> file, const WordIndexDecision& decision,
    std::shared_ptr<const DocxRandomAccessIndex> cached, const WordDocumentIndexProgressReceiver& progress,
    std::stop_token cancel) {
  const std::int64_t length = file->Length();
  const std::int64_t ticks = file->LastWriteUtcTicks();
  auto parts = std::make_unique<DocxDocumentParts>(*file);
  // A cached index of a file that changed since it was loaded is not used; the scan below is not saved.
  if (cached != nullptr && cached->MatchesSource(length, ticks)) {
    return OverPackage(path, std::move(file), std::move(parts), std::move(cached), decision);
  }
  // Reached without a usable index. A sidecar document is scanned to its end here, but its blocks
  // are still read from the package afterwards, window by window.
  if (decision.Mode == WordIndexMode::Sidecar) {
    auto index = DocxRandomAccessIndexBuilder::Scan(*file, *parts, length, ticks, progress, kCheckpointSpacing,
                                                    nullptr, std::move(cancel), decision.MaxBlocks);
    return OverPackage(path, std::move(file), std::move(parts), std::move(index), decision);
  }
  auto [index, in_memory] =
      DocxRandomAccessIndexBuilder::BuildInMemory(*file, *parts, length, ticks, progress, std::move(cancel),
                                                  decision.MaxBlocks);
  file->Release();
  // The readers take over the body and note bytes, and are made before index and parts are moved
  // into the document. That move passes on the pointers, not the objects, so references to the
  // objects stay valid.
  auto blocks = DocxBlockXmlReader::OverBody(std::move(in_memory.Body), *index, *parts);
  auto notes = DocxNoteXmlReader::OverBytes(std::move(in_memory.Footnotes), index->FootnotesPart,
                                            std::move(in_memory.Endnotes), index->EndnotesPart);
  return std::unique_ptr<DocxWindowedDocument>(new DocxWindowedDocument(path, std::move(file), std::move(parts),
                                                                        std::move(index), nullptr, std::move(blocks),
                                                                        std::move(notes), decision, std::nullopt));
}

std::unique_ptr<DocxWindowedDocument> DocxWindowedDocument::OverPackage(const std::string& path,
                                                                        std::unique_ptr<WordDocumentFileStream> file,
                                                                        std::unique_ptr<DocxDocumentParts> parts,
                                                                        std::shared_ptr<const DocxRandomAccessIndex> index,
                                                                        const WordIndexDecision& decision) {
  auto blocks = DocxBlockXmlReader::OverPackage(*file, *index, *parts);
  auto notes = DocxNoteXmlReader::OverPackage(*file, index->FootnotesPart, index->EndnotesPart);
  return std::unique_ptr<DocxWindowedDocument>(new DocxWindowedDocument(path, std::move(file), std::move(parts),
                                                                        std::move(index), nullptr, std::move(blocks),
                                                                        std::move(notes), decision, std::nullopt));
}

std::unique_ptr<DocxWindowedDocument> DocxWindowedDocument::OpenOnDemand(const std::string& path,
                                                                         std::unique_ptr<WordDocumentFileStream> file,
                                                                         const WordIndexDecision& decision,
                                                                         WordDocumentIndexProgressReceiver progress,
                                                                         const std::string& index_path) {
  auto parts = std::make_unique<DocxDocumentParts>(*file);
  // The builder gets the length and write time of the stream as opened, which tie the index it
  // makes to this state of the file.
  auto builder = std::make_unique<DocxIncrementalIndexBuilder>(*file, *parts, file->Length(),
                                                               file->LastWriteUtcTicks(), std::move(progress),
                                                               kCheckpointSpacing, decision.MaxBlocks);
  while (!builder->Finished() && builder->KnownBlockCount() < kBlocksAtOpen) builder->AdvanceBodyOneChunk();
  builder->DropProgress();
  auto blocks = DocxBlockXmlReader::OverIncrementalBuild(*file, *builder);
  auto notes = DocxNoteXmlReader::OverIncrementalParts(*file, builder->NotesPart(WordDocumentNoteKind::Footnote),
                                                       builder->NotesPart(WordDocumentNoteKind::Endnote));
  // The index is null and the builder set, which is what marks the document as still being built.
  // The index path goes along so that the finished index can be saved later.
  std::unique_ptr<DocxWindowedDocument> document(new DocxWindowedDocument(
      path, std::move(file), std::move(parts), nullptr, std::move(builder), std::move(blocks), std::move(notes),
      decision, index_path));
  // A short document may have been scanned to its end by the loop above, and is then completed at
  // once rather than on the first request. The lock is taken because CompleteIndexLocked expects
  // the mutex to be held.
  if (document->builder_->Finished()) {
    const std::lock_guard lock(document->Mutex());
    document->CompleteIndexLocked();
  }
  return document;
}

void DocxWindowedDocument::Register(WordDocumentFormats& formats) {
  formats.OpenDocx = [](const std::string& path, const WordIndexPolicy* policy,
                        WordDocumentIndexProgressReceiver progress,
                        std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
    return Open(path, policy, std::move(progress), std::move(cancel));
  };
}

// The callers pass either an index or a builder and null for the other; only an on-demand open
// passes an index path. uses_index_file_ and guard_ are set from the members decision_ and path_,
// not from the parameters, which have been moved from by then, so those two members must be
// declared before them in the class.
DocxWindowedDocument::DocxWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> file,
                                           std::unique_ptr<DocxDocumentParts> parts,
                                           std::shared_ptr<const DocxRandomAccessIndex> index,
                                           std::unique_ptr<DocxIncrementalIndexBuilder> builder,
                                           std::unique_ptr<DocxBlockXmlReader> block_reader,
                                           std::unique_ptr<DocxNoteXmlReader> note_reader, WordIndexDecision decision,
                                           std::optional<std::string> index_path)
    : path_(std::move(path)),
      file_(std::move(file)),
      parts_(std::move(parts)),
      index_(std::move(index)),
      builder_(std::move(builder)),
      index_path_(std::move(index_path)),
      block_reader_(std::move(block_reader)),
      note_reader_(std::move(note_reader)),
      decision_(std::move(decision)),
      uses_index_file_(decision_.Mode == WordIndexMode::Sidecar),
      guard_(path_) {
  // Done before the renderer exists, so that the label callback given to it finds the notes known
  // so far.
  RecordNewNoteReferences();
  DocxStyleCascade& styles = parts_->StyleCascade();
  // The callbacks hold a pointer to this document, so it must stay at one address and outlive the
  // renderer; the unique_ptr that the openers return keeps the address fixed.
  renderer_ = std::make_unique<DocxBlockHtmlRenderer>(
      styles,
      [this](WordDocumentNoteKind kind, std::int32_t id) { return ResolveNoteLabel(kind, id); },
      parts_->HyperlinkTargets(), parts_->FootnoteHyperlinkTargets(), parts_->EndnoteHyperlinkTargets(),
      [this](std::optional<WordDocumentNoteKind> source, std::string_view id) { return PictureId(source, id); });
  renderer_->SetRelatedPartReader(
      [this](std::optional<WordDocumentNoteKind> source, std::string_view id) { return ReadRelatedPart(source, id); });
  renderer_->SetPictureSizeReader(
      [this](std::optional<WordDocumentNoteKind> source, std::string_view id) { return ReadPictureSize(source, id); });
  renderer_->SetPartPictureIdSource(
      [this](std::string_view part, std::string_view id) { return PartPictureId(part, id); });
  // The direction has to be settled here because the stylesheet below is built from it. It needs
  // the block reader and the styles, which are both in place by now.
  right_to_left_ = DirectionAtOpen();
  renderer_->SetFieldContext(BuildFieldContext());
  stylesheet_ = WordDocumentHtmlStylesheet::Build(styles.ResolveParagraphStyle(std::nullopt).MarkFormatting,
                                                  right_to_left_, WordDocumentHtmlStylesheet::HeadingLook::FromStyles,
                                                  &styles.GenericFonts());
}

// Waits for a call that still holds the mutex. The guard ends with this body, so the mutex is free
// again before the members are destroyed.
DocxWindowedDocument::~DocxWindowedDocument() { const std::lock_guard lock(Mutex()); }

// Samples blocks from the start of the body and lets each top-level paragraph with text vote with
// its resolved direction. Tables and empty paragraphs have no vote. The document's own direction
// goes into the result as well, so there is an answer even when nobody voted.
bool DocxWindowedDocument::DirectionAtOpen() {
  constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
  DocxStyleCascade& styles = parts_->StyleCascade();
  IDocxBlockTable& table = block_reader_->Table();
  WordDocumentDirectionVote vote;
  // The sampler is given the XML size of each block: one that starts at 1000 and ends at 1600
  // counts as 600 bytes.
  const auto runs = WordDocumentDirectionVote::SampleRuns(
      std::min(KnownBlockCountLocked(), kDirectionSampleBlocks),
      [&](std::int32_t b) { return table.BlockEndOffset(b) - table.BlockStartOffset(b); });
  try {
    for (const auto& [first, count] : runs) {
      // Asked before each run as well as before each block: here it saves reading the run, below
      // it saves resolving styles.
      if (vote.IsDecided()) break;
      for (const DocxBlockXmlReader::Block& block : block_reader_->ReadBlocks(first, count)) {
        const WordXmlElement* p = block.Xml.Root();
        if (vote.IsDecided() || p == nullptr || !p->Is(kW, "p")) continue;
        bool text = false;
        // Looks at all descendants, so text inside links, fields or other wrappers counts; the
        // first piece found is enough.
        for (const WordXmlElement& e : p->Descendants()) {
          if (e.Is(kW, "t") && WordDocumentDirectionVote::HasText(e.Value())) {
            text = true;
            break;
          }
        }
        if (!text) continue;
        const WordXmlElement* pPr = p->FirstElement(kW, "pPr");
        const WordXmlElement* style = pPr != nullptr ? pPr->FirstElement(kW, "pStyle") : nullptr;
        const std::optional<std::string_view> style_id =
            style != nullptr ? style->AttributeValue(kW, "val") : std::nullopt;
        vote.Add(styles.ResolveParagraph(style_id, pPr, std::nullopt, 0, nullptr).RightToLeft);
      }
    }
  } catch (const std::exception& e) {
    // A body that cannot be read here shows its placeholders in its windows.
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
  }
  return vote.Result(styles.IsDocumentRightToLeft());
}

// ---- Index state ----

std::int32_t DocxWindowedDocument::KnownBlockCountLocked() const {
  // During a build this is only what has been scanned so far, so the number can grow between
  // calls; once the index is complete it is final.
  return builder_ != nullptr ? builder_->KnownBlockCount() : index_->BlockCount;
}

// Offsets kept by the index and the builder point into the file as it was when opened. Read
// through them, a changed file would give the wrong bytes, so callers check before they read.
void DocxWindowedDocument::ThrowIfSourceChanged() const {
  if (file_->HasSourceChanged()) throw WordDocumentSourceChangedException(path_);
}

// Scans until the target number of blocks is known or the body ends. It may complete the index,
// which destroys the builder and replaces the note reader, so callers must look at builder_ and
// index_ again afterwards and keep no reference into the scanner's lists across the call.
void DocxWindowedDocument::CatchUp(std::int32_t target) {
  if (builder_ == nullptr) return;
  builder_->AdvanceUntilKnown(target);
  if (builder_->Finished()) {
    CompleteIndexLocked();
  } else {
    RecordNewNoteReferences();
  }
}

// Turns a finished scan into the index that later calls use, and does nothing when that has
// already happened. The block and note readers are switched to the index and the package before
// the builder is destroyed, since until then they read through it. The caller holds the mutex.
void DocxWindowedDocument::CompleteIndexLocked() {
  if (index_ != nullptr) return;
  builder_->Complete();
  index_ = builder_->TakeIndex();
  // Notes rendered during the build are dropped and rendered again over the complete index. The
  // byte count must go back to zero with them, or the cache would look full too early.
  note_html_.clear();
  note_html_bytes_ = 0;
  block_reader_->CompleteWith(*index_, *parts_);
  // The new readers no longer read through the builder, which goes.
  note_reader_ = DocxNoteXmlReader::OverPackage(*file_, index_->FootnotesPart, index_->EndnotesPart);
  RecordNewNoteReferences();
  builder_.reset();
  // Both snapshots were copies of growing lists. Headings now come straight from the index, and
  // the note list is copied again when next asked for.
  headings_snapshot_.clear();
  note_references_snapshot_.reset();
  // Set only by an on-demand open, as the other ways of opening save their index themselves or not
  // at all. An I/O or access error is ignored because the document already has its index in memory
  // and works without the file.
  if (index_path_) {
    try {
      // Off the scan's request: compressing the index's windows takes far longer than a scan step.
      WordDocumentIndexCache::SaveSoon(*index_path_, index_, path_);
    } catch (const base::IoError&) {
    } catch (const base::AccessDeniedError&) {
    }
  }
}

// Gives the blocks known now, not the final number, while the index is incomplete; IsIndexComplete
// tells the two apart.
std::int32_t DocxWindowedDocument::BlockCount() { return KnownBlockCount(); }

std::int32_t DocxWindowedDocument::KnownBlockCount() {
  const std::lock_guard lock(Mutex());
  return KnownBlockCountLocked();
}

bool DocxWindowedDocument::IsIndexComplete() {
  const std::lock_guard lock(Mutex());
  return index_ != nullptr;
}

bool DocxWindowedDocument::IsRightToLeft() const {
  const std::lock_guard lock(Mutex());
  return right_to_left_;
}

std::string DocxWindowedDocument::Stylesheet() const {
  const std::lock_guard lock(Mutex());
  return stylesheet_;
}

// Lets a caller drive the build in small steps. A count below 1 is taken as 1, so every call makes
// progress while blocks remain: with 200 known, a count of 0 aims at 201. The result is the number
// known afterwards, which may be more than the target, or less at the end of the body.
std::int32_t DocxWindowedDocument::ScanAhead(std::int32_t count) {
  const std::lock_guard lock(Mutex());
  if (builder_ == nullptr) return index_->BlockCount;
  const WordDocumentFileStream::ReleaseScope release(*file_);
  ThrowIfSourceChanged();
  CatchUp(CappedBlockSum(builder_->KnownBlockCount(), std::max(count, 1)));
  return KnownBlockCountLocked();
}

// Takes the best figure at hand without reading the block. During a build that is the scanned
// length, or the average for a block not reached yet; afterwards it is the compact table's length
// if it knows one, else the index's estimate.
std::int32_t DocxWindowedDocument::EstimatedTextLength(std::int32_t block) {
  if (block < 0) throw base::ArgumentOutOfRangeError("block", "The block index must not be negative.");
  const std::lock_guard lock(Mutex());
  if (builder_ != nullptr) {
    if (block < builder_->KnownBlockCount()) return builder_->Scanner().TextLengths()[static_cast<std::size_t>(block)];
    return builder_->AverageTextLength();
  }
  if (const DocxCompactBlockTable* table = block_reader_->CompactTable()) {
    if (const std::optional<std::int32_t> known = table->KnownTextLength(block)) return *known;
  }
  return index_->EstimatedTextLength(block);
}

// ---- Block windows ----

std::vector<WordDocumentBlockHtml> DocxWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  const std::lock_guard lock(Mutex());
  const WordDocumentFileStream::ReleaseScope release(*file_);
  // Asked only in sidecar mode, where blocks are read from the package through stored offsets.
  // Blocks held in memory do not depend on the file any more.
  if (uses_index_file_) ThrowIfSourceChanged();
  // Must come before the known count is taken below: a window of 20 blocks from block 100 needs
  // 120 known, and fewer would cut it short.
  CatchUp(CappedBlockSum(start, count));
  return guard_.Render(
      start, count, KnownBlockCountLocked(),
      [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); },
      [this](std::int32_t block) { return block_reader_->Table().BlockKindOf(block); });
}

// Reads the window and the paragraphs around it, finds out which paragraphs run on into the next
// one, then renders block by block. The result can be shorter than asked for: it ends at the known
// blocks, at the XML bound, or at a block without a root element. An error stored for a block is
// thrown when the loop reaches that block.
std::vector<WordDocumentBlockHtml> DocxWindowedDocument::RenderBlocksLocked(std::int32_t start, std::int32_t count) {
  std::vector<WordDocumentBlockHtml> result;
  const std::int32_t known = KnownBlockCountLocked();
  // A negative start loses the blocks before 0 rather than moving the window: start -5 and count
  // 20 give blocks 0 to 14.
  const std::int32_t first = std::max(start, 0);
  std::int32_t end = std::min(CappedBlockSum(start, count), known);
  if (first >= end) return result;
  IDocxBlockTable& table = block_reader_->Table();
  // The window stops before the block that would carry its XML past the bound (one block at least).
  end = XmlBoundWindowEnd(first, end, table.BlockStartOffset(first), WordDocumentLimits::kMaxWindowXmlBytes,
                          [&](std::int32_t b) { return table.BlockEndOffset(b); });
  std::map<std::int32_t, WordXmlDocument> window;
  // A block that does not parse fails only itself: as a neighbour it is no paragraph.
  std::map<std::int32_t, std::exception_ptr> unreadable;
  // Answers no for indexes outside the known blocks, so callers may ask for first - 1 or end
  // without a check of their own.
  const auto is_paragraph = [&](std::int64_t k) {
    return k >= 0 && k < known && table.BlockKindOf(static_cast<std::int32_t>(k)) == WordDocumentBlockKind::Paragraph;
  };
  // Reading more must not disturb the elements that paragraph_at has handed out. Map entries stay
  // in place when others are added, and emplace leaves a block that was read before as it is.
  const auto read = [&](std::int32_t from, std::int32_t n) {
    for (DocxBlockXmlReader::Block& block : block_reader_->ReadBlocks(from, n, &unreadable)) {
      window.emplace(block.Index, std::move(block.Xml));
    }
  };
  // The paragraphs on either side come in the same read: they may join this window's first paragraph or be
  // its neighbours.
  const std::int32_t read_from = is_paragraph(first - 1) ? first - 1 : first;
  const std::int32_t read_to = is_paragraph(end) ? end : end - 1;
  read(read_from, read_to - read_from + 1);
  const auto paragraph_at = [&](std::int32_t k) -> const WordXmlElement* {
    if (!is_paragraph(k)) return nullptr;
    auto found = window.find(k);
    if (found == window.end()) {
      // A block that failed once is not read again each time somebody asks for it.
      if (unreadable.contains(k)) return nullptr;
      // Paragraphs beyond the window (a run that joins) are read some at a time, in the direction the walk
      // goes, within a block's bound of XML.
      constexpr std::int32_t kBatch = 64;
      std::int32_t from = k, to = k + 1;
      if (k >= end) {
        to = XmlBoundWindowEnd(k, std::min(CappedBlockSum(k, kBatch), known), table.BlockStartOffset(k),
                               WordDocumentLimits::kBlockCutXmlBytes,
                               [&](std::int32_t b) { return table.BlockEndOffset(b); });
      } else {
        // Walking backwards, the batch ends at k: for k = 100 it starts as 37 to 100, and its
        // start then moves up until the XML fits the bound. Block k itself is always read, however
        // large.
        from = std::max(k - kBatch + 1, 0);
        while (from < k &&
               table.BlockEndOffset(k) - table.BlockStartOffset(from) > WordDocumentLimits::kBlockCutXmlBytes) {
          ++from;
        }
      }
      read(from, to - from);
      found = window.find(k);
      if (found == window.end()) return nullptr;
    }
    const WordXmlElement* root = found->second.Root();
    // The table's kind is not enough here: the parsed root has to be a w:p as well, or the block
    // counts as no paragraph.
    return root != nullptr && root->Is(DocxNamespaces::kWordprocessingMl, "p") ? root : nullptr;
  };

  // Block k opens block k + 1, which shows it; never across the parts of one paragraph cut into blocks. Asked of
  // each block of a run as often as the blocks before it in the window, so kept.
  std::map<std::int32_t, bool> joins_memo;
  const auto joins = [&](std::int32_t k) {
    if (const auto known_join = joins_memo.find(k); known_join != joins_memo.end()) return known_join->second;
    const WordXmlElement* paragraph = paragraph_at(k);
    // The cheap questions about this paragraph come first, because fetching the next one may read
    // another batch.
    const WordXmlElement* next =
        paragraph != nullptr && DocxBlockHtmlRenderer::MayJoinNextParagraph(*paragraph) && !table.HeadOf(k + 1)
            ? paragraph_at(k + 1)
            : nullptr;
    const bool joined = next != nullptr && DocxBlockHtmlRenderer::JoinsNextParagraph(*paragraph, *next);
    joins_memo.emplace(k, joined);
    return joined;
  };
  const auto xml_bytes = [&](std::int32_t k) { return table.BlockEndOffset(k) - table.BlockStartOffset(k); };
  // The paragraphs a block shows before its own stay within the block bounds; of a longer run of them, those
  // before are shown on their own. So whether a paragraph is shown by a later one depends on the run after it.
  const auto within_join = [](std::int64_t paragraphs, std::int64_t bytes) {
    return paragraphs <= WordDocumentLimits::kMaxJoinedParagraphs && bytes <= WordDocumentLimits::kBlockCutXmlBytes;
  };
  // Tells whether block j is shown by a later block. If 4 and 5 join on and 6 does not, then for j
  // = 4 the walk passes 5, stops at 6 and answers yes, having checked the bounds for the two
  // paragraphs 4 and 5. A run that is too long from j onwards gives no.
  const auto joined_into_next = [&](std::int32_t j) {
    if (!joins(j)) return false;
    std::int64_t bytes = xml_bytes(j);
    for (std::int32_t k = j + 1;; ++k) {
      if (!within_join(k - j, bytes)) return false;
      if (!joins(k)) return true;
      bytes += xml_bytes(k);
    }
  };

  const std::vector<WordDocumentSection> sections = SectionsLocked();
  WordFieldContext* context = renderer_->FieldContext().get();
  result.reserve(static_cast<std::size_t>(end - first));
  for (std::int32_t i = first; i < end; ++i) {
    if (const auto failed = unreadable.find(i); failed != unreadable.end()) std::rethrow_exception(failed->second);
    const auto found = window.find(i);
    // Ends the window rather than leaving a gap, so the blocks returned always have consecutive
    // indexes.
    if (found == window.end() || found->second.Root() == nullptr) break;
    const WordXmlElement& element = *found->second.Root();
    DocxBlockContext block_context;
    block_context.JoinedIntoNext = joined_into_next(i);
    std::int32_t r = i;
    // Only the last block of a run gathers the ones before it. It walks back under the same bounds
    // as joined_into_next, so a paragraph is either gathered here or shown on its own, not both.
    // In the run 4, 5, 6, block 6 moves r back to 4.
    if (!block_context.JoinedIntoNext && !joins(i)) {
      std::int64_t bytes = 0;
      while (r > 0 && joins(r - 1) && within_join(i - r + 1, bytes + xml_bytes(r - 1))) {
        bytes += xml_bytes(r - 1);
        --r;
      }
    }
    if (r < i && element.Is(DocxNamespaces::kWordprocessingMl, "p")) {
      for (std::int32_t j = r; j < i; ++j) block_context.Joined.push_back(paragraph_at(j));
    }
    // The block's output starts with the text of block r, so the paragraph before it, the open
    // fields and the first-block flag are taken at r, not at i. With r = 4 and i = 6 the previous
    // paragraph is 3 and the next is 7.
    block_context.Previous = paragraph_at(r - 1);
    block_context.Next = paragraph_at(i + 1);
    block_context.OpenFields = table.OpenFieldsAt(r);
    block_context.First = r == 0;
    // Only block 0 passes no value; a block after one without a style id still passes one, so the
    // two cases stay apart.
    const std::optional<std::string> previous_style =
        i == 0 ? std::nullopt : std::optional<std::string>(table.StyleIdOf(i - 1).value_or(""));
    // Cleared before each block and read after its notes are rendered, so that a field which had
    // to rely on the unfinished index marks just this block as provisional.
    if (context != nullptr) {
      context->CurrentBlock = i;
      context->UsedIncompleteIndex = false;
    }
    renderer_->SetSectionGeometry(WordDocumentPageSetup::TextWidthPointsAt(sections, i),
                                  WordDocumentPageSetup::ColumnLeftPointsAt(sections, i));
    const std::optional<DocxListLabel> label = table.ListLabelOf(i);
    block_context.InnerLabels = table.InnerListLabelsOf(i);
    WordDocumentBlockHtml block;
    block.BlockIndex = i;
    block.Html = renderer_->Render(element, label ? &*label : nullptr, previous_style, std::move(block_context));
    // A paragraph cut into several blocks is rendered in pieces. The two flags say whether a head
    // is recorded for this block and for the one after it.
    WordHtmlText::JoinParagraphPart(block.Html, table.HeadOf(i).has_value(), table.HeadOf(i + 1).has_value());
    block.Notes = RenderNotesOf(i);
    block.Kind = table.BlockKindOf(i);
    block.IsProvisional = context != nullptr && context->UsedIncompleteIndex;
    result.push_back(std::move(block));
  }
  return result;
}

// ---- Headings, sections, bookmarks ----

std::vector<WordDocumentHeading> DocxWindowedDocument::Headings() {
  const std::lock_guard lock(Mutex());
  if (builder_ == nullptr) return index_->Headings;
  const std::vector<WordDocumentHeading>& headings = builder_->Scanner().Headings();
  // Only the sizes are compared, which is enough as long as the scanner adds headings at the end
  // and does not change earlier ones.
  if (headings_snapshot_.size() != headings.size()) headings_snapshot_ = headings;
  return headings_snapshot_;
}

std::vector<WordDocumentSection> DocxWindowedDocument::Sections() {
  const std::lock_guard lock(Mutex());
  return SectionsLocked();
}

std::vector<WordDocumentSection> DocxWindowedDocument::SectionsLocked() {
  if (builder_ != nullptr) {
    // The lists grow as the build goes on: nothing is kept.
    const DocxBodyBlockScanner& scanner = builder_->Scanner();
    return WordDocumentPageSetup::FromSectionEnds(scanner.SectionEnds(), scanner.SectionTextWidths(),
                                                  scanner.SectionColumnLefts());
  }
  // The index no longer changes, so the page setup is worked out on first use and kept.
  if (!page_setup_) {
    page_setup_ =
        WordDocumentPageSetup::FromSectionEnds(index_->SectionEnds, index_->SectionTextWidths, index_->SectionColumnLefts);
  }
  return *page_setup_;
}

// During a build, an unknown name makes the scan go on chunk by chunk until the bookmark turns up.
// A name that does not exist therefore costs a scan of the whole remaining body, which also
// completes the index.
std::optional<std::int32_t> DocxWindowedDocument::FindBookmark(std::string_view name) {
  const std::lock_guard lock(Mutex());
  const std::string wanted(name);
  if (builder_ == nullptr) return index_->BlockOfBookmark(wanted);
  const WordDocumentFileStream::ReleaseScope release(*file_);
  while (true) {
    if (const std::optional<std::int32_t> block = builder_->FindKnownBookmark(wanted)) return block;
    if (builder_->Finished()) {
      CompleteIndexLocked();
      // The builder is gone after completion, so the last answer has to come from the index.
      return index_->BlockOfBookmark(wanted);
    }
    // The builder reads on through the zip offsets of the file it was opened on.
    ThrowIfSourceChanged();
    builder_->AdvanceBodyOneChunk();
  }
}

// ---- Notes ----

const std::vector<DocxNoteReference>& DocxWindowedDocument::AllNoteReferences() const {
  // note_numbers_ stores positions in this list, so the index must keep the scanner's order. A
  // reference to the list does not outlive the build that it came from.
  return builder_ != nullptr ? builder_->Scanner().NoteReferences() : index_->NoteReferences;
}

// Goes on from the last recorded position, so each reference is counted once: with 5 recorded and
// 8 in the list, positions 5, 6 and 7 are added. A note referred to again is then found at its
// later position, while both references add to the counts.
void DocxWindowedDocument::RecordNewNoteReferences() {
  const std::vector<DocxNoteReference>& references = AllNoteReferences();
  for (; recorded_note_references_ < references.size(); ++recorded_note_references_) {
    const DocxNoteReference& r = references[recorded_note_references_];
    note_numbers_[{r.Kind, r.NoteId}] = recorded_note_references_;
    if (r.Kind == WordDocumentNoteKind::Endnote) {
      ++endnote_count_;
    } else {
      ++footnote_count_;
    }
  }
}

// Makes the label shown for a note from its running number over the whole document. The number is
// shifted by the start value of the section where counting last began, reduced by the notes before
// that section if there are any, and then written in the format of the note's own section.
std::string DocxWindowedDocument::LabelOf(const DocxNoteReference& reference) {
  if (reference.Number < 1) return "*";
  const DocxNoteNumberFormats& formats = parts_->NoteNumberFormats();
  const bool building = builder_ != nullptr;
  const std::vector<std::int32_t>& ends = building ? builder_->Scanner().SectionEnds() : index_->SectionEnds;
  const std::vector<DocxNoteNumberFormats::SectionNotes>& own =
      building ? builder_->Scanner().SectionNotes() : index_->SectionNotes;
  const auto k = static_cast<std::size_t>(reference.Kind == WordDocumentNoteKind::Endnote ? 1 : 0);
  // A section beyond the listed ones has no settings of its own and gets a default entry, so the
  // document's settings still apply.
  const auto numbering_in = [&](std::size_t section) {
    return formats.In(reference.Kind, section < own.size() ? own[section][k] : DocxNoteNumberFormats::SectionNumbering{});
  };
  // The note's section (a block after the last listed section's end is in the one the body's end closes), and
  // the section where its count last started: the first one, or the nearest that restarts it.
  const auto section =
      static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), reference.BlockIndex) - ends.begin());
  const DocxNoteNumberFormats::Numbering numbering = numbering_in(section);
  // Goes back while sections continue the count of the one before: if 3 and 2 continue and 1
  // restarts, the count began in 1. Section 0 ends the walk even if it does not restart.
  std::size_t start_section = section;
  DocxNoteNumberFormats::Numbering start = numbering;
  while (start_section > 0 && !start.RestartsEachSection) start = numbering_in(--start_section);
  // A start value of 5 turns the third note into 3 + 5 - 1 = 7. The sum is kept in 64 bits, as a
  // large start value could overflow 32.
  std::int64_t value = std::int64_t{reference.Number} + start.Start - 1;
  if (start_section > 0) {
    // Less the numbered notes of its kind before the section's first block.
    const std::int32_t first = ends[start_section - 1] + 1;
    const std::vector<DocxNoteReference>& references = AllNoteReferences();
    // References are sorted by block, so the nearest numbered one of the same kind before the
    // section tells how many came earlier. If that one has number 4, note 6 with a start value of
    // 1 becomes 6 - 4 = 2.
    const auto it = std::lower_bound(references.begin(), references.end(), first,
                                     [](const DocxNoteReference& r, std::int32_t block) { return r.BlockIndex < block; });
    for (auto before = it; before != references.begin();) {
      --before;
      if (before->Kind == reference.Kind && before->Number > 0) {
        value -= before->Number;
        break;
      }
    }
  }
  // The format comes from the note's own section, even when its count began in an earlier one with
  // another format.
  return numbering::DocxNumberingDefinitions::FormatNumber(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX)), numbering.Format);
}

std::optional<std::pair<std::string, std::int32_t>> DocxWindowedDocument::ResolveNoteLabel(WordDocumentNoteKind kind,
                                                                                           std::int32_t note_id) {
  // The renderer calls this back while a render already holds the mutex, so it has to be one that
  // the same thread can take again.
  const std::lock_guard lock(Mutex());
  const auto found = note_numbers_.find({kind, note_id});
  if (found == note_numbers_.end()) return std::nullopt;
  const DocxNoteReference& reference = AllNoteReferences()[found->second];
  return std::pair{LabelOf(reference), reference.Number};
}

std::pair<std::int32_t, std::int32_t> DocxWindowedDocument::NoteCounts() {
  const std::lock_guard lock(Mutex());
  return {footnote_count_, endnote_count_};
}

std::vector<WordDocumentNoteReference> DocxWindowedDocument::NoteReferences() {
  const std::lock_guard lock(Mutex());
  const std::vector<DocxNoteReference>& references = AllNoteReferences();
  // Copied again only when the list has grown; an index completed since then has already dropped
  // the copy.
  if (!note_references_snapshot_ || note_references_snapshot_->size() != references.size()) {
    std::vector<WordDocumentNoteReference> snapshot;
    snapshot.reserve(references.size());
    for (const DocxNoteReference& r : references) snapshot.push_back({r.Kind, r.Number, r.BlockIndex});
    note_references_snapshot_ = std::move(snapshot);
  }
  return *note_references_snapshot_;
}

// Start and count number the references in document order, not blocks. The body is not scanned
// further here, so during a build only notes of known blocks are returned.
std::vector<WordDocumentNoteHtml> DocxWindowedDocument::RenderNotes(std::int32_t start, std::int32_t count) {
  const std::lock_guard lock(Mutex());
  const WordDocumentFileStream::ReleaseScope release(*file_);
  if (uses_index_file_) ThrowIfSourceChanged();
  const std::vector<DocxNoteReference>& references = AllNoteReferences();
  const auto [first, end] =
      WordDocumentNoteWindow::Clamp(start, count, static_cast<std::int32_t>(references.size()));
  std::vector<WordDocumentNoteHtml> notes;
  for (std::int32_t i = first; i < end; ++i) {
    // Rendering a note may scan the notes part on, never the body: the list stays as it is.
    notes.push_back(RenderNote(references[static_cast<std::size_t>(i)]));
  }
  return notes;
}

// Returns a copy from either source, so the caller can go on rendering without holding on to the
// builder's or the index's list.
std::vector<DocxNoteReference> DocxWindowedDocument::NoteReferencesOf(std::int32_t block) const {
  if (builder_ != nullptr) return builder_->NoteReferencesInBlocks(block, block);
  const std::span<const DocxNoteReference> in_block = index_->NoteReferencesInBlocks(block, block);
  return {in_block.begin(), in_block.end()};
}

std::vector<WordDocumentNoteHtml> DocxWindowedDocument::RenderNotesOf(std::int32_t block) {
  const std::vector<DocxNoteReference> references = NoteReferencesOf(block);
  std::vector<WordDocumentNoteHtml> notes;
  notes.reserve(references.size());
  for (const DocxNoteReference& reference : references) notes.push_back(RenderNote(reference));
  return notes;
}

WordDocumentNoteHtml DocxWindowedDocument::RenderNote(const DocxNoteReference& reference) {
  WordDocumentNoteHtml note;
  note.Kind = reference.Kind;
  note.Number = reference.Number;
  // Worked out before the body, which is rendered with the label in it.
  note.Label = LabelOf(reference);
  note.Html = RenderNoteBody(reference, note.Label);
  return note;
}

// Each label is paired with the position of its paragraph among those visited, so a note whose
// second paragraph is its first list entry gives position 1. The labeller is new for every note,
// which makes each note count from its start. Once kMaxListEntries labels are found, the rest of
// the note gets none.
std::vector<std::pair<std::int32_t, DocxListLabel>> DocxWindowedDocument::NoteListLabels(const WordXmlElement& note) {
  // A note's lists are counted from its first paragraph, in document order outside text boxes, as the renderer
  // places labels; a paragraph takes its list and level from itself, else from its style.
  std::vector<std::pair<std::int32_t, DocxListLabel>> labels;
  const std::unique_ptr<DocxDocumentParts::DocxListLabeller> labeller = parts_->CreateListLabeller();
  constexpr std::string_view kW = DocxNamespaces::kWordprocessingMl;
  // Accepts a null element, so that a paragraph without w:pPr or w:numPr needs no case of its own.
  const auto value = [&](const WordXmlElement* e, std::string_view name) -> std::optional<std::string_view> {
    const WordXmlElement* child = e != nullptr ? e->FirstElement(kW, name) : nullptr;
    return child != nullptr ? child->AttributeValue(kW, "val") : std::nullopt;
  };
  const auto number = [&](const WordXmlElement* e, std::string_view name) {
    const auto text = value(e, name);
    // -1 stands for a missing or unreadable number; 0 could not, because it is a real list level.
    return text ? DocxAttributeRules::ParseInt32(*text).value_or(-1) : -1;
  };
  std::int32_t place = 0;
  std::vector<const WordXmlElement*> pending{&note};
  while (!pending.empty() && labels.size() < WordDocumentLimits::kMaxListEntries) {
    const WordXmlElement* e = pending.back();
    pending.pop_back();
    // Paragraphs in these subtrees are not counted. Counting them would shift the position of
    // every label after them.
    if (e->LocalName() == "roveDizIzurPicture" || e->LocalName() == "AlternateContent" || e->Is(kW, "txbxContent"))
      continue;
    if (e->Is(kW, "p")) {
      const WordXmlElement* properties = e->FirstElement(kW, "pPr");
      const WordXmlElement* numbering = properties != nullptr ? properties->FirstElement(kW, "numPr") : nullptr;
      if (auto label = labeller->Resolve(value(properties, "pStyle"), number(numbering, "numId"),
                                         number(numbering, "ilvl"), false)) {
        labels.emplace_back(place, std::move(*label));
      }
      // Counts paragraphs without a label too, since positions refer to paragraphs and not to list
      // entries.
      ++place;
    }
    std::vector<const WordXmlElement*> children;
    for (const WordXmlElement& child : e->Elements()) children.push_back(&child);
    // Pushed in reverse because the last one in is taken first: children a, b, c are visited as a,
    // b, c, each with its own subtree before the next.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return labels;
}

// Returns a reference into the cache, which stays valid only until the cache is next cleared, by a
// later note or by completion of the index. RenderNote copies it at once.
const std::string& DocxWindowedDocument::RenderNoteBody(const DocxNoteReference& reference,
                                                        const std::string& label) {
  const NoteKey key{reference.Kind, reference.NoteId};
  if (const auto found = note_html_.find(key); found != note_html_.end()) return found->second;
  std::string html;
  // A note that is not found leaves the HTML empty, and that result is cached too, so it is not
  // looked up again.
  if (const std::optional<WordXmlDocument> note = note_reader_->Read(reference.Kind, reference.NoteId);
      note && note->Root() != nullptr) {
    html = renderer_->RenderNote(*note->Root(), reference.Kind == WordDocumentNoteKind::Endnote, label,
                                 NoteListLabels(*note->Root()));
  }
  const auto bytes = static_cast<std::int64_t>(html.size());
  // The cache is emptied as a whole instead of note by note. A single note larger than the bound
  // is still kept, alone, until the next one comes.
  if (note_html_bytes_ + bytes > kNoteHtmlCacheBytes) {
    note_html_.clear();
    note_html_bytes_ = 0;
  }
  note_html_bytes_ += bytes;
  return note_html_.emplace(key, std::move(html)).first->second;
}

}  // namespace orv::viewer
