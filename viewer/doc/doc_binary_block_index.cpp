/*
 * Indexes a document's main text in one pass, writes the result in a compact binary form and reads
 * it back with checks. Build feeds the text in chunks to a block scanner, whose callback picks the
 * blocks that become anchors; lengths, headings, note blocks and section blocks are then derived
 * from the finished list of block starts. Build and Read both end by handing a filled Members to
 * the constructor. Write and Read must agree on the order of fields, and TryLoad accepts a stored
 * index only if its recorded length and time equal those of the source.
 */
#include "viewer/doc/doc_binary_block_index.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/doc/doc_binary_block_scanner.h"
#include "viewer/doc/doc_binary_counted_field_scan.h"

namespace orv::viewer {
namespace {

[[noreturn]] void Invalid(const std::string& message) { throw base::InvalidDataError(message); }

std::vector<std::vector<std::uint8_t>> DeltasOf(const std::vector<WordIndexSpanAnchor>& anchors) {
  std::vector<std::vector<std::uint8_t>> deltas;
  deltas.reserve(anchors.size());
  for (const WordIndexSpanAnchor& anchor : anchors) deltas.push_back(anchor.ListStateDelta);
  return deltas;
}

}  // namespace

// By the time states_ is built, members has been moved from, so the deltas are taken from m_. This
// works because m_ is declared before states_ in the class; swapping the two declarations would
// read an unconstructed m_.
DocBinaryBlockIndex::DocBinaryBlockIndex(Members members)
    : m_(std::move(members)), states_(DeltasOf(m_.Anchors), nullptr, kStateCheckpointSpacing) {}

std::unique_ptr<DocBinaryBlockIndex> DocBinaryBlockIndex::Build(
    const DocBinaryPieceTable& pieces, DocBinaryParagraphHtmlRenderer& renderer, DocBinaryStyleSheet& style_sheet,
    std::shared_ptr<const DocBinaryListDefinitions> lists, std::span<const std::int32_t> note_reference_cps,
    std::span<const std::int32_t> section_start_cps, std::int32_t text_length, std::int64_t source_length,
    std::int64_t source_time, const WordDocumentIndexProgressReceiver& progress, std::stop_token cancel,
    std::int32_t max_blocks) {
  DocBinaryBlockScanner scanner(renderer, style_sheet, std::move(lists), 0);
  // The counted fields are read from the same chunks, for the counters at the anchors.
  std::optional<DocBinaryCountedFieldScan> fields;
  if (renderer.Fields)
    fields.emplace(*renderer.Fields, [&pieces](std::int32_t a, std::int32_t b) { return pieces.ReadText(a, b); });
  scanner.MaxBlocks = max_blocks;
  std::vector<std::int32_t> anchor_blocks;
  std::vector<std::vector<std::uint8_t>> anchor_states;
  scanner.NextAnchorCp = 0;
  // A block becomes an anchor when the scanner attached a list-counter state to it. Block 0 is
  // taken even without one, for example when the text is empty or its first paragraph is cut, so
  // the index starts with an anchor at its first block; its state is then stored empty.
  scanner.BlockAdded = [&](std::int32_t block, std::int32_t start) {
    if (!scanner.AnchorState() && block != 0) return;
    anchor_blocks.push_back(block);
    anchor_states.push_back(scanner.AnchorState().value_or(std::vector<std::uint8_t>{}));
    // The next anchor is due a full spacing after this block's real start, not at a fixed
    // multiple. With paragraphs of 100 CPs the anchors fall at 0, 131,100 (the first start at or
    // after 131,072) and 262,200 (the first at or after 262,172). The sum is made in 64 bits and
    // capped, since near the end of the range it would overflow 32.
    scanner.NextAnchorCp = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(start) + kAnchorSpacing, DocBinaryBlockScanner::kNoAnchor));
  };
  // Thrown from inside the chunk callback to leave ScanCharacters early; it is caught just below
  // and does not reach the caller of Build.
  struct LimitReached {};
  try {
    pieces.ScanCharacters(
        0, text_length,
        [&](const char16_t* characters, std::size_t count, std::int32_t first_cp) {
          base::ThrowIfCancelled(cancel);
          base::RequestCancellation::ThrowIfCancelled();
          scanner.Feed(characters, count, first_cp);
          if (scanner.BlockLimitReached()) throw LimitReached{};
          if (fields) fields->Feed(characters, count, first_cp);
          if (progress) progress({static_cast<std::int64_t>(first_cp) + static_cast<std::int64_t>(count),
                                  text_length, scanner.BlockCount()});
        },
        kScanChunk);
  } catch (const LimitReached&) {
    // The index ends where the block past the limit would start; the rest of the text is not read.
    text_length = scanner.LimitCp();
  }
  // The callback checks for a stop only before it scans a chunk, so one requested during the last
  // chunk is noticed here.
  base::ThrowIfCancelled(cancel);
  scanner.Finish(text_length);

  const std::vector<std::int32_t>& starts = scanner.BlockStarts();
  const std::vector<std::uint8_t>& kinds = scanner.BlockKinds();
  Members m;
  m.SourceLength = source_length;
  m.SourceTime = source_time;
  m.TextLength = text_length;
  m.BlockCount = scanner.BlockCount();
  // Entry i of the deltas belongs to entry i of anchor_blocks and anchor_states; the callback
  // pushes to both together to keep them in step.
  const std::vector<std::vector<std::uint8_t>> deltas = WordListCounterState::Deltas(anchor_states);
  for (std::size_t i = 0; i < anchor_blocks.size(); ++i) {
    const auto b = static_cast<std::size_t>(anchor_blocks[i]);
    WordIndexSpanAnchor anchor;
    anchor.FirstBlock = anchor_blocks[i];
    anchor.Position = starts[b];
    // Block 0 has no predecessor, which is recorded as position -1 and kind Other.
    anchor.PreviousBlockPosition = b == 0 ? -1 : starts[b - 1];
    anchor.PreviousBlockKind =
        b == 0 ? WordDocumentBlockKind::Other : static_cast<WordDocumentBlockKind>(kinds[b - 1]);
    anchor.ListStateDelta = deltas[i];
    m.Anchors.push_back(std::move(anchor));
  }
  // A block runs to the start of the next one, and the last to the end of the text. For 199 blocks
  // of 10 CPs and one of 4, the groups of 64 total 640, 640, 640 and 74, the last being 7 * 10 +
  // 4.
  std::vector<std::int32_t> lengths(starts.size());
  for (std::size_t j = 0; j < starts.size(); ++j)
    lengths[j] = (j + 1 < starts.size() ? starts[j + 1] : text_length) - starts[j];
  m.TextLengthGroups = WordIndexTextLengthGroups::Totals(lengths);
  m.Headings = scanner.Headings();
  // Several notes may fall in one block, which then appears once for each. The positions are
  // expected in ascending order, because Write stores the resulting blocks as an Elias-Fano
  // sequence, which holds only non-decreasing values.
  for (const std::int32_t cp : note_reference_cps) m.NoteReferenceBlocks.push_back(BlockAt(starts, cp));
  for (const std::int32_t cp : section_start_cps)
    m.SectionFirstBlocks.push_back(BlockAt(starts, std::min(text_length, cp)));
  // The counters come out one per anchor, or the list stays empty when CountersBefore gives none;
  // Read accepts just these two shapes. Headings are passed as start CP and level, since the field
  // scan works in CPs and not in blocks.
  if (fields) {
    fields->Finish(text_length);
    std::vector<std::int32_t> positions;
    for (const WordIndexSpanAnchor& anchor : m.Anchors) positions.push_back(static_cast<std::int32_t>(anchor.Position));
    std::vector<DocBinaryFields::HeadingMark> marks;
    for (const WordDocumentHeading& h : m.Headings)
      marks.push_back({starts[static_cast<std::size_t>(h.BlockIndex)], h.Level});
    m.FieldCounters = fields->CountersBefore(positions, marks).value_or(std::vector<std::string>{});
  }
  return std::make_unique<DocBinaryBlockIndex>(std::move(m));
}

// The average is a whole number: block 199 of the 200 above lies in a group of 8 blocks with 74
// CPs, which gives 9.
std::int32_t DocBinaryBlockIndex::EstimatedTextLength(std::int32_t block) const {
  return WordIndexTextLengthGroups::Average(m_.TextLengthGroups, m_.BlockCount, block);
}

// The starts must be ascending. upper_bound finds the first start beyond cp, and the block before
// it holds cp: with starts 3 and 7, cp 7 gives block 1, while cp 1 lies before both and gives 0.
std::int32_t DocBinaryBlockIndex::BlockAt(std::span<const std::int32_t> starts, std::int32_t cp) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), cp);
  return it == starts.begin() ? 0 : static_cast<std::int32_t>(it - starts.begin() - 1);
}

bool DocBinaryBlockIndex::MatchesSource(std::int64_t length, std::int64_t time) const {
  return length == m_.SourceLength && time == m_.SourceTime;
}

bool DocBinaryBlockIndex::MatchesSource(const std::string& source_path) const {
  try {
    const std::optional<FileStamp> stamp = ReadFileStamp(source_path);
    return stamp && MatchesSource(stamp->Length, stamp->LastWriteUtcTicks);
  } catch (const base::IoError&) {
    return false;
  } catch (const base::AccessDeniedError&) {
    return false;
  }
}

std::vector<std::uint8_t> DocBinaryBlockIndex::ListStateAt(std::int32_t anchor) const { return states_.StateAt(anchor); }

// Read takes the fields in exactly this order. A change of order or encoding needs a new kVersion,
// as that number is what makes Read refuse files of another layout.
void DocBinaryBlockIndex::Write(BinaryWriter& w) const {
  w.WriteString(kMagic);
  w.WriteInt32(kVersion);
  w.WriteInt64(m_.SourceLength);
  w.WriteInt64(m_.SourceTime);
  w.WriteInt32(m_.TextLength);
  w.WriteInt32(m_.BlockCount);
  WordIndexSpanAnchor::WriteAll(w, m_.Anchors);
  IndexBinaryArrays::WriteVarints(w, m_.TextLengthGroups);
  std::vector<std::int32_t> heading_blocks;
  std::vector<std::string> heading_texts;
  for (const WordDocumentHeading& h : m_.Headings) {
    heading_blocks.push_back(h.BlockIndex);
    heading_texts.push_back(h.Text);
  }
  EliasFanoSequence(heading_blocks).Write(w);
  // The levels carry no count of their own; Read takes one byte for each heading block it has just
  // decoded.
  for (const WordDocumentHeading& h : m_.Headings) w.WriteByte(static_cast<std::uint8_t>(h.Level));
  IndexBinaryArrays::WriteCompressedStrings(w, heading_texts);
  EliasFanoSequence(m_.NoteReferenceBlocks).Write(w);
  EliasFanoSequence(m_.SectionFirstBlocks).Write(w);
  IndexBinaryArrays::WriteCompressedStrings(w, m_.FieldCounters);
  w.Flush();
}

std::unique_ptr<DocBinaryBlockIndex> DocBinaryBlockIndex::Read(BinaryReader& r) {
  std::string magic;
  // Data too short to hold the magic is reported like a wrong magic. Read errors further on are
  // not translated.
  try {
    magic = r.ReadString();
  } catch (const base::IoError&) {
    Invalid("Not a .doc index.");
  }
  if (magic != kMagic) Invalid("Not a .doc index.");
  if (r.ReadInt32() != kVersion) Invalid(".doc index: unsupported version.");
  Members m;
  m.SourceLength = r.ReadInt64();
  m.SourceTime = r.ReadInt64();
  m.TextLength = r.ReadInt32();
  m.BlockCount = r.ReadInt32();
  // Checked first because the two counts serve as bounds for the anchors, the groups and the block
  // numbers that follow.
  if (m.TextLength < 0 || m.BlockCount < 0) Invalid(".doc index: negative count.");
  m.Anchors = WordIndexSpanAnchor::ReadAll(r, m.BlockCount, m.TextLength);
  m.TextLengthGroups = IndexBinaryArrays::ReadVarints(r);
  WordIndexTextLengthGroups::Validate(m.TextLengthGroups, m.BlockCount);

  const std::vector<std::int32_t> heading_blocks = EliasFanoSequence::Read(r).ToArray();
  r.Require(static_cast<std::int64_t>(heading_blocks.size()));
  const std::vector<std::uint8_t> levels = r.ReadBytes(heading_blocks.size());
  const std::vector<std::string> heading_texts = IndexBinaryArrays::ReadCompressedStrings(r);
  if (heading_texts.size() != heading_blocks.size() ||
      std::any_of(heading_blocks.begin(), heading_blocks.end(), [&](std::int32_t b) { return b >= m.BlockCount; }))
    Invalid(".doc index: headings do not match the blocks.");
  for (std::size_t i = 0; i < heading_blocks.size(); ++i)
    m.Headings.push_back({heading_blocks[i], static_cast<std::int32_t>(levels[i]), heading_texts[i]});

  // BlockAt answers 0 even when there are no starts, so block 0 is accepted here for an index
  // without blocks. Headings get no such allowance.
  const std::int32_t bound = std::max(1, m.BlockCount);
  m.NoteReferenceBlocks = EliasFanoSequence::Read(r).ToArray();
  if (std::any_of(m.NoteReferenceBlocks.begin(), m.NoteReferenceBlocks.end(), [&](std::int32_t b) { return b >= bound; }))
    Invalid(".doc index: note references do not match the blocks.");
  m.SectionFirstBlocks = EliasFanoSequence::Read(r).ToArray();
  if (std::any_of(m.SectionFirstBlocks.begin(), m.SectionFirstBlocks.end(), [&](std::int32_t b) { return b >= bound; }))
    Invalid(".doc index: section starts do not match the blocks.");
  m.FieldCounters = IndexBinaryArrays::ReadCompressedStrings(r);
  // An empty list means that the counters were not kept. Any other size would pair counters with
  // the wrong anchors.
  if (!m.FieldCounters.empty() && m.FieldCounters.size() != m.Anchors.size())
    Invalid(".doc index: field counters do not match the anchors.");
  return std::make_unique<DocBinaryBlockIndex>(std::move(m));
}

bool DocBinaryBlockIndex::Save(const std::string& index_path) const {
  return WordDocumentIndexCache::Save(index_path, [this](BinaryWriter& writer) { Write(writer); });
}

std::unique_ptr<DocBinaryBlockIndex> DocBinaryBlockIndex::TryLoad(const std::string& index_path,
                                                                  const std::string& source_path) {
  // An index that is missing, damaged, of another version or stale gives null, so a caller can
  // treat them alike and build anew. Only the exception types listed below are absorbed; others,
  // such as std::bad_alloc, pass through.
  try {
    if (!ReadFileStamp(index_path)) return nullptr;
    std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(index_path);
    if (!reader) return nullptr;
    std::unique_ptr<DocBinaryBlockIndex> index = Read(*reader);
    // Compared before MarkUsed, so that a stale index is not marked as used.
    if (!index->MatchesSource(source_path)) return nullptr;
    return WordDocumentIndexCache::MarkUsed(index_path, std::move(index));
  } catch (const base::IoError&) {
  } catch (const base::AccessDeniedError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::OverflowError&) {
  } catch (const base::ArgumentError&) {
  } catch (const base::FormatError&) {
  } catch (const base::IndexOutOfRangeError&) {
  }
  return nullptr;
}

}  // namespace orv::viewer
