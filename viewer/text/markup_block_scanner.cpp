/*
 * Splits a stream of document bytes into blocks and keeps, for each held block, its start offset,
 * text length, id of the open-element stack and whether a cut began it; headings are gathered on
 * the way. Feed passes chunks to ProcessUnit, a state machine over text, tags, comments and raw
 * text, with shortcuts for runs of plain bytes. Finished tags change the element stack through
 * StartTag and EndTag, while line ends and block elements lead to StartBlockAt. Chunks must arrive
 * in file order, because half-read tags, a CR or an odd byte carry over, and Finish settles what
 * is left. ExportSpanState and ResumeSpan let a second scanner go on from the middle, using the
 * stack table of the first pass.
 */
#include "viewer/text/markup_block_scanner.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "base/html_entities.h"
#include "base/utf.h"
#include "viewer/text/torat_emet_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::viewer {
namespace {

constexpr std::uint32_t kLf = 0x0A;
constexpr std::uint32_t kCr = 0x0D;

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool IsAsciiLetter(std::uint32_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

// Code pages whose characters may take two bytes. For these the scanner tracks whether the next
// byte is a trail byte, so that a long line is not cut between the two.
bool IsDoubleBytePage(std::int32_t code_page) {
  switch (code_page) {
    case 932: case 936: case 949: case 950: case 51949:
      return true;
    default:
      return false;
  }
}

bool IsDocumentElement(std::string_view name) { return In(name, {"html", "head", "body"}); }

bool IsBlockElement(std::string_view name) {
  return In(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "table", "div", "ul", "ol", "li", "dl", "dt", "dd",
                   "blockquote", "pre", "hr", "center", "address"});
}

// The block elements except li, dt and dd, which ImpliedEndTags adds to the test itself because
// they also close their own kind.
bool IsParagraphCloser(std::string_view name) {
  return In(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "dl", "table", "pre", "blockquote",
                   "hr", "center", "address"});
}

// The sum is taken in 64 bits and clamped, so the length of a huge block stays at the 32-bit
// maximum instead of turning negative.
void AddSaturated(std::int32_t& value, std::int64_t units) {
  value = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(value) + units, std::numeric_limits<std::int32_t>::max()));
}

// The first '<', LF or CR (and space when asked) among the bytes, or count when there is none.
std::size_t FindSpecial(const std::uint8_t* p, std::size_t count, bool space) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // Without the space the fourth comparison repeats '<', which changes nothing in the result and
  // spares a second loop.
  const __m128i sp = _mm_set1_epi8(space ? ' ' : '<');
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, sp)));
    const int mask = _mm_movemask_epi8(hit);
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: a mask of
    // binary 11000 gives i + 3.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  // Takes the last bytes, fewer than sixteen, or the whole range when SSE2 is not there.
  for (; i < count; ++i) {
    const std::uint8_t b = p[i];
    if (b == '<' || b == '\n' || b == '\r' || (space && b == ' ')) return i;
  }
  return count;
}

}  // namespace

MarkupBlockScanner::MarkupBlockScanner(MarkupScanMode mode, int unit_width, bool big_endian, TextEncoding encoding,
                                       const ToratEmetHead* head, std::int64_t stack_text_limit)
    : markup_(mode == MarkupScanMode::Markup),
      unit_width_(unit_width),
      big_endian_(big_endian),
      encoding_(encoding),
      utf8_(unit_width == 1 && encoding.CodePage() == 65001),
      double_byte_(unit_width == 1 && IsDoubleBytePage(encoding.CodePage())),
      shift_jis_(encoding.CodePage() == 932),
      stacks_(std::make_shared<MarkupStackTable>(stack_text_limit)) {
  if (unit_width != 1 && unit_width != 2) throw base::ArgumentOutOfRangeError("unit_width", "1 or 2");
  // Plain text has no body tag to wait for, so its blocks may begin at once; markup waits until
  // StartTag sees "body".
  in_body_ = !markup_;
  // The Torat Emet rules (marks, labels, notes, head lines) need one-byte plain text with a head.
  // In the other modes a head contributes its line-joining setting and nothing more.
  if (!markup_ && unit_width == 1 && head != nullptr) {
    torat_emet_ = true;
    body_start_ = head->BodyStart;
    notes_ = head->Notes;
    // LineEnd walks the notes with a cursor that moves forward and does not look back, which needs
    // them in order of their start.
    std::sort(notes_.begin(), notes_.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
    join_lines_ = !head->IsNewLinesAsIs();
    // When this is false, level-4 marks are kept apart in level4_headings_ until Finish can tell
    // whether they count.
    level4_are_headings_ = head->KeyValues->empty() || head->Number("LastLevelIndex", 0) > 0;
  } else if (head != nullptr) {
    join_lines_ = !head->IsNewLinesAsIs();
  }
}

// Switches to the table filled by an index pass. From here on a stack missing from that table is
// an error and not a new entry. The cached id belongs to the old table, so the stack is marked
// changed to force a fresh lookup.
void MarkupBlockScanner::UseIndexStacks(std::shared_ptr<MarkupStackTable> stacks) {
  stacks_ = std::move(stacks);
  refuse_unknown_stacks_ = true;
  stack_changed_ = true;
}

// Builds a scanner that stands where ExportSpanState was called, with the same element stack,
// block and flags. The state is checked before use, since its ids become indexes into the table
// and its lengths cut up a string. The restored block becomes the one block held, under its old
// number.
std::unique_ptr<MarkupBlockScanner> MarkupBlockScanner::ResumeSpan(MarkupScanMode mode, int unit_width,
                                                                   bool big_endian, TextEncoding encoding,
                                                                   std::shared_ptr<MarkupStackTable> stacks,
                                                                   const MarkupScanState& state,
                                                                   const ToratEmetHead* head) {
  auto scanner = std::make_unique<MarkupBlockScanner>(mode, unit_width, big_endian, encoding, head);
  const auto count = static_cast<std::int64_t>(stacks->Strings().size());
  if (state.LiveStackId < 0 || state.LiveStackId >= count || state.BlockStackId < 0 || state.BlockStackId >= count) {
    throw base::InvalidDataError("Markup index: anchor stack out of range.");
  }
  const auto damaged = [] { return base::InvalidDataError("Markup index: anchor stack damaged."); };
  if (state.TagLengths.size() > static_cast<std::size_t>(kMaxStackDepth) || state.UnpushedDepth < 0 ||
      state.TableDepth < 0 || state.Block < 0 || state.BlockStart < 0 || state.BlockTextLength < 0) {
    throw damaged();
  }
  // The table holds a stack as the tags' texts joined without separators; TagLengths says where
  // each ends, in UTF-16 units. "<p><b>" with lengths 3 and 3 gives back "<p>" and "<b>".
  const std::u16string live = base::Utf8ToUtf16(stacks->Strings()[static_cast<std::size_t>(state.LiveStackId)]);
  std::size_t at = 0;
  for (const std::int32_t length : state.TagLengths) {
    // The subtraction cannot wrap, because the check on earlier rounds has kept the position at or
    // below the string's size.
    if (length < 2 || static_cast<std::size_t>(length) > live.size() - at) throw damaged();
    const std::u16string_view piece = std::u16string_view(live).substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    scanner->stack_.push_back({ParseTag(piece).Name, base::Utf16ToUtf8(piece), length});
  }
  // Text left over means that the lengths belong to another stack.
  if (at != live.size()) throw damaged();
  scanner->stacks_ = std::move(stacks);
  scanner->refuse_unknown_stacks_ = true;
  scanner->stack_id_ = state.LiveStackId;
  // The id already matches the stack just rebuilt, so no lookup is due until a tag changes it.
  scanner->stack_changed_ = false;
  scanner->unpushed_depth_ = state.UnpushedDepth;
  scanner->table_depth_ = state.TableDepth;
  scanner->first_held_block_ = state.Block;
  scanner->starts_.push_back(state.BlockStart);
  scanner->lengths_.push_back(state.BlockTextLength);
  scanner->stack_ids_.push_back(state.BlockStackId);
  scanner->cuts_.push_back(state.IsCutBlock ? 1 : 0);
  scanner->block_start_ = state.BlockStart;
  scanner->block_has_content_ = state.BlockHasContent;
  scanner->trail_next_ = state.IsDoubleByteTrailNext;
  scanner->is_after_heading_ = state.IsAfterHeading;
  scanner->is_heading_line_ = state.IsHeadingLine;
  scanner->in_body_ = true;
  if (scanner->torat_emet_) {
    // An empty block in the body stands at its line's start, where a mark may still follow; a
    // block with text is past that point.
    if (state.BlockTextLength == 0 && state.BlockStart >= scanner->body_start_) scanner->prefix_ = Prefix::Armed;
    // Notes that end at or before the block's start are behind the scan, so the cursor is moved
    // past them.
    while (scanner->note_cursor_ < scanner->notes_.size() &&
           scanner->notes_[scanner->note_cursor_].End <= state.BlockStart) {
      ++scanner->note_cursor_;
    }
  }
  return scanner;
}

void MarkupBlockScanner::StartBlock(std::int64_t offset) { StartBlockAt(offset); }

// The offset is the file position of the first byte passed. After a stop, further input is dropped
// without an error.
void MarkupBlockScanner::Feed(std::span<const std::uint8_t> bytes, std::int64_t offset) {
  if (bytes.empty() || stopped_) return;
  if (unit_width_ == 1) {
    FeedUnits8(bytes.data(), bytes.size(), offset);
  } else {
    FeedUnits16(bytes.data(), bytes.size(), offset);
  }
}

// EmptyLines and TextRun are shortcuts that swallow several bytes at once; both return 0 when the
// next byte needs the full rules. ProcessUnit then takes a single byte, so the loop moves on in
// either case.
void MarkupBlockScanner::FeedUnits8(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  std::size_t i = 0;
  while (i < count && !stopped_) {
    if (state_ == TagState::Text && (pending_cr_ || CanTakeRun())) {
      if (const std::size_t ends = EmptyLines(bytes + i, count - i, offset + static_cast<std::int64_t>(i))) {
        i += ends;
        continue;
      }
    }
    if (CanTakeRun()) {
      const std::size_t run = TextRun(bytes + i, count - i, offset + static_cast<std::int64_t>(i));
      if (run > 0) {
        AddBulkText(bytes + i, run);
        i += run;
        continue;
      }
    }
    ProcessUnit(bytes[i], offset + static_cast<std::int64_t>(i));
    ++i;
  }
}

void MarkupBlockScanner::FeedUnits16(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  const auto unit_of = [this](std::uint8_t first, std::uint8_t second) -> std::uint32_t {
    return big_endian_ ? (static_cast<std::uint32_t>(first) << 8) | second
                       : (static_cast<std::uint32_t>(second) << 8) | first;
  };
  std::size_t i = 0;
  // A chunk may end in the middle of a unit. Three bytes at offset 10 give a unit at 10 and leave
  // the byte at 12 waiting; the first byte of the next chunk completes it, and the unit keeps
  // offset 12. Feed has turned away empty input, so bytes[0] exists.
  if (odd_byte_ >= 0) {
    const auto first = static_cast<std::uint8_t>(odd_byte_);
    odd_byte_ = -1;
    ProcessUnit(unit_of(first, bytes[0]), odd_offset_);
    i = 1;
  }
  for (; i + 1 < count && !stopped_; i += 2) {
    ProcessUnit(unit_of(bytes[i], bytes[i + 1]), offset + static_cast<std::int64_t>(i));
  }
  if (i < count && !stopped_) {
    odd_byte_ = bytes[i];
    odd_offset_ = offset + static_cast<std::int64_t>(i);
  }
}

// Counts the leading bytes that may be added as text without passing through ProcessUnit. Zero
// means that the first byte must go there.
std::size_t MarkupBlockScanner::TextRun(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) const {
  // Before the body nothing but a tag can matter, so the run reaches to the next '<' whatever lies
  // between.
  if (markup_ && !in_body_) {
    const void* lt = std::memchr(bytes, '<', count);
    return lt != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lt) - bytes) : count;
  }
  const std::int64_t into = offset - block_start_;
  if (into < kSpaceCutDistance) {
    // A web archive's rescan is not fed the pieces of its pass: there no run goes past the mark where cuts begin,
    // so that its cuts depend on the text alone.
    const std::size_t n = markup_ ? std::min<std::size_t>(count, static_cast<std::size_t>(kSpaceCutDistance - into))
                                  : count;
    return FindSpecial(bytes, n, false);
  }
  // Past the mark every unit is subject to the long-line rules; a run is taken only where none of them can act:
  // no space (which would cut), and short of the unit that reaches the hard cut and ends a character.
  const std::int64_t hard = kHardCutDistance - 1 - into;  // bytes before the unit whose end reaches the cut
  std::size_t limit = count;
  // The byte whose end reaches the hard cut, and those after it, go to ProcessUnit, where
  // EndsCharacter and CutsBefore choose the exact place.
  if (hard <= 0) return 0;
  limit = std::min<std::size_t>(count, static_cast<std::size_t>(hard));
  return FindSpecial(bytes, limit, true);
}

// Swallows a run of CR and LF in an empty block. Byte by byte, each line end would move the same
// block forward, so it is enough to move it once, to the last line end known to be complete.
// Returns 0 when the shortcut does not apply.
std::size_t MarkupBlockScanner::EmptyLines(const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
  // Only where each of these line ends would reuse the empty block it ends (LineEnd), as byte by byte.
  if (markup_ || torat_emet_ || block_has_content_ || starts_.empty() || heading_block_ >= 0 || label_ != Label::None ||
      !(join_lines_ || is_after_heading_) || (bytes[0] != kCr && bytes[0] != kLf) ||
      offset - block_start_ >= kHardCutDistance) {
    return 0;
  }
  std::size_t n = 1;
  while (n < count && (bytes[n] == kCr || bytes[n] == kLf)) ++n;
  // A last CR waits for the byte after it; every byte before it, and a CR pending before them, ends a line there
  // or before.
  const bool last_cr = bytes[n - 1] == kCr;
  // For LF CR, n is 2 and ended is 1: the block moves past the LF, and the CR stays in it as one
  // unit of text, pending. For CR LF CR LF, n and ended are both 4.
  const std::size_t ended = last_cr ? n - 1 : n;
  // With a lone CR and another CR pending before it, ended is 0 and the block starts at this CR,
  // which is where the earlier line ended.
  if (ended > 0 || pending_cr_) {
    const std::int64_t at = offset + static_cast<std::int64_t>(ended);
    starts_.back() = at;
    lengths_.back() = 0;
    stack_ids_.back() = CurrentStackId();
    cuts_.back() = 0;
    block_start_ = at;
  }
  if (last_cr) AddSaturated(lengths_.back(), 1);
  pending_cr_ = last_cr;
  // Neither CR nor LF lies in a lead-byte range, so no trail byte is awaited after them.
  trail_next_ = false;
  return n;
}

// Does for a run what AddTextUnit does for one unit, apart from the mark prefix. The two must
// agree, or a block's length and flags would depend on how the input was chunked.
void MarkupBlockScanner::AddBulkText(const std::uint8_t* bytes, std::size_t count) {
  if (starts_.empty()) return;
  AddSaturated(lengths_.back(), static_cast<std::int64_t>(count));
  if (!block_has_content_) {
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] > 0x20) {
        block_has_content_ = true;
        break;
      }
    }
  }
  // Heading text past the limit is dropped here; the block's own length has already counted it.
  if (heading_block_ >= 0 && heading_bytes_.size() < static_cast<std::size_t>(kMaxHeadingBytes)) {
    const std::size_t room = static_cast<std::size_t>(kMaxHeadingBytes) - heading_bytes_.size();
    heading_bytes_.append(reinterpret_cast<const char*>(bytes), std::min(room, count));
  }
  // Kept exact through runs too, so that a long line is never cut inside a double-byte character.
  if (double_byte_) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[i];
      // A byte in the lead range counts as a lead only when no trail is awaited. In Shift-JIS 0x83
      // 0x83 is one character: the first byte sets the flag and the second clears it.
      trail_next_ = !trail_next_ && (shift_jis_ ? (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)
                                                : (b >= 0x81 && b <= 0xFE));
    }
  }
}

// Tells whether a cut may be placed right after this unit. For double-byte text it reads the flag
// that AddTextUnit has just updated, so it must be called after it. In UTF-16 a high surrogate
// does not end a character.
bool MarkupBlockScanner::EndsCharacter(std::uint32_t unit) const {
  if (unit_width_ == 2) return unit < 0xD800 || unit > 0xDBFF;
  if (double_byte_) return !trail_next_;
  // UTF-8 is cut before the byte that begins the next character instead (CutsBefore): a byte alone does not
  // tell whether it ends one.
  return !utf8_;
}

bool MarkupBlockScanner::CutsBefore(std::uint32_t unit, std::int64_t offset) const {
  const std::int64_t into = offset - block_start_;
  // A four-byte character that begins one byte before the hard cut has its other bytes at
  // distances +0, +1 and +2, and these stay with it. A continuation byte at +3 can no longer
  // belong to it and is cut before.
  if (!utf8_ || into < kHardCutDistance) return false;
  // Any byte that is no continuation byte begins a character, whatever its width (soft hyphens and zero-width
  // spaces have none); a character is at most four bytes, so a longer run of continuation bytes is no character.
  return (unit & 0xC0) != 0x80 || into >= kHardCutDistance + 3;
}

// Writes a unit back in the file's own byte order, so that encoding_ can decode the collected
// bytes later and the size of a tag buffer equals the tag's length in the file.
void MarkupBlockScanner::AppendUnitBytes(std::string& to, std::uint32_t unit) const {
  if (unit_width_ == 1) {
    to.push_back(static_cast<char>(unit));
  } else if (big_endian_) {
    to.push_back(static_cast<char>(unit >> 8));
    to.push_back(static_cast<char>(unit & 0xFF));
  } else {
    to.push_back(static_cast<char>(unit & 0xFF));
    to.push_back(static_cast<char>(unit >> 8));
  }
}

void MarkupBlockScanner::BufferUnit(std::uint32_t unit) { AppendUnitBytes(tag_buffer_, unit); }

void MarkupBlockScanner::AddTextUnit(std::uint32_t unit, std::int64_t) {
  // Must come first, and for text that goes into no block as well: EndsCharacter relies on the
  // flag after this call.
  if (double_byte_) {
    trail_next_ = !trail_next_ && (shift_jis_ ? (unit >= 0x81 && unit <= 0x9F) || (unit >= 0xE0 && unit <= 0xFC)
                                              : (unit >= 0x81 && unit <= 0xFE));
  }
  if (!starts_.empty()) AddSaturated(lengths_.back(), 1);
  // Control characters and spaces do not count as content, so a line of nothing else is still
  // treated as empty.
  if (unit > 0x20) block_has_content_ = true;
  if (prefix_ != Prefix::Off) {
    MarkUnit(unit);
    // A mark and the space that confirms it return here and so stay out of the heading's text,
    // though the block's length counts them. A byte that proves to be ordinary text falls through.
    if (prefix_ != Prefix::Off || mark_level_ != 0) return;
  }
  if (heading_block_ >= 0 && heading_bytes_.size() < static_cast<std::size_t>(kMaxHeadingBytes)) {
    AppendUnitBytes(heading_bytes_, unit);
  }
}

// A line's first byte under the armed prefix: a mark waits for its space; the space makes the line a heading or a
// label. Leaves mark_level_ 0 when the byte stays text.
void MarkupBlockScanner::MarkUnit(std::uint32_t unit) {
  if (prefix_ == Prefix::Armed) {
    // Bytes from 0x80 up are not looked up, since alone they are no character in a multi-byte
    // encoding.
    mark_level_ = unit < 0x80 ? ToratEmetFormat::LevelOfMark(static_cast<char16_t>(unit)) : 0;
    prefix_ = mark_level_ != 0 ? Prefix::WaitSpace : Prefix::Off;
    return;
  }
  prefix_ = Prefix::Off;
  if (unit != ' ') {
    mark_level_ = 0;
    return;
  }
  // Level -1 makes the line a label and a positive level makes it a heading. The heading flag
  // stays set until StartBlockAt turns it into is_after_heading_ for the next block.
  if (mark_level_ == -1) {
    label_ = Label::Open;
  } else if (mark_level_ > 0) {
    OpenHeading(mark_level_, true);
    is_heading_line_ = true;
  }
}

void MarkupBlockScanner::OpenHeading(std::int32_t level, bool from_mark) {
  // A heading already open wins; a heading tag inside it does not replace its level or its text.
  if (heading_block_ >= 0) return;
  heading_level_ = level;
  heading_block_ = std::max(CurrentBlock(), 0);
  heading_from_mark_ = from_mark;
  heading_bytes_.clear();
}

// Decides what follows a label line: whether the next line goes on in the label's block or starts
// its own. Returns true when the unit is used up here, and false when ProcessUnit must still
// handle it.
bool MarkupBlockScanner::LabelUnit(std::uint32_t unit, std::int64_t offset) {
  if (pending_mark_ >= 0) {
    const auto mark = static_cast<std::uint32_t>(pending_mark_);
    const std::int64_t mark_offset = pending_mark_offset_;
    // Cleared before the mark is replayed, and label_ is None by then in both branches, so the
    // nested ProcessUnit does not come back here. If a space follows, the new block arms the
    // prefix, the mark is recognised there, and the space in hand then makes it a heading or a
    // label.
    pending_mark_ = -1;
    if (unit == ' ') {
      StartBlockAt(mark_offset);
    } else {
      label_ = Label::None;  // the line goes on in the label's block
    }
    ProcessUnit(mark, mark_offset);
    return false;
  }
  const bool is_mark = unit < 0x80 && ToratEmetFormat::LevelOfMark(static_cast<char16_t>(unit)) != 0;
  // Line ends are kept as they are. A blank line after the label gets its own block at the
  // remembered start, a mark has to wait for its next unit, and other text continues the label's
  // block.
  if (label_ == Label::Ended) {
    if (unit == kCr || unit == kLf) {
      StartBlockAt(pending_block_start_);
      return false;
    }
    if (is_mark) {
      pending_mark_ = static_cast<std::int32_t>(unit);
      pending_mark_offset_ = offset;
      return true;
    }
    label_ = Label::None;
    return false;
  }
  // Joining: line ends do not end the label's block.
  if (unit == kCr || unit == kLf) {
    if (!starts_.empty()) AddSaturated(lengths_.back(), 1);
    at_line_start_ = true;
    return true;
  }
  if (at_line_start_ && is_mark) {
    pending_mark_ = static_cast<std::int32_t>(unit);
    pending_mark_offset_ = offset;
    return true;
  }
  // Blanks do not settle the matter, but a mark after them no longer stands at the start of the
  // line.
  if (unit == ' ' || unit == '\t') {
    at_line_start_ = false;
    if (!starts_.empty()) AddSaturated(lengths_.back(), 1);
    return true;
  }
  label_ = Label::None;
  return false;
}

// In a Torat Emet text, tags that are not inline neither enter the element stack nor open or close
// headings.
bool MarkupBlockScanner::IsLocalElement(std::string_view name) const {
  return !torat_emet_ || ToratEmetFormat::IsInlineTag(name);
}

// Handles one unit at its file offset. The order of the checks matters: a pending CR is settled
// first, because its line end may set skip_to_ over this very unit; then come skipped notes, then
// labels, then the state machine.
void MarkupBlockScanner::ProcessUnit(std::uint32_t unit, std::int64_t offset) {
  const int w = unit_width_;
  if (pending_cr_) {
    pending_cr_ = false;
    // For CR at 10 and LF at 11, both count in the old block and the next one starts at 12. If
    // another unit stands at 11, the line ends at 11 and that unit is read as part of the next.
    if (unit == kLf) {
      AddTextUnit(unit, offset);
      LineEnd(offset + w);
      return;
    }
    LineEnd(offset);
  }
  if (skip_to_ > 0) {
    if (offset < skip_to_) {
      // Units inside a note are dropped. With skip_to_ at 20 and one-byte units, the byte at 19
      // clears the mark and the byte at 20 is read as usual.
      if (offset + w >= skip_to_) skip_to_ = 0;
      return;
    }
    skip_to_ = 0;
  }
  if ((label_ >= Label::Ended || pending_mark_ >= 0) && state_ == TagState::Text && LabelUnit(unit, offset)) return;
  switch (state_) {
    case TagState::Text:
      if (unit == '<' && (!torat_emet_ || offset >= body_start_)) {
        // A long run of markup is cut too: before the tag that would carry its block past the hard cut.
        if ((!markup_ || in_body_) && offset - block_start_ >= kHardCutDistance) StartBlockAt(offset, true);
        // A mark counts at the very start of a line, so a tag standing there rules it out.
        prefix_ = Prefix::Off;
        state_ = TagState::TagOpen;
        tag_buffer_.clear();
        // The '<' and what follows are not yet counted as text; AbandonTag adds them if no tag
        // comes of it.
        BufferUnit(unit);
        tag_start_ = offset;
        return;
      }
      if (CutsBefore(unit, offset) && (!markup_ || in_body_)) StartBlockAt(offset, true);
      AddTextUnit(unit, offset);
      if (markup_) {
        // Line ends are text; a run of text that long is cut as a line is (before the body nothing is a block).
        if (in_body_ && ((unit == ' ' && offset - block_start_ >= kSpaceCutDistance) ||
                         (offset + w - block_start_ >= kHardCutDistance && EndsCharacter(unit)))) {
          StartBlockAt(offset + w, true);
        }
        return;
      }
      // The line end is tested before the cuts, so that a long line which ends here is not also
      // recorded as cut.
      if (unit == kLf) {
        LineEnd(offset + w);
      } else if (unit == kCr) {
        pending_cr_ = true;
      } else if ((unit == ' ' && offset - block_start_ >= kSpaceCutDistance) ||
                 (offset + w - block_start_ >= kHardCutDistance && EndsCharacter(unit))) {
        StartBlockAt(offset + w, true);  // a cut, not a line end
      }
      return;
    case TagState::TagOpen:
    case TagState::EndTagOpen:
      if (IsAsciiLetter(unit)) {
        state_ = TagState::InTag;
        BufferUnit(unit);
        in_quotes_ = false;
        last_nonblank_ = unit;
        return;
      }
      // After "</" the same characters are no opening, so the sequence falls to AbandonTag.
      if (state_ == TagState::TagOpen && (unit == '/' || unit == '!' || unit == '?')) {
        BufferUnit(unit);
        comment_units_ = 0;
        state_ = unit == '/' ? TagState::EndTagOpen : unit == '!' ? TagState::Declaration : TagState::BogusComment;
        return;
      }
      // Text such as "a < b" comes here: the '<' becomes text and the present unit is read again
      // in the Text state.
      AbandonTag();
      ProcessUnit(unit, offset);
      return;
    case TagState::InTag:
      // Bounds the buffer when a '<' in ordinary text happens to be followed by a letter and no
      // '>' comes.
      if (TagUnits() >= kMaxTagUnits) {
        AbandonTag();
        ProcessUnit(unit, offset);
        return;
      }
      BufferUnit(unit);
      if (!in_quotes_) {
        // A quote opens a value when the last visible character was '='. So the '>' within
        // title="x>y" does not end the tag, while a stray apostrophe elsewhere does not hide the
        // real end.
        if ((unit == '"' || unit == '\'') && last_nonblank_ == '=') {
          in_quotes_ = true;
          quote_ = unit;
        } else if (unit == '>') {
          CompleteTag();
          return;
        }
      } else if (unit == quote_) {
        in_quotes_ = false;
      }
      if (unit > 0x20) last_nonblank_ = unit;
      return;
    case TagState::Declaration:
      if (unit == '-') {
        state_ = TagState::CommentStart;
      } else if (unit == '>') {
        state_ = TagState::Text;
        tag_buffer_.clear();
      } else {
        state_ = TagState::BogusComment;
      }
      return;
    case TagState::CommentStart:
      if (unit == '-') {
        state_ = TagState::Comment;
        comment_units_ = 0;
        dashes_ = 0;
        // The opening dashes are not carried into dashes_; two more in a row are needed before '>'
        // closes the comment.
        tag_buffer_.clear();
      } else if (unit == '>') {
        state_ = TagState::Text;
        tag_buffer_.clear();
      } else {
        state_ = TagState::BogusComment;
      }
      return;
    case TagState::Comment:
      if (unit == '>' && dashes_ >= 2) {
        state_ = TagState::Text;
        // A comment closed properly counts as content, so its block is not reused as an empty
        // line.
        block_has_content_ = true;
        return;
      }
      // Counts dashes in a row, so "--->" closes a comment just as "-->" does.
      dashes_ = unit == '-' ? dashes_ + 1 : 0;
      if (++comment_units_ > kMaxCommentUnits) state_ = TagState::Text;  // a runaway comment is given up
      return;
    case TagState::BogusComment:
      if (unit == '>' || ++comment_units_ > kMaxCommentUnits) {
        state_ = TagState::Text;
        tag_buffer_.clear();
      }
      return;
    case TagState::RawText:
      RawTextUnit(unit, offset);
      return;
  }
}

// Turns a failed tag back into text by sending its units through ProcessUnit at their old offsets,
// so that line ends and cuts within it still take effect.
void MarkupBlockScanner::AbandonTag() {
  // Taken out of the member first, because the replay may meet another '<' and begin filling
  // tag_buffer_ again.
  const std::string buffered = std::move(tag_buffer_);
  tag_buffer_.clear();
  const std::int64_t start = tag_start_;
  state_ = TagState::Text;
  if (!starts_.empty()) AddSaturated(lengths_.back(), 1);  // the "<"
  block_has_content_ = true;
  const std::size_t w = static_cast<std::size_t>(unit_width_);
  // Starts after the '<', which is counted above; replaying it would open the same tag again
  // without end.
  for (std::size_t i = w; i + w <= buffered.size(); i += w) {
    const auto b0 = static_cast<std::uint8_t>(buffered[i]);
    std::uint32_t unit = b0;
    if (w == 2) {
      const auto b1 = static_cast<std::uint8_t>(buffered[i + 1]);
      unit = big_endian_ ? (static_cast<std::uint32_t>(b0) << 8) | b1 : (static_cast<std::uint32_t>(b1) << 8) | b0;
    }
    ProcessUnit(unit, start + static_cast<std::int64_t>(i));
  }
}

void MarkupBlockScanner::CompleteTag() {
  // Set before the tag is handled, since StartTag may change the state to RawText.
  state_ = TagState::Text;
  const std::string text = encoding_.DecodeToUtf8(tag_buffer_);
  // Measured on the undecoded bytes, because StartTag adds it to a file offset to place the first
  // block right after the body tag.
  tag_byte_length_ = static_cast<std::int64_t>(tag_buffer_.size());
  tag_buffer_.clear();
  const MarkupTag tag = ParseTag(std::string_view(text));
  if (tag.Name.empty()) return;
  if (tag.IsEndTag) {
    EndTag(tag);
  } else {
    StartTag(tag, text);
  }
}

void MarkupBlockScanner::StartTag(const MarkupTag& tag, const std::string& text) {
  const std::string& name = tag.Name;
  // Ahead of the body no blocks or stack entries are made. Raw-text elements are still followed,
  // so that "<body>" written inside a script is not taken for the real one, and the contents of
  // style elements are collected.
  if (markup_ && !in_body_) {
    if (name == "body") {
      in_body_ = true;
      StartBlockAt(tag_start_ + tag_byte_length_);
    } else if (IsRawTextElement(name) && !tag.IsSelfClosing) {
      state_ = TagState::RawText;
      raw_name_ = name;
      raw_match_ = 0;
      collect_style_ = name == "style";
    }
    return;
  }
  const bool block = markup_ && IsBlockElement(name);
  if (block) {
    // A block element starts a block when the current one has content and no table is open. In
    // "<div><p>text" the p adds no block, and a whole table stays in one.
    if (table_depth_ == 0 && block_has_content_) {
      // Must come before StartBlockAt, which records the stack: in "<p>one<p>two" the second block
      // must not inherit the first p.
      ImpliedEndTags(name);
      StartBlockAt(tag_start_);
    }
    if (name == "table") ++table_depth_;
  } else {
    block_has_content_ = true;
  }
  if (!IsLocalElement(name) || IsDocumentElement(name)) return;
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !tag.IsSelfClosing) {
    OpenHeading(name[1] - '0', false);
  }
  if (IsVoidElement(name) || tag.IsSelfClosing) return;
  // Also reached by tags that started no block, such as a td within a table; after the call above
  // it finds nothing more to close.
  ImpliedEndTags(name);
  if (stack_.size() < static_cast<std::size_t>(kMaxStackDepth)) {
    // Counted in UTF-16 units because ResumeSpan cuts the joined stack text by these lengths.
    const auto units = static_cast<std::int32_t>(base::Utf8ToUtf16(text).size());
    stack_.push_back({name, text, units});
    stack_changed_ = true;
  } else {
    // Elements past the depth limit are merely counted, so that their end tags do not pop elements
    // further out.
    ++unpushed_depth_;
  }
  if (IsRawTextElement(name)) {
    state_ = TagState::RawText;
    raw_name_ = name;
    raw_match_ = 0;
  }
}

// Closes elements whose end tag HTML lets an author omit. In "<ul><li>a<li>b" the second li closes
// the first, but an li in a nested list stops at the inner ul and leaves the outer item open.
void MarkupBlockScanner::ImpliedEndTags(const std::string& name) {
  if (name == "li") {
    CloseWithin({"li"}, {"ul", "ol", "table", "td", "th"});
  } else if (name == "dt" || name == "dd") {
    CloseWithin({"dt", "dd"}, {"dl", "table", "td", "th"});
  } else if (name == "td" || name == "th") {
    CloseWithin({"td", "th"}, {"tr", "table"});
  } else if (name == "tr") {
    CloseWithin({"tr"}, {"table", "tbody", "thead", "tfoot"});
  } else if (name == "option" && !stack_.empty() && stack_.back().Name == "option") {
    PopTo(stack_.size() - 1);
  }
  if (IsParagraphCloser(name) || name == "li" || name == "dt" || name == "dd") {
    CloseWithin({"p"}, {"table", "td", "th", "caption", "button", "object", "applet", "marquee", "template"});
  }
}

void MarkupBlockScanner::EndTag(const MarkupTag& tag) {
  const std::string& name = tag.Name;
  if (markup_) {
    if (!in_body_) return;
    // The text ends where this tag begins; Feed ignores what comes after.
    if (name == "body" || name == "html") {
      stopped_ = true;
      stop_offset_ = tag_start_;
      return;
    }
    // Stray end tags do not take the depth below zero, which would let a later table be split.
    if (name == "table") table_depth_ = std::max(table_depth_ - 1, 0);
  }
  block_has_content_ = true;
  if (!IsLocalElement(name)) return;
  // A heading opened by a tag needs an end tag of the same level; one opened by a mark ends with
  // its line.
  if (heading_block_ >= 0 && !heading_from_mark_ && name.size() == 2 && name[0] == 'h' && name[1] == '0' + heading_level_) FinishHeading();
  // While elements beyond the limit are open, an end tag is charged to them without comparing
  // names.
  if (unpushed_depth_ > 0) {
    --unpushed_depth_;
    return;
  }
  // Also drops what was left open inside: in "<b><i>x</b>" both go. An end tag without a match on
  // the stack changes nothing.
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].Name == name) {
      PopTo(i);
      return;
    }
  }
}

// Searches outwards from the innermost element and stops at the first one in scope, so nothing
// beyond that boundary is closed. A match takes the elements inside it along.
void MarkupBlockScanner::CloseWithin(std::initializer_list<std::string_view> names,
                                     std::initializer_list<std::string_view> scope) {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (In(stack_[i].Name, names)) {
      PopTo(i);
      return;
    }
    if (In(stack_[i].Name, scope)) return;
  }
}

void MarkupBlockScanner::PopTo(std::size_t index) {
  stack_.resize(index);
  stack_changed_ = true;
}

// Looks for the raw element's own end tag, ignoring case. raw_match_ is 1 after '<', 2 after "</",
// and one more for each matched letter of the name, so "</style" reaches 7. Other input resets it.
void MarkupBlockScanner::RawTextUnit(std::uint32_t unit, std::int64_t offset) {
  const std::uint32_t lower = unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit;
  const std::size_t style_before = style_bytes_.size();
  if (collect_style_ && style_before < kMaxStyleBytes) AppendUnitBytes(style_bytes_, unit);
  if (lower == '<') {
    raw_match_ = 1;
    raw_lt_offset_ = offset;
    // The size before the '<' was appended, so that the characters of the end tag can be taken off
    // the style text again.
    style_match_start_ = style_before;
    return;
  }
  if (raw_match_ == 1 && lower == '/') {
    raw_match_ = 2;
    return;
  }
  const auto matched = static_cast<std::size_t>(std::max(raw_match_ - 2, 0));
  if (raw_match_ >= 2 && matched < raw_name_.size() && lower == static_cast<std::uint8_t>(raw_name_[matched])) {
    if (++raw_match_ - 2 == static_cast<std::int32_t>(raw_name_.size())) {
      // The end tag's opening: it completes as an ordinary tag.
      if (collect_style_) {
        style_bytes_.resize(std::min(style_match_start_, style_bytes_.size()));
        collect_style_ = false;
      }
      // The buffer is rebuilt as if the tag had been read normally, and the InTag state reads on
      // to its '>'.
      tag_buffer_.clear();
      BufferUnit('<');
      BufferUnit('/');
      for (const char c : raw_name_) BufferUnit(static_cast<std::uint8_t>(c));
      tag_start_ = raw_lt_offset_;
      state_ = TagState::InTag;
      in_quotes_ = false;
      // Some character other than '=', so that a quote coming next is not taken for an attribute
      // value.
      last_nonblank_ = 'a';
      raw_match_ = 0;
    }
    return;
  }
  raw_match_ = 0;
  // In markup the contents of scripts and the like add nothing to a block's length. In plain text
  // these units are counted, and line ends still divide blocks.
  if (markup_) return;
  if (!starts_.empty()) AddSaturated(lengths_.back(), 1);
  if (unit == kLf) {
    LineEnd(offset + unit_width_);
  } else if (unit == kCr) {
    pending_cr_ = true;
  }
}

// Called with the offset at which the next line begins. It starts a block there, moves the current
// empty block there, or leaves the decision to LabelUnit after a label.
void MarkupBlockScanner::LineEnd(std::int64_t offset) {
  if (!notes_.empty()) {
    // Note lines are cut out of the text: the next block starts after them.
    while (note_cursor_ < notes_.size() && notes_[note_cursor_].End <= offset) ++note_cursor_;
    // Adjacent notes are passed together: at offset 100, notes 100 to 140 and 140 to 170 move the
    // start to 170, and the units before that are skipped.
    while (note_cursor_ < notes_.size() && notes_[note_cursor_].Start == offset) {
      offset = notes_[note_cursor_].End;
      skip_to_ = offset;
      ++note_cursor_;
    }
  }
  if (label_ == Label::Open) {
    pending_block_start_ = offset;
    // No block is started yet. The remembered offset is used if LabelUnit finds that the following
    // line is blank.
    label_ = join_lines_ ? Label::Joining : Label::Ended;
    at_line_start_ = true;
    return;
  }
  // Covers lines before the body and the first line end that leaves them; the head's block is not
  // moved as an empty line would be.
  const bool head_area = torat_emet_ && (offset < body_start_ || (!starts_.empty() && starts_.back() < body_start_));
  if ((join_lines_ || is_after_heading_) && !block_has_content_ && !starts_.empty() && !head_area &&
      label_ == Label::None) {
    // A line without content: its block is reused for the next line.
    starts_.back() = offset;
    lengths_.back() = 0;
    stack_ids_.back() = CurrentStackId();
    cuts_.back() = 0;
    block_start_ = offset;
    if (torat_emet_) prefix_ = Prefix::Armed;
    return;
  }
  StartBlockAt(offset);
}

// Closes what belonged to the previous block and opens the next one. A call may leave the blocks
// as they are: inside the Torat Emet head, at the start of the current block, or at the block
// limit.
void MarkupBlockScanner::StartBlockAt(std::int64_t offset, bool by_cut) {
  label_ = Label::None;
  // The whole head shares the first block, however many lines it has.
  if (torat_emet_ && offset < body_start_ && !starts_.empty()) return;
  const bool heading_line = is_heading_line_;
  is_heading_line_ = false;
  // In plain text a heading opened by a tag stays open across line ends until its end tag or
  // Finish.
  if (heading_block_ >= 0 && (markup_ || heading_from_mark_)) FinishHeading();
  // Two causes may ask for a block at the same place, for instance a cut just before a block tag;
  // one is enough.
  if (!starts_.empty() && starts_.back() == offset) return;
  // Blocks given up through RemoveFirstBlocks still count towards the limit.
  if (first_held_block_ + HeldBlockCount() >= MaxBlocks) {
    // The text ends where this block would start.
    stopped_ = true;
    stop_offset_ = offset;
    return;
  }
  if (torat_emet_) {
    is_after_heading_ = heading_line;
    if (offset >= body_start_) prefix_ = Prefix::Armed;
    if (offset == body_start_ && !stack_.empty()) {
      stack_.clear();  // the head line's tags do not leak into the book
      unpushed_depth_ = 0;
      stack_changed_ = true;
    }
  }
  // Taken before the arrays grow: it may throw in a rescan, and the four arrays must keep the same
  // length.
  const std::int32_t id = CurrentStackId();
  starts_.push_back(offset);
  lengths_.push_back(0);
  stack_ids_.push_back(id);
  cuts_.push_back(by_cut ? 1 : 0);
  block_start_ = offset;
  block_has_content_ = false;
}

// Decodes the collected bytes, squeezes white space and stores the heading under the block where
// it opened. Entities are decoded first, so that a no-break space written as one is squeezed too.
// The heading is reset even when its text is empty or refused by the budget.
void MarkupBlockScanner::FinishHeading() {
  std::u16string text = base::HtmlEntities::Decode(std::u16string_view(encoding_.Decode(heading_bytes_)),
                                                   base::HtmlEntities::Context::Text);
  std::u16string collapsed;
  collapsed.reserve(text.size());
  bool space = false;
  for (const char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0) {
      space = true;
      continue;
    }
    // A space is written when the next visible character arrives, which leaves none at either end:
    // tab, "A", two spaces, "B", space gives "A B".
    if (space && !collapsed.empty()) collapsed.push_back(u' ');
    space = false;
    collapsed.push_back(c);
  }
  if (!collapsed.empty() && heading_budget_.Admit(collapsed.size())) {
    WordDocumentHeading h{heading_block_, heading_level_, base::Utf16ToUtf8(collapsed)};
    if (heading_level_ == 4 && heading_from_mark_ && !level4_are_headings_) {
      level4_headings_.push_back(std::move(h));
    } else {
      headings_.push_back(std::move(h));
    }
  }
  heading_from_mark_ = false;
  heading_level_ = 0;
  heading_block_ = -1;
  heading_bytes_.clear();
}

// The id is worked out again after a change to the stack and cached otherwise, so asking for it
// with each block is cheap. In a rescan an unknown stack throws, because the ids must be those of
// the index pass.
std::int32_t MarkupBlockScanner::CurrentStackId() {
  if (!stack_changed_) return stack_id_;
  stack_changed_ = false;
  std::string text;
  for (const OpenElement& e : stack_) text += e.TagText;
  if (refuse_unknown_stacks_) {
    const std::optional<std::int32_t> id = stacks_->Find(text);
    if (!id) {
      throw base::InvalidDataError(
          "Markup index: a span rescan met an element stack the index pass did not (the document changed?).");
    }
    stack_id_ = *id;
  } else {
    stack_id_ = stacks_->Intern(text);
  }
  return stack_id_;
}

// Settles what still waits for input, in the order in which it was read. The last step drops a
// block that starts at the end and so holds no text: after a final LF at offset 9 a block begins
// at 10, which is the end of a ten-byte file.
void MarkupBlockScanner::Finish(std::int64_t end_offset) {
  // A last lone CR ends its line, so that a file of CR line ends and nothing else has no block either.
  if (pending_cr_) {
    pending_cr_ = false;
    LineEnd(end_offset);
  }
  if (pending_mark_ >= 0) {
    const auto mark = static_cast<std::uint32_t>(pending_mark_);
    pending_mark_ = -1;
    // Without this the replayed mark would go back to LabelUnit and be held again.
    label_ = Label::None;
    ProcessUnit(mark, pending_mark_offset_);
  }
  label_ = Label::None;
  if (heading_block_ >= 0) FinishHeading();
  if (!level4_headings_.empty()) {
    // Level-4 marks count as headings in a book whose headings go no deeper than level 1.
    const bool deeper = std::any_of(headings_.begin(), headings_.end(), [](const auto& h) { return h.Level > 1; });
    if (!deeper) {
      headings_.insert(headings_.end(), level4_headings_.begin(), level4_headings_.end());
      // The stable sort puts the added headings in document order and keeps the existing order
      // within a block.
      std::stable_sort(headings_.begin(), headings_.end(),
                       [](const auto& a, const auto& b) { return a.BlockIndex < b.BlockIndex; });
    }
    level4_headings_.clear();
  }
  if (!starts_.empty() && starts_.back() >= end_offset) {
    starts_.pop_back();
    lengths_.pop_back();
    stack_ids_.pop_back();
    cuts_.pop_back();
  }
}

// Lets a caller release blocks it has dealt with. Block numbers remain valid because
// first_held_block_ grows by the same count. The last block has to stay, since the scan is still
// adding to it.
void MarkupBlockScanner::RemoveFirstBlocks(std::int32_t count) {
  if (count <= 0) return;
  if (count >= HeldBlockCount()) throw base::ArgumentOutOfRangeError("count", "the current block stays");
  starts_.erase(starts_.begin(), starts_.begin() + count);
  lengths_.erase(lengths_.begin(), lengths_.begin() + count);
  stack_ids_.erase(stack_ids_.begin(), stack_ids_.begin() + count);
  cuts_.erase(cuts_.begin(), cuts_.begin() + count);
  first_held_block_ += count;
}

// True where MarkupScanState can describe the scanner: not inside a tag, a comment or a split
// unit, and with no CR, mark, label or note waiting for more input.
bool MarkupBlockScanner::IsAtSpanPoint() {
  if (state_ != TagState::Text || pending_cr_ || odd_byte_ >= 0 || starts_.empty() || !in_body_ || stopped_ ||
      label_ != Label::None || pending_mark_ >= 0 || skip_to_ > 0 || prefix_ == Prefix::WaitSpace) {
    return false;
  }
  // A resumed scanner arms the mark prefix for an empty block at or past the body start.
  if (torat_emet_ && prefix_ == Prefix::Off && starts_.back() >= body_start_ && lengths_.back() == 0) return false;
  // A stack that got no id of its own past the stack table's bound cannot be rebuilt by a resumed scanner.
  return CurrentStackId() != 0 || stack_.empty();
}

// The counterpart of ResumeSpan; a field added to one must be handled in the other. BlockStackId
// is the stack at the block's start and LiveStackId the stack now, and the two differ once a tag
// has opened or closed within the block.
MarkupScanState MarkupBlockScanner::ExportSpanState() {
  if (!IsAtSpanPoint()) throw base::InvalidOperationError("not at a span point");
  MarkupScanState s;
  s.Block = CurrentBlock();
  s.BlockStart = starts_.back();
  s.BlockStackId = stack_ids_.back();
  s.BlockTextLength = lengths_.back();
  s.LiveStackId = CurrentStackId();
  // Outermost element first, the order in which CurrentStackId joins the texts.
  for (const OpenElement& e : stack_) s.TagLengths.push_back(e.Units);
  s.UnpushedDepth = unpushed_depth_;
  s.TableDepth = table_depth_;
  s.BlockHasContent = block_has_content_;
  s.IsDoubleByteTrailNext = trail_next_;
  s.IsAfterHeading = is_after_heading_;
  s.IsHeadingLine = is_heading_line_;
  s.IsCutBlock = cuts_.back() != 0;
  return s;
}

std::string MarkupBlockScanner::StyleText() const {
  return style_bytes_.empty() ? std::string() : encoding_.DecodeToUtf8(style_bytes_);
}

// Reads the name, in lower case, and the two flags; attributes are not looked at. Input of fewer
// than two units gives an empty name, which CompleteTag ignores.
MarkupTag MarkupBlockScanner::ParseTag(std::u16string_view tag) {
  MarkupTag t;
  if (tag.size() < 2) return t;
  std::size_t i = 1;
  if (tag[1] == u'/') {
    t.IsEndTag = true;
    i = 2;
  }
  // Looks at the unit before the closing '>': in "<br/>" that is index 3 of 5.
  t.IsSelfClosing = tag[tag.size() - 2] == u'/';
  while (i < tag.size()) {
    char32_t cp = tag[i];
    std::size_t width = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < tag.size() && tag[i + 1] >= 0xDC00 && tag[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: 0xD801 0xDC37 gives 0x10000 + 0x400 + 0x37 = 0x10437.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (tag[i + 1] - 0xDC00);
      width = 2;
    }
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') {
        t.Name.push_back(static_cast<char>(cp - 'A' + 'a'));
      } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == ':' || cp == '_') {
        t.Name.push_back(static_cast<char>(cp));
      } else {
        // The first character that cannot belong to a name, such as a blank, '/' or '>', ends it.
        break;
      }
    } else if (u_isalpha(static_cast<UChar32>(cp)) || u_isdigit(static_cast<UChar32>(cp))) {
      const UChar32 lower = u_tolower(static_cast<UChar32>(cp));
      std::u16string one;
      if (lower < 0x10000) {
        one.push_back(static_cast<char16_t>(lower));
      } else {
        // Splits the letter into a pair again: 0x10437 gives 0xD801 and 0xDC37.
        one.push_back(static_cast<char16_t>(0xD800 + ((lower - 0x10000) >> 10)));
        one.push_back(static_cast<char16_t>(0xDC00 + ((lower - 0x10000) & 0x3FF)));
      }
      t.Name += base::Utf16ToUtf8(one);
    } else {
      break;
    }
    i += width;
  }
  return t;
}

MarkupTag MarkupBlockScanner::ParseTag(std::string_view tag) {
  bool ascii = true;
  for (const char c : tag) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return ParseTag(std::u16string_view(base::Utf8ToUtf16(tag)));
  // ASCII bytes have the same values in UTF-16, so they are widened without a conversion.
  std::u16string units(tag.begin(), tag.end());
  return ParseTag(std::u16string_view(units));
}

// Elements whose contents are not read as tags; RawTextUnit passes over them until their own end
// tag.
bool MarkupBlockScanner::IsRawTextElement(std::string_view name) {
  return In(name, {"script", "style", "title", "textarea", "xmp"});
}

// Elements without an end tag. Pushing one would leave it on the stack until something further out
// is closed.
bool MarkupBlockScanner::IsVoidElement(std::string_view name) {
  return In(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                   "track", "wbr"});
}

}  // namespace orv::viewer
