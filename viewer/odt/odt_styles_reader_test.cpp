/*
 * Tests the list-style filter alone, on text held in memory, and then ReadStyles as a whole, on
 * packages put together by a builder. The filter tests compare the bytes that come out and the
 * names handed to the sink with what the input should give. The reader tests look up styles, list
 * styles and the page setup in the cascade afterwards. A builder is often reused within a test, so
 * what an earlier step set stays in force until it is replaced.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"

#include "testing/memory_read_stream.h"
#include "viewer/core/word_xml_element.h"
#include "testing/odt_package_builder.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_styles_list_style_filter_stream.h"

namespace orv::viewer {
namespace {

using testing::MemoryReadStream;
using testing::OdtPackageBuilder;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What one run gave: the bytes passed on, and the names in the order the sink got them.
struct Filtered {
  std::string out;
  std::vector<std::string> names;
};

// Reads the filter in pieces of random sizes.
Filtered RunFilter(const std::string& input, std::mt19937& random) {
  Filtered result;
  OdtStylesListStyleFilterStream filter(std::make_unique<MemoryReadStream>(Bytes(input)),
                                        [&](const std::string& name, OdtListStyle) { result.names.push_back(name); });
  // Larger than the filter's kReadSize of 65536, so requests fall on both sides of it.
  std::vector<std::uint8_t> buffer(200000);
  for (;;) {
    // The lower bound is 1, because a request for nothing would return 0 and look like the end of
    // the stream.
    const std::size_t want = std::uniform_int_distribution<std::size_t>(1, buffer.size())(random);
    const std::size_t n = filter.Read(std::span(buffer).first(want));
    if (n == 0) break;
    result.out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return result;
}

// Builds a list style with levels numbered from 1. With levels 2 it holds two level elements,
// level 1 and level 2, each with the number format "a". The parameters t and s are the text and
// style prefixes to write.
std::string ListStyle(const std::string& t, const std::string& name, int levels, const std::string& s = "style") {
  std::string out = "<" + t + ":list-style " + s + ":name=\"" + name + "\">";
  for (int i = 1; i <= levels; ++i)
    out += "<" + t + ":list-level-style-number " + t + ":level=\"" + std::to_string(i) + "\" " + s +
           ":num-format=\"a\"/>";
  return out + "</" + t + ":list-style>";
}

TEST(OdtStylesFilterTest, PassesEverythingButTheCutElements) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(45);
  for (int round = 0; round < 20; ++round) {
    OdtPackageBuilder builder;
    std::string expected_styles, styles;
    std::vector<std::string> names;
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < count; ++i) {
      // Fillers of up to 70000 bytes can exceed one read of 65536, which moves the list styles to
      // varied places relative to the read boundaries.
      const std::string filler(std::uniform_int_distribution<std::size_t>(0, 70000)(random), 'x');
      // The second element's name begins with the name that is cut, so this fails if the filter
      // matches by prefix alone.
      const std::string keep = "<style:style style:name=\"s" + std::to_string(i) + "\">" + filler + "</style:style>" +
                               "<text:list-style-x/>";
      styles += keep;
      expected_styles += keep;
      const std::string name = "L" + std::to_string(i);
      // Covers both forms: i = 0, 5, 10 and so on give an empty element, while i = 7 gives one
      // with 8 levels and a closing tag.
      styles += i % 5 == 0 ? "<text:list-style style:name=\"" + name + "\"/>" : ListStyle("text", name, i % 10 + 1);
      names.push_back(name);
    }
    builder.Styles = styles;
    const std::string input = builder.StylesPart();
    // The same builder, now without the list styles, gives the expected output, since everything
    // around them must stay byte for byte.
    builder.Styles = expected_styles;
    const Filtered filtered = RunFilter(input, random);
    EXPECT_EQ(filtered.out, builder.StylesPart()) << round;
    // Every list style must reach the sink once and in document order, the empty ones included.
    EXPECT_EQ(filtered.names, names) << round;
  }
}

TEST(OdtStylesFilterTest, PrefixesDecideWhetherToFilter) {
  std::mt19937 random(1);
  const std::string ns_text = std::string(odt_ns::kText), ns_style = std::string(odt_ns::kStyle);
  // The prefixes differ from the usual ones, the two declarations use different quotes, and the
  // comment before the root holds something that looks like a tag and must not be taken for the
  // root.
  const std::string renamed = "<?xml version=\"1.0\"?><!-- <x> --><r xmlns:t='" + ns_text + "' xmlns:s=\"" +
                              ns_style + "\">" + ListStyle("t", "A", 2, "s") + "<t:list-style-x/></r>";
  const Filtered cut = RunFilter(renamed, random);
  EXPECT_EQ(cut.out, "<?xml version=\"1.0\"?><!-- <x> --><r xmlns:t='" + ns_text + "' xmlns:s=\"" + ns_style +
                         "\"><t:list-style-x/></r>");
  EXPECT_EQ(cut.names, std::vector<std::string>{"A"});

  // Here the text namespace is the default one, so there is no text prefix to search for.
  const std::string defaulted =
      "<r xmlns=\"" + ns_text + "\" xmlns:s=\"" + ns_style + "\"><list-style s:name=\"A\"/></r>";
  EXPECT_EQ(RunFilter(defaulted, random).out, defaulted);
  // The two opening characters and 1048576 spaces put the closing bracket at offset 1048578,
  // beyond kHeadLimit, so the head holds no complete root tag.
  const std::string long_head = "<r" + std::string(1 << 20, ' ') + ">" + ListStyle("text", "A", 1) + "</r>";
  EXPECT_EQ(RunFilter(long_head, random).out, long_head);
  // A namespace bound to two prefixes leaves every list style to the XML reader, which reads names by namespace;
  // so does, from there on, an element that declares namespaces of its own.
  const std::string aliased = "<r xmlns:other=\"" + ns_text + "\" xmlns:t=\"" + ns_text + "\" xmlns:s=\"" + ns_style +
                              "\">" + ListStyle("t", "A", 1, "s") + "</r>";
  EXPECT_EQ(RunFilter(aliased, random).out, aliased);
  // A comes before the element that rebinds the prefix, B inside it and C after it. Only A may be
  // cut; C stays in although the old binding holds again there.
  const std::string declaring = "<r xmlns:t=\"" + ns_text + "\" xmlns:s=\"" + ns_style + "\">" +
                                ListStyle("t", "A", 1, "s") + "<o xmlns:t=\"urn:other\">" +
                                ListStyle("t", "B", 1, "s") + "</o>" + ListStyle("t", "C", 1, "s") + "</r>";
  const Filtered stopped = RunFilter(declaring, random);
  EXPECT_EQ(stopped.names, std::vector<std::string>{"A"});
  // The input minus A: everything before the first list style, then everything from the declaring
  // element on.
  EXPECT_EQ(stopped.out, declaring.substr(0, declaring.find("<t:list-style")) +
                             declaring.substr(declaring.find("<o xmlns")));

  // An unterminated list style past the cap passes through whole, and filtering stops there.
  OdtPackageBuilder builder;
  // The filler alone is 65 MiB, 1 MiB over kCutLimit. The complete list style after it shows that
  // cutting does not start again.
  builder.Styles = "<text:list-style style:name=\"Big\">" +
                   std::string(OdtStylesListStyleFilterStream::kCutLimit + (1 << 20), 'y') +
                   ListStyle("text", "After", 1);
  const std::string huge = builder.StylesPart();
  const Filtered passed = RunFilter(huge, random);
  // EXPECT_EQ would print both strings of some 65 MiB on a failure.
  EXPECT_TRUE(passed.out == huge);
  EXPECT_TRUE(passed.names.empty());
}

TEST(OdtStylesReaderTest, ReadsStylesListStylesAndPageSetup) {
  OdtPackageBuilder builder;
  builder.FontFaceDecls = "<style:font-face style:name=\"F\" svg:font-family=\"'David'\"/>";
  // One list style for the filter to cut, followed by a named and a default style that must still
  // arrive through the XML reader.
  builder.Styles = ListStyle("text", "Cut", 3) +
                   "<style:style style:name=\"Standard\" style:family=\"paragraph\"><style:paragraph-properties "
                   "fo:margin-left=\"1in\"/></style:style><style:default-style style:family=\"graphic\"/>";
  builder.AutomaticStyles =
      "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"8.5in\" "
      "fo:margin=\"1in\"/></style:page-layout>";
  builder.MasterStyles = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>";
  {
    MemoryReadStream stream(builder.Build());
    OdtStyleCascade cascade;
    OdtPackage::ReadStyles(stream, cascade);
    // The inner quotes of the font-family value are gone in the result.
    EXPECT_EQ(cascade.FontFamily("F"), "David");
    ASSERT_NE(cascade.StyleElement("paragraph", "Standard"), nullptr);
    EXPECT_NE(cascade.StyleElement("paragraph", "Standard")->FirstElement(odt_ns::kStyle, "paragraph-properties"),
              nullptr);
    EXPECT_NE(cascade.DefaultStyle("graphic"), nullptr);
    // This list style was cut from the bytes, so it can only have come through the sink.
    ASSERT_NE(cascade.ListStyle("Cut"), nullptr);
    EXPECT_EQ(cascade.ListStyle("Cut")->LevelAt(2).NumFormat, "a");
    // The master page names pm1, which is 8.5in wide with 1in margins: 12240 twips less 2880
    // leaves 9360.
    EXPECT_EQ(cascade.PageSetup.DefaultTextWidth, 8.5 * 1440 - 2 * 1440);
    // The automatic styles of styles.xml do not reach the cascade.
    EXPECT_EQ(cascade.Sections().size(), 2u);
  }
  // With filtering off (text as the default namespace) the list styles come through the named-styles reader.
  builder.Prefixes.Text = "";
  // The paragraph style right after the list style shows that the named-styles loop does not skip
  // the element following a list style.
  builder.Styles = "<list-style style:name=\"Tree\"><list-level-style-bullet/></list-style>"
                   "<style:style style:name=\"P\" style:family=\"paragraph\"/>";
  {
    MemoryReadStream stream(builder.Build());
    OdtStyleCascade cascade;
    OdtPackage::ReadStyles(stream, cascade);
    ASSERT_NE(cascade.ListStyle("Tree"), nullptr);
    EXPECT_NE(cascade.StyleElement("paragraph", "P"), nullptr);
  }
  // No styles.xml: the default page setup and nothing else; damaged XML keeps what came before.
  builder.HasStyles = false;
  {
    MemoryReadStream stream(builder.Build());
    OdtStyleCascade cascade;
    // A value that cannot be mistaken for the default, so the check below proves that ReadStyles
    // set it.
    cascade.PageSetup.DefaultTextWidth = 1;
    OdtPackage::ReadStyles(stream, cascade);
    EXPECT_EQ(cascade.PageSetup.DefaultTextWidth, 9360);
    EXPECT_TRUE(cascade.Sections().empty());
  }
  builder.HasStyles = true;
  builder.Prefixes.Text = "text";
  // The font faces are complete before the break; the lone opening bracket at the end is what
  // makes the parser fail.
  builder.StylesXml = builder.StylesPart().substr(0, builder.StylesPart().find("<office:styles>")) + "<office:styles><";
  MemoryReadStream damaged(builder.Build());
  OdtStyleCascade cascade;
  OdtPackage::ReadStyles(damaged, cascade);
  EXPECT_EQ(cascade.FontFamily("F"), "David");
}

TEST(OdtStylesReaderTest, InjectedColoursAndBordersComeOutSafe) {
  OdtPackageBuilder builder;
  builder.Styles =
      "<style:style style:name=\"Bad\" style:family=\"paragraph\"><style:text-properties "
      "fo:color=\"#&quot;&gt;&lt;img\" fo:background-color=\"#12345G\"/><style:paragraph-properties "
      "fo:border=\"0.06pt solid #&quot;&gt;&lt;img src=x onerror=alert(1)&gt; url(javascript:x)\" "
      "fo:border-top=\"&quot;;x:expression(1)\"/></style:style>"
      "<style:style style:name=\"Good\" style:family=\"paragraph\"><style:text-properties fo:color=\"#a0b1c2\"/>"
      "<style:paragraph-properties fo:border=\"1pt double #00FF00\"/></style:style>";
  MemoryReadStream stream(builder.Build());
  OdtStyleCascade cascade;
  OdtPackage::ReadStyles(stream, cascade);
  // Fetches an fo attribute from a style's properties element. EXPECT_NE does not end the test, so
  // the null checks are still needed after it.
  const auto property = [&](const char* style, const char* kind, const char* name) {
    const WordXmlElement* element = cascade.StyleElement("paragraph", style);
    EXPECT_NE(element, nullptr);
    const WordXmlElement* properties = element ? element->FirstElement(odt_ns::kStyle, kind) : nullptr;
    EXPECT_NE(properties, nullptr);
    return properties ? properties->AttributeValue(odt_ns::kFo, name) : std::nullopt;
  };
  // The reader has decoded the entities by now, so ColorHex gets quotes and angle brackets after
  // the hash and gives nothing. The background below has the right length, but G is no hex digit.
  EXPECT_EQ(OdtStyleCascade::ColorHex(property("Bad", "text-properties", "color").value_or("")), std::nullopt);
  EXPECT_EQ(OdtStyleCascade::ColorHex(property("Bad", "text-properties", "background-color").value_or("")),
            std::nullopt);
  // The width and the line style survive, with 0.06pt raised to 0.5pt; the colour and all that
  // follows it are dropped.
  EXPECT_EQ(OdtStyleCascade::BorderCss(property("Bad", "paragraph-properties", "border")), "0.5pt solid");
  // Nothing in this value is usable, so there is no border at all, not an empty string.
  EXPECT_EQ(OdtStyleCascade::BorderCss(property("Bad", "paragraph-properties", "border-top")), std::nullopt);
  // A valid colour loses its hash and comes out in upper case.
  EXPECT_EQ(OdtStyleCascade::ColorHex(property("Good", "text-properties", "color").value_or("")), "A0B1C2");
  EXPECT_EQ(OdtStyleCascade::BorderCss(property("Good", "paragraph-properties", "border")), "1pt double #00FF00");
}

TEST(OdtStylesReaderTest, AStylesEntryLargerThanDeclaredFails) {
  OdtPackageBuilder builder;
  // The part is longer than the 100 bytes declared for it. ReadStyles catches XmlError alone, so
  // the zip layer's InvalidDataError must get through to the caller and not pass for damaged XML.
  builder.StylesOptions.DeclaredUncompressedSize = 100;
  MemoryReadStream stream(builder.Build());
  OdtStyleCascade cascade;
  try {
    OdtPackage::ReadStyles(stream, cascade);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Zip: entry larger than declared.");
  }
}

}  // namespace
}  // namespace orv::viewer
