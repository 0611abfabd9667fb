#include "viewer/text/markup_block_scanner.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/errors.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/torat_emet_format.h"

namespace orv::viewer {
namespace {

struct Block {
  std::int64_t Start;
  std::int32_t Length;
  std::string Stack;
  bool operator==(const Block&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.Start << ", " << b.Length << ", \"" << b.Stack << "\"}";
}

std::vector<Block> Blocks(const MarkupBlockScanner& s) {
  std::vector<Block> out;
  for (std::size_t i = 0; i < s.BlockStarts().size(); ++i) {
    out.push_back({s.BlockStarts()[i], s.BlockTextLengths()[i],
                   s.Stacks()->Strings()[static_cast<std::size_t>(s.BlockStackIds()[i])]});
  }
  return out;
}

std::unique_ptr<MarkupBlockScanner> Scan(std::string_view text, std::int32_t code_page = 65001,
                                         std::size_t piece = 0) {
  const int width = code_page == 1200 || code_page == 1201 ? 2 : 1;
  auto s = std::make_unique<MarkupBlockScanner>(MarkupScanMode::PlainText, width, code_page == 1201,
                                                MarkupTextEncoding::FromCodePage(code_page));
  s->StartBlock(0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (piece == 0) piece = text.size();
  for (std::size_t at = 0; at < text.size(); at += piece) {
    s->Feed(std::span(bytes + at, std::min(piece, text.size() - at)), static_cast<std::int64_t>(at));
  }
  s->Finish(static_cast<std::int64_t>(text.size()));
  return s;
}

TEST(MarkupBlockScannerTest, LinesAreBlocksAndBlankLinesAreReused) {
  EXPECT_TRUE(Blocks(*Scan("\n\n\r\n\r")).empty());
  EXPECT_EQ(Blocks(*Scan("one\n\ntwo\r\nthree\rfour")),
            (std::vector<Block>{{0, 4, ""}, {5, 5, ""}, {10, 6, ""}, {16, 4, ""}}));
  // A line of white space has no content; a tag, an abandoned "<" and a finished comment are content.
  EXPECT_EQ(Blocks(*Scan("a\n \t\nb")), (std::vector<Block>{{0, 2, ""}, {5, 1, ""}}));
  EXPECT_EQ(Scan("<br>\n<!---->\n< \n")->HeldBlockCount(), 3);
  EXPECT_EQ(Scan("<!---->x")->HeldBlockCount(), 1);
}

TEST(MarkupBlockScannerTest, RunsOfLineEndsEndOneEmptyLineEach) {
  // Runs of CR and LF go in one step, as each line end would: the empty lines reuse their block, a CR waits for
  // the byte after it (also at the end of a piece), and text after the run starts where the last line ended.
  const struct {
    std::string text;
    std::vector<Block> blocks;
  } cases[] = {
      {"a\r\r\r\rb", {{0, 2, ""}, {5, 1, ""}}},
      {"a\n\r\n\r\r\nb\r", {{0, 2, ""}, {7, 2, ""}}},
      {"\r\r\n\n\r", {}},
      {"x\r" + std::string(200000, '\r') + "\r\ny", {{0, 2, ""}, {200004, 1, ""}}},
      {"x\n" + std::string(100000, '\n') + "  \r\n\t\ry", {{0, 2, ""}, {100008, 1, ""}}},
      {" \t " + std::string(70000, '\r') + "z", {{70003, 1, ""}}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {1u, 2u, 3u, 4097u, 0u}) {
      EXPECT_EQ(Blocks(*Scan(c.text, 65001, piece)), c.blocks) << c.text.substr(0, 12) << ", pieces of " << piece;
      EXPECT_EQ(Blocks(*Scan(c.text, 1252, piece)), c.blocks) << c.text.substr(0, 12) << ", pieces of " << piece;
    }
  }
}

TEST(MarkupBlockScannerTest, TagsAreNotText) {
  // "< " abandons the tag and the "<" counts; "<br>" is removed from the text.
  EXPECT_EQ(Blocks(*Scan("a < b")), (std::vector<Block>{{0, 5, ""}}));
  EXPECT_EQ(Blocks(*Scan("a<br>b")), (std::vector<Block>{{0, 2, ""}}));
  // "<!-->" does not end a comment; the comment swallows its line end.
  EXPECT_EQ(Blocks(*Scan("<!-->x\ny-->z\nw")), (std::vector<Block>{{0, 2, ""}, {13, 1, ""}}));
  // A tag longer than 2,048 units is abandoned and its bytes are text.
  const std::string long_tag = "<b " + std::string(2100, 'x') + ">";
  EXPECT_EQ(Blocks(*Scan(long_tag)), (std::vector<Block>{{0, 2104, ""}}));
  // Quotes after "=" hold a ">".
  EXPECT_EQ(Blocks(*Scan("<b title=\"a>b\">x</b>")), (std::vector<Block>{{0, 1, ""}}));
}

TEST(MarkupBlockScannerTest, ElementStacks) {
  const auto s = Scan("<ul><li>a\n<li>b</ul>\nc\n<b><i>d\ne</i>\n");
  EXPECT_EQ(Blocks(*s), (std::vector<Block>{{0, 2, ""},
                                            {10, 2, "<ul><li>"},
                                            {21, 2, ""},
                                            {23, 2, ""},
                                            {31, 2, "<b><i>"}}));
  // <p> inside a td does not close a p open outside the table; <li> closes the open li of its list.
  EXPECT_EQ(Blocks(*Scan("<p><object><table><td><p>x\ny")).back().Stack, "<p><object><table><td><p>");
  EXPECT_EQ(Blocks(*Scan("<p><table>x\ny")).back().Stack, "<table>");  // a table closes an open p
  EXPECT_EQ(Blocks(*Scan("<ol><li>a<li>b\nc")).back().Stack, "<ol><li>");
  // A 33rd nested element is counted, not pushed; the next end tag of any name uncounts it.
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += "<span>";
  deep += "x</div>\ny</span>\nz";
  const auto d = Scan(deep);
  const std::vector<Block> blocks = Blocks(*d);
  ASSERT_EQ(blocks.size(), 3u);
  std::string thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two += "<span>";
  EXPECT_EQ(blocks[1].Stack, thirty_two);
  EXPECT_EQ(blocks[2].Stack, thirty_two.substr(6));
}

TEST(MarkupBlockScannerTest, Headings) {
  const auto s = Scan("<h1>The  &amp;\ntitle</h1>\n<h2>\n</h2>\n<h3 x='1'>Three</h3>");
  ASSERT_EQ(s->Headings().size(), 2u);
  EXPECT_EQ(s->Headings()[0], (WordDocumentHeading{0, 1, "The & title"}));
  EXPECT_EQ(s->Headings()[1], (WordDocumentHeading{4, 3, "Three"}));
  // An open heading ends at Finish.
  EXPECT_EQ(Scan("<h4>open")->Headings(), (std::vector<WordDocumentHeading>{{0, 4, "open"}}));
}

TEST(MarkupBlockScannerTest, RawTextHoldsNoTags) {
  // Inside a script, "<b>" is text (the "<" that might have begun the end tag aside) and only "</script" ends it.
  const auto s = Scan("<script>if (a<b) x = '<i>';</script>\nz");
  EXPECT_EQ(Blocks(*s), (std::vector<Block>{{0, 18, ""}, {37, 1, ""}}));
}

TEST(MarkupBlockScannerTest, LongLinesAreCut) {
  // A fast run takes the line to the end of its piece; the first space after the run that crossed the mark cuts.
  std::string spaced(300000, 'a');
  for (std::size_t i = 1000; i < spaced.size(); i += 1000) spaced[i] = ' ';
  EXPECT_EQ(Scan(spaced, 1252, 65536)->BlockStarts()[1], 66001);
  EXPECT_EQ(Scan(spaced, 1252, 131076)->BlockStarts()[1], 132001);
  EXPECT_EQ(Scan(spaced, 1252, 70000)->BlockStarts()[1], 70001);
  EXPECT_EQ(Blocks(*Scan(std::string(300000, 'a'), 1252, 65536)),
            (std::vector<Block>{{0, 262144, ""}, {262144, 300000 - 262144, ""}}));
  // In UTF-8 a cut falls before the first byte past the mark that begins a character, whatever the character:
  // letters, soft hyphens and zero-width spaces (no width, no byte below 0x80) alike, however the pieces fall;
  // and within four bytes in a run of bytes that is no character.
  struct Utf8Case {
    std::string name, unit;
    std::int64_t second_block;
  } utf8_cases[] = {{"hebrew", "\u05D0", 262144},
                    {"soft hyphens", "\u00AD", 262144},
                    {"zero-width spaces", "\u200B", 262146},
                    {"a letter of four bytes", "\U0001D400", 262144},
                    {"continuation bytes", "\x80", 262147}};
  for (const Utf8Case& c : utf8_cases) {
    std::string text;
    while (text.size() < 600000) text += c.unit;
    text += "END";
    for (const std::size_t piece : {65536u, 65535u, 4097u}) {
      const auto cut = Scan(text, 65001, piece);
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      ASSERT_GE(cut->BlockStarts().size(), 3u);
      EXPECT_EQ(cut->BlockStarts()[1], c.second_block);
      for (std::size_t i = 1; i < cut->BlockStarts().size(); ++i) {
        EXPECT_LE(cut->BlockStarts()[i] - cut->BlockStarts()[i - 1], 262147);
        EXPECT_EQ(cut->BlockStartsByCut()[i], 1);
      }
    }
  }
  // In a double-byte page never inside a character, however the pieces fall: here every character's trail byte is
  // also a lead byte.
  for (const std::string prefix : {"", "a"}) {
    std::string sjis = prefix;
    while (sjis.size() < 300000) sjis += "\x83\x83";
    for (const std::size_t piece : {65536u, 65535u, 4097u}) {
      EXPECT_EQ(Scan(sjis, 932, piece)->BlockStarts()[1] % 2, static_cast<std::int64_t>(prefix.size())) << piece;
    }
  }
}

TEST(MarkupBlockScannerTest, Utf16InOddPiecesScansAsWhole) {
  std::u16string text = u"first <b>line</b>\r\n\u05E9\u05DC\u05D5\u05DD <i>x\n\r\nlast";
  for (const bool big : {false, true}) {
    std::string bytes;
    for (const char16_t u : text) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    const std::int32_t page = big ? 1201 : 1200;
    const std::vector<Block> whole = Blocks(*Scan(bytes, page));
    EXPECT_EQ(whole.size(), 3u);
    for (const std::size_t piece : {1u, 3u, 7u}) EXPECT_EQ(Blocks(*Scan(bytes, page, piece)), whole) << piece;
  }
}

TEST(MarkupBlockScannerTest, ExportAndResume) {
  const std::string text = "<ul><li>one\n<b>two</b>\n<li>three</ul>\nfour\n";
  const auto whole = Scan(text);
  auto s = std::make_unique<MarkupBlockScanner>(MarkupScanMode::PlainText, 1, false, MarkupTextEncoding::FromCodePage(65001));
  s->StartBlock(0);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  s->Feed(std::span(bytes, 14), 0);  // "<ul><li>one\n<b"
  EXPECT_FALSE(s->IsAtSpanPoint());
  EXPECT_THROW(s->ExportSpanState(), base::InvalidOperationError);
  s->Feed(std::span(bytes + 14, 9), 14);  // "two</b>\n"... up to offset 23
  ASSERT_TRUE(s->IsAtSpanPoint());
  const MarkupScanState state = s->ExportSpanState();
  EXPECT_EQ(state.TagLengths, (std::vector<std::int32_t>{4, 4}));
  s->Feed(std::span(bytes + 23, text.size() - 23), 23);
  s->Finish(static_cast<std::int64_t>(text.size()));
  auto r = MarkupBlockScanner::ResumeSpan(MarkupScanMode::PlainText, 1, false, MarkupTextEncoding::FromCodePage(65001),
                                          s->Stacks(), state);
  r->Feed(std::span(bytes + 23, text.size() - 23), 23);
  r->Finish(static_cast<std::int64_t>(text.size()));
  const std::vector<Block> all = Blocks(*whole);
  EXPECT_EQ(Blocks(*r), std::vector<Block>(all.begin() + state.Block, all.end()));

  MarkupScanState bad = state;
  bad.LiveStackId = 99;
  EXPECT_THROW(MarkupBlockScanner::ResumeSpan(MarkupScanMode::PlainText, 1, false,
                                              MarkupTextEncoding::FromCodePage(65001), s->Stacks(), bad),
               base::InvalidDataError);
  bad = state;
  bad.TagLengths = {4, 3};
  EXPECT_THROW(MarkupBlockScanner::ResumeSpan(MarkupScanMode::PlainText, 1, false,
                                              MarkupTextEncoding::FromCodePage(65001), s->Stacks(), bad),
               base::InvalidDataError);
}

TEST(MarkupBlockScannerTest, RemoveFirstBlocksKeepsTheCurrentBlock) {
  const auto s = Scan("a\nb\nc\n");
  ASSERT_EQ(s->HeldBlockCount(), 3);
  s->RemoveFirstBlocks(0);
  s->RemoveFirstBlocks(2);
  EXPECT_EQ(s->FirstHeldBlock(), 2);
  EXPECT_EQ(s->BlockStarts(), (std::vector<std::int64_t>{4}));
  EXPECT_THROW(s->RemoveFirstBlocks(1), base::ArgumentOutOfRangeError);
}

TEST(MarkupBlockScannerTest, StackTextIsBounded) {
  // Past the bound a new stack gets id 0; a resumed scanner maps it to 0 as well, and no span point falls there.
  MarkupStackTable table(30);
  EXPECT_EQ(table.Intern("<b x='1234567890'>"), 1);
  EXPECT_EQ(table.Intern("<b x='1234567890'><i>"), 0);
  EXPECT_EQ(table.Intern("<i>"), 2);  // a shorter one still fits
  EXPECT_EQ(table.Find("<b x='1234567890'><i>"), 0);
  EXPECT_EQ(table.Find("<u>"), std::nullopt);  // it would have fitted: the text is not the pass's
}

TEST(MarkupBlockScannerTest, StacksPastTheBoundHaveNoIdAndNoSpanPoint) {
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i) lines.push_back("<i n=" + std::to_string(i) + ">x\n");
  MarkupBlockScanner pass(MarkupScanMode::PlainText, 1, false, MarkupTextEncoding::FromCodePage(65001), nullptr, 40);
  pass.StartBlock(0);
  std::int64_t at = 0;
  std::vector<bool> span_points;
  std::optional<MarkupScanState> state;
  std::int64_t resume_at = 0;
  for (const std::string& line : lines) {
    pass.Feed(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), at);
    at += static_cast<std::int64_t>(line.size());
    span_points.push_back(pass.IsAtSpanPoint());
    if (!state && span_points.back()) {
      state = pass.ExportSpanState();
      resume_at = at;
    }
  }
  pass.Finish(at);
  // Stacks of 7 and 14 bytes fit 40 bytes of text; the third (21) does not, nor any after it.
  EXPECT_EQ(pass.BlockStackIds(), (std::vector<std::int32_t>{0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(span_points, (std::vector<bool>{true, true, false, false, false, false}));
  ASSERT_TRUE(state);
  auto resumed = MarkupBlockScanner::ResumeSpan(MarkupScanMode::PlainText, 1, false,
                                                MarkupTextEncoding::FromCodePage(65001), pass.Stacks(), *state);
  std::int64_t offset = resume_at;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    resumed->Feed(std::span(reinterpret_cast<const std::uint8_t*>(lines[i].data()), lines[i].size()), offset);
    offset += static_cast<std::int64_t>(lines[i].size());
  }
  resumed->Finish(offset);
  EXPECT_EQ(resumed->BlockStackIds(), (std::vector<std::int32_t>{1, 2, 0, 0, 0}));
}

TEST(MarkupBlockScannerTest, ParseTag) {
  const struct {
    const char* tag;
    MarkupTag parsed;
  } cases[] = {
      {"<B CLASS=x>", {"b", false, false}},
      {"</Table >", {"table", true, false}},
      {"<br/>", {"br", false, true}},
      {"<v:imagedata src=x />", {"v:imagedata", false, true}},
      {"<\u05D0\u05D1 x>", {"\u05D0\u05D1", false, false}},
      {"<a_b-1.c>", {"a_b-1", false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkupBlockScanner::ParseTag(std::string_view(c.tag)), c.parsed) << c.tag;
}

}  // namespace
std::unique_ptr<MarkupBlockScanner> ScanMarkup(std::string_view text, std::size_t piece = 0) {
  auto s = std::make_unique<MarkupBlockScanner>(MarkupScanMode::Markup, 1, false,
                                                MarkupTextEncoding::FromCodePage(65001));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (piece == 0) piece = text.size();
  for (std::size_t at = 0; at < text.size(); at += piece) {
    s->Feed(std::span(bytes + at, std::min(piece, text.size() - at)), static_cast<std::int64_t>(at));
  }
  s->Finish(s->IsStopped() ? s->TagStart() : static_cast<std::int64_t>(text.size()));
  return s;
}

TEST(MarkupBlockScannerTest, MarkupModeBlocks) {
  // Text before <body> makes no block; the style before it is collected; </body> stops the scan.
  const std::string page =
      "<html><head><title>T</title><style>p { color: red }</style></head>"
      "<body>intro<p>one\ntwo</p><div>three</div></body><p>after</p>";
  const auto s = ScanMarkup(page);
  const std::int64_t body_end = static_cast<std::int64_t>(page.find("<body>") + 6);
  const std::int64_t p = static_cast<std::int64_t>(page.find("<p>"));
  const std::int64_t div = static_cast<std::int64_t>(page.find("<div>"));
  EXPECT_EQ(Blocks(*s), (std::vector<Block>{{body_end, 5, ""}, {p, 7, ""}, {div, 5, ""}}));
  EXPECT_TRUE(s->IsStopped());
  EXPECT_EQ(s->TagStart(), static_cast<std::int64_t>(page.find("</body>")));
  EXPECT_EQ(s->StyleText(), "p { color: red }");
  // Fed byte by byte it scans the same.
  EXPECT_EQ(Blocks(*ScanMarkup(page, 1)), Blocks(*s));
  EXPECT_EQ(ScanMarkup(page, 1)->StyleText(), s->StyleText());

  // A whole table is one block; a block element with no content before it starts no block.
  const auto t = ScanMarkup("<body><table><tr><td><p>a</p><div>b</div></td></tr></table><p>c<ul><li>d<li>e</ul>");
  ASSERT_EQ(t->HeldBlockCount(), 4);
  EXPECT_EQ(t->BlockStarts()[0], 6);
  EXPECT_EQ(t->BlockTextLengths()[0], 2);
  EXPECT_EQ(Blocks(*t)[2].Stack, "");      // <ul> closed the open p first
  EXPECT_EQ(Blocks(*t)[3].Stack, "<ul>");  // the implied end tag closed the first li before the block began
  // Headings end at their end tag or at the next block.
  const auto h = ScanMarkup("<body><h1>Title</h1><p>x<h2>Two<p>y");
  EXPECT_EQ(h->Headings(), (std::vector<WordDocumentHeading>{{0, 1, "Title"}, {2, 2, "Two"}}));
  // Never in the body: no blocks, and no span point.
  const auto none = ScanMarkup("<html><p>text</p>");
  EXPECT_EQ(none->HeldBlockCount(), 0);
  EXPECT_FALSE(none->IsInBody());
}

std::unique_ptr<MarkupBlockScanner> ScanBook(std::string_view text) {
  const TextEncoding encoding = MarkupTextEncoding::FromCodePage(65001);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::optional<ToratEmetHead> head = ToratEmetFormat::TryReadHead(std::span(bytes, text.size()), 0, encoding);
  EXPECT_TRUE(head) << text;
  auto s = std::make_unique<MarkupBlockScanner>(MarkupScanMode::PlainText, 1, false, encoding,
                                                head ? &*head : nullptr);
  s->StartBlock(0);
  s->Feed(std::span(bytes, text.size()), 0);
  s->Finish(static_cast<std::int64_t>(text.size()));
  return s;
}

TEST(MarkupBlockScannerTest, ToratEmetBooks) {
  // The head area is block 0; in a book that keeps its line breaks every blank line is a block, but the one right
  // after a heading line.
  const std::string asis = "&PutNewLinesAsIs=1\n$ T\n# H\n\nline\n\n\nx\n";
  EXPECT_EQ(ScanBook(asis)->BlockStarts(), (std::vector<std::int64_t>{0, 19, 23, 28, 33, 34, 35}));
  // Lines are joined otherwise: blank lines make no block; a label takes the next line into its block.
  EXPECT_EQ(ScanBook("&PutNewLinesAsIs=0\n$ T\n\n! L\nnext\n# H\n")->BlockStarts(),
            (std::vector<std::int64_t>{0, 19, 24, 33}));
  // Level-4 marks are headings when the head has a positive LastLevelIndex, or the book no heading below level 1.
  using H = std::vector<WordDocumentHeading>;
  EXPECT_EQ(ScanBook("&ForcedBookName=B\n$ T\n~ four\n")->Headings(), (H{{1, 1, "T"}, {2, 4, "four"}}));
  EXPECT_EQ(ScanBook("&ForcedBookName=B\n$ T\n# two\n~ four\n")->Headings(), (H{{1, 1, "T"}, {2, 2, "two"}}));
  EXPECT_EQ(ScanBook("&LastLevelIndex=4\n$ T\n# two\n~ four\n")->Headings(),
            (H{{1, 1, "T"}, {2, 2, "two"}, {3, 4, "four"}}));
  // Tags of the head line are text; in the body only the inline tags are elements.
  const auto tags = ScanBook("&ForcedBookName=<b>\n$ T\n<i><span>x\ny\n# H\n");
  EXPECT_EQ(Blocks(*tags)[3].Stack, "<i>");
}

}  // namespace orv::viewer
