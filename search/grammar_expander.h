#pragma once
// Hebrew grammatical forms of a query term: prefixed prepositions, article and conjunctions ("%" before the word)
// and possessive or plural endings ("%" after it). Terms are in the normalised term form; comparisons ordinal.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::search {

class SegmentHandle;

class GrammarExpander {
 public:
  GrammarExpander() = delete;

  // The 34 prefixes and 32 suffixes, in the order forms are produced.
  static std::span<const std::u16string_view> Prefixes();
  static std::span<const std::u16string_view> Suffixes();

  // A final kaf, mem, nun, pe or tsadi at the end becomes the ordinary form; anything else is returned unchanged.
  static std::u16string NormaliseFinalLetter(std::u16string_view term);

  // The term, then each prefix followed by the term (35 strings).
  static std::vector<std::u16string> PrefixForms(std::u16string_view term);

  // The term, then its ordinary-final form followed by each suffix (33 strings).
  static std::vector<std::u16string> SuffixForms(std::u16string_view term);

  // Distinct candidates in insertion order, beginning with the term: at most 1 + 34 + 32 + 34 x 32 = 1,155.
  static std::vector<std::u16string> BuildCandidates(std::u16string_view term, bool prefixes, bool suffixes);

  // The candidates found in any of the dictionaries, dictionary by dictionary, each once (grammar_expander_verify.cpp).
  // Database failures propagate.
  static std::vector<std::u16string> Verify(const std::vector<std::u16string>& candidates,
                                            std::span<SegmentHandle* const> segments);
};

}  // namespace orv::search
