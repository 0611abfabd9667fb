/*
 * Builds the written forms of a term by joining it with two fixed lists of prefixes and suffixes,
 * whose order sets the order of the results. A suffix is attached to a base whose final letter has
 * taken its ordinary form; a prefix alone is attached to the term as given. BuildCandidates
 * combines both lists and drops repeated strings, which the two simpler form builders do not check
 * for.
 */
#include "search/grammar_expander.h"

#include <array>
#include <unordered_set>

namespace orv::search {
namespace {

// Longest first. The views point at string literals, so the span handed out by Prefixes stays
// valid for the whole run. The array size must follow the list: with too few entries the rest
// would be empty views, each giving the bare term again.
constexpr std::array<std::u16string_view, 34> kPrefixes = {
    u"ולכש", u"ומהש", u"ובשה", u"ובש", u"ולש", u"וכש", u"ומש", u"ולכ", u"ומה", u"ושה", u"ולה", u"וכה",
    u"מהש",  u"לכש",  u"וב",   u"וכ",  u"ול",  u"ומ",  u"וש",  u"וה",  u"מה",  u"שה",  u"לה",  u"כש",
    u"מש",   u"לכ",   u"ד",    u"מ",   u"ש",   u"ה",   u"ו",   u"כ",   u"ל",   u"ב"};

constexpr std::array<std::u16string_view, 32> kSuffixes = {
    u"יכם", u"יכן", u"יהם", u"יהן", u"ימו", u"ינו", u"ותי", u"ותם", u"ותן", u"יות", u"כם",
    u"כן",  u"הם",  u"הן",  u"תם",  u"תן",  u"ים",  u"ות",  u"ין",  u"ית",  u"ון",  u"יו",
    u"יה",  u"יך",  u"יי",  u"תי",  u"נו",  u"י",   u"ך",   u"ו",   u"ה",   u"ת"};

// Keeps the first occurrence of every string, in insertion order.
class OrderedSet {
 public:
  void Add(std::u16string s) {
    // The string is copied into the lookup set and then moved into the list, so only a first
    // occurrence costs a second copy.
    if (seen_.insert(s).second) items_.push_back(std::move(s));
  }
  // Empties the list but not the lookup set, so the object is finished after this call: a later
  // Add of an old string would be ignored.
  std::vector<std::u16string> Take() { return std::move(items_); }

 private:
  std::unordered_set<std::u16string> seen_;
  std::vector<std::u16string> items_;
};

std::u16string Concat(std::u16string_view a, std::u16string_view b, std::u16string_view c = {}) {
  std::u16string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

}  // namespace

std::span<const std::u16string_view> GrammarExpander::Prefixes() { return kPrefixes; }
std::span<const std::u16string_view> GrammarExpander::Suffixes() { return kSuffixes; }

std::u16string GrammarExpander::NormaliseFinalLetter(std::u16string_view term) {
  std::u16string out(term);
  if (out.empty()) return out;
  // Only the last letter is looked at, as a final form elsewhere in the term is not affected by a
  // suffix.
  switch (out.back()) {
    case u'\u05DA': out.back() = u'\u05DB'; break;
    case u'\u05DD': out.back() = u'\u05DE'; break;
    case u'\u05DF': out.back() = u'\u05E0'; break;
    case u'\u05E3': out.back() = u'\u05E4'; break;
    case u'\u05E5': out.back() = u'\u05E6'; break;
    default: break;
  }
  return out;
}

std::vector<std::u16string> GrammarExpander::PrefixForms(std::u16string_view term) {
  std::vector<std::u16string> forms;
  forms.reserve(1 + kPrefixes.size());
  forms.emplace_back(term);
  // The prefixes differ from one another, so the forms before one term differ too and need no
  // duplicate check.
  for (const auto p : kPrefixes) forms.push_back(Concat(p, term));
  return forms;
}

std::vector<std::u16string> GrammarExpander::SuffixForms(std::u16string_view term) {
  std::vector<std::u16string> forms;
  forms.reserve(1 + kSuffixes.size());
  forms.emplace_back(term);
  const std::u16string base = NormaliseFinalLetter(term);
  for (const auto s : kSuffixes) forms.push_back(Concat(base, s));
  return forms;
}

std::vector<std::u16string> GrammarExpander::BuildCandidates(std::u16string_view term, bool prefixes, bool suffixes) {
  OrderedSet set;
  set.Add(std::u16string(term));
  const std::u16string base = suffixes ? NormaliseFinalLetter(term) : std::u16string(term);
  if (prefixes) {
    for (const auto p : kPrefixes) set.Add(Concat(p, term));
  }
  if (suffixes) {
    for (const auto s : kSuffixes) set.Add(Concat(base, s));
  }
  // The double loop comes last, so forms with a single addition keep the earlier places when a
  // combination spells the same string.
  if (prefixes && suffixes) {
    for (const auto p : kPrefixes) {
      for (const auto s : kSuffixes) set.Add(Concat(p, base, s));
    }
  }
  return set.Take();
}

}  // namespace orv::search
