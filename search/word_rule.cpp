/*
 * Finds words in UTF-16 text, stepping by code point. NextTokenBoundaries is the scanner: it
 * yields half-open ranges of units, and a caller resumes from the end it was given.
 * PairedReadingAfter uses it to recognise a parenthesised word followed by a bracketed one, and
 * KeepSecondOfPairedReadings walks a whole text with both to rewrite such pairs. Normalize stands
 * apart and feeds code points to a TermBuilder.
 */
#include "search/word_rule.h"

#include "search/hebrew_chars.h"
#include "search/term_builder.h"

namespace orv::search {
namespace {

bool IsWordOrWildcard(char32_t c, bool allow_wildcards) {
  return HebrewChars::IsWordChar(c) || (allow_wildcards && HebrewChars::IsWildcard(c));
}

int Length(std::u16string_view text) { return static_cast<int>(text.size()); }

}  // namespace

char32_t WordRule::CodePointAt(std::u16string_view text, int index, int& unit_count) {
  const char16_t u = text[static_cast<std::size_t>(index)];
  if (u >= 0xD800 && u <= 0xDBFF && index + 1 < Length(text)) {
    const char16_t low = text[static_cast<std::size_t>(index) + 1];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      unit_count = 2;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner
      // falls through and is returned as a single unit.
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    }
  }
  unit_count = 1;
  return u;
}

// A negative from counts as 0. When no word starts at or after it, the result is false and both
// bounds stay -1.
bool WordRule::NextTokenBoundaries(std::u16string_view text, int from, bool allow_wildcards, int& start, int& end) {
  start = -1;
  end = -1;
  const int n = Length(text);
  int i = from < 0 ? 0 : from;
  int units = 1;
  while (i < n) {
    const char32_t c = CodePointAt(text, i, units);
    if (HebrewChars::IsWordStart(c) || (allow_wildcards && HebrewChars::IsWildcard(c))) break;
    i += units;
  }
  if (i >= n) return false;
  start = i;
  for (;;) {
    while (i < n && IsWordOrWildcard(CodePointAt(text, i, units), allow_wildcards)) i += units;
    if (i >= n) {
      end = n;
      return true;
    }
    // A run of quote marks and ignorable characters: the word goes on through it only when a word character
    // follows and the run holds at most one double-quote mark or at most two apostrophes, not both kinds.
    const int run_start = i;
    // The counts start afresh for each run, so a word may cross several runs that each keep the
    // limit.
    int apostrophes = 0;
    int double_quotes = 0;
    int after_first_quote = -1;
    bool first_is_apostrophe = false;
    int j = i;
    while (j < n) {
      const char32_t c = CodePointAt(text, j, units);
      // Tested first, so an allowed wildcard ends the run and then counts as the word character
      // that follows it.
      if (allow_wildcards && HebrewChars::IsWildcard(c)) break;
      if (HebrewChars::IsQuoteMark(c)) {
        const bool apostrophe = HebrewChars::IsApostropheMark(c);
        if (after_first_quote < 0) {
          after_first_quote = j + units;
          first_is_apostrophe = apostrophe;
        }
        ++(apostrophe ? apostrophes : double_quotes);
      } else if (!HebrewChars::IsIgnorable(c)) {
        break;
      }
      j += units;
    }
    const bool word_follows = j < n && IsWordOrWildcard(CodePointAt(text, j, units), allow_wildcards);
    // After a word that ends in two apostrophe marks, the end lies behind the first one; a
    // double-quote mark in that place is left out.
    if (!word_follows) {
      // A trailing geresh belongs to the word (an abbreviation).
      end = after_first_quote >= 0 && first_is_apostrophe ? after_first_quote : run_start;
      return true;
    }
    // A run of ignorable characters alone has both counts at 0 and is crossed.
    const bool crosses = (double_quotes == 0 && apostrophes <= 2) || (double_quotes == 1 && apostrophes == 0);
    if (!crosses) {
      end = run_start;
      return true;
    }
    // j stands on a word character or allowed wildcard, so the next pass moves forward.
    i = j;
  }
}

int WordRule::SkipReadingSuffix(std::u16string_view text, int index) {
  const int n = Length(text);
  int i = index;
  int units = 1;
  while (i < n && HebrewChars::IsReadingSuffix(CodePointAt(text, i, units))) i += units;
  return i;
}

// Matches a word directly after "(", then ")", optional whitespace and a word directly inside "[
// ]"; reading suffixes may precede either closing mark. The out parameters are written only on
// success.
bool WordRule::PairedReadingAfter(std::u16string_view text, int token_start, int token_end, int& second_start,
                                  int& second_end, int& after) {
  const int n = Length(text);
  if (token_start <= 0 || text[static_cast<std::size_t>(token_start) - 1] != u'(') return false;
  int i = SkipReadingSuffix(text, token_end);
  if (i >= n || text[static_cast<std::size_t>(i)] != u')') return false;
  ++i;
  int units = 1;
  while (i < n && HebrewChars::IsWhitespace(CodePointAt(text, i, units))) i += units;
  if (i >= n || text[static_cast<std::size_t>(i)] != u'[') return false;
  ++i;
  int s = -1;
  int e = -1;
  // The scanner skips ahead to the next word, so s != i rejects anything between the bracket and
  // the word.
  if (!NextTokenBoundaries(text, i, false, s, e) || s != i) return false;
  const int j = SkipReadingSuffix(text, e);
  if (j >= n || text[static_cast<std::size_t>(j)] != u']') return false;
  second_start = s;
  second_end = e;
  after = j + 1;
  return true;
}

std::u16string WordRule::KeepSecondOfPairedReadings(std::u16string_view text) {
  std::u16string out;
  int copied = 0;
  int pos = 0;
  int start = -1;
  int end = -1;
  while (NextTokenBoundaries(text, pos, false, start, end)) {
    int second_start = -1;
    int second_end = -1;
    int after = -1;
    if (PairedReadingAfter(text, start, end, second_start, second_end, after)) {
      // Stops before the "(", one unit ahead of the word. For "x (a) [b] y" this copies "x ", and
      // the text resumes at 9, after the "]".
      out.append(text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(start - 1 - copied)));
      // The added spaces keep the kept word apart from neighbours that touched the brackets, as in
      // "(a)[b]c".
      out.push_back(u' ');
      out.append(text.substr(static_cast<std::size_t>(second_start),
                             static_cast<std::size_t>(second_end - second_start)));
      out.push_back(u' ');
      copied = after;
      pos = after;
    } else {
      pos = end;
    }
  }
  out.append(text.substr(static_cast<std::size_t>(copied)));
  return out;
}

std::u16string WordRule::Normalize(std::u16string_view text, bool allow_wildcards, int& byte_length) {
  TermBuilder builder;
  const int n = Length(text);
  int units = 1;
  // CodePointAt sets units in the body, before the loop step adds it, so a surrogate pair is
  // pushed once.
  for (int i = 0; i < n; i += units) builder.Push(CodePointAt(text, i, units), allow_wildcards);
  byte_length = builder.ByteLength();
  return builder.Text();
}

}  // namespace orv::search
