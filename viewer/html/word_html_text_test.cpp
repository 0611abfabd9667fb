/*
 * Checks the shared HTML text helpers against tables of inputs and exact expected strings. Each
 * table-driven test walks its rows in a loop and compares the whole result, so a changed
 * separator, attribute order or reference form fails as clearly as a missed escape. The font tests
 * also cover the generic-family lookup behind CssFontFamily, first with the common names alone,
 * then with a document font table, and last through the two classifiers. No state passes between
 * tests; the font table is local to its test.
 */
#include "viewer/html/word_html_text.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

// The broken-UTF-8 rows fix how many U+FFFD come out. ED cannot be followed by A0, so ED, A0 and
// 80 each fail alone and give three, while E0 A0 is a correct beginning that merely stops early
// and gives one. The "\xD7" "A..." literal is split because A is a hex digit and would otherwise
// be read into the escape.
TEST(WordHtmlTextTest, EncodeEscapesMarkupLatin1AndAstralCharacters) {
  struct Row {
    std::string text, html;
  } rows[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"\u00a0\u00e9\u00ff", "&#160;&#233;&#255;"},
      {"\u009f\u0100", "\u009f\u0100"},  // just outside U+00A0-U+00FF
      {"\u05e9\u05dc\u05d5\u05dd", "\u05e9\u05dc\u05d5\u05dd"},
      {"\U0001F600", "&#128512;"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is no UTF-8
      {"a\xC3", "a\uFFFD"},
      {"\xFF<", "\uFFFD&lt;"},
      {"color:#fff;font-family:'A B'", "color:#fff;font-family:&#39;A B&#39;"},
      // The edges of the letters that go on in one piece, and sequences cut short among them.
      {"\u0800\ud7ff\ue000\uffff\u05d0&", "\u0800\ud7ff\ue000\uffff\u05d0&amp;"},
      {"\u05d0\xD7", "\u05d0\uFFFD"},
      {"\xD7" "A\u05d0", "\uFFFDA\u05d0"},
      {"\xE0\xA0", "\uFFFD"},
  };
  // The input is streamed into the failure message, since the loop would otherwise not tell which
  // row failed.
  for (const Row& r : rows) EXPECT_EQ(WordHtmlText::Encode(r.text), r.html) << r.text;
}

// Absent and empty differ for the class but not for the style: an empty class that is given still
// writes class="", while an empty style writes nothing. The attribute order class, dir, style, raw
// text is part of the expected strings.
TEST(WordHtmlTextTest, AppendOpenTagWritesOnlyWhatIsGivenAndEncodesClassAndStyle) {
  struct Row {
    std::string_view style;
    std::optional<std::string_view> css_class;
    std::optional<bool> rtl;
    std::optional<std::string_view> attributes;
    std::string html;
  } rows[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, "<p>"},
      {"color:red;", "a b", true, "id=\"x\"", "<p class=\"a b\" dir=\"rtl\" style=\"color:red;\" id=\"x\">"},
      {"", "", false, std::nullopt, "<p class=\"\" dir=\"ltr\">"},
      {"x:\"1\"", "c\"><script>", std::nullopt, std::nullopt,
       "<p class=\"c&quot;&gt;&lt;script&gt;\" style=\"x:&quot;1&quot;\">"},
      {"", std::nullopt, std::nullopt, "data-a='<'", "<p data-a='<'>"},  // raw text is the caller's
  };
  for (const Row& r : rows) {
    // Starts non-empty to show that the tag is appended and the caller's earlier output is kept.
    std::string out = "#";
    WordHtmlText::AppendOpenTag(out, "p", r.style, r.css_class, r.rtl, r.attributes);
    EXPECT_EQ(out, "#" + r.html);
  }
}

// The joining declarations go after the existing ones, because in one style attribute the later
// declaration wins: text-indent:36pt followed by text-indent:0 renders as 0. A style without a
// closing semicolon, such as color:red, must gain one first, or the added text would become part
// of its value.
TEST(WordHtmlTextTest, JoinParagraphPartStylesOnlyTheOpeningParagraphTag) {
  const struct {
    std::string html;
    bool after_first, before_last;
    std::string joined;
  } cases[] = {
      {"<p dir=\"ltr\" style=\"text-indent:36pt;margin-top:6pt;\">a</p>", true, false,
       "<p dir=\"ltr\" style=\"text-indent:36pt;margin-top:6pt;text-indent:0;margin-top:0;\">a</p>"},
      {"<p style=\"color:red\">a</p>", true, true, "<p style=\"color:red;text-indent:0;margin-top:0;margin-bottom:0;\">a</p>"},
      {"<p>a</p>", false, true, "<p style=\"margin-bottom:0;\">a</p>"},
      {"<h2 dir=\"rtl\">a</h2>", true, false, "<h2 dir=\"rtl\" style=\"text-indent:0;margin-top:0;\">a</h2>"},
      {"<div class=\"word-paragraph-block\"><p>a</p></div>", false, true,
       "<div class=\"word-paragraph-block\" style=\"margin-bottom:0;\"><p>a</p></div>"},
      // A later element's style is not the paragraph's.
      {"<p dir=\"ltr\"><span style=\"x\">a</span></p>", true, false,
       "<p dir=\"ltr\" style=\"text-indent:0;margin-top:0;\"><span style=\"x\">a</span></p>"},
      // Not a paragraph, or nothing to join: unchanged.
      {"<table><tr><td><p>a</p></td></tr></table>", true, true, "<table><tr><td><p>a</p></td></tr></table>"},
      {"<hr>", true, true, "<hr>"},
      {"<pre>a</pre>", true, true, "<pre>a</pre>"},
      {"<p style=\"x\">a</p>", false, false, "<p style=\"x\">a</p>"},
  };
  for (const auto& c : cases) {
    // The function edits its argument in place, so each case works on a copy and c.html stays
    // intact for the failure message.
    std::string html = c.html;
    WordHtmlText::JoinParagraphPart(html, c.after_first, c.before_last);
    EXPECT_EQ(html, c.joined) << c.html;
  }
}

TEST(WordHtmlTextTest, CssFontNameKeepsOnlyWhatCannotEndTheString) {
  EXPECT_EQ(WordHtmlText::CssFontName("Times New Roman"), "Times New Roman");
  EXPECT_EQ(WordHtmlText::CssFontName("O'Brien"), "OBrien");
  EXPECT_EQ(WordHtmlText::CssFontName("a'\"&;<>\\b"), "ab");
  // Covers line feed, carriage return, tab, DEL and U+0085. The last is a control character that
  // takes two bytes in UTF-8, so a test for single bytes below 0x20 would miss it. The literal is
  // split after \x7f because the following e is a hex digit.
  EXPECT_EQ(WordHtmlText::CssFontName("a\nb\rc\td\x7f" "e\u0085f"), "abcdef");
  // Parentheses and non-ASCII letters stay: inside a quoted CSS string url(x) is plain text.
  EXPECT_EQ(WordHtmlText::CssFontName("\u05d3\u05d5\u05d3 url(x)"), "\u05d3\u05d5\u05d3 url(x)");
}

// Follows a list from splitting to its generic ending. " David ; ;Serif;" loses its blank pieces,
// and the final Serif becomes the unquoted serif. In "Unknown Face;Courier New;Arial" the first
// name has no kind, so Courier New decides and Arial is not asked. Wingdings ends the search as a
// symbol font, which is why Arial after it adds no sans-serif.
TEST(WordHtmlTextTest, CssFontFamilyListsEachNameOfTheFont) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Times New Roman", "'Times New Roman',serif"},
      {"Open Sans;Arial;sans-serif", "'Open Sans','Arial',sans-serif"},
      {" David ; ;Serif;", "'David',serif"},
      {"sans-serif;Arial", "'sans-serif','Arial',sans-serif"},  // a generic name first is a font's own name
      {"O'Brien;a\"b", "'OBrien','ab'"},
      {"", "''"},
      {";';", "''"},
      // The list ends in the kind of its first name that has one; symbol fonts have none.
      {"courier new", "'courier new',monospace"},
      {"Unknown Face;Courier New;Arial", "'Unknown Face','Courier New','Arial',monospace"},
      {"Wingdings;Arial", "'Wingdings','Arial'"},
      {"Comic Sans MS", "'Comic Sans MS',cursive"},
  };
  for (const auto& [name, css] : cases) EXPECT_EQ(WordHtmlText::CssFontFamily(name), css) << name;
}

// Symbol and Unknown must stay distinct. Symbol is an answer and stops the search, so "Dingbats
// Face;Arial" gets no generic family; Unknown is no answer, so "Nothing Said;Georgia" goes on to
// Georgia and ends in serif. Verdana is not in the table and still gets its kind from the common
// names.
TEST(WordHtmlTextTest, CssFontFamilyTakesTheKindOfAnUncommonFontFromTheDocumentsFontTable) {
  WordGenericFonts fonts;
  fonts.Add("Typewriter Face", WordGenericFont::Monospace);
  fonts.Add(" arial ", WordGenericFont::Serif);  // as the office suite calls every font it lacks: the face's kind wins
  fonts.Add("Dingbats Face", WordGenericFont::Symbol);
  fonts.Add("Nothing Said", WordGenericFont::Unknown);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Typewriter Face", "'Typewriter Face',monospace"},
      {"Arial", "'Arial',sans-serif"},
      {"Dingbats Face;Arial", "'Dingbats Face','Arial'"},
      {"Nothing Said;Georgia", "'Nothing Said','Georgia',serif"},
      {"Verdana", "'Verdana',sans-serif"},
  };
  for (const auto& [name, css] : cases) EXPECT_EQ(WordHtmlText::CssFontFamily(name, &fonts), css) << name;
}

// Family and pitch are separate arguments: family 2 gives SansSerif with pitch 0 but Monospace
// with pitch 1, and family 3 is Monospace even with pitch 0.
TEST(WordHtmlTextTest, GenericFontsFromFamilyPitchAndPanose) {
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(1, 2), WordGenericFont::Serif);
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(2, 0), WordGenericFont::SansSerif);
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(3, 0), WordGenericFont::Monospace);
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(2, 1), WordGenericFont::Monospace);  // fixed pitch wins
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(4, 0), WordGenericFont::Cursive);
  EXPECT_EQ(WordGenericFonts::FromFamilyAndPitch(0, 0), WordGenericFont::Unknown);
  // Times New Roman, Arial and Courier New as their font tables classify them.
  const std::uint8_t times[10] = {2, 2, 6, 3, 5, 4, 5, 2, 3, 4};
  const std::uint8_t arial[10] = {2, 11, 6, 4, 2, 2, 2, 2, 2, 4};
  const std::uint8_t courier[10] = {2, 7, 3, 9, 2, 2, 5, 2, 4, 4};
  // Empty braces set all ten entries to zero, the case of a font that carries no classification.
  const std::uint8_t none[10] = {};
  EXPECT_EQ(WordGenericFonts::FromPanose(times), WordGenericFont::Serif);
  EXPECT_EQ(WordGenericFonts::FromPanose(arial), WordGenericFont::SansSerif);
  EXPECT_EQ(WordGenericFonts::FromPanose(courier), WordGenericFont::Monospace);
  EXPECT_EQ(WordGenericFonts::FromPanose(none), WordGenericFont::Unknown);
}

// Letter case must not matter, for colours and for "none" alike. A missing name, an empty one and
// "none" all give no colour, so a caller has one result to test for.
TEST(WordHtmlTextTest, HighlightCss) {
  struct Row {
    std::optional<std::string_view> name;
    std::optional<std::string> css;
  } rows[] = {
      {"darkyellow", "#808000"}, {"DarkYellow", "#808000"}, {"DARKBLUE", "#000080"}, {"lightGray", "#c0c0c0"},
      {"darkgray", "#808080"},   {"Yellow", "#ffff00"},      {"green", "#00ff00"},    {"White", "#ffffff"},      {"none", std::nullopt},  {"NONE", std::nullopt},
      {std::nullopt, std::nullopt}, {"", std::nullopt},
      // Anything but a plain name could carry CSS or markup into the style attribute.
      {"red;x", std::nullopt}, {"red\"", std::nullopt}, {"url(x)", std::nullopt}, {"dark blue", std::nullopt},
  };
  // value_or supplies text for the row without a name, which has nothing to print.
  for (const auto& r : rows) EXPECT_EQ(WordHtmlText::HighlightCss(r.name), r.css) << r.name.value_or("null");
}

}  // namespace
}  // namespace orv::viewer
