/*
 * Serves one OpenDocument text, packaged or flat XML, as windows of HTML blocks, with search,
 * notes, headings, bookmarks and pictures. A document starts either with a finished index or with
 * a builder that indexes further as callers ask for later blocks; once the builder knows the whole
 * body, its index replaces it for good. Block lookups go through one table, which is the builder
 * before that switch and the compact table after it. Operations hold one mutex while they use the
 * shared reader, renderer and stream, and those that go to the file first check that it has not
 * changed and release it at the end.
 */
#include "viewer/odt/odt_windowed_document.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/block_window.h"
#include "viewer/core/word_document_direction.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_note_window.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/core/word_document_xml.h"
#include "viewer/core/word_search_piece.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/deflate/zip_stored_entry_stream.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_zip_reader.h"
#include "viewer/html/word_document_html_stylesheet.h"
#include "viewer/html/word_html_text.h"
#include "viewer/html/word_picture_html.h"
#include "viewer/odt/odt_block_html_renderer.h"
#include "viewer/odt/odt_block_xml_reader.h"
#include "viewer/odt/odt_compact_block_table.h"
#include "viewer/odt/odt_incremental_index_builder.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_search_text_scanner.h"
#include "viewer/odt/odt_style_formatting.h"
#include "viewer/odt/shapes/odt_connected_shape_table.h"

namespace orv::viewer {
namespace {

// Blocks whose paragraphs decide the document's direction at open.
constexpr std::int32_t kDirectionSampleBlocks = 50;

// Releases the file at the end of an operation, on failure too.
using ReleaseAtEnd = WordDocumentFileStream::ReleaseScope;

// A view of bytes it does not own. The document passes its content_, which therefore must not be
// resized or freed while the block reader holds this stream.
class MemoryStream final : public ISeekableReadStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    // SetPosition does not stop at the length, so the position may lie past the end; without this
    // test the subtraction below would wrap to a huge size.
    if (position_ >= static_cast<std::int64_t>(bytes_.size())) return 0;
    const std::size_t n = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(position_));
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t Position() const override { return position_; }
  // A negative position becomes 0. One past the end is kept, and Read then returns 0 bytes.
  void SetPosition(std::int64_t position) override { position_ = std::max<std::int64_t>(position, 0); }
  std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// Reads from the start wherever the stream stands, since the index build has moved it before.
// Single reads may come back short, so it goes on until the length is reached or a read gives
// nothing.
std::vector<std::uint8_t> ReadWhole(ISeekableReadStream& stream) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.Length(), 0)));
  stream.SetPosition(0);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t n = stream.Read(std::span(bytes).subspan(filled));
    if (n == 0) break;
    filled += n;
  }
  // A stream that ends before its stated length would otherwise leave zero bytes at the tail that
  // pass for content.
  bytes.resize(filled);
  return bytes;
}

// Counts the paragraphs with text of a body block, its lists and sections gone through in order (tables, frames
// and notes are not the body's own paragraphs).
void VoteOnDirection(const WordXmlElement& block, const OdtStyleCascade& cascade, WordDocumentDirectionVote& vote) {
  // An explicit stack rather than recursion, so that deeply nested lists and sections cannot
  // exhaust the call stack.
  std::vector<const WordXmlElement*> pending{&block};
  while (!pending.empty() && !vote.IsDecided()) {
    const WordXmlElement& e = *pending.back();
    pending.pop_back();
    if (e.NamespaceUri() != odt_ns::kText) continue;
    const std::string_view name = e.LocalName();
    if (name == "p" || name == "h") {
      if (WordDocumentDirectionVote::HasText(OdtBlockHtmlRenderer::ReadingText(e)))
        vote.Add(OdtStyleFormatting::ResolveParagraph(cascade, e.AttributeValue(odt_ns::kText, "style-name"))
                     .RightToLeft);
    } else if (name == "list" || name == "list-item" || name == "list-header" || name == "section") {
      // Children are pushed in order and then only the new part is turned round, so that the first
      // one is popped first: A, B, C lie as C, B, A and A comes off next. The order counts because
      // the vote may be decided before the later ones are seen.
      const std::size_t at = pending.size();
      for (const WordXmlElement& child : e.Elements()) pending.push_back(&child);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end());
    }
  }
}

// The styles read before the body: styles.xml of a package, the page setup of a flat file (whose style sections
// reach the cascade through the body scan).
std::unique_ptr<OdtStyleCascade> IndexingStyles(ISeekableReadStream& stream, bool flat) {
  auto cascade = std::make_unique<OdtStyleCascade>();
  if (flat) {
    cascade->PageSetup = OdtPackage::ReadPageSetup(stream, true);
  } else {
    OdtPackage::ReadStyles(stream, *cascade);
  }
  return cascade;
}

// An index is saved with its connected-shape table: the empty one of a document without identified drawings, or
// the one recorded before the first render, so no stand-in table reaches the cache. The index no longer changes
// then, so it is compressed and written off the request (the call that completed it does not wait).
void SaveIndex(const std::shared_ptr<OdtRandomAccessIndex>& index, const std::string& index_path,
               const std::string& source) {
  // Does nothing while the table is null. The caller then keeps the path in save_path_, and
  // RecordConnectedShapesLocked calls again once the table is set.
  if (index->ConnectedShapes)
    (void)WordDocumentIndexCache::SaveSoon(index_path, std::shared_ptr<const OdtRandomAccessIndex>(index), source);
}

}  // namespace

// Looks for an index in order of cost: one that another open is still writing, then the cached
// one, then a new one, built whole or on demand as the policy decides. The document gets either an
// index or a builder, not both.
std::unique_ptr<OdtWindowedDocument> OdtWindowedDocument::Open(const std::string& path, bool flatFile,
                                                               const WordIndexPolicy* policy,
                                                               WordDocumentIndexProgressReceiver progress,
                                                               std::stop_token cancel) {
  const WordIndexPolicy& p = policy != nullptr ? *policy : WordIndexPolicy::Default();
  auto stream = std::make_unique<WordDocumentFileStream>(path);
  // An optional, so that the scope can be ended by hand before the stream is moved; an exception
  // on the way still releases the file.
  std::optional<ReleaseAtEnd> release(std::in_place, *stream);
  std::int64_t body_bytes = stream->Length();
  // The policy is asked with the size of the body as XML. A flat file is XML throughout; for a
  // package the unpacked size of its content entry counts, not that of the archive.
  if (!flatFile) body_bytes = OdtPackage::LocateContentEntry(*stream).UncompressedSize;

  const std::string index_path = WordDocumentIndexCacheLocation::IndexPathFor(path, p.IndexFolder);
  // An index still being written for an earlier open of the file is used as it is in memory, rather than wait for
  // its compression. It is saved only once its connected shapes are set, the one change an index sees, so the
  // document never changes it.
  std::shared_ptr<OdtRandomAccessIndex> index =
      std::const_pointer_cast<OdtRandomAccessIndex>(WordDocumentIndexCache::WritingIndex<OdtRandomAccessIndex>(index_path));
  if (!index) index = OdtRandomAccessIndex::TryLoad(index_path, path);
  // An index holds offsets into one exact body, so another length, another write time or the other
  // kind of file makes it useless, and it is built anew.
  if (index && (!index->MatchesSource(stream->Length(), stream->LastWriteUtcTicks()) || index->IsFlat != flatFile))
    index.reset();
  const WordIndexDecision decision = p.Decide(path, body_bytes, index != nullptr, kInMemoryThresholdBytes);
  const bool in_memory = decision.Mode == WordIndexMode::InMemory;

  std::unique_ptr<OdtIncrementalIndexBuilder> builder;
  std::optional<std::string> save_path;
  std::vector<std::uint8_t> content;
  if (!index && !in_memory && p.IndexOnDemand) {
    // The builder reads on long after this call, through the stream object given here. Moving the
    // unique_ptr into the document later leaves that object at its address.
    builder = std::make_unique<OdtIncrementalIndexBuilder>(*stream, flatFile, IndexingStyles(*stream, flatFile),
                                                           stream->Length(), stream->LastWriteUtcTicks(),
                                                           std::move(progress), decision.MaxBlocks);
    builder->AdvanceUntilKnown(kBlocksAtOpen);
    // The builder was just told to advance, so no known block means there is none to come.
    if (builder->KnownBlockCount() == 0) {
      // An empty body: complete at once.
      index = builder->Complete();
      builder.reset();
      SaveIndex(index, index_path, path);
    } else {
      save_path = index_path;
    }
  } else if (!index) {
    std::unique_ptr<OdtStyleCascade> cascade = IndexingStyles(*stream, flatFile);
    if (flatFile) {
      index = OdtRandomAccessIndexBuilder::BuildFromFlat(*stream, *cascade, stream->Length(),
                                                         stream->LastWriteUtcTicks(), progress, cancel,
                                                         decision.MaxBlocks);
      // The flat build does not hand back what it read, so the file is read a second time. The
      // package build below fills content while it inflates the entry.
      if (in_memory) content = ReadWhole(*stream);
    } else {
      index = OdtRandomAccessIndexBuilder::BuildFromPackage(*stream, *cascade, stream->Length(),
                                                            stream->LastWriteUtcTicks(), progress, kCheckpointSpacing,
                                                            in_memory ? &content : nullptr, cancel,
                                                            decision.MaxBlocks);
    }
    // An index whose blocks hold identified drawings is saved once their shapes are recorded.
    if (!in_memory && index->ConnectedShapes) {
      SaveIndex(index, index_path, path);
    } else if (!in_memory) {
      // An in-memory document gets no save path, so nothing is written to the cache for it later
      // either.
      save_path = index_path;
    }
  }
  release.reset();  // before the stream moves into the document, which releases it itself
  return std::unique_ptr<OdtWindowedDocument>(new OdtWindowedDocument(path, std::move(stream), std::move(index),
                                                                      std::move(builder), std::move(content), decision,
                                                                      std::move(save_path)));
}

// Expects exactly one of index and builder. The order of the steps matters: the cascade is filled
// before the renderer is used, the reader exists before InstallIndex takes its body, and a table
// is in place before the root tag, the notes and the sample blocks are read through it.
OdtWindowedDocument::OdtWindowedDocument(std::string path, std::unique_ptr<WordDocumentFileStream> stream,
                                         std::shared_ptr<OdtRandomAccessIndex> index,
                                         std::unique_ptr<OdtIncrementalIndexBuilder> builder,
                                         std::vector<std::uint8_t> content, WordIndexDecision decision,
                                         std::optional<std::string> save_path)
    : path_(std::move(path)),
      stream_(std::move(stream)),
      builder_(std::move(builder)),
      cascade_(std::make_unique<OdtStyleCascade>()),
      content_(std::move(content)),
      decision_(std::move(decision)),
      save_path_(std::move(save_path)),
      guard_(path_) {
  std::lock_guard lock(Mutex());
  const ReleaseAtEnd release(*stream_);
  if (index) {
    // The index keeps its style sections as XML text, so they are parsed again here, and one that
    // yields no document is left out. The builder, in the other branch, hands over sections that
    // are already parsed.
    for (const std::string& text : index->StyleSections) {
      WordXmlReader reader = WordDocumentXml::CreateReader(WordXmlBytes::AsBytes(text), true, true);
      if (std::optional<WordXmlDocument> section = WordDocumentXml::LoadUntilFirstError(reader))
        cascade_->AddSection(std::make_shared<const WordXmlDocument>(std::move(*section)));
    }
    for (const auto& [name, style] : index->ListStyles) cascade_->AddListStyle(name, style);
    cascade_->PageSetup.DefaultRightToLeft = index->PageRightToLeft;
  } else {
    for (auto& section : builder_->Cascade().SectionElementsForRendering()) cascade_->AddSection(std::move(section));
    cascade_->PageSetup.DefaultRightToLeft = builder_->Cascade().PageSetup.DefaultRightToLeft;
  }

  // A builder has a content entry only for a package, so its absence marks a flat file.
  const bool flat = index ? index->IsFlat : !builder_->ContentEntry().has_value();
  std::unique_ptr<ISeekableReadStream> body;
  if (decision_.Mode == WordIndexMode::InMemory) {
    body = std::make_unique<MemoryStream>(content_);
  } else if (flat) {
    // A flat file is treated as one stored entry that begins at offset 0 and fills the whole file,
    // so blocks are addressed by offset just as in a package.
    body = std::make_unique<ZipStoredEntryStream>(*stream_, 0, stream_->Length());
  } else if (index) {
    // Checkpoints let inflation resume part way into the entry rather than at its start. The view
    // gets its own copy of them.
    body = DocxEntryInflation::OpenView(*stream_, *index->ContentEntry,
                                        std::make_shared<const std::vector<DeflateCheckpoint>>(index->Checkpoints));
  } else {
    // The builder's seek points, which grow while it reads on.
    body = DocxEntryInflation::OpenView(*stream_, *builder_->ContentEntry(), builder_->Checkpoints());
  }
  // With an index, builder_.get() is null here, and InstallIndex gives the reader its table a few
  // lines below.
  reader_ = std::make_unique<OdtBlockXmlReader>(std::move(body), builder_.get());
  renderer_ = std::make_unique<OdtBlockHtmlRenderer>(*cascade_);
  // Asks Table() at each lookup instead of keeping a reference, because the builder is destroyed
  // when its index is complete.
  renderer_->SetListStyleLookup([this](std::string_view name) { return Table().ListStyleNamed(name); });
  // Must come before the first call of Table() below, which falls back to builder_ and would
  // dereference null when only an index was given.
  if (index) InstallIndex(std::move(index));
  const std::string& root = Table().RootOpenTag();
  renderer_->SetDocument(root.empty() ? std::nullopt : std::optional<std::string>(root),
                         OdtPackage::ReadGenerator(*stream_, flat),
                         [this](std::string_view id) { return ReadPicture(id); });
  CountNewNoteReferences();

  WordDocumentDirectionVote vote;
  // Chosen among the first blocks only, and only among those already known, so that sampling does
  // not make the builder read further.
  const auto runs = WordDocumentDirectionVote::SampleRuns(
      std::min(Table().KnownBlockCount(), kDirectionSampleBlocks),
      [this](std::int32_t b) { return Table().BlockEndOffset(b) - Table().BlockStartOffset(b); });
  try {
    for (const auto& [first, count] : runs) {
      // Once the vote is decided, the remaining runs are not read from the file at all.
      if (vote.IsDecided()) break;
      for (const auto& block : reader_->ReadBlocks(first, count)) {
        if (!vote.IsDecided()) VoteOnDirection(*block.Xml.Root(), *cascade_, vote);
      }
    }
  } catch (const std::exception& e) {
    // A body that cannot be read again here shows its placeholders in its windows.
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
  }
  right_to_left_ = vote.Result(cascade_->PageSetup.DefaultRightToLeft);
  stylesheet_ = WordDocumentHtmlStylesheet::Build(
      OdtStyleFormatting::ResolveParagraph(*cascade_, std::nullopt).MarkFormatting, right_to_left_,
      WordDocumentHtmlStylesheet::HeadingLook::Browser, &cascade_->GenericFonts());
  // A short document may be fully known after the blocks read at open. It is completed last, when
  // the reader that InstallIndex needs has been set up.
  if (builder_ && builder_->IsEveryBlockKnown()) CompleteIndexLocked();
}

OdtWindowedDocument::~OdtWindowedDocument() {
  // An operation of another thread still running holds the lock; the stream and caches go only after it.
  std::lock_guard lock(Mutex());
  stream_->Release();
}

// Sets Open as the factory for this format, so that code holding only the formats table gets the
// document through its interface.
void OdtWindowedDocument::Register(WordDocumentFormats& formats) {
  formats.OpenOdt = [](const std::string& path, bool flatFile, const WordIndexPolicy* policy,
                       WordDocumentIndexProgressReceiver progress,
                       std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
    return Open(path, flatFile, policy, std::move(progress), std::move(cancel));
  };
}

// Reads the published pointer without taking the mutex, so a caller does not wait for a running
// render or search. It throws until InstallIndex has stored an index.
std::shared_ptr<const OdtRandomAccessIndex> OdtWindowedDocument::Index() const {
  auto index = index_.load();
  if (!index)
    throw base::InvalidOperationError("The index is still being built on demand; call CompleteIndex() first.");
  return index;
}

// Called before the file is read: block offsets and checkpoints describe the file as it was at
// open and would point at the wrong bytes of a changed one.
void OdtWindowedDocument::CheckSource() const {
  if (stream_->HasSourceChanged()) throw WordDocumentSourceChangedException(path_);
}

// Prefers the compact table, which matters while CompleteIndexLocked briefly has both. The
// reference must not be kept across a call that can advance the builder, since completing the
// index destroys the builder behind it.
IOdtBlockTable& OdtWindowedDocument::Table() {
  if (compact_) return *compact_;
  return *builder_;
}

// Switches lookups to a finished index: the compact table shares the reader's body, and the reader
// is pointed at it. owned_index_ serves code that holds the mutex, index_ serves Index(), which
// does not.
void OdtWindowedDocument::InstallIndex(std::shared_ptr<OdtRandomAccessIndex> index) {
  compact_ = std::make_unique<OdtCompactBlockTable>(index, reader_->Body());
  reader_->SetTable(compact_.get());
  owned_index_ = index;
  // Both caches are filled only from a finished index, so they start empty for this one.
  note_references_.reset();
  sections_.reset();
  // Published once the compact table is in place.
  index_.store(std::move(index));
}

// Turns the builder into a finished index; a second call does nothing. The mutex must be held,
// except that the constructor and AdvanceTo rely on their callers' lock.
void OdtWindowedDocument::CompleteIndexLocked() {
  if (!builder_) return;
  std::shared_ptr<OdtRandomAccessIndex> index = builder_->Complete();
  InstallIndex(index);
  // Only now, because until InstallIndex has run the reader still uses the builder as its table.
  builder_.reset();
  CountNewNoteReferences();
  if (save_path_) SaveIndex(index, *save_path_, path_);
}

// The count is the total of blocks wanted from the start of the document, not a number to add.
// When the builder reaches the end, the index replaces it at once, so callers must look at Table()
// and builder_ afresh afterwards.
void OdtWindowedDocument::AdvanceTo(std::int32_t count) {
  if (!builder_) return;
  builder_->AdvanceUntilKnown(count);
  if (builder_->IsEveryBlockKnown()) {
    CompleteIndexLocked();
  } else {
    CountNewNoteReferences();
  }
}

std::vector<OdtNoteReference> OdtWindowedDocument::KnownNoteReferences() const {
  return builder_ ? builder_->KnownNoteReferences() : owned_index_->NoteReferences;
}

// Brings the two totals up to date with the known blocks. counted_references_ stays valid when the
// list changes from the builder's to the index's, which requires both to hold the references in
// the same order.
void OdtWindowedDocument::CountNewNoteReferences() {
  const std::vector<OdtNoteReference>& all = builder_ ? builder_->AllNoteReferences() : owned_index_->NoteReferences;
  const std::int32_t known = Table().KnownBlockCount();
  // The builder's list may run ahead of the known blocks, so the loop stops at the first reference
  // beyond them. With 10 blocks known and references in blocks 3, 9 and 12, two are counted; once
  // 15 are known, counting resumes at the third.
  for (; counted_references_ < all.size() && all[counted_references_].BlockIndex < known; ++counted_references_)
    ++(all[counted_references_].Kind == WordDocumentNoteKind::Endnote ? endnotes_ : footnotes_);
}

std::int32_t OdtWindowedDocument::KnownBlockCount() {
  std::lock_guard lock(Mutex());
  return Table().KnownBlockCount();
}

// Indexes further without rendering, by one block at least: with 40 known blocks, a count of 0
// asks for 41. Once the index is complete the file is not touched and the total is returned.
std::int32_t OdtWindowedDocument::ScanAhead(std::int32_t count) {
  std::lock_guard lock(Mutex());
  if (builder_) {
    CheckSource();
    const ReleaseAtEnd release(*stream_);
    AdvanceTo(CappedBlockSum(Table().KnownBlockCount(), std::max(count, 1)));
  }
  return Table().KnownBlockCount();
}

// While the index is being built, a block whose length the builder cannot give gets the average
// length. Afterwards a block outside the document gives 0, and one without a known length gets the
// index's estimate.
std::int32_t OdtWindowedDocument::EstimatedTextLength(std::int32_t block) {
  std::lock_guard lock(Mutex());
  if (builder_) return builder_->KnownTextLength(block).value_or(builder_->AverageTextLength());
  if (block < 0 || block >= owned_index_->BlockCount) return 0;
  return compact_->KnownTextLength(block).value_or(owned_index_->EstimatedTextLength(block));
}

// While the builder runs, the list is made anew at each call, because further section starts may
// turn up. It is kept only once the index is final. The caller holds the mutex.
std::vector<WordDocumentSection> OdtWindowedDocument::SectionsLocked() {
  if (builder_) return WordDocumentPageSetup::FromSectionStarts(builder_->KnownSectionStarts());
  if (!sections_) {
    // Start blocks, widths and column lefts are parallel lists, one entry for each section start.
    // The index holds the lefts raised by one: a stored 73 means 72, and a stored 0 gives -1.
    const OdtRandomAccessIndex& index = *owned_index_;
    std::vector<WordDocumentSection> starts;
    for (std::size_t i = 0; i < index.SectionStartBlocks.size(); ++i)
      starts.push_back({index.SectionStartBlocks[i], index.SectionTextWidths[i], index.SectionColumnLefts[i] - 1});
    sections_ = WordDocumentPageSetup::FromSectionStarts(starts);
  }
  return *sections_;
}

std::vector<WordDocumentSection> OdtWindowedDocument::Sections() {
  std::lock_guard lock(Mutex());
  return SectionsLocked();
}

// Advancing comes first, since it decides how many blocks are known and may replace the table that
// rendering uses.
std::vector<WordDocumentBlockHtml> OdtWindowedDocument::RenderBlocks(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  AdvanceTo(CappedBlockSum(start, count));
  return RenderGuarded(start, count);
}

// Cuts the window to the known blocks: with 120 known, a start of 110 and a count of 50 give ten
// blocks. The XML bound may shorten it further, so a caller has to go on from the last block
// returned rather than assume it got the full count.
std::vector<WordDocumentBlockHtml> OdtWindowedDocument::RenderGuarded(std::int32_t start, std::int32_t count) {
  const std::int32_t known = Table().KnownBlockCount();
  const std::int32_t first = std::max(start, 0);
  std::int32_t end = std::min(known, CappedBlockSum(start, count));
  if (first >= end) return {};
  // The window stops before the block that would carry its XML past the bound (one block at least).
  IOdtBlockTable& table = Table();
  end = XmlBoundWindowEnd(first, end, table.BlockStartOffset(first), WordDocumentLimits::kMaxWindowXmlBytes,
                          [&](std::int32_t b) { return table.BlockEndOffset(b); });
  return guard_.Render(
      first, end - first, known, [this](std::int32_t s, std::int32_t c) { return RenderBlocksLocked(s, c); },
      [this](std::int32_t block) {
        // Looking up the kind may fail on the same content that kept the block from rendering; it
        // then counts as a paragraph. Errors that are not about the content are passed on.
        try {
          return Table().BlockKindOf(block);
        } catch (const std::exception& e) {
          if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
          return WordDocumentBlockKind::Paragraph;
        }
      });
}

// Does its work once, at the first render after the index is complete. Before that it returns at
// once, and blocks whose connectors lack their shapes are flagged in the render result.
void OdtWindowedDocument::RecordConnectedShapesLocked() {
  if (connected_shapes_ready_ || !owned_index_ || builder_) return;
  if (!owned_index_->ConnectedShapes) {
    // Every block with identified drawings, so that a connector finds its shapes in any window.
    OdtConnectedShapeTable::Shapes shapes;
    // Read one at a time, so that a block with broken content loses only its own shapes and not
    // those of the others.
    for (const std::int32_t b : owned_index_->DrawingBlocks) {
      try {
        for (const OdtBlockXmlReader::Block& block : reader_->ReadBlocks(b, 1))
          renderer_->RecordConnectedShapes(*block.Xml.Root(), b, shapes);
      } catch (const std::exception& e) {
        if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
      }
    }
    // Set even when no shape was found: otherwise the index would still count as unfinished for
    // SaveIndex, which skips one without a table.
    owned_index_->ConnectedShapes = std::make_shared<const OdtConnectedShapeTable>(std::move(shapes));
    if (save_path_) SaveIndex(owned_index_, *save_path_, path_);
  }
  // An index that came with its table reaches this line without any block being read.
  renderer_->SetConnectedShapes(owned_index_->ConnectedShapes);
  connected_shapes_ready_ = true;
}

// Renders blocks that are already known; the caller holds the mutex and has cut the range. Labels,
// levels, notes and backgrounds come from the table, since a block's own XML does not show what
// stands before it.
std::vector<WordDocumentBlockHtml> OdtWindowedDocument::RenderBlocksLocked(std::int32_t start, std::int32_t count) {
  RecordConnectedShapesLocked();
  const std::vector<WordDocumentSection> sections = SectionsLocked();
  IOdtBlockTable& table = Table();
  std::vector<WordDocumentBlockHtml> blocks;
  // The paragraph style of the block before, handed from one block to the next. It starts empty in
  // each window, so the first block is rendered without it.
  std::optional<std::string> previous;
  for (const OdtBlockXmlReader::Block& block : reader_->ReadBlocks(start, count)) {
    const std::int32_t b = block.Index;
    renderer_->SetBlockContext(b, WordDocumentPageSetup::TextWidthPointsAt(sections, b),
                               WordDocumentPageSetup::ColumnLeftPointsAt(sections, b));
    const std::optional<std::string> label = table.ListLabelOf(b);
    const std::vector<OdtNoteReference> notes = table.NoteReferencesInBlocks(b, b);
    // Cleared for each block, so that the flag stored with the result speaks of this block alone.
    renderer_->ClearConnectorsUnresolved();
    if (block.Xml.Root()->Is(odt_ns::kTable, "table")) renderer_->SetInnerListLabels(table.InnerListLabelsOf(b));
    OdtBlockHtmlRenderer::Output output = renderer_->Render(*block.Xml.Root(), label, table.ListLevelOf(b),
                                                            table.ListLabelLayoutOf(b), notes, previous);
    previous = renderer_->LastParagraphStyle();
    // A head marks a block that continues a cut element, so a head on the next block means this
    // one is cut at its end. For a paragraph cut into blocks 7, 8 and 9, where 8 and 9 have heads,
    // the two arguments are false and true, then true and true, then true and false.
    WordHtmlText::JoinParagraphPart(output.Html, table.HeadOf(b).has_value(), table.HeadOf(b + 1).has_value());
    if (const auto color = table.BackgroundOf(b)) OdtBlockHtmlRenderer::WrapInSectionBackground(output.Html, *color);
    // A connector drawn before the document's shapes are known is drawn again once they are.
    blocks.push_back({b, table.BlockKindOf(b), std::move(output.Html), std::move(output.Notes),
                      renderer_->ConnectorsUnresolved()});
  }
  return blocks;
}

std::vector<WordDocumentHeading> OdtWindowedDocument::Headings() {
  std::lock_guard lock(Mutex());
  return builder_ ? builder_->KnownHeadings() : owned_index_->Headings;
}

// Covers only the blocks known so far, so the totals can grow until the index is complete.
std::pair<std::int32_t, std::int32_t> OdtWindowedDocument::NoteCounts() {
  std::lock_guard lock(Mutex());
  return {footnotes_, endnotes_};
}

// While the index is incomplete, reads on chunk by chunk until the name turns up, so a name that
// does not occur indexes the whole document. That completes the index, which clears builder_ and
// gives the final answer.
std::optional<std::int32_t> OdtWindowedDocument::FindBookmark(std::string_view name) {
  std::lock_guard lock(Mutex());
  if (!builder_) return owned_index_->Bookmarks.BlockOf(name);
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  while (builder_) {
    if (const auto block = builder_->FindKnownBookmark(name)) return block;
    if (builder_->IsEveryBlockKnown()) {
      CompleteIndexLocked();
      break;
    }
    builder_->AdvanceOneChunk();
  }
  return owned_index_->Bookmarks.BlockOf(name);
}

// The converted list is kept only when the index is final; until then each call converts the
// references known by that time.
std::vector<WordDocumentNoteReference> OdtWindowedDocument::NoteReferences() {
  std::lock_guard lock(Mutex());
  if (!builder_ && note_references_) return *note_references_;
  std::vector<WordDocumentNoteReference> references;
  for (const OdtNoteReference& note : KnownNoteReferences())
    references.push_back({note.Kind, note.Number, note.BlockIndex});
  if (!builder_) note_references_ = references;
  return references;
}

// NoteReferences locks the mutex again on the same thread, so this relies on Mutex() being
// recursive. Start and count run over notes, not blocks; the blocks that hold them are rendered
// through RenderGuarded, and being known already they need no advance.
std::vector<WordDocumentNoteHtml> OdtWindowedDocument::RenderNotes(std::int32_t start, std::int32_t count) {
  std::lock_guard lock(Mutex());
  const std::vector<WordDocumentNoteReference> references = NoteReferences();
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  return WordDocumentNoteWindow::RenderFromBlocks(
      references, start, count, [this](std::int32_t s, std::int32_t c) { return RenderGuarded(s, c); });
}

// --- search --------------------------------------------------------------------------------------------------

struct OdtWindowedDocument::SearchRun {
  // Owned by Search. Its HitCount and State serve as working values for one block at a time, and
  // BlockEnded moves the count into the lists.
  WordDocumentSearchMatcher& Matcher;
  bool IncludeNotes;
  // Runs parallel to HitCounts, in ascending order of blocks; a block without hits has no entry.
  std::vector<std::int32_t> HitBlocks;
  std::vector<std::int32_t> HitCounts;
  // While a span is scanned: the start offset of each block with hits.
  std::vector<std::int64_t> HitOffsets;
  // The body offset at which the scanned span begins, or -1 outside a span scan, when BlockEnded
  // records no offsets.
  std::int64_t SpanStart = -1;
  // The partial match at the end of the text of block CarriedAfter (-1: none known, as after a span).
  std::int32_t Carried = 0;
  std::int32_t CarriedAfter = -1;

  // Closes one block. Clearing the state keeps a match from running into an unrelated block; only
  // SearchBlocks puts a partial match back, for the next part of a cut paragraph.
  void BlockEnded(std::int32_t block, std::int64_t start_in_span) {
    if (Matcher.HitCount > 0) {
      HitBlocks.push_back(block);
      HitCounts.push_back(Matcher.HitCount);
      if (SpanStart >= 0) HitOffsets.push_back(SpanStart + start_in_span);
    }
    Matcher.HitCount = 0;
    Matcher.State = 0;
  }
  // Keeps the first entries up to the index. HitOffsets is left alone, as the next span clears it
  // before use.
  void DropHitsFrom(std::size_t index) {
    HitBlocks.resize(std::min(HitBlocks.size(), index));
    HitCounts.resize(HitBlocks.size());
  }
};

// True for the second and later parts of a cut paragraph, not for parts of other cut elements.
// Block 0 never qualifies, which also keeps a CarriedAfter of -1 from being taken for the block
// before it.
bool OdtWindowedDocument::ContinuesParagraph(std::int32_t block) {
  return block > 0 && Table().HeadOf(block).has_value() && Table().BlockKindOf(block) == WordDocumentBlockKind::Paragraph;
}

// Searches block by block, each as an element of its own. It works with the builder as well as
// with the compact table, and SearchSpans turns to it wherever a span cannot be scanned whole.
void OdtWindowedDocument::SearchBlocks(SearchRun& run, std::int32_t first, std::int32_t end) {
  run.SpanStart = -1;
  for (std::int32_t at = first; at < end;) {
    base::RequestCancellation::ThrowIfCancelled();
    // As many blocks as a window's XML bound takes, one at least.
    const std::int32_t n = XmlBoundWindowEnd(at, at + std::min(end - at, kSearchSpanBlocks),
                                             Table().BlockStartOffset(at), WordDocumentLimits::kMaxWindowXmlBytes,
                                             [this](std::int32_t b) { return Table().BlockEndOffset(b); }) -
                           at;
    const OdtBlockXmlReader::Bytes bytes = reader_->ReadBlockBytes(at, n);
    // Declared outside the loop because the bytes WholeElement returns may lie in it, so it has to
    // last through the scan.
    std::vector<std::uint8_t> whole;
    for (const OdtBlockXmlReader::Piece& piece : bytes.Blocks) {
      // The parts of a cut paragraph read as one: a match runs on from the (synthetic) end of one part into the next.
      run.Matcher.HitCount = 0;
      // The partial match is taken up only if the block just before was the last one scanned and
      // this one continues its paragraph. Searching for "example", block 7 ending in "exam" leaves
      // its state; block 8 beginning with "ple" completes it, and the hit counts for block 8.
      run.Matcher.State = run.CarriedAfter == piece.Index - 1 && ContinuesParagraph(piece.Index) ? run.Carried : 0;
      std::int64_t position = 0;
      const auto part = std::span<const std::uint8_t>(bytes.Data).subspan(piece.Offset, piece.Length);
      search_scanner_->Scan(reader_->WholeElement(piece.Index, part, whole), run.Matcher, run.IncludeNotes, 0, -1,
                            nullptr, {}, position);
      // The end tag of the part resets State, so the partial match has to be taken from
      // DroppedState.
      run.Carried = run.Matcher.DroppedState;
      run.CarriedAfter = piece.Index;
      run.BlockEnded(piece.Index, 0);
    }
    at += n;
  }
}

// Scans many blocks in one pass over the body's bytes, from an offset whose surrounding elements
// are known. Where no such start exists, a cut element is involved, the range is too long or the
// scan's result is not accepted, those blocks go through SearchBlocks instead. Either way position
// moves on to the end of the range, so a block's hits enter the result once.
void OdtWindowedDocument::SearchSpans(SearchRun& run, std::int32_t start, std::int32_t limit) {
  std::int32_t position = start;
  while (position < limit) {
    base::RequestCancellation::ThrowIfCancelled();
    const std::optional<OdtCompactBlockTable::SearchStartPoint> from = compact_->SearchStart(position);
    if (!from) {
      // The next start has to lie after position, or this loop would not move on.
      const std::int32_t next = std::min(compact_->NextSearchStart(position), limit);
      SearchBlocks(run, position, next);
      position = next;
      continue;
    }
    const std::int32_t span_end = CappedBlockSum(position, kSearchSpanBlocks) < limit
                                      ? CappedBlockSum(position, kSearchSpanBlocks)
                                      : limit;
    // The span scanner counts the elements of the body: a span with an element cut into blocks goes block by block,
    // and so does one that the next part of a cut paragraph follows, so that a match runs on into it.
    if (owned_index_->HasContinuationIn(position, span_end) || (span_end < limit && ContinuesParagraph(span_end))) {
      SearchBlocks(run, position, span_end);
      position = span_end;
      continue;
    }
    OdtCompactBlockTable::SearchBytes bytes;
    try {
      bytes = compact_->ReadSearchBytes(from->Offset, span_end);
    } catch (const base::OverflowError&) {
      // A long range between the resume point and the span's end: these blocks one by one.
      SearchBlocks(run, position, span_end);
      position = span_end;
      continue;
    }
    run.Matcher.HitCount = 0;
    run.Matcher.State = 0;
    // No carried match outlives a span: a later block search must not take up a state from before
    // it.
    run.CarriedAfter = -1;
    // Offsets are kept for this span only, so the first entry belongs to HitBlocks[hits_before].
    run.HitOffsets.clear();
    run.SpanStart = from->Offset;
    const std::size_t hits_before = run.HitBlocks.size();
    std::int64_t at = 0;
    // The scanner calls back at the end of each block and leaves in at how far it came. BlockStart
    // counts from the beginning of these bytes; adding SpanStart makes it an offset in the body.
    const int result = search_scanner_->Scan(
        bytes.Bytes, run.Matcher, run.IncludeNotes, position, span_end, &from->Frames,
        [&](std::int32_t block) { run.BlockEnded(block, search_scanner_->BlockStart()); }, at);
    const std::int64_t given_up_offset = from->Offset + search_scanner_->BlockStart();
    run.SpanStart = -1;
    // Judges whether the scan can stand: 0 accepts it, 1 searches again from a block worked out
    // below, and any other value searches the whole span again.
    const std::int32_t verdict = WordSearchPiece::Judge(result, bytes.EndsAtAnchor, at,
                                                        static_cast<std::int32_t>(bytes.Bytes.size()));
    if (verdict == 0) {
      // The place and the open elements at which the scan stopped become the start of the next
      // span, which then need not be reached from an earlier point.
      if (result == OdtSearchTextScanner::kStopped)
        compact_->RememberSearchStart(span_end, from->Offset + at, search_scanner_->Frames());
      position = span_end;
      continue;
    }
    std::int32_t resume = position;
    if (verdict == 1) {
      resume = WordSearchPiece::FallBackBlock(
          position, static_cast<std::int32_t>(at), given_up_offset, run.HitBlocks, run.HitOffsets,
          static_cast<std::int32_t>(hits_before),
          [this](std::int32_t block) { return compact_->BlockStartOffset(block); });
    }
    // The span's hits from the block searched again on.
    std::size_t keep = hits_before;
    while (keep < run.HitBlocks.size() && run.HitBlocks[keep] < resume) ++keep;
    // Hits found from the resume block on are dropped, as SearchBlocks finds them again and they
    // would count twice. With span hits in blocks 42, 47 and 51 and a resume at 47, only 42 stays.
    // Hits of earlier spans are untouched, since keep starts at hits_before.
    run.DropHitsFrom(keep);
    // Only this span goes block by block; the next one is scanned whole again.
    SearchBlocks(run, resume, span_end);
    position = span_end;
  }
}

// Searches one batch of at least one block and reports where the next begins. The index is
// advanced only to the end of the batch, so a long document is indexed step by step as the caller
// goes on.
WordDocumentSearchBatch OdtWindowedDocument::Search(std::string_view query, const WordDocumentSearchOptions& options,
                                                    std::int32_t startBlock, std::int32_t blockBudget) {
  WordDocumentSearchMatcher matcher(query, options);
  if (matcher.NeedleLength() == 0) return WordDocumentSearchBatch::Empty();
  const std::int32_t start = std::max(startBlock, 0);
  std::lock_guard lock(Mutex());
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  // Runs on an exception too, and before the lock is let go, being declared after it. compact_ is
  // tested at the end because AdvanceTo below may be what creates it.
  struct ShrinkAtEnd {
    OdtWindowedDocument& d;
    ~ShrinkAtEnd() {
      if (d.compact_) d.compact_->ShrinkSearchBuffer();
    }
  } shrink{*this};
  const std::int32_t end = CappedBlockSum(start, std::max(blockBudget, 1));
  AdvanceTo(end);
  const std::int32_t known = Table().KnownBlockCount();
  const std::int32_t limit = std::min(known, end);
  SearchRun run{matcher, options.IncludeNotes, {}, {}, {}, -1};
  if (start < limit) {
    // A batch that starts in the middle of a cut paragraph reads the part before it too, whose own hits belong to
    // the batch before.
    const std::int32_t from = start > 0 && ContinuesParagraph(start) ? start - 1 : start;
    // Made again when the root start tag grew with the declarations of elements around blocks read since.
    if (!search_scanner_ || search_root_tag_ != Table().RootOpenTag()) {
      search_root_tag_ = Table().RootOpenTag();
      search_scanner_ = std::make_unique<OdtSearchTextScanner>(odt_ns::BlockRootTag(search_root_tag_));
      // Search what the reader sees: text that styles hide is left out, as the renderer hides it.
      const OdtStyleCascade& cascade = *cascade_;
      // The functions refer to the cascade object itself, which the document keeps unchanged after
      // the open, so they stay usable for later batches.
      search_scanner_->SetStyleHiding(
          {[&cascade](std::optional<std::string_view> style) {
             return OdtStyleFormatting::ResolveParagraph(cascade, style).MarkFormatting.Hidden;
           },
           [&cascade](std::string_view style, bool around_hidden) {
             // Only whether the text is hidden is asked for, so the rest of the surrounding
             // formatting can stay at its defaults.
             WordRunFormatting around;
             around.Hidden = around_hidden;
             return OdtStyleFormatting::ResolveSpan(cascade, around, style).Hidden;
           }});
    }
    // Span scans need the offsets and frames of the compact table; while the builder runs, the
    // search goes block by block.
    if (compact_) {
      SearchSpans(run, from, limit);
    } else {
      SearchBlocks(run, from, limit);
    }
    // At most one entry can lie before start, since reading began one block earlier at most. With
    // start 8 in a paragraph cut after block 7, hits inside 7 are removed, while a match that runs
    // from 7 into 8 counts for 8 and stays.
    if (!run.HitBlocks.empty() && run.HitBlocks.front() < start) {
      run.HitBlocks.erase(run.HitBlocks.begin());
      run.HitCounts.erase(run.HitCounts.begin());
    }
  }
  // When start lies beyond the known blocks, limit is smaller than start; the larger of the two
  // keeps the next batch from going backwards.
  return WordDocumentSearchBatch::Finish(std::move(run.HitBlocks), std::move(run.HitCounts), std::max(limit, start),
                                         IsIndexComplete(), known);
}

// --- pictures ------------------------------------------------------------------------------------------------

namespace {

// Nine digits give at most 999999999, which fits 32 bits, so stoi cannot overflow. Testing the
// characters first also rejects the signs and leading spaces that stoi would accept.
std::optional<std::int32_t> Digits(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::stoi(std::string(text));
}

// The picture type is taken from the decoded bytes, not from anything the document says about it.
// Missing data, bad base64 or an unrecognized type all give no picture.
std::optional<WordDocumentPicture> EmbeddedPicture(const WordXmlElement& holder) {
  const WordXmlElement* data = holder.FirstElement(odt_ns::kOffice, "binary-data");
  if (data == nullptr) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice(data->Value());
  if (!bytes) return std::nullopt;
  const std::string extension = WordPictureHtml::ExtensionOf(*bytes);
  if (extension.empty()) return std::nullopt;
  return WordPictureHtml::Picture(extension, std::move(*bytes));
}

}  // namespace

// The prefix of the id names the source: "f:" a fill image of the styles, "b:" an embedded picture
// by block and number, as in "b:12:0" for the first one of block 12, and "p:" an entry of the
// package. Other forms, and pictures that cannot be read, give nullopt; a changed source file
// throws.
std::optional<WordDocumentPicture> OdtWindowedDocument::ReadPicture(std::string_view pictureId) {
  if (pictureId.starts_with("f:")) {
    // The style tables do not change after the open: no lock.
    const WordXmlElement* fill = cascade_->DrawingStyle("fill-image", pictureId.substr(2));
    return fill != nullptr ? EmbeddedPicture(*fill) : std::nullopt;
  }
  if (pictureId.starts_with("b:")) {
    const std::string_view rest = pictureId.substr(2);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> block = Digits(rest.substr(0, colon)), n = Digits(rest.substr(colon + 1));
    if (!block || !n) return std::nullopt;
    // Locked only after the id has been parsed, so a malformed one does not wait for a running
    // operation.
    std::lock_guard lock(Mutex());
    // A block not known yet gives no picture; the index is not advanced for it.
    if (*block >= Table().KnownBlockCount()) return std::nullopt;
    CheckSource();
    const ReleaseAtEnd release(*stream_);
    try {
      for (const auto& read : reader_->ReadBlocks(*block, 1)) {
        // The number counts the pictures in the order in which this call lists them for the block,
        // so ids have to be numbered the same way.
        const auto images = OdtBlockHtmlRenderer::BinaryPictureImages(*read.Xml.Root());
        if (static_cast<std::size_t>(*n) < images.size()) return EmbeddedPicture(*images[static_cast<std::size_t>(*n)]);
      }
    } catch (const std::exception& e) {
      if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    }
    return std::nullopt;
  }
  if (!pictureId.starts_with("p:")) return std::nullopt;
  const std::string_view name = pictureId.substr(2);
  const std::optional<std::string> type = WordPictureHtml::ContentTypeOf(name);
  // A name without a known picture type is turned away before the lock is taken or the archive is
  // opened.
  if (!type) return std::nullopt;
  std::lock_guard lock(Mutex());
  const bool flat = owned_index_ ? owned_index_->IsFlat : !builder_->ContentEntry().has_value();
  if (flat) return std::nullopt;
  CheckSource();
  const ReleaseAtEnd release(*stream_);
  try {
    const DocxZipReader zip(*stream_);
    const std::optional<ZipEntryLocation> entry = zip.Find(name);
    // The picture is copied whole into memory: a bounded size, the declared one, and its checksum.
    if (!entry || entry->UncompressedSize > kMaxPictureBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes = zip.ReadEntry(*entry, kMaxPictureBytes);
    // A short read is treated like a missing picture, so that truncated data is not returned.
    if (static_cast<std::int64_t>(bytes.size()) != entry->UncompressedSize) return std::nullopt;
    // The inner call yields zlib's starting value for the checksum. The variant with a size_t
    // length takes the size without narrowing it.
    const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size());
    if (static_cast<std::uint32_t>(crc) != entry->Crc32) return std::nullopt;
    return WordDocumentPicture{*type, std::move(bytes)};
  } catch (const std::exception& e) {
    if (!WordDocumentBlockRenderGuard::IsContentError(e)) throw;
    return std::nullopt;
  }
}

}  // namespace orv::viewer
