/*
 * Tests the index end to end: small OpenDocument packages are built in memory, scanned into an
 * index, written to bytes, read back and compared. The helpers at the top carry this path: a
 * sample document goes through the builder to an index, to its bytes, and to the message its
 * reading gives. Damage is made either by changing fields before writing or by patching the
 * written bytes. The later tests go through the cache on disk, cut bodies short, and resume the
 * body scanner at each anchor to compare it with one uninterrupted scan.
 */
#include "viewer/odt/odt_random_access_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "base/errors.h"
#include "testing/memory_read_stream.h"
#include "testing/odt_package_builder.h"
#include "testing/temp_dir.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_index_deflated_blob.h"
#include "viewer/core/word_xml_bytes.h"
#include "viewer/docx/docx_entry_inflation.h"
#include "viewer/odt/odt_package.h"
#include "viewer/odt/odt_style_cascade.h"

namespace orv::viewer {
namespace {

using testing::MemoryReadStream;
using testing::OdtPackageBuilder;

// The sample has four blocks: the heading is 0, the paragraph with the notes and the bookmark 1,
// the paragraph in the coloured section 2 and the list item 3. The paragraph inside the first
// note's body is not counted. Many expected values below, and the block number 4 used as the first
// one out of range, depend on this count.
OdtPackageBuilder Document() {
  OdtPackageBuilder b;
  // P1 names the master page Wide, so the paragraph that uses it (block 2) starts a new
  // page-layout section. Sect carries the background colour.
  b.ContentAutomaticStyles =
      "<style:style style:name=\"P1\" style:family=\"paragraph\" style:master-page-name=\"Wide\"/>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
      "</text:list-style><style:style style:name=\"Sect\" style:family=\"section\"><style:section-properties "
      "fo:background-color=\"#ffcc00\"/></style:style>";
  b.AutomaticStyles =
      "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"10in\" "
      "fo:margin=\"1in\" style:writing-mode=\"lr-tb\"/></style:page-layout>";
  // The right-to-left layout pm0 is declared after the left-to-right pm1, so the direction
  // expected later can't come from simply taking the first layout; it has to be found through the
  // Standard master page.
  b.AutomaticStyles +=
      "<style:page-layout style:name=\"pm0\"><style:page-layout-properties fo:page-width=\"8.5in\" "
      "fo:margin=\"1in\" style:writing-mode=\"rl-tb\"/></style:page-layout>";
  b.MasterStyles = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm0\"/>"
                   "<style:master-page style:name=\"Wide\" style:page-layout-name=\"pm1\"/>";
  // The three notes are a footnote, an endnote and a footnote. The first and third name no note
  // class and count as footnotes, which makes the two kinds interleave in the stored numbers.
  b.Body =
      "<text:h text:outline-level=\"2\">Title</text:h>"
      "<text:p>a<text:note><text:note-citation/><text:note-body><text:p/></text:note-body></text:note>"
      "<text:note text:note-class=\"endnote\"><text:note-citation/><text:note-body/></text:note>"
      "<text:note><text:note-citation/><text:note-body/></text:note><text:bookmark text:name=\"here\"/></text:p>"
      "<text:section text:style-name=\"Sect\" text:name=\"S\"><text:p text:style-name=\"P1\">wide</text:p>"
      "</text:section><text:list text:style-name=\"L1\"><text:list-item><text:p>item</text:p></text:list-item>"
      "</text:list>";
  return b;
}

// The source length 10 and ticks 20 are arbitrary, since an index from this helper is never
// matched against a file. With the default spacing no deflate seek points are asked for.
std::unique_ptr<OdtRandomAccessIndex> Build(const OdtPackageBuilder& builder, bool flat = false,
                                            std::int64_t spacing = DocxEntryInflationCursor::kNoCheckpoints) {
  OdtStyleCascade cascade;
  if (flat) {
    // A flat document holds its styles and body in one stream, so there is no separate style
    // reading before the build, as there is for a package.
    const std::string text = builder.BuildFlat();
    MemoryReadStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    return OdtRandomAccessIndexBuilder::BuildFromFlat(stream, cascade, 10, 20, nullptr, {});
  }
  MemoryReadStream stream(builder.Build());
  // The page layouts and master pages must be in the cascade before the body is scanned, because
  // the section widths and the page direction are derived from them.
  OdtPackage::ReadStyles(stream, cascade);
  return OdtRandomAccessIndexBuilder::BuildFromPackage(stream, cascade, 10, 20, nullptr, spacing, nullptr, {});
}

// Throws InvalidOperationError when the index has no connected-shape table yet, so an index of a
// document with drawings needs one set before it is passed here.
std::vector<std::uint8_t> Bytes(const OdtRandomAccessIndex& index) {
  BinaryWriter writer;
  index.Write(writer);
  return writer.TakeBytes();
}

// Gives "read" on success, the message of an InvalidDataError, or "end: " and the message of an
// EndOfDataError, so that a test can tell damaged data from data that stops too early. Other
// exceptions escape and fail the calling test.
std::string ReadError(std::vector<std::uint8_t> bytes) {
  BinaryReader reader(std::move(bytes));
  try {
    (void)OdtRandomAccessIndex::Read(reader);
    // No message of the reader is expected to be this word, so a check that fails to fire shows up
    // as a plain mismatch.
    return "read";
  } catch (const base::InvalidDataError& e) {
    return e.what();
  } catch (const base::EndOfDataError& e) {
    return std::string("end: ") + e.what();
  }
}

// Replaces the first occurrence of a byte pattern.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> bytes, const std::vector<std::uint8_t>& from,
                                  const std::vector<std::uint8_t>& to) {
  // The replacement may be shorter than the pattern: only its own bytes are overwritten and the
  // rest of the pattern stays, so the file keeps its length and later sections keep their places.
  // It must not run past the end of the bytes. A pattern that isn't found is reported, and the
  // bytes come back unchanged.
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  EXPECT_NE(at, bytes.end());
  if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
  return bytes;
}

TEST(OdtRandomAccessIndexTest, BuildsWritesAndReadsBack) {
  const auto index = Build(Document());
  EXPECT_EQ(index->BlockCount, 4);
  EXPECT_FALSE(index->IsFlat);
  ASSERT_TRUE(index->ContentEntry);
  EXPECT_EQ(index->ContentEntry->Name, "content.xml");
  // The whole body is far shorter than the 256 KiB anchor spacing, so only the anchor at block 0
  // is taken. No block comes before it, hence kind Other and position -1.
  ASSERT_EQ(index->Anchors.size(), 1u);
  EXPECT_EQ(index->Anchors[0].PreviousBlockKind, WordDocumentBlockKind::Other);
  EXPECT_EQ(index->Anchors[0].PreviousBlockPosition, -1);
  EXPECT_EQ(index->SectionStartBlocks, (std::vector<std::int32_t>{0, 2}));
  // Widths are in twentieths of a point, 1440 to the inch, with both margins taken off: 8.5in -
  // 2in = 6.5in gives 9360, and 10in - 2in = 8in gives 11520.
  EXPECT_EQ(index->SectionTextWidths, (std::vector<std::int32_t>{9360, 8 * 1440}));
  // The 1in left margin is 1440, stored plus one as 1441.
  EXPECT_EQ(index->SectionColumnLefts, (std::vector<std::int32_t>{1441, 1441}));
  EXPECT_TRUE(index->PageRightToLeft);  // the page of the Standard master page
  EXPECT_TRUE(index->ListStyles.contains("L1"));
  ASSERT_EQ(index->NoteReferences.size(), 3u);
  // The three notes all stand in block 1. From block 1 the first of them is at index 0; from block
  // 2 none is left, so the result is the count, 3.
  EXPECT_EQ(index->LowerBound(1), 0);
  EXPECT_EQ(index->LowerBound(2), 3);
  EXPECT_EQ(index->Bookmarks.BlockOf("here"), 1);
  EXPECT_EQ(index->ConnectedShapes, OdtConnectedShapeTable::Empty());
  // The table holds only the blocks at which the colour changes. The entry at 3 has an empty
  // colour, which ends the section's background; without it the lookup for block 3 would still
  // find FFCC00.
  EXPECT_EQ(index->BackgroundBlocks, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(index->BackgroundColors, (std::vector<std::string>{"FFCC00", ""}));
  EXPECT_EQ(index->BackgroundOf(1), std::nullopt);
  EXPECT_EQ(index->BackgroundOf(2), "FFCC00");
  EXPECT_EQ(index->BackgroundOf(3), std::nullopt);

  const auto bytes = Bytes(*index);
  // Two footnotes numbered 1 and 2 with endnote 1 between them: kinds 0, 1, 0, differences 1, 1, 1.
  const std::vector<std::uint8_t> notes = {6, 0, 0, 0, 0, 2, 1, 2, 0, 2};
  // The pattern is the length 6 in four bytes, lowest first, then a kind byte and a zigzag
  // difference for each note. Differences are taken within a kind: the endnote counts from 0 and
  // the second footnote from the first, so each is 1, which zigzag stores as 2.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), notes.begin(), notes.end()), bytes.end());
  BinaryReader reader(bytes);
  const auto read = OdtRandomAccessIndex::Read(reader);
  EXPECT_EQ(read->Headings, index->Headings);
  EXPECT_EQ(read->RootOpenTag, index->RootOpenTag);
  EXPECT_EQ(read->StyleSections, index->StyleSections);
  EXPECT_TRUE(read->PageRightToLeft);
  EXPECT_EQ(read->ListStyles, index->ListStyles);
  EXPECT_EQ(read->Anchors, index->Anchors);
  EXPECT_EQ(read->TextLengthGroups, index->TextLengthGroups);
  EXPECT_EQ(read->ContentEntry, index->ContentEntry);
  EXPECT_EQ(read->SectionColumnLefts, index->SectionColumnLefts);
  EXPECT_EQ(read->Bookmarks.Names(), index->Bookmarks.Names());
  EXPECT_EQ(read->BackgroundBlocks, index->BackgroundBlocks);
  EXPECT_EQ(read->BackgroundColors, index->BackgroundColors);
  // The drawing blocks serve only an index just built and are not stored.
  EXPECT_TRUE(read->DrawingBlocks.empty());
  ASSERT_EQ(read->NoteReferences.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto expected = index->NoteReferences[i];
    // The byte range of a note's body is not kept in the file; it reads back as -1, so the
    // expected note is adjusted before the comparison.
    expected.BodyStart = expected.BodyEnd = -1;
    EXPECT_EQ(read->NoteReferences[i], expected);
  }
  // Comparing the bytes again covers the fields that have no comparison of their own above.
  EXPECT_EQ(Bytes(*read), bytes);
  EXPECT_EQ(read->EstimatedTextLength(0), index->EstimatedTextLength(0));
}

// A note with its own label has the number 0 and does not use up a count, so the note after it
// goes on with 4. That makes the stored difference negative once, which a plain unsigned form
// could not hold.
TEST(OdtRandomAccessIndexTest, NoteNumbersWithOwnLabelsStoreTheirDifferences) {
  OdtPackageBuilder b;
  b.Body = "<text:p>";
  for (int i = 0; i < 3; ++i) b.Body += "<text:note><text:note-citation/><text:note-body/></text:note>";
  b.Body += "<text:note><text:note-citation text:label=\"*\"/><text:note-body/></text:note>"
            "<text:note><text:note-citation/><text:note-body/></text:note></text:p>";
  const auto bytes = Bytes(*Build(b));
  // 1, 2, 3, then 0 (difference -3, zigzag 5) and 4 (difference 4, zigzag 8).
  const std::vector<std::uint8_t> data = {10, 0, 0, 0, 0, 2, 0, 2, 0, 2, 0, 5, 0, 8};
  // Zigzag stores n as 2n when it is not negative and as -2n - 1 when it is: 1 becomes 2, -3
  // becomes 5 and 4 becomes 8. The length in front is 10, for five notes of two bytes each.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), data.begin(), data.end()), bytes.end());
  BinaryReader reader(bytes);
  const auto read = OdtRandomAccessIndex::Read(reader);
  std::vector<std::int32_t> numbers;
  for (const auto& note : read->NoteReferences) numbers.push_back(note.Number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 0, 4}));
}

// Each case starts from a fresh good index and breaks one thing, so the message tells which check
// fired. A check placed earlier in the reader would otherwise hide a later one.
TEST(OdtRandomAccessIndexTest, EachReadCheckFiresWithItsMessage) {
  const auto good = Bytes(*Build(Document()));
  auto magic = good;
  magic[1] = 'X';
  EXPECT_EQ(ReadError(magic), "Not an OpenDocument index.");
  // Both neighbours are tried because the version must match exactly: an older file is refused
  // just as a newer one is.
  for (const auto version : {OdtRandomAccessIndex::kVersion - 1, OdtRandomAccessIndex::kVersion + 1}) {
    auto other = good;
    // Byte 9 holds the version. This patch works only while the version fits in one byte.
    other[9] = static_cast<std::uint8_t>(version);
    EXPECT_EQ(ReadError(other), "OpenDocument index: unsupported version.");
  }
  // Changes the fields of a built index and then writes it. Writing does not hold the tables
  // against the block count, so the broken values reach the bytes and it is the reader that must
  // refuse them.
  const auto with = [](auto change) {
    auto index = Build(Document());
    change(*index);
    return Bytes(*index);
  };
  EXPECT_EQ(ReadError(with([](auto& i) { i.BlockCount = -1; })), "OpenDocument index: negative count.");
  // With four blocks the last valid number is 3. The cases here that place something at block 4
  // test the exact edge of the range.
  EXPECT_EQ(ReadError(with([](auto& i) { i.Headings.push_back({4, 1, "past"}); })),
            "OpenDocument index: headings do not match the blocks.");
  EXPECT_EQ(ReadError(with([](auto& i) { i.NoteReferences.push_back({9, {}, 0, "n", -1, -1}); })),
            "OpenDocument index: note references do not match the blocks.");
  // The three section arrays run in parallel, so a width without a start block of its own is
  // refused even though its value is harmless.
  EXPECT_EQ(ReadError(with([](auto& i) { i.SectionTextWidths.push_back(1); })),
            "OpenDocument index: section table does not match the blocks.");
  EXPECT_EQ(ReadError(with([](auto& i) { i.SectionStartBlocks.back() = 4; })),
            "OpenDocument index: section table does not match the blocks.");
  EXPECT_EQ(ReadError(with([](auto& i) { i.Bookmarks = WordDocumentBookmarkTable({"b"}, {4}); })),
            "OpenDocument index: bookmark table does not match the blocks.");
  EXPECT_EQ(ReadError(with([](auto& i) { i.BackgroundBlocks.back() = 4; })),
            "OpenDocument index: background table does not match the blocks.");
  // The colours reach style attributes.
  EXPECT_EQ(ReadError(with([](auto& i) { i.BackgroundColors.front() = "00\";x:"; })),
            "OpenDocument index: background table does not match the blocks.");

  const std::vector<std::uint8_t> notes = {6, 0, 0, 0, 0, 2, 1, 2, 0, 2};
  // As a signed number the four bytes are -1, a negative length.
  EXPECT_EQ(ReadError(Patched(good, notes, {0xFF, 0xFF, 0xFF, 0xFF})), "OpenDocument index: note references damaged.");
  // The length becomes 0x7F000000, far more than the bytes left in the file. It has to be refused
  // before anything is allocated for it.
  EXPECT_EQ(ReadError(Patched(good, notes, {0, 0, 0, 0x7F})), "OpenDocument index: note references damaged.");
  // With length 5 the data end after the third note's kind byte, before its difference. This is
  // reported as an end of data, hence the "end: " prefix.
  EXPECT_EQ(ReadError(Patched(good, notes, {5, 0, 0, 0})), "end: OpenDocument index: note references truncated.");
  // The length stays 6 and the second note's kind becomes 2, while only 0 and 1 are kinds.
  EXPECT_EQ(ReadError(Patched(good, notes, {6, 0, 0, 0, 0, 2, 2})), "OpenDocument index: bad note kind.");
}

// Runs the step; true when it fails with one of the error kinds that damaged index data raises (anything else
// escapes and fails the test).
template <typename Step>
bool RefusedAsDamaged(Step step) {
  try {
    step();
    return false;
  } catch (const base::IoError&) {
  } catch (const base::InvalidDataError&) {
  } catch (const base::OverflowError&) {
  } catch (const base::ArgumentError&) {
  } catch (const base::FormatError&) {
  }
  return true;
}

// A damaged index either fails to read with one of those error kinds or reads as an index that holds together:
// its tables within its block count, its anchors in order, and written again it reads the same. Anchor states
// are decoded when a window needs them, so a damaged one may still fail then, with the same kinds.
TEST(OdtRandomAccessIndexTest, ByteMutationsGiveNoneOrAValidIndex) {
  const auto good = Bytes(*Build(Document()));
  // The seed is fixed, so a failing round number can be run again with the same standard library.
  // The distributions may draw differently in another one.
  std::mt19937 random(1146);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    auto bytes = good;
    // One to four bytes are overwritten. A byte may be hit twice or get the value it already had,
    // so a round can leave the file as it was, and that must read as valid.
    const int flips = std::uniform_int_distribution<int>(1, 4)(random);
    for (int f = 0; f < flips; ++f)
      bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] =
          static_cast<std::uint8_t>(random());
    // Every seventh round also cuts the file at a random length, from empty to uncut, to reach the
    // checks for data that end too early.
    if (round % 7 == 0) bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
    BinaryReader reader(std::move(bytes));
    std::unique_ptr<OdtRandomAccessIndex> index;
    // The index is assigned inside the step, so it stays null when the read throws, and the round
    // ends there.
    if (RefusedAsDamaged([&] { index = OdtRandomAccessIndex::Read(reader); })) {
      ++refused;
      continue;
    }
    ++accepted;
    SCOPED_TRACE(round);
    ASSERT_NE(index, nullptr);
    // The limit is at least 1 because the section and bookmark tables may name block 0 even in an
    // index without blocks.
    const std::int32_t blocks = index->BlockCount, limit = std::max(blocks, 1);
    ASSERT_GE(blocks, 0);
    ASSERT_GE(index->BodyEnd, 0);
    ASSERT_EQ(index->Anchors.empty(), blocks == 0);
    for (std::size_t a = 0; a < index->Anchors.size(); ++a) {
      const WordIndexSpanAnchor& anchor = index->Anchors[a];
      EXPECT_LT(anchor.FirstBlock, blocks);
      // The first anchor stands at block 0 and no other does. Together with the strictly rising
      // order below, this lets a search for the anchor before a block always find one.
      EXPECT_EQ(anchor.FirstBlock == 0, a == 0);
      if (a > 0) EXPECT_GT(anchor.FirstBlock, index->Anchors[a - 1].FirstBlock);
      (void)RefusedAsDamaged([&] { (void)index->AnchorState(static_cast<std::int32_t>(a)); });
    }
    for (const WordDocumentHeading& heading : index->Headings) EXPECT_LT(heading.BlockIndex, blocks);
    for (const OdtNoteReference& note : index->NoteReferences) EXPECT_LT(note.BlockIndex, blocks);
    ASSERT_EQ(index->SectionTextWidths.size(), index->SectionStartBlocks.size());
    ASSERT_EQ(index->SectionColumnLefts.size(), index->SectionStartBlocks.size());
    for (const std::int32_t block : index->SectionStartBlocks) EXPECT_TRUE(block >= 0 && block < limit) << block;
    for (const std::int32_t block : index->Bookmarks.Blocks()) EXPECT_TRUE(block >= 0 && block < limit) << block;
    for (std::int32_t block = 0; block < blocks; ++block) EXPECT_GE(index->EstimatedTextLength(block), 0);
    // What it reads as is what it writes: a second trip changes nothing.
    const std::vector<std::uint8_t> written = Bytes(*index);
    BinaryReader again{std::span<const std::uint8_t>(written)};
    const auto reread = OdtRandomAccessIndex::Read(again);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(Bytes(*reread), written);
  }
  // Both outcomes occur, so neither branch is checked in vain.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// The index is built with the length and time of the real source file, unlike in the other
// helpers, because loading compares both with the file on disk.
TEST(OdtRandomAccessIndexTest, SavedAndLoadedThroughTheCache) {
  testing::TempDir dir;
  const std::string source = (dir / "book.odt").string();
  Document().BuildTo(source);
  const auto stamp = ReadFileStamp(source);
  ASSERT_TRUE(stamp);
  OdtStyleCascade cascade;
  MemoryReadStream stream(Document().Build());
  const auto index = OdtRandomAccessIndexBuilder::BuildFromPackage(
      stream, cascade, stamp->Length, stamp->LastWriteUtcTicks, nullptr, DocxEntryInflationCursor::kCheckpointSpacing,
      nullptr, {});
  const std::string path = (dir / "cache" / "book.idx").string();
  std::filesystem::create_directories(dir / "cache");
  ASSERT_TRUE(index->Save(path, source));
  const auto loaded = OdtRandomAccessIndex::TryLoad(path, source);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Bytes(*loaded), Bytes(*index));
  EXPECT_EQ(OdtRandomAccessIndex::TryLoad((dir / "none.idx").string(), source), nullptr);

  // Another version of the file format: none.
  std::vector<std::uint8_t> bytes = Bytes(*index);
  // The source is unchanged and the bytes differ from the good ones only in the version, so
  // nothing but the version can make this load fail.
  bytes[9] = static_cast<std::uint8_t>(OdtRandomAccessIndex::kVersion + 1);
  std::ofstream((dir / "cache" / "next.idx").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(OdtRandomAccessIndex::TryLoad((dir / "cache" / "next.idx").string(), source), nullptr);

  // Touched without a change of content: stale.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  // UTIME_OMIT leaves the access time alone and the modification time is set to 1234567 seconds
  // after the epoch. The length still matches, so the time by itself must be enough to refuse the
  // index.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  EXPECT_EQ(OdtRandomAccessIndex::TryLoad(path, source), nullptr);
  // Trimming of the cache must be over before the temporary directory goes out of scope.
  WordDocumentIndexCache::WaitForTrims();
}

// A flat file has no zip entry and no deflate stream, so the index has neither an entry location
// nor seek points, while the blocks are counted as in a package.
TEST(OdtRandomAccessIndexTest, FlatFilesDrawingsAndCutBodies) {
  const auto flat = Build(Document(), true);
  EXPECT_TRUE(flat->IsFlat);
  EXPECT_FALSE(flat->ContentEntry);
  EXPECT_TRUE(flat->Checkpoints.empty());
  EXPECT_EQ(flat->BlockCount, 4);

  OdtPackageBuilder drawing;
  drawing.Body = "<text:p>x<draw:frame draw:id=\"f\"/></text:p>";
  auto with_drawing = Build(drawing);
  // The frame has an id, so its block is listed for the shape table to be worked out later, and
  // the table is left unset. A document without drawings gets the empty table at once.
  EXPECT_EQ(with_drawing->DrawingBlocks, std::vector<std::int32_t>{0});
  BinaryWriter writer;
  try {
    with_drawing->Write(writer);
    ADD_FAILURE();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), "OpenDocument index: connected shapes not recorded yet.");
  }
  // An empty table counts as recorded; only an unset one stops the writing.
  with_drawing->ConnectedShapes = OdtConnectedShapeTable::Empty();
  EXPECT_NO_THROW(with_drawing->Write(writer));

  OdtPackageBuilder cut = Document();
  const std::string content = cut.ContentPart();
  // The first "item" stands inside the tag text:list-item, so the text stops in the middle of that
  // tag. The three blocks before it are complete and still give an index.
  cut.ContentXml = content.substr(0, content.find("item"));
  EXPECT_EQ(Build(cut)->BlockCount, 3);
  // Here the heading has opened but not ended. No block is complete, and the build is refused
  // instead of giving an empty index.
  cut.ContentXml = content.substr(0, content.find("Title"));
  try {
    (void)Build(cut);
    ADD_FAILURE();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "OpenDocument: no complete office:text body.");
  }
}

TEST(OdtRandomAccessIndexTest, ConnectedShapesAreTheLastSection) {
  testing::TempDir dir;
  const std::string source = (dir / "drawing.odt").string();
  OdtPackageBuilder drawing;
  drawing.Body = "<text:p>x<draw:rect draw:id=\"r\" svg:width=\"1in\" svg:height=\"1in\"/></text:p>";
  drawing.BuildTo(source);
  const auto stamp = ReadFileStamp(source);
  ASSERT_TRUE(stamp);
  OdtStyleCascade cascade;
  MemoryReadStream stream(drawing.Build());
  auto index = OdtRandomAccessIndexBuilder::BuildFromPackage(stream, cascade, stamp->Length, stamp->LastWriteUtcTicks,
                                                             nullptr, DocxEntryInflationCursor::kNoCheckpoints,
                                                             nullptr, {});
  EXPECT_EQ(index->ConnectedShapes, nullptr);
  // The box is 72 by 72 points, the 1in square of the body, with glue point 4 in the middle of its
  // top edge at (36, 0).
  auto shape = std::make_shared<const OdtConnectedShape>(
      OdtConnectedShape{"b:0", {0, 0, 72, 72}, {{4, {36, 0, OdtGlueEscape::Top}}}});
  const OdtConnectedShapeTable table({{"r", shape}});
  index->ConnectedShapes = std::make_shared<const OdtConnectedShapeTable>(table);

  const auto bytes = Bytes(*index);
  BinaryWriter own;
  table.Write(own);
  const auto& tail = own.Bytes();
  ASSERT_GT(bytes.size(), tail.size());
  // The table written by itself must equal the end of the index, byte for byte. The damaged file
  // below relies on this: it cuts off that many bytes and puts another table in their place.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size())));
  BinaryReader reader(bytes);
  const auto read = OdtRandomAccessIndex::Read(reader);
  ASSERT_TRUE(read->ConnectedShapes);
  EXPECT_EQ(*read->ConnectedShapes, table);

  // A table whose frame keys outnumber its ids: the read fails, and the cached file is refused.
  std::vector<std::uint8_t> damaged(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  // One id, r, stands against two frame keys, b:0 and b:1. Each part is well formed, so only the
  // comparison of their counts can refuse the table.
  BinaryWriter bad;
  IndexBinaryArrays::WriteCompressedStrings(bad, std::vector<std::string>{"r"});
  IndexBinaryArrays::WriteCompressedStrings(bad, std::vector<std::string>{"b:0", "b:1"});
  WordIndexDeflatedBlob::Write(bad, std::vector<std::uint8_t>{});
  damaged.insert(damaged.end(), bad.Bytes().begin(), bad.Bytes().end());
  EXPECT_EQ(ReadError(damaged), "OpenDocument index: connected shapes damaged.");
  std::filesystem::create_directories(dir / "cache");
  const std::string path = (dir / "cache" / "drawing.idx").string();
  // The good index is saved and loaded first, and the damaged bytes then replace it at the same
  // path. The source stays untouched, so the refusal comes from the bytes and not from a stale
  // stamp.
  ASSERT_TRUE(index->Save(path, source));
  EXPECT_NE(OdtRandomAccessIndex::TryLoad(path, source), nullptr);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
  EXPECT_EQ(OdtRandomAccessIndex::TryLoad(path, source), nullptr);
  WordDocumentIndexCache::WaitForTrims();
}

// A scanner seeded at each anchor and fed the rest of the body finds the blocks, list levels and labels of the full
// scan.
void ExpectResumedScansMatch(const OdtPackageBuilder& b, const OdtRandomAccessIndex& index) {
  const std::string xml = b.ContentPart();
  OdtStyleCascade full_cascade;
  OdtBodyBlockScanner full(full_cascade);
  full.Feed(WordXmlBytes::AsBytes(xml));
  // Label indexes are private to each scanner, so the texts are compared. A negative index means
  // the block has no label and is shown as "-".
  const auto label = [](const OdtBodyBlockScanner& s, std::size_t x) {
    return s.BlockLabelIndexes[x] < 0 ? std::string("-")
                                      : std::string(s.ListLabels.Text(static_cast<std::size_t>(s.BlockLabelIndexes[x])));
  };
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(index.Anchors.size()); ++a) {
    const auto& anchor = index.Anchors[static_cast<std::size_t>(a)];
    OdtStyleCascade cascade;
    // The resumed scan starts past the automatic styles at the head of content.xml, so the style
    // sections met by the full scan are handed to its cascade first.
    for (const auto& section : full_cascade.Sections()) cascade.AddSection(section);
    OdtBodyBlockScanner seeded(cascade);
    // Seeding must come before feeding: the root tag supplies the namespace declarations that
    // stand before the anchor, and the state supplies the open elements and lists.
    seeded.SeedAt(index.RootOpenTag, anchor.Position, index.AnchorState(a));
    seeded.Feed(WordXmlBytes::AsBytes(std::string_view(xml).substr(static_cast<std::size_t>(anchor.Position))));
    ASSERT_EQ(seeded.BlockCount(), index.BlockCount - anchor.FirstBlock) << "anchor " << a;
    for (std::int32_t k = 0; k < seeded.BlockCount(); ++k) {
      const auto i = static_cast<std::size_t>(k), j = static_cast<std::size_t>(k + anchor.FirstBlock);
      // The resumed scanner numbers its blocks from 0, hence the shift by the anchor's first
      // block, but its block starts are offsets in the whole content.xml and need no shift.
      ASSERT_EQ(seeded.BlockStarts[i], full.BlockStarts[j]);
      ASSERT_EQ(seeded.BlockListLevels[i], full.BlockListLevels[j]) << "anchor " << a << ", block " << j;
      ASSERT_EQ(label(seeded, i), label(full, j)) << "anchor " << a << ", block " << j;
    }
  }
}

TEST(OdtRandomAccessIndexTest, AnchorsResumeTheScan) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
      "</text:list-style>";
  // 1,200,000 bytes at a spacing of 262,144 leave room for four gaps between anchors, so at least
  // four anchors are safely expected. Every fifth element is a numbered list, so resumed scans
  // have labels to get right.
  for (int i = 0; b.Body.size() < 1'200'000; ++i) {
    b.Body += i % 5 == 0 ? "<text:list xml:id=\"l" + std::to_string(i) + "\" text:style-name=\"L1\">" +
                               std::string(i % 2 ? "" : "") + "<text:list-item><text:p>item</text:p></text:list-item>"
                               "<text:list-item><text:p>next</text:p></text:list-item></text:list>"
                         : "<text:p>paragraph " + std::string(200, 'x') + "</text:p>";
  }
  auto index = Build(b, false, 262144);
  ASSERT_GE(index->Anchors.size(), 4u);
  EXPECT_FALSE(index->Checkpoints.empty());
  EXPECT_EQ(index->Anchors[0].FirstBlock, 0);
  // An anchor can only stand at a block start, so it is taken at the first one at or past the due
  // offset, and a gap is never shorter than the spacing.
  for (std::size_t a = 1; a < index->Anchors.size(); ++a)
    EXPECT_GE(index->Anchors[a].Position - index->Anchors[a - 1].Position, OdtIndexAnchorRecorder::kSpacing);
  ExpectResumedScansMatch(b, *index);
}

// Lists that later lists refer back to across many anchors: continue-list to the first list, to identities that
// come back and to a generated one, continue-numbering, a list open over several anchors, nested lists, headers.
// Every resumed scan numbers them as the straight walk does, while each anchor's state holds only the lists that
// are open or still referred to, not the thousands the body has had.
TEST(OdtRandomAccessIndexTest, AnchorStatesKeepWhatLaterListsReferTo) {
  OdtPackageBuilder b;
  b.ContentAutomaticStyles =
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" style:num-format=\"1\"/>"
      "<text:list-level-style-number text:level=\"2\" style:num-format=\"a\"/></text:list-style>"
      "<text:list-style style:name=\"L2\"><text:list-level-style-number text:level=\"1\" style:num-format=\"I\"/>"
      "</text:list-style>";
  const auto item = [](const std::string& text) { return "<text:list-item><text:p>" + text + "</text:p></text:list-item>"; };
  const std::string filler = "<text:p>paragraph " + std::string(300, 'x') + "</text:p>";
  b.Body = "<text:list xml:id=\"first\" text:style-name=\"L1\">" + item("a") + item("b") + "</text:list>";
  std::mt19937 random(87);
  int lists = 1;
  bool long_open = false;
  for (int i = 0; b.Body.size() < 3'000'000; ++i) {
    // The list opens within the first few thousand bytes and closes once the body passes
    // 1,000,000, so about three anchors, at 262,144 byte steps, fall while it is open.
    if (i == 40) {
      b.Body += "<text:list xml:id=\"long\" text:style-name=\"L2\">";
      long_open = true;
    }
    if (long_open) {
      b.Body += item("long " + std::to_string(i));
      if (b.Body.size() > 1'000'000) {
        b.Body += "</text:list>";
        long_open = false;
      }
      continue;
    }
    // Drawn for filler rounds too, so the sequence of random numbers does not depend on the choice
    // made below it.
    const std::string style = random() % 2 ? " text:style-name=\"L1\"" : " text:style-name=\"L2\"";
    ++lists;
    switch (random() % 8) {
      case 0:  // an identity that comes back now and then
        b.Body += "<text:list xml:id=\"pool" + std::to_string(random() % 5) + "\"" + style + ">" + item("p") +
                  "</text:list>";
        break;
      case 1: {
        // No list carries the id "missing", so continuing a list that can't be found is covered as
        // well.
        static const char* kTargets[] = {"first", "pool1", "pool3", "generated5", "long", "missing"};
        b.Body += "<text:list" + style + " text:continue-list=\"" + kTargets[random() % 6] + "\">" + item("c") +
                  "</text:list>";
        break;
      }
      case 2:
        b.Body += "<text:list" + style + " text:continue-numbering=\"true\">" + item("n") + item("m") +
                  "</text:list>";
        break;
      case 3:
        // A header paragraph, an item with a nested list that names no style, and an item after
        // it: the outer count must survive both the header and the inner list.
        b.Body += "<text:list" + style + "><text:list-header><text:p>h</text:p></text:list-header>" +
                  "<text:list-item><text:p>x</text:p><text:list>" + item("in") + item("in") +
                  "</text:list></text:list-item>" + item("y") + "</text:list>";
        break;
      default:
        // Takes back the count made before the switch, since half of the choices add a plain
        // paragraph and no list.
        --lists;
        b.Body += filler;
        break;
    }
  }
  // These two references at the very end force the first list to be kept in the states of the
  // anchors in between, and the long one in those after it opened, though both closed long before.
  b.Body += "<text:list text:continue-list=\"first\">" + item("end") + "</text:list>"
            "<text:list text:continue-list=\"long\">" + item("end") + "</text:list>";
  // Without thousands of lists the small bound on the state size below would prove nothing.
  ASSERT_GT(lists, 3000);
  auto index = Build(b, false, 262144);
  ASSERT_GE(index->Anchors.size(), 10u);
  ExpectResumedScansMatch(b, *index);

  std::size_t largest = 0;
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(index->Anchors.size()); ++a) {
    // The second part of the split scan state is the list state; its lists and its counters are
    // both measured, as either could grow with the body.
    const auto parsed = OdtListNumbering::Parse(OdtBodyBlockScanner::SplitScanState(index->AnchorState(a)).second);
    largest = std::max({largest, parsed.Lists.size(), parsed.CounterValues.size()});
  }
  EXPECT_LT(largest, 20u);

  // Read back from its file, the index gives the same states.
  BinaryReader reader(Bytes(*index));
  // States are stored as keyframes and changes, so this follows the whole chain through the file
  // for each anchor.
  const auto read = OdtRandomAccessIndex::Read(reader);
  for (std::int32_t a = 0; a < static_cast<std::int32_t>(index->Anchors.size()); ++a)
    ASSERT_EQ(read->AnchorState(a), index->AnchorState(a));
}

}  // namespace
}  // namespace orv::viewer
