/*
 * Runs the windowed document end to end: a test writes a package or flat file into a temporary
 * folder, opens it by one or more of the four roads, and compares windows, search hits, notes and
 * pictures with fixed text or with another road's answer. The policy picks the road, and so does
 * what earlier opens left in the cache folder, so the order of opens and the clearing of that
 * folder are part of a test's meaning. Large generated bodies push documents past the block, span
 * and on-demand bounds, where cuts, resumed scans and index saving begin. Tests that change the
 * file, or destroy the document during a render, cover its stamp check and its lock.
 */
#include "viewer/odt/odt_windowed_document.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <filesystem>
#include <tuple>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "testing/memory_read_stream.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "base/errors.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/html/word_html_color.h"
#include "viewer/odt/odt_block_html_renderer.h"
#include "viewer/odt/odt_search_text_scanner.h"
#include "viewer/odt/odt_test_xhtml.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;
using testing::OdtPackageBuilder;

// Googletest makes a new fixture for each test, so a test may change policy_ freely and starts
// with an empty folder. The cache limits are the exception: they are static state of
// WordDocumentIndexCache, which is why the destructor has to put them back.
class OdtWindowedDocumentTest : public ::testing::Test {
 protected:
  // Turns the default cache limits off for the test's lifetime and points the policy at a folder
  // inside the test's own directory, so that the count of saved indexes sees nothing from other
  // tests or from the user's cache.
  OdtWindowedDocumentTest() {
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    policy_.IndexFolder = (dir_ / "cache").string();
  }
  // Sets the limits back to their default-constructed values; without this, later tests of the
  // same process would run with the ones switched off here.
  ~OdtWindowedDocumentTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // Writes the builder's document and returns its path. Without a name the two forms get a.fodt
  // and a.odt, so both can lie in the folder at once, while a second call for the same form uses
  // the same path again. Tests that need two files of one form pass a name.
  std::string Build(const OdtPackageBuilder& b, bool flat, const std::string& name = "") {
    const std::string path = (dir_ / (name.empty() ? (flat ? "a.fodt" : "a.odt") : name)).string();
    if (flat) {
      b.BuildFlatTo(path);
    } else {
      b.BuildTo(path);
    }
    return path;
  }
  // Counts saved indexes by their extension, so one saved document counts once even though its
  // source record lies in the same folder.
  std::size_t CacheFiles() const {
    // The cache folder need not exist before the first save, and the directory iterator would
    // throw on a missing one.
    if (!fs::exists(dir_ / "cache")) return 0;
    std::size_t n = 0;
    // The saved indexes; each has its source record beside it.
    for (const auto& entry : fs::directory_iterator(dir_ / "cache"))
      n += entry.is_regular_file() && entry.path().extension() == ".wordindex";
    return n;
  }
  // Opened in memory or on demand, and scanned ahead past its first 100 blocks.
  std::unique_ptr<OdtWindowedDocument> OpenScanned(const std::string& path, bool on_demand) {
    // A copy, so that the on-demand switch does not stay on in the fixture when the caller loops
    // over both settings.
    WordIndexPolicy policy = policy_;
    policy.IndexOnDemand = on_demand;
    auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
    document->ScanAhead(100);
    return document;
  }
  // Keeps only the HTML of a window. A window may hold fewer blocks than asked for, so callers
  // that index into the result check its size first or compare the whole vector.
  static std::vector<std::string> Html(IWordWindowedDocument& document, std::int32_t start, std::int32_t count) {
    std::vector<std::string> html;
    for (const auto& block : document.RenderBlocks(start, count)) html.push_back(block.Html);
    return html;
  }
  // Touches the file: new content of another length.
  static void Rewrite(const std::string& path) {
    // Appending gives the file another length, so the change shows in its stamp even when the
    // write time falls into the same clock tick as the build.
    std::ofstream(path, std::ios::binary | std::ios::app) << "changed";
  }

  // Holds the generated documents and, in its cache subfolder, the indexes saved for them.
  testing::TempDir dir_;
  // The starting policy: the index folder is set and no mode is forced, so small documents open in
  // memory. Tests force Sidecar, here or in a copy, to get an index for a document of any size.
  WordIndexPolicy policy_;
};

TEST_F(OdtWindowedDocumentTest, LongParagraphsAndTablesGoOnInBlocksWithTheirHeads) {
  // A heading of 1.5 MB of text of its own, a list paragraph of spans and a table of rows, each past a megabyte.
  std::string text, spans, rows;
  // The words h0 to h149999 have 788,890 digits, and two more bytes each for the letter and the
  // space, which makes 1,088,890 bytes: enough to pass a megabyte with plain text alone.
  for (int i = 0; i < 150'000; ++i) text += "h" + std::to_string(i) + " ";
  // A span takes 36 bytes besides its number, so 30,000 of them make 1,218,890 bytes. Here the cut
  // has to fall among child elements rather than inside one long text.
  for (int i = 0; i < 30'000; ++i) spans += "<text:span>s" + std::to_string(i) + " words words</text:span>";
  // A row takes 95 bytes besides its number, so 20,000 rows make 1,988,890 bytes and the table has
  // to go on in further blocks.
  for (int i = 0; i < 20'000; ++i)
    rows += "<table:table-row><table:table-cell><text:p>r" + std::to_string(i) + " cell</text:p></table:table-cell>"
            "</table:table-row>";
  OdtPackageBuilder b;
  b.Body = "<text:h text:outline-level=\"2\">" + text + "</text:h><text:list><text:list-item><text:p>" + spans +
           "</text:p></text:list-item></text:list><table:table><table:table-column/>" + rows +
           "</table:table><text:p>after</text:p>";
  const std::string path = Build(b, false, "long.odt");
  for (const auto& [forced, on_demand] : {std::pair{WordIndexMode::InMemory, false},
                                          std::pair{WordIndexMode::Sidecar, false},
                                          std::pair{WordIndexMode::Sidecar, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(forced)) + (on_demand ? " on demand" : ""));
    WordIndexPolicy policy = policy_;
    policy.ForcedMode = forced;
    policy.IndexOnDemand = on_demand;
    auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
    // BlockCount gives only the blocks known so far, so an on-demand document must be scanned to
    // its end before the count can stand for the whole body.
    document->ScanAhead(1000);
    const std::int32_t count = document->BlockCount();
    // The body has four elements that would give four blocks uncut: heading, list paragraph, table
    // and closing paragraph. More than five shows that long ones were divided.
    ASSERT_GT(count, 5);
    const auto blocks = document->RenderBlocks(0, count);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(count));
    std::string all;
    for (const auto& block : blocks) {
      // The bound is 2,097,152 bytes of HTML for a block; an element that was not divided could
      // pass it, since markup is added to more than a megabyte of text.
      EXPECT_LE(block.Html.size(), std::size_t{2} << 20);
      // Each part renders as its element: a heading, a paragraph of the list or a table.
      const std::string_view html = block.Html;
      EXPECT_TRUE(html.starts_with("<h2") || html.starts_with("<p") || html.starts_with("<ul") ||
                  html.starts_with("<ol") || html.starts_with("<div") || html.starts_with("<table"))
          << html.substr(0, 200);
      if (block.Kind == WordDocumentBlockKind::Table) {
        EXPECT_TRUE(html.starts_with("<table")) << html.substr(0, 200);
      }
      all += block.Html;
    }
    // The first and the last word of each long element must turn up in the joined blocks, so a cut
    // may lose neither end.
    for (const char* word : {"h0 ", "h149999 ", "s0 ", "s29999 ", "r0 ", "r19999 ", ">after<"})
      EXPECT_NE(all.find(word), std::string::npos) << word;
    // A heading divided over several blocks is still one entry, placed at the block where it
    // begins; its continuation blocks must not add entries of their own.
    ASSERT_EQ(document->Headings().size(), 1u);
    EXPECT_EQ(document->Headings()[0].BlockIndex, 0);
    // Each word occurs once, at the far end of a divided element, so its hit lies in a late part.
    // Looking the word up in the HTML of the reported block checks that search and rendering
    // number the parts alike.
    for (const std::string word : {"h149999", "s29999", "r19999"}) {
      const auto hits = document->Search(word, {}, 0, count);
      ASSERT_EQ(hits.HitBlocks.size(), 1u) << word;
      EXPECT_NE(blocks[static_cast<std::size_t>(hits.HitBlocks[0])].Html.find(word + " "), std::string::npos) << word;
    }
  }
}

// A paragraph of 10.5 MB of one letter and no space comes back whole in blocks the XML reader takes, and search
// finds the text on either side of it; a block whose XML loses all its text to a fault says it could not be read.
TEST_F(OdtWindowedDocumentTest, TextWithoutSpacesComesBackWholeAndUnreadableBlocksSaySo) {
  OdtPackageBuilder b;
  const std::size_t length = 10'500'000;
  b.Body = "<text:p>head</text:p><text:p>" + std::string(length, 'x') + "</text:p><text:p>after</text:p>"
           "<text:p>&bogus;lost words</text:p><text:p>last</text:p>";
  const std::string path = Build(b, false);
  for (const bool on_demand : {false, true}) {
    SCOPED_TRACE(on_demand);
    auto document = OpenScanned(path, on_demand);
    const std::int32_t count = document->BlockCount();
    // Traced: head is block 0, the long paragraph blocks 1 to 3, after is 4, the paragraph with
    // the undeclared entity is 5 and last is 6.
    ASSERT_EQ(count, 7);  // the paragraph in three blocks
    std::size_t letters = 0;
    std::vector<std::string> html;
    // A window may end early when its blocks are large, so the loop moves on by the number of
    // blocks received, not the number asked for. The check for an empty window keeps it from
    // running for ever.
    for (std::int32_t first = 0; first < count;) {
      const auto window = document->RenderBlocks(first, count - first);
      ASSERT_FALSE(window.empty());
      for (const auto& block : window) html.push_back(block.Html);
      first += static_cast<std::int32_t>(window.size());
    }
    for (std::size_t i = 1; i <= 3; ++i) {
      EXPECT_TRUE(html[i].starts_with("<p")) << html[i].substr(0, 100);
      // The letters of the text, not those of the tags.
      bool in_tag = false;
      // The flag is set at an opening angle bracket and cleared at the closing one, so an x in a
      // tag name or attribute is left out of the sum. For a paragraph tag followed by xx and its
      // end tag, just the two letters of the text count.
      for (const char c : html[i]) {
        in_tag = c == '<' || (in_tag && c != '>');
        letters += !in_tag && c == 'x';
      }
    }
    // Equal counts mean that the three parts neither drop nor repeat a letter where they meet.
    EXPECT_EQ(letters, length);
    EXPECT_EQ(html[4], "<p dir=\"ltr\">after</p>");
    // XML knows no entity named bogus, so this block's text is lost to a parse error. The error
    // stays within the block: its place in the numbering is kept and the paragraph after it
    // renders normally.
    EXPECT_NE(html[5].find("could not be read"), std::string::npos) << html[5];
    EXPECT_EQ(html[6], "<p dir=\"ltr\">last</p>");
    // Words before, between and after the difficult blocks are found at the numbers that rendering
    // gives them, so search counts the parts of the long paragraph and the unreadable block too.
    for (const auto& [word, block] : {std::pair{"head", 0}, std::pair{"after", 4}, std::pair{"last", 6}}) {
      const auto hits = document->Search(word, {}, 0, count);
      EXPECT_EQ(hits.HitBlocks, (std::vector<std::int32_t>{block})) << word;
    }
  }
}

// A start tag of more than 1 MB (an attribute of 1,100,000 bytes) costs its own attributes past the bound, not the
// document: the paragraph shows and is found.
TEST_F(OdtWindowedDocumentTest, AStartTagPastAMegabyteKeepsItsParagraph) {
  OdtPackageBuilder b;
  b.Body = "<text:p>head</text:p><text:p a=\"" + std::string(1'100'000, 'v') +
           "\">long tag</text:p><text:p>after</text:p>";
  const std::string path = Build(b, false);
  for (const bool on_demand : {false, true}) {
    SCOPED_TRACE(on_demand);
    auto document = OpenScanned(path, on_demand);
    // The paragraph's XML passes the block bound: its text goes on in a block of its own.
    ASSERT_EQ(document->BlockCount(), 4);
    // Blocks 1 and 2 are the two parts of the paragraph with the long tag: the first ends after
    // "long " and the second holds "tag".
    const std::vector<std::string> html = Html(*document, 0, 4);
    for (const std::string& block : html) EXPECT_TRUE(block.starts_with("<p dir=\"ltr\"")) << block;
    EXPECT_TRUE(html[1].ends_with(">long </p>")) << html[1];
    EXPECT_TRUE(html[2].ends_with(">tag</p>")) << html[2];
    // The phrase runs across the cut between blocks 1 and 2. It is found once and counted for
    // block 2, the block in which it ends, so the matcher must carry its state over from one part
    // of a paragraph to the next.
    EXPECT_EQ(document->Search("long tag", {}, 0, 4).HitBlocks, (std::vector<std::int32_t>{2}));
  }
}

// A paragraph that rebinds text: to another namespace past its bound of declarations is not the document's: it is
// neither shown nor found, as it is not when the declaration comes first.
TEST_F(OdtWindowedDocumentTest, AParagraphRebindingItsPrefixPastTheBoundIsNotOurs) {
  // With 0 the rebinding is the first declaration of the tag; with 256 it stands behind as many
  // other declarations. Both must give the same result, so a reader may not go on with the old
  // meaning of the prefix when its count of declarations runs out.
  for (const int before : {0, 256}) {
    SCOPED_TRACE(before);
    std::string filler;
    for (int i = 0; i < before; ++i) filler += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
    OdtPackageBuilder b;
    b.Body = "<text:p>ours</text:p><text:p" + filler + " xmlns:text=\"urn:foreign\">foreign</text:p>"
             "<text:p>ours again</text:p>";
    // The number in the file name gives each round its own document.
    auto document = OdtWindowedDocument::Open(Build(b, false, "rebound" + std::to_string(before) + ".odt"), false,
                                              &policy_, nullptr, {});
    document->ScanAhead(100);
    std::string all;
    for (const std::string& html : Html(*document, 0, document->BlockCount())) all += html;
    // The paragraph after the foreign one must still appear, which shows that the old binding is
    // back in force once the element with the rebinding has ended.
    EXPECT_NE(all.find("ours again"), std::string::npos) << all;
    EXPECT_EQ(all.find("foreign"), std::string::npos) << all;
    EXPECT_TRUE(document->Search("foreign", {}, 0, 10).HitBlocks.empty());
    // The two hits are the first and the last paragraph, whose prefix keeps the meaning it has in
    // the document.
    EXPECT_EQ(document->Search("ours", {}, 0, 10).HitBlocks.size(), 2u);
  }
}

// A flat file whose second paragraph starts past 4 GiB, behind a stretch that is never read (a sparse file, with
// the index its scan gives: built over the same file with a short stretch, its offsets moved past it): every
// window and search reads just the blocks. The real size, scan included, is in viewer_hostile_bench.
TEST_F(OdtWindowedDocumentTest, BlocksPastFourGiBAreReadAndSearched) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document" + OdtPackageBuilder().Declarations() +
      " office:mimetype=\"application/vnd.oasis.opendocument.text\" office:version=\"1.3\"><office:body>"
      "<office:text><text:p>first words</text:p>";
  const std::string tail = "<text:p>last words</text:p></office:text></office:body></office:document>";
  constexpr std::int64_t kShortGap = 300'000, kGap = (std::int64_t{4} << 30) + (64 << 20);
  const std::string path = (dir_ / "gap.fodt").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    // Seeking past the end and writing there leaves a hole of 4 GiB and 64 MiB, that is
    // 4,362,076,160 bytes. It reads as zeros and, on file systems with sparse files, takes next to
    // no disk space.
    out.seekp(static_cast<std::streamoff>(head.size()) + kGap);
    out << tail;
  }
  // The stamp comes from the large file although the index is built over the small one: the length
  // and write time in the index are compared with the file on disk when it is opened.
  const auto stamp = ReadFileStamp(path);
  ASSERT_TRUE(stamp);
  ASSERT_GT(stamp->Length, std::int64_t{1} << 32);
  // The same document with 300,000 zero bytes in place of the hole. Head and tail are byte for
  // byte those on disk, so offsets in the tail differ by one fixed amount.
  std::string small = head + std::string(static_cast<std::size_t>(kShortGap), '\0') + tail;
  testing::MemoryReadStream stream(small);
  OdtStyleCascade cascade;
  auto index = OdtRandomAccessIndexBuilder::BuildFromFlat(stream, cascade, stamp->Length, stamp->LastWriteUtcTicks,
                                                          nullptr, {});
  ASSERT_EQ(index->BlockCount, 2);
  ASSERT_EQ(index->Anchors.size(), 2u);  // the second paragraph begins a span
  // The first paragraph lies inside the head, so its anchor is not past this point and stays as it
  // is. The second anchor lies behind the stretch and moves by 4,362,076,160 minus 300,000, which
  // is 4,361,776,160.
  const auto gap_start = static_cast<std::int64_t>(head.size());
  for (WordIndexSpanAnchor& anchor : index->Anchors) {
    if (anchor.Position > gap_start) anchor.Position += kGap - kShortGap;
  }
  // The end of the body lies behind the stretch as well and has to move by the same amount, or it
  // would stand before the second paragraph.
  index->BodyEnd += kGap - kShortGap;
  // The index must be saved under the path that Open derives from the same document and index
  // folder; anywhere else it would not be found and the open would scan the whole hole.
  ASSERT_TRUE(index->Save(WordDocumentIndexCacheLocation::IndexPathFor(path, policy_.IndexFolder), path));
  {
    auto document = OdtWindowedDocument::Open(path, true, &policy_, nullptr, {});
    ASSERT_TRUE(document->IsIndexComplete());
    // A window ends before the block past the bound of the XML it reads, the stretch counted.
    EXPECT_EQ(Html(*document, 0, 10), (std::vector<std::string>{"<p dir=\"ltr\">first words</p>"}));
    EXPECT_EQ(Html(*document, 1, 10), (std::vector<std::string>{"<p dir=\"ltr\">last words</p>"}));
    for (const auto& [word, blocks] : {std::pair{"first", std::vector<std::int32_t>{0}},
                                       std::pair{"last", std::vector<std::int32_t>{1}},
                                       std::pair{"words", std::vector<std::int32_t>{0, 1}}}) {
      // A budget of 100 covers both blocks, so the search has to cross the stretch and still
      // report the end.
      const auto hits = document->Search(word, {}, 0, 100);
      EXPECT_EQ(hits.HitBlocks, blocks) << word;
      EXPECT_TRUE(hits.ReachedEnd);
      EXPECT_EQ(document->Search(word, {}, 1, 1).HitBlocks,
                blocks.back() == 1 ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{})
          << word;
    }
  }
}

TEST_F(OdtWindowedDocumentTest, PackageAndFlatFileRenderParagraphsHeadingsAndInlineContent) {
  OdtPackageBuilder b;
  // Each element covers one rule of inline rendering: runs of spaces, tab, line break, entities,
  // links with an accepted and a refused scheme, a bookmark and a note. A section and a table at
  // the end show what counts as a block.
  b.Body =
      "<text:h text:outline-level=\"1\">Title <text:span>one</text:span></text:h>"
      "<text:p>a  b<text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/>e &amp; &lt;f&gt;</text:p>"
      "<text:h text:outline-level=\"8\">Deep</text:h>"
      "<text:p><text:a xlink:href=\"https://example.com/x\">link</text:a> "
      "<text:a xlink:href=\"javascript:alert(1)\">bad</text:a><text:bookmark text:name=\"here mark\"/></text:p>"
      "<text:p>n<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>note text</text:p></text:note-body></text:note></text:p>"
      "<text:section text:name=\"S\"><text:p>in section</text:p></text:section>"
      "<table:table><table:table-row><table:table-cell><text:p>c1</text:p></table:table-cell>"
      "<table:table-cell><text:p>c2</text:p></table:table-cell></table:table-row></table:table>";
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    auto document = OdtWindowedDocument::Open(Build(b, flat), flat, &policy_, nullptr, {});
    EXPECT_TRUE(document->IsIndexComplete());
    EXPECT_FALSE(document->IsRightToLeft());
    // Two headings, three paragraphs, the paragraph inside the section and the table. The section
    // adds no block of its own, and the table is one block whatever its cells hold.
    ASSERT_EQ(document->BlockCount(), 7);
    const auto html = Html(*document, 0, 100);
    ASSERT_EQ(html.size(), 7u);
    EXPECT_EQ(html[0], "<h1 dir=\"ltr\">Title one</h1>");
    // The two typed spaces are kept, text:s with a count of 3 adds three more, the tab stays a tab
    // character and the line break becomes a br element. The entities are decoded on reading and
    // escaped again on writing.
    EXPECT_EQ(html[1],
              "<p dir=\"ltr\">a  b   c\td<br/>e &amp; &lt;f&gt;</p>");
    // HTML has headings of levels 1 to 6 only, so level 8 is written as a paragraph. It still
    // counts as a heading, which is why Headings has two entries below.
    EXPECT_EQ(html[2], "<p dir=\"ltr\">Deep</p>");
    // The link text may stay, but the script address must not reach the output.
    EXPECT_EQ(html[3].find("javascript"), std::string::npos) << html[3];
    EXPECT_NE(html[3].find(">link</a>"), std::string::npos) << html[3];
    // The space in the bookmark's name becomes %20, as an id may not contain spaces.
    EXPECT_NE(html[3].find("id=\"bookmark-here%20mark\""), std::string::npos) << html[3];
    EXPECT_EQ(html[4],
              "<p dir=\"ltr\">n<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>"
              "</p>");
    EXPECT_EQ(html[5], "<p dir=\"ltr\">in section</p>");
    EXPECT_EQ(html[6], "<table><tr><td><p dir=\"ltr\">c1</p></td><td><p dir=\"ltr\">c2</p></td></tr></table>");
    EXPECT_EQ(document->RenderBlocks(6, 1)[0].Kind, WordDocumentBlockKind::Table);
    EXPECT_EQ(document->Headings().size(), 2u);
    EXPECT_EQ(document->NoteCounts(), std::make_pair(1, 0));
    EXPECT_EQ(document->FindBookmark("here mark"), 3);
    // Bookmark names are compared with their case.
    EXPECT_EQ(document->FindBookmark("Here mark"), std::nullopt);
    EXPECT_EQ(Html(*document, 5, 2), (std::vector<std::string>{html[5], html[6]}));
    // Block 7 is one past the last; a window that starts there is empty rather than an error.
    EXPECT_TRUE(document->RenderBlocks(7, 5).empty());
    // The window from -3 with 4 blocks covers -3 to 0, and only block 0 exists. The part before
    // the document uses up the count and is not made up for at the other end.
    EXPECT_EQ(Html(*document, -3, 4), (std::vector<std::string>{html[0]}));
    // Adding 2 to the largest 32-bit count would overflow, so the end has to be limited without
    // that sum. Blocks 2 to 6 remain, which makes five.
    EXPECT_EQ(document->RenderBlocks(2, std::numeric_limits<std::int32_t>::max()).size(), 5u);
    const auto hits = document->Search("SECTION", {.MatchCase = false}, 0, 100);
    EXPECT_EQ(hits.HitBlocks, (std::vector<std::int32_t>{5})) << hits.ToString();
    EXPECT_TRUE(hits.ReachedEnd);
    EXPECT_EQ(CacheFiles(), 0u);  // small: in memory
  }
}

TEST_F(OdtWindowedDocumentTest, ListLabelsAndDirection) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/></text:list-style>";
  b.Body =
      "<text:list text:style-name=\"L1\"><text:list-item><text:p>\u05D0\u05D7\u05EA</text:p></text:list-item>"
      "<text:list-item><text:p>two</text:p></text:list-item></text:list>";
  auto document = OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {});
  // Hebrew text in paragraphs that state no direction, on a page that states none: left to right, as its blocks.
  EXPECT_FALSE(document->IsRightToLeft());
  EXPECT_EQ(document->Stylesheet().find("David"), std::string::npos);
  // The marker is the number in the level's format followed by its suffix, in a span before the
  // text. The label advances from 1. to 2., and both paragraphs are left to right although the
  // first holds Hebrew.
  EXPECT_EQ(Html(*document, 0, 2),
            (std::vector<std::string>{
                "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\"><span class=\"list-marker\">1.</span> "
                "\u05D0\u05D7\u05EA</p>",
                "<p dir=\"ltr\" style=\"margin-inline-start:18pt;\"><span class=\"list-marker\">2.</span> two</p>"}));
}

// Lists in table cells are numbered with the body's lists: a list that continues one before the table goes on
// counting, a cell's own list starts at its start value, nested levels and headers as at top level, bullet styles
// keep their bullets; the labels follow the table into its continuation blocks.
TEST_F(OdtWindowedDocumentTest, ListsInTableCellsAreNumbered) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/><text:list-level-style-number text:level=\"2\" style:num-format=\"a\" "
      "style:num-suffix=\")\"/></text:list-style>"
      "<text:list-style style:name=\"B\"><text:list-level-style-bullet text:level=\"1\" text:bullet-char=\"-\"/>"
      "</text:list-style>";
  const auto item = [](const std::string& text) {
    return "<text:list-item><text:p>" + text + "</text:p></text:list-item>";
  };
  const auto cell = [](const std::string& inner) { return "<table:table-cell>" + inner + "</table:table-cell>"; };
  std::string rows;
  // The 1,200 letters in each of the 900 rows make 1,080,000 bytes before any markup, so the table
  // has to go on in further blocks. Each row holds a list of its own.
  for (int i = 0; i < 900; ++i) {
    rows += "<table:table-row>" + cell("<text:list text:style-name=\"L1\"><text:list-item><text:p>row " +
                                       std::to_string(i) + " " + std::string(1200, 'x') +
                                       "</text:p></text:list-item></text:list>") + "</table:table-row>";
  }
  // The numbering to expect: one and two are 1 and 2, the first cell continues that list with 3
  // and 4, and the list after the table continues it with 5. Neither the nested list, the list
  // that starts at 7, nor the 900 row lists may disturb the count in between.
  b.Body = "<text:list xml:id=\"a\" text:style-name=\"L1\">" + item("one") + item("two") + "</text:list>"
           "<table:table><table:table-column/><table:table-row>" +
           cell("<text:list text:continue-list=\"a\" text:style-name=\"L1\">" + item("three") +
                "<text:list-item><text:p>four</text:p><text:p>more</text:p><text:list>" + item("deep") +
                "</text:list></text:list-item><text:list-header><text:p>header</text:p></text:list-header>"
                "</text:list>") +
           cell("<text:list text:style-name=\"B\">" + item("dash") + "</text:list><text:list text:style-name=\"L1\">"
                "<text:list-item text:start-value=\"7\"><text:p>seven</text:p></text:list-item></text:list>") +
           "</table:table-row>" + rows + "</table:table><text:list text:continue-list=\"a\" "
           "text:style-name=\"L1\">" + item("five") + "</text:list>";
  const std::string path = Build(b, false);
  const auto marker = [](const std::string& label) { return "<span class=\"list-marker\">" + label + "</span> "; };
  // The last road repeats the second with the cache folder left as it is, so the labels must also
  // come out right from a saved index.
  for (const auto& [forced, on_demand] : {std::pair{WordIndexMode::InMemory, false},
                                          std::pair{WordIndexMode::Sidecar, false},
                                          std::pair{WordIndexMode::Sidecar, true},
                                          std::pair{WordIndexMode::Sidecar, false}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(forced)) + (on_demand ? " on demand" : ""));
    WordIndexPolicy policy = policy_;
    policy.ForcedMode = forced;
    policy.IndexOnDemand = on_demand;
    auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
    document->ScanAhead(1000);
    const auto html = Html(*document, 0, document->BlockCount());
    ASSERT_GT(html.size(), 4u);
    // The two items before the table are blocks 0 and 1, so the table begins at block 2 and this
    // first part holds the cells with the mixed lists.
    const std::string& table = html[2];
    for (const std::string& labelled : {marker("3.") + "three", marker("4.") + "four", marker("a)") + "deep",
                                        marker("-") + "dash", marker("7.") + "seven"})
      EXPECT_NE(table.find(labelled), std::string::npos) << labelled;
    // A second paragraph of an item and a list header carry no label and use up no number.
    for (const std::string unlabelled : {">more</p>", ">header</p>"})
      EXPECT_NE(table.find(unlabelled), std::string::npos) << unlabelled;
    // Each row's list is its own; the list after the table goes on from the one before it.
    std::string all;
    // The loop stops before the last block, which is the paragraph five behind the table, so the
    // sum holds just the parts of the table.
    for (std::size_t i = 2; i + 1 < html.size(); ++i) all += html[i];
    EXPECT_GT(html.size(), 4u);  // the table goes on in continuation blocks
    // A first, a middle and a last row: each starts again at 1 even when its row lies in a
    // continuation block, where the list state has to be taken over correctly.
    for (const int row : {0, 450, 899})
      EXPECT_NE(all.find(marker("1.") + "row " + std::to_string(row) + " "), std::string::npos) << row;
    // The bullet style asks for a hyphen, so the round bullet must appear nowhere, neither there
    // nor in a numbered list.
    EXPECT_EQ(all.find("\u2022"), std::string::npos);
    EXPECT_NE(html.back().find(marker("5.") + "five"), std::string::npos) << html.back();
  }
}

// The office suite's right-to-left files: the direction from the paragraph style chain, the default style and,
// for "page" or none, the page of the default master page; "start" and "end" on the left and the right as the
// suite draws them, margins on the start and end of the line, borders on their sides of the page. The summary
// follows most of the first paragraphs with text, else the page. Every road to the rendering cascade keeps it.
TEST_F(OdtWindowedDocumentTest, DirectionComesFromTheStylesAndThePage) {
  // Traced: Eng states left to right. Standard states nothing and falls to the default style,
  // which says page, and the page layout is right to left. Box inherits from Eng, but its own
  // value page comes first, so it is right to left again.
  OdtPackageBuilder b;
  b.Styles =
      "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:writing-mode=\"page\"/>"
      "</style:default-style><style:style style:name=\"Standard\" style:family=\"paragraph\"/>"
      "<style:style style:name=\"Eng\" style:family=\"paragraph\"><style:paragraph-properties "
      "style:writing-mode=\"lr-tb\"/></style:style>"
      "<style:style style:name=\"Box\" style:family=\"paragraph\" style:parent-style-name=\"Eng\">"
      "<style:paragraph-properties fo:text-align=\"end\" fo:margin-left=\"1in\" fo:border-left=\"1pt solid "
      "#ff0000\" style:writing-mode=\"page\"/></style:style>";
  b.AutomaticStyles = "<style:page-layout style:name=\"pm1\"><style:page-layout-properties "
                      "style:writing-mode=\"rl-tb\"/></style:page-layout>";
  b.MasterStyles = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>";
  b.ContentAutomaticStyles = "<style:style style:name=\"T1\" style:family=\"table\"><style:table-properties "
                             "table:align=\"right\"/></style:style>";
  b.Body = "<text:p text:style-name=\"Eng\">Hello.</text:p><text:p text:style-name=\"Standard\">\u05D0</text:p>"
           "<text:p text:style-name=\"Box\">\u05D1</text:p><table:table table:style-name=\"T1\">"
           "<table:table-column/><table:table-row><table:table-cell><text:p>\u05D2</text:p></table:table-cell>"
           "</table:table-row></table:table>";
  // In a right-to-left paragraph the left margin of 1in becomes 72pt at the start of the line,
  // whereas the left border stays on the left of the page and so becomes the border at the end of
  // the line. The alignment end is drawn on the right.
  const std::vector<std::string> expected = {
      "<p dir=\"ltr\">Hello.</p>", "<p dir=\"rtl\">\u05D0</p>",
      "<p dir=\"rtl\" style=\"text-align:right;margin-inline-start:72pt;border-inline-end:1pt solid #ff0000;"
      "padding:1pt 4pt 1pt;\">\u05D1</p>",
      "<table dir=\"rtl\" style=\"margin-left:auto;margin-right:0;\"><tr><td><p dir=\"rtl\">\u05D2</p></td></tr>"
      "</table>"};
  for (const bool flat : {false, true}) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::string(flat ? "flat" : "package") + (cached ? ", cached index" : ""));
      // Earlier rounds may have saved an index for the same path; the folder is emptied so that
      // the cached flag alone decides whether the next open finds one.
      fs::remove_all(dir_ / "cache");
      WordIndexPolicy policy = policy_;
      if (cached) policy.ForcedMode = WordIndexMode::Sidecar;
      const std::string path = Build(b, flat);
      // Opened just to leave a saved index behind. The document opened next then has to take the
      // page's direction and the styles by the cached road.
      if (cached) (void)OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
      auto document = OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
      EXPECT_EQ(document->Decision().HasCachedIndex, cached);
      // Two of the three body paragraphs with text are right to left and so is the one in the
      // table, which leaves the summary the same whether or not cells are counted.
      EXPECT_TRUE(document->IsRightToLeft());
      EXPECT_EQ(Html(*document, 0, 4), expected);
    }
  }

  // No paragraph with text: the page's direction.
  b.Body = "<text:p/><table:table><table:table-column/><table:table-row><table:table-cell><text:p>x</text:p>"
           "</table:table-cell></table:table-row></table:table>";
  EXPECT_TRUE(OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {})->IsRightToLeft());
  // The master page still names its layout, but the layout is gone. Nothing states a direction any
  // more, and the summary falls back to left to right.
  b.AutomaticStyles.clear();
  EXPECT_FALSE(OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {})->IsRightToLeft());
}

// A body long enough for several anchors and deflate seek points, read from an index.
OdtPackageBuilder LongBody() {
  // Fills the body up to 3,000,000 bytes, about 22,700 elements. Each becomes one block, so the
  // number in a text is also its block index: paragraph 12345 is block 12345. Every 500th element
  // from 0 on is a heading, and the closing paragraph with the bookmark end is the last block.
  OdtPackageBuilder b;
  for (int i = 0; b.Body.size() < 3'000'000; ++i) {
    b.Body += i % 500 == 0 ? "<text:h text:outline-level=\"2\">Part " + std::to_string(i) + "</text:h>"
                           : "<text:p>paragraph " + std::to_string(i) + " " + std::string(100, 'x') + "</text:p>";
  }
  b.Body += "<text:p><text:bookmark text:name=\"end\"/>last</text:p>";
  return b;
}

// Headings show the numbers of the outline style, counted through the whole body (also where a scan resumes at
// an anchor of a cached index); a citation shows its text and an index its title, and search finds both.
TEST_F(OdtWindowedDocumentTest, OutlineNumbersCitationsAndIndexTitles) {
  OdtPackageBuilder b;
  // Level 1 shows its number and a point, level 2 shows two levels and no suffix, and level 3 has
  // an empty format and hence no label. The list style is there to show that a heading inside a
  // list takes the list's label.
  b.Styles =
      "<text:outline-style style:name=\"Outline\">"
      "<text:outline-level-style text:level=\"1\" style:num-format=\"1\" style:num-suffix=\".\"/>"
      "<text:outline-level-style text:level=\"2\" style:num-format=\"1\" text:display-levels=\"2\"/>"
      "<text:outline-level-style text:level=\"3\" style:num-format=\"\"/></text:outline-style>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"A\" "
      "style:num-suffix=\")\"/></text:list-style>";
  // Traced by block: 0 Contents, 1 Intro entry, 2 Intro (1.), 3 Sub (1.1), 4 Unnumbered, 5 Header,
  // 6 Sub two (1.2), 7 the citation, 8 Listed (A)). The list header takes no number, so Sub two
  // follows directly on 1.1.
  std::string body =
      "<text:table-of-content><text:index-body><text:index-title><text:p>Contents</text:p></text:index-title>"
      "<text:p>Intro entry</text:p></text:index-body></text:table-of-content>"
      "<text:h text:outline-level=\"1\">Intro</text:h>"
      "<text:h text:outline-level=\"2\">Sub</text:h>"
      "<text:h text:outline-level=\"3\">Unnumbered</text:h>"
      "<text:h text:outline-level=\"2\" text:is-list-header=\"true\">Header</text:h>"
      "<text:h text:outline-level=\"2\">Sub two</text:h>"
      "<text:p>see <text:bibliography-mark text:identifier=\"Ex\" text:bibliography-type=\"book\">[Ex]"
      "</text:bibliography-mark></text:p>"
      "<text:list text:style-name=\"L1\"><text:list-item><text:h text:outline-level=\"1\">Listed</text:h>"
      "</text:list-item></text:list>";
  // Enough body for several anchors, the last heading far from the first.
  for (int i = 0; body.size() < 1'500'000; ++i) {
    body += i % 500 == 0 ? "<text:h text:outline-level=\"1\">Part</text:h>"
                         : "<text:p>paragraph " + std::to_string(i) + " " + std::string(100, 'x') + "</text:p>";
  }
  body += "<text:h text:outline-level=\"2\">Last</text:h>";
  b.Body = body;
  const auto marker = [](const std::string& label) { return "<span class=\"list-marker\">" + label + "</span> "; };
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    const std::string path = Build(b, flat);
    std::optional<std::vector<std::string>> first_html;
    // The first two roads share the index folder, so the second open reads what the first one
    // saved.
    for (const auto& [name, mode, on_demand] :
         {std::tuple{"built", WordIndexMode::Sidecar, false}, std::tuple{"cached", WordIndexMode::Sidecar, false},
          std::tuple{"on demand", WordIndexMode::Sidecar, true}}) {
      SCOPED_TRACE(name);
      WordIndexPolicy policy = policy_;
      policy.ForcedMode = mode;
      policy.IndexOnDemand = on_demand;
      // The on-demand road gets a folder of its own for each form; in the shared one it would find
      // the index saved by the roads before it and never be built step by step.
      if (on_demand) policy.IndexFolder = (dir_ / (flat ? "d-flat" : "d")).string();
      auto document = OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
      const std::vector<std::string> html = Html(*document, 0, 9);
      ASSERT_EQ(html.size(), 9u);
      EXPECT_EQ(html[0], "<p dir=\"ltr\">Contents</p>");
      EXPECT_EQ(html[2], "<h1 dir=\"ltr\">" + marker("1.") + "Intro</h1>");
      EXPECT_EQ(html[3], "<h2 dir=\"ltr\">" + marker("1.1") + "Sub</h2>");
      EXPECT_EQ(html[4], "<h3 dir=\"ltr\">Unnumbered</h3>");
      EXPECT_EQ(html[5], "<h2 dir=\"ltr\">Header</h2>");
      EXPECT_EQ(html[6], "<h2 dir=\"ltr\">" + marker("1.2") + "Sub two</h2>");
      EXPECT_EQ(html[7], "<p dir=\"ltr\">see [Ex]</p>");
      EXPECT_NE(html[8].find(marker("A)") + "Listed"), std::string::npos) << html[8];
      // A count beyond the size of any body here scans an on-demand document to its end, so count
      // - 1 is the last block on every road.
      const std::int32_t count = document->ScanAhead(1 << 30);
      const std::vector<std::string> last = Html(*document, count - 1, 1);
      // Seven headings are not parts: Intro, Sub, Unnumbered, Header, Sub two, Listed and Last.
      // What remains is the number of Part headings.
      const std::int32_t parts = static_cast<std::int32_t>(document->Headings().size()) - 7;
      ASSERT_GT(parts, 3);
      // Intro took number 1 and each Part counts one further, while Listed is numbered by its list
      // and leaves the outline alone. With 23 parts the last of them is 24, so the level 2 heading
      // after it reads 24.1.
      EXPECT_EQ(last.at(0), "<h2 dir=\"ltr\">" + marker(std::to_string(parts + 1) + ".1") + "Last</h2>");
      const auto hits = [&](std::string_view query) { return document->Search(query, {}, 0, 20).HitBlocks; };
      EXPECT_EQ(hits("Contents"), std::vector<std::int32_t>{0});
      EXPECT_EQ(hits("[Ex]"), std::vector<std::int32_t>{7});
    }
  }
}

TEST_F(OdtWindowedDocumentTest, IndexedRoadsSaveUseAndRebuildTheCachedIndex) {
  policy_.ForcedMode = WordIndexMode::Sidecar;
  // The body is larger than the checkpoint spacing of 2,097,152 bytes, so reads near the end can
  // start from a resume point instead of the beginning.
  const OdtPackageBuilder b = LongBody();
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    const std::string path = Build(b, flat);
    auto built = OdtWindowedDocument::Open(path, flat, &policy_, nullptr, {});
    EXPECT_EQ(built->Decision().Mode, WordIndexMode::Sidecar);
    EXPECT_FALSE(built->Decision().HasCachedIndex);
    const std::int32_t count = built->BlockCount();
    ASSERT_GT(count, 20000);
    // Asks for the end of the body before the middle, so block access may not depend on reading in
    // order.
    const auto far = Html(*built, count - 3, 3);
    EXPECT_EQ(far[2], "<p dir=\"ltr\"><span class=\"bookmark\" id=\"bookmark-end\"></span>last</p>");
    EXPECT_EQ(built->FindBookmark("end"), count - 1);
    EXPECT_EQ(Html(*built, 12345, 1),
              (std::vector<std::string>{"<p dir=\"ltr\">paragraph 12345 " + std::string(100, 'x') + "</p>"}));
    const auto headings = built->Headings();
    // All elements but the closing paragraph are numbered from 0, and every 500th is a heading, so
    // the count is rounded up. For 1,001 such elements the headings are 0, 500 and 1000, and (1001
    // + 499) / 500 gives 3.
    EXPECT_EQ(headings.size(), static_cast<std::size_t>((count - 1 + 499) / 500));
    // The first document is gone before the second open, so what the second one knows comes from
    // the cache and the file.
    built.reset();

    auto cached = OdtWindowedDocument::Open(path, flat, &policy_, nullptr, {});
    EXPECT_TRUE(cached->Decision().HasCachedIndex);
    EXPECT_EQ(cached->BlockCount(), count);
    EXPECT_EQ(Html(*cached, count - 3, 3), far);
    EXPECT_EQ(cached->Headings(), headings);

    // A file changed after the open is refused, whichever road opened it.
    Rewrite(path);
    EXPECT_THROW(cached->RenderBlocks(0, 1), WordDocumentSourceChangedException);
    // Building again can give the same bytes and the same length as the first time, so the time of
    // writing has to tell the two files apart. It is moved by five seconds so that a coarse file
    // clock cannot make the stamps equal.
    const std::string again = Build(b, flat);
    fs::last_write_time(again, fs::last_write_time(again) + std::chrono::seconds(5));
    auto rebuilt = OdtWindowedDocument::Open(again, flat, &policy_, nullptr, {});
    EXPECT_FALSE(rebuilt->Decision().HasCachedIndex);
  }
}

TEST_F(OdtWindowedDocumentTest, OnDemandOpensEarlyIndexesAsItIsReadAndSaves) {
  policy_.ForcedMode = WordIndexMode::Sidecar;
  policy_.IndexOnDemand = true;
  const OdtPackageBuilder b = LongBody();
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    // An index left by the round before, or by any earlier open, would make this open complete at
    // once.
    fs::remove_all(dir_ / "cache");
    const std::string path = Build(b, flat);
    std::vector<WordDocumentIndexProgress> progress;
    auto document = OdtWindowedDocument::Open(
        path, flat, &policy_, [&](const WordDocumentIndexProgress& p) { progress.push_back(p); }, {});
    EXPECT_FALSE(document->IsIndexComplete());
    const std::int32_t known = document->KnownBlockCount();
    EXPECT_GE(known, OdtWindowedDocument::kBlocksAtOpen);
    // Fewer than 20,000 of the roughly 22,700 blocks: the open stopped early and did not scan the
    // whole body.
    EXPECT_LT(known, 20000);
    EXPECT_FALSE(progress.empty());
    // Nothing is written while the index is incomplete; the save belongs to the call that reaches
    // the end.
    EXPECT_EQ(CacheFiles(), 0u);
    try {
      (void)document->Index();
      ADD_FAILURE() << "an incomplete index";
    } catch (const base::InvalidOperationError& e) {
      EXPECT_STREQ(e.what(), "The index is still being built on demand; call CompleteIndex() first.");
    }
    // Only headings of known blocks; the windows equal those of a full pass.
    for (const auto& heading : document->Headings()) EXPECT_LT(heading.BlockIndex, known);
    // Rendering a block that is not known yet makes the document scan on until it is, and then
    // answers with the block itself.
    EXPECT_EQ(Html(*document, 12345, 1),
              (std::vector<std::string>{"<p dir=\"ltr\">paragraph 12345 " + std::string(100, 'x') + "</p>"}));
    EXPECT_FALSE(document->IsIndexComplete());
    EXPECT_GT(document->KnownBlockCount(), 12345);
    const std::int32_t before = document->KnownBlockCount();
    // Even a count of 0 moves the scan on, as the larger block count afterwards shows, so a caller
    // that repeats the call comes to the end sooner or later.
    const std::int32_t scanned = document->ScanAhead(0);
    EXPECT_EQ(scanned, document->KnownBlockCount());
    EXPECT_GT(document->KnownBlockCount(), before);
    // This block lies far behind the end of the body, and the call still answers with a positive
    // estimate instead of failing.
    EXPECT_GT(document->EstimatedTextLength(before + 100000), 0);
    // The bookmark near the end is found by scanning; the first window past the last block completes and saves.
    const std::optional<std::int32_t> end = document->FindBookmark("end");
    ASSERT_TRUE(end);
    // The window is empty, but to know that there is nothing at this place the document has to
    // reach the end, and that completes the index and saves it.
    EXPECT_EQ(document->RenderBlocks(*end + 1, 10).size(), 0u);
    EXPECT_TRUE(document->IsIndexComplete());
    EXPECT_EQ(document->BlockCount(), *end + 1);
    // The last progress report says that everything is processed, so a receiver can take equal
    // numbers as the end.
    EXPECT_EQ(progress.back().Processed, progress.back().Total);
    EXPECT_EQ(CacheFiles(), 1u);
    EXPECT_EQ(document->Index()->BlockCount, *end + 1);
    const auto last = Html(*document, *end - 1, 2);
    const auto headings = document->Headings();
    // The open below uses the same on-demand policy and still gets a complete document: a matching
    // saved index is preferred to scanning step by step.
    document.reset();
    auto cached = OdtWindowedDocument::Open(path, flat, &policy_, nullptr, {});
    EXPECT_TRUE(cached->Decision().HasCachedIndex);
    EXPECT_TRUE(cached->IsIndexComplete());
    EXPECT_EQ(Html(*cached, *end - 1, 2), last);
    EXPECT_EQ(cached->Headings(), headings);
  }
}

TEST_F(OdtWindowedDocumentTest, TheCallThatCompletesTheIndexLeavesItsWriteToAThreadAndAReopenNeedsNoWait) {
  // As the service runs: the index a scan completes is compressed and written by a thread of its own.
  WordDocumentIndexCache::SetBackgroundWrites(true);
  policy_.ForcedMode = WordIndexMode::Sidecar;
  policy_.IndexOnDemand = true;
  const std::string path = Build(LongBody(), false);
  auto document = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  ASSERT_FALSE(document->IsIndexComplete());
  // Scans to the end in one call. The window rendered afterwards is taken while the index may
  // still be on its way to the disk.
  const std::int32_t all = document->ScanAhead(std::numeric_limits<std::int32_t>::max());
  ASSERT_TRUE(document->IsIndexComplete());
  const auto last = Html(*document, all - 2, 2);
  // Destroyed without waiting for the write, so the write must not depend on this document staying
  // alive.
  document.reset();
  // Whether the write still runs (its index is taken) or has ended (the file is read), the reopen is complete.
  auto again = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  EXPECT_TRUE(again->Decision().HasCachedIndex);
  EXPECT_TRUE(again->IsIndexComplete());
  EXPECT_EQ(Html(*again, all - 2, 2), last);
  // The write has to be finished before the files are counted, and before the switch for
  // background writes is turned off.
  WordDocumentIndexCache::WaitForWrites();
  // The switch is static state like the cache limits, and the fixture's destructor does not reset
  // it.
  WordDocumentIndexCache::SetBackgroundWrites(false);
  EXPECT_EQ(CacheFiles(), 1u);
  // No write is pending any more, so this open can only have the index from its file, and it must
  // give the same two blocks.
  EXPECT_EQ(Html(*OdtWindowedDocument::Open(path, false, &policy_, nullptr, {}), all - 2, 2), last);
}

TEST_F(OdtWindowedDocumentTest, OnDemandShortAndEmptyBodiesCompleteAtOnce) {
  policy_.ForcedMode = WordIndexMode::Sidecar;
  policy_.IndexOnDemand = true;
  OdtPackageBuilder empty, short_body;
  short_body.Body = "<text:p>a</text:p><text:p>b<text:bookmark text:name=\"m\"/></text:p>";
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    fs::remove_all(dir_ / "cache");
    // The empty and the short document have different names, so each saves an index of its own:
    // one file after the first open, two after the second.
    auto none = OdtWindowedDocument::Open(Build(empty, flat, flat ? "e.fodt" : "e.odt"), flat, &policy_, nullptr, {});
    EXPECT_TRUE(none->IsIndexComplete());
    // An empty body reaches its end during the open. It counts as complete with 0 blocks and is
    // saved like any other.
    EXPECT_EQ(none->BlockCount(), 0);
    EXPECT_EQ(CacheFiles(), 1u);
    auto two = OdtWindowedDocument::Open(Build(short_body, flat), flat, &policy_, nullptr, {});
    EXPECT_TRUE(two->IsIndexComplete());
    EXPECT_EQ(two->BlockCount(), 2);
    EXPECT_EQ(two->FindBookmark("m"), 1);
    EXPECT_EQ(CacheFiles(), 2u);
  }
}

TEST_F(OdtWindowedDocumentTest, EveryRoadRefusesAFileChangedAfterTheOpen) {
  const OdtPackageBuilder small = [] {
    OdtPackageBuilder b;
    b.Body = "<text:p>one</text:p>";
    return b;
  }();
  const OdtPackageBuilder large = LongBody();
  // One way of opening. With cached set, an extra open saves the index first; on_demand needs the
  // large body, because a short one would already be complete after the open.
  struct Road {
    const char* name;
    const OdtPackageBuilder* body;
    bool sidecar, on_demand, cached;
  } roads[] = {{"in memory", &small, false, false, false},
               {"full pass", &small, true, false, false},
               {"cached", &small, true, false, true},
               {"on demand", &large, true, true, false}};
  for (const bool flat : {false, true}) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + (flat ? " flat" : ""));
      // Only the road marked as cached may find an index, so nothing may be left over from the
      // road before.
      fs::remove_all(dir_ / "cache");
      WordIndexPolicy policy = policy_;
      if (road.sidecar) policy.ForcedMode = WordIndexMode::Sidecar;
      policy.IndexOnDemand = road.on_demand;
      const std::string path = Build(*road.body, flat);
      if (road.cached) (void)OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
      auto document = OdtWindowedDocument::Open(path, flat, &policy, nullptr, {});
      EXPECT_EQ(document->Decision().HasCachedIndex, road.cached);
      EXPECT_EQ(document->IsIndexComplete(), !road.on_demand);
      // The block renders before the file changes, so the failures below come from the change.
      // They also show that an answer already given is not handed out again from memory.
      ASSERT_EQ(document->RenderBlocks(0, 1).size(), 1u);
      Rewrite(path);
      EXPECT_THROW(document->RenderBlocks(0, 1), WordDocumentSourceChangedException);
      EXPECT_THROW(document->Search("one", {}, 0, 10), WordDocumentSourceChangedException);
      EXPECT_THROW(document->RenderNotes(0, 1), WordDocumentSourceChangedException);
      // The scan has its own check, as it reads the file on its way through blocks that are not
      // known yet.
      if (road.on_demand) {
        EXPECT_THROW(document->ScanAhead(10), WordDocumentSourceChangedException);
      }
    }
  }
}

// Holds a render inside its progress callback, starts the destruction on a second thread and then
// lets the render go on. The order comes from flags under one mutex: rendering, then destroying,
// then release. The destructor has to wait for the document's lock, so destroyed may not become
// true while the render still reports progress.
TEST_F(OdtWindowedDocumentTest, DisposingWaitsForARenderOnAnotherThread) {
  policy_.ForcedMode = WordIndexMode::Sidecar;
  policy_.IndexOnDemand = true;
  std::mutex m;
  std::condition_variable changed;
  bool opened = false, rendering = false, release = false, destroying = false, destroyed = false;
  bool destroyed_while_rendering = false;
  std::shared_ptr<OdtWindowedDocument> shared = OdtWindowedDocument::Open(
      Build(LongBody(), false), false, &policy_,
      [&](const WordDocumentIndexProgress&) {
        // Called while the render scans on, under the document's lock.
        std::unique_lock lock(m);
        // The open reports progress through the same receiver. Waiting there would block for ever,
        // since nobody sets release before the open has returned.
        if (!opened) return;
        // Reports that come after the release look at the flag as well, so a destructor that did
        // not wait for the render would be noticed during the rest of the scan.
        destroyed_while_rendering = destroyed_while_rendering || destroyed;
        // The first report of the render does the waiting; later ones return at once.
        if (rendering) return;
        rendering = true;
        changed.notify_all();
        // Waiting gives the mutex free, so the other threads can set their flags, while the
        // document's own lock stays held by the render.
        changed.wait(lock, [&] { return release; });
      },
      {});
  // The render thread works with a plain pointer. If it shared ownership, the reset on the other
  // thread would not be the last one and would destroy nothing.
  IWordWindowedDocument* document = shared.get();
  {
    std::lock_guard lock(m);
    opened = true;
  }
  std::size_t rendered = 0;
  // Block 15000 is far behind the blocks known after the open, so the render has to scan on and is
  // certain to report progress.
  std::thread render([&] { rendered = document->RenderBlocks(15000, 5).size(); });
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return rendering; });
  }
  // The only owner moves into this thread, so resetting it runs the destructor here. The flag
  // destroying is set just before, as the thread cannot signal anything while the destructor
  // waits.
  std::thread destroy([&, owned = std::move(shared)]() mutable {
    {
      std::lock_guard lock(m);
      destroying = true;
      changed.notify_all();
    }
    owned.reset();
    std::lock_guard lock(m);
    destroyed = true;
  });
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return destroying; });
    // Released only now, when the destroying thread is about to enter the destructor or already
    // waits in it.
    release = true;
    changed.notify_all();
  }
  render.join();
  destroy.join();
  // The render that was held up still gives its full window.
  EXPECT_EQ(rendered, 5u);
  EXPECT_FALSE(destroyed_while_rendering);
  EXPECT_TRUE(destroyed);
}

TEST_F(OdtWindowedDocumentTest, InMemoryDocumentRefusesAChangedFile) {
  OdtPackageBuilder b;
  b.Body = "<text:p>one</text:p>";
  const std::string path = Build(b, false);
  // The content is already in memory and the block could be rendered without the file, but the
  // check of the source comes first here too.
  auto document = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  Rewrite(path);
  EXPECT_THROW(document->RenderBlocks(0, 1), WordDocumentSourceChangedException);
}

TEST_F(OdtWindowedDocumentTest, EmptyBodyEncryptedPackageAndDeepNesting) {
  OdtPackageBuilder empty;
  auto document = OdtWindowedDocument::Open(Build(empty, false), false, &policy_, nullptr, {});
  EXPECT_EQ(document->BlockCount(), 0);
  EXPECT_TRUE(document->IsIndexComplete());
  EXPECT_TRUE(document->RenderBlocks(0, 10).empty());

  OdtPackageBuilder locked;
  // The third value marks content.xml as encrypted in the manifest. The open must give the
  // exception for encrypted documents rather than fail later on unreadable XML.
  locked.Manifest = std::vector<testing::OdtManifestEntry>{{"/", "application/vnd.oasis.opendocument.text"},
                                                           {"content.xml", "text/xml", true}};
  EXPECT_THROW(OdtWindowedDocument::Open(Build(locked, false, "locked.odt"), false, &policy_, nullptr, {}),
               WordDocumentEncryptedException);

  OdtPackageBuilder deep;
  std::string nested;
  // 10,000 nested spans are far more than any real text has. What matters is that the open and the
  // render survive them and that the paragraph behind keeps its block and its plain output.
  for (int i = 0; i < 10000; ++i) nested += "<text:span>";
  nested += "deep";
  for (int i = 0; i < 10000; ++i) nested += "</text:span>";
  deep.Body = "<text:p>x" + nested + "</text:p><text:p>after</text:p>";
  auto deep_document = OdtWindowedDocument::Open(Build(deep, false, "deep.odt"), false, &policy_, nullptr, {});
  const auto html = Html(*deep_document, 0, 2);
  ASSERT_EQ(html.size(), 2u);
  EXPECT_EQ(html[1], "<p dir=\"ltr\">after</p>");
}

TEST_F(OdtWindowedDocumentTest, ParagraphAndSpanStylesBecomeCss) {
  OdtPackageBuilder b;
  b.FontFaceDecls = "<style:font-face style:name=\"F1\" svg:font-family=\"&apos;Frank Ruehl&apos;\"/>";
  b.Styles =
      "<style:style style:name=\"Base\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"14pt\"/>"
      "</style:style>";
  // P1 takes its font size of 14pt from its parent Base and states the rest itself. Its own
  // padding-bottom of 0pt comes before the general padding, so the CSS lists top, sides and bottom
  // as 2.9pt 2.9pt 0pt. The margin of 0.5in becomes 36pt.
  b.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Base\">"
      "<style:paragraph-properties fo:text-align=\"center\" fo:margin-left=\"0.5in\" fo:margin-top=\"6pt\" "
      "style:writing-mode=\"rl-tb\" fo:border=\"0.5pt solid #ff0000\" fo:padding=\"0.1cm\" fo:padding-bottom=\"0pt\"/>"
      "<style:text-properties fo:font-weight=\"bold\" style:font-name=\"F1\"/></style:style>"
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties fo:color=\"#00ff00\" "
      "fo:font-style=\"italic\" style:text-underline-style=\"solid\"/></style:style>";
  b.Body =
      "<text:h text:style-name=\"P1\" text:outline-level=\"2\">h <text:span text:style-name=\"T1\">s</text:span>"
      "</text:h><text:p text:style-name=\"Base\">plain</text:p>";
  auto document = OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {});
  const auto html = Html(*document, 0, 2);
  ASSERT_EQ(html.size(), 2u);
  // The left margin of a right-to-left paragraph is its start, as the office suite draws it.
  EXPECT_EQ(html[0],
            "<h2 dir=\"rtl\" style=\"text-align:center;margin-inline-start:36pt;margin-top:6pt;"
            "border-top:0.5pt solid #ff0000;border-bottom:0.5pt solid #ff0000;border-inline-start:0.5pt solid #ff0000;"
            "border-inline-end:0.5pt solid #ff0000;padding:2.9pt 2.9pt 0pt;font-weight:bold;font-size:14pt;"
            "font-family:&#39;Frank Ruehl&#39;,serif;\">h <span style=\"font-style:italic;text-decoration:underline;"
            "color:light-dark(#00FF00,#004700);\">s</span></h2>");
  // The paragraph uses the parent style directly, so nothing of P1 may show up in it.
  EXPECT_EQ(html[1], "<p dir=\"ltr\" style=\"font-size:14pt;\">plain</p>");
}

TEST_F(OdtWindowedDocumentTest, StyleHiddenTextHidesInTheWindowAndInSearchUnlessItsSpansShowIt) {
  OdtPackageBuilder b;
  b.Styles =
      "<style:style style:name=\"Hide\" style:family=\"paragraph\"><style:text-properties text:display=\"none\"/>"
      "</style:style>"
      "<style:style style:name=\"Show\" style:family=\"text\"><style:text-properties text:display=\"true\"/>"
      "</style:style>"
      "<style:style style:name=\"Gone\" style:family=\"text\"><style:text-properties text:display=\"none\"/>"
      "</style:style>";
  // Block 0 is hidden by its style, one span shows its text again and the span without a style
  // inherits the hiding. Block 1 is hidden altogether, and in block 2 only the span with the style
  // Gone is.
  b.Body =
      "<text:p text:style-name=\"Hide\">alpha <text:span text:style-name=\"Show\">bravo</text:span> charlie"
      "<text:line-break/><text:span>delta</text:span></text:p>"
      "<text:p text:style-name=\"Hide\">echo</text:p>"
      "<text:p>foxtrot <text:span text:style-name=\"Gone\">golf</text:span></text:p>";
  for (const bool sidecar : {false, true}) {
    SCOPED_TRACE(sidecar);
    if (sidecar) policy_.ForcedMode = WordIndexMode::Sidecar;
    auto document = OdtWindowedDocument::Open(Build(b, false, sidecar ? "b.odt" : "a.odt"), false, &policy_,
                                              nullptr, {});
    const auto html = Html(*document, 0, 3);
    ASSERT_EQ(html.size(), 3u);
    // The span that shows keeps its paragraph visible; the paragraph's own text stays hidden.
    EXPECT_EQ(html[0],
              "<p dir=\"ltr\"><span style=\"display:none;\">alpha </span>bravo<span style=\"display:none;\"> "
              "charlie</span><span style=\"display:none;\">delta</span></p>");
    // No span shows anything here, so the whole paragraph is hidden by one style instead of span
    // by span.
    EXPECT_EQ(html[1], "<p dir=\"ltr\" style=\"display:none;\">echo</p>");
    EXPECT_EQ(html[2], "<p dir=\"ltr\">foxtrot <span style=\"display:none;\">golf</span></p>");
    // Search follows what is visible: bravo is found although its paragraph is hidden, and golf is
    // not although its paragraph shows.
    for (const auto& [word, blocks] : std::vector<std::pair<std::string, std::vector<std::int32_t>>>{
             {"bravo", {0}}, {"foxtrot", {2}}, {"alpha", {}}, {"charlie", {}}, {"delta", {}}, {"echo", {}},
             {"golf", {}}})
      EXPECT_EQ(document->Search(word, {}, 0, 10).HitBlocks, blocks) << word;
  }
}

TEST_F(OdtWindowedDocumentTest, NestedParagraphsStandApartAndRepeatedCellsAreFoundAsOftenAsShown) {
  OdtPackageBuilder b;
  b.Body =
      "<text:p>12223<text:p>Svante</text:p>32221</text:p>"
      "<table:table><table:table-column table:number-columns-repeated=\"4\"/><table:table-row>"
      "<table:table-cell table:number-columns-repeated=\"3\"><text:p>kilo lima</text:p></table:table-cell>"
      "<table:table-cell><text:p>kilo</text:p></table:table-cell></table:table-row></table:table>";
  for (const bool sidecar : {false, true}) {
    SCOPED_TRACE(sidecar);
    if (sidecar) policy_.ForcedMode = WordIndexMode::Sidecar;
    auto document = OdtWindowedDocument::Open(Build(b, false, sidecar ? "b.odt" : "a.odt"), false, &policy_,
                                              nullptr, {});
    const auto html = Html(*document, 0, 2);
    ASSERT_EQ(html.size(), 2u);
    // HTML does not allow a paragraph within a paragraph, so the inner one becomes a span
    // displayed as a block, and the outer text goes on behind it in the same element.
    EXPECT_EQ(html[0], "<p dir=\"ltr\">12223<span style=\"display:block;\">Svante</span>32221</p>");
    EXPECT_EQ(document->Search("Svante", {}, 0, 10).HitBlocks, (std::vector<std::int32_t>{0}));
    // The digits and the name stand side by side in the source with only a tag between them. The
    // nested paragraph separates them on the page, so a match may not run across its edge.
    EXPECT_TRUE(document->Search("12223Svante", {}, 0, 10).HitBlocks.empty());
    // Three copies of the repeated cell and the cell after them.
    const auto kilo = document->Search("kilo", {}, 0, 10);
    EXPECT_EQ(kilo.HitBlocks, (std::vector<std::int32_t>{1}));
    // The cell repeated three times counts three times and the single cell once, which makes 4.
    // The word lima stands only in the repeated cell and gives 3.
    EXPECT_EQ(kilo.HitCounts, (std::vector<std::int32_t>{4}));
    EXPECT_EQ(document->Search("lima", {}, 0, 10).HitCounts, (std::vector<std::int32_t>{3}));
    // A match never runs from one copy into the next.
    EXPECT_TRUE(document->Search("lima kilo", {}, 0, 10).HitBlocks.empty());
  }
  // Rendering and search each limit how often a repeated cell is written out. With different
  // limits a heavily repeated cell would show more or fewer copies than the search counts.
  static_assert(OdtSearchTextScanner::kMaxColumnRepeat == OdtBlockHtmlRenderer::kMaxColumnRepeat);
}

TEST_F(OdtWindowedDocumentTest, GroupedFramesShowTheirPicturesAndTextBoxesAtTheirOffsets) {
  OdtPackageBuilder b;
  b.Extra.push_back({{.Name = "Pictures/a.png"}, std::string("\x89PNG\r\n\x1a\n-picture-bytes")});
  // Four pictures' worth in small: a line, a picture and a text box in the group, and a text box in a nested
  // group turned by a transform.
  b.Body =
      "<text:p>before<draw:g text:anchor-type=\"as-char\">"
      "<draw:line svg:x1=\"1cm\" svg:y1=\"1cm\" svg:x2=\"3cm\" svg:y2=\"1cm\"/>"
      "<draw:frame svg:x=\"1cm\" svg:y=\"2cm\" svg:width=\"2cm\" svg:height=\"1cm\">"
      "<draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>"
      "<draw:frame svg:x=\"4cm\" svg:y=\"1cm\" svg:width=\"2cm\" svg:height=\"1cm\"><draw:text-box>"
      "<text:p>label one</text:p></draw:text-box></draw:frame>"
      "<draw:g><draw:frame svg:width=\"1cm\" svg:height=\"1cm\" draw:transform=\"translate (2cm 4cm)\">"
      "<draw:text-box><text:p>label two</text:p></draw:text-box></draw:frame></draw:g>"
      "</draw:g>after</text:p>";
  for (const bool sidecar : {false, true}) {
    SCOPED_TRACE(sidecar);
    if (sidecar) policy_.ForcedMode = WordIndexMode::Sidecar;
    auto document = OdtWindowedDocument::Open(Build(b, false, sidecar ? "b.odt" : "a.odt"), false, &policy_,
                                              nullptr, {});
    const auto html = Html(*document, 0, 1);
    ASSERT_EQ(html.size(), 1u);
    // The line and the second frame set the top left corner at 1cm, the frame of label one reaches
    // to 6cm on the right, and the turned frame, moved to (2cm, 4cm) and 1cm high, reaches down to
    // 5cm. The box is therefore 5cm by 4cm.
    const std::string& h = html[0];
    // The group's box runs from (1cm, 1cm) to (6cm, 5cm): each frame stands at its offset from there.
    EXPECT_NE(h.find("width:141.75pt;height:113.39pt;"), std::string::npos) << h;
    const std::size_t picture = h.find("data-word-picture=\"p:Pictures/a.png\"");
    const std::size_t one = h.find("label one");
    const std::size_t two = h.find("label two");
    ASSERT_NE(picture, std::string::npos) << h;
    ASSERT_NE(one, std::string::npos) << h;
    ASSERT_NE(two, std::string::npos) << h;
    // The order in the output is the order of the elements in the group.
    EXPECT_LT(picture, one);
    EXPECT_LT(one, two);
    // The search goes backwards from the content, as the style with the offset stands in the tags
    // before it. The picture at (1cm, 2cm) is 0cm and 1cm away from the corner, label one 3cm and
    // 0cm, label two 1cm and 3cm; 1cm is 28.35pt.
    EXPECT_NE(h.rfind("left:0pt;top:28.35pt;", picture), std::string::npos) << h;
    EXPECT_NE(h.rfind("left:85.05pt;top:0pt;", one), std::string::npos) << h;
    EXPECT_NE(h.rfind("left:28.35pt;top:85.04pt;", two), std::string::npos) << h;
    EXPECT_NE(h.find("after"), std::string::npos);
    const auto labels = document->Search("label", {}, 0, 10);
    EXPECT_EQ(labels.HitBlocks, (std::vector<std::int32_t>{0}));
    // Both text boxes belong to the block of their paragraph, also the one in the nested group, so
    // the block has two hits.
    EXPECT_EQ(labels.HitCounts, (std::vector<std::int32_t>{2}));
  }
}

TEST_F(OdtWindowedDocumentTest, SectionBackgroundsStandBehindTheirBlocks) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<style:style style:name=\"Sect1\" style:family=\"section\"><style:section-properties "
      "fo:background-color=\"#ffcc00\"/></style:style>"
      "<style:style style:name=\"Sect2\" style:family=\"section\"><style:section-properties "
      "fo:background-color=\"#00ff00\"/></style:style>"
      "<style:style style:name=\"Clear\" style:family=\"section\"><style:section-properties "
      "fo:background-color=\"transparent\"/></style:style>";
  b.Body =
      "<text:p>before</text:p><text:section text:style-name=\"Sect1\" text:name=\"S\"><text:p>in</text:p>"
      "<text:section text:name=\"N\"><text:p>nested</text:p></text:section><text:section text:style-name=\"Sect2\" "
      "text:name=\"G\"><text:p>green</text:p></text:section><text:section text:style-name=\"Clear\" text:name=\"C\">"
      "<text:p>clear</text:p></text:section><table:table><table:table-row><table:table-cell><text:section "
      "text:style-name=\"Sect2\" text:name=\"T\"><text:p>cell</text:p></text:section></table:table-cell>"
      "</table:table-row></table:table></text:section><text:p>after</text:p>";
  // The expected wrapper around a block with a section background. The color goes through
  // WordHtmlColor, so the test does not depend on how that writes a color.
  const auto box = [](std::string_view color, const std::string& inner) {
    return "<div class=\"section-background\" style=\"background-color:" + WordHtmlColor::Css(color) +
           ";display:flow-root;\">" + inner + "</div>";
  };
  // Each block takes the nearest section around it that has a color: the unstyled section shows
  // that of Sect1, the green one its own. Within the table the section in the cell gets a box
  // inside the cell, while the table as a whole stands in the box of the section outside.
  const std::vector<std::string> expected = {
      "<p dir=\"ltr\">before</p>",
      box("FFCC00", "<p dir=\"ltr\">in</p>"),
      box("FFCC00", "<p dir=\"ltr\">nested</p>"),
      box("00FF00", "<p dir=\"ltr\">green</p>"),
      box("FFCC00", "<p dir=\"ltr\">clear</p>"),  // a transparent section shows the one around it
      box("FFCC00", "<table><tr><td>" + box("00FF00", "<p dir=\"ltr\">cell</p>") + "</td></tr></table>"),
      "<p dir=\"ltr\">after</p>"};
  const std::string path = Build(b, false);
  for (const auto& [forced, on_demand] : {std::pair{WordIndexMode::InMemory, false},
                                          std::pair{WordIndexMode::Sidecar, false},
                                          std::pair{WordIndexMode::Sidecar, true},
                                          std::pair{WordIndexMode::Sidecar, false}}) {
    // The last road reads the index the others saved.
    WordIndexPolicy policy = policy_;
    policy.ForcedMode = forced;
    policy.IndexOnDemand = on_demand;
    auto document = OdtWindowedDocument::Open(path, false, &policy, nullptr, {});
    EXPECT_EQ(Html(*document, 0, 10), expected);
  }
}

TEST_F(OdtWindowedDocumentTest, LabelLayoutsCrossReferencesAndFields) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L2\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\")\"><style:list-level-properties text:list-level-position-and-space-mode="
      "\"label-alignment\"><style:list-level-label-alignment text:label-followed-by=\"listtab\" "
      "text:list-tab-stop-position=\"0.5in\" fo:text-indent=\"-0.25in\" fo:margin-left=\"0.5in\"/>"
      "</style:list-level-properties></text:list-level-style-number></text:list-style>";
  // The number field shows 7, and text:number follows as 3. with a space, so the text ends in "73.
  // x". The change mark, the page break and the comment between them leave no trace. The reference
  // inside the link keeps its text and loses its own link.
  b.Body =
      "<text:list text:style-name=\"L2\"><text:list-item><text:p>item</text:p></text:list-item></text:list>"
      "<text:p><text:bookmark-ref text:ref-name=\"m\">see</text:bookmark-ref> "
      "<text:a xlink:href=\"https://e.com/\">out <text:reference-ref text:ref-name=\"m\">in</text:reference-ref>"
      "</text:a> <text:page-number>7</text:page-number><text:change text:change-id=\"c\"/>"
      "<text:soft-page-break/><office:annotation><text:p>comment</text:p></office:annotation>"
      "<text:number>3.</text:number>x</text:p>";
  auto document = OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {});
  const auto html = Html(*document, 0, 2);
  ASSERT_EQ(html.size(), 2u);
  // The left margin of 0.5in becomes 36pt and the indent of -0.25in becomes -18pt, which puts the
  // label into the margin. A search at position 0 only makes this a test of how the block begins.
  EXPECT_EQ(html[0].rfind("<p dir=\"ltr\" style=\"margin-inline-start:36pt;text-indent:-18pt;", 0), 0u) << html[0];
  EXPECT_NE(html[0].find(">1)</span>"), std::string::npos) << html[0];
  EXPECT_NE(html[0].find("list-marker"), std::string::npos) << html[0];
  // Links do not nest; fields show their text; marks, changes and comments show nothing.
  EXPECT_EQ(html[1],
            "<p dir=\"ltr\"><a class=\"link\" href=\"#bookmark-m\">see</a> <a class=\"link\" "
            "href=\"https://e.com/\" rel=\"noopener noreferrer\" target=\"_blank\">out in</a> 73. x</p>");
}

TEST_F(OdtWindowedDocumentTest, HostileTextGivesWellFormedWindows) {
  OdtPackageBuilder b;
  // The quotes, angle brackets and semicolons in these values would end an attribute or a tag if
  // they were copied into the output as they are.
  b.ContentAutomaticStyles =
      "<style:style style:name=\"H\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:border=\"1pt solid red&quot;;x:&lt;y\" fo:background-color=\"#12345&quot;\"/><style:text-properties "
      "fo:color=\"red&quot;&lt;\" fo:font-family=\"a&apos;&quot;&lt;b\"/></style:style>"
      "<style:style style:name=\"T\" style:family=\"text\"><style:text-properties fo:font-family=\"&lt;/span&gt;\" "
      "fo:color=\"#zzzzzz\"/></style:style>";
  b.Body =
      "<text:p text:style-name=\"H\"><text:span text:style-name=\"T\">s</text:span></text:p>"
      "<text:p text:style-name=\"&quot;&lt;x\">\"q\" 'a' &lt;script&gt;<text:a xlink:href=\"https://e.com/&quot;&gt;\" "
      "office:title=\"&quot;&lt;\">t</text:a><text:bookmark text:name=\"&quot;&lt;&gt;\"/></text:p>"
      // Frames, pictures and shapes with hostile names, ids and texts.
      "<text:p><draw:frame draw:name=\"&quot;&gt;\" draw:style-name=\"&quot;&lt;\"><draw:image "
      "xlink:href=\"Pictures/&quot;&lt;.png\"/></draw:frame><draw:frame svg:width=\"1in\"><draw:text-box>"
      "<text:p>&lt;/span&gt;</text:p></draw:text-box></draw:frame><draw:custom-shape draw:id=\"&quot;&lt;\" "
      "draw:name=\"&lt;x\" draw:style-name=\"&quot;\" svg:width=\"1in\" svg:height=\"1in\"><text:p>&quot;</text:p>"
      "<draw:enhanced-geometry draw:type=\"rectangle\" draw:text-path=\"true\"/></draw:custom-shape>"
      "<draw:measure svg:x1=\"0cm\" svg:y1=\"0cm\" svg:x2=\"1cm\" svg:y2=\"0cm\"><text:p>&lt;&quot;</text:p>"
      "</draw:measure><draw:connector draw:start-shape=\"&quot;&lt;\" svg:x1=\"0cm\" svg:y1=\"0cm\" "
      "svg:x2=\"1cm\" svg:y2=\"1cm\"/></text:p>";
  auto document = OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {});
  // All windows are put under one root element, so that a single parse checks them together and an
  // unclosed tag in any of them makes it fail.
  std::string all = "<root>";
  for (const auto& html : Html(*document, 0, 10)) all += html;
  all += "</root>";
  xmlDocPtr xml = xmlReadMemory(all.data(), static_cast<int>(all.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  EXPECT_NE(xml, nullptr) << all;
  // The check above does not end the test, so the pointer can be null here; xmlFreeDoc accepts
  // that.
  xmlFreeDoc(xml);
  // The odd file name is kept and only escaped, so the id still names the entry that the document
  // refers to.
  EXPECT_NE(all.find("data-word-picture=\"p:Pictures/&quot;&lt;.png\""), std::string::npos) << all;
  EXPECT_NE(all.find("<svg"), std::string::npos) << all;
}

TEST_F(OdtWindowedDocumentTest, PackagePicturesAreBoundedAndChecked) {
  OdtPackageBuilder b;
  b.Body = "<text:p>x</text:p>";
  // The signature makes the data count as a PNG; the bytes after it are no real image and need not
  // be, as the document recognises the format and decodes no pixels.
  const std::string png = "\x89PNG\r\n\x1a\n-picture-bytes";
  b.Extra.push_back({{.Name = "Pictures/a.png"}, png});
  // The declared size of 100 MiB is above the bound of 64 MiB for pictures, so the entry is
  // refused by its size.
  b.Extra.push_back({{.Name = "Pictures/big.png", .DeclaredUncompressedSize = 100ull * 1024 * 1024}, png});
  // The bytes are intact, but the declared checksum differs from theirs, so the entry is refused.
  b.Extra.push_back({{.Name = "Pictures/crc.png", .DeclaredCrc32 = 1234}, png});
  b.Extra.push_back({{.Name = "Pictures/a.txt"}, "text"});
  for (const bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory);
    if (!in_memory) policy_.ForcedMode = WordIndexMode::Sidecar;
    auto document = OdtWindowedDocument::Open(Build(b, false), false, &policy_, nullptr, {});
    const auto picture = document->ReadPicture("p:Pictures/a.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->ContentType, "image/png");
    EXPECT_EQ(picture->Bytes, std::vector<std::uint8_t>(png.begin(), png.end()));
    // After the three entries that fail by size, checksum and type come a name in the wrong case,
    // a name that does not exist, an id without a prefix and a block id without a picture number.
    for (const char* id : {"p:Pictures/big.png", "p:Pictures/crc.png", "p:Pictures/a.txt", "p:pictures/a.png",
                           "p:Pictures/none.png", "Pictures/a.png", "b:0"})
      EXPECT_EQ(document->ReadPicture(id), std::nullopt) << id;
  }
}

TEST_F(OdtWindowedDocumentTest, EmbeddedAndFillPicturesResolve) {
  const std::string png = "\x89PNG\r\n\x1a\n-picture-bytes";
  const std::string encoded = "iVBORw0KGgotcGljdHVyZS1ieXRlcw==";
  OdtPackageBuilder b;
  // The data is broken after ten characters by a line end and a space, as XML files often wrap it;
  // the decoder has to skip both.
  b.Styles = "<draw:fill-image draw:name=\"Fill\"><office:binary-data>" + encoded.substr(0, 10) + "\n " +
             encoded.substr(10) + "</office:binary-data></draw:fill-image>";
  // Block 1 has two embedded pictures and one link. Only embedded data is counted, so the id b:1:1
  // names the second frame and b:1:2 names nothing, although the paragraph has a third picture.
  b.Body = "<text:p>x</text:p><text:p>a<draw:frame><draw:image><office:binary-data>QUJD</office:binary-data>"
           "</draw:image></draw:frame><draw:frame><draw:image><office:binary-data>" + encoded +
           "</office:binary-data></draw:image></draw:frame><draw:frame><draw:image xlink:href=\"Pictures/x.png\"/>"
           "</draw:frame></text:p>";
  const std::vector<std::uint8_t> bytes(png.begin(), png.end());
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    auto document = OdtWindowedDocument::Open(Build(b, flat), flat, &policy_, nullptr, {});
    const auto embedded = document->ReadPicture("b:1:1");
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->ContentType, "image/png");
    EXPECT_EQ(embedded->Bytes, bytes);
    const auto fill = document->ReadPicture("f:Fill");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->Bytes, bytes);
    // Not a picture, past the block's pictures, no such block or style, numbers that are not all digits.
    for (const char* id : {"b:1:0", "b:1:2", "b:0:0", "b:2:0", "b:1", "b:1:+1", "b:-1:0", "b:1:1x", "f:None"})
      EXPECT_EQ(document->ReadPicture(id), std::nullopt) << id;
  }
  // Spaces and line ends are skipped, and the single character left over after the full group of
  // four gives no byte.
  EXPECT_EQ(OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice("QU\nJD R"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice("QQ=="), (std::vector<std::uint8_t>{'A'}));
  // Padding is accepted at the end only. More data behind it makes the whole text invalid, not
  // just the rest.
  EXPECT_EQ(OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice("Q=Q=QUJD"), std::nullopt);
  EXPECT_EQ(OdtBlockHtmlRenderer::DecodeBase64LikeLibreOffice("!!"), std::nullopt);
}

// A connector in block 1 between a rectangle in block 0 and an ellipse far behind it, and one to nowhere.
OdtPackageBuilder ConnectedBody(std::size_t filler_bytes) {
  // Puts shape A into block 0, the connector that names A and B into block 1 and shape B into the
  // last block. The filler between them decides how far the end of the connector is from its
  // beginning: a small size keeps all blocks close, a large one puts B out of reach of an
  // on-demand open.
  OdtPackageBuilder b;
  b.Body = "<text:p><draw:rect draw:id=\"A\" text:anchor-type=\"paragraph\" svg:x=\"0cm\" svg:y=\"0cm\" "
           "svg:width=\"2cm\" svg:height=\"1cm\"/></text:p>"
           "<text:p><draw:connector text:anchor-type=\"paragraph\" draw:type=\"standard\" draw:start-shape=\"A\" "
           "draw:start-glue-point=\"2\" draw:end-shape=\"B\" draw:end-glue-point=\"0\" svg:x1=\"2cm\" "
           "svg:y1=\"0.5cm\" svg:x2=\"6cm\" svg:y2=\"4cm\"/></text:p>";
  for (int i = 0; b.Body.size() < filler_bytes; ++i)
    b.Body += "<text:p>filler " + std::to_string(i) + " " + std::string(100, 'x') + "</text:p>";
  b.Body += "<text:p><draw:ellipse draw:id=\"B\" text:anchor-type=\"paragraph\" svg:x=\"5cm\" svg:y=\"3cm\" "
            "svg:width=\"2cm\" svg:height=\"2cm\"/></text:p>";
  return b;
}

TEST_F(OdtWindowedDocumentTest, ConnectorsReachShapesOfOtherBlocksThroughTheSavedTable) {
  policy_.ForcedMode = WordIndexMode::Sidecar;
  const OdtPackageBuilder b = ConnectedBody(20000);
  const std::string path = Build(b, false);
  auto built = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  EXPECT_EQ(CacheFiles(), 0u);  // saved once the shapes are recorded, before the first render
  // The first render needs the places of both shapes. The blocks with drawings are read for them,
  // and the index is saved together with the resulting table, which is why the cache file appears
  // only now.
  const auto window = built->RenderBlocks(0, 2);
  EXPECT_EQ(CacheFiles(), 1u);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_FALSE(window[1].IsProvisional);
  ASSERT_TRUE(built->Index()->ConnectedShapes);
  EXPECT_NE(built->Index()->ConnectedShapes->Find("A"), nullptr);
  EXPECT_NE(built->Index()->ConnectedShapes->Find("B"), nullptr);
  EXPECT_NE(window[1].Html.find("<svg"), std::string::npos) << window[1].Html;
  EXPECT_TRUE(odt_test::IsWellFormed({window[0].Html, window[1].Html}));
  // The next open has to take the table from the saved index, not from this document.
  built.reset();

  // From the cache: the stored table, nothing recorded again, the same bytes.
  auto cached = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  EXPECT_TRUE(cached->Decision().HasCachedIndex);
  // No blocks with drawings are left to read, since the saved index carries the finished table.
  EXPECT_TRUE(cached->Index()->DrawingBlocks.empty());
  const auto again = cached->RenderBlocks(0, 2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].Html, window[0].Html);
  EXPECT_EQ(again[1].Html, window[1].Html);
  EXPECT_FALSE(again[1].IsProvisional);

  // Rendered alone (the shapes unknown) the connector takes the straight route between its own points.
  OdtPackageBuilder alone;
  // Cuts the connector's paragraph out of the body: from its start tag up to the first end tag
  // after it, whose nine characters are added again. Both shapes that it names are missing from
  // this document.
  alone.Body = b.Body.substr(b.Body.find("<text:p><draw:connector"));
  alone.Body = alone.Body.substr(0, alone.Body.find("</text:p>") + 9);
  auto single = OdtWindowedDocument::Open(Build(alone, false, "alone.odt"), false, &policy_, nullptr, {});
  EXPECT_NE(Html(*single, 0, 1).at(0), window[1].Html);

  // Read on demand, a connector drawn before every block is known is provisional, and drawn again once it is.
  policy_.IndexOnDemand = true;
  // The file has a new name, but the folder is emptied as well, so the on-demand open has nothing
  // to start from.
  fs::remove_all(dir_ / "cache");
  const OdtPackageBuilder far = ConnectedBody(3'000'000);
  auto on_demand = OdtWindowedDocument::Open(Build(far, false, "far.odt"), false, &policy_, nullptr, {});
  ASSERT_FALSE(on_demand->IsIndexComplete());
  // Shape B is not known yet at this point, so the route may still change. The flag tells the
  // reader to ask for the block again.
  EXPECT_TRUE(on_demand->RenderBlocks(1, 1).at(0).IsProvisional);
  while (!on_demand->IsIndexComplete()) (void)on_demand->ScanAhead(100000);
  const auto complete = on_demand->RenderBlocks(0, 2);
  EXPECT_FALSE(complete.at(1).IsProvisional);
  // The filler is much longer than in the first document, but the shapes and the connector are the
  // same, so the final drawing must be too.
  EXPECT_EQ(complete.at(1).Html, window[1].Html);
}

TEST_F(OdtWindowedDocumentTest, FramesNameThePicturesTheDocumentReads) {
  // PNG, JPEG and unknown bytes embedded in a flat file, and a package picture, in one paragraph.
  const std::string png = "\x89PNG\r\n\x1a\n-picture-bytes";
  const std::string jpeg = "\xFF\xD8\xFF\xE0-jpeg-bytes";
  const auto frame = [](const std::string& image) {
    return "<draw:frame text:anchor-type=\"as-char\" svg:width=\"1in\" svg:height=\"1in\">" + image +
           "</draw:frame>";
  };
  const auto embedded = [&](const std::string& data) {
    return frame("<draw:image><office:binary-data>" + data + "</office:binary-data></draw:image>");
  };
  OdtPackageBuilder b;
  // The four pictures to expect: the PNG is b:1:0, the JPEG b:1:1, the bytes of no known format
  // leave a placeholder, and the link loses its leading ./ to give the entry's exact name.
  b.Body = "<text:p>x</text:p><text:p>" + embedded("iVBORw0KGgotcGljdHVyZS1ieXRlcw==") +
           embedded("/9j/4C1qcGVnLWJ5dGVz") + embedded("AAECAwQFBgcICQoLDA0ODw==") +
           frame("<draw:image xlink:href=\"./Pictures/x.png\"/>") + "</text:p>";
  b.Extra.push_back({{.Name = "Pictures/x.png"}, png});
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat);
    auto document = OdtWindowedDocument::Open(Build(b, flat), flat, &policy_, nullptr, {});
    const std::string html = Html(*document, 1, 1).at(0);
    EXPECT_TRUE(odt_test::IsWellFormed({html}));
    // The frame of 1in gives 96 in the width and height attributes, which count CSS pixels, and
    // 72pt in the style.
    const auto img = [](const std::string& id) {
      return "<img class=\"word-picture\" alt=\"\" data-word-picture=\"" + id +
             "\" width=\"96\" height=\"96\" loading=\"lazy\" decoding=\"async\" style=\"width:72pt;"
             "aspect-ratio:72/72;\"/>";
    };
    EXPECT_EQ(html, "<p dir=\"ltr\">" + img("b:1:0") + img("b:1:1") +
                        "<span class=\"word-picture word-picture-missing\" style=\"width:72pt;aspect-ratio:72/72;\">"
                        "[image]</span>" + img("p:Pictures/x.png") + "</p>");
    const auto first = document->ReadPicture("b:1:0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ContentType, "image/png");
    EXPECT_EQ(first->Bytes, std::vector<std::uint8_t>(png.begin(), png.end()));
    const auto second = document->ReadPicture("b:1:1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ContentType, "image/jpeg");
    EXPECT_EQ(second->Bytes, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    // The unrecognised data does hold the place number 2, but reading it gives nothing, in
    // agreement with the placeholder in the window.
    EXPECT_EQ(document->ReadPicture("b:1:2"), std::nullopt);
    // The window names the linked picture in both forms. Only the package has an entry to read it
    // from; a flat file has none.
    EXPECT_EQ(document->ReadPicture("p:Pictures/x.png").has_value(), !flat);
  }
}

}  // namespace
}  // namespace orv::viewer

namespace orv::viewer {
namespace {

// Every kind of block, some holding the words searched for: paragraphs, headings, lists, tables, notes, sections,
// text boxes, pointed Hebrew, hidden and deleted text, and now and then a reference the span scan gives up on.
OdtPackageBuilder SearchBody() {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/></text:list-style>";
  const std::string filler = " " + std::string(150, 'f');
  // Ten kinds of content take turns, 900 of each, so matches and misses of every kind lie in all
  // parts of the body and around the edges of the search spans.
  for (int i = 0; i < 9000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0: b.Body += "<text:h text:outline-level=\"1\">heading " + n + " water</text:h>"; break;
      case 1: b.Body += "<text:p>plain " + n + filler + "</text:p>"; break;
      case 2:
        b.Body += "<text:list text:style-name=\"L1\"><text:list-item><text:p>item water" + filler +
                  "</text:p></text:list-item><text:list-item><text:p>dry</text:p></text:list-item></text:list>";
        break;
      case 3:
        // This table gives one hit when case matters and three when it does not; the letter case
        // is varied so that the two settings cannot give the same counts.
        b.Body += "<table:table><table:table-row><table:table-cell><text:p>Water water" + filler +
                  "</text:p></table:table-cell><table:table-cell><text:p>WATER</text:p></table:table-cell>"
                  "</table:table-row></table:table>";
        break;
      case 4:
        b.Body += "<text:p>cited<text:note text:note-class=\"footnote\"><text:note-citation>" + n +
                  "</text:note-citation><text:note-body><text:p>water in a note</text:p></text:note-body>"
                  "</text:note> here</text:p>";
        break;
      // The word carries vowel points here while the query has none, so points have to be left out
      // of the comparison.
      case 5: b.Body += "<text:p>\u05DE\u05B7\u05D9\u05B4\u05DD " + n + filler + "</text:p>"; break;
      case 6:
        b.Body += "<text:section text:name=\"s" + n + "\"><text:p>water in a section</text:p></text:section>";
        break;
      case 7:
        // The word stands in a deletion, a comment and a hidden field. Rendering decides which of
        // these show, and search has to come to the same answer.
        b.Body += "<text:tracked-changes><text:changed-region><text:deletion><text:p>water</text:p></text:deletion>"
                  "</text:changed-region></text:tracked-changes><text:p>kept<office:annotation><text:p>water"
                  "</text:p></office:annotation><text:hidden-text text:string-value=\"water\">water"
                  "</text:hidden-text> too</text:p>";
        break;
      case 8:
        // The word appears once inside a text box and once directly in a frame; both searches must
        // agree on which of the two is part of the page.
        b.Body += "<text:p>box<draw:frame><draw:text-box><text:p>water boxed</text:p></draw:text-box></draw:frame>"
                  "<draw:frame>water unboxed</draw:frame></text:p>";
        break;
      case 9:
        // XML does not declare the name nbsp. One element in a hundred has this reference, 90 in
        // all, so the change to the slower way of searching happens again and again amid normal
        // spans.
        b.Body += i % 100 == 99 ? "<text:p>water then&nbsp;water</text:p>" : "<text:p>nothing " + n + "</text:p>";
        break;
    }
  }
  return b;
}

// The hits of every block as its rendered text shows them (its notes' texts too when asked).
WordDocumentSearchBatch Oracle(IWordWindowedDocument& document, std::string_view query,
                               const WordDocumentSearchOptions& options) {
  // Finds the expected hits without using Search: it renders the blocks and feeds their HTML to
  // the same matcher. The result says what a reader can see, block by block, and the spans have to
  // agree with it.
  WordDocumentSearchBatch batch;
  // The start moves by 1,000 each time, so each window before the last has to come back in full
  // for no block to be passed over. The first empty window ends the loop.
  for (std::int32_t start = 0;; start += 1000) {
    const auto blocks = document.RenderBlocks(start, 1000);
    if (blocks.empty()) break;
    for (const auto& block : blocks) {
      std::int32_t hits = 0;
      std::vector<std::string> pieces{block.Html};
      // A note is a piece of its own behind the block's text, so no match may run from the text
      // into a note or from one note into the next.
      if (options.IncludeNotes)
        for (const auto& note : block.Notes) pieces.push_back(note.Html);
      for (const std::string& piece : pieces) {
        // A new matcher for each piece, as it keeps its count and any half-finished match from
        // what it was fed before.
        WordDocumentSearchMatcher matcher(query, options);
        matcher.FeedHtml(piece);
        hits += matcher.HitCount;
      }
      // Blocks without a hit are left out, as Search leaves them out too; the two lists stay in
      // step with each other.
      if (hits == 0) continue;
      batch.HitBlocks.push_back(block.BlockIndex);
      batch.HitCounts.push_back(hits);
    }
  }
  return batch;
}

TEST_F(OdtWindowedDocumentTest, SearchFindsWhatTheWindowsShowInSpansAndBlockByBlock) {
  const OdtPackageBuilder b = SearchBody();
  const std::string path = Build(b, false);
  WordIndexPolicy on_demand = policy_;
  on_demand.ForcedMode = WordIndexMode::Sidecar;
  on_demand.IndexOnDemand = true;
  WordIndexPolicy full = policy_;
  full.ForcedMode = WordIndexMode::Sidecar;
  auto complete = OdtWindowedDocument::Open(path, false, &full, nullptr, {});
  ASSERT_TRUE(complete->IsIndexComplete());
  ASSERT_GT(complete->Index()->Anchors.size(), 4u);
  // The open above may have left an index, and the documents opened below must not find one.
  fs::remove_all(dir_ / "cache");
  auto in_memory = OdtWindowedDocument::Open(path, false, &policy_, nullptr, {});
  struct Query {
    std::string text;
    WordDocumentSearchOptions options;
  } queries[] = {
      {"water", {.MatchCase = true, .IncludeNotes = true}},
      {"water", {.MatchCase = false, .IncludeNotes = true}},
      {"water", {.MatchCase = false, .IncludeNotes = false}},
      {"water water", {.MatchCase = false, .IncludeNotes = true}},
      {"\u05DE\u05D9\u05DD", {.MatchCase = true, .IncludeNotes = true}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.text + " " + q.options.ToString());
    const WordDocumentSearchBatch oracle = Oracle(*complete, q.text, q.options);
    // Guards the comparisons that follow: with an empty list two broken searches would agree as
    // well.
    ASSERT_FALSE(oracle.HitBlocks.empty());
    // The largest budget from block 0 has to be limited to the number of blocks.
    const auto whole = complete->Search(q.text, q.options, 0, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(whole.HitBlocks, oracle.HitBlocks);
    EXPECT_EQ(whole.HitCounts, oracle.HitCounts);
    EXPECT_TRUE(whole.ReachedEnd);
    EXPECT_EQ(in_memory->Search(q.text, q.options, 0, 100000), whole);
    // In batches, each going on from the block the last one named (resume points inside spans among them).
    for (IWordWindowedDocument* document : {static_cast<IWordWindowedDocument*>(complete.get()),
                                            static_cast<IWordWindowedDocument*>(in_memory.get())}) {
      WordDocumentSearchBatch joined;
      std::int32_t next = 0;
      while (true) {
        // A budget of 1,700 is no multiple of the 1,000 blocks of a span, so the batches begin at
        // 1700, 3400 and so on, most of them in the middle of one.
        const auto batch = document->Search(q.text, q.options, next, 1700);
        joined.HitBlocks.insert(joined.HitBlocks.end(), batch.HitBlocks.begin(), batch.HitBlocks.end());
        joined.HitCounts.insert(joined.HitCounts.end(), batch.HitCounts.begin(), batch.HitCounts.end());
        if (batch.ReachedEnd) break;
        // A batch that did not reach the end has used up its budget exactly, whether or not it
        // found anything.
        EXPECT_EQ(batch.NextBlock, next + 1700);
        next = batch.NextBlock;
      }
      EXPECT_EQ(joined.HitBlocks, oracle.HitBlocks);
      EXPECT_EQ(joined.HitCounts, oracle.HitCounts);
    }
    // Block by block while the index is built on demand: no batch reaches the end before the index does.
    fs::remove_all(dir_ / "cache");
    // The round before ended with a complete index and saved it, so the folder was emptied first
    // to let this document start incomplete again.
    auto growing = OdtWindowedDocument::Open(path, false, &on_demand, nullptr, {});
    ASSERT_FALSE(growing->IsIndexComplete());
    const auto first = growing->Search(q.text, q.options, 0, 500);
    EXPECT_FALSE(first.ReachedEnd);
    EXPECT_EQ(first.NextBlock, 500);
    // Goes on from block 500 to the end. To search the blocks that are not known yet the document
    // scans them, which completes the index as a side effect.
    const auto rest = growing->Search(q.text, q.options, 500, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(rest.ReachedEnd);
    EXPECT_TRUE(growing->IsIndexComplete());
    std::vector<std::int32_t> blocks = first.HitBlocks;
    blocks.insert(blocks.end(), rest.HitBlocks.begin(), rest.HitBlocks.end());
    EXPECT_EQ(blocks, oracle.HitBlocks);
  }
  // Empty queries, budgets of 0 and starts past the end.
  EXPECT_EQ(complete->Search(" \u05B8 ", {}, 0, 10), WordDocumentSearchBatch::Empty());
  // A budget of 0 still searches one block, so a caller that loops on NextBlock moves forward:
  // block 0 has the hit and the next batch starts at 1.
  const auto one = complete->Search("heading", {}, 0, 0);
  EXPECT_EQ(one.HitBlocks, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(one.NextBlock, 1);
  const auto past = complete->Search("water", {}, complete->BlockCount() + 5, 10);
  EXPECT_TRUE(past.HitBlocks.empty());
  EXPECT_TRUE(past.ReachedEnd);
  // With the end reached there is no next block, and -1 stands for that.
  EXPECT_EQ(past.NextBlock, -1);
}

TEST_F(OdtWindowedDocumentTest, NotesRenderWithTheirBlocks) {
  OdtPackageBuilder b;
  b.Styles =
      "<text:notes-configuration text:note-class=\"endnote\" style:num-format=\"i\" text:start-value=\"0\"/>";
  b.ContentAutomaticStyles =
      "<style:style style:name=\"Break\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\"/></style:style>";
  // The first note is a footnote in block 0, the second an endnote and the third a footnote with a
  // label of its own, both in block 2. Block 1 has none, so note numbers and block numbers differ.
  b.Body =
      "<text:p>a<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation><text:note-body>"
      "<text:p>first</text:p></text:note-body></text:note></text:p><text:p>none</text:p>"
      "<text:p text:style-name=\"Break\">b<text:note text:note-class=\"endnote\"><text:note-citation>i</text:note-citation>"
      "<text:note-body><text:p>second</text:p><text:p>more</text:p></text:note-body></text:note>"
      "<text:note text:note-class=\"footnote\"><text:note-citation text:label=\"*\">*</text:note-citation>"
      "<text:note-body><text:p>starred</text:p></text:note-body></text:note></text:p>";
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    auto document = OdtWindowedDocument::Open(Build(b, flat), flat, &policy_, nullptr, {});
    EXPECT_EQ(document->NoteCounts(), std::make_pair(2, 1));
    const auto references = document->NoteReferences();
    ASSERT_EQ(references.size(), 3u);
    // The three values are the kind, the number and the block. The starred footnote has the number
    // 0, because its mark is a label and not a count.
    EXPECT_EQ(references[1], (WordDocumentNoteReference{WordDocumentNoteKind::Endnote, 1, 2}));
    EXPECT_EQ(references[2], (WordDocumentNoteReference{WordDocumentNoteKind::Footnote, 0, 2}));
    const auto blocks = document->RenderBlocks(0, 3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].Notes.size(), 1u);
    EXPECT_TRUE(blocks[1].Notes.empty());
    // The break before the paragraph is an element of its own in front of it. Only the beginning
    // of the block is compared, as the second note reference follows.
    EXPECT_EQ(blocks[2].Html.rfind("<span class=\"page-break\"></span><p dir=\"ltr\">b<sup class=\"note-reference\" "
                                   "data-note-kind=\"endnote\" data-note-number=\"1\">i</sup>",
                                   0),
              0u)
        << blocks[2].Html;
    // Notes are numbered through the document in order of their references, both kinds together.
    // Starting at 1 skips the first footnote, and the count of 5 is cut to the two that are left.
    const auto notes = document->RenderNotes(1, 5);
    ASSERT_EQ(notes.size(), 2u);
    // The mark is placed into the first paragraph of the note; further paragraphs of the same note
    // follow without one.
    EXPECT_EQ(notes[0], (WordDocumentNoteHtml{WordDocumentNoteKind::Endnote, 1, "i",
                                              "<p dir=\"ltr\"><span class=\"note-mark\">i</span>second</p>"
                                              "<p dir=\"ltr\">more</p>"}));
    EXPECT_EQ(notes[1].Label, "*");
    EXPECT_EQ(notes[1].Number, 0);
    EXPECT_EQ(notes[1].Html, "<p dir=\"ltr\"><span class=\"note-mark\">*</span>starred</p>");
    // The default options include notes, and the hit is counted for the block that holds the
    // reference. With the option off the same word is not found at all.
    EXPECT_EQ(document->Search("starred", {}, 0, 10).HitBlocks, (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(document->Search("starred", {.IncludeNotes = false}, 0, 10).HitBlocks.empty());
  }
}

}  // namespace
}  // namespace orv::viewer
