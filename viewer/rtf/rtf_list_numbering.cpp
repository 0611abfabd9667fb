/*
 * Turns a paragraph's override index and level into its label text, keeping one running set of
 * nine counters per list. Next resolves the override to its list, adjusts the counters and hands
 * them to FormatLabel, which fills in the level's text template and takes bullets from BulletOf.
 * Counters are keyed by list id, so two overrides of one list count on together, while an
 * override's own start value is spent once per level. Paragraphs must come in document order,
 * because a call of Next changes what later calls return. ExportState and ImportState carry that
 * state across a break in parsing.
 */
#include "viewer/rtf/rtf_list_numbering.h"

#include <algorithm>

#include "base/errors.h"
#include "base/utf.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_list_counter_state.h"
#include "viewer/core/word_symbol_fonts.h"
#include "viewer/numbering/docx_numbering_definitions.h"

namespace orv::viewer {

// A result has at least one level, so Next and LevelOf can clamp to the level count minus 1
// without going below zero.
std::optional<RtfListNumbering::Found> RtfListNumbering::Find(std::int32_t override_index) const {
  if (override_index <= 0) return std::nullopt;
  const RtfListOverride* o = tables_.Overrides.Find(override_index);
  if (o == nullptr) return std::nullopt;
  const RtfListDefinition* list = tables_.Lists.Find(o->ListId);
  if (list == nullptr || list->Levels.empty()) return std::nullopt;
  return Found{o, list};
}

std::optional<std::u16string> RtfListNumbering::Next(std::int32_t override_index, std::int32_t level) {
  const std::optional<Found> found = Find(override_index);
  if (!found) return std::nullopt;
  const RtfListDefinition& list = *found->list;
  const auto& levels = list.Levels;
  auto it = counters_.find(list.Id);
  if (it == counters_.end()) {
    Counters c{};
    for (int i = 0; i < kLevels; ++i) {
      // A counter holds the last number given, so a new one stands one below its start: start 1 is
      // stored as 0 and the first paragraph shows 1. The subtraction is done in 64 bits because a
      // start may be the smallest 32-bit value.
      const std::int64_t start =
          static_cast<std::size_t>(i) < levels.size() ? levels[static_cast<std::size_t>(i)].StartAt : 1;
      c[static_cast<std::size_t>(i)] = WordListCounterState::Saturated(start - 1);
    }
    it = counters_.emplace(list.Id, c).first;
  }
  Counters& c = it->second;
  const std::int32_t last = static_cast<std::int32_t>(levels.size()) - 1;
  // Nine counters: a list with more levels numbers the deeper ones as level 8.
  level = std::clamp(level, 0, std::min(last, kLevels - 1));
  // A shallower level not numbered since its last reset counts as numbered at its start ("2.a.I" under a skipped
  // level), and the next paragraph of that level goes on from there, as the other Word formats count.
  for (std::int32_t i = 0; i < level; ++i) {
    const std::int32_t start = levels[static_cast<std::size_t>(i)].StartAt;
    if (std::int64_t{c[static_cast<std::size_t>(i)]} == std::int64_t{start} - 1) c[static_cast<std::size_t>(i)] = start;
  }
  // This runs before the format check, so a bullet paragraph restarts the deeper levels too,
  // although it advances no counter of its own.
  for (std::int32_t i = level + 1; i <= std::min(last, kLevels - 1); ++i) {
    const RtfListLevelDefinition& d = levels[static_cast<std::size_t>(i)];
    if (!d.NoRestart) c[static_cast<std::size_t>(i)] = WordListCounterState::Saturated(std::int64_t{d.StartAt} - 1);
  }
  const RtfListLevelDefinition& def = levels[static_cast<std::size_t>(level)];
  const std::string_view name = numbering::DocxNumberingDefinitions::FormatNameOfCode(def.NumberFormat);
  if (name != "bullet" && name != "none" && level < kLevels) {
    const auto start = found->override_entry->StartAts.find(level);
    // The level fills the upper 32 bits and the override the lower: level 1 of override 2 gives
    // 4294967298.
    const std::int64_t key = (static_cast<std::int64_t>(level) << 32) + static_cast<std::uint32_t>(override_index);
    if (start != found->override_entry->StartAts.end() && !started_.contains(key)) {
      started_.insert(key);
      // One below the start, since the increment that follows gives the label: a start of 5 stores
      // 4 and shows 5. It replaces what the list's other overrides have counted at this level.
      c[static_cast<std::size_t>(level)] = WordListCounterState::Saturated(std::int64_t{start->second} - 1);
    }
    // A counter at the top of the range stays there: the file's start values reach it.
    std::int32_t& counter = c[static_cast<std::size_t>(level)];
    counter = WordListCounterState::Saturated(std::int64_t{counter} + 1);
  }
  return FormatLabel(list, def, c, def.Font >= 0 ? tables_.FontName(def.Font) : std::nullopt);
}

const RtfListLevelDefinition* RtfListNumbering::LevelOf(std::int32_t override_index, std::int32_t level) const {
  const std::optional<Found> found = Find(override_index);
  if (!found) return nullptr;
  const auto& levels = found->list->Levels;
  // Clamps to the list's last level without the limit of nine that Next has; level 12 of a
  // three-level list gives the third.
  return &levels[static_cast<std::size_t>(std::clamp<std::int32_t>(level, 0, static_cast<std::int32_t>(levels.size()) - 1))];
}

// Walks the template and replaces its places by numbers. With the text U+0000 . U+0001 ) and
// Numbers 1 and 3, counters 2 and 1 give "2.a)" when level 1 counts in lower-case letters.
std::u16string RtfListNumbering::FormatLabel(const RtfListDefinition& list, const RtfListLevelDefinition& level,
                                             const Counters& counters, const std::optional<std::string>& font) {
  if (numbering::DocxNumberingDefinitions::FormatNameOfCode(level.NumberFormat) == "bullet")
    return BulletOf(level.Text, font);
  std::u16string label;
  for (std::size_t i = 0; i < level.Text.size() && label.size() < WordDocumentLimits::kMaxListLabelBytes; ++i) {
    const char16_t ch = level.Text[i];
    // Numbers holds one-based positions, hence i + 1. A low character at a position not listed
    // there is copied as text.
    const bool placeholder =
        ch <= 8 && std::find(level.Numbers.begin(), level.Numbers.end(), static_cast<std::uint8_t>(i + 1)) !=
                       level.Numbers.end();
    if (!placeholder) {
      label.push_back(ch);
      continue;
    }
    // A place shows what its level shows: a bullet level's bullet, nothing for a level without a number.
    const std::size_t v = ch;
    std::string_view name = v < list.Levels.size()
                                ? numbering::DocxNumberingDefinitions::FormatNameOfCode(list.Levels[v].NumberFormat)
                                : "decimal";
    if (name == "bullet") {
      label += BulletOf(list.Levels[v].Text);
      continue;
    }
    // Legal numbering shows a Roman II as 2, but keeps the leading zero of decimalZero and the
    // empty text of none.
    if (level.Legal && name != "decimalZero" && name != "none") name = "decimal";
    label += base::Utf8ToUtf16(numbering::DocxNumberingDefinitions::FormatNumber(counters[v], name));
  }
  return WordDocumentLimits::BoundedListLabel(std::move(label));
}

std::u16string RtfListNumbering::BulletOf(std::u16string_view text, const std::optional<std::string>& font) {
  // A control character (a level number's place, as an exported level text may keep) is nothing to draw.
  if (text.empty() || std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20; })) return u"\u2022";
  // A symbol font's character is the one it draws; any other on the private-use page is taken for a bullet.
  std::u16string out;
  for (const char16_t c : text) {
    const std::optional<char32_t> shown =
        font && c >= 0xF020 && c <= 0xF0FF ? WordSymbolFonts::ToUnicode(*font, c) : std::nullopt;
    if (shown && *shown >= 0x10000) {
      // A character above U+FFFF needs a surrogate pair: U+1F4A1 leaves F4A1 after the subtraction
      // and becomes D83D DCA1.
      out.push_back(static_cast<char16_t>(0xD800 + ((*shown - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((*shown - 0x10000) & 0x3FF)));
    } else if (shown) {
      out.push_back(static_cast<char16_t>(*shown));
    } else {
      out.push_back(c >= 0xF000 && c <= 0xF0FF ? u'\u2022' : c);
    }
  }
  return out;
}

std::vector<std::uint8_t> RtfListNumbering::ExportState() const {
  WordListCounterState state;
  for (const auto& [id, c] : counters_) state.Counters[id] = std::vector<std::int32_t>(c.begin(), c.end());
  for (const std::int64_t key : started_) state.UsedLevels.insert(WordListCounterState::ToPair(key));
  return WordListCounterState::Serialize(state);
}

void RtfListNumbering::ImportState(std::span<const std::uint8_t> bytes) {
  counters_.clear();
  started_.clear();
  const WordListCounterState state = WordListCounterState::Parse(bytes);
  for (const auto& [id, values] : state.Counters) {
    // The array takes exactly nine values, so the size is checked before the copy. The former
    // state is already cleared when this throws.
    if (values.size() != kLevels) throw base::InvalidDataError("RTF index: list state has the wrong level count.");
    Counters c{};
    std::copy(values.begin(), values.end(), c.begin());
    counters_[id] = c;
  }
  for (const WordUsedLevel& pair : state.UsedLevels) started_.insert(WordListCounterState::ToKey(pair));
}

}  // namespace orv::viewer
