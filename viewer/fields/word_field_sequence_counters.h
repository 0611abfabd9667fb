#pragma once
// The running numbers of counted fields while a reader walks a document in order: SEQ sequences by identifier,
// the one AUTONUM counter and the LISTNUM levels, with the heading levels at which sequences restart. Saved as
// text in index anchors; counters stop at 2,147,483,647 instead of wrapping.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/fields/word_field_instruction.h"

namespace orv::viewer {

class WordFieldSequenceCounters {
 public:
  std::int32_t Advance(const WordFieldInstruction& seq);
  std::int32_t AdvanceAutoNumber();
  std::int32_t AdvanceListNumber(std::int32_t level, std::optional<std::int32_t> start);
  // A heading of that level was passed: sequences that restart at it or a deeper level start again.
  void Heading(std::int32_t level);

  bool IsEmpty() const { return values_.empty(); }
  // A sequence restarts at a heading level (SEQ \s): only then does Heading change anything.
  bool RestartsAtHeadings() const { return !reset_levels_.empty(); }
  WordFieldSequenceCounters Clone() const { return *this; }
  // A missing key counts as 0.
  std::int32_t Value(std::string_view key) const;

  // Entries key "=" value [":" reset level], joined by U+0003, in no particular order.
  std::string Serialize() const;
  static WordFieldSequenceCounters Deserialize(std::optional<std::string_view> text);

  static constexpr std::string_view kAutoNumberKey = "\x02" "AUTONUM";
  static constexpr std::string_view kListNumberKey = "\x02" "LISTNUM";  // + the level digit

 private:
  struct Entry {
    std::string key;  // as first written
    std::int32_t value = 0;
  };
  // Keyed by the upper-cased key: keys compare ignoring case.
  std::map<std::string, Entry> values_;
  std::map<std::string, Entry> reset_levels_;

  void Set(std::map<std::string, Entry>& map, std::string_view key, std::int32_t value);
};

}  // namespace orv::viewer
