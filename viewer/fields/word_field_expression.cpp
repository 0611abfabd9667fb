/*
 * Computes a formula by recursive descent over its code points, with no tree in between: each
 * precedence level asks the next tighter one for operands and folds them into a Decimal at once.
 * The levels share one read position, which moves forward as text is accepted, and two display
 * hints gathered from number literals. Names resolve in turn to functions, truth constants, table
 * cells and bookmarks. A failure throws and becomes a text value at the top, while DEFINED runs a
 * second parser on its argument so that a failure there becomes 0.
 */
#include "viewer/fields/word_field_expression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "viewer/fields/word_field_text.h"

namespace orv::viewer {
namespace {

using field_text::FromCodePoints;
using field_text::IsDecimalDigit;
using field_text::IsLetter;
using field_text::IsLetterOrDigit;
using field_text::IsWhiteSpace;
using Error = WordFieldExpression::FormulaException;

const Decimal kZero;
const Decimal kOne = Decimal::FromInt64(1);
const Decimal kHundred = Decimal::FromInt64(100);

// Logic has no type of its own: a comparison yields a number that can be computed with, so
// "(2<3)+1" is 2.
Decimal Truth(bool value) { return value ? kOne : kZero; }

std::string Upper(std::u32string_view text) {
  std::u32string upper(text);
  for (char32_t& c : upper) c = field_text::ToUpper(c);
  return FromCodePoints(upper);
}

// Collects the characters that may belong to a number and leaves the verdict on their order to
// Decimal::Parse. Commas after the first digit are dropped without checking group sizes, so "1,2
// kg" reads as 12, while "1.2.3" is collected whole and gives none.
std::optional<Decimal> LeadingNumberOf(std::u32string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (IsWhiteSpace(text[i]) || text[i] == U'$' || text[i] == U'\u00A3' ||
                             text[i] == U'\u20AA' || text[i] == U'\u20AC')) {
    ++i;
  }
  std::string number;
  // One sign is taken, and it has to follow the currency sign: "$-5" is a number, "-$5" is none
  // because the "$" ends the scan before a digit.
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) number += static_cast<char>(text[i++]);
  bool digit = false;
  for (; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (IsDecimalDigit(c)) {
      digit = true;
      field_text::AppendCodePoint(number, c);
    } else if (c == U'.') {
      number += '.';
    } else if (c == U',' && digit) {
      continue;  // a thousands separator
    } else {
      break;
    }
  }
  if (!digit) return std::nullopt;
  return Decimal::Parse(number);
}

// Cell addresses count from 1 in the text and from 0 here.
struct Cell {
  std::int64_t row = 0, column = 0;
};

// With digits_only the text must be plain ASCII digits before it reaches ParseInt32, so a sign
// between letters and row number is refused. Zero is refused in both modes because addresses count
// from 1.
std::optional<std::int64_t> PositiveNumber(std::string_view text, bool digits_only) {
  if (digits_only) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  const std::optional<std::int32_t> n = field_text::ParseInt32(text);
  if (!n || *n <= 0) return std::nullopt;
  return *n;
}

// "R2C3" or "B2", already upper-cased.
std::optional<Cell> ParseAddress(std::string_view a) {
  // The shortest address of this form, "R1C1", has four characters. When the form does not fit,
  // control falls through to letters and digits, so "R123" is column R, row 123.
  if (a.size() > 3 && a[0] == 'R') {
    const std::size_t c = a.find('C', 1);
    if (c != std::string_view::npos) {
      const auto row = PositiveNumber(a.substr(1, c - 1), false);
      const auto column = PositiveNumber(a.substr(c + 1), false);
      if (row && column) return Cell{*row - 1, *column - 1};
    }
  }
  std::size_t letters = 0;
  while (letters < a.size() && a[letters] >= 'A' && a[letters] <= 'Z') ++letters;
  // One or two letters reach column ZZ, the 702nd. Longer words are no address and stay available
  // as bookmark names.
  if (letters < 1 || letters > 2) return std::nullopt;
  const auto row = PositiveNumber(a.substr(letters), true);
  if (!row) return std::nullopt;
  std::int64_t column = 0;
  // Letters count in base 26 without a zero: "AB" is 1 * 26 + 2 = 28, which becomes index 27
  // below.
  for (std::size_t i = 0; i < letters; ++i) column = column * 26 + (a[i] - 'A' + 1);
  return Cell{*row - 1, column - 1};
}

// Serves one evaluation: the position and the hints are not reset, so a parser is built, run once
// and dropped. The context is held by reference and must outlive it.
class Parser {
 public:
  // The depth is the level to go on counting from, which lets the parser made for DEFINED share
  // the nesting limit of the one around it.
  Parser(std::u32string text, WordFieldContext& context, int depth)
      : text_(std::move(text)), context_(context), depth_(depth) {}

  WordFieldValue Run() {
    try {
      SkipWhiteSpace();
      if (AtEnd()) return WordFieldValue::OfText(std::string(WordFieldExpression::kUnexpectedEnd));
      const Decimal value = Comparison();
      SkipWhiteSpace();
      // A complete formula must use up the text. "1<2<3" stops here with "<", since a comparison
      // takes a single operator.
      if (!AtEnd()) Syntax(NextToken());
      WordFieldValue result = WordFieldValue::OfNumber(value);
      result.DecimalPlaces = decimal_places_;
      result.UsesGrouping = uses_grouping_;
      return result;
    } catch (const Error& e) {
      return WordFieldValue::OfText(e.what());
    }
  }

 private:
  // Counts one level of nesting while it lives.
  class Nesting {
   public:
    // If this throws, the destructor does not run and depth_ stays one too high. That has no
    // effect, because the error ends the Run of this parser.
    explicit Nesting(Parser& p) : p_(p) {
      if (++p_.depth_ > WordFieldExpression::kMaxNesting) p_.Syntax(p_.NextToken());
    }
    ~Nesting() { --p_.depth_; }

   private:
    Parser& p_;
  };

  [[noreturn]] void Fail(std::string_view message) { throw Error(std::string(message)); }
  [[noreturn]] void Syntax(const std::string& token) {
    throw Error(std::string(WordFieldExpression::kSyntaxError) + token);
  }
  [[noreturn]] void UnexpectedEnd() { Fail(WordFieldExpression::kUnexpectedEnd); }
  // Turns an empty result of Decimal arithmetic into an error. The operands are already read by
  // then, so the token named is the one after them, or nothing at the end of the formula.
  Decimal Checked(const std::optional<Decimal>& d) {
    if (!d) Syntax(NextToken());  // out of the decimal range
    return *d;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char32_t Peek() const { return AtEnd() ? 0 : text_[pos_]; }
  void SkipWhiteSpace() {
    while (!AtEnd() && IsWhiteSpace(text_[pos_])) ++pos_;
  }
  // std::u32string::compare throws when pos_ is beyond the size, so pos_ must stay at or below
  // text_.size(). At exactly the end it compares an empty rest, which matches no operator.
  bool Accept(std::u32string_view s) {
    if (text_.compare(pos_, s.size(), s) != 0) return false;
    pos_ += s.size();
    return true;
  }

  // After white space: "" at the end, a run of letters and digits, or one character.
  std::string NextToken() const {
    // Looks ahead on a copy of the position, because the token is wanted for an error text and
    // must not be consumed.
    std::size_t i = pos_;
    while (i < text_.size() && IsWhiteSpace(text_[i])) ++i;
    if (i >= text_.size()) return {};
    std::size_t j = i;
    if (IsLetterOrDigit(text_[j])) {
      while (j < text_.size() && IsLetterOrDigit(text_[j])) ++j;
    } else {
      ++j;
    }
    return FromCodePoints(std::u32string_view(text_).substr(i, j - i));
  }

  // Entry point for the whole formula, a parenthesis and a computed argument, which makes it the
  // one place where recursion has to be counted.
  Decimal Comparison() {
    Nesting nesting(*this);
    const Decimal a = Additive();
    SkipWhiteSpace();
    // The two-character operators come first. Otherwise "<" would match the start of "<=" and
    // leave "=" behind as a stray token.
    static constexpr std::u32string_view kOperators[] = {U"<=", U">=", U"<>", U"=", U"<", U">"};
    for (std::u32string_view op : kOperators) {
      if (!Accept(op)) continue;
      const Decimal b = Additive();
      const int c = Decimal::Compare(a, b);
      if (op == U"<=") return Truth(c <= 0);
      if (op == U">=") return Truth(c >= 0);
      if (op == U"<>") return Truth(c != 0);
      if (op == U"=") return Truth(c == 0);
      if (op == U"<") return Truth(c < 0);
      return Truth(c > 0);
    }
    return a;
  }

  Decimal Additive() {
    Decimal a = Multiplicative();
    // Folding in a loop makes the operators left-associative: "10-4-3" is (10-4)-3 = 3.
    for (;;) {
      SkipWhiteSpace();
      if (Accept(U"+")) {
        const Decimal b = Multiplicative();
        a = Checked(Decimal::Add(a, b));
      } else if (Accept(U"-")) {
        const Decimal b = Multiplicative();
        a = Checked(Decimal::Subtract(a, b));
      } else {
        return a;
      }
    }
  }

  Decimal Multiplicative() {
    Decimal a = Power();
    for (;;) {
      SkipWhiteSpace();
      if (Accept(U"*")) {
        const Decimal b = Power();
        a = Checked(Decimal::Multiply(a, b));
      } else if (Accept(U"/")) {
        const Decimal b = Power();
        // Tested before dividing so that the document shows the division error and not the syntax
        // error Checked would raise.
        if (b.IsZero()) Fail(WordFieldExpression::kDivisionByZero);
        a = Checked(Decimal::Divide(a, b));
      } else {
        return a;
      }
    }
  }

  // Also left-associative, and signs belong to the operands: "2^3^2" is 8^2 = 64 and "-2^2" is
  // (-2)^2 = 4.
  Decimal Power() {
    Decimal a = Unary();
    for (;;) {
      SkipWhiteSpace();
      if (!Accept(U"^")) return a;
      const Decimal b = Unary();
      // The power goes through double, so fractional exponents work but the result has double
      // precision at best, unlike the other operators.
      const double p = std::pow(a.ToDouble(), b.ToDouble());
      // Catches NaN, as from "(-8)^0.5", and infinity, as from "10^400". A finite power too large
      // for Decimal is left to Checked.
      if (!std::isfinite(p)) Syntax("^");
      a = Checked(Decimal::FromDouble(p));
    }
  }

  // Signs are read in a loop, so a long run of them costs no stack.
  Decimal Unary() {
    bool negative = false;
    for (;;) {
      SkipWhiteSpace();
      if (Accept(U"-")) {
        negative = !negative;
      } else if (!Accept(U"+")) {
        break;
      }
    }
    Decimal value = Primary();
    for (;;) {
      SkipWhiteSpace();
      if (!Accept(U"%")) break;
      // Each "%" divides by a hundred again, so "50%%" is 0.005. The sign is applied after them.
      value = Checked(Decimal::Divide(value, kHundred));
    }
    return negative ? value.Negate() : value;
  }

  Decimal Primary() {
    SkipWhiteSpace();
    if (AtEnd()) UnexpectedEnd();
    const char32_t c = Peek();
    if (c == U'(') {
      ++pos_;
      // Restarting at the loosest level lets a parenthesis hold a comparison.
      const Decimal value = Comparison();
      SkipWhiteSpace();
      if (Accept(U")")) return value;
      // A missing ")" at the end of the text is an unexpected end, whereas other text in its
      // place, as in "(1 2", is a syntax error naming it.
      if (AtEnd()) UnexpectedEnd();
      Syntax(NextToken());
    }
    if (IsDecimalDigit(c) || c == U'.') return NumberLiteral();
    if (IsLetter(c) || c == U'_') return Identifier();
    Syntax(FromCodePoints(std::u32string_view(&text_[pos_], 1)));
  }

  // Scans the literal first and converts it afterwards, so that an error can quote it as written,
  // commas included.
  Decimal NumberLiteral() {
    const std::size_t start = pos_;
    bool point = false, grouping = false;
    int decimals = 0;
    while (!AtEnd()) {
      const char32_t c = text_[pos_];
      if (IsDecimalDigit(c)) {
        if (point) ++decimals;
        ++pos_;
      } else if (c == U'.' && !point) {
        point = true;
        ++pos_;
      } else if (c == U',' && IsGroup(pos_ + 1)) {
        // A comma that starts no group ends the literal and is left to the caller: "1,23" reads 1
        // and then fails on ",", but between arguments the same comma separates.
        grouping = true;
        ++pos_;
      } else {
        break;
      }
    }
    const std::u32string_view literal = std::u32string_view(text_).substr(start, pos_ - start);
    // Letters right behind a number make the whole run one bad token: "12abc" is reported as
    // "12ABC" instead of 12 followed by a name.
    if (!AtEnd() && IsLetter(text_[pos_])) {
      std::size_t end = pos_;
      while (end < text_.size() && IsLetterOrDigit(text_[end])) ++end;
      Syntax(Upper(std::u32string_view(text_).substr(start, end - start)));
    }
    std::string plain;
    for (char32_t ch : literal) {
      if (ch != U',') field_text::AppendCodePoint(plain, ch);
    }
    // Digits of other scripts, a lone "." and numbers beyond the range cannot be computed.
    const std::optional<Decimal> value = Decimal::Parse(plain, DecimalStyle{.LeadingSign = false});
    if (!value) Syntax(FromCodePoints(literal));
    // The hints describe the literals read by this parser, whether or not they reach the result:
    // the largest number of decimals and whether one of them was grouped.
    if (decimals > decimal_places_) decimal_places_ = decimals;
    uses_grouping_ = uses_grouping_ || grouping;
    return *value;
  }

  // A "," at i - 1 starts a thousands group: exactly three digits and no fourth.
  bool IsGroup(std::size_t i) const {
    for (std::size_t k = 0; k < 3; ++k) {
      if (i + k >= text_.size() || !IsDecimalDigit(text_[i + k])) return false;
    }
    // "1,2345" is no group because of its fourth digit. "SUM(1,234)" therefore has one argument,
    // and "SUM(1, 234)" has two because of the space.
    return i + 3 >= text_.size() || !IsDecimalDigit(text_[i + 3]);
  }

  Decimal Identifier() {
    const std::size_t start = pos_;
    while (!AtEnd() && (IsLetterOrDigit(text_[pos_]) || text_[pos_] == U'_')) ++pos_;
    const std::u32string_view name = std::u32string_view(text_).substr(start, pos_ - start);
    std::size_t after = pos_;
    while (after < text_.size() && IsWhiteSpace(text_[after])) ++after;
    // A parenthesis after the name, even behind white space, makes it a function call, so an
    // unknown name fails as a function and is not looked up as a bookmark.
    if (after < text_.size() && text_[after] == U'(') {
      pos_ = after + 1;
      return Function(Upper(name));
    }
    const std::string upper = Upper(name);
    if (upper == "TRUE") return kOne;
    if (upper == "FALSE") return kZero;
    // Comes before bookmarks, so inside a table a bookmark named "A1" is hidden by the cell.
    // Outside an argument list just the first number counts. A range cannot be read here, since
    // ":" is not part of a name.
    if (std::optional<std::vector<Decimal>> cells = TableReference(upper)) {
      return cells->empty() ? kZero : cells->front();
    }
    // The lookup gets the name as typed, because matching its case is up to the callback.
    return BookmarkValue(FromCodePoints(name));
  }

  Decimal BookmarkValue(const std::string& name) {
    std::optional<std::string> text;
    // Without a callback all bookmarks are undefined. A bookmark that exists but starts with no
    // number counts as 0.
    if (context_.BookmarkText) text = context_.BookmarkText(name);
    if (!text) {
      Fail(std::string(WordFieldExpression::kUndefinedBookmark) + field_text::ToUpperInvariant(name));
    }
    return LeadingNumberOf(field_text::ToCodePoints(*text)).value_or(kZero);
  }

  // Needs a table in the context and a position inside it; TableReference checks both first. None
  // stands for a missing cell as well as for one without a leading number.
  std::optional<Decimal> CellNumber(std::int64_t row, std::int64_t column) const {
    const std::optional<std::string> text =
        context_.Table->CellText(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column));
    if (!text) return std::nullopt;
    return LeadingNumberOf(field_text::ToCodePoints(*text));
  }

  // The numbers a table reference names (maybe none), or none when the token is no table reference.
  std::optional<std::vector<Decimal>> TableReference(const std::string& token) {
    const IWordFieldTable* table = context_.Table;
    int dr = 0, dc = 0;
    if (token == "LEFT") dc = -1;
    if (token == "RIGHT") dc = 1;
    if (token == "ABOVE") dr = -1;
    if (token == "BELOW") dr = 1;
    if (dr != 0 || dc != 0) {
      // The four direction words are reserved: without a table they are an error and do not fall
      // back to a bookmark.
      if (!table) Syntax(token);
      std::vector<Decimal> values;
      std::int64_t row = table->CurrentRow(), column = table->CurrentColumn();
      // Steps before it reads, so the field's own cell is left out. Cells without a number are
      // skipped until the first number is found; after that such a cell ends the walk. A row too
      // short for the column ends it too.
      for (;;) {
        row += dr;
        column += dc;
        if (row < 0 || row >= table->RowCount() || column < 0 ||
            column >= table->Cells(static_cast<std::int32_t>(row))) {
          break;
        }
        if (const std::optional<Decimal> n = CellNumber(row, column)) {
          // The nearest number comes first, which is what a bare ABOVE or LEFT outside an argument
          // list returns.
          values.push_back(*n);
        } else if (!values.empty()) {
          break;
        }
      }
      return values;
    }
    // Without a table an address such as "A1" is no reference, and the caller tries it as a
    // bookmark.
    if (!table) return std::nullopt;
    const std::size_t colon = token.find(':');
    if (colon != std::string::npos && token.find(':', colon + 1) != std::string::npos) return std::nullopt;
    const std::optional<Cell> first = ParseAddress(std::string_view(token).substr(0, colon));
    if (!first) return std::nullopt;
    Cell second = *first;
    if (colon != std::string::npos) {
      const std::optional<Cell> other = ParseAddress(std::string_view(token).substr(colon + 1));
      if (!other) return std::nullopt;
      second = *other;
    }
    // The corners may come in either order: "B2:A1" covers the same cells as "A1:B2".
    const std::int64_t r0 = std::min(first->row, second.row), r1 = std::max(first->row, second.row);
    const std::int64_t c0 = std::min(first->column, second.column), c1 = std::max(first->column, second.column);
    std::vector<Decimal> values;
    // The range is clipped to the table and to the length of each row, so "Z99" in a small table
    // gives an empty list and not an error.
    for (std::int64_t row = r0; row <= r1 && row < table->RowCount(); ++row) {
      const std::int64_t cells = table->Cells(static_cast<std::int32_t>(row));
      for (std::int64_t column = c0; column <= c1 && column < cells; ++column) {
        if (const std::optional<Decimal> n = CellNumber(row, column)) values.push_back(*n);
      }
    }
    return values;
  }

  // A token of letters, digits and ":" that starts with a letter and ends the argument, or none.
  std::optional<std::pair<std::string, std::size_t>> ReferenceToken() const {
    std::size_t i = pos_;
    if (i >= text_.size() || !IsLetter(text_[i])) return std::nullopt;
    while (i < text_.size() && (IsLetterOrDigit(text_[i]) || text_[i] == U':')) ++i;
    const std::size_t end = i;
    while (i < text_.size() && IsWhiteSpace(text_[i])) ++i;
    // A reference must be the whole argument to bring in several cells. In "SUM(B2+1)" this
    // returns none and B2 is read as a single value.
    if (i < text_.size() && text_[i] != U',' && text_[i] != U')') return std::nullopt;
    return std::make_pair(Upper(std::u32string_view(text_).substr(pos_, end - pos_)), end);
  }

  // Starts behind the "(" and consumes the matching ")". One reference can add many arguments or
  // none, so the functions see a flat list of numbers and cannot tell where each came from.
  std::vector<Decimal> Arguments() {
    std::vector<Decimal> args;
    SkipWhiteSpace();
    if (Accept(U")")) return args;
    for (;;) {
      SkipWhiteSpace();
      bool spliced = false;
      if (const auto token = ReferenceToken()) {
        // pos_ moves after the token has proved to be a table reference. Otherwise Comparison
        // reads the same text again from its start.
        if (std::optional<std::vector<Decimal>> cells = TableReference(token->first)) {
          args.insert(args.end(), cells->begin(), cells->end());
          pos_ = token->second;
          spliced = true;
        }
      }
      if (!spliced) args.push_back(Comparison());
      SkipWhiteSpace();
      if (AtEnd()) UnexpectedEnd();
      if (Accept(U",")) continue;
      if (Accept(U")")) return args;
      Syntax(NextToken());
    }
  }

  // Cuts the argument out by counting parentheses instead of parsing it here, since an error
  // inside has to give 0 and must not end the outer formula.
  Decimal Defined() {
    const std::size_t start = pos_;
    int open = 1;
    std::size_t end = text_.size();
    for (std::size_t i = start; i < text_.size(); ++i) {
      if (text_[i] == U'(') ++open;
      if (text_[i] == U')' && --open == 0) {
        end = i;
        break;
      }
    }
    std::u32string inner;
    if (end < text_.size()) {
      inner = text_.substr(start, end - start);
      pos_ = end + 1;
    } else {
      // Unbalanced: the text stops one character before the end of the formula.
      if (text_.size() > start + 1) inner = text_.substr(start, text_.size() - 1 - start);
      pos_ = text_.size();
    }
    // Checked before the inner parser is built. Its own Comparison adds another level, so each
    // nested DEFINED uses two of the allowed levels.
    if (depth_ + 1 > WordFieldExpression::kMaxNesting) Syntax(NextToken());
    const WordFieldValue value = Parser(std::move(inner), context_, depth_ + 1).Run();
    return Truth(value.IsNumber);
  }

  // A missing argument is reported as ")", the character found in its place. Surplus arguments are
  // ignored.
  const Decimal& Arg(const std::vector<Decimal>& args, std::size_t n) {
    if (n >= args.size()) Syntax(")");
    return args[n];
  }

  Decimal Function(const std::string& name) {
    if (name == "DEFINED") return Defined();
    // All arguments are computed before the name is looked at. IF therefore fails on an error in
    // the branch it does not take, and an unknown function reports errors in its arguments first.
    const std::vector<Decimal> args = Arguments();
    if (name == "ABS") return Arg(args, 0).Abs();
    if (name == "AND") {
      // Starting from false for an empty list makes "AND()" 0, where a plain conjunction would
      // give 1.
      bool all = !args.empty();
      for (const Decimal& a : args) all = all && !a.IsZero();
      return Truth(all);
    }
    if (name == "AVERAGE" || name == "SUM") {
      Decimal sum;
      for (const Decimal& a : args) sum = Checked(Decimal::Add(sum, a));
      // The average of no numbers is 0; returning here also avoids dividing by a count of zero.
      if (name == "SUM" || args.empty()) return sum;
      return Checked(Decimal::Divide(sum, Decimal::FromInt64(static_cast<std::int64_t>(args.size()))));
    }
    if (name == "COUNT") return Decimal::FromInt64(static_cast<std::int64_t>(args.size()));
    if (name == "FALSE") return kZero;
    if (name == "TRUE") return kOne;
    // The third argument is needed just when the condition is zero: "IF(1,2)" is 2, "IF(0,2)" is
    // an error.
    if (name == "IF") return !Arg(args, 0).IsZero() ? Arg(args, 1) : Arg(args, 2);
    if (name == "INT") return Arg(args, 0).Truncate();
    if (name == "MAX" || name == "MIN") {
      // front() on an empty vector is undefined behavior, so the empty list is answered first.
      if (args.empty()) return kZero;
      Decimal best = args.front();
      for (const Decimal& a : args) {
        const int c = Decimal::Compare(a, best);
        if (name == "MAX" ? c > 0 : c < 0) best = a;
      }
      return best;
    }
    if (name == "MOD") {
      const Decimal& x = Arg(args, 0);
      const Decimal& y = Arg(args, 1);
      if (y.IsZero()) Fail(WordFieldExpression::kDivisionByZero);
      return Checked(Decimal::Remainder(x, y));
    }
    if (name == "NOT") return Truth(Arg(args, 0).IsZero());
    if (name == "OR") {
      bool any = false;
      for (const Decimal& a : args) any = any || !a.IsZero();
      return Truth(any);
    }
    if (name == "PRODUCT") {
      Decimal product = kOne;
      for (const Decimal& a : args) product = Checked(Decimal::Multiply(product, a));
      return product;
    }
    if (name == "ROUND") return Round(Arg(args, 0), Arg(args, 1));
    if (name == "SIGN") return Decimal::FromInt64(Arg(args, 0).Sign());
    Syntax(name);
  }

  Decimal Round(const Decimal& x, const Decimal& digits) {
    // Digits are cut to a whole number and clamped, so huge arguments neither overflow the cast
    // nor the negation below.
    std::int64_t n = digits.Truncate().ClampToInt64();
    if (n > std::numeric_limits<std::int32_t>::max()) n = std::numeric_limits<std::int32_t>::max();
    if (n < std::numeric_limits<std::int32_t>::min()) n = std::numeric_limits<std::int32_t>::min();
    if (n >= 0) return x.RoundAwayFromZero(n > Decimal::kMaxScale ? Decimal::kMaxScale : static_cast<int>(n));
    // Rounding to a power of ten this large is taken as 0. The test also bounds the loop below,
    // which relies on it when it dereferences each product unchecked.
    if (n < -Decimal::kMaxScale) return kZero;
    Decimal scale = kOne;
    for (std::int64_t i = 0; i < -n; ++i) scale = *Decimal::Multiply(scale, Decimal::FromInt64(10));
    // With x = 1234 and n = -2 the scale is 100: 12.34 rounds to 12 and is scaled back to 1200.
    const Decimal units = Checked(Decimal::Divide(x, scale)).RoundAwayFromZero(0);
    return Checked(Decimal::Multiply(units, scale));
  }

  // Not changed during the parse, because names and literals are held as views into it.
  std::u32string text_;
  std::size_t pos_ = 0;
  WordFieldContext& context_;
  int depth_;
  int decimal_places_ = 0;
  bool uses_grouping_ = false;
};

}  // namespace

WordFieldValue WordFieldExpression::Evaluate(std::string_view formula, WordFieldContext& context) {
  return Parser(field_text::ToCodePoints(formula), context, 0).Run();
}

std::optional<Decimal> WordFieldExpression::LeadingNumber(std::string_view text) {
  return LeadingNumberOf(field_text::ToCodePoints(text));
}

}  // namespace orv::viewer
