/*
 * Cuts text at white space and turns each word either into lower-cased letter-and-number tokens or
 * into the expansion of an abbreviation key. Tokenize and TokenizeQuery walk the words alike: the
 * numeral test comes first, then the longest-key search, and a word that neither expands goes
 * through EmitNormalizedToken. Tokenize flattens the first expansion into its list, while
 * TokenizeQuery keeps all the alternatives as groups. The remaining functions complete half-typed
 * keys, parse daf references and compare spellings or titles on top of the same character classes
 * and trimming helpers. The one piece of shared state is the lazily built Statics.
 */
#include "core/catalog/seforim_db_catalog_text_normalizer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orv::catalog {
namespace {

using Normalizer = SeforimDbCatalogTextNormalizer;

constexpr char16_t kHe = u'ה';
constexpr char16_t kYod = u'י';
constexpr char16_t kVav = u'ו';

// Built on first use, after the abbreviation table they refer to; read-only afterwards.
struct Statics {
  // Views are enough here because the entries are string literals, which live as long as the
  // program. An entry built at run time would dangle.
  std::unordered_map<std::u16string_view, std::u16string_view> spelling;
  int max_key_words = 1;
  // Looked up by a word's core, so the entries carry no quote glyph: «ס״ק» is found as "סק".
  std::unordered_set<std::u16string_view> counter_words;
};

// A function-local static is initialised once even when several threads make the first call
// together.
const Statics& GetStatics() {
  static const Statics statics = [] {
    Statics s;
    s.spelling = {{u"שלחן", u"שולחן"}};
    // Runs while the static is still being initialised, so ComputeMaxKeyWords must not reach
    // GetStatics, for example through MaxKeyWords: re-entering the initialisation is undefined
    // behaviour.
    s.max_key_words = Normalizer::ComputeMaxKeyWords();
    // After these words a short Hebrew word is a numeral (chapter, siman, daf, ...), not an abbreviation.
    s.counter_words = {u"פרק",  u"סימן", u"דף",   u"הלכה", u"סעיף", u"עמוד",  u"אות",  u"פסוק",
                       u"משנה", u"סק",   u"קטן",  u"כלל",  u"שער",  u"חלק",   u"מצוה", u"מאמר",
                       u"רמז",  u"דין",  u"דרוש", u"מזמור", u"פסקא", u"פסקה", u"תלמוד"};
    return s;
  }();
  return statics;
}

int Category(char16_t c) { return u_charType(static_cast<UChar32>(c)); }

bool IsLetter(char16_t c) {
  switch (Category(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool IsNumber(char16_t c) {
  switch (Category(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Simple one-unit lower-case mapping; a mapping that would leave the BMP keeps the unit.
char16_t LowerUnit(char16_t c) {
  UChar32 lower = u_tolower(static_cast<UChar32>(c));
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

// The caller guarantees that from + count stays within words; nothing is checked here.
std::u16string Join(std::span<const std::u16string_view> words, std::size_t from, std::size_t count) {
  std::u16string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined.push_back(u' ');
    joined.append(words[from + i]);
  }
  return joined;
}

// The candidate from the first catalog character of its first word to the last catalog character of
// its last word; the words in between stay as they are.
std::u16string TrimCandidateEdges(std::span<const std::u16string_view> words, std::size_t from,
                                  std::size_t count) {
  std::u16string trimmed;
  // With one word, first and last are the same view, and the code below would append it twice.
  if (count == 1) return std::u16string(Normalizer::TrimEdgeNonWord(words[from]));
  std::u16string_view first = words[from];
  std::size_t start = 0;
  while (start < first.size() && !Normalizer::IsCatalogChar(first[start])) ++start;
  std::u16string_view last = words[from + count - 1];
  std::size_t end = last.size();
  while (end > 0 && !Normalizer::IsCatalogChar(last[end - 1])) --end;
  // The outer edges alone are cut: «(אב», «גד)» becomes "אב גד", but a bracket between the two
  // words would stay and prevent a match.
  trimmed.append(first.substr(start));
  for (std::size_t i = 1; i + 1 < count; ++i) {
    trimmed.push_back(u' ');
    trimmed.append(words[from + i]);
  }
  trimmed.push_back(u' ');
  trimmed.append(last.substr(0, end));
  return trimmed;
}

// Steps 3 and 4 of a lookup: the candidate quote-stripped, else its edge-trimmed form quote-stripped.
const CatalogAlternatives* LookupCandidate(std::span<const std::u16string_view> words, std::size_t from,
                                           std::size_t count) {
  // The untrimmed form goes first. «(ב״ק)» gives "(בק)" here and, if that is no key, is trimmed to
  // «ב״ק» and looked up again as "בק".
  std::u16string candidate = Join(words, from, count);
  if (const auto* found = SeforimDbCatalogAbbreviations::Lookup(Normalizer::StripQuoteGlyphs(candidate))) {
    return found;
  }
  // Trimming can only remove units, so an equal size means nothing was cut and a second lookup
  // would repeat the first.
  std::u16string trimmed = TrimCandidateEdges(words, from, count);
  // A first or last word without any catalog character leaves a stray space, which no key has.
  if (!trimmed.empty() && trimmed.size() < candidate.size()) {
    return SeforimDbCatalogAbbreviations::Lookup(Normalizer::StripQuoteGlyphs(trimmed));
  }
  return nullptr;
}

// Trims the edges, then drops quote glyphs inside the word: «(קכ״ג)» gives "קכג". A word without a
// catalog character gives an empty core.
std::u16string CoreOf(std::u16string_view word) {
  return Normalizer::StripQuoteGlyphs(Normalizer::TrimEdgeNonWord(word));
}

bool IsCounterWord(std::u16string_view core) {
  const auto& counters = GetStatics().counter_words;
  // The whole word is tested before its ה is taken off, because a counter may itself begin with ה:
  // "הלכה" matches here, while "הפרק" matches below as "פרק".
  if (counters.count(core) > 0) return true;
  return core.size() > 1 && core[0] == kHe && counters.count(core.substr(1)) > 0;
}

std::u16string_view TrimWhiteSpace(std::u16string_view text) {
  std::size_t start = 0;
  while (start < text.size() && Normalizer::IsWhiteSpace(text[start])) ++start;
  std::size_t end = text.size();
  while (end > start && Normalizer::IsWhiteSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

bool Holds(const std::vector<std::u16string>& words, const std::u16string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// The range holds the 22 letters and the five final forms; vowel points and cantillation marks lie
// below it.
bool Normalizer::IsHebrewLetter(char16_t c) { return c >= 0x05D0 && c <= 0x05EA; }

// Combining marks belong to neither class, so vowel points vanish from tokens and a pointed word
// yields the same token as the bare one.
bool Normalizer::IsCatalogChar(char16_t c) { return IsLetter(c) || IsNumber(c); }

// Narrower than IsCatalogChar: a superscript two or a Roman numeral character is a number there
// but not a digit here.
bool Normalizer::IsLetterOrDigit(char16_t c) { return IsLetter(c) || Category(c) == U_DECIMAL_DIGIT_NUMBER; }

// The zero-width space U+200B lies just past the 0x200A bound, so it does not split a word.
// EmitNormalizedToken drops it later as neither letter nor number.
bool Normalizer::IsWhiteSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool Normalizer::IsQuoteGlyph(char16_t c) {
  switch (c) {
    case 0x0022:
    case 0x0027:
    case 0x05F3:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
      return true;
    default:
      return false;
  }
}

bool Normalizer::HasQuoteGlyph(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return IsQuoteGlyph(c); });
}

std::vector<std::u16string_view> Normalizer::SplitWords(std::u16string_view text) {
  std::vector<std::u16string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsWhiteSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsWhiteSpace(text[i])) ++i;
    // Trailing white space brings the scan to the end with i equal to start; the test keeps that
    // empty piece out.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::u16string Normalizer::StripQuoteGlyphs(std::u16string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if (!IsQuoteGlyph(c)) result.push_back(c);
  }
  return result;
}

std::u16string_view Normalizer::TrimEdgeNonWord(std::u16string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !IsCatalogChar(text[start])) ++start;
  // Past this point at least one catalog character exists, which is what stops the backward loop
  // below, as it has no bound of its own.
  if (start == text.size()) return {};
  std::size_t end = text.size();
  while (!IsCatalogChar(text[end - 1])) --end;
  return text.substr(start, end - start);
}

void Normalizer::EmitNormalizedToken(std::u16string_view word, std::vector<std::u16string>& tokens) {
  // Set only when the token before this word is דף or תלמוד, so callers must pass the list that
  // holds the preceding tokens. After "דף", the word «ב:» appends "ב", "עמוד", "ב".
  char16_t amud = 0;
  if (!tokens.empty() && (tokens.back() == u"דף" || tokens.back() == u"תלמוד") && word.size() >= 2 &&
      (word.back() == u'.' || word.back() == u':')) {
    // A daf number written «ב.» or «ב:» names its amud: alef after a full stop, bet after a colon.
    amud = word.back() == u'.' ? u'א' : u'ב';
    word.remove_suffix(1);
  }
  std::u16string kept;
  kept.reserve(word.size());
  for (char16_t c : word) {
    if (IsCatalogChar(c)) kept.push_back(LowerUnit(c));
  }
  // A word of punctuation alone adds nothing, not even the amud pair that its final mark would
  // have called for.
  if (kept.empty()) return;
  // Replaces whole tokens only: "שלחן" becomes "שולחן", but "השלחן" with its prefix is left as it
  // is.
  const auto& spelling = GetStatics().spelling;
  if (auto it = spelling.find(kept); it != spelling.end()) kept = std::u16string(it->second);
  tokens.push_back(std::move(kept));
  if (amud != 0) {
    tokens.emplace_back(u"עמוד");
    tokens.emplace_back(1, amud);
  }
}

// Callers ask this before the abbreviation search, since a numeral may have the same letters as a
// key and would otherwise be expanded.
bool Normalizer::IsNumeralAfterCounter(std::span<const std::u16string_view> words, std::size_t index) {
  if (index >= words.size()) return false;
  std::u16string_view word = words[index];
  std::u16string core = CoreOf(word);
  // Leaving on an empty core also ensures that the word has a front and a back to read below.
  if (core.empty() || core.size() > 4) return false;
  if (!std::all_of(core.begin(), core.end(), [](char16_t c) { return IsHebrewLetter(c); })) return false;

  // A list number such as «ב.», «ב:», «(ב)» or «ב)».
  std::size_t max_list_number = HasQuoteGlyph(word) ? 2 : 3;
  // A quote glyph lowers the limit from three letters to two. «קכג.» counts as a numeral by its
  // mark alone, while «שו״ת.» also has three letters but goes on to the counter test.
  if (core.size() <= max_list_number &&
      (word.back() == u'.' || word.back() == u':' || word.front() == u'(' || word.back() == u')')) {
    return true;
  }
  if (index == 0) return false;
  return IsCounterWord(CoreOf(words[index - 1]));
}

bool Normalizer::TryMatchAbbrev(std::span<const std::u16string_view> words, std::size_t index,
                                const CatalogAlternatives*& alternatives, std::size_t& consumed,
                                bool require_quote_for_single) {
  alternatives = nullptr;
  consumed = 0;
  if (index >= words.size() || words[index] == u"/") return false;

  // A "/" separates path segments: no key spans it.
  std::size_t window = std::min<std::size_t>(static_cast<std::size_t>(MaxKeyWords()), words.size() - index);
  for (std::size_t j = 1; j < window; ++j) {
    if (words[index + j] == u"/") {
      window = j;
      break;
    }
  }

  // Kept outside the loop because the views in replaced point into this string during the lookup.
  std::optional<std::u16string> without_he = StripHePrefix(words[index]);
  // Counting down makes the longest key win, and stopping at 1 keeps the unsigned count from
  // wrapping.
  for (std::size_t count = window; count >= 1; --count) {
    // Multi-word candidates need no quote glyph; this rule holds back just the single unquoted
    // word.
    if (require_quote_for_single && count == 1 && !HasQuoteGlyph(words[index])) continue;
    const CatalogAlternatives* found = LookupCandidate(words, index, count);
    // The form without ה is tried at the same length before the window shrinks, so a longer key
    // behind a prefix beats a shorter one without it. «הב״ק» is looked up as "בק" this way.
    if (found == nullptr && without_he) {
      std::vector<std::u16string_view> replaced(words.begin() + index, words.begin() + index + count);
      replaced[0] = *without_he;
      found = LookupCandidate(replaced, 0, count);
    }
    if (found != nullptr) {
      alternatives = found;
      consumed = count;
      return true;
    }
  }
  return false;
}

std::vector<std::u16string> Normalizer::Tokenize(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  std::vector<std::u16string_view> words = SplitWords(text);
  std::size_t i = 0;
  while (i < words.size()) {
    const CatalogAlternatives* alternatives = nullptr;
    std::size_t consumed = 0;
    if (IsNumeralAfterCounter(words, i) || !TryMatchAbbrev(words, i, alternatives, consumed, true)) {
      EmitNormalizedToken(words[i], tokens);
      ++i;
      continue;
    }
    // Relies on a table entry having at least one alternative. Its words go in as the table has
    // them, without lower-casing or the spelling swap, so they must already be in token form.
    const CatalogAlternative& first = alternatives->front();
    tokens.insert(tokens.end(), first.begin(), first.end());
    i += consumed;
  }
  return tokens;
}

std::vector<Normalizer::QueryToken> Normalizer::TokenizeQuery(std::u16string_view text) {
  std::vector<QueryToken> groups;
  std::vector<std::u16string> emitted;  // what the amud rule looks back at
  std::vector<std::u16string_view> words = SplitWords(text);
  std::size_t i = 0;
  while (i < words.size()) {
    const CatalogAlternatives* alternatives = nullptr;
    std::size_t consumed = 0;
    if (IsNumeralAfterCounter(words, i) || !TryMatchAbbrev(words, i, alternatives, consumed, false)) {
      std::size_t before = emitted.size();
      EmitNormalizedToken(words[i], emitted);
      // A daf word with its amud gives three tokens and therefore three groups, each with a single
      // one-word alternative.
      for (std::size_t t = before; t < emitted.size(); ++t) {
        QueryToken group;
        group.Alternatives.push_back(CatalogAlternative{emitted[t]});
        groups.push_back(std::move(group));
      }
      ++i;
      continue;
    }
    if (consumed == 1 && !HasQuoteGlyph(words[i])) {
      // Starting from an empty list keeps the amud rule from firing, so at most one token comes
      // out.
      std::vector<std::u16string> own;
      EmitNormalizedToken(words[i], own);
      if (own.size() == 1) {
        // An unquoted key may also be meant as the plain word: keep it as the last alternative.
        QueryToken group{*alternatives, true};
        group.Alternatives.push_back({own.front()});
        groups.push_back(std::move(group));
        // Moved only after the copy into the group above; the other order would leave an empty
        // literal there. The typed word, not its expansion, is what the next word's amud test
        // sees.
        emitted.push_back(std::move(own.front()));
        ++i;
        continue;
      }
    }
    groups.push_back(QueryToken{*alternatives, false});
    const CatalogAlternative& first = alternatives->front();
    // The amud rule reads just the last token, so the final word of the first expansion is enough.
    // An empty string stands in for an empty expansion and matches neither דף nor תלמוד.
    emitted.push_back(first.empty() ? std::u16string() : first.back());
    i += consumed;
  }
  return groups;
}

std::optional<std::u16string> Normalizer::GetQuotedAbbreviationKey(std::u16string_view word) {
  std::size_t start = 0;
  while (start < word.size() && !IsLetterOrDigit(word[start])) ++start;
  if (start == word.size()) return std::nullopt;
  std::size_t end = word.size();
  while (!IsLetterOrDigit(word[end - 1])) --end;
  std::u16string_view span = word.substr(start, end - start);
  // Tested after trimming, so the glyph must stand between letters or digits: «ב״ק» qualifies, a
  // word merely wrapped in quotation marks does not.
  if (!HasQuoteGlyph(span)) return std::nullopt;
  std::u16string key = StripQuoteGlyphs(span);
  if (!SeforimDbCatalogAbbreviations::Contains(key)) return std::nullopt;
  return key;
}

std::optional<std::set<std::u16string>> Normalizer::GetQuotedAbbreviationKeys(std::u16string_view text) {
  std::optional<std::set<std::u16string>> keys;
  for (std::u16string_view word : SplitWords(text)) {
    if (auto key = GetQuotedAbbreviationKey(word)) {
      // Created with the first key found, so a returned set is never empty.
      if (!keys) keys.emplace();
      keys->insert(std::move(*key));
    }
  }
  return keys;
}

int Normalizer::ComputeMaxKeyWords() {
  int max_words = 1;
  for (const std::u16string& key : SeforimDbCatalogAbbreviations::Keys()) {
    // Counts spaces, which presumes that keys separate their words with exactly one: two spaces
    // mean three words.
    int words = 1 + static_cast<int>(std::count(key.begin(), key.end(), u' '));
    max_words = std::max(max_words, words);
  }
  return max_words;
}

int Normalizer::MaxKeyWords() { return GetStatics().max_key_words; }

std::vector<std::u16string> Normalizer::CompleteTrailingAbbreviationKeys(std::u16string_view text,
                                                                          int max_count) {
  std::vector<std::u16string> completions;
  if (max_count <= 0) return completions;
  std::vector<std::u16string_view> words = SplitWords(text);
  const std::size_t n = words.size();
  const std::size_t max_k = std::min<std::size_t>(n, static_cast<std::size_t>(MaxKeyWords()));
  const auto limit = static_cast<std::size_t>(max_count);
  // Longer endings are tried first and fill the limit first. The loop stops at two words, so a
  // text of one word gets no completions.
  for (std::size_t k = max_k; k >= 2 && completions.size() < limit; --k) {
    std::u16string prefix;
    std::size_t last_word_start = 0;
    bool empty_word = false;
    for (std::size_t i = n - k; i < n; ++i) {
      std::u16string word = StripQuoteGlyphs(TrimEdgeNonWord(words[i]));
      if (word.empty()) {
        empty_word = true;
        break;
      }
      if (!prefix.empty()) prefix.push_back(u' ');
      // Marks where the last typed word begins in the prefix. For «אב גד» it is 3: the key "אב
      // גדה" is accepted, while "אב גד ה" is refused for its space at 5.
      last_word_start = prefix.size();
      prefix += word;
    }
    // A shorter ending may leave the empty word out, so the search goes on instead of giving up.
    if (empty_word) continue;
    std::u16string head;
    // Words before the ending are kept as typed, quote glyphs included, but rejoined with single
    // spaces.
    if (k < n) {
      head = Join(words, 0, n - k);
      head.push_back(u' ');
    }
    for (const std::u16string& key : SeforimDbCatalogAbbreviations::Keys()) {
      // Only the last typed word may be lengthened; the earlier ones must already be whole.
      if (key.size() > prefix.size() && key.starts_with(prefix) &&
          key.find(u' ', last_word_start) == std::u16string::npos) {
        completions.push_back(head + key);
        if (completions.size() >= limit) break;
      }
    }
  }
  return completions;
}

bool Normalizer::TryParseDafText(std::u16string_view text, std::u16string& rest, bool& is_amud_b) {
  // Cleared before text is read, so text must not be a view into rest. On every failure the caller
  // gets an empty rest and false.
  rest.clear();
  is_amud_b = false;
  std::u16string_view trimmed = TrimWhiteSpace(text);
  if (trimmed.size() < 4 || !trimmed.starts_with(u"דף ")) return false;
  char16_t last = trimmed.back();
  if (last != u'.' && last != u':') return false;
  std::u16string_view inner = TrimWhiteSpace(trimmed.substr(0, trimmed.size() - 1));
  // Four units are "דף", a space and one character; this turns away «דף .», which trims down to
  // "דף". For «דף ב:» rest becomes "דף ב", with the word דף kept, and is_amud_b is true.
  if (inner.size() < 4) return false;
  rest = std::u16string(inner);
  is_amud_b = last == u':';
  return true;
}

std::optional<std::u16string> Normalizer::StripHePrefix(std::u16string_view word) {
  if (word.size() >= 3 && word[0] == kHe) return std::u16string(word.substr(1));
  return std::nullopt;
}

Normalizer::SkeletonDecomposition Normalizer::DecomposeSkeleton(std::u16string_view word) {
  SkeletonDecomposition result;
  result.Skeleton.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    char16_t c = word[i];
    // Neighbours are taken from the original word, not from the skeleton, so a yod beside a
    // removed vav still counts as medial. Letters at either end of the word always stay.
    bool medial = i > 0 && i + 1 < word.size() && IsHebrewLetter(word[i - 1]) && IsHebrewLetter(word[i + 1]);
    if ((c == kYod || c == kVav) && medial) {
      // The position is counted in the skeleton, which makes entries from different spellings
      // comparable: "שולחן" gives "שלחן" with "1:ו".
      std::string position = std::to_string(result.Skeleton.size());
      std::u16string entry(position.begin(), position.end());
      entry.push_back(u':');
      entry.push_back(c);
      // A removed letter does not lengthen the skeleton, so a doubled yod yields the same entry
      // twice and the set keeps one: "חיים" and "חים" decompose alike.
      result.Removed.insert(std::move(entry));
    } else {
      result.Skeleton.push_back(c);
    }
  }
  return result;
}

bool Normalizer::AreSkeletonVariants(const SkeletonDecomposition& a, const SkeletonDecomposition& b) {
  if (a.Skeleton != b.Skeleton) return false;
  const auto& smaller = a.Removed.size() <= b.Removed.size() ? a.Removed : b.Removed;
  const auto& larger = a.Removed.size() <= b.Removed.size() ? b.Removed : a.Removed;
  // Variants differ only by letters that one spelling has and the other lacks: "שלחן" removes
  // nothing and matches "שולחן", but a vav against a yod at the same place fails. std::includes
  // needs sorted ranges, which std::set provides.
  return std::includes(larger.begin(), larger.end(), smaller.begin(), smaller.end());
}

std::vector<std::u16string> Normalizer::NormTitleWords(std::u16string_view title) {
  std::u16string cleaned;
  cleaned.reserve(title.size());
  for (char16_t c : title) {
    switch (c) {
      case 0x0022:
      case 0x0027:
      case 0x002D:
      case 0x05BE:
      case 0x05F3:
      case 0x05F4:
      case 0x2018:
      case 0x2019:
      case 0x201C:
      case 0x201D:
        // Dropped without leaving a space, so the parts on either side of a hyphen or maqaf merge
        // into one word.
        break;
      default:
        cleaned.push_back(c);
    }
  }
  std::vector<std::u16string> words;
  for (std::u16string_view word : SplitWords(cleaned)) words.emplace_back(word);
  return words;
}

bool Normalizer::IsTitleVariant(std::u16string_view a, std::u16string_view b) {
  std::vector<std::u16string> words_a = NormTitleWords(a);
  std::vector<std::u16string> words_b = NormTitleWords(b);
  if (words_a.empty() || words_b.empty()) return false;
  // The length test below lets three words against five pass, as 15 is not above 15, and turns
  // away two against five, as 15 is above 10.
  const bool a_shorter = words_a.size() <= words_b.size();
  const auto& shorter = a_shorter ? words_a : words_b;
  const auto& longer = a_shorter ? words_b : words_a;
  // 0.6 × longer > shorter, in integers: in floating point 0.6 × 5 exceeds 3.
  if (3 * longer.size() > 5 * shorter.size()) return false;
  // Word order and repetition are ignored; each word of the shorter title just has to occur
  // somewhere in the longer one.
  return std::all_of(shorter.begin(), shorter.end(), [&](const std::u16string& w) { return Holds(longer, w); });
}

// Not symmetric: b may add no word that a lacks. With a "אב גד", b "אב גד גד" is a repeat and "אב
// גד הו" is not, yet swapping that last pair gives true.
bool Normalizer::IsTitleRepeat(std::u16string_view a, std::u16string_view b) {
  if (!IsTitleVariant(a, b)) return false;
  std::vector<std::u16string> words_a = NormTitleWords(a);
  std::vector<std::u16string> words_b = NormTitleWords(b);
  return std::all_of(words_b.begin(), words_b.end(), [&](const std::u16string& w) { return Holds(words_a, w); });
}

}  // namespace orv::catalog
