#pragma once
// One OpenDocument list style: ten levels, each a bullet or a number format with prefix, suffix, start value,
// the levels its label shows and, for the "label-alignment" layout, the label's position as four integers. Three
// readers build it (an element tree, a streaming reader, the raw bytes of one element) and agree on every value.
// Read-only once built; levels may be shared between list styles.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::viewer {

class BinaryReader;
class BinaryWriter;
class WordXmlElement;
class WordXmlReader;

class OdtListStyle {
 public:
  static constexpr int kLevelCount = 10;
  static constexpr std::int32_t kNotCounted = INT32_MIN;

  struct Level {
    bool IsBullet = false;
    std::string BulletChar = "\xE2\x80\xA2";  // U+2022
    std::string NumFormat = "1";
    std::string NumPrefix;
    std::string NumSuffix;
    std::int32_t StartValue = 1;
    std::int32_t DisplayLevels = 1;
    // "margin-left,text-indent,tab-stop,follower" in twips for label-alignment levels, else empty.
    std::string Layout;
    bool operator==(const Level&) const = default;
  };

  // The byte-level reader's cache of level elements already parsed in one read of styles.xml.
  class ParsedLevels {
   public:
    static std::uint32_t Hash(std::span<const std::uint8_t> bytes);
    struct Entry {
      std::vector<std::uint8_t> Bytes;
      std::shared_ptr<const Level> Built;  // null when the element yields no level
      int Index = -1;
    };
    const Entry* Find(std::uint32_t hash, std::span<const std::uint8_t> bytes) const;
    const Entry& Add(std::uint32_t hash, Entry entry);

   private:
    std::unordered_map<std::uint32_t, std::vector<Entry>> entries_;
  };

  // The qualified names the byte-level reader looks for, for one trio of prefixes.
  struct ParseNames {
    std::string Key;
    std::array<std::string, 13> Slots;  // slot 0: style:name, 12: text:consecutive-numbering
    std::string BulletChar;             // text:bullet-char, also slot 0
    std::string LevelName;              // text:list-level-style-
    std::string LevelStart;             // <text:list-level-style-
    std::string LevelProperties;        // style:list-level-properties
    std::string LabelAlignment;         // style:list-level-label-alignment
    // The table of the trio: the process keeps the last one built in a single atomic entry.
    static std::shared_ptr<const ParseNames> For(std::string_view text, std::string_view style, std::string_view fo);
  };

  OdtListStyle();
  // From a text:list-style element of a tree.
  explicit OdtListStyle(const WordXmlElement& element);

  // From the list-style start tag the reader stands on; leaves the reader on the node after the element.
  static OdtListStyle Read(WordXmlReader& reader);
  // From the bytes of exactly one list-style element; `name` gets its style:name or none. Never fails.
  static OdtListStyle Parse(std::span<const std::uint8_t> bytes, std::string_view text_prefix,
                            std::string_view style_prefix, std::string_view fo_prefix, ParsedLevels& cache,
                            std::optional<std::string>& name);

  void Write(BinaryWriter& writer) const;
  // End-of-data errors of the reader pass through.
  static OdtListStyle Read(BinaryReader& reader);

  // The label of level `level` (clamped to 0..9) from one counter per level (kNotCounted: its start value).
  std::string FormatLabel(int level, std::span<const std::int32_t> counters) const;
  // One number in an ODF number format: "" none, "1", "a", "A", "i", "I", and the formats office suites name by
  // their first numbers ("1st", "01, 02, 03, ...", "一, 二, 三, ...", "א, ב, ג, ..."); anything else decimal.
  static std::string FormatNumber(std::int32_t value, std::string_view format);
  // The count after value: one more, held at the int32 limit as every list counter is.
  static std::int32_t NextCount(std::int32_t value) { return value == INT32_MAX ? value : value + 1; }
  // The WordprocessingML number format an ODF num-format names ("decimal" for "1" and unknown names).
  static std::string_view WordFormatOf(std::string_view format);

  const Level& LevelAt(int index) const { return *levels_[static_cast<std::size_t>(index)]; }
  // text:consecutive-numbering: every level counts on one sequence, level 1's.
  bool ConsecutiveNumbering() const { return consecutive_numbering_; }
  bool operator==(const OdtListStyle& other) const;
  // Whether two styles share the level object at an index (identical elements of one byte-level read).
  bool SharesLevel(const OdtListStyle& other, int index) const {
    return levels_[static_cast<std::size_t>(index)] == other.levels_[static_cast<std::size_t>(index)];
  }

  // The layout text from the label-alignment inputs; empty unless the mode is "label-alignment" and the element
  // was present.
  static std::string LayoutOf(std::optional<std::string_view> mode, bool alignment_present,
                              std::optional<std::string_view> margin_left, std::optional<std::string_view> text_indent,
                              std::optional<std::string_view> tab_stop, std::optional<std::string_view> followed_by);

 private:
  std::array<std::shared_ptr<const Level>, kLevelCount> levels_;
  bool consecutive_numbering_ = false;
};

}  // namespace orv::viewer
