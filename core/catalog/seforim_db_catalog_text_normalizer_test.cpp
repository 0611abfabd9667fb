#include "core/catalog/seforim_db_catalog_text_normalizer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"

namespace orv::catalog {
namespace {

using N = SeforimDbCatalogTextNormalizer;
using Tokens = std::vector<std::u16string>;
using Groups = std::vector<N::QueryToken>;

std::string Show(const Tokens& tokens) {
  std::string out;
  for (const auto& t : tokens) out += "\"" + base::Utf16ToUtf8(t) + "\" ";
  return out;
}

std::string Show(const Groups& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += "[";
    for (const auto& a : g.Alternatives) out += "(" + Show(a) + ")";
    out += g.EndsWithLiteral ? " literal] " : "] ";
  }
  return out;
}

N::QueryToken Plain(std::u16string token) { return N::QueryToken{{{std::move(token)}}, false}; }

// Groups of single plain tokens.
Groups PlainGroups(const Tokens& tokens) {
  Groups groups;
  for (const auto& t : tokens) groups.push_back(Plain(t));
  return groups;
}

TEST(SeforimDbCatalogTextNormalizer, TokenizeCases) {
  struct Case {
    std::u16string text;
    Tokens expected;
  };
  const Case cases[] = {
      // A daf with a final full stop or colon gains its amud, after "דף" and after "תלמוד".
      {u"דף ב.", {u"דף", u"ב", u"עמוד", u"א"}},
      {u"דף ב:", {u"דף", u"ב", u"עמוד", u"ב"}},
      {u"תלמוד ב.", {u"תלמוד", u"ב", u"עמוד", u"א"}},
      {u"ב״ק דף ב.", {u"בבא", u"קמא", u"דף", u"ב", u"עמוד", u"א"}},
      {u"דף ב", {u"דף", u"ב"}},
      // A lone mark after "דף" is no daf: nothing is emitted, not even the amud.
      {u"דף -.", {u"דף"}},
      // Single words expand only when quoted on the document side.
      {u"ב״ק", {u"בבא", u"קמא"}},
      {u"ב\"ק", {u"בבא", u"קמא"}},
      {u"ב״ק,", {u"בבא", u"קמא"}},
      // Written as a list number, a short quoted word is a numeral and stays itself.
      {u"(ב״ק)", {u"בק"}},
      {u"בק", {u"בק"}},
      {u"הרמב״ם", {u"רמבם"}},
      // Two- and three-word keys expand unquoted; the first alternative is written.
      {u"יד החזקה הלכות", {u"משנה", u"תורה", u"הלכות"}},
      {u"פרקי דרבי אליעזר פרק א", {u"פרקי", u"דרבי", u"אליעזר", u"פרק", u"א"}},
      {u"שלחן ערוך", {u"שולחן", u"ערוך"}},
      {u"שלחן", {u"שולחן"}},
      // After a counter word a short Hebrew word is a numeral, even when it is a quoted key.
      {u"סימן ש״ע", {u"סימן", u"שע"}},
      {u"הסימן ש״ע", {u"הסימן", u"שע"}},
      {u"ש״ע", {u"שולחן", u"ערוך"}},
      // "/" separates path segments and is never part of a key.
      {u"המאור / הגדול", {u"המאור", u"הגדול"}},
      // Catalog characters only, lower-cased; points, cantillation and punctuation dropped.
      {u"בְּרֵאשִׁית, Genesis 12!", {u"בראשית", u"genesis", u"12"}},
      {u"בבא־קמא", {u"בבאקמא"}},
      {u" \t\u00A0\u3000 ", {}},
      {u"", {}},
      {u"-- ... ״", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(N::Tokenize(c.text), c.expected)
        << base::Utf16ToUtf8(c.text) << " gave " << Show(N::Tokenize(c.text));
  }
}

TEST(SeforimDbCatalogTextNormalizer, TokenizeQueryCases) {
  struct Case {
    std::u16string text;
    Groups expected;
  };
  const Case cases[] = {
      {u"ב״ק דף ב.",
       {N::QueryToken{{{u"בבא", u"קמא"}}, false}, Plain(u"דף"), Plain(u"ב"), Plain(u"עמוד"), Plain(u"א")}},
      // An unquoted single key expands and keeps the typed word as the last alternative.
      {u"בק", {N::QueryToken{{{u"בבא", u"קמא"}, {u"בק"}}, true}}},
      {u"ב״ק", {N::QueryToken{{{u"בבא", u"קמא"}}, false}}},
      {u"כופ", {N::QueryToken{{{u"כרתי"}, {u"פלתי"}, {u"כופ"}}, true}}},
      // The he prefix is tried when the word itself is no key; the literal keeps the he.
      {u"הרמבם", {N::QueryToken{{{u"רמבם"}, {u"משנה", u"תורה"}, {u"משה", u"בן", u"מימון"}, {u"הרמבם"}}, true}}},
      {u"מסורת השס", {N::QueryToken{{{u"מסורת", u"השס"}}, false}}},
      {u"סימן ש״ע", PlainGroups({u"סימן", u"שע"})},
      {u"סימן שע", PlainGroups({u"סימן", u"שע"})},
      {u"המאור / הגדול", PlainGroups({u"המאור", u"הגדול"})},
      {u"תלמוד ב:", PlainGroups({u"תלמוד", u"ב", u"עמוד", u"ב"})},
      // The amud rule looks at the emitted tokens: the last word of an expansion counts.
      {u"משנה תורה", PlainGroups({u"משנה", u"תורה"})},
      {u"", {}},
      {u"  ;;  ", {}},
  };
  for (const Case& c : cases) {
    Groups got = N::TokenizeQuery(c.text);
    EXPECT_EQ(got, c.expected) << base::Utf16ToUtf8(c.text) << " gave " << Show(got);
  }
}

TEST(SeforimDbCatalogTextNormalizer, AmudFollowsTheLastEmittedTokenOfAQueryExpansion) {
  // The literal group of «בק» emits the typed word; the daf after it still gains its amud.
  Groups groups = N::TokenizeQuery(u"בק דף ב:");
  ASSERT_EQ(groups.size(), 5u) << Show(groups);
  EXPECT_TRUE(groups[0].EndsWithLiteral);
  EXPECT_EQ(groups[4], Plain(u"ב"));
  EXPECT_EQ(groups[3], Plain(u"עמוד"));
}

TEST(SeforimDbCatalogTextNormalizer, NumeralsAfterCounterWordsAndListNumbers) {
  struct Case {
    std::u16string text;
    std::size_t index;
    bool numeral;
  };
  const Case cases[] = {
      {u"(ב)", 0, true},    {u"ב)", 0, true},      {u"ב.", 0, true},     {u"ב:", 0, true},
      {u"קכג.", 0, true},   {u"קכ״ג.", 0, false},  {u"כ״ג.", 0, true},   {u"קכגד.", 0, false},
      {u"ב", 0, false},     {u"סימן קכ״ג", 1, true}, {u"הסימן קכ״ג", 1, true},
      {u"סימן קכגדה", 1, false},  // five letters are no numeral
      {u"סימן 12", 1, false},     // only Hebrew letters
      {u"ספר קכג", 1, false},     // not a counter word
      {u"ה קכג", 1, false},       // a lone he is no counter word
      {u"(פרק) ב", 1, true},      // the previous word's core counts
      {u"סק ב", 1, true},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string_view> words = N::SplitWords(c.text);
    EXPECT_EQ(N::IsNumeralAfterCounter(words, c.index), c.numeral) << base::Utf16ToUtf8(c.text);
  }
}

TEST(SeforimDbCatalogTextNormalizer, TryMatchAbbrevPrefersTheLongestKeyAndStopsAtSlash) {
  const CatalogAlternatives* alternatives = nullptr;
  std::size_t consumed = 99;

  std::vector<std::u16string_view> words = N::SplitWords(u"המאור הגדול פרק");
  ASSERT_TRUE(N::TryMatchAbbrev(words, 0, alternatives, consumed, true));
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(*alternatives, (CatalogAlternatives{{u"המאור", u"הגדול"}}));

  words = N::SplitWords(u"המאור / הגדול");
  EXPECT_FALSE(N::TryMatchAbbrev(words, 0, alternatives, consumed, false));
  EXPECT_EQ(alternatives, nullptr);
  EXPECT_EQ(consumed, 0u);
  EXPECT_FALSE(N::TryMatchAbbrev(words, 1, alternatives, consumed, false));

  // Edge trimming reaches only the outside of the first and the last word.
  words = N::SplitWords(u"(המאור הגדול),");
  ASSERT_TRUE(N::TryMatchAbbrev(words, 0, alternatives, consumed, true));
  EXPECT_EQ(consumed, 2u);
  words = N::SplitWords(u"( המאור הגדול");
  ASSERT_FALSE(N::TryMatchAbbrev(words, 0, alternatives, consumed, true));

  // The require-quote flag only concerns single words.
  words = N::SplitWords(u"בק");
  EXPECT_FALSE(N::TryMatchAbbrev(words, 0, alternatives, consumed, true));
  ASSERT_TRUE(N::TryMatchAbbrev(words, 0, alternatives, consumed, false));
  EXPECT_EQ(consumed, 1u);

  // Past the end is no match rather than a fault.
  EXPECT_FALSE(N::TryMatchAbbrev(words, 5, alternatives, consumed, false));
}

TEST(SeforimDbCatalogTextNormalizer, QuotedAbbreviationKeys) {
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"ב״ק"), u"בק");
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"(ב\"ק),"), u"בק");
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"בק"), std::nullopt);     // no quote glyph
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"\"בק\""), std::nullopt);  // quotes outside the span only
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"ק״ב"), std::nullopt);    // not a key
  EXPECT_EQ(N::GetQuotedAbbreviationKey(u"״"), std::nullopt);

  // Keys of every quoted word, once each; a prefixed word is not a key.
  auto keys = N::GetQuotedAbbreviationKeys(u"רש״י על ב״ק ושו״ע ב״ק");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::set<std::u16string>{u"בק", u"רשי"}));
  EXPECT_EQ(N::GetQuotedAbbreviationKeys(u""), std::nullopt);
  EXPECT_EQ(N::GetQuotedAbbreviationKeys(u"בבא קמא"), std::nullopt);
}

TEST(SeforimDbCatalogTextNormalizer, CompletesOnlyTheLastTypedWordOfAMultiWordKey) {
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"מסורת ה", 5), (Tokens{u"מסורת השס"}));
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"עיין מסורת ה", 5), (Tokens{u"עיין מסורת השס"}));
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"אבות דרבי נ", 5), (Tokens{u"אבות דרבי נתן"}));
  // A whole key is not proposed again; single-word keys never are.
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"מסורת השס", 5), Tokens{});
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"רמב", 5), Tokens{});
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"רבינו ", 5), Tokens{});
  // Earlier words must be whole, and only the last word may grow: no word is added.
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"מסו ה", 5), Tokens{});
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"תנא דבי", 5), Tokens{});
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"תנא דבי א", 5), (Tokens{u"תנא דבי אליהו"}));
  // Quote glyphs and edge marks of the tail are ignored; the head is kept as typed.
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"(ראה) \"מסורת\" ה", 5), (Tokens{u"(ראה) מסורת השס"}));
  // A tail word made only of marks is skipped.
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"מסורת -", 5), Tokens{});
}

TEST(SeforimDbCatalogTextNormalizer, CompletionsFollowTableOrderAndStopAtTheMaximum) {
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"ספר המאור ה", 5),
            (Tokens{u"ספר המאור הגדול", u"ספר המאור הקטן"}));
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"המאור ה", 1), (Tokens{u"המאור הגדול"}));
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"המאור ה", 0), Tokens{});
  EXPECT_EQ(N::CompleteTrailingAbbreviationKeys(u"המאור ה", -3), Tokens{});
}

TEST(SeforimDbCatalogTextNormalizer, DafText) {
  std::u16string rest = u"stale";
  bool amud_b = true;
  EXPECT_FALSE(N::TryParseDafText(u"דף.", rest, amud_b));
  EXPECT_EQ(rest, u"");
  EXPECT_FALSE(amud_b);
  EXPECT_FALSE(N::TryParseDafText(u"דף ב", rest, amud_b));
  EXPECT_FALSE(N::TryParseDafText(u"דף .", rest, amud_b));  // nothing left before the mark
  EXPECT_FALSE(N::TryParseDafText(u"דףב.", rest, amud_b));
  ASSERT_TRUE(N::TryParseDafText(u"  דף ב.  ", rest, amud_b));
  EXPECT_EQ(rest, u"דף ב");
  EXPECT_FALSE(amud_b);
  ASSERT_TRUE(N::TryParseDafText(u"דף קכג :", rest, amud_b));
  EXPECT_EQ(rest, u"דף קכג");
  EXPECT_TRUE(amud_b);
}

TEST(SeforimDbCatalogTextNormalizer, HePrefix) {
  EXPECT_EQ(N::StripHePrefix(u"הה"), std::nullopt);
  EXPECT_EQ(N::StripHePrefix(u"הא"), std::nullopt);
  EXPECT_EQ(N::StripHePrefix(u"רב"), std::nullopt);
  EXPECT_EQ(N::StripHePrefix(u"הרב"), u"רב");
}

TEST(SeforimDbCatalogTextNormalizer, SkeletonVariants) {
  auto full = N::DecomposeSkeleton(u"שולחן");
  auto defective = N::DecomposeSkeleton(u"שלחן");
  EXPECT_EQ(full.Skeleton, u"שלחן");
  EXPECT_EQ(full.Removed, (std::set<std::u16string>{u"1:ו"}));
  EXPECT_TRUE(defective.Removed.empty());
  EXPECT_TRUE(N::AreSkeletonVariants(full, defective));
  EXPECT_TRUE(N::AreSkeletonVariants(defective, full));

  auto mitzva = N::DecomposeSkeleton(u"מצוה");
  auto mitzvva = N::DecomposeSkeleton(u"מצווה");
  EXPECT_EQ(mitzva, (N::SkeletonDecomposition{u"מצה", {u"2:ו"}}));
  EXPECT_EQ(mitzvva, (N::SkeletonDecomposition{u"מצה", {u"2:ו"}}));
  EXPECT_TRUE(N::AreSkeletonVariants(mitzva, mitzvva));

  // First and last letters stay; so does a yod or vav next to a non-Hebrew character.
  EXPECT_EQ(N::DecomposeSkeleton(u"ויו").Skeleton, u"וו");
  EXPECT_EQ(N::DecomposeSkeleton(u"א-וב").Skeleton, u"א-וב");
  // Same skeleton, letters removed at different places: not variants.
  auto a = N::DecomposeSkeleton(u"כיתב");  // {1:י}
  auto b = N::DecomposeSkeleton(u"כתוב");  // {2:ו}
  EXPECT_EQ(a.Skeleton, b.Skeleton);
  EXPECT_FALSE(N::AreSkeletonVariants(a, b));
  EXPECT_FALSE(N::AreSkeletonVariants(N::DecomposeSkeleton(u"שלחן"), N::DecomposeSkeleton(u"שלחנ")));
}

TEST(SeforimDbCatalogTextNormalizer, TitleWordsVariantsAndRepeats) {
  EXPECT_EQ(N::NormTitleWords(u"שו\"ת  חתם־סופר - א'"), (Tokens{u"שות", u"חתםסופר", u"א"}));
  EXPECT_EQ(N::NormTitleWords(u"Sefer, (A)"), (Tokens{u"Sefer,", u"(A)"}));

  // Two of four words: 4 × 0.6 > 2.
  EXPECT_FALSE(N::IsTitleVariant(u"בבא קמא", u"בבא קמא דף ב"));
  // Three of five: 5 × 0.6 = 3 exactly, which is enough.
  EXPECT_TRUE(N::IsTitleVariant(u"בבא קמא דף", u"בבא קמא דף ב עמוד"));
  EXPECT_TRUE(N::IsTitleVariant(u"בבא קמא דף ב עמוד", u"בבא קמא דף"));
  EXPECT_FALSE(N::IsTitleVariant(u"בבא מציעא דף", u"בבא קמא דף ב עמוד"));
  EXPECT_FALSE(N::IsTitleVariant(u"", u"בבא"));
  EXPECT_FALSE(N::IsTitleVariant(u"\"-", u"בבא"));
  // Quote glyphs and hyphens do not separate a title from its variant.
  EXPECT_TRUE(N::IsTitleVariant(u"ב\"ק", u"בק"));

  // A repeat also needs every word of the second title in the first.
  EXPECT_TRUE(N::IsTitleRepeat(u"בבא קמא דף ב עמוד", u"בבא קמא דף"));
  EXPECT_TRUE(N::IsTitleRepeat(u"בבא קמא דף", u"בבא קמא דף"));
  EXPECT_FALSE(N::IsTitleRepeat(u"בבא קמא דף", u"בבא קמא דף ב עמוד"));
}

TEST(SeforimDbCatalogTextNormalizer, CharacterClasses) {
  EXPECT_TRUE(N::IsQuoteGlyph(u'"'));
  EXPECT_TRUE(N::IsQuoteGlyph(u'\u05F4'));
  EXPECT_TRUE(N::IsQuoteGlyph(u'\u201D'));
  EXPECT_FALSE(N::IsQuoteGlyph(u'\u201A'));
  EXPECT_FALSE(N::IsQuoteGlyph(u'\u201B'));
  EXPECT_TRUE(N::IsWhiteSpace(u'\u2009'));
  EXPECT_FALSE(N::IsWhiteSpace(u'\u200B'));  // zero-width space is not white space
  EXPECT_TRUE(N::IsCatalogChar(u'\u00BD'));  // ½ is a number (No)
  EXPECT_FALSE(N::IsLetterOrDigit(u'\u00BD'));
  EXPECT_FALSE(N::IsCatalogChar(u'\u05B0'));  // a vowel point
  EXPECT_FALSE(N::IsCatalogChar(char16_t{0xD83D}));  // a surrogate unit
  EXPECT_EQ(N::StripQuoteGlyphs(u"ב״ק'\""), u"בק");
  EXPECT_EQ(N::TrimEdgeNonWord(u"(ב״ק)."), u"ב״ק");
  EXPECT_EQ(N::TrimEdgeNonWord(u"..."), u"");

  // A word of a supplementary-plane letter keeps no surrogate unit.
  EXPECT_EQ(N::Tokenize(u"a\U0001D400b"), (Tokens{u"ab"}));
}

TEST(SeforimDbCatalogTextNormalizer, SafeFromManyThreadsAtOnce) {
  // The statics are built once under the platform's one-time initialization.
  std::vector<std::thread> threads;
  std::vector<Groups> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] { results[t] = N::TokenizeQuery(u"ב״ק דף ב. בק"); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& groups : results) EXPECT_EQ(groups, results.front());
}

}  // namespace
}  // namespace orv::catalog
