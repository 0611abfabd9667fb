// Formatted disk pages: pages and bin tables from the testing/doc writer, read back through the bin tables.
#include "viewer/doc/doc_binary_formatted_disk_pages.h"

#include <gtest/gtest.h>

#include "testing/doc/doc_formatting_writer.h"
#include "viewer/doc/doc_binary_bytes.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::Append;
using testing::DocBytes;
using testing::DocSprm;
using testing::Le16;
using testing::Le32;

// The two streams of a written document and its parsed FIB.
struct Doc {
  explicit Doc(const testing::DocWriter& writer) {
    auto streams = writer.BuildStreams();
    word_document = std::make_unique<DocMemoryStream>(streams.word_document);
    table = std::make_unique<DocMemoryStream>(streams.table);
    fib = std::make_unique<DocBinaryFileInformationBlock>(*word_document);
  }
  std::unique_ptr<DocMemoryStream> word_document, table;
  std::unique_ptr<DocBinaryFileInformationBlock> fib;
};

DocBytes Block(const DocBinaryFormattedDiskPages::Run& run) {
  return DocBytes(run.Bytes->begin() + static_cast<std::ptrdiff_t>(run.Offset),
                  run.Bytes->begin() + static_cast<std::ptrdiff_t>(run.Offset + run.Length));
}

TEST(DocBinaryFormattedDiskPages, RunsOfWrittenPages) {
  testing::DocWriter writer;
  writer.AddParagraph(u"First");
  writer.AddParagraph(u"Second one");
  writer.AddParagraph(u"Third");
  testing::DocFormattingWriter formatting;
  formatting.AddParagraph(0, 3, DocSprm(0x2461, {1}));
  formatting.AddParagraph(6, 4, DocSprm(0xA413, Le16(240)));
  formatting.AddParagraph(17, 0);
  formatting.AddRun(0, DocSprm(0x0835, {1}));
  formatting.AddRun(3, {});
  formatting.runs_per_page = 2;  // two CHPX pages
  formatting.InstallInto(writer);
  Doc doc(writer);
  DocBinaryFormattedDiskPages fkp(*doc.word_document, *doc.table, *doc.fib, nullptr);
  const std::uint32_t fc0 = doc.fib->FcMin();

  const auto p1 = fkp.ParagraphRunAt(fc0 + 8);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->FcStart, fc0 + 6);
  EXPECT_EQ(p1->FcEnd, fc0 + 17);
  DocBytes expected = Le16(4);
  Append(expected, DocSprm(0xA413, Le16(240)));
  expected.push_back(0);  // the short form's padding byte
  EXPECT_EQ(Block(*p1), expected);
  // At or past the page's last FC: the last run; before the first: none.
  EXPECT_EQ(fkp.ParagraphRunAt(fc0 + 1000)->FcStart, fc0 + 17);
  EXPECT_FALSE(fkp.ParagraphRunAt(fc0 - 1));

  const auto bold = fkp.CharacterRunAt(fc0 + 2);
  ASSERT_TRUE(bold);
  EXPECT_EQ(Block(*bold), DocSprm(0x0835, {1}));
  const auto plain = fkp.CharacterRunAt(fc0 + 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Length, 0u);
  EXPECT_EQ(plain->Offset, 0u);
}

// A document whose PAPX pages are the given ones, the bin table giving page i the FCs [bin_fcs[i], bin_fcs[i + 1]).
Doc WithPapxPages(const std::vector<DocBytes>& pages, const std::vector<std::uint32_t>& bin_fcs,
                  std::map<std::string, DocBytes> extra = {}) {
  testing::DocWriter writer;
  writer.AddParagraph(u"Text of a paragraph");
  writer.extra_streams = std::move(extra);
  writer.extend = [pages, bin_fcs](testing::DocWriter::Streams& s) {
    s.word_document.resize((s.word_document.size() + 511) / 512 * 512, 0);
    std::vector<std::uint32_t> numbers;
    for (const DocBytes& page : pages) {
      numbers.push_back(static_cast<std::uint32_t>(s.word_document.size() / 512));
      Append(s.word_document, page);
    }
    const DocBytes bin = testing::BuildBinTable(bin_fcs, numbers);
    s.fib.pairs[testing::kFibPlcfBtePapx] = {static_cast<std::uint32_t>(s.table.size()),
                                             static_cast<std::uint32_t>(bin.size())};
    Append(s.table, bin);
  };
  return Doc(writer);
}

// A single-page document whose PAPX page is the given one.
Doc WithPapxPage(const DocBytes& page, std::map<std::string, DocBytes> extra = {}) {
  return WithPapxPages({page}, {0, 0xFFFFFF}, std::move(extra));
}

TEST(DocBinaryFormattedDiskPages, LongFormAndRunCountLimit) {
  const DocBytes block = {5, 0, 0x35, 0x08, 1, 0};  // istd 5, sprmCFBold, one padding byte
  Doc doc = WithPapxPage(testing::BuildPapxFkp({100, 200}, {block}, true));
  DocBinaryFormattedDiskPages fkp(*doc.word_document, *doc.table, *doc.fib, nullptr);
  const auto run = fkp.ParagraphRunAt(150);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Length, 6u);
  EXPECT_EQ(run->Offset % 2, 0u);
  EXPECT_EQ(Block(*run), block);

  std::vector<std::uint32_t> fcs;
  for (std::uint32_t i = 0; i <= 29; ++i) fcs.push_back(i * 10);
  const DocBytes page = testing::BuildPapxFkp(fcs, std::vector<std::optional<DocBytes>>(29), false, 40);
  EXPECT_EQ(DocBinaryFormattedDiskPages::UsableRunCount(page, 13), 29);
  EXPECT_EQ(DocBinaryFormattedDiskPages::UsableRunCount(page, 1), 40);
  EXPECT_EQ(DocBinaryFormattedDiskPages::RunIndex(page, 29, 285), 28);
  EXPECT_EQ(DocBinaryFormattedDiskPages::RunIndex(page, 29, 290), 28);
  EXPECT_EQ(DocBinaryFormattedDiskPages::RunIndex(page, 0, 5), -1);
}

TEST(DocBinaryFormattedDiskPages, RepeatedParagraphLookupsAnswerAsFreshOnes) {
  // The page of the last run found is kept for the next lookups: in any order, on pages whose runs ascend and on
  // one whose runs do not, across pages whose bin-table ranges cut into their runs, a kept answer is the one a
  // fresh reader gives.
  const DocBytes a = {1, 0, 0x35, 0x08, 1, 0}, b = {2, 0, 0x36, 0x08, 1, 0}, c = {3, 0, 0x37, 0x08, 1, 0};
  const auto page = [&](std::vector<std::uint32_t> fcs) { return testing::BuildPapxFkp(fcs, {a, b, c}, true); };
  const struct {
    std::vector<DocBytes> pages;
    std::vector<std::uint32_t> bin_fcs;
  } cases[] = {
      {{page({100, 200, 300, 400})}, {0, 0xFFFFFF}},
      {{page({100, 300, 200, 400})}, {0, 0xFFFFFF}},
      {{page({100, 200, 300, 400}), page({250, 300, 330, 350}), page({350, 370, 380, 410})}, {100, 260, 340, 400}},
  };
  for (const auto& c : cases) {
    Doc doc = WithPapxPages(c.pages, c.bin_fcs);
    DocBinaryFormattedDiskPages kept(*doc.word_document, *doc.table, *doc.fib, nullptr);
    std::vector<std::uint32_t> order;
    for (std::uint32_t fc = 90; fc <= 420; fc += 5) order.push_back(fc);
    for (std::uint32_t fc = 420; fc >= 90; fc -= 15) order.push_back(fc);
    // What the lookup finds afresh: the page that the bin table names for the FC, and its run by a walk.
    const auto bin = DocBinaryFormattedDiskPages::ReadBinTable(*doc.table, doc.fib->PlcfBtePapx());
    for (const std::uint32_t fc : order) {
      DocBinaryFormattedDiskPages fresh(*doc.word_document, *doc.table, *doc.fib, nullptr);
      const auto page = fresh.PageFor(bin, fc);
      const int i = DocBinaryFormattedDiskPages::RunIndex(*page, DocBinaryFormattedDiskPages::UsableRunCount(*page, 13), fc);
      const auto got = kept.ParagraphRunAt(fc);
      ASSERT_EQ(got.has_value(), i >= 0) << fc;
      if (!got) continue;
      EXPECT_EQ(*got->Bytes, *page) << fc;
      EXPECT_EQ(got->FcStart, doc_bytes::U32(page->data() + 4 * i)) << fc;
      EXPECT_EQ(got->FcEnd, doc_bytes::U32(page->data() + 4 * i + 4)) << fc;
      EXPECT_EQ(Block(*got), Block(*fresh.ParagraphRunAt(fc))) << fc;
    }
  }
}

TEST(DocBinaryFormattedDiskPages, HugePapxFromTheDataStream) {
  DocBytes data(16, 0);
  Append(data, Le16(4));
  Append(data, DocSprm(0xA413, Le16(480)));
  const std::map<std::string, DocBytes> streams = {{"Data", data}};
  DocMemoryStream data_stream(data);
  const auto group_with = [](std::uint32_t fc) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(DocSprm(0x2461, {1}));
    Append(*bytes, DocSprm(0x6646, Le32(fc)));
    return DocBinaryFormattedDiskPages::Group{bytes, 0, bytes->size()};
  };
  Doc doc = WithPapxPage(testing::BuildPapxFkp({0, 10}, {std::nullopt}));
  DocBinaryFormattedDiskPages fkp(*doc.word_document, *doc.table, *doc.fib, &data_stream);

  const auto inside = fkp.ExpandHugePapx(group_with(16));
  EXPECT_EQ(DocBytes(inside.Bytes->begin(), inside.Bytes->end()), DocSprm(0xA413, Le16(480)));
  EXPECT_EQ(inside.Length, 4u);
  // Outside the stream, at its last byte, or where fc + 2 overflows 32 bits: unchanged.
  for (std::uint32_t fc : {1000u, static_cast<std::uint32_t>(data.size() - 1), 0xFFFFFFFFu}) {
    const auto group = group_with(fc);
    const auto same = fkp.ExpandHugePapx(group);
    EXPECT_EQ(same.Bytes, group.Bytes) << fc;
    EXPECT_EQ(same.Length, group.Length);
  }
  DocBinaryFormattedDiskPages without_data(*doc.word_document, *doc.table, *doc.fib, nullptr);
  const auto group = group_with(16);
  EXPECT_EQ(without_data.ExpandHugePapx(group).Bytes, group.Bytes);
}

TEST(DocBinaryFormattedDiskPages, PagesBeyondTheFileAndTheLruBound) {
  constexpr std::uint32_t kPages = 513;
  testing::DocWriter writer;
  writer.AddParagraph(u"x");
  writer.extend = [](testing::DocWriter::Streams& s) {
    std::vector<std::uint32_t> fcs, pages;
    for (std::uint32_t i = 0; i <= kPages; ++i) fcs.push_back(i * 10);
    for (std::uint32_t i = 0; i < kPages; ++i) pages.push_back(0x400000u | (5000 + i));  // high bits are ignored
    const DocBytes bin = testing::BuildBinTable(fcs, pages);
    s.fib.pairs[testing::kFibPlcfBteChpx] = {static_cast<std::uint32_t>(s.table.size()),
                                             static_cast<std::uint32_t>(bin.size())};
    Append(s.table, bin);
  };
  Doc doc(writer);
  DocBinaryFormattedDiskPages fkp(*doc.word_document, *doc.table, *doc.fib, nullptr);
  EXPECT_FALSE(fkp.CharacterRunAt(5));  // a page beyond the end reads as zeros: no runs
  EXPECT_TRUE(fkp.IsCached(5000));
  for (std::uint32_t i = 1; i < kPages; ++i) {
    fkp.CharacterRunAt(i * 10);
    if (i == 300) fkp.CharacterRunAt(0);  // used again: stays
  }
  EXPECT_EQ(fkp.CachedPageCount(), 512u);
  EXPECT_TRUE(fkp.IsCached(5000));
  EXPECT_FALSE(fkp.IsCached(5001));  // the least recently used went
  EXPECT_TRUE(fkp.IsCached(5000 + kPages - 1));

  // A bin table shorter than 8 bytes gives no runs at all.
  EXPECT_TRUE(DocBinaryFormattedDiskPages::ReadBinTable(*doc.table, {0, 4}).PageNumbers.empty());
}

}  // namespace
}  // namespace orv::viewer
