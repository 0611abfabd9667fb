/*
 * Runs the RTF parser over a document and divides its events into blocks: paragraphs, parts of
 * long paragraphs, and table rows. TakeStart opens a block and records the parser and field state
 * there, the sink events fill it, and EndBlock adds it to parallel columns and opens the next, so
 * KnownBlockCount is the number of the open block. An Incremental builder also collects headings,
 * notes, sections and anchors, which CreateIndex turns into an index. A Span builder starts from
 * an anchor's state and must cut the same blocks as the index pass did. The parser can pause
 * between blocks and go on at a later call.
 */
#include "viewer/rtf/rtf_random_access_index_builder.h"

#include <algorithm>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "base/utf.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_index_scan_state.h"
#include "viewer/core/word_index_text_length_groups.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/numbering/docx_numbering_definitions.h"
#include "viewer/rtf/rtf_block_html_renderer.h"

namespace orv::viewer {
namespace {

// FNV-1a, used to find snapshots that may be equal; InternSnapshot still compares the bytes, so
// two that share a hash stay apart.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Counts the no-break space, the ideographic space and the byte order mark as space too, so a
// heading of nothing else is taken as empty.
bool IsSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x3000 || c == 0xFEFF; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Without tables the builder owns a set that the parser fills as it reads. Tables passed in are
// borrowed and must outlive the builder.
RtfRandomAccessIndexBuilder::RtfRandomAccessIndexBuilder(Mode mode, ISeekableReadStream& stream,
                                                         const RtfDocumentTables* tables)
    : mode_(mode), stream_(&stream) {
  if (tables == nullptr) {
    own_tables_ = std::make_unique<RtfDocumentTables>();
    tables_ = own_tables_.get();
  } else {
    tables_ = tables;
  }
  // A parser that does not collect tables only reads them.
  parser_ = std::make_unique<RtfParser>(*this, const_cast<RtfDocumentTables&>(*tables_), mode == Mode::Incremental);
  // A request given up pauses the parser; the loops below then throw where a later request can go on.
  parser_->SetPauseCheck(&base::RequestCancellation::Poll);
  tracker_ = std::make_unique<RtfFieldTracker>(nullptr, true);
  scratch_.resize(1024);
  // The empty field state gets id 0. The list and the map must be filled together, because
  // InternFieldState takes the list's size as the next id.
  field_states_.emplace_back();
  field_state_ids_by_text_.emplace(std::string(), 0);
}

RtfRandomAccessIndexBuilder::~RtfRandomAccessIndexBuilder() = default;

// Sets the builder up without parsing; the first AdvanceUntilKnown starts that. The source length
// and write time are stored for the index to be matched against the file later, while
// stream_length_ bounds the parsing.
std::unique_ptr<RtfRandomAccessIndexBuilder> RtfRandomAccessIndexBuilder::Incremental(
    ISeekableReadStream& stream, std::int64_t source_length, std::int64_t last_write_ticks,
    WordDocumentIndexProgressReceiver progress, std::stop_token cancel, std::int32_t max_blocks) {
  std::unique_ptr<RtfRandomAccessIndexBuilder> b(new RtfRandomAccessIndexBuilder(Mode::Incremental, stream, nullptr));
  b->stream_length_ = stream.Length();
  b->source_length_ = source_length;
  b->last_write_ticks_ = last_write_ticks;
  b->progress_ = std::move(progress);
  b->cancel_ = std::move(cancel);
  b->max_blocks_ = max_blocks;
  b->span_end_ = b->stream_length_;
  return b;
}

// Rebuilds the position of an anchor from its state: parser groups, open fields and list counters.
// The order matters at the end, since TakeStart records the parser and tracker as they stand and
// so must follow their restoring.
std::unique_ptr<RtfRandomAccessIndexBuilder> RtfRandomAccessIndexBuilder::ResumableSpan(
    ISeekableReadStream& stream, const RtfDocumentTables& tables, std::int64_t position,
    std::span<const std::uint8_t> anchor_state, std::int64_t end_position, bool is_last_span) {
  std::unique_ptr<RtfRandomAccessIndexBuilder> b(new RtfRandomAccessIndexBuilder(Mode::Span, stream, &tables));
  b->stream_length_ = stream.Length();
  b->span_start_ = position;
  b->span_end_ = end_position;
  b->last_span_ = is_last_span;
  const WordIndexScanState::Parts parts = WordIndexScanState::Split(anchor_state);
  SplitHead head = SplitAnchorHead(parts.Scanner);
  if (head.Snapshot.empty()) throw base::InvalidDataError("RTF index: an anchor without a parser snapshot.");
  b->parser_->RestoreSnapshot(head.Snapshot);
  b->tracker_->Restore(head.FieldState);
  // Lets list labels go on counting from where the index pass stood at this anchor.
  b->Numbering().ImportState(parts.List);
  b->TakeStart(position);
  return b;
}

// Made at first use, when the parser has read the tables ahead of that point. Until then TakeStart
// records an empty list state.
RtfListNumbering& RtfRandomAccessIndexBuilder::Numbering() {
  if (!numbering_) numbering_ = std::make_unique<RtfListNumbering>(*tables_);
  return *numbering_;
}

// The new tracker takes over the state of the old one, so fields already open stay open when the
// context changes.
void RtfRandomAccessIndexBuilder::SetFieldContext(std::shared_ptr<WordFieldContext> context) {
  const std::string state = tracker_->Serialize();
  tracker_ = std::make_unique<RtfFieldTracker>(std::move(context), true);
  tracker_->Restore(state);
}

// --- helpers -------------------------------------------------------------------------------------------------

std::vector<std::uint8_t> RtfRandomAccessIndexBuilder::AnchorHead(std::span<const std::uint8_t> snapshot,
                                                                  std::string_view field_state) {
  std::vector<std::uint8_t> head;
  // The length in front tells SplitAnchorHead where the snapshot ends; the field state takes the
  // rest and needs none. A snapshot of 100 bytes gives one length byte, then the snapshot, and the
  // field state from byte 101 on.
  IndexBinaryArrays::AppendVarint(head, snapshot.size());
  head.insert(head.end(), snapshot.begin(), snapshot.end());
  head.insert(head.end(), field_state.begin(), field_state.end());
  return head;
}

// Takes apart what AnchorHead joined. An empty head gives two empty parts, which ResumableSpan
// then refuses for lack of a snapshot.
RtfRandomAccessIndexBuilder::SplitHead RtfRandomAccessIndexBuilder::SplitAnchorHead(std::span<const std::uint8_t> head) {
  SplitHead split;
  if (head.empty()) return split;
  std::size_t at = 0;
  std::uint64_t length = 0;
  try {
    length = IndexBinaryArrays::ReadVarint(head, at);
  } catch (const base::IoError&) {
    throw base::InvalidDataError("RTF index: anchor head damaged.");
  } catch (const base::InvalidDataError&) {
    throw base::InvalidDataError("RTF index: anchor head damaged.");
  }
  // Compared with the bytes left rather than by adding at and length, since a damaged length could
  // overflow the sum.
  if (length > head.size() - at) throw base::InvalidDataError("RTF index: anchor head damaged.");
  split.Snapshot.assign(head.begin() + static_cast<std::ptrdiff_t>(at),
                        head.begin() + static_cast<std::ptrdiff_t>(at + length));
  split.FieldState.assign(head.begin() + static_cast<std::ptrdiff_t>(at + length), head.end());
  return split;
}

// The "chicago" format goes through four symbols and then repeats them doubled, tripled and so on.
// Number 4 is a single section sign, 5 is "**", and 6 has symbol index 5 % 4 = 1 and 5 / 4 + 1 = 2
// repeats, so two daggers.
std::string RtfRandomAccessIndexBuilder::FormatNoteNumber(std::int32_t number, std::string_view format) {
  if (format == "chicago") {
    // Also keeps the symbol index below from going negative.
    if (number < 1) return "*";
    static constexpr std::string_view kSymbols[] = {"*", "\u2020", "\u2021", "\u00A7"};
    const std::string_view symbol = kSymbols[(number - 1) % 4];
    std::string out;
    // The size test stops the label from growing without limit when the note number is very large.
    for (std::int32_t i = 0; i < (number - 1) / 4 + 1 && out.size() < 4096; ++i) out += symbol;
    return out;
  }
  return numbering::DocxNumberingDefinitions::FormatNumber(number, format);
}

// Skips leading blanks and gives the letters that follow in upper case, up to the first other
// character: " xe \"Word\"" gives "XE". An instruction that starts with another sign gives an
// empty name.
std::string RtfRandomAccessIndexBuilder::WordFieldInstructionName(std::string_view instruction) {
  std::size_t i = 0;
  while (i < instruction.size() && (instruction[i] == ' ' || (instruction[i] >= 0x09 && instruction[i] <= 0x0D))) ++i;
  std::string name;
  while (i < instruction.size() && IsAsciiLetter(instruction[i])) {
    char c = instruction[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    name.push_back(c);
  }
  return name;
}

// Remembers the last style looked up, because IndexWantsText can ask for the same one at every run
// of text.
std::int32_t RtfRandomAccessIndexBuilder::StyleOutlineLevel(std::int32_t style) const {
  if (style != cached_style_) {
    cached_style_ = style;
    cached_style_level_ = tables_->OutlineLevelOfStyle(style);
  }
  return cached_style_level_;
}

// Stores equal snapshots once and returns their shared id, so many blocks that start in the same
// state cost one copy.
std::int32_t RtfRandomAccessIndexBuilder::InternSnapshot() {
  const auto size = static_cast<std::size_t>(parser_->SnapshotSize());
  // Grows to at least twice the old size, so slowly growing snapshots do not resize it each time.
  // The span then covers just the bytes of this snapshot, not what an earlier one left behind.
  if (scratch_.size() < size) scratch_.resize(std::max(size, scratch_.size() * 2));
  const std::span<std::uint8_t> bytes(scratch_.data(), size);
  parser_->WriteSnapshot(bytes);
  std::vector<std::int32_t>& ids = snapshot_ids_by_hash_[Fnv1a64(bytes)];
  for (const std::int32_t id : ids) {
    const std::vector<std::uint8_t>& s = snapshots_[static_cast<std::size_t>(id)];
    if (s.size() == size && std::equal(s.begin(), s.end(), bytes.begin())) return id;
  }
  const auto id = static_cast<std::int32_t>(snapshots_.size());
  snapshots_.emplace_back(bytes.begin(), bytes.end());
  ids.push_back(id);
  return id;
}

// The map keeps its own copy as key, so the state can be moved into the list afterwards. A state
// already known returns its earlier id.
std::int32_t RtfRandomAccessIndexBuilder::InternFieldState(std::string state) {
  auto [it, added] = field_state_ids_by_text_.emplace(state, static_cast<std::int32_t>(field_states_.size()));
  if (added) field_states_.push_back(std::move(state));
  return it->second;
}

std::int32_t RtfRandomAccessIndexBuilder::InternLabel(const std::u16string& label) {
  return labels_.Add({base::Utf16ToUtf8(label)});
}

// Expects a known block; unlike LabelOf, it does not check the range.
const std::vector<std::uint8_t>& RtfRandomAccessIndexBuilder::SnapshotOf(std::int32_t block) const {
  return snapshots_[static_cast<std::size_t>(snapshot_ids_[static_cast<std::size_t>(block)])];
}

const std::string& RtfRandomAccessIndexBuilder::FieldStateOf(std::int32_t block) const {
  return field_states_[static_cast<std::size_t>(field_state_ids_[static_cast<std::size_t>(block)])];
}

// An id of -1 stands for a block without a label, which gives the same empty answer as a block out
// of range.
std::optional<std::string> RtfRandomAccessIndexBuilder::LabelOf(std::int32_t block) const {
  if (block < 0 || block >= KnownBlockCount()) return std::nullopt;
  const std::int32_t id = label_ids_[static_cast<std::size_t>(block)];
  if (id < 0) return std::nullopt;
  return std::string(labels_.Text(static_cast<std::size_t>(id)));
}

void RtfRandomAccessIndexBuilder::ThrowIfCancelled() const { base::ThrowIfCancelled(cancel_); }

void RtfRandomAccessIndexBuilder::ReportProgress(std::int64_t position) const {
  if (progress_) progress_({position, stream_length_, KnownBlockCount()});
}

// --- blocks --------------------------------------------------------------------------------------------------

bool RtfRandomAccessIndexBuilder::IsSearching() const { return search_ != nullptr && KnownBlockCount() >= search_first_; }

void RtfRandomAccessIndexBuilder::SearchBreak() {
  if (search_ != nullptr) search_->Break();
}

// Opens a block at the offset and clears what the last one gathered. The parser and the tracker
// must stand at that offset, because their state is recorded as the place to start again.
void RtfRandomAccessIndexBuilder::TakeStart(std::int64_t offset) {
  start_ = offset;
  start_snapshot_ = InternSnapshot();
  start_field_state_ = InternFieldState(tracker_->Serialize());
  open_ = true;
  has_content_ = false;
  table_row_ = false;
  paragraph_seen_ = false;
  text_length_ = 0;
  style_ = -1;
  list_ = -1;
  heading_.clear();
  list_text_seen_ = false;
  list_text_blank_ = false;
  list_text_broken_ = false;
  text_list_ = -1;
  // Anchors are made in the index pass only; a span is itself read from one.
  if (mode_ == Mode::Span) return;
  // The first block gets a candidate whatever its offset; later ones must lie at least
  // kAnchorDistance past the last anchor's position.
  if (KnownBlockCount() > 0 && offset < next_anchor_) return;
  const std::vector<std::uint8_t> head = AnchorHead(snapshots_[static_cast<std::size_t>(start_snapshot_)],
                                                    field_states_[static_cast<std::size_t>(start_field_state_)]);
  // Taken before the block's own paragraph is numbered, so a span starting here counts that
  // paragraph itself.
  const std::vector<std::uint8_t> list = numbering_ ? numbering_->ExportState() : std::vector<std::uint8_t>{};
  // Just a candidate: GroupClosed may move the start, and an empty last block is dropped. EndBlock
  // makes it an anchor once the block has been added.
  candidate_ = Anchor{WordIndexScanState::Join(head, list), offset, KnownBlockCount()};
}

void RtfRandomAccessIndexBuilder::EndBlock(std::int64_t end, bool at_document_end,
                                           const std::optional<std::u16string>& label, std::int32_t level) {
  // After the block limit or the document's end no block is open, and further ends are ignored.
  if (!open_) return;
  // A block that ends by itself (its paragraph ended before the parser reached a place to cut it) is not cut.
  parser_->CancelCut();
  // What follows the last paragraph mark, if it holds nothing, is not a block.
  if (at_document_end && !has_content_) {
    open_ = false;
    return;
  }
  // Read before the columns grow. Every column below gets its entry in this one call, so a block
  // number is valid in all of them.
  const std::int32_t block = KnownBlockCount();
  starts_.push_back(start_);
  ends_.push_back(end);
  kinds_.push_back(static_cast<std::uint8_t>(table_row_ ? WordDocumentBlockKind::TableRow
                                                        : WordDocumentBlockKind::Paragraph));
  text_lengths_.push_back(text_length_);
  snapshot_ids_.push_back(start_snapshot_);
  field_state_ids_.push_back(start_field_state_);
  // 255 marks a block without a label, so real levels are held to 254 at most.
  list_levels_.push_back(label ? static_cast<std::uint8_t>(std::clamp(level, 0, 254)) : 255);
  styles_.push_back(style_);
  lists_.push_back(list_);
  label_ids_.push_back(label ? InternLabel(*label) : -1);
  if (ending_drop_cap_) drop_cap_blocks_.push_back(block);
  if (search_ != nullptr && block >= search_first_) search_->BlockEnded(block, ending_by_cut_, ending_drop_cap_);
  // Stops the parser once AdvanceUntilKnown or ScanThrough has the blocks it asked for. It can go
  // on from there later.
  if (!at_document_end && KnownBlockCount() >= stop_target_) parser_->RequestStop();
  if (candidate_ && candidate_->FirstBlock == block) {
    // The distance counts from the start of the anchor's block, not from its end.
    next_anchor_ = candidate_->Position + kAnchorDistance;
    anchors_.push_back(std::move(*candidate_));
    candidate_.reset();
  }
  if (block % kProgressInterval == 0) {
    ThrowIfCancelled();
    ReportProgress(end);
  }
  if (mode_ == Mode::Incremental && KnownBlockCount() >= max_blocks_) {
    // The index ends after this block, as at the end of the document.
    block_limit_reached_ = true;
    parser_->RequestStop();
    open_ = false;
    return;
  }
  if (at_document_end) {
    open_ = false;
  } else {
    TakeStart(parser_->Position());
  }
}

// Closes a section at the last added block, so it has to be called after EndBlock. With no block
// there is nothing to close, and a second end at the same block is dropped, which keeps the list
// strictly rising.
void RtfRandomAccessIndexBuilder::EndSection() {
  const std::int32_t n = KnownBlockCount();
  if (n == 0) return;
  if (!section_last_blocks_.empty() && section_last_blocks_.back() == n - 1) return;
  // A value given for the section wins over the document's. They are optionals, so a section value
  // of zero still counts as given.
  const std::int32_t paper = sect_paper_width_.value_or(paper_width_);
  const std::int32_t left = sect_margin_left_.value_or(margin_left_);
  const std::int32_t right = sect_margin_right_.value_or(margin_right_);
  const std::int32_t gutter = sect_gutter_.value_or(gutter_);
  if (!section_budget_.Admit()) return;  // later sections run on as the last one listed
  section_last_blocks_.push_back(n - 1);
  section_widths_.push_back(WordDocumentPageSetup::TextWidth(paper, left, right, gutter));
  // Adds in 64 bits and caps the sum, with negative values counting as zero: a left margin of 1440
  // and a gutter of 720 give 2160.
  section_offsets_.push_back(static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(std::max(left, 0)) + std::max(gutter, 0), INT32_MAX)));
}

// --- sink events ---------------------------------------------------------------------------------------------

bool RtfRandomAccessIndexBuilder::IndexWantsText() const {
  // The index needs characters just for headings and for judging list text. Elsewhere the parser
  // may report the length alone, through TextLength.
  if (InFootnote() || InShapeText()) return false;
  if (InListText()) return true;
  if (heading_.size() >= kMaxHeadingLength) return false;
  const RtfGroupState& g = parser_->Groups(std::max(parser_->Depth(), 0));
  // Levels 0 to 8 set on the paragraph make it a heading, and 9 makes it body text whatever its
  // style says. With another value the style decides.
  const std::int32_t outline = g.OutlineLevel();
  if (outline >= 0 && outline <= 8) return true;
  if (outline == 9) return false;
  return StyleOutlineLevel(g.Style()) >= 0;
}

bool RtfRandomAccessIndexBuilder::WantsText() const {
  if (parser_->Depth() < 0) return false;
  return IsSearching() || IndexWantsText();
}

// Serves the search first and the index second. A symbol font is looked up only for text with
// characters in F020 to F0FF, where such fonts keep their signs.
void RtfRandomAccessIndexBuilder::Text(std::u16string_view text, const RtfGroupState& group) {
  if (IsSearching()) {
    // Hidden text (\v) is never shown, so it is not searched; a symbol font's characters are found as shown.
    if (!group.Has(RtfGroupFlags::Hidden) && (tracker_->Innermost() == nullptr || tracker_->Shows(text))) {
      const std::optional<std::string> font =
          std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xF020 && c <= 0xF0FF; })
              ? tables_->FontName(group.Font())
              : std::nullopt;
      if (font && WordSymbolFonts::HasTable(*font)) {
        search_->Text(RtfBlockHtmlRenderer::SymbolFontText(text, *font), *parser_);
      } else {
        search_->Text(text, *parser_);
      }
    }
    // The text came only because a search wanted it. It is counted as the index pass counted it,
    // by length, so that long paragraphs are cut at the same places.
    if (!IndexWantsText()) {
      TextLength(parser_->LastTextLength(), group);
      return;
    }
  }
  if (InShapeText()) return;
  if (InListText()) {
    has_content_ = true;
    // A replacement character means that the list text did not decode, and one character other
    // than space and tab means that it is not blank. ParagraphEnd and EndLastBlock choose the
    // label by these two flags.
    if (text.find(u'\uFFFD') != std::u16string_view::npos) list_text_broken_ = true;
    if (text.find_first_not_of(u" \t") != std::u16string_view::npos) list_text_blank_ = false;
    return;
  }
  if (InFootnote()) return;
  has_content_ = true;
  // Remembered for EndLastBlock, which has no paragraph end to take the list from.
  text_list_ = group.ListOverride();
  text_list_level_ = group.ListLevel();
  // Adds no more than the room left below INT32_MAX, so the length cannot overflow.
  text_length_ += static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX - text_length_));
  if (heading_.size() < kMaxHeadingLength)
    heading_.append(text.substr(0, std::min(text.size(), kMaxHeadingLength - heading_.size())));
  CutWhenLong(group);
}

// Counterpart of Text for runs whose characters were not asked for. It has to count, note the list
// and cut in the same way.
void RtfRandomAccessIndexBuilder::TextLength(std::int32_t count, const RtfGroupState& group) {
  if (InFootnote() || InListText() || InShapeText()) return;
  has_content_ = true;
  text_list_ = group.ListOverride();
  text_list_level_ = group.ListLevel();
  text_length_ = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(text_length_) + count,
                                                                  INT32_MAX));
  CutWhenLong(group);
}

// Asks the parser to stop at the next place where it can; RunParser then ends the block there.
// Table text is left whole, since its blocks are rows, and so is text inside an open field.
void RtfRandomAccessIndexBuilder::CutWhenLong(const RtfGroupState& group) {
  if (text_length_ < kCutTextLength || !open_) return;
  if (group.Has(RtfGroupFlags::InTable) || group.NestingLevel() > 0 || tracker_->Innermost() != nullptr) return;
  parser_->RequestCut();
}

void RtfRandomAccessIndexBuilder::ParagraphEnd(const RtfGroupState& group, bool is_section) {
  const bool in_table = group.Has(RtfGroupFlags::InTable) || group.NestingLevel() > 0;
  // A drop cap's mark breaks no word: its initial reads on into the paragraph after it.
  const bool drop_cap = group.Has(RtfGroupFlags::DropCap) && !in_table && !InFootnote() && !InListText();
  if (!drop_cap) SearchBreak();
  if (InFootnote() || InListText()) return;
  // The first paragraph gives the block its style and list, which matters for a table row with
  // several paragraphs.
  if (!paragraph_seen_) {
    paragraph_seen_ = true;
    style_ = group.Style();
    list_ = group.ListOverride();
  }
  has_content_ = true;
  std::optional<std::u16string> label;
  const bool listed = group.ListOverride() >= 1;
  // Called even where the label goes unused, as inside a table, because the counter must move on
  // for the paragraphs that follow.
  if (listed) label = Numbering().Next(group.ListOverride(), group.ListLevel());
  // A paragraph in a table leaves the block open until RowEnd. Once a row is longer than
  // kMaxRowBytes this no longer holds, and the block ends at this paragraph instead, so one huge
  // row becomes several blocks.
  if (in_table && parser_->Position() - start_ <= kMaxRowBytes) {
    table_row_ = true;
    heading_.clear();
    list_text_seen_ = false;
    list_text_broken_ = false;
    text_list_ = -1;
    // EndSection names the last added block, and this row is not added yet, so the section's end
    // waits for it.
    if (is_section) section_end_pending_ = true;
    return;
  }
  // The first blocks with text vote on the document's direction; CreateIndex reads the result.
  if (KnownBlockCount() < kDirectionSampleBlocks && text_length_ > 0)
    direction_.Add(group.Has(RtfGroupFlags::RightToLeftParagraph));
  std::int32_t level = group.OutlineLevel();
  if (level == 9) {
    level = -1;
  } else if (level < 0 || level > 9) {
    level = StyleOutlineLevel(group.Style());
  }
  // Outline levels count from 0 and heading levels from 1, so outline level 0 is stored as 1. A
  // heading of blanks alone is left out.
  if (level >= 0 && level <= 8) {
    const std::u16string_view text = Trim(heading_);
    if (!text.empty() && heading_budget_.Admit(text.size()))
      headings_.push_back({KnownBlockCount(), level + 1, base::Utf16ToUtf8(text)});
  }
  // Read by EndBlock, which notes the drop cap and tells the search, and cleared right after so
  // that the next block does not inherit it.
  ending_drop_cap_ = drop_cap && !table_row_;
  // A list text that does not decode gives way to the level's label (the renderer drops it then).
  EndBlock(parser_->Position(), false,
           list_text_seen_ && !list_text_blank_ && !list_text_broken_ ? std::nullopt : label,
           listed ? group.ListLevel() : -1);
  ending_drop_cap_ = false;
  if (is_section || section_end_pending_) {
    section_end_pending_ = false;
    EndSection();
  }
}

// The last paragraph of a cell ends here without a \par, so its list number is counted here. The
// label itself is not kept, because a row's block has none.
void RtfRandomAccessIndexBuilder::CellEnd(const RtfGroupState& group, bool) {
  SearchBreak();
  if (InFootnote()) return;
  has_content_ = true;
  table_row_ = true;
  if (group.ListOverride() >= 1) Numbering().Next(group.ListOverride(), group.ListLevel());
  heading_.clear();
}

void RtfRandomAccessIndexBuilder::RowEnd(const RtfGroupState&, bool nested) {
  SearchBreak();
  // A nested row is part of the outer row's block, so it ends nothing.
  if (InFootnote() || nested) return;
  has_content_ = true;
  table_row_ = true;
  EndBlock(parser_->Position(), false, std::nullopt, -1);
  if (section_end_pending_) {
    section_end_pending_ = false;
    EndSection();
  }
}

void RtfRandomAccessIndexBuilder::Break(RtfWord, const RtfGroupState&) {
  SearchBreak();
  if (!InFootnote()) has_content_ = true;
}

void RtfRandomAccessIndexBuilder::FootnoteStart() {
  SearchBreak();
  has_content_ = true;
}

// A mark in the body text makes the next note a numbered one. The same mark inside the note's own
// text must not number the note after it.
void RtfRandomAccessIndexBuilder::FootnoteMark(const RtfGroupState&) {
  if (!InFootnote()) next_note_numbered_ = true;
}

void RtfRandomAccessIndexBuilder::FootnoteEnd(bool is_endnote) {
  SearchBreak();
  RtfNoteReference ref;
  // The open block holds the reference, and its number is the count of blocks added so far.
  ref.BlockIndex = KnownBlockCount();
  ref.Kind = is_endnote ? WordDocumentNoteKind::Endnote : WordDocumentNoteKind::Footnote;
  if (next_note_numbered_) {
    std::int32_t& count = is_endnote ? endnotes_ : footnotes_;
    // Notes with their own mark do not count, so they leave no gap in the numbering.
    ++count;
    ref.Number = count;
    const std::int32_t start = is_endnote ? tables_->EndnoteStart : tables_->FootnoteStart;
    const std::string& format = is_endnote ? tables_->EndnoteNumbering : tables_->FootnoteNumbering;
    // The first note gets the start number itself: with a start of 5, the third note shows 7. The
    // sum is made in 64 bits and clamped, since the start comes from the file.
    ref.Label = FormatNoteNumber(static_cast<std::int32_t>(
                                     std::clamp<std::int64_t>(static_cast<std::int64_t>(start) + count - 1, INT32_MIN,
                                                              INT32_MAX)),
                                 format);
  } else {
    ref.Number = 0;
    ref.Label = "*";
  }
  if (note_budget_.Admit()) notes_.push_back(std::move(ref));
  next_note_numbered_ = false;
}

// The list text counts as blank until Text meets a character other than space or tab.
void RtfRandomAccessIndexBuilder::ListTextStart() {
  if (InShapeText()) return;
  list_text_seen_ = true;
  list_text_blank_ = true;
}

void RtfRandomAccessIndexBuilder::EndLastBlock() {
  // The last paragraph, closed by the document's end rather than \par, is numbered as a paragraph end numbers it.
  std::optional<std::u16string> label;
  // Uses the list of the last text seen. A table paragraph's end has set it to -1, so that
  // paragraph is not counted twice.
  const bool listed = open_ && has_content_ && text_list_ >= 1;
  if (listed) label = Numbering().Next(text_list_, text_list_level_);
  EndBlock(parser_->Position(), true, list_text_seen_ && !list_text_blank_ && !list_text_broken_ ? std::nullopt : label,
           listed ? text_list_level_ : -1);
}

void RtfRandomAccessIndexBuilder::ShapeEnd(RtfShapePlacement&, const RtfGroupState&) {
  SearchBreak();
  // Shapes, pictures and objects are content though they bring no text here: a group of one of them that
  // stands first in a block must not be left out of it.
  if (!InFootnote()) has_content_ = true;
}

void RtfRandomAccessIndexBuilder::Embedded(std::int32_t, const RtfGroupState&) {
  if (!InFootnote() && !InShapeText()) has_content_ = true;
}

void RtfRandomAccessIndexBuilder::GroupClosed(std::int32_t depth) {
  if (tracker_->Innermost() != nullptr)
    tracker_->GroupClosed(depth, [this](const WordFieldOutput& output, const std::optional<std::string>&) {
      SearchOutput(output);
    });
  // A group that closes at depth 0 and brought no content, such as a header table, is left out:
  // the block starts again after it, so a rescan does not parse it anew.
  if (depth == 0 && open_ && !has_content_) TakeStart(parser_->Position());
}

void RtfRandomAccessIndexBuilder::PageSetup(RtfWord word, std::int32_t value) {
  switch (word) {
    case RtfWord::PaperWidth: paper_width_ = value; break;
    case RtfWord::LeftMargin: margin_left_ = value; break;
    case RtfWord::RightMargin: margin_right_ = value; break;
    case RtfWord::Gutter: gutter_ = value; break;
    // From here the document's own values apply again, until the section sets others.
    case RtfWord::SectionDefault:
      sect_paper_width_.reset();
      sect_margin_left_.reset();
      sect_margin_right_.reset();
      sect_gutter_.reset();
      break;
    case RtfWord::SectionPageWidth: sect_paper_width_ = value; break;
    case RtfWord::SectionLeftMargin: sect_margin_left_ = value; break;
    case RtfWord::SectionRightMargin: sect_margin_right_ = value; break;
    case RtfWord::SectionGutter: sect_gutter_ = value; break;
    default: break;
  }
}

void RtfRandomAccessIndexBuilder::FieldStart(std::int32_t depth) {
  tracker_->Begin(depth);
  // A field is content even before any text: one without a stored result shows what it computes, so the block
  // must not start again after its group.
  if (!InFootnote() && !InShapeText()) has_content_ = true;
}

void RtfRandomAccessIndexBuilder::FieldInstruction(const std::string& instruction) {
  if (tracker_->Innermost() == nullptr) return;
  tracker_->Stack().AppendInstruction(instruction);
  // Spans collect no entries, as the index already has them, and a field nested in another is
  // passed over.
  if (mode_ == Mode::Incremental && tracker_->Stack().Fields().size() == 1) {
    const std::string name = WordFieldInstructionName(instruction);
    // An entry is the block number, a \x01 byte and the instruction in one string, so an entry in
    // block 12 begins with "12\x01".
    if (name == "XE" || name == "TA")
      if (index_entry_budget_.Admit(instruction.size()))
        index_entries_.push_back(std::to_string(std::max(KnownBlockCount(), 0)) + '\x01' + instruction);
  }
}

void RtfRandomAccessIndexBuilder::FieldResultStart() {
  if (tracker_->Innermost() == nullptr) return;
  SearchOutput(tracker_->ResultStart().first);
}

// A field's output comes as UTF-8, while the search takes UTF-16 as Text gives it.
void RtfRandomAccessIndexBuilder::SearchOutput(const WordFieldOutput& output) {
  if (!IsSearching() || !output.IsSearchable || !output.Text || output.Text->empty()) return;
  search_->Text(base::Utf8ToUtf16(*output.Text), *parser_);
}

// Names and blocks are added together and stay in step; a name that the budget refuses adds to
// neither.
void RtfRandomAccessIndexBuilder::BookmarkStart(const std::string& name) {
  has_content_ = true;
  if (!bookmark_budget_.Admit(name.size())) return;
  bookmark_names_.push_back(name);
  bookmark_blocks_.push_back(KnownBlockCount());
}

// --- running -------------------------------------------------------------------------------------------------

void RtfRandomAccessIndexBuilder::RunParser(std::int64_t start, std::int64_t end) {
  // The range counts for the first call only; later calls go on from where the parser paused.
  if (!started_) {
    started_ = true;
    parser_->Run(*stream_, start, end);
  } else {
    parser_->Continue();
  }
  // A long paragraph's block ends where the parser stopped, between two tokens, as at a paragraph's end without
  // its mark; the next block starts there (an index rescan stops at the same places). A stop asked for meanwhile
  // (the target reached, a cancellation) keeps the parser paused.
  while (parser_->IsPaused() && parser_->StoppedAtCut()) {
    // EndBlock can leave the count as it was, so a cut is recorded only if a block was really
    // added.
    const std::int32_t cut = KnownBlockCount();
    ending_by_cut_ = true;
    EndBlock(parser_->Position(), false, std::nullopt, -1);
    ending_by_cut_ = false;
    if (KnownBlockCount() > cut) cut_blocks_.push_back(cut);
    if (block_limit_reached_) return;
    parser_->Continue();
  }
}

// Parses on until the target number of blocks exists or the document ends. Later calls go on from
// there, and return at once if enough blocks are known.
void RtfRandomAccessIndexBuilder::AdvanceUntilKnown(std::int32_t target) {
  ThrowIfCancelled();
  while (!complete_ && KnownBlockCount() < target) {
    ThrowIfCancelled();
    base::RequestCancellation::ThrowIfCancelled();
    stop_target_ = target;
    RunParser(0, stream_length_);
    // A pause may come before the target, so the loop tests the count again. At the block limit it
    // falls through, and the index is closed as at the document's end.
    if (parser_->IsPaused() && !block_limit_reached_) continue;
    // The last block goes first, because EndSection closes the section at the last block added.
    EndLastBlock();
    EndSection();
    ReportProgress(stream_length_);
    complete_ = true;
  }
  stop_target_ = INT32_MAX;
}

// Blocks are numbered from the start of the span, so block 0 needs a count of 1, hence the + 1
// below. The number must be less than INT32_MAX.
void RtfRandomAccessIndexBuilder::ScanThrough(std::int32_t block) {
  while (!ended_ && KnownBlockCount() <= block) {
    base::RequestCancellation::ThrowIfCancelled();
    stop_target_ = block + 1;
    RunParser(span_start_, span_end_);
    if (parser_->IsPaused()) continue;
    // Just the last span has a block closed by the document's end. In another span, what is open
    // at the end belongs to the next one.
    if (last_span_) EndLastBlock();
    ended_ = true;
  }
  stop_target_ = INT32_MAX;
}

// Searches from the open block on; blocks scanned earlier are not searched again. The search
// belongs to the caller, so the pointer is cleared on both ways out, or later events would reach
// an object that may be gone.
void RtfRandomAccessIndexBuilder::Search(RtfSpanSearch& search, std::int32_t block) {
  search_ = &search;
  search_first_ = KnownBlockCount();
  try {
    ScanThrough(block);
  } catch (...) {
    search_ = nullptr;
    throw;
  }
  search_ = nullptr;
}

RtfRandomAccessIndex RtfRandomAccessIndexBuilder::Complete() {
  AdvanceUntilKnown(INT32_MAX);
  return CreateIndex(false);
}

RtfRandomAccessIndex RtfRandomAccessIndexBuilder::CreatePartialIndex() { return CreateIndex(!complete_); }

// Copies what is known so far and leaves the builder as it is, so parsing can go on and a fuller
// index can be made later.
RtfRandomAccessIndex RtfRandomAccessIndexBuilder::CreateIndex(bool partial) {
  const std::int32_t n = KnownBlockCount();
  RtfRandomAccessIndex::Members m;
  m.Tables = *tables_;
  m.RightToLeft = direction_.Result(tables_->RightToLeft);
  // Starts empty, so the first delta holds that anchor's state in full and the chain needs nothing
  // before it.
  std::vector<std::uint8_t> previous;
  for (const Anchor& a : anchors_) {
    WordIndexSpanAnchor anchor;
    anchor.FirstBlock = a.FirstBlock;
    anchor.Position = a.Position;
    // No block comes before the first one, so the position -1 stands for none.
    if (a.FirstBlock == 0) {
      anchor.PreviousBlockPosition = -1;
      anchor.PreviousBlockKind = WordDocumentBlockKind::Other;
    } else {
      anchor.PreviousBlockPosition = starts_[static_cast<std::size_t>(a.FirstBlock - 1)];
      anchor.PreviousBlockKind = static_cast<WordDocumentBlockKind>(kinds_[static_cast<std::size_t>(a.FirstBlock - 1)]);
    }
    anchor.ListStateDelta = WordIndexScanState::Delta(previous, a.State);
    previous = a.State;
    m.Anchors.push_back(std::move(anchor));
  }
  m.EndPosition = n > 0 ? ends_.back() : 0;
  m.TextLengthGroups = WordIndexTextLengthGroups::Totals(text_lengths_);
  // In a partial index block n is still open and not counted, so its headings, notes and bookmarks
  // are left out; Read would refuse entries beyond the block count.
  for (const WordDocumentHeading& h : headings_)
    if (!partial || h.BlockIndex < n) m.Headings.push_back(h);
  for (const RtfNoteReference& r : notes_)
    if (!partial || r.BlockIndex < n) m.NoteReferences.push_back(r);
  m.SectionLastBlocks = section_last_blocks_;
  m.SectionTextWidths = section_widths_;
  m.SectionColumnOffsets = section_offsets_;
  // The blocks after the last closed section get a provisional one with the page setup known now.
  // It goes into this index only, as the builder will close the real one later.
  if (partial && n > 0 && (section_last_blocks_.empty() || section_last_blocks_.back() != n - 1)) {
    const std::int32_t paper = sect_paper_width_.value_or(paper_width_);
    const std::int32_t left = sect_margin_left_.value_or(margin_left_);
    const std::int32_t right = sect_margin_right_.value_or(margin_right_);
    const std::int32_t gutter = sect_gutter_.value_or(gutter_);
    m.SectionLastBlocks.push_back(n - 1);
    m.SectionTextWidths.push_back(WordDocumentPageSetup::TextWidth(paper, left, right, gutter));
    m.SectionColumnOffsets.push_back(static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(std::max(left, 0)) + std::max(gutter, 0), INT32_MAX)));
  }
  std::vector<std::string> names;
  std::vector<std::int32_t> blocks;
  for (std::size_t i = 0; i < bookmark_names_.size(); ++i) {
    if (partial) {
      if (bookmark_blocks_[i] >= n) continue;
      names.push_back(bookmark_names_[i]);
      blocks.push_back(bookmark_blocks_[i]);
    } else {
      names.push_back(bookmark_names_[i]);
      // In a complete index a bookmark after the last block moves back onto it: with 10 blocks, 10
      // becomes 9. Without blocks it is placed at 0, which Read accepts.
      blocks.push_back(std::min(bookmark_blocks_[i], std::max(n - 1, 0)));
    }
  }
  m.Bookmarks = WordDocumentBookmarkTable(std::move(names), std::move(blocks));
  m.IndexEntries = index_entries_;
  m.SourceLength = source_length_;
  m.SourceLastWriteTicks = last_write_ticks_;
  m.BlockCount = n;
  return RtfRandomAccessIndex(std::move(m));
}

}  // namespace orv::viewer
