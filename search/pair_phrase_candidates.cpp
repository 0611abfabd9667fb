/*
 * Finds lines that may hold every phrase by intersecting the position lists of neighbouring word
 * pairs. TryMake turns the phrases into distinct pair codes and opens a cursor for each; Next
 * moves those cursors to a common position and lets CandidateAt translate or drop it. The pairs of
 * a longer phrase may stand apart in a line, so a result is a candidate, not a confirmed match.
 */
#include "search/pair_phrase_candidates.h"

#include <algorithm>

#include "base/cancel.h"

namespace orv::search {

std::unique_ptr<PairPhraseCandidates> PairPhraseCandidates::TryMake(const PairMap& pairs, const LineMap& map,
                                                                    const Fts5SearchEngine::QueryPlan& plan,
                                                                    std::stop_token token, int64_t after) {
  if (!plan.AllGroupsInPhrases || plan.PhraseWords.empty() || pairs.Count() != map.Count()) return nullptr;
  const WordPairs& words = pairs.Words();
  std::vector<uint16_t> codes;
  for (const auto& phrase : plan.PhraseWords) {
    if (phrase.size() < 2) return nullptr;
    // Reset per phrase, so no pair joins the end of one phrase to the start of the next.
    int before = -1;
    for (const auto& terms : phrase) {
      if (terms.size() != 1) return nullptr;
      const int code = words.Code(std::string_view(*terms.begin()));
      if (code < 0) return nullptr;
      if (before >= 0) codes.push_back(words.PairCode(before, code));
      before = code;
    }
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::vector<Head> heads;
  for (uint16_t code : codes) heads.push_back({pairs.Positions(code), 0});
  return std::unique_ptr<PairPhraseCandidates>(
      new PairPhraseCandidates(map, plan, std::move(token), std::move(heads), after));
}

PairPhraseCandidates::PairPhraseCandidates(const LineMap& map, const Fts5SearchEngine::QueryPlan& plan,
                                           std::stop_token token, std::vector<Head> heads, int64_t after)
    : map_(map), plan_(plan), token_(std::move(token)), heads_(std::move(heads)), target_(std::max<int64_t>(0, after) + 1) {}

bool PairPhraseCandidates::Next(int32_t& id) {
  while (true) {
    if (++steps_ % 256 == 0) base::ThrowIfCancelled(token_);
    // Every list is brought to the target; one that passes it raises the target, until all stand on it.
    bool agreed = true;
    for (Head& head : heads_) {
      while (head.Current < target_)
        if (!head.Cursor.Next(head.Current)) return false;
      if (head.Current > target_) {
        // From target 1, lists 3, 9 and 5, 9 raise it to 3, 5 and 9; one more round confirms that
        // both stand on 9.
        target_ = head.Current;
        agreed = false;
      }
    }
    if (!agreed) continue;
    // The target advances even when the line is ruled out, or the loop would test the same
    // position forever.
    if (const auto line_id = Fts5SearchEngine::CandidateAt(plan_, map_, target_++)) {
      id = *line_id;
      return true;
    }
  }
}

}  // namespace orv::search
