/*
 * Checks how WordFieldInstruction::Parse splits a field instruction, first into tokens and then
 * into code, arguments and switches. One test compares token lists row by row, the other reads
 * what is derived from the tokens. The expected values are parsed from fixed texts, so no case
 * depends on another.
 */
#include "viewer/fields/word_field_instruction.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

using Switches = std::vector<WordFieldInstruction::Switch>;
using Strings = std::vector<std::string>;

TEST(WordFieldInstructionTest, TokensUnescapeQuotesAndBackslashes) {
  struct Row {
    std::string_view text;
    // Text after unescaping, then whether the token is a switch, then whether it was quoted. The
    // code word X is not among the expected tokens.
    std::vector<WordFieldToken> tokens;
  } rows[] = {
      {R"(X "a \" b" c\\d)", {{"a \" b", false, true}, {"c\\d", false, false}}},
      {R"(X "" "open)", {{"", false, true}, {"open", false, true}}},
      {R"(X ab"cd"ef)", {{"ab", false, false}, {"cd", false, true}, {"ef", false, false}}},
      {"X a\\", {{"a", false, false}}},
      {"X \\h\\* b", {{"\\h", true, false}, {"\\*", true, false}, {"b", false, false}}},
      {"X \\\u05d0", {{"\\\u05d0", true, false}}},
      {"X a\u00a0b", {{"a", false, false}, {"b", false, false}}},  // Unicode white space
  };
  for (const Row& r : rows) EXPECT_EQ(WordFieldInstruction::Parse(r.text).Tokens(), r.tokens) << r.text;
}

TEST(WordFieldInstructionTest, CodesArgumentsAndSwitches) {
  const auto ref = WordFieldInstruction::Parse("REF  bm  \\h  \\* MERGEFORMAT");
  EXPECT_EQ(ref.Code(), "REF");
  EXPECT_EQ(ref.Arguments(), Strings{"bm"});
  EXPECT_EQ(ref.Switches(), (Switches{{"\\h", std::nullopt}, {"\\*", "MERGEFORMAT"}}));
  EXPECT_EQ(ref.GeneralFormats(), Strings{"MERGEFORMAT"});
  // A switch without an argument gives "", an absent one nullopt.
  EXPECT_EQ(ref.SwitchArgument("\\H"), "");
  EXPECT_EQ(ref.SwitchArgument("\\p"), std::nullopt);
  EXPECT_TRUE(ref.Has("\\H"));

  const auto seq = WordFieldInstruction::Parse("seq Figure \\s 1");
  EXPECT_EQ(seq.Code(), "SEQ");
  EXPECT_EQ(seq.Arguments(), Strings{"Figure"});
  EXPECT_EQ(seq.SwitchArgument("\\S"), "1");

  // \s takes an argument in SEQ but not in REF, so here the 1 becomes a second argument.
  const auto flag = WordFieldInstruction::Parse("REF bm \\s 1");
  EXPECT_EQ(flag.Arguments(), (Strings{"bm", "1"}));
  EXPECT_EQ(flag.Switches(), (Switches{{"\\s", std::nullopt}}));

  // The expression is raw text up to the first switch outside quotes: the space before \# stays,
  // and a quoted \# does not end it.
  const auto formula = WordFieldInstruction::Parse("=SUM(ABOVE) \\# 0.00");
  EXPECT_EQ(formula.Code(), "=");
  EXPECT_EQ(formula.FormulaExpression(), "SUM(ABOVE) ");
  EXPECT_EQ(formula.NumericPicture(), "0.00");
  EXPECT_EQ(WordFieldInstruction::Parse(R"(= "a\#b" + 1 \* Upper)").FormulaExpression(), R"( "a\#b" + 1 )");
  EXPECT_EQ(WordFieldInstruction::Parse("REF x").FormulaExpression(), "");

  EXPECT_EQ(WordFieldInstruction::Parse("\\* Upper x").Code(), "");
  EXPECT_EQ(WordFieldInstruction::Parse(" \\h").Code(), "");
  EXPECT_EQ(WordFieldInstruction::Parse("  \\REF bm").Code(), "REF");  // a code word with a leading backslash
  EXPECT_EQ(WordFieldInstruction::Parse("  \\\\REF bm").Code(), "\\REF");
  EXPECT_EQ(WordFieldInstruction::Parse("").Code(), "");
  // An empty quoted picture counts as no picture.
  EXPECT_EQ(WordFieldInstruction::Parse("TIME \\@ \"\"").DatePicture(), std::nullopt);
  EXPECT_EQ(WordFieldInstruction::Parse("TIME \\@ \"h:mm am/pm\"").DatePicture(), "h:mm am/pm");
  // \n of TOC takes its level range.
  EXPECT_EQ(WordFieldInstruction::Parse("TOC \\o 1-3 \\n 1-1 \\h").SwitchArgument("\\n"), "1-1");
}

}  // namespace
}  // namespace orv::viewer
