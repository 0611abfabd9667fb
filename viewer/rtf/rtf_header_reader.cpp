/*
 * Collects the header tables of an RTF document into the shared document tables while the parser
 * reports groups, words and text. OpenTable records the depth of the table's group, and until
 * GroupClosing sees that depth again the other calls route their input by the kind of the current
 * group. Fonts, colours and styles are gathered in pending fields and stored when an entry ends,
 * while lists and overrides are stored when their group closes. Names and level texts share one
 * text buffer, so it has to be emptied between uses. DocumentSetting works apart from this and
 * writes its values straight to the tables.
 */
#include "viewer/rtf/rtf_header_reader.h"

#include <cstdio>

#include "base/utf.h"
#include "viewer/rtf/rtf_code_pages.h"

namespace orv::viewer {
namespace {

using D = RtfDestination;

// No-break spaces don't count as blank, so they stay at the ends of a trimmed name.
bool IsBlank16(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C; }

}  // namespace

// Entries already stored in the tables stay; only half-read ones are lost. The font byte page
// needs no reset, because the first byte of the next name sets it again.
void RtfHeaderReader::Reset() {
  header_depth_ = entry_depth_ = -1;
  paragraph_style_ = false;
  pending_font_ = kNone;
  pending_charset_ = pending_cpg_ = -1;
  pending_family_ = pending_pitch_ = 0;
  red_ = green_ = blue_ = -1;
  text_.clear();
  font_bytes_.clear();
  list_.reset();
  level_ = -1;
  override_.reset();
  list_depth_ = level_depth_ = level_text_depth_ = level_numbers_depth_ = -1;
  override_depth_ = override_level_depth_ = -1;
  override_level_counter_ = -1;
  pending_override_start_ = kNone;
}

// Trims a view, so the buffer itself is unchanged and the caller still has to clear it.
std::string RtfHeaderReader::TrimmedText() const {
  std::u16string_view t = text_;
  while (!t.empty() && IsBlank16(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank16(t.back())) t.remove_suffix(1);
  return base::Utf16ToUtf8(t);
}

void RtfHeaderReader::OpenTable(RtfWord word, RtfGroupState& group, std::int32_t depth) {
  switch (word) {
    case RtfWord::FontTable: group.SetKind(D::FontTable); break;
    case RtfWord::ColorTable:
      group.SetKind(D::ColorTable);
      // A second colour table replaces the first, since colours are found by position and
      // appending would shift the meaning of the indexes. The other tables aren't cleared here.
      tables_.Colors.clear();
      break;
    case RtfWord::StyleSheet: group.SetKind(D::StyleSheet); break;
    case RtfWord::ListTable: group.SetKind(D::ListTable); break;
    // Every word other than the four above lands here, so callers must pass table words only.
    default: group.SetKind(D::ListOverrideTable); break;
  }
  header_depth_ = depth;
  text_.clear();
  font_bytes_.clear();
  red_ = green_ = blue_ = -1;
  pending_font_ = kNone;
}

void RtfHeaderReader::GroupOpened(RtfGroupState& group, const RtfGroupState& parent, std::int32_t depth) {
  // Only direct children of the table's group are entries; groups nested deeper belong to the
  // entry around them.
  if (header_depth_ < 0 || depth != header_depth_ + 1) return;
  if (parent.Kind() == D::StyleSheet) {
    entry_depth_ = depth;
    paragraph_style_ = true;
    // An entry that gives no style number or outline level is stored under 0 and with -1, whatever
    // the group held before.
    group.SetStyle(0);
    group.SetOutlineLevel(-1);
    text_.clear();
  } else if (parent.Kind() == D::FontTable) {
    entry_depth_ = depth;
  }
}

// A ';' is tested before the kinds that collect text, because it ends an entry there. In level
// numbers it is kept as data and filtered out when the group closes.
void RtfHeaderReader::Bytes(std::span<const std::uint8_t> bytes, const RtfGroupState& group) {
  if (header_depth_ < 0) return;
  const D kind = group.Kind();
  for (const std::uint8_t b : bytes) {
    if (b == ';' && (kind == D::FontTable || kind == D::ColorTable || kind == D::StyleSheet || kind == D::LevelText)) {
      EndEntry(group, -1);
    } else if (kind == D::LevelNumbers) {
      // Kept raw: these bytes are positions, and decoding those from 0x80 up would change their
      // values.
      text_.push_back(static_cast<char16_t>(b));
    } else if (kind == D::FontTable) {
      // The page is taken at the first byte only, as the fallback for the whole run of bytes. Past
      // 65536 bytes the rest of the run is dropped.
      if (font_bytes_.empty()) font_bytes_page_ = group.CodePage();
      if (font_bytes_.size() < 65536) font_bytes_.push_back(static_cast<char>(b));
    } else if (kind == D::StyleSheet || kind == D::LevelText) {
      if (b < 0x80) {
        text_.push_back(static_cast<char16_t>(b));
      } else {
        char16_t out[4];
        const std::size_t n = RtfCodePages::Decode({&b, 1}, group.CodePage(), out);
        text_.append(out, n);
      }
    }
  }
}

void RtfHeaderReader::Character(char16_t c, const RtfGroupState& group) {
  if (header_depth_ < 0) return;
  const D kind = group.Kind();
  // Bytes still waiting were written before this character, so they must be decoded into the text
  // first to keep the name in order.
  if (kind == D::FontTable) FlushFontBytes();
  if (kind == D::FontTable || kind == D::StyleSheet || kind == D::LevelText) text_.push_back(c);
}

// A \cpg of 0 or less counts as absent. With \cpg1255 and \fcharset0 the result is 1255, as the
// charset isn't looked at.
std::int32_t RtfHeaderReader::PendingFontPage() const {
  if (pending_cpg_ > 0) return pending_cpg_;
  if (pending_charset_ < 0) return -1;
  const std::int32_t page = RtfCodePages::CodePageOfCharset(pending_charset_);
  return page == 0 ? tables_.AnsiCodePage : page;
}

// The page is looked up here and not as bytes arrive, so a \fcharset that follows part of the name
// still applies to the bytes waiting.
void RtfHeaderReader::FlushFontBytes() {
  if (font_bytes_.empty()) return;
  const std::int32_t page = PendingFontPage();
  // A symbol font's name is written in the document's page.
  const std::uint16_t decoding = page > 0 && page != 42 ? RtfCodePages::GroupPage(page) : font_bytes_page_;
  // Sized for the worst case, then cut to the number of units that Decode reports.
  std::u16string out(RtfCodePages::kMaxUnitsPerByte * font_bytes_.size(), u'\0');
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(font_bytes_.data()), font_bytes_.size());
  out.resize(RtfCodePages::Decode(bytes, decoding, out));
  text_ += out;
  font_bytes_.clear();
}

void RtfHeaderReader::EndEntry(const RtfGroupState& group, std::int32_t) {
  switch (group.Kind()) {
    case D::FontTable: CommitFont(); break;
    case D::ColorTable: {
      // An entry with no component at all, like the first one in "\colortbl;", is the automatic
      // colour. It still takes a place, so that later indexes match.
      if (red_ < 0 && green_ < 0 && blue_ < 0) {
        tables_.Colors.emplace_back(std::nullopt);
      } else {
        // A component that was not given is -1 and becomes 0, so \red255 alone gives FF0000.
        // Larger values keep their low byte: 300 becomes 44, or 2C. Each part thus fits two
        // digits, and six digits with the terminator fit the buffer.
        const auto part = [](std::int32_t v) { return v < 1 ? 0 : (v & 0xFF); };
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", part(red_), part(green_), part(blue_));
        tables_.Colors.emplace_back(std::string(hex));
      }
      red_ = green_ = blue_ = -1;
      break;
    }
    case D::StyleSheet:
      // The first definition of a style number wins. Clearing the flag below means that a second
      // ';' in the same entry stores nothing.
      if (entry_depth_ >= 0 && paragraph_style_ && !tables_.Styles.Contains(group.Style()))
        tables_.Styles.Set(group.Style(), {TrimmedText(), group.OutlineLevel()});
      text_.clear();
      paragraph_style_ = false;
      break;
    // In a level text ';' may be real text, so it is kept; GroupClosing decides whether it was
    // only the terminator.
    case D::LevelText: text_.push_back(u';'); break;
    default: break;
  }
}

// Runs at ';', at the next \f, and at the end of an entry or table, so it must be harmless to
// repeat: the pending number is reset to kNone once the font is stored. This serves tables with a
// group for each font as well as flat ones such as "\f0 Arial;\f1 David;".
void RtfHeaderReader::CommitFont() {
  FlushFontBytes();
  if (pending_font_ == kNone) return;
  auto [name, suffix_page] = RtfCodePages::SplitFontNameSuffix(TrimmedText());
  std::int32_t page = PendingFontPage();
  // A page found in the name's suffix outranks both \cpg and \fcharset.
  if (suffix_page != -1) page = suffix_page;
  const RtfFontEntry font{std::move(name), pending_charset_, page, pending_family_, pending_pitch_};
  tables_.AddFontKind(font);
  tables_.Fonts.Add(pending_font_, font);
  pending_font_ = kNone;
  text_.clear();
}

// Handled means that the caller is done with the word, even where it was ignored for being in the
// wrong place. SkipGroup asks for the rest of the group to be dropped.
RtfHeaderReader::WordResult RtfHeaderReader::Word(RtfWord word, bool has, std::int32_t p, RtfGroupState& group,
                                                  std::int32_t depth) {
  if (header_depth_ < 0) return WordResult::NotHandled;
  const D kind = group.Kind();
  switch (word) {
    case RtfWord::Font:
    case RtfWord::AssociatedFont:
      // A level's font: its bullets are that font's characters. The word formats the level's group too.
      if (word == RtfWord::Font && kind == D::ListLevel && list_ && level_ >= 0 && depth == level_depth_)
        list_->Levels[static_cast<std::size_t>(level_)].Font = p;
      // In other tables the word still has to format the group, so it is passed on.
      if (kind != D::FontTable) return WordResult::NotHandled;
      // The previous font must be stored before its charset, page and family are overwritten. The
      // text is cleared afterwards because CommitFont leaves it alone when no font was pending.
      CommitFont();
      pending_font_ = p;
      pending_charset_ = pending_cpg_ = -1;
      pending_family_ = pending_pitch_ = 0;
      text_.clear();
      return WordResult::Handled;
    case RtfWord::FontFamilyNil:
    case RtfWord::FontFamilyRoman:
    case RtfWord::FontFamilySwiss:
    case RtfWord::FontFamilyModern:
    case RtfWord::FontFamilyScript:
    case RtfWord::FontFamilyDecorative:
    case RtfWord::FontFamilyTechnical:
    case RtfWord::FontFamilyBidi:
      // The stored family is the word's distance from FontFamilyNil, so the order of these
      // enumerators is part of the data.
      if (kind == D::FontTable) pending_family_ = static_cast<int>(word) - static_cast<int>(RtfWord::FontFamilyNil);
      return WordResult::Handled;
    case RtfWord::FontPitch:
      if (kind == D::FontTable) pending_pitch_ = p;
      return WordResult::Handled;
    case RtfWord::FontCharset:
      if (kind == D::FontTable) pending_charset_ = p;
      return WordResult::Handled;
    case RtfWord::FontCodePage:
      if (kind == D::FontTable) pending_cpg_ = p;
      return WordResult::Handled;
    case RtfWord::Red:
    case RtfWord::Green:
    case RtfWord::Blue:
      if (kind != D::ColorTable) return WordResult::Handled;
      (word == RtfWord::Red ? red_ : word == RtfWord::Green ? green_ : blue_) = p;
      return WordResult::Handled;
    case RtfWord::CharacterStyle:
    case RtfWord::SectionStyle:
    case RtfWord::TableStyle:
      // Marks the entry as no paragraph style, so EndEntry won't store it. Otherwise it would
      // claim style 0, the number set in GroupOpened, and block the real one.
      if (entry_depth_ >= 0 && depth >= entry_depth_) paragraph_style_ = false;
      return WordResult::Handled;
    case RtfWord::List:
      if (kind != D::ListTable) return WordResult::Handled;
      group.SetKind(D::List);
      list_ = RtfListDefinition{};
      level_ = -1;
      list_depth_ = depth;
      return WordResult::Handled;
    case RtfWord::ListLevel:
      // The kind stays ListOverrideLevel, so a \levelstartat found here goes to the override and
      // not to a list.
      if (kind == D::ListOverrideLevel) return WordResult::Handled;
      if (!list_) return WordResult::Handled;
      group.SetKind(D::ListLevel);
      list_->Levels.emplace_back();
      // Levels are numbered by their order in the file: the first \listlevel is index 0.
      level_ = static_cast<std::int32_t>(list_->Levels.size()) - 1;
      level_depth_ = depth;
      return WordResult::Handled;
    case RtfWord::LevelNumberFormat:
    case RtfWord::LevelNumberFormatNew:
    case RtfWord::LevelStartAt:
    case RtfWord::LevelJustification:
    case RtfWord::LevelFollow:
    case RtfWord::LevelNoRestart:
    case RtfWord::LevelLegal: {
      if (word == RtfWord::LevelStartAt && kind == D::ListOverrideLevel) {
        pending_override_start_ = p;
        return WordResult::Handled;
      }
      if (!list_ || level_ < 0) return WordResult::Handled;
      RtfListLevelDefinition& l = list_->Levels[static_cast<std::size_t>(level_)];
      // A switch without a parameter is on; only an explicit 0 turns it off.
      const bool on = !has || p != 0;
      if (word == RtfWord::LevelNumberFormat || word == RtfWord::LevelNumberFormatNew) l.NumberFormat = p;
      else if (word == RtfWord::LevelStartAt) l.StartAt = p;
      else if (word == RtfWord::LevelJustification) l.Justification = p;
      else if (word == RtfWord::LevelFollow) l.Follow = p;
      else if (word == RtfWord::LevelNoRestart) l.NoRestart = on;
      else l.Legal = on;
      return WordResult::Handled;
    }
    case RtfWord::LevelText:
    case RtfWord::LevelNumbers:
      // Without an open level there is nowhere to put the text, so the group is skipped.
      if (!list_ || level_ < 0) return WordResult::SkipGroup;
      group.SetKind(word == RtfWord::LevelText ? D::LevelText : D::LevelNumbers);
      (word == RtfWord::LevelText ? level_text_depth_ : level_numbers_depth_) = depth;
      text_.clear();
      return WordResult::Handled;
    // The same word names a list inside the list table and refers to one inside an override; the
    // open override decides.
    case RtfWord::ListId:
      if (list_ && !override_) list_->Id = p;
      else if (override_) override_->ListId = p;
      return WordResult::Handled;
    case RtfWord::ListOverride:
      if (kind != D::ListOverrideTable) return WordResult::Handled;
      group.SetKind(D::ListOverride);
      override_ = RtfListOverride{};
      override_depth_ = depth;
      override_level_counter_ = -1;
      return WordResult::Handled;
    case RtfWord::ListOverrideIndex:
      // Outside an override \ls is paragraph formatting, so it is left to the formatting words.
      if (!override_ || override_depth_ < 0 || depth < override_depth_) return WordResult::NotHandled;
      override_->Index = p;
      return WordResult::Handled;
    case RtfWord::ListOverrideLevel:
      if (!override_) return WordResult::SkipGroup;
      group.SetKind(D::ListOverrideLevel);
      // Starts from -1, so the first override level is 0. The pending start is cleared so that a
      // level without its own start doesn't take over the one before it.
      ++override_level_counter_;
      pending_override_start_ = kNone;
      override_level_depth_ = depth;
      return WordResult::Handled;
    default: return WordResult::NotHandled;
  }
}

// A false result doesn't mean that the word was ignored: the default font and the code page words
// are recorded here and still passed on.
bool RtfHeaderReader::DocumentSetting(RtfWord word, bool has, std::int32_t p) {
  static constexpr const char* kFormats[] = {"decimal", "lowerLetter", "upperLetter",
                                             "lowerRoman", "upperRoman", "chicago"};
  const int w = static_cast<int>(word);
  if (w >= static_cast<int>(RtfWord::FootnoteNumberingArabic) && w <= static_cast<int>(RtfWord::FootnoteNumberingChicago)) {
    // The index is the distance from the first word of the range, so both groups of enumerators
    // must follow the order of kFormats.
    tables_.FootnoteNumbering = kFormats[w - static_cast<int>(RtfWord::FootnoteNumberingArabic)];
    return true;
  }
  if (w >= static_cast<int>(RtfWord::EndnoteNumberingArabic) && w <= static_cast<int>(RtfWord::EndnoteNumberingChicago)) {
    tables_.EndnoteNumbering = kFormats[w - static_cast<int>(RtfWord::EndnoteNumberingArabic)];
    return true;
  }
  switch (word) {
    case RtfWord::FootnoteStart:
      if (has) tables_.FootnoteStart = p;
      return true;
    case RtfWord::EndnoteStart:
      if (has) tables_.EndnoteStart = p;
      return true;
    case RtfWord::RightToLeftDocument: tables_.RightToLeft = true; return true;
    case RtfWord::DefaultFont:
      if (has) tables_.DefaultFont = p;
      return false;  // the group state takes it too
    case RtfWord::AnsiCodePage:
      // A missing parameter or one below 1 keeps the page set earlier. Fonts that fall back on the
      // document's page read this value when their entry ends, so later changes don't reach them.
      if (has && p >= 1) tables_.AnsiCodePage = p;
      return false;
    case RtfWord::Mac: tables_.AnsiCodePage = 10000; return false;
    case RtfWord::Pc: tables_.AnsiCodePage = 437; return false;
    case RtfWord::Pca: tables_.AnsiCodePage = 850; return false;
    default: return false;
  }
}

// Works from the innermost construct outwards, because one group may hold several of them. The
// texts need the level and the list, and the level's start needs the override, so each is used
// before the step that drops it.
void RtfHeaderReader::GroupClosing(const RtfGroupState& group, std::int32_t depth) {
  if (header_depth_ < 0) return;
  if (depth == level_text_depth_) {
    level_text_depth_ = -1;
    if (list_ && level_ >= 0 && !text_.empty()) {
      RtfListLevelDefinition& l = list_->Levels[static_cast<std::size_t>(level_)];
      // The first unit is the text's length. For 2, 0, '.', ';' the length 2 is below the size 4,
      // so the two units after it are taken and ';' is left out. A length that reaches past the
      // end is ignored: everything after it is kept, less the trailing ';'.
      const std::size_t n = text_[0];
      if (n < text_.size()) {
        l.Text = text_.substr(1, n);
      } else {
        std::u16string t = text_.substr(1);
        while (!t.empty() && t.back() == u';') t.pop_back();
        l.Text = std::move(t);
      }
    }
    text_.clear();
  }
  if (depth == level_numbers_depth_) {
    level_numbers_depth_ = -1;
    if (list_ && level_ >= 0) {
      std::vector<std::uint8_t> numbers;
      // Zero can't be a position, as index 0 holds the length of the level text. The bytes 1, 3,
      // ';' give the positions 1 and 3.
      for (const char16_t c : text_)
        if (c >= 1 && c <= 255 && c != u';') numbers.push_back(static_cast<std::uint8_t>(c));
      list_->Levels[static_cast<std::size_t>(level_)].Numbers = std::move(numbers);
    }
    text_.clear();
  }
  if (depth == level_depth_) {
    level_depth_ = -1;
    level_ = -1;
  }
  if (depth == list_depth_) {
    list_depth_ = -1;
    if (list_) tables_.Lists.Set(list_->Id, std::move(*list_));
    list_.reset();
    level_ = -1;
  }
  if (depth == override_level_depth_) {
    override_level_depth_ = -1;
    // Overrides reach levels 0 to 8; further ones are ignored, which also keeps the index in
    // range.
    if (override_ && pending_override_start_ != kNone && override_level_counter_ >= 0 && override_level_counter_ <= 8)
      override_->StartAts[override_level_counter_] = pending_override_start_;
  }
  if (depth == override_depth_) {
    override_depth_ = -1;
    // Index 0 stands for no list, so such an override is dropped.
    if (override_ && override_->Index != 0) tables_.Overrides.Set(override_->Index, std::move(*override_));
    override_.reset();
  }
  if (depth == entry_depth_) {
    entry_depth_ = -1;
    // Stores a font whose name has no closing ';'.
    if (group.Kind() == D::FontTable) CommitFont();
  }
  if (depth == header_depth_) {
    // Catches the last font of a flat table without a final ';'. In other tables no font is
    // pending, so the call changes nothing that is stored.
    CommitFont();
    header_depth_ = -1;
  }
}

}  // namespace orv::viewer
