/*
 * Runs the renderer on a temporary cache folder with a converter that can be held, released or
 * made to fail. The tests start requests on other threads, wait until the converter reports that
 * it is running, and then cancel, release or compete with it. A manual clock drives the leftover
 * wait and the access times, so neither depends on real time passing. Results are judged by the
 * files in the cache, the number of conversions and the collected log lines.
 */
#include "word/word_document_renderer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utf.h"
#include "platform/com/com_platform.h"
#include "testing/docx_package_builder.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "word/aot_word_converter.h"

namespace orv::word {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Cuts both times to whole seconds, so times that are meant to differ have to lie at least a
// second apart.
void SetTimes(const fs::path& p, std::chrono::system_clock::time_point atime,
              std::chrono::system_clock::time_point mtime) {
  auto spec = [](std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
    return timespec{static_cast<time_t>(s.count()), 0};
  };
  const timespec times[2] = {spec(atime), spec(mtime)};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A PDF converter double: counts its runs, writes "%PDF-" in two steps, and while held waits for its release
// (or, when it honours cancellation, for the token) between them.
class FakePdf {
 public:
  PdfConverter Converter() {
    return {"Word", [this](const fs::path& source, const fs::path& part, std::stop_token stop) {
              // The lock is held for the whole run except during the waits on cv_, so while one
              // run is held, others can enter and the test can call Runs or Release.
              std::unique_lock lock(mu_);
              ++runs_;
              sources_.push_back(source.string());
              // The half-written file exists before the wait, so a run that is cancelled or fails
              // here leaves something to clean up.
              std::ofstream(part, std::ios::binary) << "%PD";
              running_ = true;
              cv_.notify_all();
              if (honour_stop_) {
                // Returns on release or when the token fires. The other branch ignores the token
                // and notices the stop only after its release.
                cv_.wait(lock, stop, [&] { return !hold_; });
              } else {
                cv_.wait(lock, [&] { return !hold_; });
              }
              running_ = false;
              // The set failure comes before the stop check, so a cancelled run that is set to
              // fail reports the failure.
              if (fail_) throw std::runtime_error(*fail_);
              if (stop.stop_requested()) throw base::OperationCancelled();
              std::ofstream(part, std::ios::binary | std::ios::app) << "F-";
            }};
  }
  void Hold(bool honour_stop) {
    std::lock_guard lock(mu_);
    hold_ = true;
    honour_stop_ = honour_stop;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void Fail(std::string message) { fail_ = std::move(message); }
  // Needs a Hold first: without one, running_ is set and cleared under the same lock and a waiting
  // test may never see it.
  void WaitUntilRunning() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_; });
  }
  int Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::condition_variable_any& Cv() { return cv_; }

 private:
  std::mutex mu_;  // guards every member
  std::condition_variable_any cv_;
  bool hold_ = false, honour_stop_ = false, running_ = false;
  int runs_ = 0;
  std::optional<std::string> fail_;
  std::vector<std::string> sources_;
};

struct LogLine {
  WordDocumentRenderLogLevel level;
  std::string text;
  std::string error;
};

class RendererTest : public ::testing::Test {
 protected:
  std::unique_ptr<WordDocumentRenderer> Make(bool word_off, PdfConverter converter = {}) {
    WordDocumentRendererOptions options;
    // A converter without a function stands for the default, the fixture's double.
    options.converter = converter.convert ? std::move(converter) : pdf_.Converter();
    options.clock = clock_;
    return std::make_unique<WordDocumentRenderer>(
        cache_, word_off,
        [this](WordDocumentRenderLogLevel level, const std::string& text, const std::exception* error) {
          // Requests on several threads log through this callback, hence the lock.
          std::lock_guard lock(log_mu_);
          log_.push_back({level, text, error ? error->what() : ""});
        },
        std::move(options));
  }
  std::string Source(const std::string& name, const std::string& content = "source") {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Docx(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    testing::DocxPackageBuilder().Paragraph("\u05E9\u05DC\u05D5\u05DD").WriteTo(p);
    return p.string();
  }
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a cache folder that does not exist yet gives an empty list instead of
    // an exception.
    for (const auto& e : fs::directory_iterator(cache_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Logged(WordDocumentRenderLogLevel level, const std::string& text) {
    std::lock_guard lock(log_mu_);
    for (const auto& l : log_) {
      if (l.level == level && l.text == text) return true;
    }
    return false;
  }
  std::string ErrorOf(const std::string& text) {
    std::lock_guard lock(log_mu_);
    for (const auto& l : log_) {
      if (l.text == text) return l.error;
    }
    // Tells a line that was never logged apart from one logged without an error, which gives an
    // empty text.
    return "(none)";
  }

  testing::TempDir dir_;
  fs::path cache_ = dir_ / "convert-cache";
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  FakePdf pdf_;
  std::mutex log_mu_;
  std::vector<LogLine> log_;
};

TEST_F(RendererTest, OneConversionAtATimeAndHitsWithoutTheGate) {
  auto renderer = Make(false);
  const std::string cached = Source("cached.doc");
  const RenderedDocument first = renderer->RenderAsync(cached, {});
  EXPECT_FALSE(first.is_html);
  EXPECT_EQ(Read(first.served_path), "%PDF-");
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Information, "Converting cached.doc → PDF via Word…"));

  pdf_.Hold(false);
  const std::string doc = Source("a.doc");
  auto a = std::async(std::launch::async, [&] { return renderer->RenderAsync(doc, {}); });
  pdf_.WaitUntilRunning();
  // The same document again: this request misses the cache, because the PDF does not exist yet,
  // and then waits for the gate.
  auto b = std::async(std::launch::async, [&] { return renderer->RenderAsync(doc, {}); });
  // The gate is held by the first conversion, yet a cached document is answered at once.
  EXPECT_EQ(renderer->RenderAsync(cached, {}).served_path, first.served_path);
  EXPECT_EQ(b.wait_for(50ms), std::future_status::timeout);
  pdf_.Release();
  const RenderedDocument ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.served_path, rb.served_path);
  EXPECT_EQ(Read(ra.served_path), "%PDF-");
  // One run for cached.doc and one for a.doc; a third would mean that the cache was not checked
  // again after the wait.
  EXPECT_EQ(pdf_.Runs(), 2);  // the waiting request found the first one's PDF
  for (const auto& name : CacheFiles()) EXPECT_EQ(name.find(".part."), std::string::npos) << name;
}

TEST_F(RendererTest, WordOffRendersTheDocxFamilyAsHtmlOnce) {
  auto renderer = Make(true);
  const std::string docx = Docx("book.docx");
  const RenderedDocument page = renderer->RenderAsync(docx, {});
  EXPECT_TRUE(page.is_html);
  EXPECT_TRUE(page.served_path.ends_with(".html"));
  EXPECT_NE(Read(page.served_path).find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos);
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Information, "Rendering book.docx → HTML (Office-free fallback)…"));
  const auto files = CacheFiles();
  EXPECT_EQ(files.size(), 1u);

  // Cleared so that the check below sees only the second request, which must be answered without a
  // log line.
  log_.clear();
  EXPECT_EQ(renderer->RenderAsync(docx, {}).served_path, page.served_path);
  EXPECT_TRUE(log_.empty());  // a hit: no conversion
  EXPECT_EQ(pdf_.Runs(), 0);

  try {
    // Outside the .docx family there is no way to convert with Word off, so the request ends in
    // the fixed message.
    renderer->RenderAsync(Source("old.doc"), {});
    FAIL();
  } catch (const base::InvalidOperationError& e) {
    EXPECT_STREQ(e.what(), WordDocumentRenderer::kCannotConvert);
  }
}

TEST_F(RendererTest, WordMissingFallsBackForTheDocxFamilyOnly) {
  platform::com::LinuxComPlatform com;
  platform::com::LinuxProcesses processes;
  // Declared before the renderer, whose converter refers to it, and so destroyed after the
  // renderer has joined its workers.
  AotWordConverter word(com, processes, dir_ / "exports");
  auto renderer = Make(false, {"Word", [&](const fs::path& s, const fs::path& p, std::stop_token t) {
                                 word.Convert(s, p, t);
                               }});
  const RenderedDocument page = renderer->RenderAsync(Docx("x.docx"), {});
  EXPECT_TRUE(page.is_html);
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Warning, "Word conversion failed — falling back to OOXML→HTML"));
  // The log line carries the converter's own error, so the reason for the fallback is not lost.
  EXPECT_EQ(ErrorOf("Word conversion failed — falling back to OOXML→HTML"), AotWordConverter::kNotInstalled);
  // With Word on, a cached page is not a fast-path hit: Word is tried again, then the page is served.
  log_.clear();
  EXPECT_EQ(renderer->RenderAsync(dir_ / "x.docx", {}).served_path, page.served_path);
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Warning, "Word conversion failed — falling back to OOXML→HTML"));

  try {
    // An .rtf has no HTML route, so the converter's error reaches the caller with its type intact.
    renderer->RenderAsync(Source("letter.rtf"), {});
    FAIL();
  } catch (const platform::com::ComError& e) {
    EXPECT_STREQ(e.what(), AotWordConverter::kNotInstalled);
  }
  EXPECT_EQ(CacheFiles().size(), 1u);  // no part file left behind
}

TEST_F(RendererTest, CancelFindsTheRequestByItsNormalisedPath) {
  auto renderer = Make(false);
  pdf_.Hold(true);
  const std::string doc = Source("sub/Doc.doc");
  // Nothing is registered before the request starts.
  EXPECT_FALSE(renderer->Cancel(doc));
  auto running = std::async(std::launch::async, [&] { return renderer->RenderAsync(doc, {}); });
  pdf_.WaitUntilRunning();
  // A request that waits behind it is registered too.
  const std::string other = Source("other.doc");
  // The loop below repeats Cancel until this thread has registered itself. The unresolved ".." in
  // its path shows that both sides are normalised.
  auto waiting = std::async(std::launch::async, [&] { return renderer->RenderAsync(other, {}); });
  while (!renderer->Cancel((dir_ / "sub/../other.doc").string())) std::this_thread::yield();
  try {
    waiting.get();
    FAIL();
  } catch (const base::OperationCancelled& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }

  EXPECT_FALSE(renderer->Cancel((dir_ / "sub/doc.doc").string()));  // paths compare byte for byte
  const fs::path cwd = fs::current_path();
  // The current directory belongs to the whole process, so it is changed for this one call and
  // restored before anything is checked.
  fs::current_path(dir_.path());
  const bool relative = renderer->Cancel("sub/./Doc.doc");
  fs::current_path(cwd);
  EXPECT_TRUE(relative);
  try {
    running.get();
    FAIL();
  } catch (const base::OperationCancelled& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Information, "Conversion of Doc.doc cancelled by user"));
  EXPECT_TRUE(CacheFiles().empty());  // the half-written part file went with it
  EXPECT_FALSE(renderer->Cancel(doc));

  // The request's own token gives the plain cancellation, without the user's log line.
  log_.clear();
  // The converter is still held and still honours its token, so the new request stops at the same
  // place as the first.
  std::stop_source own;
  auto by_token = std::async(std::launch::async, [&] { return renderer->RenderAsync(doc, own.get_token()); });
  pdf_.WaitUntilRunning();
  own.request_stop();
  try {
    by_token.get();
    FAIL();
  } catch (const base::OperationCancelled& e) {
    // The text "cancelled" is kept for a stop that came through Cancel.
    EXPECT_STRNE(e.what(), "cancelled");
  }
  EXPECT_FALSE(Logged(WordDocumentRenderLogLevel::Information, "Conversion of Doc.doc cancelled by user"));
}

TEST_F(RendererTest, ALeftoverConversionFreesTheQueueAfterFiveSeconds) {
  auto renderer = Make(false);
  pdf_.Hold(false);  // ignores cancellation, like a Word that does not end
  const std::string doc = Source("stuck.doc");
  auto stuck = std::async(std::launch::async, [&] { return renderer->RenderAsync(doc, {}); });
  pdf_.WaitUntilRunning();
  ASSERT_TRUE(renderer->Cancel(doc));
  // The request has to be inside its leftover wait before the clock moves, or the advance would
  // come too early to end it.
  ASSERT_TRUE(clock_->WaitForSleeper(5s));
  // Real time alone does not end the wait; only the manual clock does.
  EXPECT_EQ(stuck.wait_for(20ms), std::future_status::timeout);
  clock_->Advance(5s);
  EXPECT_THROW(stuck.get(), base::OperationCancelled);
  EXPECT_TRUE(Logged(WordDocumentRenderLogLevel::Warning,
                     "Cancelled conversion of stuck.doc is still running; the queue moves on"));
  for (const auto& name : CacheFiles()) EXPECT_NE(name.find(".part.pdf"), std::string::npos) << name;

  // The next request takes the gate while the leftover still runs; its part file goes when it ends.
  pdf_.Fail("Word was ended");
  auto next = std::async(std::launch::async, [&] { return renderer->RenderAsync(Source("next.doc"), {}); });
  pdf_.WaitUntilRunning();
  pdf_.Release();
  // Both runs are released and both fail. For a .doc this error goes to the caller, as there is no
  // page to fall back to.
  EXPECT_THROW(next.get(), std::runtime_error);
  // The leftover's file is deleted when its worker ends, which no request waits for any more, so
  // the test has to poll.
  EXPECT_TRUE(testing::Eventually([&] { return CacheFiles().empty(); }, "the part file to go"));
}

TEST_F(RendererTest, CacheNamesKeepTheirStampAndTellFoldersApart) {
  // Both contents are three bytes long and both times are made equal below, so only the folder
  // tells the two sources apart.
  auto renderer = Make(false);
  const std::string one = Source("a/same.doc", "one");
  const std::string two = Source("b/same.doc", "two");
  const auto t = std::chrono::system_clock::now();
  SetTimes(one, t, t);
  SetTimes(two, t, t);
  const fs::path p1 = renderer->CachePathFor(one, ".pdf");
  const fs::path p2 = renderer->CachePathFor(two, ".pdf");
  EXPECT_NE(p1, p2);
  EXPECT_TRUE(p1.filename().string().starts_with("same-"));
  renderer->RenderAsync(one, {});
  renderer->RenderAsync(two, {});
  EXPECT_EQ(CacheFiles().size(), 2u);
  EXPECT_EQ(pdf_.Runs(), 2);

  // A long name loses letters, never its stamp; a cut never splits a surrogate pair; forbidden characters go.
  const std::string long_name = Source(std::string(100, 'x') + ".doc");
  const fs::path before = renderer->CachePathFor(long_name, ".pdf");
  // A newer write time alone has to lead to a new name, even where the visible part of the name is
  // cut.
  SetTimes(long_name, t + 1s, t + 1s);
  const fs::path after = renderer->CachePathFor(long_name, ".pdf");
  EXPECT_NE(before, after);
  // 44 letters and the tail of 36 characters fill the limit exactly.
  EXPECT_EQ(base::Utf8ToUtf16(after.stem().string()).size(), 80u);
  std::string emoji = "a";
  // One letter and 30 pairs make 61 units, and the tail leaves room for 44. That would end inside
  // the 22nd pair, so 21 pairs stay: 43 + 36 = 79.
  for (int i = 0; i < 30; ++i) emoji += "\U0001F600";
  const std::string stem = renderer->CachePathFor(Source(emoji + ".doc"), ".html").stem().string();
  EXPECT_EQ(base::Utf8ToUtf16(stem).size(), 79u);  // 80 would end inside a pair
  // Each forbidden character becomes an underscore, and the dash already belongs to the tail.
  EXPECT_EQ(renderer->CachePathFor(Source("a:b?.doc"), ".pdf").filename().string().substr(0, 5), "a_b_-");
}

TEST_F(RendererTest, EvictionKeepsTheTwelveMostRecentlyUsed) {
  auto renderer = Make(false);
  fs::create_directories(cache_);
  const auto now = clock_->UtcNow();
  for (int i = 0; i < 12; ++i) {
    const fs::path f = cache_ / ("old" + std::to_string(i) + ".pdf");
    std::ofstream(f) << "%PDF-";
    // The access times run from 20 hours ago for old0 to 9 hours ago for old11. The equal write
    // times play no part in the order.
    SetTimes(f, now - std::chrono::hours(20 - i), now - std::chrono::hours(30));
  }
  // A running conversion's part file, oldest of all by access but young: it stays.
  const fs::path part = cache_ / "running.0123.part.pdf";
  std::ofstream(part) << "%PD";
  SetTimes(part, now - std::chrono::hours(40), now - 1min);
  // A hit refreshes the access time of old0 (the oldest).
  const fs::path hit = cache_ / "old0.pdf";
  SetTimes(hit, now - std::chrono::hours(50), now - std::chrono::hours(50));
  const std::string src = Source("hit.doc");
  // Gives the oldest file the name that hit.doc would be cached under. The rename keeps its access
  // time, so only the hit below can save it from eviction.
  fs::rename(hit, renderer->CachePathFor(src, ".pdf"));
  renderer->RenderAsync(src, {});

  // By access time the order is the part file (40 hours), old1 (19), old2 (18) and so on. The part
  // file keeps its place, old1 is deleted, and 13 files remain.
  renderer->RenderAsync(Source("new.doc"), {});  // 14 files: the two least recently used go, but the young part stays
  const auto files = CacheFiles();
  EXPECT_EQ(files.size(), 13u);
  EXPECT_TRUE(fs::exists(part));
  EXPECT_FALSE(fs::exists(cache_ / "old1.pdf"));
  EXPECT_TRUE(fs::exists(cache_ / "old2.pdf"));
  EXPECT_TRUE(fs::exists(renderer->CachePathFor(src, ".pdf")));

  // Once ten minutes old, the part file is evicted like any other file.
  SetTimes(part, now - std::chrono::hours(40), now - 11min);
  // Again 14 files, but the part file is now past its grace period. It goes together with old2,
  // which leaves 12.
  renderer->RenderAsync(Source("newer.doc"), {});
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(CacheFiles().size(), 12u);
}

TEST_F(RendererTest, AConversionEndedMidWriteLeavesNothingToServe) {
  auto renderer = Make(false);
  pdf_.Fail("Word: the process ended");
  const std::string doc = Source("half.doc");
  EXPECT_THROW(renderer->RenderAsync(doc, {}), std::runtime_error);
  EXPECT_TRUE(CacheFiles().empty());

  // An HTML page whose request is cancelled while the converter runs is not kept either.
  WordDocumentRenderer* html_renderer = nullptr;
  const std::string docx = Docx("late.docx");
  WordDocumentRenderer page_renderer(
      cache_, true, [](WordDocumentRenderLogLevel, const std::string&, const std::exception*) {},
      WordDocumentRendererOptions{{}, [&](const fs::path&) {
                                    // Cancel succeeds from inside the conversion, because the
                                    // request is registered and pending_mu_ is not held while the
                                    // page is made. The check after the HTML function then
                                    // discards the page before a file is written.
                                    EXPECT_TRUE(html_renderer->Cancel(docx));
                                    return std::string("<p>page</p>");
                                  },
                                  clock_});
  html_renderer = &page_renderer;
  EXPECT_THROW(page_renderer.RenderAsync(docx, {}), base::OperationCancelled);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST(RendererSetup, RefusesAMissingLogCallback) {
  try {
    // A null callback becomes an empty function, which the constructor refuses before the cache
    // folder is used.
    WordDocumentRenderer("/nonexistent", true, nullptr, {});
    FAIL();
  } catch (const base::ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("log"), std::string::npos);
  }
  // The extension is compared without regard to case, and the file does not have to exist.
  EXPECT_TRUE(WordDocumentRenderer::IsOoxml("a.DOCX"));
  EXPECT_TRUE(WordDocumentRenderer::IsOoxml("a.dotm"));
  EXPECT_FALSE(WordDocumentRenderer::IsOoxml("a.doc"));
}

}  // namespace
}  // namespace orv::word
