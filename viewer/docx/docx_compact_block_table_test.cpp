/*
 * Checks the table's answers against a scanner that reads the same XML in one pass. Fixture builds
 * a package large enough to need many spans, DocxRandomAccessIndexBuilder indexes it, and FullScan
 * collects the expected values into a Truth whose vectors are indexed by block number. The first
 * test reads through the deflated entry and its checkpoints; its order matters, since the
 * questions about an empty cache come before the walk that fills it. The second test puts a
 * truncated plain part under an intact index and expects the error to stay within the spans that
 * were cut.
 */
#include "viewer/docx/docx_compact_block_table.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/docx/docx_random_access_index_builder.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::MemoryReadStream;

// One decimal list with a single level that starts at 1, so the first paragraph using list 1 is
// labelled "1.".
std::string NumberingXml() {
  return "<w:numbering xmlns:w=\"" + std::string(DocxPackageBuilder::kMainNamespace) +
         "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
         "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
         "w:val=\"0\"/></w:num></w:numbering>";
}

// Repeatable filler: the same seed gives the same text, as the unsigned arithmetic wraps in a
// defined way. The result has `size` characters, or one more when the last letter is followed by a
// space.
std::string Words(int seed, std::size_t size) {
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 7;
  std::string text;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>('a' + (x >> 16) % 26);
    if ((x >> 8) % 7 == 0) text += ' ';
  }
  return text;
}

// About 2.5 MB of XML: some ten anchors, numbered lists running across them, styles, tables.
DocxPackageBuilder Fixture() {
  DocxPackageBuilder b;
  b.Styles(DocxPackageBuilder::DefaultStyles()).Numbering(NumberingXml());
  for (int i = 0; i < 3000; ++i) {
    // The list test comes first and wins where the conditions overlap: 10 is 3 modulo 7, so block
    // 10 is a list paragraph although 10 % 50 is 10, and the first table is block 60. Block 3 is
    // the first list paragraph, which the "1." check below relies on.
    if (i % 7 == 3) {
      b.ListParagraph(Words(i, 700), 1, 0);
    } else if (i % 50 == 10) {
      b.Table({{"a", Words(i, 300)}, {"b", "c"}});
    } else {
      b.Paragraph(Words(i, 800), i % 3 == 0 ? "Heading2" : "");
    }
  }
  return b;
}

struct Truth {
  std::vector<std::int64_t> starts;
  std::vector<std::uint8_t> kinds;
  std::vector<std::optional<std::string>> styles;
  std::vector<std::optional<DocxListLabel>> labels;
  std::vector<std::int32_t> lengths;
  std::int64_t body_end = 0;
};

// The labeller is declared before the scanner because the resolver handed to the scanner points
// back into it.
Truth FullScan(DocxDocumentParts& parts, std::string_view xml) {
  const auto labeller = parts.CreateListLabeller();
  DocxBodyBlockScanner scanner(labeller->Resolver(), nullptr);
  scanner.Feed(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
  Truth truth;
  truth.starts = scanner.BlockStarts();
  truth.kinds = scanner.BlockKinds();
  truth.lengths = scanner.TextLengths();
  truth.body_end = scanner.BodyEnd();
  for (int i = 0; i < scanner.BlockCount(); ++i) {
    // Style and label are stored as ids into side tables; the sentinel value or a negative id
    // becomes an empty optional, the form in which the table answers.
    const auto style = scanner.StyleIds()[i];
    truth.styles.push_back(style == DocxBodyBlockScanner::kNoStyle ? std::nullopt
                                                                   : std::optional(scanner.StyleIdStrings()[style]));
    const auto label = scanner.ListLabelIds()[i];
    truth.labels.push_back(label < 0 ? std::nullopt : std::optional(scanner.ListLabel(static_cast<std::size_t>(label))));
  }
  return truth;
}

TEST(DocxCompactBlockTableTest, AnswersAsAFullScanDoes) {
  const DocxPackageBuilder builder = Fixture();
  const std::string xml = builder.DocumentXml();
  MemoryReadStream zip(builder.Build());
  DocxDocumentParts parts(zip);
  const auto index = DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, 262144, nullptr, {});
  ASSERT_GT(index->Anchors.size(), 9u);  // more spans than the table keeps
  const Truth truth = FullScan(parts, xml);
  ASSERT_EQ(static_cast<std::int32_t>(truth.starts.size()), index->BlockCount);
  ASSERT_TRUE(truth.labels[3]);
  EXPECT_EQ(truth.labels[3]->Text, "1.");

  // Over the deflated part through its checkpoints, as a saved index reads it.
  auto view = DocxEntryInflation::OpenView(
      zip, index->DocumentEntry, std::make_shared<const std::vector<DeflateCheckpoint>>(index->Checkpoints));
  DocxCompactBlockTable table(*index, *view, [&] { return parts.CreateListLabeller(); });

  // The last block of the second span, asked first, is answered from the next anchor.
  const std::int32_t last_of_span = index->Anchors[2].FirstBlock - 1;
  EXPECT_EQ(table.BlockKindOf(last_of_span), static_cast<WordDocumentBlockKind>(truth.kinds[last_of_span]));
  EXPECT_EQ(table.BlockStartOffset(last_of_span), truth.starts[last_of_span]);
  // Anchors[2] describes the block before it, so none of the questions above caused a scan. The
  // length is therefore still unknown, which the next line checks.
  EXPECT_EQ(table.CachedSpanCount(), 0u);
  EXPECT_EQ(table.KnownTextLength(last_of_span), std::nullopt);

  // Every block, from the end backwards so that spans are evicted and rebuilt.
  for (std::int32_t block = index->BlockCount - 1; block >= 0; --block) {
    const auto b = static_cast<std::size_t>(block);
    ASSERT_EQ(table.BlockStartOffset(block), truth.starts[b]) << block;
    ASSERT_EQ(table.BlockEndOffset(block), b + 1 < truth.starts.size() ? truth.starts[b + 1] : truth.body_end);
    ASSERT_EQ(table.BlockKindOf(block), static_cast<WordDocumentBlockKind>(truth.kinds[b])) << block;
    ASSERT_EQ(table.StyleIdOf(block), truth.styles[b]) << block;
    ASSERT_EQ(table.ListLabelOf(block), truth.labels[b]) << block;
    // Asked last in the loop: KnownTextLength does not scan, so it depends on what the questions
    // above have already scanned.
    ASSERT_EQ(table.KnownTextLength(block), truth.lengths[b]) << block;
  }
  EXPECT_EQ(table.CachedSpanCount(), DocxCompactBlockTable::kMaxSpans);

  // Bytes across an anchor.
  const std::int32_t first = index->Anchors[4].FirstBlock - 2;
  const std::int32_t last = index->Anchors[4].FirstBlock + 1;
  const auto bytes = table.ReadBlockBytes(*view, first, last);
  // `last` is inclusive: the expected bytes run up to the start of block last + 1.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), xml.substr(truth.starts[first], truth.starts[last + 1] -
                                                                                     truth.starts[first]));
  // Search bytes up to the next anchor when the last block is inside a span.
  const auto search = table.ReadSearchBytes(first, last);
  // `last` is the second block of its span and the index stores no offset for it, so the read runs
  // on to the following anchor.
  EXPECT_FALSE(search.ExactEnd);
  EXPECT_EQ(search.Start, truth.starts[first]);
  EXPECT_EQ(search.Start + static_cast<std::int64_t>(search.Bytes.size()), index->Anchors[5].Offset);
  // Here `last` is the first block of a span, whose offset the anchor gives, so the end is exact.
  const auto exact = table.ReadSearchBytes(index->Anchors[4].FirstBlock, index->Anchors[5].FirstBlock);
  EXPECT_TRUE(exact.ExactEnd);
  table.ShrinkSearchBuffer();
  EXPECT_THROW(table.BlockKindOf(index->BlockCount), base::ArgumentOutOfRangeError);
}

TEST(DocxCompactBlockTableTest, AShortPartFailsOnlyItsSpans) {
  const DocxPackageBuilder builder = Fixture();
  const std::string xml = builder.DocumentXml();
  MemoryReadStream zip(builder.Build());
  DocxDocumentParts parts(zip);
  const auto index = DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, 262144, nullptr, {});
  // The span of anchor 3 starts inside the shortened part but cannot be completed. Block 5 of that
  // span lies beyond the cut: of the five blocks before it at most one is a table with 300
  // characters of filler, and the others have at least 700 each, so it starts more than 3100 bytes
  // in.
  const std::int64_t cut = index->Anchors[3].Offset + 1000;
  MemoryReadStream part(std::string_view(xml).substr(0, cut));
  DocxCompactBlockTable table(*index, part, nullptr);
  try {
    table.ListLabelOf(index->Anchors[3].FirstBlock + 5);
    ADD_FAILURE() << "no error";
  } catch (const base::EndOfDataError& e) {
    EXPECT_STREQ(e.what(), "Part ended inside a span.");
  }
  // Spans the part still holds answer.
  const Truth truth = FullScan(parts, xml);
  const std::int32_t block = index->Anchors[1].FirstBlock + 3;
  EXPECT_EQ(table.BlockStartOffset(block), truth.starts[static_cast<std::size_t>(block)]);
  EXPECT_EQ(table.ListLabelOf(block), truth.labels[static_cast<std::size_t>(block)]);
  EXPECT_EQ(table.BlockKindOf(0), WordDocumentBlockKind::Paragraph);
}

}  // namespace
}  // namespace orv::viewer
