/*
 * Turns an index into bytes and back, and decides whether a cached file still serves its source.
 * Write puts the header fields down plainly and packs most of the rest as varints and string lists
 * in blobs. Read takes the same sections in the same order, so the two must change together. The
 * decoding helpers bound a damaged count before it sizes a buffer, and Read then tests the
 * sections against BlockCount, TextEnd and one another. Save and TryLoad connect the pair to the
 * index cache.
 */
#include "viewer/text/markup_random_access_index.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/errors.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/encoding/markup_text_encoding.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Invalid(const std::string& what) {
  throw base::InvalidDataError("Text / web archive index: " + what);
}
[[noreturn]] void Truncated(const std::string& what) {
  throw base::EndOfDataError("Text / web archive index: " + what);
}

// Moves the sign into bit 0, so that small negative numbers stay short as varints: 0, -1, 1, -2
// become 0, 1, 2, 3.
std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// Undoes ZigZag: an odd number flips all bits of its half, so 3 gives 1 ^ -1 = -2.
std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void AppendSigned(Bytes& out, std::int64_t v) { IndexBinaryArrays::AppendVarint(out, ZigZag(v)); }

// For values that are not negative. A negative one turns into a huge unsigned number, which
// ReadInt32 refuses on the way back.
void AppendInt(Bytes& out, std::int64_t v) { IndexBinaryArrays::AppendVarint(out, static_cast<std::uint64_t>(v)); }

// A varint that must fit a non-negative int32, else the message.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t& at, const char* message) {
  const std::uint64_t v = IndexBinaryArrays::ReadVarint(bytes, at);
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) Invalid(message);
  return static_cast<std::int32_t>(v);
}

// Packs the count, then each string as its byte length and its bytes, so {"ab", ""} becomes 2, 2,
// 'a', 'b', 0 in a single blob. An empty list still writes its count of 0.
void WriteStringList(BinaryWriter& writer, const std::vector<std::string>& strings) {
  Bytes raw;
  AppendInt(raw, static_cast<std::int64_t>(strings.size()));
  for (const std::string& s : strings) {
    AppendInt(raw, static_cast<std::int64_t>(s.size()));
    raw.insert(raw.end(), s.begin(), s.end());
  }
  WordIndexDeflatedBlob::Write(writer, raw);
}

std::vector<std::string> ReadStringList(BinaryReader& reader) {
  const Bytes raw = WordIndexDeflatedBlob::Read(reader);
  std::size_t at = 0;
  const std::uint64_t count = raw.empty() ? 0 : IndexBinaryArrays::ReadVarint(raw, at);
  // Each string takes at least one byte for its length, so a count above the byte count is damage.
  // The test must stay before the reserve, or a damaged count would size the allocation.
  if (count > raw.size()) Invalid("strings damaged.");
  std::vector<std::string> strings;
  strings.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t length = IndexBinaryArrays::ReadVarint(raw, at);
    // Compared with the bytes left instead of added to the position, because a huge length would
    // wrap the sum and pass.
    if (length > raw.size() - at) Truncated("strings truncated.");
    strings.emplace_back(reinterpret_cast<const char*>(raw.data() + at), static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  return strings;
}

// Digits only, fitting int64; none otherwise.
std::optional<std::int64_t> ParseDecimal(const std::string& text) {
  // Eighteen digits stay below 10^18, which int64 holds, so the loop needs no overflow test. A
  // sign is refused as a non-digit, so a result is never negative.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Writes the anchor count, then each anchor as differences from the one before: scan positions 0,
// 500, 900 are stored as 0, 500, 400. DecodeAnchors reads the same fields in the same order and
// keeps the same running values, so a change here needs its counterpart there.
Bytes EncodeAnchors(const std::vector<MarkupSpanAnchor>& anchors) {
  Bytes raw;
  AppendInt(raw, static_cast<std::int64_t>(anchors.size()));
  std::int64_t previous_position = 0, previous_resume = 0;
  std::int32_t previous_block = 0;
  for (const MarkupSpanAnchor& a : anchors) {
    AppendSigned(raw, a.ScanPosition - previous_position);
    AppendSigned(raw, a.ScanResume - previous_resume);
    // Relative to this anchor's own ScanResume, not to the previous anchor: a resume of 900 with a
    // block resume of 860 stores 40. It is signed, so a block resume past the scan resume also
    // survives.
    AppendSigned(raw, a.ScanResume - a.BlockResume);
    if (!a.State) {
      raw.push_back(0);
    } else {
      const MarkupScanState& s = *a.State;
      // Bit 0 says that a state follows and the higher bits hold its flags: a state with content
      // on a heading line gives 1 + 2 + 16 = 19. Without a state a plain 0 ends the anchor's
      // record.
      raw.push_back(static_cast<std::uint8_t>(1 | (s.BlockHasContent ? 2 : 0) | (s.IsDoubleByteTrailNext ? 4 : 0) |
                                              (s.IsAfterHeading ? 8 : 0) | (s.IsHeadingLine ? 16 : 0) |
                                              (s.IsCutBlock ? 32 : 0)));
      // These two differences are unsigned. The block must not come before the previous anchor's
      // first block, nor BlockStart after ScanPosition, or the wrapped number is refused by
      // DecodeAnchors.
      AppendInt(raw, static_cast<std::int64_t>(s.Block) - previous_block);
      AppendInt(raw, a.ScanPosition - s.BlockStart);
      AppendInt(raw, s.BlockStackId);
      AppendInt(raw, s.BlockTextLength);
      AppendInt(raw, s.LiveStackId);
      AppendInt(raw, static_cast<std::int64_t>(s.TagLengths.size()));
      for (const std::int32_t length : s.TagLengths) AppendInt(raw, length);
      AppendInt(raw, s.UnpushedDepth);
      AppendInt(raw, s.TableDepth);
    }
    previous_position = a.ScanPosition;
    previous_resume = a.ScanResume;
    previous_block = a.FirstBlock();
  }
  return raw;
}

// Rebuilds the anchors by summing the differences. It refuses what cannot be represented or would
// size a buffer wrongly; the order of the anchors and their fit to the text are left to
// CheckAnchorOrder, which has to run on the result.
std::vector<MarkupSpanAnchor> DecodeAnchors(const Bytes& raw, std::int32_t block_count) {
  std::size_t at = 0;
  const std::uint64_t count = raw.empty() ? 0 : IndexBinaryArrays::ReadVarint(raw, at);
  // Blocks without anchors are refused, and so are anchors without blocks. An anchor takes several
  // bytes, so the byte count is a generous upper bound for the reserve below.
  if ((count == 0) != (block_count == 0) || count > raw.size()) Invalid("anchors do not match the blocks.");
  std::vector<MarkupSpanAnchor> anchors;
  anchors.reserve(static_cast<std::size_t>(count));
  std::uint64_t position = 0, resume = 0;  // unsigned, so that damaged deltas wrap instead of overflowing
  std::int64_t previous_block = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    MarkupSpanAnchor a;
    position += static_cast<std::uint64_t>(UnZigZag(IndexBinaryArrays::ReadVarint(raw, at)));
    resume += static_cast<std::uint64_t>(UnZigZag(IndexBinaryArrays::ReadVarint(raw, at)));
    const std::int64_t block_back = UnZigZag(IndexBinaryArrays::ReadVarint(raw, at));
    // The flags byte is taken straight from the vector, without a varint reader, so it needs its
    // own end test.
    if (at >= raw.size()) Truncated("anchors truncated.");
    const std::uint8_t flags = raw[at++];
    a.ScanPosition = static_cast<std::int64_t>(position);
    a.ScanResume = static_cast<std::int64_t>(resume);
    a.BlockResume = static_cast<std::int64_t>(resume - static_cast<std::uint64_t>(block_back));
    if ((flags & 1) != 0) {
      MarkupScanState s;
      const std::uint64_t block_delta = IndexBinaryArrays::ReadVarint(raw, at);
      const std::uint64_t back = IndexBinaryArrays::ReadVarint(raw, at);
      // The first test bounds the delta, so that the sum in the second cannot overflow int64. The
      // second keeps the narrowing to int32 exact.
      if (block_delta > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
          previous_block + static_cast<std::int64_t>(block_delta) > std::numeric_limits<std::int32_t>::max() ||
          back > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Invalid("anchors out of order.");
      }
      s.Block = static_cast<std::int32_t>(previous_block + static_cast<std::int64_t>(block_delta));
      // Position 100 and a distance of 30 give a block start of 70.
      s.BlockStart = static_cast<std::int64_t>(position - back);
      if (back > position) s.BlockStart = -1;  // before the stream: refused below
      s.BlockStackId = ReadInt32(raw, at, "anchor stack out of range.");
      s.BlockTextLength = ReadInt32(raw, at, "anchor stack damaged.");
      s.LiveStackId = ReadInt32(raw, at, "anchor stack out of range.");
      const std::uint64_t tags = IndexBinaryArrays::ReadVarint(raw, at);
      // A tag length takes at least one byte, so the bytes left bound the count before it reaches
      // the reserve.
      if (tags > raw.size() - at) Invalid("anchor stack damaged.");
      s.TagLengths.reserve(static_cast<std::size_t>(tags));
      for (std::uint64_t k = 0; k < tags; ++k) s.TagLengths.push_back(ReadInt32(raw, at, "anchor stack damaged."));
      s.UnpushedDepth = ReadInt32(raw, at, "anchor stack damaged.");
      s.TableDepth = ReadInt32(raw, at, "anchor stack damaged.");
      s.BlockHasContent = (flags & 2) != 0;
      s.IsDoubleByteTrailNext = (flags & 4) != 0;
      s.IsAfterHeading = (flags & 8) != 0;
      s.IsHeadingLine = (flags & 16) != 0;
      s.IsCutBlock = (flags & 32) != 0;
      a.State = std::move(s);
    }
    // Taken from the decoded anchor just as EncodeAnchors takes it, so the next block difference
    // starts from the same number.
    previous_block = a.FirstBlock();
    anchors.push_back(std::move(a));
  }
  return anchors;
}

// Enforces the order that AnchorIndexOf needs for its binary search: blocks and scan positions
// rise strictly from anchor to anchor, and positions stay within 0 and text_end.
void CheckAnchorOrder(const std::vector<MarkupSpanAnchor>& anchors, std::int32_t block_count, std::int64_t text_end) {
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const MarkupSpanAnchor& a = anchors[i];
    // The first anchor must have no state and all others must have one. This also makes anchors[i
    // - 1] below valid, since an anchor with a state has passed only when i is above 0.
    bool ok = (i == 0) == !a.State.has_value() && a.ScanPosition >= 0 && a.ScanPosition <= text_end;
    if (ok && a.State) {
      ok = a.State->Block < block_count && a.State->Block > anchors[i - 1].FirstBlock() && a.State->BlockStart >= 0 &&
           a.ScanPosition >= a.State->BlockStart;
    }
    if (ok && i > 0) ok = a.ScanPosition > anchors[i - 1].ScanPosition;
    if (!ok) Invalid("anchors out of order.");
  }
}

}  // namespace

// Finds the first anchor that begins after the block and steps back one. With first blocks 0, 40
// and 90, block 50 stops at index 2 and gives 1; block 40 also gives 1, since an equal first block
// is not "after".
std::int32_t MarkupRandomAccessIndex::AnchorIndexOf(std::int32_t block) const {
  const auto it = std::upper_bound(Anchors.begin(), Anchors.end(), block,
                                   [](std::int32_t b, const MarkupSpanAnchor& a) { return b < a.FirstBlock(); });
  return it == Anchors.begin() ? 0 : static_cast<std::int32_t>(it - Anchors.begin() - 1);
}

std::int32_t MarkupRandomAccessIndex::EstimatedTextLength(std::int32_t block) const {
  return WordIndexTextLengthGroups::Average(TextLengthGroups, BlockCount, block);
}

bool MarkupRandomAccessIndex::MatchesSource(const std::string& path) const {
  try {
    const std::optional<FileStamp> stamp = ReadFileStamp(path);
    return stamp && MatchesSource(stamp->Length, stamp->LastWriteUtcTicks);
  } catch (const base::IoError&) {
    return false;
  } catch (const base::AccessDeniedError&) {
    return false;
  }
}

// The table is made from StackStrings once and kept, so a later change of StackStrings would not
// reach it.
const std::shared_ptr<MarkupStackTable>& MarkupRandomAccessIndex::StackTable() const {
  if (!stack_table_) stack_table_ = std::make_shared<MarkupStackTable>(StackStrings);
  return stack_table_;
}

bool MarkupRandomAccessIndex::operator==(const MarkupRandomAccessIndex& o) const {
  return IsWebArchive == o.IsWebArchive && SourceLength == o.SourceLength && SourceTime == o.SourceTime &&
         CodePage == o.CodePage && EncodingDescription == o.EncodingDescription &&
         TransferEncoding == o.TransferEncoding && TextEnd == o.TextEnd && SourceEnd == o.SourceEnd &&
         IsRightToLeft == o.IsRightToLeft && TextStart == o.TextStart && FirstPieceEnd == o.FirstPieceEnd &&
         BlockCount == o.BlockCount && Stylesheet == o.Stylesheet && Anchors == o.Anchors &&
         TextLengthGroups == o.TextLengthGroups && StackStrings == o.StackStrings && Headings == o.Headings &&
         ToratEmet == o.ToratEmet;
}

void MarkupRandomAccessIndex::Write(BinaryWriter& writer, Sections* sections) const {
  std::int64_t mark = writer.Position();
  // Closes a section by measuring from the previous mark, so the reported sizes add up to the
  // bytes written since the start of Write. Without a sections list it neither flushes nor
  // measures.
  const auto section = [&](std::string name) {
    if (sections == nullptr) return;
    writer.Flush();
    sections->emplace_back(std::move(name), writer.Position() - mark);
    mark = writer.Position();
  };
  writer.WriteString(kMagic);
  writer.WriteInt32(kVersion);
  writer.WriteBool(IsWebArchive);
  writer.WriteInt64(SourceLength);
  writer.WriteInt64(SourceTime);
  writer.WriteInt32(CodePage);
  writer.WriteString(EncodingDescription);
  writer.WriteByte(TransferEncoding);
  writer.WriteInt64(TextEnd);
  writer.WriteInt64(SourceEnd);
  writer.WriteBool(IsRightToLeft);
  writer.WriteInt64(TextStart);
  writer.WriteInt64(FirstPieceEnd);
  writer.WriteInt32(BlockCount);
  section("header");

  // The style sheet goes out as a list of one string, even when it is empty; Read refuses any
  // other count.
  WriteStringList(writer, {Stylesheet});
  section("document CSS");

  WordIndexDeflatedBlob::Write(writer, EncodeAnchors(Anchors));
  section("anchors (" + std::to_string(Anchors.size()) + ", scanner snapshot)");

  // No count is stored with the groups: Read takes varints until the blob is used up and then lets
  // Validate compare them with BlockCount. A negative total would go out as a number above the
  // int32 range, which Read refuses.
  Bytes groups;
  for (const std::int32_t total : TextLengthGroups) AppendInt(groups, static_cast<std::uint32_t>(total));
  WordIndexDeflatedBlob::Write(writer, groups);
  section("text-length groups");

  WriteStringList(writer, StackStrings);
  section("element stacks (" + std::to_string(StackStrings.size()) + ")");

  // Headings are split into three parallel columns, which Read joins again by index, so each
  // heading must add one entry to all of them.
  std::vector<std::int32_t> blocks;
  Bytes levels;
  std::vector<std::string> texts;
  for (const WordDocumentHeading& h : Headings) {
    blocks.push_back(h.BlockIndex);
    levels.push_back(static_cast<std::uint8_t>(h.Level));
    texts.push_back(h.Text);
  }
  // Elias-Fano coding needs numbers that do not decrease, which holds as long as Headings stays in
  // block order.
  EliasFanoSequence(blocks).Write(writer);
  WordIndexDeflatedBlob::Write(writer, levels);
  WriteStringList(writer, texts);
  section("headings (" + std::to_string(Headings.size()) + ")");

  std::vector<std::string> head, notes;
  // The head is a flat list: the body start in decimal, then keys and values in turn. One pair
  // gives three strings, so a present head has an odd count, and an empty list means there is
  // none. KeyValues must not be null when ToratEmet is set.
  if (ToratEmet) {
    head.push_back(std::to_string(ToratEmet->BodyStart));
    for (const auto& [key, value] : *ToratEmet->KeyValues) {
      head.push_back(key);
      head.push_back(value);
    }
    // Three strings a note: start, end and text.
    for (const ToratEmetNote& n : ToratEmet->Notes) {
      notes.push_back(std::to_string(n.Start));
      notes.push_back(std::to_string(n.End));
      notes.push_back(n.Text);
    }
  }
  WriteStringList(writer, head);
  section("Torat Emet head (" + std::to_string(ToratEmet ? ToratEmet->KeyValues->size() : 0) + " keys)");
  WriteStringList(writer, notes);
  section("Torat Emet notes (" + std::to_string(ToratEmet ? ToratEmet->Notes.size() : 0) + ")");
}

// Takes the sections in the order Write put them down. Any failed check throws, so a caller never
// receives a partly filled index.
MarkupRandomAccessIndex MarkupRandomAccessIndex::Read(BinaryReader& reader) {
  const std::string_view magic(kMagic);
  const std::span<const std::uint8_t> data = reader.Data().subspan(static_cast<std::size_t>(reader.Position()));
  // The magic is compared on the raw bytes before any string is read, so that another kind of file
  // gets its own message. The first byte is the string's length, 8 here, so at least 9 bytes are
  // needed.
  if (data.size() < magic.size() + 1 || data[0] != magic.size() ||
      !std::equal(magic.begin(), magic.end(), data.begin() + 1)) {
    throw base::InvalidDataError("Not a text / web archive index.");
  }
  reader.ReadString();
  // There is no conversion between versions: any other number is refused, so a change of the
  // layout needs a new kVersion.
  if (reader.ReadInt32() != kVersion) Invalid("unsupported version.");
  MarkupRandomAccessIndex index;
  index.IsWebArchive = reader.ReadBoolean();
  index.SourceLength = reader.ReadInt64();
  index.SourceTime = reader.ReadInt64();
  index.CodePage = reader.ReadInt32();
  index.EncodingDescription = reader.ReadString();
  index.TransferEncoding = reader.ReadByte();
  index.TextEnd = reader.ReadInt64();
  index.SourceEnd = reader.ReadInt64();
  index.IsRightToLeft = reader.ReadBoolean();
  index.TextStart = reader.ReadInt64();
  index.FirstPieceEnd = reader.ReadInt64();
  index.BlockCount = reader.ReadInt32();
  // Both serve as upper bounds in the checks that follow, so they are tested first.
  if (index.BlockCount < 0 || index.TextEnd < 0) Invalid("negative size.");

  std::vector<std::string> css = ReadStringList(reader);
  if (css.size() != 1) Invalid("CSS damaged.");
  index.Stylesheet = std::move(css[0]);

  index.Anchors = DecodeAnchors(WordIndexDeflatedBlob::Read(reader), index.BlockCount);
  CheckAnchorOrder(index.Anchors, index.BlockCount, index.TextEnd);

  const Bytes groups = WordIndexDeflatedBlob::Read(reader);
  for (std::size_t at = 0; at < groups.size();) {
    const std::uint64_t total = IndexBinaryArrays::ReadVarint(groups, at);
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw base::InvalidDataError("Index: text-length groups do not match the blocks.");
    }
    index.TextLengthGroups.push_back(static_cast<std::int32_t>(total));
  }
  WordIndexTextLengthGroups::Validate(index.TextLengthGroups, index.BlockCount);

  index.StackStrings = ReadStringList(reader);
  // Entry 0 has to be the empty stack, so an index without any stack strings is refused as well.
  if (index.StackStrings.empty() || !index.StackStrings[0].empty()) Invalid("stacks damaged.");
  const auto stacks = static_cast<std::int64_t>(index.StackStrings.size());
  // Stack ids can be tested only now, because the anchors come before the stack strings in the
  // file. The upper bound is enough, since ReadInt32 has already refused values outside the
  // non-negative int32 range.
  for (const MarkupSpanAnchor& a : index.Anchors) {
    if (a.State && (a.State->BlockStackId >= stacks || a.State->LiveStackId >= stacks)) {
      Invalid("anchor stack out of range.");
    }
  }

  const std::vector<std::int32_t> blocks = EliasFanoSequence::Read(reader).ToArray();
  const Bytes levels = WordIndexDeflatedBlob::Read(reader);
  std::vector<std::string> texts = ReadStringList(reader);
  // The columns must have equal lengths before the loop indexes all three with one counter.
  if (blocks.size() != levels.size() || blocks.size() != texts.size()) Invalid("headings do not match.");
  index.Headings.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] >= index.BlockCount) Invalid("heading past the blocks.");
    index.Headings.push_back({blocks[i], levels[i], std::move(texts[i])});
  }

  std::vector<std::string> head = ReadStringList(reader);
  std::vector<std::string> notes = ReadStringList(reader);
  if (!head.empty()) {
    const std::optional<std::int64_t> body = ParseDecimal(head[0]);
    // An even count means a key without its value, and the body has to start before the end of the
    // text.
    if (head.size() % 2 == 0 || !body || *body >= index.TextEnd) Invalid("Torat Emet head damaged.");
    ToratEmetHead te;
    te.BodyStart = *body;
    auto settings = std::make_shared<ToratEmetHead::Settings>();
    for (std::size_t i = 1; i + 1 < head.size(); i += 2) settings->emplace_back(std::move(head[i]), std::move(head[i + 1]));
    te.KeyValues = std::move(settings);
    index.ToratEmet = std::move(te);
  }
  if (!notes.empty()) {
    // Notes need a head, because the first one is checked against its body start.
    if (!index.ToratEmet || notes.size() % 3 != 0) Invalid("Torat Emet notes damaged.");
    std::int64_t previous_end = index.ToratEmet->BodyStart;
    for (std::size_t i = 0; i < notes.size(); i += 3) {
      const std::optional<std::int64_t> start = ParseDecimal(notes[i]);
      const std::optional<std::int64_t> end = ParseDecimal(notes[i + 1]);
      // Notes must be non-empty, in order and without overlap, though they may touch. With a body
      // start of 100, notes 100 to 150 and 150 to 180 pass, while 140 to 180 as the second is
      // refused.
      if (!start || !end || *start < previous_end || *end <= *start || *end > index.TextEnd) {
        Invalid("Torat Emet notes damaged.");
      }
      index.ToratEmet->Notes.push_back({*start, *end, std::move(notes[i + 2])});
      previous_end = *end;
    }
  }
  return index;
}

bool MarkupRandomAccessIndex::Save(const std::string& index_path, const std::string& source_path) const {
  return WordDocumentIndexCache::Save(
      index_path, [this](BinaryWriter& writer) { Write(writer); }, source_path);
}

// The whole index is read and checked before its kind, source stamp and code page are compared. A
// mismatch gives none, just as the read failures caught below do.
std::optional<MarkupRandomAccessIndex> MarkupRandomAccessIndex::TryLoad(const std::string& index_path,
                                                                        const std::string& source_path,
                                                                        bool is_web_archive) {
  std::optional<BinaryReader> reader = IndexBinaryArrays::TryOpenInMemory(index_path);
  if (!reader) return std::nullopt;
  try {
    MarkupRandomAccessIndex index = Read(*reader);
    if (index.IsWebArchive != is_web_archive || !index.MatchesSource(source_path)) return std::nullopt;
    // A page this build cannot decode, or the scanner cannot read, makes the index useless here.
    if (!LookUpCodePage(index.CodePage) || !MarkupTextEncoding::IsScannable(index.CodePage)) return std::nullopt;
    // Reached only after every test above, so a refused index is not marked as used.
    return WordDocumentIndexCache::MarkUsed(index_path, std::optional<MarkupRandomAccessIndex>(std::move(index)));
  } catch (const base::IoError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::OverflowError&) {
  } catch (const base::ArgumentError&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

}  // namespace orv::viewer
