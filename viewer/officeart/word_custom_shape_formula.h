#pragma once
// The guide formulas of custom shapes (enhanced geometry, OfficeArt presets and binary Word drawings): formula text
// parsed into an expression tree and evaluated against a custom-shape engine; the lazily evaluated table of one
// shape's formulas; named references rewritten into numbered ones; OfficeArt guide records written as formula
// text. Nothing here throws: text without an expression, cycles and out-of-range references evaluate to 0.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::viewer {

class WordCustomShapeEngine;

class WordCustomShapeFormula {
 public:
  virtual ~WordCustomShapeFormula() = default;
  virtual double Evaluate(const WordCustomShapeEngine& engine) const = 0;

  class Constant;
  class Keyword;
  class Adjustment;
  class EquationReference;
  class Unary;
  class Binary;
  class Conditional;
  class Parser;

  // The keywords in the order the parser tries them (a keyword matches as a prefix of the text).
  static constexpr std::array<std::u16string_view, 13> Keywords = {
      u"pi",       u"left",     u"top",   u"right",  u"bottom",   u"xstretch",  u"ystretch",
      u"hasstroke", u"hasfill", u"width", u"height", u"logwidth", u"logheight"};
  // Parenthesis and function nesting beyond this has no expression: formula texts are outside input.
  static constexpr std::int32_t kMaxNesting = 256;
  // Expression trees deeper than this (long operator chains) have no expression, so that evaluating and freeing
  // one never runs the stack out.
  static constexpr std::int32_t kMaxTreeDepth = 1024;

  // The root of the whole formula, or none when the text has no expression or anything but white space follows it.
  static std::unique_ptr<WordCustomShapeFormula> Parse(std::u16string_view text);
  // Named equation references (?name) rewritten into numbered ones; a name not in the dictionary becomes 0.
  static std::u16string ResolveNames(std::u16string_view text,
                                     const std::unordered_map<std::u16string, std::int32_t>& indexOfName);
  static bool IsNameChar(char16_t c);
  // The formula text of one OfficeArt guide record: opcode in the low 8 bits of the flags word, bits 13, 14 and 15
  // mark parameters 1, 2 and 3 as calculated. An unknown opcode gives the empty text.
  static std::u16string OfficeArtEquation(std::int32_t flags, std::int32_t p1, std::int32_t p2, std::int32_t p3);

  // How many nodes lie on the longest way from this node down (1 for a leaf).
  std::int32_t Depth() const { return depth_; }

 protected:
  std::int32_t depth_ = 1;
};

class WordCustomShapeFormula::Constant final : public WordCustomShapeFormula {
 public:
  explicit Constant(double value) : value_(value) {}
  double Evaluate(const WordCustomShapeEngine&) const override { return value_; }

 private:
  double value_;
};

class WordCustomShapeFormula::Keyword final : public WordCustomShapeFormula {
 public:
  // index into Keywords.
  explicit Keyword(std::int32_t index) : index_(index) {}
  double Evaluate(const WordCustomShapeEngine& engine) const override;
  std::u16string_view Name() const { return Keywords[static_cast<std::size_t>(index_)]; }

 private:
  std::int32_t index_;
};

class WordCustomShapeFormula::Adjustment final : public WordCustomShapeFormula {
 public:
  explicit Adjustment(std::int32_t index) : index_(index) {}
  double Evaluate(const WordCustomShapeEngine& engine) const override;

 private:
  std::int32_t index_;
};

class WordCustomShapeFormula::EquationReference final : public WordCustomShapeFormula {
 public:
  explicit EquationReference(std::int32_t index) : index_(index) {}
  double Evaluate(const WordCustomShapeEngine& engine) const override;

 private:
  std::int32_t index_;
};

class WordCustomShapeFormula::Unary final : public WordCustomShapeFormula {
 public:
  // "abs", "sqrt", "sin", "cos", "tan", "atan"; any other name negates.
  Unary(std::u16string_view name, std::unique_ptr<WordCustomShapeFormula> operand);
  double Evaluate(const WordCustomShapeEngine& engine) const override;

 private:
  enum class Function : std::uint8_t { Abs, Sqrt, Sin, Cos, Tan, Atan, Negate };
  Function function_;
  std::unique_ptr<WordCustomShapeFormula> operand_;
};

class WordCustomShapeFormula::Binary final : public WordCustomShapeFormula {
 public:
  // '+', '-', '*', '/', 'm' (minimum), 'M' (maximum), 'a' (atan2, the left operand is y).
  Binary(char16_t op, std::unique_ptr<WordCustomShapeFormula> left, std::unique_ptr<WordCustomShapeFormula> right);
  double Evaluate(const WordCustomShapeEngine& engine) const override;

 private:
  char16_t op_;
  std::unique_ptr<WordCustomShapeFormula> left_;
  std::unique_ptr<WordCustomShapeFormula> right_;
};

class WordCustomShapeFormula::Conditional final : public WordCustomShapeFormula {
 public:
  Conditional(std::unique_ptr<WordCustomShapeFormula> condition, std::unique_ptr<WordCustomShapeFormula> then,
              std::unique_ptr<WordCustomShapeFormula> otherwise);
  // The then-branch when the condition is above 0, else (NaN included) the else-branch; only one is evaluated.
  double Evaluate(const WordCustomShapeEngine& engine) const override;

 private:
  std::unique_ptr<WordCustomShapeFormula> condition_;
  std::unique_ptr<WordCustomShapeFormula> then_;
  std::unique_ptr<WordCustomShapeFormula> otherwise_;
};

// The recursive-descent parser of one formula text. Every alternative that fails restores the position.
class WordCustomShapeFormula::Parser {
 public:
  using Node = std::unique_ptr<WordCustomShapeFormula>;

  explicit Parser(std::u16string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= static_cast<std::int32_t>(text_.size()); }
  void SkipSpace();
  bool Take(char16_t c);
  bool TakeWord(std::u16string_view word);
  Node Additive();
  Node Multiplicative();
  Node UnaryExpression();
  Node Basic();
  Node Number();
  // The value of the ASCII digits at the start of the text (0 without any), capped at 2147483647.
  static std::int32_t LeadingInteger(std::u16string_view text);

  std::int32_t Position() const { return position_; }

 private:
  std::u16string_view text_;
  std::int32_t position_ = 0;
  std::int32_t nesting_ = 0;
  bool too_deep_ = false;  // once set, every alternative fails
};

// The formula table of one shape, evaluated against its engine. Each formula is parsed on first use and evaluated
// once; the value is cached for the table's life.
class WordCustomShapeEquations {
 public:
  // A chain of references deeper than this gives 0 (not cached), so that a chain of guides cannot overflow the
  // stack; together with the tree depths of the formulas on the chain.
  static constexpr std::int32_t kMaxReferenceDepth = 1024;
  static constexpr std::int32_t kMaxEvaluationDepth = 8192;

  // Installs ValueOf as the engine's equation source; the table must outlive the engine's use of it.
  WordCustomShapeEquations(std::vector<std::u16string> formulas, WordCustomShapeEngine& engine);
  WordCustomShapeEquations(const WordCustomShapeEquations&) = delete;
  WordCustomShapeEquations& operator=(const WordCustomShapeEquations&) = delete;

  // The engine owns the table it gets here.
  static void Install(WordCustomShapeEngine& engine, std::vector<std::u16string> formulas);

  // 0 for an index out of range, a text without expression, a cycle or a NaN or infinite value.
  double ValueOf(std::int32_t index);

 private:
  struct Entry {
    std::unique_ptr<WordCustomShapeFormula> node;
    double value = 0;
    bool parsed = false;
    bool evaluated = false;
    bool in_progress = false;
  };
  std::vector<std::u16string> formulas_;
  std::vector<Entry> entries_;
  WordCustomShapeEngine* engine_;
  std::int32_t reference_depth_ = 0;
  std::int32_t evaluation_depth_ = 0;
};

}  // namespace orv::viewer
