/*
 * Stores an index as a binary stream, reads it back with checks, and answers lookups by block on
 * the loaded data. Write and Read go through the same fields in the same order, so a change to one
 * needs the same change in the other and a new kVersion. Read checks its tables against the block
 * count before it hands out an index. TryLoad turns a damaged, foreign or outdated cache file into
 * an empty result. Anchor states are kept as deltas, and StateAt puts them together through the
 * chain that the constructor builds.
 */
#include "viewer/rtf/rtf_random_access_index.h"

#include <algorithm>
#include <new>

#include "base/errors.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_scan_state.h"
#include "viewer/core/word_index_text_length_groups.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kMagic = "ORRTFIDX";

[[noreturn]] void Invalid(const std::string& message) { throw base::InvalidDataError(message); }

// Maps small differences of either sign to small unsigned numbers, which keeps their varints
// short: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift is done unsigned because a negative or
// large d must not overflow.
std::uint32_t ZigZag(std::int32_t d) {
  return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}
// Undoes ZigZag: the low bit selects a mask of zeros or ones. For 3, u >> 1 is 1, and 1 with all
// bits flipped is -2. Bits above the lowest 32 are dropped.
std::int32_t UnZigZag(std::uint64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

// A delta describes the change from the state of the anchor before it, so the chain has to get
// them in anchor order. It holds copies, so it does not depend on the anchors vector staying in
// place when the index is moved.
std::shared_ptr<WordListCounterState::DeltaChain> ChainOf(const std::vector<WordIndexSpanAnchor>& anchors) {
  std::vector<std::vector<std::uint8_t>> deltas;
  deltas.reserve(anchors.size());
  for (const WordIndexSpanAnchor& a : anchors) deltas.push_back(a.ListStateDelta);
  return std::make_shared<WordListCounterState::DeltaChain>(
      std::move(deltas),
      [](std::span<const std::uint8_t> previous, std::span<const std::uint8_t> delta) {
        return WordIndexScanState::Apply(previous, delta);
      },
      8);
}

}  // namespace

// The viewer:: prefix is needed because this member hides the free function of the same name.
std::string RtfNoteReference::ToString() const {
  return "RtfNoteReference { BlockIndex = " + std::to_string(BlockIndex) + ", Kind = " + viewer::ToString(Kind) +
         ", Number = " + std::to_string(Number) + ", Label = " + Label + " }";
}

// chain_ is built from m_, not from the moved-from parameter, so m_ must stay declared before
// chain_. Copies of an index share one chain, and with it the cache inside.
RtfRandomAccessIndex::RtfRandomAccessIndex(Members members) : m_(std::move(members)), chain_(ChainOf(m_.Anchors)) {}

std::vector<std::uint8_t> RtfRandomAccessIndex::StateAt(std::int32_t anchor) const { return chain_->StateAt(anchor); }

// Just the totals of block groups are stored, so this is an average and not the block's own
// length.
std::int32_t RtfRandomAccessIndex::EstimatedTextLength(std::int32_t block) const {
  return WordIndexTextLengthGroups::Average(m_.TextLengthGroups, m_.BlockCount, block);
}

// Returns the position of the first note at or after the block, or the number of notes if there is
// none. It relies on notes being in block order. With notes in blocks 2, 2 and 5, block 2 gives 0,
// block 3 gives 2 and block 6 gives 3.
std::int32_t RtfRandomAccessIndex::LowerBound(std::int32_t block) const {
  const auto it = std::lower_bound(m_.NoteReferences.begin(), m_.NoteReferences.end(), block,
                                   [](const RtfNoteReference& r, std::int32_t b) { return r.BlockIndex < b; });
  return static_cast<std::int32_t>(it - m_.NoteReferences.begin());
}

// The notes lie between the lower bounds of this block and the next. For notes in blocks 2, 2 and
// 5, block 2 gives positions 0 to 2, and block 3 gives an empty span. The span points into this
// index and must not outlive it.
std::span<const RtfNoteReference> RtfRandomAccessIndex::NoteReferencesInBlock(std::int32_t block) const {
  const std::int32_t from = LowerBound(block);
  // block + 1 would overflow for the largest block number, so the end of the list is taken there.
  const std::int32_t to = block == INT32_MAX ? static_cast<std::int32_t>(m_.NoteReferences.size()) : LowerBound(block + 1);
  return std::span<const RtfNoteReference>(m_.NoteReferences).subspan(static_cast<std::size_t>(from),
                                                                       static_cast<std::size_t>(to - from));
}

bool RtfRandomAccessIndex::MatchesSource(std::int64_t length, std::int64_t last_write_ticks) const {
  return length == m_.SourceLength && last_write_ticks == m_.SourceLastWriteTicks;
}

// A file without a stamp, or one that cannot be read, counts as changed, so its index is not used.
bool RtfRandomAccessIndex::MatchesSource(const std::string& path) const {
  try {
    const std::optional<FileStamp> stamp = ReadFileStamp(path);
    return stamp && MatchesSource(stamp->Length, stamp->LastWriteUtcTicks);
  } catch (const base::IoError&) {
    return false;
  } catch (const base::AccessDeniedError&) {
    return false;
  }
}

void RtfRandomAccessIndex::Write(BinaryWriter& w, std::vector<std::pair<std::string, std::int64_t>>* sizes) const {
  std::int64_t mark = w.Position();
  // Ends a section: its size is the distance from the mark, which then moves up to the current
  // position for the next one.
  auto section = [&](std::string name) {
    w.Flush();
    if (sizes != nullptr) sizes->emplace_back(std::move(name), w.Position() - mark);
    mark = w.Position();
  };
  w.WriteString(kMagic);
  w.WriteInt32(kVersion);
  w.WriteInt32(kGroupStateLayout);
  w.WriteInt64(m_.SourceLength);
  w.WriteInt64(m_.SourceLastWriteTicks);
  w.WriteByte(m_.RightToLeft ? 1 : 0);
  w.WriteInt32(m_.BlockCount);
  w.WriteInt64(m_.EndPosition);
  section("header");
  m_.Tables.Write(w);
  section("header tables (fonts, colours, styles, lists)");
  WordIndexSpanAnchor::WriteAll(w, m_.Anchors);
  section("anchors (" + std::to_string(m_.Anchors.size()) + ", parser snapshot + list state)");
  IndexBinaryArrays::WriteVarints(w, m_.TextLengthGroups);
  section("text-length groups");

  std::vector<std::int32_t> heading_blocks;
  std::vector<std::string> heading_texts;
  for (const WordDocumentHeading& h : m_.Headings) {
    heading_blocks.push_back(h.BlockIndex);
    heading_texts.push_back(h.Text);
  }
  // Headings are stored by column: blocks, levels, texts. The levels carry no count of their own,
  // because Read takes it from the block sequence ahead of them.
  EliasFanoSequence(heading_blocks).Write(w);
  for (const WordDocumentHeading& h : m_.Headings) w.WriteByte(static_cast<std::uint8_t>(h.Level));
  IndexBinaryArrays::WriteCompressedStrings(w, heading_texts);
  section("headings (" + std::to_string(m_.Headings.size()) + ")");

  std::vector<std::int32_t> note_blocks;
  std::vector<std::string> note_labels;
  std::vector<std::uint8_t> kinds;
  // Footnotes and endnotes are numbered apart, so each kind keeps its own previous number.
  // Footnote 1, endnote 1, footnote 2 all differ by 1 and are stored as the byte pairs 0 2, 1 2, 0
  // 2.
  std::int32_t previous[2] = {0, 0};
  for (const RtfNoteReference& r : m_.NoteReferences) {
    note_blocks.push_back(r.BlockIndex);
    note_labels.push_back(r.Label);
    const int k = r.Kind == WordDocumentNoteKind::Endnote ? 1 : 0;
    kinds.push_back(static_cast<std::uint8_t>(k));
    // The subtraction is unsigned so that it wraps instead of overflowing; Read adds in the same
    // way and gets the number back.
    IndexBinaryArrays::AppendVarint(
        kinds, ZigZag(static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Number) -
                                                static_cast<std::uint32_t>(previous[k]))));
    previous[k] = r.Number;
  }
  EliasFanoSequence(note_blocks).Write(w);
  // Varints differ in length, so the byte count is stored too; the number of notes would not tell
  // Read where they end.
  w.WriteInt32(static_cast<std::int32_t>(kinds.size()));
  w.WriteBytes(kinds);
  IndexBinaryArrays::WriteCompressedStrings(w, note_labels);
  section("note references (" + std::to_string(m_.NoteReferences.size()) + ")");

  // The three section lists run in parallel, one entry per section, and Read refuses lists of
  // unequal length.
  IndexBinaryArrays::WriteDeltaVarints(w, m_.SectionLastBlocks);
  IndexBinaryArrays::WriteVarints(w, m_.SectionTextWidths);
  IndexBinaryArrays::WriteVarints(w, m_.SectionColumnOffsets);
  section("sections (" + std::to_string(m_.SectionLastBlocks.size()) + ")");

  IndexBinaryArrays::WriteCompressedStrings(w, m_.Bookmarks.Names());
  EliasFanoSequence(m_.Bookmarks.Blocks()).Write(w);
  section("bookmarks (" + std::to_string(m_.Bookmarks.Names().size()) + ")");

  IndexBinaryArrays::WriteCompressedStrings(w, m_.IndexEntries);
  w.Flush();
}

// Throws on the first field that does not fit, so a caller gets a whole index or an exception.
RtfRandomAccessIndex RtfRandomAccessIndex::Read(BinaryReader& r) {
  std::string magic;
  try {
    magic = r.ReadString();
  } catch (const base::IoError&) {
    Invalid("Not an RTF index.");
  }
  if (magic != kMagic) Invalid("Not an RTF index.");
  if (r.ReadInt32() != kVersion) Invalid("RTF index: unsupported version.");
  // The anchors hold parser snapshots, whose bytes depend on this layout, so another layout makes
  // them unusable even when the file format is the same.
  if (r.ReadInt32() != kGroupStateLayout) Invalid("RTF index: group-state layout changed.");
  Members m;
  m.SourceLength = r.ReadInt64();
  m.SourceLastWriteTicks = r.ReadInt64();
  m.RightToLeft = r.ReadByte() != 0;
  m.BlockCount = r.ReadInt32();
  m.EndPosition = r.ReadInt64();
  // Both values serve as limits for the checks that follow, so they are tested first.
  if (m.BlockCount < 0 || m.EndPosition < 0) Invalid("RTF index: negative count.");
  m.Tables = RtfDocumentTables::Read(r);
  m.Anchors = WordIndexSpanAnchor::ReadAll(r, m.BlockCount, m.EndPosition);
  m.TextLengthGroups = IndexBinaryArrays::ReadVarints(r);
  WordIndexTextLengthGroups::Validate(m.TextLengthGroups, m.BlockCount);

  const std::vector<std::int32_t> heading_blocks = EliasFanoSequence::Read(r).ToArray();
  const std::vector<std::uint8_t> levels = r.ReadBytes(heading_blocks.size());
  const std::vector<std::string> heading_texts = IndexBinaryArrays::ReadCompressedStrings(r);
  // The size of levels is compared too, because ReadBytes can come back short at the end of the
  // data.
  if (levels.size() != heading_blocks.size() || heading_texts.size() != heading_blocks.size() ||
      std::any_of(heading_blocks.begin(), heading_blocks.end(), [&](std::int32_t b) { return b >= m.BlockCount; })) {
    Invalid("RTF index: headings do not match the blocks.");
  }
  for (std::size_t i = 0; i < heading_blocks.size(); ++i)
    m.Headings.push_back({heading_blocks[i], static_cast<std::int32_t>(levels[i]), heading_texts[i]});

  const std::vector<std::int32_t> note_blocks = EliasFanoSequence::Read(r).ToArray();
  const std::int32_t kind_bytes = r.ReadInt32();
  // The count is held against the bytes left before it is used, so a damaged one cannot ask for a
  // huge buffer.
  if (kind_bytes < 0 || kind_bytes > r.Remaining()) Invalid("RTF index: note references damaged.");
  const std::vector<std::uint8_t> kinds = r.ReadBytes(static_cast<std::size_t>(kind_bytes));
  if (kinds.size() != static_cast<std::size_t>(kind_bytes))
    throw base::EndOfDataError("RTF index: note references truncated.");
  const std::vector<std::string> labels = IndexBinaryArrays::ReadCompressedStrings(r);
  // The bound is at least 1, so a note at block 0 still passes when the document has no blocks.
  const std::int32_t note_bound = std::max(m.BlockCount, 1);
  if (labels.size() != note_blocks.size() ||
      std::any_of(note_blocks.begin(), note_blocks.end(), [&](std::int32_t b) { return b >= note_bound; })) {
    Invalid("RTF index: note references do not match the blocks.");
  }
  // Moves through the bytes of all notes: a kind byte, then a varint, which ReadVarint steps over.
  std::size_t at = 0;
  std::int32_t previous[2] = {0, 0};
  for (std::size_t i = 0; i < note_blocks.size(); ++i) {
    if (at >= kinds.size()) throw base::EndOfDataError("RTF index: note references truncated.");
    const std::uint8_t k = kinds[at++];
    // Must come before k is used as an index into the two entries of previous.
    if (k >= 2) Invalid("RTF index: bad note kind.");
    // Adds the difference to the last number of the same kind: the pairs 0 2, 1 2, 0 2 give
    // footnote 1, endnote 1, footnote 2.
    const std::int32_t number = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(previous[k]) +
        static_cast<std::uint32_t>(UnZigZag(IndexBinaryArrays::ReadVarint(kinds, at))));
    previous[k] = number;
    m.NoteReferences.push_back({note_blocks[i], k == 1 ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote,
                                number, labels[i]});
  }

  m.SectionLastBlocks = IndexBinaryArrays::ReadDeltaVarintsInt32(r);
  m.SectionTextWidths = IndexBinaryArrays::ReadVarints(r);
  m.SectionColumnOffsets = IndexBinaryArrays::ReadVarints(r);
  if (m.SectionTextWidths.size() != m.SectionLastBlocks.size() ||
      m.SectionColumnOffsets.size() != m.SectionLastBlocks.size() ||
      std::any_of(m.SectionLastBlocks.begin(), m.SectionLastBlocks.end(), [&](std::int32_t b) {
        // As unsigned, a negative block becomes a very large number, so one comparison refuses
        // both ends of the range.
        return static_cast<std::uint32_t>(b) >= static_cast<std::uint32_t>(m.BlockCount);
      })) {
    Invalid("RTF index: section table does not match the blocks.");
  }

  std::vector<std::string> names = IndexBinaryArrays::ReadCompressedStrings(r);
  std::vector<std::int32_t> blocks = EliasFanoSequence::Read(r).ToArray();
  // The builder puts the bookmarks of a document without blocks at block 0, hence the bound of at
  // least 1.
  if (blocks.size() != names.size() || std::any_of(blocks.begin(), blocks.end(), [&](std::int32_t b) {
        return b < 0 || b >= std::max(m.BlockCount, 1);
      })) {
    Invalid("RTF index: bookmark table does not match the blocks.");
  }
  m.Bookmarks = WordDocumentBookmarkTable(std::move(names), std::move(blocks));
  m.IndexEntries = IndexBinaryArrays::ReadCompressedStrings(r);
  return RtfRandomAccessIndex(std::move(m));
}

bool RtfRandomAccessIndex::Save(const std::string& index_path) const {
  return WordDocumentIndexCache::Save(index_path, [this](BinaryWriter& writer) { Write(writer); });
}

// Gives nothing when the cache file is absent, cannot be read, or belongs to another state of the
// document.
std::optional<RtfRandomAccessIndex> RtfRandomAccessIndex::TryLoad(const std::string& index_path,
                                                                  const std::string& document_path) {
  try {
    if (!ReadFileStamp(index_path)) return std::nullopt;
    std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(index_path);
    if (!reader) return std::nullopt;
    RtfRandomAccessIndex index = Read(*reader);
    // The source's length and time are stored in the index itself, so they can be compared only
    // after reading it.
    if (!index.MatchesSource(document_path)) return std::nullopt;
    // Reached only by an index that was read and matches, so a rejected file is not marked as
    // used.
    return WordDocumentIndexCache::MarkUsed(index_path, std::optional<RtfRandomAccessIndex>(std::move(index)));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orv::viewer
