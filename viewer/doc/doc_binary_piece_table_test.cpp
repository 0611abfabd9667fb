/*
 * Exercises the piece table, the text decoder and the structure reader on small streams built in
 * memory, plus one larger written document. Make lays out a WordDocument stream and a table stream
 * around a given Clx and parses the FIB from the former; the tests then build a
 * DocBinaryPieceTable over them and compare its pieces, property groups and text with values
 * worked out by hand. Damaged input is covered alongside valid input, with the exact error texts,
 * and chunked scanning is held against ReadText.
 */
#include "viewer/doc/doc_binary_piece_table.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "testing/doc/doc_writer.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_text_decoder.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::BuildClx;
using testing::BuildPcdt;
using testing::BuildPrc;
using testing::DocFib;
using testing::DocPcd;
using Piece = DocBinaryPieceTable::Piece;

// A WordDocument stream (the FIB, then text) and a table stream holding a Clx.
struct Streams {
  // The piece table keeps a reference to word_document, so a Streams must outlive the table built
  // from it.
  DocMemoryStream word_document;
  DocMemoryStream table;
  DocBinaryFileInformationBlock fib;
};

// Puts the text at 0x400 of the WordDocument stream, so descriptors can use fixed offsets: the
// first text byte is 0x400, the fourth 0x403. An empty clx gives a zero length in the FIB, which
// leads to the contiguous piece; there fc_min, fc_mac and flags decide the result.
std::unique_ptr<Streams> Make(std::vector<std::uint8_t> text_at_0x400, const std::vector<std::uint8_t>& clx,
                              std::uint16_t flags = 0x1200, std::uint32_t fc_min = 0x400,
                              std::uint32_t fc_mac = 0) {
  DocFib fib;
  fib.flags = flags;
  fib.fc_min = fc_min;
  fib.fc_mac = fc_mac;
  // Sixteen filler bytes before the Clx make its offset nonzero, so a reader that ignored the
  // offset would meet 0xAA instead of a marker.
  std::vector<std::uint8_t> table(16, 0xAA);
  fib.pairs[testing::kFibClx] = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(clx.size())};
  table.insert(table.end(), clx.begin(), clx.end());
  std::vector<std::uint8_t> wd = fib.Build();
  wd.resize(0x400, 0);
  wd.insert(wd.end(), text_at_0x400.begin(), text_at_0x400.end());
  DocMemoryStream wd_stream(std::move(wd));
  // Parsed before the stream is moved into the result, while wd_stream still holds the bytes.
  DocBinaryFileInformationBlock parsed(wd_stream);
  return std::unique_ptr<Streams>(new Streams{std::move(wd_stream), DocMemoryStream(std::move(table)), parsed});
}

std::vector<std::uint8_t> Latin1(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> Utf16Le(const std::u16string& s) {
  std::vector<std::uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

TEST(DocBinaryPieceTableTest, WithoutAClxTheTextIsOneContiguousPiece) {
  {
    // Flags 0x0200 lack the 0x1000 bit that the default 0x1200 sets, so the text is 8-bit: 0x40C -
    // 0x400 is 12 bytes and 12 characters.
    auto s = Make(Latin1("Hello, world"), {}, 0x0200, 0x400, 0x40C);
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    ASSERT_EQ(t.Pieces().size(), 1u);
    EXPECT_EQ(t.Pieces()[0], (Piece{0, 12, 0x400, true, std::nullopt}));
    EXPECT_EQ(t.ReadText(0, 12), u"Hello, world");
  }
  {  // fExtChar: two bytes a character.
    // 0x408 - 0x400 is 8 bytes, at two bytes each 4 characters.
    auto s = Make(Utf16Le(u"\u05E9\u05DC\u05D5\u05DD"), {}, 0x1200, 0x400, 0x408);
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    EXPECT_EQ(t.Pieces()[0].CpEnd, 4);
    EXPECT_EQ(t.ReadText(0, 4), u"\u05E9\u05DC\u05D5\u05DD");
  }
  {  // fcMac below fcMin: an empty piece.
    // The text bytes do exist at 0x400, but the piece ends at CP 0, so a read of ten characters is
    // clipped to nothing.
    auto s = Make(Latin1("abc"), {}, 0x0200, 0x400, 0x300);
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    EXPECT_EQ(t.Pieces()[0].CpEnd, 0);
    EXPECT_EQ(t.ReadText(0, 10), u"");
  }
}

TEST(DocBinaryPieceTableTest, ClxLayouts) {
  // Each group is one sprm as stored: 0x35, 0x08 is opcode 0x0835 low byte first, then its
  // one-byte operand.
  const std::vector<std::uint8_t> g1{0x35, 0x08, 0x01}, g2{0x36, 0x08, 0x01};
  const std::vector<std::int32_t> cps{0, 3, 6, 9};
  const std::vector<DocPcd> pcds{DocPcd::Compressed(0x400, 0x0003), DocPcd::Compressed(0x403, 0x0005),
                                 DocPcd::Compressed(0x406, 0x01AA)};  // Prm1 1, Prm1 2, Prm0 isprm 0x55 val 1
  struct Row {
    const char* what;
    std::vector<std::uint8_t> clx;
    std::size_t pieces;
    std::size_t groups;
  };
  // The scan tries the stray 2 at index 2 and reads its length from 0, 0 and the real table's
  // first two bytes, 2 and 40: 0x28020000, far past the Clx. It then goes on to the true marker at
  // index 5.
  std::vector<std::uint8_t> junk_then_pcdt{7, 7, 2, 0, 0};  // a stray 2 without a plausible lcb
  const auto pcdt = BuildPcdt(cps, pcds);
  junk_then_pcdt.insert(junk_then_pcdt.end(), pcdt.begin(), pcdt.end());
  // After the group the walk meets 9 instead of a marker 2, so the table is found by the scan,
  // which clears the group already read.
  std::vector<std::uint8_t> prc_junk_pcdt = BuildPrc(g1);
  prc_junk_pcdt.push_back(9);
  prc_junk_pcdt.insert(prc_junk_pcdt.end(), pcdt.begin(), pcdt.end());
  const std::vector<Row> rows = {
      {"two Prc groups", BuildClx({g1, g2}, cps, pcds), 3, 2},
      {"Pcdt after junk", junk_then_pcdt, 3, 0},
      {"Prc, junk, Pcdt: the groups are dropped", prc_junk_pcdt, 3, 0},
  };
  for (const Row& r : rows) {
    auto s = Make(Latin1("abcdefghi"), r.clx);
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    EXPECT_EQ(t.Pieces().size(), r.pieces) << r.what;
    EXPECT_EQ(t.PrcGroups().size(), r.groups) << r.what;
    // The text must come out the same in each row, since the lost groups affect properties and not
    // offsets.
    EXPECT_EQ(t.ReadText(0, 9), u"abcdefghi") << r.what;
    if (r.groups == 2) {
      EXPECT_EQ(t.Pieces()[0].PrmGrpprl, g2);           // Prm1 index 1: the second group
      EXPECT_EQ(t.Pieces()[1].PrmGrpprl, std::nullopt);  // index 2: none
      EXPECT_EQ(t.Pieces()[2].PrmGrpprl, (std::vector<std::uint8_t>{0x35, 0x08, 0x01}));
    }
  }
}

TEST(DocBinaryPieceTableTest, PrmAndPcdtRules) {
  const std::vector<std::vector<std::uint8_t>> groups{{1}, {2}};
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0, groups), std::nullopt);
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x0003, groups), groups[1]);
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x0005, groups), std::nullopt);
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x01AA, groups), (std::vector<std::uint8_t>{0x35, 0x08, 0x01}));
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x0102, groups), std::nullopt);  // isprm 0x01: no opcode
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x0000, groups), std::nullopt);  // isprm 0 val 0
  // Isprm 0 with a nonzero value is a real sprm: opcode 0x2879 and operand 1 give 79 28 01.
  EXPECT_EQ(DocBinaryPieceTable::PrmGrpprlOf(0x0100, groups), (std::vector<std::uint8_t>{0x79, 0x28, 0x01}));

  // Builds a Clx of the given size that opens with marker 2 and lcb in little-endian order, the
  // rest zero, so the length alone decides the outcome.
  auto with_lcb = [](std::int32_t lcb, std::size_t size) {
    std::vector<std::uint8_t> clx(size, 0);
    clx[0] = 2;
    for (int i = 0; i < 4; ++i) clx[1 + i] = static_cast<std::uint8_t>(lcb >> (8 * i));
    return clx;
  };
  // The smallest table: two positions and one descriptor take 16 bytes, and with the 5-byte header
  // they fill the 21 exactly.
  EXPECT_TRUE(DocBinaryPieceTable::IsPlausiblePcdt(with_lcb(16, 21), 0));
  EXPECT_FALSE(DocBinaryPieceTable::IsPlausiblePcdt(with_lcb(16, 20), 0));  // runs past the Clx
  EXPECT_FALSE(DocBinaryPieceTable::IsPlausiblePcdt(with_lcb(15, 40), 0));
  EXPECT_FALSE(DocBinaryPieceTable::IsPlausiblePcdt(with_lcb(20, 40), 0));  // (lcb − 4) not a multiple of 12
  // -8 - 4 is -12, a multiple of 12, and a negative length also ends within the Clx, so the lower
  // bound of 16 is what rejects it.
  EXPECT_FALSE(DocBinaryPieceTable::IsPlausiblePcdt(with_lcb(-8, 40), 0));
  EXPECT_EQ(DocBinaryPieceTable::ScanForPcdt(with_lcb(15, 40)), -1);
  EXPECT_EQ(DocBinaryPieceTable::Prm0SprmOpcode(0x55), 0x0835);
  EXPECT_EQ(DocBinaryPieceTable::Prm0SprmOpcode(0x01), 0);
}

TEST(DocBinaryPieceTableTest, DamagedPieceTables) {
  {  // Only an implausible Pcdt (lcb 15): no piece table, the contiguous piece.
    std::vector<std::uint8_t> clx{2, 15, 0, 0, 0};
    clx.resize(20, 0);
    auto s = Make(Latin1("abc"), clx, 0x0200, 0x400, 0x403);
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    ASSERT_EQ(t.Pieces().size(), 1u);
    EXPECT_EQ(t.ReadText(0, 3), u"abc");
  }
  {  // CPs 0, 100, 50, 200: the table ends at the first descent.
    // Position 100 is followed by 50, so one piece, [0, 100), survives and the later descriptors
    // are ignored.
    auto s = Make(Latin1(std::string(300, 'x')),
                  BuildClx({}, {0, 100, 50, 200},
                           {DocPcd::Compressed(0x400), DocPcd::Compressed(0x400), DocPcd::Compressed(0x400)}));
    DocBinaryPieceTable t(s->word_document, s->table, s->fib);
    ASSERT_EQ(t.Pieces().size(), 1u);
    EXPECT_EQ(t.Pieces()[0].CpEnd, 100);
  }
  {
    // Here the very first pair descends, which leaves no usable piece. Unlike a missing table this
    // is an error, with no fallback to contiguous text.
    auto s = Make(Latin1("abc"), BuildClx({}, {10, 5}, {DocPcd::Compressed(0x400)}));
    EXPECT_THROW(
        {
          try {
            DocBinaryPieceTable t(s->word_document, s->table, s->fib);
          } catch (const base::InvalidDataError& e) {
            // The message is checked inside, then the exception is rethrown so that EXPECT_THROW
            // can still check its type.
            EXPECT_STREQ(e.what(),
                         "Damaged Word document: the piece table has no usable piece (none listed, or its character "
                         "positions are out of order from the first).");
            throw;
          }
        },
        base::InvalidDataError);
  }
  {  // A Clx span past the table stream, with fc + lcb beyond 32 bits.
    DocFib fib;
    // 0xFFFFFFF0 + 0x20 is 0x100000010; in 32 bits it would wrap to 16 and seem to fit the 64-byte
    // stream.
    fib.pairs[testing::kFibClx] = {0xFFFFFFF0u, 0x20};
    DocMemoryStream wd(fib.Build());
    DocBinaryFileInformationBlock parsed(wd);
    DocMemoryStream table(std::vector<std::uint8_t>(64, 0));
    try {
      DocBinaryPieceTable t(wd, table, parsed);
      ADD_FAILURE();
    } catch (const base::InvalidDataError& e) {
      EXPECT_STREQ(e.what(), "Damaged Word document: the piece table (Clx at 4294967280, 32 bytes) lies outside the "
                             "1Table stream (64 bytes).");
    }
  }
}

TEST(DocBinaryPieceTableTest, MixedPiecesAndOffsets) {
  // "abc" 8-bit at 0x400, then "שלום" 16-bit at 0x403, then "xyz" 8-bit at 0x40B.
  std::vector<std::uint8_t> text = Latin1("abc");
  // Four characters take 8 bytes from 0x403, an odd offset, so 16-bit text need not be aligned,
  // and the next piece starts at 0x40B.
  const auto hebrew = Utf16Le(u"\u05E9\u05DC\u05D5\u05DD");
  text.insert(text.end(), hebrew.begin(), hebrew.end());
  const auto tail = Latin1("xyz");
  text.insert(text.end(), tail.begin(), tail.end());
  auto s = Make(text, BuildClx({}, {0, 3, 7, 10},
                               {DocPcd::Compressed(0x400), DocPcd::Unicode(0x403), DocPcd::Compressed(0x40B)}));
  DocBinaryPieceTable t(s->word_document, s->table, s->fib);
  // Crosses the three pieces as [1, 3), [3, 7) and [7, 9), switching between one and two bytes per
  // character at each border.
  EXPECT_EQ(t.ReadText(1, 9), u"bc\u05E9\u05DC\u05D5\u05DDxy");
  EXPECT_EQ(t.ReadText(5, 5), u"");
  EXPECT_EQ(t.ReadText(8, 100), u"yz");  // past the last piece
  // A CP outside the pieces still maps to the nearest end of the list, the first or the last
  // piece; the clipping in the segments then drops what does not exist.
  EXPECT_EQ(t.PieceIndexOf(-5), 0u);
  EXPECT_EQ(t.PieceIndexOf(3), 1u);
  EXPECT_EQ(t.PieceIndexOf(500), 2u);
  std::u16string seen;
  // The separators show where each segment ends: [2, 3), [3, 7) and [7, 8).
  for (const auto seg : t.SegmentsOf(2, 8)) seen += t.ReadText(seg.Start, seg.End) + u"|";
  EXPECT_EQ(seen, u"c|\u05E9\u05DC\u05D5\u05DD|x|");

  // An fc with bit 30 set is 8-bit text at half of the rest.
  auto c = Make(Latin1("abc"), BuildClx({}, {0, 3}, {DocPcd{0x40001000u, 0}}));
  EXPECT_EQ(DocBinaryPieceTable(c->word_document, c->table, c->fib).Pieces()[0].FileOffset, 0x800u);
  // Offsets near 4 GiB stay exact.
  const Piece far{0, 100, 0xFFFFFFF0u, false, std::nullopt};
  // 16 characters of two bytes add 0x20 to 0xFFFFFFF0, which needs 33 bits.
  EXPECT_EQ(far.FileOffsetOf(16), 0x100000010LL);
}

TEST(DocBinaryPieceTableTest, ScanCharactersChunksAndAgreesWithReadText) {
  auto s = Make(Latin1("0123456789"), BuildClx({}, {0, 10}, {DocPcd::Compressed(0x400)}));
  DocBinaryPieceTable t(s->word_document, s->table, s->fib);
  std::vector<std::pair<std::int32_t, std::size_t>> calls;
  // Ten characters in chunks of 4 arrive as 4, 4 and 2, each call with the CP of its first
  // character.
  t.ScanCharacters(0, 10, [&](const char16_t*, std::size_t n, std::int32_t cp) { calls.emplace_back(cp, n); }, 4);
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::size_t>>{{0, 4}, {4, 4}, {8, 2}}));

  // A chunk larger than the range, and pieces past the stream's end, which give nothing and are skipped.
  calls.clear();
  t.ScanCharacters(2, 5, [&](const char16_t*, std::size_t n, std::int32_t cp) { calls.emplace_back(cp, n); }, 65536);
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::size_t>>{{2, 3}}));
  // The middle piece claims a million characters at an offset beyond the stream, while the piece
  // after it has real bytes at 0x403. Skipping the one must not end the scan.
  auto gap = Make(Latin1("abcdef"), BuildClx({}, {0, 3, 1000003, 1000006},
                                             {DocPcd::Compressed(0x400), DocPcd::Compressed(0x7FFFFF00),
                                              DocPcd::Compressed(0x403)}));
  DocBinaryPieceTable gt(gap->word_document, gap->table, gap->fib);
  calls.clear();
  std::u16string got;
  gt.ScanCharacters(0, 1000006, [&](const char16_t* c, std::size_t n, std::int32_t cp) {
    calls.emplace_back(cp, n);
    got.append(c, n);
  }, 4);
  // The reported CP jumps from 3 to 1000003, so a sink must place text by the CP it is given and
  // not by a running count.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::size_t>>{{0, 3}, {1000003, 3}}));
  EXPECT_EQ(got, u"abcdef");

  // A surrogate pair that a chunk boundary splits stays whole; a lone half does not.
  const std::u16string lone_high{u'a', u'b', char16_t{0xD83D}, u'x', u'c', u'd'};
  for (const std::u16string& text : {std::u16string(u"ab\U0001F600cd"), lone_high}) {
    auto u = Make(Utf16Le(text), BuildClx({}, {0, 6}, {DocPcd::Unicode(0x400)}));
    DocBinaryPieceTable ut(u->word_document, u->table, u->fib);
    std::u16string scanned;
    // A chunk of 3 puts unit 2, the high half, at the end of the first call and unit 3 at the
    // start of the second. The scan has to look one unit ahead and one back to see that they
    // belong together.
    ut.ScanCharacters(0, 6, [&](const char16_t* c, std::size_t k, std::int32_t) { scanned.append(c, k); }, 3);
    EXPECT_EQ(scanned, ut.ReadText(0, 6));
    // With 0xDE00 as the fourth unit the pair is whole and no U+FFFD may appear; with 'x' there
    // the lone half must turn into one.
    EXPECT_EQ(scanned.find(u'\uFFFD') == std::u16string::npos, text[3] == 0xDE00);
  }

  // A written document of many mixed pieces, with a surrogate pair across a chunk boundary, and a stream cut short.
  testing::DocWriter w;
  std::u16string para;
  for (int i = 0; para.size() < 70000; ++i) {
    para += i % 3 ? u"Latin words and more " : u"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA \u05D1\u05E8\u05D0 ";
  }
  // Places the emoji's high half at index 65535 and its low half at 65536, on either side of a
  // 65536-unit boundary counted from the start of the text.
  para.resize(65535);
  para += u"\U0001F600 end";
  w.AddParagraph(para);
  w.AddParagraph(u"second \u05E9\u05E0\u05D9 paragraph");
  DocMemoryStream file(w.Build());
  DocBinaryContainer container(file);
  DocBinaryPieceTable doc(container.WordDocumentStream(), container.TableStream(), container.Fib());
  EXPECT_GT(doc.Pieces().size(), 100u);
  const std::int32_t n = container.Fib().CcpText();
  const std::u16string whole = doc.ReadText(0, n);
  EXPECT_EQ(whole, w.MainText());
  // Chunks restart at each piece, so both sizes are run over the same pieces; 7 also cuts inside
  // any piece longer than seven characters.
  for (std::size_t chunk : {std::size_t{65536}, std::size_t{7}}) {
    std::u16string scanned;
    doc.ScanCharacters(0, n, [&](const char16_t* c, std::size_t k, std::int32_t cp) {
      // In a document whose text is complete in the stream, the CPs have no gaps, so each call
      // must start where the previous one ended.
      EXPECT_EQ(static_cast<std::size_t>(cp), scanned.size());
      scanned.append(c, k);
    }, chunk);
    EXPECT_EQ(scanned, whole) << chunk;
  }
}

TEST(DocBinaryTextDecoderTest, Mapping) {
  // Bytes 0x80 to 0x9F follow Windows-1252 where it assigns a character; 0x81, which it leaves
  // unassigned, keeps its own value, as do the bytes from 0xA0 up.
  EXPECT_EQ(DocBinaryTextDecoder::DecodeCompressed(0x80), u'\u20AC');
  EXPECT_EQ(DocBinaryTextDecoder::DecodeCompressed(0x81), u'\u0081');
  EXPECT_EQ(DocBinaryTextDecoder::DecodeCompressed(0x9F), u'\u0178');
  EXPECT_EQ(DocBinaryTextDecoder::DecodeCompressed(0xA0), u'\u00A0');
  EXPECT_EQ(DocBinaryTextDecoder::DecodeCompressed(0x41), u'A');
  std::u16string out;
  // Three bytes hold one whole 16-bit unit; the odd byte at the end is dropped.
  const std::uint8_t odd[] = {0x41, 0x00, 0x42};
  DocBinaryTextDecoder::Append(out, odd, 3, false);
  EXPECT_EQ(out, u"A");
  out.clear();
  // A lone high, a whole pair, a lone low.
  const std::uint8_t surrogates[] = {0x00, 0xD8, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC};
  DocBinaryTextDecoder::Append(out, surrogates, sizeof surrogates, false);
  // One U+FFFD replaces each lone half, so five units in give five units out.
  EXPECT_EQ(out, u"\uFFFDA\U0001F600\uFFFD");

  // Halves at every offset of a run of 19 units, and at its edges against the units around it, as one walk over
  // the units gives them.
  for (std::size_t at = 0; at < 19; ++at) {
    for (const char16_t half : {u'\xD83D', u'\xDE00'}) {
      for (const char16_t around : {u'\0', u'\xD83D', u'\xDE00'}) {
        std::u16string units(19, u'a');
        units[at] = half;
        // At offsets divisible by 3 the high half gets its partner, so whole pairs are tried as
        // well as lone halves; at 18 there is no next unit, and the partner can come from around
        // alone.
        if (at + 1 < units.size() && half == u'\xD83D' && at % 3 == 0) units[at + 1] = u'\xDE00';
        std::vector<std::uint8_t> bytes;
        for (const char16_t u : units) {
          bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
          bytes.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        std::u16string expected = units;
        for (std::size_t i = 0; i < units.size(); ++i) {
          // At the run's edges the neighbour is the around value: a high half at index 18 stays
          // when around is 0xDE00 and is replaced when around is 0.
          const char16_t before = i > 0 ? units[i - 1] : around, after = i + 1 < units.size() ? units[i + 1] : around;
          const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF, low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
          if ((high && !(after >= 0xDC00 && after <= 0xDFFF)) || (low && !(before >= 0xD800 && before <= 0xDBFF)))
            expected[i] = u'\uFFFD';
        }
        // Filled with '?' so that a unit the decoder failed to write would show up in the
        // comparison.
        std::u16string decoded(units.size(), u'?');
        DocBinaryTextDecoder::Decode(bytes.data(), bytes.size(), false, decoded.data(), around, around);
        EXPECT_EQ(decoded, expected) << "at " << at;
      }
    }
  }
}

// A stream that claims to be huge.
class HugeStream final : public ISeekableReadStream {
 public:
  std::size_t Read(std::span<std::uint8_t>) override { return 0; }
  std::int64_t Position() const override { return 0; }
  void SetPosition(std::int64_t) override {}
  std::int64_t Length() const override { return std::int64_t{1} << 40; }
};

TEST(DocBinaryStructureReaderTest, FitsAndSortedEntryCount) {
  HugeStream huge;
  // 2 GiB is refused although the stream claims 2^40 bytes; one byte less is accepted below, even
  // at an offset near 4 GiB. The limit is on the span's length, not on its end.
  EXPECT_FALSE(DocBinaryStructureReader::Fits(huge, {0, 0x80000000u}));
  EXPECT_TRUE(DocBinaryStructureReader::Fits(huge, {0xFFFFFFFFu, 0x7FFFFFFFu}));
  DocMemoryStream small(std::vector<std::uint8_t>(16, 1));
  EXPECT_TRUE(DocBinaryStructureReader::Fits(small, {10, 6}));
  // An empty span right at the end fits, and TryRead below returns an empty vector for it rather
  // than nullopt, so "nothing there" stays distinct from "out of bounds".
  EXPECT_TRUE(DocBinaryStructureReader::Fits(small, {16, 0}));
  EXPECT_FALSE(DocBinaryStructureReader::Fits(small, {10, 7}));
  // 0xFFFFFFF8 + 0x10 would wrap to 8 in 32 bits and wrongly fit the 16 bytes.
  EXPECT_FALSE(DocBinaryStructureReader::Fits(small, {0xFFFFFFF8u, 0x10}));
  EXPECT_EQ(DocBinaryStructureReader::TryRead(small, {16, 0}), std::vector<std::uint8_t>{});
  EXPECT_EQ(DocBinaryStructureReader::TryRead(huge, {0, 4}), std::nullopt);  // the stream ends first

  // Three entries need four values, as each ends where the next begins. The drop from 10 to 5
  // leaves just the first, [0, 10).
  const std::vector<int> a{0, 10, 5, 20};
  EXPECT_EQ(DocBinaryStructureReader::SortedEntryCount(3, [&](int i) { return a[i]; }), 1);
  // The repeated 5 makes an empty entry, not a descent, so all three count.
  const std::vector<int> b{0, 5, 5, 20};
  EXPECT_EQ(DocBinaryStructureReader::SortedEntryCount(3, [&](int i) { return b[i]; }), 3);
}

}  // namespace
}  // namespace orv::viewer
