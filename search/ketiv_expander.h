#pragma once
// Consonantal spelling variants of a Hebrew query term ("^" before the word): the vowel letters vav and yod added
// or removed inside the stem, a known ending kept as written. The variants are not checked against the index.
#include <string>
#include <string_view>
#include <vector>

namespace orv::search {

class KetivExpander {
 public:
  KetivExpander() = delete;

  // A Hebrew letter other than vav and yod.
  static bool IsHebrewConsonant(char32_t c);

  // A vav or yod at the first or last index of the stem, kept as written.
  static bool IsConsonantal(std::u16string_view stem, int index);

  // Distinct variants in a fixed order, never the term itself; empty for terms of at most two characters. The cap
  // bounds the combinatorial steps (the removals and the bare skeleton come first and may exceed it slightly).
  static std::vector<std::u16string> Expand(std::u16string_view term, int cap);
};

}  // namespace orv::search
