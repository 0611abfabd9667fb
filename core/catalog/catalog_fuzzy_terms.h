#pragma once
// The fuzzy expansion of one query word over a field's terms: terms within 1 edit (words of up to 5
// units) or 2 edits, an adjacent transposition counting as one edit, no common prefix required, the
// 50 most similar kept (similarity 1 - edits / shorter length, ties by term order).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::catalog {

// The optimal-string-alignment distance, or max_edits + 1 as soon as it must exceed max_edits.
int OsaDistance(std::wstring_view a, std::wstring_view b, int max_edits);

class FuzzyTermSelector {
 public:
  static constexpr std::size_t kMaxExpansions = 50;
  static int MaxEditsFor(std::size_t word_units) { return word_units <= 5 ? 1 : 2; }

  FuzzyTermSelector(std::wstring word, int max_edits, std::size_t max_expansions = kMaxExpansions);
  void Offer(const std::wstring& term);
  // The kept terms, most similar first.
  std::vector<std::wstring> Take();

 private:
  struct Candidate {
    double Similarity;
    std::wstring Term;
  };
  std::wstring word_;
  int max_edits_;
  std::size_t max_expansions_;
  std::vector<Candidate> candidates_;
  std::vector<int> row0_, row1_, row2_;
};

}  // namespace orv::catalog
