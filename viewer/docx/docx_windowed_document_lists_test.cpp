// List labels of opened .docx files: the generated document whose paragraphs state their labels, numbered
// paragraphs in text boxes, and numbering that paragraphs and their styles give between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/docx_package_builder.h"
#include "testing/list_label_document.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::ListLabelDocument;

// The paragraphs under test carry their expected label in their own text, as in "label [1.a.]".
// The tests read the rendered paragraphs back from the HTML and compare the label shown with the
// one stated.
class DocxWindowedDocumentListsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the returned path
    // names a finished file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Each folder name gives an index folder of its own under the temporary directory, which keeps
  // runs from finding each other's index files. Without a mode the choice is left to the document.
  WordIndexPolicy Policy(const std::string& folder, std::optional<WordIndexMode> mode) {
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / folder).string();
    policy.ForcedMode = mode;
    return policy;
  }
  // Every paragraph of the document as rendered, in order.
  std::vector<ListLabelDocument::RenderedParagraph> Paragraphs(const std::string& path, const WordIndexPolicy& policy) {
    auto document = DocxWindowedDocument::Open(path, &policy, nullptr, {});
    std::vector<ListLabelDocument::RenderedParagraph> out;
    for (const auto& block : document->RenderBlocks(0, document->BlockCount())) {
      // One block can hold several paragraphs, as a table does, so the list may be longer than the
      // block count.
      for (auto& paragraph : ListLabelDocument::ReadParagraphs(block.Html)) out.push_back(std::move(paragraph));
    }
    return out;
  }

  testing::TempDir dir_;
  // Policy reads dir_, and members are initialised in the order they are declared, so dir_ has to
  // stay above this one.
  const WordIndexPolicy policy_ = Policy("cache", std::nullopt);
};

// Each paragraph shows the label its text states: formats, skipped and never-used levels, legal numbering,
// restarts and start overrides, in memory and from an index file.
TEST_F(DocxWindowedDocumentListsTest, EveryParagraphShowsTheLabelItStates) {
  const ListLabelDocument document = ListLabelDocument::Standard();
  const std::string path = Write("labels.docx", document.Docx());
  // The same file is opened twice, once with no forced mode and once through an index file. The
  // name serves both as the trace text and as the index folder, so the two runs stay apart.
  for (const auto& [name, mode] : {std::pair{"memory", std::optional<WordIndexMode>()},
                                   std::pair{"indexed", std::optional<WordIndexMode>(WordIndexMode::Sidecar)}}) {
    SCOPED_TRACE(name);
    const auto paragraphs = Paragraphs(path, Policy(name, mode));
    // Comparing the counts first catches a paragraph that was lost or rendered twice, which the
    // label checks alone could miss.
    ASSERT_EQ(paragraphs.size(), document.Paragraphs.size());
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      const std::optional<std::string> stated = ListLabelDocument::StatedLabel(paragraphs[i].Text);
      // Paragraphs that state no label are passed over. One that states an empty label is still
      // checked, and must show none.
      if (!stated) continue;
      EXPECT_EQ(paragraphs[i].Label.value_or(""), *stated) << paragraphs[i].Text;
    }
  }
}

// Numbered paragraphs in text boxes keep their labels and their levels' indents, count in document order with the
// body's paragraphs, and Word's VML copy of a text box (the fallback of the alternative) counts no more.
TEST_F(DocxWindowedDocumentListsTest, TextBoxParagraphsAreNumbered) {
  // Builds a paragraph of list 1 at the given level. The label is only text: it states what the
  // numbering should arrive at and has no effect on it.
  const auto numbered = [](int level, const std::string& label) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>label [" + label + "] in a box</w:t></w:r></w:p>";
  };
  const std::string choice_box = numbered(0, "1.") + numbered(1, "1.a.") + numbered(1, "1.b.");
  // The fallback's labels start at 9, a number the document never reaches, so a fallback that is
  // rendered stands out in the result.
  const std::string fallback_box = numbered(0, "9.") + numbered(1, "9.a.") + numbered(1, "9.b.");
  // One text box in two forms: the drawing, and a VML copy for readers that do not know the
  // drawing's namespace. Both have the same size, since a point is 12700 EMU: 2540000 / 12700 =
  // 200pt wide and 1270000 / 12700 = 100pt high.
  const std::string alternative =
      "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
      "simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
      "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset>"
      "</wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
      "<wp:extent cx=\"2540000\" cy=\"1270000\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapSquare "
      "wrapText=\"bothSides\"/><wp:docPr id=\"1\" name=\"Box\"/><a:graphic><a:graphicData "
      "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:cNvSpPr "
      "txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2540000\" cy=\"1270000\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>" + choice_box +
      "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
      "</mc:Choice><mc:Fallback><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "style=\"width:200pt;height:100pt\"><v:textbox><w:txbxContent>" + fallback_box +
      "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  // This box exists only as VML, with no alternative around it, so here the VML content is the
  // real one and must be counted.
  const std::string vml_box = "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                              "style=\"width:200pt;height:50pt\"><v:textbox><w:txbxContent>" +
                              numbered(1, "2.a.") + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  // Level 0 shows its number and level 1 shows both, as "1.a.". The left indents are in twentieths
  // of a point: 720 is 36pt and 1440 is 72pt, the values looked for at the end of the test.
  const std::string numbering =
      "<w:numbering xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
      "\"><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl><w:lvl w:ilvl=\"1\">"
      "<w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%1.%2.\"/><w:pPr><w:ind "
      "w:left=\"1440\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
      "w:val=\"1\"/></w:num></w:numbering>";
  DocxPackageBuilder b;
  b.Styles(DocxPackageBuilder::DefaultStyles()).Numbering(numbering);
  // The paragraph that holds the box has no number of its own, but the box inside it uses up 1.,
  // 1.a. and 1.b. The next body paragraph therefore has to be 2.
  b.RawBlock("<w:p><w:r><w:t>A box:</w:t></w:r>" + alternative + "</w:p>");
  b.RawBlock(numbered(0, "2."));
  // Order inside the cell matters: the box hangs on the first paragraph, so its 2.a. comes before
  // the 2.b. of the paragraph that follows.
  b.RawBlock("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r>" + vml_box + "</w:p>" + numbered(1, "2.b.") +
             "</w:tc></w:tr></w:tbl>");
  b.RawBlock(numbered(0, "3."));
  const std::string path = Write("boxes.docx", b.Build());
  auto document = DocxWindowedDocument::Open(path, &policy_, nullptr, {});
  std::vector<ListLabelDocument::RenderedParagraph> paragraphs;
  std::string html;
  for (const auto& block : document->RenderBlocks(0, document->BlockCount())) {
    // The HTML of all blocks is joined, both for the failure messages and for the position
    // searches below.
    html += block.Html;
    for (auto& paragraph : ListLabelDocument::ReadParagraphs(block.Html)) paragraphs.push_back(std::move(paragraph));
  }
  std::vector<std::string> stated, shown;
  for (const auto& paragraph : paragraphs) {
    if (const auto label = ListLabelDocument::StatedLabel(paragraph.Text)) {
      stated.push_back(*label);
      // A missing label becomes "(none)", so it shows up as a difference and does not shorten the
      // list.
      shown.push_back(paragraph.Label.value_or("(none)"));
    }
  }
  // The literal list fixes number and order, so a skipped box or a counted fallback fails here.
  // The second comparison ties each label to the paragraph that states it.
  EXPECT_EQ(shown, (std::vector<std::string>{"1.", "1.a.", "1.b.", "2.", "2.a.", "2.b.", "3."})) << html;
  EXPECT_EQ(shown, stated);
  // The box's second level stands further in than its first.
  const std::size_t first = html.find("label [1.] in a box"), second = html.find("label [1.a.] in a box");
  ASSERT_NE(second, std::string::npos);
  // Searching backward from the label's text finds the opening of the paragraph that holds it. The
  // piece between the two is then that paragraph's own markup, so an indent found there belongs to
  // it and not to a neighbour.
  const std::size_t first_open = html.rfind("text-box-paragraph", first);
  const std::size_t second_open = html.rfind("text-box-paragraph", second);
  EXPECT_NE(html.substr(first_open, first - first_open).find("36pt"), std::string::npos) << html;
  EXPECT_NE(html.substr(second_open, second - second_open).find("72pt"), std::string::npos) << html;
}

// The list and the level of a paragraph each come from the paragraph when it gives them, else from its style and
// the styles that style is based on.
TEST_F(DocxWindowedDocumentListsTest, ListAndLevelFromParagraphOrStyle) {
  const std::string w = std::string(DocxPackageBuilder::kMainNamespace);
  std::string numbering = "<w:numbering xmlns:w=\"" + w + "\"><w:abstractNum w:abstractNumId=\"1\">";
  // One label text per level, each naming all levels above it, so a wrong level shows at once in
  // the number of parts.
  const std::string texts[] = {"%1.", "%1.%2", "%1.%2.%3"};
  for (int k = 0; k < 3; ++k) {
    numbering += "<w:lvl w:ilvl=\"" + std::to_string(k) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
                 "<w:lvlText w:val=\"" + texts[k] + "\"/></w:lvl>";
  }
  // Both lists share one abstract definition. List 2 would start its level 0 at 7, but the test
  // uses it at level 1 only.
  numbering += "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"2\">"
               "<w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"7\"/>"
               "</w:lvlOverride></w:num></w:numbering>";
  std::string styles = DocxPackageBuilder::DefaultStyles();
  // H1 gives just the list and H2 just the level, and H2 is based on H1. Neither property pair is
  // complete in H2 alone, so the list has to be found through the base style.
  styles.insert(styles.rfind("</w:styles>"),
                "<w:style w:type=\"paragraph\" w:styleId=\"H1\"><w:name w:val=\"H1\"/><w:pPr><w:numPr><w:numId "
                "w:val=\"1\"/></w:numPr></w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"H2\"><w:name "
                "w:val=\"H2\"/><w:basedOn w:val=\"H1\"/><w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr>"
                "</w:style>");
  // Empty arguments leave their element out entirely, so that "not given" is tested and not "given
  // as empty".
  const auto paragraph = [](std::string style, std::string numbering_properties, std::string label) {
    return "<w:p><w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") +
           (numbering_properties.empty() ? "" : "<w:numPr>" + numbering_properties + "</w:numPr>") +
           "</w:pPr><w:r><w:t xml:space=\"preserve\">label [" + label + "] </w:t></w:r></w:p>";
  };
  DocxPackageBuilder b;
  b.Styles(styles).Numbering(numbering);
  b.RawBlock(paragraph("H1", "", "1."));
  b.RawBlock(paragraph("H2", "", "1.1"));                                  // level from H2, list from H1
  b.RawBlock(paragraph("H1", "<w:ilvl w:val=\"1\"/>", "1.2"));             // list from the style, level given
  // The count goes on from 1.2 to 1.3 although the list is now 2, because both lists count on the
  // same abstract definition. The start of 7 does not appear, as level 0 is not numbered here.
  b.RawBlock(paragraph("H2", "<w:numId w:val=\"2\"/>", "1.3"));            // list given, level from the style
  // The level comes from the paragraph and the list from H1 by way of H2. Back in list 1, the new
  // third level opens under the 1.3 that list 2 produced.
  b.RawBlock(paragraph("H2", "<w:ilvl w:val=\"2\"/>", "1.3.1"));
  // List 0 takes the paragraph out of the numbering its style gives, so it shows no label and does
  // not advance the count.
  b.RawBlock(paragraph("H1", "<w:numId w:val=\"0\"/>", ""));               // numbering removed
  // Level 0 moves from 1 to 2, which also shows that the levels below and the paragraph without a
  // number left it alone.
  b.RawBlock(paragraph("", "<w:numId w:val=\"1\"/>", "2."));               // level 0 when none is given
  const std::string path = Write("styles.docx", b.Build());
  auto document = DocxWindowedDocument::Open(path, &policy_, nullptr, {});
  for (const auto& block : document->RenderBlocks(0, document->BlockCount())) {
    for (const auto& rendered : ListLabelDocument::ReadParagraphs(block.Html)) {
      // Every paragraph here is meant to state a label, if only an empty one. The "?" makes one
      // that states none fail, since it equals no label in the document.
      EXPECT_EQ(rendered.Label.value_or(""), ListLabelDocument::StatedLabel(rendered.Text).value_or("?")) << block.Html;
    }
  }
}

// A note's numbered paragraphs carry their labels, counted within the note, the list and level from the
// paragraph or from its style.
TEST_F(DocxWindowedDocumentListsTest, NoteParagraphsAreNumbered) {
  // The second level's text names only its own counter, so it reads "a)" and not "1.a)".
  const std::string numbering =
      "<w:numbering xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
      "\"><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
      "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt "
      "w:val=\"lowerLetter\"/><w:lvlText w:val=\"%2)\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
      "w:val=\"1\"/></w:num></w:numbering>";
  // A style sheet with this one style: it gives both level and list, so a note paragraph can be
  // numbered without any numbering properties of its own.
  const std::string styles =
      "<w:styles xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
      "\"><w:style w:type=\"paragraph\" w:styleId=\"NoteList\"><w:name w:val=\"Note List\"/><w:pPr><w:numPr>"
      "<w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style></w:styles>";
  const auto numbered = [](const std::string& properties, const std::string& label) {
    return "<w:p><w:pPr>" + properties + "</w:pPr><w:r><w:t>label [" + label + "] in a note</w:t></w:r></w:p>";
  };
  const std::string list = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  // The first note holds 1., a), 2. and a plain paragraph. The second uses the same list and must
  // begin at 1. again, where a count running on from the first note would give 3. The separator is
  // a special note that the body does not refer to.
  const std::string notes =
      "<w:footnotes xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
      "\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote><w:footnote w:id=\"1\">" +
      numbered(list, "1.") + numbered("<w:pStyle w:val=\"NoteList\"/>", "a)") + numbered(list, "2.") +
      "<w:p><w:r><w:t>plain</w:t></w:r></w:p></w:footnote><w:footnote w:id=\"2\">" + numbered(list, "1.") +
      "</w:footnote></w:footnotes>";
  DocxPackageBuilder b;
  b.Styles(styles).Numbering(numbering).Part("word/footnotes.xml", notes);
  b.Relationship("word/document.xml", "footnotes", "footnotes.xml");
  // Both references stand in one paragraph, in the order of the notes, which makes them the notes
  // at positions 0 and 1.
  b.RawBlock("<w:p><w:r><w:t>body</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r>"
             "<w:footnoteReference w:id=\"2\"/></w:r></w:p>");
  const std::string path = Write("notes.docx", b.Build());
  auto document = DocxWindowedDocument::Open(path, &policy_, nullptr, {});
  document->BlockCount();
  const auto notes_html = document->RenderNotes(0, 2);
  ASSERT_EQ(notes_html.size(), 2u);
  // Counts the labels compared, three in the first note and one in the second. Without the final
  // check the test would pass when no labelled paragraph was found at all.
  std::size_t checked = 0;
  for (const auto& note : notes_html) {
    for (const auto& rendered : ListLabelDocument::ReadParagraphs(note.Html)) {
      const auto stated = ListLabelDocument::StatedLabel(rendered.Text);
      if (!stated) continue;
      ++checked;
      EXPECT_EQ(rendered.Label.value_or(""), *stated) << note.Html;
    }
  }
  EXPECT_EQ(checked, 4u);
}

}  // namespace
}  // namespace orv::viewer
