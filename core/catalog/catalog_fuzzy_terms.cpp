/*
 * Ranks index terms by how few edits separate them from one query word. Offer scores each term as
 * it arrives and stores only those close enough, reusing three row buffers between calls; Take
 * then sorts, cuts and empties the store, so the selector can start again for the same word.
 */
#include "core/catalog/catalog_fuzzy_terms.h"

#include <algorithm>
#include <cstdlib>

namespace orv::catalog {
namespace {

int Osa(std::wstring_view a, std::wstring_view b, int max_edits, std::vector<int>& prev2, std::vector<int>& prev,
        std::vector<int>& cur) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // Each insertion or deletion changes the length by one, so the length gap is a lower bound on
  // the distance.
  if (std::abs(n - m) > max_edits) return max_edits + 1;
  prev2.assign(m + 1, 0);
  prev.resize(m + 1);
  cur.resize(m + 1);
  for (int j = 0; j <= m; ++j) prev[j] = j;
  for (int i = 1; i <= n; ++i) {
    cur[0] = i;
    int row_min = cur[0];
    for (int j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, prev2[j - 2] + 1);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    // Stopping is sound despite the transposition looking two rows back: a cell costing k there
    // gives at most k + 1 in this row, so later rows cannot fall back to the limit.
    if (row_min > max_edits) return max_edits + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], max_edits + 1);
}

}  // namespace

int OsaDistance(std::wstring_view a, std::wstring_view b, int max_edits) {
  std::vector<int> r0, r1, r2;
  return Osa(a, b, max_edits, r0, r1, r2);
}

FuzzyTermSelector::FuzzyTermSelector(std::wstring word, int max_edits, std::size_t max_expansions)
    : word_(std::move(word)), max_edits_(max_edits), max_expansions_(max_expansions) {}

void FuzzyTermSelector::Offer(const std::wstring& term) {
  const int distance = Osa(word_, term, max_edits_, row0_, row1_, row2_);
  if (distance > max_edits_) return;
  const auto shorter = static_cast<double>(std::min(word_.size(), term.size()));
  // For "abcd", "abcx" scores 1 - 1/4 = 0.75 and "abc" scores 1 - 1/3, about 0.67.
  const double similarity = shorter == 0 ? 0.0 : 1.0 - distance / shorter;
  if (similarity <= 0.0) return;  // as many edits as the shorter word has units: no likeness left
  candidates_.push_back({similarity, term});
}

std::vector<std::wstring> FuzzyTermSelector::Take() {
  std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
    // The term breaks ties, so the cut does not depend on the order of offers.
    return a.Similarity != b.Similarity ? a.Similarity > b.Similarity : a.Term < b.Term;
  });
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < candidates_.size() && i < max_expansions_; ++i) out.push_back(candidates_[i].Term);
  candidates_.clear();
  return out;
}

}  // namespace orv::catalog
