/*
 * Checks the decoder through its public functions: the size of the name table, whole-text decoding
 * in both encodings, and the extent that a single match reports.
 */
#include "base/html_entities.h"

#include <gtest/gtest.h>

#include "base/utf.h"

namespace orv::base {
namespace {

using Context = HtmlEntities::Context;

// Pins the table's size, so that a row lost or added when the table changes shows up here.
TEST(HtmlEntitiesTest, TableCounts) {
  EXPECT_EQ(HtmlEntities::NamedCount(), 2231u);
  EXPECT_EQ(HtmlEntities::NamedWithSemicolonCount(), 2125u);
  EXPECT_EQ(HtmlEntities::NamedCount() - HtmlEntities::NamedWithSemicolonCount(), 106u);
}

// Each case gives the input, its context and the expected text; the same input can differ by
// context, as "&copyx" does.
TEST(HtmlEntitiesTest, DecodesAsTheStandardTokenizer) {
  const struct {
    const char* in;
    Context context;
    const char* out;
  } cases[] = {
      {"&Tab;&NewLine;&colon;", Context::Text, "\t\n:"},
      {"java&Tab;script&colon;x", Context::Attribute, "java\tscript:x"},
      {"&#x6A;avascript:", Context::Attribute, "javascript:"},
      {"&#106&#97;", Context::Text, "ja"},  // a missing ";" is tolerated
      {"&amp;&lt;&gt;&quot;&apos;", Context::Text, "&<>\"'"},
      {"&notin; &notit;", Context::Text, "\u2209 \u00ACit;"},  // longest name, then the legacy "&not"
      {"&copy &copy=2 &copyx", Context::Text, "\u00A9 \u00A9=2 \u00A9x"},
      {"?a=1&copy=2", Context::Attribute, "?a=1&copy=2"},  // a legacy name before "=" stays in a value
      {"&copyx &copy; &copy.", Context::Attribute, "&copyx \u00A9 \u00A9."},
      {"&nosuch; & &# &#x &#xZ;", Context::Text, "&nosuch; & &# &#x &#xZ;"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", Context::Text, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#x80;&#x81;&#x9F;&#150;", Context::Text, "\u20AC\u0081\u0178\u2013"},  // windows-1252 for 0x80-0x9F
      {"&#x1F600;", Context::Text, "\U0001F600"},
      {"&NotEqualTilde;", Context::Text, "\u2242\u0338"},  // two code points
      {"&CounterClockwiseContourIntegral;", Context::Text, "\u2233"},  // the longest name
      {"&AMP", Context::Text, "&"},
  };
  // Runs each case twice, as UTF-8 and converted to UTF-16, since both overloads must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlEntities::Decode(std::string_view(c.in), c.context), c.out) << c.in;
    EXPECT_EQ(HtmlEntities::Decode(std::u16string_view(Utf8ToUtf16(c.in)), c.context), Utf8ToUtf16(c.out)) << c.in;
  }
  // Starts from a UTF-16 literal; U+1F600 has to come out as a surrogate pair.
  EXPECT_EQ(HtmlEntities::Decode(std::u16string_view(u"&#x1F600;&hearts;"), Context::Text), u"\U0001F600\u2665");
}

TEST(HtmlEntitiesTest, MatchReportsTheTextItTakes) {
  const auto r = HtmlEntities::Match(std::string_view("x&lt;y"), 1, Context::Text);
  EXPECT_EQ(r.Length, 4u);
  EXPECT_EQ(r.Count, 1);
  EXPECT_EQ(r.CodePoints[0], U'<');
  // Index 0 holds "x", not "&", so nothing matches there although a reference follows.
  EXPECT_EQ(HtmlEntities::Match(std::string_view("x&lt;y"), 0, Context::Text).Length, 0u);
  // Neither "zz;" nor a shorter prefix is a name, hence Length 0.
  EXPECT_EQ(HtmlEntities::Match(std::string_view("&zz;"), 0, Context::Text).Length, 0u);
}

}  // namespace
}  // namespace orv::base
