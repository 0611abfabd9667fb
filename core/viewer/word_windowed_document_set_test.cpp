/*
 * Exercises the document set and the host extensions against documents whose behaviour the tests
 * control. The fixture wraps the line-document formats so that one file name yields a
 * CountingDocument, whose hook can block, cancel or advance time in the middle of a scan.
 * Time-outs are driven by a manual clock and direct CloseIdle calls rather than by waiting for the
 * sweep. The concurrent tests use latches to make sure an operation is inside the document before
 * another thread closes it.
 */
#include "core/viewer/word_windowed_document_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/request_cancellation.h"
#include "core/viewer/word_windowed_document_host_extensions.h"
#include "testing/line_document.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "viewer/core/word_document_exceptions.h"

namespace orv::viewer {
namespace {

using namespace std::chrono_literals;

// A document whose scan is counted: ScanAhead grows the known count by max(count, 1) up to `total`, and the
// documents alive are listed, so a test sees whether an operation reached a disposed one.
class CountingDocument : public IWordWindowedDocument {
 public:
  CountingDocument(std::int32_t known, std::int32_t total) : known_(known), total_(total) { Alive().insert(this); }
  ~CountingDocument() override { Alive().erase(this); }
  // A plain set without a lock of its own. In the concurrent tests the lookup and the disposal
  // both happen under the entry's lock, which is what keeps them apart.
  static std::set<const void*>& Alive() {
    static std::set<const void*> alive;
    return alive;
  }

  std::int32_t BlockCount() override { return known_; }
  std::int32_t ScanAhead(std::int32_t count) override {
    // Records the count as asked, before the max below, so a test sees exactly what ScanFor
    // requested.
    requests.push_back(count);
    // Runs before the known count grows, so a hook that throws leaves the count as it was.
    if (on_step) on_step();
    // Added in 64 bits, since the known count may start just below INT_MAX.
    known_ = static_cast<std::int32_t>(std::min<std::int64_t>(total_, std::int64_t{known_} + std::max(count, 1)));
    return known_;
  }
  bool IsIndexComplete() override { return known_ >= total_; }
  std::int32_t KnownBlockCount() override { return known_; }
  bool IsRightToLeft() const override { return false; }
  std::string Stylesheet() const override { return {}; }
  // Depends on the block's index, so a wrong order or range shows in the collected estimates.
  std::int32_t EstimatedTextLength(std::int32_t block) override { return block * 10; }
  std::vector<WordDocumentBlockHtml> RenderBlocks(std::int32_t, std::int32_t) override {
    // The same colour stands in the block and in its note, so a test can tell whether both were
    // rewritten.
    return {{0, WordDocumentBlockKind::Paragraph, "<p style=\"color:#c00000\">a</p>",
             {{WordDocumentNoteKind::Footnote, 1, "1", "<span style=\"color:#c00000\">n</span>"}}, true}};
  }
  // Empty answers that satisfy the interface; the tests below do not rely on them.
  std::vector<WordDocumentHeading> Headings() override { return {}; }
  std::pair<std::int32_t, std::int32_t> NoteCounts() override { return {0, 0}; }
  std::vector<WordDocumentSection> Sections() override { return {}; }
  std::optional<std::int32_t> FindBookmark(std::string_view) override { return std::nullopt; }
  std::vector<WordDocumentNoteReference> NoteReferences() override { return {}; }
  std::vector<WordDocumentNoteHtml> RenderNotes(std::int32_t, std::int32_t) override { return {}; }
  WordDocumentSearchBatch Search(std::string_view, const WordDocumentSearchOptions&, std::int32_t,
                                 std::int32_t) override {
    return {};
  }
  std::optional<WordDocumentPicture> ReadPicture(std::string_view) override { return std::nullopt; }

  std::vector<std::int32_t> requests;
  std::function<void()> on_step;

 private:
  std::int32_t known_;
  std::int32_t total_;
};

class WordWindowedDocumentSetTest : public ::testing::Test {
 protected:
  WordWindowedDocumentSetTest() {
    formats_ = testing::LineDocumentFormats();
    // Taken before OpenText is replaced; the new function falls back on it and would otherwise
    // call itself.
    const auto line_text = formats_.OpenText;
    // "counting.txt" opens a CountingDocument and records the policy it was given; other files are line documents.
    formats_.OpenText = [this, line_text](const std::string& path, bool web, const WordIndexPolicy* policy,
                                          WordDocumentIndexProgressReceiver progress,
                                          std::stop_token cancel) -> std::unique_ptr<IWordWindowedDocument> {
      // Copied, because the pointer refers to a policy that lives only for the duration of the
      // set's Open call.
      if (policy) policies_.push_back(*policy);
      if (on_open_) on_open_();
      // One block known out of ten, so the index starts incomplete and a scan has work to do.
      if (path.ends_with("counting.txt")) return std::make_unique<CountingDocument>(1, 10);
      return line_text(path, web, policy, std::move(progress), std::move(cancel));
    };
  }
  // The folder is two levels below the temporary directory, so the set has to create the parent as
  // well. The empty time-out selects the default of ten minutes.
  std::unique_ptr<WordWindowedDocumentSet> MakeSet(const WordIndexPolicy* policy = nullptr) {
    return std::make_unique<WordWindowedDocumentSet>(
        (dir_ / "cache" / "nested").string(), std::make_shared<WordWindowedDocumentOpener>(formats_), std::nullopt,
        policy, clock_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
  }

  testing::TempDir dir_;
  // Shared with the set, so advancing it here ages the documents that the set holds.
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  WordDocumentFormats formats_;
  std::vector<WordIndexPolicy> policies_;
  std::function<void()> on_open_;
};

TEST_F(WordWindowedDocumentSetTest, OpensWithItsPolicyAndRandomIds) {
  auto set = MakeSet();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "cache" / "nested"));
  const std::string path = Write("a.txt", "one\n");
  const std::string a = set->Open(path, std::nullopt, {}, {});
  // The same path again: each open makes its own entry and id, and the forced mode must reach only
  // this open.
  const std::string b = set->Open(path, WordIndexMode::Sidecar, {}, {});
  for (const std::string& id : {a, b}) {
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(set->OpenCount(), 2u);
  ASSERT_EQ(policies_.size(), 2u);
  EXPECT_EQ(policies_[0].IndexFolder, (dir_ / "cache" / "nested").string());
  // 8 MiB, that is 8 * 1024 * 1024; SetPolicy does not set it, so this is the policy's own
  // default.
  EXPECT_EQ(policies_[0].InMemoryThresholdBytes, 8'388'608);
  EXPECT_TRUE(policies_[0].IndexOnDemand);
  EXPECT_EQ(policies_[0].ForcedMode, std::nullopt);
  EXPECT_EQ(policies_[1].ForcedMode, WordIndexMode::Sidecar);

  WordIndexPolicy given;
  given.InMemoryThresholdBytes = 1000;
  given.ForcedMode = WordIndexMode::InMemory;
  auto other = MakeSet(&given);
  EXPECT_EQ(other->Policy().InMemoryThresholdBytes, 1000);
  // A given policy keeps its own IndexOnDemand; only its folder is replaced.
  EXPECT_FALSE(other->Policy().IndexOnDemand);
  EXPECT_EQ(other->Policy().ForcedMode, WordIndexMode::InMemory);
  EXPECT_EQ(other->Policy().IndexFolder, (dir_ / "cache" / "nested").string());
}

TEST_F(WordWindowedDocumentSetTest, IdleSweepClosesOnlyDocumentsLeftAlone) {
  auto set = MakeSet();
  const std::string path = Write("a.txt", "one\n");
  const std::string used = set->Open(path, std::nullopt, {}, {});
  const std::string left = set->Open(path, std::nullopt, {}, {});
  // 20 steps of 30 s make 600 s. The use after each advance brings one document's age back to 0
  // before the sweep, while the other's age grows to the full 600 s.
  for (int i = 0; i < 20; ++i) {  // ten minutes
    clock_->Advance(30s);
    set->Use(used, [](IWordWindowedDocument& d) { return d.BlockCount(); });
    set->CloseIdle();
  }
  EXPECT_EQ(set->OpenCount(), 2u);  // exactly ten minutes is not yet idle
  // The ages become 1 s and 601 s, and only the second exceeds the 600 s limit.
  clock_->Advance(1s);
  set->CloseIdle();
  EXPECT_EQ(set->OpenCount(), 1u);
  EXPECT_EQ(set->Use(used, [](IWordWindowedDocument& d) { return d.BlockCount(); }), 1);
  try {
    set->Use(left, [](IWordWindowedDocument&) {});
    FAIL();
  } catch (const WordDocumentClosedException& e) {
    // The sweep took the id out of the table, so the lookup itself fails and there is no inner
    // exception to carry.
    EXPECT_STREQ(e.what(), "the document is not open");
    EXPECT_FALSE(e.Inner());
  }
}

TEST_F(WordWindowedDocumentSetTest, UseFailuresAndClose) {
  auto set = MakeSet();
  const std::string path = Write("a.txt", "one\n");
  const std::string id = set->Open(path, std::nullopt, {}, {});
  // An unknown id is ignored and must not disturb the open document.
  set->Close("not an id");
  EXPECT_EQ(set->OpenCount(), 1u);

  // Other failures pass and the document stays open.
  EXPECT_THROW(set->Use(id, [](IWordWindowedDocument&) { throw base::InvalidDataError("x"); }),
               base::InvalidDataError);
  try {
    set->Use(id, [](IWordWindowedDocument&) { throw base::ObjectDisposedError("gone"); });
    FAIL();
  } catch (const WordDocumentClosedException& e) {
    EXPECT_STREQ(e.what(), "the document was closed");
    EXPECT_THROW(std::rethrow_exception(e.Inner()), base::ObjectDisposedError);
  }
  // ObjectDisposedError is reported as a closed document, yet the entry is not removed by it.
  EXPECT_EQ(set->OpenCount(), 1u);

  // A changed source closes the document.
  std::ofstream(path, std::ios::app) << "two\n";
  // The line document notices the appended text when it renders, and the set turns that into a
  // close with the original exception kept inside.
  try {
    set->Use(id, [](IWordWindowedDocument& d) { return d.RenderBlocks(0, 1); });
    FAIL();
  } catch (const WordDocumentClosedException& e) {
    EXPECT_STREQ(e.what(), "the file changed on disk");
    EXPECT_THROW(std::rethrow_exception(e.Inner()), WordDocumentSourceChangedException);
  }
  EXPECT_EQ(set->OpenCount(), 0u);
  // The entry left the table before the exception was thrown, so a later use fails at the lookup.
  EXPECT_THROW(set->Use(id, [](IWordWindowedDocument&) {}), WordDocumentClosedException);

  const std::string again = set->Open(path, std::nullopt, {}, {});
  set->Close(again);
  EXPECT_EQ(set->OpenCount(), 0u);
  EXPECT_THROW(set->Use(again, [](IWordWindowedDocument&) {}), WordDocumentClosedException);
}

TEST_F(WordWindowedDocumentSetTest, CancellationDuringTheOpenAddsNothing) {
  auto set = MakeSet();
  std::stop_source stop;
  on_open_ = [&] { stop.request_stop(); };  // arrives while the format opens
  const std::string path = Write("counting.txt", "");
  // The format still hands back a document after the stop, so it is the check following the opener
  // that has to dispose it.
  EXPECT_THROW(set->Open(path, std::nullopt, {}, stop.get_token()), base::OperationCancelled);
  EXPECT_EQ(set->OpenCount(), 0u);
  EXPECT_TRUE(CountingDocument::Alive().empty());  // disposed
  // Failures of the opener pass, nothing is added.
  EXPECT_THROW(set->Open((dir_ / "missing.txt").string(), std::nullopt, {}, {}), base::FileNotFoundError);
  EXPECT_EQ(set->OpenCount(), 0u);
}

TEST_F(WordWindowedDocumentSetTest, UseWaitingWhileTheDocumentIsClosedNeverReachesIt) {
  auto set = MakeSet();
  const std::string path = Write("counting.txt", "");
  // Repeated because the order in which the waiting use and the close get the lock varies from run
  // to run.
  for (int round = 0; round < 20; ++round) {
    const std::string id = set->Open(path, std::nullopt, {}, {});
    // Declared before the threads that refer to them; the threads join first at the end of each
    // round, in reverse order of declaration.
    std::latch inside(1), release(1);
    std::jthread holder([&] {
      set->Use(id, [&](IWordWindowedDocument&) {
        inside.count_down();
        release.wait();
      });
    });
    // From here on the holder owns the entry's lock, so the use and the close started below have
    // to wait behind it.
    inside.wait();
    // Both wait for the document's lock; whichever gets it first, the waiting use never runs on a disposed one.
    std::jthread waiter([&] {
      try {
        set->Use(id, [](IWordWindowedDocument& d) { EXPECT_TRUE(CountingDocument::Alive().contains(&d)); });
      } catch (const WordDocumentClosedException& e) {
        const std::string what = e.what();
        // The message depends on timing: "not open" when the close removed the id before the
        // lookup, "closed" when the use had found the entry and then saw its empty pointer.
        EXPECT_TRUE(what == "the document was closed" || what == "the document is not open") << what;
      }
    });
    std::jthread closer([&] { set->Close(id); });
    release.count_down();
  }
  EXPECT_EQ(set->OpenCount(), 0u);
}

// A scan that goes on until its request is given up, polling as the formats' scans do.
void ScanUntilCancelled() {
  // Ends only by the exception from the poll, so a stop that does not reach this thread would hang
  // the test rather than pass it.
  while (true) {
    base::RequestCancellation::ThrowIfCancelled();
    std::this_thread::yield();
  }
}

TEST_F(WordWindowedDocumentSetTest, ACloseOrTheRequestsEndStopsTheOperationRunningOnTheDocument) {
  const std::string path = Write("counting.txt", "");
  // Returns a thread whose operation is known to be in the middle of a scan, so the caller's next
  // step always meets a running operation.
  const auto scan_in_thread = [](WordWindowedDocumentSet& set, const std::string& id, std::stop_token request,
                                 std::string& outcome) {
    std::latch started(1);
    // The token is captured by value because the parameter ends when the lambda returns, while the
    // thread goes on.
    std::jthread scan([&, request] {
      // Plays the request's own scope; the set opens a second one inside it for the entry's stop,
      // and the scan must react to either.
      const base::RequestCancellation::Scope scope(request, nullptr);
      try {
        set.Use(id, [&](IWordWindowedDocument& d) {
          // Set anew by each scan, since the previous hook refers to a latch of a call that has
          // already returned.
          static_cast<CountingDocument&>(d).on_step = [&] {
            started.count_down();
            ScanUntilCancelled();
          };
          d.ScanAhead(1);
        });
        outcome = "finished";
      } catch (const WordDocumentClosedException& e) {
        outcome = e.what();
      } catch (const base::OperationCancelled&) {
        outcome = "cancelled";
      }
    });
    started.wait();
    return scan;
  };
  {
    // A close: the operation gives up, its caller hears that the document was closed, the close returns.
    auto set = MakeSet();
    const std::string id = set->Open(path, std::nullopt, {}, {});
    std::string outcome;
    std::jthread scan = scan_in_thread(*set, id, {}, outcome);
    // Returns only after the scan has given up the entry's lock and the document is disposed; the
    // join that follows is for the outcome string.
    set->Close(id);
    scan.join();
    EXPECT_EQ(outcome, "the document was closed");
    EXPECT_TRUE(CountingDocument::Alive().empty());
  }
  {
    // The request's own end (its client left, the host stops): cancelled, and the document stays open for the next.
    auto set = MakeSet();
    const std::string id = set->Open(path, std::nullopt, {}, {});
    std::stop_source request;
    std::string outcome;
    std::jthread scan = scan_in_thread(*set, id, request.get_token(), outcome);
    // The entry's own stop is not requested, so Run lets the cancellation pass instead of
    // reporting a closed document.
    request.request_stop();
    scan.join();
    EXPECT_EQ(outcome, "cancelled");
    // Still 1, as the hook threw before the scan could grow the count; the use also shows that the
    // locks were released.
    EXPECT_EQ(set->Use(id, [](IWordWindowedDocument& d) { return d.KnownBlockCount(); }), 1);
    // The set's end (the host's shutdown) closes a document whose operation is still running.
    outcome.clear();
    std::jthread again = scan_in_thread(*set, id, {}, outcome);
    // The destructor's CloseAll requests the stop and waits until the scan has unwound, though no
    // one called Close.
    set.reset();
    again.join();
    EXPECT_EQ(outcome, "the document was closed");
  }
}

TEST_F(WordWindowedDocumentSetTest, DestroyingTheSetClosesEverything) {
  const std::string path = Write("counting.txt", "");
  {
    auto set = MakeSet();
    set->Open(path, std::nullopt, {}, {});
    set->Open(path, std::nullopt, {}, {});
    EXPECT_EQ(CountingDocument::Alive().size(), 2u);
  }
  EXPECT_TRUE(CountingDocument::Alive().empty());
}

TEST(WordWindowedDocumentHostExtensionsTest, ScanFor) {
  testing::ManualClock clock;
  {
    CountingDocument d(10, 1000);
    // A wanted count of 0 is raised to 1, which puts the target at 11 and the single request at 1.
    EXPECT_EQ(WordWindowedDocumentHostExtensions::ScanFor(d, 0, 20ms, 64, clock), 11);  // wanted 0 scans one
    EXPECT_EQ(d.requests, (std::vector<std::int32_t>{1}));
  }
  {
    CountingDocument d(10, 1000);
    EXPECT_EQ(WordWindowedDocumentHostExtensions::ScanFor(d, 500, 0ms, 64, clock), 74);  // a zero budget: one step
  }
  {
    CountingDocument d(10, 1000);
    // Each step costs 1 ms of the 20 ms budget, so time passes only through scanning.
    d.on_step = [&] { clock.Advance(1ms); };
    EXPECT_EQ(WordWindowedDocumentHostExtensions::ScanFor(d, 100'000, 20ms, 64, clock), 1000);  // the end first
    // From 10, fifteen steps of 64 reach 970 and the sixteenth is cut off at 1000; 16 ms have
    // passed, so the complete index ends the loop before the budget does.
    EXPECT_EQ(d.requests.size(), 16u);
  }
  {
    CountingDocument d(INT_MAX - 5, INT_MAX);
    // The target is capped, not wrapped: the first step asks for the 5 blocks that are left.
    EXPECT_EQ(WordWindowedDocumentHostExtensions::ScanFor(d, 100, 20ms, 64, clock), INT_MAX);
    EXPECT_EQ(d.requests, (std::vector<std::int32_t>{5}));
  }
  {
    CountingDocument d(1000, 1000);  // complete: no work
    // The target would be 1010, but a complete index skips the loop, so the result may be lower
    // than what was wanted.
    EXPECT_EQ(WordWindowedDocumentHostExtensions::ScanFor(d, 10, 20ms, 64, clock), 1000);
    EXPECT_TRUE(d.requests.empty());
  }
}

TEST(WordWindowedDocumentHostExtensionsTest, DisplayColoursAndWeights) {
  CountingDocument d(3, 3);
  const auto blocks = WordWindowedDocumentHostExtensions::RenderBlocksForDisplay(d, 0, 1);
  ASSERT_EQ(blocks.size(), 1u);
  // The original colour must remain as the first, light-scheme value; the dark value is left open
  // by matching only up to the comma.
  EXPECT_NE(blocks[0].Html.find("light-dark(#c00000,"), std::string::npos) << blocks[0].Html;
  EXPECT_NE(blocks[0].Notes.at(0).Html.find("light-dark(#c00000,"), std::string::npos);
  // The display pass rewrites only the HTML; the provisional flag and the note's label come
  // through unchanged.
  EXPECT_TRUE(blocks[0].IsProvisional);
  EXPECT_EQ(blocks[0].Notes[0].Label, "1");
  EXPECT_TRUE(WordWindowedDocumentHostExtensions::NotesForDisplay({}).empty());
  // The overload without a range covers blocks 0 to 2, and the index times ten shows they come in
  // block order.
  EXPECT_EQ(WordWindowedDocumentHostExtensions::EstimatedTextLengths(d), (std::vector<std::int32_t>{0, 10, 20}));
}

}  // namespace
}  // namespace orv::viewer
