/*
 * Keeps nine counters per abstract list and turns each numbered paragraph into a label.
 * NextWithDefinition changes the counters and ContextOf only reads them, so a paragraph has to be
 * numbered before its context is asked for. Serialize and Parse convert the state to bytes and
 * back, and the delta functions work on those bytes, not on the live state.
 */
#include "viewer/docx_html/docx_list_counter.h"

#include <algorithm>
#include <limits>

#include "viewer/core/index_binary_arrays.h"

namespace orv::viewer::docx_html {
namespace {

// Sums are made in 64 bits and clamped here, so a counter at the 32-bit limit stays there instead
// of wrapping.
std::int32_t Saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// One below the first number, because a counter is raised before it is formatted. A level without
// a definition starts at 1, so this gives 0.
std::int32_t StartOf(const LevelDefinition* d) { return Saturate(std::int64_t{d != nullptr ? d->Start : 1} - 1); }

// Zigzag keeps small negative values short: 0, -1, 1, -2 become 0, 1, 2, 3. The shift of a
// negative number by 31 yields all ones, which flips the bits.
void AppendSigned(std::vector<std::uint8_t>& out, std::int32_t n) {
  const auto u = static_cast<std::uint32_t>(n);
  IndexBinaryArrays::AppendVarint(out, (u << 1) ^ static_cast<std::uint32_t>(n >> 31));
}

// Undoes AppendSigned: 3 has its low bit set, so 1 is xored with all ones and gives -2.
std::int32_t ReadSigned(std::span<const std::uint8_t> bytes, std::size_t& position) {
  const auto u = static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(bytes, position));
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

// A count read as zero or negative means no records.
std::int64_t ReadCount(std::span<const std::uint8_t> bytes, std::size_t& position) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(bytes, position)));
}

}  // namespace

DocxListCounter::Next DocxListCounter::NextWithDefinition(std::int32_t num_id, std::int32_t level, bool label) {
  if (num_id <= 0) return {};
  const auto abstract = numbering_.AbstractIdOf(num_id);
  if (!abstract) return {};
  level = std::clamp(level, 0, 8);
  const LevelArray levels = numbering_.LevelsOf(num_id, *abstract);
  auto [at, added] = state_.Lists.try_emplace(*abstract);
  std::array<std::int32_t, 9>& counter = at->second;
  if (added) {
    // Seeded from the levels of whichever instance reaches the abstract list first; later
    // instances find the counters as they stand.
    for (std::size_t i = 0; i < 9; ++i) counter[i] = StartOf(levels[i]);
  }
  const auto lvl = static_cast<std::size_t>(level);
  if (const auto start = numbering_.StartOverrideOf(num_id, level)) {
    // The insert succeeds only the first time this instance and level meet, so later paragraphs
    // count on. An override of 5 stores 4, and the increment below makes it 5.
    if (state_.Overrides.emplace(num_id, level).second) counter[lvl] = Saturate(std::int64_t{*start} - 1);
  }
  // A shallower level not numbered since its last reset counts as numbered at its start: "1.a.I" under a skipped
  // level, and the next paragraph of that level goes on from there.
  for (std::size_t i = 0; i < lvl; ++i) {
    // A counter still at its start offset has not been used: with a start of 1 it holds 0 and
    // becomes 1.
    if (counter[i] == StartOf(levels[i])) counter[i] = Saturate(std::int64_t{counter[i]} + 1);
  }
  counter[lvl] = Saturate(std::int64_t{counter[lvl]} + 1);
  for (std::size_t i = lvl + 1; i < 9; ++i) {
    const LevelDefinition* d = levels[i];
    // Without a Restart value a deeper level resets after any shallower one, and with 0 it does
    // not reset here. With 2 it resets when level is 0 or 1, but not when it is 2.
    if (d == nullptr || !d->Restart || (*d->Restart > 0 && std::int64_t{level} <= std::int64_t{*d->Restart} - 1)) {
      counter[i] = StartOf(d);
    }
  }
  return {true, label ? numbering_.FormatLabel(num_id, *abstract, level, counter) : std::string(), levels[lvl]};
}

// Walks outwards from the level and skips levels whose number a label already taken refers to. At
// level 1 with text "%1.%2", level 0 is covered and gets no entry. Empty until the abstract list
// has been numbered.
std::vector<std::string> DocxListCounter::ContextOf(std::int32_t num_id, std::int32_t level) {
  if (num_id < 1) return {};
  const auto abstract = numbering_.AbstractIdOf(num_id);
  if (!abstract) return {};
  const auto counter = state_.Lists.find(*abstract);
  if (counter == state_.Lists.end()) return {};
  level = std::clamp(level, 0, 8);
  const LevelArray levels = numbering_.LevelsOf(num_id, *abstract);
  std::vector<std::string> context;
  std::array<bool, 9> covered{};
  for (std::int32_t l = level; l >= 0; --l) {
    if (covered[static_cast<std::size_t>(l)]) continue;
    context.push_back(std::to_string(l) + "\x02" + numbering_.FormatLabel(num_id, *abstract, l, counter->second));
    const LevelDefinition* d = levels[static_cast<std::size_t>(l)];
    const std::string_view text = d != nullptr ? std::string_view(d->Text) : std::string_view();
    // Comparing i + 1 with the size keeps an empty text from underflowing.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
        covered[static_cast<std::size_t>(text[i + 1] - '1')] = true;
    }
  }
  context.push_back("#" + std::to_string(*abstract));
  // Entries were gathered innermost first with the list id last, so reversing puts the id in
  // front.
  std::reverse(context.begin(), context.end());
  return context;
}

// Parse finishes before the assignment, so an exception from it leaves the old state in place.
void DocxListCounter::ImportState(std::span<const std::uint8_t> state) { state_ = Parse(state); }

std::vector<std::uint8_t> DocxListCounter::Serialize(const State& state) {
  std::vector<std::uint8_t> out;
  // An empty state is written as no bytes at all, which Parse reads back as empty.
  if (state.Lists.empty() && state.Overrides.empty()) return out;
  IndexBinaryArrays::AppendVarint(out, state.Lists.size());
  for (const auto& [id, counters] : state.Lists) {
    AppendSigned(out, id);
    for (const std::int32_t c : counters) AppendSigned(out, c);
  }
  IndexBinaryArrays::AppendVarint(out, state.Overrides.size());
  for (const auto& [num_id, level] : state.Overrides) {
    AppendSigned(out, num_id);
    // Written without zigzag, as levels are clamped to 0..8 before they are recorded; Parse must
    // read it the same way.
    IndexBinaryArrays::AppendVarint(out, static_cast<std::uint32_t>(level));
  }
  return out;
}

DocxListCounter::State DocxListCounter::Parse(std::span<const std::uint8_t> bytes) {
  State state;
  if (bytes.empty()) return state;
  std::size_t position = 0;
  const std::int64_t lists = ReadCount(bytes, position);
  for (std::int64_t i = 0; i < lists; ++i) {
    const std::int32_t id = ReadSigned(bytes, position);
    std::array<std::int32_t, 9> counters{};
    for (std::int32_t& c : counters) c = ReadSigned(bytes, position);
    state.Lists[id] = counters;
  }
  const std::int64_t pairs = ReadCount(bytes, position);
  for (std::int64_t i = 0; i < pairs; ++i) {
    const std::int32_t num_id = ReadSigned(bytes, position);
    const auto level =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(IndexBinaryArrays::ReadVarint(bytes, position)));
    state.Overrides.emplace(num_id, level);
  }
  return state;
}

// Records additions and changes only. A list or override missing from `current` leaves no trace,
// so applying the delta restores `current` only if nothing was dropped since `previous`.
std::vector<std::uint8_t> DocxListCounter::DeltaState(std::span<const std::uint8_t> previous,
                                                      std::span<const std::uint8_t> current) {
  const State before = Parse(previous), now = Parse(current);
  State delta;
  for (const auto& [id, counters] : now.Lists) {
    const auto it = before.Lists.find(id);
    if (it == before.Lists.end() || it->second != counters) delta.Lists.emplace(id, counters);
  }
  for (const auto& pair : now.Overrides) {
    if (!before.Overrides.contains(pair)) delta.Overrides.insert(pair);
  }
  return Serialize(delta);
}

std::vector<std::uint8_t> DocxListCounter::ApplyDelta(std::span<const std::uint8_t> base,
                                                      std::span<const std::uint8_t> delta) {
  State state = Parse(base);
  const State change = Parse(delta);
  // A changed list replaces all nine counters, since the delta carries whole lists and not
  // differences.
  for (const auto& [id, counters] : change.Lists) state.Lists[id] = counters;
  state.Overrides.insert(change.Overrides.begin(), change.Overrides.end());
  return Serialize(state);
}

}  // namespace orv::viewer::docx_html
