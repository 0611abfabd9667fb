/*
 * Finds the stretch of an HTML line that best shows a prepared query, or tests the line for the
 * exact phrase. Locate tokenizes the line, looks up each token, slides a window to the narrowest
 * cover of the groups, widens it by context and then collects the marks. These steps pass data
 * through tokens_, occurrences_, counters_ and flags_, so they must run in that order, and one
 * locator cannot serve two threads at once. ContainsPhrase needs only the tokens and their word
 * positions.
 */
#include "search/snippet_window_locator.h"

#include <algorithm>
#include <set>

namespace orv::search {

SnippetWindowLocator::SnippetWindowLocator(int context_size) : context_size_(context_size) {
  counters_.resize(8);
  marks_.reserve(24);
  flags_.resize(32);
}

// Keeps occurrences_ parallel to tokens_, so one index serves both in the later steps. The raw
// pointers come from groups and are read only within the same Locate call.
void SnippetWindowLocator::LookUpTokens(const PreparedQueryGroups& groups) {
  occurrences_.clear();
  occurrences_.reserve(tokens_->size());
  for (const TextToken& token : *tokens_) occurrences_.push_back(groups.Find(token.Text()));
}

void SnippetWindowLocator::ResetCounters(int group_count) {
  if (static_cast<int>(counters_.size()) < group_count) counters_.assign(static_cast<std::size_t>(group_count) * 2, 0);
  std::fill(counters_.begin(), counters_.begin() + group_count, 0);
}

// Moves right over the line and, whenever all groups are covered, drops tokens from the left until
// one group is lost, so each token enters and leaves at most once. group_count must be positive:
// with 0 the inner loop would start at once and run left past the tokens.
SnippetWindowLocator::Window SnippetWindowLocator::FindWindow(int group_count) {
  ResetCounters(group_count);
  const auto& tokens = *tokens_;
  Window best;
  int covered = 0;
  int left = 0;
  for (int right = 0; right < static_cast<int>(tokens.size()); ++right) {
    if (const auto* term = occurrences_[static_cast<std::size_t>(right)]) {
      for (const std::int32_t g : term->Groups) {
        if (counters_[static_cast<std::size_t>(g)]++ == 0) ++covered;
      }
    }
    while (covered == group_count) {
      const std::int32_t width = tokens[static_cast<std::size_t>(right)].End - tokens[static_cast<std::size_t>(left)].Start;
      // The strict comparison keeps the earlier of equally narrow windows.
      if (width < best.width) best = {left, right, width};
      if (const auto* term = occurrences_[static_cast<std::size_t>(left)]) {
        for (const std::int32_t g : term->Groups) {
          if (--counters_[static_cast<std::size_t>(g)] == 0) --covered;
        }
      }
      ++left;
    }
  }
  return best;
}

void SnippetWindowLocator::ExpandWindow(const Window& window, int line_length, int& first, int& last, int& start,
                                        int& end) const {
  const auto& tokens = *tokens_;
  const int count = static_cast<int>(tokens.size());
  first = std::max(0, window.left - context_size_);
  last = std::min(window.right + context_size_, count - 1);
  auto visible_end = [&](int i) {
    return static_cast<long long>(tokens[static_cast<std::size_t>(i)].TextStart) + tokens[static_cast<std::size_t>(i)].Length;
  };
  auto text_start = [&](int i) { return static_cast<long long>(tokens[static_cast<std::size_t>(i)].TextStart); };
  constexpr long long kUnbounded = std::numeric_limits<long long>::max();
  // Each pass drops the outer context token that frees fewer visible characters, the left one on a
  // tie. A side already at the window reports kUnbounded, so the other side shrinks instead, and
  // the window itself stays whole even above the limit.
  while (first < last && visible_end(last) - text_start(first) > kMaxVisibleSpan) {
    const long long left_saving = first < window.left ? text_start(first + 1) - text_start(first) : kUnbounded;
    if (first >= window.left && last <= window.right) break;
    const long long right_saving = last > window.right ? visible_end(last) - visible_end(last - 1) : kUnbounded;
    if (right_saving < left_saving) {
      --last;
    } else {
      ++first;
    }
  }
  // Reaching the first or last token extends the range to the line's edge, so markup outside the
  // outer words is kept and that side does not count as clipped.
  start = first == 0 ? 0 : tokens[static_cast<std::size_t>(first)].Start;
  end = last == count - 1 ? line_length : std::min(tokens[static_cast<std::size_t>(last)].End, line_length);
}

// Greedy matching from the first occurrence of group 0 finds an ordered sequence whenever any later start does.
bool SnippetWindowLocator::HasOrderedMatch(int group_count) const {
  if (group_count < 2) return true;
  const int count = static_cast<int>(occurrences_.size());
  for (int i = 0; i < count; ++i) {
    const auto* term = occurrences_[static_cast<std::size_t>(i)];
    // The binary searches need Groups in ascending order. The token found here serves group 0
    // only; group 1 must come from a later token.
    if (term == nullptr || !std::binary_search(term->Groups.begin(), term->Groups.end(), 0)) continue;
    int expected = 1;
    for (int j = i + 1; j < count && expected < group_count; ++j) {
      const auto* next = occurrences_[static_cast<std::size_t>(j)];
      if (next != nullptr && std::binary_search(next->Groups.begin(), next->Groups.end(), expected)) ++expected;
    }
    return expected >= group_count;
  }
  return false;
}

// Flags the tokens of compact clusters, at offsets counted from first. A false return means that
// no query term lies in the context around the window, so there is nothing to filter out and
// flags_ is left unfilled.
bool SnippetWindowLocator::OccurrenceMarks(const Window& window, int first, int last, int group_count, int limit) {
  bool outside = false;
  for (int i = first; i <= last && !outside; ++i) {
    outside = (i < window.left || i > window.right) && occurrences_[static_cast<std::size_t>(i)] != nullptr;
  }
  if (!outside) return false;

  const int span = last - first + 1;
  if (static_cast<int>(flags_.size()) < span) flags_.assign(static_cast<std::size_t>(span) * 2, 0);
  std::fill(flags_.begin(), flags_.begin() + span, 0);
  ResetCounters(group_count);

  const auto& tokens = *tokens_;
  int covered = 0;
  int left = first;
  int k = first;
  int last_flagged = first - 1;
  for (int r = first; r <= last; ++r) {
    const auto* term = occurrences_[static_cast<std::size_t>(r)];
    if (term != nullptr) {
      for (const std::int32_t g : term->Groups) {
        if (counters_[static_cast<std::size_t>(g)]++ == 0) ++covered;
      }
    }
    while (covered == group_count) {
      // Shrinking until the cover breaks leaves left one past the latest start from which the
      // tokens up to r hold every group, which is why w below is left - 1.
      if (const auto* gone = occurrences_[static_cast<std::size_t>(left)]) {
        for (const std::int32_t g : gone->Groups) {
          if (--counters_[static_cast<std::size_t>(g)] == 0) --covered;
        }
      }
      ++left;
    }
    if (term == nullptr || left <= first) continue;
    // The smallest cover ending at r begins at w; flag it when it fits within the word-position limit.
    const int w = left - 1;
    const long long lowest = static_cast<long long>(tokens[static_cast<std::size_t>(r)].Index) - limit;
    while (k < r && tokens[static_cast<std::size_t>(k)].Index < lowest) ++k;
    // For "a b x x x a" with limit 1, r at b gives k = 0 and w = 0, so a and b are flagged; r at
    // the last a gives k = 4 and w = 1, so nothing is added. last_flagged spares overlapping
    // clusters a second pass.
    if (w >= k) {
      for (int i = std::max(k, last_flagged + 1); i <= r; ++i) flags_[static_cast<std::size_t>(i - first)] = 1;
      last_flagged = r;
    }
  }
  return true;
}

void SnippetWindowLocator::CollectMarkRanges(int start, int end, int first, int last, bool filtering) {
  marks_.clear();
  const auto& tokens = *tokens_;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const TextToken& token = tokens[static_cast<std::size_t>(i)];
    if (token.End <= start || token.Start >= end) continue;
    const auto* term = occurrences_[static_cast<std::size_t>(i)];
    if (term == nullptr) continue;
    if (filtering && (i < first || i > last || flags_[static_cast<std::size_t>(i - first)] == 0)) continue;
    marks_.push_back(token.Start);
    // A token running past the range is marked only up to end.
    marks_.push_back(std::min(token.End, end) - token.Start);
    marks_.push_back(term->TermIndex);
  }
}

SnippetDescriptor SnippetWindowLocator::Locate(std::u16string_view html,
                                               const std::shared_ptr<const PreparedQueryGroups>& groups,
                                               bool order_check, int group_budget, std::int32_t max_gap) {
  if (html.empty() || groups == nullptr || groups->GroupCount() <= 0) return SnippetDescriptor::Empty();
  const int group_count = groups->GroupCount();
  tokens_ = &stream_.Tokenize(html);
  if (tokens_->empty()) return SnippetDescriptor::Empty();
  LookUpTokens(*groups);
  const Window window = FindWindow(group_count);
  if (window.width == SnippetDescriptor::kNoWindow) return SnippetDescriptor::Empty();

  const int line_length = static_cast<int>(html.size());
  int first = 0;
  int last = 0;
  int start = 0;
  int end = 0;
  ExpandWindow(window, line_length, first, last, start, end);
  const int budget = group_budget < 1 ? group_count : group_budget;

  bool filtering = false;
  if (max_gap != kNoMaxGap) {
    // The sum is taken in 64 bits because a large max_gap could overflow int. A budget of 2 with a
    // max_gap of 1 allows word positions up to 2 apart.
    const long long limit = static_cast<long long>(budget - 1) + max_gap;
    const int clamped = static_cast<int>(std::clamp<long long>(limit, std::numeric_limits<int>::min() / 2,
                                                               std::numeric_limits<int>::max() / 2));
    filtering = OccurrenceMarks(window, first, last, group_count, clamped);
  }
  CollectMarkRanges(start, end, first, last, filtering);

  const auto& tokens = *tokens_;
  SnippetDescriptor d;
  d.Marks = marks_;
  d.Query = groups;
  d.Width = window.width;
  // Window ends at positions 0 and 3 with a budget of 2 give 3 - 1 = 2; a budget wider than the
  // distance gives 0, not a negative gap.
  d.Gap = std::max(0, tokens[static_cast<std::size_t>(window.right)].Index -
                          tokens[static_cast<std::size_t>(window.left)].Index - (budget - 1));
  d.TokenCount = last - first + 1;
  d.Start = start;
  d.End = end;
  d.Ordered = order_check && group_count >= 2 ? HasOrderedMatch(group_count) : true;
  d.ClippedStart = start > 0;
  d.ClippedEnd = end < line_length;
  return d;
}

bool SnippetWindowLocator::ContainsPhrase(std::u16string_view html, const PreparedQueryGroups* groups) {
  if (html.empty() || groups == nullptr || groups->GroupCount() <= 0) return false;
  const int group_count = groups->GroupCount();
  tokens_ = &stream_.Tokenize(html);
  // The phrase starts at p when each group j has a token at position p + j. A group without tokens
  // leaves its set empty, so no start can pass.
  std::vector<std::set<std::int32_t>> positions(static_cast<std::size_t>(group_count));
  for (const TextToken& token : *tokens_) {
    if (const auto* term = groups->Find(token.Text())) {
      for (const std::int32_t g : term->Groups) positions[static_cast<std::size_t>(g)].insert(token.Index);
    }
  }
  for (const std::int32_t p : positions[0]) {
    bool all = true;
    for (int j = 1; j < group_count && all; ++j) all = positions[static_cast<std::size_t>(j)].contains(p + j);
    if (all) return true;
  }
  return false;
}

}  // namespace orv::search
