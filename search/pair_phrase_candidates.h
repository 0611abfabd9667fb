#pragma once
// The candidate lines of a query made of phrases of pair words (WordPairs) alone, on a complete index with
// "pairs.map": the positions listed for every side-by-side pair of the phrases' words, intersected, in position
// order, without the lines whose word hashes rule a phrase out. Such words are frequent, and merging their long
// lists is the slowest part of a phrase search; each pair's list holds only the lines where the two stand together.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "search/fts5_search_engine.h"
#include "search/pair_map.h"

namespace orv::search {

class PairPhraseCandidates final : public FtsSequence<int32_t> {
 public:
  // Null unless every group of the plan stands in a phrase of two words or more whose words are each one term, a
  // pair word. The map, the position map and the plan must outlive the sequence.
  static std::unique_ptr<PairPhraseCandidates> TryMake(const PairMap& pairs, const LineMap& map,
                                                       const Fts5SearchEngine::QueryPlan& plan, std::stop_token token,
                                                       int64_t after);

  bool Next(int32_t& id) override;

 private:
  struct Head {
    PairMap::Cursor Cursor;
    int64_t Current = 0;
  };
  PairPhraseCandidates(const LineMap& map, const Fts5SearchEngine::QueryPlan& plan, std::stop_token token,
                       std::vector<Head> heads, int64_t after);

  const LineMap& map_;
  const Fts5SearchEngine::QueryPlan& plan_;
  std::stop_token token_;
  std::vector<Head> heads_;
  int64_t target_;  // the least position the next candidate may have
  uint32_t steps_ = 0;
};

}  // namespace orv::search
