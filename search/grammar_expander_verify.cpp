/*
 * Looks up each candidate in each segment's dictionary and returns the ones found. The order is
 * that of the first segment holding a candidate, then that of the candidate list.
 */
#include <unordered_set>

#include "base/utf.h"
#include "search/grammar_expander.h"
#include "search/segment_handle.h"
#include "search/sqlite_connection.h"
#include "search/sqlite_read_transaction.h"

namespace orv::search {

std::vector<std::u16string> GrammarExpander::Verify(const std::vector<std::u16string>& candidates,
                                                    std::span<SegmentHandle* const> segments) {
  std::vector<std::u16string> found;
  std::unordered_set<std::u16string> seen;
  std::vector<std::string> texts;
  texts.reserve(candidates.size());
  // Converted once, since the same texts are bound again for each segment; texts[i] belongs to
  // candidates[i].
  for (const auto& candidate : candidates) texts.push_back(base::Utf16ToUtf8(candidate));
  for (SegmentHandle* segment : segments) {
    SqliteStatement& lookup = segment->LookupCommand();
    const SqliteReadTransaction transaction(segment->Connection().Handle());
    for (size_t i = 0; i < candidates.size(); ++i) {
      lookup.Reset();
      lookup.BindText(1, texts[i]);
      const bool hit = lookup.Step();
      lookup.Reset();
      // A miss is not entered in the seen set, so a later segment can still supply that candidate.
      if (hit && seen.insert(candidates[i]).second) found.push_back(candidates[i]);
    }
  }
  return found;
}

}  // namespace orv::search
