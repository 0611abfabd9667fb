/*
 * Checks how HTML is cut into words, against fixed tables and against WordRule. Tokens runs a
 * TokenStream and copies its tokens into Tok values, which the table test compares row by row.
 * Other tests pin the printed form of a token, terms that grow longer than their source, and the
 * byte limit on the words a Tokenizer keeps. The last test drives HtmlWordScanner directly through
 * Probe and expects the same words that WordRule finds in random plain text.
 */
#include "search/html_word_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/utf.h"
#include "search/token_stream.h"
#include "search/tokenizer.h"
#include "search/word_rule.h"

namespace orv::search {
namespace {

// One expected word. start and end count UTF-16 units of the HTML, end exclusive, while text_start
// counts units of the visible text, where a tag takes none and an entity one. With two letters,
// "&nbsp;" and two more letters, the second word has start 8 and text_start 3. index is the word's
// position, which the two halves of a paired reading share.
struct Tok {
  std::string text;  // UTF-8
  int start;
  int end;
  int text_start;
  int index;
  bool operator==(const Tok&) const = default;
};

// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// Tok.
void PrintTo(const Tok& t, std::ostream* os) {
  *os << '"' << t.text << "\" [" << t.start << "," << t.end << ") v" << t.text_start << " #" << t.index;
}

std::vector<Tok> Tokens(std::u16string_view html) {
  TokenStream stream;
  std::vector<Tok> out;
  for (const TextToken& t : stream.Tokenize(html)) {
    out.push_back({base::Utf16ToUtf8(t.Text()), t.Start, t.End, t.TextStart, t.Index});
  }
  return out;
}

TEST(HtmlWordScannerTest, Cases) {
  struct Case {
    const char* what;
    std::u16string html;
    std::vector<Tok> tokens;
  };
  // What follows a word settles its end, so the end can lie beyond the last letter. In the br row
  // the letters are at 0 and 1 and the tag at 2 to 5; the word ends at 5, the offset of the ">",
  // and the next starts at 6. An inline tag does not end a word, so the first row gives one word
  // from 3 to 11 with the closing tag inside.
  const Case cases[] = {
      {"inline tags join a word", u"<b>של</b>ום", {{"שלום", 3, 11, 0, 0}}},
      {"br splits at its >", u"אב<br>גד", {{"אב", 0, 5, 0, 0}, {"גד", 6, 8, 2, 1}}},
      {"closing p splits", u"אב</p>גד", {{"אב", 0, 5, 0, 0}, {"גד", 6, 8, 2, 1}}},
      {"tag names ignore case and attributes", u"אב<BR class=x>גד<SPAN>הו",
       {{"אב", 0, 13, 0, 0}, {"גדהו", 14, 24, 2, 1}}},
      {"sub splits", u"אב<sub>ג</sub>", {{"אב", 0, 6, 0, 0}, {"ג", 7, 13, 2, 1}}},
      {"raised dagesh keeps the word", u"אב<sup>\u05BC</sup>ג", {{"אבג", 0, 15, 0, 0}}},
      {"raised plain letter splits",
       u"אב<sup>ג</sup>ד",
       {{"אב", 0, 6, 0, 0}, {"ג", 7, 13, 2, 1}, {"ד", 14, 15, 3, 2}}},
      {"raised point before a space splits", u"אב<sup>\u05BC</sup> ג", {{"אב", 0, 6, 0, 0}, {"ג", 15, 16, 3, 1}}},
      {"an entity is one space", u"אב&nbsp;גד", {{"אב", 0, 2, 0, 0}, {"גד", 8, 10, 3, 1}}},
      {"a lone & is a space", u"A&T", {{"a", 0, 1, 0, 0}, {"t", 2, 3, 2, 1}}},
      {"& followed by ;", u"א&;ב", {{"א", 0, 1, 0, 0}, {"ב", 3, 4, 3, 1}}},
      {"< without > is punctuation", u"אב<גד", {{"אב", 0, 2, 0, 0}, {"גד", 3, 5, 3, 1}}},
      {"< with a later > opens a tag", u"אב <גד> הו", {{"אב", 0, 2, 0, 0}, {"הו", 8, 10, 4, 1}}},
      {"gershayim stays inside", u"רמב\u05F4ם אמר", {{"רמבם", 0, 5, 0, 0}, {"אמר", 6, 9, 6, 1}}},
      {"a geresh before a space belongs to the word", u"רשי\u05F3 אמר", {{"רשי", 0, 4, 0, 0}, {"אמר", 5, 8, 5, 1}}},
      {"a full stop before a space does not", u"אב. גד", {{"אב", 0, 2, 0, 0}, {"גד", 4, 6, 4, 1}}},
      {"paired reading shares a position",
       u"ויאמר (אב) [גד] הלך",
       {{"ויאמר", 0, 5, 0, 0}, {"אב", 7, 9, 7, 1}, {"גד", 12, 14, 12, 1}, {"הלך", 16, 19, 16, 2}}},
      {"paired reading without a space", u"(אב)[גד]", {{"אב", 1, 3, 1, 0}, {"גד", 5, 7, 5, 0}}},
      {"two words in brackets are not paired",
       u"ויאמר (אב) [גד הו]",
       {{"ויאמר", 0, 5, 0, 0}, {"אב", 7, 9, 7, 1}, {"גד", 12, 14, 12, 2}, {"הו", 15, 17, 15, 3}}},
      {"missing ] is not paired", u"(אב) [גד", {{"אב", 1, 3, 1, 0}, {"גד", 6, 8, 6, 1}}},
      {"points do not count in the visible text",
       u"שָׁלוֹם עולם",
       {{"שלום", 0, 7, 0, 0}, {"עולם", 8, 12, 5, 1}}},
      {"maqaf separates", u"כל\u05BEהארץ", {{"כל", 0, 2, 0, 0}, {"הארץ", 3, 7, 3, 1}}},
      {"empty", u"", {}},
      {"tags only", u"<p></p><br/>", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.html), c.tokens) << c.what;
  }
}

TEST(HtmlWordScannerTest, TokenTextForm) {
  TokenStream stream;
  const auto& tokens = stream.Tokenize(u"x <b>שלום</b>");
  ASSERT_EQ(tokens.size(), 2u);
  // The end is 13 and not 9 because the closing tag, at 9 to 12, is passed before the end of the
  // text ends the word.
  EXPECT_EQ(tokens[1].ToString(), "[5\u201313] \"שלום\"");
}

TEST(HtmlWordScannerTest, TermsLongerThanTheLineFitTheBuffer) {
  // Lower-casing U+0130 and folding U+FB4F each make two units of one.
  const std::u16string word(300, u'\u0130');
  // Each word is 300 units in the source and 600 as a term. Offsets still count source units, so
  // the second word starts at 301, after 300 units and the space.
  const std::u16string html = word + u" " + std::u16string(300, u'\uFB4F');
  TokenStream stream;
  const auto& tokens = stream.Tokenize(html);
  ASSERT_EQ(tokens.size(), 2u);
  std::u16string lowered;
  for (int i = 0; i < 300; ++i) lowered += u"i\u0307";
  std::u16string folded;
  for (int i = 0; i < 300; ++i) folded += u"\u05D0\u05DC";
  EXPECT_EQ(tokens[0].Text(), lowered);
  EXPECT_EQ(tokens[1].Text(), folded);
  EXPECT_EQ(tokens[1].Start, 301);
}

TEST(HtmlWordScannerTest, TokenizerLeavesOutWordsOf128Bytes) {
  Tokenizer tokenizer;
  const std::u16string long_word(64, u'א');   // 128 bytes
  const std::u16string short_word(63, u'ב');  // 126 bytes
  tokenizer.Clear();
  tokenizer.Scan(u"<b>" + long_word + u"</b> " + short_word + u" " + short_word + u" שלום");
  // Four words are scanned but two remain: the 128-byte one is left out, and the repeated
  // short_word makes one entry.
  EXPECT_EQ(tokenizer.Words().size(), 2u);
  EXPECT_FALSE(tokenizer.Words().contains(long_word));
  EXPECT_TRUE(tokenizer.Words().contains(short_word));
  EXPECT_TRUE(tokenizer.Words().contains(u"שלום"));
  // A geresh and a gershayim count one byte each: 63 letters and a geresh reach 127, plus a gershayim 128.
  tokenizer.Clear();
  const std::u16string abbreviation = std::u16string(62, u'א') + u"\u05F4ב\u05F3";
  tokenizer.Scan(abbreviation + u" " + std::u16string(62, u'א') + u"ב\u05F3");
  EXPECT_EQ(tokenizer.Words().size(), 1u);
  EXPECT_TRUE(tokenizer.Words().contains(std::u16string(62, u'א') + u"ב"));
}

// Records what the callback sees, byte lengths included.
class Probe final : public HtmlWordScanner {
 public:
  std::vector<std::tuple<std::string, int, int, int>> words;

 protected:
  // visible_start and index are not recorded, since the WordRule loop below gives nothing to
  // compare them with.
  void OnWord(int start, int end, int visible_start, int index) override {
    words.emplace_back(base::Utf16ToUtf8(Word()), start, end, WordByteLength());
  }
};

// On plain text (no tags or entities) the scanner cuts and spells words exactly like WordRule, byte lengths too.
TEST(HtmlWordScannerTest, AgreesWithTheWordRuleOnPlainText) {
  // Neither "<", ">" nor "&" is among these, so no tag or entity can form. U+D83D is the first
  // half of a surrogate pair and no second half is in the list, so it also tests malformed UTF-16.
  const std::u16string alphabet =
      u"אבגדהוזחטיכךלמםנןסעפףצץקרשת\u05B0\u05B4\u05BC\u05C1\u0591\u05BE\u05C3\u05F3\u05F4'\"\u2019\u201C"
      u".$+^~`\\\u200F\u200E[]() abcXYZ019 ,;:-!?*\u0130\u00C9\uFB2E\uFB4F\u0301\uFB1E\u3000\u00A0\xD83D";
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  Probe probe;
  int words = 0;
  for (int round = 0; round < 5000; ++round) {
    std::u16string text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) text.push_back(alphabet[pick(rng)]);

    std::vector<std::tuple<std::string, int, int, int>> expected;
    int start = -1;
    int end = -1;
    int pos = 0;
    while (WordRule::NextTokenBoundaries(text, pos, false, start, end)) {
      int bytes = 0;
      const std::u16string term = WordRule::Normalize(std::u16string_view(text).substr(start, end - start), false, bytes);
      expected.emplace_back(base::Utf16ToUtf8(term), start, end, bytes);
      pos = end;
    }
    probe.words.clear();
    probe.Scan(text);
    ASSERT_EQ(probe.words, expected) << base::Utf16ToUtf8(text);
    words += static_cast<int>(expected.size());
  }
  // Keeps the test from passing on texts that hardly contain words, where both lists would be
  // empty.
  EXPECT_GT(words, 10000);
}

}  // namespace
}  // namespace orv::search
