// .docx documents whose namespaces come in other forms than Word's Transitional one: Strict Open XML, roots that
// declare thousands of prefixes no reader uses, elements that declare namespaces of their own. Each reads as its
// plain twin does, or as the format says for what is not Word's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/request_cancellation.h"
#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_namespaces.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::DocxPackageOptions;

constexpr std::string_view kMain = DocxPackageBuilder::kMainNamespace;

// The explicit lengths, 33 and 12, are needed because the bytes hold NULs, at which a plain C
// string would end. The header chunk gives a picture of 96 by 48 pixels (0x60 by 0x30).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x60\0\0\0\x30\x08\x02\0\0\0\0\0\0\0", 33) +
                         std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

// The style goes in just before the last closing tag, so it becomes the last child of the root.
// That tag has to be in the builder's default styles: without it rfind gives npos and insert
// throws.
std::string Styles() {
  std::string styles = DocxPackageBuilder::DefaultStyles();
  return styles.insert(styles.rfind("</w:styles>"),
                       "<w:style w:type=\"paragraph\" w:styleId=\"Centred\"><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
                       "<w:rPr><w:b/><w:rFonts w:asciiTheme=\"majorHAnsi\" w:hAnsiTheme=\"majorHAnsi\"/></w:rPr>"
                       "</w:style>");
}

// The level starts at 3 in upper-case Roman numerals with the text "%1)", so the first list
// paragraph of Rich reads "III)", which the Strict test looks for. A start other than 1 shows that
// the value is really read.
std::string Numbering() {
  return "<w:numbering xmlns:w=\"" + std::string(kMain) +
         "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt "
         "w:val=\"upperRoman\"/><w:lvlText w:val=\"%1)\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
         "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
}

// The series name and both values are literals inside the chart part, so the chart refers to no
// cells of a workbook. "Sales" occurs nowhere else in Rich, which lets Read tell from a search hit
// that the chart part was reached.
std::string Chart() {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea>"
         "<c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:tx><c:v>Sales</c:v>"
         "</c:tx><c:val><c:numLit><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>3"
         "</c:v></c:pt></c:numLit></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:catAx>"
         "<c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/></c:valAx></c:plotArea><c:legend><c:legendPos "
         "val=\"r\"/></c:legend></c:chart></c:chartSpace>";
}

// Styles, numbering, theme, settings, notes, a table, a picture, a field, a bookmark, a hyperlink and a chart.
DocxPackageBuilder Rich(DocxPackageOptions options = {}) {
  // Both twins of a test come from this one function and differ only in the options, so any
  // difference in what is read comes from the form of the package.
  DocxPackageBuilder b(options);
  b.Styles(Styles())
      .Numbering(Numbering())
      .Theme(DocxPackageBuilder::DefaultTheme())
      .Settings(DocxPackageBuilder::SettingsWith("<w:defaultTabStop w:val=\"1440\"/>"));
  // The order of the calls matters. Counted from 0 the heading is block 0, the footnote paragraph
  // 4, the table 6 and the chart 11, the index the Strict test expects as a search hit; a block
  // added before the chart shifts it. Likewise rId5 in the raw hyperlink has to be the id that the
  // relationship added just above it receives.
  b.Heading("Title", 1)
      .Paragraph("Centred in the theme's font", "Centred")
      .ListParagraph("numbered", 1, 0)
      .ListParagraph("numbered again", 1, 0)
      .FootnoteParagraph("noted", "the note's text")
      .Runs({{"a", ""}, {"\t", ""}, {"tab", "<w:i/>"}})
      .Table({{"a", "b"}, {"c", "d"}})
      .Picture("image1.png", kPng)
      .Field("PAGE", "1")
      .Bookmark("mark", "marked")
      .Relationship("word/document.xml", "hyperlink", "https://example.org/", true)
      .RawBlock("<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>")
      .Chart(Chart())
      .Shapes({{.Preset = "roundRect", .Text = "a text box"}, {.Inline = true, .Text = "an inline one"}});
  return b;
}

// Gives each test its own folder and index policy, and the calls to write a package, open it and
// turn all that is read from it into one comparable string.
class DocxNamespaceFormsTest : public ::testing::Test {
 protected:
  // The limits are static state shared by the whole process. They are switched off before a test
  // opens anything, and the destructor sets default-constructed limits for whatever runs next.
  DocxNamespaceFormsTest() { WordDocumentIndexCache::SetDefaultLimits({.Enabled = false}); }
  ~DocxNamespaceFormsTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before the path is returned and opened.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The policy is handed over by address, so it is a member of the fixture and not a local. Its
  // index folder lies in the temporary folder, away from any real one.
  std::unique_ptr<DocxWindowedDocument> Open(const std::string& path) {
    policy_.IndexFolder = (dir_ / "cache").string();
    return DocxWindowedDocument::Open(path, &policy_, nullptr, {});
  }
  // Every block, note, heading and a search, as one text.
  std::string Read(const std::string& path) {
    // Windows of 100 hold all of Rich, which has 13 blocks and one footnote. The block count comes
    // first, so a lost or split block shows up at the top of a failed comparison.
    auto document = Open(path);
    std::string out = "blocks " + std::to_string(document->BlockCount()) + "\n";
    for (const auto& block : document->RenderBlocks(0, 100))
      out += ToString(block.Kind) + " " + block.Html + "\n";
    for (const auto& note : document->RenderNotes(0, 100)) out += "note " + note.Html + "\n";
    for (const auto& h : document->Headings()) out += "heading " + h.ToString() + "\n";
    out += "search " + document->Search("note's text", {.IncludeNotes = true}, 0, 100).ToString() + "\n";
    // A chart's text, found through the chart part its drawing names.
    out += "search " + document->Search("Sales", {}, 0, 100).ToString() + "\n";
    return out;
  }

  testing::TempDir dir_;
  WordIndexPolicy policy_;
};

TEST_F(DocxNamespaceFormsTest, StrictDocumentsReadAsTheirTransitionalTwins) {
  const std::string expected = Read(Write("transitional.docx", Rich().Build()));
  // Equality of the twins alone would also hold if both lost the same feature. These pieces prove
  // first that the plain document really yields its heading, numbering, note, table, picture,
  // link, chart and text boxes.
  for (const char* piece : {"<h1", "text-align:center", "III)", "note-reference", "the note&#39;s text", "<table",
                            "<img", "https://example.org/", "<svg", "search WordDocumentSearchBatch { HitBlocks = [11]", "a text box</span>",
                            "an inline one</span>"}) {
    EXPECT_NE(expected.find(piece), std::string::npos) << piece << "\n" << expected;
  }
  // Two options make the twin Strict: one for the form of the relationships, one for the
  // namespaces of the markup.
  const DocxPackageBuilder strict = Rich({.Form = testing::DocxRelationshipForm::Strict, .StrictNamespaces = true});
  const std::string path = Write("strict.docx", strict.Build());
  EXPECT_EQ(Read(path), expected);
}

TEST_F(DocxNamespaceFormsTest, ARootOfThousandsOfDeclarationsReadsAsThePlainOne) {
  const std::string expected = Read(Write("plain.docx", Rich().Build()));
  // 3,000 more declarations on the roots of the main and notes parts: each block and note is read in a root start
  // tag of the declarations the readers name.
  std::string declarations;
  // The loop adds about 73,000 bytes: 2,000 of the declarations, those from 1000 up, take 25 bytes
  // each. The limit of 2,000 bytes checked below can therefore hold only if nearly all of them are
  // dropped.
  for (int i = 0; i < 3000; ++i)
    declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  const DocxPackageBuilder crowded = Rich({.MoreRootDeclarations = declarations});
  const std::string xml = crowded.DocumentXml();
  const std::string root =
      xml.substr(xml.find("<w:document"), xml.find('>', xml.find("<w:document")) + 1 - xml.find("<w:document"));
  // The first '>' after the element's name ends the tag, as no added declaration has one in its
  // value. The reduction is checked on its own here, because equal output would not show that the
  // root was cut down.
  const std::string reduced = DocxNamespaces::BlockRootTag(root);
  EXPECT_LT(reduced.size(), 2000u) << reduced;
  EXPECT_EQ(reduced.find("xmlns:p100="), std::string::npos) << reduced;
  EXPECT_EQ(Read(Write("crowded.docx", crowded.Build())), expected);
}

TEST_F(DocxNamespaceFormsTest, AnElementOfAnotherNamespaceIsNoWordParagraph) {
  // Prefixes are only names for namespaces. The first raw block binds w to a foreign one, so its
  // w:p is no paragraph; the second binds x to Word's own, so its x:p is one.
  DocxPackageBuilder b;
  b.Paragraph("before")
      .RawBlock("<w:p xmlns:w=\"urn:not-word\"><w:r><w:t>foreign</w:t></w:r></w:p>")
      .RawBlock("<x:p xmlns:x=\"" + std::string(kMain) + "\"><x:r><x:t>own prefix</x:t></x:r></x:p>")
      .Paragraph("after");
  auto document = Open(Write("foreign.docx", b.Build()));
  const auto blocks = document->RenderBlocks(0, 10);
  // The foreign element renders as nothing but still takes index 1. That is why there are four
  // blocks and the search below finds "own prefix" in block 2.
  ASSERT_EQ(blocks.size(), 4u);
  // Markup of a namespace Word does not know is ignored, its content with it.
  EXPECT_EQ(blocks[1].Kind, WordDocumentBlockKind::Other);
  EXPECT_EQ(blocks[1].Html, "");
  EXPECT_EQ(blocks[2].Kind, WordDocumentBlockKind::Paragraph);
  EXPECT_EQ(blocks[2].Html, "<p dir=\"ltr\">own prefix</p>");
  EXPECT_TRUE(document->Search("foreign", {}, 0, 10).HitBlocks.empty());
  EXPECT_EQ(document->Search("own prefix", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{2});
}

TEST_F(DocxNamespaceFormsTest, AWindowEndsAtOnceWhenItsRequestIsCancelled) {
  // The document is opened before the scope exists, so the cancellation can only strike the
  // rendering. The stop is already requested when the window starts, and the call has to throw
  // instead of returning a partial window.
  auto document = Open(Write("rich.docx", Rich().Build()));
  std::stop_source stop;
  stop.request_stop();
  const base::RequestCancellation::Scope cancelled(stop.get_token(), nullptr);
  EXPECT_THROW(document->RenderBlocks(0, 100), base::OperationCancelled);
}

}  // namespace
}  // namespace orv::viewer
