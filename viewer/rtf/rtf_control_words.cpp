/*
 * Linear probing over a power-of-two slot array, filled from the generated word list and then
 * shared by the whole process. Lookup screens the name's length, Table builds the shared instance
 * on first use, and Find walks the same probe path that Add took.
 */
#include "viewer/rtf/rtf_control_words.h"

#include "base/errors.h"
#include "viewer/rtf/rtf_control_word_list.h"

namespace orv::viewer {

std::uint32_t RtfControlWords::Hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash ^ (hash >> 15);
}

void RtfControlWords::Add(std::string_view name, RtfWord word) {
  std::uint32_t slot = Hash(name) & (kSlotCount - 1);
  for (int probes = 0; probes < kSlotCount; ++probes) {
    Slot& s = slots_[slot];
    // Entries are never removed, so a free slot ends the chain: the name cannot lie further on.
    if (!s.used || s.key == name) {
      if (!s.used) ++size_;
      s.key = name;
      s.value = word;
      s.used = true;
      return;
    }
    slot = (slot + 1) & (kSlotCount - 1);
  }
  throw base::InvalidOperationError("RTF: control-word table full.");
}

RtfWord RtfControlWords::Find(std::string_view name) const {
  std::uint32_t slot = Hash(name) & (kSlotCount - 1);
  for (int probes = 0; probes < kSlotCount; ++probes) {
    const Slot& s = slots_[slot];
    if (!s.used) return RtfWord::Unknown;
    if (s.key == name) return s.value;
    slot = (slot + 1) & (kSlotCount - 1);
  }
  return RtfWord::Unknown;
}

const RtfControlWords& RtfControlWords::Table() {
  // The static is initialised once even with several threads, and the table is never deleted, so
  // lookups still work during shutdown.
  static const RtfControlWords* table = [] {
    auto* t = new RtfControlWords();
    for (const RtfControlWordEntry& e : RtfControlWordList()) t->Add(e.word, e.meaning);
    return t;
  }();
  return *table;
}

RtfWord RtfControlWords::Lookup(std::string_view name) {
  if (name.empty() || name.size() > kMaxWordLength) return RtfWord::Unknown;
  return Table().Find(name);
}

int RtfControlWords::Count() { return Table().Size(); }

}  // namespace orv::viewer
