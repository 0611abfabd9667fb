/*
 * Checks the scanner by feeding it small documents and reading back what it recorded. A document
 * comes from the package builder or from a body fragment wrapped by Document; Scan runs a new
 * scanner over it in pieces of a given size, and Records prints the result so that two scans
 * compare as one string. FakeLabeller and HeadingLevel take the place of list numbering and of
 * style lookup, so expected labels and levels can be read off the input. Scans in one piece set
 * the baseline for scans in other chunkings. CloseHeading has to follow the last chunk wherever
 * headings are checked.
 */
#include "viewer/docx/docx_body_block_scanner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <fstream>
#include <iostream>

#include "base/errors.h"
#include "testing/docx_package_builder.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

// Level 0 means no heading. The name must be exactly eight bytes, so "Heading3" gives '3' - '0' =
// 3 while "Heading10" and "Body" give 0. The eighth byte is taken as a digit unchecked, so test
// styles should end in one.
int HeadingLevel(std::string_view style) {
  if (style.size() == 8 && style.starts_with("Heading")) return style[7] - '0';
  return 0;
}

// A labeller stand-in: lists of numId > 0 get "numId.ilvl" labels, numbered per (numId, ilvl).
struct FakeLabeller {
  std::map<std::pair<int, int>, int> counts;
  std::vector<std::string> calls;
  // The returned function holds a pointer to this labeller, so the labeller has to outlive the
  // scanner; the tests declare it first.
  DocxListLabelResolver Resolver() {
    return [this](std::optional<std::string_view> style, std::int32_t num_id, std::int32_t level,
                  bool) -> std::optional<DocxListLabel> {
      calls.push_back(std::string(style.value_or("-")) + "/" + std::to_string(num_id) + "/" + std::to_string(level));
      // A number of 0 or less stands for a paragraph in no list: it gets no label, and the scanner
      // then keeps -1 as its label id.
      if (num_id <= 0) return std::nullopt;
      DocxListLabel label;
      // The text is built from list and level and not from a running count, so two items of list 3
      // at level 0 both read "3.0". RichDocumentRecords relies on such equal labels to see them
      // share one id.
      label.Text = std::to_string(num_id) + "." + std::to_string(level);
      ++counts[{num_id, level}];
      return label;
    };
  }
};

// Every record of a scan as text, so that scans compare whole.
std::string Records(const DocxBodyBlockScanner& s) {
  // The order of the groups matters to EdgeCases, whose expected fragments run across line ends. A
  // group without entries prints nothing, so "f-1\nsection 2" also proves that no style, label,
  // field, heading, note or bookmark line stands between the blocks and the sections.
  std::ostringstream out;
  for (int i = 0; i < s.BlockCount(); ++i) {
    // The kind is stored as a uint8_t, which a stream would write as a raw character; the cast
    // prints its number, as in "k3".
    out << "block " << s.BlockStarts()[i] << " k" << int(s.BlockKinds()[i]) << " t" << s.TextLengths()[i] << " s"
        << s.StyleIds()[i] << " l" << s.ListLabelIds()[i] << " f" << s.OpenFieldIds()[i] << "\n";
  }
  for (const auto& x : s.StyleIdStrings()) out << "style " << x << "\n";
  for (std::size_t l = 0; l < s.ListLabelCount(); ++l) out << "label " << s.ListLabel(l).Text << "\n";
  for (const auto& x : s.OpenFieldStrings()) out << "fields " << x << "\n";
  for (const auto& x : s.Headings()) out << "heading " << x.BlockIndex << " " << x.Level << " " << x.Text << "\n";
  for (const auto& x : s.NoteReferences()) out << "note " << x.ToString() << "\n";
  for (std::size_t i = 0; i < s.BookmarkNames().size(); ++i) {
    out << "bookmark " << s.BookmarkNames()[i] << " " << s.BookmarkBlocks()[i] << "\n";
  }
  for (std::size_t i = 0; i < s.SectionEnds().size(); ++i) {
    out << "section " << s.SectionEnds()[i] << " " << s.SectionTextWidths()[i] << " " << s.SectionColumnLefts()[i]
        << "\n";
  }
  for (const auto& x : s.IndexEntries()) out << "index " << x << "\n";
  out << "body end " << s.BodyEnd() << "\nroot " << s.RootOpenTag() << "\n";
  return out.str();
}

// Labeller and scanner are new on each call, so no ids or counters carry over from one scan to the
// next. The chunk size must be above 0, or the feeding loop would not advance. When started is
// given it receives "block@offset" in the order the blocks were announced.
std::string Scan(std::string_view xml, std::size_t chunk, std::vector<std::string>* started = nullptr) {
  FakeLabeller labeller;
  DocxBodyBlockScanner scanner(labeller.Resolver(), HeadingLevel);
  if (started) {
    scanner.BlockStarted = [&](std::int32_t block, std::int64_t offset) {
      started->push_back(std::to_string(block) + "@" + std::to_string(offset));
    };
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(xml.data());
  // The last piece is shortened to what is left: 10 bytes in chunks of 3 go in as 3, 3, 3 and 1.
  for (std::size_t at = 0; at < xml.size(); at += chunk) scanner.Feed(bytes + at, std::min(chunk, xml.size() - at));
  // A heading in the last block has no following block to complete it, so without this call it
  // would be missing from the records.
  scanner.CloseHeading();
  return Records(scanner);
}

// The XML declaration and the comment ahead of the root make the scan pass both before it finds
// the document element. The body text goes in unescaped, so a case can hold malformed or foreign
// markup.
std::string Document(std::string_view body) {
  return "<?xml version=\"1.0\"?><!-- top --><w:document xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
         "\"><w:body>" + std::string(body) + "</w:body></w:document>";
}

// The calls make blocks 0 to 17 in this order, and other tests address them by number: 5 and 6
// hold the notes, 8 the SEQ field, 10 the table, 11 the section break, 13 the raw paragraph, 17
// the final sectPr. A block added anywhere but at the end shifts those numbers. The raw paragraph
// has a quote inside a tag name, ">" in text and in a comment, and "]]" inside CDATA, which must
// not upset the states of the scan.
std::string RichDocument() {
  DocxPackageBuilder b;
  // The builder escapes its text, so this heading is written with "&amp;amp;" and comes back, once
  // decoded, as "Chapter &amp; one".
  b.Heading("Chapter &amp; one", 1)
      .Paragraph("Plain text here", "Body")
      .ListParagraph("first", 3, 0)
      .ListParagraph("second", 3, 0)
      .ListParagraph("nested", 3, 1)
      .FootnoteParagraph("with a note", "the note")
      .EndnoteParagraph("with an endnote", "the endnote")
      .Bookmark("Bob's", "bookmarked")
      .Field("SEQ Figure \\* ARABIC", "1")
      .Field("XE \"entry\"", "")
      .Table({{"a", "b"}, {"c", "ד"}})
      .SectionBreak(9000)
      .Heading("Second  ", 2)
      .RawBlock("<w:p><w:x\"y/><w:r><w:t>&#x5D0;&lt;tag attr=\"x>y\"&gt;</w:t></w:r><!-- a > comment --><![CDATA[not ]] text]]>"
                "<w:r><w:t xml:space='preserve'>it's \"quoted\"</w:t></w:r></w:p>")
      .RawBlock("<w:bookmarkStart w:id=\"9\" w:name=\"AtBody\"/>")
      .RawBlock("<w:bookmarkEnd w:id=\"9\"/>")
      .RawBlock("<w:sdt><w:sdtContent><w:p><w:r><w:t>in control</w:t></w:r></w:p></w:sdtContent></w:sdt>")
      .RawBlock("<w:sectPr><w:pgSz w:w=\"11906\"/><w:pgMar w:left=\"1000\" w:right=\"1000\" w:gutter=\"100\"/>"
                "</w:sectPr>");
  return b.DocumentXml();
}

TEST(DocxBodyBlockScannerTest, RecordsAreTheSameWhateverTheChunks) {
  const std::string xml = RichDocument();
  std::vector<std::string> whole_started;
  const std::string whole = Scan(xml, xml.size(), &whole_started);
  // A chunk of 1 cuts inside every name, value and reference; the larger sizes mix tags that
  // arrive whole with tags that are cut.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                            std::size_t{262144}}) {
    std::vector<std::string> started;
    // The announcements are compared too, since their block numbers and absolute offsets must not
    // depend on where a chunk began.
    EXPECT_EQ(Scan(xml, chunk, &started), whole) << "chunk " << chunk;
    EXPECT_EQ(started, whole_started) << "chunk " << chunk;
  }
  // And split at every single offset into two chunks.
  for (std::size_t split = 1; split < xml.size(); ++split) {
    // With two pieces at most one token is cut and the rest arrive whole, so a failure points at
    // the construct at that offset. The assertion ends the test at the first bad split instead of
    // reporting hundreds.
    FakeLabeller labeller;
    DocxBodyBlockScanner scanner(labeller.Resolver(), HeadingLevel);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(xml.data());
    scanner.Feed(bytes, split);
    scanner.Feed(bytes + split, xml.size() - split);
    scanner.CloseHeading();
    ASSERT_EQ(Records(scanner), whole) << "split " << split;
  }
}

TEST(DocxBodyBlockScannerTest, RichDocumentRecords) {
  const std::string xml = RichDocument();
  FakeLabeller labeller;
  DocxBodyBlockScanner s(labeller.Resolver(), HeadingLevel);
  s.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  s.CloseHeading();

  // Body children that show nothing, such as the bookmark start and end, count as blocks of their
  // own; leaving them out would shift the numbers after them.
  ASSERT_EQ(s.BlockCount(), 18);
  EXPECT_EQ(xml.substr(s.BlockStarts()[0], 5), "<w:p>");
  EXPECT_EQ(xml.substr(s.BlockStarts()[10], 6), "<w:tbl");
  EXPECT_EQ(s.BlockKinds()[10], static_cast<std::uint8_t>(WordDocumentBlockKind::Table));
  EXPECT_EQ(s.BlockKinds()[14], static_cast<std::uint8_t>(WordDocumentBlockKind::Other));  // bookmarkStart
  EXPECT_EQ(s.BlockKinds()[15], static_cast<std::uint8_t>(WordDocumentBlockKind::Other));  // bookmarkEnd
  EXPECT_EQ(s.BlockKinds()[16], static_cast<std::uint8_t>(WordDocumentBlockKind::ContentControl));
  EXPECT_EQ(s.BlockKinds()[17], static_cast<std::uint8_t>(WordDocumentBlockKind::Other));  // final sectPr
  // The body ends at the "<" of its end tag, so the last block's bytes stop just before it.
  EXPECT_EQ(s.BodyEnd(), static_cast<std::int64_t>(xml.find("</w:body>")));
  EXPECT_TRUE(s.RootOpenTag().starts_with("<w:document xmlns:w="));
  EXPECT_TRUE(s.RootOpenTag().ends_with("\">"));

  // Text bytes as written, entity references included.
  EXPECT_EQ(s.TextLengths()[0], static_cast<int>(std::string_view("Chapter &amp;amp; one").size()));
  // Bytes are counted as written, so "&lt;" is 4. The comment and the CDATA section stand outside
  // a text element and add nothing, and both runs of the paragraph are summed.
  EXPECT_EQ(s.TextLengths()[13],
            static_cast<int>(std::string_view("&#x5D0;&lt;tag attr=\"x>y\"&gt;it's \"quoted\"").size()));
  // The table is one block with the text of its four cells; the Hebrew letter in the last takes
  // two bytes in UTF-8.
  EXPECT_EQ(s.TextLengths()[10], 1 + 1 + 1 + 2);

  ASSERT_EQ(s.Headings().size(), 2u);
  // Heading text is decoded, unlike the lengths above, and the spaces after "Second" are trimmed.
  EXPECT_EQ(s.Headings()[0], (WordDocumentHeading{0, 1, "Chapter &amp; one"}));
  EXPECT_EQ(s.Headings()[1], (WordDocumentHeading{12, 2, "Second"}));
  // Ids are places in this list, given in order of first use: Heading1 is 0, Body 1, Heading2 2.
  // The list paragraphs name no style and get kNoStyle.
  EXPECT_EQ(s.StyleIdStrings(), (std::vector<std::string>{"Heading1", "Body", "Heading2"}));
  EXPECT_EQ(s.StyleIds()[1], 1);
  EXPECT_EQ(s.StyleIds()[2], DocxBodyBlockScanner::kNoStyle);

  // Equal labels share an entry; a paragraph without pPr asks for none.
  EXPECT_EQ(s.ListLabelCount(), 2u);
  // Blocks 2 and 3 are both labelled "3.0" and share id 0; block 4 is "3.1" and takes id 1.
  EXPECT_EQ(s.ListLabelIds()[2], 0);
  EXPECT_EQ(s.ListLabelIds()[3], 0);
  EXPECT_EQ(s.ListLabelIds()[4], 1);
  EXPECT_EQ(s.ListLabelIds()[5], -1);

  ASSERT_EQ(s.NoteReferences().size(), 2u);
  // The values are block, kind, note id and number. Footnotes and endnotes are numbered apart, so
  // both of these are number 1.
  EXPECT_EQ(s.NoteReferences()[0], (DocxNoteReference{5, WordDocumentNoteKind::Footnote, 1, 1}));
  EXPECT_EQ(s.NoteReferences()[1], (DocxNoteReference{6, WordDocumentNoteKind::Endnote, 1, 1}));

  EXPECT_EQ(s.BookmarkNames(), (std::vector<std::string>{"Bob's", "AtBody"}));
  // A bookmark that is itself a child of the body belongs to the block it makes, here 14.
  EXPECT_EQ(s.BookmarkBlocks(), (std::vector<std::int32_t>{7, 14}));

  // The SEQ field sets a counter that every later block starts with.
  EXPECT_EQ(s.OpenFieldIds()[7], -1);
  EXPECT_GE(s.OpenFieldIds()[9], 0);
  EXPECT_TRUE(s.OpenFieldStrings()[s.OpenFieldIds()[9]].starts_with("C"));
  // An entry is the block number, U+0001 and the field's instruction. The separator is why
  // CleanText replaces that character in scanned strings.
  EXPECT_EQ(s.IndexEntries(), (std::vector<std::string>{"9\x01XE \"entry\""}));

  // Section break paragraph (9000 + 2880 wide, 1440 margins), then the final body-level sectPr.
  EXPECT_EQ(s.SectionEnds(), (std::vector<std::int32_t>{11, 17}));
  // The text width is the page width less both margins and the gutter: 11880 - 2880 = 9000 and
  // 11906 - 2000 - 100 = 9806. The column starts after left margin and gutter, so the second
  // section gives 1000 + 100 = 1100.
  EXPECT_EQ(s.SectionTextWidths(), (std::vector<std::int32_t>{9000, 11906 - 2000 - 100}));
  EXPECT_EQ(s.SectionColumnLefts(), (std::vector<std::int32_t>{1440, 1100}));
}

struct EdgeCase {
  const char* name;
  std::string body;
  std::string expected;  // lines of Records() that must appear
};

TEST(DocxBodyBlockScannerTest, EdgeCases) {
  const std::string fld_begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  const std::string fld_sep = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  const std::string fld_end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  const auto instr = [](std::string_view text) {
    return "<w:r><w:instrText>" + std::string(text) + "</w:instrText></w:r>";
  };
  // The loop at the end picks cases 7, 8 and 12 by position, so new cases belong after the last.
  // The U+FFFD literal is split before "b" because a hex escape would take that letter as another
  // digit. In the custom mark case note 5 keeps number 0 and does not advance the count, so note 6
  // gets 1, while the id "x" is no integer and leaves no record. An open field past its separator
  // is written as "S" and its instruction.
  const std::vector<EdgeCase> cases = {
      {"empty body", "", "body end "},
      {"GoBack skipped, a prefix of it kept",
       "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack2\"/><w:bookmarkStart w:id=\"2\" w:name=\"_GoBac\"/></w:p>",
       "bookmark _GoBac 0\n"},
      {"quote of the other kind inside a name", "<w:p><w:bookmarkStart w:name='say \"hi\"' w:id=\"1\"/></w:p>",
       "bookmark say \"hi\" 0\n"},
      {"NUL reference becomes U+FFFD", "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a&#0;b\x01\"/></w:p>",
       "bookmark a\xEF\xBF\xBD" "b\xEF\xBF\xBD 0\n"},
      {"sectPr in a table cell is no section",
       "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr/></w:pPr></w:p></w:tc></w:tr></w:tbl><w:p/><w:sectPr/>",
       "f-1\nsection 2 9360 1440\nbody end"},
      {"white-space heading records nothing",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t> </w:t></w:r></w:p>", "style Heading1\nbody"},
      {"custom mark note does not count",
       "<w:p><w:r><w:footnoteReference w:customMarkFollows=\"true\" w:id=\"5\"/></w:r>"
       "<w:r><w:footnoteReference w:id=\" 6 \"/></w:r><w:r><w:footnoteReference w:id=\"x\"/></w:r></w:p>",
       "note DocxNoteReference { BlockIndex = 0, Kind = Footnote, NoteId = 5, Number = 0 }\n"
       "note DocxNoteReference { BlockIndex = 0, Kind = Footnote, NoteId = 6, Number = 1 }\nbody"},
      {"SEQ inside another field's instruction is not counted",
       "<w:p>" + fld_begin + instr("IF ") + fld_begin + instr("SEQ A") + fld_sep + fld_end + fld_sep + fld_end +
           "</w:p><w:p/>",
       "block 1"},
      {"SEQ in deleted text is not counted",
       "<w:p><w:del>" + fld_begin + instr("SEQ A") + fld_sep + fld_end + "</w:del></w:p><w:p/>", "f-1\nblock"},
      {"other prefix is not recognised",
       "<x:p xmlns:x=\"urn:x\"><x:bookmarkStart x:name=\"n\"/></x:p>", "k3"},
      {"open field at a block start",
       "<w:p>" + fld_begin + instr("TOC \\o") + fld_sep + "</w:p><w:p>" + fld_end + "</w:p>", "fields STOC \\o\n"},
      {"fldSimple counts", "<w:p><w:fldSimple w:instr=\"SEQ B\"/></w:p><w:p/>", "fields CB=1\n"},
      {"SEQ in the fallback of an alternative is not counted",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"/><mc:Fallback><w:pict><w:txbxContent><w:p>" +
           fld_begin + instr("SEQ A") + fld_sep + fld_end + "<w:fldSimple w:instr=\"SEQ B\"/></w:p></w:txbxContent>"
           "</w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p><w:p/>",
       "f-1\nblock"},
  };
  for (const EdgeCase& c : cases) {
    const std::string xml = Document(c.body);
    const std::string whole = Scan(xml, xml.size());
    EXPECT_NE(whole.find(c.expected), std::string::npos) << c.name << "\n" << whole;
    // The byte-by-byte scan is compared in full, so chunking is also checked for what the expected
    // fragment does not mention.
    EXPECT_EQ(Scan(xml, 1), whole) << c.name;
  }
  // The SEQ counted nowhere in these three.
  for (int i : {7, 8, 12}) {
    // Finding a fragment cannot show that something is absent, so the missing counter state is
    // looked for here. The chunk size exceeds these documents, which go in whole.
    const std::string records = Scan(Document(cases[i].body), 1 << 20);
    EXPECT_EQ(records.find("fields C"), std::string::npos) << cases[i].name << "\n" << records;
  }
}

TEST(DocxBodyBlockScannerTest, HeadingTextIsCutAt600BytesOnACharacterBoundary) {
  std::string shins;  // two-byte letters
  // 400 letters of two bytes make 800, well past the 600 kept.
  for (int i = 0; i < 400; ++i) shins += "\u05E9";
  // After "x" there is room for 599 bytes, which hold 299 whole letters (598), so the heading ends
  // at 599 bytes. After "xy" the same 299 letters fill exactly 600, which shows that a letter
  // ending on the bound is kept.
  const struct {
    std::string text, wanted;
  } cases[] = {
      {std::string(700, 'x'), std::string(600, 'x')},
      {"x" + shins, "x" + shins.substr(0, 598)},  // byte 600 is the first of a letter: the letter goes
      {"xy" + shins, "xy" + shins.substr(0, 598)},
  };
  for (const auto& c : cases) {
    const std::string xml = Document("<w:p><w:pPr><w:pStyle w:val=\"Heading3\"/></w:pPr><w:r><w:t>" + c.text +
                                     "</w:t></w:r></w:p>");
    DocxBodyBlockScanner s(nullptr, HeadingLevel);
    s.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    s.CloseHeading();
    ASSERT_EQ(s.Headings().size(), 1u);
    EXPECT_EQ(s.Headings()[0].Text, c.wanted);
    EXPECT_EQ(s.Headings()[0].Level, 3);
  }
}

TEST(DocxBodyBlockScannerTest, SeededScannerRescansASpan) {
  const std::string xml = RichDocument();
  FakeLabeller full_labeller;
  DocxBodyBlockScanner full(full_labeller.Resolver(), HeadingLevel);
  full.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());

  const std::int64_t from = full.BlockStarts()[10];
  // Without a resolver and a heading function the rescan yields no labels or headings, hence the
  // empty heading list below.
  DocxBodyBlockScanner seeded;
  seeded.SeedAtBodyLevel(from);
  // The first byte fed must be the "<" at the seeded offset, because the scanner counts on from
  // there to report absolute positions.
  seeded.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()) + from, xml.size() - from);
  ASSERT_EQ(seeded.BlockCount(), full.BlockCount() - 10);
  // Offsets, lengths and kinds depend on the span alone. Style ids do not and are left out:
  // Heading2 is id 2 in the full scan but would be the first style met here.
  for (int i = 0; i < seeded.BlockCount(); ++i) {
    EXPECT_EQ(seeded.BlockStarts()[i], full.BlockStarts()[i + 10]);
    EXPECT_EQ(seeded.TextLengths()[i], full.TextLengths()[i + 10]);
    EXPECT_EQ(seeded.BlockKinds()[i], full.BlockKinds()[i + 10]);
  }
  EXPECT_EQ(seeded.BodyEnd(), full.BodyEnd());
  EXPECT_TRUE(seeded.RootOpenTag().empty());
  EXPECT_TRUE(seeded.Headings().empty());
  // Seeding is refused once bytes have been fed, since the offsets already recorded would no
  // longer fit.
  EXPECT_THROW(seeded.SeedAtBodyLevel(0), base::InvalidOperationError);
}

TEST(DocxBodyBlockScannerTest, DeclarationsBelowTheRootNameTheElementsInsideThem) {
  const std::string w = "\"" + std::string(DocxPackageBuilder::kMainNamespace) + "\"";
  const std::string body =
      // Not a Word paragraph: a block of another kind without text.
      "<w:p xmlns:w=\"urn:not-word\"><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>foreign</w:t></w:r>"
      "</w:p>"
      // A Word paragraph under a prefix of its own declaring, a heading by its style.
      "<x:p xmlns:x=" + w + "><x:pPr><x:pStyle x:val=\"Heading2\"/></x:pPr><x:r><x:t>inner</x:t></x:r></x:p>"
      // A run of another namespace inside a paragraph has no text of the paragraph's.
      "<w:p><w:r xmlns:w=\"urn:not-word\"><w:t>gone</w:t></w:r><w:r><w:t>kept</w:t></w:r></w:p>"
      // Declared on an empty element: over at its end.
      "<w:p><w:r><w:t xmlns:w=\"urn:not-word\"/><w:t>after</w:t></w:r></w:p>"
      // The body's own declarations count for every block.
      "<b:p><b:r><b:t>bodied</b:t></b:r></b:p>";
  std::string xml = Document(body);
  // The 8 is the length of "<w:body>". The prefix b is declared on the body and not on the root,
  // so it is in scope for the blocks but not in the root tag as written.
  xml.replace(xml.find("<w:body>"), 8, "<w:body xmlns:b=" + w + ">");
  const std::string whole = Scan(xml, xml.size());
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}})
    EXPECT_EQ(Scan(xml, chunk), whole) << "chunk " << chunk;

  DocxBodyBlockScanner scanner(nullptr, HeadingLevel);
  scanner.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  scanner.CloseHeading();
  ASSERT_EQ(scanner.BlockCount(), 5);
  const auto kind = [&](int b) { return static_cast<WordDocumentBlockKind>(scanner.BlockKinds()[b]); };
  EXPECT_EQ(kind(0), WordDocumentBlockKind::Other);
  // The names begin with "w:" but belong to another namespace, so neither the text nor the
  // Heading1 style counts; that leaves one heading in the document.
  EXPECT_EQ(scanner.TextLengths()[0], 0);
  EXPECT_EQ(kind(1), WordDocumentBlockKind::Paragraph);
  EXPECT_EQ(scanner.TextLengths()[1], 5);
  EXPECT_EQ(scanner.TextLengths()[2], 4);
  // The declaration on the empty text element must end with that element, or "after" would be read
  // as foreign and the length would be 0 instead of 5.
  EXPECT_EQ(scanner.TextLengths()[3], 5);
  EXPECT_EQ(kind(4), WordDocumentBlockKind::Paragraph);
  EXPECT_EQ(scanner.TextLengths()[4], 6);
  ASSERT_EQ(scanner.Headings().size(), 1u);
  EXPECT_EQ(scanner.Headings()[0].Text, "inner");
  // The body's declarations are added to the recorded root tag. A scanner seeded past the body's
  // start tag has no other way to learn the prefix b.
  EXPECT_NE(scanner.RootOpenTag().find("xmlns:b=" + w), std::string::npos) << scanner.RootOpenTag();

  // A scanner seeded in the recorded root start tag reads the blocks alike.
  DocxBodyBlockScanner seeded;
  const std::int64_t from = scanner.BlockStarts()[1];
  // Block 4 is written with the prefix b, so its kind and length match below because the root tag
  // is passed in with the offset.
  seeded.SeedAtBodyLevel(from, scanner.RootOpenTag());
  seeded.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()) + from, xml.size() - from);
  ASSERT_EQ(seeded.BlockCount(), 4);
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(seeded.BlockKinds()[b], scanner.BlockKinds()[b + 1]) << b;
    EXPECT_EQ(seeded.TextLengths()[b], scanner.TextLengths()[b + 1]) << b;
  }
}

TEST(DocxBodyBlockScannerTest, AttributesPastTheParsersBoundReadAsAbsent) {
  // The XML parser sees a tag's first 256 attributes (declarations aside): so does the scan, so that a style
  // listed as a heading is one the renderer reads.
  std::string attributes = " xmlns:q=\"urn:q\"";
  // These 255 leave room for one more, as the xmlns declaration is not counted. In the first check
  // w:val is the 256th and is read; in the second, b takes that place and w:val, now the 257th,
  // reads as absent.
  for (int i = 0; i < 255; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(attributes + " w:val=\"x\"", "w:val"), "x");
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(attributes + " b=\"1\" w:val=\"x\"", "w:val"), std::nullopt);

  std::string many;
  // Here w:val is the 301st attribute, so the scan itself must also miss the style: the paragraph
  // gets neither a style id nor a heading.
  for (int i = 0; i < 300; ++i) many += " w:a" + std::to_string(i) + "=\"1\"";
  const std::string xml = Document("<w:p><w:pPr><w:pStyle" + many +
                                   " w:val=\"Heading1\"/></w:pPr><w:r><w:t>not a heading</w:t></w:r></w:p>");
  DocxBodyBlockScanner scanner(nullptr, HeadingLevel);
  scanner.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  scanner.CloseHeading();
  EXPECT_TRUE(scanner.Headings().empty());
  EXPECT_EQ(scanner.StyleIds()[0], DocxBodyBlockScanner::kNoStyle);
}

TEST(DocxBodyBlockScannerTest, AttributeValuesEndAtTheirOwnQuote) {
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(" w:id=\"1\" w:name=\"Bob's\"", "w:name"), "Bob's");
  // A name inside another attribute's value does not match, and white space around "=" is allowed.
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(" a=\"w:name='x'\" w:name = 'y'", "w:name"), "y");
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(" w:name=\"open", "w:name"), std::nullopt);
  // The whole name has to match; "xw:name" merely ends in the one looked for.
  EXPECT_EQ(DocxBodyBlockScanner::TryAttributeValue(" xw:name=\"no\"", "w:name"), std::nullopt);
  EXPECT_EQ(DocxBodyBlockScanner::TryParseInteger(" -12\t"), -12);
  // One above the int32 maximum is refused and not wrapped, while the minimum still parses. Text
  // with anything but digits after the sign gives no value, so "1e3" is not read as 1.
  EXPECT_EQ(DocxBodyBlockScanner::TryParseInteger("2147483648"), std::nullopt);
  EXPECT_EQ(DocxBodyBlockScanner::TryParseInteger("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(DocxBodyBlockScanner::TryParseInteger("1e3"), std::nullopt);
}

TEST(DocxBodyBlockScannerTest, NamesAndReferencesTooLongReadAsAbsentAndTheRootTagIsBounded) {
  // Style references and bookmark names of 5 KB and of 100 KB (past what a tag's attributes are kept for), beside
  // short ones; however the bytes come, the long ones are absent and the short ones kept.
  const std::string mid(5000, 'm'), huge(100'000, 'h');
  std::string body;
  for (const std::string* name : {&mid, &huge}) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"" + *name + "\"/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"" + *name +
            "\"/><w:r><w:t>x</w:t></w:r></w:p>";
  }
  body += "<w:p><w:pPr><w:pStyle w:val=\"Short\"/></w:pPr><w:bookmarkStart w:id=\"2\" w:name=\"kept\"/></w:p>";
  const std::string xml = Document(body);
  // In chunks of 4096 even the 5000-byte value is spread over several feeds; with the full size
  // each tag lies whole in one buffer. Both ways must drop the same names.
  for (const std::size_t chunk : {std::size_t{4096}, xml.size()}) {
    DocxBodyBlockScanner s;
    for (std::size_t at = 0; at < xml.size(); at += chunk) {
      s.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()) + at, std::min(chunk, xml.size() - at));
    }
    ASSERT_EQ(s.BlockCount(), 3);
    EXPECT_EQ(s.StyleIds()[0], DocxBodyBlockScanner::kNoStyle);
    EXPECT_EQ(s.StyleIds()[1], DocxBodyBlockScanner::kNoStyle);
    // A style that reads as absent takes no id either, so "Short" is the first and sole entry.
    EXPECT_EQ(s.StyleIdStrings(), std::vector<std::string>{"Short"});
    EXPECT_EQ(s.BookmarkNames(), std::vector<std::string>{"kept"});
  }
  // The attribute value alone is as long as the bound, so the tag with its name and quotes exceeds
  // it. The root tag is not shortened, since its namespace declarations are needed whole; Feed
  // throws instead.
  const std::string root = "<w:document xmlns:w=\"urn:w\" a=\"" + std::string(DocxBodyBlockScanner::kMaxRootTagBytes, 'a') +
                           "\"><w:body/></w:document>";
  DocxBodyBlockScanner s;
  EXPECT_THROW(s.Feed(reinterpret_cast<const std::uint8_t*>(root.data()), root.size()), base::InvalidDataError);
}

}  // namespace
}  // namespace orv::viewer
