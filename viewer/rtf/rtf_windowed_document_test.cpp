/*
 * Tests of the windowed RTF document, run on small RTF texts written out in the test and on long
 * generated files. A test writes its bytes to a temporary folder, opens them under the fixture's
 * policy and hand-driven clock, and compares rendered HTML, search hits or index state with exact
 * values. The policy has to be set before the file is opened, since the size threshold in it
 * decides between an index in memory and one in the cache folder. Tests of the partial index
 * depend on call order: scans, lookups and clock steps each change what the next call sees. The
 * two helper tests at the end call static functions and need no file.
 */
#include "viewer/rtf/rtf_windowed_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/cancel.h"
#include "base/utf_append.h"
#include "testing/manual_clock.h"
#include "testing/rtf/rtf_test_writer.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_symbol_fonts.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;
using testing::RtfTestWriter;

// The outer group is left open on purpose: OpenBody appends the body and the closing brace. The
// empty first colour entry is index 0, so \cf1 is red and \cf2 is blue. Font 1 has the Hebrew
// charset 177, which is what turns \'e0 into an alef. Only styles 1 and 2 carry an outline level.
constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1255\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset177 David;}}"
    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
    "{\\stylesheet{\\s0 Normal;}{\\s1\\outlinelevel0 heading 1;}{\\s2\\outlinelevel1 heading 2;}{\\s5 Quote;}}\n";

// Shared set-up for the tests that need a file. Documents are locals of the test bodies, so they
// are gone before the folder and the policy here are destroyed.
class RtfWindowedDocumentTest : public ::testing::Test {
 protected:
  // The default cache limits are a static setting, switched off here so that they do not act on
  // the test's own cache folder. IndexOnDemand is what lets a long file open with a partial index.
  RtfWindowedDocumentTest() {
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    policy_.IndexFolder = (dir_ / "cache").string();
    policy_.IndexOnDemand = true;
  }
  // Puts the static limits back to their default values, or tests that run later in the same
  // process would inherit the disabled ones.
  ~RtfWindowedDocumentTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // Binary mode keeps line ends as given, so byte offsets and file size match the string. The
  // stream is a temporary that closes at the end of its statement, so the file is complete before
  // the path is returned.
  std::string Write(const std::string& name, std::string_view bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Reads policy_ at the time of the call, so a test changes the threshold before it. With the
  // manual clock, a refresh can become due only when the test advances the time.
  std::unique_ptr<RtfWindowedDocument> Open(const std::string& path) {
    return RtfWindowedDocument::Open(path, &policy_, nullptr, {}, clock_);
  }
  // Writes to the same name each time: a second call in one test replaces the file under a
  // document that is still open, which then counts as changed. Let the first document go before
  // calling again.
  std::unique_ptr<RtfWindowedDocument> OpenBody(std::string_view body) {
    return Open(Write("doc.rtf", std::string(kHeader) + std::string(body) + "}"));
  }
  // Every block's HTML, in order.
  std::vector<std::string> Blocks(std::string_view body) {
    // The window is clipped to the document, so 1,000 serves as "all" for the short bodies used
    // here; a body with more blocks would be cut off.
    auto doc = OpenBody(body);
    std::vector<std::string> out;
    for (const auto& b : doc->RenderBlocks(0, 1000)) out.push_back(b.Html);
    return out;
  }
  // Counts only finished index files by their extension. A missing folder counts as zero, because
  // directory_iterator would throw on it.
  std::size_t CacheFiles() const {
    if (!fs::exists(dir_ / "cache")) return 0;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "cache")) n += entry.path().extension() == ".wordindex";
    return n;
  }
  // A document of `paragraphs` paragraphs, a heading every 500, a table row every 7, a footnote every 50 and a
  // bookmark every 100.
  static std::string Generated(int paragraphs) {
    RtfTestWriter w;
    w.Header({{0, "Arial", 0}, {1, "David", 177}}, {{255, 0, 0}});
    w.StyleSheet(2);
    w.SimpleList(3);
    // The branches are tried in order, so an earlier one takes a number away from the later ones.
    // 700 divides by 7 and becomes a table row, 1100 divides by 11 and becomes a list item, so
    // neither b700 nor b1100 exists. 1200 leaves 200, 3 and 1 for the divisors 500, 7 and 11, so
    // b1200 does exist. Check a number this way before a test looks for its bookmark or footnote.
    for (int i = 0; i < paragraphs; ++i) {
      if (i % 500 == 0) {
        w.Heading(1, "Part " + std::to_string(i / 500));
      } else if (i % 7 == 0) {
        w.TableRow({"cell " + std::to_string(i), "x"});
      } else if (i % 11 == 0) {
        w.ListParagraph(std::to_string(i) + ".", "item");
      } else {
        w.Raw("\\pard\\plain ");
        if (i % 100 == 0) w.Bookmark("b" + std::to_string(i), "here");
        w.Text("paragraph " + std::to_string(i) + " with some words to make it longer ");
        if (i % 50 == 0) w.Footnote("note " + std::to_string(i));
        w.HebrewHex(u"\u05E9\u05DC\u05D5\u05DD").Raw("\\par\n");
      }
    }
    return w.Finish();
  }

  testing::TempDir dir_;
  WordIndexPolicy policy_;
  // Shared ownership, because the document keeps the clock too; the test moves it through this
  // pointer while the document is open.
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
};

// With no blocks at all the index is still complete and the search reports the end at once, so a
// caller that loops until either is true does stop.
TEST_F(RtfWindowedDocumentTest, EmptyDocument) {
  auto doc = OpenBody("");
  EXPECT_EQ(doc->BlockCount(), 0);
  EXPECT_TRUE(doc->IsIndexComplete());
  EXPECT_TRUE(doc->RenderBlocks(0, 10).empty());
  const auto batch = doc->Search("x", {}, 0, 10);
  EXPECT_TRUE(batch.HitBlocks.empty());
  EXPECT_TRUE(batch.ReachedEnd);
}

TEST_F(RtfWindowedDocumentTest, WindowsAndPictureIds) {
  auto doc = OpenBody(
      "\\pard a\\par\\pard b\\par\\pard c {\\*\\shppict{\\pict\\pngblip\\picwgoal200\\pichgoal200 89504e47}}\\par"
      "\\pard d\\par\\pard e\\par\\pard f\\par");
  ASSERT_EQ(doc->BlockCount(), 6);
  // The range is clipped, not shifted: -5 with a count of 10 covers -5 to 4, which leaves blocks 0
  // to 4. Moving the start to 0 and keeping the count would give all six.
  const auto window = doc->RenderBlocks(-5, 10);
  ASSERT_EQ(window.size(), 5u);
  EXPECT_EQ(window.front().BlockIndex, 0);
  EXPECT_EQ(window.back().BlockIndex, 4);
  EXPECT_TRUE(doc->RenderBlocks(2, 0).empty());
  EXPECT_TRUE(doc->RenderBlocks(2, -3).empty());
  // A budget of 0 still searches one block. From block 3 that is the one with "d"; from block 2 it
  // is "c", and the hit one block further on is not reached.
  EXPECT_EQ(doc->Search("d", {}, 3, 0).HitBlocks, std::vector<std::int32_t>{3});
  EXPECT_EQ(doc->Search("d", {}, 2, 0).HitBlocks, std::vector<std::int32_t>{});

  // A picture id is the block number, a colon and the picture's number within that block, both
  // from zero. The bytes are the hex digits of the \pict group.
  const auto picture = doc->ReadPicture("2:0");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->ContentType, "image/png");
  EXPECT_EQ(picture->Bytes, (std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47}));
  // Ids that must give no picture and must not throw: a part missing, one too many or not a
  // number, a block or picture past the end, a negative block, and a block number that does not
  // fit 32 bits.
  for (const char* id : {"2", "2:0:0", "2:x", ":0", "2:", "9:0", "2:1", "-1:0", "99999999999:0"})
    EXPECT_FALSE(doc->ReadPicture(id)) << id;
}

TEST_F(RtfWindowedDocumentTest, SmallDocumentOnDemandIsCompleteAndCached) {
  // Any generated file is larger than 16 bytes, so this threshold forces the index file. Its 40
  // paragraphs are fewer than the 100 blocks read at open, so the pass ends inside Open and the
  // index is saved there.
  policy_.InMemoryThresholdBytes = 16;
  const std::string path = Write("small.rtf", Generated(40));
  auto doc = Open(path);
  EXPECT_TRUE(doc->IsIndexComplete());
  EXPECT_EQ(doc->Decision().Mode, WordIndexMode::Sidecar);
  EXPECT_EQ(CacheFiles(), 1u);
  EXPECT_FALSE(doc->FindBookmark("missing"));
}

TEST_F(RtfWindowedDocumentTest, LargeDocumentOpensOnDemandAndCachesItsIndex) {
  policy_.InMemoryThresholdBytes = 16;
  const std::string text = Generated(12000);
  const std::string path = Write("large.rtf", text);
  auto doc = Open(path);
  EXPECT_FALSE(doc->IsIndexComplete());
  // At least kBlocksAtOpen blocks are known, and nothing is cached yet: a partial index is not
  // written, so the cache folder stays without an index file until the pass has ended.
  EXPECT_GE(doc->KnownBlockCount(), 100);
  EXPECT_EQ(CacheFiles(), 0u);
  // Windows read the partial index; a bookmark far ahead scans on until it is found.
  EXPECT_EQ(doc->RenderBlocks(0, 50).size(), 50u);
  // Paragraph 1200 lies past the blocks read at open and far from the end, so the lookup has to
  // scan on, yet stops with the index still partial.
  const std::optional<std::int32_t> bookmark = doc->FindBookmark("b1200");
  ASSERT_TRUE(bookmark);
  EXPECT_FALSE(doc->IsIndexComplete());
  // A name can be denied only once the whole file has been read, so this failed lookup finishes
  // the pass. The next two checks rely on that: the index is complete and its file has been saved.
  EXPECT_FALSE(doc->FindBookmark("missing"));
  EXPECT_TRUE(doc->IsIndexComplete());
  while (!doc->IsIndexComplete()) doc->ScanAhead(5000);
  EXPECT_EQ(CacheFiles(), 1u);
  const std::int32_t blocks = doc->BlockCount();
  const auto headings = doc->Headings();
  // Paragraphs 0, 500 and so on up to 11500 are headings: 12000 / 500 = 24.
  EXPECT_EQ(headings.size(), 24u);
  // The first number counts footnotes. The generated text has no endnotes, so it equals the number
  // of references.
  EXPECT_EQ(doc->NoteCounts().first, static_cast<std::int32_t>(doc->NoteReferences().size()));

  // One straight pass, and the same blocks in random order, give the same HTML; every span finds its count.
  std::vector<std::string> straight;
  for (const auto& b : doc->RenderBlocks(0, blocks)) straight.push_back(b.Html);
  ASSERT_EQ(straight.size(), static_cast<std::size_t>(blocks));
  std::vector<std::int32_t> order(static_cast<std::size_t>(blocks));
  for (std::int32_t i = 0; i < blocks; ++i) order[static_cast<std::size_t>(i)] = i;
  // The fixed seed gives the same order on every run with one standard library, so a failing block
  // can be found again. Cutting the shuffled list to 400 leaves a sample without repeats.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  order.resize(400);
  for (const std::int32_t b : order) {
    // A single block is parsed from its own anchor, without the state that a straight pass would
    // have carried over from the blocks before it. Equal HTML shows that the anchors restore that
    // state, such as list numbers and note numbers.
    const auto one = doc->RenderBlocks(b, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Html, straight[static_cast<std::size_t>(b)]) << b;
  }

  // The cached index is loaded; a touched file is indexed again; a deleted one is a changed source.
  auto reopened = Open(path);
  EXPECT_TRUE(reopened->IsIndexComplete());
  EXPECT_EQ(reopened->BlockCount(), blocks);
  EXPECT_EQ(reopened->FindBookmark("b1200"), bookmark);
  // Only the time changes, not a byte of the text, and that is enough to reject the cached index.
  // Whole seconds are used because some file systems store times coarsely.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  auto touched = Open(path);
  EXPECT_FALSE(touched->IsIndexComplete());
  fs::remove(path);
  EXPECT_THROW(touched->RenderBlocks(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(touched->ScanAhead(10), WordDocumentSourceChangedException);
}

TEST_F(RtfWindowedDocumentTest, PartialIndexRefreshesByTheClockOrWhenAWindowNeedsIt) {
  policy_.InMemoryThresholdBytes = 16;
  auto doc = Open(Write("r.rtf", Generated(3000)));
  ASSERT_FALSE(doc->IsIndexComplete());
  // Index() gives the installed snapshot, while KnownBlockCount() counts what the builder has
  // read. The two differ between a scan and the next refresh, which is what this test follows.
  const std::int32_t at_open = doc->Index()->BlockCount();
  doc->ScanAhead(1);
  const std::int32_t known = doc->KnownBlockCount();
  EXPECT_EQ(known, at_open + 1);
  EXPECT_EQ(doc->Index()->BlockCount(), at_open);  // neither doubled nor half a second old
  // The refresh interval is 500 ms, so 501 is just past it. The index had grown by a single block,
  // so it is the time and not the growth that makes the refresh due.
  clock_->Advance(std::chrono::milliseconds(501));
  EXPECT_EQ(doc->Index()->BlockCount(), known);
  // The installed index now covers blocks 0 to known - 1, and this scan adds block number known.
  // The window below asks for exactly that block with the clock standing still, so waiting for the
  // interval would return an empty window.
  doc->ScanAhead(1);
  const auto window = doc->RenderBlocks(known, 1);  // past the installed index: installed at once
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0].BlockIndex, known);
}

TEST_F(RtfWindowedDocumentTest, ProgressInBytes) {
  const std::string path = Write("p.rtf", Generated(12000));
  std::vector<WordDocumentIndexProgress> reports;
  auto doc = RtfWindowedDocument::Open(
      path, &policy_, [&](const WordDocumentIndexProgress& p) { reports.push_back(p); }, {}, clock_);
  ASSERT_GE(reports.size(), 3u);
  // The first report comes after one block and the next 4,096 blocks later, at 1 + 4096 = 4097.
  // The closing report makes at least three.
  EXPECT_EQ(reports.front().KnownBlocks, 1);
  EXPECT_EQ(reports[1].KnownBlocks, 4097);
  // Processed and Total are bytes of the file while KnownBlocks counts blocks. The last report
  // must reach the full size, or a progress bar fed by it would stop short.
  EXPECT_EQ(reports.back().Processed, static_cast<std::int64_t>(fs::file_size(path)));
  EXPECT_EQ(reports.back().Total, reports.back().Processed);
  EXPECT_EQ(reports.back().KnownBlocks, doc->BlockCount());
}

TEST_F(RtfWindowedDocumentTest, StyleReferenceToAHeadingLevel) {
  // No style sheet: "heading 2" names no style, so the headings of level 2 answer.
  auto doc = Open(Write("h.rtf",
                        "{\\rtf1\\pard\\outlinelevel1 First two\\par\\pard body\\par"
                        "\\pard\\outlinelevel1 Second two\\par\\pard body\\par}"));
  // The blocks are heading, body, heading, body. \outlinelevel counts from 0, so level 1 in the
  // file is "heading 2". Searching back from block 3 takes the nearest heading, block 2, not the
  // first one.
  EXPECT_EQ(doc->StyledParagraph("HEADING 2", 3, false), (WordStyledParagraph{"Second two", 2}));
  // The name is matched without regard to case or surrounding spaces.
  EXPECT_EQ(doc->StyledParagraph(" Heading 2 ", 1, false), (WordStyledParagraph{"First two", 0}));
  // Block 0 is itself a heading of this level, yet the forward search gives block 2: it starts
  // after the block it is asked from.
  EXPECT_EQ(doc->StyledParagraph("heading 2", 0, true), (WordStyledParagraph{"Second two", 2}));
  // A level that no paragraph has, and a name whose level is not a number, both give no result and
  // no error.
  EXPECT_FALSE(doc->StyledParagraph("heading 3", 3, false));
  EXPECT_FALSE(doc->StyledParagraph("heading x", 3, false));
}

TEST_F(RtfWindowedDocumentTest, CancelledOpenThrows) {
  policy_.InMemoryThresholdBytes = 16;
  std::stop_source stop;
  // The token is stopped before Open begins, so the call must throw and return no document, not
  // even a partially indexed one.
  stop.request_stop();
  const std::string path = Write("c.rtf", Generated(200));
  EXPECT_THROW(RtfWindowedDocument::Open(path, &policy_, nullptr, stop.get_token(), clock_), base::OperationCancelled);
}

TEST_F(RtfWindowedDocumentTest, ChangedSourceThrows) {
  const std::string path = Write("t.rtf", std::string(kHeader) + "\\pard a\\par}");
  auto doc = Open(path);
  // The index is already complete here, but windows and searches still read the file through
  // stored positions. In a changed file those positions could point into the middle of other text,
  // so each operation compares the source first.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_THROW(doc->RenderBlocks(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(doc->Search("a", {}, 0, 1), WordDocumentSourceChangedException);
}

TEST_F(RtfWindowedDocumentTest, RunsParagraphsAndLists) {
  const auto blocks = Blocks(
      "\\pard\\plain {\\b bold}{\\i it}{\\uldb dbl}{\\ulwave w}{\\ulth t}{\\cf1 red}{\\highlight7 hl}\\par"
      "\\pard\\plain\\s1 Heading one\\par"
      "\\pard\\plain\\outlinelevel2 three\\par"
      "\\pard\\plain\\outlinelevel6 seven\\par"
      "\\pard\\plain\\s1\\outlinelevel9 body\\par"
      "\\pard\\plain\\rtlpar\\ql{\\rtlch\\f1 \\'e0}\\par"
      "\\pard\\plain{\\rtlch\\f1 \\'e0}\\par"
      "\\pard\\plain\\li100\\ri200\\lin300 x\\par");
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(blocks[0],
            "<p dir=\"ltr\"><span style=\"font-weight:bold;\">bold</span><span style=\"font-style:italic;\">it</span>"
            "<span style=\"text-decoration:underline;text-decoration-style:double;\">dbl</span>"
            "<span style=\"text-decoration:underline;text-decoration-style:wavy;\">w</span>"
            "<span style=\"text-decoration:underline;text-decoration-thickness:0.15em;\">t</span>"
            "<span style=\"color:light-dark(#FF0000,#ff200d);\">red</span>"
            "<span style=\"background-color:light-dark(#ffff00,#2f2500);\">hl</span></p>")
      << blocks[0];
  // The heading level is the outline level plus one, from the style or from the paragraph itself:
  // \s1 brings 0 and gives h1, \outlinelevel2 gives h3. Level 6 would need an h7, which HTML does
  // not have, so it stays a paragraph.
  EXPECT_EQ(blocks[1], "<h1 dir=\"ltr\">Heading one</h1>");
  EXPECT_EQ(blocks[2], "<h3 dir=\"ltr\">three</h3>");
  EXPECT_EQ(blocks[3], "<p dir=\"ltr\">seven</p>");
  // The paragraph's own \outlinelevel9, which means body text, overrides the level 0 that it gets
  // from style 1.
  EXPECT_EQ(blocks[4], "<p dir=\"ltr\">body</p>");
  EXPECT_NE(blocks[5].find("dir=\"rtl\""), std::string::npos);
  // In a right-to-left paragraph \ql has to be written out, since the browser would otherwise
  // align to the right. The run needs no direction of its own there; in the left-to-right
  // paragraph that follows it does.
  EXPECT_NE(blocks[5].find("text-align:left"), std::string::npos) << blocks[5];
  EXPECT_EQ(blocks[5].find("direction:rtl"), std::string::npos) << blocks[5];
  EXPECT_NE(blocks[6].find("unicode-bidi:embed;direction:rtl;"), std::string::npos) << blocks[6];
  // \lin300 wins over \li100: 300 twips / 20 = 15 points, where \li would give 5.
  EXPECT_NE(blocks[7].find("15pt"), std::string::npos) << blocks[7];
}

TEST_F(RtfWindowedDocumentTest, AssociatedBoldAppliesToHebrewOnly) {
  // \b0 switches off the ordinary bold and \ab switches on the associated one, so any bold in the
  // output can come only from \ab.
  const auto blocks = Blocks("\\pard\\plain{\\rtlch\\b0\\ab\\f1 \\'e0\\'e1 abc}\\par");
  ASSERT_EQ(blocks.size(), 1u);
  // One run in one state: the Hebrew letters make it complex, so the associated bold shows; a Latin-only run does
  // not take it.
  EXPECT_NE(blocks[0].find("font-weight:bold"), std::string::npos) << blocks[0];
  const auto latin = Blocks("\\pard\\plain{\\rtlch\\b0\\ab\\f1 abc}\\par");
  EXPECT_EQ(latin[0].find("font-weight:bold"), std::string::npos) << latin[0];
}

TEST_F(RtfWindowedDocumentTest, ListLabels) {
  const std::string lists =
      "{\\*\\listtable"
      "{\\list\\listid1{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}"
      "{\\list\\listid2{\\listlevel\\levelnfc1\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}"
      "{\\list\\listid3{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}"
      "{\\list\\listid4{\\listlevel\\levelnfc45\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}"
      "{\\list\\listid5{\\listlevel\\levelnfc47\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}}"
      "{\\list\\listid6{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'01\\uc1\\u-3913 ?;}{\\levelnumbers;}}}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}{\\listoverride\\listid2\\ls2}{\\listoverride\\listid3\\ls3}"
      "{\\listoverride\\listid4\\ls4}{\\listoverride\\listid5\\ls5}{\\listoverride\\listid6\\ls6}}\n";
  std::string body = lists;
  // Paragraphs name a list by its \ls override, not by its \listid. Two paragraphs for each list
  // show both the first label and the step to the next, and that each list counts for itself.
  for (int ls = 1; ls <= 6; ++ls)
    for (int i = 0; i < 2; ++i) body += "\\pard\\plain\\ls" + std::to_string(ls) + "\\ilvl0 x\\par";
  body += "\\pard\\plain\\ls1\\ilvl0 {\\listtext 9.\\tab}own\\par";
  body += "\\pard\\plain\\ls1\\ilvl0 {\\listtext 9.}gapless\\par";
  const auto blocks = Blocks(body);
  ASSERT_EQ(blocks.size(), 14u);
  const char* labels[] = {"1.", "2.", "I.", "II.", "a.", "b.", "\u05D0.", "\u05D1.", "\u05D0.", "\u05D1.", "\u2022", "\u2022"};
  for (int i = 0; i < 12; ++i)
    EXPECT_NE(blocks[static_cast<std::size_t>(i)].find(std::string(">") + labels[i] + "<"), std::string::npos)
        << i << ": " << blocks[static_cast<std::size_t>(i)];
  // The label stored in \listtext wins: as the third item of list 1 the computed label would be
  // "3.". The tab stored after it makes the label a box with a minimum width; without the tab, in
  // the next block, the text follows directly.
  EXPECT_NE(blocks[12].find("9."), std::string::npos) << blocks[12];
  EXPECT_NE(blocks[12].find("min-width"), std::string::npos) << blocks[12];
  EXPECT_EQ(blocks[13].find("min-width"), std::string::npos) << blocks[13];
}

// As Word writes them: bullets of a Symbol list level (\u-3913, and the paragraph's own list text in the Symbol
// font), a list text that does not decode in its Japanese font where its level says an en dash, and a font name in
// Shift-JIS.
TEST_F(RtfWindowedDocumentTest, SymbolFontsShowTheirCharactersAndFontNamesDecodeInTheirPage) {
  const std::string document =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
      "{\\f3\\fbidi\\froman\\fcharset2\\fprq2 Symbol;}{\\f5\\fnil\\fcharset128 \\'82\\'6c\\'82\\'72 \\'96\\'be\\'92\\'a9;}}"
      "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc23\\levelnfcn23\\leveljc0\\levelfollow0\\levelstartat1"
      "{\\leveltext\\leveltemplateid2\\'01\\u-3913 ?;}{\\levelnumbers;}\\f3\\fbias0 \\fi-360\\li720}\\listid10}"
      "{\\list\\listtemplateid3{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext\\'01\\u8211 ?;}{\\levelnumbers;}\\f5"
      "\\fi-360\\li720}\\listid11}}"
      "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
      "{\\listoverride\\listid11\\listoverridecount0\\ls2}}\n"
      "\\pard{\\listtext\\pard\\plain\\f3 \\'b7\\tab}\\ls1\\ilvl0 first\\par"
      "\\pard\\ls1\\ilvl0 second\\par"
      "\\pard{\\listtext\\pard\\plain\\f5 \\'96\\tab}\\ls2\\ilvl0 dash\\par"
      "\\pard\\plain\\f5 \\'82\\'a0\\par"
      "\\pard\\plain x{\\f3 \\'d7}y\\par}";
  auto doc = Open(Write("symbols.rtf", document));
  std::vector<std::string> blocks;
  for (const auto& b : doc->RenderBlocks(0, 10)) blocks.push_back(b.Html);
  ASSERT_EQ(blocks.size(), 5u);
  // Block 0 takes its bullet from the paragraph's own list text and block 1 from the list level.
  // Both must end as U+2022 without naming the Symbol font, because that font would draw another
  // glyph for a Unicode character.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(blocks[i].find("\u2022"), std::string::npos) << blocks[i];
    EXPECT_EQ(blocks[i].find("\uF0B7"), std::string::npos) << blocks[i];
    EXPECT_EQ(blocks[i].find("Symbol"), std::string::npos) << blocks[i];
  }
  EXPECT_NE(blocks[2].find("\u2013"), std::string::npos) << blocks[2];
  EXPECT_EQ(blocks[2].find("\uFFFD"), std::string::npos) << blocks[2];
  EXPECT_NE(blocks[3].find("font-family:&#39;\uFF2D\uFF33 \u660E\u671D&#39;"), std::string::npos) << blocks[3];
  EXPECT_NE(blocks[3].find("\u3042"), std::string::npos) << blocks[3];
  // A byte in a Symbol font is looked up at 0xF000 plus its value, so \'d7 becomes 0xF0D7. The
  // expected character comes from the same table that the mapping uses.
  const std::optional<char32_t> shown = WordSymbolFonts::ToUnicode("Symbol", 0xF0D7);
  ASSERT_TRUE(shown);
  std::string character;
  base::AppendCodePoint(character, *shown);
  EXPECT_NE(blocks[4].find("x" + character), std::string::npos) << blocks[4];
  // Search works on the characters shown and across runs, so the mapped symbol matches between its
  // two neighbours.
  EXPECT_EQ(doc->Search("x" + character + "y", {}, 0, 10).HitBlocks, std::vector<std::int32_t>{4});
}

TEST_F(RtfWindowedDocumentTest, Tables) {
  const auto blocks = Blocks(
      "\\trowd\\trleft500\\cellx2000\\cellx5000\\pard\\intbl a\\cell b\\cell\\row"
      "\\trowd\\cellx3000\\pard\\intbl outer\\par\\pard\\intbl\\itap2 n1\\nestcell n2\\nestcell"
      "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\cell\\row"
      "\\trowd\\cellx2000\\pard\\intbl x\\sect\\cell\\row"
      "\\pard\\plain after\\sect\\par");
  ASSERT_EQ(blocks.size(), 5u);  // \\sect\\par: two paragraph ends
  // \cellx gives right edges in twips, measured from the same origin as \trleft: (2000 - 500) / 20
  // = 75 points, (5000 - 2000) / 20 = 150, in all 225, with 500 / 20 = 25 as the margin.
  EXPECT_EQ(blocks[0],
            "<table class=\"table-row\" style=\"table-layout:fixed;width:225pt;margin-left:25pt;margin-right:auto;\">"
            "<tr><td style=\"width:75pt;\"><p dir=\"ltr\">a</p></td><td style=\"width:150pt;"
            "\"><p dir=\"ltr\">b</p></td></tr></table>");
  // Cells at \itap2 form a table inside the outer cell. The \nonesttables group is meant for
  // readers without nested tables; its \par must not add an empty paragraph here.
  EXPECT_NE(blocks[1].find("<p dir=\"ltr\">outer</p><table><tr><td><p dir=\"ltr\">n1</p></td><td><p dir=\"ltr\">n2</p></td></tr></table></td>"),
            std::string::npos)
      << blocks[1];
  // A \sect inside a cell gives no section break, while the one after body text adds a rule to the
  // paragraph it ends.
  EXPECT_EQ(blocks[2].find("section-break"), std::string::npos);
  EXPECT_EQ(blocks[3], "<p dir=\"ltr\">after</p><hr class=\"section-break\">");
}

// A right-to-left row is placed from the right margin: aligned left (the default), its \trleft is measured from
// there; aligned right it ends at the right margin; centred it is centred.
TEST_F(RtfWindowedDocumentTest, RightToLeftRowsArePlacedFromTheRightMargin) {
  const auto blocks = Blocks(
      "\\trowd\\rtlrow\\trleft360\\cellx2000\\pard\\intbl\\rtlpar a\\cell\\row"
      "\\trowd\\trql\\trleft-108\\rtlrow\\cellx2000\\pard\\intbl\\rtlpar b\\cell\\row"
      "\\trowd\\rtlrow\\trqr\\cellx2000\\pard\\intbl\\rtlpar c\\cell\\row"
      "\\trowd\\rtlrow\\trqc\\cellx2000\\pard\\intbl\\rtlpar d\\cell\\row");
  ASSERT_EQ(blocks.size(), 4u);
  // Row one is (2000 - 360) / 20 = 82 points wide with a right margin of 360 / 20 = 18. In row two
  // the negative \trleft widens the row: (2000 + 108) / 20 = 105.4, with a margin of -5.4.
  const char* placements[] = {"width:82pt;margin-left:auto;margin-right:18pt;",
                              "width:105.4pt;margin-left:auto;margin-right:-5.4pt;",
                              "width:100pt;margin-left:auto;margin-right:0;",
                              "width:100pt;margin-left:auto;margin-right:auto;"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i].substr(0, blocks[i].find("\"><tr>")),
              std::string("<table class=\"table-row\" dir=\"rtl\" style=\"table-layout:fixed;") + placements[i])
        << i;
  }
}

// The summary reads as most of the first paragraphs with text do; \rtldoc decides only without one.
TEST_F(RtfWindowedDocumentTest, DirectionFollowsTheFirstParagraphsWithText) {
  // The first case has two right-to-left paragraphs against one. In the second, the right-to-left
  // ones are empty and do not count. The third is a tie, one against one, and reads right to left.
  // The fourth shows that text outranks \rtldoc.
  const struct {
    const char* body;
    bool expected;
  } cases[] = {
      {"\\pard\\rtlpar \\u1488?\\par\\pard\\rtlpar \\u1489?\\par\\pard x\\par", true},
      {"\\pard\\rtlpar\\par\\pard\\rtlpar\\par\\pard x\\par", false},
      {"\\pard x\\par\\pard\\rtlpar \\u1488?\\par", true},
      {"\\rtldoc\\pard x\\par", false},
      {"\\rtldoc\\pard\\par", true},
      {"\\pard\\par", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenBody(c.body)->IsRightToLeft(), c.expected) << c.body;
}

TEST_F(RtfWindowedDocumentTest, BordersAndShading) {
  const auto blocks = Blocks(
      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      // A row that gives cell borders: what it leaves out or sets to nil is none; the gap half is the padding.
      "\\trowd\\trgaph108\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clbrdrb\\brdrdb\\cellx1440"
      "\\clbrdrt\\brdrnil\\cellx2880\\pard\\intbl a\\cell b\\cell\\row"
      // Paragraph borders with their spacing, a box, and shading.
      "\\pard\\brdrb\\brdrs\\brdrw15\\brsp40\\brdrcf2 under\\par"
      "\\pard\\box\\brdrdot\\brdrw20 boxed\\par"
      "\\pard\\cbpat2 blue\\par"
      "\\pard\\shading2500\\cfpat1 quarter red\\par"
      "\\pard\\brdrt\\brdrs\\pard plain again\\par");
  ASSERT_EQ(blocks.size(), 6u);
  // \trgaph108 / 20 = 5.4 points of padding on both sides, and \brdrw10 / 20 = 0.5 points of line.
  // The bottom border names neither width nor colour and gets 0.5 points and black.
  EXPECT_EQ(blocks[0],
            "<table class=\"table-row\" style=\"table-layout:fixed;width:144pt;margin-left:0;margin-right:auto;\"><tr>"
            "<td style=\"width:72pt;border-top:0.5pt solid #FF0000;border-left:none;border-bottom:0.5pt double #000000;"
            "border-right:none;padding-left:5.4pt;padding-right:5.4pt;\"><p dir=\"ltr\">a</p></td>"
            "<td style=\"width:72pt;border-top:none;border-left:none;border-bottom:none;border-right:none;"
            "padding-left:5.4pt;padding-right:5.4pt;\"><p dir=\"ltr\">b</p></td></tr></table>");
  // \brsp40 / 20 = 2 points, the last value of the padding, because the border is at the bottom.
  EXPECT_EQ(blocks[1],
            "<p dir=\"ltr\" style=\"border-bottom:0.75pt solid #0000FF;padding:1pt 4pt 2pt;\">under</p>");
  EXPECT_EQ(blocks[2],
            "<p dir=\"ltr\" style=\"border-top:1pt dotted #000000;border-bottom:1pt dotted #000000;"
            "border-inline-start:1pt dotted #000000;border-inline-end:1pt dotted #000000;padding:0pt 0pt 0pt;\">boxed</p>");
  EXPECT_NE(blocks[3].find("background-color:light-dark(#0000FF,"), std::string::npos) << blocks[3];
  // A quarter of red over white: red stays 255, the others keep three quarters of 255, which is
  // 191 or BF.
  EXPECT_NE(blocks[4].find("background-color:light-dark(#FFBFBF,"), std::string::npos) << blocks[4];
  // The second \pard clears the top border set just before it.
  EXPECT_EQ(blocks[5], "<p dir=\"ltr\">plain again</p>");
}

TEST_F(RtfWindowedDocumentTest, NotesAndTheirWindows) {
  auto doc = OpenBody(
      "{\\footnote \\pard x}\\pard one{\\super\\chftn}{\\footnote\\pard\\plain {\\super\\chftn} first}\\par"
      "\\pard two{\\super\\chftn}{\\footnote\\ftnalt\\pard\\plain {\\super\\chftn} end}\\par"
      "\\pard three{\\footnote\\pard\\plain\\trowd\\cellx100\\intbl c1\\cell c2\\cell\\row}\\par");
  ASSERT_EQ(doc->BlockCount(), 3u);
  const auto blocks = doc->RenderBlocks(0, 3);
  EXPECT_NE(blocks[0].Html.find("<sup class=\"note-reference\" data-note-kind=\"footnote\" data-note-number=\"1\">1</sup>"),
            std::string::npos)
      << blocks[0].Html;
  // The first note stands before any text of block 0 and has no \chftn, so it is labelled with an
  // asterisk and takes no number. The note after it is therefore 1.
  ASSERT_EQ(blocks[0].Notes.size(), 2u);
  EXPECT_EQ(blocks[0].Notes[0].Label, "*");
  EXPECT_EQ(blocks[0].Notes[1].Html, "<p dir=\"ltr\"><span class=\"note-mark\">1</span> first</p>");
  ASSERT_EQ(blocks[1].Notes.size(), 1u);
  EXPECT_EQ(blocks[1].Notes[0].Kind, WordDocumentNoteKind::Endnote);
  // A table row inside a note must not open a table in the note's HTML.
  EXPECT_EQ(blocks[2].Notes.at(0).Html.find("<table"), std::string::npos) << blocks[2].Notes[0].Html;
  // Three footnotes, the unnumbered one included, and one endnote, which \ftnalt marks.
  EXPECT_EQ(doc->NoteCounts(), std::make_pair(3, 1));
  // Notes of both kinds share one numbering in document order: from index 1 come the footnote
  // "first" and then the endnote.
  const auto notes = doc->RenderNotes(1, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].Kind, WordDocumentNoteKind::Endnote);
}

TEST_F(RtfWindowedDocumentTest, HyperlinksAcrossParagraphsAndBlocks) {
  const auto blocks = Blocks(
      "\\pard {\\field{\\*\\fldinst HYPERLINK \"http://example.com/\"}{\\fldrslt one\\par two}} after\\par");
  // The \par inside the field result ends block 0 while the link is still open. Each block has to
  // be valid HTML by itself, so the link is closed there and opened again in block 1, where it
  // ends before " after".
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "<p dir=\"ltr\"><a class=\"link\" href=\"http://example.com/\" rel=\"noopener noreferrer\" "
                       "target=\"_blank\">one</a></p>");
  EXPECT_EQ(blocks[1], "<p dir=\"ltr\"><a class=\"link\" href=\"http://example.com/\" rel=\"noopener noreferrer\" "
                       "target=\"_blank\">two</a> after</p>");
}

TEST_F(RtfWindowedDocumentTest, FieldsReadTheDocument) {
  std::string body =
      "\\pard\\plain\\s1 First heading\\par"
      "\\pard\\plain\\s2 Second level\\par"
      "\\pard\\plain\\s5 Quoted words\\par"
      "\\pard {\\*\\bkmkstart span}start";
  for (int i = 0; i < 20; ++i) body += "\\par\\pard mid" + std::to_string(i);
  body += " end{\\*\\bkmkend span} tail\\par";
  // Fields without a stored result are computed.
  body += "\\pard {\\field{\\*\\fldinst REF span}{\\fldrslt old}}\\par";
  body += "\\pard {\\field{\\*\\fldinst STYLEREF \"Heading 2\"}}\\par";
  body += "\\pard {\\field{\\*\\fldinst STYLEREF Quote}}\\par";
  body += "\\pard {\\field{\\*\\fldinst SEQ fig}}\\par";
  body += "\\pard {\\field{\\*\\fldinst SEQ fig}}\\par";
  body += "\\pard {\\field{\\*\\fldinst REF span}}\\par";
  auto doc = OpenBody(body);
  const std::int32_t n = doc->BlockCount();
  // Three styled paragraphs, then "start" and twenty "mid" paragraphs as blocks 3 to 23, then six
  // fields as blocks 24 to 29.
  ASSERT_EQ(n, 3 + 21 + 6);
  const std::string expected = "start mid0 mid1 mid2 mid3 mid4 mid5 mid6 mid7 mid8 mid9 mid10 mid11 mid12 mid13 mid14 "
                               "mid15 mid16 mid17 mid18 mid19 end";
  // The bookmark begins in block 3 and ends inside block 23. Paragraph ends become single spaces,
  // and " tail" after the end mark is left out.
  EXPECT_EQ(doc->BookmarkText("span"), expected);
  const auto blocks = doc->RenderBlocks(0, n);
  // A stored result wins: this REF shows "old", while the same field without a result, in block
  // 29, shows the bookmark's text.
  EXPECT_EQ(blocks[24].Html, "<p dir=\"ltr\">old</p>");
  EXPECT_EQ(blocks[25].Html, "<p dir=\"ltr\">Second level</p>");
  EXPECT_EQ(blocks[26].Html, "<p dir=\"ltr\">Quoted words</p>");
  EXPECT_EQ(blocks[27].Html, "<p dir=\"ltr\">1</p>");
  EXPECT_EQ(blocks[28].Html, "<p dir=\"ltr\">2</p>");
  // Rendered alone, a block continues the counters of the blocks before it.
  EXPECT_EQ(doc->RenderBlocks(28, 1)[0].Html, "<p dir=\"ltr\">2</p>");
  EXPECT_EQ(blocks[29].Html, "<p dir=\"ltr\">" + expected + "</p>");
  // Style names match without regard to case, and the search runs back from block 28 to block 1.
  EXPECT_EQ(doc->StyledParagraph("heading 2", 28, false)->Block, 1);
  EXPECT_FALSE(doc->StyledParagraph("nothing", 28, false));
}

TEST_F(RtfWindowedDocumentTest, TextBoxesAndPictureShapes) {
  const auto blocks = Blocks(
      "\\pard a{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright2000\\shpbottom1000{\\sp{\\sn fillColor}{\\sv 255}}"
      "{\\shptxt boxed\\par}}}\\par"
      "\\pard b{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright400\\shpbottom400{\\sp{\\sn pib}{\\sv "
      "{\\pict\\pngblip\\picwgoal100\\pichgoal100 89504e47}}}}}\\par"
      "\\pard c{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright1000\\shpbottom1000"
      "{\\sp{\\sn shapeType}{\\sv 3}}}}\\par");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_NE(blocks[0].find("class=\"text-box\""), std::string::npos) << blocks[0];
  EXPECT_NE(blocks[0].find("padding:3.6pt 7.2pt 3.6pt 7.2pt"), std::string::npos) << blocks[0];
  EXPECT_NE(blocks[0].find("<span class=\"text-box-paragraph\" dir=\"ltr\" style=\"display:block;\">boxed</span>"),
            std::string::npos)
      << blocks[0];
  // The same kind of id that ReadPicture takes: block 1, first picture. Its width is that of the
  // shape, 400 twips / 20 = 20 points; the picture's own 100 twips would give 5.
  EXPECT_NE(blocks[1].find("data-word-picture=\"1:0\""), std::string::npos) << blocks[1];
  EXPECT_NE(blocks[1].find("width:20pt"), std::string::npos) << blocks[1];
  // A shape without text or picture is drawn: an ellipse of 50 points from its rightmost point.
  EXPECT_NE(blocks[2].find("<svg class=\"word-shape-geometry\""), std::string::npos) << blocks[2];
  // The box is 1000 / 20 = 50 points, so centre and radius are both 25. The second point fits a
  // turn of 360 / 64 = 5.625 degrees: 25 + 25 cos = 49.88 and 25 + 25 sin = 27.45.
  EXPECT_NE(blocks[2].find("<path d=\"M50 25L49.88 27.45"), std::string::npos) << blocks[2];
}

TEST_F(RtfWindowedDocumentTest, SearchFoldsPointsAndKeepsBreaks) {
  auto doc = OpenBody(
      "\\pard \\u1513?\\u1468?\\u1500?\\u1493?\\u1501?\\par"
      "\\pard word\\tab next\\par"
      "\\pard aaaa\\par"
      "\\pard \\u1502?\\u1470?\\u1506?\\par"
      "\\pard {\\footnote\\pard inside}\\par");
  auto hits = [&](std::string_view q, bool notes = true) {
    WordDocumentSearchOptions options;
    options.IncludeNotes = notes;
    const auto batch = doc->Search(q, options, 0, 100);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::size_t i = 0; i < batch.HitBlocks.size(); ++i) out.emplace_back(batch.HitBlocks[i], batch.HitCounts[i]);
    return out;
  };
  using Hits = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // The query has no vowel points, and the point U+05BC in the text is passed over, so the word
  // still matches.
  EXPECT_EQ(hits("\u05E9\u05DC\u05D5\u05DD"), (Hits{{0, 1}}));
  EXPECT_EQ(hits("word next"), (Hits{{1, 1}}));
  // Hits do not overlap: "aaaa" holds "aa" twice, not three times.
  EXPECT_EQ(hits("aa"), (Hits{{2, 2}}));
  // The Hebrew hyphen U+05BE in the text matches a space in the query, as the tab in block 1 does.
  EXPECT_EQ(hits("\u05DE \u05E2"), (Hits{{3, 1}}));
  // A hit inside a note is counted at the block that holds the note, and drops out when notes are
  // excluded.
  EXPECT_EQ(hits("inside"), (Hits{{4, 1}}));
  EXPECT_EQ(hits("inside", false), (Hits{}));
}

TEST_F(RtfWindowedDocumentTest, DropCapsOpenTheParagraphAfterThemAsOneWord) {
  auto doc = OpenBody(
      "\\pard\\dropcapli3\\dropcapt1\\fs72 B\\par"
      "\\pard\\plain ereshit bara\\par"
      "\\pard\\rtlpar\\dropcapli2\\dropcapt2 \\u1489?\\par"
      "\\pard\\rtlpar \\u1512?\\u1488?\\u1513?\\u1497?\\u1514?\\par"
      "\\pard after\\par");
  std::vector<std::string> html;
  for (const auto& b : doc->RenderBlocks(0, 100)) html.push_back(b.Html);
  ASSERT_EQ(html.size(), 5u);
  // The drop cap keeps its block number with empty HTML, so the numbers of the blocks after it do
  // not shift. Its letter appears at the start of block 1, and \fs72 in half points gives 36
  // points.
  EXPECT_EQ(html[0], "");
  EXPECT_NE(html[1].find("<span class=\"drop-cap\" style=\"float:left;\"><span style=\"font-size:36pt;\">B</span>"
                         "</span>ereshit bara"),
            std::string::npos)
      << html[1];
  // The float can be taller than a short paragraph; flow-root on the paragraph element keeps it
  // from reaching into the next block.
  EXPECT_NE(html[1].substr(0, html[1].find('>')).find("display:flow-root;"), std::string::npos) << html[1];
  EXPECT_EQ(html[2], "");
  // The side follows the paragraph's direction: left in the first pair, right in this
  // right-to-left one.
  EXPECT_NE(html[3].find("<span class=\"drop-cap\" style=\"float:right;\">"), std::string::npos) << html[3];
  // A window that starts at the paragraph still shows its drop cap.
  EXPECT_EQ(doc->RenderBlocks(1, 1)[0].Html, html[1]);
  const auto hits = [&](std::string_view q, std::int32_t from) { return doc->Search(q, {}, from, 100).HitBlocks; };
  // The joined word counts for the paragraph and not for the drop cap. Starting at block 1 must
  // give the same hits, so the search has to look back one block for the initial.
  for (const std::int32_t from : {0, 1}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(hits("Bereshit", from), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(hits("\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", from), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(hits("after", from), (std::vector<std::int32_t>{4}));
  }
}

// A paragraph too long for one block is cut where the index pass and every rescan of its spans agree, and no text
// is lost or doubled at a cut, whatever the paragraph is written with.
TEST_F(RtfWindowedDocumentTest, LongParagraphsAreCutAtTheSamePlacesByTheIndexAndItsRescans) {
  struct Case {
    std::string Name, Rtf, Text;
  };
  std::vector<Case> cases;
  // The hard cut comes at 262,144, so 300,000 letters without a space must be cut and 70,000 must
  // not.
  cases.push_back({"no spaces", std::string(300'000, 'x'), std::string(300'000, 'x')});
  cases.push_back({"long but under the hard cut", std::string(70'000, 'x'), std::string(70'000, 'x')});
  {
    Case c{"hex escapes", "\\f1 ", ""};
    for (int i = 0; i < 150'000; ++i) c.Rtf += "\\'e0\\'e1";
    for (int i = 0; i < 150'000; ++i) c.Text += "\u05D0\u05D1";
    cases.push_back(std::move(c));
  }
  {
    // Each \u character has a fallback the parser skips: a cut never falls between them.
    Case c{"unicode words", "", ""};
    for (int i = 0; i < 40'000; ++i) {
      c.Rtf += "\\u1488?\\u1489?" + std::to_string(i) + " ";
      c.Text += "\u05D0\u05D1" + std::to_string(i) + " ";
    }
    cases.push_back(std::move(c));
  }
  {
    // Shift-JIS pairs behind one single-byte letter: the hard cut falls inside a pair and moves past it.
    Case c{"double-byte pairs", "\\f2 a", "a"};
    for (int i = 0; i < 150'000; ++i) c.Rtf += "\\'82\\'a0";
    for (int i = 0; i < 150'000; ++i) c.Text += "\u3042";
    cases.push_back(std::move(c));
  }
  const std::string header =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset177 David;}"
      "{\\f2\\fcharset128 Mincho;}}\n";
  for (const bool in_memory : {true, false}) {
    // 64 << 20 is 64 MiB, more than any case here needs, so the first round indexes in memory; 16
    // bytes sends the second round through the index file. The cuts must be the same in both.
    policy_.InMemoryThresholdBytes = in_memory ? 64 << 20 : 16;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name + (in_memory ? ", in memory" : ", index file"));
      const std::string path = Write(c.Name + (in_memory ? "-m" : "-f") + ".rtf",
                                     header + "\\pard head\\par\\pard " + c.Rtf + "\\par\\pard END-MARK\\par}");
      auto doc = Open(path);
      while (!doc->IsIndexComplete()) doc->ScanAhead(1000);
      const std::int32_t blocks = doc->BlockCount();
      // The marker after the long paragraph must be found in the last block, which shows that the
      // blocks after the cuts are numbered as the index numbers them.
      const auto batch = doc->Search("END-MARK", {}, 0, 1000);
      EXPECT_EQ(batch.HitBlocks, std::vector<std::int32_t>{blocks - 1});
      std::string text;
      for (std::int32_t b = 0; b < blocks; ++b) {
        // Blocks are rendered one at a time, so each is parsed again from its own anchor and no
        // state from its neighbour can hide a wrong cut.
        const auto one = doc->RenderBlocks(b, 1);
        ASSERT_EQ(one.size(), 1u);
        const std::string plain = RtfWindowedDocument::PlainText(one[0].Html);
        EXPECT_FALSE(plain.empty()) << b << ": " << one[0].Html.substr(0, 200);
        // The first and last blocks are "head" and the marker. What lies between them, joined
        // without a separator, must be the paragraph exactly.
        if (b > 0 && b + 1 < blocks) text += plain;
      }
      EXPECT_EQ(text.size(), c.Text.size());
      // A plain comparison with a short excerpt, because EXPECT_EQ would print both strings,
      // hundreds of thousands of characters, on failure.
      EXPECT_TRUE(text == c.Text) << text.substr(0, 100);
      // 70,000 letters without a space are one block: its paragraph ends before a place to cut it.
      if (c.Rtf.size() < 262'144) EXPECT_EQ(blocks, 3);
      else EXPECT_GT(blocks, 3);
    }
  }
}

TEST(RtfWindowedDocumentHelpers, BitmapFileHeader) {
  // A 2x1 24-bit BITMAPINFOHEADER DIB.
  std::vector<std::uint8_t> dib(40 + 8, 0);
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 24;
  const auto bmp = RtfWindowedDocument::WithBitmapFileHeader(dib);
  ASSERT_EQ(bmp.size(), dib.size() + 14);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The file size is 14 + 40 + 8 = 62, and the pixels start at 14 + 40 = 54.
  EXPECT_EQ(bmp[2], 62);
  EXPECT_EQ(bmp[10], 54);
  // An 8-bit one has its palette before the pixels; bit-field masks follow a 40-byte header.
  dib[14] = 8;
  EXPECT_EQ(RtfWindowedDocument::WithBitmapFileHeader(dib), dib);  // 1,024 palette bytes do not fit
  std::vector<std::uint8_t> masks(40 + 12 + 4, 0);
  masks[0] = 40;
  masks[14] = 32;
  masks[16] = 3;
  // Compression 3 means bit-field masks. Three of 4 bytes each follow the header, so the pixels
  // start at 14 + 40 + 12 = 66.
  EXPECT_EQ(RtfWindowedDocument::WithBitmapFileHeader(masks)[10], 66);
  const std::vector<std::uint8_t> short_bytes{1, 2, 3};
  EXPECT_EQ(RtfWindowedDocument::WithBitmapFileHeader(short_bytes), short_bytes);
}

TEST(RtfWindowedDocumentHelpers, PlainText) {
  EXPECT_EQ(RtfWindowedDocument::PlainText("<p>a &amp; b</p>"), "a & b");
  EXPECT_EQ(RtfWindowedDocument::PlainText("a<>b"), "a<>b");
  // The tag runs from the first "<" to the next ">", so the second "<" is part of it and only "ad"
  // is left.
  EXPECT_EQ(RtfWindowedDocument::PlainText("a<b<c>d"), "ad");
  EXPECT_EQ(RtfWindowedDocument::PlainText("a < b"), "a < b");
  // A single tag of two million characters: matching that recurses for each character would
  // exhaust the stack here.
  const std::string long_text = std::string(1, '<') + std::string(2'000'000, 'x') + ">";
  EXPECT_EQ(RtfWindowedDocument::PlainText(long_text), "");
}

}  // namespace
}  // namespace orv::viewer
