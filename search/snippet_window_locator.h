#pragma once
// Examines one hit line word by word: the smallest window that holds every query group, context around it (at most
// 4,000 visible characters), the order test, and the occurrences to highlight; also the exact phrase test.
// One locator per thread, reused from line to line.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "search/prepared_query_groups.h"
#include "search/snippet_descriptor.h"
#include "search/token_stream.h"

namespace orv::search {

class SnippetWindowLocator {
 public:
  static constexpr std::int32_t kNoMaxGap = std::numeric_limits<std::int32_t>::max();
  static constexpr int kMaxVisibleSpan = 4000;

  // context_size: tokens of context on each side of the window.
  explicit SnippetWindowLocator(int context_size);

  // group_budget below 1 means the group count; max_gap kNoMaxGap marks every occurrence in the window.
  SnippetDescriptor Locate(std::u16string_view html, const std::shared_ptr<const PreparedQueryGroups>& groups,
                           bool order_check, int group_budget, std::int32_t max_gap = kNoMaxGap);

  // True when the groups stand at consecutive word positions in query order (either reading of a paired reading
  // counts at its shared position).
  bool ContainsPhrase(std::u16string_view html, const PreparedQueryGroups* groups);

  int ContextSize() const { return context_size_; }

 private:
  struct Window {
    int left = -1;
    int right = -1;
    std::int32_t width = SnippetDescriptor::kNoWindow;
  };

  void LookUpTokens(const PreparedQueryGroups& groups);
  void ResetCounters(int group_count);
  Window FindWindow(int group_count);
  void ExpandWindow(const Window& window, int line_length, int& first, int& last, int& start, int& end) const;
  bool HasOrderedMatch(int group_count) const;
  bool OccurrenceMarks(const Window& window, int first, int last, int group_count, int limit);
  void CollectMarkRanges(int start, int end, int first, int last, bool filtering);

  TokenStream stream_;
  const std::vector<TextToken>* tokens_ = nullptr;
  std::vector<const PreparedQueryGroups::PreparedTerm*> occurrences_;  // per token, null when no query term
  std::vector<int> counters_;
  std::vector<std::int32_t> marks_;
  std::vector<std::uint8_t> flags_;
  int context_size_;
};

}  // namespace orv::search
