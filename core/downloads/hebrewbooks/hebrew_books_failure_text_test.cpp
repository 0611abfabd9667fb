#include "core/downloads/hebrewbooks/hebrew_books_failure_text.h"

#include <gtest/gtest.h>

namespace orv::downloads {
namespace {

TEST(HebrewBooksFailureText, MarkupGoesEntitiesAreDecodedOnceAndSpaceCollapses) {
  struct Case {
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"<html><head><style>p { color: red }</style><script>var s = '<p>';</script></head>"
       "<body><p>Access&nbsp;denied &amp; &lt;b&gt; &#65;&#x42;&#X43;</p></body></html>",
       "Access denied & <b> ABC"},
      // A script without its end is only a tag; upper-case SCRIPT is a plain tag too.
      {"<script>unterminated <b>x</b>", "unterminated x"},
      {"<SCRIPT>alert(1)</SCRIPT>after", "alert(1) after"},
      {"<style>a{}</style><style>b{}", "b{}"},
      // Neither an empty tag nor a lone bracket is markup.
      {"a <> b < c", "a <> b < c"},
      {"x <b", "x <b"},
      {"&amp;lt;", "&lt;"},
      {"&unknown; &#xZZ; &#1114112; &#; & ;", "&unknown; &#xZZ; &#1114112; &#; & ;"},
      {"&apos;&quot;&hearts;&shy;", "'\"\u2665\u00ad"},
      {"&#0;&#xD800;", "\uFFFD\uFFFD"},
      {"\t a \r\n\v b \xe3\x80\x80 c\xc2\x85", "a b c"},
      {"<p\nclass='x'>multi\nline</p>", "multi line"},
      {"\xff ok", "\xef\xbf\xbd ok"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HebrewBooksFailureText::CleanBody(c.body), c.text) << c.body;
}

TEST(HebrewBooksFailureText, AtMostSixHundredCharactersThenAnEllipsis) {
  EXPECT_EQ(HebrewBooksFailureText::CleanBody(std::string(600, 'a')), std::string(600, 'a'));
  EXPECT_EQ(HebrewBooksFailureText::CleanBody(std::string(601, 'a')), std::string(600, 'a') + "…");
  // Characters are counted in UTF-16 units: 600 Hebrew letters fit, and a pair is never split.
  std::string hebrew;
  for (int i = 0; i < 700; ++i) hebrew += "א";
  std::string first600;
  for (int i = 0; i < 600; ++i) first600 += "א";
  EXPECT_EQ(HebrewBooksFailureText::CleanBody(hebrew), first600 + "…");
  EXPECT_EQ(HebrewBooksFailureText::CleanBody(std::string(599, 'a') + "\xf0\x9f\x98\x80" + "tail"),
            std::string(599, 'a') + "…");
  // The limit applies after the markup is gone.
  EXPECT_EQ(HebrewBooksFailureText::CleanBody("<div>" + std::string(5000, ' ') + "short</div>"), "short");
}

}  // namespace
}  // namespace orv::downloads
