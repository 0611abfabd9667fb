#include "viewer/html/word_html_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orv::viewer {
namespace {

using Color = WordHtmlColor::Color;

// Dark members as the L*a*b* mirror gives them (computed independently of this code).
constexpr const char* kDarkRed = "#ff200d";
constexpr const char* kDarkBlue = "#d18eff";
// Red text on the dark page: the mirror (#ff200d) reads at just under 4.5:1, so it is lifted a little.
constexpr const char* kDarkRedText = "#ff220e";

TEST(WordHtmlColorTest, CssMakesPairsOfColoursAndDisarmsTheRest) {
  struct Row {
    std::string text, css;
  } rows[] = {
      {"FF0000", std::string("light-dark(#FF0000,") + kDarkRed + ")"},
      {"#ff0000", std::string("light-dark(#ff0000,") + kDarkRed + ")"},
      {"red", std::string("light-dark(#ff0000,") + kDarkRed + ")"},
      {" Red ", std::string("light-dark(#ff0000,") + kDarkRed + ")"},
      {"#00f", std::string("light-dark(#00f,") + kDarkBlue + ")"},
      {"000", "light-dark(#000,#ffffff)"},
      {"auto", "auto"},
      {"rgb(1,2,3)", "rgb(1,2,3)"},  // functions are handled by the value scan only
      {"#abcd", "#abcd"},
      // Text that is no colour cannot leave the declaration or the attribute it is written into.
      {"x\" onclick=\"alert(1)", "x onclick=alert(1)"},
      {"a;b{c}<d>\\e'", "abcde"},
      {"url(javascript:1)", "javascript:1)"},
      {"EXPRESSION(alert(1))", "alert(1))"},
      {"uurl(rl(x)", "x)"},
      {"ur\\l(x)", "x)"},
      {"a\x01" "b\x7f" "c\u0085" "d\u00e9", "abcd\u00e9"},
  };
  for (const Row& r : rows) EXPECT_EQ(WordHtmlColor::Css(r.text), r.css) << r.text;
}

TEST(WordHtmlColorTest, ParsingAndConversions) {
  EXPECT_EQ(WordHtmlColor::TryParse(" GREY "), (Color{128, 128, 128}));
  EXPECT_EQ(WordHtmlColor::TryParse("#FfF"), (Color{255, 255, 255}));
  EXPECT_EQ(WordHtmlColor::TryParse("0a0b0c"), (Color{10, 11, 12}));
  for (const char* no : {"auto", "#ffff", "#ffffffff", "orange", "", "#", "rgb(0,0,0)", "ff ff ff"}) {
    EXPECT_EQ(WordHtmlColor::TryParse(no), std::nullopt) << no;
  }
  EXPECT_TRUE(WordHtmlColor::IsHexDigits("abc"));
  EXPECT_TRUE(WordHtmlColor::IsHexDigits("A0b1C2"));
  EXPECT_FALSE(WordHtmlColor::IsHexDigits("abcd"));
  EXPECT_FALSE(WordHtmlColor::IsHexDigits("#abc"));
  EXPECT_EQ(WordHtmlColor::Hex({1, 171, 255}), "#01abff");

  EXPECT_EQ(WordHtmlColor::DarkVariant({0, 0, 0}), (Color{255, 255, 255}));
  EXPECT_EQ(WordHtmlColor::DarkVariant({255, 255, 255}), (Color{27, 27, 27}));  // L* 10
  EXPECT_EQ(WordHtmlColor::Hex(WordHtmlColor::DarkVariant({0, 128, 0})), "#4aaf39");
  EXPECT_DOUBLE_EQ(WordHtmlColor::RelativeLuminance({255, 255, 255}), 1.0);
  EXPECT_DOUBLE_EQ(WordHtmlColor::RelativeLuminance({0, 0, 0}), 0.0);
  // A fill that is dark on the light page turns light on the dark one and needs dark text there.
  EXPECT_TRUE(WordHtmlColor::PrefersDarkText({32, 32, 32}));
  EXPECT_FALSE(WordHtmlColor::PrefersDarkText({250, 250, 250}));

  for (const char* yes :
       {"color", " Border-Left ", "border", "outline-color", "column-rule", "-webkit-text-fill-color"}) {
    EXPECT_TRUE(WordHtmlColor::IsColorProperty(yes)) << yes;
  }
  for (const char* no : {"font", "width", "colour", "x-color"}) EXPECT_FALSE(WordHtmlColor::IsColorProperty(no)) << no;
}

TEST(WordHtmlColorTest, TryParseFunction) {
  const auto rgb = WordHtmlColor::TryParseFunction("rgb", "10% 20% 30% / 50%");
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->Channels, (Color{26, 51, 76}));
  EXPECT_EQ(rgb->Alpha, "0.5");
  const auto hsl = WordHtmlColor::TryParseFunction("HSL", "120deg, 100%, 25%");
  ASSERT_TRUE(hsl);
  EXPECT_EQ(hsl->Channels, (Color{0, 128, 0}));
  EXPECT_EQ(hsl->Alpha, std::nullopt);
  EXPECT_EQ(WordHtmlColor::TryParseFunction("hsl", "-240, 100%, 25%")->Channels, (Color{0, 128, 0}));
  EXPECT_EQ(WordHtmlColor::TryParseFunction("rgba", "300,-5,+1e2,2")->Channels, (Color{255, 0, 100}));
  EXPECT_EQ(WordHtmlColor::TryParseFunction("rgba", "0,0,0,2")->Alpha, "1");
  EXPECT_EQ(WordHtmlColor::TryParseFunction("rgba", "0,0,0,0.33333")->Alpha, "0.333");
  for (const char* bad : {"1,2", "1,2,3,4,5", "a,2,3", "1,2,inf", "1,2,nan", "1,2,3,x", "1,,2"}) {
    EXPECT_EQ(WordHtmlColor::TryParseFunction("rgb", bad), std::nullopt) << bad;
  }
  EXPECT_EQ(WordHtmlColor::TryParseFunction("hsl", "120, 100, 25%"), std::nullopt);  // saturation needs a %
  EXPECT_EQ(WordHtmlColor::TryParseFunction("hsl", "1rad, 100%, 25%"), std::nullopt);
}

TEST(WordHtmlColorTest, Values) {
  const std::string red = std::string("light-dark(#ff0000,") + kDarkRed + ")";
  struct Row {
    std::string value, rewritten;
  } rows[] = {
      {"1px solid red", "1px solid " + red},
      {"RED", std::string("light-dark(#ff0000,") + kDarkRed + ")"},
      {"url(a.png#abc) #abc", "url(a.png#abc) light-dark(#abc,#445463)"},
      {"url('x#abc)') red", "url('x#abc)') " + red},
      {"light-dark(#fff,#000) red", "light-dark(#fff,#000) " + red},
      {"#abcd #abcg &#abc; x#abc", "#abcd #abcg &#abc; xlight-dark(#abc,#445463)"},
      {"reddish redx _red -red red-x 1red", "reddish redx _red -red red-x 1red"},
      {"'red' \"red\"", "'red' \"red\""},
      {"'unterminated red", "'unterminated red"},
      {"rgb(0 0 0)", "light-dark(rgb(0 0 0),#ffffff)"},
      {"hsl(120deg 100% 25%)", "light-dark(hsl(120deg 100% 25%),#4aaf39)"},
      {"rgba(0,0,0,50%)", "light-dark(rgba(0,0,0,50%),rgba(255,255,255,0.5))"},
      {"rgb(bad) xrgb(0,0,0)", "rgb(bad) xrgb(0,0,0)"},
      {"rgb(0,0,0", "rgb(0,0,0"},
  };
  for (const Row& r : rows) EXPECT_EQ(WordHtmlColor::ThemeAwareValue(r.value).Text, r.rewritten) << r.value;
  EXPECT_EQ(WordHtmlColor::ThemeAwareValue("solid #00f red").FirstColor, (Color{0, 0, 255}));
  EXPECT_EQ(WordHtmlColor::ThemeAwareValue("none").FirstColor, std::nullopt);
}

TEST(WordHtmlColorTest, DeclarationsAndStyleSheets) {
  const auto d = WordHtmlColor::ThemeAwareDeclarations(
      "color:#00f;border-bottom:1px solid red;font-family:'a;b';background:url(x;y) #fff;background-color:#000");
  EXPECT_EQ(d.Text, std::string("color:light-dark(#00f,") + kDarkBlue +
                        ");border-bottom:1px solid light-dark(#ff0000," + kDarkRed +
                        ");font-family:'a;b';background:url(x;y) light-dark(#fff,#1b1b1b);" +
                        "background-color:light-dark(#000,#ffffff)");
  EXPECT_EQ(d.FirstColor, (Color{255, 255, 255}));  // the first background colour
  EXPECT_EQ(WordHtmlColor::ThemeAwareDeclarations("color:red").FirstColor, std::nullopt);
  EXPECT_EQ(WordHtmlColor::ThemeAwareDeclarations(":red;;x").Text, ":red;;x");

  EXPECT_EQ(WordHtmlColor::ThemeAwareStyleSheet("p{color:#000} @media print{.a{fill:#fff}} b{font:red} tail{"),
            "p{color:light-dark(#000,#ffffff)} @media print{.a{fill:light-dark(#fff,#1b1b1b)}} b{font:red} tail{");
}

TEST(WordHtmlColorTest, Markup) {
  const std::string red = std::string("light-dark(#ff0000,") + kDarkRed + ")";
  const std::string red_text = std::string("light-dark(#ff0000,") + kDarkRedText + ")";
  struct Row {
    std::string html, rewritten;
  } rows[] = {
      {"plain text with #fff", "plain text with #fff"},
      {"<p style=\"color:#00f;border:1px solid red\">x</p>",
       std::string("<p style=\"color:light-dark(#00f,") + kDarkBlue + ");border:1px solid " + red + "\">x</p>"},
      {"<font color=red size=3>x</font>", "<font color=" + red_text + " size=3>x</font>"},
      {"<td BGCOLOR='#fff' title=\"#fff\">", "<td BGCOLOR='light-dark(#fff,#1b1b1b)' title=\"#fff\">"},
      {"<p style = 'color: red'>", "<p style = 'color: " + red_text + "'>"},
      {"<!-- <p style=\"color:red\"> --><b>", "<!-- <p style=\"color:red\"> --><b>"},
      {"<!doctype html><?x color=red?>", "<!doctype html><?x color=red?>"},
      {"<style>p{color:red}</STYLE><p>", "<style>p{color:" + red_text + "}</STYLE><p>"},
      {"<script>s=\"<p style='color:red'>\"</script>", "<script>s=\"<p style='color:red'>\"</script>"},
      {"<p title=\"a>b\" style=\"color:red\">", "<p title=\"a>b\" style=\"color:" + red_text + "\">"},
      {"<p style=\"color:red\"", "<p style=\"color:red\""},  // a tag without an end is copied as it is
      {"</p></div><p>x", "</p></div><p>x"},
  };
  for (const Row& r : rows) EXPECT_EQ(WordHtmlColor::ThemeAwareMarkup(r.html), r.rewritten) << r.html;
}

// The dark members that block HTML gets, read back from its pairs in order.
std::vector<Color> DarkMembers(const std::string& html) {
  std::vector<Color> out;
  for (std::size_t at = html.find("light-dark("); at != std::string::npos; at = html.find("light-dark(", at + 1)) {
    const std::size_t comma = html.find(',', at), close = html.find(')', at);
    out.push_back(*WordHtmlColor::TryParse(html.substr(comma + 1, close - comma - 1)));
  }
  return out;
}

double Contrast(Color a, Color b) {
  const double x = WordHtmlColor::RelativeLuminance(a), y = WordHtmlColor::RelativeLuminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(WordHtmlColorTest, DarkFormsKeepTextReadableAndHighlightsVisible) {
  const Color page = WordHtmlColor::DarkVariant({255, 255, 255});
  const Color page_text{212, 212, 212};
  // Light text colours read on the dark page; their light members stay as they were.
  for (const char* light : {"#ffff00", "#ffffff", "#00ff00", "#ff0000", "#00ffff", "#c0c0c0"}) {
    const std::string html = WordHtmlColor::ThemeAwareMarkup(std::string("<span style=\"color:") + light + "\">x</span>");
    ASSERT_EQ(DarkMembers(html).size(), 1u) << html;
    EXPECT_NE(html.find(std::string("light-dark(") + light + ","), std::string::npos) << html;
    EXPECT_GE(Contrast(DarkMembers(html)[0], page), 4.5) << html;
  }
  // A highlight or shading stays visible on the dark page, and the page's text reads on it; so does the text
  // colour written with it, and text in an element inside it. White shading stays the page.
  for (const char* fill : {"#ffff00", "#00ff00", "#f2f2f2", "#d9d9d9", "#000000", "#1f3864", "#ff0000"}) {
    const std::string html = WordHtmlColor::ThemeAwareMarkup(
        std::string("<td style=\"background:") + fill + "\"><span style=\"color:#ffff00;background-color:" + fill +
        "\">a</span><b style=\"color:#ffffff\">b</b></td><p style=\"color:#ffffff\">c</p>");
    const std::vector<Color> dark = DarkMembers(html);
    ASSERT_EQ(dark.size(), 5u) << html;
    EXPECT_GE(Contrast(dark[0], page), 1.5) << html;
    EXPECT_GE(Contrast(dark[0], page_text), 4.5) << html;
    EXPECT_GE(Contrast(dark[1], dark[2]), 4.5) << html;  // yellow text on its own highlight
    EXPECT_GE(Contrast(dark[3], dark[0]), 4.5) << html;  // white text on the cell's shading
    EXPECT_GE(Contrast(dark[4], page), 4.5) << html;     // after the cell, on the page again
  }
  EXPECT_EQ(DarkMembers(WordHtmlColor::ThemeAwareMarkup("<p style=\"background:#ffffff\">x</p>")),
            std::vector<Color>{page});
  // Pairs a renderer wrote (mirror dark members) get the same forms; other pairs, borders and drawings keep theirs.
  EXPECT_EQ(WordHtmlColor::ThemeAwareMarkup("<p style=\"color:" + WordHtmlColor::Css("#ffff00") + "\">"),
            WordHtmlColor::ThemeAwareMarkup("<p style=\"color:#ffff00\">"));
  EXPECT_EQ(WordHtmlColor::ThemeAwareMarkup("<p style=\"color:light-dark(#ffff00,#123456)\">"),
            "<p style=\"color:light-dark(#ffff00,#123456)\">");
  EXPECT_EQ(WordHtmlColor::ThemeAwareMarkup("<p style=\"border:1px solid #ffff00\">"),
            "<p style=\"border:1px solid " + WordHtmlColor::Css("#ffff00") + "\">");
  EXPECT_EQ(WordHtmlColor::ThemeAwareMarkup("<span class=\"text-box\" style=\"background:#ffff00\"><b style=\"color:#ffff00\">"),
            "<span class=\"text-box\" style=\"background:" + WordHtmlColor::Css("#ffff00") + "\"><b style=\"color:" +
                WordHtmlColor::Css("#ffff00") + "\">");
}

TEST(WordHtmlColorTest, ShapesWhoseDarkFillIsLightGetDarkText) {
  auto marked = [](const std::string& html) {
    return WordHtmlColor::ThemeAwareMarkup(html).find("dark-text-on-fill") != std::string::npos;
  };
  const std::string dark_box = "<span class=\"text-box\" style=\"background:#202020\">x</span>";
  EXPECT_NE(WordHtmlColor::ThemeAwareMarkup(dark_box).find("<span class=\"text-box dark-text-on-fill\" style="),
            std::string::npos);
  EXPECT_FALSE(marked("<span class=\"text-box\" style=\"background:#fafafa\">x</span>"));
  EXPECT_FALSE(marked("<span class=\"text-box\">x</span>"));
  EXPECT_FALSE(marked("<span class=text-box style=\"background:#202020\">x</span>"));  // unquoted class
  EXPECT_FALSE(marked("<span class=\"text-boxes\" style=\"background:#202020\">x</span>"));
  // A shape's painted path gives its fill to the enclosing shape.
  const std::string svg =
      WordHtmlColor::ThemeAwareMarkup("<svg class='a word-shape'><g><path fill=\"#202020\"/></g></svg><p>");
  EXPECT_EQ(svg.find("<svg class='a word-shape dark-text-on-fill'><g>"), 0u);
  // The element's own style background wins over its fill attribute.
  EXPECT_FALSE(marked("<div class=\"word-shape\" style=\"background-color:#fff\" fill=\"#202020\"></div>"));
  // Unbalanced closing tags drive the depth below zero; scopes still open are closed at the end.
  EXPECT_TRUE(marked("</p></p></b><div class=\"word-shape\" style=\"background-color:black\">never closed"));
  // A void element closes its own scope at once, before the next element's fill could reach it.
  const std::string img = WordHtmlColor::ThemeAwareMarkup(
      "<img class=\"word-shape\"><i fill=\"#202020\"></i>");
  EXPECT_EQ(img.find("dark-text-on-fill"), std::string::npos);
}

}  // namespace
}  // namespace orv::viewer
