/*
 * Turns the list tables of a .doc's table stream into lists, levels and overrides, then resolves a
 * paragraph's level and builds label text from them. Read makes one pass through a ListReader,
 * whose shared position ReadLevel advances; levels vary in length, so they must be read in stream
 * order. The lsid index and the font names are added once parsing has succeeded. A lookup goes
 * from ilfo to override, from the override's lsid to the list, and from there to the level, where
 * a replacement in the override wins. FormatLabel repeats that last step for each placeholder it
 * fills from the caller's counters.
 */
#include "viewer/doc/doc_binary_list_definitions.h"

#include <algorithm>
#include <stdexcept>

#include "base/utf.h"
#include "base/utf_append.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_binary_property_modifiers.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer {

namespace {

using doc_bytes::I16;
using doc_bytes::I32;
using doc_bytes::U16;
using doc_bytes::U32;

// Thrown by ReadExactly and caught within Read, where it turns the whole result into the empty
// one.
struct EndOfData : std::runtime_error {
  EndOfData() : std::runtime_error("A list level (LVL) is cut short by the table stream's end.") {}
};

// Little-endian reads from the table stream through a 16 KiB buffer.
class ListReader {
 public:
  // The stream is borrowed and must outlive the reader; its length is taken once and bounds all
  // later reads.
  explicit ListReader(ISeekableReadStream& stream) : stream_(stream), length_(stream.Length()) {}

  std::int64_t Position() const { return position_; }
  // Moves only the logical position; the next Fill decides whether the buffer still covers it.
  void Seek(std::int64_t position) { position_ = position; }
  std::int64_t Remaining(std::int64_t end) const { return end - position_; }

  // Up to n bytes (fewer at the stream's end).
  std::vector<std::uint8_t> ReadUpTo(std::size_t n) {
    std::vector<std::uint8_t> out;
    // Reserves at most one buffer's worth, so a large count from damaged data costs memory only as
    // bytes really arrive.
    out.reserve(std::min<std::size_t>(n, kBuffer));
    while (out.size() < n) {
      if (!Fill()) break;
      const std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
      const std::size_t take = std::min(n - out.size(), buffer_.size() - at);
      out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                 buffer_.begin() + static_cast<std::ptrdiff_t>(at + take));
      position_ += static_cast<std::int64_t>(take);
    }
    return out;
  }
  std::vector<std::uint8_t> ReadExactly(std::size_t n) {
    auto out = ReadUpTo(n);
    if (out.size() < n) throw EndOfData();
    return out;
  }
  std::uint32_t U32Value() { return U32(ReadExactly(4).data()); }
  // Reads and then restores the position. If the four bytes crossed a buffer boundary, the
  // position now lies before buffer_start_ and the next Fill loads again.
  std::uint32_t PeekUInt32() {
    const std::int64_t at = position_;
    const std::uint32_t v = U32Value();
    position_ = at;
    return v;
  }

 private:
  static constexpr std::size_t kBuffer = 16 * 1024;
  bool Fill() {
    if (position_ < 0 || position_ >= length_) return false;
    if (position_ >= buffer_start_ && position_ < buffer_start_ + static_cast<std::int64_t>(buffer_.size())) {
      return true;
    }
    buffer_.resize(kBuffer);
    // Shrinks the buffer to the bytes really read, because its size is what Fill and ReadUpTo take
    // as the valid extent.
    buffer_.resize(DocReadFully(stream_, position_, buffer_.data(), kBuffer));
    buffer_start_ = position_;
    return !buffer_.empty();
  }

  ISeekableReadStream& stream_;
  std::int64_t length_;
  std::int64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::int64_t buffer_start_ = 0;
};

// Reads one level at the current position and leaves the reader just behind it, where the next
// level or override record begins. Throws EndOfData when the fixed part or the property bytes are
// cut short.
DocBinaryListDefinitions::LevelDefinition ReadLevel(ListReader& reader) {
  const auto lvlf = reader.ReadExactly(28);
  DocBinaryListDefinitions::LevelDefinition level;
  level.StartNumber = std::max(0, I32(lvlf.data()));
  level.NumberFormat = lvlf[4];
  // One byte packs the alignment and two flags: 0x06 gives alignment 2, Legal set and NoRestart
  // clear.
  level.Alignment = lvlf[5] & 3;
  level.Legal = (lvlf[5] & 4) != 0;
  level.NoRestart = (lvlf[5] & 8) != 0;
  std::copy(lvlf.begin() + 6, lvlf.begin() + 15, level.PlaceholderPositions.begin());
  level.FollowCharacter = lvlf[15];
  level.CharacterSprmCount = lvlf[24];
  level.ParagraphSprmCount = lvlf[25];
  level.RestartLimit = lvlf[26];
  const std::size_t papx = level.ParagraphSprmCount, chpx = level.CharacterSprmCount;
  // The paragraph bytes come first although their count stands second in the header. With 4
  // paragraph and 6 character bytes this reads 12, and the text length sits at offset 10.
  const auto rest = reader.ReadExactly(papx + chpx + 2);
  level.ParagraphSprms.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(papx));
  level.CharacterSprms.assign(rest.begin() + static_cast<std::ptrdiff_t>(papx),
                              rest.begin() + static_cast<std::ptrdiff_t>(papx + chpx));
  const std::size_t count = U16(rest.data() + papx + chpx);
  // The count is in UTF-16 units, hence the doubling. Text that ends early is kept as far as it
  // goes, and the loop below drops an odd last byte.
  const auto text = reader.ReadUpTo(2 * count);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) level.NumberText.push_back(static_cast<char16_t>(U16(&text[i])));
  return level;
}

}  // namespace

const std::shared_ptr<const DocBinaryListDefinitions>& DocBinaryListDefinitions::Empty() {
  // Allocated once and deliberately not destroyed, so the returned reference stays valid even
  // during static destruction.
  static const auto* empty =
      new std::shared_ptr<const DocBinaryListDefinitions>(std::make_shared<DocBinaryListDefinitions>());
  return *empty;
}

std::shared_ptr<const DocBinaryListDefinitions> DocBinaryListDefinitions::Read(ISeekableReadStream& table_stream,
                                                                               DocBinarySpan plf_lst,
                                                                               DocBinarySpan plf_lfo,
                                                                               const DocBinaryFontTable* fonts) {
  if (plf_lst.Lcb < 2 || plf_lfo.Lcb < 4) return Empty();
  auto result = std::make_shared<DocBinaryListDefinitions>();
  try {
    ListReader reader(table_stream);
    // Lists: the LSTFs, then from the end of the PlfLst the LVLs of each list in order.
    reader.Seek(plf_lst.Fc);
    const std::int16_t c_lst = I16(reader.ReadExactly(2).data());
    if (c_lst > 0) {
      // The stored count is capped by what the span can hold: 58 bytes have room for (58 - 2) / 28
      // = 2 lists, whatever the count says.
      const std::int64_t count = std::min<std::int64_t>(c_lst, (static_cast<std::int64_t>(plf_lst.Lcb) - 2) / 28);
      for (std::int64_t i = 0; i < count; ++i) {
        const auto lstf = reader.ReadExactly(28);
        ListDefinition list;
        list.Lsid = I32(lstf.data());
        for (int k = 0; k < 9; ++k) list.ParagraphStyles[static_cast<std::size_t>(k)] = I16(lstf.data() + 8 + 2 * k);
        list.IsSimple = (lstf[26] & 1) != 0;
        result->lists_.push_back(std::move(list));
      }
      // Levels start behind the whole span, not behind the last list read, so a capped count does
      // not shift them.
      reader.Seek(static_cast<std::int64_t>(plf_lst.Fc) + plf_lst.Lcb);
      for (ListDefinition& list : result->lists_) {
        const int levels = list.IsSimple ? 1 : 9;
        // Levels carry no index of their own; their order alone assigns them. A simple list stores
        // one, and its other eight slots stay empty.
        for (int k = 0; k < levels; ++k) list.Levels[static_cast<std::size_t>(k)] = ReadLevel(reader);
      }
    }
    // Overrides: the LFOs, then their LFOData records while the span lasts.
    reader.Seek(plf_lfo.Fc);
    const std::int64_t end = static_cast<std::int64_t>(plf_lfo.Fc) + plf_lfo.Lcb;
    const std::int32_t lfo_mac = static_cast<std::int32_t>(reader.U32Value());
    if (lfo_mac > 0) {
      const std::int64_t count = std::min<std::int64_t>(lfo_mac, (static_cast<std::int64_t>(plf_lfo.Lcb) - 4) / 16);
      std::vector<int> level_counts;
      for (std::int64_t i = 0; i < count; ++i) {
        const auto lfo = reader.ReadExactly(16);
        result->overrides_.push_back({I32(lfo.data()), {}});
        // Kept parallel to overrides_, because the level records follow only after all the
        // fixed-size entries.
        level_counts.push_back(lfo[12]);
      }
      // Entries whose records no longer fit in the span keep an empty Levels, so lookups fall back
      // to the list's own levels.
      for (std::size_t i = 0; i < result->overrides_.size() && reader.Remaining(end) >= 4; ++i) {
        reader.U32Value();  // cp
        const int n = std::min(level_counts[i], 9);
        // This test must follow the read above: an entry without levels still has its four bytes
        // to consume.
        if (n == 0) continue;
        while (reader.Remaining(end) >= 4 && reader.PeekUInt32() == 0xFFFFFFFFu) reader.U32Value();
        for (int k = 0; k < n && reader.Remaining(end) >= 8; ++k) {
          LevelOverride level;
          level.StartAt = std::max(0, static_cast<std::int32_t>(reader.U32Value()));
          // The low four bits are the level, then come the two flags: 0x12 is level 2 with a start
          // value, 0x21 is level 1 followed by a full replacement level.
          const std::uint32_t flags = reader.U32Value();
          level.Ilvl = static_cast<int>(flags & 15);
          level.HasStartAt = (flags & 16) != 0;
          if ((flags & 32) != 0) {
            level.Replacement = ReadLevel(reader);
            // With a replacement the start value read above no longer counts, and StartOverrideFor
            // passes this entry by.
            level.HasStartAt = false;
          }
          result->overrides_[i].Levels.push_back(std::move(level));
        }
      }
    }
  } catch (const std::exception&) {
    // Drops the partly filled result, so callers see either complete tables or none.
    return Empty();
  }
  // Stores indexes into lists_, which is final by now. When an lsid occurs twice, the later list
  // wins.
  for (std::size_t i = 0; i < result->lists_.size(); ++i) result->by_lsid_[result->lists_[i].Lsid] = i;
  if (fonts != nullptr) {
    const auto name_font = [fonts](std::optional<LevelDefinition>& level) {
      if (!level || level->CharacterSprms.empty()) return;
      // A fresh run for each level, so that no font carries over from one level to the next.
      WordRunFormatting run;
      DocBinaryPropertyModifiers::ApplyCharacterSprms(run, level->CharacterSprms, 0, level->CharacterSprms.size(),
                                                      nullptr, fonts);
      level->FontName = run.FontName;
    };
    for (ListDefinition& list : result->lists_) {
      for (std::optional<LevelDefinition>& level : list.Levels) name_font(level);
    }
    for (ListOverride& entry : result->overrides_) {
      for (LevelOverride& level : entry.Levels) name_font(level.Replacement);
    }
  }
  return result;
}

const DocBinaryListDefinitions::ListOverride* DocBinaryListDefinitions::OverrideAt(std::int32_t ilfo) const {
  // The ilfo is 1-based, so 1 is the first override; the -1 from NormalizedIlfo ends here as null.
  if (ilfo <= 0 || static_cast<std::size_t>(ilfo) > overrides_.size()) return nullptr;
  return &overrides_[static_cast<std::size_t>(ilfo - 1)];
}

const DocBinaryListDefinitions::ListDefinition* DocBinaryListDefinitions::ListOf(std::int32_t lsid) const {
  const auto it = by_lsid_.find(lsid);
  return it == by_lsid_.end() ? nullptr : &lists_[it->second];
}

const DocBinaryListDefinitions::LevelDefinition* DocBinaryListDefinitions::LevelFor(
    const ListOverride& override_entry, const ListDefinition& list, int ilvl) {
  for (const LevelOverride& level : override_entry.Levels) {
    // Only an entry with a replacement decides the level. One that merely changes the start value
    // is skipped, and the list's own level applies.
    if (level.Ilvl == ilvl && level.Replacement) return &*level.Replacement;
  }
  if (ilvl < 0 || ilvl > 8) return nullptr;
  const auto& level = list.Levels[static_cast<std::size_t>(ilvl)];
  return level ? &*level : nullptr;
}

std::int32_t DocBinaryListDefinitions::NormalizedIlfo(std::int32_t ilfo) {
  if (ilfo < 1 || ilfo == kNoListIlfo) return -1;
  // For example 0xFFFF becomes 1 and 0xF802 becomes 2046.
  return ilfo >= 0xF802 ? 0x10000 - ilfo : ilfo;
}

const DocBinaryListDefinitions::LevelDefinition* DocBinaryListDefinitions::LevelOfParagraph(std::int32_t ilfo,
                                                                                            int ilvl) const {
  // Checked before LevelFor, which searches the override's entries before it tests the range of
  // ilvl.
  if (IsEmpty() || ilvl < 0 || ilvl > 8) return nullptr;
  const std::int32_t normalized = NormalizedIlfo(ilfo);
  const ListOverride* entry = OverrideAt(normalized);
  if (entry == nullptr) return nullptr;
  const ListDefinition* list = ListOf(entry->Lsid);
  return list == nullptr ? nullptr : LevelFor(*entry, *list, ilvl);
}

const DocBinaryListDefinitions::LevelOverride* DocBinaryListDefinitions::StartOverrideFor(
    const ListOverride& override_entry, int ilvl) {
  for (const LevelOverride& level : override_entry.Levels) {
    if (level.Ilvl == ilvl && level.HasStartAt) return &level;
  }
  return nullptr;
}

std::string DocBinaryListDefinitions::BulletText(const LevelDefinition& level) {
  const std::u16string& text = level.NumberText;
  if (!text.empty() && level.FontName) {
    // The font's mapping is tried first, since a symbol font can give even an ordinary character
    // another shape.
    if (const std::optional<char32_t> mapped = WordSymbolFonts::ToUnicode(*level.FontName, text[0])) {
      std::string out;
      base::AppendCodePoint(out, *mapped);
      return out;
    }
  }
  if (text.empty() || text[0] < 0x20 || (text[0] >= 0xF000 && text[0] <= 0xF0FF)) return "\u2022";
  return base::Utf16ToUtf8(text.substr(0, 1));
}

std::string DocBinaryListDefinitions::FormatLabel(const ListOverride& override_entry, const ListDefinition& list,
                                                  int /*ilvl*/, const LevelDefinition& level,
                                                  const std::array<std::int32_t, 9>& counters) {
  const std::u16string& text = level.NumberText;
  if (level.NumberFormat == 23) return BulletText(level);
  std::vector<std::size_t> positions;
  for (std::uint8_t p : level.PlaceholderPositions) {
    // Positions are 1-based and end at the first zero, so {1, 3, 0, ...} marks text indexes 0 and
    // 2.
    if (p == 0) break;
    positions.push_back(static_cast<std::size_t>(p - 1));
  }
  std::string out;
  std::u16string pending;
  // Stops early on very long text. The sum mixes UTF-8 bytes with UTF-16 units, so it is only a
  // rough limit; the last line applies the bound to the finished label.
  for (std::size_t i = 0; i < text.size() && out.size() + pending.size() < WordDocumentLimits::kMaxListLabelBytes;
       ++i) {
    const char16_t c = text[i];
    // A placeholder's character value is the level it refers to. With text "\0)", position 1 and
    // counters[0] = 3 in decimal, the label is "3)". Requiring c <= 8 also keeps the counters
    // index in range.
    if (c <= 8 && std::find(positions.begin(), positions.end(), i) != positions.end()) {
      // A place shows what its level shows: a bullet level's bullet, nothing for a level without a number.
      const LevelDefinition* referenced = LevelFor(override_entry, list, c);
      if (referenced == nullptr || referenced->NumberFormat == 255) continue;
      // Literal text is converted in whole stretches, which keeps surrogate pairs together, and
      // must go out before the number to preserve the order.
      out += base::Utf16ToUtf8(pending);
      pending.clear();
      if (referenced->NumberFormat == 23) {
        out += BulletText(*referenced);
        continue;
      }
      std::string_view name = numbering::DocxNumberingDefinitions::FormatNameOfCode(referenced->NumberFormat);
      // Legal numbering shows the referenced levels in decimal, so a Roman IV appears as 4;
      // decimalZero keeps its form.
      if (level.Legal && name != "decimalZero") name = "decimal";
      out += numbering::DocxNumberingDefinitions::FormatNumber(counters[c], name);
    } else if (c >= 0x20) {
      pending.push_back(c);
    }
  }
  return WordDocumentLimits::BoundedListLabel(out + base::Utf16ToUtf8(pending));
}

}  // namespace orv::viewer
