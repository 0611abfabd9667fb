/*
 * Checks the exact start tags, ids and instruction parts, and the inputs that must give no link.
 * The first test goes through HyperlinkFieldTag and so covers splitting, target assembly and
 * encoding together; the second calls the other functions directly.
 */
#include "viewer/links/word_link_tags.h"

#include <gtest/gtest.h>

namespace orv::viewer {
namespace {

// The end of the tag expected for http, https and mailto links. Bookmark and app rows spell out
// their whole tag and so also check that these attributes are absent.
constexpr const char* kExternal = " rel=\"noopener noreferrer\" target=\"_blank\">";

TEST(WordLinkTagsTest, LinkFields) {
  const struct {
    const char* instruction;
    std::optional<std::string> tag;
  } cases[] = {
      {R"(HYPERLINK "http://Example.COM/a b" \l "part 2" \o "Tip")",
       std::string("<a class=\"link\" href=\"http://example.com/a%20b#part%202\" title=\"Tip\"") + kExternal},
      {R"(HYPERLINK \l "Chapter 1")", "<a class=\"link\" href=\"#bookmark-Chapter%201\">"},
      {R"(HYPERLINK \l a \l b)", "<a class=\"link\" href=\"#bookmark-a%23b\">"},
      {R"( REF Intro \h )", "<a class=\"link\" href=\"#bookmark-Intro\">"},
      {R"(ref Intro \* MERGEFORMAT \H)", "<a class=\"link\" href=\"#bookmark-Intro\">"},
      {R"(REF Intro)", std::nullopt},
      {R"(REF \h Intro)", std::nullopt},
      {R"(PAGEREF _Toc1 \h)", "<a class=\"link\" href=\"#bookmark-_Toc1\">"},
      {R"(gotobutton Top Go)", "<a class=\"link\" href=\"#bookmark-Top\">"},
      {R"(GOTOBUTTON)", std::nullopt},
      {R"(HYPERLINK "zodizar://book/12")", "<a class=\"link app-link\" data-app-link=\"1\" href=\"zodizar://book/12\">"},
      {"HYPERLINK \"javascript:alert(1)\"", std::nullopt},
      {R"(HYPERLINK "file:///etc/passwd")", std::nullopt},
      {R"(HYPERLINK "C:\\docs\\a.doc")", std::nullopt},
      {R"(HYPERLINK www.example.com)", std::nullopt},
      {R"(HYPERLINK "https://x.org" \o "")", std::string("<a class=\"link\" href=\"https://x.org/\"") + kExternal},
      {R"(HYPERLINK "mailto:a@b.org?subject=hi there")",
       std::string("<a class=\"link\" href=\"mailto:a@b.org?subject=hi%20there\"") + kExternal},
      {R"(HYPERLINK "http://x.org/\u05D0" \o "a<b>&'")",
       std::string("<a class=\"link\" href=\"http://x.org/%5Cu05D0\" title=\"a&lt;b&gt;&amp;&#39;\"") + kExternal},
      {"HYPERLINK \"http://x.org/\xd7\x90\"",
       std::string("<a class=\"link\" href=\"http://x.org/%D7%90\"") + kExternal},
      {"PAGE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WordLinkTags::HyperlinkFieldTag(c.instruction), c.tag) << c.instruction;
}

TEST(WordLinkTagsTest, TargetsAndIds) {
  EXPECT_EQ(WordLinkTags::LinkTag(std::nullopt, std::nullopt), std::nullopt);
  // White space alone is trimmed to nothing and counts as no target.
  EXPECT_EQ(WordLinkTags::LinkTag("  ", std::nullopt), std::nullopt);
  EXPECT_EQ(WordLinkTags::LinkTag(" #top ", std::nullopt), "<a class=\"link\" href=\"#bookmark-top\">");
  EXPECT_EQ(WordLinkTags::LinkTag("http://", std::nullopt), std::nullopt);
  // A port must be made of digits.
  EXPECT_EQ(WordLinkTags::LinkTag("http://h:x/", std::nullopt), std::nullopt);
  // Scheme and host are lower-cased, the port is kept and "/" is put before the query.
  EXPECT_EQ(WordLinkTags::LinkTag("HTTP://H.org:8080?q=1", std::nullopt),
            std::string("<a class=\"link\" href=\"http://h.org:8080/?q=1\"") + kExternal);
  EXPECT_EQ(WordLinkTags::BookmarkElementId("a b~\xd7\x90"), "bookmark-a%20b~%D7%90");
  // Covers a plain run, a quoted text with a space, an empty quoted text, a quote inside a run and
  // a quote that is never closed.
  EXPECT_EQ(WordLinkTags::FieldInstructionParts(" a \"b c\" \"\" d\"e \"f"),
            (std::vector<std::string>{"a", "b c", "", "d\"e", "f"}));
}

}  // namespace
}  // namespace orv::viewer
