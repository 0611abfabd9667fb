#pragma once
// Turns Hebrew reference text into catalog tokens. Both sides of the catalog (indexed titles and paths,
// typed queries) and the file-name searches use it, so that the same text always yields the same tokens.
// All operations are static, pure, and safe from any thread; text is UTF-16 and every rule works on
// single code units.
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/seforim_db_catalog_abbreviations.h"

namespace orv::catalog {

class SeforimDbCatalogTextNormalizer {
 public:
  SeforimDbCatalogTextNormalizer() = delete;

  // One token group of a query: the ways this part of the query may be matched, each a phrase.
  struct QueryToken {
    CatalogAlternatives Alternatives;  // never empty
    // The last alternative is the typed word itself, kept beside the expansions of an unquoted key.
    bool EndsWithLiteral = false;

    friend bool operator==(const QueryToken&, const QueryToken&) = default;
  };

  // A word with its medial yod and vav letters removed, and where each was removed ("1:ו").
  struct SkeletonDecomposition {
    std::u16string Skeleton;
    std::set<std::u16string> Removed;

    friend bool operator==(const SkeletonDecomposition&, const SkeletonDecomposition&) = default;
  };

  // Character classes, by the Unicode general category of one code unit (a surrogate is neither).
  static bool IsHebrewLetter(char16_t c);
  static bool IsCatalogChar(char16_t c);      // letter or number
  static bool IsLetterOrDigit(char16_t c);    // letter or decimal digit
  static bool IsWhiteSpace(char16_t c);
  static bool IsQuoteGlyph(char16_t c);
  static bool HasQuoteGlyph(std::u16string_view text);

  // Splits at runs of white space, dropping empty pieces. The views point into `text`.
  static std::vector<std::u16string_view> SplitWords(std::u16string_view text);

  static std::u16string StripQuoteGlyphs(std::u16string_view text);

  // From the first to the last catalog character; empty when there is none.
  static std::u16string_view TrimEdgeNonWord(std::u16string_view text);

  // Appends the tokens of one word (zero, one, or three when a daf number gains its amud).
  static void EmitNormalizedToken(std::u16string_view word, std::vector<std::u16string>& tokens);

  // True when the word at `index` is a short Hebrew numeral that must not be expanded.
  static bool IsNumeralAfterCounter(std::span<const std::u16string_view> words, std::size_t index);

  // Longest abbreviation key starting at `index`. On failure `alternatives` is null and `consumed` 0.
  // With `require_quote_for_single`, a single word counts only when written with a quote glyph.
  static bool TryMatchAbbrev(std::span<const std::u16string_view> words, std::size_t index,
                             const CatalogAlternatives*& alternatives, std::size_t& consumed,
                             bool require_quote_for_single);

  // Document side: single words expand only when quoted; key sequences of two or three words always.
  static std::vector<std::u16string> Tokenize(std::u16string_view text);

  // Query side: token groups in typed order; unquoted single keys expand too, keeping the literal.
  static std::vector<QueryToken> TokenizeQuery(std::u16string_view text);

  // The key that the word spells with a quote glyph («ב״ק» gives "בק"), or nothing.
  static std::optional<std::u16string> GetQuotedAbbreviationKey(std::u16string_view word);

  // The quoted keys of the text's words; nothing for an empty text or when no word gives one.
  static std::optional<std::set<std::u16string>> GetQuotedAbbreviationKeys(std::u16string_view text);

  // The largest word count of an abbreviation key (at least 1).
  static int ComputeMaxKeyWords();
  static int MaxKeyWords();

  // Up to `max_count` versions of the text whose last words are completed to a longer multi-word key.
  static std::vector<std::u16string> CompleteTrailingAbbreviationKeys(std::u16string_view text, int max_count);

  // «דף X.» or «דף X:»: true with the text before the final mark in `rest` and the amud in `is_amud_b`.
  static bool TryParseDafText(std::u16string_view text, std::u16string& rest, bool& is_amud_b);

  // The word without a leading "ה" when at least two characters remain, else nothing.
  static std::optional<std::u16string> StripHePrefix(std::u16string_view word);

  static SkeletonDecomposition DecomposeSkeleton(std::u16string_view word);
  static bool AreSkeletonVariants(const SkeletonDecomposition& a, const SkeletonDecomposition& b);

  // The title's words after removal of quote glyphs, hyphen and maqaf; case and other marks kept.
  static std::vector<std::u16string> NormTitleWords(std::u16string_view title);
  static bool IsTitleVariant(std::u16string_view a, std::u16string_view b);
  static bool IsTitleRepeat(std::u16string_view a, std::u16string_view b);
};

}  // namespace orv::catalog
