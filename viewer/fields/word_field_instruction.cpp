/*
 * Turns a field's instruction text into tokens and sorts them into code, plain arguments and
 * switches. Parse first calls ExtractToken until the text ends, then walks the tokens again to
 * pair switches with their arguments, because which switches take one depends on the field code.
 * The accessors read these stored results; FormulaExpression instead goes back to the raw text,
 * where spacing and quotes are still intact.
 */
#include "viewer/fields/word_field_instruction.h"

#include <ostream>

#include "base/utf.h"
#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

// The byte length of the character at i (1 for an invalid byte).
std::size_t CharLength(std::string_view text, std::size_t i) {
  // ASCII bytes skip the decoder; for the rest, the length is however far DecodeUtf8 moves next.
  if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
  std::size_t next = i;
  base::DecodeUtf8(text, next);
  return next - i;
}

// Returns the byte length of the white space at i, or 0 when there is none. A negative code point
// marks an invalid sequence and does not count as white space.
std::size_t WhiteSpaceLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return field_text::IsWhiteSpace(c) ? 1 : 0;
  std::size_t next = i;
  const std::int32_t cp = base::DecodeUtf8(text, next);
  return cp >= 0 && field_text::IsWhiteSpace(static_cast<char32_t>(cp)) ? next - i : 0;
}

// The switches that take the next token as argument, per field code, beside \* \# \@ for every field.
std::string_view ArgumentSwitches(std::string_view code) {
  struct Entry {
    std::string_view code, switches;
  };
  // Codes and letters are upper case and compared exactly, so callers must upper-case both first.
  static constexpr Entry kTable[] = {
      {"HYPERLINK", "LOT"},
      {"SEQ", "RS"},
      // \n takes the level range whose headings get no page number, as TOC \n 1-1 does.
      {"TOC", "ABCDFLNOPST"},
      {"INDEX", "BCDEFGHKLPS"},
      {"TOA", "BCDEGLS"},
      {"REF", "D"},
      {"LISTNUM", "LS"},
      {"XE", "FRT"},
      {"TA", "CLRS"},
      {"TC", "FL"},
      {"SYMBOL", "FS"},
      {"ADVANCE", "DULRXY"},
      {"INCLUDETEXT", "C"},
      {"INCLUDEPICTURE", "C"},
      {"MERGEFIELD", "BF"},
      {"AUTONUM", "S"},
      {"AUTONUMLGL", "S"},
      {"BARCODE", "BFU"},
  };
  for (const Entry& e : kTable) {
    if (e.code == code) return e.switches;
  }
  // For a code not in the table, a token after an ordinary switch stays a plain argument.
  return {};
}

// "\\h x" begins with a switch (a backslash and one character), "\\REF x" with a code word.
bool StartsWithSwitch(std::string_view text) {
  // Needs at least two bytes of text, which the caller checks. In "\h x" the character after the h
  // is a space, so it is a switch; in "\REF x" it is E, so it is not.
  const std::size_t after = 1 + CharLength(text, 1);
  return after >= text.size() || text[after] == '"' || text[after] == '\\' || WhiteSpaceLength(text, after) > 0;
}

bool TakesArgument(std::string_view code, std::string_view upper_switch) {
  if (upper_switch == "\\*" || upper_switch == "\\#" || upper_switch == "\\@") return true;
  // Two bytes are the backslash and one ASCII character. A switch with a multi-byte character is
  // longer and takes no argument.
  if (upper_switch.size() != 2) return false;
  return ArgumentSwitches(code).find(upper_switch[1]) != std::string_view::npos;
}

}  // namespace

std::string WordFieldToken::ToString() const {
  return std::string("WordFieldToken { Text = ") + Text + ", IsSwitch = " + (IsSwitch ? "True" : "False") +
         ", IsQuoted = " + (IsQuoted ? "True" : "False") + " }";
}

// GoogleTest finds this by argument-dependent lookup and uses it to print tokens when a comparison
// fails.
void PrintTo(const WordFieldToken& token, std::ostream* os) { *os << token.ToString(); }

// Leaves position on the first character that belongs to the next token, so repeated calls cut
// text without separators too: a"b c"\h gives a, then the quoted b c, then \h.
std::optional<WordFieldToken> WordFieldInstruction::ExtractToken(std::string_view text, std::size_t& position) {
  WordFieldToken token;
  bool in_quotes = false;
  while (position < text.size()) {
    const char c = text[position];
    if (c == '"') {
      // The closing quote ends the token even when it is empty, so "" still counts as an argument.
      if (in_quotes) {
        ++position;
        token.IsQuoted = true;
        return token;
      }
      if (!token.Text.empty()) return token;  // the quote opens the next token
      in_quotes = true;
      token.IsQuoted = true;
      ++position;
      continue;
    }
    // Only at the start of a token: "=1+2" gives "=" and "1+2", while "a=b" stays one token.
    if (c == '=' && token.Text.empty() && !in_quotes) {
      ++position;
      token.Text = "=";
      return token;
    }
    if (c == '\\') {
      if (position + 1 >= text.size()) {  // a trailing backslash is dropped
        ++position;
        break;
      }
      // Outside quotes a single backslash starts a switch and first ends any word before it. A
      // doubled backslash, or any backslash inside quotes, escapes the next character instead, so
      // \" in quotes adds a quote without closing them.
      if (!in_quotes && text[position + 1] != '\\') {
        if (!token.Text.empty()) return token;
        const std::size_t n = CharLength(text, position + 1);
        token.Text.assign(text, position, 1 + n);
        token.IsSwitch = true;
        position += 1 + n;
        return token;
      }
      const std::size_t n = CharLength(text, position + 1);
      token.Text.append(text, position + 1, n);
      position += 1 + n;
      continue;
    }
    if (const std::size_t w = WhiteSpaceLength(text, position); w > 0) {
      if (in_quotes) {
        token.Text.append(text, position, w);
        position += w;
        continue;
      }
      position += w;
      if (!token.Text.empty()) return token;
      continue;
    }
    const std::size_t n = CharLength(text, position);
    token.Text.append(text, position, n);
    position += n;
  }
  // Reached at the end of the text. IsQuoted keeps an opened but empty quote as a token, while
  // trailing white space alone gives none.
  if (!token.Text.empty() || token.IsQuoted) return token;
  return std::nullopt;
}

WordFieldInstruction WordFieldInstruction::Parse(std::string_view text) {
  WordFieldInstruction result;
  result.text_ = std::string(text);
  const std::string_view trimmed = field_text::TrimStart(text);
  // The pointer difference holds only because trimmed is a view into text itself.
  std::size_t position = static_cast<std::size_t>(trimmed.data() - text.data());
  if (trimmed.size() > 1 && trimmed[0] == '\\' && trimmed[1] != '\\' && WhiteSpaceLength(trimmed, 1) == 0 &&
      !StartsWithSwitch(trimmed)) {
    ++position;  // a code word written with a leading backslash
  }
  bool has_code = false;
  while (std::optional<WordFieldToken> token = ExtractToken(text, position)) {
    // Only the very first token can be the code. If it is a switch, it lands in tokens_ and the
    // code stays empty, even when a word follows.
    if (!has_code && result.tokens_.empty() && !token->IsSwitch) {
      has_code = true;
      result.code_ = token->Text == "=" ? std::string("=") : field_text::ToUpperInvariant(token->Text);
      continue;
    }
    result.tokens_.push_back(std::move(*token));
  }
  result.is_switch_argument_.assign(result.tokens_.size(), false);
  // For REF Mark \h \* MERGEFORMAT the tokens after the code are Mark, \h, \* and MERGEFORMAT.
  // Mark becomes an argument, \h a switch without one, and \* takes MERGEFORMAT, whose index 3 is
  // flagged.
  for (std::size_t i = 0; i < result.tokens_.size(); ++i) {
    const WordFieldToken& token = result.tokens_[i];
    if (!token.IsSwitch) {
      result.arguments_.push_back(token.Text);
      continue;
    }
    const std::string upper = field_text::ToUpperInvariant(token.Text);
    // A following switch is never taken as an argument, so in \* \h the first one has none.
    if (TakesArgument(result.code_, upper) && i + 1 < result.tokens_.size() && !result.tokens_[i + 1].IsSwitch) {
      result.switches_.emplace_back(token.Text, result.tokens_[i + 1].Text);
      result.is_switch_argument_[i + 1] = true;
      // Steps over the consumed token, which would otherwise also be listed as a plain argument.
      ++i;
    } else {
      result.switches_.emplace_back(token.Text, std::nullopt);
    }
  }
  return result;
}

// Selects the same tokens as arguments_, in the same order, and must stay in step with the pairing
// in Parse.
std::vector<WordFieldToken> WordFieldInstruction::PlainTokens() const {
  std::vector<WordFieldToken> plain;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!tokens_[i].IsSwitch && !is_switch_argument_[i]) plain.push_back(tokens_[i]);
  }
  return plain;
}

bool WordFieldInstruction::Has(std::string_view name) const {
  for (const Switch& s : switches_) {
    if (field_text::EqualsIgnoreCase(s.first, name)) return true;
  }
  return false;
}

std::optional<std::string> WordFieldInstruction::SwitchArgument(std::string_view name) const {
  for (const Switch& s : switches_) {
    if (field_text::EqualsIgnoreCase(s.first, name)) return s.second.value_or(std::string());
  }
  return std::nullopt;
}

std::optional<std::string> WordFieldInstruction::NumericPicture() const {
  std::optional<std::string> picture = SwitchArgument("\\#");
  // A switch without an argument and one with "" both arrive here as an empty string and count as
  // no picture.
  if (picture && picture->empty()) return std::nullopt;
  return picture;
}

std::optional<std::string> WordFieldInstruction::DatePicture() const {
  std::optional<std::string> picture = SwitchArgument("\\@");
  if (picture && picture->empty()) return std::nullopt;
  return picture;
}

std::vector<std::string> WordFieldInstruction::GeneralFormats() const {
  std::vector<std::string> formats;
  for (const Switch& s : switches_) {
    // An exact comparison is enough because "*" has no case. A \* without an argument is left out.
    if (s.first == "\\*" && s.second) formats.push_back(*s.second);
  }
  return formats;
}

std::string WordFieldInstruction::FormulaExpression() const {
  const std::size_t start = text_.find('=');
  if (start == std::string::npos) return {};
  bool quoted = false;
  // In = 10/4 \# "0.00" the scan stops at \# and returns " 10/4 " with its spaces. The quote flag
  // lets a \# inside a quoted string stay part of the expression.
  for (std::size_t i = start + 1; i < text_.size(); ++i) {
    const char c = text_[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < text_.size() &&
               (text_[i + 1] == '#' || text_[i + 1] == '*' || text_[i + 1] == '@')) {
      return text_.substr(start + 1, i - start - 1);
    }
  }
  return text_.substr(start + 1);
}

}  // namespace orv::viewer
