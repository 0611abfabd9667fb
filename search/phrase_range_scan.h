#pragma once
// The candidate lines of a phrase query on a complete index, in position order. Most lines holding all the words of
// a phrase fall to their word hashes, so the scan is the cost of such a query: a query whose words are frequent has
// its position ranges read and filtered on several threads at once, each on a line index connection of its own,
// and the ranges are handed out in order as they are done.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stop_token>

#include "search/fts5_search_engine.h"

namespace orv::search {

class PhraseRangeScan final : public FtsSequence<int32_t> {
 public:
  // Positions in the first range and the least in any other, the most in any range, and the candidates a range is
  // cut to hold.
  static constexpr int64_t kRangePositions = 16384;
  static constexpr int64_t kMaxRangePositions = 65536;
  static constexpr int64_t kRangeCandidates = 1024;

  // Positions first..last of the engine's position map; the plan must carry phrase hashes and outlive the scan.
  PhraseRangeScan(Fts5SearchEngine& engine, const Fts5SearchEngine::QueryPlan& plan, std::stop_token token,
                  int64_t first, int64_t last);
  // Stops the helpers and waits for those that run.
  ~PhraseRangeScan() override;

  bool Next(int32_t& id) override;

 private:
  struct Shared;
  static void Help(const std::shared_ptr<Shared>& shared);
  void PostHelpers();

  std::shared_ptr<Shared> shared_;
  std::vector<int32_t> current_;
  size_t next_ = 0;
};

}  // namespace orv::search
