/*
 * Numbers list paragraphs with nine counters per list, each holding the last number used at its
 * level or, after a reset, one below its start. Next changes them and must be called once per
 * numbered paragraph in document order; ContextOf only reads them. Both depend on Resolve to map
 * an ilfo to its override, list and level. ExportState and ImportState carry the counters and the
 * used start-at overrides to another instance.
 */
#include "viewer/doc/doc_binary_list_counter.h"

#include "base/errors.h"
#include "viewer/core/word_list_counter_state.h"

namespace orv::viewer {

using Definitions = DocBinaryListDefinitions;

DocBinaryListCounter::DocBinaryListCounter(std::shared_ptr<const DocBinaryListDefinitions> definitions)
    : definitions_(definitions ? std::move(definitions) : Definitions::Empty()) {}

std::optional<DocBinaryListCounter::Resolved> DocBinaryListCounter::Resolve(std::int32_t ilfo, int ilvl) const {
  if (definitions_->IsEmpty() || ilvl < 0 || ilvl > 8) return std::nullopt;
  Resolved r;
  r.ilfo = Definitions::NormalizedIlfo(ilfo);
  r.entry = definitions_->OverrideAt(r.ilfo);
  if (r.entry == nullptr) return std::nullopt;
  r.list = definitions_->ListOf(r.entry->Lsid);
  if (r.list == nullptr) return std::nullopt;
  r.level = Definitions::LevelFor(*r.entry, *r.list, ilvl);
  if (r.level == nullptr) return std::nullopt;
  return r;
}

std::optional<std::string> DocBinaryListCounter::Next(std::int32_t ilfo, int ilvl) {
  const auto r = Resolve(ilfo, ilvl);
  if (!r) return std::nullopt;
  // One below the start, as the increment comes before formatting: start 5 is held as 4. A missing
  // level starts at 1.
  const auto start_of = [&](int i) {
    const auto* level = Definitions::LevelFor(*r->entry, *r->list, i);
    return (level != nullptr ? level->StartNumber : 1) - 1;
  };
  // Keyed by list and not by override, so two overrides of one list continue each other's numbers.
  auto [it, created] = counters_.try_emplace(r->list->Lsid);
  std::array<std::int32_t, 9>& counters = it->second;
  if (created) {
    for (int i = 0; i < 9; ++i) counters[static_cast<std::size_t>(i)] = start_of(i);
  }
  for (int i = ilvl + 1; i <= 8; ++i) {
    const auto* level = Definitions::LevelFor(*r->entry, *r->list, i);
    // By default limit is i, so each shallower level resets level i. With NoRestart and a limit of
    // 1, level 0 resets it but level 1 does not; a limit of 0 leaves it running.
    const int limit = level != nullptr && level->NoRestart ? level->RestartLimit : i;
    if (limit > i) continue;  // never restarted
    if (ilvl < limit) counters[static_cast<std::size_t>(i)] = start_of(i);
  }
  // A shallower level not numbered since its last reset counts as numbered at its start (1.a.I under a skipped
  // level), and the next paragraph of that level goes on from there.
  for (int i = 0; i < ilvl; ++i) {
    std::int32_t& counter = counters[static_cast<std::size_t>(i)];
    // With starts of 1, a first paragraph at level 2 raises levels 0 and 1 from 0 to 1.
    if (counter == start_of(i)) counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
  }
  if (r->level->HasNumberSequence()) {
    if (const auto* start = Definitions::StartOverrideFor(*r->entry, ilvl)) {
      const std::int64_t key = static_cast<std::int64_t>(ilvl) * (std::int64_t{1} << 32) + r->ilfo;
      // The insert succeeds once per level and override, so a start-at of 5 gives 5, then 6,
      // rather than 5 again.
      if (applied_start_overrides_.insert(key).second) counters[static_cast<std::size_t>(ilvl)] = start->StartAt - 1;
    }
    // Wraps like the file's 32-bit counters rather than overflowing.
    counters[static_cast<std::size_t>(ilvl)] =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(counters[static_cast<std::size_t>(ilvl)]) + 1u);
  }
  return Definitions::FormatLabel(*r->entry, *r->list, ilvl, *r->level, counters);
}

std::optional<std::string> DocBinaryListCounter::ContextOf(std::int32_t ilfo, int ilvl) const {
  const auto r = Resolve(ilfo, ilvl);
  if (!r) return std::nullopt;
  const auto it = counters_.find(r->list->Lsid);
  if (it == counters_.end()) return std::nullopt;
  std::array<bool, 9> covered{};
  std::vector<std::string> parts;
  // Walks outwards from ilvl and skips a level whose number a deeper label already shows. Level 2
  // text referring to levels 0, 1 and 2 yields one part; level 1 text referring only to itself
  // also needs level 0's label.
  for (int k = ilvl; k >= 0; --k) {
    if (covered[static_cast<std::size_t>(k)]) continue;
    const auto* level = Definitions::LevelFor(*r->entry, *r->list, k);
    if (level == nullptr) continue;
    parts.insert(parts.begin(), std::to_string(k) + "\x02" +
                                    Definitions::FormatLabel(*r->entry, *r->list, k, *level, it->second));
    for (std::uint8_t p : level->PlaceholderPositions) {
      if (p == 0) break;
      // Positions are 1-based and end at a 0; the character found there is the level number
      // itself.
      const std::size_t at = static_cast<std::size_t>(p - 1);
      if (at < level->NumberText.size() && level->NumberText[at] <= 8) covered[level->NumberText[at]] = true;
    }
  }
  if (parts.empty()) return std::nullopt;
  std::string out = "#" + std::to_string(r->list->Lsid);
  for (const std::string& part : parts) out += "\x01" + part;
  return out;
}

std::vector<std::uint8_t> DocBinaryListCounter::ExportState() const {
  WordListCounterState state;
  for (const auto& [lsid, counters] : counters_) state.Counters[lsid].assign(counters.begin(), counters.end());
  for (std::int64_t key : applied_start_overrides_) state.UsedLevels.insert(WordListCounterState::ToPair(key));
  return WordListCounterState::Serialize(state);
}

void DocBinaryListCounter::ImportState(std::span<const std::uint8_t> bytes) {
  // Cleared first and refilled only after the checks, so a parser error or a wrong count leaves an
  // unstarted counter, not the previous numbers.
  counters_.clear();
  applied_start_overrides_.clear();
  const WordListCounterState state = WordListCounterState::Parse(bytes);
  std::map<std::int32_t, std::array<std::int32_t, 9>> counters;
  for (const auto& [lsid, values] : state.Counters) {
    if (values.size() != 9) throw base::InvalidDataError(".doc index: list state has the wrong level count.");
    std::copy(values.begin(), values.end(), counters[lsid].begin());
  }
  counters_ = std::move(counters);
  for (const WordUsedLevel& level : state.UsedLevels) {
    // Without these keys, a level with a start-at of 10 would be set back to 10 after a restore
    // instead of going on to 11.
    applied_start_overrides_.insert(WordListCounterState::ToKey(level));
  }
}

}  // namespace orv::viewer
