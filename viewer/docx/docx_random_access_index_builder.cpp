/*
 * Scans the main part of a .docx and its note parts chunk by chunk and turns what the scanners
 * collect into a DocxRandomAccessIndex. There are two routes: one call that reads every part to
 * its end or the block limit, and an incremental builder that answers questions about the blocks
 * read so far and finishes the index later. Both inflate through a cursor, feed each chunk to a
 * scanner and end in CreateIndex. The anchor recorder hangs on the body scanner's callback, so it
 * must be attached before the first chunk is fed.
 */
#include "viewer/docx/docx_random_access_index_builder.h"

#include <algorithm>
#include <limits>

#include "base/cancel.h"
#include "base/errors.h"
#include "viewer/docx/docx_entry_stream.h"
#include "viewer/docx/docx_text_part_encoding.h"
#include "viewer/docx_html/docx_list_counter.h"
#include "viewer/docx_html/docx_xml_fragment.h"

namespace orv::viewer {
namespace {

// The returned function keeps a bare pointer to the cascade that parts hands out, so parts has to
// outlive every scanner given this function.
DocxBodyBlockScanner::HeadingLevelFunction HeadingLevels(DocxDocumentParts& parts) {
  DocxStyleCascade* cascade = &parts.StyleCascade();
  return [cascade](std::string_view style) { return cascade->HeadingLevelOf(style); };
}

// Without a labeller the scanner gets an empty resolver, and the anchors then carry empty list
// states.
DocxListLabelResolver ResolverOf(DocxDocumentParts::DocxListLabeller* labeller) {
  return labeller ? labeller->Resolver() : DocxListLabelResolver();
}

[[noreturn]] void NoClosingBody(const std::string& part) {
  throw base::InvalidDataError(part + " has no closing <w:body>.");
}

std::int64_t SizeOf(const std::optional<ZipEntryLocation>& entry) { return entry ? entry->UncompressedSize : 0; }

// A cursor that keeps no checkpoints yields an empty list. The list is copied, so the cursor can
// still be used afterwards.
std::vector<DeflateCheckpoint> CheckpointsOf(const DocxEntryInflationCursor& cursor) {
  return cursor.Checkpoints() ? *cursor.Checkpoints() : std::vector<DeflateCheckpoint>{};
}

}  // namespace

DocxIndexAnchorRecorder::DocxIndexAnchorRecorder(DocxBodyBlockScanner& scanner,
                                                 DocxDocumentParts::DocxListLabeller* labeller)
    : scanner_(scanner), labeller_(labeller) {
  // The callback captures this, so the recorder must stay at its address and alive for as long as
  // the scanner is fed.
  scanner_.BlockStarted = [this](std::int32_t block, std::int64_t offset) { OnBlockStarted(block, offset); };
}

void DocxIndexAnchorRecorder::OnBlockStarted(std::int32_t block, std::int64_t offset) {
  // Block 0 is always recorded, so every block has an anchor at or before it. Later anchors are
  // spaced from the anchor before, not on a fixed grid: after one at offset 1000 the next is the
  // first block that starts at 1000 + kSpacing or beyond, which a long block can push far further.
  if (block != 0 && offset < next_offset_) return;
  // The list state has to be exported now, since the labeller moves on with the blocks that
  // follow. Offset, kind and style can wait for Build, as the scanner keeps those per block.
  points_.emplace_back(labeller_ ? labeller_->ExportState() : std::vector<std::uint8_t>{}, block);
  next_offset_ = offset + kSpacing;
}

std::vector<DocxIndexAnchor> DocxIndexAnchorRecorder::Build() const {
  std::vector<DocxIndexAnchor> anchors;
  anchors.reserve(points_.size());
  const std::vector<std::uint8_t> empty;
  // Points into points_, which does not change during the loop. The first anchor is compared with
  // an empty state, so its delta holds the whole state and a reader can rebuild any later one by
  // applying the deltas in order.
  const std::vector<std::uint8_t>* previous = &empty;
  for (const auto& [state, n] : points_) {
    DocxIndexAnchor anchor;
    anchor.FirstBlock = n;
    anchor.Offset = scanner_.BlockStarts()[static_cast<std::size_t>(n)];
    // Block 0 has nothing before it and keeps the defaults, with -1 as the previous offset.
    if (n > 0) {
      const auto p = static_cast<std::size_t>(n - 1);
      anchor.PreviousBlockOffset = scanner_.BlockStarts()[p];
      anchor.PreviousBlockKind = static_cast<WordDocumentBlockKind>(scanner_.BlockKinds()[p]);
      const std::uint16_t style = scanner_.StyleIds()[p];
      if (style != DocxBodyBlockScanner::kNoStyle) anchor.PreviousStyleId = scanner_.StyleIdStrings()[style];
    }
    anchor.ListStateDelta = docx_html::DocxListCounter::DeltaState(*previous, state);
    previous = &state;
    anchors.push_back(std::move(anchor));
  }
  return anchors;
}

// None when the package names no such part or the zip has no entry of that name, so optional parts
// need no check by the caller. An entry that is neither stored nor deflated throws, because the
// cursors could not read it.
std::optional<ZipEntryLocation> DocxRandomAccessIndexBuilder::LocateTextEntry(ISeekableReadStream& zip,
                                                                              const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto entry = ZipEntryLocator::Locate(zip, *name);
  if (entry && !entry->IsDeflate() && !entry->IsStored()) {
    throw base::InvalidDataError("Unsupported zip compression method " + std::to_string(entry->CompressionMethod) +
                                 " for " + *name + ".");
  }
  return entry;
}

// The main part is the one part a document cannot do without, so here a missing entry is an error
// and not an empty result.
ZipEntryLocation DocxRandomAccessIndexBuilder::LocateDocumentEntry(ISeekableReadStream& zip,
                                                                  const DocxPackagePartNames& names) {
  auto entry = LocateTextEntry(zip, names.Document);
  if (!entry) throw base::InvalidDataError("Not a Word document (no main document part " + names.Document + ").");
  return *entry;
}

// The same sum that progress is measured against: uncompressed bytes, with an absent notes part
// counting as 0.
std::int64_t DocxRandomAccessIndexBuilder::TextPartsBytes(ISeekableReadStream& zip,
                                                          const DocxPackagePartNames& names) {
  return LocateDocumentEntry(zip, names).UncompressedSize + SizeOf(LocateTextEntry(zip, names.Footnotes)) +
         SizeOf(LocateTextEntry(zip, names.Endnotes));
}

// Looks at the main part, then footnotes, then endnotes, and returns the first one for which an
// encoding is detected, with its name. Only the head of each part is inflated. Parts that are
// absent are skipped, the main one included.
std::optional<std::pair<std::string, TextEncoding>> DocxRandomAccessIndexBuilder::FirstEncodedTextPart(
    ISeekableReadStream& zip, const DocxPackagePartNames& names) {
  for (const std::optional<std::string>& name : {std::optional<std::string>(names.Document), names.Footnotes,
                                                 names.Endnotes}) {
    const std::optional<ZipEntryLocation> entry = LocateTextEntry(zip, name);
    if (!entry) continue;
    DocxEntryStream stream(zip, *entry);
    std::vector<std::uint8_t> head(DocxTextPartEncoding::kHeadBytes);
    head.resize(stream.Read(head));  // a stream fills the buffer unless the part ends first
    if (std::optional<TextEncoding> encoding = DocxTextPartEncoding::Of(head)) {
      return std::make_pair(*name, std::move(*encoding));
    }
  }
  return std::nullopt;
}

// One sum per 64 blocks, the last group taking what is left: 130 lengths give (130 + 63) / 64 = 3
// groups, for blocks 0-63, 64-127 and 128-129. No blocks give no groups.
std::vector<std::int32_t> DocxRandomAccessIndexBuilder::TextLengthGroups(std::span<const std::int32_t> lengths) {
  std::vector<std::int32_t> groups;
  groups.reserve((lengths.size() + 63) / 64);
  for (std::size_t at = 0; at < lengths.size(); at += 64) {
    std::int64_t sum = 0;
    for (std::size_t i = at; i < std::min(lengths.size(), at + 64); ++i) sum += lengths[i];
    // Summed in 64 bits and capped, so a group of huge blocks ends at the largest 32-bit value
    // instead of wrapping to a negative length.
    groups.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max())));
  }
  return groups;
}

// The id, start and end lists run in parallel: position i in each belongs to the same note. They
// are copied, so the scanner stays usable.
DocxNotesPartIndex DocxRandomAccessIndexBuilder::CreateNotesPartIndex(const ZipEntryLocation& entry,
                                                                      const DocxNotesPartScanner& scanner,
                                                                      std::vector<DeflateCheckpoint> checkpoints) {
  DocxNotesPartIndex part;
  part.Entry = entry;
  part.RootOpenTag = scanner.RootOpenTag();
  part.Checkpoints = std::move(checkpoints);
  part.NoteIds = scanner.NoteIds();
  part.NoteStarts = scanner.NoteStarts();
  part.NoteEnds = scanner.NoteEnds();
  return part;
}

// The recorder must be the one attached to this same scanner, since Build looks up its block
// numbers in the scanner's tables. Apart from the checkpoints and notes parts, which are moved in,
// the scanner's tables are only read, so it can go on answering questions afterwards.
std::unique_ptr<DocxRandomAccessIndex> DocxRandomAccessIndexBuilder::CreateIndex(
    std::int64_t source_length, std::int64_t source_ticks, const ZipEntryLocation& entry,
    const DocxBodyBlockScanner& scanner, std::vector<DeflateCheckpoint> checkpoints,
    const DocxIndexAnchorRecorder& recorder, std::optional<DocxNotesPartIndex> footnotes,
    std::optional<DocxNotesPartIndex> endnotes) {
  auto index = std::make_unique<DocxRandomAccessIndex>(
      source_length, source_ticks, entry, scanner.RootOpenTag(), scanner.BodyEnd(), scanner.BlockCount(),
      std::move(checkpoints), recorder.Build(), TextLengthGroups(scanner.TextLengths()), scanner.Headings(),
      scanner.NoteReferences(), std::move(footnotes), std::move(endnotes));
  // Takes one id per block and keeps only the blocks whose field state is not empty.
  index->WithOpenFields(scanner.OpenFieldIds(), scanner.OpenFieldStrings());
  index->WithSections(scanner.SectionEnds(), scanner.SectionTextWidths(), scanner.SectionColumnLefts());
  index->SectionNotes = scanner.SectionNotes();
  index->BookmarkNames = scanner.BookmarkNames();
  index->BookmarkBlocks = scanner.BookmarkBlocks();
  index->IndexEntries = scanner.IndexEntries();
  index->ContinuationBlocks = scanner.ContinuationBlocks();
  index->ContinuationHeads = scanner.ContinuationHeads();
  index->TailBlocks = scanner.TailBlocks();
  index->TailEnds = scanner.TailEnds();
  return index;
}

std::unique_ptr<DocxRandomAccessIndex> DocxRandomAccessIndexBuilder::Scan(
    ISeekableReadStream& zip, DocxDocumentParts& parts, std::int64_t source_length, std::int64_t source_ticks,
    const WordDocumentIndexProgressReceiver& progress, std::int64_t checkpoint_spacing, const Copies* copies,
    std::stop_token cancel, std::int32_t max_blocks) {
  const DocxPackagePartNames& names = parts.PartNames();
  const ZipEntryLocation entry = LocateDocumentEntry(zip, names);
  const auto footnotes_entry = LocateTextEntry(zip, names.Footnotes);
  const auto endnotes_entry = LocateTextEntry(zip, names.Endnotes);
  const std::int64_t total = entry.UncompressedSize + SizeOf(footnotes_entry) + SizeOf(endnotes_entry);

  // Declared before the scanner and the recorder, which both use it, so that it is destroyed after
  // them.
  const auto labeller = parts.CreateListLabeller();
  DocxBodyBlockScanner scanner(ResolverOf(labeller.get()), HeadingLevels(parts));
  scanner.MaxBlocks = max_blocks;
  DocxEntryInflationCursor cursor(zip, entry, checkpoint_spacing);
  // Attached before anything is fed; otherwise the start of block 0 would go unrecorded.
  DocxIndexAnchorRecorder recorder(scanner, labeller.get());
  std::int64_t done = 0;
  // Reads the part to its end, or until the feed answers that it needs no more. A part that is not UTF-8 is
  // read whole, then fed and copied decoded.
  const auto read_all = [&](const std::string& part, DocxEntryInflationCursor& part_cursor,
                            std::vector<std::uint8_t>* copy,
                            const std::function<bool(std::span<const std::uint8_t>)>& feed) {
    std::optional<TextEncoding> encoding;
    std::vector<std::uint8_t> encoded;
    // Only the first chunk is examined for an encoding; the answer then holds for the whole part.
    for (bool first = true;; first = false) {
      base::ThrowIfCancelled(cancel);
      const std::size_t read = part_cursor.ReadNextChunk();
      if (read == 0) break;
      const auto chunk = part_cursor.Buffer().first(read);
      // Offsets found in decoded text do not match the bytes of the zip entry, so such a part can
      // be used only when the caller keeps the decoded copy.
      if (first && (encoding = DocxTextPartEncoding::Of(chunk)) && copy == nullptr) {
        throw base::NotSupportedError("Word document: " + part + " is encoded as " +
                                      DocxTextPartEncoding::NameOf(*encoding) + ", which is read only in memory.");
      }
      // Once an encoding is found, feed is not called for the chunks and the block limit cannot
      // end the loop: the part is collected whole. The block count in the progress therefore
      // stands still until the decoded text is fed.
      const bool more = encoding || feed(chunk);
      if (encoding) {
        encoded.insert(encoded.end(), chunk.begin(), chunk.end());
      } else if (copy) {
        copy->insert(copy->end(), chunk.begin(), chunk.end());
      }
      // Runs on across all parts and counts bytes as they lie in the package, before any decoding,
      // to match total.
      done += static_cast<std::int64_t>(read);
      if (progress) progress({done, total, scanner.BlockCount()});
      // The chunk that reached the limit is already in the copy at this point. An encoded part
      // never comes this way, so leaving here skips no decoding.
      if (!more) return part_cursor.Stop();
    }
    if (encoding) {
      *copy = DocxTextPartEncoding::ToUtf8(*encoding, encoded);
      // Feeds the copy itself, so the scanner's offsets are positions in the UTF-8 bytes the
      // caller receives.
      feed(*copy);
    }
  };
  read_all(names.Document, cursor, copies ? (*copies)[0] : nullptr, [&](std::span<const std::uint8_t> chunk) {
    scanner.Feed(chunk);
    return !scanner.BlockLimitReached();
  });
  // The input has ended, so a heading still being collected must be closed before the tables are
  // read.
  scanner.CloseHeading();
  // Also checked after a stop at the block limit, so the scanner must have a body end by then too.
  // An empty part fails here as well.
  if (scanner.BodyEnd() < 0) NoClosingBody(names.Document);

  std::optional<DocxNotesPartIndex> notes[2];
  // Slot 0 is footnotes and slot 1 endnotes; their copies sit one further on, after the body's.
  const std::optional<ZipEntryLocation>* entries[2] = {&footnotes_entry, &endnotes_entry};
  for (int i = 0; i < 2; ++i) {
    if (!*entries[i]) continue;
    DocxNotesPartScanner notes_scanner;
    DocxEntryInflationCursor notes_cursor(zip, **entries[i], checkpoint_spacing);
    read_all(i == 0 ? *names.Footnotes : *names.Endnotes, notes_cursor, copies ? (*copies)[1 + i] : nullptr,
             [&](std::span<const std::uint8_t> chunk) {
               notes_scanner.Feed(chunk);
               return true;
             });
    notes[i] = CreateNotesPartIndex(**entries[i], notes_scanner, CheckpointsOf(notes_cursor));
  }
  return CreateIndex(source_length, source_ticks, entry, scanner, CheckpointsOf(cursor), recorder,
                     std::move(notes[0]), std::move(notes[1]));
}

// Needs no checkpoints, because blocks are cut straight from the uncompressed copies that are
// returned beside the index.
std::pair<std::unique_ptr<DocxRandomAccessIndex>, DocxRandomAccessIndexBuilder::InMemoryParts>
DocxRandomAccessIndexBuilder::BuildInMemory(ISeekableReadStream& zip, DocxDocumentParts& parts,
                                            std::int64_t source_length, std::int64_t source_ticks,
                                            const WordDocumentIndexProgressReceiver& progress,
                                            std::stop_token cancel, std::int32_t max_blocks) {
  std::vector<std::uint8_t> body, footnotes, endnotes;
  const Copies copies = {&body, &footnotes, &endnotes};
  auto index = Scan(zip, parts, source_length, source_ticks, progress, DocxEntryInflationCursor::kNoCheckpoints,
                    &copies, std::move(cancel), max_blocks);
  InMemoryParts in_memory;
  in_memory.Body = std::move(body);
  // Set only when the package has the part, so that an absent part differs from an empty one.
  if (index->FootnotesPart) in_memory.Footnotes = std::move(footnotes);
  if (index->EndnotesPart) in_memory.Endnotes = std::move(endnotes);
  return {std::move(index), std::move(in_memory)};
}

// The cursor gets the member entry_, as the parameter has been moved from by then; entry_ must
// therefore stay declared before cursor_.
DocxIncrementalNotesPart::DocxIncrementalNotesPart(ISeekableReadStream& zip, ZipEntryLocation entry,
                                                   std::int64_t checkpoint_spacing)
    : entry_(std::move(entry)), cursor_(zip, entry_, checkpoint_spacing) {}

// False once the part is exhausted. Notes completed by this chunk are added to the map, with
// added_ marking how far the scanner's lists have been taken over. This relies on the scanner
// listing an id only together with its start and end. An id met again replaces the earlier place.
bool DocxIncrementalNotesPart::AdvanceOneChunk() {
  const std::size_t read = cursor_.ReadNextChunk();
  if (read == 0) return false;
  scanner_.Feed(cursor_.Buffer().first(read));
  for (; added_ < scanner_.NoteIds().size(); ++added_) {
    positions_[scanner_.NoteIds()[added_]] = {scanner_.NoteStarts()[added_], scanner_.NoteEnds()[added_]};
  }
  return true;
}

// Inflates only as far as the note asked for, and later lookups of notes already passed read
// nothing. An id that does not occur costs reading the rest of the part and gives a position with
// Found false.
DocxNotesPartIndex::Position DocxIncrementalNotesPart::PositionOf(std::int32_t note_id) {
  while (!positions_.contains(note_id)) {
    if (!AdvanceOneChunk()) return {};
  }
  const auto& [start, end] = positions_.at(note_id);
  return {true, start, end};
}

// Reads on until the scanner has seen the root tag; empty if the part ends without one.
const std::string& DocxIncrementalNotesPart::RootOpenTag() {
  while (scanner_.RootOpenTag().empty() && AdvanceOneChunk()) {
  }
  return scanner_.RootOpenTag();
}

// Continues from wherever earlier lookups stopped, so no byte is inflated twice.
DocxNotesPartIndex DocxIncrementalNotesPart::Complete() {
  while (AdvanceOneChunk()) {
  }
  return DocxRandomAccessIndexBuilder::CreateNotesPartIndex(entry_, scanner_, CheckpointsOf(cursor_));
}

// Only locates the parts and sets up the cursors; no block is scanned until the first advance. The
// members depend on each other in order: the cursor on entry_, the scanner on labeller_, the
// recorder on both scanner_ and labeller_. Throws when the main part is missing.
DocxIncrementalIndexBuilder::DocxIncrementalIndexBuilder(ISeekableReadStream& zip, DocxDocumentParts& parts,
                                                         std::int64_t source_length, std::int64_t source_ticks,
                                                         WordDocumentIndexProgressReceiver progress,
                                                         std::int64_t checkpoint_spacing, std::int32_t max_blocks)
    : zip_(zip),
      part_name_(parts.PartNames().Document),
      entry_(DocxRandomAccessIndexBuilder::LocateDocumentEntry(zip, parts.PartNames())),
      progress_(std::move(progress)),
      source_length_(source_length),
      source_ticks_(source_ticks),
      labeller_(parts.CreateListLabeller()),
      cursor_(zip, entry_, checkpoint_spacing),
      scanner_(ResolverOf(labeller_.get()), HeadingLevels(parts)),
      recorder_(scanner_, labeller_.get()) {
  scanner_.MaxBlocks = max_blocks;
  const auto footnotes = DocxRandomAccessIndexBuilder::LocateTextEntry(zip, parts.PartNames().Footnotes);
  const auto endnotes = DocxRandomAccessIndexBuilder::LocateTextEntry(zip, parts.PartNames().Endnotes);
  total_ = entry_.UncompressedSize + SizeOf(footnotes) + SizeOf(endnotes);
  if (footnotes) footnotes_.emplace(zip, *footnotes, checkpoint_spacing);
  if (endnotes) endnotes_.emplace(zip, *endnotes, checkpoint_spacing);
}

// Asks each cursor for its own total instead of keeping a sum, because note lookups can read their
// parts in between body chunks.
void DocxIncrementalIndexBuilder::Report() {
  if (!progress_) return;
  std::int64_t done = cursor_.TotalRead();
  if (footnotes_) done += footnotes_->TotalRead();
  if (endnotes_) done += endnotes_->TotalRead();
  progress_({done, total_, scanner_.BlockCount()});
}

// Feeds one chunk, and on the end of the part or the block limit does the closing steps once.
// After that further calls do nothing. finished_ is set last, so a body without an end throws and
// is never taken as finished.
void DocxIncrementalIndexBuilder::AdvanceBodyOneChunk() {
  if (finished_) return;
  const std::size_t read = cursor_.ReadNextChunk();
  if (read > 0) {
    scanner_.Feed(cursor_.Buffer().first(read));
    Report();
    if (!scanner_.BlockLimitReached()) return;
    cursor_.Stop();
  }
  scanner_.CloseHeading();
  if (scanner_.BodyEnd() < 0) NoClosingBody(part_name_);
  finished_ = true;
}

// Until the body's end is seen, the last block may still be growing and is not counted: 5 blocks
// started means 4 known. After the end all 5 count. With none started the result is 0, not -1.
std::int32_t DocxIncrementalIndexBuilder::KnownBlockCount() const {
  if (scanner_.BodyEnd() >= 0) return scanner_.BlockCount();
  return std::max(0, scanner_.BlockCount() - 1);
}

// Can return with fewer blocks than asked when the document is shorter, so callers must check
// KnownBlockCount again.
void DocxIncrementalIndexBuilder::AdvanceUntilKnown(std::int32_t count) {
  while (!finished_ && KnownBlockCount() < count) AdvanceBodyOneChunk();
}

// Adds only the blocks that became known since the last call, so repeated calls stay cheap.
// Lengths 10, 20 and 35 give 65 / 3 = 21; with no block known the answer is 0.
std::int32_t DocxIncrementalIndexBuilder::AverageTextLength() {
  const std::int32_t known = KnownBlockCount();
  for (; text_summed_ < known; ++text_summed_) text_sum_ += scanner_.TextLengths()[static_cast<std::size_t>(text_summed_)];
  return known == 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(text_sum_ / known, std::numeric_limits<std::int32_t>::max()));
}

// Takes over the bookmarks scanned since the last call; try_emplace keeps the first block when a
// name occurs twice.
std::optional<std::int32_t> DocxIncrementalIndexBuilder::FindKnownBookmark(const std::string& name) {
  const auto& names = scanner_.BookmarkNames();
  for (; bookmarks_added_ < names.size(); ++bookmarks_added_) {
    bookmarks_.try_emplace(names[bookmarks_added_], scanner_.BookmarkBlocks()[bookmarks_added_]);
  }
  const auto found = bookmarks_.find(name);
  // A bookmark in the block still being scanned is held back, as that block cannot be read yet.
  // The same name can be found by a later call.
  if (found == bookmarks_.end() || found->second >= KnownBlockCount()) return std::nullopt;
  return found->second;
}

const std::string& DocxIncrementalIndexBuilder::RootOpenTag() {
  // A known block implies that the root tag, which comes before it, has been read in full.
  if (KnownBlockCount() == 0) throw base::InvalidOperationError("No block scanned yet.");
  if (!root_open_tag_) root_open_tag_ = scanner_.RootOpenTag();
  return *root_open_tag_;
}

std::int64_t DocxIncrementalIndexBuilder::BlockStartOffset(std::int32_t block) {
  return scanner_.BlockStarts()[static_cast<std::size_t>(block)];
}

// A block normally reaches to the start of the next one, and the last to the end of the body: with
// starts 100 and 250 and the body ending at 400, block 0 ends at 250 and block 1 at 400. Where
// long white space follows, the recorded end of the element is used, so that the white space is
// not read along. The block must be known, since the body end is negative until it is seen.
std::int64_t DocxIncrementalIndexBuilder::BlockEndOffset(std::int32_t block) {
  if (const std::optional<std::int64_t> end = scanner_.TailEndOf(block)) return *end;
  const auto next = static_cast<std::size_t>(block) + 1;
  return next < scanner_.BlockStarts().size() ? scanner_.BlockStarts()[next] : scanner_.BodyEnd();
}

WordDocumentBlockKind DocxIncrementalIndexBuilder::BlockKindOf(std::int32_t block) {
  return static_cast<WordDocumentBlockKind>(scanner_.BlockKinds()[static_cast<std::size_t>(block)]);
}

// Blocks hold a small number into a shared table of style ids, with kNoStyle for a block that
// names none.
std::optional<std::string> DocxIncrementalIndexBuilder::StyleIdOf(std::int32_t block) {
  const std::uint16_t id = scanner_.StyleIds()[static_cast<std::size_t>(block)];
  if (id == DocxBodyBlockScanner::kNoStyle) return std::nullopt;
  return scanner_.StyleIdStrings()[id];
}

// A negative id marks a block without a label.
std::optional<DocxListLabel> DocxIncrementalIndexBuilder::ListLabelOf(std::int32_t block) {
  const std::int32_t id = scanner_.ListLabelIds()[static_cast<std::size_t>(block)];
  if (id < 0) return std::nullopt;
  return scanner_.ListLabel(static_cast<std::size_t>(id));
}

std::vector<std::pair<std::int32_t, DocxListLabel>> DocxIncrementalIndexBuilder::InnerListLabelsOf(std::int32_t block) {
  return scanner_.InnerListLabelsOf(block);
}

std::optional<std::string> DocxIncrementalIndexBuilder::OpenFieldsAt(std::int32_t block) {
  const std::int32_t id = scanner_.OpenFieldIds()[static_cast<std::size_t>(block)];
  if (id < 0) return std::nullopt;
  return scanner_.OpenFieldStrings()[static_cast<std::size_t>(id)];
}

std::optional<WordBlockHead> DocxIncrementalIndexBuilder::HeadOf(std::int32_t block) { return scanner_.HeadOf(block); }

// Position of the first reference in this block or a later one, relying on the references being in
// block order. For references in blocks 2, 5, 5 and 9, block 5 gives 1 and block 6 gives 3.
std::int32_t DocxIncrementalIndexBuilder::LowerBound(std::int32_t block) const {
  const auto& notes = scanner_.NoteReferences();
  return static_cast<std::int32_t>(std::ranges::lower_bound(notes, block, {}, &DocxNoteReference::BlockIndex) -
                                   notes.begin());
}

std::vector<DocxNoteReference> DocxIncrementalIndexBuilder::NoteReferencesInBlocks(std::int32_t first,
                                                                                   std::int32_t last) const {
  const auto& notes = scanner_.NoteReferences();
  const std::int32_t from = LowerBound(first);
  const std::int32_t to =
      last == std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(notes.size()) : LowerBound(last + 1);
  // Covers a range without references and one whose last lies before its first.
  if (to <= from) return {};
  return {notes.begin() + from, notes.begin() + to};
}

// Reads the blocks in one piece, with whatever lies between them. Both must be known blocks, with
// first not after last.
std::vector<std::uint8_t> DocxIncrementalIndexBuilder::ReadBlockBytes(ISeekableReadStream& view, std::int32_t first,
                                                                      std::int32_t last) {
  return DocxXmlFragment::ReadRange(view, scanner_.BlockStarts()[static_cast<std::size_t>(first)],
                                    BlockEndOffset(last), entry_.UncompressedSize);
}

// May inflate more of the notes part, independently of how far the body has been scanned. Not
// found when the document has no such part.
DocxNotesPartIndex::Position DocxIncrementalIndexBuilder::NotePosition(WordDocumentNoteKind kind,
                                                                       std::int32_t note_id) {
  auto& part = kind == WordDocumentNoteKind::Endnote ? endnotes_ : footnotes_;
  return part ? part->PositionOf(note_id) : DocxNotesPartIndex::Position{};
}

// Finishes the body and then the notes from where they stand, and builds the index once; later
// calls return the same object.
const DocxRandomAccessIndex& DocxIncrementalIndexBuilder::Complete() {
  if (index_) return *index_;
  while (!finished_) AdvanceBodyOneChunk();
  std::optional<DocxNotesPartIndex> footnotes, endnotes;
  if (footnotes_) footnotes = footnotes_->Complete();
  if (endnotes_) endnotes = endnotes_->Complete();
  // Reports the full total outright, since a body stopped at the block limit would leave the bytes
  // read short of it.
  if (progress_) progress_({total_, total_, scanner_.BlockCount()});
  index_ = DocxRandomAccessIndexBuilder::CreateIndex(source_length_, source_ticks_, entry_, scanner_,
                                                     CheckpointsOf(cursor_), recorder_, std::move(footnotes),
                                                     std::move(endnotes));
  return *index_;
}

}  // namespace orv::viewer
