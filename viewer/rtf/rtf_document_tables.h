#pragma once
// What an RTF document declares once: fonts with their code pages, colours, paragraph styles with outline levels,
// list definitions and overrides, note numbering, default font, ANSI code page and direction. Filled by the parser
// in collect-tables mode, stored in the RTF index with Write and Read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewer/html/word_generic_fonts.h"

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;

// A map by int32 key that keeps the order in which keys were first added; replacing a value keeps its place.
template <typename T>
class RtfOrderedMap {
 public:
  const T* Find(std::int32_t key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  T* Find(std::int32_t key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool Contains(std::int32_t key) const { return index_.contains(key); }
  // Adds the entry, or replaces the value of the key already there.
  void Set(std::int32_t key, T value) {
    auto [it, added] = index_.emplace(key, entries_.size());
    if (added)
      entries_.emplace_back(key, std::move(value));
    else
      entries_[it->second].second = std::move(value);
  }
  // Adds the entry unless the key is there; true when added.
  bool Add(std::int32_t key, T value) {
    if (Contains(key)) return false;
    Set(key, std::move(value));
    return true;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const RtfOrderedMap& other) const { return entries_ == other.entries_; }

 private:
  std::vector<std::pair<std::int32_t, T>> entries_;
  std::unordered_map<std::int32_t, std::size_t> index_;
};

struct RtfFontEntry {
  std::string Name;
  std::int32_t Charset = -1;
  std::int32_t CodePage = -1;
  // The font's family word (0 \fnil or none, 1 \froman, 2 \fswiss, 3 \fmodern, 4 \fscript, 5 \fdecor, 6 \ftech,
  // 7 \fbidi) and \fprq (0 default, 1 fixed, 2 variable).
  std::int32_t Family = 0;
  std::int32_t Pitch = 0;
  bool operator==(const RtfFontEntry&) const = default;
};

struct RtfStyleEntry {
  std::string Name;
  std::int32_t OutlineLevel = -1;
  bool operator==(const RtfStyleEntry&) const = default;
};

struct RtfListLevelDefinition {
  std::u16string Text;
  std::vector<std::uint8_t> Numbers;
  std::int32_t NumberFormat = 0;
  std::int32_t StartAt = 1;
  std::int32_t Justification = 0;
  std::int32_t Follow = 0;
  bool NoRestart = false;
  bool Legal = false;
  std::int32_t Font = -1;  // the level's \f, -1 none
  bool operator==(const RtfListLevelDefinition&) const = default;
};

struct RtfListDefinition {
  std::int32_t Id = 0;
  std::vector<RtfListLevelDefinition> Levels;
  bool operator==(const RtfListDefinition&) const = default;
};

struct RtfListOverride {
  std::int32_t Index = 0;
  std::int32_t ListId = 0;
  std::map<std::int32_t, std::int32_t> StartAts;  // level 0-8 -> start number
  bool operator==(const RtfListOverride&) const = default;
};

class RtfDocumentTables {
 public:
  using FontEntry = RtfFontEntry;
  using StyleEntry = RtfStyleEntry;
  using ListDefinition = RtfListDefinition;
  using ListLevelDefinition = RtfListLevelDefinition;
  using ListOverride = RtfListOverride;

  // Most levels a list and most starts an override may have in a stored table, and the longest Numbers.
  static constexpr std::int32_t kMaxStoredLevels = 64;
  static constexpr std::int32_t kMaxStoredNumbers = 1024;

  RtfOrderedMap<FontEntry> Fonts;
  std::vector<std::optional<std::string>> Colors;  // "RRGGBB", or none for the automatic colour
  RtfOrderedMap<StyleEntry> Styles;
  RtfOrderedMap<ListDefinition> Lists;
  RtfOrderedMap<ListOverride> Overrides;
  std::string FootnoteNumbering = "decimal";
  std::string EndnoteNumbering = "decimal";
  std::int32_t DefaultFont = -1;
  std::int32_t AnsiCodePage = 1252;
  std::int32_t FootnoteStart = 1;
  std::int32_t EndnoteStart = 1;
  bool RightToLeft = false;
  // The kinds of the fonts, from the entries (AddFontKind), for the generic families of font lists.
  WordGenericFonts GenericFonts;

  // Records what the entry says of the font's kind in GenericFonts.
  void AddFontKind(const FontEntry& font);
  // The font's code page when it is known and above 0, else the ANSI code page.
  std::uint16_t CodePageOfFont(std::int32_t font) const;
  // The font's name, or none for an unknown font or an empty name.
  std::optional<std::string> FontName(std::int32_t font) const;
  // The colour at 1 <= index < count, else none (0 is the automatic colour).
  std::optional<std::string> ColorHex(std::int32_t index) const;
  // A stored level 0-8, else the level of a "heading N" name (N 1-9 gives N - 1), else -1.
  std::int32_t OutlineLevelOfStyle(std::int32_t style) const;

  void Write(BinaryWriter& writer) const;
  // Throws InvalidDataError ("RTF index: list table damaged." and the like) or EndOfDataError.
  static RtfDocumentTables Read(BinaryReader& reader);

  bool operator==(const RtfDocumentTables&) const = default;
};

}  // namespace orv::viewer
