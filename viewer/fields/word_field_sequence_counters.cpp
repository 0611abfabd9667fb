/*
 * Keeps all running numbers in one map, and in a second map the heading levels at which sequences
 * restart. The advancing methods read the old number, work out the new one and store it, while
 * Heading sets restarting sequences back to 0. Calls must follow document order, since each number
 * builds on the ones before. Serialize and Deserialize carry both maps through a single text.
 */
#include "viewer/fields/word_field_sequence_counters.h"

#include <algorithm>
#include <limits>

#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

// Adding 1 to the largest value would overflow a signed integer, which is undefined.
std::int32_t Next(std::int32_t value) {
  return value == std::numeric_limits<std::int32_t>::max() ? value : value + 1;
}

// Level 2 gives U+0002 followed by LISTNUM2. The control character keeps it apart from a SEQ
// identifier spelt LISTNUM2.
std::string ListKey(std::int32_t level) {
  return std::string(WordFieldSequenceCounters::kListNumberKey) + std::to_string(level);
}

}  // namespace

// try_emplace leaves an existing entry alone, so only its value changes and the first spelling
// stays: Figure, then figure, is saved as Figure.
void WordFieldSequenceCounters::Set(std::map<std::string, Entry>& map, std::string_view key, std::int32_t value) {
  auto [it, inserted] = map.try_emplace(field_text::ToUpperInvariant(key), Entry{std::string(key), value});
  if (!inserted) it->second.value = value;
}

std::int32_t WordFieldSequenceCounters::Value(std::string_view key) const {
  const auto it = values_.find(field_text::ToUpperInvariant(key));
  return it == values_.end() ? 0 : it->second.value;
}

std::int32_t WordFieldSequenceCounters::Advance(const WordFieldInstruction& seq) {
  const std::string identifier = seq.Arguments().empty() ? std::string() : seq.Arguments().front();
  std::int32_t current = Value(identifier);
  // The level stays in force for later fields of the sequence that have no \s. An unreadable level
  // leaves the former one.
  if (const std::optional<std::string> s = seq.SwitchArgument("\\s"); s && !s->empty()) {
    if (const std::optional<std::int32_t> level = field_text::ParseInt32(*s)) Set(reset_levels_, identifier, *level);
  }
  const std::optional<std::string> r = seq.SwitchArgument("\\r");
  const std::optional<std::int32_t> reset = r && !r->empty() ? field_text::ParseInt32(*r) : std::nullopt;
  // \r wins over \c, and an unreadable \r is treated as if it were absent. At 10, \r 3 gives 3, \c
  // gives 10 and neither gives 11.
  if (reset) {
    current = *reset;
  } else if (!seq.Has("\\c")) {
    current = Next(current);
  }
  Set(values_, identifier, current);
  return current;
}

std::int32_t WordFieldSequenceCounters::AdvanceAutoNumber() {
  const std::int32_t value = Next(Value(kAutoNumberKey));
  Set(values_, kAutoNumberKey, value);
  return value;
}

std::int32_t WordFieldSequenceCounters::AdvanceListNumber(std::int32_t level, std::optional<std::int32_t> start) {
  const std::string key = ListKey(level);
  const std::int32_t value = start ? *start : Next(Value(key));
  Set(values_, key, value);
  // A number at one level restarts the deeper ones; erased keys read as 0. The map is keyed by
  // folded text, so the key must be folded here too.
  for (std::int32_t deeper = level + 1; deeper <= 9; ++deeper) values_.erase(field_text::ToUpperInvariant(ListKey(deeper)));
  return value;
}

// A level 1 heading also restarts sequences set to level 2, but a level 2 heading leaves those set
// to level 1 running. The next Advance then gives 1.
void WordFieldSequenceCounters::Heading(std::int32_t level) {
  for (const auto& [folded, entry] : reset_levels_) {
    if (entry.value >= level) Set(values_, entry.key, 0);
  }
}

std::string WordFieldSequenceCounters::Serialize() const {
  std::string out;
  for (const auto& [folded, entry] : values_) {
    if (!out.empty()) out += '\x03';
    out += entry.key;
    out += '=';
    out += std::to_string(entry.value);
    if (const auto it = reset_levels_.find(folded); it != reset_levels_.end()) {
      out += ':';
      out += std::to_string(it->second.value);
    }
  }
  return out;
}

WordFieldSequenceCounters WordFieldSequenceCounters::Deserialize(std::optional<std::string_view> text) {
  WordFieldSequenceCounters counters;
  if (!text || text->empty()) return counters;
  std::size_t start = 0;
  for (;;) {
    // Without a further separator, find returns npos and min turns that into the end of the text.
    const std::size_t end = std::min(text->find('\x03', start), text->size());
    const std::string_view entry = text->substr(start, end - start);
    const std::size_t equals = entry.rfind('=');
    if (equals != std::string_view::npos && equals > 0) {
      const std::string_view key = entry.substr(0, equals);
      const std::string_view rest = entry.substr(equals + 1);
      const std::size_t colon = rest.find(':');
      // Value and level are read separately, so an unreadable one does not discard the other.
      // Without a colon, substr takes the whole rest.
      if (const auto value = field_text::ParseInt32(rest.substr(0, colon))) counters.Set(counters.values_, key, *value);
      if (colon != std::string_view::npos) {
        if (const auto level = field_text::ParseInt32(rest.substr(colon + 1))) {
          counters.Set(counters.reset_levels_, key, *level);
        }
      }
    }
    if (end >= text->size()) break;
    start = end + 1;
  }
  return counters;
}

}  // namespace orv::viewer
