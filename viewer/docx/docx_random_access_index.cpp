/*
 * Writes the index of one .docx main document to a compact binary form, reads it back with checks,
 * and answers lookups by block, bookmark, note and anchor. Write runs through WriteSections, and
 * Read must take the tables in exactly that order, since nothing in the data marks where one
 * begins. TryLoad wraps Read and gives null for a stale or unreadable index. Block lookups use
 * binary searches or direct indexing; bookmark, note-position and list-state lookups fill caches
 * on first use under one process-wide lock.
 */
#include "viewer/docx/docx_random_access_index.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/docx_html/docx_list_counter.h"

namespace orv::viewer {
namespace {

// The lookups an index fills on first use: documents of one file may share an index (a reopen takes the one a
// background write still holds), each under its own lock, so the fills take this one.
std::mutex& LookupLock() {
  // Made on first use and shared by the whole process. The mutex is not recursive, so a lookup
  // that holds it must not call another one that takes it.
  static std::mutex lock;
  return lock;
}

constexpr std::string_view kMagic = "ORWORDIDX";

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }

// Maps small values of either sign to small unsigned ones, which take few varint bytes: 0, -1, 1,
// -2 become 0, 1, 2, 3. For -3 the shift gives 0xFFFFFFFA and the sign mask flips it to 5.
std::uint32_t ZigZag(std::int32_t d) {
  return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}
// Undoes ZigZag: for 5 the halved value is 2, and the set low bit flips it to 0xFFFFFFFD, which is
// -3.
std::int32_t UnZigZag(std::uint64_t z) {
  const auto v = static_cast<std::uint32_t>(z);
  return static_cast<std::int32_t>((v >> 1) ^ (0u - (v & 1u)));
}
// Deltas of int32 values wrap, so any sequence round-trips.
std::int32_t WrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// Restores exactly what WrappingSubtract took apart: INT32_MIN less 1 wraps to INT32_MAX, and
// adding 1 again gives INT32_MIN.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void WriteVarint(BinaryWriter& writer, std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  IndexBinaryArrays::AppendVarint(bytes, value);
  writer.WriteBytes(bytes);
}

// Takes seven bits per byte, lowest first, and goes on while the high bit is set: the bytes AC 02
// give 44 + 2 * 128 = 300. It reads straight from the reader because an anchor's varints are mixed
// with strings and raw bytes.
std::uint64_t ReadAnchorVarint(BinaryReader& reader) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    // Ten bytes reach shift 63; an eleventh would shift a 64-bit value by 70, which C++ leaves
    // undefined.
    if (shift > 63) Invalid("Word index: varint too long.");
    const std::uint8_t b = reader.ReadByte();
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
}

// Keeps the order of the records. The result goes into an Elias-Fano sequence, which holds
// nondecreasing numbers, so the records must already be sorted by block.
template <class Record>
std::vector<std::int32_t> BlocksOf(const std::vector<Record>& records) {
  std::vector<std::int32_t> blocks;
  blocks.reserve(records.size());
  for (const auto& record : records) blocks.push_back(record.BlockIndex);
  return blocks;
}

}  // namespace

void DocxRandomAccessIndex::WriteEntry(BinaryWriter& writer, const ZipEntryLocation& entry) {
  writer.WriteString(entry.Name);
  writer.WriteInt64(entry.DataOffset);
  writer.WriteInt64(entry.CompressedSize);
  writer.WriteInt64(entry.UncompressedSize);
  writer.WriteUInt16(entry.CompressionMethod);
  writer.WriteUInt32(entry.Crc32);
}

ZipEntryLocation DocxRandomAccessIndex::ReadEntry(BinaryReader& reader) {
  ZipEntryLocation entry;
  entry.Name = reader.ReadString();
  entry.DataOffset = reader.ReadInt64();
  entry.CompressedSize = reader.ReadInt64();
  entry.UncompressedSize = reader.ReadInt64();
  entry.CompressionMethod = reader.ReadUInt16();
  entry.Crc32 = reader.ReadUInt32();
  return entry;
}

// An anchor is stored relative to the one before it, the first relative to 0, so FirstBlock and
// Offset must not decrease; a negative difference would become a huge unsigned number. After block
// 0 at offset 1000, an anchor for block 64 at offset 5000 with PreviousBlockOffset 4900 is written
// as 64, 4000 and 100.
void DocxIndexAnchor::WriteAll(BinaryWriter& writer, std::span<const DocxIndexAnchor> anchors) {
  writer.WriteInt32(static_cast<std::int32_t>(anchors.size()));
  std::int32_t previous_block = 0;
  std::int64_t previous_offset = 0;
  for (const DocxIndexAnchor& anchor : anchors) {
    WriteVarint(writer, static_cast<std::uint64_t>(anchor.FirstBlock - previous_block));
    WriteVarint(writer, static_cast<std::uint64_t>(anchor.Offset - previous_offset));
    // 0 stands for no previous block, which leaves a real distance at least 1: PreviousBlockOffset
    // has to lie before Offset to survive the round trip.
    WriteVarint(writer, anchor.PreviousBlockOffset < 0
                            ? 0
                            : static_cast<std::uint64_t>(anchor.Offset - anchor.PreviousBlockOffset));
    writer.WriteByte(static_cast<std::uint8_t>(anchor.PreviousBlockKind));
    writer.WriteString(anchor.PreviousStyleId.value_or(""));
    writer.WriteInt32(static_cast<std::int32_t>(anchor.ListStateDelta.size()));
    writer.WriteBytes(anchor.ListStateDelta);
    previous_block = anchor.FirstBlock;
    previous_offset = anchor.Offset;
  }
}

// Rebuilds absolute values from the differences and refuses input that breaks the order the
// lookups depend on. There must be anchors exactly when there are blocks.
std::vector<DocxIndexAnchor> DocxIndexAnchor::ReadAll(BinaryReader& reader, std::int32_t block_count) {
  const std::int32_t count = reader.ReadInt32();
  if (count < 0 || (count == 0) != (block_count == 0)) Invalid("Word index: anchors do not match the blocks.");
  // Each anchor takes at least 8 bytes; a count the bytes cannot hold reserves nothing.
  if (count > reader.Remaining() / 8) Invalid("Word index: anchors do not match the blocks.");
  std::vector<DocxIndexAnchor> anchors;
  anchors.reserve(static_cast<std::size_t>(count));
  std::int64_t previous_block = 0;
  std::int64_t previous_offset = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    DocxIndexAnchor anchor;
    const std::uint64_t block_delta = ReadAnchorVarint(reader);
    const std::uint64_t offset_delta = ReadAnchorVarint(reader);
    const std::uint64_t back = ReadAnchorVarint(reader);
    // The cap keeps the cast and the sum from overflowing. A capped difference gives at least
    // 2147483648, above any int32 block count, so the next test refuses it.
    const std::int64_t block = previous_block + static_cast<std::int64_t>(std::min<std::uint64_t>(block_delta, 1u << 31));
    // The first anchor stands at block 0 and later ones strictly ascend, so AnchorIndexOf finds an
    // anchor at or before each valid block.
    if ((i == 0 && block != 0) || (i > 0 && block <= previous_block) || block >= block_count) {
      Invalid("Word index: anchor blocks out of order.");
    }
    // The first test makes sure that the new offset fits in an int64; the second keeps the
    // previous block's offset from falling below 0.
    if (offset_delta > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - previous_offset) ||
        back > static_cast<std::uint64_t>(previous_offset) + offset_delta) {
      Invalid("Word index: anchor offsets out of order.");
    }
    anchor.FirstBlock = static_cast<std::int32_t>(block);
    anchor.Offset = previous_offset + static_cast<std::int64_t>(offset_delta);
    anchor.PreviousBlockOffset = back == 0 ? -1 : anchor.Offset - static_cast<std::int64_t>(back);
    const std::uint8_t kind = reader.ReadByte();
    if (kind > static_cast<std::uint8_t>(WordDocumentBlockKind::Other)) Invalid("Word index: bad block kind.");
    anchor.PreviousBlockKind = static_cast<WordDocumentBlockKind>(kind);
    std::string style = reader.ReadString();
    if (!style.empty()) anchor.PreviousStyleId = std::move(style);
    const std::int32_t length = reader.ReadInt32();
    reader.Require(length);
    anchor.ListStateDelta = reader.ReadBytes(static_cast<std::size_t>(length));
    anchors.push_back(std::move(anchor));
    previous_block = block;
    previous_offset = anchors.back().Offset;
  }
  return anchors;
}

// Read mirrors this order. The starts are written before the ends because the ends are coded
// against them.
void DocxNotesPartIndex::Write(BinaryWriter& writer) const {
  DocxRandomAccessIndex::WriteEntry(writer, Entry);
  IndexBinaryArrays::WriteCompressedStrings(writer, std::vector<std::string>{RootOpenTag});
  // Notes parts use the fixed quality 9, whatever brotli_quality WriteSections was given.
  DeflateCheckpointTable::Write(writer, Checkpoints, DocxRandomAccessIndex::kCheckpointGroup, 9);
  std::vector<std::uint8_t> ids;
  std::int32_t previous = 0;
  // Ids may go down or be negative, hence the signed differences: -1, 0, 1 gives -1, 1, 1, stored
  // as 1, 2, 2.
  for (std::int32_t id : NoteIds) {
    IndexBinaryArrays::AppendVarint(ids, ZigZag(WrappingSubtract(id, previous)));
    previous = id;
  }
  writer.WriteInt32(static_cast<std::int32_t>(NoteIds.size()));
  writer.WriteInt32(static_cast<std::int32_t>(ids.size()));
  writer.WriteBytes(ids);
  IndexBinaryArrays::WriteDeltaVarints(writer, NoteStarts);
  IndexBinaryArrays::WriteBlockEnds(writer, NoteStarts, NoteEnds);
}

DocxNotesPartIndex DocxNotesPartIndex::Read(BinaryReader& reader) {
  DocxNotesPartIndex part;
  part.Entry = DocxRandomAccessIndex::ReadEntry(reader);
  part.RootOpenTag = IndexBinaryArrays::ReadCompressedString(reader);
  part.Checkpoints = DeflateCheckpointTable::Read(reader);
  const std::int32_t count = reader.ReadInt32();
  const std::int32_t length = reader.ReadInt32();
  // An id takes at least one byte, so a count above the byte length cannot be right. This also
  // ties the reserve below to the length of the data.
  if (count < 0 || length < 0 || count > length) Invalid("Word index: notes part tables do not match.");
  const auto bytes = reader.ReadSpan(static_cast<std::size_t>(length));
  if (bytes.size() != static_cast<std::size_t>(length)) {
    throw base::EndOfDataError("Part ended inside the notes part record.");
  }
  part.NoteIds.reserve(static_cast<std::size_t>(count));
  std::size_t position = 0;
  std::int32_t previous = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    previous = WrappingAdd(previous, UnZigZag(IndexBinaryArrays::ReadVarint(bytes, position)));
    part.NoteIds.push_back(previous);
  }
  part.NoteStarts = IndexBinaryArrays::ReadDeltaVarints(reader);
  if (part.NoteStarts.size() != part.NoteIds.size()) Invalid("Word index: notes part tables do not match.");
  part.NoteEnds = IndexBinaryArrays::ReadBlockEnds(reader, part.NoteStarts);
  return part;
}

// Builds the map from note id to table index on the first call and reuses it, so NoteIds must not
// change after that. When an id occurs twice the later entry wins. An unknown id gives a default
// Position instead of an error.
DocxNotesPartIndex::Position DocxNotesPartIndex::PositionOf(std::int32_t note_id) const {
  const std::lock_guard lock(LookupLock());
  if (!positions_built_) {
    for (std::size_t i = 0; i < NoteIds.size(); ++i) positions_[NoteIds[i]] = i;
    positions_built_ = true;
  }
  const auto found = positions_.find(note_id);
  if (found == positions_.end() || found->second >= NoteStarts.size() || found->second >= NoteEnds.size()) return {};
  return {true, NoteStarts[found->second], NoteEnds[found->second]};
}

// Moves in the tables given at construction. Open fields, sections, bookmarks, continuations and
// tails start empty and are set afterwards, as Read does. Nothing is checked here; Read finishes
// its checks before it calls this.
DocxRandomAccessIndex::DocxRandomAccessIndex(std::int64_t source_length, std::int64_t source_ticks,
                                             ZipEntryLocation document_entry, std::string root_open_tag,
                                             std::int64_t body_end, std::int32_t block_count,
                                             std::vector<DeflateCheckpoint> checkpoints,
                                             std::vector<DocxIndexAnchor> anchors,
                                             std::vector<std::int32_t> text_length_groups,
                                             std::vector<WordDocumentHeading> headings,
                                             std::vector<DocxNoteReference> note_references,
                                             std::optional<DocxNotesPartIndex> footnotes_part,
                                             std::optional<DocxNotesPartIndex> endnotes_part)
    : SourceLength(source_length),
      SourceLastWriteTicks(source_ticks),
      DocumentEntry(std::move(document_entry)),
      RootOpenTag(std::move(root_open_tag)),
      BodyEnd(body_end),
      BlockCount(block_count),
      Checkpoints(std::move(checkpoints)),
      Anchors(std::move(anchors)),
      TextLengthGroups(std::move(text_length_groups)),
      Headings(std::move(headings)),
      NoteReferences(std::move(note_references)),
      FootnotesPart(std::move(footnotes_part)),
      EndnotesPart(std::move(endnotes_part)) {}

// Turns one id per block into sorted pairs, leaving out blocks with a negative id: -1, 0, 0, -1, 1
// becomes blocks 1, 2, 4 with ids 0, 0, 1. The ids index strings, so blocks with the same open
// fields can share one string. OpenFieldsAt needs the ascending order for its binary search.
void DocxRandomAccessIndex::WithOpenFields(std::span<const std::int32_t> per_block_ids,
                                           std::vector<std::string> strings) {
  OpenFieldBlocks.clear();
  OpenFieldIds.clear();
  for (std::size_t block = 0; block < per_block_ids.size(); ++block) {
    if (per_block_ids[block] < 0) continue;
    OpenFieldBlocks.push_back(static_cast<std::int32_t>(block));
    OpenFieldIds.push_back(per_block_ids[block]);
  }
  OpenFieldStrings = std::move(strings);
}

// Takes the pairs in their stored form. Both vectors must have the same length, the blocks must
// ascend and the ids must index strings, because OpenFieldsAt relies on it.
void DocxRandomAccessIndex::WithOpenFieldPairs(std::vector<std::int32_t> blocks, std::vector<std::int32_t> ids,
                                               std::vector<std::string> strings) {
  OpenFieldBlocks = std::move(blocks);
  OpenFieldIds = std::move(ids);
  OpenFieldStrings = std::move(strings);
}

void DocxRandomAccessIndex::WithSections(std::vector<std::int32_t> ends, std::vector<std::int32_t> widths,
                                         std::vector<std::int32_t> column_lefts) {
  SectionEnds = std::move(ends);
  SectionTextWidths = std::move(widths);
  SectionColumnLefts = std::move(column_lefts);
}

void DocxRandomAccessIndex::Write(BinaryWriter& writer, std::int32_t brotli_quality) const {
  WriteSections(writer, nullptr, brotli_quality);
}

// Writes the tables one after another and, when section_ends is given, records the writer's
// position after each group. A change to the order or the coding needs a matching change in Read
// and a new kVersion, because data already stored would otherwise be misread.
void DocxRandomAccessIndex::WriteSections(BinaryWriter& writer, std::vector<std::int64_t>* section_ends,
                                          std::int32_t brotli_quality) const {
  const auto end = [&] {
    if (section_ends) section_ends->push_back(writer.Position());
  };
  writer.WriteString(kMagic);
  writer.WriteInt32(kVersion);
  writer.WriteInt64(SourceLength);
  writer.WriteInt64(SourceLastWriteTicks);
  WriteEntry(writer, DocumentEntry);
  IndexBinaryArrays::WriteCompressedStrings(writer, std::vector<std::string>{RootOpenTag});
  writer.WriteInt64(BodyEnd);
  writer.WriteInt32(BlockCount);
  end();
  DeflateCheckpointTable::Write(writer, Checkpoints, kCheckpointGroup, brotli_quality);
  end();
  DocxIndexAnchor::WriteAll(writer, Anchors);
  end();
  IndexBinaryArrays::WriteVarints(writer, TextLengthGroups);
  end();

  EliasFanoSequence(BlocksOf(Headings)).Write(writer);
  for (const WordDocumentHeading& heading : Headings) {
    writer.WriteByte(static_cast<std::uint8_t>(heading.Level));
    writer.WriteString(heading.Text);
  }
  end();

  EliasFanoSequence(BlocksOf(NoteReferences)).Write(writer);
  std::vector<std::uint8_t> notes;
  // Differences are kept apart per kind because the two kinds have their own ids and numbers. With
  // footnote 40 and endnote 1 seen, footnote 41 is stored as a difference of 1, not 40.
  std::int32_t previous_id[2] = {0, 0};
  std::int32_t previous_number[2] = {0, 0};
  for (const DocxNoteReference& note : NoteReferences) {
    const int kind = note.Kind == WordDocumentNoteKind::Endnote ? 1 : 0;
    notes.push_back(static_cast<std::uint8_t>(kind));
    IndexBinaryArrays::AppendVarint(notes, ZigZag(WrappingSubtract(note.NoteId, previous_id[kind])));
    IndexBinaryArrays::AppendVarint(notes, ZigZag(WrappingSubtract(note.Number, previous_number[kind])));
    previous_id[kind] = note.NoteId;
    previous_number[kind] = note.Number;
  }
  writer.WriteInt32(static_cast<std::int32_t>(notes.size()));
  writer.WriteBytes(notes);
  end();

  for (const auto* part : {&FootnotesPart, &EndnotesPart}) {
    writer.WriteByte(part->has_value() ? 1 : 0);
    if (part->has_value()) (*part)->Write(writer);
  }
  end();

  IndexBinaryArrays::WriteCompressedStrings(writer, OpenFieldStrings);
  IndexBinaryArrays::WriteDeltaVarints(writer, OpenFieldBlocks);
  IndexBinaryArrays::WriteVarints(writer, OpenFieldIds);
  end();

  IndexBinaryArrays::WriteDeltaVarints(writer, SectionEnds);
  // Widths are stored as a sorted table of distinct values and one index per section: 9000, 12000,
  // 9000 gives the table 9000, 12000 and the ids 0, 1, 0.
  std::vector<std::int32_t> widths = SectionTextWidths;
  std::ranges::sort(widths);
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  // Ids are int16: at this limit the highest id is 32766 and still fits.
  if (widths.size() > 32767) throw base::InvalidDataError("Word index: too many distinct section widths.");
  std::vector<std::int16_t> width_ids;
  width_ids.reserve(SectionTextWidths.size());
  for (std::int32_t width : SectionTextWidths) {
    width_ids.push_back(static_cast<std::int16_t>(std::ranges::lower_bound(widths, width) - widths.begin()));
  }
  IndexBinaryArrays::WriteVarints(writer, widths);
  IndexBinaryArrays::WriteByteIds(writer, width_ids);
  IndexBinaryArrays::WriteVarints(writer, SectionColumnLefts);
  // Per section and kind: which of format, start and restart it gives, then those.
  writer.WriteInt32(static_cast<std::int32_t>(SectionNotes.size()));
  for (const DocxNoteNumberFormats::SectionNotes& section : SectionNotes) {
    for (const DocxNoteNumberFormats::SectionNumbering& kind : section) {
      // The 4 says that a restart value is given and the 8 holds it, which keeps an explicit false
      // apart from no value. A format with a restart of true gives 1 + 4 + 8 = 13; a start with a
      // restart of false gives 2 + 4 = 6.
      writer.WriteByte(static_cast<std::uint8_t>((kind.Format ? 1 : 0) | (kind.Start ? 2 : 0) |
                                                 (kind.RestartsEachSection ? 4 : 0) |
                                                 (kind.RestartsEachSection.value_or(false) ? 8 : 0)));
      if (kind.Format) writer.WriteString(*kind.Format);
      if (kind.Start) writer.WriteInt32(*kind.Start);
    }
  }
  end();

  IndexBinaryArrays::WriteCompressedStrings(writer, BookmarkNames);
  EliasFanoSequence(BookmarkBlocks).Write(writer);
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, IndexEntries);
  end();
  IndexBinaryArrays::WriteDeltaVarints(writer, ContinuationBlocks);
  const WordBlockHead::Columns heads = WordBlockHead::Flatten(ContinuationHeads);
  IndexBinaryArrays::WriteDeltaVarints(writer, heads.Starts);
  IndexBinaryArrays::WriteDeltaVarints(writer, heads.Ends);
  // The blocks that go on inside a run's text, with the run's head.
  std::vector<std::int32_t> inner_blocks;
  std::vector<std::int64_t> inner_starts, inner_ends;
  // Kept as a side table by block number, so heads without an inner part take no room in it; Read
  // finds the head again through the block.
  for (std::size_t i = 0; i < ContinuationHeads.size() && i < ContinuationBlocks.size(); ++i) {
    if (!ContinuationHeads[i].HasInner()) continue;
    inner_blocks.push_back(ContinuationBlocks[i]);
    inner_starts.push_back(ContinuationHeads[i].InnerStart);
    inner_ends.push_back(ContinuationHeads[i].InnerEnd);
  }
  IndexBinaryArrays::WriteDeltaVarints(writer, inner_blocks);
  IndexBinaryArrays::WriteDeltaVarints(writer, inner_starts);
  IndexBinaryArrays::WriteDeltaVarints(writer, inner_ends);
  IndexBinaryArrays::WriteDeltaVarints(writer, TailBlocks);
  IndexBinaryArrays::WriteDeltaVarints(writer, TailEnds);
  end();
  writer.Flush();
}

// Reads the tables in the order of WriteSections and throws as soon as one does not fit.
// block_count and body_end come early because later tables are checked against them. The index
// object is made last, so a failure leaves nothing half filled.
std::unique_ptr<DocxRandomAccessIndex> DocxRandomAccessIndex::Read(BinaryReader& reader) {
  if (reader.ReadString() != kMagic) Invalid("Not a word index.");
  if (reader.ReadInt32() != kVersion) Invalid("Word index: unsupported version.");
  const std::int64_t source_length = reader.ReadInt64();
  const std::int64_t source_ticks = reader.ReadInt64();
  ZipEntryLocation entry = ReadEntry(reader);
  std::string root_tag = IndexBinaryArrays::ReadCompressedString(reader);
  const std::int64_t body_end = reader.ReadInt64();
  const std::int32_t block_count = reader.ReadInt32();
  if (block_count < 0) Invalid("Word index: negative block count.");
  auto checkpoints = DeflateCheckpointTable::Read(reader);
  auto anchors = DocxIndexAnchor::ReadAll(reader, block_count);
  auto groups = IndexBinaryArrays::ReadVarints(reader);
  // A group covers 64 blocks, rounded up: 130 blocks need (130 + 63) / 64 = 3 groups. The int64
  // keeps the sum from overflowing for a block count near the int32 limit.
  if (static_cast<std::int64_t>(groups.size()) != (std::int64_t{block_count} + 63) / 64) {
    Invalid("Word index: text-length groups do not match the blocks.");
  }

  const auto heading_blocks = EliasFanoSequence::Read(reader).ToArray();
  // The sequence is nondecreasing, so testing its last value covers the others.
  if (!heading_blocks.empty() && heading_blocks.back() >= block_count) {
    Invalid("Word index: headings do not match the blocks.");
  }
  // A heading takes at least two bytes, the level and the text's length, so that many are required
  // before space is reserved.
  reader.Require(static_cast<std::int64_t>(heading_blocks.size()) * 2);
  std::vector<WordDocumentHeading> headings;
  headings.reserve(heading_blocks.size());
  for (const std::int32_t block : heading_blocks) {
    const std::int32_t level = reader.ReadByte();
    headings.push_back({block, level, reader.ReadString()});
  }

  const auto note_blocks = EliasFanoSequence::Read(reader).ToArray();
  if (!note_blocks.empty() && note_blocks.back() >= block_count) {
    Invalid("Word index: note references do not match the blocks.");
  }
  const std::int32_t note_length = reader.ReadInt32();
  const auto truncated = [] { throw base::EndOfDataError("Word index: note references truncated."); };
  if (note_length < 0 || note_length > reader.Remaining()) truncated();
  const auto note_data = reader.ReadSpan(static_cast<std::size_t>(note_length));
  // A reference takes at least three bytes: the kind, the id and the number.
  if (note_blocks.size() > note_data.size() / 3) truncated();
  std::vector<DocxNoteReference> notes;
  notes.reserve(note_blocks.size());
  std::size_t position = 0;
  std::int32_t previous_id[2] = {0, 0};
  std::int32_t previous_number[2] = {0, 0};
  for (const std::int32_t block : note_blocks) {
    if (position >= note_data.size()) truncated();
    const std::uint8_t kind = note_data[position++];
    if (kind > 1) Invalid("Word index: bad note kind.");
    // A varint cut off by the end of the note bytes is reported as a truncated note table rather
    // than with ReadVarint's own error.
    try {
      previous_id[kind] = WrappingAdd(previous_id[kind], UnZigZag(IndexBinaryArrays::ReadVarint(note_data, position)));
      previous_number[kind] =
          WrappingAdd(previous_number[kind], UnZigZag(IndexBinaryArrays::ReadVarint(note_data, position)));
    } catch (const base::EndOfDataError&) {
      truncated();
    }
    // The cast needs Endnote to have the value 1, the number WriteSections writes for it.
    notes.push_back({block, static_cast<WordDocumentNoteKind>(kind), previous_id[kind], previous_number[kind]});
  }

  std::optional<DocxNotesPartIndex> parts[2];
  for (auto& part : parts) {
    if (reader.ReadByte() != 0) part = DocxNotesPartIndex::Read(reader);
  }

  auto field_strings = IndexBinaryArrays::ReadCompressedStrings(reader);
  auto field_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  auto field_ids = IndexBinaryArrays::ReadVarints(reader);
  if (field_blocks.size() != field_ids.size() ||
      std::ranges::any_of(field_ids,
                          [&](std::int32_t id) { return id < 0 || id >= static_cast<std::int64_t>(field_strings.size()); }) ||
      std::ranges::any_of(field_blocks, [&](std::int32_t b) { return b < 0 || b >= block_count; })) {
    Invalid("Word index: open-field table does not match the blocks.");
  }

  auto section_ends = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  const auto width_table = IndexBinaryArrays::ReadVarints(reader);
  const auto width_ids = IndexBinaryArrays::ReadByteIds(reader);
  std::vector<std::int32_t> widths;
  widths.reserve(width_ids.size());
  for (const std::int16_t id : width_ids) {
    if (id < 0 || id >= static_cast<std::int64_t>(width_table.size())) Invalid("Word index: section widths out of range.");
    widths.push_back(width_table[static_cast<std::size_t>(id)]);
  }
  auto column_lefts = IndexBinaryArrays::ReadVarints(reader);
  const std::int32_t note_sections = reader.ReadInt32();
  // 0 means that no section numbering was stored; otherwise there is one record per section. The
  // test also refuses negative counts before the cast to a size.
  if (note_sections != 0 && note_sections != static_cast<std::int64_t>(section_ends.size()))
    Invalid("Word index: section table does not match the blocks.");
  std::vector<DocxNoteNumberFormats::SectionNotes> section_notes(static_cast<std::size_t>(note_sections));
  for (DocxNoteNumberFormats::SectionNotes& section : section_notes) {
    for (DocxNoteNumberFormats::SectionNumbering& kind : section) {
      const std::uint8_t given = reader.ReadByte();
      if (given > 15) Invalid("Word index: section table does not match the blocks.");
      if (given & 1) kind.Format = reader.ReadString();
      if (given & 2) kind.Start = reader.ReadInt32();
      if (given & 4) kind.RestartsEachSection = (given & 8) != 0;
    }
  }
  if (section_ends.size() != widths.size() || section_ends.size() != column_lefts.size() ||
      std::ranges::any_of(section_ends, [&](std::int32_t b) { return b < 0 || b >= block_count; })) {
    Invalid("Word index: section table does not match the blocks.");
  }

  auto bookmark_names = IndexBinaryArrays::ReadCompressedStrings(reader);
  auto bookmark_blocks = EliasFanoSequence::Read(reader).ToArray();
  // A bookmark may point one past the last block, hence > instead of >=; BlockOfBookmark moves it
  // back.
  if (bookmark_names.size() != bookmark_blocks.size() ||
      std::ranges::any_of(bookmark_blocks, [&](std::int32_t b) { return b < 0 || b > block_count; })) {
    Invalid("Word index: bookmark table does not match the blocks.");
  }
  auto index_entries = IndexBinaryArrays::ReadCompressedStrings(reader);
  auto continuation_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  WordBlockHead::Columns head_columns;
  head_columns.Starts = IndexBinaryArrays::ReadDeltaVarints(reader);
  head_columns.Ends = IndexBinaryArrays::ReadDeltaVarints(reader);
  auto continuation_heads = WordBlockHead::Unflatten(head_columns, continuation_blocks, block_count, body_end);
  if (!continuation_heads) Invalid("Word index: continuation table does not match the blocks.");
  const auto inner_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  const auto inner_starts = IndexBinaryArrays::ReadDeltaVarints(reader);
  const auto inner_ends = IndexBinaryArrays::ReadDeltaVarints(reader);
  if (inner_blocks.size() != inner_starts.size() || inner_blocks.size() != inner_ends.size()) {
    Invalid("Word index: continuation table does not match the blocks.");
  }
  // Puts each inner range back on its head. The block must be a continuation, and the range must
  // start at or after the head's end and finish within the body.
  for (std::size_t i = 0; i < inner_blocks.size(); ++i) {
    const auto found = std::ranges::lower_bound(continuation_blocks, inner_blocks[i]);
    if (found == continuation_blocks.end() || *found != inner_blocks[i]) {
      Invalid("Word index: continuation table does not match the blocks.");
    }
    WordBlockHead& head = (*continuation_heads)[static_cast<std::size_t>(found - continuation_blocks.begin())];
    if (inner_starts[i] < head.End || inner_ends[i] < inner_starts[i] || inner_ends[i] > body_end) {
      Invalid("Word index: continuation table does not match the blocks.");
    }
    head.InnerStart = inner_starts[i];
    head.InnerEnd = inner_ends[i];
  }
  auto tail_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  auto tail_ends = IndexBinaryArrays::ReadDeltaVarints(reader);
  // Sorted order is needed by the binary search in TailEndOf.
  if (tail_blocks.size() != tail_ends.size() || !std::ranges::is_sorted(tail_blocks) ||
      std::ranges::any_of(tail_blocks, [&](std::int32_t b) { return b < 0 || b >= block_count; }) ||
      std::ranges::any_of(tail_ends, [&](std::int64_t e) { return e < 0 || e > body_end; })) {
    Invalid("Word index: tail table does not match the blocks.");
  }

  auto index = std::make_unique<DocxRandomAccessIndex>(
      source_length, source_ticks, std::move(entry), std::move(root_tag), body_end, block_count,
      std::move(checkpoints), std::move(anchors), std::move(groups), std::move(headings), std::move(notes),
      std::move(parts[0]), std::move(parts[1]));
  index->WithOpenFieldPairs(std::move(field_blocks), std::move(field_ids), std::move(field_strings));
  index->WithSections(std::move(section_ends), std::move(widths), std::move(column_lefts));
  index->SectionNotes = std::move(section_notes);
  index->BookmarkNames = std::move(bookmark_names);
  index->BookmarkBlocks = std::move(bookmark_blocks);
  index->IndexEntries = std::move(index_entries);
  index->ContinuationBlocks = std::move(continuation_blocks);
  index->ContinuationHeads = std::move(*continuation_heads);
  index->TailBlocks = std::move(tail_blocks);
  index->TailEnds = std::move(tail_ends);
  return index;
}

bool DocxRandomAccessIndex::Save(const std::string& index_path, const std::string& source_path) const {
  return WordDocumentIndexCache::Save(index_path, [this](BinaryWriter& writer) { Write(writer); }, source_path);
}

bool DocxRandomAccessIndex::MatchesSource(const std::string& source_path) const {
  const auto stamp = ReadFileStamp(source_path);
  return stamp && MatchesSource(stamp->Length, stamp->LastWriteUtcTicks);
}

// Null covers an index that cannot be opened, is stale or is malformed, so the caller can go on
// without one. The listed error types are swallowed; others pass through. Only an index that
// matches the source is marked as used.
std::unique_ptr<DocxRandomAccessIndex> DocxRandomAccessIndex::TryLoad(const std::string& index_path,
                                                                      const std::string& source_path) {
  try {
    auto reader = IndexBinaryArrays::TryOpenInMemory(index_path);
    if (!reader) return nullptr;
    auto index = Read(*reader);
    // Offsets in the index belong to one exact state of the source, so the file's present stamp
    // has to agree with the stored one.
    if (!index->MatchesSource(source_path)) return nullptr;
    return WordDocumentIndexCache::MarkUsed(index_path, std::move(index));
  } catch (const base::IoError&) {
  } catch (const base::AccessDeniedError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::OverflowError&) {
  } catch (const base::ArgumentError&) {
  }
  return nullptr;
}

std::optional<std::string> DocxRandomAccessIndex::OpenFieldsAt(std::int32_t block) const {
  const auto found = std::ranges::lower_bound(OpenFieldBlocks, block);
  if (found == OpenFieldBlocks.end() || *found != block) return std::nullopt;
  const auto id = OpenFieldIds[static_cast<std::size_t>(found - OpenFieldBlocks.begin())];
  return OpenFieldStrings[static_cast<std::size_t>(id)];
}

std::optional<std::int32_t> DocxRandomAccessIndex::BlockOfBookmark(const std::string& name) const {
  const std::lock_guard lock(LookupLock());
  if (!bookmarks_built_) {
    for (std::size_t i = 0; i < BookmarkNames.size() && i < BookmarkBlocks.size(); ++i) {
      // The first block of a repeated name wins, because try_emplace leaves an existing entry
      // alone. Names and blocks are paired by position.
      bookmark_blocks_by_name_.try_emplace(BookmarkNames[i], BookmarkBlocks[i]);
    }
    bookmarks_built_ = true;
  }
  const auto found = bookmark_blocks_by_name_.find(name);
  if (found == bookmark_blocks_by_name_.end()) return std::nullopt;
  // A bookmark past the last block is moved onto it: with 10 blocks, 10 becomes 9. With no blocks
  // the result is 0.
  return std::min(found->second, std::max(BlockCount - 1, 0));
}

// An anchor stores only the change from the list state of the one before it. This goes back to the
// nearest state already computed and applies the changes forward, keeping each result: with anchor
// 2 known, a request for 5 applies 3, 4 and 5, and a later one for 4 applies none. An index out of
// range gives an empty state. The result is a copy, so it can be used after the lock is released.
std::vector<std::uint8_t> DocxRandomAccessIndex::ListStateOf(std::int32_t anchor_index) const {
  if (anchor_index < 0 || anchor_index >= static_cast<std::int32_t>(Anchors.size())) return {};
  const std::lock_guard lock(LookupLock());
  list_states_.resize(Anchors.size());
  std::int32_t from = anchor_index;
  while (from >= 0 && !list_states_[static_cast<std::size_t>(from)]) --from;
  // With nothing computed yet, from is -1 and anchor 0's change is applied to an empty state.
  std::vector<std::uint8_t> state = from >= 0 ? *list_states_[static_cast<std::size_t>(from)] : std::vector<std::uint8_t>{};
  for (std::int32_t i = from + 1; i <= anchor_index; ++i) {
    state = docx_html::DocxListCounter::ApplyDelta(state, Anchors[static_cast<std::size_t>(i)].ListStateDelta);
    list_states_[static_cast<std::size_t>(i)] = state;
  }
  return state;
}

// Gives the last anchor that starts at or before the block: with anchors at 0, 100 and 200, block
// 150 makes upper_bound return the third and the result is 1. A block before the first anchor
// gives 0, and so does an index without anchors, for which ListStateOf then returns an empty
// state.
std::int32_t DocxRandomAccessIndex::AnchorIndexOf(std::int32_t block) const {
  const auto after = std::ranges::upper_bound(Anchors, block, {}, &DocxIndexAnchor::FirstBlock);
  return after == Anchors.begin() ? 0 : static_cast<std::int32_t>(after - Anchors.begin() - 1);
}

// Averages the text length stored for the block's group of 64. With 130 blocks the last group
// holds 130 - 128 = 2, so a group total of 300 gives 150. A valid block lies in its own group,
// which makes the divisor at least 1. Blocks out of range give 0.
std::int32_t DocxRandomAccessIndex::EstimatedTextLength(std::int32_t block) const {
  if (block < 0 || block >= BlockCount) return 0;
  const std::int32_t group = block / 64;
  if (group >= static_cast<std::int32_t>(TextLengthGroups.size())) return 0;
  const std::int32_t in_group = std::min(64, BlockCount - group * 64);
  return TextLengthGroups[static_cast<std::size_t>(group)] / in_group;
}

// Index of the first note reference in this block or a later one, or the number of references when
// there is none. The references must be sorted by block.
std::int32_t DocxRandomAccessIndex::LowerBound(std::int32_t block) const {
  return static_cast<std::int32_t>(std::ranges::lower_bound(NoteReferences, block, {}, &DocxNoteReference::BlockIndex) -
                                   NoteReferences.begin());
}

std::optional<WordBlockHead> DocxRandomAccessIndex::HeadOf(std::int32_t block) const {
  return WordBlockHead::Of(ContinuationBlocks, ContinuationHeads, block);
}

std::optional<std::int64_t> DocxRandomAccessIndex::TailEndOf(std::int32_t block) const {
  const auto found = std::ranges::lower_bound(TailBlocks, block);
  if (found == TailBlocks.end() || *found != block) return std::nullopt;
  return TailEnds[static_cast<std::size_t>(found - TailBlocks.begin())];
}

bool DocxRandomAccessIndex::HasContinuationIn(std::int32_t first, std::int32_t last) const {
  return WordBlockHead::AnyIn(ContinuationBlocks, first, last);
}

// Both ends of the range are included. The span points into NoteReferences, so it is valid while
// the index lives and that vector is not changed.
std::span<const DocxNoteReference> DocxRandomAccessIndex::NoteReferencesInBlocks(std::int32_t first,
                                                                                 std::int32_t last) const {
  const std::int32_t from = LowerBound(first);
  // last + 1 would overflow for the largest int32, so that value is taken as up to the end.
  const std::int32_t to = last == std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(NoteReferences.size())
                                                                          : LowerBound(last + 1);
  if (to <= from) return {};
  return std::span<const DocxNoteReference>(NoteReferences).subspan(static_cast<std::size_t>(from),
                                                                    static_cast<std::size_t>(to - from));
}

}  // namespace orv::viewer
