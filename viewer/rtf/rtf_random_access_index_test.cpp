/*
 * Checks the RTF index from both ends: what the builder finds in small RTF texts held in memory,
 * and what the reader accepts of the bytes an index writes. Documents run through an incremental
 * builder to a complete index, which is then inspected, written and read back, or damaged at
 * computed byte offsets to provoke a given error text. Other cases pair an index with its stream
 * in a block table, which parses spans again from their anchors on demand, caches them and
 * searches their text. That pairing needs the stream to hold the bytes the index was built from,
 * and the last case breaks this on purpose.
 */
#include "viewer/rtf/rtf_random_access_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/errors.h"
#include "testing/rtf/rtf_memory_stream.h"
#include "testing/rtf/rtf_test_writer.h"
#include "testing/temp_dir.h"
#include "viewer/core/binary_reader.h"
#include "viewer/core/binary_writer.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/word_document_search_matcher.h"
#include "viewer/rtf/rtf_compact_block_table.h"
#include "viewer/rtf/rtf_random_access_index_builder.h"

namespace orv::viewer {
namespace {

using testing::RtfMemoryStream;

// Keeps the stream alive beside the index, because a block table made later reads the document
// through it. The stream is on the heap, so its address stays the same when a Built is returned or
// moved.
struct Built {
  std::unique_ptr<RtfMemoryStream> Stream;
  std::shared_ptr<const RtfRandomAccessIndex> Index;
};

Built Build(std::string_view rtf) {
  Built b;
  b.Stream = std::make_unique<RtfMemoryStream>(rtf);
  // The fixed last-write value 42 makes the written bytes repeatable, which the golden comparison
  // needs. The default stop token can never request a stop, so building always runs to the end.
  auto builder = RtfRandomAccessIndexBuilder::Incremental(*b.Stream, b.Stream->Length(), 42, nullptr, {});
  b.Index = std::make_shared<const RtfRandomAccessIndex>(builder->Complete());
  return b;
}

// With sizes given, the writer also reports a name and a byte count per section, which the tests
// use to find a section's offset.
std::vector<std::uint8_t> Bytes(const RtfRandomAccessIndex& index,
                                std::vector<std::pair<std::string, std::int64_t>>* sizes = nullptr) {
  BinaryWriter w;
  index.Write(w, sizes);
  return w.TakeBytes();
}

RtfRandomAccessIndex ReadBack(const std::vector<std::uint8_t>& bytes) {
  BinaryReader r(bytes);
  return RtfRandomAccessIndex::Read(r);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char buf[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Compares through the public accessors one by one, so a failed round trip names the part that
// differs. The checks do not stop at the first difference. An accessor added to the index has to
// be added here too, or its round trip goes unchecked.
void Expect(const RtfRandomAccessIndex& a, const RtfRandomAccessIndex& b) {
  EXPECT_EQ(a.Tables(), b.Tables());
  EXPECT_EQ(a.Anchors(), b.Anchors());
  EXPECT_EQ(a.TextLengthGroups(), b.TextLengthGroups());
  EXPECT_EQ(a.Headings(), b.Headings());
  EXPECT_EQ(a.NoteReferences(), b.NoteReferences());
  EXPECT_EQ(a.SectionLastBlocks(), b.SectionLastBlocks());
  EXPECT_EQ(a.SectionTextWidths(), b.SectionTextWidths());
  EXPECT_EQ(a.SectionColumnOffsets(), b.SectionColumnOffsets());
  EXPECT_EQ(a.Bookmarks().Names(), b.Bookmarks().Names());
  EXPECT_EQ(a.Bookmarks().Blocks(), b.Bookmarks().Blocks());
  EXPECT_EQ(a.IndexEntries(), b.IndexEntries());
  EXPECT_EQ(a.BlockCount(), b.BlockCount());
  EXPECT_EQ(a.EndPosition(), b.EndPosition());
  EXPECT_EQ(a.RightToLeft(), b.RightToLeft());
  EXPECT_EQ(a.SourceLength(), b.SourceLength());
  EXPECT_EQ(a.SourceLastWriteTicks(), b.SourceLastWriteTicks());
}

// Makes five blocks that the tests refer to by number: 0 the heading, 1 the paragraph with three
// notes, 2 the list item, 3 the bookmark paragraph with the XE field, 4 the table row. Block 3 is
// closed by \sect instead of \par, so it ends the first section, and the row ends the second.
std::string Sample() {
  testing::RtfTestWriter w;
  w.Header({{0, "Arial", 0}, {1, "David", 177}}, {{255, 0, 0}});
  w.StyleSheet(2);
  w.SimpleList(3);
  w.Heading(1, "Start");
  w.Raw("\\pard one").Footnote("f1").Raw(" two").Footnote("e1", true).Raw(" three").Footnote("f2").Raw("\\par\n");
  w.ListParagraph("1.", "item");
  w.Raw("\\pard ").Bookmark("bm", "marked").Field(" XE \"entry\" ", "").Raw("\\sect\n");
  w.TableRow({"a", "b"});
  return w.Finish();
}

TEST(RtfRandomAccessIndexTest, RoundTripAndNoteDeltas) {
  const Built b = Build(Sample());
  const RtfRandomAccessIndex& index = *b.Index;
  ASSERT_EQ(index.BlockCount(), 5);
  ASSERT_EQ(index.NoteReferences().size(), 3u);
  // Endnotes count on their own: the second note in the text is endnote 1, and the footnote after
  // it goes on with 2.
  EXPECT_EQ(index.NoteReferences()[1], (RtfNoteReference{1, WordDocumentNoteKind::Endnote, 1, "1"}));
  EXPECT_EQ(index.NoteReferences()[2].Number, 2);
  std::vector<std::pair<std::string, std::int64_t>> sizes;
  const std::vector<std::uint8_t> bytes = Bytes(index, &sizes);
  ASSERT_EQ(sizes.size(), 8u);
  EXPECT_EQ(sizes[0], (std::pair<std::string, std::int64_t>{"header", 46}));
  EXPECT_EQ(sizes[2].first, "anchors (1, parser snapshot + list state)");
  EXPECT_EQ(sizes[5].first, "note references (3)");
  std::int64_t total = 0;
  for (const auto& s : sizes) total += s.second;
  // Footnote 1, endnote 1, footnote 2: kind and zigzag delta pairs 0/+1, 1/+1, 0/+1 (the +1 written as 2).
  const std::string hex = Hex(bytes);
  // The first four bytes are the little-endian count of the six that follow. Each delta is taken
  // against the previous note of the same kind: footnote 0 to 1, endnote 0 to 1, footnote 1 to 2.
  // Against the previous note of either kind, the endnote's delta would be 0.
  EXPECT_NE(hex.find("06000000" "0002" "0102" "0002"), std::string::npos);
  Expect(ReadBack(bytes), index);
  EXPECT_EQ(index.NoteReferencesInBlock(1).size(), 3u);
  EXPECT_TRUE(index.NoteReferencesInBlock(0).empty());
  // An entry is the block number, a \x01 separator and the field instruction with its spaces kept.
  // The space after \x01 also ends the C++ hex escape, which would otherwise swallow following hex
  // digits.
  EXPECT_EQ(index.IndexEntries(), std::vector<std::string>{"3\x01 XE \"entry\" "});
  EXPECT_EQ(index.SectionLastBlocks(), (std::vector<std::int32_t>{3, 4}));
  // The reported sizes may leave some bytes uncounted, so their sum is bounded by the file size
  // and not compared for equality.
  EXPECT_LE(total, static_cast<std::int64_t>(bytes.size()));
}

TEST(RtfRandomAccessIndexTest, EmptyDocumentAndGoldenBytes) {
  // A font table alone yields no block, so the end position stays 0 and there are no anchors.
  const Built b = Build("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}}");
  EXPECT_EQ(b.Index->BlockCount(), 0);
  EXPECT_EQ(b.Index->EndPosition(), 0);
  EXPECT_TRUE(b.Index->Anchors().empty());
  EXPECT_TRUE(b.Index->TextLengthGroups().empty());
  Expect(ReadBack(Bytes(*b.Index)), *b.Index);

  const Built small = Build("{\\rtf1\\ansi a\\par}");
  // Pins the written form byte for byte, so a change in the layout or in the stored parser state
  // shows up here even when reading and writing still agree with each other, which the round trips
  // cannot notice.
  EXPECT_EQ(Hex(Bytes(*small.Index)),
            "084f525254464944580f0000006800000012000000000000002a0000000000000000010000001100000000000000ffffffffe404000007"
            "646563696d616c07646563696d616c01000000010000000000000000000000000000000000000000000000009b00000001000100039401"
            "9201900101000000000001000000ff0000000000e404ffffffff1800180000000000000000000000000000000000000000000000000000"
            "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "0000000000000000ffffffffffffffffffffffffffffffff00000000000000000000000000000100000001000000010000000000010000"
            "00000000000000000002000000000000000000000000000000000000000000000002000000030000000000000100000000000000000000"
            "00020000000000000000000000000000000000000000000000000000000200000003000100000001000000000100000002000000c04301"
            "00000002000000880e00000000020000000300000000000001000000000000000000000002000000000000000000000000000000000000"
            "0000000000020000000300");
}

TEST(RtfRandomAccessIndexTest, ValidationMessages) {
  const Built b = Build(Sample());
  const std::vector<std::uint8_t> good = Bytes(*b.Index);
  // Overwrites bytes in a copy without changing the length, so everything behind the patch keeps
  // its offset.
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> with) {
    std::vector<std::uint8_t> bytes = good;
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  // Turns the outcome of a read into text. Running out of data gets the prefix "end: ", which
  // tells a truncated index from one with bad values; any other exception escapes and fails the
  // test.
  auto message = [](const std::vector<std::uint8_t>& bytes) -> std::string {
    try {
      ReadBack(bytes);
    } catch (const base::InvalidDataError& e) {
      return e.what();
    } catch (const base::EndOfDataError& e) {
      return std::string("end: ") + e.what();
    }
    return "(read)";
  };
  // The offsets follow the header: a length byte and eight letters put the version at 9, and the
  // group-state size comes after it at 13. The block count is at 34 and the eight-byte end
  // position at 38, which ends at 46, the header size checked above. The final 0x80 lands in the
  // top byte of that little-endian value and makes it negative.
  EXPECT_EQ(message(patched(1, {'X'})), "Not an RTF index.");
  EXPECT_EQ(message({}), "Not an RTF index.");
  EXPECT_EQ(message(patched(9, {8, 0, 0, 0})), "RTF index: unsupported version.");
  EXPECT_EQ(message(patched(13, {70, 0, 0, 0})), "RTF index: group-state layout changed.");
  EXPECT_EQ(message(patched(34, {0xFF, 0xFF, 0xFF, 0xFF})), "RTF index: negative count.");
  EXPECT_EQ(message(patched(38, {0, 0, 0, 0, 0, 0, 0, 0x80})), "RTF index: negative count.");

  // Members that the writer takes as they are and the reader refuses.
  auto craft = [&](auto change) {
    // The starting point is a single block, number 0, so a change that names block 1 points one
    // past the end.
    RtfRandomAccessIndex::Members m;
    m.BlockCount = 1;
    m.EndPosition = 10;
    m.TextLengthGroups = {3};
    m.Anchors = {WordIndexSpanAnchor{0, 0, -1, WordDocumentBlockKind::Other, {}}};
    change(m);
    return message(Bytes(RtfRandomAccessIndex(std::move(m))));
  };
  EXPECT_EQ(craft([](auto& m) { m.Headings = {{1, 1, "h"}}; }), "RTF index: headings do not match the blocks.");
  // Without blocks, even block 0 is out of range for a heading.
  EXPECT_EQ(craft([](auto& m) {
              m.BlockCount = 0;
              m.EndPosition = 0;
              m.TextLengthGroups = {};
              m.Anchors = {};
              m.Headings = {{0, 1, "h"}};
            }),
            "RTF index: headings do not match the blocks.");
  // Notes differ from headings here: with no blocks, a note in block 0 is still read. The next
  // case shows that with one block a note in block 1 is refused.
  EXPECT_EQ(craft([](auto& m) {
              m.BlockCount = 0;
              m.EndPosition = 0;
              m.TextLengthGroups = {};
              m.Anchors = {};
              m.NoteReferences = {{0, WordDocumentNoteKind::Footnote, 1, "1"}};
            }),
            "(read)");
  EXPECT_EQ(craft([](auto& m) { m.NoteReferences = {{1, WordDocumentNoteKind::Footnote, 1, "1"}}; }),
            "RTF index: note references do not match the blocks.");
  // The three section lists run in parallel, so two widths for one section are refused.
  EXPECT_EQ(craft([](auto& m) {
              m.SectionLastBlocks = {0};
              m.SectionTextWidths = {1, 2};
              m.SectionColumnOffsets = {0};
            }),
            "RTF index: section table does not match the blocks.");
  // The lengths agree this time, but the section ends at block 1, which does not exist.
  EXPECT_EQ(craft([](auto& m) {
              m.SectionLastBlocks = {1};
              m.SectionTextWidths = {1};
              m.SectionColumnOffsets = {0};
            }),
            "RTF index: section table does not match the blocks.");
  EXPECT_EQ(craft([](auto& m) { m.Bookmarks = WordDocumentBookmarkTable({"a"}, {1}); }),
            "RTF index: bookmark table does not match the blocks.");

  // The note kinds: found after the headings' section.
  std::vector<std::pair<std::string, std::int64_t>> sizes;
  RtfRandomAccessIndex::Members m;
  m.BlockCount = 1;
  m.EndPosition = 10;
  m.TextLengthGroups = {3};
  m.Anchors = {WordIndexSpanAnchor{0, 0, -1, WordDocumentBlockKind::Other, {}}};
  m.NoteReferences = {{0, WordDocumentNoteKind::Footnote, 1, "1"}, {0, WordDocumentNoteKind::Footnote, 2, "2"}};
  const std::vector<std::uint8_t> notes = Bytes(RtfRandomAccessIndex(m), &sizes);
  std::size_t at = 0;
  // Sums the five sections before the note references, which are entry 5 of the sizes.
  for (int i = 0; i < 5; ++i) at += static_cast<std::size_t>(sizes[static_cast<std::size_t>(i)].second);
  BinaryWriter ef;
  // The note section begins with the block numbers of the notes as a compressed sequence. Writing
  // the same sequence, block 0 twice, measures how many bytes to skip.
  EliasFanoSequence(std::vector<std::int32_t>{0, 0}).Write(ef);
  at += ef.Bytes().size();  // now at the kinds' byte count
  // Two notes take a kind byte and a one-byte delta each, four in all. The first kind is therefore
  // at + 4 and the second at + 6.
  ASSERT_EQ(notes[at], 4);
  auto notes_patched = [&](std::size_t offset, std::vector<std::uint8_t> with) {
    std::vector<std::uint8_t> bytes = notes;
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
  };
  EXPECT_EQ(message(notes_patched(at + 4, {2})), "RTF index: bad note kind.");
  // A count of -1, and below it 65535, which is far more than this small index holds; both are
  // refused as damage.
  EXPECT_EQ(message(notes_patched(at, {0xFF, 0xFF, 0xFF, 0xFF})), "RTF index: note references damaged.");
  EXPECT_EQ(message(notes_patched(at, {0xFF, 0xFF, 0, 0})), "RTF index: note references damaged.");
  // Two bytes declared for two notes: the second kind byte is missing.
  std::vector<std::uint8_t> cut = notes_patched(at, {2, 0, 0, 0});
  // Removes the second note's pair and leaves the first, so the declared two bytes are present but
  // run out when the second kind is read.
  cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at + 6), cut.begin() + static_cast<std::ptrdiff_t>(at + 8));
  EXPECT_EQ(message(cut), "end: RTF index: note references truncated.");
}

TEST(RtfRandomAccessIndexTest, TryLoadTakesOnlyAMatchingIndex) {
  testing::TempDir dir;
  const std::string doc = (dir / "a.rtf").string();
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything loads it.
  std::ofstream(doc) << "{\\rtf1 a\\par}";
  const std::string index_path = (dir / "a.wordindex").string();
  EXPECT_FALSE(RtfRandomAccessIndex::TryLoad(index_path, doc));
  const Built b = Build("{\\rtf1 a\\par}");
  ASSERT_TRUE(b.Index->Save(index_path));
  EXPECT_FALSE(RtfRandomAccessIndex::TryLoad(index_path, doc));  // another last-write time
  // The right signature followed by one byte of the version: a cut-off index has to give an empty
  // result and not an exception.
  std::ofstream(index_path, std::ios::binary | std::ios::trunc) << "\x08ORRTFIDX\x08";
  EXPECT_FALSE(RtfRandomAccessIndex::TryLoad(index_path, doc));
}

// --- the builder --------------------------------------------------------------------------------------------

TEST(RtfRandomAccessIndexBuilderTest, Blocks) {
  struct Case {
    const char* rtf;
    std::vector<WordDocumentBlockKind> kinds;
  };
  using K = WordDocumentBlockKind;
  const Case cases[] = {
      {"{\\rtf1 one paragraph}", {K::Paragraph}},
      {"{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;}}", {}},
      {"{\\rtf1\\trowd\\cellx100\\intbl a\\cell\\row\\trowd\\cellx100\\intbl b\\cell\\row\\trowd\\cellx100\\intbl "
       "c\\cell\\row\\pard after\\par}",
       {K::TableRow, K::TableRow, K::TableRow, K::Paragraph}},
  };
  for (const Case& c : cases) {
    const Built b = Build(c.rtf);
    RtfCompactBlockTable table(b.Index, *b.Stream, nullptr);
    std::vector<K> kinds;
    for (std::int32_t i = 0; i < b.Index->BlockCount(); ++i) kinds.push_back(table.BlockKindOf(i));
    EXPECT_EQ(kinds, c.kinds) << c.rtf;
  }
  // A \sect inside a row ends its section at the row's end.
  const Built sect = Build("{\\rtf1\\pard a\\par\\trowd\\cellx100\\intbl x\\sect\\cell\\row\\pard b\\par}");
  // Block 1 is the row, where the section ends although \sect stands inside a cell. Block 2 ends
  // the last section with the document.
  EXPECT_EQ(sect.Index->SectionLastBlocks(), (std::vector<std::int32_t>{1, 2}));
}

TEST(RtfRandomAccessIndexBuilderTest, HeadingsNotesAndEntries) {
  const std::string long_text(500, 'x');
  // Blocks 0 to 2 try the heading rules: a level from the style, \outlinelevel9 overriding that
  // style, and a direct \outlinelevel3, which gives level 4 with the text trimmed. Block 3 has two
  // automatically numbered notes and one with no \chftn mark. In block 4 the XE inside the IF
  // instruction is not collected, while the lower-case TA field is.
  const Built b = Build(
      "{\\rtf1{\\stylesheet{\\s1\\outlinelevel0 heading 1;}}\\ftnstart5"
      "\\pard\\s1 " + long_text + "\\par"
      "\\pard\\s1\\outlinelevel9 not a heading\\par"
      "\\pard\\outlinelevel3   four  \\par"
      "\\pard a{\\super\\chftn}{\\footnote\\pard {\\super\\chftn} n}{\\super\\chftn}{\\footnote\\pard {\\super\\chftn} n}"
      "{\\footnote\\pard own}\\par"
      "\\pard {\\field{\\*\\fldinst IF 1 = 1 {\\field{\\*\\fldinst XE nested}}}}{\\field{\\*\\fldinst  ta \\\\l x}}\\par}");
  const auto& h = b.Index->Headings();
  ASSERT_EQ(h.size(), 2u);
  // The 500 characters are cut to kMaxHeadingLength.
  EXPECT_EQ(h[0].Text, std::string(200, 'x'));
  EXPECT_EQ(h[1], (WordDocumentHeading{2, 4, "four"}));
  const auto& notes = b.Index->NoteReferences();
  ASSERT_EQ(notes.size(), 3u);
  // The number counts from 1 while the label starts at \ftnstart, so notes 1 and 2 show 5 and 6. A
  // note without an automatic mark has number 0 and the label "*".
  EXPECT_EQ(notes[0], (RtfNoteReference{3, WordDocumentNoteKind::Footnote, 1, "5"}));
  EXPECT_EQ(notes[1], (RtfNoteReference{3, WordDocumentNoteKind::Footnote, 2, "6"}));
  EXPECT_EQ(notes[2], (RtfNoteReference{3, WordDocumentNoteKind::Footnote, 0, "*"}));
  EXPECT_EQ(b.Index->IndexEntries(), std::vector<std::string>{"4\x01 ta \\l x"});
}

TEST(RtfRandomAccessIndexBuilderTest, NoteNumberFormats) {
  using B = RtfRandomAccessIndexBuilder;
  EXPECT_EQ(B::FormatNoteNumber(1, "chicago"), "*");
  EXPECT_EQ(B::FormatNoteNumber(2, "chicago"), "\u2020");
  EXPECT_EQ(B::FormatNoteNumber(4, "chicago"), "\u00A7");
  // After the four symbols the row starts again with each one doubled, so 5 gives the first symbol
  // twice. Number 0 gives the same as 1.
  EXPECT_EQ(B::FormatNoteNumber(5, "chicago"), "**");
  EXPECT_EQ(B::FormatNoteNumber(0, "chicago"), "*");
  EXPECT_EQ(B::FormatNoteNumber(4, "lowerRoman"), "iv");
  EXPECT_EQ(B::FormatNoteNumber(3, "decimal"), "3");
  EXPECT_EQ(B::WordFieldInstructionName("  xe \"a\""), "XE");
  EXPECT_EQ(B::WordFieldInstructionName("TAB"), "TAB");
}

// A document of about `bytes` bytes: paragraphs of about 1 KB, a heading and a table row now and then.
std::string Large(std::size_t bytes) {
  testing::RtfTestWriter w;
  w.Header({{0, "Arial", 0}}, {});
  w.StyleSheet(1);
  w.SimpleList(2);
  const std::string filler(1000, 'w');
  // Each round adds exactly one block, so the block number equals i, and the search test relies on
  // that. The order of the tests matters: 65 is divisible by 13 and 5 and becomes a row. The word
  // "needle" goes into plain paragraphs alone.
  for (std::size_t i = 0; i < bytes / filler.size(); ++i) {
    if (i % 97 == 0) {
      w.Heading(1, "Part " + std::to_string(i));
    } else if (i % 13 == 0) {
      w.TableRow({"c" + std::to_string(i)});
    } else if (i % 5 == 0) {
      w.ListParagraph("", "item " + filler);
    } else {
      w.Paragraph("p" + std::to_string(i) + " needle " + filler);
    }
  }
  return w.Finish();
}

TEST(RtfRandomAccessIndexBuilderTest, AnchorsSpansAndSearch) {
  const std::string rtf = Large(3 * 1024 * 1024);
  const Built b = Build(rtf);
  const auto& anchors = b.Index->Anchors();
  // Just under 3 MiB with anchors at least 256 KiB apart gives about eleven. The cache test below
  // needs nine of them.
  ASSERT_GE(anchors.size(), 10u);
  EXPECT_EQ(anchors[0].FirstBlock, 0);
  for (std::size_t i = 1; i < anchors.size(); ++i)
    EXPECT_GE(anchors[i].Position - anchors[i - 1].Position, RtfRandomAccessIndexBuilder::kAnchorDistance);

  // A partial index taken on the way agrees with the complete one on its blocks.
  RtfMemoryStream stream(rtf);
  auto incremental = RtfRandomAccessIndexBuilder::Incremental(stream, stream.Length(), 42, nullptr, {});
  // Stops once 500 blocks are known, possibly a few later, with the rest of the document unread.
  incremental->AdvanceUntilKnown(500);
  const RtfRandomAccessIndex partial = incremental->CreatePartialIndex();
  EXPECT_GE(partial.BlockCount(), 500);
  EXPECT_LT(partial.BlockCount(), b.Index->BlockCount());
  for (const auto& h : partial.Headings()) EXPECT_LT(h.BlockIndex, partial.BlockCount());

  // Every span, scanned to its end, holds the index's count of blocks; touching nine spans evicts the first.
  RtfCompactBlockTable table(b.Index, *b.Stream, nullptr);
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    // The span's last block is the one before the next anchor's first, or the document's last.
    // Asking for it makes the table parse the whole span.
    const std::int32_t last = (a + 1 < anchors.size() ? anchors[a + 1].FirstBlock : b.Index->BlockCount()) - 1;
    EXPECT_EQ(table.BlockEndOffset(last) > table.BlockStartOffset(last), true);
  }
  RtfCompactBlockTable lru(b.Index, *b.Stream, nullptr);
  // The cache holds eight spans, so the ninth pushes out span 0, and the text lengths learnt for
  // its blocks go with it.
  for (int a = 0; a < 9; ++a) lru.BlockKindOf(anchors[static_cast<std::size_t>(a)].FirstBlock);
  EXPECT_EQ(lru.CachedSpanCount(), 8u);
  EXPECT_FALSE(lru.IsCached(0));
  EXPECT_FALSE(lru.KnownTextLength(0));
  EXPECT_TRUE(lru.KnownTextLength(anchors[1].FirstBlock));
  lru.BlockKindOf(0);
  // Parsing span 0 again evicts span 1, now the oldest. Asking for a known text length just before
  // did not count as a use of that span.
  EXPECT_TRUE(lru.IsCached(0));
  EXPECT_FALSE(lru.IsCached(1));

  // A search of blocks 10..19 in a span whose builder already knows 15 blocks starts it again.
  RtfCompactBlockTable searched(b.Index, *b.Stream, nullptr);
  searched.BlockKindOf(14);
  WordDocumentSearchMatcher matcher("needle");
  RtfSpanSearch search(matcher, true);
  searched.Search(10, 20, search);
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 10; i < 20; ++i) {
    // Mirrors the branches of Large: of 10 to 19, the list items 10 and 15 and the row 13 drop
    // out, leaving 11, 12, 14 and 16 to 19.
    if (i % 97 != 0 && i % 13 != 0 && i % 5 != 0) expected.push_back(i);
  }
  EXPECT_EQ(search.HitBlocks(), expected);
  WordDocumentSearchMatcher all("needle");
  RtfSpanSearch whole(all, true);
  searched.Search(0, b.Index->BlockCount(), whole);
  // About 2300 of the 3145 blocks are plain paragraphs. The search also crosses more spans than
  // the cache holds.
  EXPECT_GT(whole.HitBlocks().size(), 1000u);
}

TEST(RtfRandomAccessIndexBuilderTest, RescanOfAChangedFileFails) {
  const std::string rtf = "{\\rtf1\\pard a\\par\\pard b\\par\\pard c\\par}";
  const Built b = Build(rtf);
  RtfMemoryStream changed(std::string_view("{\\rtf1\\pard a b c d\\par}"));
  RtfCompactBlockTable table(b.Index, changed, nullptr);
  try {
    // Block 2 is valid for the index, which counts three blocks, but the changed text has a single
    // paragraph, so the new parse of the span comes up short.
    table.BlockKindOf(2);
    FAIL();
  } catch (const base::InvalidDataError& e) {
    EXPECT_STREQ(e.what(), "RTF index: the span's rescan found a different block count (the document changed?).");
  }
  // Block 3 is outside the index itself, so this is an argument error and not a sign of a changed
  // document.
  EXPECT_THROW(table.BlockKindOf(3), base::ArgumentOutOfRangeError);
}

}  // namespace
}  // namespace orv::viewer
