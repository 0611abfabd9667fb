/*
 * Checks formula texts from parsing to value: the two Eval helpers turn a text into a tree and
 * evaluate it against an engine, giving none when there is no tree. Further tests check the
 * rewriting of names and the texts written for OfficeArt records, which are fed back through the
 * parser. The table tests work the other way round: building a table connects it to an engine, and
 * formulas then reach one another through that engine. Their expected values depend on the order
 * in which entries are asked for, since results are cached.
 */
#include "viewer/officeart/word_custom_shape_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "base/utf.h"
#include "viewer/officeart/word_custom_shape_engine.h"

namespace orv::viewer {
namespace {

// The value of a text, or none when it has no expression.
std::optional<double> Eval(std::u16string_view text, const WordCustomShapeEngine& engine) {
  const auto node = WordCustomShapeFormula::Parse(text);
  if (!node) return std::nullopt;
  return node->Evaluate(engine);
}

// The adjust values 7 and 11 explain the cases $0+$1 = 18 and $9 = 0, an index past the end. With
// the path size set to 0, width evaluates to 21600, so width*2 is 43200.
std::optional<double> Eval(std::u16string_view text) {
  WordCustomShapeEngine engine;
  engine.AdjustValues = {7, 11};
  engine.SetPathSize(0);
  return Eval(text, engine);
}

TEST(WordCustomShapeFormulaTest, GrammarTable) {
  const double pi = std::numbers::pi;
  const struct {
    std::u16string_view text;
    std::optional<double> value;
  } cases[] = {
      {u"", std::nullopt},
      {u"   ", std::nullopt},
      {u"  2 + 3  ", 5},
      {u"2+", std::nullopt},
      {u"2 3", std::nullopt},
      {u"-3*2", -6},
      {u"--3", std::nullopt},
      {u"-(-3)", 3},
      {u"1+-2", -1},
      {u"2-3-4", -5},
      {u"8/2/2", 2},
      {u"1E3", 1000},
      {u"1E+2", 100},
      {u"1e3", std::nullopt},
      {u"1E", std::nullopt},
      {u".5", 0.5},
      {u"5.", 5},
      {u".", std::nullopt},
      {u"pi", pi},
      {u"pix", std::nullopt},
      {u"PI", std::nullopt},
      {u"atan2(1,0)", pi / 2},
      {u"atan(1)", pi / 4},
      {u"sin (0)", 0},
      {u"abs(-2)", 2},
      {u"sqrt(16)", 4},
      {u"cos(0)", 1},
      {u"min(3,2)", 2},
      {u"max(2,3)", 3},
      {u"if(0,1,2)", 2},
      {u"if(0.5,1,2)", 1},
      {u"if(-1,1,2)", 2},
      {u"$0+$1", 18},
      {u"$9", 0},
      {u"$", std::nullopt},
      {u"?", std::nullopt},
      {u"width*2", 43200},
      {u"logwidth", 0},
      {u"(1+2)*3", 9},
      {u"((2)", std::nullopt},
      {u"\u00a02\u2003+\u30003", 5},   // Unicode white space
      {u"\u0663", 0},                  // an Arabic-Indic digit is a number but does not convert
      {u"1E999", HUGE_VAL},
      {u"1E-999", 0},
  };
  for (const auto& c : cases) {
    const auto value = Eval(c.text);
    SCOPED_TRACE(base::Utf16ToUtf8(c.text));
    // A mismatch ends the test here, so the dereferences below are reached only when both sides
    // hold a value.
    ASSERT_EQ(value.has_value(), c.value.has_value());
    // Infinities need exact comparison: their difference is NaN, which would fail a nearness
    // check.
    if (c.value && std::isinf(*c.value)) {
      EXPECT_EQ(*value, *c.value);
    } else if (c.value) {
      // The tolerance is relative above 1 and absolute below it: 43200 may be off by 4.32e-8, 0.5
      // by 1e-12.
      EXPECT_NEAR(*value, *c.value, 1e-12 * std::max(1.0, std::fabs(*c.value)));
    }
  }
  // Division by zero is an infinity inside a formula; NaN propagates.
  EXPECT_TRUE(std::isinf(*Eval(u"1/0")));
  EXPECT_TRUE(std::isnan(*Eval(u"sqrt(-1)+1")));
}

// Comparisons with NaN are false, so the left operand stays in both functions. Swapping the
// operands therefore changes the result, as the last check shows.
TEST(WordCustomShapeFormulaTest, MinMaxKeepTheLeftValueAgainstNaN) {
  EXPECT_EQ(*Eval(u"min(1,sqrt(-1))"), 1);
  EXPECT_EQ(*Eval(u"max(1,sqrt(-1))"), 1);
  EXPECT_TRUE(std::isnan(*Eval(u"max(sqrt(-1),1)")));
}

TEST(WordCustomShapeFormulaTest, DeepTextsHaveNoExpressionAndDoNotOverflow) {
  const auto nested = [](int depth) {
    return std::u16string(static_cast<std::size_t>(depth), u'(') + u"1" +
           std::u16string(static_cast<std::size_t>(depth), u')');
  };
  // Exactly 256 levels still parse and 257 do not, which pins the limit on both sides.
  EXPECT_EQ(Eval(nested(WordCustomShapeFormula::kMaxNesting)), 1);
  EXPECT_EQ(Eval(nested(WordCustomShapeFormula::kMaxNesting + 1)), std::nullopt);
  EXPECT_EQ(Eval(nested(100000)), std::nullopt);
  std::u16string calls;
  for (int i = 0; i < 100000; ++i) calls += u"abs(";
  EXPECT_EQ(Eval(calls + u"1"), std::nullopt);
  std::u16string chain = u"1";
  // Operators group to the left, so each +1 puts one more node on top of the tree; 100000 of them
  // pass kMaxTreeDepth although no parenthesis is nested.
  for (int i = 0; i < 100000; ++i) chain += u"+1";
  EXPECT_EQ(Eval(chain), std::nullopt);
  chain = u"1";
  // 1000 operators over the first constant make a tree 1001 deep, just within the limit of 1024,
  // and the sum is 1001 as well.
  for (int i = 0; i < 1000; ++i) chain += u"+1";
  EXPECT_EQ(Eval(chain), 1001);
}

TEST(WordCustomShapeFormulaTest, ResolveNames) {
  const std::unordered_map<std::u16string, std::int32_t> names = {{u"f1", 3}};
  // f1 is found and becomes 3, x is not and becomes 0. The next two checks show that a question
  // mark without a name directly behind it stays as it is.
  EXPECT_EQ(WordCustomShapeFormula::ResolveNames(u"?f1+?x", names), u"?3+?0");
  EXPECT_EQ(WordCustomShapeFormula::ResolveNames(u"1+?", names), u"1+?");
  EXPECT_EQ(WordCustomShapeFormula::ResolveNames(u"? f1", names), u"? f1");
  EXPECT_EQ(WordCustomShapeFormula::ResolveNames(u"width", names), u"width");
}

// In the second case 0x4000 is opcode 0 with bit 14 set, so parameter 2 is calculated: 1030 - 1024
// gives ?6. The zero third parameter is left out, while -5 keeps its own sign after the minus.
TEST(WordCustomShapeFormulaTest, OfficeArtEquationTexts) {
  const struct {
    std::int32_t flags, p1, p2, p3;
    std::u16string_view text;
  } cases[] = {
      {0x0000, 0, 0, 0, u""},
      {0x4000, 5, 1030, 0, u"5+?6 "},
      {0x2001, 1024, 2, 3, u"?0 *2/3"},
      {0x0011, 1, 2, 3, u""},
      {0x2000, 327, 0, 0, u"$0 "},
      {0x6000, 321, 1024, 0, u"top+?0 "},
      {0xA000, 323, 0, 1024, u"bottom-?0 "},
      {0x0000, 0, 0, -5, u"0--5"},
      {0x0001, 4, 1, 1, u"4"},
      {0x2003, 400, 0, 0, u"abs()"},  // a calculated parameter of another kind writes nothing
      {0x0008, 1, 2, 0, u"atan2(2,1)/(pi/180)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Utf16ToUtf8(WordCustomShapeFormula::OfficeArtEquation(c.flags, c.p1, c.p2, c.p3)),
              base::Utf16ToUtf8(c.text));
  }
  // The sum of a plain negative third parameter alone evaluates to p1 + p2 - p3.
  EXPECT_EQ(Eval(WordCustomShapeFormula::OfficeArtEquation(0, 0, 0, -5)), 5);
  EXPECT_EQ(Eval(WordCustomShapeFormula::OfficeArtEquation(0, 0, 0, 5)), -5);
  // The result agrees with 0 + (-3) - (-5) = 2.
  EXPECT_EQ(Eval(WordCustomShapeFormula::OfficeArtEquation(14, 0, -3, -5)), 2);
  // Every opcode that writes text writes a formula the parser takes when its parameters are plain.
  for (const std::int32_t opcode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 128, 129, 130}) {
    EXPECT_TRUE(WordCustomShapeFormula::Parse(WordCustomShapeFormula::OfficeArtEquation(opcode, 3, 4, 5)))
        << opcode;
  }
  // 2 is 2 times the sine of 90 degrees; taken as radians, the angle would give about 1.79.
  EXPECT_NEAR(*Eval(WordCustomShapeFormula::OfficeArtEquation(9, 2, 90, 0)), 2, 1e-12);
  EXPECT_NEAR(*Eval(WordCustomShapeFormula::OfficeArtEquation(129, 21600, 10800, 90)), 10800, 1e-9);
}

TEST(WordCustomShapeEquationsTest, CachesValuesAndBreaksCycles) {
  WordCustomShapeEngine engine;
  WordCustomShapeEquations table({u"?1 +1", u"?0 *2", u"nonsense", u"1/0", u"?7", u"?-1"}, engine);
  // Evaluating entry 0 asks for entry 1, which asks for entry 0 again. That inner request gives 0,
  // so entry 1 becomes 0*2 = 0 and entry 0 becomes 0+1 = 1.
  EXPECT_EQ(table.ValueOf(0), 1);
  // This is the value cached during the call above. Asked for first, entry 1 would come to 2, so
  // these two checks must keep their order.
  EXPECT_EQ(table.ValueOf(1), 0);
  EXPECT_EQ(table.ValueOf(2), 0);
  // The same text gives infinity through Eval; the table turns it into 0.
  EXPECT_EQ(table.ValueOf(3), 0);
  EXPECT_EQ(table.ValueOf(4), 0);
  EXPECT_EQ(table.ValueOf(-1), 0);
  EXPECT_EQ(table.ValueOf(6), 0);
  // The engine's equation source is the table.
  EXPECT_EQ(engine.Equation(0), 1);
}

TEST(WordCustomShapeEquationsTest, LongReferenceChainsEvaluateWithoutOverflow) {
  WordCustomShapeEngine engine;
  std::vector<std::u16string> formulas;
  const int n = 100000;
  // Entry i is the next entry plus 1, so without a limit entry 0 would be worth n.
  for (int i = 0; i < n - 1; ++i) formulas.push_back(u"?" + base::Utf8ToUtf16(std::to_string(i + 1)) + u"+1");
  formulas.push_back(u"1");
  WordCustomShapeEquations table(std::move(formulas), engine);
  // From the far end the chain is short each step; from the start it is cut off deep down.
  EXPECT_EQ(table.ValueOf(n - 1), 1);
  // The last entry is already cached, so this takes one step down the chain.
  EXPECT_EQ(table.ValueOf(n - 2), 2);
  const double first = table.ValueOf(0);
  // The reference at which the chain is cut counts as 0 and the levels above it add 1 apiece,
  // hence a value near the depth limit rather than n.
  EXPECT_GE(first, WordCustomShapeEquations::kMaxReferenceDepth - 1);
  EXPECT_LE(first, n);
}

}  // namespace
}  // namespace orv::viewer
