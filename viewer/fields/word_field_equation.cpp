/*
 * Renders equation field text as MathML, or as an HTML ruby element when the whole text has the
 * shape of a phonetic guide. The strict guide reader runs first and gives up on a mismatch; a
 * recursive parser then starts again from the beginning. The parser's methods share one read
 * position: a sequence reads text and brackets, a switch reads its options and then its elements,
 * and each element is again a sequence, with a depth count capping the nesting. Text is
 * HTML-encoded when it is written out, so finished markup is only joined and must not be encoded
 * again.
 */
#include "viewer/fields/word_field_equation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "viewer/core/word_number_text.h"
#include "viewer/fields/word_field_text.h"
#include "viewer/html/word_html_text.h"

namespace orv::viewer {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Option names per switch letter; the ones whose value is one character.
std::string_view OptionSet(char name) {
  // The names sit three characters apart, two letters and a space, which is the step Options
  // searches with; a name of another length would break the lookup.
  switch (name) {
    case 'a': return "al ac ar co vs hs";
    case 'b': return "lc rc bc";
    case 'd': return "fo ba li";
    case 'i': return "su pr in fc vc";
    case 'o': return "al ac ar ad ai";
    case 's': return "ai di up do";
    case 'x': return "to bo le ri";
    default: return "";
  }
}
bool IsCharacterOption(std::string_view option) {
  return option == "lc" || option == "rc" || option == "bc" || option == "fc" || option == "vc";
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Past a general switch (\* and its argument, a word or a quoted text) that starts at `at`, and the spaces after.
std::size_t SkipGeneralSwitch(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // A quoted argument may hold spaces and backslashes. Without a closing quote it runs to the end
  // of the text.
  if (i < text.size() && text[i] == '"') {
    const std::size_t close = text.find('"', i + 1);
    i = close == std::string_view::npos ? text.size() : close + 1;
  } else {
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '\\') ++i;
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

// A phonetic guide as Word writes it: \o with alignment options over (\s\up N(reading),base), the general switches
// (alignment, the reading's font and size) around it. Plain texts only; the switches' escapes undone.
struct PhoneticGuide {
  std::string Base, Reading;
  std::int64_t ReadingHalfPoints = 0;  // \* hpsN; 0 when not given
};

std::optional<PhoneticGuide> ReadPhoneticGuide(std::string_view text) {
  PhoneticGuide guide;
  std::size_t i = 0;
  const auto skip_switches = [&] {
    for (;;) {
      while (i < text.size() && IsSpace(text[i])) ++i;
      if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != '*') return;
      std::size_t word = i + 2;
      while (word < text.size() && IsSpace(text[word])) ++word;
      // Only looks ahead: the size is read from the word while i stays on the backslash, and
      // SkipGeneralSwitch then moves past the whole switch.
      if (text.substr(word, 3) == "hps") {
        std::int64_t n = 0;
        // Stops once n reaches 10000, so n never exceeds 99999 however many digits follow.
        for (std::size_t d = word + 3; d < text.size() && text[d] >= '0' && text[d] <= '9' && n < 10000; ++d) {
          n = n * 10 + (text[d] - '0');
        }
        guide.ReadingHalfPoints = n;
      }
      i = SkipGeneralSwitch(text, i);
    }
  };
  // Matches regardless of ASCII case, given a lower-case argument. The position moves only on a
  // full match, so a failed try can be followed by another.
  const auto take = [&](std::string_view what) {
    if (text.size() - i < what.size()) return false;
    for (std::size_t k = 0; k < what.size(); ++k) {
      if (Lower(text[i + k]) != what[k]) return false;
    }
    i += what.size();
    return true;
  };
  // Plain text up to an unescaped stop character; none when a switch or a bracket comes first.
  const auto plain = [&](std::string_view stops) -> std::optional<std::string> {
    std::string out;
    while (i < text.size() && stops.find(text[i]) == std::string_view::npos) {
      if (text[i] == '(') return std::nullopt;
      if (text[i] == '\\') {
        // A backslash before a letter starts a switch, so this is no plain text. Before another
        // character it is an escape: the backslash goes and the character is kept, even if it is a
        // stop character.
        if (i + 1 >= text.size() || IsAsciiLetter(text[i + 1])) return std::nullopt;
        ++i;
      }
      out += text[i++];
    }
    // Success leaves i on the stop character for the caller to take; running off the end is a
    // failure.
    if (i >= text.size()) return std::nullopt;
    return out;
  };
  skip_switches();
  if (!take("\\o")) return std::nullopt;
  // Alignment options are accepted in any order and number and leave no trace in the guide.
  while (take("\\ad") || take("\\ac") || take("\\al") || take("\\ar") || take("\\ai")) {
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (!take("(")) return std::nullopt;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // The raise distance after this switch is passed over, not kept.
  if (!take("\\s\\up")) return std::nullopt;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || IsSpace(text[i]))) ++i;
  if (!take("(")) return std::nullopt;
  std::optional<std::string> reading = plain(")");
  if (!reading || !take(")")) return std::nullopt;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (!take(",")) return std::nullopt;
  std::optional<std::string> base = plain(")");
  if (!base || !take(")")) return std::nullopt;
  skip_switches();
  // The guide must be the entire text. With anything left over, the general parser renders it as
  // an ordinary \o switch.
  if (i != text.size()) return std::nullopt;
  guide.Reading = std::move(*reading);
  guide.Base = std::move(*base);
  return guide;
}

struct Option {
  std::string name;
  std::string character;    // for the one-character options
  std::int64_t number = 0;  // for the others, held to the 32-bit range
};

// Makes one pass over a text it only views, so the text must outlive it and each equation needs a
// new parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::string Top() {
    std::string out;
    Sequence(false, out);  // a stray ")" at the top ends the equation
    return out;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Has to run before markup is appended to the same output, or the waiting text would land behind
  // markup that follows it in the source.
  void Flush(std::string& pending, std::string& out) {
    if (pending.empty()) return;
    out += "<mtext>";
    WordHtmlText::AppendEncoded(out, pending);
    out += "</mtext>";
    pending.clear();
  }

  // The character at pos_, advancing past it.
  std::string_view ReadChar() {
    const std::size_t start = pos_;
    if (static_cast<unsigned char>(text_[pos_]) < 0x80) {
      ++pos_;
    } else {
      // Called for its advance of pos_, so that a multi-byte character is copied whole.
      base::DecodeUtf8(text_, pos_);
    }
    return text_.substr(start, pos_ - start);
  }

  // Stops on the closing ")" or separator without consuming it, which is left to the caller.
  // Commas and semicolons separate only directly inside a switch's list: in "\f((1,2),3)" the
  // inner bracket is read with in_list false, so the numerator is "(1,2)" and the denominator "3".
  void Sequence(bool in_list, std::string& out) {
    ++depth_;
    std::string pending;
    // Past the limit the rest becomes flat text and the position jumps to the end. The outer
    // levels then find nothing left and close their markup, so recursion stays bounded.
    if (depth_ > WordFieldEquation::kMaxNesting) {
      pending = FlatText();
      pos_ = text_.size();
    }
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == ')' || (in_list && (c == ',' || c == ';'))) break;
      if (c == '\\') {
        if (pos_ + 1 < text_.size() && IsAsciiLetter(text_[pos_ + 1])) {
          Flush(pending, out);
          Switch(out);
          continue;
        }
        // The spaces on both sides of a general switch go with it: those before are trimmed here,
        // those after by SkipGeneralSwitch.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
          while (!pending.empty() && IsSpace(pending.back())) pending.pop_back();
          pos_ = SkipGeneralSwitch(text_, pos_);
          continue;
        }
        // An escaped character is taken literally, so "\," puts a comma in the text without ending
        // the element. A lone backslash at the very end is dropped.
        ++pos_;
        if (!AtEnd()) pending += ReadChar();
        continue;
      }
      if (c == '(') {
        Flush(pending, out);
        ++pos_;
        out += "<mo>(</mo>";
        Sequence(false, out);
        if (!AtEnd() && text_[pos_] == ')') {
          ++pos_;
          out += "<mo>)</mo>";
        }
        continue;
      }
      pending += ReadChar();
    }
    Flush(pending, out);
    --depth_;
  }

  // The characters of the rest of the text without its switch syntax: switches with their options, general
  // switches, parentheses and separators go; an escaped character stays.
  std::string FlatText() const {
    std::string flat;
    for (std::size_t i = pos_; i < text_.size();) {
      const char c = text_[i];
      if (c == '\\' && i + 1 < text_.size() && text_[i + 1] == '*') {
        i = SkipGeneralSwitch(text_, i);
      } else if (c == '\\' && i + 1 < text_.size() && IsAsciiLetter(text_[i + 1])) {
        i += 2;
        // Its options: a backslash and two letters, then a character or a number.
        while (i + 2 < text_.size() && text_[i] == '\\' && IsAsciiLetter(text_[i + 1]) && IsAsciiLetter(text_[i + 2])) {
          i += 3;
          while (i < text_.size() && (IsSpace(text_[i]) || (text_[i] >= '0' && text_[i] <= '9'))) ++i;
        }
      } else if (c == '\\') {
        // One byte is enough even for a multi-byte character, as its other bytes match no syntax
        // and are copied by the last branch.
        flat += i + 1 < text_.size() ? text_[i + 1] : c;
        i += 2;
      } else {
        if (c != '(' && c != ')' && c != ',' && c != ';') flat += c;
        ++i;
      }
    }
    return flat;
  }

  // Without a "(" the position stays put and the list is empty. "(a,b)" gives two elements, "()"
  // one empty element, and a missing ")" still keeps the last element read.
  std::vector<std::string> Elements() {
    std::vector<std::string> elements;
    std::size_t i = pos_;
    while (i < text_.size() && (text_[i] == ' ' || (text_[i] >= '\t' && text_[i] <= '\r'))) ++i;
    if (i >= text_.size() || text_[i] != '(') return elements;
    pos_ = i + 1;
    for (;;) {
      std::string element;
      Sequence(true, element);
      elements.push_back(std::move(element));
      if (AtEnd()) break;
      // In list mode a sequence short of the end stops only at ")", "," or ";", so this takes one
      // of those three.
      const char separator = text_[pos_++];
      if (separator == ')') break;
    }
    return elements;
  }

  std::vector<Option> Options(char name) {
    std::vector<Option> options;
    const std::string_view set = OptionSet(name);
    while (pos_ + 2 < text_.size() && text_[pos_] == '\\' && IsAsciiLetter(text_[pos_ + 1]) &&
           IsAsciiLetter(text_[pos_ + 2])) {
      const std::string option{Lower(text_[pos_ + 1]), Lower(text_[pos_ + 2])};
      bool known = false;
      for (std::size_t k = 0; k + 2 <= set.size(); k += 3) known = known || set.substr(k, 2) == option;
      // An unknown pair is left unread; it ends the options and is then parsed as a switch of its
      // own.
      if (!known) break;
      pos_ += 3;
      Option o{option, {}, 0};
      if (IsCharacterOption(option)) {
        // The character may be written escaped, as in "\bc\{"; the backslash is not part of it.
        if (!AtEnd() && text_[pos_] == '\\') ++pos_;
        if (!AtEnd()) o.character = ReadChar();
      } else {
        std::size_t digits = pos_;  // spaces may come before the number ("\up 10")
        while (digits < text_.size() && IsSpace(text_[digits])) ++digits;
        // The spaces are consumed only if a digit follows; otherwise they stay in the text and the
        // number remains 0.
        if (digits < text_.size() && text_[digits] >= '0' && text_[digits] <= '9') pos_ = digits;
        while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
          // Clamping after each digit keeps the next multiplication by ten well inside 64 bits.
          o.number = std::min<std::int64_t>(o.number * 10 + (text_[pos_] - '0'), INT32_MAX);
          ++pos_;
        }
      }
      options.push_back(std::move(o));
    }
    return options;
  }

  // The caller has checked for a backslash and a letter. Options must be read before elements
  // because both advance the same position, and the elements are complete markup before any
  // wrapper is written, so a case may emit them in another order.
  void Switch(std::string& out) {
    ++pos_;  // the backslash
    const char name = Lower(text_[pos_++]);
    const std::vector<Option> options = Options(name);
    const std::vector<std::string> e = Elements();
    auto has = [&](std::string_view n) {
      return std::any_of(options.begin(), options.end(), [&](const Option& o) { return o.name == n; });
    };
    auto option = [&](std::string_view n) -> const Option* {
      // When an option is repeated, the first one counts.
      for (const Option& o : options) {
        if (o.name == n) return &o;
      }
      return nullptr;
    };
    auto number = [&](std::string_view n) { return option(n) ? option(n)->number : 0; };
    // A missing element reads as empty, which keeps the fixed number of children that elements
    // such as mfrac and munderover require.
    auto element = [&](std::size_t i) -> std::string_view { return i < e.size() ? e[i] : std::string_view(); };
    auto joined = [&]() {
      std::string all;
      for (const std::string& x : e) all += x;
      return all;
    };
    switch (name) {
      case 'a': {
        // A huge column count only pads the last row, so it is held to the elements there are.
        std::int64_t columns = number("co") >= 2 ? number("co") : 1;
        columns = std::min<std::int64_t>(columns, std::max<std::size_t>(e.size(), 1));
        const char* align = has("al") ? "left" : has("ar") ? "right" : "center";
        out += "<mtable columnalign=\"";
        out += align;
        out += "\">";
        // Five elements with "\co2" make three rows, the last padded with an empty cell. The
        // column count is at least 1, so the loop always advances.
        for (std::size_t i = 0; i < e.size(); i += static_cast<std::size_t>(columns)) {
          out += "<mtr>";
          for (std::size_t k = 0; k < static_cast<std::size_t>(columns); ++k) {
            out += "<mtd><mrow>";
            out += element(i + k);
            out += "</mrow></mtd>";
          }
          out += "</mtr>";
        }
        out += "</mtable>";
        break;
      }
      case 'b': {
        std::string left = "(", right = ")";
        // "bc" sets both sides and overrides "lc" and "rc"; a side that nothing sets keeps its
        // parenthesis.
        if (const Option* bc = option("bc")) {
          left = bc->character;
          right = Mirror(bc->character);
        } else {
          if (const Option* lc = option("lc")) left = lc->character;
          if (const Option* rc = option("rc")) right = rc->character;
        }
        out += "<mrow><mo stretchy=\"true\">";
        WordHtmlText::AppendEncoded(out, left);
        out += "</mo><mrow>";
        out += joined();
        out += "</mrow><mo stretchy=\"true\">";
        WordHtmlText::AppendEncoded(out, right);
        out += "</mo></mrow>";
        break;
      }
      case 'd':
        // A backward move wins over a forward one and is drawn as a negative margin. With neither
        // given, the space is 0pt wide.
        if (number("ba") > 0) {
          out += "<mrow style=\"margin-inline-start:-" + std::to_string(number("ba")) + "pt\"></mrow>";
        } else {
          out += "<mspace width=\"" + std::to_string(number("fo")) + "pt\"";
          if (has("li")) out += " style=\"text-decoration:underline\"";
          out += "></mspace>";
        }
        break;
      case 'f':
        out += "<mfrac><mrow>";
        out += element(0);
        out += "</mrow><mrow>";
        out += element(1);
        out += "</mrow></mfrac>";
        break;
      case 'i': {
        std::string op = has("su") ? "\u2211" : has("pr") ? "\u220F" : "\u222B";
        if (const Option* fc = option("fc")) {
          op = fc->character;
        } else if (const Option* vc = option("vc")) {
          op = vc->character;
        }
        // Tested on the final character, so an integral sign given through "fc" or "vc" also gets
        // its limits beside it instead of below and above.
        const bool scripts = has("in") || op == "\u222B";
        const char* tag = scripts ? "msubsup" : "munderover";
        out += "<mrow><";
        out += tag;
        out += "><mo largeop=\"true\" movablelimits=\"false\">";
        WordHtmlText::AppendEncoded(out, op);
        out += "</mo><mrow>";
        out += element(0);
        out += "</mrow><mrow>";
        out += element(1);
        out += "</mrow></";
        out += tag;
        out += "><mrow>";
        out += element(2);
        out += "</mrow></mrow>";
        break;
      }
      case 'l':
        out += "<mrow>";
        for (std::size_t i = 0; i < e.size(); ++i) {
          if (i > 0) out += "<mo>,</mo>";
          out += e[i];
        }
        out += "</mrow>";
        break;
      case 'o':
        out += "<mrow>";
        for (std::size_t i = 0; i < e.size(); ++i) {
          // All but the last element take no width, so they are drawn over one another and the
          // last alone sets the width of the group.
          if (i + 1 < e.size()) {
            out += "<mpadded width=\"0\"><mrow>" + e[i] + "</mrow></mpadded>";
          } else {
            out += "<mrow>" + e[i] + "</mrow>";
          }
        }
        out += "</mrow>";
        break;
      case 'r':
        if (e.size() < 2) {
          out += "<msqrt><mrow>";
          out += element(0);
          out += "</mrow></msqrt>";
        } else {
          // The field gives the degree first, while mroot wants the radicand first: "\r(3,x)"
          // writes x, then 3.
          out += "<mroot><mrow>" + e[1] + "</mrow><mrow>" + e[0] + "</mrow></mroot>";
        }
        break;
      case 's':
        if (e.size() >= 2) {
          out += "<mtable class=\"eq-stack\">";
          for (const std::string& x : e) out += "<mtr><mtd><mrow>" + x + "</mrow></mtd></mtr>";
          out += "</mtable>";
        } else {
          out += "<mpadded voffset=\"" + std::to_string(number("up") - number("do")) + "pt\"><mrow>";
          out += element(0);
          out += "</mrow></mpadded>";
        }
        break;
      case 'x': {
        std::string style = "padding:0 2px;";
        const bool any_side = has("to") || has("bo") || has("le") || has("ri");
        static constexpr std::pair<std::string_view, std::string_view> kSides[] = {
            {"to", "top"}, {"bo", "bottom"}, {"le", "left"}, {"ri", "right"}};
        for (const auto& [opt, side] : kSides) {
          // With no side named, all four borders are drawn.
          if (!any_side || has(opt)) {
            style += "border-";
            style += side;
            style += ":1px solid currentColor;";
          }
        }
        out += "<mrow style=\"" + style + "\">" + joined() + "</mrow>";
        break;
      }
      default:
        // A letter without a case of its own still shows its elements, only without a wrapper.
        out += joined();
        break;
    }
  }

  // Only opening brackets have a counterpart; another character, such as "|", stands unchanged on
  // both sides.
  static std::string Mirror(const std::string& c) {
    if (c == "(") return ")";
    if (c == "[") return "]";
    if (c == "{") return "}";
    if (c == "<") return ">";
    return c;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string WordFieldEquation::ToHtml(std::string_view equation) {
  if (const std::optional<PhoneticGuide> guide = ReadPhoneticGuide(equation)) {
    std::string out = "<ruby class=\"field-phonetic-guide\">";
    WordHtmlText::AppendEncoded(out, guide->Base);
    // Browsers without ruby support show the rp parentheses, so the reading appears in brackets
    // after the base.
    out += "<rp>(</rp><rt";
    if (guide->ReadingHalfPoints > 0) {
      // The size is stored in half points, so 11 becomes 5.5pt.
      out += " style=\"font-size:" + WordNumberText::Fixed(static_cast<double>(guide->ReadingHalfPoints) / 2, 1) + "pt\"";
    }
    out += '>';
    WordHtmlText::AppendEncoded(out, guide->Reading);
    out += "</rt><rp>)</rp></ruby>";
    return out;
  }
  std::string out = "<math class=\"field-equation\" display=\"inline\"><mrow>";
  out += Parser(equation).Top();
  out += "</mrow></math>";
  return out;
}

}  // namespace orv::viewer
