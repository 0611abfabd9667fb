/*
 * Checks the index of a generated .docx by building it in different ways and comparing the
 * results. The helpers make repeatable packages, a large one with a mix of block types and small
 * ones whose first block has an exact byte length, which go through memory streams into the full,
 * in-memory and on-demand builders. Whole indexes are compared through their serialized bytes, so
 * a difference in a written field shows without a check of its own. The remaining tests pin the
 * anchor spacing limit, elements split over several blocks, a body that never closes, stored
 * entries and cancellation.
 */
#include "viewer/docx/docx_random_access_index_builder.h"

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/errors.h"
#include "testing/docx_package_builder.h"
#include "testing/memory_read_stream.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::MemoryReadStream;

// Sets the spacing of deflate checkpoints only; anchors keep their own 256 KiB from
// DocxIndexAnchorRecorder::kSpacing, which the tests name in full to tell the two apart.
constexpr std::int64_t kSpacing = 65536;  // checkpoints every 64 KiB here, so that small fixtures get several

// Text that deflates poorly enough for deflate blocks to be small.
std::string SeedWords(int seed) {
  // The arithmetic wraps in unsigned 32 bits, so a seed gives the same text on each run; the + 1
  // makes seed 0 start from 1.
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  std::string text;
  while (text.size() < 600) {
    x = x * 1103515245u + 12345u;
    // Words have 2 to 9 letters, taken from the upper half of x. With the space after each word,
    // the text ends up 600 to 609 characters long.
    const int length = 2 + static_cast<int>((x >> 16) % 8);
    for (int i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      text += static_cast<char>('a' + (x >> 16) % 26);
    }
    text += ' ';
  }
  return text;
}

// About 1.3 MB of XML: many anchors and checkpoints, headings, lists, notes, bookmarks and fields.
DocxPackageBuilder Large() {
  DocxPackageBuilder b;
  b.Styles(DocxPackageBuilder::DefaultStyles());
  // The expected numbers in the tests follow from these steps: i % 100 gives 20 headings, i % 97
  // gives 21 footnotes (0 to 1940), and i % 250 gives 8 bookmarks, mark0 to mark1750. At i = 0
  // each condition holds, so mark0 and the first footnote sit near the start of the body.
  for (int i = 0; i < 2000; ++i) {
    if (i % 100 == 0) b.Heading("Chapter " + std::to_string(i / 100), 1);
    if (i % 97 == 0) b.FootnoteParagraph("noted", "note " + std::to_string(i));
    if (i % 333 == 0) b.EndnoteParagraph("end-noted", "endnote");
    if (i % 250 == 0) b.Bookmark("mark" + std::to_string(i), "here");
    if (i % 400 == 0) b.Field("SEQ Figure", "1");
    b.Paragraph(SeedWords(i));
  }
  b.SectionBreak(9000);
  return b;
}

std::vector<std::uint8_t> Bytes(const DocxRandomAccessIndex& index) {
  BinaryWriter writer;
  index.Write(writer);
  return writer.Bytes();
}

TEST(DocxRandomAccessIndexBuilderTest, FullAndOnDemandBuildsAgree) {
  const auto package = Large().Build();
  MemoryReadStream zip(package);
  DocxDocumentParts parts(zip);
  std::vector<WordDocumentIndexProgress> reports;
  // The 1 and 2 stand in for source length and ticks; the on-demand builder below must get the
  // same pair, or the serialized indexes could not match. The empty stop token can never be
  // signalled.
  const auto index = DocxRandomAccessIndexBuilder::Scan(
      zip, parts, 1, 2, [&](const WordDocumentIndexProgress& p) { reports.push_back(p); }, kSpacing, nullptr, {});
  EXPECT_GT(index->BlockCount, 2000);
  EXPECT_GT(index->Anchors.size(), 3u);
  EXPECT_GT(index->Checkpoints.size(), 10u);
  EXPECT_EQ(index->Headings.size(), 20u);
  ASSERT_TRUE(index->FootnotesPart);
  ASSERT_TRUE(index->EndnotesPart);
  EXPECT_EQ(index->FootnotesPart->NoteIds.size(), 21u);
  // Bookmarks come in document order here, so entry 1 is mark250 and, further down, entry 7 is
  // mark1750.
  EXPECT_EQ(index->BlockOfBookmark("mark250"), index->BookmarkBlocks[1]);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().Processed, reports.back().Total);
  EXPECT_EQ(reports.back().KnownBlocks, index->BlockCount);
  for (std::size_t a = 1; a < index->Anchors.size(); ++a) {
    EXPECT_GE(index->Anchors[a].Offset - index->Anchors[a - 1].Offset, DocxIndexAnchorRecorder::kSpacing);
    // Together with the check above, this shows that the anchor sits on the first block that
    // qualifies: the block before it still started less than 256 KiB after the previous anchor.
    EXPECT_LT(index->Anchors[a].PreviousBlockOffset - index->Anchors[a - 1].Offset, DocxIndexAnchorRecorder::kSpacing);
  }

  // Read back, and the same bytes from the on-demand builder once complete.
  const auto bytes = Bytes(*index);
  BinaryReader reader(bytes);
  EXPECT_EQ(Bytes(*DocxRandomAccessIndex::Read(reader)), bytes);

  // A second stream and parts object over the same package keep the on-demand build independent of
  // the first scan.
  MemoryReadStream zip2(package);
  DocxDocumentParts parts2(zip2);
  DocxIncrementalIndexBuilder incremental(zip2, parts2, 1, 2, nullptr, kSpacing);
  EXPECT_EQ(incremental.KnownBlockCount(), 0);
  EXPECT_THROW(incremental.RootOpenTag(), base::InvalidOperationError);
  incremental.AdvanceBodyOneChunk();
  const std::int32_t started = incremental.Scanner().BlockCount();
  // At least two blocks must have started, because the last started one is not counted as known
  // and RootOpenTag throws while none is known.
  ASSERT_GT(started, 1);
  EXPECT_EQ(incremental.KnownBlockCount(), started - 1);
  EXPECT_EQ(incremental.RootOpenTag(), index->RootOpenTag);
  EXPECT_EQ(incremental.FindKnownBookmark("mark0"), index->BookmarkBlocks[0]);
  EXPECT_EQ(incremental.FindKnownBookmark("mark1750"), std::nullopt);  // not scanned yet
  EXPECT_GT(incremental.AverageTextLength(), 0);
  EXPECT_TRUE(incremental.NotePosition(WordDocumentNoteKind::Footnote, 1).Found);
  incremental.AdvanceUntilKnown(started + 200);
  EXPECT_GE(incremental.KnownBlockCount(), started + 200);
  const auto& complete = incremental.Complete();
  // One chunk, then a partial advance, then completion must give the same bytes as the
  // uninterrupted scan, checkpoints and anchors included.
  EXPECT_EQ(Bytes(complete), bytes);
  EXPECT_EQ(incremental.FindKnownBookmark("mark1750"), index->BookmarkBlocks[7]);
  EXPECT_EQ(incremental.BlockEndOffset(index->BlockCount - 1), index->BodyEnd);
}

TEST(DocxRandomAccessIndexBuilderTest, InMemoryKeepsTheParts) {
  DocxPackageBuilder b;
  b.Paragraph("one").FootnoteParagraph("two", "note");
  MemoryReadStream zip(b.Build());
  DocxDocumentParts parts(zip);
  auto [index, in_memory] = DocxRandomAccessIndexBuilder::BuildInMemory(zip, parts, 1, 2, nullptr, {});
  const std::string xml = b.DocumentXml();
  EXPECT_EQ(in_memory.Body, std::vector<std::uint8_t>(xml.begin(), xml.end()));
  ASSERT_TRUE(in_memory.Footnotes);
  EXPECT_FALSE(in_memory.Endnotes);
  EXPECT_TRUE(index->Checkpoints.empty());
  EXPECT_EQ(index->BlockCount, 2);
  // The single anchor is the one at block 0; this body is far too short to reach a second.
  EXPECT_EQ(index->Anchors.size(), 1u);
  EXPECT_FALSE(index->EndnotesPart);
}

// A first block of `first_block_bytes` bytes, then two more paragraphs.
std::vector<DocxIndexAnchor> AnchorsWithFirstBlockOf(std::size_t first_block_bytes) {
  const std::string shell = "<w:p><w:r><w:t></w:t></w:r></w:p>";
  DocxPackageBuilder b;
  // The tags here must stay the same as in shell, which is 33 bytes: for 262144 the text is 262111
  // letters. A size below 33 would wrap the unsigned subtraction.
  b.RawBlock("<w:p><w:r><w:t>" + std::string(first_block_bytes - shell.size(), 'x') + "</w:t></w:r></w:p>")
      .Paragraph(std::string(100, 'y'))
      .Paragraph("z");
  MemoryReadStream zip(b.Build());
  DocxDocumentParts parts(zip);
  return DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, kSpacing, nullptr, {})->Anchors;
}

TEST(DocxRandomAccessIndexBuilderTest, AnAnchorFallsAtExactly256KiB) {
  const auto exact = AnchorsWithFirstBlockOf(262144);
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[1].FirstBlock, 1);
  EXPECT_EQ(exact[1].Offset - exact[0].Offset, 262144);
  EXPECT_EQ(exact[1].PreviousBlockOffset, exact[0].Offset);
  EXPECT_EQ(exact[1].PreviousBlockKind, WordDocumentBlockKind::Paragraph);
  // One byte less and block 1 starts 262143 bytes after the anchor, just short of the limit, so
  // the anchor moves on to block 2.
  const auto earlier = AnchorsWithFirstBlockOf(262143);
  ASSERT_EQ(earlier.size(), 2u);
  EXPECT_EQ(earlier[1].FirstBlock, 2);
}

TEST(DocxRandomAccessIndexBuilderTest, ElementsCutIntoManyBlocksAreWrittenAndReadBack) {
  // A paragraph of about 2.2 MB of XML: its three blocks share the paragraph's head, so the heads the index keeps
  // repeat; the file must still be written (it was refused as decreasing offsets).
  std::string runs;
  // Each run is roughly 640 bytes, so 3500 of them make the 2.2 MB. SeedWords ends in a space,
  // which xml:space="preserve" keeps significant.
  for (int i = 0; i < 3500; ++i) runs += "<w:r><w:t xml:space=\"preserve\">" + SeedWords(i) + "</w:t></w:r>";
  DocxPackageBuilder b;
  b.Paragraph("before").RawBlock("<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>" + runs + "</w:p>").Paragraph("after");
  const auto package = b.Build();
  MemoryReadStream zip(package);
  DocxDocumentParts parts(zip);
  const auto index = DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, kSpacing, nullptr, {});
  // Block 0 is "before" and the long paragraph takes blocks 1 to 3. Block 1 holds the real start
  // of the paragraph, so only 2 and 3 are continuations.
  ASSERT_EQ(index->ContinuationBlocks, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(index->ContinuationHeads[0], index->ContinuationHeads[1]);
  const auto bytes = Bytes(*index);
  BinaryReader reader(bytes);
  const auto read = DocxRandomAccessIndex::Read(reader);
  EXPECT_EQ(read->ContinuationBlocks, index->ContinuationBlocks);
  EXPECT_EQ(read->ContinuationHeads, index->ContinuationHeads);
  EXPECT_EQ(Bytes(*read), bytes);
}

TEST(DocxRandomAccessIndexBuilderTest, FailuresAndCancellation) {
  {
    DocxPackageBuilder b;
    // The comment is never closed, so the end tag the package builder adds after it is comment
    // text to the scanner, and the part runs out with the body still open.
    b.RawBlock("<w:p/><!-- the body's end tag is inside this comment");
    MemoryReadStream zip(b.Build());
    try {
      DocxDocumentParts parts(zip);
      DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, kSpacing, nullptr, {});
      ADD_FAILURE() << "no error";
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "word/document.xml has no closing <w:body>.");
    }
  }
  {
    // Stored: scanned the same, no checkpoints.
    DocxPackageBuilder b(testing::DocxPackageOptions{.Entry = {.Method = 0}});
    // The text is well over the 64 KiB spacing, so the empty checkpoint list comes from the entry
    // being stored, not from its being short.
    b.Paragraph(std::string(300000, 'q')).Paragraph("r");
    MemoryReadStream zip(b.Build());
    DocxDocumentParts parts(zip);
    const auto index = DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, nullptr, kSpacing, nullptr, {});
    EXPECT_EQ(index->BlockCount, 2);
    EXPECT_TRUE(index->Checkpoints.empty());
  }
  {
    // Cancelled while the notes parts are read.
    const auto package = Large().Build();
    MemoryReadStream zip(package);
    DocxDocumentParts parts(zip);
    const std::int64_t body = DocxRandomAccessIndexBuilder::LocateDocumentEntry(zip, parts.PartNames()).UncompressedSize;
    std::stop_source stop;
    bool in_notes = false;
    const auto progress = [&](const WordDocumentIndexProgress& p) {
      // Processed runs on from the main part into the notes parts, so a value above the body's
      // size means that notes bytes have been read. The stop is requested from inside the report,
      // and the scan notices it before a later chunk.
      if (p.Processed > body) {
        in_notes = true;
        stop.request_stop();
      }
    };
    std::unique_ptr<DocxRandomAccessIndex> index;
    EXPECT_THROW(index = DocxRandomAccessIndexBuilder::Scan(zip, parts, 1, 2, progress, kSpacing, nullptr,
                                                            stop.get_token()),
                 base::OperationCancelled);
    // Without this flag, a cancellation during the body would satisfy the throw check as well.
    EXPECT_TRUE(in_notes);
    // The exception leaves Scan before the assignment, so no partial index reaches the caller.
    EXPECT_EQ(index, nullptr);
  }
}

}  // namespace
}  // namespace orv::viewer
