/*
 * Builds spelling variants of a term in three steps, each adding to one Variants list that drops
 * repeats and the term itself. Expand first splits off a known ending, then removes inner vavs and
 * yods one at a time. Next it strips them all to a skeleton and puts vav or yod back after its
 * letters in combinations. Last it inserts single letters into the stem as written. The cap is
 * tested in the combination and insertion steps.
 */
#include "search/ketiv_expander.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace orv::search {
namespace {

constexpr char16_t kVav = u'\u05D5';
constexpr char16_t kYod = u'\u05D9';

// The first match wins, so longer endings come before those they end with: with "ות" first, a term
// in "ויות" would lose only two letters.
constexpr std::array<std::u16string_view, 15> kKetivSuffixes = {
    u"ויות", u"יות", u"ות", u"ין", u"ים", u"ית", u"ון", u"תי", u"נו", u"כם", u"כן", u"הם", u"הן", u"ך", u"ה"};

bool IsMater(char16_t c) { return c == kVav || c == kYod; }

class Variants {
 public:
  explicit Variants(std::u16string_view term) : term_(term) {}

  // require_two_chars looks at the whole variant, ending included.
  void Add(std::u16string s, bool require_two_chars) {
    if (s == term_ || (require_two_chars && s.size() <= 1)) return;
    if (seen_.insert(s).second) items_.push_back(std::move(s));
  }
  std::size_t size() const { return items_.size(); }
  std::vector<std::u16string> Take() { return std::move(items_); }

 private:
  std::u16string_view term_;
  std::unordered_set<std::u16string> seen_;
  std::vector<std::u16string> items_;
};

}  // namespace

bool KetivExpander::IsHebrewConsonant(char32_t c) { return c >= 0x05D0 && c <= 0x05EA && c != kVav && c != kYod; }

bool KetivExpander::IsConsonantal(std::u16string_view stem, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= stem.size()) return false;
  return IsMater(stem[static_cast<std::size_t>(index)]) &&
         (index == 0 || static_cast<std::size_t>(index) + 1 == stem.size());
}

std::vector<std::u16string> KetivExpander::Expand(std::u16string_view term, int cap) {
  if (term.size() <= 2) return {};
  const std::size_t cap_size = cap < 0 ? 0 : static_cast<std::size_t>(cap);

  std::u16string_view stem = term;
  std::u16string_view ending;
  for (const auto suffix : kKetivSuffixes) {
    // The strict comparison leaves at least one character of stem.
    if (suffix.size() < term.size() && term.ends_with(suffix)) {
      stem = term.substr(0, term.size() - suffix.size());
      ending = suffix;
      break;
    }
  }
  const int q_len = static_cast<int>(stem.size());

  // The skeleton drops inner vav and yod; a slot is the skeleton index of each consonant or edge vav/yod.
  std::u16string skeleton;
  std::vector<int> slots;
  for (int i = 0; i < q_len; ++i) {
    const char16_t c = stem[static_cast<std::size_t>(i)];
    if (IsMater(c) && !IsConsonantal(stem, i)) continue;
    if (IsHebrewConsonant(c) || IsMater(c)) slots.push_back(static_cast<int>(skeleton.size()));
    skeleton.push_back(c);
  }

  Variants out(term);
  auto with_ending = [&](std::u16string s) {
    s.append(ending);
    return s;
  };

  for (int i = 0; i < q_len; ++i) {
    if (!IsMater(stem[static_cast<std::size_t>(i)]) || IsConsonantal(stem, i)) continue;
    std::u16string s(stem);
    s.erase(static_cast<std::size_t>(i), 1);
    out.Add(with_ending(std::move(s)), true);
  }

  if (slots.size() >= 2) {
    out.Add(with_ending(skeleton), false);
    // No letter is put back after the last slot. At most four slots take part, which bounds the
    // loop at 81 combinations.
    const int n = std::min(static_cast<int>(slots.size()) - 1, 4);
    int combinations = 1;
    for (int k = 0; k < n; ++k) combinations *= 3;
    std::array<int, 4> digits{};
    // c is read as base-3 digits, lowest first, one per slot: 0 adds nothing, 1 a vav, 2 a yod.
    // For שלום the skeleton is שלם and n is 2: c = 1 gives שולם, c = 3 gives the term again, which
    // Add drops, and c = 4 fills two adjacent slots and is skipped.
    for (int c = 0; c < combinations; ++c) {
      if (out.size() >= cap_size) break;
      int rest = c;
      for (int u = 0; u < n; ++u) {
        digits[static_cast<std::size_t>(u)] = rest % 3;
        rest /= 3;
      }
      bool adjacent = false;
      int previous_slot = -1;
      for (int u = 0; u < n && !adjacent; ++u) {
        if (digits[static_cast<std::size_t>(u)] == 0) continue;
        const int slot = slots[static_cast<std::size_t>(u)];
        adjacent = previous_slot >= 0 && slot - previous_slot == 1;
        previous_slot = slot;
      }
      if (adjacent) continue;
      std::u16string s;
      s.reserve(skeleton.size() + static_cast<std::size_t>(n));
      int u = 0;
      for (int k = 0; k < static_cast<int>(skeleton.size()); ++k) {
        s.push_back(skeleton[static_cast<std::size_t>(k)]);
        if (u < n && slots[static_cast<std::size_t>(u)] == k) {
          const int d = digits[static_cast<std::size_t>(u)];
          if (d != 0) s.push_back(d == 1 ? kVav : kYod);
          ++u;
        }
      }
      out.Add(with_ending(std::move(s)), false);
    }
  }

  for (int i = 0; i + 1 < q_len; ++i) {
    if (!IsHebrewConsonant(stem[static_cast<std::size_t>(i)])) continue;
    for (const char16_t letter : {kVav, kYod}) {
      // Tested before each insertion, so a list already filled by the earlier steps gets nothing
      // more.
      if (out.size() >= cap_size) return out.Take();
      if (stem[static_cast<std::size_t>(i) + 1] == letter) continue;
      std::u16string s(stem);
      s.insert(static_cast<std::size_t>(i) + 1, 1, letter);
      out.Add(with_ending(std::move(s)), true);
    }
  }
  return out.Take();
}

}  // namespace orv::search
