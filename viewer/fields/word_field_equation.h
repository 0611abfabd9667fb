#pragma once
// The EQ field's switch language (\f fraction, \r radical, \i integral, \b brackets, ...) as inline MathML, and a
// phonetic guide (\o(\s\up N(reading),base) with its general switches, as Word writes one) as HTML ruby. Never
// fails: a missing ")" ends with the text, a stray one ends the level, unknown options read as text, general
// switches (\* and their argument) are not shown.
#include <string>
#include <string_view>

namespace orv::viewer {

class WordFieldEquation {
 public:
  // <math class="field-equation" display="inline"><mrow>...</mrow></math>, or for a phonetic guide
  // <ruby class="field-phonetic-guide">base<rp>(</rp><rt style="font-size:…pt">reading</rt><rp>)</rp></ruby>.
  static std::string ToHtml(std::string_view equation);

  // Deeper nesting shows the characters of the rest of the text, without its switches and parentheses, instead of
  // a deeper stack.
  static constexpr int kMaxNesting = 200;
};

}  // namespace orv::viewer
