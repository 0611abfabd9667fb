#pragma once
// A field's instruction text ("REF Bookmark1 \h \* MERGEFORMAT") cut into its code, plain arguments and switches.
// Parsing never fails: an open quote ends with the text, a trailing backslash is dropped, unknown codes parse like
// any other.
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::viewer {

struct WordFieldToken {
  std::string Text;       // unescaped
  bool IsSwitch = false;  // a backslash and exactly one character
  bool IsQuoted = false;  // written in double quotes, also "" and a quote left open

  bool operator==(const WordFieldToken&) const = default;
  std::string ToString() const;
};
void PrintTo(const WordFieldToken& token, std::ostream* os);

class WordFieldInstruction {
 public:
  using Switch = std::pair<std::string, std::optional<std::string>>;  // as written, argument

  static WordFieldInstruction Parse(std::string_view text);
  // One token from text at position (a byte offset), which moves past it; none at the end.
  static std::optional<WordFieldToken> ExtractToken(std::string_view text, std::size_t& position);

  const std::string& Text() const { return text_; }
  const std::string& Code() const { return code_; }  // upper-cased; "=" for a formula; empty without a code word
  const std::vector<WordFieldToken>& Tokens() const { return tokens_; }
  const std::vector<std::string>& Arguments() const { return arguments_; }
  const std::vector<Switch>& Switches() const { return switches_; }
  // The tokens that are neither switches nor switch arguments, with their quoted flags.
  std::vector<WordFieldToken> PlainTokens() const;

  bool Has(std::string_view name) const;  // ignoring case
  // The first matching switch's argument, "" for a switch without one; none when no switch matches.
  std::optional<std::string> SwitchArgument(std::string_view name) const;
  std::optional<std::string> NumericPicture() const;  // \# when not empty
  std::optional<std::string> DatePicture() const;     // \@ when not empty
  std::vector<std::string> GeneralFormats() const;    // every \* argument in order
  // The raw text after the first "=" up to the first \#, \* or \@ outside quotes; "" without "=".
  std::string FormulaExpression() const;

 private:
  std::string text_;
  std::string code_;
  std::vector<WordFieldToken> tokens_;
  std::vector<bool> is_switch_argument_;  // per token
  std::vector<std::string> arguments_;
  std::vector<Switch> switches_;
};

}  // namespace orv::viewer
