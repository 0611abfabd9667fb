/*
 * Checks the exporter together with the real paste gate and converter, on an object system in
 * which Word is not found. HeldCom stops an export inside its class lookup, which gives the test
 * time to send competing and cancelling requests while the gate is taken. Two smaller tests need
 * no fixture: one turns the outcomes of a gated action into answer texts, the other covers the
 * file names made from titles.
 */
#include "word/word_document_exporter.h"

#include <condition_variable>
#include <future>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "platform/com/com_platform.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "word/aot_word_converter.h"

namespace orv::word {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::com;

// An object system whose class lookup waits until the test releases it, then finds no Word.
class HeldCom : public LinuxComPlatform {
 public:
  // The count goes up before the wait, so WaitEntered(1) returns once a lookup is inside, held or
  // not. Waiting on cv_ gives mu_ back, which lets Hold, Release and further lookups proceed.
  HResult ClsidFromProgId(std::u16string_view id, Clsid& clsid) override {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    return LinuxComPlatform::ClsidFromProgId(id, clsid);
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void WaitEntered(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }

 private:
  std::mutex mu_;  // guards hold_ and entered_
  std::condition_variable cv_;
  bool hold_ = false;
  int entered_ = 0;
};

class ExporterTest : public ::testing::Test {
 protected:
  // With an error code, is_empty answers false for a missing folder, so the second test covers an
  // export that never created one.
  bool ExportRootEmpty() const {
    std::error_code ec;
    return fs::is_empty(dir_ / "exports", ec) || !fs::exists(dir_ / "exports");
  }
  testing::TempDir dir_;
  HeldCom com_;
  LinuxProcesses processes_;
  AotWordConverter converter_{com_, processes_, dir_ / "exports"};
  AotWordPaste paste_{converter_};
  WordDocumentExporter exporter_{paste_};
};

TEST_F(ExporterTest, OneActionAtATimeAndCancellationAnswersAtOnce) {
  com_.Hold();
  auto running = std::async(std::launch::async, [&] { return exporter_.ExportHtmlAsNewDocumentAsync("<p>x</p>", "t", "a"); });
  com_.WaitEntered(1);
  EXPECT_EQ(exporter_.PasteClipboardAtCursorAsync("b"), AotWordPaste::kPasteBusy);
  EXPECT_EQ(exporter_.ExportHtmlAsNewDocumentAsync("<p>y</p>", "t", "c"), AotWordPaste::kExportBusy);
  // The id is checked before the gate: "a" gets the id refusal, whereas the unused id "c" above
  // got as far as the busy answer.
  EXPECT_EQ(exporter_.ExportHtmlAsNewDocumentAsync("<p>y</p>", "t", "a"), WordDocumentExporter::kIdRunning);
  // Missing HTML is refused earlier still, even under the running id "a".
  EXPECT_EQ(exporter_.ExportHtmlAsNewDocumentAsync("", "t", "a"), WordDocumentExporter::kNoHtml);
  EXPECT_EQ(exporter_.ExportHtmlAsNewDocumentAsync(std::nullopt, "t", std::nullopt), WordDocumentExporter::kNoHtml);
  EXPECT_FALSE(exporter_.CancelExport("zzz"));
  EXPECT_FALSE(exporter_.CancelExport(""));

  // The export answers "cancelled" while its thread still waits; the gate stays taken until that thread ends.
  EXPECT_TRUE(exporter_.CancelExport("a"));
  EXPECT_EQ(running.get(), "cancelled");
  // A request without an id skips the registration and goes straight to the gate.
  EXPECT_EQ(exporter_.PasteClipboardAtCursorAsync(std::nullopt), AotWordPaste::kPasteBusy);
  EXPECT_FALSE(exporter_.CancelExport("a"));  // ended: nothing to cancel
  com_.Release();

  // Once the thread has ended, the gate is free and the id can be used again.
  std::optional<std::string> again;
  EXPECT_TRUE(testing::Eventually(
      [&] {
        // Each failed try has to give "a" back. If one did not, the next answer would be
        // kIdRunning, which ends the polling and fails the comparison below.
        again = exporter_.ExportHtmlAsNewDocumentAsync("<p>x</p>", "t", "a");
        return again != AotWordPaste::kExportBusy;
      },
      "the gate to be free", 2ms));
  EXPECT_EQ(again, AotWordConverter::kNotInstalled);
  EXPECT_EQ(exporter_.PasteClipboardAtCursorAsync(""), AotWordConverter::kNotInstalled);
  EXPECT_TRUE(ExportRootEmpty());  // a failed export deletes its folder
}

TEST(WordGate, OutcomesBecomeTexts) {
  LinuxComPlatform com;
  LinuxProcesses processes;
  testing::TempDir dir;
  AotWordConverter converter(com, processes, dir / "exports");
  AotWordPaste gate(converter);
  EXPECT_EQ(gate.RunOnStaAsync("orv-test", [](std::stop_token) {}, {}, "busy"), std::nullopt);
  // The exception's own text is replaced by the fixed answer "cancelled", while the message of
  // another error is passed on unchanged, as "boom" shows.
  EXPECT_EQ(gate.RunOnStaAsync("orv-test", [](std::stop_token) { throw base::OperationCancelled("Word export cancelled"); },
                               {}, "busy"),
            "cancelled");
  EXPECT_EQ(gate.RunOnStaAsync("orv-test", [](std::stop_token) { throw std::runtime_error("boom"); }, {}, "busy"),
            "boom");
  std::stop_source stop;
  stop.request_stop();
  // The token has fired before the call, so this covers a cancellation that comes ahead of the
  // action.
  EXPECT_EQ(gate.RunOnStaAsync("orv-test", [](std::stop_token t) { base::ThrowIfCancelled(t); }, stop.get_token(), "busy"),
            "cancelled");
}

TEST(WordNames, SafeFileNames) {
  EXPECT_EQ(AotWordConverter::BuildSafeFileName("   "), "Orvanel");
  EXPECT_EQ(AotWordConverter::BuildSafeFileName(std::nullopt), "Orvanel");
  EXPECT_EQ(AotWordConverter::BuildSafeFileName(" a/b:c "), "a_b_c");
  EXPECT_EQ(AotWordConverter::BuildSafeFileName(std::string(100, 'q')), std::string(80, 'q'));
  std::string pairs = "x";
  // One letter and 50 pairs make 101 UTF-16 units. A cut at 80 would fall inside the 40th pair, so
  // 39 pairs remain: 79 units, or 1 + 39 * 4 = 157 bytes.
  for (int i = 0; i < 50; ++i) pairs += "\U0001F600";
  EXPECT_EQ(AotWordConverter::BuildSafeFileName(pairs).size(), 1u + 39 * 4);  // no half pair at the cut
}

}  // namespace
}  // namespace orv::word
