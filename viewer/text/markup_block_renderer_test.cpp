/*
 * Compares the renderer's output with exact expected strings, so a change in spacing, quoting,
 * attribute order or letter case fails as surely as a change in what is dropped. Most checks are
 * tables of input and output: whole blocks go through Render, while single link tags go straight
 * to Sanitize with the name that ParseTag finds. The style filter, which decides which
 * declarations of a style attribute stay, is also tested directly. The tests share only the
 * placeholder text and depend on no order.
 */
#include "viewer/text/markup_block_renderer.h"

#include <gtest/gtest.h>

#include "viewer/text/markup_block_scanner.h"
#include "viewer/text/markup_style_filter.h"

namespace orv::viewer {
namespace {

// Spelled out again instead of taken from kImagePlaceholder, so changing the constant in the
// header fails the tests here.
constexpr const char* kPlaceholder = "<span class=\"image-placeholder\">[image]</span>";

// An end tag closes the elements opened inside its own first: in "one, b, two, end of p" the b is
// closed before the p. An end tag without a matching open element vanishes. Dropped elements
// differ in their content: script, style and title lose it, iframe, select and form keep it, and
// textarea and xmp become a pre with their content escaped. Only ASCII letters are folded when
// names are compared, so the end tag with the small Cyrillic letter does not close the element
// named with the capital one, while a capital P makes no difference.
TEST(MarkupBlockRendererTest, RendersAndBalances) {
  const struct {
    const char* context;
    const char* text;
    std::string html;
  } cases[] = {
      {"<b>", "x", "<b>x</b>"},
      {"", "a</i>b", "ab"},
      {"", "<p>one<b>two</p>three", "<p>one<b>two</b></p>three"},
      {"", "<script>alert(1)</script>ok", "ok"},
      {"", "<textarea><b></textarea>", "<pre>&lt;b&gt;</pre>"},
      {"", "<XMP>a & <i></xmp>z", "<pre>a &amp; &lt;i&gt;</pre>z"},
      {"", "<img src=x.png>", kPlaceholder},
      {"", "<iframe src=x>z</iframe>", "z"},
      {"", "a < b", "a &lt; b"},
      {"", "x <!-- unclosed comment", "x "},
      {"", "x <!-- c --> y <!DOCTYPE html> z <?php ?>", "x  y  z "},
      {"", "<SPAN CLASS=x>t</SPAN>", "<SPAN CLASS=x>t</span>"},  // nothing to change: copied as it is
      {"", "<br/><hr>", "<br/><hr>"},
      {"", "<b/>x", "<b></b>x"},  // "/>" on a non-void element: an element closed at once
      {"", "<p\u0413 x=1>a</p\u0433>b</P\u0413>", "<p\u0413 x=1>ab</p\u0413>"},  // names as a browser reads them
      {"", "<video sc/r=/x ti=t href=\"x//\" et//>v", "<video sc r=\"/x\" ti=\"t\" et></video>v"},
      {"", "<1 <a</b", "&lt;1 &lt;a&lt;/b"},
      {"<ul><li>", "item", "<ul><li>item</li></ul>"},
      {"", "<style>p{}</style><title>t</title>x", "x"},
      {"", "<select><option>o</option></select>", "o"},
      {"", "<form action=x><input value=1>f</form>", "f"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkupBlockRenderer::Render(c.context, std::string_view(c.text)), c.html) << c.text;
  EXPECT_EQ(MarkupBlockRenderer::RenderLine("", std::string_view("")), "<div class=\"text-line\" dir=\"auto\"><br></div>");
  // Tab, no-break space, zero-width space and line ends all count as trailing blanks, so nothing
  // is left and the line becomes a br.
  EXPECT_EQ(MarkupBlockRenderer::RenderLine("", std::string_view("  \t\u00A0\u200B\r\n")),
            "<div class=\"text-line\" dir=\"auto\"><br></div>");
  // The blanks are cut from the text before the context's element is closed, so none remain in
  // front of the end tag.
  EXPECT_EQ(MarkupBlockRenderer::RenderLine("<i>", std::string_view("\u05E9\u05DC\u05D5\u05DD  \n")),
            "<div class=\"text-line\" dir=\"auto\"><i>\u05E9\u05DC\u05D5\u05DD</i></div>");
  // The quote stays as it is, so the result suits text between tags but not a quoted attribute
  // value.
  EXPECT_EQ(MarkupBlockRenderer::Escape("a&<>\""), "a&amp;&lt;&gt;\"");
  EXPECT_TRUE(MarkupBlockRenderer::IsVisiblyEmpty(" \t"));
  // The check looks for "<" and not for what the markup shows, so even an empty element counts as
  // visible.
  EXPECT_FALSE(MarkupBlockRenderer::IsVisiblyEmpty("<b></b>"));
}

TEST(MarkupBlockRendererTest, UnclosedCommentsAndLongTags) {
  // More than 65,536 characters after an unclosed comment: only its "<" is text.
  const std::string tail(70000, 'c');
  // Compare the short unclosed comment in the first test, which is dropped up to the end of the
  // text.
  EXPECT_EQ(MarkupBlockRenderer::Render("", "<!--" + tail), "&lt;!--" + tail);
  // A tag end farther than 2,048 units: the "<" is text.
  const std::string long_tag = "<b " + std::string(2100, 'x') + ">";
  // The tag is 2,104 units long: 3 before the 2,100 letters and 1 after. Its ">" stays unescaped
  // in the text.
  EXPECT_EQ(MarkupBlockRenderer::Render("", long_tag), "&lt;" + long_tag.substr(1));
  // Units, not bytes: 2,000 Hebrew letters are 4,000 bytes of UTF-8 but fit.
  std::string hebrew_tag = "<b title=\"";
  // Each letter is one UTF-16 unit but two bytes, so the tag has 10 + 2,000 + 2 = 2,012 units,
  // below the limit of 2,048, though it takes 4,012 bytes.
  for (int i = 0; i < 2000; ++i) hebrew_tag += "\u05D0";
  hebrew_tag += "\">x";
  EXPECT_EQ(MarkupBlockRenderer::Render("", hebrew_tag).rfind("<b ", 0), 0u);
}

// A refused href goes without leaving the link class behind. For "java&#9;script:" the reference
// decodes to a tab, the tab is removed, and the scheme that remains is refused. A kept link has
// its own class and target replaced, and only links that leave the page get rel and target. Of two
// href attributes the first counts, as in a browser, so a later "#b" does not make the link
// internal.
TEST(MarkupBlockRendererTest, Links) {
  const struct {
    const char* tag;
    std::string html;
  } cases[] = {
      {"<a href=\"javascript:alert(1)\" onclick=\"x()\">", "<a>"},
      {"<a href=\"https://example.org/a?b=1&amp;c=2\">",
       "<a href=\"https://example.org/a?b=1&amp;c=2\" class=\"link\" rel=\"noopener noreferrer\" target=\"_blank\">"},
      {"<a href='#part2' class=x target=_top>", "<a href=\"#part2\" class=\"link\">"},
      {"<a HREF=\"ZODIZAR:book/1\">", "<a HREF=\"ZODIZAR:book/1\" class=\"link app-link\" data-app-link=\"1\">"},
      {"<a href=\"data:image/png;base64,AAAA\">",
       "<a href=\"data:image/png;base64,AAAA\" class=\"link\" rel=\"noopener noreferrer\" target=\"_blank\">"},
      {"<a href=\"data:image/svg+xml,<svg/>\">", "<a>"},
      {"<a href=\"data:text/html,x\">", "<a>"},
      {"<a href=\"java&#9;script:alert(1)\">", "<a>"},
      {"<a href=\"java&Tab;script:alert(1)\">", "<a>"},
      {"<a href=\"javascript&colon;alert(1)\">", "<a>"},
      {"<a href=\"&#x6A;avascript:alert(1)\">", "<a>"},
      {"<a href=\"file:///etc/passwd\">", "<a>"},
      {"<a ping=\"http://x/\" href=\"#a\">", "<a href=\"#a\" class=\"link\">"},
      {"<a title=\"href=#\" href=\"https://x/\">",
       "<a title=\"href=#\" href=\"https://x/\" class=\"link\" rel=\"noopener noreferrer\" target=\"_blank\">"},
      {"<a href=\"https://a/\" href=\"#b\">",
       "<a href=\"https://a/\" class=\"link\" rel=\"noopener noreferrer\" target=\"_blank\">"},
      {"<area href=\"vbscript:x\" alt=y>", "<area alt=\"y\">"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkupBlockRenderer::Sanitize(c.tag, MarkupBlockScanner::ParseTag(std::string_view(c.tag)).Name), c.html)
        << c.tag;
  }
  // The same form is refused as a source that an element loads by itself, as the video cases below
  // show.
  EXPECT_TRUE(MarkupBlockRenderer::IsSafeValue("//example.org/x"));  // a relative link is followed in place
  EXPECT_TRUE(MarkupBlockRenderer::IsSafeValue("mailto:a@b"));
  // The line break is removed and case ignored before the scheme is compared.
  EXPECT_FALSE(MarkupBlockRenderer::IsSafeValue("JaVa\nScRiPt:x"));
  EXPECT_TRUE(MarkupBlockRenderer::IsAppLink(" duvad:x "));
  EXPECT_FALSE(MarkupBlockRenderer::IsAppLink(":duvad"));
}

// What a browser would run or fetch, and what must come out instead.
TEST(MarkupBlockRendererTest, HostileMarkup) {
  // In the noembed case the content ends at the first end tag, even inside a quoted title, so the
  // img behind it is markup and becomes the placeholder, and the leftover quote and ">" are text.
  // For svg animation the attribute that goes depends on the target: with href the unsuitable
  // values go, with an event name attributeName itself goes, leaving "to" without a target.
  const struct {
    const char* text;
    std::string html;
  } cases[] = {
      // Elements whose content a browser reads as raw text: gone up to their end tag, wherever it stands, as a
      // browser ends them; what follows is markup like any other.
      {"<noembed><p title=\"</noembed><img src=x onerror=alert(1)>\">", std::string(kPlaceholder) + "\">"},
      {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>z", std::string(kPlaceholder) + "\">z"},
      {"<noframes><b>x</b></noframes>y", "y"},
      {"a<plaintext><b>rest", "a"},
      // A "<" inside a kept value never reaches the page as markup.
      {"<p title=\"</p><img src=x onerror=alert(1)>\">x", "<p title=\"&lt;/p&gt;&lt;img src=x onerror=alert(1)&gt;\">x</p>"},
      {"<p =\"><img src=x>\">", "<p></p>"},
      // Loading attributes keep only references inside the page.
      {"<video src=//x poster=p.png autoplay>", "<video autoplay></video>"},
      {"<audio autoplay src=\"http://x/a.mp3\">", "<audio autoplay></audio>"},
      {"<video src=\"/orv-diag/trim\">", "<video></video>"},
      {"<source src=\"cid:part1\" srcset=\"a.png 1x\">", "<source src=\"cid:part1\">"},
      {"<table background=\"x.png\"><tr><td>c", "<table><tr><td>c</td></tr></table>"},
      {"<image src=x>", kPlaceholder},
      {"<svg><image href=\"http://x/\"/></svg>", std::string("<svg>") + kPlaceholder + "</svg>"},
      {"<svg><use href=\"http://x/s.svg#a\"/><use href=\"#b\"/></svg>", "<svg><use></use><use href=\"#b\"></use></svg>"},
      {"<svg><a xlink:href=\"javascript:alert(1)\">x</a></svg>", "<svg><a>x</a></svg>"},
      {"<svg><animate attributeName=href values=\"#a;javascript:alert(1)\"/></svg>",
       "<svg><animate attributeName=\"href\"></animate></svg>"},
      {"<svg><set attributeName=\"href\" to=\"/orv-diag/trim\"/></svg>",
       "<svg><set attributeName=\"href\"></set></svg>"},
      {"<svg><set attributeName=\"onmouseover\" to=\"alert(1)\"/></svg>", "<svg><set to=\"alert(1)\"></set></svg>"},
      {"<svg><rect fill=\"url(http://x/#g)\" width=1 /></svg>", "<svg><rect width=\"1\"></rect></svg>"},
      // Style: declarations that load or lay themselves over the page go, escaped or not.
      {"<p style=\"color:red;background:u\\72l(x)\">t", "<p style=\"color:red\">t</p>"},
      {"<p style=\"background-image: URL( x );position:fixed;top:0\">t", "<p style=\"top:0\">t</p>"},
      {"<p style=\"width:expression(alert(1))\">t", "<p>t</p>"},
      {"<div style=\"position: sticky\">t", "<div>t</div>"},
      {"<p style=\"color:blue\" onclick=\"x\">t", "<p style=\"color:blue\">t</p>"},
      // Events in any case and after any separator.
      {"<b/onmouseover=alert(1)>x", "<b>x</b>"},
      {"<div ONLOAD=\"x\" id=a>y", "<div id=\"a\">y</div>"},
      {"<object data=x>o</object><embed src=x>", "o"},
      {"<meta http-equiv=refresh content=0><link rel=stylesheet href=x><base href=x>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkupBlockRenderer::Render("", std::string_view(c.text)), c.html) << c.text;
}

// Declarations are judged one by one, and those kept are joined with ";" while empty ones vanish.
TEST(MarkupStyleFilterTest, Declarations) {
  EXPECT_EQ(MarkupStyleFilter::Declarations("color: red; ; font-weight:bold"), "color: red;font-weight:bold");
  // The comment inside the word is taken out before the test, so the value reads as url(x).
  EXPECT_EQ(MarkupStyleFilter::Declarations("background:ur/**/l(x)"), "");
  EXPECT_EQ(MarkupStyleFilter::Declarations("background:-webkit-image-set(\"a.png\" 1x)"), "");
  // The escape \6f is the letter "o", ended by the "s" that is no hex digit, so the name reads as
  // position.
  EXPECT_EQ(MarkupStyleFilter::Declarations("-moz-binding:x;p\\6fsition:fixed;color:#000"), "color:#000");
  EXPECT_EQ(MarkupStyleFilter::Declarations("position:relative"), "position:relative");
  // \75 is "u", and the blank after it belongs to the escape, which gives url(x).
  EXPECT_TRUE(MarkupStyleFilter::LoadsContent("\\75 rl(x)"));
  // Without a "(" the word is no function and loads nothing.
  EXPECT_FALSE(MarkupStyleFilter::LoadsContent("color:url"));
}

}  // namespace
}  // namespace orv::viewer
