/*
 * Turns the text of shape equations into expression trees and evaluates them against an engine.
 * Parser is a recursive descent over + - * /, a leading minus, functions and parentheses, and
 * Parse() returns a tree only if the whole text was used. A tree reads keywords, adjustments and
 * other equations through the engine given to Evaluate(), so WordCustomShapeEquations hooks
 * ValueOf() into that engine and parses and computes an entry on its first request. ResolveNames()
 * and OfficeArtEquation() produce text for this grammar, where ?n is equation n and $n is
 * adjustment n.
 */
#include "viewer/officeart/word_custom_shape_formula.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "viewer/officeart/word_custom_shape_engine.h"

namespace orv::viewer {
namespace {

using Node = WordCustomShapeFormula::Parser::Node;

bool IsSpace(char16_t c) { return u_isUWhiteSpace(c); }
bool IsDigit(char16_t c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::int32_t DepthOf(std::initializer_list<const WordCustomShapeFormula*> children) {
  std::int32_t depth = 0;
  for (const auto* child : children) depth = std::max(depth, child->Depth());
  return depth + 1;
}

void AppendDecimal(std::u16string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// The value of a decimal number too large or too small for a double: an infinity or 0, by its magnitude.
double OutOfRange(std::string_view number) {
  // from_chars reports overflow and underflow with the same error, so the power of ten decides.
  // 1E400 has lead 0, and 0 + 400 > 0 gives an infinity; 0.001E-400 has lead -3, and -403 gives 0.
  const std::size_t e = number.find('E');
  const std::string_view mantissa = number.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view rest = number.substr(e + 1);
    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    for (const char c : rest) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first non-zero digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return 0;
  const std::int64_t lead = first < point ? static_cast<std::int64_t>(point - first) - 1
                                          : -static_cast<std::int64_t>(first - point);
  return lead + exponent > 0 ? HUGE_VAL : 0.0;
}

}  // namespace

double WordCustomShapeFormula::Keyword::Evaluate(const WordCustomShapeEngine& engine) const {
  return engine.KeywordAt(index_);
}

double WordCustomShapeFormula::Adjustment::Evaluate(const WordCustomShapeEngine& engine) const {
  return engine.AdjustValue(index_);
}

double WordCustomShapeFormula::EquationReference::Evaluate(const WordCustomShapeEngine& engine) const {
  return engine.Equation(index_);
}

WordCustomShapeFormula::Unary::Unary(std::u16string_view name, std::unique_ptr<WordCustomShapeFormula> operand)
    : operand_(std::move(operand)) {
  if (name == u"abs") function_ = Function::Abs;
  else if (name == u"sqrt") function_ = Function::Sqrt;
  else if (name == u"sin") function_ = Function::Sin;
  else if (name == u"cos") function_ = Function::Cos;
  else if (name == u"tan") function_ = Function::Tan;
  else if (name == u"atan") function_ = Function::Atan;
  else function_ = Function::Negate;
  depth_ = DepthOf({operand_.get()});
}

double WordCustomShapeFormula::Unary::Evaluate(const WordCustomShapeEngine& engine) const {
  const double v = operand_->Evaluate(engine);
  switch (function_) {
    case Function::Abs: return std::fabs(v);
    case Function::Sqrt: return std::sqrt(v);
    case Function::Sin: return std::sin(v);
    case Function::Cos: return std::cos(v);
    case Function::Tan: return std::tan(v);
    case Function::Atan: return std::atan(v);
    case Function::Negate: break;
  }
  return -v;
}

WordCustomShapeFormula::Binary::Binary(char16_t op, std::unique_ptr<WordCustomShapeFormula> left,
                                       std::unique_ptr<WordCustomShapeFormula> right)
    : op_(op), left_(std::move(left)), right_(std::move(right)) {
  depth_ = DepthOf({left_.get(), right_.get()});
}

// Division by zero and NaN are not caught here; ValueOf() turns a final result that is not finite
// into 0. With a NaN on either side, m and M return the left operand, unlike std::fmin and
// std::fmax, which prefer the number.
double WordCustomShapeFormula::Binary::Evaluate(const WordCustomShapeEngine& engine) const {
  const double l = left_->Evaluate(engine);
  const double r = right_->Evaluate(engine);
  switch (op_) {
    case u'+': return l + r;
    case u'-': return l - r;
    case u'*': return l * r;
    case u'/': return l / r;
    case u'm': return l > r ? r : l;
    case u'M': return r > l ? r : l;
    case u'a': return std::atan2(l, r);
    default: return 0;
  }
}

WordCustomShapeFormula::Conditional::Conditional(std::unique_ptr<WordCustomShapeFormula> condition,
                                                 std::unique_ptr<WordCustomShapeFormula> then,
                                                 std::unique_ptr<WordCustomShapeFormula> otherwise)
    : condition_(std::move(condition)), then_(std::move(then)), otherwise_(std::move(otherwise)) {
  depth_ = DepthOf({condition_.get(), then_.get(), otherwise_.get()});
}

// Zero, a negative value and NaN all choose the last part. The part not chosen is not evaluated,
// so this call does not compute equations that it refers to.
double WordCustomShapeFormula::Conditional::Evaluate(const WordCustomShapeEngine& engine) const {
  return condition_->Evaluate(engine) > 0 ? then_->Evaluate(engine) : otherwise_->Evaluate(engine);
}

// Parser.

void WordCustomShapeFormula::Parser::SkipSpace() {
  while (!AtEnd() && IsSpace(text_[static_cast<std::size_t>(position_)])) ++position_;
}

bool WordCustomShapeFormula::Parser::Take(char16_t c) {
  SkipSpace();
  if (AtEnd() || text_[static_cast<std::size_t>(position_)] != c) return false;
  ++position_;
  return true;
}

// Matches a prefix with no word boundary, so "atan" also matches the start of "atan2(". Take(u'(')
// then fails on the 2, and Basic() goes on until it tries atan2.
bool WordCustomShapeFormula::Parser::TakeWord(std::u16string_view word) {
  SkipSpace();
  if (text_.substr(static_cast<std::size_t>(position_)).substr(0, word.size()) != word) return false;
  position_ += static_cast<std::int32_t>(word.size());
  return true;
}

// The loop groups from the left: 10-4-3 becomes (10-4)-3 = 3. An operator without a right operand
// is given back by restoring position_, and the unread text then makes the caller fail, in the end
// Parse().
Node WordCustomShapeFormula::Parser::Additive() {
  Node left = Multiplicative();
  if (!left) return nullptr;
  for (;;) {
    const std::int32_t start = position_;
    char16_t op = 0;
    if (Take(u'+')) op = u'+';
    else if (Take(u'-')) op = u'-';
    if (op == 0) return left;
    Node right = Multiplicative();
    if (!right) {
      position_ = start;
      return left;
    }
    left = std::make_unique<Binary>(op, std::move(left), std::move(right));
    // A chain such as 1+1+1 grows the tree by one level per operator without deeper recursion in
    // the parser, so the nesting count does not see it. Evaluate() does recurse that deep, hence
    // this limit.
    if (left->Depth() > kMaxTreeDepth) too_deep_ = true;
    if (too_deep_) return nullptr;
  }
}

Node WordCustomShapeFormula::Parser::Multiplicative() {
  Node left = UnaryExpression();
  if (!left) return nullptr;
  for (;;) {
    const std::int32_t start = position_;
    char16_t op = 0;
    if (Take(u'*')) op = u'*';
    else if (Take(u'/')) op = u'/';
    if (op == 0) return left;
    Node right = UnaryExpression();
    if (!right) {
      position_ = start;
      return left;
    }
    left = std::make_unique<Binary>(op, std::move(left), std::move(right));
    if (left->Depth() > kMaxTreeDepth) too_deep_ = true;
    if (too_deep_) return nullptr;
  }
}

// Takes at most one minus sign, directly before a basic term: 2*-3 and 4--3 parse, --3 does not.
// The minus binds tighter than the operators, so -3*-3 is 9.
Node WordCustomShapeFormula::Parser::UnaryExpression() {
  const std::int32_t start = position_;
  if (Take(u'-')) {
    if (Node operand = Basic()) return std::make_unique<Unary>(u"-", std::move(operand));
    position_ = start;
    return nullptr;
  }
  return Basic();
}

// Tries the alternatives in a fixed order, going back to start after a failed one. too_deep_ stays
// set once it is set, so the whole parse gives up instead of trying other readings.
Node WordCustomShapeFormula::Parser::Basic() {
  if (too_deep_) return nullptr;
  const std::int32_t start = position_;
  if (Node number = Number()) return number;
  position_ = start;
  SkipSpace();
  const std::u16string_view rest = text_.substr(static_cast<std::size_t>(position_));
  // The first entry that the text starts with wins, so a keyword that is a prefix of a later one
  // would hide it. The node stores the position in Keywords, which KeywordAt() receives.
  for (std::size_t i = 0; i < Keywords.size(); ++i) {
    if (rest.starts_with(Keywords[i])) {
      position_ += static_cast<std::int32_t>(Keywords[i].size());
      return std::make_unique<WordCustomShapeFormula::Keyword>(static_cast<std::int32_t>(i));
    }
  }
  // n counts the sign too, so n > 1 means that something follows it. ?12 gives index 12, while ?ab
  // gives 0 because LeadingInteger() finds no digit.
  if (!rest.empty() && (rest[0] == u'?' || rest[0] == u'$')) {
    std::size_t n = 1;
    const bool reference = rest[0] == u'?';
    while (n < rest.size() && (reference ? IsNameChar(rest[n]) : IsAsciiDigit(rest[n]))) ++n;
    if (n > 1) {
      position_ += static_cast<std::int32_t>(n);
      const std::int32_t index = LeadingInteger(rest.substr(1, n - 1));
      if (reference) return std::make_unique<EquationReference>(index);
      return std::make_unique<Adjustment>(index);
    }
    position_ = start;
    return nullptr;
  }

  // The parenthesised forms nest: count them.
  struct Level {
    // The destructor undoes the count on each way out of Basic(). Numbers, keywords and references
    // have returned before this point, so the count is the number of open functions and
    // parentheses, which bounds the parser's recursion.
    Parser& parser;
    explicit Level(Parser& p) : parser(p) {
      if (++parser.nesting_ > kMaxNesting) parser.too_deep_ = true;
    }
    ~Level() { --parser.nesting_; }
  } level(*this);
  if (too_deep_) return nullptr;

  static constexpr std::u16string_view kUnary[] = {u"abs", u"sqrt", u"sin", u"cos", u"tan", u"atan"};
  for (const std::u16string_view name : kUnary) {
    position_ = start;
    if (TakeWord(name) && Take(u'(')) {
      Node operand = Additive();
      if (operand && Take(u')')) return std::make_unique<Unary>(name, std::move(operand));
      if (too_deep_) return nullptr;
    }
  }
  static constexpr std::pair<std::u16string_view, char16_t> kBinary[] = {{u"min", u'm'}, {u"max", u'M'},
                                                                         {u"atan2", u'a'}};
  for (const auto& [name, op] : kBinary) {
    position_ = start;
    if (TakeWord(name) && Take(u'(')) {
      Node left = Additive();
      if (left && Take(u',')) {
        Node right = Additive();
        if (right && Take(u')')) {
          Node node = std::make_unique<Binary>(op, std::move(left), std::move(right));
          if (node->Depth() > kMaxTreeDepth) too_deep_ = true;
          return too_deep_ ? nullptr : std::move(node);
        }
      }
      if (too_deep_) return nullptr;
    }
  }
  position_ = start;
  if (TakeWord(u"if") && Take(u'(')) {
    Node condition = Additive();
    if (condition && Take(u',')) {
      Node then = Additive();
      if (then && Take(u',')) {
        Node otherwise = Additive();
        if (otherwise && Take(u')')) {
          Node node = std::make_unique<Conditional>(std::move(condition), std::move(then), std::move(otherwise));
          if (node->Depth() > kMaxTreeDepth) too_deep_ = true;
          return too_deep_ ? nullptr : std::move(node);
        }
      }
    }
    if (too_deep_) return nullptr;
  }
  position_ = start;
  if (Take(u'(')) {
    Node inner = Additive();
    if (inner && Take(u')')) return inner;
  }
  position_ = start;
  return nullptr;
}

// Accepts 5, 5., .5 and 2E-3, but not a lone point. The exponent needs a capital E and at least
// one digit; of 2E just the 2 is taken and the E stays unread.
Node WordCustomShapeFormula::Parser::Number() {
  SkipSpace();
  const std::size_t begin = static_cast<std::size_t>(position_);
  std::size_t i = begin;
  std::size_t digits = 0;
  while (i < text_.size() && IsDigit(text_[i])) ++i, ++digits;
  if (i < text_.size() && text_[i] == u'.') {
    std::size_t j = i + 1;
    std::size_t fraction = 0;
    while (j < text_.size() && IsDigit(text_[j])) ++j, ++fraction;
    if (digits + fraction > 0) {
      digits += fraction;
      i = j;
    }
  }
  if (digits == 0) return nullptr;
  if (i < text_.size() && text_[i] == u'E') {
    std::size_t j = i + 1;
    if (j < text_.size() && (text_[j] == u'+' || text_[j] == u'-')) ++j;
    const std::size_t exponent_start = j;
    while (j < text_.size() && IsDigit(text_[j])) ++j;
    if (j > exponent_start) i = j;
  }
  position_ = static_cast<std::int32_t>(i);
  // Only ASCII text converts; other decimal digits give 0.
  std::string ascii;
  ascii.reserve(i - begin);
  for (std::size_t k = begin; k < i; ++k) {
    if (text_[k] > 0x7F) return std::make_unique<Constant>(0);
    ascii.push_back(static_cast<char>(text_[k]));
  }
  double value = 0;
  const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // from_chars leaves value unchanged on this error, so the infinity or 0 is worked out from the
  // text. An infinity can still be useful inside a formula: min(1E400,5) is 5.
  if (result.ec == std::errc::result_out_of_range) value = OutOfRange(ascii);
  else if (result.ec != std::errc{} || result.ptr != ascii.data() + ascii.size()) value = 0;
  return std::make_unique<Constant>(value);
}

// Stops at the first character that is not an ASCII digit: 12ab gives 12. Large numbers are held
// at 2147483647, so they cannot wrap round to a small or negative index.
std::int32_t WordCustomShapeFormula::Parser::LeadingInteger(std::u16string_view text) {
  std::int64_t value = 0;
  for (const char16_t c : text) {
    if (!IsAsciiDigit(c)) break;
    value = std::min<std::int64_t>(value * 10 + (c - u'0'), 2147483647);
  }
  return static_cast<std::int32_t>(value);
}

// Static entry points.

std::unique_ptr<WordCustomShapeFormula> WordCustomShapeFormula::Parse(std::u16string_view text) {
  // Text left over, as in "1 2" or "3+", makes the whole formula null, and ValueOf() then gives 0
  // for that equation.
  Parser parser(text);
  Node root = parser.Additive();
  if (!root) return nullptr;
  parser.SkipSpace();
  if (!parser.AtEnd()) return nullptr;
  return root;
}

bool WordCustomShapeFormula::IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || IsAsciiDigit(c);
}

// With f1 mapped to 4, "?f1 *2" becomes "?4 *2". A name made of digits is looked up as well, and
// an unknown name becomes ?0.
std::u16string WordCustomShapeFormula::ResolveNames(
    std::u16string_view text, const std::unordered_map<std::u16string, std::int32_t>& indexOfName) {
  if (text.find(u'?') == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i++];
    out.push_back(c);
    if (c != u'?') continue;
    std::size_t end = i;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end == i) continue;
    const auto found = indexOfName.find(std::u16string(text.substr(i, end - i)));
    AppendDecimal(out, found == indexOfName.end() ? 0 : found->second);
    i = end;
  }
  return out;
}

// The low byte of flags picks the operation; bits 0x2000, 0x4000 and 0x8000 tell whether p1, p2
// and p3 are calculated or plain numbers. An operation not listed gives empty text, which Parse()
// rejects.
std::u16string WordCustomShapeFormula::OfficeArtEquation(std::int32_t flags, std::int32_t p1, std::int32_t p2,
                                                         std::int32_t p3) {
  const std::int32_t opcode = flags & 0xFF;
  const bool calculated[3] = {(flags & 0x2000) != 0, (flags & 0x4000) != 0, (flags & 0x8000) != 0};
  const std::int32_t values[3] = {p1, p2, p3};
  // Writes one parameter. A calculated 0x403 becomes "?3 ", 321 becomes "top" and 329 becomes "$2
  // "; the space ends the digits whatever is joined on. A calculated value outside these ranges
  // writes nothing.
  const auto P = [&](std::int32_t n) {
    std::u16string text;
    const std::int32_t v = values[n];
    if (!calculated[n]) {
      AppendDecimal(text, v);
    } else if (v & 0x400) {
      text += u'?';
      AppendDecimal(text, v & 0xFF);
      text += u' ';
    } else if (v >= 320 && v <= 323) {
      static constexpr std::u16string_view kEdges[] = {u"left", u"top", u"right", u"bottom"};
      text += kEdges[v - 320];
    } else if (v >= 327 && v <= 336) {
      text += u'$';
      AppendDecimal(text, v - 327);
      text += u' ';
    }
    return text;
  };
  // A plain 0 adds nothing to a sum and is left out: 5, 0, 3 gives 5-3. A calculated parameter is
  // kept, since its value is not known yet.
  const auto written = [&](std::int32_t n) { return calculated[n] || values[n] != 0; };
  std::u16string s;
  switch (opcode) {
    case 0:
    case 14:
      if (written(0)) s += P(0);
      if (written(0) && written(1)) s += u'+';
      if (written(1)) s += P(1);
      if (written(2)) {
        // "-" then a negative plain value would open with two minus signs, which the grammar rejects.
        if (!written(0) && !written(1)) s += u'0';
        s += u'-';
        s += P(2);
      }
      break;
    case 1:
      // Writes p1*p2/p3 without a plain factor 1 and without a plain divisor 0 or 1, so 5, 1, 0
      // gives just 5 and no division by zero.
      s += P(0);
      if (calculated[1] || p2 != 1) {
        s += u'*';
        s += P(1);
      }
      if (calculated[2] || (p3 != 0 && p3 != 1)) {
        s += u'/';
        s += P(2);
      }
      break;
    case 2: s += u'(' + P(0) + u'+' + P(1) + u")/2"; break;
    case 3: s += u"abs(" + P(0) + u')'; break;
    case 4: s += u"min(" + P(0) + u',' + P(1) + u')'; break;
    case 5: s += u"max(" + P(0) + u',' + P(1) + u')'; break;
    case 6: s += u"if(" + P(0) + u',' + P(1) + u',' + P(2) + u')'; break;
    case 7: s += u"sqrt(" + P(0) + u'*' + P(0) + u'+' + P(1) + u'*' + P(1) + u'+' + P(2) + u'*' + P(2) + u')'; break;
    case 8: s += u"atan2(" + P(1) + u',' + P(0) + u")/(pi/180)"; break;
    case 9: s += P(0) + u"*sin(" + P(1) + u"*(pi/180))"; break;
    case 10: s += P(0) + u"*cos(" + P(1) + u"*(pi/180))"; break;
    case 11: s += P(0) + u"*cos(atan2(" + P(2) + u',' + P(1) + u"))"; break;
    case 12: s += P(0) + u"*sin(atan2(" + P(2) + u',' + P(1) + u"))"; break;
    case 13: s += u"sqrt(" + P(0) + u')'; break;
    case 15: s += P(2) + u"*sqrt(1-(" + P(0) + u'/' + P(1) + u")*(" + P(0) + u'/' + P(1) + u"))"; break;
    case 16: s += P(0) + u"*tan(" + P(1) + u')'; break;
    case 128: s += u"sqrt(" + P(2) + u'*' + P(2) + u'-' + P(0) + u'*' + P(0) + u')'; break;
    case 129:
      // Cases 129 and 130 give the x and y of the point (p1, p2) turned by p3 degrees about
      // (10800, 10800). For (21600, 10800) and 90 they give 10800 and -10800 + 10800 = 0: from the
      // right edge to the top.
      s += u"(cos(" + P(2) + u"*(pi/180))*(" + P(0) + u"-10800)+sin(" + P(2) + u"*(pi/180))*(" + P(1) +
           u"-10800))+10800";
      break;
    case 130:
      s += u"-(sin(" + P(2) + u"*(pi/180))*(" + P(0) + u"-10800)-cos(" + P(2) + u"*(pi/180))*(" + P(1) +
           u"-10800))+10800";
      break;
    default: break;
  }
  return s;
}

// Equation table.

WordCustomShapeEquations::WordCustomShapeEquations(std::vector<std::u16string> formulas,
                                                   WordCustomShapeEngine& engine)
    : formulas_(std::move(formulas)), entries_(formulas_.size()), engine_(&engine) {
  // The lambda keeps the address of this object, so the table must stay in place and live as long
  // as the engine can call it. Install() ensures that by making the engine its owner.
  engine.EquationSource = [this](std::int32_t index) { return ValueOf(index); };
}

void WordCustomShapeEquations::Install(WordCustomShapeEngine& engine, std::vector<std::u16string> formulas) {
  engine.Own(std::make_unique<WordCustomShapeEquations>(std::move(formulas), engine));
}

double WordCustomShapeEquations::ValueOf(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return 0;
  Entry& e = entries_[static_cast<std::size_t>(index)];
  if (!e.parsed) {
    e.node = WordCustomShapeFormula::Parse(formulas_[static_cast<std::size_t>(index)]);
    e.parsed = true;
  }
  if (!e.node) return 0;
  // A finished value is kept, so a later change to the engine's adjustments does not reach an
  // equation that has already been computed.
  if (e.evaluated) return e.value;
  // A cycle ends here with 0. With "?1 +1" and "?0 +1", asking for equation 0 runs equation 1,
  // which reads 0 back and becomes 1, so equation 0 becomes 2.
  if (e.in_progress) return 0;
  const std::int32_t depth = e.node->Depth();
  // Bounds the call stack in two ways: by the number of equations open at once and by the sum of
  // their tree depths. This 0 is not stored, so a later request from a shallower place can still
  // compute the entry.
  if (reference_depth_ >= kMaxReferenceDepth || evaluation_depth_ + depth > kMaxEvaluationDepth) return 0;
  e.in_progress = true;
  ++reference_depth_;
  evaluation_depth_ += depth;
  double value = e.node->Evaluate(*engine_);
  --reference_depth_;
  evaluation_depth_ -= depth;
  e.in_progress = false;
  if (!std::isfinite(value)) value = 0;
  e.value = value;
  e.evaluated = true;
  return value;
}

}  // namespace orv::viewer
