#include "viewer/html/word_document_html_stylesheet.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

std::vector<std::string> Rules(const std::string& css) {
  std::vector<std::string> rules;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = css.find("\r\n", at);
    rules.push_back(css.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return rules;
    at = end + 2;
  }
}

TEST(WordDocumentHtmlStylesheetTest, DefaultsAndShape) {
  const std::string css = WordDocumentHtmlStylesheet::Build({}, true);
  const std::vector<std::string> rules = Rules(css);
  ASSERT_EQ(rules.size(), 27u);
  EXPECT_EQ(rules[0],
            ".word-document { font-family: 'David', serif; font-size: 11pt; line-height: 1.15; "
            "color: var(--zuz-text, #000); }");
  EXPECT_EQ(rules[24], ".word-document .dark-text-on-fill { color: light-dark(currentColor, #000); }");
  EXPECT_EQ(rules[25],
            ".word-document svg.word-shape-geometry, .word-document svg.word-chart { color-scheme: light; }");
  EXPECT_EQ(rules[26], ".word-document a.link { color: inherit; text-decoration: none; cursor: pointer; }");
  EXPECT_NE(css.back(), '\n');
  EXPECT_EQ(css.find('\n'), css.find("\r\n") + 1);
  for (const std::string& rule : rules) {
    EXPECT_EQ(rule.rfind(".word-document ", 0), 0u) << rule;
    EXPECT_EQ(rule.back(), '}') << rule;
    EXPECT_EQ(rule.find('\r'), std::string::npos);
  }
  EXPECT_NE(WordDocumentHtmlStylesheet::Build({}, false).find("font-family: 'Calibri',"), std::string::npos);
}

// Headings take their size and weight from the document's styles, or keep the browser's where no style sets them.
TEST(WordDocumentHtmlStylesheetTest, HeadingLooks) {
  const std::string headings =
      ".word-document h1, .word-document h2, .word-document h3, .word-document h4, .word-document h5, "
      ".word-document h6 { margin: 0; ";
  const auto styles = Rules(WordDocumentHtmlStylesheet::Build({}, false));
  const auto browser =
      Rules(WordDocumentHtmlStylesheet::Build({}, false, WordDocumentHtmlStylesheet::HeadingLook::Browser));
  ASSERT_EQ(styles.size(), browser.size());
  EXPECT_EQ(styles[2], headings + "font-size: inherit; font-weight: inherit; white-space: pre-wrap; }");
  EXPECT_EQ(browser[2], headings + "white-space: pre-wrap; }");
  for (std::size_t i = 0; i < styles.size(); ++i) {
    if (i != 2) EXPECT_EQ(styles[i], browser[i]);
  }
}

TEST(WordDocumentHtmlStylesheetTest, FontAndSizeOfTheRunDefaults) {
  struct Row {
    std::optional<std::string> font;
    std::int32_t half_points;
    std::string first_rule_start;
  } rows[] = {
      {"Frank Ruehl", 25, ".word-document { font-family: 'Frank Ruehl', serif; font-size: 12.5pt;"},
      // A font of no known kind falls back to the serif family of printed text.
      {"O'Brien", 0, ".word-document { font-family: 'OBrien', 'Times New Roman', serif; font-size: 11pt;"},
      // Nothing can end the string, the rule or the style element.
      {"A'}</style><script>x;{\n\"\\B", 24,
       ".word-document { font-family: 'A/stylescriptx', 'B', 'Times New Roman', serif; font-size: 12pt;"},
      // Each name of a font with fallbacks is a family of its own; the first name of a known kind gives the last.
      {"Open Sans;Arial", 24, ".word-document { font-family: 'Open Sans', 'Arial', sans-serif;"},
      {"'';{}", 24, ".word-document { font-family: 'Calibri', sans-serif; font-size: 12pt;"},
      {"Courier New", 20, ".word-document { font-family: 'Courier New', monospace; font-size: 10pt;"},
  };
  for (const Row& r : rows) {
    WordRunFormatting defaults;
    defaults.FontName = r.font;
    defaults.SizeHalfPoints = r.half_points;
    EXPECT_EQ(WordDocumentHtmlStylesheet::Build(defaults, false).substr(0, r.first_rule_start.size()),
              r.first_rule_start);
  }
  WordRunFormatting complex;
  complex.RightToLeft = true;
  complex.FontName = "Arial";
  complex.ComplexScriptFontName = "Narkisim";
  complex.SizeHalfPoints = 22;
  complex.ComplexScriptSizeHalfPoints = 28;
  EXPECT_EQ(WordDocumentHtmlStylesheet::Build(complex, true).substr(0, 55),
            ".word-document { font-family: 'Narkisim', sans-serif; f");
  // The document's font table gives the kind of a font the common names do not know.
  WordGenericFonts fonts;
  fonts.Add("House Serif", WordGenericFont::Serif);
  WordRunFormatting house;
  house.FontName = "House Serif";
  EXPECT_EQ(WordDocumentHtmlStylesheet::Build(house, false, WordDocumentHtmlStylesheet::HeadingLook::FromStyles,
                                              &fonts)
                .substr(0, 51),
            ".word-document { font-family: 'House Serif', serif;");
  EXPECT_NE(WordDocumentHtmlStylesheet::Build(complex, true).find("font-size: 14pt;"), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
