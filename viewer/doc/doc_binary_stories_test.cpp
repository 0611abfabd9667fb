// Bookmarks, note references and text-box stories: crafted tables, and a written document read back whole.
#include <gtest/gtest.h>

#include <thread>

#include "testing/doc/doc_writer.h"
#include "viewer/doc/doc_binary_bookmarks.h"
#include "viewer/doc/doc_binary_container.h"
#include "viewer/doc/doc_binary_note_references.h"
#include "viewer/doc/doc_binary_piece_table.h"
#include "viewer/doc/doc_binary_text_box_stories.h"
#include "viewer/doc/doc_memory_stream.h"

namespace orv::viewer {
namespace {

using testing::Append;
using testing::BuildBkf;
using testing::BuildFtxbxs;
using testing::BuildPlc;
using testing::BuildSttb;
using testing::DocFib;
using testing::Le16;

// A FIB and a table stream holding the given structures by pair index.
struct Tables {
  DocMemoryStream table;
  DocBinaryFileInformationBlock fib;
};

// Lays the structures out by ascending pair index, whatever order a test lists them in, and
// records each one's offset and length before the FIB is built into bytes. Story lengths that a
// test needs, such as ccp_text, come in through fib.
std::unique_ptr<Tables> MakeTables(const std::map<int, std::vector<std::uint8_t>>& structures, DocFib fib = {}) {
  // Eight filler bytes keep the first structure off offset 0: one of 20 bytes gets the pair (8,
  // 20), and the next starts at 28.
  std::vector<std::uint8_t> table(8, 0);
  for (const auto& [index, bytes] : structures) {
    fib.pairs[index] = {static_cast<std::uint32_t>(table.size()), static_cast<std::uint32_t>(bytes.size())};
    Append(table, bytes);
  }
  DocMemoryStream wd(fib.Build());
  DocBinaryFileInformationBlock parsed(wd);
  return std::unique_ptr<Tables>(new Tables{DocMemoryStream(std::move(table)), parsed});
}

// starts holds one CP more than ibkl, the closing CP of the PLC; each ibkl is the index of the
// bookmark's end in PlcfBkl.
std::vector<std::uint8_t> Bkfs(const std::vector<std::int32_t>& starts, const std::vector<std::uint16_t>& ibkl) {
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::uint16_t i : ibkl) entries.push_back(BuildBkf(i));
  return BuildPlc(starts, entries);
}

// Name i pairs with start i, while its end is found through ibkl: alpha starts at 10 and ibkl 0
// gives 15. The two names that begin with _GoBack and the empty name drop out, which leaves five
// of the eight.
TEST(DocBinaryBookmarksTest, TablesAndLookups) {
  for (bool extended : {true, false}) {
    auto t = MakeTables({
        {testing::kFibSttbfBkmk,
         BuildSttb({u"alpha", u"_GoBack", u"_GoBackup", u"_Toc1", u"dup", u"dup", u"far", u""}, extended,
                   extended ? 0 : 2)},
        {testing::kFibPlcfBkf, Bkfs({10, 5, 6, 7, 50, 20, 30, 40, 99}, {0, 1, 2, 3, 4, 5, 77, 6})},
        {testing::kFibPlcfBkl, BuildPlc({15, 6, 7, 8, 60, 25, 45, 100})},
    });
    const auto b = DocBinaryBookmarks::Read(t->table, t->fib);
    // The lists run by ascending start, not in table order, so the table's second dup, at 20,
    // comes before its first, at 50.
    EXPECT_EQ(b->Names(), (std::vector<std::string>{"_Toc1", "alpha", "dup", "far", "dup"})) << extended;
    EXPECT_EQ(b->Starts(), (std::vector<std::int32_t>{7, 10, 20, 30, 50}));
    EXPECT_EQ(b->Ends(), (std::vector<std::int32_t>{8, 15, 25, -1, 60}));  // ibkl 77 lies beyond PlcfBkl
    // Of two bookmarks with one name the earlier start wins, 20 here. StartOf leaves the end at 0;
    // RangeOf fills it in.
    EXPECT_EQ(b->StartOf("dup"), (DocBinaryBookmarks::Lookup{true, 20, 0}));
    EXPECT_EQ(b->RangeOf("dup"), (DocBinaryBookmarks::Lookup{true, 20, 25}));
    EXPECT_EQ(b->RangeOf("far"), (DocBinaryBookmarks::Lookup{true, 30, -1}));
    EXPECT_FALSE(b->StartOf("_GoBack").Found);
    EXPECT_FALSE(b->StartOf("ALPHA").Found);
    EXPECT_EQ(b->FirstAtOrAfter(11), 2u);
    EXPECT_EQ(b->FirstAtOrAfter(1000), 5u);
  }
  {  // No PlcfBkl: every end is unknown. A negative start is skipped.
    auto t = MakeTables({{testing::kFibSttbfBkmk, BuildSttb({u"a", u"b"}, true)},
                         {testing::kFibPlcfBkf, Bkfs({-3, 4, 9}, {0, 1})}});
    const auto b = DocBinaryBookmarks::Read(t->table, t->fib);
    EXPECT_EQ(b->Names(), std::vector<std::string>{"b"});
    EXPECT_EQ(b->Ends(), std::vector<std::int32_t>{-1});
  }
  {  // A PlcfBkf shorter than 12 bytes or an STTB outside the stream: no bookmarks.
    auto t = MakeTables({{testing::kFibSttbfBkmk, BuildSttb({u"a"}, true)}, {testing::kFibPlcfBkf, BuildPlc({1, 2})}});
    EXPECT_EQ(DocBinaryBookmarks::Read(t->table, t->fib), DocBinaryBookmarks::Empty());
  }
  EXPECT_EQ(DocBinaryBookmarks::ReadStringTable({0xFF, 0xFF, 2, 0, 0, 0, 1, 0, 'x', 0, 5, 0}),
            std::vector<std::string>{"x"});  // the second string runs past the end
  // Without the leading 0xFFFF the characters take one byte each, and 0x80 has to come out as the
  // euro sign, not as the control character U+0080.
  EXPECT_EQ(DocBinaryBookmarks::ReadStringTable({1, 0, 0, 0, 2, 0x80, 0xE9}), std::vector<std::string>{"\u20AC\u00E9"});
}

// No lookup is made before the threads start, so their first calls can meet while the name
// dictionary is not built yet.
TEST(DocBinaryBookmarksTest, DictionaryBuiltOnceAcrossThreads) {
  std::vector<std::string> names;
  std::vector<std::int32_t> starts, ends;
  for (int i = 0; i < 2000; ++i) {
    // Each name occurs twice, b5 at 5 and at 1005, so a right answer is also the lower of the two
    // starts.
    names.push_back("b" + std::to_string(i % 1000));
    starts.push_back(i);
    ends.push_back(i + 1);
  }
  DocBinaryBookmarks b(names, starts, ends);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 8; ++k) {
    // Thread k takes the names k, k + 8, k + 16 and so on. k is captured by value because the loop
    // goes on changing it.
    threads.emplace_back([&, k] {
      for (int i = k; i < 1000; i += 8) {
        if (b.StartOf("b" + std::to_string(i)).Start != i) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// In the tests below 0 stands for a custom mark and 1 for an automatic number. cps needs one CP
// more than frds.
std::vector<std::uint8_t> RefPlc(const std::vector<std::int32_t>& cps, const std::vector<std::int16_t>& frds) {
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::int16_t f : frds) entries.push_back(Le16(static_cast<std::uint16_t>(f)));
  return BuildPlc(cps, entries);
}

TEST(DocBinaryNoteReferencesTest, NumbersRangesAndLookups) {
  // The note texts follow the main text: footnotes start at 1000 and endnotes at 1000 + 100 + 10 +
  // 5 = 1115, the bases of the expected ranges.
  DocFib fib;
  fib.ccp_text = 1000;
  fib.ccp_ftn = 100;
  fib.ccp_hdd = 10;
  fib.ccp_atn = 5;
  auto t = MakeTables({{testing::kFibPlcffndRef, RefPlc({100, 200, 300, 999}, {1, 0, 1})},
                       {testing::kFibPlcffndTxt, BuildPlc({0, 10, 25, 40, 41})},
                       {testing::kFibPlcfendRef, RefPlc({150, 1000}, {1})},
                       {testing::kFibPlcfendTxt, BuildPlc({0, 7, 8})}},
                      fib);
  DocBinaryNoteReferences notes(t->table, t->fib);
  using R = DocBinaryNoteReferences::NoteReference;
  const auto F = WordDocumentNoteKind::Footnote, E = WordDocumentNoteKind::Endnote;
  // Both kinds merge by reference CP. A custom mark has number 0 and uses up no number, so the
  // footnote at 300 is 2; its text runs from 1000 + 25 to 1000 + 40.
  EXPECT_EQ(notes.References(),
            (std::vector<R>{{100, F, 1, 1000, 1010, "1"}, {150, E, 1, 1115, 1122, "i"}, {200, F, 0, 1010, 1025, "*"},
                            {300, F, 2, 1025, 1040, "2"}}));
  EXPECT_EQ(notes.FootnoteCount(), 3);
  EXPECT_EQ(notes.EndnoteCount(), 1);
  EXPECT_EQ(notes.At(150)->Kind, E);
  EXPECT_EQ(notes.At(151), nullptr);
  // Ranges include their start and exclude their end: [100, 201) takes 100, 150 and 200.
  EXPECT_TRUE(notes.InRange(100, 100).empty());
  EXPECT_EQ(notes.InRange(100, 201).size(), 3u);
  EXPECT_EQ(notes.LowerBound(201), 3u);

  // A reference PLC whose fourth CP is below its third keeps the first two; a text PLC cut short gives an empty range.
  auto d = MakeTables({{testing::kFibPlcffndRef, RefPlc({10, 20, 30, 25, 40}, {1, 1, 1, 1})},
                       {testing::kFibPlcffndTxt, BuildPlc({0, 5})}},
                      fib);
  DocBinaryNoteReferences cut(d->table, d->fib);
  // The second note starts at CP 5 and has no later CP for its end, so its range closes where it
  // opens, at 1005.
  EXPECT_EQ(cut.References(), (std::vector<R>{{10, F, 1, 1000, 1005, "1"}, {20, F, 2, 1005, 1005, "2"}}));
}

TEST(DocBinaryTextBoxStoriesTest, RangesReusableEntriesAndChains) {
  DocFib fib;
  fib.ccp_text = 100;
  fib.ccp_edn = 20;
  fib.ccp_txbx = 90;
  // Stories [0, 40) reusable, [40, 45), [45, 80) a chain broken at 60 and 70, [80, 90).
  std::vector<std::vector<std::uint8_t>> ftxbxs{BuildFtxbxs(true), BuildFtxbxs(false), BuildFtxbxs(false),
                                                BuildFtxbxs(false)};
  std::vector<std::vector<std::uint8_t>> tbkd(6, std::vector<std::uint8_t>(6, 0));
  auto t = MakeTables({{testing::kFibPlcftxbxTxt, BuildPlc({0, 40, 45, 80, 90}, ftxbxs)},
                       {testing::kFibPlcfTxbxBkd, BuildPlc({0, 40, 45, 60, 70, 80, 95}, tbkd)}},
                      fib);
  DocBinaryTextBoxStories boxes(t->table, t->fib, false);
  // The boxes begin behind the main text and the endnotes, 100 + 20.
  const std::int64_t base = 120;
  EXPECT_EQ(boxes.Base(), base);
  using Range = DocBinaryTextBoxStories::Range;
  // The upper 16 bits of the id are the story number from 1, the lower 16 the link in its chain.
  // An end is one below the next CP, 44 for 45, which leaves out the story's last character.
  EXPECT_EQ(boxes.RangeOf(0x00010000), (Range{true, base + 40, base + 44}));  // story 1 is reusable: story 2
  EXPECT_EQ(boxes.RangeOf(0x00020000), (Range{true, base + 40, base + 44}));
  // Link 0 gives the whole story up to 79, while links 1 and 2 give the parts from the breaks at
  // 60 and 70.
  EXPECT_EQ(boxes.RangeOf(0x00030000), (Range{true, base + 45, base + 79}));
  EXPECT_EQ(boxes.RangeOf(0x00030001), (Range{true, base + 60, base + 69}));
  EXPECT_EQ(boxes.RangeOf(0x00030002), (Range{true, base + 70, base + 79}));
  EXPECT_EQ(boxes.RangeOf(0x00040001), (Range{true, base + 95, base + 95}));  // a break past the story: empty
  // CP 45 sits at index 2 of the break table, so link 5 leads to index 7, past the last one, 6;
  // link 2 of story 4 does the same.
  EXPECT_FALSE(boxes.RangeOf(0x00030005).Found);
  EXPECT_FALSE(boxes.RangeOf(0x00040002).Found);
  EXPECT_FALSE(boxes.RangeOf(0x00050000).Found);
  EXPECT_FALSE(boxes.RangeOf(0x00000000).Found);
  // The header boxes have no tables here.
  EXPECT_FALSE(DocBinaryTextBoxStories(t->table, t->fib, true).RangeOf(0x00010000).Found);
  // A PLC beyond the stream gives nothing.
  EXPECT_TRUE(boxes.ReadCps({0xFFFFFFF0u, 0x40}, 22).empty());
}

TEST(DocBinaryStoriesTest, WrittenDocumentReadsBack) {
  testing::DocWriter w;
  w.AddParagraph(u"Shalom \u05E9\u05DC\u05D5\u05DD world");
  w.AddText(u"Note here");
  w.AddFootnote(u"First footnote");
  w.AddText(u" and there");
  w.AddFootnote(u"Custom footnote", u"*");
  w.AddParagraph(u".");
  w.AddText(u"End");
  w.AddEndnote(u"\u05D4\u05E2\u05E8\u05EA \u05E1\u05D5\u05E3");
  w.AddParagraph(u"");
  // The first word fills CPs 0 to 5 and the four-letter word after the space 7 to 10, so both ends
  // are exclusive.
  w.AddBookmark(u"start", 0, 6);
  w.AddBookmark(u"\u05E1\u05D9\u05DE\u05E0\u05D9\u05D4", 7, 11);
  w.AddTextBox(u"Box one");
  w.AddTextBox(u"\u05EA\u05D9\u05D1\u05D4");
  DocMemoryStream file(w.Build());
  DocBinaryContainer c(file);
  DocBinaryPieceTable pieces(c.WordDocumentStream(), c.TableStream(), c.Fib());
  EXPECT_EQ(pieces.ReadText(0, c.Fib().CcpText()), w.MainText());

  DocBinaryNoteReferences notes(c.TableStream(), c.Fib());
  ASSERT_EQ(notes.References().size(), 3u);
  auto note_text = [&](const DocBinaryNoteReferences::NoteReference& r) {
    return pieces.ReadText(static_cast<std::int32_t>(r.TextStartCp), static_cast<std::int32_t>(r.TextEndCp));
  };
  // The text of a numbered note opens with the reference character U+0002 and that of a custom one
  // with its own mark; both keep the closing paragraph mark.
  EXPECT_EQ(note_text(notes.References()[0]), u"\u0002First footnote\r");
  EXPECT_EQ(notes.References()[1].Number, 0);
  EXPECT_EQ(note_text(notes.References()[1]), u"*Custom footnote\r");
  EXPECT_EQ(notes.References()[2].Kind, WordDocumentNoteKind::Endnote);
  EXPECT_EQ(notes.References()[2].Number, 1);
  EXPECT_EQ(note_text(notes.References()[2]), u"\u0002\u05D4\u05E2\u05E8\u05EA \u05E1\u05D5\u05E3\r");
  EXPECT_EQ(w.MainText()[static_cast<std::size_t>(notes.References()[0].ReferenceCp)], u'\u0002');

  const auto bookmarks = DocBinaryBookmarks::Read(c.TableStream(), c.Fib());
  EXPECT_EQ(bookmarks->RangeOf("start"), (DocBinaryBookmarks::Lookup{true, 0, 6}));
  EXPECT_EQ(bookmarks->RangeOf("\u05E1\u05D9\u05DE\u05E0\u05D9\u05D4"), (DocBinaryBookmarks::Lookup{true, 7, 11}));

  DocBinaryTextBoxStories boxes(c.TableStream(), c.Fib(), false);
  const auto r1 = boxes.RangeOf(0x00010000), r2 = boxes.RangeOf(0x00020000);
  ASSERT_TRUE(r1.Found && r2.Found);
  // Unlike a note, a box comes back without its closing character.
  EXPECT_EQ(pieces.ReadText(static_cast<std::int32_t>(r1.Start), static_cast<std::int32_t>(r1.End)), u"Box one");
  EXPECT_EQ(pieces.ReadText(static_cast<std::int32_t>(r2.Start), static_cast<std::int32_t>(r2.End)),
            u"\u05EA\u05D9\u05D1\u05D4");
}

}  // namespace
}  // namespace orv::viewer
