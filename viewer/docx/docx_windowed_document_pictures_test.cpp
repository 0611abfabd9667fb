// Picture ids in the rendered HTML of a .docx and the bytes ReadPicture serves for them; text boxes and
// alternatives through the windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_windowed_document.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;

// Builds small .docx packages in a temporary folder, opens them as windowed documents and checks
// what RenderBlocks, RenderNotes and ReadPicture return. The free functions produce XML fragments
// for a run or a paragraph; the fixture writes a package with many kinds of picture, opens files
// and turns a picture into comparable text. Tests with special needs build their own package, but
// go through the same Open. A package has to be fully written before it is opened, and ids in the
// markup have to match the relationships of the part that holds them.
std::string Inline(const std::string& id) {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/><a:graphic><a:graphicData>"
         "<pic:pic><pic:blipFill><a:blip r:embed=\"" + id + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>"
         "</wp:inline></w:drawing></w:r>";
}

// GoogleTest makes a new fixture for each test, so each one has its own dir_ for its package and
// its index, and no test meets the cached state of another.
class DocxPicturesTest : public ::testing::Test {
 protected:
  // Pictures of the main document, a footnote and a chart, of every picture type, and the odd cases.
  std::string Write(const std::string& name) {
    DocxPackageBuilder b;
    b.WithoutDocumentRelationships();
    // Targets are relative to the folder of the part that owns them: "media/m.png" means
    // word/media/m.png. Nothing is written for rId11, and rId10 is marked External, so neither has
    // bytes in the package.
    b.Part("word/_rels/document.xml.rels",
           b.RelationshipsPart({{"rId1", "image", "media/m.png"},
                    {"rId2", "footnotes", "footnotes.xml"},
                    {"rId3", "chart", "charts/chart1.xml"},
                    {"rId4", "image", "media/x.emf"},
                    {"rId5", "image", "media/p.JPG"},
                    {"rId6", "image", "media/p.gif"},
                    {"rId7", "image", "media/p.bmp"},
                    {"rId8", "image", "media/p.webp"},
                    {"rId9", "image", "media/p.svg"},
                    {"rId10", "image", "https://example.org/far.png", "External"},
                    {"rId11", "image", "media/missing.png"},
                    {"rId12", "image", "media/big.png"},
                    {"rId13", "image", "media/empty.png"}}));
    // The same id as the main document's first picture, but another target: a lookup in the wrong
    // map would serve m.png instead of f.png.
    b.Part("word/_rels/footnotes.xml.rels", b.RelationshipsPart({{"rId1", "image", "media/f.png"}}));
    // From word/charts, "../media/c.png" leads to word/media/c.png. The second relationship is
    // deliberately not an image, to check that ReadPicture filters by type.
    b.Part("word/charts/_rels/chart1.xml.rels",
           b.RelationshipsPart({{"rId1", "image", "../media/c.png"}, {"rId2", "chartUserShapes", "../drawings/d.xml"}}));
    b.Part("word/charts/chart1.xml", "<c:chartSpace xmlns:c=\"urn:chart\"/>");
    b.Part("word/footnotes.xml",
           "<w:footnotes xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
               "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:footnote "
               "w:id=\"1\"><w:p>" + Inline("rId1") + "</w:p></w:footnote></w:footnotes>");
    for (const auto& [part, bytes] : Media()) b.Part("word/media/" + part, bytes);
    // The part really holds four bytes. Only its declared size, one byte above kMaxPictureBytes,
    // makes it oversized, so the limit is tested without a huge file. Method 0 is a ZIP entry
    // stored without compression.
    b.Part("word/media/big.png", "tiny");
    testing::ZipEntryOptions big;
    big.Method = 0;
    big.DeclaredUncompressedSize = DocxWindowedDocument::kMaxPictureBytes + 1;
    b.EntryOptions("word/media/big.png", big);
    // The first block mixes a picture that can be shown with a metafile and an external one, and
    // refers to the footnote whose picture comes from the footnotes part.
    b.RawBlock("<w:p>" + Inline("rId1") + Inline("rId4") + Inline("rId10") +
               "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>");
    // The second block has a DrawingML picture anchored at the right, which should float, and a
    // VML picture that names its relationship through o:relid instead of r:embed.
    b.RawBlock("<w:p><w:r><w:drawing><wp:anchor distL=\"114300\"><wp:extent cx=\"914400\" cy=\"914400\"/>"
               "<wp:positionH relativeFrom=\"column\"><wp:align>right</wp:align></wp:positionH><wp:wrapSquare "
               "wrapText=\"bothSides\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId5\"/>"
               "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>"
               "<w:r><w:pict xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">"
               "<v:shape style=\"width:36pt;height:18pt\"><v:imagedata o:relid=\"rId6\"/></v:shape>"
               "</w:pict></w:r></w:p>");
    const std::filesystem::path path = dir_ / name;
    const auto bytes = b.Build();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the caller opens the returned path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // The contents are not real images. They differ from one another so that a comparison shows
  // which part was served, and empty.png covers a part that exists but holds nothing.
  static std::vector<std::pair<std::string, std::string>> Media() {
    return {{"m.png", "\x89PNG main"}, {"f.png", "\x89PNG footnote"}, {"c.png", "\x89PNG chart"},
            {"x.emf", "metafile"},     {"p.JPG", "jpeg bytes"},       {"p.gif", "GIF89a"},
            {"p.bmp", "BM bitmap"},    {"p.webp", "RIFFWEBP"},        {"p.svg", "<svg/>"},
            {"empty.png", ""}};
  }
  // Puts the index folder inside the test's own temporary folder, so the index is removed or kept
  // along with the package and not shared between tests.
  std::unique_ptr<DocxWindowedDocument> Open(const std::string& path) {
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / "index").string();
    return DocxWindowedDocument::Open(path, &policy, nullptr, {});
  }
  // Joins the content type and the raw bytes with a space, so one string comparison covers both;
  // "none" stands for an empty result.
  static std::string Text(const std::optional<WordDocumentPicture>& picture) {
    return picture ? picture->ContentType + " " + std::string(picture->Bytes.begin(), picture->Bytes.end()) : "none";
  }

  testing::TempDir dir_;
};

// Checks both ends of a picture id: first which ids the HTML contains, then what ReadPicture
// returns for a table of ids, including many that the HTML does not offer.
TEST_F(DocxPicturesTest, TheHtmlNamesPicturesThatReadPictureServes) {
  auto d = Open(Write("p.docx"));
  const auto blocks = d->RenderBlocks(0, 2);
  ASSERT_EQ(blocks.size(), 2u);
  const std::string& first = blocks[0].Html;
  // The extent is in EMU, 914400 to the inch. At 96 pixels to the inch, 914400 by 457200 gives 96
  // by 48.
  EXPECT_NE(first.find("<img class=\"word-picture\" alt=\"\" data-word-picture=\"m:rId1\" width=\"96\" height=\"48\""),
            std::string::npos)
      << first;
  // A metafile and an external picture get no id.
  EXPECT_EQ(first.find("rId4"), std::string::npos) << first;
  EXPECT_EQ(first.find("rId10"), std::string::npos) << first;
  // A picture without an id still leaves a visible marker in the block.
  EXPECT_NE(first.find("word-picture-missing"), std::string::npos) << first;
  const std::string& second = blocks[1].Html;
  EXPECT_NE(second.find("data-word-picture=\"m:rId5\""), std::string::npos) << second;
  EXPECT_NE(second.find("float:right"), std::string::npos) << second;
  // VML gives its size in points, 72 to the inch: 36pt is 36 * 96 / 72 = 48 pixels, and 18pt is
  // 24.
  EXPECT_NE(second.find("data-word-picture=\"m:rId6\" width=\"48\" height=\"24\""), std::string::npos) << second;
  const auto notes = d->RenderNotes(0, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].Html.find("data-word-picture=\"f:rId1\""), std::string::npos) << notes[0].Html;

  // The rows after the plain pictures cover refusals: a wrong kind of relationship, an empty
  // relationship id, a part path that is spelled differently, an unknown prefix and ids that are
  // too short or have the colon in the wrong place.
  const std::pair<const char*, const char*> cases[] = {
      {"m:rId1", "image/png \x89PNG main"},
      {"f:rId1", "image/png \x89PNG footnote"},  // the footnotes' own rId1, not the main document's
      {"e:rId1", "none"},
      {"m:rId5", "image/jpeg jpeg bytes"},
      {"m:rId6", "image/gif GIF89a"},
      {"m:rId7", "image/bmp BM bitmap"},
      {"m:rId8", "image/webp RIFFWEBP"},
      {"m:rId9", "image/svg+xml <svg/>"},
      {"m:rId4", "none"},   // a metafile
      {"m:rId10", "none"},  // external: never fetched
      {"m:rId11", "none"},  // no such part
      {"m:rId13", "none"},  // an empty part
      {"m:rId3", "none"},   // not an image relationship
      {"x:word/charts/chart1.xml#rId1", "image/png \x89PNG chart"},
      {"x:word/charts/chart1.xml#rId2", "none"},
      {"x:word/charts/chart1.xml#", "none"},
      {"x:word/footnotes.xml#rId1", "image/png \x89PNG footnote"},  // any part the main document relates to
      {"x:word/media/../charts/chart1.xml#rId1", "none"},
      {"x:#rId1", "none"},
      {"x:word/other.xml#rId1", "none"},
      {"q:rId1", "none"},
      {"m:", "none"},
      {"m", "none"},
      {"", "none"},
      {"mm:rId1", "none"},
  };
  // The id is printed on failure, since all rows share this one expectation.
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(Text(d->ReadPicture(id)), expected) << id;
  }
}

// A picture's type comes from the package's content types first (an Override of its part, a Default of its
// extension, compared ignoring case), then from its name, then from its first bytes; a declared image type the
// page cannot show stays unshown whatever its name.
TEST_F(DocxPicturesTest, PictureTypesFromContentTypesThenNamesThenBytes) {
  // The signature that PNG files start with, so that a row expected to fail, such as image4.png,
  // fails despite having convincing bytes.
  const std::string png = "\x89PNG\r\n\x1a\n";
  // A null type means two things at once: the HTML has no id for the picture and ReadPicture
  // returns nothing.
  const struct {
    const char* part;
    std::string bytes;
    const char* type;  // nullptr: no picture
  } cases[] = {
      {"media/image1.bin", png, "image/png"},         // its Override
      {"media/image2.TMP", png, "image/png"},         // the Default of "tmp"
      {"media/image3.dat", "GIF89a", "image/gif"},    // declared octet-stream: by its bytes
      {"media/image4.png", png, nullptr},             // declared a metafile
      {"media/image5.jpeg", "jpeg", "image/jpeg"},    // declared nothing: by its name
      {"media/image6.bin", "BMbitmap", "image/bmp"},  // declared nothing: by its bytes
      {"media/image7.bin", "plain", nullptr},         // nothing says it is a picture
      {"media/image8.bin", "\xFF\xD8\xFF", "image/jpeg"},  // its Override, in other letter case
  };
  DocxPackageBuilder b;
  b.WithoutDocumentRelationships();
  std::vector<std::vector<std::string>> relationships;
  std::string inline_pictures;
  for (const auto& c : cases) {
    // The loop variable is a reference into the array, so the pointer difference is the row's
    // index: the first row becomes rId1 and the eighth rId8. A loop by value would break this.
    const std::string id = "rId" + std::to_string(&c - cases + 1);
    relationships.push_back({id, "image", c.part});
    b.Part("word/" + std::string(c.part), c.bytes);
    inline_pictures += Inline(id);
  }
  b.Part("word/_rels/document.xml.rels", b.RelationshipsPart(relationships));
  // There is no Default for png, jpeg or bin here, so image5.jpeg, image6.bin and image7.bin are
  // undeclared and have to be judged by name or bytes. The last Override differs from its part in
  // letter case and says "Image/JPG", yet image/jpeg is expected back.
  b.Part("[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"tmp\" ContentType=\"image/png\"/>"
         "<Default Extension=\"dat\" ContentType=\"application/octet-stream\"/>"
         "<Override PartName=\"/word/media/image1.bin\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/media/image4.png\" ContentType=\"image/x-emf\"/>"
         "<Override PartName=\"/WORD/Media/IMAGE8.bin\" ContentType=\"Image/JPG\"/></Types>");
  b.RawBlock("<w:p>" + inline_pictures + "</w:p>");
  const std::filesystem::path path = dir_ / "types.docx";
  const auto bytes = b.Build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto d = Open(path.string());
  const std::string html = d->RenderBlocks(0, 1).at(0).Html;
  for (const auto& c : cases) {
    const std::string id = "m:rId" + std::to_string(&c - cases + 1);
    // Rendering and reading have to agree on each row; otherwise the page would name a picture
    // that cannot be served, or hide one that can.
    EXPECT_EQ(html.find("data-word-picture=\"" + id + "\"") != std::string::npos, c.type != nullptr) << c.part;
    const std::optional<WordDocumentPicture> picture = d->ReadPicture(id);
    EXPECT_EQ(picture ? picture->ContentType : "none", c.type != nullptr ? c.type : "none") << c.part;
  }
}

// Follows the number of cached maps through a fill, a hit, an overflow and a reload. The counts
// depend on the cache holding 16 entries.
TEST_F(DocxPicturesTest, RelationshipCacheEmptiesWholeWhenFull) {
  auto d = Open(Write("c.docx"));
  const std::string chart = "x:word/charts/chart1.xml#rId1";
  // Reading a chart's picture loads the chart's relationship map, which is the first entry.
  EXPECT_EQ(Text(d->ReadPicture(chart)), "image/png \x89PNG chart");
  EXPECT_EQ(d->CachedRelationshipMaps(), 1u);
  // None of these parts exists in the package, but their empty maps are cached too: 1 + 15 = 16
  // entries.
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(d->RelationshipsOf("word/p" + std::to_string(i) + ".xml").empty());
  EXPECT_EQ(d->CachedRelationshipMaps(), 16u);
  EXPECT_EQ(d->RelationshipsOf("word/charts/chart1.xml").size(), 2u);  // a hit
  EXPECT_EQ(d->CachedRelationshipMaps(), 16u);
  // The seventeenth part finds the cache full. All 16 maps go before the new one is added, so the
  // count is 1 and not 16.
  EXPECT_TRUE(d->RelationshipsOf("word/p16.xml").empty());
  EXPECT_EQ(d->CachedRelationshipMaps(), 1u);
  // The chart's map went with the others, so it is read again and becomes the second entry; the
  // picture is served as before.
  EXPECT_EQ(Text(d->ReadPicture(chart)), "image/png \x89PNG chart");
  EXPECT_EQ(d->CachedRelationshipMaps(), 2u);
}

// Covers two ways a picture request can fail: a part above the size limit gives an empty result,
// while a file that changed since it was opened throws.
TEST_F(DocxPicturesTest, OversizedPartsAreRefusedOnceLoggedAndRewrittenFilesFail) {
  std::mutex lock;
  std::vector<std::string> lines;
  // The callback is set for the whole process and captures locals of this test by reference, so it
  // has to be removed before they go out of scope. The mutex guards the list in case a line is
  // logged from another thread.
  WordDocumentIndexCache::SetLogCallback([&](base::LogLevel, const std::string& text, const std::exception*) {
    const std::lock_guard guard(lock);
    lines.push_back(text);
  });
  const std::string path = Write("big.docx");
  auto d = Open(path);
  EXPECT_EQ(d->ReadPicture("m:rId12"), std::nullopt);
  // The second request is refused like the first, but must not add a second log line.
  EXPECT_EQ(d->ReadPicture("m:rId12"), std::nullopt);
  // Removed before the ASSERT below, which leaves the test at once when it fails.
  WordDocumentIndexCache::SetLogCallback(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("word/media/big.png"), std::string::npos) << lines[0];

  // Held in memory or not, pictures come from the file, which must be the one opened.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  // The write time was moved back an hour with the contents untouched; that alone has to count as
  // a changed file. The ids of both kinds, direct and through a chart, must notice it.
  EXPECT_THROW(d->ReadPicture("m:rId1"), WordDocumentSourceChangedException);
  EXPECT_THROW(d->ReadPicture("x:word/charts/chart1.xml#rId1"), WordDocumentSourceChangedException);
  // An unknown prefix is turned away before the file is checked, so this gives an empty result and
  // no exception.
  EXPECT_EQ(d->ReadPicture("q:rId1"), std::nullopt);
}

// A dirty SEQ field after a label, whose stale result "0" must not show.
std::string Seq(const std::string& label) {
  // The parts of a complex field, in the order they must have: begin, instruction, separator,
  // stored result, end. The label comes directly before the field, so the HTML should show label
  // and number side by side, as in "[a]1".
  return "<w:r><w:t>" + label + "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\" w:dirty=\"true\"/></w:r><w:r>"
         "<w:instrText xml:space=\"preserve\"> SEQ Figure </w:instrText></w:r><w:r><w:fldChar "
         "w:fldCharType=\"separate\"/></w:r><w:r><w:t>0</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// A DrawingML text box holding the paragraphs, and a VML one, to go in a run.
std::string DrawingTextBox(const std::string& paragraphs) {
  // The namespace of the shape is declared on the element itself, and the paragraphs go inside
  // w:txbxContent, which can hold several.
  return "<w:drawing><wp:anchor><wp:extent cx=\"914400\" cy=\"457200\"/><wp:wrapSquare wrapText=\"bothSides\"/>"
         "<a:graphic><a:graphicData><wps:wsp xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/"
         "wordprocessingShape\"><wps:spPr><a:prstGeom prst=\"rect\"/></wps:spPr><wps:txbx><w:txbxContent>" +
         paragraphs + "</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor>"
         "</w:drawing>";
}
// The VML counterpart of DrawingTextBox: 72pt by 36pt is one inch by half an inch, the same size
// as its 914400 by 457200 EMU.
std::string VmlTextBox(const std::string& paragraphs) {
  return "<w:pict xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:rect style=\"width:72pt;height:36pt\"><v:textbox>"
         "<w:txbxContent>" + paragraphs + "</w:txbxContent></v:textbox></v:rect></w:pict>";
}
// With an empty fallback the mc:Fallback element is left out altogether, which is a different case
// from an element that is there but empty. The choice requires "wps" whatever it holds.
std::string Alternate(const std::string& choice, const std::string& fallback) {
  return "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
         "<mc:Choice Requires=\"wps\">" + choice + "</mc:Choice>" +
         (fallback.empty() ? "" : "<mc:Fallback>" + fallback + "</mc:Fallback>") + "</mc:AlternateContent>";
}

// Numbers a single SEQ sequence through plain paragraphs, both kinds of text box and an
// alternative, and expects the numbers to follow reading order.
TEST_F(DocxPicturesTest, SeqNumbersRunOnThroughTextBoxes) {
  DocxPackageBuilder b;
  b.RawBlock("<w:p>" + Seq("[a]") + "</w:p>");
  // The box sits between two labels of its host paragraph, so its two fields take 3 and 4, and [c]
  // after it continues with 5. Numbering the box after its paragraph would give [c] the 3.
  b.RawBlock("<w:p>" + Seq("[b]") + "<w:r>" +
             DrawingTextBox("<w:p>" + Seq("[in]") + "</w:p><w:p>" + Seq("[in]") + "</w:p>") + "</w:r>" +
             Seq("[c]") + "</w:p>");
  b.RawBlock("<w:p>" + Seq("[d]") + "</w:p>");
  // Only the chosen branch of an alternative counts: the VML copy of the box in the fallback is not shown.
  b.RawBlock("<w:p><w:r>" + Alternate(DrawingTextBox("<w:p>" + Seq("[choice]") + "</w:p>"),
                                      VmlTextBox("<w:p>" + Seq("[fallback]") + "</w:p>")) +
             "</w:r></w:p>");
  // This shows whether the hidden fallback was counted: [choice] is 7, so [e] must be 8; with the
  // fallback counted as well it would be 9.
  b.RawBlock("<w:p>" + Seq("[e]") + "</w:p>");
  b.RawBlock("<w:p><w:r>" + VmlTextBox("<w:p>" + Seq("[vml]") + "</w:p>") + "</w:r></w:p>");
  b.RawBlock("<w:p>" + Seq("[f]") + "</w:p>");
  const std::filesystem::path path = dir_ / "seq.docx";
  const auto bytes = b.Build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const std::vector<std::vector<std::string>> expected = {
      {"[a]1"}, {"[b]2", "[in]3", "[in]4", "[c]5"}, {"[d]6"}, {"[choice]7"}, {"[e]8"}, {"[vml]9"}, {"[f]10"}};
  // All blocks in one window, and each block alone, which starts from the counters the index keeps.
  auto d = Open(path.string());
  // Paragraphs inside text boxes are not blocks of their own: seven blocks were added and seven
  // are counted.
  ASSERT_EQ(d->BlockCount(), 7);
  const auto together = d->RenderBlocks(0, 7);
  ASSERT_EQ(together.size(), 7u);
  for (std::int32_t i = 0; i < 7; ++i) {
    // A window that starts at block i has not rendered the blocks before it. Block 2 alone must
    // still show [d]6, although the five earlier fields are outside the window.
    const auto alone = d->RenderBlocks(i, 1);
    ASSERT_EQ(alone.size(), 1u);
    for (const std::string* html : {&together[i].Html, &alone[0].Html}) {
      // The search goes on from the end of the last match, so the numbers must appear in the
      // expected order and not just somewhere in the block. After a miss the position stays, and
      // the remaining numbers are still checked.
      std::size_t at = 0;
      for (const std::string& number : expected[i]) {
        const std::size_t found = html->find(number, at);
        EXPECT_NE(found, std::string::npos) << i << ": wants " << number << " in order in " << *html;
        if (found != std::string::npos) at = found + number.size();
      }
      EXPECT_EQ(html->find("[fallback]"), std::string::npos) << *html;
      // Each label ends in "]", so "]0" would be a stored result shown as it was. The last block's
      // "[f]10" does not match, because a 1 follows the bracket.
      EXPECT_EQ(html->find("]0"), std::string::npos) << *html;  // a stale result
    }
  }
}

// Checks which branch of an alternative is drawn, depending on what the choice holds and on
// whether there is a fallback, and what an object without a usable image shows.
TEST_F(DocxPicturesTest, AlternativesThatCannotBeDrawnGiveWayToTheirFallback) {
  // Wraps graphic data in an inline drawing of one inch square, so the cases differ only in what
  // the drawing holds.
  const auto graphic = [](const std::string& data) {
    return "<w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><a:graphic><a:graphicData>" + data +
           "</a:graphicData></a:graphic></wp:inline></w:drawing>";
  };
  // This test adds no relationships for rId90 to rId95, so the charts and the diagram refer to ids
  // it does not supply.
  const std::string chartex = graphic(
      "<cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" r:id=\"rId90\"/>");
  const std::string diagram = graphic(
      "<dgm:relIds xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" r:dm=\"rId91\" "
      "r:lo=\"rId92\" r:qs=\"rId93\" r:cs=\"rId94\"/>");
  const std::string chart =
      graphic("<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rId95\"/>");
  // The id has to be the one the package builder assigns to the image relationship added further
  // down, where no id is passed in.
  const std::string picture =
      graphic("<pic:pic><pic:blipFill><a:blip r:embed=\"rIdImage1\"/></pic:blipFill></pic:pic>");
  const std::string shown = "data-word-picture=\"m:rIdImage1\"";
  // One row is one block. Each string in wanted must occur in the block's HTML and none of those
  // in unwanted may; the name appears in the failure message.
  struct Case {
    const char* name;
    std::string run;  // the content of the block's one run
    std::vector<std::string> wanted, unwanted;
  };
  // The rows come in contrasts. An extended chart gives way only when a fallback exists; without
  // one the choice's text must survive. A classic chart keeps the choice even though a fallback
  // with a picture is offered, so neither that picture nor its text may appear.
  const std::vector<Case> cases = {
      {"an extended chart gives way to the fallback's picture", Alternate(chartex, picture), {shown}, {}},
      {"so does a diagram", Alternate(diagram, picture), {shown}, {}},
      {"an extended chart without a fallback keeps the choice",
       Alternate("<w:t>[choice]</w:t>" + chartex, ""), {"[choice]"}, {shown}},
      {"a classic chart keeps the choice", Alternate("<w:t>[choice]</w:t>" + chart, "<w:t>[fallback]</w:t>" + picture),
       {"[choice]"}, {shown, "[fallback]"}},
      {"no fallback needed: the choice's picture",
       Alternate(picture, "<w:pict xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:rect/></w:pict><w:t>[fallback]</w:t>"),
       {shown}, {"[fallback]"}},
      {"an object whose VML image names no relationship and holds no text box",
       "<w:object xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:shape style=\"width:72pt;height:72pt\">"
       "<v:imagedata src=\"image.wmf\"/></v:shape></w:object>",
       {std::string(DocxBlockHtmlRenderer::kImagePlaceholder)}, {"data-word-picture"}},
  };
  DocxPackageBuilder b;
  b.Part("word/media/m.png", "\x89PNG main").Relationship("word/document.xml", "image", "media/m.png");
  // One block per case and in the same order, so that block i can be checked against case i below.
  for (const Case& c : cases) b.RawBlock("<w:p><w:r>" + c.run + "</w:r></w:p>");
  const std::filesystem::path path = dir_ / "alternatives.docx";
  const auto bytes = b.Build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto d = Open(path.string());
  const auto blocks = d->RenderBlocks(0, static_cast<std::int32_t>(cases.size()));
  ASSERT_EQ(blocks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& html = blocks[i].Html;
    for (const std::string& part : cases[i].wanted) {
      EXPECT_NE(html.find(part), std::string::npos) << cases[i].name << ": " << html;
    }
    for (const std::string& part : cases[i].unwanted) {
      EXPECT_EQ(html.find(part), std::string::npos) << cases[i].name << ": " << html;
    }
  }
  // The id that the cases look for in the HTML must also lead to the picture's bytes.
  EXPECT_EQ(Text(d->ReadPicture("m:rIdImage1")), "image/png \x89PNG main");
}

}  // namespace
}  // namespace orv::viewer
