#pragma once
// Numbers list paragraphs in document order: counters belong to the abstract list (instances over one abstract
// list continue each other), an instance's start override applies once per pass, deeper levels restart as their
// definitions say, and a shallower level that a paragraph skips counts as numbered at its start. The whole state has a compact byte form (zigzag varints) that the index stores as deltas
// between anchors and a window imports before it numbers its first paragraph. One pass, one thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "viewer/docx_html/docx_numbering_definitions.h"

namespace orv::viewer::docx_html {

class DocxListCounter {
 public:
  using Counters = std::map<std::int32_t, std::array<std::int32_t, 9>>;
  using AppliedOverrides = std::set<std::pair<std::int32_t, std::int32_t>>;
  struct State {
    Counters Lists;
    AppliedOverrides Overrides;
    bool operator==(const State&) const = default;
  };
  struct Next {
    bool Found = false;
    std::string Label;
    const LevelDefinition* Definition = nullptr;
  };

  explicit DocxListCounter(DocxNumberingDefinitions& numbering) : numbering_(numbering) {}

  // Advances the counter of (instance, level); level is clamped to 0..8. Not found (state unchanged) for an
  // instance of 0 or below or one without a list. Without `label` the label is left empty.
  Next NextWithDefinition(std::int32_t num_id, std::int32_t level, bool label = true);
  // "#<abstract id>", then "<level>\u0002<label>" from the outermost level no deeper label shows down to level.
  std::vector<std::string> ContextOf(std::int32_t num_id, std::int32_t level);

  std::vector<std::uint8_t> ExportState() const { return Serialize(state_); }
  // Replaces the whole state; a damaged state fails with the index varint errors and leaves it unchanged.
  void ImportState(std::span<const std::uint8_t> state);
  const State& CurrentState() const { return state_; }

  static std::vector<std::uint8_t> Serialize(const State& state);
  static State Parse(std::span<const std::uint8_t> bytes);
  // The lists that are new or changed and the overrides that are new in current.
  static std::vector<std::uint8_t> DeltaState(std::span<const std::uint8_t> previous,
                                              std::span<const std::uint8_t> current);
  static std::vector<std::uint8_t> ApplyDelta(std::span<const std::uint8_t> base, std::span<const std::uint8_t> delta);

 private:
  DocxNumberingDefinitions& numbering_;
  State state_;
};

}  // namespace orv::viewer::docx_html
