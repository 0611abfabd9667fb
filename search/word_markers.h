#pragma once
// The one-character markers around a query word: "^" (spelling variants), "+" and "=" (related forms), and the
// "%", "*" and "~N" signs that stay in the core for the parser.
#include <string>
#include <string_view>

namespace orv::search {

class WordMarkers {
 public:
  WordMarkers() = delete;

  // The core of a piece: leading markers without "^", "+", "=", the middle, trailing signs without "+", "=".
  static std::u16string Split(std::u16string_view piece, bool& ketiv, bool& related_inflections,
                              bool& related_synonyms);

  // Index where the run of trailing signs ("%", "*", "+", "=", "~", "~" and one digit 1..9) begins, not before from.
  static int TrailingSignsStart(std::u16string_view piece, int from);
};

}  // namespace orv::search
