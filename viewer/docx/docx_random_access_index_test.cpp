/*
 * Checks that a DocxRandomAccessIndex survives being written to bytes and read back, answers
 * lookups by block, refuses damaged input, and loads from disk only while its source file is
 * unchanged. Sample() builds the consistent 150-block index that the tests share, and Bytes()
 * serialises it. The failure tests then alter a byte or a table, or build a tiny index with one
 * mismatch, to reach a particular check. Expected values in the lookups come straight from
 * Sample(), so a change there has to be carried into them.
 */
#include "viewer/docx/docx_random_access_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "testing/temp_dir.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/file_stamp.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/docx/docx_body_block_scanner.h"

namespace orv::viewer {
namespace {

// Builds four checkpoints whose output offsets are 0, spacing, 2 * spacing and 3 * spacing.
std::vector<DeflateCheckpoint> SomeCheckpoints(std::int64_t spacing) {
  std::vector<DeflateCheckpoint> checkpoints;
  // Nothing has been decoded at output offset 0, so the first checkpoint has an empty window.
  checkpoints.emplace_back(2, 0, 0, 0, std::vector<std::uint8_t>{});
  for (int i = 1; i <= 3; ++i) {
    // A window can't hold more than the output before it, nor more than kWindowSize: spacing 3000
    // gives 3000 bytes for i = 1, while a large spacing is capped. The fill byte differs per
    // checkpoint ('b', 'c', 'd').
    std::vector<std::uint8_t> window(std::min<std::int64_t>(DeflateCheckpoint::kWindowSize, spacing * i),
                                     static_cast<std::uint8_t>('a' + i));
    // The pending bits value i fits in i % 8 bits for i = 1 to 3, so each checkpoint is plausible
    // as well as distinct.
    checkpoints.emplace_back(1000 * i, i % 8, i, spacing * i, std::move(window));
  }
  return checkpoints;
}

// The two sizes differ so that swapping them would show: 9000 gives 3000 and 9000. A size of
// 5'000'000'000 doesn't fit in 32 bits, though its third, 1'666'666'666, does.
ZipEntryLocation Entry(std::string name, std::int64_t size) {
  return {std::move(name), 4567, size / 3, size, 8, 0xDEADBEEF};
}

// The tables must agree with the block count of 150, because Read() checks them against it; a test
// that wants a mismatch makes it afterwards.
std::unique_ptr<DocxRandomAccessIndex> Sample() {
  // Anchors ascend by block and start at block 0, so every block has an anchor at or before it.
  std::vector<DocxIndexAnchor> anchors = {
      {0, 1200, -1, WordDocumentBlockKind::Other, std::nullopt, {}},
      {70, 262144 + 1200, 262000, WordDocumentBlockKind::Table, "Heading1", {1, 2, 3}},
      {140, 600000, 599000, WordDocumentBlockKind::Paragraph, std::nullopt, {4}},
  };
  // References are ordered by block, not by note id, and a block may hold several of either kind.
  // The lookups by block rely on that order.
  std::vector<DocxNoteReference> notes = {
      {3, WordDocumentNoteKind::Footnote, 5, 1},
      {3, WordDocumentNoteKind::Endnote, 9, 1},
      {80, WordDocumentNoteKind::Footnote, 2, 2},  // smaller id than the footnote before
      {80, WordDocumentNoteKind::Footnote, -7, 0},
      {149, WordDocumentNoteKind::Endnote, 1, 2},
  };
  DocxNotesPartIndex footnotes;
  footnotes.Entry = Entry("word/footnotes.xml", 9000);
  footnotes.RootOpenTag = "<w:footnotes xmlns:w=\"urn:w\">";
  footnotes.Checkpoints = SomeCheckpoints(3000);
  // The three arrays run in parallel: id 5 is in slot 2, so it spans 200 to 300. The ids are not
  // sorted, so a lookup can't assume that they ascend.
  footnotes.NoteIds = {-1, 0, 5, 2};
  footnotes.NoteStarts = {40, 90, 200, 300};
  footnotes.NoteEnds = {90, 200, 300, 9000};
  // The text lengths are sums over groups of 64 blocks: 150 blocks make groups of 64, 64 and 22,
  // hence exactly three values.
  auto index = std::make_unique<DocxRandomAccessIndex>(
      123456789, 638000000000000000, Entry("word/document.xml", 5'000'000'000), "<w:document xmlns:w=\"urn:w\">",
      4'999'999'000, 150, SomeCheckpoints(2 * 1024 * 1024), std::move(anchors),
      std::vector<std::int32_t>{6400, 0, 2200},
      std::vector<WordDocumentHeading>{{0, 1, "Title"}, {71, 2, "Part two ב"}}, std::move(notes), std::move(footnotes),
      std::nullopt);
  // One entry per block, where -1 means no open field and other values index the string list
  // passed below. Blocks 12 and 13 share string 1, so the index has to keep repeated ids.
  std::vector<std::int32_t> per_block(150, -1);
  per_block[10] = 0;
  per_block[12] = 1;
  per_block[13] = 1;
  index->WithOpenFields(per_block, {"CA=1", "CA=2\x01SREF x"});
  // Each section is named by its last block, so the final end is 149, one less than the block
  // count.
  index->WithSections({69, 149}, {9360, 8000}, {1440, 1800});
  // Names and blocks run in parallel. The list holds a duplicate ("first"), a name differing only
  // in case, and a bookmark at 150, just past the last block, which is still accepted.
  index->BookmarkNames = {"first", "First", "first", "end"};
  index->BookmarkBlocks = {2, 3, 90, 150};
  index->IndexEntries = {"4\x01XE \"a\"", "77\x01TA \\l \"case\""};
  return index;
}

std::vector<std::uint8_t> Bytes(const DocxRandomAccessIndex& index) {
  BinaryWriter writer;
  index.Write(writer);
  return writer.Bytes();
}

// Compares window lengths but not window bytes. The size assertion leaves only this function when
// it fails, which keeps b[i] in range; the calling test goes on.
void ExpectSameCheckpoints(const std::vector<DeflateCheckpoint>& a, const std::vector<DeflateCheckpoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].CompressedOffset(), b[i].CompressedOffset());
    EXPECT_EQ(a[i].OutputOffset(), b[i].OutputOffset());
    EXPECT_EQ(a[i].PendingBitCount(), b[i].PendingBitCount());
    EXPECT_EQ(a[i].PendingBits(), b[i].PendingBits());
    EXPECT_EQ(a[i].WindowLength(), b[i].WindowLength());
  }
}

TEST(DocxRandomAccessIndexTest, WritesAndReadsBackFieldByField) {
  const auto index = Sample();
  const auto bytes = Bytes(*index);
  BinaryReader reader(bytes);
  const auto read = DocxRandomAccessIndex::Read(reader);
  // Leftover bytes would mean that Read() and Write() disagree about the layout even if the fields
  // looked right.
  EXPECT_EQ(reader.Remaining(), 0);
  EXPECT_EQ(read->SourceLength, index->SourceLength);
  EXPECT_EQ(read->SourceLastWriteTicks, index->SourceLastWriteTicks);
  EXPECT_EQ(read->DocumentEntry, index->DocumentEntry);  // a Zip64-sized entry
  EXPECT_EQ(read->RootOpenTag, index->RootOpenTag);
  EXPECT_EQ(read->BodyEnd, index->BodyEnd);
  EXPECT_EQ(read->BlockCount, index->BlockCount);
  ExpectSameCheckpoints(read->Checkpoints, index->Checkpoints);
  EXPECT_EQ(read->Anchors, index->Anchors);
  EXPECT_EQ(read->TextLengthGroups, index->TextLengthGroups);
  EXPECT_EQ(read->Headings, index->Headings);
  EXPECT_EQ(read->NoteReferences, index->NoteReferences);
  // Asserted rather than expected, since the lines below dereference the part.
  ASSERT_TRUE(read->FootnotesPart);
  EXPECT_FALSE(read->EndnotesPart);
  EXPECT_EQ(read->FootnotesPart->Entry, index->FootnotesPart->Entry);
  EXPECT_EQ(read->FootnotesPart->RootOpenTag, index->FootnotesPart->RootOpenTag);
  ExpectSameCheckpoints(read->FootnotesPart->Checkpoints, index->FootnotesPart->Checkpoints);
  EXPECT_EQ(read->FootnotesPart->NoteIds, index->FootnotesPart->NoteIds);
  EXPECT_EQ(read->FootnotesPart->NoteStarts, index->FootnotesPart->NoteStarts);
  EXPECT_EQ(read->FootnotesPart->NoteEnds, index->FootnotesPart->NoteEnds);
  // The 150 per-block values come back as sparse pairs, holding only the blocks whose value was
  // not -1.
  EXPECT_EQ(read->OpenFieldBlocks, (std::vector<std::int32_t>{10, 12, 13}));
  EXPECT_EQ(read->OpenFieldIds, (std::vector<std::int32_t>{0, 1, 1}));
  EXPECT_EQ(read->OpenFieldStrings, index->OpenFieldStrings);
  EXPECT_EQ(read->SectionEnds, index->SectionEnds);
  EXPECT_EQ(read->SectionTextWidths, index->SectionTextWidths);
  EXPECT_EQ(read->SectionColumnLefts, index->SectionColumnLefts);
  EXPECT_EQ(read->BookmarkNames, index->BookmarkNames);
  EXPECT_EQ(read->BookmarkBlocks, index->BookmarkBlocks);
  EXPECT_EQ(read->IndexEntries, index->IndexEntries);
  // Writing the result again covers whatever is serialised but not compared above.
  EXPECT_EQ(Bytes(*read), bytes);

  // An empty document.
  DocxRandomAccessIndex empty(1, 2, Entry("word/document.xml", 100), "<w:document>", 50, 0, {}, {}, {}, {}, {},
                              std::nullopt, std::nullopt);
  // With no blocks, empty anchor and text-length tables are the consistent ones, so this must read
  // without error.
  const auto empty_bytes = Bytes(empty);
  BinaryReader empty_reader(empty_bytes);
  EXPECT_EQ(DocxRandomAccessIndex::Read(empty_reader)->BlockCount, 0);
}

TEST(DocxRandomAccessIndexTest, Queries) {
  const auto index = Sample();
  EXPECT_EQ(index->OpenFieldsAt(10), "CA=1");
  EXPECT_EQ(index->OpenFieldsAt(11), std::nullopt);
  // Block 13 is the third sparse entry, its id is 1, and that selects the second string.
  EXPECT_EQ(index->OpenFieldsAt(13), "CA=2\x01SREF x");
  // Of two bookmarks with the same name the earlier one wins, so block 2 and not 90; the next line
  // shows that case matters.
  EXPECT_EQ(index->BlockOfBookmark("first"), 2);
  EXPECT_EQ(index->BlockOfBookmark("First"), 3);
  EXPECT_EQ(index->BlockOfBookmark("end"), 149);  // clamped to the last block
  EXPECT_EQ(index->BlockOfBookmark("none"), std::nullopt);
  EXPECT_EQ(index->AnchorIndexOf(0), 0);
  // The answer is the last anchor at or before the block: 69 still belongs to the anchor at 0, and
  // a number past the end gets the last anchor.
  EXPECT_EQ(index->AnchorIndexOf(69), 0);
  EXPECT_EQ(index->AnchorIndexOf(70), 1);
  EXPECT_EQ(index->AnchorIndexOf(1000), 2);
  // Block 5 is in the first group, so 6400 / 64 = 100.
  EXPECT_EQ(index->EstimatedTextLength(5), 100);
  EXPECT_EQ(index->EstimatedTextLength(129), 2200 / 22);  // the last group holds 22 blocks
  EXPECT_EQ(index->EstimatedTextLength(150), 0);
  // Both ends of the range are included: blocks 3 and 80 hold two references each, and 4 to 79
  // holds none.
  EXPECT_EQ(index->NoteReferencesInBlocks(3, 80).size(), 4u);
  EXPECT_EQ(index->NoteReferencesInBlocks(4, 79).size(), 0u);
  // This is an index into the references, not a block: the first one at block 81 or later is the
  // fifth, at block 149.
  EXPECT_EQ(index->LowerBound(81), 4);
  const auto position = index->FootnotesPart->PositionOf(5);
  EXPECT_TRUE(position.Found);
  EXPECT_EQ(position.Start, 200);
  EXPECT_EQ(position.End, 300);
  EXPECT_FALSE(index->FootnotesPart->PositionOf(77).Found);
}

TEST(DocxRandomAccessIndexTest, ReaderChecks) {
  const auto bytes = Bytes(*Sample());
  // Turns the outcome of a read into text, so that each case can check which rule refused it;
  // "read" stands for success.
  const auto message = [](std::vector<std::uint8_t> b) -> std::string {
    BinaryReader reader(std::move(b));
    try {
      DocxRandomAccessIndex::Read(reader);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "read";
  };
  auto magic = bytes;
  magic[3] = 'X';
  EXPECT_EQ(message(magic), "Not a word index.");
  auto version = bytes;
  version[10] = 15;
  EXPECT_EQ(message(version), "Word index: unsupported version.");

  // Cut at every offset: a truncation or invalid-data error, never a crash or a success.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    // The loop stops short of the full length, which would succeed. An exception of another type
    // isn't caught here and fails the test.
    BinaryReader reader(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    bool failed = false;
    try {
      DocxRandomAccessIndex::Read(reader);
    } catch (const base::IoError&) {
      failed = true;
    } catch (const base::InvalidDataError&) {
      failed = true;
    }
    ASSERT_TRUE(failed) << "cut " << cut;
  }

  // Anchors and blocks disagree.
  DocxRandomAccessIndex no_anchor(1, 2, Entry("d", 1), "<r>", 0, 3, {}, {}, {0}, {}, {}, std::nullopt, std::nullopt);
  // One text-length group is right for three blocks, which leaves the empty anchor list as the
  // mismatch. Write() doesn't refuse such tables, so the reader's checks can be reached.
  EXPECT_EQ(message(Bytes(no_anchor)), "Word index: anchors do not match the blocks.");
  // The only anchor is at block 1, which leaves block 0 with none before it.
  DocxRandomAccessIndex bad_anchor(1, 2, Entry("d", 1), "<r>", 0, 3, {}, {{1, 10, 5, {}, {}, {}}}, {0}, {}, {},
                                   std::nullopt, std::nullopt);
  EXPECT_EQ(message(Bytes(bad_anchor)), "Word index: anchor blocks out of order.");
  // Three blocks fit in one group of 64, so a second group is one too many.
  DocxRandomAccessIndex bad_groups(1, 2, Entry("d", 1), "<r>", 0, 3, {}, {{0, 10, -1, {}, {}, {}}}, {0, 0}, {}, {},
                                   std::nullopt, std::nullopt);
  EXPECT_EQ(message(Bytes(bad_groups)), "Word index: text-length groups do not match the blocks.");
  auto bad_sections = Sample();
  // Block 150 doesn't exist when the last one is 149.
  bad_sections->SectionEnds = {69, 150};
  EXPECT_EQ(message(Bytes(*bad_sections)), "Word index: section table does not match the blocks.");
  auto bad_bookmarks = Sample();
  // 150 is accepted for a bookmark, as Sample() shows, but 151 is not.
  bad_bookmarks->BookmarkBlocks = {2, 3, 90, 151};
  EXPECT_EQ(message(Bytes(*bad_bookmarks)), "Word index: bookmark table does not match the blocks.");
  auto bad_fields = Sample();
  // There are two strings, so 2 is the first id out of range.
  bad_fields->OpenFieldIds = {0, 1, 2};
  EXPECT_EQ(message(Bytes(*bad_fields)), "Word index: open-field table does not match the blocks.");
}

TEST(DocxRandomAccessIndexTest, SavedAndLoadedThroughTheCache) {
  testing::TempDir dir;
  const std::string source = (dir / "book.docx").string();
  // The temporary stream closes at the end of the statement, so the content is on file before the
  // stamp is taken.
  std::ofstream(source, std::ios::binary) << "not really a package";
  const auto stamp = ReadFileStamp(source);
  ASSERT_TRUE(stamp);
  auto index = Sample();
  // Loading compares the stored length and time with the source file, so Sample()'s made-up values
  // have to be replaced by the real ones.
  index->SourceLength = stamp->Length;
  index->SourceLastWriteTicks = stamp->LastWriteUtcTicks;
  // A bookmark name that held a NUL reference, as the scanner stores it.
  index->BookmarkNames[3] = DocxBodyBlockScanner::CleanText(std::string("a\0b", 3));
  std::filesystem::create_directories(dir / "cache");
  const std::string path = (dir / "cache" / "book.wordindex").string();
  ASSERT_TRUE(index->Save(path, source));
  const auto loaded = DocxRandomAccessIndex::TryLoad(path, source);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Bytes(*loaded), Bytes(*index));
  // A missing index file gives null rather than an exception, so a caller can treat it like a
  // stale one.
  EXPECT_EQ(DocxRandomAccessIndex::TryLoad((dir / "none.wordindex").string(), source), nullptr);

  // A file cut short: none.
  auto bytes = Bytes(*index);
  bytes.resize(bytes.size() / 2);
  const std::string cut = (dir / "cache" / "cut.wordindex").string();
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(DocxRandomAccessIndex::TryLoad(cut, source), nullptr);

  // The source touched since: stale.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  // UTIME_OMIT leaves the access time alone and only the modification time changes. The length
  // stays the same, so the time alone makes the index stale.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  EXPECT_EQ(DocxRandomAccessIndex::TryLoad(path, source), nullptr);

  // A string the writer refuses fails the save, not the document.
  index->IndexEntries.push_back(std::string("x\0y", 3));
  EXPECT_FALSE(index->Save(path, source));
  // Comes before dir goes out of scope, so the trims are waited for while the directory still
  // exists.
  WordDocumentIndexCache::WaitForTrims();
}

TEST(DocxRandomAccessIndexTest, ZipEntryRecordRoundTrips) {
  // The cases are a zero size, a size one above 2^32 (cut to 32 bits it would read as 1), and an
  // empty name with a negative number.
  for (const ZipEntryLocation& entry :
       {Entry("word/document.xml", 0), Entry("ד/x.xml", 0x1'0000'0001LL), ZipEntryLocation{"", -1, 0, 0, 99, 0}}) {
    BinaryWriter writer;
    DocxRandomAccessIndex::WriteEntry(writer, entry);
    BinaryReader reader(writer.Bytes());
    EXPECT_EQ(DocxRandomAccessIndex::ReadEntry(reader), entry);
    EXPECT_EQ(reader.Remaining(), 0);
  }
}

}  // namespace
}  // namespace orv::viewer
