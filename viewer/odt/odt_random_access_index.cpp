/*
 * Builds, stores and reloads a random access index of an OpenDocument body: positions and list
 * state at spaced anchors, plus headings, notes, bookmarks and other tables keyed by block. During
 * a build, stream chunks go to a block scanner, whose callbacks let the anchor recorder take state
 * deltas, and Finish turns both into an index. WriteSections and Read share one field order, so a
 * change to one needs the same change in the other and a new kVersion. Anchor states are kept as
 * keyframes and changes, which AnchorState replays into a full state.
 */
#include "viewer/odt/odt_random_access_index.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/deflate/deflate_checkpoint_table.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_random_access_index.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_wrapping.h"

namespace orv::viewer {
namespace {

constexpr std::string_view kMagic = "ORODTIDX";
constexpr std::int32_t kCheckpointGroup = 8;
// The readers decode any quality; 11 would cost tens of seconds on a 1 GB body under the document's lock.
constexpr std::int32_t kCheckpointWindowQuality = 9;

[[noreturn]] void Invalid(const char* message) { throw base::InvalidDataError(message); }

// The result feeds an Elias-Fano sequence, which needs values that do not decrease, so the records
// must be in block order.
std::vector<std::int32_t> BlocksOf(const auto& records) {
  std::vector<std::int32_t> blocks;
  blocks.reserve(records.size());
  for (const auto& record : records) blocks.push_back(record.BlockIndex);
  return blocks;
}

// The kind byte between the frame part and the list part of a stored state: a whole state can be
// parsed alone, a change needs the states before it back to the last whole one.
constexpr std::uint8_t kWholeState = 0;
constexpr std::uint8_t kStateChange = 1;

[[noreturn]] void StateDamaged() { Invalid("OpenDocument index: list state damaged."); }

// The stored state's (frame part, kind byte, list part).
std::tuple<std::vector<std::uint8_t>, std::uint8_t, std::span<const std::uint8_t>> SplitStored(
    std::span<const std::uint8_t> stored) {
  // The frame part marks its own end, and the kind byte follows it directly. With 5 bytes of
  // frames in a 12-byte state, the kind is at index 5 and the list part is the 6 bytes from index
  // 6. Frames that fill the whole state leave no room for a kind and are refused.
  auto [frames, rest] = OdtBodyBlockScanner::SplitScanState(stored);
  if (frames.empty() || frames.size() >= stored.size()) StateDamaged();
  const std::uint8_t kind = stored[frames.size()];
  if (kind != kWholeState && kind != kStateChange) StateDamaged();
  return {std::move(frames), kind, stored.subspan(frames.size() + 1)};
}

// The inverse of SplitStored: frames, kind byte, list part.
std::vector<std::uint8_t> Stored(std::span<const std::uint8_t> frames, std::uint8_t kind,
                                 std::span<const std::uint8_t> list) {
  std::vector<std::uint8_t> stored(frames.begin(), frames.end());
  stored.push_back(kind);
  stored.insert(stored.end(), list.begin(), list.end());
  return stored;
}

// Maps small differences of either sign to small unsigned numbers, so that they make short
// varints: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift is done unsigned because a signed one
// could overflow.
std::uint32_t ZigZag(std::int32_t d) {
  return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}
// Undoes ZigZag: for 3, the shift gives 1 and the low bit gives a mask of all ones, and their
// exclusive or is -2.
std::int32_t UnZigZag(std::uint32_t z) {
  return static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1u)));
}

}  // namespace

OdtRandomAccessIndex::OdtRandomAccessIndex(std::int64_t source_length, std::int64_t source_ticks, bool flat,
                                           std::optional<ZipEntryLocation> content_entry,
                                           std::vector<DeflateCheckpoint> checkpoints, std::string root_tag,
                                           std::vector<std::string> style_sections,
                                           std::map<std::string, OdtListStyle, std::less<>> list_styles,
                                           std::int32_t block_count, std::int64_t body_end,
                                           std::vector<WordIndexSpanAnchor> anchors,
                                           std::vector<std::int32_t> text_length_groups,
                                           std::vector<WordDocumentHeading> headings,
                                           std::vector<OdtNoteReference> note_references)
    : SourceLength(source_length),
      SourceLastWriteTicks(source_ticks),
      IsFlat(flat),
      ContentEntry(std::move(content_entry)),
      Checkpoints(std::move(checkpoints)),
      RootOpenTag(std::move(root_tag)),
      StyleSections(std::move(style_sections)),
      ListStyles(std::move(list_styles)),
      BlockCount(block_count),
      BodyEnd(body_end),
      Anchors(std::move(anchors)),
      TextLengthGroups(std::move(text_length_groups)),
      Headings(std::move(headings)),
      NoteReferences(std::move(note_references)) {
  // keyframes_[a] is the last anchor at or before a that holds a whole state. Kinds whole, change,
  // change, whole give 0, 0, 0, 3. Anchor 0 must be whole, since a change there would have nothing
  // to apply to. SplitStored also checks each anchor's state here, so a damaged one fails at
  // construction and not at a later lookup.
  keyframes_.reserve(Anchors.size());
  for (std::size_t a = 0; a < Anchors.size(); ++a) {
    const std::uint8_t kind = std::get<1>(SplitStored(Anchors[a].ListStateDelta));
    if (kind == kWholeState) {
      keyframes_.push_back(static_cast<std::int32_t>(a));
    } else if (a == 0) {
      StateDamaged();
    } else {
      keyframes_.push_back(keyframes_.back());
    }
  }
}

// Rebuilds the full scan state at an anchor by parsing its keyframe and applying the changes after
// it, in order. With keyframes 0, 0, 0, 3, anchor 2 parses state 0 and applies changes 1 and 2,
// while anchor 3 needs one parse. The result has no kind byte: it is the frames followed directly
// by the assembled list state.
std::vector<std::uint8_t> OdtRandomAccessIndex::AnchorState(std::int32_t anchor) const {
  if (anchor < 0 || static_cast<std::size_t>(anchor) >= Anchors.size())
    throw base::IndexOutOfRangeError("Index: no list state at that position.");
  OdtListNumbering::Parsed state;
  std::vector<std::uint8_t> frames;
  for (auto a = static_cast<std::size_t>(keyframes_[static_cast<std::size_t>(anchor)]);
       a <= static_cast<std::size_t>(anchor); ++a) {
    auto [frame_part, kind, list] = SplitStored(Anchors[a].ListStateDelta);
    if (kind == kWholeState) {
      state = OdtListNumbering::Parse(list);
    } else {
      OdtListNumbering::ApplyChange(state, list);
    }
    // Frames are stored in full at each anchor, so the last one replaces the earlier ones and
    // nothing is merged.
    frames = std::move(frame_part);
  }
  const auto list = OdtListNumbering::Assemble(state.Prefix, state.Lists, state.CounterValues);
  frames.insert(frames.end(), list.begin(), list.end());
  return frames;
}

// Writes the index in the order that Read expects. When section_ends is given, it receives the
// writer's position after each section, for a caller that wants their sizes. The connected shapes
// must be set first, and the check comes before any byte is written.
void OdtRandomAccessIndex::WriteSections(BinaryWriter& writer, std::vector<std::int64_t>* section_ends) const {
  if (!ConnectedShapes)
    throw base::InvalidOperationError("OpenDocument index: connected shapes not recorded yet.");
  const auto end = [&] {
    if (section_ends != nullptr) section_ends->push_back(writer.Position());
  };
  writer.WriteString(kMagic);
  end();
  writer.WriteInt32(kVersion);
  end();
  writer.WriteInt64(SourceLength);
  end();
  writer.WriteInt64(SourceLastWriteTicks);
  end();
  writer.WriteBool(IsFlat);
  end();
  writer.WriteBool(ContentEntry.has_value());
  end();
  if (ContentEntry) DocxRandomAccessIndex::WriteEntry(writer, *ContentEntry);
  // Marks a section even when there is no entry, so the number of section ends does not depend on
  // the document.
  end();
  writer.WriteInt32(BlockCount);
  end();
  writer.WriteInt64(BodyEnd);
  end();
  DeflateCheckpointTable::Write(writer, Checkpoints, kCheckpointGroup, kCheckpointWindowQuality);
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, std::vector<std::string>{RootOpenTag});
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, StyleSections);
  end();
  writer.WriteBool(PageRightToLeft);
  end();
  // Names and styles go to separate streams and are paired by position alone: both follow the
  // map's order, and Read takes one style from the records for each name.
  std::vector<std::string> names;
  BinaryWriter records;
  for (const auto& [name, style] : ListStyles) {
    names.push_back(name);
    style.Write(records);
  }
  IndexBinaryArrays::WriteCompressedStrings(writer, names);
  end();
  WordIndexDeflatedBlob::Write(writer, records.Bytes());
  end();
  WordIndexSpanAnchor::WriteAll(writer, Anchors);
  end();
  IndexBinaryArrays::WriteVarints(writer, TextLengthGroups);
  end();

  EliasFanoSequence(BlocksOf(Headings)).Write(writer);
  end();
  std::vector<std::string> texts;
  for (const auto& heading : Headings) {
    // Levels are one raw byte each, kept apart from the texts so that the texts are compressed
    // together.
    writer.WriteByte(static_cast<std::uint8_t>(heading.Level));
    texts.push_back(heading.Text);
  }
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, texts);
  end();

  EliasFanoSequence(BlocksOf(NoteReferences)).Write(writer);
  end();
  std::vector<std::uint8_t> note_data;
  // Numbers are stored as differences from the previous note of the same kind. Where kind 0 counts
  // 1, 2, 3 between notes of kind 1 numbered 50 and 51, the differences are 1, 1, 1 and 50, 1.
  // With one shared predecessor they would jump back and forth.
  std::int32_t previous[2] = {0, 0};
  std::vector<std::string> labels;
  for (const auto& note : NoteReferences) {
    // Any kind other than 1 is stored as 0, which keeps the index into previous within its two
    // slots and the byte within what Read accepts.
    const int kind = static_cast<int>(note.Kind) == 1 ? 1 : 0;
    note_data.push_back(static_cast<std::uint8_t>(kind));
    IndexBinaryArrays::AppendVarint(note_data, ZigZag(OdtWrappingSubtract(note.Number, previous[kind])));
    previous[kind] = note.Number;
    labels.push_back(note.Label);
  }
  // The byte length comes first because the varints have no fixed size. Read uses it to cut out
  // the note data before decoding.
  writer.WriteInt32(static_cast<std::int32_t>(note_data.size()));
  end();
  writer.WriteBytes(note_data);
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, labels);
  end();

  IndexBinaryArrays::WriteDeltaVarints(writer, SectionStartBlocks);
  end();
  IndexBinaryArrays::WriteVarints(writer, SectionTextWidths);
  end();
  IndexBinaryArrays::WriteVarints(writer, SectionColumnLefts);
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, Bookmarks.Names());
  end();
  EliasFanoSequence(Bookmarks.Blocks()).Write(writer);
  end();
  IndexBinaryArrays::WriteDeltaVarints(writer, ContinuationBlocks);
  end();
  const WordBlockHead::Columns heads = WordBlockHead::Flatten(ContinuationHeads);
  // Starts and ends are two arrays but count as one section.
  IndexBinaryArrays::WriteDeltaVarints(writer, heads.Starts);
  IndexBinaryArrays::WriteDeltaVarints(writer, heads.Ends);
  end();
  IndexBinaryArrays::WriteDeltaVarints(writer, BackgroundBlocks);
  end();
  IndexBinaryArrays::WriteCompressedStrings(writer, BackgroundColors);
  end();
  ConnectedShapes->Write(writer);
  end();
  writer.Flush();
}

// Reads what WriteSections wrote and checks the tables against each other and against the block
// count before an index is made, so that later lookups can use block numbers without checking
// again. Bad data ends in an exception, never in a partly filled index.
std::unique_ptr<OdtRandomAccessIndex> OdtRandomAccessIndex::Read(BinaryReader& reader) {
  if (reader.ReadString() != kMagic) Invalid("Not an OpenDocument index.");
  if (reader.ReadInt32() != kVersion) Invalid("OpenDocument index: unsupported version.");
  const std::int64_t source_length = reader.ReadInt64();
  const std::int64_t source_ticks = reader.ReadInt64();
  const bool flat = reader.ReadBoolean();
  std::optional<ZipEntryLocation> entry;
  if (reader.ReadBoolean()) entry = DocxRandomAccessIndex::ReadEntry(reader);
  const std::int32_t block_count = reader.ReadInt32();
  const std::int64_t body_end = reader.ReadInt64();
  // Checked first because both values serve as limits for the tables that follow.
  if (block_count < 0 || body_end < 0) Invalid("OpenDocument index: negative count.");
  auto checkpoints = DeflateCheckpointTable::Read(reader);
  std::string root_tag = IndexBinaryArrays::ReadCompressedString(reader);
  auto style_sections = IndexBinaryArrays::ReadCompressedStrings(reader);
  const bool page_right_to_left = reader.ReadBoolean();
  const auto names = IndexBinaryArrays::ReadCompressedStrings(reader);
  BinaryReader records(WordIndexDeflatedBlob::Read(reader));
  std::map<std::string, OdtListStyle, std::less<>> list_styles;
  // Takes styles in the order of the names. A repeated name still uses up its record, so the
  // following names stay paired with their own styles.
  for (const std::string& name : names) list_styles.insert_or_assign(name, OdtListStyle::Read(records));
  auto anchors = WordIndexSpanAnchor::ReadAll(reader, block_count, body_end);
  auto groups = IndexBinaryArrays::ReadVarints(reader);
  WordIndexTextLengthGroups::Validate(groups, block_count);

  const auto heading_blocks = EliasFanoSequence::Read(reader).ToArray();
  reader.Require(static_cast<std::int64_t>(heading_blocks.size()));
  const auto levels = reader.ReadSpan(heading_blocks.size());
  auto heading_texts = IndexBinaryArrays::ReadCompressedStrings(reader);
  // Comparing just the last block with the count relies on the blocks being in ascending order.
  // The size check must come before the loop below, which indexes the texts by heading.
  if (heading_texts.size() != heading_blocks.size() ||
      (!heading_blocks.empty() && heading_blocks.back() >= block_count))
    Invalid("OpenDocument index: headings do not match the blocks.");
  std::vector<WordDocumentHeading> headings;
  headings.reserve(heading_blocks.size());
  for (std::size_t i = 0; i < heading_blocks.size(); ++i)
    headings.push_back({heading_blocks[i], levels[i], std::move(heading_texts[i])});

  const auto note_blocks = EliasFanoSequence::Read(reader).ToArray();
  const std::int32_t note_length = reader.ReadInt32();
  if (note_length < 0 || note_length > reader.Remaining()) Invalid("OpenDocument index: note references damaged.");
  const auto note_data = reader.ReadSpan(static_cast<std::size_t>(note_length));
  const auto truncated = [] { throw base::EndOfDataError("OpenDocument index: note references truncated."); };
  if (note_data.size() != static_cast<std::size_t>(note_length)) truncated();
  std::vector<OdtNoteReference> notes;
  // A note takes at least two bytes, a kind and a varint, so the data length limits the
  // reservation whatever count the block sequence claims: 9 bytes of data reserve room for at most
  // 5 notes.
  notes.reserve(std::min<std::size_t>(note_blocks.size(), note_data.size() / 2 + 1));
  std::size_t position = 0;
  std::int32_t previous[2] = {0, 0};
  for (const std::int32_t block : note_blocks) {
    if (position >= note_data.size()) truncated();
    const std::uint8_t kind = note_data[position++];
    // The kind indexes previous, so it has to be 0 or 1 before it is used.
    if (kind > 1) Invalid("OpenDocument index: bad note kind.");
    std::uint64_t zigzag = 0;
    // Reports a varint cut off by the end of the data with the message used for the other
    // truncations.
    try {
      zigzag = IndexBinaryArrays::ReadVarint(note_data, position);
    } catch (const base::EndOfDataError&) {
      truncated();
    }
    // Adds the difference to the last number of the same kind, mirroring the wrapping subtraction
    // of the writer: kind 0 at 4 with a stored 2 becomes 5, with a stored 1 it becomes 3.
    previous[kind] = OdtWrappingAdd(previous[kind], UnZigZag(static_cast<std::uint32_t>(zigzag)));
    // The label is filled in below, after the label table has been read. The last two fields are
    // not part of the stored form and start as -1.
    notes.push_back({block, static_cast<WordDocumentNoteKind>(kind), previous[kind], {}, -1, -1});
  }
  auto labels = IndexBinaryArrays::ReadCompressedStrings(reader);
  if (labels.size() != note_blocks.size() || (!note_blocks.empty() && note_blocks.back() >= block_count))
    Invalid("OpenDocument index: note references do not match the blocks.");
  for (std::size_t i = 0; i < notes.size(); ++i) notes[i].Label = std::move(labels[i]);

  auto section_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  auto section_widths = IndexBinaryArrays::ReadVarints(reader);
  auto section_lefts = IndexBinaryArrays::ReadVarints(reader);
  // At least 1, so that an entry for block 0 is still accepted in a document without blocks.
  const std::int32_t block_limit = std::max(block_count, 1);
  // Blocks, widths and column offsets are parallel arrays, one entry of each per section, so their
  // lengths must agree.
  if (section_blocks.size() != section_widths.size() || section_blocks.size() != section_lefts.size() ||
      std::ranges::any_of(section_blocks, [&](std::int32_t b) { return b < 0 || b >= block_limit; }))
    Invalid("OpenDocument index: section table does not match the blocks.");
  auto bookmark_names = IndexBinaryArrays::ReadCompressedStrings(reader);
  auto bookmark_blocks = EliasFanoSequence::Read(reader).ToArray();
  if (bookmark_names.size() != bookmark_blocks.size() ||
      std::ranges::any_of(bookmark_blocks, [&](std::int32_t b) { return b < 0 || b >= block_limit; }))
    Invalid("OpenDocument index: bookmark table does not match the blocks.");
  auto continuation_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  WordBlockHead::Columns head_columns;
  head_columns.Starts = IndexBinaryArrays::ReadDeltaVarints(reader);
  head_columns.Ends = IndexBinaryArrays::ReadDeltaVarints(reader);
  auto continuation_heads = WordBlockHead::Unflatten(head_columns, continuation_blocks, block_count, body_end);
  if (!continuation_heads) Invalid("OpenDocument index: continuation table does not match the blocks.");
  auto background_blocks = IndexBinaryArrays::ReadDeltaVarintsInt32(reader);
  auto background_colors = IndexBinaryArrays::ReadCompressedStrings(reader);
  // The colours reach style attributes: six hexadecimal digits or nothing.
  const auto is_color = [](const std::string& color) {
    // A colour must come back unchanged from ColorHex, so six characters that it rejects or
    // rewrites are refused along with any other length.
    return color.empty() || (color.size() == 6 && OdtStyleCascade::ColorHex("#" + color) == color);
  };
  if (background_blocks.size() != background_colors.size() ||
      std::ranges::any_of(background_blocks, [&](std::int32_t b) { return b < 0 || b >= block_limit; }) ||
      !std::ranges::all_of(background_colors, is_color))
    Invalid("OpenDocument index: background table does not match the blocks.");
  auto shapes = OdtConnectedShapeTable::Read(reader);

  // The constructor still checks the anchors' list states and can throw. The remaining tables are
  // not constructor arguments and are assigned afterwards. DrawingBlocks is not stored, so a
  // loaded index is not given any here.
  auto index = std::make_unique<OdtRandomAccessIndex>(
      source_length, source_ticks, flat, std::move(entry), std::move(checkpoints), std::move(root_tag),
      std::move(style_sections), std::move(list_styles), block_count, body_end, std::move(anchors),
      std::move(groups), std::move(headings), std::move(notes));
  index->PageRightToLeft = page_right_to_left;
  index->SectionStartBlocks = std::move(section_blocks);
  index->SectionTextWidths = std::move(section_widths);
  index->SectionColumnLefts = std::move(section_lefts);
  index->Bookmarks = WordDocumentBookmarkTable(std::move(bookmark_names), std::move(bookmark_blocks));
  index->ConnectedShapes = std::move(shapes);
  index->ContinuationBlocks = std::move(continuation_blocks);
  index->ContinuationHeads = std::move(*continuation_heads);
  index->BackgroundBlocks = std::move(background_blocks);
  index->BackgroundColors = std::move(background_colors);
  return index;
}

bool OdtRandomAccessIndex::Save(const std::string& index_path, const std::string& source_path) const {
  return WordDocumentIndexCache::Save(index_path, [this](BinaryWriter& writer) { Write(writer); }, source_path);
}

bool OdtRandomAccessIndex::MatchesSource(const std::string& source_path) const {
  const auto stamp = ReadFileStamp(source_path);
  // A source whose stamp cannot be read counts as not matching.
  return stamp && MatchesSource(stamp->Length, stamp->LastWriteUtcTicks);
}

// Returns null when the index cannot be opened, is damaged or belongs to another state of the
// source, so the caller sees one outcome for all of these. Errors of other types pass through. The
// source is compared after the whole index has been read, and an index is marked as used once it
// has matched.
std::unique_ptr<OdtRandomAccessIndex> OdtRandomAccessIndex::TryLoad(const std::string& index_path,
                                                                    const std::string& source_path) {
  try {
    auto reader = IndexBinaryArrays::TryOpenInMemory(index_path);
    if (!reader) return nullptr;
    auto index = Read(*reader);
    if (!index->MatchesSource(source_path)) return nullptr;
    return WordDocumentIndexCache::MarkUsed(index_path, std::move(index));
  } catch (const base::IoError&) {
  } catch (const base::AccessDeniedError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::OverflowError&) {
  } catch (const base::ArgumentError&) {
  } catch (const base::FormatError&) {
  }
  return nullptr;
}

std::int32_t OdtRandomAccessIndex::EstimatedTextLength(std::int32_t block) const {
  return WordIndexTextLengthGroups::Average(TextLengthGroups, BlockCount, block);
}

std::optional<WordBlockHead> OdtRandomAccessIndex::HeadOf(std::int32_t block) const {
  return WordBlockHead::Of(ContinuationBlocks, ContinuationHeads, block);
}

bool OdtRandomAccessIndex::HasContinuationIn(std::int32_t first, std::int32_t last) const {
  return WordBlockHead::AnyIn(ContinuationBlocks, first, last);
}

std::optional<std::string> OdtRandomAccessIndex::BackgroundOf(std::int32_t block) const {
  return OdtBodyBlockScanner::BackgroundOf(BackgroundBlocks, BackgroundColors, block);
}

// The position of the first note in the given block or a later one, or the number of notes if
// there is none. For notes in blocks 2, 2 and 5, block 2 gives 0, block 3 gives 2 and block 6
// gives 3. Needs NoteReferences sorted by block.
std::int32_t OdtRandomAccessIndex::LowerBound(std::int32_t block) const {
  const auto it = std::ranges::lower_bound(NoteReferences, block, {}, &OdtNoteReference::BlockIndex);
  return static_cast<std::int32_t>(it - NoteReferences.begin());
}

// Hooks itself into the scanner's callbacks. It must exist before the first chunk is fed, or the
// anchor at block 0 is missed. The callbacks hold this object's address, so it must not be moved,
// and it must live as long as the scanner is fed. Build reads the scanner too.
OdtIndexAnchorRecorder::OdtIndexAnchorRecorder(OdtBodyBlockScanner& scanner) : scanner_(scanner) {
  scanner_.BlockStarting = [this](std::int32_t block, std::int64_t offset) { OnBlockStarting(block, offset); };
  // A key looked up before anchor i + 1 is taken is needed by the states up to anchor i (none before anchor 0).
  scanner_.MutableNumbering().KeyLookedUp = [this](const std::string& key) {
    needed_until_.insert_or_assign(key, static_cast<std::int32_t>(anchors_.size()) - 1);
  };
}

// Takes an anchor at block 0 and then at the first block that starts at least kSpacing bytes after
// the last anchor, so a block longer than the spacing just makes the gap wider. A repeated call
// for the block of the last anchor is ignored, which keeps anchor blocks distinct.
void OdtIndexAnchorRecorder::OnBlockStarting(std::int32_t block, std::int64_t offset) {
  if (block != 0 && offset < next_offset_) return;
  if (!anchors_.empty() && anchors_.back().Block == block) return;
  const auto anchor = static_cast<std::int32_t>(anchors_.size());
  // Counters that are open at this point belong to the state here even if no lookup follows, so
  // they are marked as needed up to this anchor.
  for (const std::string& key : scanner_.Numbering().OpenCounterKeys()) needed_until_.insert_or_assign(key, anchor);
  // Exported after the early returns, because Build replays the deltas one after another and needs
  // each one kept with its anchor.
  anchors_.push_back({scanner_.ExportScanStateDelta(), offset, block});
  next_offset_ = offset + kSpacing;
}

// Turns the recorded deltas into stored anchors, each a whole state or a change. It runs after the
// scan because how long a key is needed is known only then. Members are left as they were: the
// replay works on local maps.
std::vector<WordIndexSpanAnchor> OdtIndexAnchorRecorder::Build(std::int32_t block_count) const {
  // The recorded deltas only add and overwrite, against states that hold every list seen. Replayed in order, each
  // key enters the stored state with its first change and leaves it after the last anchor that needs it.
  const auto needed_until = [&](const std::string& key) {
    const auto found = needed_until_.find(key);
    return found == needed_until_.end() ? -1 : found->second;
  };
  // Rough stored sizes of a list entry and a counter set beside its key: when to store a keyframe.
  constexpr std::int64_t kListBytes = 8, kCounterBytes = 41;
  OdtListNumbering::ListMap lists;
  OdtListNumbering::CounterMap counters;
  std::int64_t state_bytes = 0, changes_since_keyframe = 0;
  // leaving[i] holds the keys whose last needed anchor is i. They are dropped from the state at
  // anchor i + 1.
  std::vector<std::vector<std::string>> leaving(anchors_.size());
  std::vector<WordIndexSpanAnchor> anchors;
  for (std::size_t i = 0; i < anchors_.size(); ++i) {
    const Taken& taken = anchors_[i];
    // Anchors at or past the final block count belong to blocks that the index does not keep.
    if (taken.Block >= block_count) break;
    const auto index = static_cast<std::int32_t>(i);
    const auto [frames, list] = OdtBodyBlockScanner::SplitScanState(taken.Delta);
    OdtListNumbering::Parsed delta = OdtListNumbering::Parse(list);
    std::vector<std::string> dropped;
    if (i > 0) {
      for (const std::string& key : leaving[i - 1]) {
        const auto list_entry = lists.find(key);
        const auto counter = counters.find(key);
        // A key that entered both as a list and as a counter set is in leaving twice. The first
        // pass removes both, and the second finds nothing and must not report the key as dropped
        // again.
        if (list_entry == lists.end() && counter == counters.end()) continue;
        if (list_entry != lists.end()) {
          state_bytes -= kListBytes + static_cast<std::int64_t>(key.size());
          lists.erase(list_entry);
        }
        if (counter != counters.end()) {
          state_bytes -= kCounterBytes + static_cast<std::int64_t>(key.size());
          counters.erase(counter);
        }
        dropped.push_back(key);
      }
    }
    OdtListNumbering::ListMap changed_lists;
    OdtListNumbering::CounterMap changed_counters;
    const auto enter = [&](const std::string& key, std::int64_t bytes) {
      const std::int32_t until = needed_until(key);
      // A key needed up to the last anchor has no later anchor to leave at. With 5 anchors, a key
      // needed until 3 is dropped at 4, and one needed until 4 stays.
      if (static_cast<std::size_t>(until) + 1 < leaving.size()) leaving[static_cast<std::size_t>(until)].push_back(key);
      state_bytes += bytes + static_cast<std::int64_t>(key.size());
    };
    for (auto& [id, entry] : delta.Lists) {
      // Skips a change that no state from here on needs: a list needed until anchor 4 is left out
      // of the delta at anchor 5.
      if (needed_until(id) < index) continue;
      // insert_or_assign reports true for a new key alone, so an overwritten one is neither
      // counted nor scheduled to leave a second time. The entry is copied here because the next
      // line moves it away.
      if (lists.insert_or_assign(id, entry).second) enter(id, kListBytes);
      changed_lists.emplace(id, std::move(entry));
    }
    for (const auto& [key, values] : delta.CounterValues) {
      if (needed_until(key) < index) continue;
      if (counters.insert_or_assign(key, values).second) enter(key, kCounterBytes);
      changed_counters.emplace(key, values);
    }
    std::vector<std::uint8_t> change =
        OdtListNumbering::AssembleChange(delta.Prefix, changed_lists, changed_counters, dropped);
    // Counted before the choice below, so the size of this change takes part in deciding whether
    // it is stored as a change at all.
    changes_since_keyframe += static_cast<std::int64_t>(change.size());

    WordIndexSpanAnchor anchor;
    anchor.FirstBlock = taken.Block;
    anchor.Position = taken.Offset;
    const bool first = taken.Block == 0;
    // Wraps around for block 0, where it is not used.
    const auto before = static_cast<std::size_t>(taken.Block - 1);
    anchor.PreviousBlockPosition = first ? -1 : scanner_.BlockStarts[before];
    anchor.PreviousBlockKind = first ? WordDocumentBlockKind::Other : scanner_.BlockKinds[before];
    // Stores a whole state once the changes since the last one add up to its estimated size, which
    // limits how much AnchorState has to replay. With a state of about 500 bytes and changes of
    // 200, the sums are 200, 400 and 600, so the third becomes a keyframe. An empty state is
    // stored whole each time, as its estimate is 0.
    if (i == 0 || changes_since_keyframe >= state_bytes) {
      anchor.ListStateDelta = Stored(frames, kWholeState, OdtListNumbering::Assemble(delta.Prefix, lists, counters));
      changes_since_keyframe = 0;
    } else {
      anchor.ListStateDelta = Stored(frames, kStateChange, change);
    }
    anchors.push_back(std::move(anchor));
  }
  return anchors;
}

// Inflates the content entry once and uses each chunk for several ends: the scanner finds blocks,
// the cursor collects checkpoints and copy, if given, receives the inflated bytes. Cancellation is
// checked before each chunk and leaves by exception, with no index returned.
std::unique_ptr<OdtRandomAccessIndex> OdtRandomAccessIndexBuilder::BuildFromPackage(
    ISeekableReadStream& package, OdtStyleCascade& cascade, std::int64_t source_length, std::int64_t source_ticks,
    const WordDocumentIndexProgressReceiver& progress, std::int64_t checkpoint_spacing,
    std::vector<std::uint8_t>* copy, std::stop_token cancel, std::int32_t max_blocks) {
  const ZipEntryLocation entry = OdtPackage::LocateContentEntry(package);
  OdtBodyBlockScanner scanner(cascade);
  scanner.MaxBlocks = max_blocks;
  OdtIndexAnchorRecorder recorder(scanner);
  DocxEntryInflationCursor cursor(package, entry, checkpoint_spacing);
  for (;;) {
    base::ThrowIfCancelled(cancel);
    const std::size_t count = cursor.ReadNextChunk();
    if (count == 0) break;
    const auto chunk = cursor.Buffer().first(count);
    scanner.Feed(chunk);
    if (copy != nullptr) copy->insert(copy->end(), chunk.begin(), chunk.end());
    if (progress) progress({cursor.TotalRead(), entry.UncompressedSize, scanner.BlockCount()});
    // Tested after the chunk has been copied and reported, so both include the chunk in which the
    // limit was reached.
    if (scanner.BlockLimitReached) {
      cursor.Stop();
      break;
    }
  }
  std::vector<DeflateCheckpoint> checkpoints;
  // The cursor may have no checkpoints to give, in which case the list stays empty.
  if (cursor.Checkpoints()) checkpoints = *cursor.Checkpoints();
  return Finish(scanner, recorder, cascade, source_length, source_ticks, false, entry, std::move(checkpoints));
}

// Does the same for a single XML file, read directly from its start. There is nothing to inflate,
// so the index gets neither a content entry nor checkpoints, and block positions are offsets in
// the file itself.
std::unique_ptr<OdtRandomAccessIndex> OdtRandomAccessIndexBuilder::BuildFromFlat(
    ISeekableReadStream& flat, OdtStyleCascade& cascade, std::int64_t source_length, std::int64_t source_ticks,
    const WordDocumentIndexProgressReceiver& progress, std::stop_token cancel, std::int32_t max_blocks) {
  OdtBodyBlockScanner scanner(cascade);
  scanner.MaxBlocks = max_blocks;
  OdtIndexAnchorRecorder recorder(scanner);
  flat.SetPosition(0);
  std::vector<std::uint8_t> buffer(kFlatChunk);
  std::int64_t read = 0;
  for (;;) {
    base::ThrowIfCancelled(cancel);
    // Two separate sources can cancel the work, the token passed in and the current request, so
    // both are asked before each chunk.
    base::RequestCancellation::ThrowIfCancelled();
    const std::size_t count = flat.Read(buffer);
    if (count == 0) break;
    scanner.Feed(std::span<const std::uint8_t>(buffer).first(count));
    read += static_cast<std::int64_t>(count);
    if (progress) progress({read, flat.Length(), scanner.BlockCount()});
    if (scanner.BlockLimitReached) break;
  }
  return Finish(scanner, recorder, cascade, source_length, source_ticks, true, std::nullopt, {});
}

// Makes the index from a finished scan. Headings, notes, bookmarks and drawing blocks are moved
// out of the scanner, so it should not be used for another index. The block starts and kinds that
// the recorder reads are not moved.
std::unique_ptr<OdtRandomAccessIndex> OdtRandomAccessIndexBuilder::Finish(
    OdtBodyBlockScanner& scanner, const OdtIndexAnchorRecorder& recorder, const OdtStyleCascade& cascade,
    std::int64_t source_length, std::int64_t source_ticks, bool flat, std::optional<ZipEntryLocation> content_entry,
    std::vector<DeflateCheckpoint> checkpoints) {
  // An incomplete body is accepted if the scanner can keep its complete blocks. This has to run
  // before the block count and body end are read, as they describe the blocks that were kept.
  if (!scanner.BodyComplete && !scanner.KeepCompleteBlocks())
    throw base::InvalidDataError("OpenDocument: no complete office:text body.");
  const std::int32_t block_count = scanner.BlockCount();
  const std::int64_t body_end = block_count > 0 ? scanner.BlockEnds.back() : 0;
  auto index = std::make_unique<OdtRandomAccessIndex>(
      source_length, source_ticks, flat, std::move(content_entry), std::move(checkpoints), scanner.RootOpenTag,
      cascade.SectionsForRendering(), scanner.Numbering().UsedListStyles(), block_count, body_end,
      recorder.Build(block_count), WordIndexTextLengthGroups::Totals(scanner.BlockTextLengths),
      std::move(scanner.Headings), std::move(scanner.NoteReferences));
  index->PageRightToLeft = cascade.PageSetup.DefaultRightToLeft;
  for (const auto& section : scanner.SectionStarts) {
    index->SectionStartBlocks.push_back(section.FirstBlock);
    index->SectionTextWidths.push_back(section.TextWidth);
    // Shifted up by one so that -1, the unknown column of the page setup, becomes 0 and fits an
    // unsigned varint: 1134 is kept as 1135. Code that reads SectionColumnLefts has to take the
    // one off again.
    index->SectionColumnLefts.push_back(OdtWrappingAdd(section.ColumnLeft, 1));
  }
  index->Bookmarks = WordDocumentBookmarkTable(std::move(scanner.BookmarkNames), std::move(scanner.BookmarkBlocks));
  index->DrawingBlocks = std::move(scanner.DrawingBlocks);
  index->ContinuationBlocks = scanner.ContinuationBlocks;
  index->ContinuationHeads = scanner.ContinuationHeads;
  index->BackgroundBlocks = scanner.BackgroundBlocks;
  index->BackgroundColors = scanner.BackgroundColors;
  // Without drawings there are no shapes to connect and the table is complete at once. Otherwise
  // it stays unset, and WriteSections refuses to run until it has been filled in from
  // DrawingBlocks.
  if (index->DrawingBlocks.empty()) index->ConnectedShapes = OdtConnectedShapeTable::Empty();
  return index;
}

}  // namespace orv::viewer
