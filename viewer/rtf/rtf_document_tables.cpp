/*
 * Answers questions about the declared tables and carries them through the index as one flat run
 * of fields. Nothing in that run names a field, so Write and Read must handle the same fields in
 * the same order, with each count ahead of its entries. Lookups fall back to a default or none for
 * unknown numbers, while Read throws on list data outside its limits. The generic font kinds are
 * not stored; Read derives them again from the font entries.
 */
#include "viewer/rtf/rtf_document_tables.h"

#include <cctype>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/rtf/rtf_code_pages.h"

namespace orv::viewer {
namespace {

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A whole decimal integer with an optional sign, culture-invariant; none on anything else or on overflow.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
  s = TrimAscii(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Ten digits reach at most 9,999,999,999, which fits in 64 bits, so the loop needs no overflow
  // check. The limit counts leading zeros but not the sign.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

[[noreturn]] void Damaged(const char* what) { throw base::InvalidDataError(std::string("RTF index: ") + what); }

}  // namespace

std::uint16_t RtfDocumentTables::CodePageOfFont(std::int32_t font) const {
  const FontEntry* entry = Fonts.Find(font);
  if (entry != nullptr && entry->CodePage > 0) return RtfCodePages::GroupPage(entry->CodePage);
  return RtfCodePages::GroupPage(AnsiCodePage);
}

std::optional<std::string> RtfDocumentTables::FontName(std::int32_t font) const {
  const FontEntry* entry = Fonts.Find(font);
  if (entry == nullptr || entry->Name.empty()) return std::nullopt;
  return entry->Name;
}

std::optional<std::string> RtfDocumentTables::ColorHex(std::int32_t index) const {
  // Index 0 gives none whatever is stored there. With three colours, 1 and 2 are valid and 3 is
  // past the end; a valid index can still give none when its entry is the automatic colour.
  if (index < 1 || static_cast<std::size_t>(index) >= Colors.size()) return std::nullopt;
  return Colors[static_cast<std::size_t>(index)];
}

std::int32_t RtfDocumentTables::OutlineLevelOfStyle(std::int32_t style) const {
  const StyleEntry* entry = Styles.Find(style);
  if (entry == nullptr) return -1;
  // A stored level outside 0-8 does not end the search: a style named "heading 2" with a stored 9
  // goes on to the name and gives 1.
  if (entry->OutlineLevel >= 0 && entry->OutlineLevel <= 8) return entry->OutlineLevel;
  const std::string_view name = TrimAscii(entry->Name);
  // "heading" takes places 0 to 6, so the space must be at 7. The size test guards that access,
  // and because the name is already trimmed, a space at 7 means that something follows it at 8.
  if (name.size() <= 7 || name[7] != ' ') return -1;
  for (std::size_t i = 0; i < 7; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != "heading"[i]) return -1;
  // ParseInteger trims again and takes a sign, so "heading  3" gives 3 and level 2, and "heading
  // +2" gives level 1.
  const std::optional<std::int64_t> n = ParseInteger(name.substr(8));
  if (!n || *n < 1 || *n > 9) return -1;
  return static_cast<std::int32_t>(*n - 1);
}

void RtfDocumentTables::Write(BinaryWriter& w) const {
  w.WriteInt32(DefaultFont);
  w.WriteInt32(AnsiCodePage);
  w.WriteString(FootnoteNumbering);
  w.WriteString(EndnoteNumbering);
  w.WriteInt32(FootnoteStart);
  w.WriteInt32(EndnoteStart);
  w.WriteBool(RightToLeft);
  w.WriteInt32(static_cast<std::int32_t>(Fonts.size()));
  // Entries go out in the order they were added, not by number, and Read adds them in that order
  // again, so the order survives a round trip.
  for (const auto& [number, font] : Fonts) {
    w.WriteInt32(number);
    w.WriteString(font.Name);
    w.WriteInt32(font.Charset);
    w.WriteInt32(font.CodePage);
    w.WriteInt32(font.Family);
    w.WriteInt32(font.Pitch);
  }
  w.WriteInt32(static_cast<std::int32_t>(Colors.size()));
  // An automatic colour is stored as an empty string, which Read turns back into none. The entry
  // cannot be left out, because colours are addressed by position.
  for (const auto& color : Colors) w.WriteString(color ? *color : std::string());
  w.WriteInt32(static_cast<std::int32_t>(Styles.size()));
  for (const auto& [number, style] : Styles) {
    w.WriteInt32(number);
    w.WriteString(style.Name);
    w.WriteInt32(style.OutlineLevel);
  }
  w.WriteInt32(static_cast<std::int32_t>(Lists.size()));
  for (const auto& [key, list] : Lists) {
    w.WriteInt32(key);
    w.WriteInt32(list.Id);
    w.WriteInt32(static_cast<std::int32_t>(list.Levels.size()));
    for (const ListLevelDefinition& level : list.Levels) {
      w.WriteInt32(level.NumberFormat);
      w.WriteInt32(level.StartAt);
      w.WriteString(base::Utf16ToUtf8(level.Text));
      w.WriteInt32(static_cast<std::int32_t>(level.Numbers.size()));
      w.WriteBytes(level.Numbers);
      w.WriteBool(level.NoRestart);
      w.WriteBool(level.Legal);
      w.WriteInt32(level.Justification);
      w.WriteInt32(level.Follow);
      w.WriteInt32(level.Font);
    }
  }
  w.WriteInt32(static_cast<std::int32_t>(Overrides.size()));
  for (const auto& [key, over] : Overrides) {
    w.WriteInt32(key);
    w.WriteInt32(over.Index);
    w.WriteInt32(over.ListId);
    w.WriteInt32(static_cast<std::int32_t>(over.StartAts.size()));
    for (const auto& [level, start] : over.StartAts) {
      w.WriteInt32(level);
      w.WriteInt32(start);
    }
  }
}

// Counts read from the file size no storage: entries are added one by one, so a false count ends in an
// EndOfDataError when the bytes run out.
void RtfDocumentTables::AddFontKind(const FontEntry& font) {
  WordGenericFont kind = WordGenericFont::Unknown;
  // The symbol test comes first, so charset 2 wins over any family or pitch. Families 1 to 5 are
  // then judged together with the pitch. Fixed pitch decides alone only for the remaining
  // families, such as 0 or 7; a font with family 0 and pitch 0 is recorded as Unknown.
  if (font.Charset == 2 || font.Family == 6) {
    kind = WordGenericFont::Symbol;
  } else if (font.Family >= 1 && font.Family <= 5) {
    kind = WordGenericFonts::FromFamilyAndPitch(font.Family, font.Pitch);
  } else if (font.Pitch == 1) {
    kind = WordGenericFont::Monospace;
  }
  GenericFonts.Add(font.Name, kind);
}

RtfDocumentTables RtfDocumentTables::Read(BinaryReader& r) {
  RtfDocumentTables t;
  t.DefaultFont = r.ReadInt32();
  t.AnsiCodePage = r.ReadInt32();
  t.FootnoteNumbering = r.ReadString();
  t.EndnoteNumbering = r.ReadString();
  t.FootnoteStart = r.ReadInt32();
  t.EndnoteStart = r.ReadInt32();
  t.RightToLeft = r.ReadBoolean();
  const std::int32_t fonts = r.ReadInt32();
  for (std::int32_t i = 0; i < fonts; ++i) {
    const std::int32_t number = r.ReadInt32();
    FontEntry font;
    font.Name = r.ReadString();
    font.Charset = r.ReadInt32();
    font.CodePage = r.ReadInt32();
    font.Family = r.ReadInt32();
    font.Pitch = r.ReadInt32();
    // This must come before the entry is moved into Fonts, as it still needs the font's name.
    t.AddFontKind(font);
    t.Fonts.Set(number, std::move(font));
  }
  const std::int32_t colors = r.ReadInt32();
  for (std::int32_t i = 0; i < colors; ++i) {
    std::string color = r.ReadString();
    if (color.empty())
      t.Colors.emplace_back(std::nullopt);
    else
      t.Colors.emplace_back(std::move(color));
  }
  const std::int32_t styles = r.ReadInt32();
  for (std::int32_t i = 0; i < styles; ++i) {
    const std::int32_t number = r.ReadInt32();
    StyleEntry style;
    style.Name = r.ReadString();
    style.OutlineLevel = r.ReadInt32();
    t.Styles.Set(number, std::move(style));
  }
  const std::int32_t lists = r.ReadInt32();
  if (lists < 0) Damaged("list table damaged.");
  for (std::int32_t i = 0; i < lists; ++i) {
    const std::int32_t key = r.ReadInt32();
    ListDefinition list;
    list.Id = r.ReadInt32();
    const std::int32_t levels = r.ReadInt32();
    // The limit is checked before any level is read, so 64 levels pass and 65 are refused.
    if (levels < 0 || levels > kMaxStoredLevels) Damaged("list table damaged.");
    for (std::int32_t l = 0; l < levels; ++l) {
      ListLevelDefinition level;
      level.NumberFormat = r.ReadInt32();
      level.StartAt = r.ReadInt32();
      level.Text = base::Utf8ToUtf16(r.ReadString());
      const std::int32_t numbers = r.ReadInt32();
      // The range check also keeps a negative length from becoming a huge size_t in the cast
      // below.
      if (numbers < 0 || numbers > kMaxStoredNumbers) Damaged("list table damaged.");
      level.Numbers = r.ReadBytes(static_cast<std::size_t>(numbers));
      // A short result means the data ended inside the Numbers; without this check the level would
      // be kept with fewer bytes than were stored.
      if (level.Numbers.size() != static_cast<std::size_t>(numbers))
        throw base::EndOfDataError("RTF index: list table truncated.");
      level.NoRestart = r.ReadBoolean();
      level.Legal = r.ReadBoolean();
      level.Justification = r.ReadInt32();
      level.Follow = r.ReadInt32();
      level.Font = r.ReadInt32();
      list.Levels.push_back(std::move(level));
    }
    t.Lists.Set(key, std::move(list));
  }
  const std::int32_t overrides = r.ReadInt32();
  if (overrides < 0) Damaged("list override table damaged.");
  for (std::int32_t i = 0; i < overrides; ++i) {
    const std::int32_t key = r.ReadInt32();
    ListOverride over;
    over.Index = r.ReadInt32();
    over.ListId = r.ReadInt32();
    const std::int32_t starts = r.ReadInt32();
    if (starts < 0 || starts > kMaxStoredLevels) Damaged("list override table damaged.");
    for (std::int32_t s = 0; s < starts; ++s) {
      // The level needs its own statement: in an assignment the right side is evaluated first, so
      // reading both in one expression would swap level and start. A level that occurs twice keeps
      // its last start.
      const std::int32_t level = r.ReadInt32();
      over.StartAts[level] = r.ReadInt32();
    }
    t.Overrides.Set(key, std::move(over));
  }
  return t;
}

}  // namespace orv::viewer
