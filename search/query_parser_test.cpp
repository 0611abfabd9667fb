/*
 * Checks the parser by comparing whole results as short strings. Describe renders a ParsedQuery,
 * and each row of Cases pairs a query with that text, so one row pins grouping, flags and phrases
 * together. The other tests call QuotedPhrases directly for its segment numbers, and the marker
 * splitting that ParsePiece builds on.
 */
#include "search/query_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "search/word_markers.h"

namespace orv::search {
namespace {

// Compact form: groups in brackets, alternatives split by "|", flags after a colon
// (W wildcard, F<n> fuzzy, < prefixes, > suffixes, L too long, K ketiv); then phrases and "single".
std::string Describe(const ParsedQuery& q) {
  std::string out;
  for (const QueryGroup& g : q.Groups) {
    out += "[";
    for (std::size_t i = 0; i < g.Alternatives.size(); ++i) {
      const SubPattern& p = g.Alternatives[i];
      if (i > 0) out += "|";
      out += base::Utf16ToUtf8(p.Text);
      std::string flags;
      if (p.HasWildcard) flags += "W";
      // The edit count is printed only for fuzzy patterns, because the parser sets it to 1 on
      // plain ones as well.
      if (p.Fuzzy) flags += "F" + std::to_string(p.MaxEdits);
      if (p.AllowPrefixes) flags += "<";
      if (p.AllowSuffixes) flags += ">";
      if (p.TooLong) flags += "L";
      if (p.Ketiv) flags += "K";
      if (!flags.empty()) out += ":" + flags;
    }
    out += "]";
  }
  for (const auto& phrase : q.Phrases) {
    out += " P";
    // The brace opens with the first index, which suffices because Parse lists no phrase of fewer
    // than two groups.
    for (std::size_t i = 0; i < phrase.size(); ++i) out += (i == 0 ? "{" : ",") + std::to_string(phrase[i]);
    out += "}";
  }
  if (q.IsSinglePhrase) out += " single";
  return out;
}

TEST(QueryParserTest, Cases) {
  // 64 letters of two UTF-8 bytes each make 128 bytes, enough to be flagged as too long. The last
  // rows show that a star or "~" lifts the flag and that quoting does not.
  const std::u16string long_word(64, u'א');
  const std::string long_utf8 = base::Utf16ToUtf8(long_word);
  struct Case {
    std::u16string query;
    std::string parsed;
  };
  // Rows that differ by one sign mark the borders of a rule: "~7" is capped at 3 while "~0" and
  // "~12" become part of the word, and a star next to "%" removes the affix flag on its own side
  // only.
  const Case cases[] = {
      {u"", ""},
      {u"  \t ", ""},
      {u"שלום עולם", "[שלום][עולם]"},
      {u"\"שלום עולם\"", "[שלום][עולם] P{0,1} single"},
      {u"\u201Dשלום עולם\u201C", "[שלום][עולם] P{0,1} single"},
      {u"\"שלום\"", "[שלום] single"},
      {u"\"שלום עולם\" גדול", "[שלום][עולם][גדול] P{0,1}"},
      {u"\"שלום עולם", "[שלום][עולם]"},  // an unclosed quote is ignored
      {u"שלום | עולם", "[שלום|עולם]"},
      {u"שלום|עולם", "[שלום|עולם]"},
      {u"| שלום", "[שלום]"},
      {u"\"א|ב ג\"", "[א|ב][ג] P{0,1} single"},
      {u"רמב\"ם אמר", "[רמבם][אמר]"},     // an abbreviation, not a phrase quote
      {u"רמב\u05B8\"ם", "[רמבם]"},        // a point before the quote is passed over
      {u"שלו*", "[שלו*:W]"},
      {u"\"שלו* עולם\"", "[שלו][עולם] P{0,1} single"},
      {u"ש?לום", "[ש?לום:W]"},
      {u"שלום~", "[שלום:F1]"},
      {u"שלום~2", "[שלום:F2]"},
      {u"שלום~7", "[שלום:F3]"},
      {u"שלום~0", "[שלום0]"},
      {u"שלום~12", "[שלום12]"},
      {u"של*ום~", "[של*ום:W]"},
      {u"%שלום%", "[שלום:<>]"},
      {u"%שלום", "[שלום:<]"},
      {u"שלום%", "[שלום:>]"},
      {u"%*שלום%", "[*שלום:W>]"},
      {u"%שלום*%", "[שלום*:W<]"},
      {u"%ש*לום%", "[ש*לום:W]"},
      {u"^שלום", "[שלום:K]"},
      {u"^%שלום", "[שלום:<K]"},
      {u"שלום^", "[שלום]"},
      {u"+שלום שלום+ =שלום שלום= +=שלום~2", "[שלום][שלום][שלום][שלום][שלום:F2]"},
      {u"ויאמר (ויאמרו) [ויאמר]", "[ויאמר][ויאמר]"},
      {u"שלום,עולם", "[שלום][עולם]"},
      {u"אב%גד", "[אב][גד]"},
      {u"%", ""},
      {u"^ ~2", ""},
      {u"*", "[*:W]"},  // kept for the wildcard expansion, which rejects it
      {u"\"שלום\" \"עולם\"", "[שלום][עולם]"},
      {u"\"שָׁלוֹם\" HeLLo", "[שלום][hello]"},
      {long_word, "[" + long_utf8 + ":L]"},
      {long_word + u"*", "[" + long_utf8 + "*:W]"},
      {long_word + u"~", "[" + long_utf8 + ":F1]"},
      {u"\"" + long_word + u" א\"", "[" + long_utf8 + ":L][א] P{0,1} single"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the query in the message tells which
    // row it was.
    EXPECT_EQ(Describe(QueryParser::Parse(c.query)), c.parsed) << base::Utf16ToUtf8(c.query);
  }
}

TEST(QueryParserTest, QuotedPhrasesBySegment) {
  using Phrases = std::vector<std::vector<std::int32_t>>;
  // The segments are a, "b, c" and d, numbered 0 to 3, and the quoted span touches 1 and 2.
  EXPECT_EQ(QueryParser::QuotedPhrases(u"a \"b c\" d"), (Phrases{{1, 2}}));
  // A pipe separates segments even without spaces, so the two phrases get segments 0 and 1.
  EXPECT_EQ(QueryParser::QuotedPhrases(u"\"a\"|\"b\""), (Phrases{{0}, {1}}));
  // Blank quotes produce no phrase at all, not an empty entry.
  EXPECT_EQ(QueryParser::QuotedPhrases(u"\"  \" a"), Phrases{});
  // A segment touching two phrases belongs to the later one.
  EXPECT_EQ(QueryParser::QuotedPhrases(u"\"a b\"\"c d\""), (Phrases{{0}, {1, 2}}));
}

TEST(WordMarkersTest, Split) {
  struct Case {
    std::u16string piece;
    std::u16string core;
    bool ketiv;
    bool inflections;
    bool synonyms;
  };
  // Signs are taken from both ends, also from within a closing "%", which itself stays for
  // ParsePiece. A "^" counts only in front, and a "+" between letters belongs to the core.
  const Case cases[] = {
      {u"^+שלום", u"שלום", true, true, false},
      {u"=*שלום~3", u"*שלום~3", false, false, true},
      {u"%שלום+=%", u"%שלום%", false, true, true},
      {u"שלום^", u"שלום^", false, false, false},
      {u"ש+לום", u"ש+לום", false, false, false},
      {u"^^", u"", true, false, false},
  };
  for (const Case& c : cases) {
    // Fresh flags for each row keep a value set by one row from passing for the result of the
    // next.
    bool ketiv = false;
    bool inflections = false;
    bool synonyms = false;
    EXPECT_EQ(WordMarkers::Split(c.piece, ketiv, inflections, synonyms), c.core) << base::Utf16ToUtf8(c.piece);
    EXPECT_EQ(ketiv, c.ketiv) << base::Utf16ToUtf8(c.piece);
    EXPECT_EQ(inflections, c.inflections) << base::Utf16ToUtf8(c.piece);
    EXPECT_EQ(synonyms, c.synonyms) << base::Utf16ToUtf8(c.piece);
  }
  // The signs of "ab~2%" start at the tilde, index 2. Two digits are no fuzzy mark, so for "ab~12"
  // the result is the length, 5, meaning no trailing signs.
  EXPECT_EQ(WordMarkers::TrailingSignsStart(u"ab~2%", 0), 2);
  EXPECT_EQ(WordMarkers::TrailingSignsStart(u"ab~12", 0), 5);
}

}  // namespace
}  // namespace orv::search
