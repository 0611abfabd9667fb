#include "viewer/odt/odt_search_text_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/odt_package_builder.h"
#include "viewer/core/word_xml_bytes.h"

namespace orv::viewer {
namespace {

std::string RootTag() { return "<office:document-content" + testing::OdtPackageBuilder().Declarations() + ">"; }

std::span<const std::uint8_t> TextBytes(const std::string& text) { return WordXmlBytes::AsBytes(text); }

int Hits(const std::string& block, std::string_view query, bool include_notes = true, bool match_case = true) {
  OdtSearchTextScanner scanner(RootTag());
  WordDocumentSearchMatcher matcher(query, {.MatchCase = match_case, .IncludeNotes = include_notes});
  std::int64_t position = -1;
  EXPECT_EQ(scanner.Scan(TextBytes(block), matcher, include_notes, 0, -1, nullptr, {}, position),
            OdtSearchTextScanner::kScanned);
  return matcher.HitCount;
}

TEST(OdtSearchTextScannerTest, BlockModeFeedsWhatAReaderSees) {
  struct Case {
    std::string block;
    std::string query;
    int hits;
  } cases[] = {
      // White space collapses to one space; text:s and text:tab feed spaces as they are.
      {"<text:p>a  b</text:p>", "a b", 1},
      {"<text:p>a  b</text:p>", "a  b", 0},
      {"<text:p>a<text:s text:c=\"3\"/>b</text:p>", "a   b", 1},
      {"<text:p>a<text:s text:c=\"3\"/>b</text:p>", "a b", 0},
      {"<text:p>a<text:s/>b</text:p>", "a b", 1},
      {"<text:p>a<text:tab/>b</text:p>", "a b", 1},
      // A line break and a paragraph end break the match.
      {"<text:p>a<text:line-break/>b</text:p>", "ab", 0},
      {"<text:p>ab</text:p>", "ab", 1},
      {"<table:table><table:table-row><table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>"
       "</table:table-row></table:table>",
       "ab", 0},
      // References and CDATA.
      {"<text:p>&#x5D0;&#1489; &amp;</text:p>", "\u05D0\u05D1 &", 1},
      {"<text:p><![CDATA[x<y]]></text:p>", "x<y", 1},
      {"<text:p>x<!-- y -->z</text:p>", "xz", 1},
      // Pointed text matches the unpointed word, and the case folds when asked.
      {"<text:p>\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD</text:p>", "\u05E9\u05DC\u05D5\u05DD", 1},
      {"<text:p>\u05E9\u05DC\u05D5\u05DD</text:p>", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", 1},
      {"<text:p>Word word WORD</text:p>", "word", 1},
      // Citations, tracked changes, annotations and hidden text are never searched.
      {"<text:p>x<text:note><text:note-citation>x</text:note-citation><text:note-body><text:p>x</text:p>"
       "</text:note-body></text:note></text:p>",
       "x", 2},
      {"<text:p>a<office:annotation><text:p>a</text:p></office:annotation></text:p>", "a", 1},
      {"<text:p>a<text:hidden-text text:string-value=\"a\">a</text:hidden-text></text:p>", "a", 1},
      {"<text:p>a<text:ruby><text:ruby-base>b</text:ruby-base><text:ruby-text>a</text:ruby-text></text:ruby></text:p>",
       "a", 1},
      // Text in a frame is searched only inside its text box.
      {"<text:p>q<draw:frame>q<draw:text-box><text:p>q</text:p></draw:text-box></draw:frame></text:p>", "q", 2},
      {"<text:p><draw:frame><draw:image><office:binary-data>qqq</office:binary-data></draw:image></draw:frame></text:p>",
       "q", 0},
      // Shape text.
      {"<text:p><draw:custom-shape><text:p>shape</text:p></draw:custom-shape></text:p>", "shape", 1},
      // A renamed prefix is resolved through the declarations in scope.
      {"<text:p xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">a<t:tab/>b<t:line-break/>c</text:p>", "a b",
       1},
      {"<text:p xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">b<t:line-break/>c</text:p>", "bc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Hits(c.block, c.query), c.hits) << c.block << " / " << c.query;
  EXPECT_EQ(Hits("<text:p>Word word WORD</text:p>", "word", true, false), 3);
  const std::string note =
      "<text:p>x<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>note</text:p>"
      "</text:note-body></text:note></text:p>";
  EXPECT_EQ(Hits(note, "note", true), 1);
  EXPECT_EQ(Hits(note, "note", false), 0);
  EXPECT_EQ(Hits("<text:p>x<text:tracked-changes><text:p>x</text:p></text:tracked-changes></text:p>", "x"), 1);
}

TEST(OdtSearchTextScannerTest, SpacesAreCountedAndCapped) {
  OdtSearchTextScanner scanner(RootTag());
  const auto count = [&](const std::string& attributes) { return scanner.SpaceCount(TextBytes(attributes)); };
  EXPECT_EQ(count(" text:c=\"3\""), 3);
  EXPECT_EQ(count(" text:c = '12' "), 12);
  EXPECT_EQ(count(" text:c=\"0\""), 1);
  EXPECT_EQ(count(" text:c=\"x\""), 1);
  EXPECT_EQ(count(" text:c=\"-4\""), 1);
  EXPECT_EQ(count(" text:c=\" 7 \""), 7);
  EXPECT_EQ(count(" text:c=\"&#x35;\""), 5);
  EXPECT_EQ(count(" other:c=\"3\""), 1);
  EXPECT_EQ(count(" text:c=\"2000000000\""), 1000);
  EXPECT_EQ(count(" text:c=\"99999999999999\""), 1000);
  EXPECT_EQ(count(" text:c=\"3"), 1);
  // Two billion spaces feed 1000, as the window shows.
  std::string spaces(1000, ' ');
  EXPECT_EQ(Hits("<text:p>a<text:s text:c=\"2000000000\"/>b</text:p>", "a" + spaces + "b"), 1);
  EXPECT_EQ(Hits("<text:p>a<text:s text:c=\"2000000000\"/>b</text:p>", "a" + spaces + " b"), 0);
}

TEST(OdtSearchTextScannerTest, SpanModeReportsBlocksStopsAndGivesUp) {
  const std::string blocks =
      "<text:p>one x</text:p><text:list><text:list-item><text:p>two x</text:p></text:list-item>"
      "<text:list-item><text:p>three</text:p></text:list-item></text:list><text:soft-page-break/>"
      "<table:table><table:table-row><table:table-cell><text:p>four x x</text:p></table:table-cell>"
      "</table:table-row></table:table><text:section><text:p>five x</text:p></text:section><text:p/>";
  const std::vector<std::uint8_t> body_frames = {0, 0, 1};  // root, body, office:text
  struct Ended {
    std::int32_t block;
    int hits;
    std::int64_t start;
  };
  const auto scan = [&](const std::string& bytes, std::int32_t first, std::int32_t stop, std::int64_t& position,
                        std::vector<Ended>& ended, std::vector<std::uint8_t> frames) {
    OdtSearchTextScanner scanner(RootTag());
    WordDocumentSearchMatcher matcher("x");
    const int result = scanner.Scan(
        TextBytes(bytes), matcher, true, first, stop, &frames,
        [&](std::int32_t block) {
          ended.push_back({block, matcher.HitCount, scanner.BlockStart()});
          matcher.HitCount = 0;
        },
        position);
    return result;
  };
  std::int64_t position = 0;
  std::vector<Ended> ended;
  EXPECT_EQ(scan(blocks, 10, 16, position, ended, body_frames), OdtSearchTextScanner::kScanned);
  EXPECT_EQ(position, static_cast<std::int64_t>(blocks.size()));
  ASSERT_EQ(ended.size(), 6u);
  const int expected_hits[] = {1, 1, 0, 2, 1, 0};
  for (std::size_t i = 0; i < ended.size(); ++i) {
    EXPECT_EQ(ended[i].block, static_cast<std::int32_t>(10 + i));
    EXPECT_EQ(ended[i].hits, expected_hits[i]) << i;
  }
  EXPECT_EQ(ended[1].start, static_cast<std::int64_t>(blocks.find("<text:p>two")));

  // Stopping at block 13 (the table) gives the offset of its "<" and feeds nothing of it.
  ended.clear();
  EXPECT_EQ(scan(blocks, 10, 13, position, ended, body_frames), OdtSearchTextScanner::kStopped);
  EXPECT_EQ(position, static_cast<std::int64_t>(blocks.find("<table:table>")));
  EXPECT_EQ(ended.size(), 3u);

  // Bytes that end inside a block give up at it; bytes that end before the stop block give up at the first.
  ended.clear();
  EXPECT_EQ(scan(blocks.substr(0, blocks.find("four")), 10, 16, position, ended, body_frames),
            OdtSearchTextScanner::kGaveUp);
  EXPECT_EQ(position, 13);
  ended.clear();
  EXPECT_EQ(scan(blocks.substr(0, blocks.find("<table:table>")), 10, 16, position, ended, body_frames),
            OdtSearchTextScanner::kGaveUp);
  EXPECT_EQ(position, 10);
  // A named reference other than the five of XML gives up at its block; outside frames give up at once.
  ended.clear();
  EXPECT_EQ(scan("<text:p>a</text:p><text:p>&nbsp;</text:p>", 0, 2, position, ended, body_frames),
            OdtSearchTextScanner::kGaveUp);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(scan("<text:p>a</text:p>", 0, 1, position, ended, {0, 0}), OdtSearchTextScanner::kGaveUp);
  EXPECT_EQ(position, 0);
  // Resumed inside a list item: the list closes and the body goes on.
  ended.clear();
  EXPECT_EQ(scan("<text:p>x</text:p></text:list-item></text:list><text:p>x</text:p>", 4, 6, position, ended,
                 {0, 0, 1, 3, 4}),
            OdtSearchTextScanner::kScanned);
  EXPECT_EQ(ended.size(), 2u);
}

TEST(OdtSearchTextScannerTest, SpanModeReadsNamesByNamespaceWhateverThePrefix) {
  // Blocks, lists and a section under a second prefix of the text namespace that the root binds before "text",
  // one section named under a prefix of its own declaring: the same blocks and hits as under "text".
  const std::string text = std::string(" xmlns:other=\"") + "urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
  const std::string standard =
      "<text:p>one x</text:p><text:list><text:list-item><text:p>two x</text:p></text:list-item></text:list>"
      "<text:section><text:p>three x x</text:p></text:section><text:p>four</text:p>";
  std::string renamed = standard;
  for (std::size_t at = 0; (at = renamed.find("text:", at)) != std::string::npos;) renamed.replace(at, 5, "other:");
  const std::size_t section = renamed.find("<other:section>");
  renamed.replace(section, 15, "<s:section xmlns:s=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">");
  renamed.replace(renamed.find("</other:section>"), 16, "</s:section>");
  const auto scan = [](const std::string& root, const std::string& bytes) {
    OdtSearchTextScanner scanner(root);
    WordDocumentSearchMatcher matcher("x");
    std::vector<std::uint8_t> frames = {0, 0, 1};
    std::string ended;
    std::int64_t position = 0;
    const int result = scanner.Scan(
        TextBytes(bytes), matcher, true, 0, 4, &frames,
        [&](std::int32_t block) {
          ended += std::to_string(block) + ":" + std::to_string(matcher.HitCount) + " ";
          matcher.HitCount = 0;
        },
        position);
    return std::to_string(result) + " " + ended;
  };
  const std::string expected = scan(RootTag(), standard);
  EXPECT_EQ(expected, "0 0:1 1:1 2:2 3:0 ");
  const std::string root = "<office:document-content" + text + testing::OdtPackageBuilder().Declarations() + ">";
  EXPECT_EQ(scan(root, renamed), expected);
}

}  // namespace
}  // namespace orv::viewer
