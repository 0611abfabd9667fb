// .doc files opened as windowed documents: windows anywhere, notes, bookmarks, headings, search batches, the index
// file of the cache with its damages, changed files, cancellation and the field lookups.
#include "viewer/doc/doc_binary_windowed_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/cancel.h"
#include "base/utf.h"
#include "testing/doc/compound_file_writer.h"
#include "testing/doc/doc_formatting_writer.h"
#include "testing/temp_dir.h"
#include "viewer/core/elias_fano_sequence.h"
#include "viewer/core/index_binary_arrays.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/doc/doc_rendered_test_document.h"

namespace orv::viewer {
namespace {

namespace fs = std::filesystem;
using testing::DocBytes;
using testing::DocSprm;

// Joins the property lists in the order given. Later constants build on earlier ones, as kRowEnd
// does on kInTable.
DocBytes Join(std::initializer_list<DocBytes> parts) {
  DocBytes out;
  for (const DocBytes& p : parts) testing::Append(out, p);
  return out;
}
// The single property that makes a paragraph part of a table. The cell paragraphs of the tests
// carry just this, while the paragraph that closes the row needs kRowEnd.
const DocBytes kInTable = DocSprm(0x2416, {1});
// Contains kInTable too, since the paragraph that ends a row is itself part of the table. The cell
// widths the render test looks for come from here, not from the cell paragraphs.
const DocBytes kRowEnd = Join({kInTable, DocSprm(0x2417, {1}), DocSprm(0xD608, {8, 0, 2, 0, 0, 0xA0, 5, 0x40, 0x0B})});
// The operand 1 is a position in the writer's override list, counted from one, not a list id: in
// Formatted() it reaches the override of list 7.
const DocBytes kNumbered = Join({DocSprm(0x460B, {1, 0}), DocSprm(0x260A, {0})});

// One paragraph's formatting. `cp` is where it starts in the main text as stored, so paragraph and
// cell marks count, and so does the character a note reference inserts before it. `istd` is the
// position of its style in the writer's `styles`: with Formatted(), 0 is Normal, 1 "heading 1" and
// 2 "Quote".
struct Paragraph {
  std::int32_t cp;
  std::uint16_t istd;
  DocBytes sprms;
};

// Normal (with the given sprms), "heading 1" and "Quote" styles and one decimal list; the paragraphs as given.
std::function<void(testing::DocWriter&)> Formatted(std::vector<Paragraph> paragraphs,
                                                   std::function<void(testing::DocWriter&)> more = nullptr,
                                                   DocBytes normal = {}) {
  // The returned function may run after this call has ended, so it owns copies of everything it
  // needs.
  return [paragraphs = std::move(paragraphs), more = std::move(more), normal](testing::DocWriter& writer) {
    // The extra step comes first, so bookmarks and the piece mode are already set on the writer
    // when the formatting is installed.
    if (more) more(writer);
    testing::DocFormattingWriter f;
    f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", normal, std::nullopt},
                testing::DocStyle{0x0001, true, 0, u"heading 1", {}, std::nullopt},
                testing::DocStyle{0x0FFE, true, 0, u"Quote", {}, std::nullopt}};
    testing::DocListLevel level;
    level.placeholders = {1};
    // The zero character is where the level's number goes, and `placeholders` gives its position
    // counted from one. It is built with a count because a literal beginning with a zero character
    // would be taken as an empty string. The first paragraph in the list shows "1.".
    level.text = std::u16string(1, u'\0') + u".";
    f.lists = {testing::DocList{7, true, {level}}};
    f.overrides = {testing::DocListOverride{7, {}}};
    for (const Paragraph& p : paragraphs) f.AddParagraph(p.cp, p.istd, p.sprms);
    // One run without properties from the start, so the characters look as their paragraph styles
    // say.
    f.AddRun(0, {});
    f.InstallInto(writer);
  };
}

// Gives each test its own folder for documents and index files and two policies over the same
// index folder: `policy_` leaves the choice of index mode to the document, `sidecar_` forces an
// index file however small the text is.
class DocBinaryWindowedDocumentTest : public ::testing::Test {
 protected:
  // The cache of open indexes is switched off so that a second Open of the same path has to read
  // the index file or build again, which is what the IndexWasLoaded() checks rely on. `sidecar_`
  // is copied after the folder is set; copied earlier, it would not share the folder with
  // `policy_` and IndexPath().
  DocBinaryWindowedDocumentTest() {
    WordDocumentIndexCache::SetDefaultLimits({.Enabled = false});
    policy_.IndexFolder = (dir_ / "cache").string();
    sidecar_ = policy_;
    sidecar_.ForcedMode = WordIndexMode::Sidecar;
  }
  // The limits are static and outlive the test, so the default ones are put back for whatever test
  // runs next in this process.
  ~DocBinaryWindowedDocumentTest() override { WordDocumentIndexCache::SetDefaultLimits({}); }

  // Writing under a name already used in the test replaces that file, so a test that needs two
  // documents at once passes its own names.
  std::string Write(const testing::DocWriter& writer, const std::string& name = "a.doc") {
    const std::string path = (dir_ / name).string();
    writer.WriteFile(path);
    return path;
  }
  // Works out the path from the same folder the policies use, so tests can look at or damage the
  // very file that Open reads and writes.
  std::string IndexPath(const std::string& path) const {
    return WordDocumentIndexCacheLocation::IndexPathFor(path, policy_.IndexFolder);
  }
  // Keeps just the HTML of a window. The result can be shorter than `count`, because RenderBlocks
  // cuts the range to the blocks that exist.
  static std::vector<std::string> Html(IWordWindowedDocument& document, std::int32_t start, std::int32_t count) {
    std::vector<std::string> html;
    for (const auto& block : document.RenderBlocks(start, count)) html.push_back(block.Html);
    return html;
  }

  testing::TempDir dir_;
  WordIndexPolicy policy_;
  WordIndexPolicy sidecar_;
};

// Title¶ / Body one²more¶ / c1⁷c2⁷⁷ / listed¶ / marked place¶ / Hebrew¶, with a footnote after "one".
testing::DocWriter Sample() {
  // The literal is split after \x07 because a hex escape takes in every hex digit that follows:
  // "\x07c2" would be read as one character. Positions before the note: "Body one" covers 6 to 13,
  // so the note goes in at 14, and the row, at 20 in this string, is at 21 in the stored text. The
  // bookmark from 35 to 41 covers "marked", its end not included.
  const std::u16string text = u"Title\rBody one more\rc1\x07" u"c2\x07\x07listed\rmarked place\r"
                              u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\r";
  // After the footnote at 14 every CP moves up by one.
  return DocRenderedTestDocument::Writer(
      text, {{14, u"note one\r"}},
      Formatted({{0, 1, {}}, {6, 0, {}}, {21, 0, kInTable}, {24, 0, kInTable}, {27, 0, kRowEnd}, {28, 0, kNumbered},
                 {35, 0, {}}, {48, 0, {}}},
                [](testing::DocWriter& w) { w.AddBookmark(u"place", 35, 41); }));
}

TEST_F(DocBinaryWindowedDocumentTest, WindowsNotesBookmarksAndHeadings) {
  const std::string path = Write(Sample());
  auto document = DocBinaryWindowedDocument::Open(path, &policy_, nullptr, {});
  EXPECT_EQ(document->Decision().Mode, WordIndexMode::InMemory);
  // Eight paragraphs make six blocks: the two cells and the row end at 21, 24 and 27 are one table
  // row.
  ASSERT_EQ(document->BlockCount(), 6);
  EXPECT_TRUE(document->IsIndexComplete());
  // The index is complete as soon as Open returns, so there is nothing left to scan and the full
  // block count comes back at once.
  EXPECT_EQ(document->ScanAhead(1000), 6);
  // One Hebrew paragraph among left-to-right ones does not turn the document around.
  EXPECT_FALSE(document->IsRightToLeft());
  EXPECT_NE(document->Stylesheet().find(".word-document"), std::string::npos);

  const auto window = document->RenderBlocks(0, 100);
  ASSERT_EQ(window.size(), 6u);
  EXPECT_EQ(window[0].Html.rfind("<h1 ", 0), 0u) << window[0].Html;
  EXPECT_EQ(window[2].Kind, WordDocumentBlockKind::TableRow);
  EXPECT_EQ(window[2].Html.rfind("<table class=\"table-row\"", 0), 0u) << window[2].Html;
  EXPECT_NE(window[2].Html.find("<td style=\"width:72pt;\">"), std::string::npos) << window[2].Html;
  EXPECT_NE(window[3].Html.find("<span class=\"list-marker\" style=\"min-width:36pt;\"><span style=\"padding-inline-end:0.25em\">1.</span></span>listed"),
            std::string::npos)
      << window[3].Html;
  // The anchor is an empty span placed right before the first bookmarked character, so a link can
  // jump to it without changing the text.
  EXPECT_NE(window[4].Html.find("<span class=\"bookmark\" id=\"bookmark-place\"></span>marked"), std::string::npos);
  ASSERT_EQ(window[1].Notes.size(), 1u);
  EXPECT_EQ(window[1].Notes[0].Label, "1");
  EXPECT_NE(window[1].Notes[0].Html.find("note one"), std::string::npos) << window[1].Notes[0].Html;
  for (const auto& block : window) EXPECT_FALSE(block.IsProvisional);

  // Every block in order, in random order and one window after another gives the same HTML.
  std::vector<std::string> all;
  for (const auto& block : window) all.push_back(block.Html);
  std::vector<std::string> one_by_one, random(6);
  for (std::int32_t b = 0; b < 6; ++b) one_by_one.push_back(Html(*document, b, 1).at(0));
  // The list label and the note label depend on text before their block, so a window must work
  // them out for itself and not lean on what was rendered earlier.
  for (const std::int32_t b : {4, 1, 5, 0, 3, 2}) random[static_cast<std::size_t>(b)] = Html(*document, b, 1).at(0);
  EXPECT_EQ(one_by_one, all);
  EXPECT_EQ(random, all);
  // The range is cut at both ends, not moved: -5 with a count of 10 covers -5 to 4, of which
  // blocks 0 to 4 exist, so five come back.
  EXPECT_EQ(Html(*document, -5, 10).size(), 5u);
  // A start just past the last block is an empty window, not an error.
  EXPECT_TRUE(document->RenderBlocks(6, 5).empty());

  EXPECT_EQ(document->Headings(), (std::vector<WordDocumentHeading>{{0, 1, "Title"}}));
  // Footnotes first, endnotes second.
  EXPECT_EQ(document->NoteCounts(), (std::pair<std::int32_t, std::int32_t>{1, 0}));
  EXPECT_EQ(document->NoteReferences(),
            (std::vector<WordDocumentNoteReference>{{WordDocumentNoteKind::Footnote, 1, 1}}));
  const auto notes = document->RenderNotes(0, 10);
  ASSERT_EQ(notes.size(), 1u);
  // A note rendered by its place in the note list has the same HTML as the one attached to the
  // block that refers to it.
  EXPECT_EQ(notes[0].Html, window[1].Notes[0].Html);
  EXPECT_EQ(document->FindBookmark("place"), 4);
  // Bookmark names are matched with their case, unlike the style names in StyledParagraph().
  EXPECT_EQ(document->FindBookmark("Place"), std::nullopt);
  EXPECT_EQ(document->Sections().size(), 1u);
  // A block past the end has length 0. The 6 for block 0 is "Title" plus its paragraph mark.
  EXPECT_EQ(document->EstimatedTextLength(6), 0);
  EXPECT_EQ(document->EstimatedTextLength(0), 6);

  // Ids that are empty, carry a sign, a space or trailing letters, do not fit in 32 bits, or name
  // no picture of this document give no value and do not throw.
  for (const char* id : {"", "12a", "-5", " 1", "99999999999", "s1", "sf1"})
    EXPECT_EQ(document->ReadPicture(id), std::nullopt) << id;
}

TEST_F(DocBinaryWindowedDocumentTest, SearchBatchesNotesAndPoints) {
  auto document = DocBinaryWindowedDocument::Open(Write(Sample()), &policy_, nullptr, {});
  // "one" once in block 1 and once in its note.
  auto hits = [&](std::string_view query, bool notes, std::int32_t start = 0, std::int32_t budget = 100) {
    return document->Search(query, {.MatchCase = false, .IncludeNotes = notes}, start, budget);
  };
  const auto with_notes = hits("ONE", true);
  EXPECT_EQ(with_notes.HitBlocks, (std::vector<std::int32_t>{1}));
  // HitCounts runs parallel to HitBlocks. Block 1 is listed once with a count of 2, the hit in its
  // note being added to the hit in its text.
  EXPECT_EQ(with_notes.HitCounts, (std::vector<std::int32_t>{2}));
  EXPECT_TRUE(with_notes.ReachedEnd);
  EXPECT_EQ(hits("one", false).HitCounts, (std::vector<std::int32_t>{1}));
  // A pointed query finds the unpointed word.
  EXPECT_EQ(hits("\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", false).HitBlocks, (std::vector<std::int32_t>{5}));
  // No match across a cell or paragraph end.
  EXPECT_TRUE(hits("c1c2", false).HitBlocks.empty());
  EXPECT_TRUE(hits("morec1", false).HitBlocks.empty());

  // Batches: a budget of 0 searches one block, a negative start starts at 0, and batch after batch reaches the end.
  const auto first = hits("e", false, -3, 0);
  // NextBlock is where the following batch has to start. Moving on by one block even with a budget
  // of 0 is what keeps a caller's loop from standing still.
  EXPECT_EQ(first.NextBlock, 1);
  EXPECT_FALSE(first.ReachedEnd);
  std::vector<std::int32_t> found;
  // A finished search returns a negative NextBlock, which ends the loop. Each round feeds the
  // NextBlock of one batch in as the start of the next, so no block is searched twice or left out.
  for (std::int32_t next = 0; next >= 0;) {
    const auto batch = hits("e", false, next, 2);
    found.insert(found.end(), batch.HitBlocks.begin(), batch.HitBlocks.end());
    next = batch.NextBlock;
  }
  EXPECT_EQ(found, hits("e", false).HitBlocks);
  // A query of blanks folds to nothing and gives the empty batch, not a hit in every block.
  EXPECT_EQ(hits("  ", false), WordDocumentSearchBatch::Empty());
}

// Characters inserted from symbol fonts show, and are found, as the Unicode characters those fonts draw; bullets
// in a symbol font likewise; a code the font's table lacks stays on the private-use page in its font. Numbered
// paragraphs in table cells show their labels, the count going on through the cells.
TEST_F(DocBinaryWindowedDocumentTest, SymbolFontCharactersAndListLabelsInCells) {
  const std::u16string text = u"(1 and (2\r"                                  // 0: sprmCSymbol runs
                              u"\uF06D\uF0D2\uF0AE\uF0D6\uF0F0\r"               // 10: a run in Symbol
                              u"checked\rsquared\r"                           // 16, 24: Wingdings bullets
                              u"c1\x07" u"c2\x07\x07"                         // 32: a row of numbered cells
                              u"after\r";                                     // 39
  // The index is a position in `f.fonts` below: 1 is Symbol and 2 is Wingdings. Reordering that
  // list changes what every font property here means.
  const auto font = [](std::uint16_t index) { return DocSprm(0x4A4F, {static_cast<std::uint8_t>(index), 0}); };
  // The "(" characters in the text are only carriers: a run with these properties shows the symbol
  // in their place, so "(1" reads as alpha and 1.
  const DocBytes alpha = Join({DocSprm(0x0855, {1}), DocSprm(0x6A09, {1, 0, 0x61, 0xF0})});
  // `ilfo` counts the entries of `f.overrides` from one. `more` is added at the end, which lets
  // the cell paragraphs be numbered and in the table at once.
  const auto numbered = [](std::uint8_t ilfo, const DocBytes& more = {}) {
    return Join({DocSprm(0x460B, {ilfo, 0}), DocSprm(0x260A, {0}), more});
  };
  testing::DocWriter writer = DocRenderedTestDocument::Writer(text);
  writer.piece_mode = testing::DocWriter::PieceMode::AllUnicode;
  testing::DocFormattingWriter f;
  f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt}};
  f.fonts = {u"Times New Roman", u"Symbol", u"Wingdings"};
  // A bullet level has no placeholder, so its text is shown as it is. The Wingdings font belongs
  // to the label's own characters, not to the paragraph's text.
  const auto bullet = [&](char16_t code) {
    testing::DocListLevel level;
    level.nfc = 23;
    level.text = std::u16string(1, code);
    level.character_sprms = font(2);
    return level;
  };
  testing::DocListLevel decimal;
  decimal.placeholders = {1};
  decimal.text = std::u16string(1, u'\0') + u".";
  f.lists = {testing::DocList{1, true, {bullet(0xF0FC)}}, testing::DocList{2, true, {bullet(0xF0A7)}},
             testing::DocList{3, true, {decimal}}};
  // Override n points to list n, so numbered(1) and numbered(2) give the two bullets and
  // numbered(3) the decimal list.
  f.overrides = {testing::DocListOverride{1, {}}, testing::DocListOverride{2, {}}, testing::DocListOverride{3, {}}};
  for (const Paragraph& p : std::vector<Paragraph>{{0, 0, {}},
                                                   {10, 0, {}},
                                                   {16, 0, numbered(1)},
                                                   {24, 0, numbered(2)},
                                                   {32, 0, numbered(3, kInTable)},
                                                   {35, 0, numbered(3, kInTable)},
                                                   {38, 0, kRowEnd},
                                                   {39, 0, numbered(3)}}) {
    f.AddParagraph(p.cp, p.istd, p.sprms);
  }
  // A run lasts until the next one starts. The empty runs at 1 and 8 therefore end the symbol
  // after one character, and the one at 16 ends the Symbol font after the second paragraph.
  for (const auto& [cp, sprms] : std::vector<std::pair<std::int32_t, DocBytes>>{
           {0, alpha}, {1, {}}, {7, alpha}, {8, {}}, {10, font(1)}, {16, {}}}) {
    f.AddRun(cp, sprms);
  }
  f.InstallInto(writer);
  const std::string path = Write(writer);
  // Both ways of keeping the index must give the same HTML and the same hits.
  for (const WordIndexPolicy* policy : {&policy_, &sidecar_}) {
    auto document = DocBinaryWindowedDocument::Open(path, policy, nullptr, {});
    ASSERT_EQ(document->BlockCount(), 6);
    const std::vector<std::string> html = Html(*document, 0, 6);
    EXPECT_NE(html[0].find("\u03B11 and \u03B12"), std::string::npos) << html[0];
    // The four codes that Symbol's table knows come out as plain characters. The span opening
    // straight after them belongs to the fifth, which has no mapping and is tested next.
    EXPECT_NE(html[1].find("&#181;&#174;\u2192\u221A<span"), std::string::npos) << html[1];
    EXPECT_NE(html[1].find("<span style=\"font-family:&#39;Symbol&#39;;\">\uF0F0</span>"), std::string::npos)
        << html[1];
    for (const auto& [block, label] : {std::pair{2, "\u2713"}, std::pair{3, "\u25AA"}}) {
      const std::string& h = html[static_cast<std::size_t>(block)];
      EXPECT_NE(h.find(std::string(">") + label + "</span>"), std::string::npos) << h;
      // With the bullet turned into a Unicode character, the symbol font must be gone: in that
      // font the new character could draw as something else.
      EXPECT_EQ(h.find("Wingdings"), std::string::npos) << h;
    }
    const std::size_t first = html[4].find(">1.</span>"), second = html[4].find(">2.</span>");
    EXPECT_NE(first, std::string::npos) << html[4];
    EXPECT_NE(second, std::string::npos) << html[4];
    // The offsets must run label 1, "c1", label 2, "c2", which shows that each label stands in its
    // own cell.
    EXPECT_LT(first, html[4].find("c1"));
    EXPECT_LT(second, html[4].find("c2"));
    EXPECT_GT(second, html[4].find("c1"));
    // The row end at 38 carries no numbering and takes no number, so the paragraph after the table
    // continues with 3.
    EXPECT_NE(html[5].find(">3.</span>"), std::string::npos) << html[5];

    const auto hits = [&](std::string_view query) { return document->Search(query, {}, 0, 100).HitBlocks; };
    EXPECT_EQ(hits("\u03B11 and \u03B12"), (std::vector<std::int32_t>{0}));
    // The symbol's code ends in 0x61, the letter "a". Search must see the alpha that is shown, not
    // that letter.
    EXPECT_EQ(hits("a1"), std::vector<std::int32_t>{});
    EXPECT_EQ(hits("\u00B5\u00AE\u2192\u221A"), (std::vector<std::int32_t>{1}));
  }
}

TEST_F(DocBinaryWindowedDocumentTest, ALargeDocumentWritesItsIndexFileAndLoadsItNextTime) {
  testing::DocWriter writer;
  // Each paragraph takes 100 characters with its mark, so 41,944 of them make 4,194,400, and "end"
  // with its mark brings the text to 4,194,404, above the 4,194,304 asked for below. That is
  // enough for `policy_` to choose the index file unforced.
  for (int p = 0; p < 41944; ++p) writer.AddParagraph(std::u16string(99, static_cast<char16_t>(u'a' + p % 26)));
  writer.AddParagraph(u"end");
  ASSERT_GE(writer.MainLength(), 4194304);
  const std::string path = Write(writer);
  std::vector<WordDocumentIndexProgress> progress;
  {
    // The inner scope closes the document before its index file is read and before the second
    // Open.
    auto document = DocBinaryWindowedDocument::Open(
        path, &policy_, [&](const WordDocumentIndexProgress& p) { progress.push_back(p); }, {});
    EXPECT_EQ(document->Decision().Mode, WordIndexMode::Sidecar);
    EXPECT_FALSE(document->IndexWasLoaded());
    EXPECT_EQ(document->BlockCount(), 41945);
  }
  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].Processed, progress[i - 1].Processed);
  EXPECT_EQ(progress.back().Processed, progress.back().Total);
  // Progress is counted in characters of the main text, not in blocks or bytes.
  EXPECT_EQ(progress.back().Total, writer.MainLength());

  std::ifstream file(IndexPath(path), std::ios::binary);
  std::string head(13, '\0');
  file.read(head.data(), 13);
  // One length byte, the eight letters of the magic and a four-byte version with its low byte
  // first, 11 here, make 13 bytes. The length is passed because the literal has zero bytes in it.
  // A new index version has to change this line.
  EXPECT_EQ(head, std::string("\x08ORDOCIDX\x0b\0\0\0", 13));
  auto again = DocBinaryWindowedDocument::Open(path, &policy_, nullptr, {});
  EXPECT_TRUE(again->IndexWasLoaded());
  EXPECT_EQ(again->BlockCount(), 41945);
  EXPECT_NE(Html(*again, 41944, 1).at(0).find(">end</p>"), std::string::npos);
}

TEST_F(DocBinaryWindowedDocumentTest, ADamagedOrStaleIndexIsRebuiltAndReplaced) {
  const std::string path = Write(Sample());
  const std::string index_path = IndexPath(path);
  // Copied out of the index, since the document that owns it is gone by the time the damages are
  // applied.
  DocBinaryBlockIndex::Members good;
  {
    auto document = DocBinaryWindowedDocument::Open(path, &sidecar_, nullptr, {});
    ASSERT_FALSE(document->IndexWasLoaded());
    good = document->Index().Data();
  }
  ASSERT_TRUE(fs::exists(index_path));
  // The sound index file as it was first written. The damages that edit bytes start from this
  // copy, so they do not add up.
  const auto bytes = [&] {
    std::ifstream in(index_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Where the heading levels start: the sections before them written again.
  BinaryWriter before;
  // These writes must follow the order in which the index writes its own sections, because the
  // length of the result is used as the place to cut.
  before.WriteString(DocBinaryBlockIndex::kMagic);
  before.WriteInt32(DocBinaryBlockIndex::kVersion);
  before.WriteInt64(good.SourceLength);
  before.WriteInt64(good.SourceTime);
  before.WriteInt32(good.TextLength);
  before.WriteInt32(good.BlockCount);
  WordIndexSpanAnchor::WriteAll(before, good.Anchors);
  IndexBinaryArrays::WriteVarints(before, good.TextLengthGroups);
  // The blocks that are headings, here just block 0. The heading levels come right after it in the
  // file.
  EliasFanoSequence(std::vector<std::int32_t>{0}).Write(before);
  // Proves that the rewritten sections equal the start of the real file byte for byte. If the
  // layout changes, the test stops here instead of cutting at some other place.
  ASSERT_EQ(bytes.substr(0, before.Bytes().size()),
            std::string(before.Bytes().begin(), before.Bytes().end()));

  const fs::file_time_type written = fs::last_write_time(path);
  // `what` names the case in failure messages. `apply` changes the index file or, in the last
  // case, the document itself.
  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the next Open. Opening it also empties the old file.
  auto put = [&](const std::string& content) { std::ofstream(index_path, std::ios::binary) << content; };
  // Byte 0 is the length of the magic, so byte 8 is its last letter and byte 9 the low byte of the
  // version. The touched file must stay last: it changes the document's time for good, and any
  // later index made from `bytes` or `good` would be refused for its time and not for its own
  // damage.
  const std::vector<Damage> damages = {
      {"magic off by one letter", [&] { put(std::string(bytes).replace(8, 1, "Y")); }},
      {"version 6", [&] { put(std::string(bytes).replace(9, 1, "\x06")); }},
      {"cut inside the heading levels", [&] { put(bytes.substr(0, before.Bytes().size())); }},
      {"counts that do not match the document",
       [&] {
         // Well formed in itself, but it claims no note references while the document has one.
         // Only a comparison with the document can find this.
         DocBinaryBlockIndex::Members m = good;
         m.NoteReferenceBlocks.clear();
         BinaryWriter w;
         DocBinaryBlockIndex(m).Write(w);
         put(std::string(w.Bytes().begin(), w.Bytes().end()));
       }},
      {"the file touched with the same length",
       [&] { fs::last_write_time(path, written + std::chrono::seconds(5)); }},
  };
  for (const Damage& damage : damages) {
    damage.apply();
    {
      auto document = DocBinaryWindowedDocument::Open(path, &sidecar_, nullptr, {});
      // Damage is not an error to the caller: Open refuses the index, builds it again and the
      // document answers as usual.
      EXPECT_FALSE(document->IndexWasLoaded()) << damage.what;
      EXPECT_EQ(document->BlockCount(), 6) << damage.what;
      EXPECT_EQ(document->NoteReferences().size(), 1u) << damage.what;
    }
    // The rebuilt index replaced the damaged one.
    auto next = DocBinaryWindowedDocument::Open(path, &sidecar_, nullptr, {});
    EXPECT_TRUE(next->IndexWasLoaded()) << damage.what;
    // The file now holds the note reference that one of the damages had removed, so it was written
    // from the rebuilt index.
    EXPECT_EQ(next->Index().Data().NoteReferenceBlocks.size(), 1u) << damage.what;
  }
}

TEST_F(DocBinaryWindowedDocumentTest, ChangedFilesCancellationAndRefusals) {
  const std::string path = Write(Sample());
  auto document = DocBinaryWindowedDocument::Open(path, &policy_, nullptr, {});
  // Appending changes the file's length while the document is open. Each call that has to read the
  // file notices this and throws instead of mixing old positions with new content.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_THROW(document->RenderBlocks(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(document->Search("one", {}, 0, 10), WordDocumentSourceChangedException);
  EXPECT_THROW(document->RenderNotes(0, 1), WordDocumentSourceChangedException);
  // The same id simply gave no picture on an unchanged file. The check for a change comes before
  // that answer.
  EXPECT_THROW(document->ReadPicture("s1"), WordDocumentSourceChangedException);
  // What was fixed at open still answers; a query that folds to nothing asks nothing of the file.
  EXPECT_EQ(document->Headings().size(), 1u);
  EXPECT_EQ(document->Search(" ", {}, 0, 10), WordDocumentSearchBatch::Empty());

  // Cancelled while the index is built: the cancellation error, and no index file.
  testing::DocWriter big;
  for (int p = 0; p < 2000; ++p) big.AddParagraph(std::u16string(99, u'x'));
  const std::string big_path = Write(big, "big.doc");
  std::stop_source stop;
  // The stop is requested from inside the progress callback, so it arrives while the index is
  // being built and not before Open starts.
  EXPECT_THROW(DocBinaryWindowedDocument::Open(
                   big_path, &sidecar_, [&](const WordDocumentIndexProgress&) { stop.request_stop(); }, stop.get_token()),
               base::OperationCancelled);
  // A build that was stopped must leave nothing behind that a later Open could take for a complete
  // index.
  EXPECT_FALSE(fs::exists(IndexPath(big_path)));

  // A missing file and a file of the wrong format raise different errors, so a caller can tell
  // them apart.
  EXPECT_THROW(DocBinaryWindowedDocument::Open((dir_ / "missing.doc").string(), &policy_, nullptr, {}),
               base::FileNotFoundError);
  std::ofstream(dir_ / "text.doc") << "not a compound file";
  EXPECT_THROW(DocBinaryWindowedDocument::Open((dir_ / "text.doc").string(), &policy_, nullptr, {}),
               base::InvalidDataError);
}

TEST_F(DocBinaryWindowedDocumentTest, StyleHiddenParagraphsShowTheirVisibleRunsAndDropCapsJoinTheirWord) {
  // 0: a paragraph of the hiding style whose first run clears it; 13: one wholly hidden; 18: a drop cap "B";
  // 20: the paragraph it opens; 33: after.
  const std::u16string text = u"Shown hidden\rgone\rB\rereshit bara\rafter\r";
  testing::DocWriter writer = DocRenderedTestDocument::Writer(text);
  testing::DocFormattingWriter f;
  // The second style hides through its character properties, the last member, so its paragraphs
  // are hidden unless a run says otherwise.
  f.styles = {testing::DocStyle{0x0000, true, -1, u"Normal", {}, std::nullopt},
              testing::DocStyle{0x0FFE, true, 0, u"Hidden", {}, DocSprm(0x083C, {1})}};
  // The first operand packs 1 into the low three bits and 3 above them, giving 25. The second,
  // 0x8C, is 140 twentieths of a point, the 7pt margin expected on the drop cap below.
  const DocBytes drop_cap = Join({DocSprm(0x442C, {1 | (3 << 3), 0}), DocSprm(0x842F, {0x8C, 0})});
  for (const Paragraph& p : std::vector<Paragraph>{{0, 1, {}}, {13, 1, {}}, {18, 0, drop_cap}, {20, 0, {}},
                                                   {33, 0, {}}})
    f.AddParagraph(p.cp, p.istd, p.sprms);
  // This run covers the six characters of "Shown " and clears the hiding. The empty run at 6 lets
  // the style's hiding apply again to "hidden" and to "gone".
  f.AddRun(0, DocSprm(0x083C, {0}));
  f.AddRun(6, {});
  f.InstallInto(writer);
  const std::string path = Write(writer);
  for (const WordIndexPolicy* policy : {&policy_, &sidecar_}) {
    auto document = DocBinaryWindowedDocument::Open(path, policy, nullptr, {});
    ASSERT_EQ(document->BlockCount(), 5);
    const std::vector<std::string> html = Html(*document, 0, 5);
    // The run that clears the style's hiding shows, and with it its paragraph; the runs that keep it hide.
    const auto opening = [](const std::string& h) { return h.substr(0, h.find('>')); };
    EXPECT_EQ(opening(html[0]).find("display:none"), std::string::npos) << html[0];
    EXPECT_NE(html[0].find(">Shown <"), std::string::npos) << html[0];
    EXPECT_NE(html[0].find("<span style=\"display:none;\">hidden</span>"), std::string::npos) << html[0];
    EXPECT_NE(opening(html[1]).find("display:none"), std::string::npos) << html[1];
    // The drop cap opens the paragraph after it as one word; its own block stays empty.
    EXPECT_EQ(html[2], "");
    // display:flow-root makes the paragraph enclose the floated letter, so the float does not
    // reach into the next paragraph.
    EXPECT_NE(opening(html[3]).find("display:flow-root;"), std::string::npos) << html[3];
    EXPECT_NE(html[3].find("<span class=\"drop-cap\" style=\"float:left;margin-inline-end:7pt;\">B</span>"
                           "ereshit bara"),
              std::string::npos)
        << html[3];
    const auto hits = [&](std::string_view query, std::int32_t from = 0) {
      return document->Search(query, {}, from, 100).HitBlocks;
    };
    EXPECT_EQ(hits("Shown"), (std::vector<std::int32_t>{0}));
    for (const char* hidden : {"hidden", "gone"}) EXPECT_EQ(hits(hidden), std::vector<std::int32_t>{}) << hidden;
    // The word is put together from two blocks, and the hit belongs to block 3, where the text is
    // shown, not to the empty block 2.
    EXPECT_EQ(hits("Bereshit bara"), (std::vector<std::int32_t>{3}));
    // A batch that starts after the drop cap reads it too.
    EXPECT_EQ(hits("Bereshit", 3), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(hits("after"), (std::vector<std::int32_t>{4}));
  }
}

TEST_F(DocBinaryWindowedDocumentTest, TextPastTheEndOfAShortStreamShowsThePlaceholder) {
  // Enough text for the WordDocument stream to lie in regular sectors, whose chain then ends early.
  std::u16string text;
  // Each line takes 13 characters, so the 600 lines make 7,800. Streams under 4,096 bytes would go
  // to the small sectors, where the cut below would not apply.
  for (int i = 0; i < 600; ++i) text += u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u" words\r";
  text += u"last words\r";
  testing::DocWriter writer = DocRenderedTestDocument::Writer(text);
  // The streams are packed by hand instead of with Write(), because the sector table has to be
  // changed after the file is built.
  const testing::DocWriter::Streams streams = writer.BuildStreams();
  testing::CompoundFileWriter cf;
  cf.AddStream("WordDocument", streams.word_document);
  cf.AddStream("1Table", streams.table);
  testing::CompoundFileImage image = cf.Build();
  const std::uint32_t first = image.start_sectors.at("WordDocument");
  // 0xFFFFFFFE marks the end of a chain. The stream's sectors follow one another from `first`, so
  // ending at `first + 3` leaves four of them.
  image.SetFatEntry(first + 3, 0xFFFFFFFEu);  // four sectors: the FIB and the start of the text
  const std::string path = (dir_ / "short.doc").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  // Open does not fail on the missing text. The loss shows only when a block that needs it is
  // rendered, as the placeholder.
  auto document = DocBinaryWindowedDocument::Open(path, &policy_, nullptr, {});
  std::string all;
  for (const std::string& h : Html(*document, 0, document->BlockCount())) all += h;
  EXPECT_NE(all.find("line a words"), std::string::npos) << all;
  // The end of the text lies beyond the cut and must not appear as if it had been read.
  EXPECT_EQ(all.find("last words"), std::string::npos);
  EXPECT_NE(all.find(WordDocumentBlockRenderGuard::kPlaceholderSpanHtml), std::string::npos) << all;
}

TEST_F(DocBinaryWindowedDocumentTest, SequenceNumbersOfAnyWindowCountFromTheAnchorOfItsSpan) {
  // 4,000 paragraphs of about 100 CPs (several anchor spans): a heading every 400, after which the figures
  // start again, and a figure every seventh paragraph.
  std::u16string text;
  std::vector<Paragraph> paragraphs;
  // The number each paragraph's figure must show, with 0 for a paragraph without one.
  std::vector<std::int32_t> expected(4000, 0);
  std::int32_t figure = 0;
  for (int i = 0; i < 4000; ++i) {
    const bool heading = i % 400 == 0;
    // Taken before the paragraph is added, the text's size is the paragraph's start. This holds
    // because no notes are inserted and each character is a single UTF-16 unit.
    paragraphs.push_back({static_cast<std::int32_t>(text.size()), static_cast<std::uint16_t>(heading ? 1 : 0), {}});
    if (heading) {
      // Follows the field's \s 1 switch, which starts the sequence again after a heading of level
      // 1. After the heading at 1200, paragraph 1204 is figure 1 and 1211 is figure 2.
      figure = 0;
      text += u"Chapter\r";
      continue;
    }
    text += u"p" + base::Utf8ToUtf16(std::to_string(i)) + u" " + std::u16string(90, u'a');
    if (i % 7 == 0) {
      expected[static_cast<std::size_t>(i)] = ++figure;
      // The field has no stored result, so the number in the HTML can only come from counting.
      text += u" Figure \x13 SEQ Figure \\s 1 \x15 end";
    }
    text += u"\r";
  }
  const std::string path = Write(DocRenderedTestDocument::Writer(text, {}, Formatted(paragraphs)));
  // Checks just the paragraphs that have a figure. A window starting at 1210 has to show "Figure 2
  // end" in its second block, although figure 1 at 1204 lies outside it.
  const auto check = [&](DocBinaryWindowedDocument& document, std::int32_t start) {
    const auto window = Html(document, start, 30);
    for (std::size_t k = 0; k < window.size(); ++k) {
      const std::int32_t n = expected[static_cast<std::size_t>(start) + k];
      if (n > 0) EXPECT_NE(window[k].find("Figure " + std::to_string(n) + " end"), std::string::npos) << window[k];
    }
  };
  // Out of order on purpose, so that no window can build on the one before. 799 and 2395 run
  // across a heading, where the count restarts, and 3970 ends exactly at the last block.
  const std::int32_t starts[] = {3700, 1210, 2395, 0, 3970, 799};
  {
    auto built = DocBinaryWindowedDocument::Open(path, &sidecar_, nullptr, {});
    ASSERT_FALSE(built->IndexWasLoaded());
    ASSERT_EQ(built->BlockCount(), 4000);
    // With fewer anchors the windows could pass by counting from the start of the text, and the
    // test would prove little.
    ASSERT_GE(built->Index().Anchors().size(), 3u);
    // One saved set of counters for each anchor: a window starts from those of its span and counts
    // on from there.
    EXPECT_EQ(built->Index().FieldCounters().size(), built->Index().Anchors().size());
    for (const std::int32_t start : starts) check(*built, start);
  }
  auto loaded = DocBinaryWindowedDocument::Open(path, &sidecar_, nullptr, {});
  ASSERT_TRUE(loaded->IndexWasLoaded());
  // The same windows again, now with anchors and counters read back from the index file.
  for (const std::int32_t start : starts) check(*loaded, start);
}

TEST_F(DocBinaryWindowedDocumentTest, AnEmptyMainTextIsOneEmptyBlock) {
  testing::DocWriter writer;
  auto document = DocBinaryWindowedDocument::Open(Write(writer), &policy_, nullptr, {});
  // There is at least one block even without text, so a viewer has something to show, and asking
  // for ten gives that one.
  ASSERT_EQ(document->BlockCount(), 1);
  ASSERT_EQ(document->RenderBlocks(0, 10).size(), 1u);
  EXPECT_TRUE(document->Search("x", {}, 0, 10).HitBlocks.empty());
}

TEST_F(DocBinaryWindowedDocumentTest, FieldLookups) {
  // A STYLEREF inside a paragraph of the style it names, REF of a bookmark, a note mark of a bookmark.
  const std::u16string text =
      u"Quoted \x13 STYLEREF Quote \x15\r"
      u"Ref: \x13 REF place \x15; note \x13 NOTEREF place \x15\r"
      u"marked\r";
  // The bookmark covers "marked", 69 to 75 with the end left out, and the note's reference is at
  // 75, right behind it. NOTEREF must still find that note, while the bookmark's text must stay
  // free of the note's mark.
  const auto writer = DocRenderedTestDocument::Writer(
      text, {{75, u"n\r"}},
      Formatted({{0, 2, {}}, {26, 0, {}}, {69, 0, {}}}, [](testing::DocWriter& w) { w.AddBookmark(u"place", 69, 75); }));
  auto document = DocBinaryWindowedDocument::Open(Write(writer), &policy_, nullptr, {});
  ASSERT_EQ(document->BlockCount(), 3);
  const auto window = Html(*document, 0, 3);
  EXPECT_NE(window[0].find("Quoted"), std::string::npos) << window[0];
  EXPECT_NE(window[1].find("Ref: marked"), std::string::npos) << window[1];
  EXPECT_NE(window[1].find("note 1"), std::string::npos) << window[1];
  // The style name matches without regard to case, and a search from block 2 with false reaches
  // back to block 0. From block 0 with true nothing is found: the starting paragraph has the style
  // itself but does not count.
  EXPECT_EQ(document->StyledParagraph("QUOTE", 2, false).value_or(WordStyledParagraph{}).Block, 0);
  EXPECT_EQ(document->StyledParagraph("Quote", 0, true), std::nullopt);
  EXPECT_EQ(document->BookmarkText("place"), "marked");
  EXPECT_EQ(document->NoteMarkOfBookmark("place"), "1");
  // Compares addresses: the context must point to the shared invariant culture, not to an equal
  // copy.
  EXPECT_EQ(document->FieldContext().Culture, &WordFieldCulture::Invariant());
}

// The summary reads as most of the first paragraphs with text do (Hebrew letters alone do not make a paragraph
// right to left); a body without one reads as the Normal style.
TEST_F(DocBinaryWindowedDocumentTest, DirectionFollowsTheFirstParagraphsWithText) {
  const DocBytes rtl = DocSprm(0x2441, {1});
  // Paragraphs start at 0, 7, 9 and 11, and the last one is empty. In the cases below its
  // direction has no vote: "one of three" sets it right to left and still expects false.
  const std::u16string text = u"Hello.\r\u05D0\r\u05D1\r\r";
  // `normal` holds the properties of the Normal style. It decides only when no paragraph has text;
  // a single blank does not count as text, and the last case shows that the directions of such
  // paragraphs are then ignored.
  const struct {
    const char* name;
    std::u16string text;
    std::vector<Paragraph> paragraphs;
    DocBytes normal;
    bool expected;
  } cases[] = {
      {"two of three", text, {{0, 0, {}}, {7, 0, rtl}, {9, 0, rtl}, {11, 0, {}}}, {}, true},
      {"one of three", text, {{0, 0, {}}, {7, 0, rtl}, {9, 0, {}}, {11, 0, rtl}}, {}, false},
      {"Hebrew letters in left-to-right paragraphs", text, {{0, 0, {}}, {7, 0, {}}, {9, 0, {}}}, {}, false},
      {"no text, right-to-left Normal", u"\r \r", {{0, 0, {}}, {1, 0, {}}}, rtl, true},
      {"no text, left-to-right Normal", u"\r \r", {{0, 0, rtl}, {1, 0, rtl}}, {}, false},
  };
  // Gives each case a file of its own, so no case opens what another one wrote.
  int n = 0;
  for (const auto& c : cases) {
    const std::string path =
        Write(DocRenderedTestDocument::Writer(
                  c.text, {},
                  Formatted(
                      c.paragraphs,
                      [](testing::DocWriter& w) { w.piece_mode = testing::DocWriter::PieceMode::AllUnicode; },
                      c.normal)),
              "dir" + std::to_string(n++) + ".doc");
    EXPECT_EQ(DocBinaryWindowedDocument::Open(path, &policy_, nullptr, {})->IsRightToLeft(), c.expected) << c.name;
  }
}

TEST(DocBinaryWindowedDocumentStatics, TabStopAndFormFieldData) {
  // `table` is the whole stream and `dop` the offset and length of the record in it.
  struct Tab {
    DocBytes table;
    DocBinarySpan dop;
    std::int32_t expected;
  };
  DocBytes dop(12, 0);
  dop[10] = 0x68;
  dop[11] = 0x01;  // 360
  DocBytes zero(12, 0);
  // 720 is the fallback. It is used when the stored value is 0, when a record of 11 bytes ends
  // before the value's second byte, and when the record, from 4 to 16, runs past the 12 bytes of
  // the stream.
  for (const Tab& t : {Tab{dop, {0, 12}, 360}, Tab{zero, {0, 12}, 720}, Tab{dop, {0, 11}, 720}, Tab{dop, {4, 12}, 720}}) {
    DocMemoryStream stream(t.table);
    EXPECT_EQ(DocBinaryWindowedDocument::ReadDefaultTabStop(stream, t.dop), t.expected);
  }

  // FFData after its 68-byte header: version, the type and result bits, cch, hps, then the strings.
  auto xstz = [](std::u16string_view s) {
    DocBytes b{static_cast<std::uint8_t>(s.size()), 0};
    for (char16_t c : s) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    b.insert(b.end(), {0, 0});
    return b;
  };
  // Builds a record with the type in the low two bits and the result above them, so type 1 with
  // result 25 is stored as 1 | 100, or 101. `rest` is what follows the name, and its content
  // depends on the type.
  auto data = [&](int type, int result, std::initializer_list<DocBytes> rest) {
    DocBytes b(68, 0);
    testing::Append(b, {0xFF, 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(type | (result << 2)), 0, 0, 0, 0, 0});
    testing::Append(b, xstz(u"name"));
    for (const DocBytes& r : rest) testing::Append(b, r);
    return b;
  };
  // The five strings that stand between a drop-down's default value and its entries. They have to
  // be there even when empty, or the entries would be read from the wrong place.
  const DocBytes no_strings = Join({xstz(u""), xstz(u""), xstz(u""), xstz(u""), xstz(u"")});
  WordFormFieldState text;
  text.Text = "default";
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(0, 0, {xstz(u"default")})), text);
  WordFormFieldState checked;
  checked.IsCheckBox = true;
  checked.IsChecked = true;
  // A result of 25 means the box has no state of its own, so the default after the name decides: 1
  // gives checked here and 0 unchecked further down. With a result of 1 the box is checked
  // although its default is 0.
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(1, 25, {{1, 0}})), checked);
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(1, 1, {{0, 0}})), checked);
  checked.IsChecked = false;
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(1, 25, {{0, 0}})), checked);
  WordFormFieldState drop;
  drop.Entries = {"one", "two"};
  // The selection counts from zero, so result 1 is "two". The stored default of 0 does not
  // override it.
  drop.Selected = 1;
  // A marker of two 0xFF bytes and the count of 2 come first. Each entry then has a two-byte
  // length but, unlike the strings from `xstz`, no closing zero.
  const DocBytes entries = {0xFF, 0xFF, 2, 0, 0, 0, 3, 0, 'o', 0, 'n', 0, 'e', 0, 3, 0, 't', 0, 'w', 0, 'o', 0};
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(2, 1, {{0, 0}, no_strings, entries})), drop);
  // A wrong version, a missing marker and a record cut short give nothing.
  DocBytes wrong = data(0, 0, {xstz(u"x")});
  // The 68 header bytes are 0 to 67, so this is the first byte of the version.
  wrong[68] = 0;
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(wrong), std::nullopt);
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(data(2, 1, {{0, 0}, no_strings, {0, 0}})), std::nullopt);
  DocBytes cut = data(2, 1, {{0, 0}, no_strings, entries});
  // Takes away the "o" of "two" and half of the "w". The whole record is refused; a list with only
  // the first entry would be a wrong answer.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(DocBinaryWindowedDocument::ParseFormFieldData(cut), std::nullopt);
}

}  // namespace
}  // namespace orv::viewer
