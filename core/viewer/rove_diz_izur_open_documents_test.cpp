/*
 * Exercises the open-document service end to end on small files written to a temporary folder,
 * with a line-based test format in place of the real document formats and a clock the tests move
 * by hand. The fixture holds the format table, the clock and the collected log entries, and builds
 * the service on first use. A test that replaces a format opener must therefore do so before its
 * first call of Viewer(), or reset viewer_ afterwards. The tests cover records, clamping, scan
 * budget, failure codes, cancellation, lost documents, placeholder logging and the size limit of
 * one answer.
 */
#include "core/viewer/rove_diz_izur_open_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/cancel.h"
#include "base/request_cancellation.h"
#include "core/viewer/rove_diz_izur_exceptions.h"
#include "testing/line_document.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_limits.h"

namespace orv::viewer {
namespace {

using namespace std::chrono_literals;

struct Logged {
  base::LogLevel level;
  std::string text;
  std::string error;
};

// State shared by the test and the callbacks it hands out: the scan hook and the log callback both
// capture this and write into the members below.
class RoveDizIzurOpenDocumentsTest : public ::testing::Test {
 protected:
  RoveDizIzurOpenDocumentsTest() {
    testing::LineDocumentOptions options;
    // Runs once for each scan step of the test format. It reads advance_per_step_ at that moment,
    // so a test can let time pass during scans that start after the document is open.
    options.on_scan_step = [this] {
      ++scan_steps_;
      if (advance_per_step_) clock_->Advance(*advance_per_step_);
    };
    formats_ = testing::LineDocumentFormats(options);
  }
  // Builds the viewer from formats_ as it stands at the first call. The constructor takes the
  // table by value, so later changes to formats_ do not reach a viewer that already exists.
  RoveDizIzurOpenDocuments& Viewer() {
    if (!viewer_) {
      viewer_ = std::make_unique<RoveDizIzurOpenDocuments>(
          formats_, (dir_ / "RoveDizIzurIndexCache").string(),
          [this](base::LogLevel level, const std::string& text, const std::exception* error) {
            // The exception pointer may be null, as for entries that report no failure; these are
            // kept with an empty error text.
            logged_.push_back({level, text, error ? error->what() : ""});
          },
          clock_);
    }
    return *viewer_;
  }
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    // Binary mode keeps line ends and raw signature bytes exactly as given. The temporary stream
    // closes at the end of the statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Lines(int count, const std::string& suffix = "") {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + suffix + "\n";
    return text;
  }
  // Folds the outcome of an open into one string: "opened", "cancelled" or the exception's text. A
  // document that did open stays open in the viewer.
  std::string OpenError(const std::string& path, const std::string& open_id = "") {
    try {
      Viewer().Open(path, open_id, {});
    } catch (const base::OperationCancelled&) {
      // This handler stands before the general one because handlers are tried in order, which
      // keeps a cancellation apart from a failure with a text.
      return "cancelled";
    } catch (const std::exception& e) {
      return e.what();
    }
    return "opened";
  }
  std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  testing::TempDir dir_;
  // Shared with the viewer, so that Advance moves the time by which it judges scan budgets, early
  // cancels and idle documents.
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  WordDocumentFormats formats_;
  int scan_steps_ = 0;
  std::optional<std::chrono::milliseconds> advance_per_step_;
  std::vector<Logged> logged_;
  // Declared last and so destroyed first, while the log list, the clock and the folder with its
  // index files still exist.
  std::unique_ptr<RoveDizIzurOpenDocuments> viewer_;
};

TEST_F(RoveDizIzurOpenDocumentsTest, SummaryAndDocumentRecords) {
  // The two lines starting with "!" set properties and make no block. The other five become blocks
  // 0 to 4: heading, table row, a paragraph with two footnotes, a paragraph with an endnote and a
  // bookmark, and a coloured paragraph.
  const std::string path =
      Write("doc.txt", "!rtl\n!title T\n# H\n| a | b |\nx[^one] y[^two]\nz[^^three]{#mark}\n<p style=\"color:#c00000\">r</p>\n");
  const auto summary = Viewer().Open(path, "", {});
  // Stops the test here when the id is absent, since the lines below dereference it.
  ASSERT_TRUE(summary.DocumentId);
  EXPECT_EQ(summary.DocumentId->size(), 32u);
  EXPECT_EQ(summary.DocumentId->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(summary.BlockCount, 5);
  EXPECT_EQ(summary.KnownBlockCount, 5);
  EXPECT_TRUE(summary.IsIndexComplete);
  EXPECT_TRUE(summary.IsRightToLeft);
  EXPECT_NE(summary.Stylesheet->find("direction:rtl"), std::string::npos);
  EXPECT_EQ(summary.HeadingCount, 1);
  EXPECT_EQ(summary.FootnoteCount, 2);
  EXPECT_EQ(summary.EndnoteCount, 1);
  EXPECT_EQ(summary.Title, "T");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "RoveDizIzurIndexCache"));
  const std::string id = *summary.DocumentId;

  const auto blocks = Viewer().Blocks(id, 0, 10);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[1].Kind, "tableRow");
  EXPECT_EQ(blocks[0].Kind, "paragraph");
  ASSERT_EQ(blocks[2].Notes->size(), 2u);
  // The second footnote of block 2 carries number 2 and its rendered text, so the notes of a block
  // arrive with the block itself.
  EXPECT_EQ((*blocks[2].Notes)[1], (schema::RoveDizIzurNote{"footnote", 2, "2", "<p>two</p>"}));
  EXPECT_EQ(blocks[3].Notes->at(0).Kind, "endnote");
  EXPECT_NE(blocks[4].Html->find("light-dark("), std::string::npos) << *blocks[4].Html;
  EXPECT_EQ(Viewer().Headings(id), (std::vector<schema::RoveDizIzurHeading>{{0, 1, "H"}}));
  EXPECT_EQ(Viewer().Sections(id), (std::vector<schema::RoveDizIzurSection>{{0, 9360}}));
  // Three references, in blocks 2, 2 and 3, each written as four bytes with the lowest first.
  EXPECT_EQ(Viewer().NoteBlocks(id), (schema::Bytes{2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  // Five blocks at 4 bytes each.
  EXPECT_EQ(Viewer().Weights(id).size(), 20u);
  EXPECT_EQ(Viewer().Bookmark(id, "mark").BlockIndex, 3);
  EXPECT_EQ(Viewer().Bookmark(id, "nothing").BlockIndex, std::nullopt);
  EXPECT_EQ(Viewer().Bookmark("not open", "").BlockIndex, std::nullopt);  // an empty name asks no document
  // Of the three notes, places 1 and 2 remain from place 1 on, so asking for five gives two.
  EXPECT_EQ(Viewer().Notes(id, 1, 5).size(), 2u);
  EXPECT_EQ(Viewer().Picture(id, "none"), std::nullopt);
  const auto scan = Viewer().Scan(id, 5);
  EXPECT_EQ(scan, (schema::RoveDizIzurScanResult{5, true, 2, 1}));
}

TEST_F(RoveDizIzurOpenDocumentsTest, WindowsAreClamped) {
  std::string text;
  // One note per line puts the note at place i in block i with number i + 1, so the same cases
  // serve for both Blocks and Notes.
  for (int i = 0; i < 250; ++i) text += "w " + std::to_string(i) + " [^n" + std::to_string(i) + "]\n";
  const std::string id = *Viewer().Open(Write("doc.txt", text), "", {}).DocumentId;
  struct Case {
    std::int32_t first, count;
    std::size_t size;
    std::int32_t first_index;
  };
  // In turn: 500 is cut to 100; a start of -7 becomes 0 without shortening the count of 3; a
  // negative count gives nothing; and from 240 only 250 - 240 = 10 blocks are left.
  for (const Case& c : {Case{0, 500, 100, 0}, Case{-7, 3, 3, 0}, Case{5, -1, 0, 0}, Case{240, 50, 10, 240}}) {
    const auto blocks = Viewer().Blocks(id, c.first, c.count);
    EXPECT_EQ(blocks.size(), c.size) << c.first << " " << c.count;
    if (!blocks.empty()) {
      EXPECT_EQ(blocks[0].Index, c.first_index);
    }
    const auto notes = Viewer().Notes(id, c.first, c.count);
    EXPECT_EQ(notes.size(), c.size) << c.first << " " << c.count;
    if (!notes.empty()) {
      EXPECT_EQ(notes[0].Number, c.first_index + 1);
    }
  }
}

TEST_F(RoveDizIzurOpenDocumentsTest, SearchBatchesAreClamped) {
  // Each line: a pointed word, two words joined by a maqaf and an abbreviation with gershayim.
  const std::string hebrew = " \u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u05D9\u05EA \u05D1\u05BE\u05D2 \u05E8\u05F4\u05D9";
  const std::string id = *Viewer().Open(Write("doc.txt", Lines(2500, hebrew)), "", {}).DocumentId;
  // A batch size of 0 is raised to 1, so only block 0 is looked at and the search goes on from
  // block 1.
  const auto one = Viewer().Search(id, "line", false, 0, 0);
  EXPECT_EQ(one.HitBlocks, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(one.NextBlock, 1);
  // The start of -5 becomes 0 and the batch is cut to 2,000 blocks. With 500 of the 2,500 blocks
  // still unsearched, the end is not reached and the next batch starts at 2000.
  const auto most = Viewer().Search(id, "LINE", false, -5, 10'000);
  EXPECT_EQ(most.HitBlocks->size(), 2000u);
  EXPECT_EQ(most.HitCounts->size(), 2000u);
  EXPECT_EQ(most.NextBlock, 2000);
  EXPECT_FALSE(most.ReachedEnd);
  EXPECT_TRUE(Viewer().Search(id, "LINE", true, 0, 10).HitBlocks->empty());
  // Hebrew: the unpointed word finds the pointed one, a maqaf matches a space, gershayim the quotation marks.
  for (const char* query : {"\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", "\u05D1 \u05D2", "\u05E8\"\u05D9", "\u05E8\u201D\u05D9"}) {
    // From block 2490 only ten blocks remain, fewer than the 100 asked for, so the batch reaches
    // the end and NextBlock is -1 instead of a block number.
    const auto found = Viewer().Search(id, query, false, 2490, 100);
    EXPECT_EQ(found.HitBlocks->size(), 10u) << query;
    EXPECT_TRUE(found.ReachedEnd) << query;
    EXPECT_EQ(found.NextBlock, -1) << query;
  }
}

TEST_F(RoveDizIzurOpenDocumentsTest, ScanRunsWithinItsBudget) {
  const std::string id = *Viewer().Open(Write("doc.txt", Lines(5000)), "", {}).DocumentId;
  // A result of 101 means that opening had left 100 blocks known; the count expected further down
  // builds on this.
  EXPECT_EQ(Viewer().Scan(id, 0).KnownBlockCount, 101);  // 0 still scans one block
  EXPECT_EQ(scan_steps_, 1);
  // Set only now, so that time stands still during the open and the first scan.
  advance_per_step_ = 1ms;
  const auto scan = Viewer().Scan(id, 1'000'000);  // aims at 100,000 more, stops at the 20 ms budget
  // One step from the first scan plus 20 steps of 1 ms each, which use up the 20 ms budget.
  EXPECT_EQ(scan_steps_, 21);
  // Each of the 20 steps adds 64 blocks: 101 + 1,280 = 1,381, far below the 100,000 aimed at.
  EXPECT_EQ(scan.KnownBlockCount, 101 + 20 * 64);
  EXPECT_FALSE(scan.IsIndexComplete);
}

TEST_F(RoveDizIzurOpenDocumentsTest, OpenFailuresCarryTheirCode) {
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(OpenError(Write("locked.txt", "!encrypted\nx\n")).rfind("RoveDizIzurOpenFailed:encrypted: ", 0), 0u);
  EXPECT_EQ(OpenError((dir_ / "missing.txt").string()).rfind("RoveDizIzurOpenFailed:not-found: ", 0), 0u);
  EXPECT_EQ(OpenError(Write("a.rtf", "{\\rtf1}")), "RoveDizIzurOpenFailed:unsupported: RTF documents cannot be opened yet.");
  // This file and the next share the extension .doc but fail with different codes, because the
  // leading bytes decide. The escape ends after A5, as "x" is no hex digit.
  EXPECT_EQ(OpenError(Write("old.doc", "\x9B\xA5xx")),
            "RoveDizIzurOpenFailed:unsupported: Word for Windows 1.x documents are not supported.");
  EXPECT_EQ(OpenError(Write("junk.doc", "junk")),
            "RoveDizIzurOpenFailed:corrupt: Not a Word, RTF, text or OpenDocument file (no known signature).");
  // The viewer used so far holds its own copy of the table, so this opener takes effect only for
  // the one built after the reset.
  formats_.OpenDocx = [](const std::string&, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                         std::stop_token) -> std::unique_ptr<IWordWindowedDocument> {
    throw std::runtime_error("Docx: unexpected");
  };
  viewer_.reset();  // a viewer with the table above
  EXPECT_EQ(OpenError(Write("a.docx", "PK\x03\x04")), "Docx: unexpected");  // unclassified: unchanged
  // Asks the new viewer, so it shows that the failed .docx open left nothing behind.
  EXPECT_EQ(Viewer().Documents().OpenCount(), 0u);
}

TEST_F(RoveDizIzurOpenDocumentsTest, EarlyCancels) {
  const std::string path = Write("doc.txt", "a\n");
  EXPECT_FALSE(Viewer().CancelOpen(""));
  // False only says that no open is running under this id; the cancel is remembered all the same.
  EXPECT_FALSE(Viewer().CancelOpen("soon"));
  clock_->Advance(30s);  // at most 30 seconds old: still applies
  EXPECT_EQ(OpenError(path, "soon"), "cancelled");
  EXPECT_EQ(Viewer().Documents().OpenCount(), 0u);
  EXPECT_EQ(OpenError(path, "soon"), "opened");  // an early cancel is used once

  EXPECT_FALSE(Viewer().CancelOpen("late"));
  // One millisecond past the lifetime the cancel no longer counts.
  clock_->Advance(30s + 1ms);
  EXPECT_EQ(OpenError(path, "late"), "opened");

  // All 65 cancels fall within 6.5 seconds, so age cannot remove any of them and only the limit of
  // 64 can. The pause after each gives them distinct times, which makes c0 clearly the oldest.
  for (int i = 0; i < 65; ++i) {
    EXPECT_FALSE(Viewer().CancelOpen("c" + std::to_string(i)));
    clock_->Advance(100ms);
  }
  EXPECT_EQ(OpenError(path, "c0"), "opened");  // the 65th dropped the oldest
  EXPECT_EQ(OpenError(path, "c1"), "cancelled");
  EXPECT_EQ(OpenError(path, "c64"), "cancelled");
  // An open without an id is untouched by the cancels still remembered for other ids.
  EXPECT_EQ(OpenError(path), "opened");
}

TEST_F(RoveDizIzurOpenDocumentsTest, CancelOfARunningOpen) {
  const std::string path = Write("doc.txt", "a\n");
  // A copy of the original opener, needed because the replacement below calls it.
  const auto line_text = formats_.OpenText;
  bool cancelled = false;
  // Replaced before the first Viewer() call of this test, so the viewer is built with it.
  formats_.OpenText = [&](const std::string& p, bool web, const WordIndexPolicy* policy,
                          WordDocumentIndexProgressReceiver progress, std::stop_token cancel) {
    // Runs on the thread that is inside Open. It would block for good if Open held the mutex of
    // the pending opens while a format opens.
    cancelled = Viewer().CancelOpen("running");  // arrives while the format opens
    // The stop has reached the format's token by the time CancelOpen returns.
    EXPECT_TRUE(cancel.stop_requested());
    return line_text(p, web, policy, std::move(progress), cancel);
  };
  EXPECT_EQ(OpenError(path, "running"), "cancelled");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Viewer().Documents().OpenCount(), 0u);
  // The caller's own token cancels too.
  std::stop_source stop;
  // Requested before the open starts and used with an empty id, so the token alone has to bring
  // about the cancellation.
  stop.request_stop();
  EXPECT_THROW(Viewer().Open(path, "", stop.get_token()), base::OperationCancelled);
}

TEST_F(RoveDizIzurOpenDocumentsTest, ACancelStopsLoopsThatPollOnlyTheRequest) {
  // A format's loops that poll only the request's cancellation (as a hang-up is noticed) stop at once too.
  const std::string path = Write("doc.txt", "a\n");
  const auto line_text = formats_.OpenText;
  bool stopped = false;
  // The token is left unnamed and an empty one is passed on, so only the request's own
  // cancellation can end this open.
  formats_.OpenText = [&](const std::string& p, bool web, const WordIndexPolicy* policy,
                          WordDocumentIndexProgressReceiver progress, std::stop_token) {
    EXPECT_TRUE(Viewer().CancelOpen("polled"));
    stopped = base::RequestCancellation::Poll();
    // Throws when the cancel has arrived. Otherwise the open would go on to succeed, and the
    // expectation of "cancelled" below would fail.
    base::RequestCancellation::ThrowIfCancelled();
    return line_text(p, web, policy, std::move(progress), {});
  };
  EXPECT_EQ(OpenError(path, "polled"), "cancelled");
  EXPECT_TRUE(stopped);
  EXPECT_EQ(Viewer().Documents().OpenCount(), 0u);
  EXPECT_FALSE(base::RequestCancellation::Poll());  // the scope ended with the open
}

TEST_F(RoveDizIzurOpenDocumentsTest, ChangedClosedAndIdleDocuments) {
  // The second line defines picture "p" with its type and its bytes in hex: 0102 gives the bytes 1
  // and 2.
  const std::string path = Write("doc.txt", "a\n![p image/png 0102]\n");
  const std::string id = *Viewer().Open(path, "", {}).DocumentId;
  EXPECT_EQ(Viewer().Picture(id, "p"), (schema::RoveDizIzurPicture{"image/png", schema::Bytes{1, 2}}));
  std::ofstream(path, std::ios::app) << "more\n";
  // The first use after the change reports it and closes the document. The same call repeated
  // therefore finds no open document and gets the other text, though a front end sees the same
  // kind of failure.
  EXPECT_EQ(ErrorOf([&] { Viewer().Blocks(id, 0, 1); }), "RoveDizIzurSourceChanged: the file changed on disk");
  EXPECT_EQ(ErrorOf([&] { Viewer().Blocks(id, 0, 1); }), "RoveDizIzurSourceChanged: the document is not open");
  EXPECT_THROW(Viewer().Picture(id, "p"), RoveDizIzurSourceChangedException);
  EXPECT_THROW(Viewer().Search(id, "a", false, 0, 1), RoveDizIzurSourceChangedException);
  Viewer().Close(id);  // not open: ignored

  // The changed file can be opened again; it then has a new id, and the old one stays unusable.
  const std::string idle = *Viewer().Open(path, "", {}).DocumentId;
  clock_->Advance(10min + 1s);
  // Runs the idle check directly on the advanced clock instead of waiting for the background
  // sweep.
  Viewer().Documents().CloseIdle();
  EXPECT_EQ(ErrorOf([&] { Viewer().Headings(idle); }), "RoveDizIzurSourceChanged: the document is not open");
}

TEST_F(RoveDizIzurOpenDocumentsTest, PlaceholderBlocksAreLoggedOnce) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += i == 7 ? "%FAIL\n" : "ok\n";
  const std::string path = Write("doc.txt", text);
  const std::string id = *Viewer().Open(path, "", {}).DocumentId;
  const auto blocks = Viewer().Blocks(id, 0, 20);
  // The damaged block costs no other block its place: all 20 come back, and the indexes below rely
  // on that.
  ASSERT_EQ(blocks.size(), 20u);
  EXPECT_EQ(blocks[7].Html, std::string(WordDocumentBlockRenderGuard::kPlaceholderHtml));
  EXPECT_EQ(blocks[8].Html, "<p>ok</p>");
  // Blocks 5 to 9 include the damaged block 7 again, yet the log must still hold a single entry.
  Viewer().Blocks(id, 5, 5);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].level, base::LogLevel::Error);
  EXPECT_EQ(logged_[0].text, "RoveDizIzur: block 7 of " + path + " could not be rendered; shown as a placeholder");
  // The text of the format's own exception reaches the log, although the caller of Blocks sees
  // only the placeholder.
  EXPECT_EQ(logged_[0].error, "Line document: block 7 is damaged");
}

// A document whose answers are larger than a frame: blocks and headings of 17 MiB each, more blocks than one
// answer has weights for, more sections than one answer has records for, and a picture of 49 MiB.
class LargeAnswersDocument final : public IWordWindowedDocument {
 public:
  // Two of these, 34 MiB, fit into one answer, while a third would make 51 MiB and pass the limit.
  static constexpr std::size_t kLarge = 17u << 20;
  // A weight takes 4 bytes, so kMaxAnswerBytes / 4 of them fill one answer and five blocks are
  // left for the next.
  static constexpr std::int32_t kBlocks = static_cast<std::int32_t>(WordDocumentLimits::kMaxAnswerBytes / 4) + 5;

  std::int32_t BlockCount() override { return kBlocks; }
  std::int32_t ScanAhead(std::int32_t) override { return kBlocks; }
  bool IsIndexComplete() override { return true; }
  std::int32_t KnownBlockCount() override { return kBlocks; }
  bool IsRightToLeft() const override { return false; }
  std::string Stylesheet() const override { return {}; }
  // The weight equals the block number, so a weight read back tells which block it belongs to.
  std::int32_t EstimatedTextLength(std::int32_t block) override { return block; }
  // Builds every block asked for at 17 MiB each, stopping only at the end of the document; keeping
  // an answer small is left to the caller.
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t start, std::int32_t count) override {
    std::vector<WordDocumentBlockHtml> blocks;
    for (std::int32_t b = start; b < start + count && b < kBlocks; ++b)
      blocks.push_back({b, WordDocumentBlockKind::Paragraph, std::string(kLarge, 'x'), {}, false});
    return blocks;
  }
  std::vector<WordDocumentHeading> Headings() override {
    return {{0, 1, std::string(kLarge, 'h')}, {1, 1, std::string(kLarge, 'h')}, {2, 1, std::string(kLarge, 'h')}};
  }
  std::pair<std::int32_t, std::int32_t> NoteCounts() override { return {0, 0}; }
  std::vector<WordDocumentSection> Sections() override {
    std::vector<WordDocumentSection> sections(1'000'000);
    // Each section carries its own position, which lets the test check where a continued answer
    // starts.
    for (std::size_t i = 0; i < sections.size(); ++i) sections[i].FirstBlockIndex = static_cast<std::int32_t>(i);
    return sections;
  }
  std::optional<std::int32_t> FindBookmark(std::string_view) override { return std::nullopt; }
  std::vector<WordDocumentNoteReference> NoteReferences() override { return {}; }
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t, std::int32_t) override { return {}; }
  WordDocumentSearchBatch Search(std::string_view, const WordDocumentSearchOptions&, std::int32_t,
                                 std::int32_t) override {
    return {};
  }
  std::optional<WordDocumentPicture> ReadPicture(std::string_view) override {
    return WordDocumentPicture{"image/png", std::vector<std::uint8_t>(49u << 20)};
  }
};

TEST_F(RoveDizIzurOpenDocumentsTest, NoAnswerCarriesMoreThanAFrameHolds) {
  // Ignores the path and the content, so the empty file written below is enough to reach the large
  // document.
  formats_.OpenText = [](const std::string&, bool, const WordIndexPolicy*, WordDocumentIndexProgressReceiver,
                         std::stop_token) -> std::unique_ptr<IWordWindowedDocument> {
    return std::make_unique<LargeAnswersDocument>();
  };
  const std::string id = *Viewer().Open(Write("large.txt", ""), "", {}).DocumentId;
  // A window stops before the block that would pass the answer's bytes, and gives one block at least.
  const auto window = Viewer().Blocks(id, 0, 3);
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[1].Index, 1);
  // Block 2, left out of the window above, comes when asked for by itself.
  EXPECT_EQ(Viewer().Blocks(id, 2, 1).size(), 1u);
  // The lists answer from their first entry as many entries as fit, and go on from where an answer ended.
  const auto headings = Viewer().Headings(id);
  ASSERT_EQ(headings.size(), 2u);
  // Starting at the number of entries already received gives the remaining heading, with none lost
  // or repeated.
  const auto rest = Viewer().Headings(id, 2);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].BlockIndex, 2);
  const schema::Bytes weights = Viewer().Weights(id);
  EXPECT_EQ(weights.size(), WordDocumentLimits::kMaxAnswerBytes);
  const schema::Bytes more = Viewer().Weights(id, static_cast<std::int32_t>(weights.size() / 4));
  // The five blocks left over, at 4 bytes each.
  EXPECT_EQ(more.size(), 20u);
  // The cast keeps the lowest byte of the block number, which is the first byte of its
  // little-endian weight.
  EXPECT_EQ(more[0], static_cast<std::uint8_t>(weights.size() / 4));  // the weight of that block, little-endian
  const auto sections = Viewer().Sections(id);
  EXPECT_LT(sections.size(), 1'000'000u);
  // The size of the first answer serves as the next first entry, and the section found there has
  // exactly that number.
  EXPECT_EQ(Viewer().Sections(id, static_cast<std::int32_t>(sections.size())).front().FirstBlockIndex,
            static_cast<std::int32_t>(sections.size()));
  // A picture above an answer's bytes is none over the pipe, with a warning; the HTTP route still serves it.
  EXPECT_EQ(Viewer().Picture(id, "p", WordDocumentLimits::kMaxAnswerBytes), std::nullopt);
  // A single entry in all: the shortened windows and lists above logged nothing, only the refused
  // picture did.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].level, base::LogLevel::Warning);
  EXPECT_NE(logged_[0].text.find("HTTP picture route"), std::string::npos) << logged_[0].text;
  // Without a byte limit the same picture comes back whole.
  EXPECT_EQ(Viewer().Picture(id, "p")->Bytes->size(), 49u << 20);
}

}  // namespace
}  // namespace orv::viewer
