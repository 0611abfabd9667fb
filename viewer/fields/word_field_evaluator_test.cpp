/*
 * Exercises the field evaluator from outside: a JSON text describes a document, an instruction is
 * evaluated against it, and the resulting text, HTML or baseline shift is compared with what a
 * reader should see. Most cases go through Eval, which parses a new context for each call, so no
 * row can influence the next. The test of the incomplete index instead keeps one context, because
 * the evaluator reports through a flag on it. Form fields, numbering and matching are checked by
 * calling the evaluator directly, with counts and form state supplied by hand.
 */
#include "viewer/fields/word_field_evaluator.h"

#include <gtest/gtest.h>

#include "viewer/fields/word_field_json_context.h"

namespace orv::viewer {
namespace {

// An owning string is needed because a string_view does not convert implicitly to the std::string
// member of the row tables.
const std::string kNotFound(WordFieldEvaluator::kReferenceNotFound);

// A document: bookmarks with text, blocks and note marks, numbered blocks, styled blocks and file facts.
constexpr std::string_view kDocument = R"({
  "properties": {"AUTHOR": "Dana", "NUMWORDS": "1,234", "Company": "Acme", "COMPANY": "ACME"},
  "variables": {"Client": "Levi & <Sons>"},
  "dates": {"CREATEDATE": "2023-12-31T23:59:58"},
  "bookmarks": {"bm": {"text": "bookmarked text", "block": 3},
                "later": {"text": "x", "block": 9},
                "note": {"noteMark": "4", "block": 7},
                "zip": "Ship to 12345-6789"},
  "blocks": {"2": {"label": "1.", "levels": ["L\u00021.", "1\u00021."], "style": "heading 1", "text": "Intro"},
             "3": {"label": "1.2.", "levels": ["L\u00021.", "1\u00021.", "2\u00022."]},
             "5": {"label": "1.3.", "levels": ["L\u00021.", "1\u00021.", "3\u00023."]},
             "8": {"style": "Quote", "text": "after"}},
  "currentBlock": 5,
  "fileName": "a.docx", "filePath": "/docs/a.docx", "fileSize": 1536,
  "now": "2024-03-05T13:05:00"
})";

// The default document puts the field in block 5, so targets in blocks 2 and 3 lie above it and
// those in blocks 7, 8 and 9 below.
WordFieldOutput Eval(std::string_view instruction, std::string_view json = kDocument) {
  return WordFieldJsonContext::Evaluate(instruction, WordFieldJsonContext::Parse(json));
}

// Folds an output into one string for the tables. Text wins when both forms exist, so a table row
// does not check the HTML beside it; the "html:" prefix makes an output with only HTML fail a row
// that expects text.
std::string Shown(std::string_view instruction, std::string_view json = kDocument) {
  const WordFieldOutput out = Eval(instruction, json);
  if (out.IsEmpty()) return "(empty)";
  return out.Text ? *out.Text : "html:" + out.Html.value_or("");
}

// Some rows depend on positions and numbers in kDocument. For "REF bm \r \p", the target is
// labelled 1.2. and the field's block 1.3.; the shared first level drops out, leaving "2", and
// block 3 before block 5 adds "above". STYLEREF Quote finds block 8 although it follows the field,
// since no earlier block has that style. FILESIZE turns 1536 bytes into 2 with \k and 0 with \m,
// so it rounds to whole units.
TEST(WordFieldEvaluatorTest, ValuesOfTheDocument) {
  struct Row {
    std::string_view instruction;
    std::string shown;
  } rows[] = {
      {"REF bm", "bookmarked text"},
      {"REF bm \\* Upper", "BOOKMARKED TEXT"},
      {"bm", "bookmarked text"},  // a bare bookmark name
      {"bm \\* Upper", "BOOKMARKED TEXT"},
      {"REF missing", kNotFound},
      {"REF bm \\r \\p", "2 above"},
      {"REF bm \\w", "1.2"},
      {"REF bm \\n", "1.2"},
      {"REF later \\p", "below"},
      {"REF missing \\p", kNotFound},
      {"STYLEREF 1", "Intro"},
      {"STYLEREF Quote", "after"},
      {"STYLEREF \"heading 1\" \\n", "1"},
      {"STYLEREF Missing", WordFieldEvaluator::StyleNotFound("Missing")},
      {"IF 5 > 10 yes no", "no"},
      {"IF abc = a* yes no", "yes"},
      {"IF abc = a?c yes no", "yes"},
      {"IF abc = A* yes no", "no"},
      {"IF \"10\" = 10.0 yes no", "yes"},
      {"IF 2 <> 3 \"not equal\" equal", "not equal"},
      {"IF b < a yes no", "no"},
      {"IF 1 = 2 yes \\* MERGEFORMAT", "(empty)"},  // the switch's argument is no branch
      {"IF 1 = 1", "(empty)"},
      {"IF 1 ~ 1 yes no", "(empty)"},
      {"COMPARE 3 >= 2", "1"},
      {"QUOTE 65", "A"},
      {"QUOTE \"65\"", "65"},
      {"QUOTE 55296", "\uFFFD"},  // a lone surrogate has no UTF-8 form
      {"QUOTE a b \\* Upper", "AB"},
      {"AUTHOR", "Dana"},
      {"AUTHOR Someone", "Someone"},
      {"TITLE", "(empty)"},
      {"DOCPROPERTY Company", "ACME"},  // the upper-cased name first
      {"DOCPROPERTY other", "(empty)"},
      {"DOCVARIABLE Client", "Levi & <Sons>"},
      {"NUMWORDS", "1234"},
      {"INFO AUTHOR \\* Upper", "DANA"},
      {"INFO INFO AUTHOR", "Dana"},
      {"INFO", "(empty)"},
      {"CREATEDATE", "12/31/2023 23:59:58"},
      {"DATE", "03/05/2024"},
      {"FILENAME", "a.docx"},
      {"FILENAME \\p", "/docs/a.docx"},
      {"FILESIZE", "1536"},
      {"FILESIZE \\k", "2"},
      {"FILESIZE \\m", "0"},
      {"MERGEFIELD Name", "\u00abName\u00bb"},
      {"HYPERLINK \"http://x\"", "(empty)"},
      {"= bm", "0"},  // a bookmark without a leading number counts 0
      {"GOTOBUTTON target Press here", "Press"},
      {"MACROBUTTON DoIt  Click \"me\"", "Click \"me\""},
      {"MACROBUTTON DoIt \"Click me\" now", "Click me"},
  };
  // The instruction is streamed into the message because every row fails at the same source line.
  for (const auto& r : rows) EXPECT_EQ(Shown(r.instruction), r.shown) << r.instruction;
  // This block 3 has no label, so \r adds neither a number nor a space and just the position word
  // remains, in Hebrew because the document is right to left.
  EXPECT_EQ(Shown("REF bm \\r \\p", R"({"bookmarks": {"bm": {"block": 3}}, "rightToLeft": true, "currentBlock": 5})"),
            "\u05de\u05e2\u05dc");
}

// While the index is incomplete, a failed lookup does not prove the target is absent. The error
// text that a complete document gives for the same miss must therefore be held back, and the flag
// tells the caller that the answer may change.
TEST(WordFieldEvaluatorTest, AnIncompleteIndexShowsNothingYetAndSaysSo) {
  // The context is kept in a variable because the flag is read from it after each evaluation.
  const auto context = WordFieldJsonContext::Parse(R"({"indexComplete": false, "bookmarks": {"bm": "x"},
                                                      "currentBlock": 1, "blocks": {"0": {"style": "S", "text": "s"}}})");
  // The last entry is not a known code, so it is looked up as a bare bookmark name and has to wait
  // like REF.
  for (std::string_view instruction : {"REF missing", "STYLEREF Other", "NOTEREF missing", "unknownname"}) {
    // Cleared before each evaluation; otherwise the flag left by one instruction would let the
    // next pass without setting it.
    context->UsedIncompleteIndex = false;
    EXPECT_TRUE(WordFieldJsonContext::Evaluate(instruction, context).IsEmpty()) << instruction;
    EXPECT_TRUE(context->UsedIncompleteIndex) << instruction;
  }
  // The loop leaves the flag set, so it is cleared again before the lookups that must not raise
  // it.
  context->UsedIncompleteIndex = false;
  EXPECT_EQ(WordFieldJsonContext::Evaluate("REF bm", context).Text, "x");
  EXPECT_EQ(WordFieldJsonContext::Evaluate("STYLEREF S", context).Text, "s");  // found before: no need to wait
  EXPECT_FALSE(context->UsedIncompleteIndex);
  // The output is ignored here: TITLE has no value in this document, yet that lack must not be
  // taken for an unfinished lookup.
  WordFieldJsonContext::Evaluate("TITLE", context);  // a known code is no bookmark waited for
  EXPECT_FALSE(context->UsedIncompleteIndex);
}

TEST(WordFieldEvaluatorTest, DrawnOutputs) {
  // Page-dependent codes yield a placeholder in HTML alone. The title carries the bare code,
  // without the format switch, and Text stays unset so that "#" is not taken for the field's text.
  for (std::string_view code : {"PAGE", "NUMPAGES", "SECTION", "SECTIONPAGES", "PAGEREF"}) {
    const WordFieldOutput out = Eval(std::string(code) + " \\* Arabic");
    EXPECT_EQ(out.Html, "<span class=\"field-page-placeholder\" title=\"" + std::string(code) + "\">#</span>");
    EXPECT_FALSE(out.Text);
  }
  EXPECT_TRUE(Eval("XE \"Fruit\"").IsEmpty());

  // A symbol font's character is the Unicode character it draws, searchable; one without an entry stays on the
  // private-use page in its font and is not searched.
  const WordFieldOutput symbol = Eval("SYMBOL 97 \\f Symbol \\s 12");
  // No font-family is written once the character is mapped, since U+03B1 no longer needs the
  // symbol font to be drawn as alpha.
  EXPECT_EQ(symbol.Html, "<span style=\"font-size:12pt\">\u03B1</span>");
  EXPECT_EQ(symbol.Text, "\u03B1");
  // A code already on the private-use page is looked up in the font's table too, and hexadecimal
  // input is accepted.
  EXPECT_EQ(Eval("SYMBOL 0xF0FC \\f Wingdings").Text, "\u2713");
  const WordFieldOutput unmapped = Eval("SYMBOL 240 \\f Symbol \\s 12");
  // 240 is 0xF0, and 0xF000 + 0xF0 gives U+F0F0. The font must stay in the style here, because the
  // character has no meaning outside it.
  EXPECT_EQ(unmapped.Html, "<span style=\"font-family:'Symbol';font-size:12pt\">\uF0F0</span>");
  EXPECT_FALSE(unmapped.Text);
  const WordFieldOutput alef = Eval("SYMBOL 0x05D0");
  EXPECT_EQ(alef.Html, "<span>\u05d0</span>");
  EXPECT_EQ(alef.Text, "\u05d0");
  EXPECT_TRUE(alef.IsSearchable);
  // A surrogate is replaced by U+FFFD, unlike the out-of-range numbers below, which give nothing.
  EXPECT_EQ(Eval("SYMBOL 0xD800").Text, "\uFFFD");
  // The font name is placed between single quotes in a style attribute. Its quote and semicolon
  // are dropped, as they would end the string and begin another declaration.
  EXPECT_EQ(Eval("SYMBOL 65 \\f \"Evil'; x:url(a)\"").Html, "<span style=\"font-family:'Evil x:url(a)'\">A</span>");
  EXPECT_EQ(Eval("SYMBOL 60").Html, "<span>&lt;</span>");
  // In turn: no argument, zero, one past the last code point 0x10FFFF, no number at all, and a
  // value too large for 32 bits.
  for (std::string_view bad : {"SYMBOL", "SYMBOL 0", "SYMBOL 0x110000", "SYMBOL x", "SYMBOL 0xFFFFFFFFFF"}) {
    EXPECT_TRUE(Eval(bad).IsEmpty()) << bad;
  }

  // Up and down combine into one shift: 3 - 1.5 = 1.5pt upwards. The horizontal move becomes a
  // margin on an empty inline block instead.
  const WordFieldOutput advance = Eval("ADVANCE \\u 3 \\d 1.5 \\r 4");
  EXPECT_EQ(advance.BaselineShiftPt, 1.5);
  EXPECT_EQ(advance.Html,
            "<span class=\"field-advance\" style=\"display:inline-block;width:0;margin-inline-start:4pt\"></span>");

  // The digits 1 to 9 sum to 45, so the check digit is 5, which brings the sum to 50 and ends the
  // label.
  const WordFieldOutput postnet = Eval("BARCODE 12345-6789");
  // Fatal on failure, because the lines below dereference Html.
  ASSERT_TRUE(postnet.Html);
  EXPECT_NE(postnet.Html->find("aria-label=\"1234567895\""), std::string::npos);
  EXPECT_NE(postnet.Html->find("viewBox=\"0 0 156 10\" style=\"height:0.9em;width:15.6em"), std::string::npos);
  // Counts the bars by searching on from one past each hit; starting again at the hit itself would
  // never end.
  std::size_t rects = 0;
  for (std::size_t at = postnet.Html->find("<rect"); at != std::string::npos; at = postnet.Html->find("<rect", at + 1)) {
    ++rects;
  }
  // Ten digits of five bars each make 50, plus one frame bar at either end. At 3 units a bar, 52
  // bars also give the viewBox width of 156.
  EXPECT_EQ(rects, 52u);
  EXPECT_FALSE(postnet.Text);
  // With \b the argument names a bookmark, and the ZIP code is picked out of its text "Ship to
  // 12345-6789". The searched string has no closing quote, so the check digit after it is not
  // compared.
  EXPECT_NE(Eval("BARCODE zip \\b").Html->find("aria-label=\"123456789"), std::string::npos);
  EXPECT_TRUE(Eval("BARCODE 1234").IsEmpty());
  // Bars stand on a grid of nine slots, 3 units apart: x = 0, 3, 9, 15, 21 and 24 fill slots 0, 1,
  // 3, 5, 7 and 8, and the gaps carry the pattern. The lower-case letter is accepted and shown as
  // "FIM C".
  EXPECT_EQ(Eval("BARCODE \\f c").Html,
            "<svg class=\"field-barcode field-fim\" role=\"img\" aria-label=\"FIM C\" viewBox=\"0 0 27 10\" "
            "style=\"height:1.2em;width:2.7em;vertical-align:baseline\"><rect x=\"0\" y=\"0\" width=\"1.4\" "
            "height=\"10\" fill=\"currentColor\"/><rect x=\"3\" y=\"0\" width=\"1.4\" height=\"10\" "
            "fill=\"currentColor\"/><rect x=\"9\" y=\"0\" width=\"1.4\" height=\"10\" fill=\"currentColor\"/><rect "
            "x=\"15\" y=\"0\" width=\"1.4\" height=\"10\" fill=\"currentColor\"/><rect x=\"21\" y=\"0\" "
            "width=\"1.4\" height=\"10\" fill=\"currentColor\"/><rect x=\"24\" y=\"0\" width=\"1.4\" height=\"10\" "
            "fill=\"currentColor\"/></svg>");
  EXPECT_TRUE(Eval("BARCODE \\f Q").IsEmpty());

  // The span for \f wraps the mark alone; the position word, from block 7 after block 5, stays
  // outside it. Text holds the same words without markup.
  const WordFieldOutput note = Eval("NOTEREF note \\f \\p");
  EXPECT_EQ(note.Text, "4 below");
  EXPECT_EQ(note.Html, "<span class=\"note-reference\">4</span> below");
  EXPECT_EQ(Eval("NOTEREF missing").Text, kNotFound);

  // Compares just the first 36 characters, the start of the opening tag, so the markup of the
  // fraction itself is not fixed here.
  EXPECT_EQ(Eval("EQ \\f(1,2)").Html->substr(0, 36), "<math class=\"field-equation\" display");
  EXPECT_EQ(Eval("eq x").Html, "<math class=\"field-equation\" display=\"inline\"><mrow><mtext> x</mtext></mrow></math>");
}

// Compute receives the count as an argument, which lets the number formats be checked apart from
// the counters that normally supply it.
TEST(WordFieldEvaluatorTest, FormFieldsAndCountedFields) {
  WordFieldContext ctx;
  auto compute = [&](std::string_view instruction, std::optional<std::int32_t> count,
                     const WordFormFieldState* form = nullptr) {
    return WordFieldEvaluator::Compute(WordFieldInstruction::Parse(instruction), ctx, count, form);
  };
  WordFormFieldState box;
  box.IsCheckBox = true;
  box.IsChecked = true;
  EXPECT_EQ(compute("FORMCHECKBOX", std::nullopt, &box).Html,
            "<span class=\"form-checkbox\" role=\"img\" aria-label=\"checked\">\u2612</span>");
  EXPECT_EQ(compute("FORMCHECKBOX", std::nullopt).Html,
            "<span class=\"form-checkbox\" role=\"img\" aria-label=\"unchecked\">\u2610</span>");
  WordFormFieldState list;
  list.Entries = {"red", "green"};
  // A selection outside the list is held to its ends: 7 becomes index 1, "green", and -3 below
  // becomes index 0, "red".
  list.Selected = 7;
  EXPECT_EQ(compute("FORMDROPDOWN", std::nullopt, &list).Text, "green");
  list.Selected = -3;
  EXPECT_EQ(compute("FORMDROPDOWN", std::nullopt, &list).Text, "red");
  EXPECT_TRUE(compute("FORMDROPDOWN", std::nullopt).IsEmpty());
  WordFormFieldState text;
  text.Text = "typed";
  EXPECT_EQ(compute("FORMTEXT", std::nullopt, &text).Text, "typed");

  EXPECT_EQ(compute("AUTONUM", 1).Text, "1.");
  EXPECT_EQ(compute("AUTONUM \\s ,", 1).Text, "1,");
  // The list name and level together choose the format: level 3 of NumberDefault is lower-case
  // roman with a closing parenthesis, so 3 shows as "iii)".
  EXPECT_EQ(compute("LISTNUM NumberDefault \\l 3", 3).Text, "iii)");
  EXPECT_EQ(compute("LISTNUM OutlineDefault \\l 1", 1).Text, "I.");
  EXPECT_EQ(compute("LISTNUM LegalDefault \\l 4", 2).Text, "2.");
  EXPECT_EQ(compute("LISTNUM \\l 6", 2).Text, "(ii)");
  EXPECT_EQ(compute("LISTNUM OutlineDefault \\l 12", 2).Text, "(ii)");  // level held to 9
  EXPECT_EQ(compute("SEQ Figure \\* ALPHABETIC", 2).Text, "B");
  // A hidden SEQ shows nothing although it was given a number; the next line shows nothing because
  // it was given none.
  EXPECT_TRUE(compute("SEQ Figure \\h", 2).IsEmpty());
  EXPECT_TRUE(compute("SEQ Figure", std::nullopt).IsEmpty());

  // The order of these calls matters, as they share the counters. LISTNUM starts at its \s value,
  // 5, while AUTONUMLGL and AUTONUM draw on one common sequence and so give 1 and then 2.
  WordFieldSequenceCounters counters;
  EXPECT_EQ(WordFieldEvaluator::Count(WordFieldInstruction::Parse("LISTNUM \\l 3 \\s 5"), counters), 5);
  EXPECT_EQ(WordFieldEvaluator::Count(WordFieldInstruction::Parse("AUTONUMLGL"), counters), 1);
  EXPECT_EQ(WordFieldEvaluator::Count(WordFieldInstruction::Parse("AUTONUM"), counters), 2);
  EXPECT_EQ(WordFieldEvaluator::Count(WordFieldInstruction::Parse("REF x"), counters), std::nullopt);
}

TEST(WordFieldEvaluatorTest, WildcardsAndClassification) {
  EXPECT_TRUE(WordFieldEvaluator::WildcardMatch("abc", "a*"));
  // Stopping "*" at the first "bc" would leave text over; it has to grow to cover "bc" so that the
  // pattern ends with the text.
  EXPECT_TRUE(WordFieldEvaluator::WildcardMatch("abcbc", "a*bc"));
  EXPECT_TRUE(WordFieldEvaluator::WildcardMatch("", "**"));
  // Each Hebrew letter takes two bytes in UTF-8, so "?" must consume a whole character rather than
  // a byte.
  EXPECT_TRUE(WordFieldEvaluator::WildcardMatch("\u05d0\u05d1", "?\u05d1"));
  EXPECT_FALSE(WordFieldEvaluator::WildcardMatch("abc", "a?"));
  EXPECT_FALSE(WordFieldEvaluator::WildcardMatch("abc", "*d"));
  EXPECT_TRUE(WordFieldEvaluator::IsDrawnFromCode("symbol"));
  EXPECT_TRUE(WordFieldEvaluator::IsCounted("AutoNumOut"));
  EXPECT_EQ(WordFieldEvaluator::DisplayOf("xe"), WordFieldDisplay::Hidden);
  EXPECT_EQ(WordFieldEvaluator::DisplayOf(""), WordFieldDisplay::Normal);
  EXPECT_TRUE(WordFieldEvaluator::IsKnownCode("htmlcontrol"));
  // The formula sign is not in the list of known codes, although "=" fields are evaluated.
  EXPECT_FALSE(WordFieldEvaluator::IsKnownCode("="));
  EXPECT_TRUE(WordFieldEvaluator::IsSymbolFont("Wingdings 2"));
  EXPECT_FALSE(WordFieldEvaluator::IsSymbolFont("Symbols"));
  EXPECT_EQ(WordFieldEvaluator::WordPicture("h:mm tt"), "h:mm AM/PM");
}

TEST(WordFieldEvaluatorTest, GeneratedTables) {
  constexpr std::string_view kHeadings = R"({"headings": [
      {"block": 1, "level": 1, "text": "One"}, {"block": 4, "level": 2, "text": "Two & more"},
      {"block": 9, "level": 3, "text": "Three"}]})";
  // Indentation is 1.5em for each level below the first, counted from level 1 and not from the
  // start of the range: level 2 gets 1.5em and level 3 gets 3em. The ampersand is escaped in the
  // HTML only.
  const WordFieldOutput range = Eval("TOC \\o 2-3", kHeadings);
  EXPECT_EQ(range.Text, "Two & more\nThree\n");
  EXPECT_EQ(range.Html,
            "<span class=\"field-toc\" style=\"display:block\"><span class=\"toc-line\" "
            "style=\"display:block;padding-inline-start:1.5em\">Two &amp; more<span class=\"toc-leader\"> </span>"
            "<span class=\"field-page-placeholder\" title=\"PAGEREF\">#</span></span><span class=\"toc-line\" "
            "style=\"display:block;padding-inline-start:3em\">Three<span class=\"toc-leader\"> </span><span "
            "class=\"field-page-placeholder\" title=\"PAGEREF\">#</span></span></span>");
  // \n removes the leader and page placeholder for the levels of its range, so "One" closes at
  // once while "Three" keeps both.
  const std::string numbers = *Eval("TOC \\n 1-1", kHeadings).Html;
  EXPECT_NE(numbers.find("padding-inline-start:0em\">One</span>"), std::string::npos);
  EXPECT_NE(numbers.find("Three<span class=\"toc-leader\">"), std::string::npos);
  EXPECT_NE(Eval("TOC \\h \\o 1-1", kHeadings).Html->find("<a class=\"link\" href=\"#block-1\">One</a>"),
            std::string::npos);
  EXPECT_TRUE(Eval("TOC \\o 4-5", kHeadings).IsEmpty());
  // The default document has a block styled "heading 1" but no headings list, and that style alone
  // does not fill a plain TOC.
  EXPECT_TRUE(Eval("TOC").IsEmpty());
  // A range that cannot be read is ignored, so all three levels are listed.
  EXPECT_EQ(Eval("TOC \\o x", kHeadings).Text, "One\nTwo & more\nThree\n");

  // \t lists the paragraphs of its styles at their levels, beside the headings of the \o range; without \o
  // only the styles count.
  constexpr std::string_view kStyled = R"({"headings": [
      {"block": 1, "level": 1, "text": "One"}, {"block": 4, "level": 2, "text": "Two"},
      {"block": 9, "level": 3, "text": "Three"}],
      "blocks": {"1": {"style": "Heading 1", "text": "One"}, "3": {"style": "Title", "text": "Cover"},
                 "4": {"style": "Heading 2", "text": "Two"}, "6": {"style": "Heading 2", "text": "Two b"},
                 "9": {"style": "Heading 3", "text": "Three"}, "12": {"style": "Heading 2", "text": ""}}})";
  // The \t list is read as pairs of style and level. "One" comes from the \o range; blocks 4, 6
  // and 9 come from their styles, merged in document order. Block 6 is in no heading entry and is
  // still found, while block 12 is left out because its text is empty.
  const WordFieldOutput styled = Eval("TOC \\o \"1-1\" \\h \\z \\t \"Heading 2,2,Heading 3,3\"", kStyled);
  EXPECT_EQ(styled.Text, "One\nTwo\nTwo b\nThree\n");
  EXPECT_NE(styled.Html->find("padding-inline-start:1.5em\"><a class=\"link\" href=\"#block-6\">Two b</a>"),
            std::string::npos);
  EXPECT_NE(styled.Html->find("padding-inline-start:3em\"><a class=\"link\" href=\"#block-9\">Three</a>"),
            std::string::npos);
  // Semicolons separate the pairs as well as commas, and a last style without a level is still
  // listed.
  EXPECT_EQ(Eval("TOC \\t \"Title;1;Heading 3\"", kStyled).Text, "Cover\nThree\n");
  EXPECT_EQ(Eval("TOC \\o 3-3 \\t \"Title,1\"", kStyled).Text, "Cover\nThree\n");
  EXPECT_TRUE(Eval("TOC \\t \"Missing,2\"", kStyled).IsEmpty());

  constexpr std::string_view kEntries = R"({"indexEntries": ["XE Fruit:Apple", "XE \"Fruit : Apple\"", "XE Fruit",
      "XE Berry \\t \"See Apple\"", {"instruction": "XE Bee \\f b", "block": 3}, "XE Cherry \\f I", "TA \\l \"Roe\"",
      "TA \\l \"ROE\" \\c 2", "TA \\l \"Brown\" \\c 1", "TA \\s x"]})";
  const WordFieldOutput index = Eval("INDEX", kEntries);
  EXPECT_EQ(index.Text, "Berry, See Apple\nCherry\nFruit\nApple\n");
  const std::string p = "<span class=\"field-page-placeholder\" title=\"PAGE\">#</span>";
  EXPECT_EQ(index.Html,
            "<span class=\"field-index\" style=\"display:block\">"
            "<span class=\"index-line\" style=\"display:block;padding-inline-start:0em\">Berry, See Apple</span>"
            "<span class=\"index-line\" style=\"display:block;padding-inline-start:0em\">Cherry, " + p + "</span>"
            "<span class=\"index-line\" style=\"display:block;padding-inline-start:0em\">Fruit, " + p + "</span>"
            "<span class=\"index-line\" style=\"display:block;padding-inline-start:1.5em\">Apple, " + p + ", " + p +
            "</span></span>");
  // The \f letter matches without regard to case. The \e separator does not appear in Text, which
  // carries no page references.
  EXPECT_EQ(Eval("INDEX \\f B \\e \" - \"", kEntries).Text, "Bee\n");
  EXPECT_TRUE(Eval("INDEX \\f Z", kEntries).IsEmpty());

  // "Roe" and "ROE" merge under the spelling met first, and the TA without \l adds no line. Unlike
  // the other two tables, the text ends without a line break.
  const WordFieldOutput toa = Eval("TOA", kEntries);
  EXPECT_EQ(toa.Text, "Brown\nRoe");
  // The category filter applies before merging: just the second entry remains, so its own spelling
  // is shown.
  EXPECT_EQ(Eval("TOA \\c 2", kEntries).Text, "ROE");
  EXPECT_EQ(Eval("TOA \\c 1", kEntries).Html,
            "<span class=\"field-toa\" style=\"display:block\"><span class=\"toa-line\" style=\"display:block\">"
            "Brown<span class=\"toc-leader\"> </span>" + p + "</span></span>");
}

// Pins the exact Hebrew wording and number forms. With HEBREW1, 115 is written as 100 + 9 + 6,
// avoiding the usual 10 + 5 for fifteen, and 393 is refused. HEBREW2 runs through the 22 letters,
// so 23 starts again with the last letter followed by the first.
TEST(WordFieldEvaluatorTest, HebrewTextsAsWritten) {
  const std::string document = R"({"bookmarks": {"up": {"block": 1}, "down": {"block": 9}}, "currentBlock": 5,
                                   "rightToLeft": true, "blocks": {"2": {"style": "S"}}})";
  struct Row {
    std::string_view instruction;
    std::string shown;
  } rows[] = {
      {"=", "!סוף נוסחה לא צפוי"},
      {"= 1 abc", "!שגיאת תחביר, abc"},
      {"= 5/0", "!חילוק באפס"},
      {"= nothing", "!סימניה לא מוגדרת, NOTHING"},
      {"REF missing", "שגיאה! מקור ההפניה לא נמצא."},
      {"STYLEREF Missing", "שגיאה! השתמש בכרטיסיה בית כדי להחיל Missing על הטקסט שברצונך שיופיע כאן."},
      {"= 393 \\* HEBREW1", "שגיאה! אין אפשרות לייצג את המספר בתבנית שצוינה."},
      {"= 23 \\* HEBREW2", "תא"},
      {"= 115 \\* hebrew1", "קטו"},
      {"REF up \\p", "מעל"},
      {"REF down \\p", "מתחת"},
  };
  for (const auto& r : rows) EXPECT_EQ(Shown(r.instruction, document), r.shown) << r.instruction;
}

// Broken JSON, a wrong value type and an unknown key all throw, so a misspelled key in a test
// document fails loudly instead of leaving an empty context.
TEST(WordFieldEvaluatorTest, JsonContextErrorsAreClear) {
  EXPECT_THROW(WordFieldJsonContext::Parse("{"), std::exception);
  EXPECT_THROW(WordFieldJsonContext::Parse(R"({"fileSize": "big"})"), std::exception);
  EXPECT_THROW(WordFieldJsonContext::Parse(R"({"unknown": 1})"), std::exception);
  EXPECT_EQ(WordFieldJsonContext::Describe(Eval("= 1")), "Text: 1\nHtml: (none)\nIsSearchable: true\nBaselineShiftPt: 0\n");
}

}  // namespace
}  // namespace orv::viewer
