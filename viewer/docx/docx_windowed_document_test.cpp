/*
 * Drives the windowed DOCX reader end to end: a package is composed in code, written to a
 * temporary folder, opened under an index policy, and its rendered blocks, notes, headings,
 * sections and search hits are checked. The recurring method is comparison: one document is read
 * with its index in memory, with a sidecar index file and with an index built on demand, and the
 * results must be equal. An on-demand document knows just the blocks scanned so far, so tests scan
 * or read to the end before they compare totals. The fixture gives policies folders of their own,
 * which keeps the index files of one mode away from another. Several tests also count this
 * process's open descriptors on the package, which must be zero between calls.
 */
#include "viewer/docx/docx_windowed_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utf.h"
#include "testing/docx_package_builder.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"
#include "viewer/core/word_document_block_render_guard.h"
#include "viewer/core/word_document_exceptions.h"
#include "viewer/core/word_document_index_cache.h"
#include "viewer/core/word_document_limits.h"
#include "viewer/core/word_document_page_setup.h"
#include "viewer/core/word_windowed_document_opener.h"

namespace orv::viewer {
namespace {

using testing::DocxPackageBuilder;
using testing::DocxPackageOptions;
constexpr std::string_view kMain = DocxPackageBuilder::kMainNamespace;

// Text that deflates poorly, so the parts keep a realistic size.
std::string Words(int seed) {
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  std::string text;
  while (text.size() < 300) {
    x = x * 1103515245u + 12345u;
    const int length = 2 + static_cast<int>((x >> 16) % 8);
    for (int i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      text += static_cast<char>('a' + (x >> 16) % 26);
    }
    text += ' ';
  }
  return text;
}

// The default styles plus Heading2 and Heading3. The outline level counts from zero, so Heading2
// gets outlineLvl 1 and Heading3 gets 2. The new styles go in just before the closing tag, which
// must be present: inserting at a position that was not found throws.
std::string Styles() {
  std::string styles = DocxPackageBuilder::DefaultStyles();
  std::string more;
  for (int level = 2; level <= 3; ++level) {
    more += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(level) + "\"><w:name w:val=\"heading " +
            std::to_string(level) + "\"/><w:pPr><w:outlineLvl w:val=\"" + std::to_string(level - 1) +
            "\"/></w:pPr></w:style>";
  }
  return styles.insert(styles.rfind("</w:styles>"), more);
}

// One decimal list, number 1, with level 0 alone defined and a start of 1, so its labels read
// "1.", "2." and so on. Tests that expect particular labels count on this start, and on every
// numbered paragraph of a document sharing the one list.
std::string Numbering() {
  return "<w:numbering xmlns:w=\"" + std::string(kMain) +
         "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
         "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
         "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
}

// The properties element is written only when there are properties, so a plain paragraph stays a
// bare w:p. Both arguments are raw XML and go in as they are.
std::string Paragraph(const std::string& inner, const std::string& pPr = "") {
  return "<w:p>" + (pPr.empty() ? "" : "<w:pPr>" + pPr + "</w:pPr>") + inner + "</w:p>";
}
// The text is not escaped: callers pass text that is already valid XML. The preserve attribute
// keeps leading and trailing spaces, which the joined-paragraph tests need, since "joined " and
// "with this" would otherwise run together.
std::string TextRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// Marks the paragraph's own end as a tracked deletion. The paragraph then has no end of its own
// and its content flows into the next one, so the reader shows it there and leaves its own block
// empty.
const std::string kDeletedMark = "<w:rPr><w:del w:id=\"1\" w:author=\"a\"/></w:rPr>";

// About 600 KB of XML over three anchors, with every kind of content the index and windows carry.
DocxPackageBuilder Mixed(int paragraphs = 1500) {
  DocxPackageBuilder b;
  b.Styles(Styles()).Numbering(Numbering());
  for (int i = 0; i < paragraphs; ++i) {
    if (i % 150 == 0) b.Heading("Chapter " + std::to_string(i / 150), 1 + (i / 150) % 3);
    if (i % 50 == 7) {
      for (int item = 0; item < 3; ++item) b.ListParagraph("item " + std::to_string(item), 1, 0);
    }
    if (i % 97 == 3) b.FootnoteParagraph("noted " + std::to_string(i), "footnote of " + std::to_string(i));
    if (i % 333 == 5) b.EndnoteParagraph("end-noted", "endnote of " + std::to_string(i));
    if (i % 250 == 9) b.Bookmark("mark" + std::to_string(i), "here");
    if (i % 400 == 11) {
      // The field begins in one paragraph, and its result and end stand in the next. A window or
      // an index span that starts at the second paragraph can read it rightly only if the state of
      // the open field is carried over from the first.
      b.RawBlock(Paragraph("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> SEQ Figure "
                           "</w:instrText></w:r>"));
      b.RawBlock(Paragraph("<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + TextRun("figure") +
                           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"));
    }
    if (i % 211 == 13) {
      b.Table({{"a " + std::to_string(i), "b"}, {"c", "d"}});
      // A numbered cell: the list counts on through the table, in every span the index cuts.
      b.RawBlock("<w:tbl><w:tr><w:tc>" +
                 Paragraph(TextRun("cell item"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>") +
                 "</w:tc></w:tr></w:tbl>");
    }
    if (i % 123 == 17) {
      // Two paragraphs that read as one, "joined with this". The first keeps a block of its own,
      // which is empty, so the number of blocks still equals the number of body elements.
      b.RawBlock(Paragraph(TextRun("joined "), kDeletedMark) + Paragraph(TextRun("with this")));
    }
    // The width differs at each break (8499, 8999 and 9499 for 1,500 paragraphs), so a section
    // that is mixed up with another shows in the comparison.
    if (i % 500 == 499) b.SectionBreak(8000 + i);
    b.Paragraph(Words(i));
  }
  return b;
}

std::string WritePackage(const std::filesystem::path& path, const DocxPackageBuilder& b) {
  const auto bytes = b.Build();
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The
  // package is complete on disk before its path is returned, and no writing descriptor is left for
  // HandlesOn to count.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Descriptors of this process open on the file.
int HandlesOn(const std::string& path) {
  int n = 0;
  const auto target = std::filesystem::weakly_canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error code form does not throw. A descriptor can be closed between the listing and this
    // read, and such an entry is simply passed over.
    const auto link = std::filesystem::read_symlink(entry.path(), error);
    if (!error && link == target) ++n;
  }
  return n;
}

// One full reading of a document. The defaulted comparison goes member by member, so two readings
// are equal only when their blocks, notes, headings, sections, references and counts all agree. A
// member added here is compared without further work, but ReadAll must fill it.
struct Everything {
  std::vector<WordDocumentBlockHtml> Blocks;
  std::vector<WordDocumentNoteHtml> Notes;
  std::vector<WordDocumentHeading> Headings;
  std::vector<WordDocumentSection> Sections;
  std::vector<WordDocumentNoteReference> References;
  std::pair<std::int32_t, std::int32_t> Counts;
  bool operator==(const Everything&) const = default;
};

// Windows of an odd size from the start, so that they cross the index's spans.
Everything ReadAll(IWordWindowedDocument& d) {
  Everything e;
  for (std::int32_t start = 0;; start += 37) {
    auto window = d.RenderBlocks(start, 37);
    if (window.empty()) break;
    for (auto& block : window) e.Blocks.push_back(std::move(block));
  }
  // Asks for up to 1,000 notes in one call. A document with more would lose the rest here without
  // any failure, as long as both sides of a comparison are read in this way.
  e.Notes = d.RenderNotes(0, 1000);
  e.Headings = d.Headings();
  e.Sections = d.Sections();
  e.References = d.NoteReferences();
  e.Counts = d.NoteCounts();
  return e;
}

// GoogleTest makes a new fixture object for each test, so each test has its own folder and starts
// with no index files. Helpers build a policy, open a document with it and name the index file
// that the pair of path and policy leads to.
class DocxWindowedDocumentTest : public ::testing::Test {
 protected:
  // The folder name is what separates caches: two policies with the same name share index files,
  // and tests use this to check a reopen, while different names keep modes apart. Without a forced
  // mode the open decides for itself, and for the packages here that means an index in memory.
  WordIndexPolicy Policy(const std::string& folder, std::optional<WordIndexMode> mode, bool on_demand) {
    WordIndexPolicy policy;
    policy.IndexFolder = (dir_ / folder).string();
    policy.ForcedMode = mode;
    policy.IndexOnDemand = on_demand;
    return policy;
  }
  // Opens without a progress callback and with an empty stop token, which can never ask for a
  // stop. The tests of progress and cancellation call the static Open themselves.
  std::unique_ptr<DocxWindowedDocument> Open(const std::string& path, const WordIndexPolicy& policy) {
    return DocxWindowedDocument::Open(path, &policy, nullptr, {});
  }
  // Tells where the index file would be, whether or not it exists. Tests use it to see the moment
  // at which a file appears.
  std::string IndexFile(const std::string& path, const WordIndexPolicy& policy) {
    return WordDocumentIndexCacheLocation::IndexPathFor(path, policy.IndexFolder);
  }

  testing::TempDir dir_;
};

// The in-memory reading is the reference that the other modes are held to. Its own totals are
// checked against numbers worked out from the builder, since an error shared by all modes would
// not show in the comparisons.
TEST_F(DocxWindowedDocumentTest, FourModesServeTheSameDocument) {
  const std::string path = WritePackage(dir_ / "mixed.docx", Mixed());
  const WordIndexPolicy memory = Policy("memory", std::nullopt, false);
  const WordIndexPolicy full = Policy("full", WordIndexMode::Sidecar, false);
  const WordIndexPolicy on_demand = Policy("demand", WordIndexMode::Sidecar, true);

  auto in_memory = Open(path, memory);
  EXPECT_EQ(in_memory->Decision().Mode, WordIndexMode::InMemory);
  EXPECT_FALSE(std::filesystem::exists(IndexFile(path, memory)));
  const Everything expected = ReadAll(*in_memory);
  const std::int32_t count = in_memory->BlockCount();
  ASSERT_GT(count, 1500);
  ASSERT_EQ(expected.Blocks.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(expected.Headings.size(), 10u);
  // Footnotes stand at 3, 100 and so on in steps of 97 up to 1458, which makes 16. Endnotes stand
  // at 5, 338, 671, 1004 and 1337, which makes 5. Together they are the 21 notes below.
  EXPECT_EQ(expected.Counts, (std::pair<std::int32_t, std::int32_t>{16, 5}));
  EXPECT_EQ(expected.Notes.size(), 21u);
  // One section for each of the breaks at 499, 999 and 1499. The paragraph after the last break
  // does not add a section of its own.
  EXPECT_EQ(expected.Sections.size(), 3u);
  EXPECT_EQ(HandlesOn(path), 0);

  auto indexed = Open(path, full);
  EXPECT_EQ(indexed->Decision().Mode, WordIndexMode::Sidecar);
  EXPECT_TRUE(std::filesystem::exists(IndexFile(path, full)));
  EXPECT_TRUE(indexed->IsIndexComplete());
  EXPECT_EQ(ReadAll(*indexed), expected);

  auto cached = Open(path, full);
  EXPECT_TRUE(cached->Decision().HasCachedIndex);
  // The first thing asked of the reopened document is its end. The last 40 blocks must come out
  // right from the loaded index, without an earlier window having prepared anything.
  EXPECT_EQ(cached->RenderBlocks(count - 40, 40), std::vector(expected.Blocks.end() - 40, expected.Blocks.end()));
  EXPECT_EQ(ReadAll(*cached), expected);

  auto built = Open(path, on_demand);
  EXPECT_FALSE(built->IsIndexComplete());
  // Opening on demand scans a first stretch and stops: at least 100 blocks are known, but not the
  // whole body. The index file must not exist yet, because it is written when the scan completes,
  // which the full reading below brings about.
  EXPECT_GE(built->KnownBlockCount(), 100);
  EXPECT_LT(built->KnownBlockCount(), count);
  EXPECT_FALSE(std::filesystem::exists(IndexFile(path, on_demand)));
  EXPECT_EQ(ReadAll(*built), expected);
  EXPECT_TRUE(built->IsIndexComplete());
  EXPECT_TRUE(std::filesystem::exists(IndexFile(path, on_demand)));

  // A window far into a document that is still being built, then the rest.
  auto jumped = Open(path, on_demand);
  const std::int32_t middle = count * 6 / 10;
  EXPECT_EQ(jumped->RenderBlocks(middle, 50), std::vector(expected.Blocks.begin() + middle,
                                                          expected.Blocks.begin() + middle + 50));
  EXPECT_EQ(jumped->EstimatedTextLength(middle + 1), indexed->EstimatedTextLength(middle + 1));
  EXPECT_EQ(ReadAll(*jumped), expected);

  // Every mode through the product's opener.
  WordDocumentFormats formats;
  DocxWindowedDocument::Register(formats);
  const WordWindowedDocumentOpener opener(formats);
  EXPECT_EQ(opener.Open(path, &memory, nullptr, {})->RenderBlocks(5, 3),
            std::vector(expected.Blocks.begin() + 5, expected.Blocks.begin() + 8));
  EXPECT_EQ(HandlesOn(path), 0);
}

// Follows an on-demand document from its first scanned stretch to completion, and checks what it
// reports at each stage. The body has to be long enough that four scans after the open still leave
// something unread.
TEST_F(DocxWindowedDocumentTest, OnDemandScansAheadAndCompletesWithItsIndexFile) {
  // About 1.6 MB of XML: several scanning chunks.
  const std::string path = WritePackage(dir_ / "a.docx", Mixed(4000));
  const WordIndexPolicy policy = Policy("cache", WordIndexMode::Sidecar, true);
  auto d = Open(path, policy);
  ASSERT_FALSE(d->IsIndexComplete());
  // Zero, negative and smallest possible steps must still move the scan forward. A caller that
  // loops on ScanAhead until the count stops growing would otherwise stop too early. The strict
  // comparison also shows that the body was not yet complete before any of these calls.
  for (const std::int32_t step : {0, -5, 1, std::numeric_limits<std::int32_t>::min()}) {
    const std::int32_t before = d->KnownBlockCount();
    EXPECT_GT(d->ScanAhead(step), before) << step;
    EXPECT_EQ(d->BlockCount(), d->KnownBlockCount());
    EXPECT_EQ(HandlesOn(path), 0);
  }
  // Counts and references grow with the known blocks; notes cover only those known.
  const auto [footnotes, endnotes] = d->NoteCounts();
  // The counts are of references, so both kinds together equal the length of the reference list.
  // The window of 100 notes on the next line is wide enough for them all: the whole document of
  // 4,000 paragraphs has 42 footnotes and 12 endnotes, 54 in total.
  EXPECT_EQ(d->NoteReferences().size(), static_cast<std::size_t>(footnotes + endnotes));
  EXPECT_EQ(d->RenderNotes(0, 100).size(), d->NoteReferences().size());
  const auto headings = d->Headings();
  // Asking again without a scan in between must give the same list: reading the headings does not
  // itself move the index on.
  EXPECT_EQ(d->Headings(), headings);
  // A target beyond int32 is held at its maximum: the whole body.
  const std::int32_t all = d->ScanAhead(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(all, d->BlockCount());
  EXPECT_TRUE(d->IsIndexComplete());
  EXPECT_TRUE(std::filesystem::exists(IndexFile(path, policy)));
  EXPECT_GT(d->NoteCounts().first, footnotes);
  EXPECT_GT(d->Headings().size(), headings.size());
  EXPECT_EQ(HandlesOn(path), 0);
  // Once complete, scanning ahead needs the file no more.
  std::filesystem::remove(path);
  EXPECT_EQ(d->ScanAhead(10), all);
}

TEST_F(DocxWindowedDocumentTest, AReopenRightAfterTheCompletingScanNeedsNoWaitForTheIndexFile) {
  // As the service runs: the index that a scan completes is written by a thread of its own.
  WordDocumentIndexCache::SetBackgroundWrites(true);
  const std::string path = WritePackage(dir_ / "reopen.docx", Mixed(4000));
  const WordIndexPolicy policy = Policy("cache", WordIndexMode::Sidecar, true);
  auto first = Open(path, policy);
  const std::int32_t all = first->ScanAhead(std::numeric_limits<std::int32_t>::max());
  ASSERT_TRUE(first->IsIndexComplete());
  const auto window = first->RenderBlocks(all - 30, 30);
  // The first document is destroyed while its index may still be on its way to disk. The write
  // must therefore not depend on the document object that started it.
  first.reset();
  // Whether its write still runs (the index is taken from it) or has ended (the file is read), the reopen has
  // the whole index at once.
  auto again = Open(path, policy);
  EXPECT_TRUE(again->Decision().HasCachedIndex);
  EXPECT_TRUE(again->IsIndexComplete());
  EXPECT_EQ(again->BlockCount(), all);
  EXPECT_EQ(again->RenderBlocks(all - 30, 30), window);
  // Waiting comes before the checks that follow. Once the writes have ended, no index may be
  // listed as being written any more, and the file must be there. The last open then has just the
  // file to read from, which proves that what was written is whole.
  WordDocumentIndexCache::WaitForWrites();
  WordDocumentIndexCache::SetBackgroundWrites(false);
  EXPECT_EQ(WordDocumentIndexCache::WritingIndex<DocxRandomAccessIndex>(IndexFile(path, policy)), nullptr);
  EXPECT_TRUE(std::filesystem::exists(IndexFile(path, policy)));
  EXPECT_EQ(Open(path, policy)->RenderBlocks(all - 30, 30), window);
}

TEST_F(DocxWindowedDocumentTest, SmallBodyIsCompleteAtOpenAndMissingBookmarksComplete) {
  DocxPackageBuilder small;
  // The same bookmark name stands in blocks 0 and 2. The first place wins, so the lookup below
  // gives 0.
  small.Bookmark("twice", "first").Paragraph("x").Bookmark("twice", "second");
  const std::string small_path = WritePackage(dir_ / "small.docx", small);
  const WordIndexPolicy policy = Policy("cache", WordIndexMode::Sidecar, true);
  auto d = Open(small_path, policy);
  // A body that the first scan covers entirely is complete at once, even under the on-demand
  // policy, and its index file is written by the open itself.
  EXPECT_TRUE(d->IsIndexComplete());
  EXPECT_TRUE(std::filesystem::exists(IndexFile(small_path, policy)));
  EXPECT_EQ(d->FindBookmark("twice"), 0);

  const std::string path = WritePackage(dir_ / "large.docx", Mixed(600));
  auto large = Open(path, policy);
  ASSERT_FALSE(large->IsIndexComplete());
  const auto complete = Open(path, Policy("m", std::nullopt, false));
  ASSERT_TRUE(complete->FindBookmark("mark9"));
  // The order of these lookups matters. The bookmark at paragraph 9 lies in the part known since
  // the open, so finding it must not complete the index. The one at paragraph 509 may need more
  // scanning. The unknown name comes last, because its absence is certain only after the whole
  // body is scanned, and that completes the index and writes its file.
  EXPECT_EQ(large->FindBookmark("mark9"), complete->FindBookmark("mark9"));
  EXPECT_FALSE(large->IsIndexComplete());
  EXPECT_EQ(large->FindBookmark("mark509"), complete->FindBookmark("mark509"));
  EXPECT_EQ(large->FindBookmark("no such mark"), std::nullopt);
  EXPECT_TRUE(large->IsIndexComplete());
  EXPECT_TRUE(std::filesystem::exists(IndexFile(path, policy)));
  EXPECT_EQ(HandlesOn(path), 0);
}

// A document with a sidecar index reads the package again for each window, through offsets
// recorded earlier, so a changed package must stop it. An in-memory document holds what it needs
// from the open and goes on serving the old content.
TEST_F(DocxWindowedDocumentTest, ChangedFileFailsIndexedDocumentsAndNotInMemoryOnes) {
  const std::string path = WritePackage(dir_ / "a.docx", Mixed(300));
  auto in_memory = Open(path, Policy("m", std::nullopt, false));
  auto indexed = Open(path, Policy("f", WordIndexMode::Sidecar, false));
  auto building = Open(path, Policy("d", WordIndexMode::Sidecar, true));
  const auto blocks = in_memory->RenderBlocks(0, 5);
  const auto notes = in_memory->RenderNotes(0, 3);
  ASSERT_FALSE(building->IsIndexComplete());

  // Only the modification time changes; the bytes stay the same. That is enough to count as
  // another file, and it lets the reopened document below be compared with the blocks read before.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  EXPECT_THROW(indexed->RenderBlocks(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(indexed->RenderNotes(0, 1), WordDocumentSourceChangedException);
  EXPECT_THROW(building->ScanAhead(1), WordDocumentSourceChangedException);
  // The build does not read on through offsets of the old file.
  EXPECT_THROW(building->FindBookmark("no such mark"), WordDocumentSourceChangedException);
  EXPECT_EQ(in_memory->RenderBlocks(0, 5), blocks);
  EXPECT_EQ(in_memory->RenderNotes(0, 3), notes);
  EXPECT_EQ(HandlesOn(path), 0);

  // The index of the earlier file is not used: the document is indexed again and its new index serves the next
  // open. (A background trim may already have deleted the stale index, so its file is not looked at.)
  const WordIndexPolicy policy = Policy("f", WordIndexMode::Sidecar, false);
  auto reopened = Open(path, policy);
  EXPECT_FALSE(reopened->Decision().HasCachedIndex);
  EXPECT_EQ(reopened->RenderBlocks(0, 5), blocks);
  EXPECT_TRUE(Open(path, policy)->Decision().HasCachedIndex);
}

// Checks the edges of the window arithmetic and the joining of paragraphs on a body of eight
// blocks: heading 0, paragraph 1, three paragraphs with deleted marks at 2 to 4, the paragraph
// that takes them in at 5, the table at 6 and the last paragraph at 7.
TEST_F(DocxWindowedDocumentTest, WindowsNeighboursAndJoinedParagraphs) {
  DocxPackageBuilder b;
  b.Styles(Styles());
  b.Paragraph("zero", "Heading1").Paragraph("one");
  b.RawBlock(Paragraph(TextRun("a"), kDeletedMark) + Paragraph(TextRun("b"), kDeletedMark) +
             Paragraph(TextRun("c"), kDeletedMark + "<w:pStyle w:val=\"Heading2\"/>") + Paragraph(TextRun("d")));
  b.Table({{"cell"}});
  b.Paragraph("last");
  const std::string path = WritePackage(dir_ / "a.docx", b);
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "in memory" : "indexed");
    auto d = Open(path, Policy("c", memory ? std::nullopt : std::optional(WordIndexMode::Sidecar), false));
    const std::int32_t count = d->BlockCount();
    ASSERT_EQ(count, 8);
    EXPECT_EQ(d->RenderBlocks(count - 2, 5).size(), 2u);
    EXPECT_TRUE(d->RenderBlocks(count, 3).empty());
    EXPECT_TRUE(d->RenderBlocks(3, 0).empty());
    // A negative start is not moved to zero: the window covers positions -3 to 0, and just block 0
    // exists among them. Note windows behave differently, as the note test shows.
    EXPECT_EQ(d->RenderBlocks(-3, 4).size(), 1u);
    // Start plus count is beyond the int32 range here. The result must be empty, not a window at a
    // wrapped position.
    EXPECT_TRUE(d->RenderBlocks(std::numeric_limits<std::int32_t>::max() - 1, 10).empty());
    // Three deleted marks and a normal paragraph: three empty blocks and one that holds all four; a window that
    // starts inside the run reads back to its first paragraph.
    const auto joined = d->RenderBlocks(2, 4);
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(joined[0].Html, "");
    EXPECT_EQ(joined[2].Html, "");
    // The opening tag is cut off because its attributes do not matter here. The rest must be the
    // four texts with no markup between them, which shows that they were joined into one
    // paragraph.
    EXPECT_EQ(joined[3].Html.substr(joined[3].Html.find('>') + 1), "abcd</p>");
    EXPECT_EQ(d->RenderBlocks(5, 1)[0].Html, joined[3].Html);
    EXPECT_EQ(d->RenderBlocks(6, 1)[0].Kind, WordDocumentBlockKind::Table);
    EXPECT_NE(d->RenderBlocks(6, 1)[0].Html.find(">cell</p>"), std::string::npos);
    EXPECT_NE(d->RenderBlocks(0, 1)[0].Html.find("<h1"), std::string::npos);
  }
}

// A block shows at most 1,024 joined paragraphs (and 1 MiB of their XML) before its own: of a longer run of deleted
// marks the first ones are shown on their own, and every paragraph is shown once, whichever window shows it.
TEST_F(DocxWindowedDocumentTest, ARunOfJoinedParagraphsStaysWithinTheBlockBound) {
  constexpr int kRun = 1100;
  DocxPackageBuilder b;
  std::string run;
  for (int i = 0; i < kRun; ++i) run += Paragraph(TextRun("k" + std::to_string(i) + " "), kDeletedMark);
  b.RawBlock(run + Paragraph(TextRun("end")));
  const std::string path = WritePackage(dir_ / "run.docx", b);
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "in memory" : "indexed");
    auto d = Open(path, Policy("r", memory ? std::nullopt : std::optional(WordIndexMode::Sidecar), false));
    ASSERT_EQ(d->BlockCount(), kRun + 1);
    // With 1,100 deleted marks and a bound of 1,024, the first joined paragraph is 1100 - 1024 =
    // 76. Blocks 0 to 75 show themselves, 76 to 1099 are empty, and block 1100 shows k76 to k1099
    // and then its own text.
    constexpr int kFirstJoined = kRun - WordDocumentLimits::kMaxJoinedParagraphs;
    std::string all;
    // Moves on by the number of blocks received, so a short last window is handled as well: 1,101
    // blocks make 29 windows of 37 and one of 28. An empty window ends the test, since the loop
    // would otherwise stay where it is.
    for (std::int32_t first = 0; first <= kRun;) {
      const auto window = d->RenderBlocks(first, 37);
      ASSERT_FALSE(window.empty());
      for (const auto& block : window) {
        EXPECT_EQ(block.Html.empty(), block.BlockIndex >= kFirstJoined && block.BlockIndex < kRun) << block.BlockIndex;
        all += block.Html;
      }
      first += static_cast<std::int32_t>(window.size());
    }
    for (int i = 0; i < kRun; ++i) {
      // A word can stand in three ways: alone in its paragraph, between tags; joined, with the
      // next k after it; or as the last of the run, before "end". The space after the number keeps
      // k7 from matching k70.
      const std::string word = ">k" + std::to_string(i) + " <";
      const std::string joined = "k" + std::to_string(i) + " k";
      EXPECT_TRUE(all.find(word) != std::string::npos || all.find(joined) != std::string::npos ||
                  all.find("k" + std::to_string(i) + " end") != std::string::npos)
          << i;
    }
    const std::string last = d->RenderBlocks(kRun, 1)[0].Html;
    EXPECT_NE(last.find(">k" + std::to_string(kFirstJoined) + " k"), std::string::npos) << last.substr(0, 200);
    EXPECT_EQ(last.find("k" + std::to_string(kFirstJoined - 1) + " "), std::string::npos);
    EXPECT_NE(last.find("k1099 end</p>"), std::string::npos);
  }
}

// Numbered paragraphs show their labels wherever they stand: in table cells and in block-level content
// controls; the list counts on through them, and a text box's paragraphs do not take their places.
TEST_F(DocxWindowedDocumentTest, ListLabelsInCellsAndContentControls) {
  const std::string numbered = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  const std::string text_box = "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox>"
                               "<w:txbxContent>" + Paragraph(TextRun("boxed")) + "</w:txbxContent></v:textbox>"
                               "</v:shape></w:pict></w:r>";
  DocxPackageBuilder b;
  b.Styles(Styles()).Numbering(Numbering());
  b.ListParagraph("one", 1, 0);
  b.RawBlock("<w:tbl><w:tr><w:tc>" + Paragraph(TextRun("Name") + text_box) + "</w:tc><w:tc>" +
             Paragraph(TextRun("cell item"), numbered) + Paragraph(TextRun("plain")) +
             Paragraph(TextRun("second"), numbered) + "</w:tc></w:tr></w:tbl>");
  b.RawBlock("<w:sdt><w:sdtPr/><w:sdtContent>" + Paragraph(TextRun("controlled"), numbered) +
             "</w:sdtContent></w:sdt>");
  b.ListParagraph("after", 1, 0);
  const std::string path = WritePackage(dir_ / "cells.docx", b);
  const struct {
    const char* name;
    WordIndexPolicy policy;
  } modes[] = {{"in memory", Policy("m", std::nullopt, false)},
               {"indexed", Policy("i", WordIndexMode::Sidecar, false)},
               {"on demand", Policy("d", WordIndexMode::Sidecar, true)}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    for (int open = 0; open < 2; ++open) {  // the second open of an indexed document loads its index file
      auto d = Open(path, mode.policy);
      const auto blocks = d->RenderBlocks(0, 10);
      ASSERT_EQ(blocks.size(), 4u);
      // Finds the text, then the nearest such label before it, and requires that no paragraph ends
      // between the two. For "plain" the nearest "2." belongs to the cell item, whose paragraph
      // has closed by then, so the answer is false as expected. A text or label that is not found
      // also gives false.
      const auto label_before = [](const std::string& html, const std::string& label, const std::string& text) {
        const std::size_t at = html.find(text);
        const std::size_t mark = html.rfind(">" + label + "</span>", at);
        return at != std::string::npos && mark != std::string::npos &&
               html.find("</p>", mark) > at;  // the label opens the text's own paragraph
      };
      EXPECT_TRUE(label_before(blocks[0].Html, "1.", "one")) << blocks[0].Html;
      EXPECT_TRUE(label_before(blocks[1].Html, "2.", "cell item")) << blocks[1].Html;
      EXPECT_TRUE(label_before(blocks[1].Html, "3.", "second")) << blocks[1].Html;
      EXPECT_FALSE(label_before(blocks[1].Html, "2.", "plain")) << blocks[1].Html;
      EXPECT_TRUE(label_before(blocks[2].Html, "4.", "controlled")) << blocks[2].Html;
      EXPECT_TRUE(label_before(blocks[3].Html, "5.", "after")) << blocks[3].Html;
    }
  }
}

// A main part whose namespaces are bound to other prefixes (every one renamed, as XML libraries that edit a
// document write it) or whose main namespace is the default one reads like the conventional original.
TEST_F(DocxWindowedDocumentTest, OtherPrefixesReadLikeTheConventionalOnes) {
  // Builds the same content for every spelling of the prefixes, so that any difference in the
  // results comes from the namespace handling alone.
  const auto build = [](DocxPackageOptions options) {
    DocxPackageBuilder b(std::move(options));
    b.Styles(Styles()).Numbering(Numbering());
    b.Heading("Chapter", 1).Paragraph("first words").ListParagraph("item", 1, 0);
    b.FootnoteParagraph("noted", "the note").Bookmark("mark", "marked");
    b.Field(" REF mark ", "stale").Table({{"cell a", "cell b"}});
    b.Picture("image1.png", "PNG").SectionBreak(9000).Paragraph("last words");
    return b;
  };
  const std::vector<std::pair<std::string, std::string>> renames = {
      {"wp", "ns1"}, {"a", "ns2"}, {"pic", "ns3"}, {"r", "ns4"}};
  const struct {
    const char* name;
    DocxPackageOptions options;
  } forms[] = {{"ns0", {.MainPrefix = "ns0", .PrefixRenames = renames}},
               {"default namespace", {.MainPrefix = "ns0", .MainAsDefaultNamespace = true, .PrefixRenames = renames}}};
  const std::string original = WritePackage(dir_ / "w.docx", build({}));
  for (const bool on_demand : {false, true}) {
    const WordIndexPolicy policy = Policy(on_demand ? "d" : "i", WordIndexMode::Sidecar, on_demand);
    auto expected_document = Open(original, policy);
    const Everything expected = ReadAll(*expected_document);
    std::string all;
    for (const WordDocumentBlockHtml& block : expected.Blocks) all += block.Html;
    ASSERT_EQ(expected.Notes.size(), 1u);
    EXPECT_NE(expected.Notes[0].Html.find("the note"), std::string::npos);
    // Guards the reference itself. If the conventional document lost its list label, bookmark or
    // picture, the renamed ones could lose them too and still compare equal.
    for (const std::string_view shown : {"Chapter", "1.", "marked", "cell b", "last words",
                                         "data-word-picture=\"m:rIdImage1\""}) {
      EXPECT_NE(all.find(shown), std::string::npos) << shown;
    }
    for (const auto& form : forms) {
      SCOPED_TRACE(form.name);
      const std::string path = WritePackage(dir_ / (std::string(form.name) + ".docx"), build(form.options));
      auto d = Open(path, policy);
      const Everything got = ReadAll(*d);
      ASSERT_EQ(got.Blocks.size(), expected.Blocks.size());
      // Blocks are compared one at a time, by HTML and kind, so that a failure names the block.
      // The size check before the loop keeps the index within both lists.
      for (std::size_t i = 0; i < got.Blocks.size(); ++i) {
        EXPECT_EQ(got.Blocks[i].Html, expected.Blocks[i].Html) << i;
        EXPECT_EQ(got.Blocks[i].Kind, expected.Blocks[i].Kind) << i;
      }
      EXPECT_EQ(got.Notes, expected.Notes);
      EXPECT_EQ(got.Headings, expected.Headings);
      EXPECT_EQ(got.Sections, expected.Sections);
      EXPECT_EQ(got.References, expected.References);
      EXPECT_EQ(d->FindBookmark("mark"), expected_document->FindBookmark("mark"));
      for (const std::string_view word : {"first words", "cell b", "the note", "last words"}) {
        EXPECT_EQ(d->Search(word, {true, true}, 0, 100).HitBlocks,
                  expected_document->Search(word, {true, true}, 0, 100).HitBlocks)
            << word;
      }
    }
  }
}

// A paragraph that rebinds w: to another namespace past its bound of declarations is not the document's: it is
// neither shown nor found, as it is not when the declaration comes first.
TEST_F(DocxWindowedDocumentTest, AParagraphRebindingItsPrefixPastTheBoundIsNotOurs) {
  for (const int before : {0, 256}) {
    SCOPED_TRACE(before);
    std::string filler;
    // Adds declarations ahead of the one that matters: none in the first round, p0 to p255 in the
    // second. A namespace declaration applies to the very element that carries it, so the
    // paragraph's own w: already means the foreign namespace, however late in the tag it stands.
    for (int i = 0; i < before; ++i) filler += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
    DocxPackageBuilder b;
    b.Paragraph("ours");
    b.RawBlock("<w:p" + filler + " xmlns:w=\"urn:foreign\"><w:r><w:t>foreign</w:t></w:r></w:p>");
    b.Paragraph("ours again");
    const std::string path = WritePackage(dir_ / ("rebound" + std::to_string(before) + ".docx"), b);
    auto d = Open(path, Policy("n", WordIndexMode::Sidecar, false));
    std::string all;
    for (const WordDocumentBlockHtml& block : d->RenderBlocks(0, 10)) all += block.Html;
    EXPECT_NE(all.find("ours again"), std::string::npos) << all;
    EXPECT_EQ(all.find("foreign"), std::string::npos) << all;
    // Rendering and search must agree: text that is not shown must not be found either. The two
    // paragraphs around the foreign one are both still found, so it does not cut off what follows.
    EXPECT_TRUE(d->Search("foreign", {}, 0, 10).HitBlocks.empty());
    EXPECT_EQ(d->Search("ours", {}, 0, 10).HitBlocks.size(), 2u);
  }
}

// An element too large for one block is continued in further blocks, and each part has to repeat
// what makes it readable: the heading tag for the paragraph, the table tag for the rows.
// Numbering, the heading list and search must work across the cuts as if there were none.
TEST_F(DocxWindowedDocumentTest, LongParagraphsAndTablesGoOnInBlocksWithTheirHeads) {
  // A heading paragraph of 3,000 runs and a table of 3,000 rows of numbered paragraphs, each over a megabyte of
  // XML, then a paragraph.
  std::string runs, rows;
  const std::string numbered = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  for (int i = 0; i < 3000; ++i) runs += TextRun("run" + std::to_string(i) + " " + Words(i));
  for (int i = 0; i < 3000; ++i)
    rows += "<w:tr><w:tc>" + Paragraph(TextRun("row" + std::to_string(i) + " " + Words(i)), numbered) + "</w:tc></w:tr>";
  DocxPackageBuilder b;
  b.Styles(Styles()).Numbering(Numbering());
  b.RawBlock(Paragraph(runs, "<w:pStyle w:val=\"Heading2\"/>"));
  b.RawBlock("<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"9000\"/>"
             "</w:tblGrid>" + rows + "</w:tbl>");
  b.Paragraph("after");
  const std::string path = WritePackage(dir_ / "long.docx", b);
  std::optional<Everything> first;
  for (const auto& [name, mode, on_demand] :
       {std::tuple{"m", std::optional<WordIndexMode>(), false}, std::tuple{"f", std::optional(WordIndexMode::Sidecar), false},
        std::tuple{"d", std::optional(WordIndexMode::Sidecar), true}}) {
    SCOPED_TRACE(name);
    auto d = Open(path, Policy(name, mode, on_demand));
    // BlockCount gives the known blocks only, so the on-demand document has to be scanned to its
    // end before the count is taken. In the other two modes the index is already complete.
    d->ScanAhead(1000);
    const std::int32_t count = d->BlockCount();
    ASSERT_GT(count, 4);
    const auto blocks = d->RenderBlocks(0, count);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(count));
    std::string runs_seen, rows_seen;
    for (const auto& block : blocks) {
      EXPECT_LE(block.Html.size(), std::size_t{2} << 20);
      if (block.Kind == WordDocumentBlockKind::Table) {
        // Every part of the table is a table with the table's grid and width.
        EXPECT_EQ(block.Html.rfind("<table", 0), 0u) << block.Html.substr(0, 200);
        rows_seen += block.Html;
      } else if (block.BlockIndex + 1 < count) {
        // Every part of the heading is a heading of its level.
        EXPECT_EQ(block.Html.rfind("<h2", 0), 0u) << block.Html.substr(0, 200);
        runs_seen += block.Html;
      }
    }
    EXPECT_NE(blocks.back().Html.find(">after<"), std::string::npos);
    for (const int i : {0, 1499, 2999}) {
      EXPECT_NE(runs_seen.find("run" + std::to_string(i) + " "), std::string::npos) << i;
      // Each row's paragraph keeps its number, in the later parts of the table too.
      const std::size_t text = rows_seen.find(">row" + std::to_string(i) + " ");
      // The list starts at 1, so row 1499 carries the label "1500.". The search goes back from the
      // text to the nearest such label, and the next row must begin after the text, which puts
      // both in the same row. For row 2999 no row follows, and the not-found position is larger
      // than any offset.
      const std::size_t mark = rows_seen.rfind(">" + std::to_string(i + 1) + ".</span>", text);
      EXPECT_TRUE(text != std::string::npos && mark != std::string::npos && rows_seen.find("<tr", mark) > text) << i;
    }
    // The heading is listed once, at its first block; a search finds words in the blocks that hold them.
    ASSERT_EQ(d->Headings().size(), 1u);
    EXPECT_EQ(d->Headings()[0].BlockIndex, 0);
    const auto hits = d->Search("row2999", {}, 0, count);
    ASSERT_EQ(hits.HitBlocks.size(), 1u);
    EXPECT_NE(blocks[static_cast<std::size_t>(hits.HitBlocks[0])].Html.find(">row2999 "), std::string::npos);
    const auto run_hits = d->Search("run2999", {}, 0, count);
    ASSERT_EQ(run_hits.HitBlocks.size(), 1u);
    EXPECT_NE(blocks[static_cast<std::size_t>(run_hits.HitBlocks[0])].Html.find("run2999 "), std::string::npos);
    // Every mode cuts the same blocks.
    Everything e = ReadAll(*d);
    // The first mode's reading is kept and the later ones are compared with it. The sizes are
    // checked separately because they say more about a failure than the bare result of the full
    // comparison.
    if (!first) {
      first = std::move(e);
    } else {
      EXPECT_EQ(e.Blocks.size(), first->Blocks.size());
      EXPECT_TRUE(e == *first);
    }
  }
}

// The text of rendered HTML: tags dropped, the references the renderer writes decoded.
std::string TextOfHtml(std::string_view html) {
  std::string text;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      i = html.find('>', i) + 1;
    } else if (html[i] == '&') {
      const std::size_t semi = html.find(';', i);
      const std::string_view name = html.substr(i + 1, semi - i - 1);
      if (name == "amp") text += '&';
      else if (name == "lt") text += '<';
      else if (name == "gt") text += '>';
      else text += "?";
      i = semi + 1;
    } else {
      text += html[i++];
    }
  }
  return text;
}

TEST_F(DocxWindowedDocumentTest, ARunOfLongTextGoesOnInBlocksWithItsFormatting) {
  // One bold run of about 2.3 MB of text, with references, Hebrew and, in its second half, no space at all; the
  // paragraphs around it stay whole and readable.
  std::string text, xml;
  for (int i = 0; i < 150'000; ++i) {
    // Two strings grow together: text is what a reader should see, xml is how it is written in the
    // part. They differ just where characters are written as references, as in "a&b<" against its
    // escaped form.
    const std::string word = i % 3 == 0 ? "a&b<" : i % 3 == 1 ? "\u05e9\u05dc\u05d5\u05dd" : "w" + std::to_string(i);
    text += word + " ";
    xml += (i % 3 == 0 ? "a&amp;b&lt;" : word) + " ";
  }
  // A stretch of 1,200,000 letters without a space forces cuts inside a word. The Hebrew letter
  // after it is a numeric reference in the XML and a plain character in the expected text.
  text += std::string(1'200'000, 'x') + "\u05d0end";
  xml += std::string(1'200'000, 'x') + "&#x5D0;end";
  DocxPackageBuilder b;
  b.Paragraph("head");
  b.RawBlock("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + xml +
             "</w:t></w:r></w:p>");
  for (int i = 0; i < 3; ++i) b.Paragraph("after " + std::to_string(i));
  const std::string path = WritePackage(dir_ / "run.docx", b);
  std::optional<std::vector<WordDocumentBlockHtml>> first;
  for (const auto& [name, mode, on_demand] :
       {std::tuple{"m", std::optional<WordIndexMode>(), false}, std::tuple{"f", std::optional(WordIndexMode::Sidecar), false},
        std::tuple{"f", std::optional(WordIndexMode::Sidecar), false}, std::tuple{"d", std::optional(WordIndexMode::Sidecar), true}}) {
    SCOPED_TRACE(name);
    auto d = Open(path, Policy(name, mode, on_demand));
    d->ScanAhead(1000);
    const std::int32_t count = d->BlockCount();
    // At least seven blocks: the head, three closing paragraphs, and therefore three or more parts
    // of the long run. The parts are blocks 1 to count - 4.
    ASSERT_GE(count, 7);
    std::string shown;
    std::vector<WordDocumentBlockHtml> blocks;
    // Each block is rendered by a call of its own, so every part has to find its formatting and
    // its starting place in the text without help from the block before it.
    for (std::int32_t block = 0; block < count; ++block) blocks.push_back(d->RenderBlocks(block, 1).at(0));
    EXPECT_EQ(blocks[0].Html, "<p dir=\"ltr\">head</p>");
    for (std::int32_t block = 1; block < count - 3; ++block) {
      // Each part is a centred paragraph of bold text, far below the size of the whole.
      const std::string& html = blocks[static_cast<std::size_t>(block)].Html;
      EXPECT_LT(html.size(), std::size_t{2} << 20);
      EXPECT_EQ(html.rfind("<p dir=\"ltr\" style=\"text-align:center;", 0), 0u) << html.substr(0, 200);
      EXPECT_NE(html.find("<span style=\"font-weight:bold;\">"), std::string::npos) << html.substr(0, 200);
      shown += TextOfHtml(html);
    }
    // The parts put together must give the source text exactly. This one comparison catches a cut
    // through a multi-byte character or a reference, as well as text lost or repeated at a cut. It
    // is a plain truth check, so a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(shown == text) << shown.size() << " of " << text.size();
    EXPECT_EQ(blocks[static_cast<std::size_t>(count - 1)].Html, "<p dir=\"ltr\">after 2</p>");
    // Every block is found where it shows its words.
    EXPECT_EQ(d->Search("w149999", {}, 0, count).HitBlocks.size(), 1u);
    EXPECT_EQ(d->Search("after 0", {}, 0, count).HitBlocks, std::vector<std::int32_t>{count - 3});
    // Every mode, and the index file read back, cuts the same blocks.
    if (!first) {
      first = std::move(blocks);
    } else {
      EXPECT_TRUE(blocks == *first);
    }
  }
}

TEST_F(DocxWindowedDocumentTest, ABlockThatCannotBeReadFailsOnlyItself) {
  // Its neighbours read it as the paragraph before or after them: it is no paragraph to them, and says so itself.
  DocxPackageBuilder b;
  // The reference in the middle paragraph is not declared anywhere, which is an XML error, so that
  // paragraph cannot be parsed.
  b.Paragraph("head").RawBlock("<w:p><w:r><w:t>bad &undefined;</w:t></w:r></w:p>").Paragraph("after");
  const std::string path = WritePackage(dir_ / "bad.docx", b);
  for (const bool indexed : {false, true}) {
    auto d = Open(path, Policy(indexed ? "f" : "m", indexed ? std::optional(WordIndexMode::Sidecar) : std::nullopt, false));
    // The same three blocks are read in one window and in three single ones. The placeholder must
    // stand in the same place either way, and the neighbours must come out whole.
    for (const auto& window : {d->RenderBlocks(0, 3), std::vector{d->RenderBlocks(0, 1)[0], d->RenderBlocks(1, 1)[0],
                                                                   d->RenderBlocks(2, 1)[0]}}) {
      ASSERT_EQ(window.size(), 3u);
      EXPECT_EQ(window[0].Html, "<p dir=\"ltr\">head</p>");
      EXPECT_EQ(window[1].Html, WordDocumentBlockRenderGuard::kPlaceholderHtml);
      EXPECT_EQ(window[2].Html, "<p dir=\"ltr\">after</p>");
    }
  }
}

TEST_F(DocxWindowedDocumentTest, AListLabelKeepsToItsBoundWhateverItsLevelText) {
  // Nine levels whose text repeats "%1".."%9" 10,000 times, counted from near the top of int32.
  std::string placeholders;
  // Eighteen characters repeated 10,000 times hold 90,000 placeholders. With ten-digit numbers in
  // their place, an unbounded label would run to about 900,000 characters for each item, where the
  // test allows less than 4,096 for the whole block.
  for (int i = 0; i < 10'000; ++i) placeholders += "%1%2%3%4%5%6%7%8%9";
  std::string numbering = "<w:numbering xmlns:w=\"" + std::string(kMain) + "\"><w:abstractNum w:abstractNumId=\"0\">";
  for (int level = 0; level < 9; ++level) {
    numbering += "<w:lvl w:ilvl=\"" + std::to_string(level) + "\"><w:start w:val=\"2147483000\"/><w:numFmt "
                 "w:val=\"decimal\"/><w:lvlText w:val=\"" + placeholders + "\"/></w:lvl>";
  }
  numbering += "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  DocxPackageBuilder b;
  b.Numbering(numbering);
  // The items go through levels 0 to 8 in turn, so labels are made at every depth. The start,
  // 2147483000, leaves 647 steps below the int32 maximum, far more than 50 items can use.
  for (int i = 0; i < 50; ++i) b.ListParagraph("item", 1, i % 9);
  auto d = Open(WritePackage(dir_ / "labels.docx", b), Policy("c", std::nullopt, false));
  const auto blocks = d->RenderBlocks(0, 50);
  ASSERT_EQ(blocks.size(), 50u);
  for (const auto& block : blocks) {
    EXPECT_LT(block.Html.size(), 4096u) << block.Html.substr(0, 200);
    // The label must still begin with its real number. Cutting it down to nothing would also meet
    // the size limit.
    EXPECT_NE(block.Html.find(">2147483"), std::string::npos) << block.Html.substr(0, 200);
  }
}

TEST_F(DocxWindowedDocumentTest, ABlockAfterMoreWhiteSpaceThanOneReadTakesRendersItsText) {
  // 600 MiB of spaces between two paragraphs (about 600 KB deflated): no read of blocks may span them.
  const std::string path = (dir_ / "gap.docx").string();
  {
    // The package is written by hand, with the gap given as a repeat count. The scope ends before
    // the first open, so the writer is gone by then.
    testing::ZipWriter zip(path);
    const DocxPackageBuilder b;
    zip.Add({.Name = "[Content_Types].xml"}, DocxPackageBuilder::ContentTypes({"word/document.xml"}));
    zip.Add({.Name = "_rels/.rels"}, b.RelationshipsPart({{"rId1", "officeDocument", "word/document.xml"}}));
    testing::AddRepeatedEntry(zip, "word/document.xml",
                              {{"<w:document xmlns:w=\"" + std::string(kMain) + "\"><w:body>"},
                               {Paragraph(TextRun("first"))},
                               {" ", std::uint64_t{600} << 20},
                               {Paragraph(TextRun("last")) + "</w:body></w:document>"}});
    zip.Finish();
  }
  for (const bool on_demand : {false, true}) {
    for (int open = 0; open < 2; ++open) {  // the second full open reads the index file the first one wrote
      SCOPED_TRACE(std::string(on_demand ? "on demand" : "index file") + (open ? ", reopened" : ""));
      auto d = Open(path, Policy(on_demand ? "d" : "f", WordIndexMode::Sidecar, on_demand));
      d->ScanAhead(10);
      ASSERT_EQ(d->BlockCount(), 2);
      std::string html;
      for (std::int32_t b = 0; b < 2; ++b) {
        // The first round asks for both blocks, a window that spans the gap, and the second asks
        // for block 1 alone, which lies behind it.
        const auto window = d->RenderBlocks(b, 2 - b);
        ASSERT_FALSE(window.empty());
        html += window[0].Html;
      }
      EXPECT_EQ(html, "<p dir=\"ltr\">first</p><p dir=\"ltr\">last</p>");
      const auto hits = d->Search("last", {}, 0, 2);
      EXPECT_EQ(hits.HitBlocks, std::vector<std::int32_t>{1});
    }
  }
}

// A text part its XML declaration (or its byte-order mark) gives another encoding than UTF-8 is read in it:
// ISO-8859-8 and windows-1255 Hebrew, UTF-16 of either order with or without a mark, a footnotes part in its own.
// Such a document is read in memory whatever the policy says; above the bound it is refused, saying why.
TEST_F(DocxWindowedDocumentTest, TextPartsInOtherEncodingsAreDecoded) {
  const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";  // ש ל ו ם
  const std::string shalom_8 = "\xF9\xEC\xE5\xED";          // the same in ISO-8859-8 and windows-1255
  // Puts the given declaration before an otherwise fixed body of two paragraphs, the second of
  // which refers to footnote 1. The word is passed as bytes already in the target encoding;
  // everything else is ASCII, which reads the same in the two single-byte encodings used here.
  const auto document = [&](const std::string& declaration, const std::string& word) {
    return declaration + "<w:document xmlns:w=\"" + std::string(kMain) + "\" xmlns:r=\"" +
           "http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
           Paragraph(TextRun(word + " a")) +
           Paragraph("<w:r><w:t>b</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>") +
           "</w:body></w:document>";
  };
  // Writes each UTF-16 unit as two bytes in the order asked for, after the matching byte-order
  // mark if one is wanted. The two-character strings are made from a list of characters, so the
  // zero bytes of ASCII letters are kept.
  const auto utf16 = [](const std::string& utf8, bool little_endian, bool mark) {
    std::string bytes = mark ? (little_endian ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (const char16_t unit : base::Utf8ToUtf16(utf8)) {
      const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
      bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  const std::string footnotes_utf8 =
      "<w:footnotes xmlns:w=\"" + std::string(kMain) + "\"><w:footnote w:id=\"1\">" +
      Paragraph(TextRun("note " + shalom)) + "</w:footnote></w:footnotes>";
  const std::string utf8_document = document("", shalom);
  const struct {
    const char* name;
    std::string document, footnotes;
  } cases[] = {
      {"ISO-8859-8", document("<?xml version=\"1.0\" encoding=\"ISO-8859-8\" standalone=\"yes\"?>", shalom_8),
       footnotes_utf8},
      {"windows-1255, and its footnotes too",
       document("<?xml version='1.0' encoding='windows-1255'?>", shalom_8),
       "<?xml version=\"1.0\" encoding=\"windows-1255\"?><w:footnotes xmlns:w=\"" + std::string(kMain) +
           "\"><w:footnote w:id=\"1\">" + Paragraph(TextRun("note " + shalom_8)) + "</w:footnote></w:footnotes>"},
      {"UTF-16LE with a mark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8_document, true, true),
       footnotes_utf8},
      {"UTF-16BE without one", utf16(utf8_document, false, false), footnotes_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / (std::string("encoded") + std::to_string(&c - cases) + ".docx")).string();
    {
      testing::ZipWriter zip(path);
      const DocxPackageBuilder b;
      zip.Add({.Name = "_rels/.rels"}, b.RelationshipsPart({{"rId1", "officeDocument", "word/document.xml"}}));
      zip.Add({.Name = "word/_rels/document.xml.rels"}, b.RelationshipsPart({{"rId1", "footnotes", "footnotes.xml"}}));
      zip.Add({.Name = "word/document.xml"}, c.document);
      zip.Add({.Name = "word/footnotes.xml"}, c.footnotes);
      zip.Finish();
    }
    for (const bool forced : {false, true}) {
      // The second round forces a sidecar index and on-demand building together. The mode must
      // still come out as in memory, because the offsets and windows of the other modes are for
      // parts read as they stand.
      auto d = Open(path, Policy(forced ? "forced" : "memory", forced ? std::optional(WordIndexMode::Sidecar)
                                                                       : std::nullopt, forced));
      EXPECT_EQ(d->Decision().Mode, WordIndexMode::InMemory);
      const auto blocks = d->RenderBlocks(0, 2);
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_EQ(blocks[0].Html, "<p dir=\"ltr\">" + shalom + " a</p>");
      const auto notes = d->RenderNotes(0, 1);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].Html.find("note " + shalom), std::string::npos) << notes[0].Html;
      // Block 1 by its footnote.
      EXPECT_EQ(d->Search(shalom, {}, 0, 2).HitBlocks, (std::vector<std::int32_t>{0, 1}));
    }
  }

  // Above the bound of decoded text parts: refused, naming the part and its encoding.
  const std::string path = (dir_ / "encoded-large.docx").string();
  {
    testing::ZipWriter zip(path);
    testing::ZipEntryOptions declared{.Name = "word/document.xml"};
    declared.Method = 0;
    // The entry claims one byte more than the bound while holding little data, so the refusal has
    // to come from the declared size and the test need not write 16 MiB.
    declared.DeclaredUncompressedSize = DocxWindowedDocument::kMaxDecodedTextBytes + 1;
    zip.Add(declared, utf16(utf8_document + std::string(2000, ' '), true, true));
    zip.Finish();
  }
  // The message is part of what is checked, so the exception is caught here by type. An open that
  // succeeds is reported as a failure of its own.
  try {
    Open(path, Policy("large", std::nullopt, false));
    ADD_FAILURE() << "opened";
  } catch (const base::NotSupportedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Word document: word/document.xml is encoded as UTF-16LE, and such text parts are read up to 16 MiB.");
  }
}

TEST_F(DocxWindowedDocumentTest, NoteLabelsWindowsAndRepeatedReferences) {
  DocxPackageBuilder b;
  for (int i = 0; i < 5; ++i) b.EndnoteParagraph("e" + std::to_string(i), "endnote " + std::to_string(i));
  b.FootnoteParagraph("f", "footnote one");
  // A custom mark (number 0) and a second reference to footnote 1.
  b.RawBlock(Paragraph("<w:r><w:footnoteReference w:customMarkFollows=\"1\" w:id=\"1\"/><w:t>#</w:t></w:r>"));
  const std::string path = WritePackage(dir_ / "a.docx", b);
  auto d = Open(path, Policy("c", std::nullopt, false));
  // References are counted, not distinct notes: footnote 1 is referred to twice and so counts as
  // two, next to five endnotes.
  EXPECT_EQ(d->NoteCounts(), (std::pair<std::int32_t, std::int32_t>{2, 5}));
  const auto all = d->RenderNotes(0, 100);
  ASSERT_EQ(all.size(), 7u);
  // Without settings for note numbering, endnotes are labelled in lower Roman numerals, so the
  // fifth is "v", and footnotes in digits.
  EXPECT_EQ(all[4].Label, "v");
  EXPECT_EQ(all[4].Kind, WordDocumentNoteKind::Endnote);
  EXPECT_NE(all[4].Html.find("endnote 4"), std::string::npos);
  EXPECT_EQ(all[5].Label, "1");
  EXPECT_EQ(all[6].Label, "*");
  EXPECT_EQ(all[6].Number, 0);
  // The note's number is the later reference's: the custom one.
  EXPECT_EQ(d->ResolveNoteLabel(WordDocumentNoteKind::Footnote, 1), (std::pair<std::string, std::int32_t>{"*", 0}));
  // A negative start is moved to zero and the count is kept, so this gives the first two notes. A
  // block window would instead lose the positions before zero.
  EXPECT_EQ(d->RenderNotes(-3, 2), std::vector(all.begin(), all.begin() + 2));
  EXPECT_TRUE(d->RenderNotes(7, 5).empty());
  EXPECT_TRUE(d->RenderNotes(0, -1).empty());
  const auto blocks = d->RenderBlocks(0, 10);
  ASSERT_EQ(blocks.size(), 7u);
  ASSERT_EQ(blocks[5].Notes.size(), 1u);
  // The block carries the same note that the note window gives, so a page can show it without a
  // second call.
  EXPECT_EQ(blocks[5].Notes[0], all[5]);
}

// Note marks by the settings' note numbering (footnotes from 3 in lower letters starting over in each section,
// endnotes from 4 in upper Roman) as each section's own properties change it: the second section restarts at 1
// in upper letters, the last one counts on from it in digits.
TEST_F(DocxWindowedDocumentTest, NoteNumberingFromSettingsAndSections) {
  DocxPackageBuilder b;
  b.Settings(DocxPackageBuilder::SettingsWith(
      "<w:footnotePr><w:numFmt w:val=\"lowerLetter\"/><w:numStart w:val=\"3\"/><w:numRestart "
      "w:val=\"eachSect\"/></w:footnotePr><w:endnotePr><w:numFmt w:val=\"upperRoman\"/><w:numStart "
      "w:val=\"4\"/></w:endnotePr>"));
  b.FootnoteParagraph("one", "first").FootnoteParagraph("two", "second").EndnoteParagraph("end", "an endnote");
  // A section's properties stand at its end. The break here closes the first section, and "three"
  // takes its numbering from the properties in the paragraph after it, which means that a label is
  // not settled until the end of its section has been read.
  b.SectionBreak(9000).FootnoteParagraph("three", "third");
  b.RawBlock("<w:p><w:pPr><w:sectPr><w:footnotePr><w:numFmt w:val=\"upperLetter\"/><w:numStart w:val=\"1\"/>"
             "</w:footnotePr></w:sectPr></w:pPr></w:p>");
  b.FootnoteParagraph("four", "fourth");
  b.RawBlock("<w:sectPr><w:footnotePr><w:numRestart w:val=\"continuous\"/><w:numFmt w:val=\"decimal\"/>"
             "</w:footnotePr></w:sectPr>");
  for (const auto& [name, mode] : {std::pair{"memory", std::optional<WordIndexMode>()},
                                   std::pair{"indexed", std::optional<WordIndexMode>(WordIndexMode::Sidecar)}}) {
    SCOPED_TRACE(name);
    auto d = Open(WritePackage(dir_ / "numbered.docx", b), Policy(name, mode, false));
    std::vector<std::string> labels;
    for (const auto& note : d->RenderNotes(0, 10)) labels.push_back(note.Label);
    // In document order: 3 and 4 in lower letters are c and d, endnote 4 is IV, the second section
    // restarts at 1 as A, and the last section goes on from there with 2 in digits.
    EXPECT_EQ(labels, (std::vector<std::string>{"c", "d", "IV", "A", "2"}));
    // The number beside the label is 2, although the letter d stands for 4 in a count that starts
    // at 3. Label and number are therefore separate values, and one cannot be worked out from the
    // other.
    EXPECT_EQ(d->ResolveNoteLabel(WordDocumentNoteKind::Footnote, 2), (std::pair<std::string, std::int32_t>{"d", 2}));
  }
}

TEST_F(DocxWindowedDocumentTest, HeadingsSectionsDirectionAndWhatIsNotServedYet) {
  DocxPackageBuilder plain;
  plain.Paragraph("no sections");
  auto d = Open(WritePackage(dir_ / "plain.docx", plain), Policy("c", std::nullopt, false));
  // A body without section properties gives the same default page setup as an empty list of
  // section ends.
  EXPECT_EQ(d->Sections(), WordDocumentPageSetup::FromSectionEnds({}, {}, {}));
  EXPECT_TRUE(d->Headings().empty());
  EXPECT_FALSE(d->IsRightToLeft());
  EXPECT_THROW(d->EstimatedTextLength(-1), base::ArgumentOutOfRangeError);
  EXPECT_EQ(d->ReadPicture("m:rId1"), std::nullopt);

  DocxPackageBuilder hebrew;
  std::string styles = DocxPackageBuilder::DefaultStyles();
  // The 24 is the length of the element being replaced. The default styles must contain it exactly
  // in this form; otherwise the search fails and the replacement throws.
  styles.replace(styles.find("<w:name w:val=\"Normal\"/>"), 24, "<w:name w:val=\"Normal\"/><w:pPr><w:bidi/></w:pPr>");
  hebrew.Styles(styles).Paragraph("\u05E9\u05DC\u05D5\u05DD").SectionBreak(9000).Paragraph("\u05D1");
  auto rtl = Open(WritePackage(dir_ / "he.docx", hebrew), Policy("c", std::nullopt, false));
  EXPECT_TRUE(rtl->IsRightToLeft());
  // The default font follows the direction when the styles name none.
  EXPECT_NE(rtl->Stylesheet().find("David"), std::string::npos);
  EXPECT_EQ(d->Stylesheet().find("David"), std::string::npos);
  EXPECT_EQ(rtl->RenderBlocks(0, 1)[0].Html.find("<p dir=\"rtl\""), 0u);
  ASSERT_EQ(rtl->Sections().size(), 1u);
  EXPECT_EQ(rtl->Sections()[0].TextWidthTwips, 9000);
}

// The summary reads as most of the first paragraphs with text do, whatever the default style says; a body
// without one reads as the default paragraph style.
TEST_F(DocxWindowedDocumentTest, DirectionFollowsTheFirstParagraphsWithText) {
  const std::string bidi = "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:t>\u05D0</w:t></w:r></w:p>";
  const std::string empty_bidi = "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:t> </w:t></w:r></w:p>";
  const std::string english = "<w:p><w:r><w:t>a</w:t></w:r></w:p>";
  std::string rtl_styles = DocxPackageBuilder::DefaultStyles();
  rtl_styles.replace(rtl_styles.find("<w:name w:val=\"Normal\"/>"), 24,
                     "<w:name w:val=\"Normal\"/><w:pPr><w:bidi/></w:pPr>");
  // Each case pairs a body with a default direction and an expected answer. A tie counts as
  // right-to-left, paragraphs of white space alone have no vote, and the default style decides
  // only when nobody votes.
  const struct {
    const char* name;
    std::string body;
    bool rtl_default;
    bool expected;
  } cases[] = {
      {"right-to-left paragraphs, left-to-right default", bidi + bidi, false, true},
      {"an English paragraph first", english + bidi + bidi, false, true},
      {"most in English", english + english + bidi, false, false},
      {"as many of each", english + bidi, false, true},
      {"empty paragraphs do not count", empty_bidi + empty_bidi + english, false, false},
      {"English paragraphs, right-to-left default", "<w:p><w:pPr><w:bidi w:val=\"0\"/></w:pPr><w:r><w:t>a</w:t>"
                                                    "</w:r></w:p>", true, false},
      {"no text, right-to-left default", empty_bidi, true, true},
      {"no text, left-to-right default", empty_bidi, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    DocxPackageBuilder b;
    b.Styles(c.rtl_default ? rtl_styles : DocxPackageBuilder::DefaultStyles()).RawBlock(c.body);
    auto d = Open(WritePackage(dir_ / ("dir" + std::to_string(n++) + ".docx"), b), Policy("c", std::nullopt, false));
    EXPECT_EQ(d->IsRightToLeft(), c.expected) << c.name;
  }
}

TEST_F(DocxWindowedDocumentTest, FailedOpensLeaveNoHandle) {
  testing::DocxPackageOptions renamed;
  // No package relationships and no part where the default main part would be.
  renamed.DocumentPartName = "word/other.xml";
  renamed.PackageRelationshipsName = "";
  const std::string missing = WritePackage(dir_ / "none.docx", DocxPackageBuilder(renamed).Paragraph("x"));
  const std::string garbage = (dir_ / "garbage.docx").string();
  // Begins with the ZIP signature, so looking at the first bytes alone would not turn it away.
  std::ofstream(garbage) << "PK\x03\x04 not a zip at all";
  const std::string cut = (dir_ / "cut.docx").string();
  {
    const auto bytes = Mixed(100).Build();
    // Just the first 4,000 bytes are written. A ZIP archive keeps its directory at the end, so the
    // entries are there in part but the list of them is gone.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 4000);
  }
  for (const std::string& path : {missing, garbage, cut}) {
    for (const bool on_demand : {false, true}) {
      EXPECT_ANY_THROW(Open(path, Policy("c", WordIndexMode::Sidecar, on_demand))) << path;
      EXPECT_EQ(HandlesOn(path), 0) << path;
    }
  }
  EXPECT_THROW(Open((dir_ / "absent.docx").string(), Policy("c", std::nullopt, false)), base::FileNotFoundError);
  std::stop_source stop;
  // The stop is requested before the open begins, so the result does not depend on timing.
  // Cancelling must also release the file.
  stop.request_stop();
  const WordIndexPolicy full = Policy("c", WordIndexMode::Sidecar, false);
  const std::string path = WritePackage(dir_ / "ok.docx", Mixed(100));
  EXPECT_THROW(DocxWindowedDocument::Open(path, &full, nullptr, stop.get_token()), base::OperationCancelled);
  EXPECT_EQ(HandlesOn(path), 0);
}

TEST_F(DocxWindowedDocumentTest, ProgressReportsTheTextPartsWhileOpening) {
  const std::string path = WritePackage(dir_ / "a.docx", Mixed(600));
  for (const bool on_demand : {false, true}) {
    std::vector<WordDocumentIndexProgress> reports;
    const WordIndexPolicy policy = Policy(on_demand ? "d" : "f", WordIndexMode::Sidecar, on_demand);
    // The callback appends to a local list by reference. The scan after the open would lengthen
    // that list if the document still called it.
    auto d = DocxWindowedDocument::Open(path, &policy,
                                        [&](const WordDocumentIndexProgress& p) { reports.push_back(p); }, {});
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.back().Total, 0);
    EXPECT_LE(reports.back().Processed, reports.back().Total);
    const std::size_t at_open = reports.size();
    d->ScanAhead(std::numeric_limits<std::int32_t>::max());
    // Reports belong to the open that asked for them.
    EXPECT_EQ(reports.size(), at_open);
  }
}

// Four threads use one on-demand document while its index grows: one reads windows, one lists
// headings, one asks for the state and the fixed properties, and one scans ahead. They share the
// document, a constant reference reading and an atomic flag, which is looked at after all have
// ended.
TEST_F(DocxWindowedDocumentTest, ConcurrencyOnAnOnDemandDocument) {
  const std::string path = WritePackage(dir_ / "a.docx", Mixed(1500));
  const WordIndexPolicy memory = Policy("m", std::nullopt, false);
  const Everything expected = ReadAll(*Open(path, memory));
  auto d = Open(path, Policy("d", WordIndexMode::Sidecar, true));
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (std::int32_t start = 0; start < static_cast<std::int32_t>(expected.Blocks.size()); start += 25) {
      const auto window = d->RenderBlocks(start, 25);
      for (const auto& block : window) {
        // A block is looked up by its own index and not by its place in the window, so a block
        // served under a wrong position is noticed.
        if (block != expected.Blocks[static_cast<std::size_t>(block.BlockIndex)]) failed = true;
      }
    }
  });
  threads.emplace_back([&] {
    std::size_t last = 0;
    for (int i = 0; i < 200; ++i) {
      const auto headings = d->Headings();
      // While the index grows, each list of headings must be a beginning of the final one and
      // never shorter than the list before it. The length is checked before the comparison, so
      // that the comparison stays within the expected list.
      if (headings.size() < last || headings.size() > expected.Headings.size() ||
          !std::equal(headings.begin(), headings.end(), expected.Headings.begin())) {
        failed = true;
      }
      last = headings.size();
    }
  });
  threads.emplace_back([&] {
    bool was_complete = false;
    for (int i = 0; i < 2000; ++i) {
      const bool complete = d->IsIndexComplete();
      // Completion goes one way: once the index has been reported complete, it must never be
      // reported incomplete again.
      if (was_complete && !complete) failed = true;
      was_complete = complete;
      d->IsRightToLeft();
      d->Stylesheet();
      d->Sections();
    }
  });
  threads.emplace_back([&] {
    std::int32_t last = 0;
    for (int i = 0; i < 100; ++i) {
      const std::int32_t known = d->ScanAhead(7);
      // Other threads may move the scan on as well, so the count can jump by more than 7, but no
      // caller may see it fall.
      if (known < last) failed = true;
      last = known;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  // After the race the document is read once more from the start. This shows that the threads left
  // the finished index whole, beyond having seen right answers on the way.
  EXPECT_EQ(ReadAll(*d), expected);
}

}  // namespace
}  // namespace orv::viewer
