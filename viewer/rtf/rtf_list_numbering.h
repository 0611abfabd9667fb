#pragma once
// The number labels of RTF list paragraphs in document order: one counter set per list, deeper levels restarted,
// override start values applied once, labels formatted from the level's template. Its state goes into every
// anchor of the RTF index so a re-parsed span continues the numbering.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "viewer/rtf/rtf_document_tables.h"

namespace orv::viewer {

class RtfListNumbering {
 public:
  static constexpr int kLevels = 9;
  using Counters = std::array<std::int32_t, kLevels>;

  explicit RtfListNumbering(const RtfDocumentTables& tables) : tables_(tables) {}

  // Advances the counters for one paragraph of the override (\ls) at the level (\ilvl); none when the override,
  // its list or the list's levels are missing.
  std::optional<std::u16string> Next(std::int32_t override_index, std::int32_t level);
  const RtfListLevelDefinition* LevelOf(std::int32_t override_index, std::int32_t level) const;
  // The font (the level's) draws a bullet level's characters.
  static std::u16string FormatLabel(const RtfListDefinition& list, const RtfListLevelDefinition& level,
                                    const Counters& counters, const std::optional<std::string>& font = std::nullopt);
  // The level text of a bullet level, its characters as its font (a symbol font) draws them.
  static std::u16string BulletOf(std::u16string_view level_text, const std::optional<std::string>& font = std::nullopt);

  // The counters and started overrides in WordListCounterState's bytes (started keys as (override, level) pairs).
  std::vector<std::uint8_t> ExportState() const;
  // Replaces the counters and started overrides; "RTF index: list state has the wrong level count." when a list
  // has other than nine counters.
  void ImportState(std::span<const std::uint8_t> state);

 private:
  struct Found {
    const RtfListOverride* override_entry;
    const RtfListDefinition* list;
  };
  std::optional<Found> Find(std::int32_t override_index) const;

  const RtfDocumentTables& tables_;
  std::map<std::int32_t, Counters> counters_;
  std::set<std::int64_t> started_;  // level × 2^32 + override
};

}  // namespace orv::viewer
