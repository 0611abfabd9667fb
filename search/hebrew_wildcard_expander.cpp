/*
 * Turns a pattern with "*" and "?" into the dictionary terms it matches across the segments.
 * Expand is the entry: it spells out the optional characters as variants, sends those with a star
 * to ExpandStarCore and the rest to TryLookupLiteral, and merges the answers in order of
 * discovery. ExpandStarCore reads a key range where it can, otherwise a LIKE query narrowed by
 * trigrams or a plain one, and then drops terms much longer than the pattern. CapTerms bounds the
 * final list.
 */
#include "search/hebrew_wildcard_expander.h"

#include <algorithm>
#include <unordered_set>

#include "base/utf.h"
#include "search/data_errors.h"
#include "search/segment_handle.h"
#include "search/sqlite_connection.h"

namespace orv::search {

// The index maps a term to its place in the entries, so a repeat adds to the existing count: 3 in
// one segment and 4 in the next give one entry of 7, at the place of the first.
void OrderedTermCounts::Add(const std::u16string& term, int64_t count) {
  const auto [it, added] = index_.try_emplace(term, entries_.size());
  if (added) entries_.emplace_back(term, count);
  else entries_[it->second].second += count;
}

// Keeps the first count for a known term. Totals of one variant already cover all segments, so
// adding those of a second variant would count the same occurrences twice.
bool OrderedTermCounts::AddIfNew(const std::u16string& term, int64_t count) {
  const auto [it, added] = index_.try_emplace(term, entries_.size());
  if (added) entries_.emplace_back(term, count);
  return added;
}

namespace {

bool HasChar(std::u16string_view text, char16_t c) { return text.find(c) != std::u16string_view::npos; }

// Adds the rows of a term_index query (term in column 0, count in column 5) to the totals.
void AddRows(SqliteStatement& statement, OrderedTermCounts& totals) {
  while (statement.Step()) totals.Add(base::Utf8ToUtf16(statement.ColumnText(0)), statement.ColumnInt64(5));
}

// The outer stars trimmed, when what stays is a core of at least three characters without "*" or "?".
bool TrigramCore(std::u16string_view pattern, std::u16string_view& core) {
  const size_t first = pattern.find_first_not_of(u'*');
  // The pattern is empty or nothing but stars.
  if (first == std::u16string_view::npos) return false;
  const size_t last = pattern.find_last_not_of(u'*');
  // The core is a view into the pattern and lives no longer than it. It is set even when the
  // result is false.
  core = pattern.substr(first, last - first + 1);
  return core.size() >= 3 && !HasChar(core, u'*') && !HasChar(core, u'?');
}

}  // namespace

// Counts UTF-16 units other than wildcards, so "*ab?c" has 3.
int HebrewWildcardExpander::AnchorLength(std::u16string_view pattern) {
  int n = 0;
  for (char16_t c : pattern)
    if (c != u'*' && c != u'?') ++n;
  return n;
}

int HebrewWildcardExpander::CountEffectiveOptionals(std::u16string_view pattern) {
  int n = 0;
  for (size_t i = 1; i < pattern.size(); ++i)
    if (pattern[i] == u'?' && pattern[i - 1] != u'*' && pattern[i - 1] != u'?') ++n;
  return n;
}

// Walks the pattern and branches at each effective "?", first keeping the character before it and
// then without it: "ab?c" gives "abc", then "ac". The builder is shared by all branches, so each
// call must leave it as it found it. A "?" without effect is dropped.
void HebrewWildcardExpander::ExpandOptionals(std::u16string_view pattern, size_t position, std::u16string& builder,
                                             std::vector<std::u16string>& variants) {
  if (position >= pattern.size()) {
    // Different choices can spell the same text: "ab?b?" reaches "ab" twice.
    if (std::find(variants.begin(), variants.end(), builder) == variants.end()) variants.push_back(builder);
    return;
  }
  const char16_t c = pattern[position];
  if (c == u'?') {
    const bool effective = position > 0 && pattern[position - 1] != u'?' && pattern[position - 1] != u'*';
    if (effective && !builder.empty()) {
      ExpandOptionals(pattern, position + 1, builder, variants);
      const char16_t kept = builder.back();
      builder.pop_back();
      ExpandOptionals(pattern, position + 1, builder, variants);
      // Put back for the caller, whose own pop_back removes this character.
      builder.push_back(kept);
    } else {
      ExpandOptionals(pattern, position + 1, builder, variants);
    }
    return;
  }
  builder.push_back(c);
  ExpandOptionals(pattern, position + 1, builder, variants);
  builder.pop_back();
}

// Handles a literal prefix followed by a single star. Terms with that prefix sort from low up to,
// but not including, high, which is the prefix with its last unit raised by one: shin-lamed gives
// an upper bound of shin and U+05DD.
bool HebrewWildcardExpander::TryGetPrefixRange(std::u16string_view pattern, std::u16string& low,
                                               std::u16string& high) {
  if (pattern.size() < 2 || pattern.back() != u'*' || HasChar(pattern, u'?')) return false;
  const std::u16string_view prefix = pattern.substr(0, pattern.size() - 1);
  if (HasChar(prefix, u'*')) return false;
  // SQLite's LIKE by default ignores the case of ASCII letters, which a binary comparison of
  // bounds does not, so such prefixes go through LIKE.
  for (char16_t c : prefix)
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return false;
  const char16_t last = prefix.back();
  // Raising 0xFFFF would wrap to 0, and raising 0xD7FF would give a lone surrogate, which has no
  // valid UTF-8 form. Prefixes ending in a surrogate are left to LIKE as well.
  if (last == 0xFFFF || (last >= 0xD7FF && last <= 0xDFFF)) return false;
  low.assign(prefix);
  high.assign(prefix);
  high.back() = static_cast<char16_t>(last + 1);
  return true;
}

// The characters special to LIKE are escaped with a backslash before the star becomes "%": "*a_b"
// turns into "%a\_b". A "?" would pass through as a plain character, but Expand has resolved them
// all by then.
std::string HebrewWildcardExpander::ToLikePattern(std::u16string_view pattern) {
  std::u16string out;
  out.reserve(pattern.size() + 4);
  for (char16_t c : pattern) {
    switch (c) {
      case u'%': out += u"\\%"; break;
      case u'_': out += u"\\_"; break;
      case u'\\': out += u"\\\\"; break;
      case u'*': out += u'%'; break;
      default: out += c;
    }
  }
  return base::Utf16ToUtf8(out);
}

// Merges two ascending lists in one pass: {2, 5, 9} and {5, 9, 12} give {5, 9}. Unsorted input
// would lose matches.
std::vector<uint32_t> HebrewWildcardExpander::Inter(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) ++i;
    else if (b[j] < a[i]) ++j;
    else {
      out.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  return out;
}

// Returns false when the caller has to fall back to the plain LIKE scan, and true when the
// statement is ready to be stepped, even if it yields no rows.
bool HebrewWildcardExpander::TrySetupTrigramConfirm(SegmentHandle& segment, std::u16string_view core,
                                                    const std::string& like_pattern,
                                                    std::unique_ptr<SqliteStatement>& statement) {
  const TrigramIndex::Reader* trigram = segment.Trigram();
  if (trigram == nullptr) return false;
  std::vector<std::u16string> trigrams;
  std::unordered_set<std::u16string> seen;
  TrigramIndex::AddTrigrams(core, trigrams, seen);
  if (trigrams.empty()) return false;

  std::vector<uint32_t> candidates;
  try {
    bool first = true;
    for (const auto& t : trigrams) {
      std::vector<uint32_t> rows = trigram->Lookup(t);
      // A term containing the core contains all its trigrams, so one trigram without rows settles
      // that nothing matches. That is an answer, not a reason to fall back.
      if (rows.empty()) {
        candidates.clear();
        break;
      }
      candidates = first ? std::move(rows) : Inter(candidates, rows);
      first = false;
      if (candidates.empty()) break;
    }
  } catch (const InvalidDataError&) {
    return false;  // a damaged sidecar: the plain LIKE scan still answers
  }
  // Too many rows would make an oversized IN list, so the scan takes over.
  if (candidates.size() > kMaxTrigramCandidates) return false;
  if (candidates.empty()) {
    statement = std::make_unique<SqliteStatement>(segment.Connection(), kEmptySql);
    return true;
  }
  std::string sql = "SELECT term, skip_offset, skip_count, offset, length, count FROM term_index WHERE rowid IN (";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) sql += ',';
    sql += std::to_string(candidates[i]);
  }
  // Holding every trigram does not prove a match: "abcxbcd" has both trigrams of "abcd" but not
  // the word itself. LIKE also checks where the core must stand.
  sql += ") AND term LIKE @p ESCAPE '\\'";
  statement = std::make_unique<SqliteStatement>(segment.Connection(), sql.c_str());
  statement->BindText(1, like_pattern);
  return true;
}

OrderedTermCounts HebrewWildcardExpander::ExpandStarCore(std::u16string_view pattern, Segments segments) {
  OrderedTermCounts totals;
  const int anchor = AnchorLength(pattern);
  if (anchor < kMinAnchor) return totals;

  std::u16string low, high;
  if (TryGetPrefixRange(pattern, low, high)) {
    const std::string lo = base::Utf16ToUtf8(low), hi = base::Utf16ToUtf8(high);
    for (SegmentHandle* segment : segments) {
      // Kept prepared with the segment: preparing it was most of a prefix's expansion.
      SqliteStatement& range = segment->RangeCommand();
      struct ResetAfter {  // whatever happens, so that the kept statement holds no read open
        SqliteStatement& st;
        ~ResetAfter() { st.Reset(); }
      } reset_after{range};
      range.Reset();
      range.BindText(1, lo);
      range.BindText(2, hi);
      AddRows(range, totals);
    }
  } else {
    const std::string like = ToLikePattern(pattern);
    std::u16string_view core;
    const bool trigram_core = TrigramCore(pattern, core);
    for (SegmentHandle* segment : segments) {
      std::unique_ptr<SqliteStatement> statement;
      // Decided for each segment, so one without a usable trigram index is scanned while the
      // others keep the shortcut.
      if (!trigram_core || !TrySetupTrigramConfirm(*segment, core, like, statement)) {
        statement = std::make_unique<SqliteStatement>(segment->Connection(), kLikeSql);
        statement->BindText(1, like);
      }
      AddRows(*statement, totals);
    }
  }

  const bool leading = !pattern.empty() && pattern.front() == u'*';
  const bool trailing = !pattern.empty() && pattern.back() == u'*';
  // The number of extra units a term may have beyond the literal ones. With four literal units,
  // stars on both sides admit terms of up to 11, a leading star 7, and a trailing or inner star 8.
  const int slack = leading && trailing ? 7 : leading ? 3 : 4;
  OrderedTermCounts kept;
  for (const auto& [term, count] : totals.Entries())
    if (static_cast<int>(term.size()) - anchor <= slack) kept.Add(term, count);
  return kept;
}

// Sums the count of one exact term over the segments. Presence is tracked apart from the total, so
// a term whose counts add up to zero is still found.
bool HebrewWildcardExpander::TryLookupLiteral(std::u16string_view term, Segments segments, int64_t& total) {
  total = 0;
  if (AnchorLength(term) < kMinAnchor) return false;
  const std::string text = base::Utf16ToUtf8(term);
  bool found = false;
  for (SegmentHandle* segment : segments) {
    SqliteStatement& lookup = segment->LookupCommand();
    lookup.Reset();
    lookup.BindText(1, text);
    while (lookup.Step()) {
      total += lookup.ColumnInt64(4);
      found = true;
    }
    lookup.Reset();
  }
  return found;
}

bool HebrewWildcardExpander::CompareShortestFirst(const std::pair<std::u16string, int64_t>& a,
                                                  const std::pair<std::u16string, int64_t>& b) {
  if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
  // Among equal lengths the more frequent term comes first. The ordinal comparison after it
  // settles ties, so the cut in CapTerms does not depend on the sort.
  if (a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

// Up to the limit the terms keep their order of discovery; beyond it they are sorted and the
// shortest are kept, so crossing the limit changes the order too.
std::vector<std::u16string> HebrewWildcardExpander::CapTerms(const OrderedTermCounts& terms) {
  std::vector<std::u16string> out;
  if (terms.Size() <= kMaxTerms) {
    out.reserve(terms.Size());
    for (const auto& entry : terms.Entries()) out.push_back(entry.first);
    return out;
  }
  std::vector<std::pair<std::u16string, int64_t>> sorted = terms.Entries();
  std::sort(sorted.begin(), sorted.end(), CompareShortestFirst);
  out.reserve(kMaxTerms);
  for (size_t i = 0; i < kMaxTerms; ++i) out.push_back(std::move(sorted[i].first));
  return out;
}

// The rejected flag separates a pattern that is too broad to run from one that ran and matched
// nothing; both return an empty list.
std::vector<std::u16string> HebrewWildcardExpander::Expand(std::u16string_view pattern, Segments segments,
                                                           bool& rejected) {
  rejected = false;
  if (!HasChar(pattern, u'?')) {
    if (AnchorLength(pattern) >= kMinAnchor) return CapTerms(ExpandStarCore(pattern, segments));
    rejected = true;
    return {};
  }
  // Checked before expanding, as n optional characters can give 2^n variants: 5 give 32.
  if (CountEffectiveOptionals(pattern) > kMaxOptionals) {
    rejected = true;
    return {};
  }
  std::vector<std::u16string> variants;
  std::u16string builder;
  ExpandOptionals(pattern, 0, builder, variants);

  OrderedTermCounts collected;
  bool any_anchored = false;
  for (const auto& variant : variants) {
    // Dropping optional characters can leave a variant with too few literal ones. It is skipped,
    // and the pattern is rejected only if no variant has enough.
    if (AnchorLength(variant) < kMinAnchor) continue;
    any_anchored = true;
    if (HasChar(variant, u'*')) {
      const OrderedTermCounts terms = ExpandStarCore(variant, segments);
      for (const auto& [term, count] : terms.Entries()) collected.AddIfNew(term, count);
    } else if (!collected.Contains(variant)) {
      // Reached only when no earlier variant has already brought in this term, which saves the
      // lookup.
      int64_t total = 0;
      if (TryLookupLiteral(variant, segments, total)) collected.AddIfNew(variant, total);
    }
  }
  if (!any_anchored) {
    rejected = true;
    return {};
  }
  return CapTerms(collected);
}

}  // namespace orv::search
