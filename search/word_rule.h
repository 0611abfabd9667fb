#pragma once
// The plain-text word rule of the full-text engine: token boundaries (quote marks and ignorable characters may
// stand inside a word), the paired-reading rule "(written) [read]", and the normalisation of a token into a term.
// Indexes and lengths are in UTF-16 units; a lone surrogate is a code point of its own.
#include <string>
#include <string_view>

namespace orv::search {

class WordRule {
 public:
  WordRule() = delete;

  // Words of this many UTF-8 bytes (quote marks counting one) or more are not indexed.
  static constexpr int kMaxTermBytes = 128;

  // The code point at index and the number of units it takes (1 or 2).
  static char32_t CodePointAt(std::u16string_view text, int index, int& unit_count);

  // The next token at or after from; false with start and end -1 when there is none. With allow_wildcards, "*" and
  // "?" are word characters and may begin a token.
  static bool NextTokenBoundaries(std::u16string_view text, int from, bool allow_wildcards, int& start, int& end);

  // Index of the first character at or after index that is not a reading-suffix character, or the text length.
  static int SkipReadingSuffix(std::u16string_view text, int index);

  // True when the token [token_start, token_end) is the first of a paired reading "(A) [B]"; gives B's bounds and
  // the index after the "]".
  static bool PairedReadingAfter(std::u16string_view text, int token_start, int token_end, int& second_start,
                                 int& second_end, int& after);

  // Replaces every paired reading by " B "; a text without one comes back unchanged.
  static std::u16string KeepSecondOfPairedReadings(std::u16string_view text);

  // The term of one token and its byte length (the unit of kMaxTermBytes).
  static std::u16string Normalize(std::u16string_view text, bool allow_wildcards, int& byte_length);
};

}  // namespace orv::search
