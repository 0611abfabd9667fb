/*
 * Checks the compact table against one scanner that read the whole generated file from start to
 * end. The fixture builds the file, its index and that full scan, and each test puts a new table
 * over the index, so span counts start from zero. The tests cover agreement of the offsets, kinds
 * and labels, eviction of spans, bodies that do not fit the index, reading blocks through the XML
 * reader, and the ranges and resume point of a search. Several expectations depend on the order of
 * the calls, because a query may leave a span cached.
 */
#include "viewer/odt/odt_compact_block_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/odt_package_builder.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/odt/odt_block_xml_reader.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

using testing::MemoryReadStream;

// A flat file of about 3 MB: lists, tables and paragraphs, so that the index has several anchors.
std::string FlatBody() {
  testing::OdtPackageBuilder b;
  b.AutomaticStyles =
      "<text:list-style style:name=\"L\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\" "
      "style:num-suffix=\".\"/></text:list-style>";
  // Each pass adds one block, so block i comes from pass i: 0 is a list item, 1 a table, 2 to 6
  // are paragraphs, and 7 is a list item again. The lists continue their numbering through the
  // file, so a span scanned from its anchor gets the right label only if the list state at the
  // anchor is right.
  for (int i = 0; b.Body.size() < 3'000'000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 7 == 0) {
      b.Body += "<text:list text:style-name=\"L\" text:continue-numbering=\"true\"><text:list-item><text:p>item " + n +
                "</text:p></text:list-item></text:list>";
    } else if (i % 7 == 1) {
      b.Body += "<table:table><table:table-row><table:table-cell><text:p>cell " + n +
                "</text:p></table:table-cell></table:table-row></table:table>";
    } else {
      b.Body += "<text:p>paragraph " + n + " " + std::string(200, 'p') + "</text:p>";
    }
  }
  return b.BuildFlat();
}

// The member order matters: the stream is built from bytes_, and scan_cascade_ is declared before
// full_, so it outlives the scanner built on it.
class OdtCompactBlockTableTest : public ::testing::Test {
 protected:
  OdtCompactBlockTableTest() : bytes_(FlatBody()), stream_(bytes_) {
    OdtStyleCascade cascade;
    index_ = OdtRandomAccessIndexBuilder::BuildFromFlat(stream_, cascade, stream_.Length(), 0, nullptr, {});
    // The blocks as one whole scan sees them.
    full_ = std::make_unique<OdtBodyBlockScanner>(scan_cascade_);
    full_->Feed(WordXmlBytes::AsBytes(bytes_));
  }

  std::string bytes_;
  MemoryReadStream stream_;
  std::shared_ptr<OdtRandomAccessIndex> index_;
  OdtStyleCascade scan_cascade_;
  std::unique_ptr<OdtBodyBlockScanner> full_;
};

TEST_F(OdtCompactBlockTableTest, SpansRescannedFromTheirAnchorsAgreeWithTheWholeScan) {
  ASSERT_GE(index_->Anchors.size(), 6u);
  OdtCompactBlockTable table(index_, stream_);
  // The last block of a span is answered from the next anchor, without scanning.
  const std::int32_t last_of_first = index_->Anchors[1].FirstBlock - 1;
  EXPECT_EQ(table.BlockStartOffset(last_of_first), full_->BlockStarts[static_cast<std::size_t>(last_of_first)]);
  EXPECT_EQ(table.BlockKindOf(last_of_first), full_->BlockKinds[static_cast<std::size_t>(last_of_first)]);
  // Holds only while nothing but the two calls above has run; any label or end offset would have
  // cached a span.
  EXPECT_EQ(table.CachedSpanCount(), 0u);
  EXPECT_EQ(table.KnownTextLength(5), std::nullopt);
  // The step of 3 shares no factor with the pattern's period of 7, so the loop meets list items,
  // tables and all the paragraph places while skipping two thirds of the blocks.
  for (std::int32_t b = 0; b < index_->BlockCount; b += 3) {
    const auto k = static_cast<std::size_t>(b);
    ASSERT_EQ(table.BlockStartOffset(b), full_->BlockStarts[k]) << b;
    ASSERT_EQ(table.BlockEndOffset(b), full_->BlockEnds[k]) << b;
    ASSERT_EQ(table.BlockKindOf(b), full_->BlockKinds[k]) << b;
    const std::int32_t label = full_->BlockLabelIndexes[k];
    ASSERT_EQ(table.ListLabelOf(b), label < 0 ? std::nullopt
                                              : std::optional<std::string>(full_->ListLabels.Text(static_cast<std::size_t>(label))))
        << b;
    ASSERT_EQ(table.ListLevelOf(b), full_->BlockListLevels[k] == 255 ? -1 : full_->BlockListLevels[k]) << b;
  }
  (void)table.BlockEndOffset(5);
  // KnownTextLength does not scan, and the loop may have evicted the first span, so the end of
  // block 5 is asked for just before.
  EXPECT_EQ(table.KnownTextLength(5), full_->BlockTextLengths[5]);
  EXPECT_LE(table.CachedSpanCount(), OdtCompactBlockTable::kMaxSpans);
  EXPECT_THROW(table.BlockStartOffset(index_->BlockCount), base::ArgumentOutOfRangeError);
  EXPECT_THROW(table.BlockStartOffset(-1), base::ArgumentOutOfRangeError);
}

TEST_F(OdtCompactBlockTableTest, EightSpansAreKeptAndADroppedOneIsScannedAgain) {
  std::vector<std::int32_t> firsts;
  for (const auto& anchor : index_->Anchors) firsts.push_back(anchor.FirstBlock);
  ASSERT_GE(firsts.size(), 9u);
  OdtCompactBlockTable table(index_, stream_);
  // Labels are asked for because they need a scan, whereas a start offset may come from an anchor.
  // The ninth span pushes out the one used longest ago, which is the first.
  for (std::size_t a = 0; a < 9; ++a) (void)table.ListLabelOf(firsts[a]);
  EXPECT_EQ(table.CachedSpanCount(), 8u);
  // Block 0 is a list item, so its label is the first one of the full scan. The query brings span
  // 0 back and evicts another, which leaves the count at 8.
  EXPECT_EQ(table.ListLabelOf(firsts[0]), std::string(full_->ListLabels.Text(0)));
  EXPECT_EQ(table.BlockEndOffset(firsts[0] + 1), full_->BlockEnds[static_cast<std::size_t>(firsts[0] + 1)]);
  EXPECT_EQ(table.CachedSpanCount(), 8u);
}

TEST_F(OdtCompactBlockTableTest, ABodyThatNoLongerMatchesTheIndexIsReported) {
  const std::string cut = bytes_.substr(0, bytes_.size() / 2);
  MemoryReadStream truncated(cut);
  OdtCompactBlockTable table(index_, truncated);
  try {
    (void)table.BlockEndOffset(index_->BlockCount - 2);
    ADD_FAILURE() << "no error";
  } catch (const base::EndOfDataError& e) {
    EXPECT_STREQ(e.what(), "OpenDocument body ended inside a span.");
  }
  // Another body under the same index: the blocks are not where the index has them.
  std::string shifted = bytes_;
  // The extra paragraph of 25 bytes stands before block 2 and moves all that follows. The scan of
  // the first span then finds one block too many, or its last expected block at another offset;
  // either one raises InvalidDataError.
  shifted.insert(shifted.find("<text:p>paragraph 2 "), "<text:p>inserted</text:p>");
  MemoryReadStream moved(shifted);
  OdtCompactBlockTable other(index_, moved);
  EXPECT_THROW(
      {
        for (std::int32_t b = 0; b < index_->Anchors[1].FirstBlock; ++b) (void)other.BlockEndOffset(b);
      },
      base::InvalidDataError);
}

TEST_F(OdtCompactBlockTableTest, BlockReaderReadsKnownBlocksAndWhatAMalformedOneHolds) {
  OdtCompactBlockTable table(index_, stream_);
  auto body = std::make_unique<MemoryReadStream>(bytes_);
  OdtBlockXmlReader reader(std::move(body), &table);
  // A negative first block gives no blocks rather than an error, and a count that runs past the
  // end, as in the next call, is cut to the blocks there are.
  EXPECT_TRUE(reader.ReadBlocks(-1, 5).empty());
  const auto tail = reader.ReadBlocks(index_->BlockCount - 2, 10);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].Index, index_->BlockCount - 1);
  const auto blocks = reader.ReadBlocks(0, 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Xml.Root()->LocalName(), "p");  // the paragraph of the list item
  EXPECT_EQ(blocks[1].Xml.Root()->LocalName(), "table");
  const std::string root = index_->RootOpenTag;
  // The inner span is never closed, yet the text before it must still be readable.
  const WordXmlDocument broken = OdtXmlFragment::Parse(
      root, "office:document", WordXmlBytes::AsBytes(std::string("<text:p>kept<text:span>cut</text:p>")));
  EXPECT_EQ(broken.Root()->Value().substr(0, 4), "kept");
}

TEST_F(OdtCompactBlockTableTest, SearchRangesRunFromAnchorsOrAResumePoint) {
  OdtCompactBlockTable table(index_, stream_);
  const WordIndexSpanAnchor& second = index_->Anchors[1];
  const auto start = table.SearchStart(0);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Offset, index_->Anchors[0].Position);
  // Block 1 lies inside the first span and no resume point has been set yet.
  EXPECT_FALSE(table.SearchStart(1));
  EXPECT_EQ(table.NextSearchStart(1), second.FirstBlock);
  // To an anchor's first block: the range ends at that anchor.
  auto bytes = table.ReadSearchBytes(start->Offset, second.FirstBlock);
  EXPECT_TRUE(bytes.EndsAtAnchor);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.Bytes.size()), second.Position - start->Offset);
  // To a block inside a span: on to the next anchor, past the block's start.
  bytes = table.ReadSearchBytes(start->Offset, 10);
  // Block 10 is inside the first span, so the range runs on to the second anchor and has the same
  // length as the one before.
  EXPECT_FALSE(bytes.EndsAtAnchor);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.Bytes.size()), second.Position - start->Offset);
  // The table hands the frame bytes back without reading them, so their values do not matter here.
  table.RememberSearchStart(10, full_->BlockStarts[10], {0, 0, 1});
  const auto resumed = table.SearchStart(10);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Offset, full_->BlockStarts[10]);
  // The start lies inside the range read before, so the bytes from block 10 to the second anchor
  // are reused. An end block equal to the block count means the end of the body.
  bytes = table.ReadSearchBytes(resumed->Offset, index_->BlockCount);
  EXPECT_TRUE(bytes.EndsAtAnchor);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.Bytes.size()), index_->BodyEnd - full_->BlockStarts[10]);
  // A buffer of at most 4 MiB is kept for the next search.
  const std::size_t capacity = table.SearchBufferCapacity();
  EXPECT_GE(capacity, bytes.Bytes.size());
  table.ShrinkSearchBuffer();
  EXPECT_EQ(table.SearchBufferCapacity(), capacity);
}

}  // namespace
}  // namespace orv::viewer
