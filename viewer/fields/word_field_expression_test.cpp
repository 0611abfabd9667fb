/*
 * Exercises the evaluator through its two public functions. Most cases are rows of a formula and
 * its expected text, which Check evaluates against a context; within a test the context is changed
 * between calls, so the position of a Check decides which bookmarks or table it sees. Numbers and
 * error texts are compared in the same string form, so one list can mix both.
 */
#include "viewer/fields/word_field_expression.h"

#include <gtest/gtest.h>

#include <map>

#include "viewer/fields/word_field_test_table.h"

namespace orv::viewer {
namespace {

const std::string kSyntax(WordFieldExpression::kSyntaxError);
const std::string kEnd(WordFieldExpression::kUnexpectedEnd);
const std::string kDivZero(WordFieldExpression::kDivisionByZero);

// The number as text, or the error text.
std::string Formula(std::string_view formula, WordFieldContext& context) {
  // The placeholder keeps a value that has neither a number nor a text apart from one with an
  // empty text.
  const WordFieldValue v = WordFieldExpression::Evaluate(formula, context);
  return v.IsNumber ? v.Number.ToString() : v.Text.value_or("(none)");
}

struct Row {
  std::string formula;
  std::string result;
};

void Check(const std::vector<Row>& rows, WordFieldContext& context) {
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed formula tells which
  // row failed.
  for (const Row& r : rows) EXPECT_EQ(Formula(r.formula, context), r.result) << r.formula;
}

// Pins down precedence and associativity together with the token each error names. The token keeps
// its case in "1 abc" but is upper-cased in "12abc", because the two come from different places in
// the parser.
TEST(WordFieldExpressionTest, OperatorsPrecedenceAndErrors) {
  WordFieldContext context;
  Check({{"1+2*3", "7"},
         {"(1+2)*3", "9"},
         {"2^3^2", "64"},
         {"-2^2", "4"},
         {"10%", "0.1"},
         {"-5%", "-0.05"},
         {"50%%", "0.005"},
         {"2<3", "1"},
         {"3 <= 2", "0"},
         {"2<>3", "1"},
         {" 4 >= 4 ", "1"},
         {"1<2<3", kSyntax + "<"},
         {"1,234.50+1", "1235.50"},
         {"1,23", kSyntax + ","},
         {"12abc", kSyntax + "12ABC"},
         {"5/0", kDivZero},
         {"MOD(5,0)", kDivZero},
         {"IF(1,5,1/0)", kDivZero},
         {"", kEnd},
         {"   ", kEnd},
         {"(1", kEnd},
         {"(1 2", kSyntax + "2"},
         {"1+", kEnd},
         {"1 +  ", kEnd},
         {"#", kSyntax + "#"},
         {"1 abc", kSyntax + "abc"},
         {"2^0.5", "1.4142135623731"},
         {"(-8)^0.5", kSyntax + "^"},
         {"10^400", kSyntax + "^"},
         {"TRUE+true+False", "2"},
         {"--5", "5"}},
        context);
  // The hints come from the literal "1,234.50", with two decimals and a comma, not from the
  // computed sum.
  const WordFieldValue grouped = WordFieldExpression::Evaluate("1,234.50+1", context);
  EXPECT_EQ(grouped.DecimalPlaces, 2);
  EXPECT_TRUE(grouped.UsesGrouping);
}

// The context has neither table nor bookmarks, so direction words are errors here. Calls with no
// arguments are listed because their results differ: 1 for PRODUCT, 0 for the sum, average,
// extremes and AND, an error for ABS.
TEST(WordFieldExpressionTest, Functions) {
  WordFieldContext context;
  Check({{"ROUND(2.5,0)", "3"},
         {"ROUND(-2.5,0)", "-3"},
         {"ROUND(1234,-2)", "1200"},
         {"ROUND(1.005,2)", "1.01"},
         {"ROUND(1.23456, 40)", "1.23456"},
         {"ROUND(5, -29)", "0"},
         {"ROUND(5, 99999999999999)", "5"},
         {"ROUND(5, -99999999999999)", "0"},
         {"INT(-1.5)", "-1"},
         {"MOD(-7,3)", "-1"},
         {"SIGN(-0)", "0"},
         {"SIGN(-3)", "-1"},
         {"ABS(-2.5)", "2.5"},
         {"AVERAGE()", "0"},
         {"AVERAGE(1,2)", "1.5"},
         {"MAX()", "0"},
         {"MAX(1,5,3)", "5"},
         {"MIN(4,-2)", "-2"},
         {"PRODUCT()", "1"},
         {"PRODUCT(2,3,4)", "24"},
         {"AND()", "0"},
         {"AND(1,2)", "1"},
         {"OR(0,0)", "0"},
         {"OR(0,3)", "1"},
         {"NOT(0)", "1"},
         {"COUNT(1,2,3)", "3"},
         {"SUM(1,2,3)", "6"},
         {"SUM(1,234)", "1234"},  // a thousands group, as anywhere
         {"IF(0,5,6)", "6"},
         {"sum (1, 2)", "3"},
         {"TRUE()", "1"},
         {"FOO(1)", kSyntax + "FOO"},
         {"ABS()", kSyntax + ")"},
         {"IF(1,2)", "2"},
         {"IF(0,2)", kSyntax + ")"},
         {"SUM(1,2", kEnd},
         {"SUM(1 2)", kSyntax + "2"},
         {"DEFINED(nothing)", "0"},
         {"DEFINED(1/1)", "1"},
         {"DEFINED(1/0)", "0"},
         {"DEFINED((1)", "0"},  // unbalanced: "(1" without its last character
         {"DEFINED(", "0"},
         {"LEFT", kSyntax + "LEFT"},
         {"SUM(above)", kSyntax + "ABOVE"}},
        context);
}

// The long literal is the largest Decimal. Doubling it fails after the 2 has been read, so the
// error names what follows: nothing in one row, "+" in the next.
TEST(WordFieldExpressionTest, WhatTheDecimalCannotHoldIsASyntaxError) {
  WordFieldContext context;
  Check({{".", kSyntax + "."},
         {"\u0661\u0662", kSyntax + "\u0661\u0662"},  // digits of another script
         {"99999999999999999999999999999", kSyntax + "99999999999999999999999999999"},
         {"79228162514264337593543950335*2", kSyntax},
         {"79228162514264337593543950335*2+1", kSyntax + "+"},
         {"79228162514264337593543950335+1", kSyntax},
         {"1/3", "0.3333333333333333333333333333"}},
        context);
}

TEST(WordFieldExpressionTest, NestingBeyondTheLimitIsAnErrorNotACrash) {
  WordFieldContext context;
  // Far beyond kMaxNesting, so the parser must stop by itself while it is still reading opening
  // parentheses.
  const std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
  EXPECT_EQ(Formula(deep, context), kSyntax + "(");
  // 150 parentheses and the outermost comparison make 151 levels, which is within the limit of
  // 200.
  EXPECT_EQ(Formula(std::string(150, '(') + "1" + std::string(150, ')'), context), "1");
  std::string defined;
  // The innermost failure gives 0, which is itself a number, so the DEFINED around it gives 1 and
  // so do those further out.
  for (int i = 0; i < 10000; ++i) defined += "DEFINED(";
  EXPECT_EQ(Formula(defined + "1", context), "1");  // the deepest levels fail inside, which is "not defined"
  std::string calls;
  for (int i = 0; i < 10000; ++i) calls += "ABS(";
  EXPECT_EQ(Formula(calls, context), kSyntax + "ABS");
  // Signs are consumed in a loop and do not count as nesting. Their number is even, so the result
  // is positive.
  EXPECT_EQ(Formula(std::string(10000, '-') + "5", context), "5");
}

TEST(WordFieldExpressionTest, BookmarksAndLeadingNumbers) {
  std::map<std::string, std::string> bookmarks = {
      {"price", "$ 1,200.5 apples"}, {"word", "none here"}, {"neg", " -3"}, {"A1", "7"}};
  WordFieldContext context;
  // Runs before the callback is set, so even a name present in the map is undefined.
  Check({{"price", std::string(WordFieldExpression::kUndefinedBookmark) + "PRICE"}}, context);
  // The lambda captures the map by reference and looks names up exactly, which also checks that
  // the parser passes them on in their original case.
  context.BookmarkText = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = bookmarks.find(name);
    return it == bookmarks.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  Check({{"price", "1200.5"},
         {"word", "0"},
         {"neg*2", "-6"},
         {"A1+1", "8"},  // no table: A1 is a bookmark
         {"missing", std::string(WordFieldExpression::kUndefinedBookmark) + "MISSING"},
         {"DEFINED(missing)", "0"},
         {"DEFINED(price)", "1"}},
        context);
  EXPECT_EQ(WordFieldExpression::LeadingNumber("\u20aa 12.5"), Decimal::Parse("12.5"));
  EXPECT_EQ(WordFieldExpression::LeadingNumber("\u20ac-1,000"), Decimal::Parse("-1000"));
  // A comma counts as a separator after a digit, so here it ends the scan before one is found.
  EXPECT_EQ(WordFieldExpression::LeadingNumber(",5"), std::nullopt);
  EXPECT_EQ(WordFieldExpression::LeadingNumber("1.2.3"), std::nullopt);
}

TEST(WordFieldExpressionTest, TableReferences) {
  // Column 1 holds a header, three numbers, an empty cell and the field's own cell; row 4 is short.
  TestFieldTable table({{"Item", "Price", "x"},
                        {"a", "1", "10"},
                        {"b", "2", "20"},
                        {"c", "", "30"},
                        {"d"},
                        {"e", "3", "40"},
                        {"f", "", ""},
                        {"total", "", "=SUM(ABOVE)"}},
                       7, 2);
  WordFieldContext context;
  context.Table = &table;
  // B2:C3 holds 1, 10, 2 and 20, hence 33. COUNT over the whole table finds 7, since headers,
  // empty cells and the field's own "=" text have no leading number.
  Check({{"SUM(ABOVE)", "40"},  // the empty cell directly above is skipped; the short row ends the walk
         {"SUM(A1:B2)", "1"},
         {"SUM(B2:A1)", "1"},
         {"SUM(B2:C3)", "33"},
         {"SUM(R2C2:R3C3)", "33"},
         {"SUM(b2:c3, 100)", "133"},
         {"C2", "10"},
         {"A1", "0"},  // a cell without a number in a table is an empty list
         {"SUM(Z99)", "0"},
         {"SUM(LEFT)", "0"},
         {"COUNT(A1:C8)", "7"}},
        context);
  // From the last row the empty cell is skipped, 3, 2 and 1 are added, and "Total" ends the walk.
  // Nothing lies below, so BELOW is an empty list.
  TestFieldTable column({{"Total"}, {"1"}, {"2"}, {"3"}, {""}, {""}}, 5, 0);
  context.Table = &column;
  Check({{"SUM(ABOVE)", "6"}, {"SUM(BELOW)", "0"}}, context);
  // The walk takes 3 and 2 and stops at the gap; going on to the top cell would give 10.
  TestFieldTable gap({{"5"}, {""}, {"2"}, {"3"}, {""}}, 4, 0);
  context.Table = &gap;
  EXPECT_EQ(Formula("SUM(ABOVE)", context), "5");  // an empty cell after the first number ends the walk
  // The same rule sideways: 3 and 2 are taken, "x" ends the walk and the 1 behind it is left out.
  TestFieldTable row({{"1", "x", "2", "3", "="}}, 0, 4);
  context.Table = &row;
  EXPECT_EQ(Formula("SUM(LEFT)", context), "5");
}

}  // namespace
}  // namespace orv::viewer
