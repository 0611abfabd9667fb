// Charts, extended charts and diagrams of a .docx drawn from the parts they name, their text found by search, and
// the related-part reader behind both: its cache, missing and oversized parts; tiled picture fills sized from their
// picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"
#include "viewer/docx_html/docx_preset_fallback.h"
#include "viewer/officeart/word_officeart_geometry.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

// These two types are whole URIs because they sit outside the openxmlformats.org relationship
// family; the other rows of the relationship tables use short names such as "chart" or "image".
constexpr const char* kDiagramDrawingType = "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing";
constexpr const char* kChartExType = "http://schemas.microsoft.com/office/2014/relationships/chartEx";
// Spliced into the start tag of an element whose contents use these prefixes. It leaves out wp, so
// whatever encloses a drawing has to declare that one. There is no space at either end, so callers
// put one before it.
const std::string kDrawingNs =
    "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
    "xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A 96 x 48 pixel PNG header (72 x 36 pt at the default 96 dpi).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x60\0\0\0\x30\x08\x02\0\0\0\0\0\0\0", 33) +
                         std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

// A drawing of 72 x 36 pt whose graphic data is `data`, in a run.
std::string Drawing(const std::string& data) {
  // Extents are in EMU, 12700 to the point: 914400 / 12700 = 72 and 457200 / 12700 = 36. The
  // rendering tests look for exactly these numbers in the frame's style.
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/><a:graphic " + kDrawingNs +
         "><a:graphicData>" + data + "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
// r:dm leads to the diagram's data part. r:lo is filler: no relationship table here has an id "x".
std::string Diagram(const std::string& dm) { return Drawing("<dgm:relIds r:dm=\"" + dm + "\" r:lo=\"x\"/>"); }
// The element carries just a relationship id. What is drawn comes from the part that id names in
// the relationships of the part holding the drawing, so the same id can mean different things in
// the body and in the footnotes.
std::string Chart(const std::string& id) {
  return Drawing("<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"" + id + "\"/>");
}
std::string ChartEx(const std::string& id) {
  return Drawing("<cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" r:id=\"" + id +
                 "\"/>");
}
// Used as the fallback of extended charts. Its id belongs to the main document, which is why the
// rendered picture id is expected as "m:" followed by the relationship id.
std::string Picture(const std::string& id) {
  return Drawing("<pic:pic><pic:blipFill><a:blip r:embed=\"" + id + "\"/></pic:blipFill></pic:pic>");
}
// The choice comes first and the fallback counts when the choice cannot be drawn. Tests use it
// both ways: with an undrawable chart as the choice the fallback must appear, and with plain text
// as the choice the fallback must stay hidden.
std::string Alternate(const std::string& choice, const std::string& fallback) {
  return "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
         "<mc:Choice Requires=\"cx1\">" + choice + "</mc:Choice><mc:Fallback>" + fallback + "</mc:Fallback>"
         "</mc:AlternateContent>";
}

// The point list is empty, so the drawing can come only from the part named by relId. That id is
// looked up in the relationships of the part that holds the diagram, such as document.xml.rels,
// and not in relationships of the data part, which has none here.
std::string DataPart(const std::string& drawing_id) {
  return "<dgm:dataModel " + kDrawingNs + "><dgm:ptLst/><dgm:extLst><a:ext uri=\"http://schemas.microsoft.com/office/"
         "drawing/2008/diagram\"><dsp:dataModelExt relId=\"" + drawing_id + "\" minVer=\"x\"/></a:ext></dgm:extLst>"
         "</dgm:dataModel>";
}
// A drawing part of one ellipse holding a paragraph of each word, filled with the drawing's picture rId1.
std::string DrawingPart(const std::string& word, const std::string& second = "") {
  // The ellipse is 457200 EMU, or 36 pt, on each side. Both paragraphs are written even when the
  // second word is empty. rId1 is resolved by the drawing part's own relationships, so each
  // drawing part needs a .rels part beside it.
  return "<dsp:drawing " + kDrawingNs + "><dsp:spTree><dsp:nvGrpSpPr/><dsp:grpSpPr/><dsp:sp><dsp:spPr><a:xfrm>"
         "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"457200\" cy=\"457200\"/></a:xfrm><a:prstGeom prst=\"ellipse\"/>"
         "<a:blipFill><a:blip r:embed=\"rId1\"/><a:stretch/></a:blipFill></dsp:spPr><dsp:txBody><a:bodyPr/><a:p>"
         "<a:r><a:t>" + word + "</a:t></a:r></a:p><a:p><a:r><a:t>" + second + "</a:t></a:r></a:p></dsp:txBody>"
         "</dsp:sp></dsp:spTree></dsp:drawing>";
}

// A chart with a title and one axis title.
std::string ChartPart(const std::string& title, const std::string& axis) {
  // Builds the title markup shared by the chart and its value axis, so a search for either text
  // goes through the same structure.
  const auto rich = [](const std::string& text) {
    return "<c:title><c:tx><c:rich><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></c:rich></c:tx></c:title>";
  };
  // The values 3 and 5 are literals inside the part, so the chart needs no workbook. Axis ids 1
  // and 2 tie the bar chart to the category and value axes declared after it; just the value axis
  // gets a title.
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" " + kDrawingNs +
         "><c:chart>" + rich(title) + "<c:plotArea><c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/>"
         "<c:order val=\"0\"/><c:val><c:numLit><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>3</c:v></c:pt><c:pt "
         "idx=\"1\"><c:v>5</c:v></c:pt></c:numLit></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/>"
         "</c:barChart><c:catAx><c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/>" + rich(axis) +
         "</c:valAx></c:plotArea></c:chart></c:chartSpace>";
}

// Builds one package whose seven body blocks the tests address by position: 0 a diagram, 1 a
// diagram without a drawing part, 2 a chart, 3 an extended chart with a fallback, 4 a tiled shape,
// 5 an oversized chart, 6 a paragraph with a footnote. Inserting a block anywhere but at the end
// shifts the indexes expected in the renders and searches. Package and index both live in the
// test's own temporary directory.
class DocxWindowedDrawingPartsTest : public ::testing::Test {
 protected:
  // The preset fallback is static state shared by the whole process, so it is installed before
  // each test and cleared after it, or it would carry over into tests that do not expect it.
  void SetUp() override { DocxPresetFallback::Install(); }
  void TearDown() override { WordOfficeArtGeometry::SetPresetFallback({}); }

  std::string Write() {
    DocxPackageBuilder b;
    // The relationships of the main document are written by hand below, as they need chosen ids,
    // external targets and targets with no part.
    b.WithoutDocumentRelationships();
    // Each row is id, type, target and, for a link out of the package, the mode. Targets are
    // relative to word/. rIdMissing has a row but no part behind it, while rIdDr2, named by the
    // second data part, has no row at all.
    std::vector<std::vector<std::string>> rels = {
        {"rIdNotes", "footnotes", "footnotes.xml"},
        {"rIdDm1", "diagramData", "diagrams/data1.xml"},
        {"rIdDr1", kDiagramDrawingType, "diagrams/drawing1.xml"},
        {"rIdDm2", "diagramData", "diagrams/data2.xml"},  // its drawing part is not in the package
        {"rIdC1", "chart", "charts/chart1.xml"},
        {"rIdCx1", kChartExType, "charts/chartEx1.xml"},
        {"rIdBig", "chart", "charts/big.xml"},
        {"rIdFar", "chart", "https://example.org/chart.xml", "External"},
        {"rIdTile", "image", "media/tile.png"},
        {"rIdPic", "image", "media/fallback.png"},
        {"rIdMissing", "chart", "charts/none.xml"},
    };
    // Sixteen small parts, as many as the related-part cache holds, so that together with one
    // other entry they overflow it.
    for (int i = 0; i < 16; ++i) {
      rels.push_back({"rIdP" + std::to_string(i), "chart", "parts/p" + std::to_string(i) + ".xml"});
    }
    b.Part("word/_rels/document.xml.rels", b.RelationshipsPart(rels));
    // The footnote's diagram, and one in a fallback that is never shown.
    b.Part("word/_rels/footnotes.xml.rels",
           b.RelationshipsPart({{"rIdDm1", "diagramData", "diagrams/data3.xml"},
                    {"rIdDr3", kDiagramDrawingType, "diagrams/drawing3.xml"},
                    {"rIdDm4", "diagramData", "diagrams/data4.xml"},
                    {"rIdDr4", kDiagramDrawingType, "diagrams/drawing4.xml"}}));
    // The footnotes reuse the id rIdDm1 for data3.xml, while in the main document it means
    // data1.xml. Resolving it through the wrong table would show "Petal" in the note instead of
    // "Sepal".
    b.Part("word/footnotes.xml",
           "<w:footnotes xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) + "\" " + kDrawingNs +
               " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:footnote "
               "w:id=\"1\"><w:p>" + Diagram("rIdDm1") + Alternate("<w:r><w:t>choice</w:t></w:r>", Diagram("rIdDm4")) +
               "</w:p></w:footnote></w:footnotes>");
    b.Part("word/diagrams/data1.xml", DataPart("rIdDr1"));
    b.Part("word/diagrams/drawing1.xml", DrawingPart("Petal", "Stem"));
    // The target is relative to the drawing part's folder: from word/diagrams, ../media/d.png is
    // word/media/d.png.
    b.Part("word/diagrams/_rels/drawing1.xml.rels", b.RelationshipsPart({{"rId1", "image", "../media/d.png"}}));
    // Not a decodable image, just bytes that can be recognised when the picture is read back.
    b.Part("word/media/d.png", "\x89PNG diagram");
    b.Part("word/diagrams/data2.xml", DataPart("rIdDr2"));
    b.Part("word/diagrams/data3.xml", DataPart("rIdDr3"));
    b.Part("word/diagrams/drawing3.xml", DrawingPart("Sepal"));
    b.Part("word/diagrams/_rels/drawing3.xml.rels", b.RelationshipsPart({{"rId1", "image", "../media/d.png"}}));
    b.Part("word/diagrams/data4.xml", DataPart("rIdDr4"));
    b.Part("word/diagrams/drawing4.xml", DrawingPart("Hidden"));
    b.Part("word/charts/chart1.xml", ChartPart("Quarterly", "Revenue"));
    // The chart element is empty, with no series or data, so there is nothing to draw and block 3
    // has to show its fallback picture.
    b.Part("word/charts/chartEx1.xml",
           "<cx:chartSpace xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"><cx:chart/>"
           "</cx:chartSpace>");
    b.Part("word/charts/big.xml", "<c:chartSpace xmlns:c=\"urn:c\"/>");
    // The entry is stored uncompressed and its header claims one byte more than the limit,
    // although the content is a single short element. The size check is exercised without building
    // a huge package.
    testing::ZipEntryOptions big;
    big.Method = 0;
    big.DeclaredUncompressedSize = DocxZipReader::kSmallPartLimit + 1;
    b.EntryOptions("word/charts/big.xml", big);
    for (int i = 0; i < 16; ++i) {
      // Root names part0 to part15 differ, so a test can tell from the parsed document which part
      // it was given.
      b.Part("word/parts/p" + std::to_string(i) + ".xml", "<part" + std::to_string(i) + "/>");
    }
    // This picture needs a real header, because the tiled fill takes its natural size from it.
    b.Part("word/media/tile.png", kPng);
    b.Part("word/media/fallback.png", "\x89PNG fallback");

    // Declares the wp prefix that Drawing uses without declaring.
    const std::string p = "<w:p xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">";
    b.RawBlock(p + Diagram("rIdDm1") + "</w:p>");
    b.RawBlock(p + Diagram("rIdDm2") + "</w:p>");
    b.RawBlock(p + Chart("rIdC1") + "</w:p>");
    b.RawBlock(p + Alternate(ChartEx("rIdCx1"), Picture("rIdPic")) + "</w:p>");
    // Tile scales are in thousandths of a percent, so 50000 is half. The 96 x 48 pixel picture is
    // 72 x 36 pt, which makes each tile 36 x 18 pt.
    b.RawBlock(p + Drawing("<wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">"
                           "<wps:spPr><a:prstGeom prst=\"rect\"/><a:blipFill><a:blip r:embed=\"rIdTile\"/><a:tile "
                           "sx=\"50000\" sy=\"50000\" algn=\"tl\"/></a:blipFill></wps:spPr><wps:bodyPr/></wps:wsp>") +
               "</w:p>");
    b.RawBlock(p + Chart("rIdBig") + "</w:p>");
    // The only block that refers to the footnote, so hits inside the note are reported as block 6.
    b.RawBlock("<w:p><w:r><w:t>note</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>");
    const std::filesystem::path path = dir_ / "drawing-parts.docx";
    const auto bytes = b.Build();
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete before it is opened.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Writes the package afresh and opens it, with the index kept in the temporary directory so that
  // no index from another run is picked up.
  std::unique_ptr<DocxWindowedDocument> Open() {
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / "index").string();
    return DocxWindowedDocument::Open(Write(), &policy, nullptr, {});
  }

  testing::TempDir dir_;
};

TEST_F(DocxWindowedDrawingPartsTest, ChartsAndDiagramsDrawFromTheirParts) {
  auto d = Open();
  // Arguments are the first block and a count; later checks index into this result, so the size is
  // asserted before anything else.
  const auto blocks = d->RenderBlocks(0, 7);
  ASSERT_EQ(blocks.size(), 7u);
  const std::string frame = "<span class=\"word-shape\" style=\"position:relative;box-sizing:border-box;"
                            "display:inline-block;vertical-align:bottom;width:72pt;height:36pt;\">";
  // The diagram's drawing part: its shape with its text, and its picture named through the drawing's part.
  const std::string& diagram = blocks[0].Html;
  EXPECT_NE(diagram.find(frame + "<svg class=\"word-shape-geometry\""), std::string::npos) << diagram;
  EXPECT_NE(diagram.find("<path"), std::string::npos) << diagram;
  EXPECT_NE(diagram.find("Petal"), std::string::npos) << diagram;
  // The id is "x:", the part name, "#" and the relationship id within that part. The part has to
  // be named because rId1 means something only in the drawing's own relationships.
  const std::string picture = "x:word/diagrams/drawing1.xml#rId1";
  EXPECT_NE(diagram.find("data-word-picture=\"" + picture + "\""), std::string::npos) << diagram;
  // Feeds the id from the HTML back in, showing that what is rendered can also be served: rId1 of
  // drawing1.xml leads to the bytes of d.png.
  const std::optional<WordDocumentPicture> served = d->ReadPicture(picture);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->ContentType, "image/png");
  EXPECT_EQ(std::string(served->Bytes.begin(), served->Bytes.end()), "\x89PNG diagram");
  // Without its drawing part: the frame and an empty geometry.
  const std::string& bare = blocks[1].Html;
  EXPECT_NE(bare.find(frame + "<svg class=\"word-shape-geometry\""), std::string::npos) << bare;
  // The frame and svg element remain so that the layout keeps its size, but no outline is drawn
  // and no image placeholder takes its place.
  EXPECT_EQ(bare.find("<path"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("[image]"), std::string::npos) << bare;
  // A chart is its SVG in a frame of the drawing's size, and nothing else.
  const std::string& chart = blocks[2].Html;
  // Guards the next comparison: if neither string were found, both searches would return npos and
  // compare equal.
  ASSERT_NE(chart.find("<span"), std::string::npos) << chart;
  // Equal positions mean that the first span of the block is the frame itself, with the chart's
  // svg directly inside it.
  ASSERT_EQ(chart.find(frame + "<svg class=\"word-chart\""), chart.find("<span")) << chart;
  // The end of the first closing svg and span pair must be where the last closing paragraph tag
  // starts, so no text, picture or second frame follows the chart.
  EXPECT_EQ(chart.find("</svg></span>") + std::string_view("</svg></span>").size(), chart.rfind("</p>")) << chart;
  EXPECT_NE(chart.find(">Quarterly<"), std::string::npos) << chart;
  // An extended chart that cannot be drawn gives way to its fallback.
  EXPECT_NE(blocks[3].Html.find("data-word-picture=\"m:rIdPic\""), std::string::npos) << blocks[3].Html;
  // The fallback is an ordinary picture, so no shape frame from the abandoned chart may be left
  // around it.
  EXPECT_EQ(blocks[3].Html.find("word-shape"), std::string::npos) << blocks[3].Html;
  // A tiled picture fill repeats tiles of half the picture's natural size.
  EXPECT_NE(blocks[4].Html.find("width:36pt;height:18pt;\"/>"), std::string::npos) << blocks[4].Html;
  // The footnote's diagram resolves through the footnotes' own relationships.
  const auto notes = d->RenderNotes(0, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Html.find("Sepal"), std::string::npos) << notes[0].Html;
  EXPECT_EQ(notes[0].Html.find("Hidden"), std::string::npos) << notes[0].Html;
  // No id for a picture of a part the main document does not relate to: it could never be served.
  EXPECT_EQ(notes[0].Html.find("x:word/diagrams/drawing3.xml"), std::string::npos) << notes[0].Html;
}

TEST_F(DocxWindowedDrawingPartsTest, RelatedPartsComeFromACacheOfSixteen) {
  std::mutex lock;
  std::vector<std::string> lines;
  // Set before the document is opened, so lines logged while opening count as well. The lock keeps
  // the list consistent whichever thread logs.
  WordDocumentIndexCache::SetLogCallback([&](base::LogLevel, const std::string& text, const std::exception*) {
    const std::lock_guard guard(lock);
    lines.push_back(text);
  });
  auto d = Open();
  // Sums up a part as the last segment of its type, its name and its root element, so one
  // comparison covers all three. A type ending in "/chart" gives "chart"; an absent part gives
  // "none".
  const auto root = [&](std::optional<WordDocumentNoteKind> source, const std::string& id) -> std::string {
    const std::optional<DocxRelatedPart> part = d->ReadRelatedPart(source, id);
    if (!part) return "none";
    return part->Type.substr(part->Type.rfind('/') + 1) + " " + part->PartName + " " +
           std::string(part->Document->Root()->LocalName());
  };
  EXPECT_EQ(root(std::nullopt, "rIdP0"), "chart word/parts/p0.xml part0");
  EXPECT_EQ(root(std::nullopt, "rIdMissing"), "none");
  EXPECT_EQ(d->CachedRelatedParts(), 2u);  // the missing part is kept as missing
  // Neither this id nor the two after it names a readable part of the package, so they take no
  // cache entry and the count stays at 2.
  EXPECT_EQ(root(std::nullopt, "rIdFar"), "none");           // external: never fetched
  EXPECT_EQ(root(std::nullopt, "rIdUnknown"), "none");
  EXPECT_EQ(root(WordDocumentNoteKind::Footnote, "rIdP0"), "none");  // not a relationship of the footnotes
  EXPECT_EQ(d->CachedRelatedParts(), 2u);
  // Parts 1 to 14 add fourteen entries to the two already there, which fills the cache to exactly
  // 16.
  for (int i = 1; i < 15; ++i) EXPECT_NE(root(std::nullopt, "rIdP" + std::to_string(i)), "none") << i;
  EXPECT_EQ(d->CachedRelatedParts(), 16u);
  // Even an entry that records a missing part answers from a full cache without adding to it or
  // emptying it.
  EXPECT_EQ(root(std::nullopt, "rIdMissing"), "none");  // a hit
  EXPECT_EQ(d->CachedRelatedParts(), 16u);
  EXPECT_EQ(root(std::nullopt, "rIdP15"), "chart word/parts/p15.xml part15");  // the 17th empties the cache
  EXPECT_EQ(d->CachedRelatedParts(), 1u);
  // This part was dropped with the rest, so it is read again and becomes the second entry.
  EXPECT_EQ(root(std::nullopt, "rIdP0"), "chart word/parts/p0.xml part0");
  EXPECT_EQ(d->CachedRelatedParts(), 2u);

  // A part declared above the small-part limit is missing, and logged once however often it is asked for.
  EXPECT_EQ(root(std::nullopt, "rIdBig"), "none");
  // The cache holds p15, p0 and big.xml when the first round starts. Asking for p0 to p15 fills it
  // with p1 to p13, and p14 then empties it, so the second round has to look at big.xml again. The
  // single log line must therefore be remembered apart from the cache.
  for (int i = 0; i < 2; ++i) {
    const auto big = d->RenderBlocks(5, 1);
    ASSERT_EQ(big.size(), 1u);
    // The frame keeps the drawing's size but is empty, so an unreadable chart does not move the
    // text around it.
    EXPECT_NE(big[0].Html.find("width:72pt;height:36pt;\"></span>"), std::string::npos) << big[0].Html;
    // Other parts push it out of the cache in between.
    for (int p = 0; p < 16; ++p) root(std::nullopt, "rIdP" + std::to_string(p));
  }
  // The callback refers to local variables, so it is removed before the lines are read without the
  // lock.
  WordDocumentIndexCache::SetLogCallback(nullptr);
  // One line for the whole test also means that the missing part, the external target and the
  // unknown ids are not logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("word/charts/big.xml"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("64 MiB"), std::string::npos) << lines[0];
}

TEST_F(DocxWindowedDrawingPartsTest, SearchFindsTheTextOfChartsAndDiagramsInTheirBlockAndNote) {
  auto d = Open();
  // Case is ignored, so lower-case queries match the capitalised words in the parts. The result is
  // the list of body blocks with a hit.
  const auto hits = [&](std::string_view query, bool notes) {
    WordDocumentSearchOptions options;
    options.MatchCase = false;
    options.IncludeNotes = notes;
    return d->Search(query, options, 0, 100).HitBlocks;
  };
  EXPECT_EQ(hits("petal", false), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(hits("stem", false), (std::vector<std::int32_t>{0}));
  // Each line of a drawing's text is searched on its own.
  EXPECT_EQ(hits("petalstem", false), (std::vector<std::int32_t>{}));
  // The two paragraphs are not joined with a space either, so a query cannot run across them.
  EXPECT_EQ(hits("petal stem", false), (std::vector<std::int32_t>{}));
  EXPECT_EQ(hits("quarterly", false), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(hits("revenue", false), (std::vector<std::int32_t>{2}));
  // The chart title and the axis title are separate lines as well, though each is found in block
  // 2.
  EXPECT_EQ(hits("quarterly revenue", false), (std::vector<std::int32_t>{}));
  EXPECT_EQ(hits("sepal", false), (std::vector<std::int32_t>{}));
  // With notes included, a hit in a note is given as the block holding its reference, not as a
  // position among the notes.
  EXPECT_EQ(hits("sepal", true), (std::vector<std::int32_t>{6}));
  // A diagram in a note's fallback is never shown, so never found.
  EXPECT_EQ(hits("hidden", true), (std::vector<std::int32_t>{}));
  // The shown branch of the same alternate content is found, so the empty result above comes from
  // the fallback being skipped and not from the note being left out.
  EXPECT_EQ(hits("choice", true), (std::vector<std::int32_t>{6}));
}

// Extended charts through the viewer: a histogram draws from its part and its title is found; a region map whose
// document caches no geography gives way to its fallback and nothing of it is found.
TEST(DocxWindowedChartExTest, AHistogramDrawsAndARegionMapWithoutGeographyFallsBack) {
  // This test stands outside the fixture, so it installs the preset fallback itself and clears it
  // at the end.
  DocxPresetFallback::Install();
  testing::TempDir dir;
  DocxPackageBuilder b;
  b.WithoutDocumentRelationships();
  b.Part("word/_rels/document.xml.rels", b.RelationshipsPart({{"rIdH", kChartExType, "charts/chartEx1.xml"},
                                                  {"rIdR", kChartExType, "charts/chartEx2.xml"},
                                                  {"rIdPic", "image", "media/fallback.png"}}));
  // The layout id selects the kind of chart. The data argument goes in front of the numeric
  // dimension, so a chart can be given category names; the values are 1, 2 and 4 either way.
  const auto chartex = [](const std::string& title, const std::string& layout, const std::string& data) {
    return "<cx:chartSpace xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"><cx:chartData>"
           "<cx:data id=\"0\">" + data + "<cx:numDim type=\"val\"><cx:lvl ptCount=\"3\"><cx:pt idx=\"0\">1</cx:pt>"
           "<cx:pt idx=\"1\">2</cx:pt><cx:pt idx=\"2\">4</cx:pt></cx:lvl></cx:numDim></cx:data></cx:chartData>"
           "<cx:chart><cx:title><cx:tx><cx:txData><cx:v>" + title + "</cx:v></cx:txData></cx:tx></cx:title>"
           "<cx:plotArea><cx:plotAreaRegion><cx:series layoutId=\"" + layout + "\"><cx:dataId val=\"0\"/>"
           "</cx:series></cx:plotAreaRegion></cx:plotArea></cx:chart></cx:chartSpace>";
  };
  // A histogram needs just the numeric values, so no category dimension is passed.
  b.Part("word/charts/chartEx1.xml", chartex("Rainfall", "clusteredColumn", ""));
  // The part has region names and values but no cached geography, so there are no outlines to draw
  // the map from.
  b.Part("word/charts/chartEx2.xml",
         chartex("Coastline", "regionMap",
                 "<cx:strDim type=\"cat\"><cx:lvl ptCount=\"3\"><cx:pt idx=\"0\">North</cx:pt><cx:pt idx=\"1\">"
                 "East</cx:pt><cx:pt idx=\"2\">South</cx:pt></cx:lvl></cx:strDim>"));
  b.Part("word/media/fallback.png", kPng);
  const std::string p = "<w:p xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">";
  // Both blocks have the same fallback picture, so any difference between them comes from whether
  // the chart could be drawn.
  b.RawBlock(p + Alternate(ChartEx("rIdH"), Picture("rIdPic")) + "</w:p>");
  b.RawBlock(p + Alternate(ChartEx("rIdR"), Picture("rIdPic")) + "</w:p>");
  const std::filesystem::path path = dir.path() / "chartex.docx";
  const auto bytes = b.Build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  WordIndexPolicy policy;
  policy.IndexFolder = (dir.path() / "index").string();
  auto d = DocxWindowedDocument::Open(path.string(), &policy, nullptr, {});

  const auto blocks = d->RenderBlocks(0, 2);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].Html.find("<svg class=\"word-chart\""), std::string::npos) << blocks[0].Html;
  EXPECT_NE(blocks[0].Html.find(">Rainfall</text>"), std::string::npos) << blocks[0].Html;
  // A drawn chart replaces its fallback; showing both would repeat the content.
  EXPECT_EQ(blocks[0].Html.find("m:rIdPic"), std::string::npos) << blocks[0].Html;
  EXPECT_EQ(blocks[1].Html.find("word-chart"), std::string::npos) << blocks[1].Html;
  EXPECT_NE(blocks[1].Html.find("data-word-picture=\"m:rIdPic\""), std::string::npos) << blocks[1].Html;

  WordDocumentSearchOptions options;
  options.MatchCase = false;
  EXPECT_EQ(d->Search("rainfall", options, 0, 100).HitBlocks, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(d->Search("coastline", options, 0, 100).HitBlocks, (std::vector<std::int32_t>{}));
  // The category names are dropped along with the title, so a search never leads to text that the
  // reader cannot see in the block.
  EXPECT_EQ(d->Search("north", options, 0, 100).HitBlocks, (std::vector<std::int32_t>{}));
  WordOfficeArtGeometry::SetPresetFallback({});
}

}  // namespace
}  // namespace orv::viewer
