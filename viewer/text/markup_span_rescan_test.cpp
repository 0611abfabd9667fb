// The property that makes windows of a large document right: for every anchor of an index, rescanning its span
// gives exactly the blocks of the uninterrupted pass, and so does a scanner resumed from any exported state.
#include "viewer/text/markup_span_rescan.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "base/errors.h"
#include "base/utf.h"
#include "testing/memory_read_stream.h"
#include "testing/text_encoding_corpus.h"
#include "viewer/encoding/markup_text_encoding.h"
#include "viewer/text/markup_compact_block_table.h"
#include "viewer/text/markup_incremental_index_builder.h"

namespace orv::viewer {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Block {
  std::int64_t Start;
  std::int32_t Length;
  std::string Stack;
  bool operator==(const Block&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.Start << ", " << b.Length << ", \"" << b.Stack.substr(0, 40) << "\"}";
}

std::vector<Block> Blocks(const MarkupBlockScanner& s, const std::vector<std::string>& strings) {
  std::vector<Block> out;
  for (std::size_t i = 0; i < s.BlockStarts().size(); ++i) {
    out.push_back({s.BlockStarts()[i], s.BlockTextLengths()[i], strings[static_cast<std::size_t>(s.BlockStackIds()[i])]});
  }
  return out;
}

// The pass without hand-offs: the same pieces, every block kept, and the state at every span point between pieces.
struct Reference {
  std::vector<Block> Blocks;
  std::vector<std::pair<MarkupScanState, std::int64_t>> States;  // with the offset the next piece starts at
  std::shared_ptr<MarkupStackTable> Stacks;
};

std::vector<std::pair<std::int64_t, std::int64_t>> Pieces(const MarkupRandomAccessIndex& index) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  for (std::int64_t at = index.TextStart; at < index.TextEnd;) {
    const std::int64_t end = std::min(at < index.FirstPieceEnd ? index.FirstPieceEnd : at + 65536, index.TextEnd);
    pieces.emplace_back(at, end);
    at = end;
  }
  return pieces;
}

Reference Pass(const Bytes& file, const MarkupRandomAccessIndex& index) {
  const MarkupStreamEncoding e = MarkupRandomAccessIndexBuilder::PlainTextEncoding(index.CodePage);
  MarkupBlockScanner s(MarkupScanMode::PlainText, e.UnitWidth, e.BigEndian, e.Encoding);
  s.StartBlock(index.TextStart);
  Reference r;
  for (const auto& [from, to] : Pieces(index)) {
    s.Feed(std::span(file.data() + from, static_cast<std::size_t>(to - from)), from);
    if (s.IsAtSpanPoint()) r.States.emplace_back(s.ExportSpanState(), to);
  }
  s.Finish(index.TextEnd);
  r.Blocks = Blocks(s, s.Stacks()->Strings());
  r.Stacks = s.Stacks();
  return r;
}

void CheckDocument(const Bytes& file, std::mt19937& random) {
  testing::MemoryReadStream stream{Bytes(file)};
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  const Reference ref = Pass(file, *index);
  ASSERT_EQ(index->BlockCount, static_cast<std::int32_t>(ref.Blocks.size()));

  // Every span, rescanned on its own.
  for (std::size_t a = 0; a < index->Anchors.size(); ++a) {
    MarkupSpanRescan rescan(stream, index, static_cast<std::int32_t>(a), nullptr);
    rescan.ScanThrough(rescan.BlockCount() - 1);
    std::vector<Block> got = Blocks(rescan.Scanner(), index->StackStrings);
    got.resize(static_cast<std::size_t>(rescan.BlockCount()));
    const auto first = ref.Blocks.begin() + rescan.FirstBlock();
    ASSERT_EQ(got, std::vector<Block>(first, first + rescan.BlockCount())) << "anchor " << a;
  }
  // The table's answers, in a random order of blocks (so that spans are evicted and made again).
  MarkupCompactBlockTable table(index, stream);
  std::vector<std::int32_t> order(ref.Blocks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  std::shuffle(order.begin(), order.end(), random);
  order.resize(std::min<std::size_t>(order.size(), 300));
  for (const std::int32_t b : order) {
    const Block& want = ref.Blocks[static_cast<std::size_t>(b)];
    ASSERT_EQ(table.BlockStart(b), want.Start) << b;
    const std::int64_t end = static_cast<std::size_t>(b) + 1 < ref.Blocks.size()
                                 ? ref.Blocks[static_cast<std::size_t>(b) + 1].Start
                                 : index->TextEnd;
    ASSERT_EQ(table.BlockEnd(b), end) << b;
    ASSERT_EQ(table.KnownTextLength(b), want.Length) << b;
  }
  // A scanner resumed from exported states and fed the rest of the pieces.
  std::vector<std::size_t> picks(ref.States.size());
  for (std::size_t i = 0; i < picks.size(); ++i) picks[i] = i;
  std::shuffle(picks.begin(), picks.end(), random);
  picks.resize(std::min<std::size_t>(picks.size(), 4));
  const MarkupStreamEncoding e = MarkupRandomAccessIndexBuilder::PlainTextEncoding(index->CodePage);
  for (const std::size_t p : picks) {
    const auto& [state, from] = ref.States[p];
    auto resumed = MarkupBlockScanner::ResumeSpan(MarkupScanMode::PlainText, e.UnitWidth, e.BigEndian, e.Encoding,
                                                  ref.Stacks, state);
    for (const auto& [at, to] : Pieces(*index)) {
      if (at >= from) resumed->Feed(std::span(file.data() + at, static_cast<std::size_t>(to - at)), at);
    }
    resumed->Finish(index->TextEnd);
    ASSERT_EQ(Blocks(*resumed, ref.Stacks->Strings()),
              std::vector<Block>(ref.Blocks.begin() + state.Block, ref.Blocks.end()))
        << state.ToString();
  }
}

// Random documents: short lines of Hebrew and Latin text, long lines with and without spaces, CR, LF and CR LF,
// tags that nest and close, abandoned "<", overlong tags, comments that never end, 33 nested elements, raw text.
std::u16string RandomDocument(std::mt19937& random, bool japanese) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char16_t* const words[] = {u"שלום", u"בְּרֵאשִׁית", u"word", u"text", u"ספר", u"\u05D0\u05B8",
                                   u"カタログ", u"ソ表示", u"x&amp;y"};
  const char16_t* const tags[] = {u"<b>", u"</b>", u"<i>", u"</i>", u"<ul>", u"<li>", u"</ul>", u"<table>",
                                  u"<td>", u"</table>", u"<h1>", u"</h1>", u"<h2 id='x'>", u"</h2>", u"<p>",
                                  u"<div class=\"a>b\">", u"</div>", u"<br/>", u"<!-- c -->", u" < ", u"<1",
                                  u"</ 3>", u"<!x>", u"<?p?>", u"<script>a<b</script>", u"<xmp>\n<i>\n</xmp>",
                                  u"<i n=", u"<", u"<option><option>"};
  const char16_t* const ends[] = {u"\n", u"\r\n", u"\r", u"\n\n"};
  std::u16string text;
  const int lines = 4000 + pick(2000);
  for (int l = 0; l < lines; ++l) {
    // Text first: the detection sample decides the encoding.
    switch (text.size() < 140000 ? 9 : pick(150)) {
      case 0: {  // a long line, with or without spaces
        const std::size_t length = 60000 + static_cast<std::size_t>(pick(240000));
        const int spaces = std::array{0, 3, 900}[static_cast<std::size_t>(pick(3))];  // none, dense, sparse
        for (std::size_t i = 0; i < length; ++i) text.push_back(spaces > 0 && pick(spaces) == 0 ? u' ' : u'x');
        break;
      }
      case 1:
        text += u"<b " + std::u16string(2100, u'y') + u">";
        break;
      case 2: {  // a comment that runs on, given up after 65,536 units
        text += u"<!-- ";
        for (int i = 0; i < 70000; ++i) text.push_back(i % 50 == 0 ? u'\n' : u'c');
        break;
      }
      case 3:
        for (int i = 0; i < 33; ++i) text += u"<span>";
        break;
      case 4:
        for (int i = 0; i < 30; ++i) text += u"</span>";
        break;
      case 5:
      case 6:  // a stack never met before
        text += u"<q id=" + base::Utf8ToUtf16(std::to_string(random())) + u">";
        break;
      default: {
        const int items = 1 + pick(12);
        for (int i = 0; i < items; ++i) {
          if (pick(4) == 0) {
            text += tags[pick(std::size(tags))];
          } else {
            text += japanese ? u"カタログソ表示" : words[pick(std::size(words) - 3)];
            text.push_back(u' ');
          }
        }
      }
    }
    text += ends[pick(std::size(ends))];
  }
  return text;
}

Bytes Encoded(const std::u16string& text, const std::string& how) {
  if (how == "utf-8") {
    const std::string s = base::Utf16ToUtf8(text);
    return Bytes(s.begin(), s.end());
  }
  if (how == "utf-16le" || how == "utf-16be") {
    const bool big = how == "utf-16be";
    Bytes out = big ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (const char16_t u : text) {
      const auto lo = static_cast<std::uint8_t>(u & 0xFF), hi = static_cast<std::uint8_t>(u >> 8);
      out.push_back(big ? hi : lo);
      out.push_back(big ? lo : hi);
    }
    return out;
  }
  return testing::corpus_detail::Encode(how.c_str(), text);
}

TEST(MarkupSpanRescanTest, EverySpanGivesThePassBlocks) {
  const char* const encodings[] = {"utf-8", "windows-1255", "utf-16le", "utf-16be", "Shift_JIS", "utf-8", "windows-1255"};
  std::mt19937 random(20260301);
  for (std::size_t i = 0; i < std::size(encodings); ++i) {
    SCOPED_TRACE(std::string(encodings[i]) + " #" + std::to_string(i));
    const std::u16string text = RandomDocument(random, std::string(encodings[i]) == "Shift_JIS");
    CheckDocument(Encoded(text, encodings[i]), random);
  }
}

TEST(MarkupSpanRescanTest, OneHugeLineIsCutIntoSpans) {
  std::mt19937 random(7);
  const Bytes line(10 * 1024 * 1024, 'x');
  testing::MemoryReadStream stream{Bytes(line)};
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  EXPECT_EQ(index->BlockCount, 40);
  EXPECT_GT(index->Anchors.size(), 30u);
  MarkupCompactBlockTable table(index, stream);
  for (std::int32_t b = 0; b < index->BlockCount; ++b) EXPECT_EQ(table.BlockStart(b), 262144LL * b);
  CheckDocument(line, random);
}

// Where the long-line rules cut a line of single-byte text without line ends or tags: after the first space at
// or past the first piece end that lies 64 KiB or more past the block start, else after 256 KiB.
TEST(MarkupSpanRescanTest, LongLinesAreCutWhereThePiecesSay) {
  std::mt19937 random(99);
  std::string text;
  while (text.size() < 3'000'000) text.push_back(random() % 5 == 0 ? ' ' : 'a');
  for (std::size_t i = 1'000'000; i < 1'500'000; ++i) text[i] = 'a';  // and a stretch cut at 256 KiB
  testing::MemoryReadStream stream(text);
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  ASSERT_EQ(index->CodePage, 65001);
  std::vector<std::int64_t> expected = {0};
  const auto pieces = Pieces(*index);
  while (true) {
    const std::int64_t start = expected.back();
    std::int64_t from = 0;
    for (const auto& [a, b] : pieces) {
      if (b - start >= 65536 && b > start) {
        from = b;
        break;
      }
    }
    if (from == 0) break;
    std::int64_t cut = start + 262144;
    for (std::int64_t i = from; i < start + 262143 && i < static_cast<std::int64_t>(text.size()); ++i) {
      if (text[static_cast<std::size_t>(i)] == ' ') {
        cut = i + 1;
        break;
      }
    }
    if (cut >= static_cast<std::int64_t>(text.size())) break;
    expected.push_back(cut);
  }
  MarkupCompactBlockTable table(index, stream);
  ASSERT_EQ(index->BlockCount, static_cast<std::int32_t>(expected.size()));
  for (std::size_t b = 0; b < expected.size(); ++b) EXPECT_EQ(table.BlockStart(static_cast<std::int32_t>(b)), expected[b]);
}

TEST(MarkupSpanRescanTest, AChangedFileIsReportedNotMisread) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\n";
  testing::MemoryReadStream stream(text);
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  ASSERT_GT(index->Anchors.size(), 2u);
  // Line ends taken out of the second span: it holds fewer blocks than the index says.
  for (std::int64_t at = index->Anchors[1].ScanPosition; at < index->Anchors[2].ScanPosition; ++at) {
    auto& byte = stream.OwnedBytes()[static_cast<std::size_t>(at)];
    if (byte == '\n') byte = ' ';
  }
  MarkupCompactBlockTable table(index, stream);
  try {
    table.BlockStart(index->Anchors[2].FirstBlock() - 1);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "Markup index: the span's rescan found a different block count (the document changed?).");
  }
  EXPECT_THROW(table.BlockStart(index->BlockCount), base::ArgumentOutOfRangeError);
  // A new element stack in the first span: the stack table does not know it.
  testing::MemoryReadStream tagged(text);
  tagged.OwnedBytes()[0] = '<';
  tagged.OwnedBytes()[1] = 'b';
  tagged.OwnedBytes()[2] = '>';
  MarkupCompactBlockTable table2(index, tagged);
  EXPECT_THROW(table2.BlockStart(3), base::InvalidDataError);
}

TEST(MarkupSpanRescanTest, PartialIndexAndTheSpanCache) {
  std::string text;
  for (int i = 0; text.size() < 2'000'000; ++i) text += "line " + std::to_string(i) + " <b>bold</b>\n";
  testing::MemoryReadStream stream(text);
  MarkupIncrementalIndexBuilder builder(false, stream, stream.Length(), 1, nullptr, {}, false);
  builder.AdvanceUntilKnown(100);
  const auto partial = builder.CreatePartialIndex();
  EXPECT_TRUE(partial->IsPartial);
  EXPECT_EQ(partial->BlockCount, builder.KnownBlockCount());
  EXPECT_GE(partial->BlockCount, 100);
  EXPECT_LT(partial->BlockCount, 10000);  // whole pieces were scanned, not the file
  MarkupCompactBlockTable table(partial, stream);
  const std::int32_t last = partial->BlockCount - 1;
  EXPECT_EQ(table.BlockEnd(last), table.BlockStart(last) + static_cast<std::int64_t>(
                                                                ("line " + std::to_string(last) + " <b>bold</b>\n").size()));

  builder.AdvanceUntilKnown(std::numeric_limits<std::int32_t>::max());
  const auto index = builder.DoneIndex();
  ASSERT_GT(index->Anchors.size(), 9u);
  MarkupCompactBlockTable cache(index, stream);
  for (std::size_t a = 0; a < 9; ++a) cache.BlockStart(index->Anchors[a].FirstBlock());
  // The ninth span evicted the least recently used, the first: its lengths are no longer known.
  EXPECT_FALSE(cache.KnownTextLength(0).has_value());
  EXPECT_TRUE(cache.KnownTextLength(index->Anchors[1].FirstBlock()).has_value());
}

}  // namespace
}  // namespace orv::viewer
