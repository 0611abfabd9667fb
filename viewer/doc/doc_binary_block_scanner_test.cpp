// Blocks of a .doc's main text: the scanner over written documents, the compact block table's rescans of spans
// from the index's anchors, and the search cursor's sliding buffer.
#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"
#include "testing/doc/doc_formatting_writer.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/doc/doc_binary_block_index.h"
#include "viewer/doc/doc_binary_compact_block_table.h"
#include "viewer/doc/doc_binary_search_cursor.h"
#include "viewer/doc/doc_rendered_test_document.h"

namespace orv::viewer {
namespace {

using testing::DocBytes;
using testing::DocSprm;

const DocBytes kInTable = DocSprm(0x2416, {1});
DocBytes RowEnd() {
  DocBytes b = kInTable;
  testing::Append(b, DocSprm(0x2417, {1}));
  return b;
}
// sprmPIlfo, sprmPIlvl 0: the paragraph is numbered in that list override (1 or 2).
DocBytes Numbered(std::uint8_t ilfo = 1) {
  DocBytes b = DocSprm(0x460B, {ilfo, 0});
  testing::Append(b, DocSprm(0x260A, {0}));
  return b;
}
DocBytes Join(DocBytes a, const DocBytes& b) {
  testing::Append(a, b);
  return a;
}

// Two decimal lists "N." (lsid 7 and 8) with an override each; Normal and "heading 1" styles.
void Formatting(testing::DocFormattingWriter& f) {
  f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
              testing::DocStyle{0x0001, true, 0, u"heading 1", {}, std::nullopt}};
  testing::DocListLevel level;
  level.placeholders = {1};
  level.text = std::u16string(1, u'\0') + u".";
  f.lists = {testing::DocList{7, true, {level}}, testing::DocList{8, true, {level}}};
  f.overrides = {testing::DocListOverride{7, {}}, testing::DocListOverride{8, {}}};
  f.AddRun(0, {});
}

// Paragraph entries at their start CPs: (cp, istd, sprms).
struct Paragraph {
  std::int32_t cp;
  std::uint16_t istd;
  DocBytes sprms;
};
DocRenderedTestDocument Written(const std::u16string& text, const std::vector<Paragraph>& paragraphs) {
  return DocRenderedTestDocument(text, {}, [&](testing::DocWriter& writer) {
    testing::DocFormattingWriter f;
    Formatting(f);
    for (const Paragraph& p : paragraphs) f.AddParagraph(p.cp, p.istd, p.sprms);
    f.InstallInto(writer);
  });
}

struct Scanned {
  std::vector<std::int32_t> starts;
  std::vector<WordDocumentBlockKind> kinds;
  std::vector<std::optional<std::string>> labels, contexts;
  std::vector<WordDocumentHeading> headings;
  std::size_t distinct_labels = 0;
  std::vector<std::vector<std::pair<std::int32_t, std::string>>> cell_labels;
};
Scanned Scan(DocRenderedTestDocument& doc, std::int32_t end) {
  DocBinaryBlockScanner scanner(*doc.renderer, *doc.styles, doc.lists, 0);
  doc.pieces->ScanCharacters(0, end, [&](const char16_t* c, std::size_t n, std::int32_t cp) { scanner.Feed(c, n, cp); });
  scanner.Finish(end);
  Scanned s{scanner.BlockStarts(), {}, {}, {}, scanner.Headings(), scanner.LabelCount(), {}};
  for (std::int32_t b = 0; b < scanner.BlockCount(); ++b) {
    s.kinds.push_back(static_cast<WordDocumentBlockKind>(scanner.BlockKinds()[static_cast<std::size_t>(b)]));
    s.labels.push_back(scanner.ListLabelAt(b));
    s.cell_labels.push_back(scanner.CellLabelsAt(b));
    s.contexts.push_back(scanner.ListContextAt(b));
  }
  return s;
}

constexpr auto P = WordDocumentBlockKind::Paragraph;
constexpr auto R = WordDocumentBlockKind::TableRow;

TEST(DocBinaryBlockScannerTest, WhatTheScannerReadsOfEachParagraphIsWhatTheFullReadsFind) {
  // The scanner reads only the table flags and the list reference of each paragraph; they must be those of the
  // row description and of the resolved formatting, whatever gives them: direct sprms, a style that numbers, a
  // list level whose own sprms name another level and indents, nested rows and cells, a row end without its flag.
  testing::DocFormattingWriter f;
  testing::DocListLevel first, second;
  first.placeholders = second.placeholders = {1};
  first.text = second.text = std::u16string(1, u'\0') + u".";
  first.paragraph_sprms = Join(DocSprm(0x840F, {0x68, 0x01}), DocSprm(0x260A, {1}));  // an indent, then level 1
  f.lists = {testing::DocList{7, false, {first, second}}};
  f.overrides = {testing::DocListOverride{7, {}}};
  f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
              testing::DocStyle{0x0FFE, true, 0, u"Numbered", Numbered(1), std::nullopt}};
  const DocBytes nested = Join(Join(kInTable, DocSprm(0x6649, {2, 0, 0, 0})), DocSprm(0x244B, {1}));
  const DocBytes inner_row = Join(Join(kInTable, DocSprm(0x6649, {2, 0, 0, 0})), DocSprm(0x244C, {1}));
  const DocBytes deeper = Join(Join(kInTable, DocSprm(0x6649, {1, 0, 0, 0})), DocSprm(0x664A, {1, 0, 0, 0}));
  const std::vector<Paragraph> paragraphs = {
      {0, 0, {}},         {2, 0, Numbered(1)}, {4, 1, {}},          {6, 1, DocSprm(0x260A, {0})},
      {8, 0, kInTable},   {10, 0, nested},     {12, 0, inner_row},  {14, 0, deeper},
      {16, 0, RowEnd()},  {18, 0, DocSprm(0x244C, {1})},           {20, 0, DocSprm(0x460B, {0, 0})},
  };
  const std::u16string text = u"a\rb\rc\rd\re\x07" u"f\rg\rh\x07\x07\ri\rj\r";
  DocRenderedTestDocument doc(text, {}, [&](testing::DocWriter& writer) {
    for (const Paragraph& p : paragraphs) f.AddParagraph(p.cp, p.istd, p.sprms);
    f.AddRun(0, {});
    f.InstallInto(writer);
  });
  std::int32_t start = 0;
  int numbered = 0, in_tables = 0;
  for (std::int32_t cp = 0; cp < static_cast<std::int32_t>(text.size()); ++cp) {
    if (text[static_cast<std::size_t>(cp)] != u'\r' && text[static_cast<std::size_t>(cp)] != 0x07) continue;
    const auto full = doc.renderer->ResolveParagraph(start, cp + 1);
    EXPECT_EQ(doc.renderer->ResolveNumbering(start, cp + 1),
              (DocBinaryParagraphHtmlRenderer::ParagraphNumbering{full.Formatting.NumberingId,
                                                                  full.Formatting.NumberingLevel, full.Istd}))
        << start;
    const auto row = doc.renderer->ReadTableInfo(start, cp + 1);
    EXPECT_EQ(doc.renderer->ReadTableFlags(start, cp + 1),
              (DocBinaryParagraphHtmlRenderer::TableFlags{row.IsTableParagraph, row.IsRowEnd}))
        << start;
    numbered += full.Formatting.NumberingId >= 1;
    in_tables += row.IsTableParagraph;
    start = cp + 1;
  }
  EXPECT_GE(numbered, 3);
  EXPECT_GE(in_tables, 5);
}

TEST(DocBinaryBlockScannerTest, ParagraphsRowsAndBreaks) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<Paragraph> paragraphs;
    std::vector<std::int32_t> starts;
    std::vector<WordDocumentBlockKind> kinds;
  };
  const std::vector<Case> cases = {
      {"two marks", u"a\rb\r", {}, {0, 2}, {P, P}},
      {"text after the last mark", u"a\rb", {}, {0, 2}, {P, P}},
      {"an empty text", u"", {}, {0}, {P}},
      {"two rows, then a paragraph", u"c1\x07" u"c2\x07\x07" u"c3\x07" u"c4\x07\x07" u"after\r",
       {{0, 0, kInTable}, {3, 0, kInTable}, {6, 0, RowEnd()}, {7, 0, kInTable}, {10, 0, kInTable}, {13, 0, RowEnd()},
        {14, 0, {}}},
       {0, 7, 14}, {R, R, P}},
      {"a row never ended, closed by the next paragraph", u"c1\x07" u"c2\x07" u"next\r",
       {{0, 0, kInTable}, {3, 0, kInTable}, {6, 0, {}}}, {0, 6}, {R, P}},
      {"a row never ended, closed at the end", u"p\r" u"c1\x07" u"c2\x07", {{0, 0, {}}, {2, 0, kInTable}}, {0, 2},
       {P, R}},
      {"a page break ends a block, a line break does not", u"a\x0C" u"b\x0B" u"c\r", {}, {0, 2}, {P, P}},
  };
  for (const Case& c : cases) {
    DocRenderedTestDocument doc = Written(c.text, c.paragraphs);
    const Scanned s = Scan(doc, static_cast<std::int32_t>(c.text.size()));
    EXPECT_EQ(s.starts, c.starts) << c.name;
    EXPECT_EQ(s.kinds, c.kinds) << c.name;
  }
}

// Marks at every offset of the eight units the scanner passes over at once, alone among letters or beside other
// units below 14 (a line break, 1, 6) that are no marks: the blocks start after each mark.
TEST(DocBinaryBlockScannerTest, MarksAtEveryOffset) {
  std::u16string text;
  std::vector<std::int32_t> starts = {0};
  for (int length = 0; length < 20; ++length) {
    for (int k = 0; k < length; ++k)
      text += length % 2 == 0 ? u'x' : k % 5 == 3 ? (k % 2 ? u'\x0B' : u'\x01') : (k % 7 == 6 ? u'\x06' : u'x');
    text += length % 3 == 2 ? u'\x0C' : u'\r';
    starts.push_back(static_cast<std::int32_t>(text.size()));
  }
  text += u"end";
  DocRenderedTestDocument doc = Written(text, {});
  EXPECT_EQ(Scan(doc, static_cast<std::int32_t>(text.size())).starts, starts);
}

TEST(DocBinaryBlockScannerTest, HeadingsAndListLabels) {
  const std::u16string long_heading(1000, u'h');
  const std::u16string text = long_heading + u"\r\r" + u"one\r" + u"two\r" + u"c\x07\x07" + u"after\r";
  DocRenderedTestDocument doc = Written(text, {{0, 1, {}},
                                               {1001, 1, {}},
                                               {1002, 0, Numbered()},
                                               {1006, 0, Numbered()},
                                               {1010, 0, Join(Numbered(), kInTable)},
                                               {1012, 0, RowEnd()},
                                               {1013, 0, Numbered()}});
  const Scanned s = Scan(doc, static_cast<std::int32_t>(text.size()));
  // The long heading keeps its first 300 characters; the empty one gives no heading.
  ASSERT_EQ(s.headings.size(), 1u);
  EXPECT_EQ(s.headings[0], (WordDocumentHeading{0, 1, std::string(300, 'h')}));
  // The numbered cell is counted (3.): its row carries no label of its own, but the cell's paragraph has one.
  EXPECT_EQ(s.labels,
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "1.", "2.", std::nullopt, "4."}));
  EXPECT_EQ(s.kinds[4], R);
  EXPECT_EQ(s.cell_labels[4], (std::vector<std::pair<std::int32_t, std::string>>{{1010, "3."}}));
  EXPECT_TRUE(s.cell_labels[3].empty());
  EXPECT_EQ(s.distinct_labels, 4u);

  // Two lists that give the same text keep their own contexts.
  DocRenderedTestDocument two = Written(u"a\rb\r", {{0, 0, Numbered(1)}, {2, 0, Numbered(2)}});
  const Scanned labels = Scan(two, 4);
  EXPECT_EQ(labels.labels, (std::vector<std::optional<std::string>>{"1.", "1."}));
  ASSERT_TRUE(labels.contexts[0] && labels.contexts[1]);
  EXPECT_NE(labels.contexts[0], labels.contexts[1]);
}

// A main text of paragraphs of 100 CPs, every third one numbered, with a one-row table inside; long enough for
// several anchors.
struct Long {
  explicit Long(std::int32_t length, std::int32_t table_at = 50)
      : doc([&] {
          std::u16string text;
          std::vector<Paragraph> paragraphs;
          for (std::int32_t p = 0; static_cast<std::int32_t>(text.size()) < length; ++p) {
            const auto cp = static_cast<std::int32_t>(text.size());
            if (p == table_at) {
              text += std::u16string(49, u'c') + u"\x07" + std::u16string(48, u'd') + u"\x07\x07";
              paragraphs.push_back({cp, 0, kInTable});
              paragraphs.push_back({cp + 50, 0, kInTable});
              paragraphs.push_back({cp + 99, 0, RowEnd()});
              continue;
            }
            text += std::u16string(99, static_cast<char16_t>(u'a' + p % 26)) + u"\r";
            paragraphs.push_back({cp, 0, p % 3 == 0 ? Numbered() : DocBytes{}});
          }
          return Written(text, paragraphs);
        }()) {
    index = DocBinaryBlockIndex::Build(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, {}, {}, Length(), 0, 0,
                                       nullptr, {});
  }
  std::int32_t Length() const { return static_cast<std::int32_t>(doc.main_text.size()); }
  std::unique_ptr<DocBinaryCompactBlockTable> Table() {
    return std::make_unique<DocBinaryCompactBlockTable>(*index, *doc.pieces, *doc.renderer, *doc.styles, doc.lists);
  }

  DocRenderedTestDocument doc;
  std::unique_ptr<DocBinaryBlockIndex> index;
};

TEST(DocBinaryCompactBlockTableTest, SpansAgreeWithAFullScan) {
  Long text(300000);
  const Scanned full = Scan(text.doc, text.Length());
  ASSERT_EQ(text.index->BlockCount(), static_cast<std::int32_t>(full.starts.size()));
  std::vector<std::int64_t> positions;
  for (const auto& a : text.index->Anchors()) positions.push_back(a.Position);
  EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 131100, 262200}));

  auto check_block = [&](DocBinaryCompactBlockTable& table, std::int32_t b) {
    const auto i = static_cast<std::size_t>(b);
    const std::int32_t end = i + 1 < full.starts.size() ? full.starts[i + 1] : text.Length();
    EXPECT_EQ(table.BlockStartCp(b), full.starts[i]) << b;
    EXPECT_EQ(table.BlockEndCp(b), end) << b;
    EXPECT_EQ(table.BlockKindOf(b), full.kinds[i]) << b;
    EXPECT_EQ(table.ListLabelOf(b), full.labels[i]) << b;
    EXPECT_EQ(table.BlockAt(full.starts[i]), b);
    EXPECT_EQ(table.BlockAt(end - 1), b);
  };
  auto in_order = text.Table();
  for (std::int32_t b = 0; b < text.index->BlockCount(); ++b) check_block(*in_order, b);
  std::vector<std::int32_t> order(full.starts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  auto shuffled = text.Table();
  for (std::int32_t b : order) check_block(*shuffled, b);

  auto table = text.Table();
  EXPECT_EQ(table->BlockAt(-10), 0);
  EXPECT_EQ(table->BlockAt(text.Length() + 100), text.index->BlockCount() - 1);
  EXPECT_THROW(table->BlockStartCp(text.index->BlockCount()), base::ArgumentOutOfRangeError);
  EXPECT_THROW(table->ListLabelOf(-1), base::ArgumentOutOfRangeError);
}

TEST(DocBinaryCompactBlockTableTest, KnownLengthsAndTheSpanCache) {
  Long text(10 * 131100 + 500, -1);
  ASSERT_EQ(text.index->Anchors().size(), 11u);
  auto table = text.Table();
  const std::int32_t second = text.index->Anchors()[1].FirstBlock;
  // Nothing scanned yet: only the last block of a span is known, from the next anchor.
  EXPECT_EQ(table->KnownTextLength(5), std::nullopt);
  EXPECT_EQ(table->KnownTextLength(second - 1), 100);
  EXPECT_EQ(table->CachedSpanCount(), 0u);
  EXPECT_EQ(table->BlockStartCp(5), 500);
  EXPECT_EQ(table->KnownTextLength(5), 100);
  EXPECT_EQ(table->KnownTextLength(text.index->BlockCount()), std::nullopt);

  // Nine spans: the first one used is evicted and comes back with the same answers.
  const std::string label = table->ListLabelOf(3).value_or("");
  for (std::size_t a = 1; a < 9; ++a) table->BlockStartCp(text.index->Anchors()[a].FirstBlock + 1);
  EXPECT_EQ(table->CachedSpanCount(), 8u);
  EXPECT_EQ(table->KnownTextLength(5), std::nullopt);
  EXPECT_EQ(table->ListLabelOf(3), label);
  EXPECT_EQ(table->BlockStartCp(5), 500);
  // The last span ends at the text's end once it is complete.
  const std::int32_t last = text.index->BlockCount() - 1;
  EXPECT_EQ(table->BlockEndCp(last), text.Length());
  const std::int32_t last_start = table->BlockStartCp(last);
  EXPECT_EQ(table->KnownTextLength(last), text.Length() - last_start);
}

TEST(DocBinaryCompactBlockTableTest, ARescanThatDisagreesWithTheIndexFails) {
  Long text(200000);
  DocBinaryBlockIndex::Members m = text.index->Data();
  m.BlockCount += 1;  // as if the text had changed behind the index
  const DocBinaryBlockIndex wrong(m);
  DocBinaryCompactBlockTable table(wrong, *text.doc.pieces, *text.doc.renderer, *text.doc.styles, text.doc.lists);
  try {
    table.BlockStartCp(m.BlockCount - 1);
    FAIL() << "no error";
  } catch (const base::InvalidDataError& e) {
    EXPECT_EQ(std::string(e.what()), ".doc index: the span's rescan found a different block count (the document changed?).");
  }
}

TEST(DocBinarySearchCursorTest, BufferSegments) {
  DocRenderedTestDocument doc(u"x\r");
  DocBinarySearchCursor cursor(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, 0, 0, 1, 2);
  const std::u16string a(65536, u'a'), b(4464, u'b'), c(10, u'c');
  cursor.Append(a.data(), a.size(), 0);
  cursor.Append(b.data(), b.size(), 65536);  // adjacent: one segment
  cursor.Append(c.data(), c.size(), 80000);  // after a gap: a new one
  EXPECT_EQ(cursor.BufferIndexOf(65540), 65540u);
  EXPECT_EQ(cursor.BufferIndexOf(75000), 70000u);  // in the gap: the next segment's start
  EXPECT_EQ(cursor.BufferIndexOf(80005), 70005u);
  EXPECT_EQ(cursor.BufferIndexOf(90000), 70010u);  // beyond the text: the used length
  cursor.DropBefore(80002);
  EXPECT_EQ(cursor.BufferIndexOf(80002), 0u);
  EXPECT_EQ(cursor.BufferIndexOf(80009), 7u);
  EXPECT_EQ(cursor.BufferIndexOf(100), 0u);
}

TEST(DocBinarySearchCursorTest, BlocksFromAnyStartAndLongBlocks) {
  DocRenderedTestDocument doc(u"one\rtwo\r" + std::u16string(200000, u'x') + u"\rlast");
  const auto length = static_cast<std::int32_t>(doc.main_text.size());
  auto all = [&](std::int32_t first, std::int32_t start) {
    DocBinarySearchCursor cursor(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, first, start, 4, length);
    std::vector<std::u16string> texts;
    DocBinarySearchCursor::Block block;
    while (cursor.TryNext(block)) texts.emplace_back(block.Text);
    // A block of 200,000 characters grew the buffer; at or below 2,097,152 it stays as it is.
    const std::size_t capacity = cursor.BufferCapacity();
    cursor.ReleaseLargeBuffer();
    EXPECT_EQ(cursor.BufferCapacity(), capacity);
    return std::make_pair(texts, capacity);
  };
  const auto [texts, capacity] = all(0, 0);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], u"one\r");
  EXPECT_EQ(texts[2].size(), 200001u);
  EXPECT_EQ(texts[3], u"last");
  EXPECT_GE(capacity, 200000u);
  // Started at the last block: that block, then the end.
  EXPECT_EQ(all(3, length - 4).first, std::vector<std::u16string>{u"last"});

  DocRenderedTestDocument empty(u"");
  DocBinarySearchCursor cursor(*empty.pieces, *empty.renderer, *empty.styles, empty.lists, 0, 0, 1, 0);
  DocBinarySearchCursor::Block block;
  ASSERT_TRUE(cursor.TryNext(block));
  EXPECT_EQ(block.StartCp, 0);
  EXPECT_EQ(block.EndCp, 0);
  EXPECT_TRUE(block.Text.empty());
  EXPECT_FALSE(cursor.TryNext(block));

  // A scan that finds fewer blocks than the index knows.
  DocBinarySearchCursor wrong(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, 0, 0, 9, length);
  EXPECT_THROW(
      {
        while (wrong.TryNext(block)) {
        }
      },
      base::InvalidDataError);
}

TEST(DocBinarySearchCursorTest, AVeryLongParagraphComesInBlocksThatKeepTheBufferSmall) {
  // 2,200,000 characters without a space: cut after every 262,144 of them.
  DocRenderedTestDocument doc(std::u16string(2200000, u'x') + u"\rtail\r");
  const auto length = static_cast<std::int32_t>(doc.main_text.size());
  constexpr std::int32_t kParts = 2200001 / WordDocumentLimits::kBlockHardCutUnits + 1;
  DocBinarySearchCursor cursor(*doc.pieces, *doc.renderer, *doc.styles, doc.lists, 0, 0, kParts + 1, length);
  DocBinarySearchCursor::Block block;
  std::size_t text = 0;
  for (std::int32_t part = 0; part < kParts; ++part) {
    ASSERT_TRUE(cursor.TryNext(block));
    EXPECT_LE(block.Text.size(), static_cast<std::size_t>(WordDocumentLimits::kBlockHardCutUnits));
    text += block.Text.size();
  }
  EXPECT_EQ(text, 2200001u);
  EXPECT_LE(cursor.BufferCapacity(), DocBinarySearchCursor::kLargeBuffer);
  ASSERT_TRUE(cursor.TryNext(block));
  EXPECT_EQ(block.Text, u"tail\r");
}

}  // namespace
}  // namespace orv::viewer
