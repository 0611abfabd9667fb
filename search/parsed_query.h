#pragma once
// What the query parser hands to the planner: word groups of alternative patterns and the phrases tying them.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::search {

// One term pattern of a group, in the normalised term form.
struct SubPattern {
  std::u16string Text;          // outside phrases keeps its "*" and "?"
  std::int32_t MaxEdits = 1;    // fuzzy distance, 1..3
  bool HasWildcard = false;
  bool Fuzzy = false;
  bool AllowPrefixes = false;   // "%" before the word
  bool AllowSuffixes = false;   // "%" after the word
  bool TooLong = false;         // 128 bytes or more: cannot be in the index
  bool Ketiv = false;           // "^" before the word

  bool operator==(const SubPattern&) const = default;
};

// Any one alternative satisfies the group.
struct QueryGroup {
  std::vector<SubPattern> Alternatives;

  bool operator==(const QueryGroup&) const = default;
};

struct ParsedQuery {
  std::vector<QueryGroup> Groups;
  // Per quoted phrase of two or more groups: its group indices in query order.
  std::vector<std::vector<std::int32_t>> Phrases;
  // The whole query is exactly one quoted phrase (also of a single word).
  bool IsSinglePhrase = false;

  bool operator==(const ParsedQuery&) const = default;
};

}  // namespace orv::search
