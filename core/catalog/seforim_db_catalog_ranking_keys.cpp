/*
 * Reduces a typed query to word sets and counts, measures a path's tokens against them, and orders
 * hits by the outcome. Each query group may carry several alternatives; one representative feeds
 * the counts and the word list, while the set and the presence test look at more. PathScratch
 * takes the representative words and a path, remembers which words the path holds, and derives
 * order and span from that memory, so its two helpers depend on a preceding Measure. The
 * comparisons read only the fields of the hits, which must therefore be filled before sorting.
 * Both sorts go through one index-based routine that keeps ties in place.
 */
#include "core/catalog/seforim_db_catalog_ranking_keys.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace orv::catalog {
namespace {

using Keys = SeforimDbCatalogRankingKeys;

bool Holds(const std::vector<std::u16string>& tokens, const std::u16string& word) {
  return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
}

// True first: -1 when only a holds, 1 when only b does.
int TrueFirst(bool a, bool b) { return a == b ? 0 : (a ? -1 : 1); }

int LargerFirst(std::int64_t a, std::int64_t b) { return a == b ? 0 : (a > b ? -1 : 1); }

int SmallerFirst(std::int64_t a, std::int64_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

template <class Char>
std::basic_string_view<Char> LastSegmentOf(std::basic_string_view<Char> path) {
  // Built from single characters so that one template serves both char and char16_t. The closing
  // zero is needed because rfind reads the array as a terminated string.
  static constexpr Char kSeparator[] = {Char(' '), Char('/'), Char(' '), Char(0)};
  std::size_t at = path.rfind(kSeparator);
  // The 3 skips the separator itself. In "a / " it is found at 1, and 1 + 3 equals the length,
  // which substr accepts and answers with an empty view.
  return at == std::basic_string_view<Char>::npos ? path : path.substr(at + 3);
}

}  // namespace

const CatalogAlternative& Keys::RepresentativeAlternative(const QueryToken& group) {
  // Static because a reference is returned: a local object would be gone before the caller reads
  // it.
  static const CatalogAlternative kNone;
  if (group.Alternatives.empty()) return kNone;
  // Relies on the literal being the last alternative of a group that keeps one.
  return group.EndsWithLiteral ? group.Alternatives.back() : group.Alternatives.front();
}

std::vector<std::u16string> Keys::RepresentativeWords(const std::vector<QueryToken>& groups) {
  std::vector<std::u16string> words;
  for (const QueryToken& group : groups) {
    const CatalogAlternative& alternative = RepresentativeAlternative(group);
    // An alternative can hold several words, so the result may be longer than the list of groups.
    // Repeats stay in, which the order test depends on.
    words.insert(words.end(), alternative.begin(), alternative.end());
  }
  return words;
}

Keys::WordSet Keys::QueryWordSet(const std::vector<QueryToken>& groups, CatalogVariantSource* variants) {
  WordSet words;
  auto add = [&](const CatalogAlternative& alternative) {
    for (const std::u16string& word : alternative) {
      words.insert(word);
      if (variants != nullptr) {
        // One step only: variants of a variant are not looked up.
        for (const std::u16string& variant : variants->Lookup(word)) words.insert(variant);
      }
    }
  };
  for (const QueryToken& group : groups) {
    if (group.Alternatives.empty()) continue;
    if (group.EndsWithLiteral) {
      add(group.Alternatives.back());
    } else {
      for (const CatalogAlternative& alternative : group.Alternatives) add(alternative);
    }
  }
  return words;
}

Keys::WordCounts Keys::QueryWordCounts(const std::vector<QueryToken>& groups) {
  WordCounts counts;
  for (const QueryToken& group : groups) {
    for (const std::u16string& word : RepresentativeAlternative(group)) ++counts[word];
  }
  return counts;
}

int Keys::CountMatched(const std::vector<std::u16string>& path_tokens, const WordCounts& counts,
                       CatalogVariantSource* variants) {
  if (counts.empty() || path_tokens.empty()) return 0;
  // The keys are views into path_tokens, so no strings are copied and the map is valid only while
  // that list is unchanged.
  std::unordered_map<std::u16string_view, int> path_counts;
  for (const std::u16string& token : path_tokens) ++path_counts[token];
  auto count_of = [&](const std::u16string& word) {
    auto it = path_counts.find(word);
    return it == path_counts.end() ? 0 : it->second;
  };
  int matched = 0;
  for (const auto& [word, wanted] : counts) {
    int found = count_of(word);
    if (found < wanted && variants != nullptr) {
      // Variants fill a shortfall. With 2 wanted, one exact token and two variant tokens, found
      // becomes 1 + 2 = 3 and the min below brings it back to 2.
      for (const std::u16string& variant : variants->Lookup(word)) found += count_of(variant);
    }
    matched += std::min(wanted, found);
  }
  return matched;
}

int Keys::DistinctFound(const std::vector<std::u16string>& tokens, const WordSet& words) {
  std::unordered_set<std::u16string_view> seen;
  int found = 0;
  for (const std::u16string& token : tokens) {
    // The set test runs first, so only query words enter seen; insert reports false for a repeat,
    // which keeps it from counting twice.
    if (words.count(token) > 0 && seen.insert(token).second) ++found;
  }
  return found;
}

bool Keys::IsCovered(const std::vector<std::u16string>& tokens, const WordSet& words) {
  // Needed because all_of is true for an empty range, which would make an empty title count as
  // covered.
  if (tokens.empty()) return false;
  return std::all_of(tokens.begin(), tokens.end(), [&](const std::u16string& t) { return words.count(t) > 0; });
}

bool Keys::EveryTokenPresent(const std::vector<QueryToken>& groups, const std::vector<std::u16string>& primary,
                             const std::vector<std::u16string>* secondary, CatalogVariantSource* variants) {
  // Without this an empty query would pass through the loop and be reported as present.
  if (groups.empty()) return false;
  auto in_tokens = [&](const std::u16string& word) {
    return Holds(primary, word) || (secondary != nullptr && Holds(*secondary, word));
  };
  auto present = [&](const std::u16string& word) {
    if (in_tokens(word)) return true;
    if (variants == nullptr) return false;
    const std::vector<std::u16string>& forms = variants->Lookup(word);
    return std::any_of(forms.begin(), forms.end(), in_tokens);
  };
  for (const QueryToken& group : groups) {
    // The words of one alternative may be split between the two lists, since present asks both for
    // each word. A group with no alternatives fails, as any_of over nothing is false.
    bool satisfied = std::any_of(group.Alternatives.begin(), group.Alternatives.end(),
                                 [&](const CatalogAlternative& a) { return std::all_of(a.begin(), a.end(), present); });
    if (!satisfied) return false;
  }
  return true;
}

std::string_view Keys::LastSegment(std::string_view path) { return LastSegmentOf(path); }

std::u16string_view Keys::LastSegment(std::u16string_view path) { return LastSegmentOf(path); }

// Returns the verdict of the first key that differs, so the sequence of lines is the ranking
// itself and moving one changes result order.
int Keys::CompareFieldAccuracy(const CatalogTocHit& a, const CatalogTocHit& b) {
  if (int c = TrueFirst(a.ExactMatch, b.ExactMatch)) return c;
  if (int c = TrueFirst(a.AllGroupsPresent, b.AllGroupsPresent)) return c;
  if (int c = TrueFirst(a.AllTokensInTitle, b.AllTokensInTitle)) return c;
  if (int c = TrueFirst(a.TitleCovered, b.TitleCovered)) return c;
  // The flags are equal here, so this asks whether both are covered. For uncovered titles the word
  // count and gap are left out, and all hits on the same side of the flag are still compared by
  // the same keys, which keeps the order consistent for sorting.
  if (a.TitleCovered && b.TitleCovered) {
    if (int c = LargerFirst(a.TitleWordsFound, b.TitleWordsFound)) return c;
    if (int c = SmallerFirst(a.TitleLengthGap, b.TitleLengthGap)) return c;
  }
  if (int c = TrueFirst(a.LastSegmentCovered, b.LastSegmentCovered)) return c;
  if (int c = LargerFirst(a.MatchedCount, b.MatchedCount)) return c;
  return TrueFirst(a.CarriesQuotedKey, b.CarriesQuotedKey);
}

int Keys::CompareProximity(const CatalogTocHit& a, const CatalogTocHit& b) {
  if (int c = CompareFieldAccuracy(a, b)) return c;
  if (int c = LargerFirst(a.FoundDistinct, b.FoundDistinct)) return c;
  if (int c = TrueFirst(a.InOrder, b.InOrder)) return c;
  // FoundDistinct is equal by now, so for measured hits the span 0 of fewer than two words meets
  // only another 0 and does not beat a real window.
  return SmallerFirst(a.Span, b.Span);
}

void Keys::StableSort(std::vector<CatalogTocHit>& hits, const Comparison& comparison) {
  // The hits are parked here and indices are sorted instead, so each hit is moved just twice, and
  // the comparison reads objects that stay put.
  std::vector<CatalogTocHit> items(std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    int c = comparison(items[x], items[y]);
    // std::sort is not stable by itself; falling back to the original index makes every tie
    // resolve to the earlier hit.
    return c != 0 ? c < 0 : x < y;
  });
  hits.clear();
  hits.reserve(items.size());
  for (std::size_t i : order) hits.push_back(std::move(items[i]));
}

void Keys::StableSortByFieldAccuracy(std::vector<CatalogTocHit>& hits) {
  // Static so that the std::function is built once rather than on each call.
  static const Comparison kComparison = &Keys::CompareFieldAccuracy;
  StableSort(hits, kComparison);
}

void Keys::StableSortByProximity(std::vector<CatalogTocHit>& hits) {
  static const Comparison kComparison = &Keys::CompareProximity;
  StableSort(hits, kComparison);
}

Keys::PathScratch::PathScratch(std::size_t word_count)
    : starts_(word_count + 1), cursors_(word_count) {
  found_.reserve(word_count);
  distinct_found_.reserve(word_count);
  positions_.reserve(64);
}

// Keeps pointers into words rather than copies, in query order. Words the path lacks are dropped,
// so order and span concern only those it holds.
void Keys::PathScratch::Measure(const std::vector<std::u16string>& path_tokens,
                                const std::vector<std::u16string>& words, CatalogTocHit& hit) {
  found_.clear();
  distinct_found_.clear();
  for (const std::u16string& word : words) {
    if (!Holds(path_tokens, word)) continue;
    found_.push_back(&word);
    // Compares the text, not the pointers, because a repeated query word is a separate string
    // object.
    bool known = std::any_of(distinct_found_.begin(), distinct_found_.end(),
                             [&](const std::u16string* seen) { return *seen == word; });
    if (!known) distinct_found_.push_back(&word);
  }
  hit.InOrder = TestOrder(path_tokens);
  auto [found_distinct, span] = MeasureSpan(path_tokens);
  hit.FoundDistinct = found_distinct;
  hit.Span = span;
}

bool Keys::PathScratch::TestOrder(const std::vector<std::u16string>& path_tokens) const {
  if (found_.size() < 2) return true;
  std::size_t next = 0;
  for (const std::u16string& token : path_tokens) {
    // Greedy matching is enough for a subsequence test. The bound check protects found_[next] once
    // all words are matched and tokens remain.
    if (next < found_.size() && token == *found_[next]) ++next;
  }
  return next == found_.size();
}

// Lists each word's positions in one array, then slides a window by advancing the cursor of the
// leftmost word. For "א x x x א ב" the positions are 0, 4, 5 and the starts 0, 2, 3; the windows
// 0..5 and 4..5 give widths 6 and 2.
std::pair<int, int> Keys::PathScratch::MeasureSpan(const std::vector<std::u16string>& path_tokens) {
  const std::size_t k = distinct_found_.size();
  if (k < 2) return {static_cast<int>(k), 0};
  // The buffers grow but do not shrink; slots beyond k may hold values from an earlier path and
  // are not read.
  if (starts_.size() < k + 1) starts_.resize(k + 1);
  if (cursors_.size() < k) cursors_.resize(k);

  positions_.clear();
  for (std::size_t w = 0; w < k; ++w) {
    starts_[w] = static_cast<std::int32_t>(positions_.size());
    // Scanning the path forward leaves each word's positions ascending, which the cursor walk
    // relies on.
    for (std::size_t p = 0; p < path_tokens.size(); ++p) {
      if (path_tokens[p] == *distinct_found_[w]) positions_.push_back(static_cast<std::int32_t>(p));
    }
    // Measured against a path the words were not found in: no window holds them all.
    if (static_cast<std::size_t>(starts_[w]) == positions_.size()) return {static_cast<int>(k), 0};
    cursors_[w] = starts_[w];
  }
  starts_[k] = static_cast<std::int32_t>(positions_.size());

  int best = INT_MAX;
  for (;;) {
    std::size_t min_word = 0;
    std::int32_t min_pos = positions_[cursors_[0]];
    std::int32_t max_pos = min_pos;
    for (std::size_t w = 1; w < k; ++w) {
      std::int32_t pos = positions_[cursors_[w]];
      if (pos < min_pos) {
        min_pos = pos;
        min_word = w;
      }
      max_pos = std::max(max_pos, pos);
    }
    best = std::min(best, max_pos - min_pos + 1);
    // Distinct words need distinct positions, so no window can be narrower than k.
    if (best == static_cast<int>(k)) break;
    // Only moving the leftmost word can narrow the window. Once it has no later position the
    // search is over, since its slice ends where the next word's begins.
    if (++cursors_[min_word] == starts_[min_word + 1]) break;
  }
  return {static_cast<int>(k), best};
}

}  // namespace orv::catalog
