/*
 * Builds small .docx packages in memory, writes them to a temporary folder, opens them and checks
 * the HTML that fields render to. The first test puts the lookups into one document of 14 blocks
 * and renders it block by block, then asks some of the lookups directly. The second opens a long
 * document whose index grows on demand, and checks which blocks are provisional before and after
 * the scan is complete. Fields are written without stored results, so the text seen in the HTML
 * has to be computed. The fixture fixes the time zone around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/docx/docx_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

std::string Fld(const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; }
// Without the preserve attribute the outer spaces of texts such as "see " would not be
// significant.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// A field without a stored result: it always shows its computed value.
std::string Field(const std::string& instruction) {
  // Goes from begin to end with no separator, hence no result part. The instruction is escaped
  // because it is free text placed inside XML.
  return Fld("begin") + "<w:r><w:instrText xml:space=\"preserve\">" + testing::XmlEscape(instruction) +
         "</w:instrText></w:r>" + Fld("end");
}
std::string P(const std::string& inner, const std::string& style = "") {
  return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + inner + "</w:p>";
}
// The id ties the end mark to its start, so each bookmark in a document needs its own.
std::string Bookmarked(const std::string& name, const std::string& inner, int id) {
  return "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + name + "\"/>" + inner +
         "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>";
}

std::string Styles() {
  std::string styles = DocxPackageBuilder::DefaultStyles();
  // Inserts before the last closing tag, which keeps the default styles. The caption style's id
  // and name differ in case: paragraphs refer to the id, STYLEREF to the name. No paragraph takes
  // the style Unused, which gives the tests a style that exists but finds nothing.
  return styles.insert(styles.rfind("</w:styles>"),
                       "<w:style w:type=\"paragraph\" w:styleId=\"Caption\"><w:name w:val=\"caption\"/></w:style>"
                       "<w:style w:type=\"paragraph\" w:styleId=\"Unused\"><w:name w:val=\"Unused\"/></w:style>");
}

const std::string kApp =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
    "<Company>Acme</Company></Properties>";
// The created time has no zone suffix; the test expects the same 10:00 back, with the zone set to
// UTC by the fixture.
const std::string kCore =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
    "<dc:creator>Author A</dc:creator><dcterms:created>2024-01-15T10:00:00</dcterms:created></cp:coreProperties>";

// Block 0 a heading with a bookmark, then fields of every lookup over it, a table with a formula, and later
// headings, captions, index and authority entries.
DocxPackageBuilder Document() {
  // The numbers at the line ends are block indexes. The tests use them directly, so a block added
  // in the middle shifts every expectation after it.
  DocxPackageBuilder b;
  b.Styles(Styles()).Part("docProps/app.xml", kApp).Part("docProps/core.xml", kCore);
  b.Settings(DocxPackageBuilder::SettingsWith("<w:docVars><w:docVar w:name=\"Client\" w:val=\"Levi\"/></w:docVars>"));
  // A tab and a deleted run sit between the two texts, so the bookmark's text must keep the tab
  // and leave out the "x".
  b.RawBlock(P(Bookmarked("Intro", TextRun("Introduction") + "<w:r><w:tab/></w:r>" + "<w:del w:id=\"9\"><w:r><w:delText>x"
                                                                                        "</w:delText></w:r></w:del>" +
                                       TextRun("one"),
                          1),
               "Heading1"));                                                          // 0
  b.RawBlock(P(Field(" TOC \\o \"1-3\" ")));                                         // 1
  b.RawBlock(P(TextRun("see ") + Field(" REF Intro ") + TextRun(" / ") + Field(" REF Intro \\h ")));  // 2
  // Three ways a style search can end: a heading found backward in block 0, a caption found only
  // forward in block 4, and no paragraph at all.
  b.RawBlock(P(Field(" STYLEREF \"heading 1\" ") + TextRun("|") + Field(" STYLEREF caption ") + TextRun("|") +
               Field(" STYLEREF Unused ")));                                        // 3
  b.RawBlock(P(TextRun("Figure ") + Field(" SEQ Figure "), "Caption"));                   // 4
  b.RawBlock(P(TextRun("Figure ") + Field(" SEQ Figure "), "Caption"));                   // 5
  // The variable is asked for twice, the second time in lower case, which is expected to give
  // nothing: names of document variables are matched by case.
  b.RawBlock(P(Field(" DOCPROPERTY Company ") + TextRun("|") + Field(" INFO Author ") + TextRun("|") +
               Field(" CREATEDATE \\@ \"yyyy-MM-dd HH:mm\" ") + TextRun("|") + Field(" DOCVARIABLE Client ") + TextRun("|") +
               Field(" DOCVARIABLE client ") + TextRun("|") + Field(" FILENAME ") + TextRun("|") + Field(" FILESIZE "))); // 6
  // The formula adds the cells to its left, 4 + 5 = 9.
  b.RawBlock("<w:tbl><w:tr><w:tc>" + P(TextRun("4")) + "</w:tc><w:tc>" + P(TextRun("5")) + "</w:tc><w:tc>" +
             P(Field(" = SUM(LEFT) ")) + "</w:tc></w:tr></w:tbl>");                  // 7
  // The reference stands after the bookmark's end but in the same block, which is enough for the
  // note lookup. Its id is 5 while its mark is "1", so a test that sees "1" knows the id was not
  // shown.
  b.RawBlock(P(Bookmarked("WithNote", TextRun("x"), 3) + "<w:r><w:footnoteReference w:id=\"5\"/></w:r>"));  // 8
  b.RawBlock(P(TextRun("note ") + Field(" NOTEREF WithNote ")));                          // 9
  // Three entries in one block: two for the index and one for the table of authorities.
  b.RawBlock(P(TextRun("Apple") + Field(" XE \"Apple\" ") + TextRun(" Pear") + Field(" XE \"Pear:Green\" ") +
               Field(" TA \\l \"Smith v. Jones\" \\s \"Smith\" \\c 1 ")));              // 10
  b.RawBlock(P(Field(" INDEX ") + Field(" TOA \\c 1 ")));                             // 11
  b.Heading("Second", 1);                                                             // 12
  // The nearest heading before this block is block 12, so it must show "Second" and not the text
  // of block 0.
  b.RawBlock(P(Field(" STYLEREF \"heading 1\" ")));                                   // 13
  b.Part("word/footnotes.xml",
         "<w:footnotes xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
             "\"><w:footnote w:id=\"5\"><w:p><w:r><w:t>the note</w:t></w:r></w:p></w:footnote></w:footnotes>");
  // The document names its footnotes part through a relationship, with a target relative to the
  // word folder.
  b.Relationship("word/document.xml", "footnotes", "footnotes.xml");
  return b;
}

class DocxFieldDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers whether TZ was set at all, so that TearDown can tell restoring a value from
    // removing the variable.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    // The C library takes up a changed TZ when tzset is called, here and again after the restore.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string Write(const std::string& name, const DocxPackageBuilder& b) {
    const auto bytes = b.Build();
    const auto path = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is whole before anyone opens it or asks for its size.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // On demand forces the sidecar mode and leaves the index to be built step by step; otherwise the
  // mode is left unforced. The index folder lies inside the test's own temporary folder.
  WordIndexPolicy Policy(bool on_demand) {
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / "index").string();
    if (on_demand) {
      policy.ForcedMode = WordIndexMode::Sidecar;
      policy.IndexOnDemand = true;
    }
    return policy;
  }

  testing::TempDir dir_;
  std::optional<std::string> saved_tz_;
};

TEST_F(DocxFieldDocumentTest, FieldsShowComputedResults) {
  const std::string path = Write("fields.docx", Document());
  const WordIndexPolicy memory = Policy(false);
  auto document = DocxWindowedDocument::Open(path, &memory, nullptr, {});
  ASSERT_EQ(document->BlockCount(), 14);
  std::vector<std::string> html;
  // One block per window: sequence numbers and bookmarks come from the index, not from the window.
  for (std::int32_t i = 0; i < 14; ++i) {
    const auto window = document->RenderBlocks(i, 1);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_FALSE(window[0].IsProvisional) << i;
    html.push_back(window[0].Html);
  }
  const auto has = [&](int block, const std::string& part) {
    EXPECT_NE(html[block].find(part), std::string::npos) << block << ": " << html[block] << "\n  wants " << part;
  };
  // Block 0 reads differently by field: the contents line drops the tab, REF keeps it as a tab
  // character, and STYLEREF turns it into a space.
  has(1, "<span class=\"field-toc\" style=\"display:block\"><span class=\"toc-line\" "
         "style=\"display:block;padding-inline-start:0em\">Introductionone");
  has(1, ">Second<span class=\"toc-leader\">");
  has(2, "see Introduction\tone / <a class=\"link\" href=\"#bookmark-Intro\">Introduction\tone</a>");
  // Only "Figure" comes from the caption, as its number is a field without stored text.
  has(3, "\">Introduction one|Figure|");
  has(3, "|שגיאה!");  // a style no paragraph has
  has(4, "Figure 1</p>");
  has(5, "Figure 2</p>");
  // The two bars in a row are the empty result of the lower-case variable. The size is taken from
  // the disk, so the test does not depend on how the package was compressed.
  has(6, ">Acme|Author A|2024-01-15 10:00|Levi||fields.docx|" +
             std::to_string(std::filesystem::file_size(path)) + "</p>");
  has(7, "\">9</p></td></tr></table>");
  has(9, "note 1</p>");
  has(11, "Apple");
  has(11, "Green");
  has(11, "<span class=\"field-toa\" style=\"display:block\"><span class=\"toa-line\" style=\"display:block\">Smith v. "
          "Jones");
  has(13, ">Second</p>");

  EXPECT_EQ(document->BookmarkText("Intro"), "Introduction\tone");
  EXPECT_EQ(document->BookmarkText("nowhere"), std::nullopt);
  EXPECT_EQ(document->NoteMarkOfBookmark("WithNote"), "1");
  // The bookmark is known, but its block holds no note reference.
  EXPECT_EQ(document->NoteMarkOfBookmark("Intro"), std::nullopt);
  // Backward from block 0 looks at block 0 only; forward from the last block finds nothing.
  EXPECT_EQ(document->StyledParagraph("heading 1", 0, false), (WordStyledParagraph{"Introduction one", 0}));
  // The capital letter still finds the style, and the search walks back from 11 over blocks
  // without it to block 0.
  EXPECT_EQ(document->StyledParagraph("Heading 1", 11, false), (WordStyledParagraph{"Introduction one", 0}));
  EXPECT_EQ(document->StyledParagraph("heading 1", 1, true), (WordStyledParagraph{"Second", 12}));
  EXPECT_EQ(document->StyledParagraph("heading 1", 13, true), std::nullopt);
  EXPECT_EQ(document->StyledParagraph("no such style", 5, false), std::nullopt);
  const std::vector<WordFieldIndexEntry> entries = document->IndexEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Block, 10);
  // The instruction is kept as written, with its spaces and quotes.
  EXPECT_EQ(entries[1].Instruction, " XE \"Pear:Green\" ");
}

TEST_F(DocxFieldDocumentTest, BlocksReadingAGrowingIndexAreProvisionalUntilItIsComplete) {
  DocxPackageBuilder b;
  b.Styles(Styles());
  // Its bookmark is in the second to last block, so it cannot be answered until the scan has
  // passed the filler.
  b.RawBlock(P(TextRun("ref: ") + Field(" REF Late ")));
  b.RawBlock(P(TextRun("early: ") + Field(" REF Early ")));
  b.RawBlock(P(Bookmarked("Early", TextRun("first"), 1)));
  // Text that deflates poorly, so that the first blocks come in a chunk of their own.
  std::uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    std::string text = "filler " + std::to_string(i) + " ";
    while (text.size() < 300) {
      // A seeded generator gives the same text in every run. The unsigned product wraps by
      // definition, and the letters come from the higher bits because the low bits of such a
      // generator repeat after few steps.
      x = x * 1103515245u + 12345u;
      text += static_cast<char>('a' + (x >> 16) % 26);
    }
    b.Paragraph(text);
  }
  b.RawBlock(P(Bookmarked("Late", TextRun("the answer"), 2)));
  b.RawBlock(P(Field(" STYLEREF Unused ")));
  const std::string path = Write("late.docx", b);
  const WordIndexPolicy on_demand = Policy(true);
  auto document = DocxWindowedDocument::Open(path, &on_demand, nullptr, {});
  // If the index were already complete here, the provisional checks below would prove nothing.
  ASSERT_FALSE(document->IsIndexComplete());

  auto first = document->RenderBlocks(0, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].IsProvisional);
  // An unresolved reference leaves its place empty; the comparison starts at the first ">" to skip
  // the paragraph's attributes.
  EXPECT_EQ(first[0].Html.substr(first[0].Html.find('>')), ">ref: </p>");
  // A bookmark already known answers at once.
  EXPECT_FALSE(first[1].IsProvisional);
  EXPECT_EQ(first[1].Html.substr(first[1].Html.find('>')), ">early: first</p>");
  EXPECT_FALSE(document->IsIndexComplete());

  while (!document->IsIndexComplete()) document->ScanAhead(1000);
  // The same open document renders the block again, so the earlier provisional result must not
  // stick.
  auto again = document->RenderBlocks(0, 1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].IsProvisional);
  EXPECT_EQ(again[0].Html.substr(again[0].Html.find('>')), ">ref: the answer</p>");
  // A style no paragraph has is now known to be missing, however often it is asked for.
  const std::int32_t last = document->BlockCount() - 1;
  // Later rounds can be answered from what the first search stored, and a stored "none" must still
  // read as a final "not found".
  for (int round = 0; round < 3; ++round) {
    auto missing = document->RenderBlocks(last, 1);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_FALSE(missing[0].IsProvisional);
    EXPECT_NE(missing[0].Html.find("שגיאה!"), std::string::npos) << missing[0].Html;
  }
}

}  // namespace
}  // namespace orv::viewer
