#pragma once
// Turns a query term with "*" (any run of characters) and "?" (the character before it is optional) into the index
// terms it stands for, by searching the term dictionaries. Prefix patterns become an index range scan, inner cores of
// three or more characters are narrowed by the trigram sidecar, everything else is a LIKE scan; the result is capped
// at 2,000 terms, preferring short and frequent ones. Terms are in the normalised term form; comparisons ordinal.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::search {

class SegmentHandle;
class SqliteConnection;
class SqliteStatement;

// A map that keeps its keys in first-insertion order.
class OrderedTermCounts {
 public:
  // Adds count to the term's total (a new term starts at 0).
  void Add(const std::u16string& term, int64_t count);
  // Adds the term with its count only when it is not there yet; true when it was added.
  bool AddIfNew(const std::u16string& term, int64_t count);
  bool Contains(const std::u16string& term) const { return index_.contains(term); }
  size_t Size() const { return entries_.size(); }
  const std::vector<std::pair<std::u16string, int64_t>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::u16string, int64_t>> entries_;
  std::unordered_map<std::u16string, size_t> index_;
};

class HebrewWildcardExpander {
 public:
  HebrewWildcardExpander() = delete;

  static constexpr int kMaxOptionals = 4;
  static constexpr int kMinAnchor = 2;
  static constexpr size_t kMaxTrigramCandidates = 8000;
  static constexpr size_t kMaxTerms = 2000;

  static constexpr const char* kLikeSql =
      "SELECT term, skip_offset, skip_count, offset, length, count FROM term_index WHERE term LIKE @p ESCAPE '\\'";
  static constexpr const char* kEmptySql =
      "SELECT term, skip_offset, skip_count, offset, length, count FROM term_index WHERE 0";

  using Segments = std::span<SegmentHandle* const>;

  // The terms of the pattern; an empty list with rejected set when the pattern cannot be expanded (fewer than two
  // anchor characters, more than four optionals). Database failures propagate.
  static std::vector<std::u16string> Expand(std::u16string_view pattern, Segments segments, bool& rejected);

  // Terms of a pattern without "?" with their counts summed over the dictionaries, after the length slack.
  static OrderedTermCounts ExpandStarCore(std::u16string_view pattern, Segments segments);

  // Adds every variant of the pattern from `position` on, with `builder` holding what came before: the fullest
  // variant first, duplicates collapsed.
  static void ExpandOptionals(std::u16string_view pattern, size_t position, std::u16string& builder,
                              std::vector<std::u16string>& variants);

  static int CountEffectiveOptionals(std::u16string_view pattern);
  static int AnchorLength(std::u16string_view pattern);
  static bool TryLookupLiteral(std::u16string_view term, Segments segments, int64_t& total);
  // A non-empty prefix without ASCII letters followed by one final "*": [low, high) holds exactly its terms.
  static bool TryGetPrefixRange(std::u16string_view pattern, std::u16string& low, std::u16string& high);
  // "*" becomes "%"; "%", "_" and the escape character itself are escaped with "\" so they match literally.
  static std::string ToLikePattern(std::u16string_view pattern);
  // Narrows a LIKE scan by the trigram rows of the core; false when the sidecar cannot help (no trigram, too many
  // candidates or a damaged sidecar), else `statement` is ready to step.
  static bool TrySetupTrigramConfirm(SegmentHandle& segment, std::u16string_view core, const std::string& like_pattern,
                                     std::unique_ptr<SqliteStatement>& statement);
  static std::vector<uint32_t> Inter(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
  static std::vector<std::u16string> CapTerms(const OrderedTermCounts& terms);
  // Shorter term first, then the larger total, then ordinal order.
  static bool CompareShortestFirst(const std::pair<std::u16string, int64_t>& a,
                                   const std::pair<std::u16string, int64_t>& b);
};

}  // namespace orv::search
