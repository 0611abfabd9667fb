#pragma once
// Wildcard patterns with the rules of the index's wildcard queries: "*" stands for any text, "?" for one
// character (code point), and "\" makes the next character literal (a trailing "\" is itself literal). Matching
// walks the text once with the usual star backtracking, never recursively. Text is UTF-32, as the index library
// holds its terms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localfiles {

class WildcardPattern {
 public:
  explicit WildcardPattern(std::wstring_view pattern);

  bool Matches(std::wstring_view text) const;
  // The literal text before the first wildcard: every match starts with it.
  const std::wstring& LiteralPrefix() const { return prefix_; }
  // The pattern has no wildcard: the one term it matches.
  const std::optional<std::wstring>& Exact() const { return exact_; }
  // The pattern is "*" + text + "*" with no other wildcard: the text a match contains.
  const std::optional<std::wstring>& Contains() const { return contains_; }

 private:
  enum class Kind { Literal, Any, One };
  struct Token {
    Kind kind;
    wchar_t c;
  };
  std::vector<Token> tokens_;
  std::wstring prefix_;
  std::optional<std::wstring> exact_;
  std::optional<std::wstring> contains_;
};

}  // namespace orv::localfiles
