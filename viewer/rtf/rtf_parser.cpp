/*
 * Reads a byte range of an RTF stream and turns it into calls on an RtfSink, keeping a stack of
 * group states that braces push and pop. Parse separates text, control words and braces; Dispatch
 * acts on the words, while text waits in pending_ until FlushText decodes it, so it must be
 * flushed before the group state changes. A special destination is remembered by the depth at
 * which it opened, and Pop finishes it when that depth closes. Run starts a range, Continue goes
 * on after a pause, and RestoreSnapshot followed by Run resumes inside a document.
 */
#include "viewer/rtf/rtf_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/seekable_read_stream.h"
#include "viewer/encoding/table_code_page.h"
#include "viewer/rtf/rtf_code_pages.h"
#include "viewer/rtf/rtf_control_words.h"
#include "viewer/rtf/rtf_field_tracker.h"

namespace orv::viewer {
namespace {

using D = RtfDestination;
namespace F = RtfGroupFlags;

// Marks the bytes that end a run of plain text. Line ends are among them because a bare line end
// in RTF is layout of the file and not part of the text.
constexpr std::array<bool, 256> MakeTextStops() {
  std::array<bool, 256> t{};
  t['\\'] = t['{'] = t['}'] = t['\r'] = t['\n'] = true;
  return t;
}
constexpr std::array<bool, 256> kTextStops = MakeTextStops();

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Gives -1 for a byte that is no hex digit, and also for the -1 that PeekByte returns at the end
// of input, so callers need no separate test for the end.
int HexValue(int b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// How many more bytes the character that `b` continues or begins still needs, after `partial` were lacking: in a
// double-byte page a lead byte needs its trail byte, in UTF-8 a lead byte its continuation bytes; other pages
// have only whole characters.
std::uint8_t PartialAfter(std::uint16_t code_page, std::uint8_t partial, std::uint8_t b) {
  switch (code_page) {
    case 932:
      return partial == 0 && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 1 : 0;
    case 936: case 949: case 950:
      return partial == 0 && b >= 0x81 && b <= 0xFE ? 1 : 0;
    case 1361: case 10001: case 10002: case 10003: case 10008:
      return partial == 0 && TableCodePage::Find(code_page)->IsLeadByte(b) ? 1 : 0;
    case 65001:
      // The bytes E2 82 AC give 2, 1 and 0, so the character is whole after the third. A byte that
      // does not continue the sequence is judged as a new beginning.
      if (partial > 0 && b >= 0x80 && b <= 0xBF) return static_cast<std::uint8_t>(partial - 1);
      if (b >= 0xC2 && b <= 0xDF) return 1;
      if (b >= 0xE0 && b <= 0xEF) return 2;
      if (b >= 0xF0 && b <= 0xF4) return 3;
      return 0;
    default:
      return 0;
  }
}

// Must name the same pages as the cases of PartialAfter: for a page missing here the callers do
// not track split characters at all.
bool HasPartialCharacters(std::uint16_t code_page) {
  switch (code_page) {
    case 932: case 936: case 949: case 950: case 1361: case 10001: case 10002: case 10003: case 10008: case 65001:
      return true;
    default:
      return false;
  }
}

// The index of the first `\`, `{` or `}` in [data, data + size), or size.
std::size_t FindSkipByte(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  // Compares sixteen bytes at a time; the lowest set bit of the mask is the first match in the
  // block. The load needs no alignment, and the last bytes, fewer than sixteen, are left to the
  // plain loop below.
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open)), _mm_cmpeq_epi8(v, close));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < size; ++i)
    if (data[i] == '\\' || data[i] == '{' || data[i] == '}') return i;
  return size;
}

std::u16string_view TrimBlanks(std::u16string_view t) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// Of these bytes the group count stands before the group states and the other 30 after them, which
// is why RestoreSnapshot takes 4 off again to find the cells.
constexpr std::int32_t kSnapshotFixed = 4 + 16 + 1 + 4 + 1 + 4 + 4;  // 34: count, depths, row values, cell count
// Per cell: its boundary, its shading and its four borders (style, width, colour, space).
constexpr std::int32_t kSnapshotCell = 4 + 2 + 4 * 7;

// Writes the lowest byte first whatever the machine's own order, so 258 becomes 02 01 00 00;
// GetInt32 reads the same order back.
void PutInt32(std::uint8_t* at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
std::int32_t GetInt32(const std::uint8_t* at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

}  // namespace

RtfParser::RtfParser(RtfSink& sink, RtfDocumentTables& tables, bool collect_tables)
    : sink_(sink), tables_(tables), collect_tables_(collect_tables), header_(tables),
      buffer_(new std::uint8_t[kBufferSize]) {
  groups_.resize(32);
  pending_.reserve(4096);
}

// Reads from start up to but not including end. The group stack and the row are left as they are,
// so state set by RestoreSnapshot carries into the run. After a pause the pending text is kept,
// since Continue may still add to it.
void RtfParser::Run(ISeekableReadStream& stream, std::int64_t start, std::int64_t end) {
  stream_ = &stream;
  buffer_start_ = start;
  pos_ = count_ = 0;
  end_ = end;
  stop_requested_ = false;
  cut_requested_ = false;
  paused_ = false;
  Parse();
  if (!paused_) FlushText();
}

void RtfParser::Continue() {
  if (!paused_ || stream_ == nullptr) return;
  paused_ = false;
  Parse();
  if (!paused_) FlushText();
}

// Loads the next part of the range; the caller must have used up the buffer, because the start
// moves on by all of count_. Throughout, buffer_start_ + pos_ is the place in the file.
bool RtfParser::Fill() {
  // The check runs once per buffer and only raises a flag that Parse looks at between tokens, so a
  // control word that crosses the buffer's end is still read whole.
  if (pause_check_ != nullptr && pause_check_()) stop_requested_ = true;
  buffer_start_ += count_;
  pos_ = count_ = 0;
  if (stream_ == nullptr || end_ - buffer_start_ <= 0) return false;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kBufferSize, end_ - buffer_start_));
  stream_->SetPosition(buffer_start_);
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the part is full or
  // nothing more comes. A stream shorter than promised then pulls end_ back to what was really
  // there.
  while (got < n) {
    const std::size_t r = stream_->Read({buffer_.get() + got, n - got});
    if (r == 0) break;
    got += r;
  }
  count_ = static_cast<std::int32_t>(got);
  if (got < n) end_ = buffer_start_ + static_cast<std::int64_t>(got);
  return count_ > 0;
}

int RtfParser::ReadByte() {
  if (pos_ >= count_ && !Fill()) return -1;
  return buffer_[static_cast<std::size_t>(pos_++)];
}

// May refill the buffer, so a position or pointer taken into the old contents does not hold after
// the call.
int RtfParser::PeekByte() {
  if (pos_ >= count_ && !Fill()) return -1;
  return buffer_[static_cast<std::size_t>(pos_)];
}

void RtfParser::SkipBytes(std::int64_t n) {
  while (n > 0) {
    if (pos_ >= count_ && !Fill()) return;
    const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(n, count_ - pos_));
    pos_ += take;
    n -= take;
  }
}

void RtfParser::Parse() {
  bool document_closed = false;
  stopped_at_cut_ = false;
  while (!stop_requested_) {
    // A cut waits until no fallback bytes remain to be skipped and no ignorable mark is open,
    // because a snapshot stores neither and RestoreSnapshot clears both.
    if (cut_requested_ && pending_skip_ == 0 && !ignorable_) {
      cut_requested_ = false;
      stopped_at_cut_ = true;
      stop_requested_ = true;
      break;
    }
    if (pos_ >= count_ && !Fill()) break;
    const std::uint8_t b = buffer_[static_cast<std::size_t>(pos_)];
    if (b == '\n' || b == '\r') {
      ++pos_;
    } else if (b == '\\') {
      ++pos_;
      ReadControl();
    } else if (b == '{') {
      ++pos_;
      FlushText();
      // Measured before the push. A group that is too deep is still pushed, so that SkipGroup has
      // a state of its own to pop at the closing brace.
      const bool too_deep = depth_ >= kMaxInterpretedDepth;
      Push();
      if (too_deep) SkipGroup();
    } else if (b == '}') {
      ++pos_;
      FlushText();
      // A closing brace before the first group is ignored. Pop returns false when the outermost
      // group closes, which ends the document even if bytes follow.
      if (depth_ >= 0 && !Pop()) {
        document_closed = true;
        break;
      }
    } else {
      const std::int32_t start = pos_;
      while (pos_ < count_ && !kTextStops[buffer_[static_cast<std::size_t>(pos_)]]) ++pos_;
      // A long run is handed on after its first space kLongRunBytes past where the pending text began (a space is
      // no part of a double-byte character): the sink sees its text as it goes, and a stop can come between its
      // pieces. The places depend on the text alone, not on where the buffer was cut, so a parse started at a
      // block's start hands on the same pieces as the parse from the file's start.
      bool piece = false;
      // The file position where the run began, which may lie in an earlier buffer. The split can
      // then fall before this buffer's start, so the search below begins no earlier than the bytes
      // just scanned.
      const std::int64_t from = pending_count_ > 0 ? pending_start_ : buffer_start_ + start;
      const std::int64_t split = from + kLongRunBytes - buffer_start_;  // in the buffer
      if (split < pos_) {
        const std::int32_t first = static_cast<std::int32_t>(std::max<std::int64_t>(split, start));
        const auto found = std::find(buffer_.get() + first, buffer_.get() + pos_, std::uint8_t{' '});
        if (found != buffer_.get() + pos_) {
          // The space goes with the piece it ends, so the next piece begins with the character
          // after it.
          pos_ = static_cast<std::int32_t>(found - buffer_.get()) + 1;
          piece = true;
        }
      }
      // Text without spaces is handed on at its first whole character kHardRunBytes past where it began.
      if (depth_ >= 0) {
        const std::size_t cut = HardRunCut(buffer_.get() + start, static_cast<std::size_t>(pos_ - start));
        if (cut != std::string::npos) {
          pos_ = start + static_cast<std::int32_t>(cut);
          piece = true;
        }
        AddTextBytes(buffer_.get() + start, static_cast<std::size_t>(pos_ - start));
      }
      if (piece) FlushText();
    }
  }
  // A stop that arrives together with the end of the document is no pause. The request is then
  // cleared, or Continue would stop at once.
  if (stop_requested_ && !document_closed) paused_ = true;
  stop_requested_ = false;
}

// Reads what follows a backslash: a word with an optional signed number, a hex escape, or a single
// symbol. Letters beyond the longest known name are consumed but not stored, so they do not turn
// up as text.
void RtfParser::ReadControl() {
  int c = ReadByte();
  if (c < 0) return;
  if (IsLetter(c)) {
    std::size_t n = 0;
    name_[n++] = static_cast<char>(c);
    while (IsLetter(c = PeekByte())) {
      ++pos_;
      if (n < RtfControlWords::kMaxWordLength) name_[n++] = static_cast<char>(c);
    }
    bool negative = false;
    if (c == '-') {
      ++pos_;
      negative = true;
    }
    bool has_parameter = false;
    std::int64_t value = 0;
    while (IsDigit(c = PeekByte())) {
      ++pos_;
      has_parameter = true;
      // Growth stops once the value has reached the 32-bit maximum, so a long row of digits cannot
      // overflow 64 bits; the remaining digits are still consumed. The clamp below brings the
      // result into range.
      if (value < std::numeric_limits<std::int32_t>::max()) value = value * 10 + (c - '0');
    }
    // One space after a word is its delimiter; a second one is text.
    if (c == ' ') ++pos_;
    // The text so far belongs to the state before this word: in "a\b b" the first letter must
    // reach the sink before bold is set.
    FlushText();
    const std::string_view name(name_, n);
    const RtfWord word = RtfControlWords::Lookup(name);
    if (negative) value = -value;
    // Among the fallback characters after a Unicode character, a control word counts as one and
    // has no effect. The raw data of a binary word must still be passed over, or its bytes would
    // be read as RTF.
    if (pending_skip_ > 0) {
      --pending_skip_;
      if (word == RtfWord::Binary && value >= 1) SkipBytes(value);
      return;
    }
    const auto parameter = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    Dispatch(word, name, has_parameter, parameter);
    return;
  }
  if (c == '\'') {
    ReadHexRun(ReadByte());
    return;
  }
  ControlSymbol(c);
}

// Decodes a hex escape and gathers the ones directly behind it, so the two bytes of a double-byte
// character are decoded together. \'e9 gives 233; one hex digit followed by something else stands
// for its own value.
void RtfParser::ReadHexRun(int first) {
  if (first < 0) return;
  const int high = HexValue(first);
  int value = high;
  const int next = PeekByte();
  if (HexValue(next) >= 0) {
    ++pos_;
    value = high < 0 ? -1 : high * 16 + HexValue(next);
  }
  if (value < 0) return;
  if (pending_skip_ > 0) {
    --pending_skip_;
    return;
  }
  std::uint8_t run[256];
  std::size_t length = 0;
  run[length++] = static_cast<std::uint8_t>(value);
  const std::uint8_t* buf = buffer_.get();
  // Takes an escape only if its four bytes all lie in this buffer. One that crosses the end is
  // read later by ReadControl, and its byte joins the same pending text.
  while (length < sizeof run && pos_ + 4 <= count_ && buf[pos_] == '\\' && buf[pos_ + 1] == '\'' &&
         HexValue(buf[pos_ + 2]) >= 0 && HexValue(buf[pos_ + 3]) >= 0) {
    run[length++] = static_cast<std::uint8_t>(HexValue(buf[pos_ + 2]) * 16 + HexValue(buf[pos_ + 3]));
    pos_ += 4;
  }
  // Escaped text is handed on at the same places as plain text: the escapes after the cut are read again (they
  // all lie in this buffer).
  const std::size_t cut = HardRunCut(run, length);
  if (cut != std::string::npos && cut < length) {
    // An escape takes four bytes in the file: with 10 gathered and a cut at 7, reading goes back
    // 12 bytes. The cut is at least 1, so the escape that began the run is not read twice.
    pos_ -= static_cast<std::int32_t>(4 * (length - cut));
    length = cut;
  }
  AddTextBytes(run, length);
  if (cut != std::string::npos) FlushText();
}

// Tells how many of these bytes bring the pending text to kHardRunBytes at the end of a whole
// character. The result is npos when the length is not reached, when the bytes are not text, or
// when the last character is still incomplete; otherwise it is at least 1, so the caller moves
// forward.
std::size_t RtfParser::HardRunCut(const std::uint8_t* bytes, std::size_t length) const {
  if (depth_ < 0 || pending_skip_ > 0 || length == 0) return std::string::npos;
  const RtfGroupState& g = groups_[static_cast<std::size_t>(depth_)];
  if (!g.IsTextDestination()) return std::string::npos;
  // Pending text in another code page does not count, since AddTextBytes hands it on before it
  // adds these bytes.
  const bool continues = pending_count_ > 0 && pending_code_page_ == g.CodePage();
  const std::size_t held = continues ? pending_count_ : 0;
  if (held + length < static_cast<std::size_t>(kHardRunBytes)) return std::string::npos;
  std::size_t at = held < static_cast<std::size_t>(kHardRunBytes) ? kHardRunBytes - held : 0;
  if (!HasPartialCharacters(g.CodePage())) return std::max<std::size_t>(at, 1);
  std::uint8_t partial = continues ? pending_partial_ : 0;
  // Follows the characters up to the earliest cut, and the loop after it moves the cut on until
  // nothing is lacking. If a lead byte is the last byte here, the next call starts with enough
  // text held and cuts after the trail byte.
  for (std::size_t i = 0; i < at; ++i) partial = PartialAfter(g.CodePage(), partial, bytes[i]);
  while (at < length && (partial != 0 || at == 0)) partial = PartialAfter(g.CodePage(), partial, bytes[at++]);
  return partial == 0 ? at : std::string::npos;
}

void RtfParser::ControlSymbol(int c) {
  FlushText();
  if (pending_skip_ > 0) {
    --pending_skip_;
    // A carriage return and the line feed after it are one symbol, so both go for a single skipped
    // character.
    if (c == '\r' && PeekByte() == '\n') ++pos_;
    return;
  }
  switch (c) {
    // A backslash before a line end means the same as the word par.
    case '\r':
      if (PeekByte() == '\n') ++pos_;
      [[fallthrough]];
    case '\n': Dispatch(RtfWord::Paragraph, "par", false, 0); break;
    // Only sets the mark; whether the group is skipped depends on the next word, which Dispatch
    // judges.
    case '*': ignorable_ = true; break;
    case '-': AddCharacter(u'\u00AD'); break;
    case '_': AddCharacter(u'\u2011'); break;
    case '~': AddCharacter(u'\u00A0'); break;
    case '\\':
    case '{':
    case '}': {
      const auto byte = static_cast<std::uint8_t>(c);
      AddTextBytes(&byte, 1);
      break;
    }
    default: break;
  }
}

// Routes bytes by the destination of the current group: text is collected until FlushText, names
// and instructions are decoded into their own strings at once, and the rest goes to the header
// reader while tables are collected.
void RtfParser::AddTextBytes(const std::uint8_t* bytes, std::size_t length) {
  if (depth_ < 0) return;
  // Drops fallback bytes from the front. After a Unicode character with a skip of 1, "?abc" loses
  // the question mark and the other three bytes go on as text.
  if (pending_skip_ > 0) {
    const std::size_t drop = std::min<std::size_t>(length, static_cast<std::size_t>(pending_skip_));
    bytes += drop;
    length -= drop;
    pending_skip_ -= static_cast<std::int32_t>(drop);
    if (length == 0) return;
  }
  const RtfGroupState& g = Current();
  if (g.IsTextDestination()) {
    if (pending_count_ > 0 && pending_code_page_ != g.CodePage()) FlushText();
    pending_code_page_ = g.CodePage();
    if (pending_count_ == 0) {
      // Asked once when a run begins. If the sink's wish changes before the flush, FlushText falls
      // back to the length, because the bytes may not have been kept from the start.
      pending_kept_ = sink_.WantsText();
      pending_start_ = buffer_start_ + pos_ - static_cast<std::int64_t>(length);
    }
    // A sink that only counts gets the byte count, so a long run needs no buffer.
    if (pending_kept_) pending_.insert(pending_.end(), bytes, bytes + length);
    pending_count_ += length;
    if (HasPartialCharacters(pending_code_page_))
      for (std::size_t i = 0; i < length; ++i) pending_partial_ = PartialAfter(pending_code_page_, pending_partial_, bytes[i]);
    return;
  }
  const auto decode_into = [&](std::u16string& out, bool drop_line_ends) {
    decoded_.resize(RtfCodePages::kMaxUnitsPerByte * length);
    const std::size_t n = RtfCodePages::Decode({bytes, length}, g.CodePage(), decoded_);
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t ch = decoded_[i];
      if (drop_line_ends && (ch == u'\r' || ch == u'\n')) continue;
      out.push_back(ch);
    }
  };
  switch (g.Kind()) {
    case D::ShapePropertyName:
    case D::ShapePropertyValue:
      // Bounds the memory one property can take. The test comes before the append, so the text may
      // pass the limit by one piece.
      if (property_text_.size() > 65536) return;
      decode_into(property_text_, true);
      return;
    case D::FieldInstruction:
    case D::BookmarkStart:
    case D::BookmarkEnd: decode_into(field_text_, false); return;
    case D::FormFieldText: decode_into(form_text_, false); return;
    case D::FormField:
    case D::Shape:
    case D::ShapeInstruction:
    case D::ShapeProperty:
    case D::ShapeText: return;
    default:
      if (collect_tables_) header_.Bytes({bytes, length}, g);
      return;
  }
}

// Adds a character that is already UTF-16 and so must not pass through the group's code page.
// Pending bytes are flushed first to keep the order of the text.
void RtfParser::AddCharacter(char16_t c) {
  if (depth_ < 0) return;
  FlushText();
  const RtfGroupState& g = Current();
  if (g.IsTextDestination()) {
    if (sink_.WantsText()) {
      last_text_length_ = 1;
      sink_.Text(std::u16string_view(&c, 1), g);
    } else {
      sink_.TextLength(1, g);
    }
    return;
  }
  switch (g.Kind()) {
    case D::FieldInstruction:
    case D::BookmarkStart:
    case D::BookmarkEnd: field_text_.push_back(c); return;
    case D::FormFieldText: form_text_.push_back(c); return;
    case D::ShapePropertyName:
    case D::ShapePropertyValue: property_text_.push_back(c); return;
    default:
      if (collect_tables_ && header_.InTable()) header_.Character(c, g);
      return;
  }
}

// Hands the pending run to the sink under the state of the current group, so it has to be called
// before that state is changed, pushed or popped.
void RtfParser::FlushText() {
  if (pending_count_ == 0) return;
  const std::size_t n = pending_count_;
  pending_count_ = 0;
  pending_partial_ = 0;
  const RtfGroupState& g = groups_[static_cast<std::size_t>(std::max(depth_, 0))];
  if (!pending_kept_ || !sink_.WantsText()) {
    pending_.clear();
    // The length is in bytes of the file's encoding, not in characters: a double-byte character
    // counts as 2. last_text_length_ below uses the same measure.
    sink_.TextLength(static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)), g);
    return;
  }
  decoded_.resize(RtfCodePages::kMaxUnitsPerByte * n);
  const std::size_t k = RtfCodePages::Decode(pending_, pending_code_page_, decoded_);
  pending_.clear();
  // Lets go of the memory of an unusually long run instead of holding it for the rest of the
  // document.
  if (pending_.capacity() > 1 << 20) pending_.shrink_to_fit();
  last_text_length_ = static_cast<std::int32_t>(n);
  sink_.Text(std::u16string_view(decoded_.data(), k), g);
}

void RtfParser::Push() {
  pending_skip_ = 0;
  if (static_cast<std::size_t>(depth_ + 1) >= groups_.size()) groups_.resize(groups_.size() * 2);
  // The outermost group starts from the document defaults; a deeper one copies the group around
  // it, so it inherits formatting and destination and its own changes vanish when it is popped.
  if (depth_ < 0)
    groups_[0] = RtfGroupState::Initial(static_cast<std::int16_t>(tables_.DefaultFont),
                                        static_cast<std::uint16_t>(tables_.AnsiCodePage));
  else
    groups_[static_cast<std::size_t>(depth_ + 1)] = groups_[static_cast<std::size_t>(depth_)];
  ++depth_;
  if (depth_ == 0) sink_.TakeStart(Position());
  // The direct children of a Unicode pair begin as not text, and UnicodeDestination lifts that for
  // the group that holds it. Thus the plain alternative is not shown beside the Unicode one.
  if (unicode_pair_depth_ >= 0 && depth_ == unicode_pair_depth_ + 1) Current().SetFlag(F::NotText, true);
  if (collect_tables_ && depth_ > 0)
    header_.GroupOpened(Current(), groups_[static_cast<std::size_t>(depth_ - 1)], depth_);
}

// Finishes whatever opened at this depth, then steps out. The endings come before depth_ is
// lowered because they compare with it and read the closing group's state. The result is false
// when no group is left open.
bool RtfParser::Pop() {
  pending_skip_ = 0;
  ignorable_ = false;
  if (depth_ < 0) return false;
  const RtfGroupState& g = Current();
  if (depth_ == footnote_depth_) {
    footnote_depth_ = -1;
    sink_.FootnoteEnd(is_endnote_);
  }
  if (depth_ == list_text_depth_) {
    list_text_depth_ = -1;
    sink_.ListTextEnd();
  }
  if (depth_ == unicode_pair_depth_) unicode_pair_depth_ = -1;
  if (depth_ == nested_table_properties_depth_) nested_table_properties_depth_ = -1;
  if (depth_ == form_text_depth_) {
    form_text_depth_ = -1;
    std::string text = base::Utf16ToUtf8(form_text_);
    if (form_is_list_entry_)
      form_entries_.push_back(std::move(text));
    else
      form_default_text_ = std::move(text);
    form_text_.clear();
  }
  if (depth_ == form_field_depth_) {
    form_field_depth_ = -1;
    // FormField sets the result to 25, which here means that none was given, so the default result
    // is used: a check box with only a default of 1 is checked.
    const std::int32_t result = form_result_ == 25 ? form_default_result_ : form_result_;
    WordFormFieldState state;
    if (form_type_ == 1) {
      state.IsCheckBox = true;
      state.IsChecked = result != 0;
    } else if (form_type_ == 2) {
      state.Entries = form_entries_;
      state.Selected = result;
    } else {
      state.Text = form_default_text_;
    }
    if (RtfFieldTracker* tracker = sink_.FieldTracker()) tracker->Form(std::move(state));
  }
  if (depth_ == field_text_depth_) {
    field_text_depth_ = -1;
    // Bookmark names lose the blanks around them and an empty name is not reported, while a field
    // instruction goes to the sink as it was written.
    std::u16string text = std::move(field_text_);
    field_text_.clear();
    if (g.Kind() == D::BookmarkStart || g.Kind() == D::BookmarkEnd) {
      const std::u16string_view name = TrimBlanks(text);
      if (!name.empty()) {
        if (g.Kind() == D::BookmarkStart)
          sink_.BookmarkStart(base::Utf16ToUtf8(name));
        else
          sink_.BookmarkEnd(base::Utf16ToUtf8(name));
      }
    } else {
      sink_.FieldInstruction(base::Utf16ToUtf8(text));
    }
  }
  if (!shapes_.empty()) CloseShapeGroup();
  if (collect_tables_) header_.GroupClosing(g, depth_);
  --depth_;
  sink_.GroupClosed(depth_);
  return depth_ >= 0;
}

// For code that has read a closing brace itself, outside the loop of Parse, and so must act on the
// end of the document here. Moving end_ to the end of the buffer makes the next Fill fail, and
// with it the parse ends.
void RtfParser::PopAfterBody() {
  if (!Pop()) {
    // The document group closed inside a body: what follows in the buffer is not read.
    pos_ = count_;
    end_ = buffer_start_ + count_;
  }
}

// Passes over the rest of the current group, whose opening brace is already read and whose state
// is pushed, and pops it at its closing brace. Nested groups are only counted, so depth costs no
// state. If the input ends first, nothing is popped.
void RtfParser::SkipGroup() {
  int nesting = 1;
  for (;;) {
    if (pos_ >= count_ && !Fill()) return;
    const std::size_t at =
        FindSkipByte(buffer_.get() + pos_, static_cast<std::size_t>(count_ - pos_));
    pos_ += static_cast<std::int32_t>(at);
    // No special byte in the rest of the buffer; the next round fills it again.
    if (pos_ >= count_) continue;
    const std::uint8_t b = buffer_[static_cast<std::size_t>(pos_++)];
    if (b == '{') {
      ++nesting;
    } else if (b == '}') {
      if (nesting == 1) {
        PopAfterBody();
        return;
      }
      --nesting;
    } else {
      int c = ReadByte();
      if (c < 0) return;
      // The character after the backslash is already consumed, so an escaped brace does not change
      // the nesting.
      if (!IsLetter(c)) continue;
      char name[4];
      std::size_t n = 0;
      // Keeps a longer word that begins with the same three letters from being taken for bin.
      bool long_name = false;
      name[n++] = static_cast<char>(c);
      while (IsLetter(c = PeekByte())) {
        ++pos_;
        if (n < 3)
          name[n++] = static_cast<char>(c);
        else
          long_name = true;
      }
      if (c == '-') {
        ++pos_;
        c = PeekByte();
      }
      std::int64_t value = 0;
      while (IsDigit(c = PeekByte())) {
        ++pos_;
        if (value < std::numeric_limits<std::int32_t>::max()) value = value * 10 + (c - '0');
      }
      if (!long_name && std::string_view(name, n) == "bin" && value > 0) SkipBytes(value);
    }
  }
}

void RtfParser::EmbeddedAndSkip(std::int32_t kind) {
  // The sink is told first, because SkipGroup pops the group whose state is passed here.
  if (Current().IsTextDestination()) sink_.Embedded(kind, Current());
  SkipGroup();
}

// Offers a word in turn to the header tables, the document settings and the character and
// paragraph formatting, and handles here what none of them took. Once a branch has called
// SkipGroup, g names a group that is closed, so such a branch returns without using it again.
void RtfParser::Dispatch(RtfWord word, std::string_view name, bool has, std::int32_t p) {
  if (depth_ < 0) return;
  // The mark covers one word. An unknown destination after it is skipped with its whole group,
  // while a known one is handled as if the mark were not there.
  if (ignorable_) {
    ignorable_ = false;
    if (word == RtfWord::Unknown || word == RtfWord::SkippedDestination) {
      SkipGroup();
      return;
    }
  }
  RtfGroupState& g = Current();
  switch (word) {
    case RtfWord::FontTable:
    case RtfWord::ColorTable:
    case RtfWord::StyleSheet:
    case RtfWord::ListTable:
    case RtfWord::ListOverrideTable:
      // Without collecting, the group is skipped whole and the tables keep the entries they were
      // given.
      if (collect_tables_)
        header_.OpenTable(word, g, depth_);
      else
        SkipGroup();
      return;
    default: break;
  }
  if (collect_tables_) {
    switch (header_.Word(word, has, p, g, depth_)) {
      case RtfHeaderReader::WordResult::Handled: return;
      case RtfHeaderReader::WordResult::SkipGroup: SkipGroup(); return;
      case RtfHeaderReader::WordResult::NotHandled: break;
    }
    if (header_.DocumentSetting(word, has, p)) return;
  }
  if (ApplyRtfFormattingWord(g, word, has, p, tables_, collect_tables_)) return;
  const bool text = g.IsTextDestination();
  const D kind = g.Kind();
  switch (word) {
    case RtfWord::SkippedDestination: SkipGroup(); return;
    case RtfWord::Unknown:
      // This name has no word of its own in the lookup, so it arrives as unknown and is compared
      // as text. Inside a text box it is ignored.
      if (!shapes_.empty() && shape_text_depth_ < 0 && name == "shpbxpage") InnermostShape()->PageRelative = true;
      return;
    case RtfWord::Footnote:
      // Notes do not nest: one inside another note, or outside ordinary text, is skipped with its
      // content.
      if (footnote_depth_ < 0 && kind == D::Text) {
        g.SetKind(D::Footnote);
        footnote_depth_ = depth_;
        is_endnote_ = false;
        sink_.FootnoteStart();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::FootnoteIsEndnote:
      // The word stands inside the note, after FootnoteStart was reported, so the sink learns the
      // kind of note with FootnoteEnd.
      if (footnote_depth_ >= 0) is_endnote_ = true;
      return;
    case RtfWord::Field:
      if (text) sink_.FieldStart(depth_);
      return;
    case RtfWord::FieldResult:
      if (text) sink_.FieldResultStart();
      return;
    case RtfWord::FieldInstruction:
    case RtfWord::BookmarkStart:
    case RtfWord::BookmarkEnd:
      // One string serves instructions and bookmark names, so a second collector inside an open
      // one is skipped instead of mixing its text in.
      if (field_text_depth_ < 0 && (kind == D::Text || kind == D::Footnote || kind == D::ShapeText)) {
        g.SetKind(word == RtfWord::FieldInstruction ? D::FieldInstruction
                  : word == RtfWord::BookmarkStart  ? D::BookmarkStart
                                                    : D::BookmarkEnd);
        field_text_depth_ = depth_;
        field_text_.clear();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::FieldLock:
      if (text)
        if (RtfFieldTracker* tracker = sink_.FieldTracker()) tracker->Lock();
      return;
    case RtfWord::FieldPrivate:
      if (text)
        if (RtfFieldTracker* tracker = sink_.FieldTracker()) tracker->MarkPrivate();
      return;
    case RtfWord::FormField:
      // A form field counts only inside a field instruction. Its values are set back here so that
      // nothing of the previous form field remains when Pop builds the state.
      if (kind == D::FieldInstruction && form_field_depth_ < 0) {
        g.SetKind(D::FormField);
        form_field_depth_ = depth_;
        form_type_ = 0;
        form_result_ = 25;
        form_default_result_ = 0;
        form_entries_.clear();
        form_default_text_.reset();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::FormFieldType:
      if (kind == D::FormField) form_type_ = p;
      return;
    case RtfWord::FormFieldResult:
      if (kind == D::FormField) form_result_ = p;
      return;
    case RtfWord::FormFieldDefaultResult:
      if (kind == D::FormField) form_default_result_ = p;
      return;
    case RtfWord::FormFieldListEntry:
    case RtfWord::FormFieldDefaultText:
      if (kind == D::FormField && form_text_depth_ < 0) {
        g.SetKind(D::FormFieldText);
        form_text_depth_ = depth_;
        form_is_list_entry_ = word == RtfWord::FormFieldListEntry;
        form_text_.clear();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::ListText:
    case RtfWord::ParagraphNumberText:
      if (list_text_depth_ < 0 && text) {
        g.SetKind(D::ListText);
        list_text_depth_ = depth_;
        sink_.ListTextStart();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::UnicodePair: unicode_pair_depth_ = depth_; return;
    case RtfWord::UnicodeDestination: g.SetFlag(F::NotText, false); return;
    case RtfWord::Picture: PictureWord(); return;
    case RtfWord::ShapePicture:
      // For a sink that reads pictures the group stays open and the picture word inside it does
      // the work; otherwise the sink learns that something is embedded and the group is passed
      // over.
      if (!(sink_.ReadsPictures() && text)) EmbeddedAndSkip(0);
      return;
    case RtfWord::NonShapePicture:
    case RtfWord::ShapeResult: SkipGroup(); return;
    case RtfWord::Shape:
    case RtfWord::ShapeGroup: OpenShape(word); return;
    case RtfWord::ShapeInstruction:
    case RtfWord::ShapeText:
    case RtfWord::ShapeProperty:
    case RtfWord::ShapePropertyName:
    case RtfWord::ShapePropertyValue:
    case RtfWord::ShapeLeft:
    case RtfWord::ShapeTop:
    case RtfWord::ShapeRight:
    case RtfWord::ShapeBottom:
    case RtfWord::ShapeWrap:
    case RtfWord::ShapeWrapSide: ShapeWord(word, p); return;
    case RtfWord::ObjectGroup: EmbeddedAndSkip(1); return;
    case RtfWord::MathGroup: EmbeddedAndSkip(2); return;
    case RtfWord::NestedTableProperties:
      g.SetFlag(F::NotText, true);
      nested_table_properties_depth_ = depth_;
      return;
    case RtfWord::UnicodeCharacter: {
      // The parameter is a signed 16-bit number, so values from 32768 up are written as negative:
      // -3913 stands for 61623, which is U+F0B7.
      const std::int32_t c = p < 0 ? p + 65536 : p;
      AddCharacter(static_cast<char16_t>(c & 0xFFFF));
      // Set after the character was added, because AddCharacter belongs to the character itself
      // and the count concerns the fallback that follows it.
      pending_skip_ = Current().UnicodeSkip();
      return;
    }
    case RtfWord::Binary:
      if (p > 0) SkipBytes(p);
      return;
    case RtfWord::Paragraph:
    case RtfWord::Section:
    case RtfWord::Cell:
    case RtfWord::Row:
    case RtfWord::NestedCell:
    case RtfWord::NestedRow: {
      const auto k = static_cast<int>(kind);
      // Relies on the numeric order of RtfDestination: inside the kinds numbered 2 to 12 these
      // words end no paragraph, cell or row.
      if (k >= 2 && k <= 12) return;
      if (shapes_.empty()) {
        if (word == RtfWord::Paragraph || word == RtfWord::Section)
          sink_.ParagraphEnd(g, word == RtfWord::Section);
        else if (word == RtfWord::Cell || word == RtfWord::NestedCell)
          sink_.CellEnd(g, word == RtfWord::NestedCell);
        else
          sink_.RowEnd(g, word == RtfWord::NestedRow);
      } else if (shape_text_depth_ >= 0 && text) {
        sink_.ShapeTextBreak(word, g);
      }
      return;
    }
    case RtfWord::Page:
    case RtfWord::Line:
    case RtfWord::Column:
      if (text) sink_.Break(word, g);
      return;
    case RtfWord::FootnoteMark:
      if (text) sink_.FootnoteMark(g);
      return;
    case RtfWord::Tab: AddCharacter(u'\t'); return;
    case RtfWord::EmDash: AddCharacter(u'\u2014'); return;
    case RtfWord::EnDash: AddCharacter(u'\u2013'); return;
    case RtfWord::Bullet: AddCharacter(u'\u2022'); return;
    case RtfWord::LeftQuote: AddCharacter(u'\u2018'); return;
    case RtfWord::RightQuote: AddCharacter(u'\u2019'); return;
    case RtfWord::LeftDoubleQuote: AddCharacter(u'\u201C'); return;
    case RtfWord::RightDoubleQuote: AddCharacter(u'\u201D'); return;
    case RtfWord::EmSpace: AddCharacter(u'\u2003'); return;
    case RtfWord::EnSpace: AddCharacter(u'\u2002'); return;
    case RtfWord::QuarterEmSpace: AddCharacter(u'\u2005'); return;
    case RtfWord::ZeroWidthJoiner: AddCharacter(u'\u200D'); return;
    case RtfWord::ZeroWidthNonJoiner: AddCharacter(u'\u200C'); return;
    case RtfWord::ZeroWidthBreakOpportunity: AddCharacter(u'\u200B'); return;
    case RtfWord::ZeroWidthNoBreak: AddCharacter(u'\uFEFF'); return;
    case RtfWord::LeftToRightMark: AddCharacter(u'\u200E'); return;
    case RtfWord::RightToLeftMark: AddCharacter(u'\u200F'); return;
    case RtfWord::PaperWidth:
    case RtfWord::LeftMargin:
    case RtfWord::RightMargin:
    case RtfWord::Gutter:
    case RtfWord::SectionDefault:
    case RtfWord::SectionPageWidth:
    case RtfWord::SectionLeftMargin:
    case RtfWord::SectionRightMargin:
    case RtfWord::SectionGutter:
      // Page measures are taken from body text outside notes. A measure without a number is
      // ignored, whereas the section default needs none.
      if (kind == D::Text && footnote_depth_ < 0 && (has || word == RtfWord::SectionDefault))
        sink_.PageSetup(word, p);
      return;
    case RtfWord::RowDefault:
    case RtfWord::CellBoundary:
    case RtfWord::CellBorderTop:
    case RtfWord::CellBorderLeft:
    case RtfWord::CellBorderBottom:
    case RtfWord::CellBorderRight:
    case RtfWord::RowGapHalf:
    case RtfWord::CellShading:
    case RtfWord::RowLeft:
    case RtfWord::RowAlignLeft:
    case RtfWord::RowAlignCenter:
    case RtfWord::RowAlignRight:
    case RtfWord::RightToLeftRow:
    case RtfWord::LeftToRightRow: RowWord(word, p); return;
    default:
      if (IsRtfBorderWord(word)) RowWord(word, p);  // one the paragraph did not take: a cell's border
      return;
  }
}

// Builds the description of the row being defined. Inside nested table properties only the
// direction words are applied, so a nested row's cells do not overwrite those of the outer row.
void RtfParser::RowWord(RtfWord word, std::int32_t p) {
  const bool nested = nested_table_properties_depth_ >= 0;
  switch (word) {
    case RtfWord::RightToLeftRow:
      row_.right_to_left = true;
      Current().SetDirection(0);
      return;
    case RtfWord::LeftToRightRow: row_.right_to_left = false; return;
    default: break;
  }
  if (nested) return;
  if (IsRtfBorderWord(word)) {
    // Border targets 6 to 9 are the four sides of the pending cell, stored at indexes 0 to 3.
    if (const int target = Current().BorderTarget(); target >= 6 && target <= 9) {
      ApplyRtfBorderWord(row_.pending_borders[static_cast<std::size_t>(target - 6)], word, p);
    }
    return;
  }
  switch (word) {
    case RtfWord::RowDefault: {
      row_.boundaries.clear();
      row_.shading.clear();
      row_.pending_shading = 0;
      row_.right_to_left = false;
      row_.left = 0;
      row_.alignment = 0;
      row_.borders.clear();
      row_.pending_borders = {};
      row_.gap_half = 0;
      return;
    }
    case RtfWord::CellBoundary:
      // Boundaries, shading and borders grow together, so one index describes one cell in all
      // three, as WriteSnapshot requires. Past kMaxCells the cell is dropped, but its pending
      // values are still cleared below.
      if (row_.boundaries.size() < kMaxCells) {
        row_.boundaries.push_back(p);
        row_.shading.push_back(row_.pending_shading);
        row_.borders.push_back(row_.pending_borders);
      }
      row_.pending_shading = 0;
      row_.pending_borders = {};
      // Ends the cell's hold on border words, so that one coming later is not written to the next
      // cell's borders before a side is named.
      if (Current().BorderTarget() >= 6) Current().SetBorderTarget(0);
      return;
    case RtfWord::CellBorderTop:
    case RtfWord::CellBorderLeft:
    case RtfWord::CellBorderBottom:
    case RtfWord::CellBorderRight:
      // The index is the distance from CellBorderTop, so the four side words must stay consecutive
      // in the enumeration and in the order of the stored sides.
      row_.pending_borders[static_cast<std::size_t>(static_cast<int>(word) - static_cast<int>(RtfWord::CellBorderTop))] = {};
      return;
    case RtfWord::RowGapHalf: row_.gap_half = std::clamp(p, 0, 31680); return;
    case RtfWord::CellShading: row_.pending_shading = static_cast<std::int16_t>(p); return;
    case RtfWord::RowLeft: row_.left = p; return;
    case RtfWord::RowAlignLeft: row_.alignment = 0; return;
    case RtfWord::RowAlignCenter: row_.alignment = 1; return;
    case RtfWord::RowAlignRight: row_.alignment = 2; return;
    default: return;
  }
}

// ---- Pictures and shapes ----

void RtfParser::PictureWord() {
  const RtfGroupState& g = Current();
  const bool reads = sink_.ReadsPictures();
  if (reads && g.IsTextDestination()) {
    // Copied because the picture is reported after its group has been popped.
    const RtfGroupState state = g;
    PictureBody body = ReadPictureBody(sink_.WantsPictureData());
    if (body.ended) PopAfterBody();
    sink_.Picture(body.picture, state);
    return;
  }
  RtfShapePlacement* shape = InnermostShape();
  if (reads && g.Kind() == D::ShapePropertyValue && shape != nullptr && property_name_) {
    // The first picture of a shape is kept; a further one falls through to the end and is reported
    // as embedded.
    if (*property_name_ == "pib" && !shape->Picture) {
      PictureBody body = ReadPictureBody(sink_.WantsPictureData());
      shape->Picture = std::move(body.picture);
      if (body.ended) PopAfterBody();
      return;
    }
    if (*property_name_ == "fillBlip" && !shape->FillPicture) {
      // The bytes are kept while reading because the format is known only afterwards. A sink that
      // wants no picture data still gets them for a .dib fill, and for other formats they are
      // dropped.
      PictureBody body = ReadPictureBody(true);
      if (!sink_.WantsPictureData() && body.picture.Extension != ".dib") body.picture.Data.reset();
      shape->FillPicture = std::move(body.picture);
      if (body.ended) PopAfterBody();
      return;
    }
  }
  EmbeddedAndSkip(0);
}

// Reads a picture up to and including its closing brace without Dispatch, so words in it do not
// touch the group state. With ended set, the caller must pop the group; if the input ran out it is
// false and the group stays open.
RtfParser::PictureBody RtfParser::ReadPictureBody(bool keep_bytes) {
  PictureBody body;
  int nesting = 1;
  // The first hex digit of a byte waits here until the second arrives, which may be after a line
  // end or in the next buffer.
  int nibble = -1;
  std::int64_t goal_w = 0, goal_h = 0, scale_x = 100, scale_y = 100;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    int c = ReadByte();
    if (c < 0) break;
    if (c == '{') {
      ++nesting;
    } else if (c == '}') {
      if (nesting == 1) {
        body.ended = true;
        break;
      }
      --nesting;
    } else if (c == '\\') {
      c = PeekByte();
      if (c < 0) break;
      if (!IsLetter(c)) {
        ++pos_;
        continue;
      }
      char name[33];
      std::size_t n = 0;
      while (IsLetter(c = PeekByte())) {
        ++pos_;
        if (n < 32) name[n++] = static_cast<char>(c);
      }
      bool negative = false;
      if (c == '-') {
        ++pos_;
        negative = true;
      }
      bool digits = false;
      std::int64_t value = 0;
      while (IsDigit(c = PeekByte())) {
        ++pos_;
        digits = true;
        if (value < std::numeric_limits<std::int32_t>::max()) value = value * 10 + (c - '0');
      }
      if (c == ' ') ++pos_;
      const std::string_view word(name, n);
      if (word == "bin") {
        if (nesting == 1 && keep_bytes) {
          // Copies the counted bytes as they are, across as many buffers as it takes, since they
          // may contain braces and backslashes.
          for (std::int64_t left = value; left > 0;) {
            if (pos_ >= count_ && !Fill()) break;
            const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(left, count_ - pos_));
            bytes.insert(bytes.end(), buffer_.get() + pos_, buffer_.get() + pos_ + take);
            pos_ += take;
            left -= take;
          }
        } else if (value > 0) {
          SkipBytes(value);
        }
        continue;
      }
      // Words in groups nested in the picture do not describe it, so they are read past without
      // effect.
      if (nesting != 1) continue;
      const std::int64_t signed_value = std::min<std::int64_t>(negative ? -value : value, INT32_MAX);
      if (word == "pngblip") body.picture.Extension = ".png";
      else if (word == "jpegblip") body.picture.Extension = ".jpg";
      else if (word == "dibitmap") body.picture.Extension = ".dib";
      else if (digits && word == "picwgoal") goal_w = signed_value;
      else if (digits && word == "pichgoal") goal_h = signed_value;
      else if (digits && word == "picscalex") scale_x = signed_value;
      else if (digits && word == "picscaley") scale_y = signed_value;
    } else if (nesting == 1 && keep_bytes) {
      const int h = HexValue(c);
      // Blanks and line ends between the digits are passed over without losing a waiting half: "8
      // 9" still gives 89 hex.
      if (h < 0) continue;
      if (nibble < 0) {
        nibble = h;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(nibble * 16 + h));
        nibble = -1;
      }
    }
  }
  // Scales the wanted size by percent: a goal of 1440 at 50 gives 720. A missing or negative goal
  // gives 0.
  const auto size = [](std::int64_t goal, std::int64_t scale) {
    if (goal <= 0) return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(goal * scale / 100, INT32_MIN, INT32_MAX));
  };
  body.picture.WidthTwips = size(goal_w, scale_x);
  body.picture.HeightTwips = size(goal_h, scale_y);
  if (keep_bytes) body.picture.Data = std::move(bytes);
  return body;
}

// Opens a shape in ordinary text when no other is open, or as a child inside a group's
// instructions; elsewhere it is reported as embedded and skipped. top_shape_ owns the outermost
// shape and a parent owns its children, while shapes_ only points to the open ones, innermost
// last.
void RtfParser::OpenShape(RtfWord word) {
  RtfGroupState& g = Current();
  RtfShapePlacement* inner = InnermostShape();
  const bool child = g.Kind() == D::ShapeInstruction && inner != nullptr && inner->IsGroup;
  if (!child && !(g.IsTextDestination() && shapes_.empty())) {
    EmbeddedAndSkip(0);
    return;
  }
  auto shape = std::make_unique<RtfShapePlacement>();
  shape->IsGroup = word == RtfWord::ShapeGroup;
  shape->Depth = depth_;
  RtfShapePlacement* placed = shape.get();
  if (child) {
    shape->Parent = inner;
    inner->Children.push_back(std::move(shape));
  } else {
    top_shape_ = std::move(shape);
    sink_.ShapeStart();
  }
  shapes_.push_back(placed);
  g.SetKind(D::Shape);
}

// A destination is accepted only inside its proper parent: instructions in a shape, properties in
// instructions, names and values in a property. Out of place, the whole group is skipped.
void RtfParser::ShapeWord(RtfWord word, std::int32_t p) {
  RtfGroupState& g = Current();
  RtfShapePlacement* shape = InnermostShape();
  const D kind = g.Kind();
  switch (word) {
    case RtfWord::ShapeInstruction:
      if (kind == D::Shape)
        g.SetKind(D::ShapeInstruction);
      else
        SkipGroup();
      return;
    case RtfWord::ShapeProperty:
      if (kind == D::ShapeInstruction)
        g.SetKind(D::ShapeProperty);
      else
        SkipGroup();
      return;
    case RtfWord::ShapePropertyName:
    case RtfWord::ShapePropertyValue:
      if (kind == D::ShapeProperty && property_text_depth_ < 0) {
        g.SetKind(word == RtfWord::ShapePropertyName ? D::ShapePropertyName : D::ShapePropertyValue);
        property_text_depth_ = depth_;
        property_text_.clear();
        // Dropping the old name at once keeps a value from being stored under the previous
        // property.
        if (word == RtfWord::ShapePropertyName) property_name_.reset();
      } else {
        SkipGroup();
      }
      return;
    case RtfWord::ShapeText:
      if (kind == D::ShapeInstruction && shape_text_depth_ < 0 && shape != nullptr) {
        g.SetKind(D::ShapeText);
        g.SetFlag(F::NotText, false);
        shape_text_depth_ = depth_;
        shape->HasText = true;
        // The text box may contain a table of its own, so the outer row under definition is put
        // aside and CloseShapeGroup brings it back.
        saved_row_ = row_;
        sink_.TextBoxStart(*shape);
      } else {
        SkipGroup();
      }
      return;
    default:
      if (shape == nullptr || (kind != D::Shape && kind != D::ShapeInstruction)) return;
      switch (word) {
        case RtfWord::ShapeLeft: shape->Left = p; break;
        case RtfWord::ShapeTop: shape->Top = p; break;
        case RtfWord::ShapeRight: shape->Right = p; break;
        case RtfWord::ShapeBottom: shape->Bottom = p; break;
        case RtfWord::ShapeWrap: shape->Wrap = p; break;
        case RtfWord::ShapeWrapSide: shape->WrapSide = p; break;
        default: break;
      }
      return;
  }
}

// Finishes the property, the text box or the shape that opened at the closing depth. Pop calls it
// only while a shape is open, so the innermost shape exists here.
void RtfParser::CloseShapeGroup() {
  RtfShapePlacement* shape = InnermostShape();
  const RtfGroupState& g = Current();
  if (depth_ == property_text_depth_) {
    property_text_depth_ = -1;
    const std::u16string text(TrimBlanks(property_text_));
    property_text_.clear();
    if (g.Kind() == D::ShapePropertyName) {
      property_name_ = base::Utf16ToUtf8(text);
    } else if (g.Kind() == D::ShapePropertyValue && property_name_) {
      shape->SetProperty(*property_name_, base::Utf16ToUtf8(text));
      // A shape whose text is given as a property gets a text box made from that string, unless it
      // already has text.
      if (*property_name_ == "gtextUNICODE" && !shape->HasText && !text.empty()) EmitShapeString(*shape, text);
    }
  }
  if (depth_ == shape_text_depth_) {
    shape_text_depth_ = -1;
    sink_.TextBoxEnd();
    if (saved_row_) {
      row_ = std::move(*saved_row_);
      saved_row_.reset();
    }
  }
  if (shape->Depth == depth_) {
    shapes_.pop_back();
    property_name_.reset();
    if (shapes_.empty()) {
      // The outermost shape is reported with the state of the group around it, where the text goes
      // on.
      sink_.ShapeEnd(*top_shape_, groups_[static_cast<std::size_t>(std::max(depth_ - 1, 0))]);
      top_shape_.reset();
    }
  }
}

// Makes the same sequence of sink calls as a real text box: start, text or its length, end. The
// length here counts UTF-16 units, because the string is already decoded.
void RtfParser::EmitShapeString(RtfShapePlacement& shape, const std::u16string& text) {
  shape.HasText = true;
  shape.IsWordArtText = true;
  shape.WordArtString = text;
  shape_text_depth_ = depth_;
  sink_.TextBoxStart(shape);
  const auto length = static_cast<std::int32_t>(text.size());
  if (sink_.WantsText()) {
    last_text_length_ = length;
    sink_.Text(text, Current());
  } else {
    sink_.TextLength(length, Current());
  }
  shape_text_depth_ = -1;
  sink_.TextBoxEnd();
}

// ---- Snapshots ----

std::int32_t RtfParser::SnapshotSize() const {
  // For two open groups and three cells this is two group states plus 34 and 102 bytes.
  return static_cast<std::int32_t>(RtfGroupState::kSize) * (depth_ + 1) + kSnapshotFixed +
         kSnapshotCell * static_cast<std::int32_t>(row_.boundaries.size());
}

// Writes the group count, the group states, four depths, the row values and then the cells, in the
// order RestoreSnapshot reads them. Open fields, form fields and shapes have no place in it, so it
// describes positions outside them.
void RtfParser::WriteSnapshot(std::span<std::uint8_t> out) const {
  const auto size = static_cast<std::size_t>(SnapshotSize());
  if (out.size() < size) throw base::ArgumentOutOfRangeError("destination", "RTF: snapshot span too short.");
  std::uint8_t* at = out.data();
  PutInt32(at, depth_ + 1);
  at += 4;
  for (std::int32_t i = 0; i <= depth_; ++i) {
    std::memcpy(at, groups_[static_cast<std::size_t>(i)].Bytes().data(), RtfGroupState::kSize);
    at += RtfGroupState::kSize;
  }
  for (const std::int32_t d : {footnote_depth_, list_text_depth_, unicode_pair_depth_, nested_table_properties_depth_}) {
    PutInt32(at, d);
    at += 4;
  }
  *at++ = row_.right_to_left ? 1 : 0;
  PutInt32(at, row_.left);
  at += 4;
  *at++ = row_.alignment;
  PutInt32(at, row_.gap_half);
  at += 4;
  PutInt32(at, static_cast<std::int32_t>(row_.boundaries.size()));
  at += 4;
  const auto put16 = [&](std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    *at++ = static_cast<std::uint8_t>(v);
    *at++ = static_cast<std::uint8_t>(v >> 8);
  };
  for (std::size_t i = 0; i < row_.boundaries.size(); ++i) {
    PutInt32(at, row_.boundaries[i]);
    at += 4;
    put16(row_.shading[i]);
    for (const RtfGroupState::Border& border : row_.borders[i]) {
      *at++ = border.Style;
      put16(border.Width);
      put16(border.Color);
      put16(border.Space);
    }
  }
}

std::vector<std::uint8_t> RtfParser::Snapshot() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(SnapshotSize()));
  WriteSnapshot(bytes);
  return bytes;
}

// Replaces the parser's state by a snapshot. Both counts are checked against the span before they
// are used as sizes, with 64-bit products so that a huge count cannot wrap round to a small one.
void RtfParser::RestoreSnapshot(std::span<const std::uint8_t> s) {
  const auto bad = [] { throw base::ArgumentOutOfRangeError("snapshot", "RTF: snapshot damaged."); };
  if (s.size() < static_cast<std::size_t>(kSnapshotFixed)) bad();
  const std::int32_t count = GetInt32(s.data());
  if (count < 0 || static_cast<std::uint64_t>(count) * RtfGroupState::kSize + kSnapshotFixed > s.size()) bad();
  const std::size_t groups_end = 4 + static_cast<std::size_t>(count) * RtfGroupState::kSize;
  const std::uint8_t* fixed = s.data() + groups_end;
  // The cell count lies 26 bytes into the fixed part, after the four depths, the direction, the
  // left edge, the alignment and the gap.
  const std::int32_t cells = GetInt32(fixed + 16 + 1 + 4 + 1 + 4);
  const std::size_t cells_at = groups_end + kSnapshotFixed - 4;
  if (cells < 0 || static_cast<std::uint64_t>(cells) * kSnapshotCell > s.size() - cells_at) bad();

  if (groups_.size() < static_cast<std::size_t>(count) + 8) groups_.resize(static_cast<std::size_t>(count) + 32);
  for (std::int32_t i = 0; i < count; ++i)
    groups_[static_cast<std::size_t>(i)] = RtfGroupState::FromBytes(s.data() + 4 + i * RtfGroupState::kSize);
  // A count of zero gives depth -1, the state before the first group.
  depth_ = count - 1;
  footnote_depth_ = GetInt32(fixed);
  list_text_depth_ = GetInt32(fixed + 4);
  unicode_pair_depth_ = GetInt32(fixed + 8);
  nested_table_properties_depth_ = GetInt32(fixed + 12);
  row_.right_to_left = fixed[16] != 0;
  row_.left = GetInt32(fixed + 17);
  row_.alignment = fixed[21];
  row_.gap_half = GetInt32(fixed + 22);
  row_.boundaries.clear();
  row_.shading.clear();
  row_.borders.clear();
  const auto get16 = [](const std::uint8_t* b) { return static_cast<std::int16_t>(b[0] | (b[1] << 8)); };
  for (std::int32_t i = 0; i < cells; ++i) {
    const std::uint8_t* c = s.data() + cells_at + static_cast<std::size_t>(i) * kSnapshotCell;
    row_.boundaries.push_back(GetInt32(c));
    row_.shading.push_back(get16(c + 4));
    std::array<RtfGroupState::Border, 4> sides{};
    for (std::size_t side = 0; side < 4; ++side) {
      const std::uint8_t* b = c + 6 + 7 * side;
      sides[side] = {b[0], get16(b + 1), get16(b + 3), get16(b + 5)};
    }
    row_.borders.push_back(sides);
  }
  // What the snapshot does not hold is put back to its starting state, or leftovers of an earlier
  // run would go on into this one.
  ignorable_ = false;
  pending_skip_ = 0;
  pending_.clear();
  pending_count_ = 0;
  pending_partial_ = 0;
  cut_requested_ = false;
  stopped_at_cut_ = false;
  field_text_depth_ = -1;
  field_text_.clear();
  row_.pending_shading = 0;
  row_.pending_borders = {};
  is_endnote_ = false;
  shapes_.clear();
  top_shape_.reset();
  property_text_depth_ = -1;
  shape_text_depth_ = -1;
  property_name_.reset();
  property_text_.clear();
  form_field_depth_ = -1;
  form_text_depth_ = -1;
  saved_row_.reset();
  header_.Reset();
  // Continue does nothing after a restore; reading starts again with Run.
  paused_ = false;
}

}  // namespace orv::viewer
