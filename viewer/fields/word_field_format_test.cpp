/*
 * Pins down the text that field results take, at two levels. Whole instructions go through Shown,
 * so parsing, evaluation and formatting run together, while tables of numbers, dates and pictures
 * call the static formatters directly. Rows are checked with EXPECT and print their input, so one
 * failing row neither stops nor hides the others.
 */
#include "viewer/fields/word_field_format.h"

#include <gtest/gtest.h>

#include "viewer/fields/word_field_json_context.h"

namespace orv::viewer {
namespace {

// An explicit std::string, because a string_view does not convert implicitly to the std::string
// column of the table below.
const std::string kCannot(WordFieldFormat::kCannotShow);

// What a never-updated field shows, through the same path as field-eval.
std::string Shown(std::string_view instruction, std::string_view json = "") {
  // A missing result turns into "(none)", which keeps it apart from a result that is an empty
  // text.
  const WordFieldOutput out = WordFieldJsonContext::Evaluate(instruction, WordFieldJsonContext::Parse(json));
  return out.Text.value_or("(none)");
}

// The text must parse as a number, since the optional is dereferenced without a check.
Decimal D(std::string_view text) { return *Decimal::Parse(text); }

// Quotients round to two decimals, halves away from zero: -1/8 is -0.125 and shows -0.13. -1/250
// rounds to zero and loses its minus sign, whereas the literal 0.001 keeps its three decimals. A
// comma in a literal turns grouping on for the result.
TEST(WordFieldFormatTest, DefaultNumbersOfFormulas) {
  struct Row {
    std::string_view instruction, shown;
  } rows[] = {
      {"= 10/4", "2.5"},         {"= 2/3", "0.67"},          {"= 1.23456", "1.23456"}, {"= 1,000+1", "1,001"},
      {"= 1,000,000.5", "1,000,000.5"}, {"= 1/1000", "0"},   {"= -1/250", "0"},  {"= 0.001", "0.001"},         {"= -1/8", "-0.13"},
      {"= 1.50", "1.5"},         {"= 3 \\# 0.00", "3.00"},
  };
  for (const auto& r : rows) EXPECT_EQ(Shown(r.instruction), r.shown) << r.instruction;
}

TEST(WordFieldFormatTest, GeneralNumberFormats) {
  struct Row {
    std::string_view number, name;
    // Owns its text, because rows built with std::string(10000, ...) are temporaries that a
    // string_view would outlive.
    std::string text;
  } rows[] = {
      {"1999", "ROMAN", "MCMXCIX"},   {"1999", "roman", "mcmxcix"},   {"4000", "ROMAN", "MMMM"},
      {"0", "ROMAN", ""},             {"-3", "Roman", ""},            {"10000999", "ROMAN", std::string(10000, 'M') + "CMXCIX"},
      {"10001000", "ROMAN", kCannot}, {"28", "ALPHABETIC", "BB"},     {"1", "alphabetic", "a"},
      {"0", "ALPHABETIC", kCannot},   {"260000", "alphabetic", std::string(10000, 'z')},
      {"260001", "ALPHABETIC", kCannot}, {"11", "ORDINAL", "11th"}, {"12", "Ordinal", "12th"},
      {"13", "ordinal", "13th"},      {"21", "ORDINAL", "21st"},      {"112", "ORDINAL", "112th"},
      {"2", "ORDINAL", "2nd"},        {"-1", "ORDINAL", kCannot},     {"0", "CARDTEXT", "zero"},
      {"1234", "CardText", "one thousand two hundred thirty-four"},   {"1000000", "CARDTEXT", kCannot},
      {"21", "ORDTEXT", "twenty-first"}, {"100", "OrdText", "one hundredth"}, {"20", "ORDTEXT", "twentieth"},
      {"12", "ORDTEXT", "twelfth"},   {"0", "ORDTEXT", "zeroth"},     {"12.5", "DOLLARTEXT", "twelve and 50/100"},
      {"-1", "DOLLARTEXT", kCannot},  {"999999.995", "DOLLARTEXT", kCannot},
      {"0.004", "DollarText", "zero and 00/100"}, {"23", "HEBREW2", "\u05ea\u05d0"},
      {"393", "HEBREW1", kCannot},    {"15", "hebrew1", "\u05d8\u05d5"}, {"0", "HEBREW2", kCannot},
      {"255", "HEX", "FF"},           {"-1", "HEX", kCannot},         {"7", "ARABICDASH", "- 7 -"},
      {"2.5", "ARABIC", "3"},         {"-2.5", "ARABIC", "-3"},
      {"79228162514264337593543950335", "ARABIC", "9223372036854775807"},
  };
  // The long rows sit on the limits: 10000999 needs 10000 M before CMXCIX, and 260000 is 26 *
  // 10000, so z repeated 10000 times; one more gives the error text. 999999.995 fails in
  // DOLLARTEXT because its cents round up to a million. The largest decimal is clamped to the
  // 64-bit maximum.
  for (const Row& r : rows) {
    EXPECT_EQ(WordFieldFormat::NumberFormat(D(r.number), r.name), r.text) << r.number << " " << r.name;
  }
  // No value means the name is not a number format, unlike the error text, which a known format
  // returns for a number it cannot show.
  EXPECT_EQ(WordFieldFormat::NumberFormat(D("1"), "MERGEFORMAT"), std::nullopt);
  EXPECT_EQ(WordFieldFormat::NumberFormat(D("1"), "Upper"), std::nullopt);
}

TEST(WordFieldFormatTest, NumberFormatsRunFirstAndCaseFormatsLast) {
  // Upper stands first but still acts on the numeral: roman gives mcmxcix, which is then
  // upper-cased.
  EXPECT_EQ(Shown("= 1999 \\* Upper \\* roman"), "MCMXCIX");
  EXPECT_EQ(Shown("= 1999 \\* roman \\* ALPHABETIC"), "mcmxcix");  // the first number format wins
  EXPECT_EQ(Shown("QUOTE \"  hello world\" \\* FirstCap"), "  Hello world");
  EXPECT_EQ(Shown("QUOTE \"o'neil-smith\" \\* Caps"), "O'Neil-Smith");
  EXPECT_EQ(Shown("QUOTE \"Abc \u05d0\u05d1\" \\* Lower"), "abc \u05d0\u05d1");
  EXPECT_EQ(Shown("QUOTE \"stra\u00dfe\" \\* Upper"), "STRA\u00dfE");  // simple case mapping
  EXPECT_EQ(Shown("QUOTE \" 12 \" \\* roman"), "xii");                   // text read as a number
  // Text that does not read as a number or a date passes through unchanged, here and in the "soon"
  // case below.
  EXPECT_EQ(Shown("QUOTE \"twelve\" \\* roman"), "twelve");
  EXPECT_EQ(Shown("QUOTE \"1,234.5\" \\# \"#,##0.00\""), "1,234.50");
  EXPECT_EQ(Shown("QUOTE \"3/5/2024\" \\@ \"d MMMM yyyy\""), "5 March 2024");
  EXPECT_EQ(Shown("QUOTE \"soon\" \\@ \"d MMMM yyyy\""), "soon");
}

TEST(WordFieldFormatTest, NumericPictures) {
  struct Row {
    std::string_view number, picture, text;
  } rows[] = {
      {"3.14159", "0.00", "3.14"},
      {"1234567", "#,##0", "1,234,567"},
      {"-5", "$#,##0.00;($#,##0.00)", "($   5.00)"},
      {"5", "$#,##0.00;($#,##0.00)", "$   5.00"},
      {"0", "0;-0;'zero'", "zero"},
      {"-0.001", "0;(0);'nil'", "nil"},
      {"5", "##", " 5"},
      {"123", "x#", "23"},
      {"-5", "0.0", "-5.0"},
      {"-0.01", "0.0", "0.0"},
      {"-5", "-0", "-5"},
      {"5", "-0", " 5"},
      {"5", "+0", "+5"},
      {"0", "+0", " 0"},
      {"2.5", "0", "3"},
      {"0.5", "#.00", " .50"},
      {"1.5", "0.##", "1.5 "},
      {"3.14", ".00", ".14"},
      {"12", "0 'units'", "12 units"},
      {"7", "00.0", "07.0"},
      {"1234.5", "#,##0.00 \u20aa", "1,234.50 \u20aa"},
      {"1", "0.0000000000000000000000000000000", "1.0000000000000000000000000000000"},
  };
  // An unfilled "#" leaves a space, but an unused comma leaves nothing, hence three spaces in "$
  // 5.00". "x" cuts the digits to its left, so 123 becomes 23. The section follows the rounded
  // value: -0.001 rounds to zero and takes the third one.
  for (const Row& r : rows) {
    EXPECT_EQ(WordFieldFormat::FormatNumber(D(r.number), r.picture), r.text) << r.number << " " << r.picture;
  }
}

TEST(WordFieldFormatTest, DatePictures) {
  const WordFieldCulture& c = WordFieldCulture::Invariant();
  const WordDateTime t{2024, 3, 5, 13, 5, 9};
  struct Row {
    std::string_view picture, text;
  } rows[] = {
      {"dddd, MMMM d, yyyy", "Tuesday, March 5, 2024"},
      {"ddd dd MMM yy", "Tue 05 Mar 24"},
      {"h:mm am/pm", "1:05 pm"},
      {"h:mm AM/PM", "1:05 PM"},
      {"HH:mm:ss", "13:05:09"},
      {"yy", "24"},
      {"'Date:' M/d", "Date: 3/5"},
      {"D.M.Y", "5.3.24"},
      {"'open", "open"},
      {"hh 'h' \u05d0", "01 h \u05d0"},
  };
  // Letter case separates months (M) from minutes (m), but D and Y work like d and y. An open
  // quote runs to the end of the picture.
  for (const Row& r : rows) EXPECT_EQ(WordFieldFormat::FormatDate(t, r.picture, c), r.text) << r.picture;
  EXPECT_EQ(WordFieldFormat::FormatDate({2024, 1, 1, 0, 30, 0}, "h:mm AM/PM", c), "12:30 AM");

  // A fixed clock keeps the DATE and TIME results independent of the day the test runs.
  const std::string now = R"({"now": "2024-03-05T13:05:09"})";
  EXPECT_EQ(Shown("DATE", now), "03/05/2024");
  EXPECT_EQ(Shown("TIME", now), "13:05");
  EXPECT_EQ(Shown("DATE \\@ \"dddd, MMMM d, yyyy\"", now), "Tuesday, March 5, 2024");
  WordFieldContext context;
  WordFieldValue date;
  date.IsDate = true;
  date.Date = t;
  // Without \@ a plain date value takes kDefaultDatePicture, which has no leading zeros, while the
  // DATE field above shows 03/05/2024.
  EXPECT_EQ(WordFieldFormat::Apply(WordFieldInstruction::Parse("X"), date, context), "3/5/2024");
}

}  // namespace
}  // namespace orv::viewer
