/*
 * Runs the scanner over small XML documents and checks what it records. Most tests put a body into
 * the package builder, feed the resulting XML whole or cut at chosen offsets, and flatten the
 * recorded vectors into one string, so that two scans can be compared with a single equality.
 * Others seed a second scanner from a state exported at a block start and compare the blocks it
 * finds with the rest of the full scan. The remaining tests pin the byte limits, the state deltas,
 * the damaged states that must be refused and the counters at the 32-bit limits.
 */
#include "viewer/odt/odt_body_block_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "base/errors.h"
#include "testing/odt_package_builder.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_namespaces.h"
#include "viewer/odt/odt_style_cascade.h"
#include "viewer/odt/odt_wrapping.h"

namespace orv::viewer {
namespace {

using testing::OdtPackageBuilder;

// Everything a scan records, in one comparable text.
std::string Outputs(const OdtBodyBlockScanner& s) {
  // The root tag and the completeness mark share the first line, so a test that strips this line
  // to ignore prefixes also stops comparing whether the body was complete.
  std::string out = "root " + s.RootOpenTag + (s.BodyComplete ? " complete\n" : "\n");
  for (int b = 0; b < s.BlockCount(); ++b) {
    const auto i = static_cast<std::size_t>(b);
    out += "block " + std::to_string(s.BlockStarts[i]) + "-" + std::to_string(s.BlockEnds[i]) + " " +
           ToString(s.BlockKinds[i]) + " text " + std::to_string(s.BlockTextLengths[i]) + " level " +
           std::to_string(s.BlockListLevels[i]);
    // A negative index means the block has no label. Otherwise the index points into the label
    // pool, whose part 0 is the text and part 1 the layout; an empty layout prints as "[]", which
    // the expectations below rely on.
    if (s.BlockLabelIndexes[i] >= 0) {
      const auto l = static_cast<std::size_t>(s.BlockLabelIndexes[i]);
      out += " label " + std::string(s.ListLabels.Text(l)) + " [" + std::string(s.ListLabels.Text(l, 1)) + "]";
    }
    out += "\n";
  }
  for (const auto& h : s.Headings) out += "heading " + h.ToString() + "\n";
  for (const auto& n : s.NoteReferences) out += n.ToString() + "\n";
  for (std::size_t i = 0; i < s.BookmarkNames.size(); ++i)
    out += "bookmark " + s.BookmarkNames[i] + " " + std::to_string(s.BookmarkBlocks[i]) + "\n";
  for (const auto b : s.DrawingBlocks) out += "drawing " + std::to_string(b) + "\n";
  for (const auto& x : s.SectionStarts)
    out += "section " + std::to_string(x.FirstBlock) + " " + std::to_string(x.TextWidth) + " " +
           std::to_string(x.ColumnLeft) + "\n";
  for (const auto& l : s.InnerLabels) {
    out += "inner " + std::to_string(l.Block) + " " + std::to_string(l.Place);
    // An inner paragraph without a label still gets its line, ending after its place, so "inner 1
    // 2" shows that it was counted though not numbered.
    if (l.Label >= 0) out += " " + std::string(s.ListLabels.Text(static_cast<std::size_t>(l.Label)));
    out += "\n";
  }
  for (std::size_t i = 0; i < s.BackgroundBlocks.size(); ++i)
    out += "background " + std::to_string(s.BackgroundBlocks[i]) + " " + s.BackgroundColors[i] + "\n";
  return out;
}

// Keeps a cascade, a scanner and the state at every raised block start together. The cascade must
// stay declared before the scanner, which takes a reference to it on construction and needs it for
// its whole life.
struct Scan {
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner{cascade};
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> states;  // at each block start
  Scan() {
    // The handler runs before the block is recorded, so the exported state is the one a scanner
    // needs to resume at that block's "<". It captures this, so the object must stay where it was
    // built.
    scanner.BlockStarting = [this](std::int32_t block, std::int64_t) {
      states.emplace_back(block, scanner.ExportScanState());
    };
  }
  // The cuts are offsets into the XML in ascending order; the bytes after the last cut go in as a
  // final chunk. With no cuts the whole text is fed at once. A cut below the one before it would
  // make the length wrap around.
  void Feed(std::string_view xml, const std::vector<std::size_t>& cuts) {
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      scanner.Feed(WordXmlBytes::AsBytes(xml.substr(at, cut - at)));
      at = cut;
    }
    scanner.Feed(WordXmlBytes::AsBytes(xml.substr(at)));
  }
  // Adds the number of style sections handed to the cascade and the size of each exported state.
  // Only the sizes are compared here, not the bytes; the seeding and delta tests exercise the
  // contents.
  std::string OutputsWithStates() const {
    std::string out = Outputs(scanner) + "styles " + std::to_string(cascade.Sections().size()) + "\n";
    for (const auto& [block, state] : states)
      out += "state " + std::to_string(block) + " " + std::to_string(state.size()) + "\n";
    return out;
  }
};

// Builds a new cascade and scanner for every call, so two results differ only through the XML or
// the cuts.
std::string Scanned(std::string_view xml, const std::vector<std::size_t>& cuts = {}) {
  Scan scan;
  scan.Feed(xml, cuts);
  return scan.OutputsWithStates();
}

// Gives 14 blocks, which the tests address by index: heading 0, the paragraph with the notes 1,
// the empty paragraph 2, list paragraphs 3 to 8, the drawing 9, the table 10, the section's
// headings 11 and 12, and the index paragraph 13. An element added before the end shifts the
// indexes expected below.
OdtPackageBuilder Fixture() {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\"/>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/></text:list-style>"
      "<text:notes-configuration text:note-class=\"footnote\" style:num-format=\"i\" text:start-value=\"2\"/>";
  // The comment, the processing instruction, the CDATA section and the quoted "a>b" hold markup
  // characters that must not open or end a tag; a scanner that took any of them for markup would
  // move every later block index.
  b.Body =
      "<!-- a comment with <text:p> and > inside --><?pi <text:p>?>"
      "<text:h text:outline-level=\"12\" text:style-name='P1'>Head&amp;ing <![CDATA[<not text>]]>one</text:h>"
      "<text:p text:style-name=\"a>b\">Para<text:span> with span</text:span><text:bookmark text:name=\"bm\"/>"
      "<text:note text:note-class=\"footnote\"><text:note-citation>x</text:note-citation><text:note-body>"
      "<text:p>note text</text:p></text:note-body></text:note>"
      "<text:note><text:note-citation></text:note-citation><text:note-body><text:p/></text:note-body></text:note>"
      "<text:note text:note-class=\"endnote\"><text:note-citation text:label=\"*\"/><text:note-body/></text:note>"
      "<text:note><text:note-citation/></text:note></text:p>"
      "<text:p/>"
      "<text:list xml:id=\"list1\" text:style-name=\"L1\"><text:list-item><text:p>one</text:p><text:p>two</text:p>"
      "</text:list-item><text:list-item text:start-value=\"5\"><text:p>five</text:p><text:list><text:list-item>"
      "<text:p>a</text:p></text:list-item></text:list></text:list-item><text:list-header><text:p>h</text:p>"
      "</text:list-header></text:list>"
      "<text:list text:style-name=\"L1\" text:continue-numbering=\"true\"><text:list-item><text:p>six</text:p>"
      "</text:list-item></text:list>"
      "<draw:frame draw:id=\"f1\"><draw:text-box><draw:rect xml:id=\"r\"/></draw:text-box></draw:frame>"
      "<table:table table:name=\"t\"><table:table-row><table:table-cell><text:p>cell</text:p></table:table-cell>"
      "</table:table-row></table:table>"
      "<text:section><text:h>  </text:h><text:h text:outline-level=\"x\">Second</text:h></text:section>"
      "<text:table-of-content><text:index-body><text:p>toc</text:p></text:index-body></text:table-of-content>";
  return b;
}

TEST(OdtBodyBlockScannerTest, FindsBlocksHeadingsNotesListsAndDrawings) {
  const std::string xml = Fixture().ContentPart();
  const std::string whole = Scanned(xml);
  // The outline level 12 is brought down to 10, the entity is decoded, and the CDATA content is
  // left out of the heading's text.
  EXPECT_NE(whole.find("heading WordDocumentHeading { BlockIndex = 0, Level = 10, Text = Head&ing one }"),
            std::string::npos)
      << whole;
  // The configured start value is 2 and the first footnote gets 3, as the number is one past the
  // start value. A citation with text keeps that text, here x, as its label.
  EXPECT_NE(whole.find("OdtNoteReference { BlockIndex = 1, Kind = Footnote, Number = 3, Label = x,"),
            std::string::npos);
  // An empty citation takes its label from the number in the configured format, so 4 becomes iv.
  // This note has no note-class and still counts as a footnote.
  EXPECT_NE(whole.find("OdtNoteReference { BlockIndex = 1, Kind = Footnote, Number = 4, Label = iv,"),
            std::string::npos);
  // A label attribute on the citation replaces the number, which is then recorded as 0.
  EXPECT_NE(whole.find("OdtNoteReference { BlockIndex = 1, Kind = Endnote, Number = 0, Label = *,"),
            std::string::npos);
  EXPECT_EQ(whole.find("Number = 5"), std::string::npos);  // the note without a body left nothing
  EXPECT_NE(whole.find("bookmark bm 1"), std::string::npos);
  // Level 255 marks a block outside any list; levels of list paragraphs count from 0, so the
  // nested item labelled a) has level 1.
  EXPECT_NE(whole.find("text 0 level 255\n"), std::string::npos);  // <text:p/>
  // The labels follow the list state across elements: the first item gives 1., the start value 5
  // gives 5., the nested list takes the second level of L1, and the second list continues after 5
  // with 6.
  for (const char* label : {"label 1. []", "label 5. []", "level 1 label a) []", "label 6. []"})
    EXPECT_NE(whole.find(label), std::string::npos) << label << "\n" << whole;
  EXPECT_EQ(whole.find("label 2."), std::string::npos);  // a second paragraph of an item gets no label
  EXPECT_NE(whole.find("drawing 9\n"), std::string::npos);
  EXPECT_EQ(whole.find("drawing 10"), std::string::npos);
  // An outline level that is not a number reads as level 1.
  EXPECT_NE(whole.find("heading WordDocumentHeading { BlockIndex = 12, Level = 1, Text = Second }"),
            std::string::npos);
  EXPECT_NE(whole.find("Table text 4"), std::string::npos);
  EXPECT_NE(whole.find("complete"), std::string::npos);
  EXPECT_NE(whole.find("styles 1"), std::string::npos);

  // Split at every byte, and in random chunks: the same outputs.
  for (std::size_t cut = 1; cut < xml.size(); ++cut) ASSERT_EQ(Scanned(xml, {cut}), whole) << "cut at " << cut;
  // The fixed seed repeats the same cuts on every run, so a failure can be reproduced.
  std::mt19937 random(46);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += std::uniform_int_distribution<std::size_t>(1, 40)(random);
      // Stopping before the end keeps every cut inside the text, so the last chunk holds at least
      // one byte.
      if (at >= xml.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(Scanned(xml, cuts), whole);
  }
}

// The paragraphs of lists in table cells (nested tables and nested lists too) take labels from the body's
// numbering, counted by place in their block; lists of frames and notes in a cell are not the table's.
TEST(OdtBodyBlockScannerTest, ListsInTableCellsAreNumberedWithTheBody) {
  OdtPackageBuilder b = Fixture();
  // Block 0 is the paragraph "one", block 1 the outer table with everything in it, and block 2 the
  // paragraph "three". The lists with id "a" form one numbering that runs from the body into a
  // cell and back out.
  b.Body =
      "<text:list xml:id=\"a\" text:style-name=\"L1\"><text:list-item><text:p>one</text:p></text:list-item>"
      "</text:list><table:table><table:table-header-rows><table:table-row><table:table-cell><text:list "
      "text:continue-list=\"a\" text:style-name=\"L1\"><text:list-item><text:p>two</text:p><text:list>"
      "<text:list-item><text:h>two a</text:h></text:list-item></text:list></text:list-item></text:list>"
      "</table:table-cell></table:table-row></table:table-header-rows><table:table-row><table:covered-table-cell>"
      "<text:p>frame<draw:frame><draw:text-box><text:list text:style-name=\"L1\"><text:list-item><text:p>box"
      "</text:p></text:list-item></text:list></draw:text-box></draw:frame><text:note><text:note-body><text:list>"
      "<text:list-item><text:p>note</text:p></text:list-item></text:list></text:note-body></text:note></text:p>"
      "</table:covered-table-cell><table:table-cell><table:table><table:table-row><table:table-cell><text:list "
      "text:style-name=\"L1\"><text:list-header><text:p>header</text:p></text:list-header><text:list-item><text:p>"
      "inner</text:p><text:p>more</text:p></text:list-item></text:list></table:table-cell></table:table-row>"
      "</table:table></table:table-cell></table:table-row></table:table>"
      "<text:list text:continue-list=\"a\" text:style-name=\"L1\"><text:list-item><text:p>three</text:p>"
      "</text:list-item></text:list>";
  const std::string xml = b.ContentPart();
  const std::string whole = Scanned(xml);
  EXPECT_NE(whole.find("label 1. []\n"), std::string::npos) << whole;
  // Places 0 to 4 are "two", "two a", "header", "inner" and "more". The first continues the body's
  // list with 2., the nested heading takes a), the list header has no number, the nested table's
  // list starts anew at 1., and the second paragraph of its item has no label. The paragraphs
  // "box" and "note" take no place, or "header" would not be at 2.
  EXPECT_NE(whole.find("inner 1 0 2.\ninner 1 1 a)\ninner 1 2\ninner 1 3 1.\ninner 1 4\n"), std::string::npos)
      << whole;
  // The list after the table goes on with 3., which holds only if the item numbered 2. inside the
  // cell advanced the same counter.
  EXPECT_NE(whole.find("label 3. []\n"), std::string::npos) << whole;
  std::vector<std::size_t> every;
  // A cut at every offset feeds the document one byte at a time.
  for (std::size_t i = 1; i < xml.size(); ++i) every.push_back(i);
  EXPECT_EQ(Scanned(xml, every), whole);
}

TEST(OdtBodyBlockScannerTest, RenamedAndSingleQuotedPrefixesScanAlike) {
  OdtPackageBuilder standard = Fixture();
  OdtPackageBuilder renamed = Fixture();
  renamed.Prefixes.Text = "t";
  renamed.Prefixes.Office = "o";
  std::string body = renamed.Body, styles = renamed.ContentAutomaticStyles;
  for (std::string* s : {&body, &styles}) {
    // The search resumes at the replaced text, which no longer contains "text:", so the loop moves
    // on and ends.
    for (std::size_t at = 0; (at = s->find("text:", at)) != std::string::npos;) s->replace(at, 5, "t:");
  }
  renamed.Body = body;
  renamed.ContentAutomaticStyles = styles;
  const std::string expected = Scanned(standard.ContentPart());
  std::string renamed_xml = renamed.ContentPart();
  // Offsets differ with the prefixes' lengths; everything else must not.
  const auto strip_root = [](std::string text) {
    // Removes the root line, whose declarations differ by design. The sizes of the exported states
    // stay in the comparison, so a state must not grow or shrink with the length of a prefix.
    text = text.substr(text.find('\n'));
    text = std::regex_replace(text, std::regex("block [0-9]+-[0-9]+"), "block");
    return std::regex_replace(text, std::regex("Body(Start|End) = [0-9]+"), "Body");
  };
  EXPECT_EQ(strip_root(Scanned(renamed_xml)), strip_root(expected));
  // The same declarations in single quotes.
  const std::size_t root_end = renamed_xml.find('>', renamed_xml.find("<o:document-content"));
  // Only the quotes inside the root start tag are changed. The loop ends at the first ">" after
  // the tag's name, which is the tag's end as long as no declaration contains that character.
  for (std::size_t at = renamed_xml.find("<o:document-content"); at < root_end; ++at)
    if (renamed_xml[at] == '"') renamed_xml[at] = '\'';
  EXPECT_EQ(strip_root(Scanned(renamed_xml)), strip_root(expected));
}

TEST(OdtBodyBlockScannerTest, SelfClosingRootAndCutBodies) {
  {
    Scan scan;
    scan.Feed("<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>", {});
    // A self-closing root is kept as an open tag without its slash, since every block is later
    // read inside it.
    EXPECT_EQ(scan.scanner.RootOpenTag,
              "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">");
    EXPECT_EQ(scan.scanner.BlockCount(), 0);
  }
  OdtPackageBuilder b;
  // The last paragraph is left without its own end tag, and the bookmark inside it shows whether
  // records of an unfinished block go away with it.
  b.Body = "<text:p>one</text:p><text:h>two</text:h><text:p>three<text:bookmark text:name=\"b\"/> more";
  const std::string xml = b.ContentPart();
  Scan third;
  third.Feed(xml.substr(0, xml.find(" more")), {});
  EXPECT_FALSE(third.scanner.BodyComplete);
  // Three blocks have started and two have closed. The third is dropped together with its
  // bookmark, while the heading of block 1 stays.
  EXPECT_TRUE(third.scanner.KeepCompleteBlocks());
  EXPECT_EQ(third.scanner.BlockCount(), 2);
  EXPECT_TRUE(third.scanner.BookmarkNames.empty());
  EXPECT_EQ(third.scanner.Headings.size(), 1u);
  Scan first;
  first.Feed(xml.substr(0, xml.find("one") + 2), {});
  // No block has closed here, so there is nothing to keep and the result is false.
  EXPECT_FALSE(first.scanner.KeepCompleteBlocks());
}

// A scanner seeded at each block's start with the state exported there finds what the whole scan found after it.
void ExpectSeededScansReproduceTheRest(const std::string& xml) {
  // Compares starts, ends, kinds, list levels and label texts of the blocks from the seed on.
  // Headings, notes and bookmarks are not compared.
  Scan full;
  full.Feed(xml, {});
  const auto blocks = full.scanner.BlockCount();
  // There must be one state per block, because the loop uses the block index to pick the state.
  // The assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(full.states.size(), static_cast<std::size_t>(blocks));
  for (std::int32_t n = 0; n < blocks; ++n) {
    const auto offset = full.scanner.BlockStarts[static_cast<std::size_t>(n)];
    OdtStyleCascade cascade;
    // The style sections lie before the seed offset, so the seeded scanner will not meet them.
    // Without these copies the list styles would be unknown and the labels could not match.
    for (const auto& section : full.cascade.Sections()) cascade.AddSection(section);
    OdtBodyBlockScanner seeded(cascade);
    // The offset is the block's place in the whole XML, so the seeded scanner reports
    // whole-document offsets that can be compared directly, while its block indexes start at 0 and
    // are shifted by n below.
    seeded.SeedAt(full.scanner.RootOpenTag, offset, full.states[static_cast<std::size_t>(n)].second);
    seeded.Feed(WordXmlBytes::AsBytes(std::string_view(xml).substr(static_cast<std::size_t>(offset))));
    ASSERT_EQ(seeded.BlockCount(), blocks - n);
    for (std::int32_t b = 0; b < seeded.BlockCount(); ++b) {
      const auto i = static_cast<std::size_t>(b), j = static_cast<std::size_t>(b + n);
      EXPECT_EQ(seeded.BlockStarts[i], full.scanner.BlockStarts[j]);
      EXPECT_EQ(seeded.BlockEnds[i], full.scanner.BlockEnds[j]);
      EXPECT_EQ(seeded.BlockKinds[i], full.scanner.BlockKinds[j]);
      EXPECT_EQ(seeded.BlockListLevels[i], full.scanner.BlockListLevels[j]);
      const auto label = [](const OdtBodyBlockScanner& s, std::size_t k) {
        // Labels are compared by text, since each scanner fills its own pool and the same label
        // may have another index there; "-" stands for none.
        return s.BlockLabelIndexes[k] < 0 ? std::string("-") : std::string(s.ListLabels.Text(static_cast<std::size_t>(s.BlockLabelIndexes[k])));
      };
      EXPECT_EQ(label(seeded, i), label(full.scanner, j)) << "seeded at " << n << ", block " << b;
    }
    EXPECT_TRUE(seeded.BodyComplete);
  }
}

TEST(OdtBodyBlockScannerTest, SeededAtAnyBlockReproducesTheRest) {
  ExpectSeededScansReproduceTheRest(Fixture().ContentPart());
}

TEST(OdtBodyBlockScannerTest, ElementsAreTheirNamespaceAndLocalNameWhateverThePrefix) {
  const std::string text = "\"" + std::string(odt_ns::kText) + "\"",
                    office = "\"" + std::string(odt_ns::kOffice) + "\"";
  const std::string standard = Fixture().ContentPart();
  const std::size_t body = standard.find("<office:body>");
  // The root's declarations with more before them.
  const auto declared_first = [](std::string xml, const std::string& declarations) {
    // The 24 characters are the length of "<office:document-content", so the added declarations
    // come before those the root already has.
    return xml.insert(xml.find("<office:document-content") + 24, declarations);
  };
  // A prefix of names written as another from `from` on: elements and attributes alike.
  // A prefix of the body's names written as another (none: the default namespace, for element names only).
  const auto renamed = [](std::string xml, const std::string& was, const std::string& is) {
    // Starting at the body leaves the root's declarations and the style section under their usual
    // prefixes, so both prefixes must work in one document.
    const std::size_t from = xml.find("<office:body>");
    // The blank as a lead reaches attribute names. It is left out for the default namespace,
    // because an attribute without a prefix belongs to no namespace; such attributes keep the text
    // prefix.
    const std::vector<std::string> leads = is.empty() ? std::vector<std::string>{"<", "</"}
                                                      : std::vector<std::string>{"<", "</", " "};
    for (const std::string& lead : leads) {
      for (std::size_t at = from; (at = xml.find(lead + was + ":", at)) != std::string::npos; at += lead.size())
        xml.replace(at + lead.size(), was.size() + 1, is.empty() ? "" : is + ":");
    }
    return xml;
  };
  // Every case describes the same body in other prefixes, or adds an element that must not count.
  // In the last one the text prefix is bound to another namespace on the inserted element, so
  // neither it nor its child may become a block or a heading. The check after the loop picks the
  // case declared on office:text by its index 4, so new cases belong at the end.
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"a second prefix of the text namespace before text", declared_first(standard, " xmlns:other=" + text)},
      {"the body under that prefix", renamed(declared_first(standard, " xmlns:other=" + text), "text", "other")},
      {"an alias of office before office, the body under it",
       renamed(declared_first(standard, " xmlns:o2=" + office), "office", "o2")},
      {"the text namespace as the default one in the body",
       renamed(declared_first(standard, " xmlns=" + text), "text", "")},
      {"declared on office:text",
       renamed(standard, "text", "t")
           .replace(standard.find("<office:text>"), 13, "<office:text xmlns:t=" + text + ">")},
      {"declared on each heading",
       [&] {
         // The prefix q exists only on the headings themselves, so it must be in scope for the
         // start tag that declares it and for the matching end tag. The attributes keep the text
         // prefix declared on the root.
         std::string xml = standard;
         for (std::size_t at = body; (at = xml.find("<text:h", at)) != std::string::npos;)
           xml.replace(at, 7, "<q:h xmlns:q=" + text);
         for (std::size_t at = body; (at = xml.find("</text:h>", at)) != std::string::npos;)
           xml.replace(at, 9, "</q:h>");
         return xml;
       }()},
      {"a block-level element of another namespace under the text prefix",
       std::string(standard).insert(standard.find("<office:text>") + 13,
                                    "<text:p xmlns:text=\"urn:other\"><text:h>no</text:h></text:p>")},
  };
  const auto stripped = [](std::string out) {
    out = out.substr(out.find('\n'));
    out = std::regex_replace(out, std::regex("block [0-9]+-[0-9]+"), "block");
    return std::regex_replace(out, std::regex("Body(Start|End) = [0-9]+"), "Body");
  };
  const std::string expected = stripped(Scanned(standard));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripped(Scanned(c.xml)), expected);
    // Seeding also covers declarations made between the root and the block: a scanner that starts
    // later does not read office:text again and must get its prefix from the root tag it is seeded
    // with.
    ExpectSeededScansReproduceTheRest(c.xml);
  }
  // The declarations of the elements around blocks join the root start tag, which every block is read in.
  Scan scan;
  scan.Feed(cases[4].xml, {});
  EXPECT_NE(scan.scanner.RootOpenTag.find("xmlns:t=" + text), std::string::npos) << scan.scanner.RootOpenTag;
}

TEST(OdtBodyBlockScannerTest, ScanStateDeltasAndDamage) {
  const std::string xml = Fixture().ContentPart();
  Scan full;
  full.Feed(xml, {});
  std::vector<std::uint8_t> previous;
  std::vector<std::uint8_t> rebuilt;
  // The first delta is taken against an empty state. Each rebuilt state is the base of the next
  // one, so a wrong delta would also spoil the states after it.
  for (const auto& [block, state] : full.states) {
    const auto delta = OdtBodyBlockScanner::DeltaScanState(previous, state);
    rebuilt = OdtBodyBlockScanner::ApplyScanStateDelta(rebuilt, delta);
    EXPECT_EQ(rebuilt, state) << "block " << block;
    previous = state;
  }
  // The recorder's incremental deltas are the deltas of the whole states.
  {
    OdtStyleCascade cascade;
    OdtBodyBlockScanner scanner(cascade);
    std::vector<std::vector<std::uint8_t>> wholes, deltas;
    scanner.BlockStarting = [&](std::int32_t, std::int64_t) {
      // The whole export is const and leaves the base of the incremental delta alone, so both can
      // be taken at the same block start.
      wholes.push_back(scanner.ExportScanState());
      deltas.push_back(scanner.ExportScanStateDelta());
    };
    std::string twice = Fixture().Body;
    twice += twice;  // lists that come back under a known identity, counters that change and change back
    OdtPackageBuilder b = Fixture();
    b.Body = twice;
    scanner.Feed(WordXmlBytes::AsBytes(b.ContentPart()));
    ASSERT_FALSE(deltas.empty());
    // The base of delta i is the whole state at block i - 1, and for the first block the empty
    // state, which matches a scanner at construction.
    for (std::size_t i = 0; i < deltas.size(); ++i)
      EXPECT_EQ(deltas[i], OdtBodyBlockScanner::DeltaScanState(i == 0 ? std::vector<std::uint8_t>() : wholes[i - 1],
                                                               wholes[i]))
          << "anchor " << i;
  }
  // The count announces five frames, but two bytes follow.
  const std::vector<std::uint8_t> damaged = {5, 0, 1};
  EXPECT_THROW(OdtBodyBlockScanner::SplitScanState(damaged), base::InvalidDataError);
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner(cascade);
  // A state inside a style section that was never opened here: its end tag closes nothing.
  const std::vector<std::uint8_t> in_capture = {2, 0, 2};
  scanner.SeedAt("<r>", 0, in_capture);
  scanner.Feed(WordXmlBytes::AsBytes("x</office:styles><text:p/>"));
  EXPECT_EQ(cascade.Sections().size(), 0u);
  // One frame whose value is one past InnerListItem, the last enumerator. A frame kind added after
  // it must be used here instead, or the value becomes a valid one.
  const std::vector<std::uint8_t> bad_frame = {
      1, static_cast<std::uint8_t>(static_cast<int>(OdtBodyBlockScanner::Frame::InnerListItem) + 1)};
  try {
    scanner.SeedAt("<r>", 0, bad_frame);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "OpenDocument index: scan state damaged.");
  }
}

// A paragraph's text without a space goes on in a block of its own past the hard bound, cut where a character
// starts and outside a reference; a space before that bound still wins.
TEST(OdtBodyBlockScannerTest, TextWithoutSpacesIsCutAtWholeCharacters) {
  constexpr std::int64_t kHard = OdtBodyBlockScanner::kHardCutXmlBytes;
  const std::string open = "<text:p>";
  // The filler is sized so that byte 0 of at_bound lies three bytes before the bound. For
  // "x&amp;xx" the bound falls on the m at byte 3 and the semicolon is byte 5, so the cut comes at
  // byte 6, which is 3 past the bound.
  struct Case {
    std::string name;
    std::string at_bound;  // the text around the bound, its byte 3 at the bound
    std::int64_t cut;      // where the second block starts, from the bound
  };
  const Case cases[] = {
      {"plain", "xxxxxx", 0},
      {"at a letter", "xxx\u05e9xx", 0},     // the bound at a letter's start
      {"in a letter", "xx\u05e9xx", 1},      // at its second byte: after the letter
      {"in a reference", "x&amp;xx", 3},    // after the ";"
      {"at a reference's end", "&lt;xx", 1},
      {"after a reference", "&g;xxx", 0},
      {"a space first", "xxxxxx", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdtPackageBuilder b;
    // A first build with a minimal body gives the length of everything before the body, which does
    // not depend on the body's content.
    b.Body = open + "x";  // the block's start is found below
    const std::string head = b.ContentPart().substr(0, b.ContentPart().find(open));
    const std::int64_t start = static_cast<std::int64_t>(head.size());
    std::string text(static_cast<std::size_t>(kHard - static_cast<std::int64_t>(open.size()) - 3), 'x');
    // Half of the hard bound is about twice the ordinary cut size, so the paragraph is already
    // long enough to be cut at this space. What follows the space is shorter than the hard bound
    // and stays one block.
    const std::size_t space = text.size() / 2;
    if (c.name == "a space first") text[space] = ' ';
    text += c.at_bound + std::string(100, 'y');
    b.Body = open + text + "</text:p><text:p>after</text:p>";
    const std::string xml = b.ContentPart();
    Scan scan;
    scan.Feed(xml, {});
    const auto& starts = scan.scanner.BlockStarts;
    ASSERT_EQ(scan.scanner.BlockCount(), 3);
    ASSERT_EQ(starts[0], start);
    if (c.name == "a space first") {
      EXPECT_EQ(starts[1], start + static_cast<std::int64_t>(open.size() + space + 1));
    } else {
      EXPECT_EQ(starts[1], start + kHard + c.cut);
    }
    EXPECT_EQ(scan.scanner.ContinuationBlocks, (std::vector<std::int32_t>{1}));
    // Fed in chunks that split the bound, the same cuts.
    const auto bound = static_cast<std::size_t>(start + kHard);
    // These cuts fall on both sides of the bound, so a letter or a reference lying across it
    // arrives in pieces and the place of the cut must not change.
    EXPECT_EQ(Scanned(xml, {bound - 2, bound - 1, bound + 1, bound + 2}), Scanned(xml));
  }
  // A paragraph of 9 MiB of one letter: blocks of at most the hard bound, every one of them whole letters.
  OdtPackageBuilder b;
  std::string letters;
  // The count is 9 * 524288 letters of two bytes each, which makes 9 MiB.
  for (int i = 0; i < 9 << 19; ++i) letters += "\u05e9";
  b.Body = open + letters + "</text:p>";
  const std::string xml = b.ContentPart();
  Scan scan;
  scan.Feed(xml, {});
  const auto& starts = scan.scanner.BlockStarts;
  ASSERT_EQ(scan.scanner.BlockCount(), 3);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_LE(starts[i] - starts[i - 1], kHard);
    // The letter is encoded as D7 A9, so a block that starts with D7 begins at a whole letter; A9
    // would mean the cut had split one.
    EXPECT_EQ(static_cast<std::uint8_t>(xml[static_cast<std::size_t>(starts[i])]), 0xD7u);
  }
}

TEST(OdtBodyBlockScannerTest, LongHeadingsAndCitationsAreCutOnACharacterBoundary) {
  // The expected strings below are worked out from these two limits, so a changed limit should
  // fail here first.
  ASSERT_EQ(OdtBodyBlockScanner::kMaxHeadingBytes, 600u);
  ASSERT_EQ(OdtBodyBlockScanner::kMaxCitationBytes, 64u);
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string shin = "\u05E9", shekel = "\u20AA";  // two and three bytes
  struct Case {
    std::string heading;  // the content of text:h
    std::string wanted;
  };
  // With x and two-byte letters, 1 + 2 * 299 = 599 bytes fit and the next letter would reach 601.
  // With three-byte signs, 1 + 3 * 199 = 598 fit. The limit runs on across the span's tags, and
  // "a&amp;" uses 6 of the 600 bytes although it decodes to two, which leaves room for 297
  // letters.
  const Case cases[] = {
      {"x" + times(shin, 400), "x" + times(shin, 299)},  // byte 600 is the first of a letter
      {"xy" + times(shin, 400), "xy" + times(shin, 299)},  // on a boundary: nothing lost
      {"x<text:span>" + times(shin, 200) + "</text:span>" + times(shin, 200), "x" + times(shin, 299)},
      {"x" + times(shekel, 300), "x" + times(shekel, 199)},   // two of three bytes within the limit
      {"xy" + times(shekel, 300), "xy" + times(shekel, 199)},  // one of three
      {"a&amp;" + times(shin, 400), "a&" + times(shin, 297)},  // the limit counts raw bytes
  };
  for (const Case& c : cases) {
    OdtPackageBuilder b;
    b.Body = "<text:h text:outline-level=\"1\">" + c.heading + "</text:h>";
    const std::string xml = b.ContentPart();
    Scan scan;
    scan.Feed(xml, {});
    ASSERT_EQ(scan.scanner.Headings.size(), 1u) << c.heading;
    EXPECT_EQ(scan.scanner.Headings[0].Text, c.wanted) << c.heading;
    // Chunks that split the letters scan alike.
    const std::string whole = Scanned(xml);
    const std::size_t at = xml.find(c.heading);
    // An odd step of 7 puts the chunk border on first and second bytes of the letters in turn.
    for (std::size_t cut = at; cut < at + c.heading.size(); cut += 7) ASSERT_EQ(Scanned(xml, {cut}), whole) << cut;
  }
  OdtPackageBuilder b;
  b.Body = "<text:p>a<text:note><text:note-citation>x" + times(shin, 40) +
           "</text:note-citation><text:note-body><text:p>n</text:p></text:note-body></text:note></text:p>";
  Scan scan;
  scan.Feed(b.ContentPart(), {});
  ASSERT_EQ(scan.scanner.NoteReferences.size(), 1u);
  // The limit is 64 bytes: 1 + 2 * 31 = 63 fit and another letter would reach 65.
  EXPECT_EQ(scan.scanner.NoteReferences[0].Label, "x" + times(shin, 31));
}

TEST(OdtBodyBlockScannerTest, TagsPastTheBoundKeepTheirElement) {
  // A start tag of more than 1 MiB keeps its name and the attributes that end within its first 1 MiB, however the
  // bytes come; only a root start tag that long refuses the document.
  const std::string long_value(1'100'000, 'v');
  OdtPackageBuilder b;
  // The outline level stands before the long attribute and so ends within the first 1 MiB, which
  // is why the heading keeps its level 2. The slash that closes the second long tag lies far past
  // that point and must still be seen, or the paragraph "after" would fall inside it and the count
  // of four blocks would be wrong.
  b.Body = "<text:p>before</text:p><text:h text:outline-level=\"2\" a=\"" + long_value +
           "\">Title</text:h><text:p b=\"" + long_value + "\"/><text:p>after</text:p>";
  const std::string content = b.ContentPart();
  const std::string whole = Scanned(content);
  EXPECT_NE(whole.find("heading WordDocumentHeading { BlockIndex = 1, Level = 2, Text = Title }"), std::string::npos)
      << whole;
  std::size_t blocks = 0;
  for (std::size_t at = whole.find("\nblock "); at != std::string::npos; at = whole.find("\nblock ", at + 1)) ++blocks;
  EXPECT_EQ(blocks, 4u) << whole;
  std::vector<std::size_t> cuts;
  // Chunks of 64 KiB spread each long tag over many calls of Feed.
  for (std::size_t at = 65536; at < content.size(); at += 65536) cuts.push_back(at);
  EXPECT_EQ(Scanned(content, cuts), whole);
  const std::string root = "<office:document-content a=\"" + long_value + "\"><office:body/></office:document-content>";
  // The root comes once in a single chunk and once in three. The error may arise in any of the
  // calls, so all of them stand inside the try block.
  for (const std::vector<std::size_t>& root_cuts : {std::vector<std::size_t>{}, std::vector<std::size_t>{20, 70000}}) {
    OdtStyleCascade cascade;
    OdtBodyBlockScanner scanner(cascade);
    try {
      std::size_t at = 0;
      for (const std::size_t cut : root_cuts) {
        scanner.Feed(WordXmlBytes::AsBytes(std::string_view(root).substr(at, cut - at)));
        at = cut;
      }
      scanner.Feed(WordXmlBytes::AsBytes(std::string_view(root).substr(at)));
      ADD_FAILURE();
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "OpenDocument: a tag longer than 1 MB.");
    }
  }
}

TEST(OdtBodyBlockScannerTest, StyleSectionLimit) {
  OdtStyleCascade cascade;
  OdtBodyBlockScanner capture(cascade);
  // The root declares no prefixes, so the test also depends on an undeclared office prefix still
  // being taken for its usual namespace.
  capture.Feed(WordXmlBytes::AsBytes("<office:document-content><office:styles>"));
  const std::string text(1 << 20, 'y');
  try {
    // The limit is 64 MiB, so the 65th piece of 1 MiB must exceed it at the latest.
    for (int i = 0; i < 65; ++i) capture.Feed(WordXmlBytes::AsBytes(text));
    ADD_FAILURE();
  } catch (const base::NotSupportedError& e) {
    EXPECT_STREQ(e.what(), "OpenDocument: style section larger than 64 MB.");
  }
}

TEST(OdtWrappingTest, WrapsAtTheInt32Limits) {
  EXPECT_EQ(OdtWrappingAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(OdtWrappingAdd(INT32_MIN, -1), INT32_MAX);
  EXPECT_EQ(OdtWrappingSubtract(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(OdtWrappingSubtract(INT32_MAX, -1), INT32_MIN);
  EXPECT_EQ(OdtWrappingAdd(2, 3), 5);

  // The note counters of a body wrap the same way; list counters stop at the limit.
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:notes-configuration text:note-class=\"footnote\" text:start-value=\"2147483647\"/>"
      "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
      "</text:list-style>";
  // The first note is numbered one past the start value 2147483647 and so wraps to -2147483648.
  // The first list item sits at the limit and the second stays there.
  b.Body = "<text:p><text:note><text:note-citation/><text:note-body/></text:note></text:p>"
           "<text:list text:style-name=\"L\"><text:list-item text:start-value=\"2147483647\"><text:p/></text:list-item>"
           "<text:list-item><text:p/></text:list-item></text:list>";
  OdtStyleCascade cascade;
  OdtBodyBlockScanner scanner(cascade);
  scanner.Feed(WordXmlBytes::AsBytes(b.ContentPart()));
  ASSERT_EQ(scanner.NoteReferences.size(), 1u);
  EXPECT_EQ(scanner.NoteReferences[0].Number, INT32_MIN);
  EXPECT_EQ(scanner.NoteReferences[0].Label, "-2147483648");
  // Both items have the same text and layout, and the pool holds equal labels once, so its size is
  // 1 for two labelled blocks.
  ASSERT_EQ(scanner.ListLabels.size(), 1u);  // both items' label
  EXPECT_EQ(scanner.ListLabels.Text(0), "2147483647");
}

}  // namespace
}  // namespace orv::viewer
