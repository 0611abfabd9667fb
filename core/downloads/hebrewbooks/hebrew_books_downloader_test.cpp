#include "core/downloads/hebrewbooks/hebrew_books_downloader.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/cancel.h"
#include "base/utf.h"
#include "testing/aws_sigv4.h"
#include "testing/eventually.h"
#include "testing/instant_clock.h"
#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::HebrewBookAcquireFailure;
using schema::HebrewBookAcquireResult;
using Sources = HebrewBooksDownloadSources;

std::string Read(const fs::path& p) { return testing::ReadFileBytes(p); }

// The parent folders are made first because neither the cache nor the user's folder exists at the
// start of a test. This also lets a test turn a file name into a folder by writing something below
// it.
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFileBytes(p, bytes);
}

// The size includes the nine bytes of the header line, so Pdf(10) is the header and one fill byte,
// and Pdf(5) is cut down to "%PDF-". A size below 5 would lose the dash and no longer pass as a
// PDF.
std::string Pdf(std::size_t size, char fill = 'x') {
  std::string body = "%PDF-1.4\n";
  body.resize(size, fill);
  return body;
}

// The type defaults to PDF even for bodies that are none, so a test can show that the bytes decide
// and not the declared type.
testing::FeedResponse Answer(int status, std::string body, std::string type = "application/pdf") {
  testing::FeedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// Polls until the condition holds (real time bounds only a hang).
template <class F>
::testing::AssertionResult Eventually(F condition) {
  return testing::Eventually(condition, "the download's state", 2ms);
}

// The log callback given to each downloader captures the fixture, so a downloader must not outlive
// it. The tests keep theirs as local variables.
class HebrewBooksDownloaderTest : public ::testing::Test {
 protected:
  static constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

  // The mirror is served by the same server as the handler, so only the path tells them apart:
  // book 77 is asked for at /mirror/77.pdf. Hits on that path show whether the fallback was tried.
  Sources::Settings Mirror() const {
    Sources::Settings s;
    s.PublicMirrorUrlFormat = feed_.BaseUrl() + "/mirror/{0}.pdf";
    return s;
  }
  // Bucket and key format together give the path to route: book 42 becomes /scans/books/42.pdf. No
  // mirror is set, so the store is the only fallback after the handler. Passing another secret
  // makes the signature wrong while the rest of the request stays the same.
  Sources::Settings Store(const char* secret = kSecret) const {
    Sources::Settings s;
    s.R2Host = "127.0.0.1:" + std::to_string(feed_.Port());
    s.R2Bucket = "scans";
    s.R2ObjectKeyFormat = "books/{0}.pdf";
    s.R2AccessKey = "AKIDEXAMPLE";
    s.R2SecretKey = secret;
    return s;
  }
  // Default settings name no fallback, which leaves the handler as the only source. The sources
  // are always passed in, because without them the downloader would load its own at construction
  // and leave the test server.
  HebrewBooksDownloaderOptions Options(Sources::Settings settings = {}) {
    HebrewBooksDownloaderOptions o;
    o.cache_folder = cache_;
    o.sources = Sources(std::move(settings), {feed_.BaseUrl(), feed_.CaFile(), nullptr});
    o.clock = clock_;
    o.log = [this](base::LogLevel level, const std::string& text, const std::exception* error) {
      // Downloads may run on threads started with std::async, so the list is locked here, and a
      // test that reads it takes the same lock.
      std::lock_guard lock(log_mu_);
      // An error object shows up as a " | " suffix. A test that looks for an exact line without
      // the suffix therefore also proves that no error object was passed.
      log_.push_back(text + (error ? std::string(" | ") + error->what() : ""));
    };
    return o;
  }
  std::unique_ptr<HebrewBooksDownloader> Make(Sources::Settings settings = {}) {
    return std::make_unique<HebrewBooksDownloader>(http_, Options(std::move(settings)));
  }
  // The query is part of the route, so each book id has its own scripted answer and its own hit
  // count.
  static std::string Handler(const std::string& id) { return "/downloadhandler.ashx?req=" + id; }
  std::string Url(const std::string& path) const { return feed_.BaseUrl() + path; }
  // Both folders are searched because a download may start in the user's folder and end in the
  // cache. A folder that does not exist sets the error code and adds nothing, so this can be
  // called before anything was written.
  std::vector<std::string> PartFiles() const {
    std::vector<std::string> parts;
    for (const auto& folder : {cache_, folder_}) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".part") parts.push_back(it->path().string());
      }
    }
    return parts;
  }

  // This has to stay the first of these members: the server and both folder paths are built from
  // it, in declaration order. Destruction runs in reverse, so the server is gone before its
  // directory.
  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  std::shared_ptr<const platform::HttpClient> http_ = std::make_shared<const platform::HttpClient>();
  std::shared_ptr<testing::InstantClock> clock_ = std::make_shared<testing::InstantClock>();
  // Only paths are set here. The folders appear when a test writes into them or the downloader
  // needs them.
  fs::path cache_ = dir_ / "cache";
  fs::path folder_ = dir_ / "books";
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(HebrewBooksDownloaderTest, BookIdsAreDigitsOnly) {
  auto downloader = Make();
  // The fourth id is made of Arabic-Indic digits, which a Unicode-aware digit test would let
  // through. The ids with a space show that nothing is trimmed.
  for (const char* id : {"", " 123", "12a", "١٢", "12 "}) {
    const auto r = downloader->AcquireAsync(id, folder_.string(), true, {});
    EXPECT_EQ(r.Failure, HebrewBookAcquireFailure::InvalidBookId) << id;
    EXPECT_FALSE(r.Detail.has_value());
  }
  // An id is text and not a number: the leading zeros stay, and 00042 is looked up as 00042.pdf
  // rather than 42.pdf.
  Write(folder_ / "00042.pdf", Pdf(100));
  EXPECT_EQ(downloader->AcquireAsync("00042", folder_.string(), false, {}).Path, (folder_ / "00042.pdf").string());
  // The refused ids were acquired with downloading allowed, so an empty request list shows that
  // the id is checked before any source is asked.
  EXPECT_TRUE(feed_.RequestHeads().empty());
}

TEST_F(HebrewBooksDownloaderTest, FolderAndCacheAnswerWithoutTheNetwork) {
  auto downloader = Make();
  Write(folder_ / "1.pdf", Pdf(10));
  Write(cache_ / "2.pdf", Pdf(10));
  // A copy on disk has to win whether or not downloading is allowed. The flag matters only once
  // both the folder and the cache have come up empty.
  for (const bool allowed : {false, true}) {
    EXPECT_EQ(downloader->AcquireAsync("1", folder_.string(), allowed, {}), HebrewBookAcquireResult::Success((folder_ / "1.pdf").string()));
    EXPECT_EQ(downloader->AcquireAsync("2", folder_.string(), allowed, {}).Path, (cache_ / "2.pdf").string());
    EXPECT_EQ(downloader->AcquireAsync("2", "", allowed, {}).Path, (cache_ / "2.pdf").string());
  }
  const auto r = downloader->AcquireAsync("3", folder_.string(), false, {});
  EXPECT_EQ(r, HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed, std::nullopt));
  EXPECT_TRUE(feed_.RequestHeads().empty());
}

TEST_F(HebrewBooksDownloaderTest, ADownloadLandsInTheFolderWithItsProgressGone) {
  const std::string body = Pdf(300000, 'p');
  auto serving = Answer(200, body);
  // The body goes out in five pieces, four of 70000 bytes and a last one of 20000, so comparing
  // the whole file also checks that the pieces were appended in order.
  serving.piece = 70000;
  feed_.Route(Handler("77"), serving);
  auto downloader = Make(Mirror());
  const auto r = downloader->AcquireAsync("77", folder_.string(), true, {});
  ASSERT_EQ(r.Failure, HebrewBookAcquireFailure::None) << r.Detail.value_or("");
  EXPECT_EQ(r.Path, (folder_ / "77.pdf").string());
  EXPECT_EQ(Read(folder_ / "77.pdf"), body);
  EXPECT_TRUE(PartFiles().empty());
  // The entry of a running download has to be gone by the time its result is returned. Otherwise
  // Progress would show a finished book, and Cancel would claim to have stopped something.
  EXPECT_FALSE(downloader->Progress("77").has_value());
  EXPECT_FALSE(downloader->Cancel("77"));
  // The mirror is configured but not asked, because the first source that delivers a PDF ends the
  // search.
  EXPECT_EQ(feed_.Hits("/mirror/77.pdf"), 0);
  EXPECT_TRUE(clock_->Waits().empty());  // nothing to delete, nothing retried
  // Without a folder the book goes to the cache; a folder that cannot be made sends it there too.
  feed_.Route(Handler("78"), Answer(200, body));
  EXPECT_EQ(downloader->AcquireAsync("78", "", true, {}).Path, (cache_ / "78.pdf").string());
  Write(dir_ / "a-file", "x");
  feed_.Route(Handler("79"), Answer(200, body));
  // The parent is a regular file, so no folder can be made below it, whatever rights the user
  // running the test has.
  EXPECT_EQ(downloader->AcquireAsync("79", (dir_ / "a-file" / "sub").string(), true, {}).Path,
            (cache_ / "79.pdf").string());
  EXPECT_EQ(Read(cache_ / "79.pdf"), body);
}

TEST_F(HebrewBooksDownloaderTest, AFolderThatCannotTakeTheBookSendsItToTheCache) {
  const std::string body = Pdf(1000);
  auto downloader = Make();
  // A folder that is there but takes no files: read-only for a user whom permissions bind; for root, whom they
  // do not, the kernel's own folder, which refuses them.
  fs::path read_only = dir_ / "read-only";
  fs::create_directories(read_only);
  // Read and execute let the downloader enter the folder and look for the book, so the failure
  // comes only when it tries to write.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  struct statfs sys {};
  // Root ignores permission bits, so another folder is needed there. /sys is taken only when its
  // file system reports the expected type; otherwise the path becomes empty and this part of the
  // test is skipped.
  if (::geteuid() == 0) read_only = ::statfs("/sys", &sys) == 0 && sys.f_type == 0x62656572 ? "/sys" : "";
  if (!read_only.empty()) {
    feed_.Route(Handler("81"), Answer(200, body));
    const auto r = downloader->AcquireAsync("81", read_only.string(), true, {});
    EXPECT_EQ(r.Path, (cache_ / "81.pdf").string()) << r.Detail.value_or("");
  }
  // The path is spelled out again because read_only may by now be /sys or empty.
  fs::permissions(dir_ / "read-only", fs::perms::owner_all);
  // A relative folder would be the service's working folder's: it is no folder at all, neither looked in nor
  // written to, nor listed or deleted from.
  const fs::path was = fs::current_path();
  // The working directory belongs to the whole process. It is moved so that "relative" would
  // resolve to a real folder holding 82.pdf; otherwise the checks below would pass merely because
  // nothing was there. They use EXPECT, which does not leave the test, so the line that restores
  // the directory is still reached.
  fs::current_path(dir_.path());
  Write(dir_ / "relative" / "82.pdf", Pdf(10));
  feed_.Route(Handler("82"), Answer(200, body));
  const auto r = downloader->AcquireAsync("82", "relative", true, {});
  EXPECT_EQ(r.Path, (cache_ / "82.pdf").string()) << r.Detail.value_or("");
  EXPECT_TRUE(downloader->WhichAreDownloaded({"82"}, "relative").empty());
  // The file does exist under the working directory, so NoFolder, and not FileMissing, shows that
  // the path was refused before anything was looked up.
  EXPECT_EQ(downloader->DeleteDownloaded("82", "relative", false), HebrewBookDeleteOutcome::NoFolder);
  EXPECT_TRUE(fs::exists(dir_ / "relative" / "82.pdf"));
  fs::current_path(was);
  std::lock_guard lock(log_mu_);
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "HebrewBooks: the folder \"relative\" is not an absolute path; the book goes to the cache"),
            log_.end());
}

TEST_F(HebrewBooksDownloaderTest, AFolderThatFillsUpSendsTheBookToTheCache) {
  const std::string body = Pdf(100'000);
  auto options = Options();
  std::atomic<bool> cache_full{false};
  // The folder's file system has room for the first pieces only; the cache's, unless it is full too.
  options.write_part = [&](const fs::path& part, int fd, const char* data, std::size_t n) -> long {
    const bool in_folder = part.parent_path() == folder_;
    // The current offset is 0 before the first write to a part, so in the user's folder one write
    // succeeds and the next one fails. The failure thus meets a part that already holds bytes,
    // which has to be removed. In the cache a full disk fails from the first write.
    if ((in_folder && ::lseek(fd, 0, SEEK_CUR) > 0) || (!in_folder && cache_full)) {
      // The hook reports failure as -1 with errno set, and the "No space left on device" in the
      // messages below comes from this value.
      errno = ENOSPC;
      return -1;
    }
    return static_cast<long>(::write(fd, data, n));
  };
  HebrewBooksDownloader downloader(http_, options);
  feed_.Route(Handler("83"), Answer(200, body));
  auto r = downloader.AcquireAsync("83", folder_.string(), true, {});
  EXPECT_EQ(r.Path, (cache_ / "83.pdf").string()) << r.Detail.value_or("");
  EXPECT_EQ(Read(cache_ / "83.pdf"), body);
  EXPECT_FALSE(fs::exists(folder_ / "83.pdf"));
  EXPECT_TRUE(PartFiles().empty());
  {
    std::lock_guard lock(log_mu_);
    // One line, in words: no error object whose type the log would name.
    const std::string told = "HebrewBooks: the folder \"" + folder_.string() +
                             "\" is full; the book goes to the cache (File: cannot write " +
                             (folder_ / "83.pdf.part").string() + ": No space left on device)";
    EXPECT_NE(std::find(log_.begin(), log_.end(), told), log_.end());
  }
  // With the cache full as well the download fails, told in words.
  cache_full = true;
  // A new id is needed because 83.pdf now lies in the cache and would be answered without a
  // download.
  feed_.Route(Handler("84"), Answer(200, body));
  r = downloader.AcquireAsync("84", folder_.string(), true, {});
  EXPECT_EQ(r.Failure, HebrewBookAcquireFailure::Unexpected);
  // The path named is the cache's part, so the failure told is that of the second place tried and
  // not that of the user's folder.
  EXPECT_EQ(r.Detail, "File: cannot write " + (cache_ / "84.pdf.part").string() + ": No space left on device (84.pdf)");
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(HebrewBooksDownloaderTest, NotFoundAnswersEndTheAttempt) {
  testing::FeedResponse moved;
  // The handler redirects to a page that itself answers 200, so the status alone cannot tell that
  // the book is missing.
  moved.status = 302;
  moved.location = Url("/hb/Message.ASPX?msg=nobook");
  feed_.Route(Handler("5"), moved);
  feed_.Route("/hb/Message.ASPX?msg=nobook", Answer(200, "<html>no such book</html>", "text/html; charset=utf-8"));
  auto downloader = Make(Mirror());

  // A 404 from the handler.
  const auto missing = downloader->AcquireAsync("4", folder_.string(), true, {});
  // Book 4 has no route, so this is the server's own 404.
  EXPECT_EQ(missing.Failure, HebrewBookAcquireFailure::NotFoundUpstream);
  EXPECT_EQ(missing.HttpStatusCode, 404);
  EXPECT_EQ(missing.Detail, "HTTP 404 from '" + Url(Handler("4")) + "'");
  // A 404 is a definite answer and ends the search, although a mirror is configured.
  EXPECT_EQ(feed_.Hits("/mirror/4.pdf"), 0);

  // The site's message page after a redirect counts as a 404.
  const auto message = downloader->AcquireAsync("5", folder_.string(), true, {});
  EXPECT_EQ(message.Failure, HebrewBookAcquireFailure::NotFoundUpstream);
  EXPECT_EQ(message.HttpStatusCode, 404);
  // The result carries 404, but the text keeps what was really received: status 200, the address
  // after the redirect and the first five bytes of the body.
  EXPECT_EQ(message.Detail, "Not a PDF. Status 200, Content-Type 'text/html; charset=utf-8', final URL '" +
                                Url("/hb/Message.ASPX?msg=nobook") + "', first bytes '<html'");
  EXPECT_EQ(feed_.Hits("/mirror/5.pdf"), 0);
  EXPECT_TRUE(PartFiles().empty());
  EXPECT_FALSE(fs::exists(folder_ / "5.pdf"));
}

TEST_F(HebrewBooksDownloaderTest, ANonPdfAnswerFallsBackToTheMirror) {
  feed_.Route(Handler("6"), Answer(200, "<!DOCTYPE html><p>busy</p>", "text/html"));
  feed_.Route("/mirror/6.pdf", Answer(503, "down for maintenance", "text/plain"));
  auto downloader = Make(Mirror());
  const auto failed = downloader->AcquireAsync("6", folder_.string(), true, {});
  EXPECT_EQ(failed.Failure, HebrewBookAcquireFailure::NotFoundUpstream);
  // An HTML page at the handler's own address has the same failure kind as a missing book but
  // carries no status code. It is no definite answer, so the mirror is tried next.
  EXPECT_FALSE(failed.HttpStatusCode.has_value());
  const std::string first = "Not a PDF. Status 200, Content-Type 'text/html', final URL '" + Url(Handler("6")) +
                            "', first bytes '<!DOC'";
  const std::string fallback = "\n\nFallback 127.0.0.1 failed: HttpStatus: HTTP 503 Service Unavailable\n";
  // Only the beginning is compared, because the mirror's URLs, headers and body follow in the same
  // text.
  ASSERT_EQ(failed.Detail->substr(0, first.size() + fallback.size()), first + fallback) << *failed.Detail;
  EXPECT_NE(failed.Detail->find("Body (20 bytes read): down for maintenance"), std::string::npos);

  // Exactly the four bytes "%PDF" are no PDF either; the mirror's PDF then is the answer.
  feed_.Route(Handler("7"), Answer(200, "%PDF"));
  // The handler's four bytes are one short: the fifth byte, the dash of "%PDF-", is needed too.
  feed_.Route("/mirror/7.pdf", Answer(200, Pdf(1000)));
  EXPECT_EQ(downloader->AcquireAsync("7", folder_.string(), true, {}).Path, (folder_ / "7.pdf").string());
  EXPECT_EQ(Read(folder_ / "7.pdf"), Pdf(1000));
  feed_.Route(Handler("8"), Answer(200, "%PDF"));
  feed_.Route("/mirror/8.pdf", Answer(404, ""));
  // When both sources fail, the kind and the start of the text come from the first one, and the
  // mirror's failure is appended with its own kind.
  const auto four = downloader->AcquireAsync("8", folder_.string(), true, {});
  EXPECT_EQ(four.Failure, HebrewBookAcquireFailure::NotFoundUpstream);
  EXPECT_NE(four.Detail->find("first bytes '%PDF'"), std::string::npos) << *four.Detail;
  EXPECT_NE(four.Detail->find("Fallback 127.0.0.1 failed: NotFoundUpstream: HTTP 404 from '"), std::string::npos);
}

TEST_F(HebrewBooksDownloaderTest, ARefusalIsDescribedWithHeadersBodyAndTrace) {
  // The style and script contents must be dropped whole. The "<p>" inside the script's string
  // would mislead a filter that only removes tags, and the described text has to start at "Just".
  std::string page = "<html><head><style>.c { x: 1 }</style><script>var s = '<p>';</script></head><body><p>";
  std::string words;
  // Each pass adds the same phrase twice, with entities to the page and decoded to the expected
  // words, so the two stay in step until the page is longer than the 4096 bytes that are read.
  while (page.size() < 6000) {
    page += "Just&nbsp;a moment&hellip; ";
    words += "Just a moment\u2026 ";
  }
  auto refusal = Answer(403, page, "text/html; charset=UTF-8");
  // The two cookie headers differ only in case. They are expected as one line under the first
  // spelling, with the values joined by a comma.
  refusal.headers = {{"Cf-Mitigated", "challenge"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
  feed_.Route(Handler("9"), refusal);
  // The line breaks around the trace are there to be trimmed: the expected text starts at "fl=1"
  // and ends at "loc=IL".
  feed_.Route("/cdn-cgi/trace", Answer(200, "\nfl=1\nip=127.0.0.1\nloc=IL\n", "text/plain"));
  auto downloader = Make();
  const auto r = downloader->AcquireAsync("9", folder_.string(), true, {});
  EXPECT_EQ(r.Failure, HebrewBookAcquireFailure::HttpStatus);
  EXPECT_EQ(r.HttpStatusCode, 403);
  // Two limits apply in turn. Reading stops at 4096 bytes of the page, and the text made from them
  // is cut at 600 UTF-16 units and given an ellipsis. One phrase is 15 units, so exactly 40
  // phrases remain.
  const std::string expected = "HTTP 403 Forbidden\nRequest URL: " + Url(Handler("9")) + "\nFinal URL: " +
                               Url(Handler("9")) +
                               "\nHeaders:\n  Content-Type: text/html; charset=UTF-8\n  Content-Length: " +
                               std::to_string(page.size()) +
                               "\n  Connection: close\n  Cf-Mitigated: challenge\n  Set-Cookie: a=1, b=2\n"
                               "Body (4096 bytes read): " +
                               base::Utf16ToUtf8(base::Utf8ToUtf16(words).substr(0, 600)) + "…\nCloudflare trace:\nfl=1\nip=127.0.0.1\nloc=IL";
  EXPECT_EQ(r.Detail, expected);
  EXPECT_EQ(feed_.Hits("/cdn-cgi/trace"), 1);

  // An unsuccessful trace page is named; without the header there is no trace at all.
  feed_.Route("/cdn-cgi/trace", Answer(500, "oops", "text/plain"));
  feed_.Route(Handler("10"), refusal);
  const auto traced = downloader->AcquireAsync("10", folder_.string(), true, {});
  EXPECT_TRUE(traced.Detail->ends_with("\nCloudflare trace:\nHTTP 500 from '" + Url("/cdn-cgi/trace") + "'"))
      << *traced.Detail;
  feed_.Route(Handler("11"), Answer(503, "<b>later</b>", "text/html"));
  const auto unavailable = downloader->AcquireAsync("11", folder_.string(), true, {});
  EXPECT_EQ(unavailable.HttpStatusCode, 503);
  EXPECT_TRUE(unavailable.Detail->starts_with("HTTP 503 Service Unavailable\n"));
  EXPECT_TRUE(unavailable.Detail->ends_with("Body (12 bytes read): later")) << *unavailable.Detail;
  // Books 9 and 10 asked for the trace, one request each. Book 11 was refused without the
  // Cf-Mitigated header and added none.
  EXPECT_EQ(feed_.Hits("/cdn-cgi/trace"), 2);
}

TEST_F(HebrewBooksDownloaderTest, ACutBodyIsANetworkErrorAndNothingIsMovedIntoPlace) {
  auto cut = Answer(200, Pdf(200000));
  // The 100000 bytes that do arrive begin like a PDF, so only the missing rest can give the cut
  // away. With a Content-Length the promised size is not reached; in the chunked answer the
  // closing chunk is missing.
  cut.cut_after = 100000;
  auto chunked_cut = Answer(200, Pdf(200000));
  chunked_cut.chunked = true;
  chunked_cut.piece = 50000;
  chunked_cut.cut_after = 100000;
  feed_.Route(Handler("12"), cut);
  feed_.Route(Handler("13"), chunked_cut);
  auto downloader = Make();
  for (const char* id : {"12", "13"}) {
    const auto r = downloader->AcquireAsync(id, folder_.string(), true, {});
    EXPECT_EQ(r.Failure, HebrewBookAcquireFailure::Network) << id;
    // Told in words: the client's own text, no type names.
    EXPECT_EQ(r.Detail->rfind("Http: transfer closed with ", 0), 0u) << *r.Detail;
    EXPECT_EQ(r.Detail->find("orv::"), std::string::npos) << *r.Detail;
    EXPECT_FALSE(fs::exists(folder_ / (std::string(id) + ".pdf")));
  }
  EXPECT_TRUE(PartFiles().empty());
  // A whole chunked body is a PDF like any other.
  auto chunked = Answer(200, Pdf(120000));
  chunked.chunked = true;
  chunked.piece = 50000;
  feed_.Route(Handler("14"), chunked);
  EXPECT_EQ(downloader->AcquireAsync("14", folder_.string(), true, {}).Path, (folder_ / "14.pdf").string());
  EXPECT_EQ(Read(folder_ / "14.pdf"), Pdf(120000));
}

TEST_F(HebrewBooksDownloaderTest, CancelEndsTheDownloadAndLeavesNoPart) {
  auto slow = Answer(200, Pdf(500000));
  // The server falls silent after 100000 of 500000 bytes. The downloader's own stall limit is five
  // minutes here, so it is the cancellation that ends the download.
  slow.stall_after = 100000;
  feed_.Route(Handler("15"), slow);
  auto downloader = Make();
  auto running = std::async(std::launch::async, [&] { return downloader->AcquireAsync("15", folder_.string(), true, {}); });
  // Waiting for the exact count means that all the server sends has been taken in, so the
  // cancellation meets a download that is waiting for more data.
  ASSERT_TRUE(Eventually([&] {
    const auto p = downloader->Progress("15");
    return p && p->Received == 100000;
  }));
  EXPECT_EQ(downloader->Progress("15")->Total, 500000);
  EXPECT_TRUE(downloader->Cancel("15"));
  const auto r = running.get();
  // Cancel makes the call return a result of kind Cancelled. The caller's own token, tested next,
  // makes it throw instead.
  EXPECT_EQ(r, HebrewBookAcquireResult::Failed(HebrewBookAcquireFailure::Cancelled, std::nullopt));
  EXPECT_FALSE(downloader->Progress("15").has_value());
  EXPECT_TRUE(PartFiles().empty());
  EXPECT_FALSE(fs::exists(folder_ / "15.pdf"));

  // The caller's own token ends the call as cancelled.
  std::stop_source caller;
  auto given_up = std::async(std::launch::async, [&] {
    return downloader->AcquireAsync("15", folder_.string(), true, caller.get_token());
  });
  // Progress appears only after the first answer has come, so the token is stopped in the middle
  // of a download and not before it began.
  ASSERT_TRUE(Eventually([&] { return downloader->Progress("15").has_value(); }));
  caller.request_stop();
  // The exception is thrown on the other thread; get() throws it again here.
  EXPECT_THROW(given_up.get(), base::OperationCancelled);
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(HebrewBooksDownloaderTest, TwoAcquisitionsOfOneBookShareOneDownload) {
  const std::string body = Pdf(1 << 20);
  auto serving = Answer(200, body);
  serving.piece = 64 * 1024;
  // The body of 1 MiB goes out in 16 pieces of 64 KiB. The pauses of 50 ms stretch it to most of a
  // second, which leaves the other two calls time to join.
  serving.pause = 50ms;
  feed_.Route(Handler("16"), serving);
  auto downloader = Make();
  auto first = std::async(std::launch::async, [&] { return downloader->AcquireAsync("16", folder_.string(), true, {}); });
  // The first call must own the download before the others start. If the quitter owned it, its
  // token would end the download for all of them.
  ASSERT_TRUE(Eventually([&] { return downloader->Progress("16").has_value(); }));
  // A waiter whose own caller gives up leaves; the download goes on.
  std::stop_source quitter;
  auto quitting = std::async(std::launch::async, [&] {
    return downloader->AcquireAsync("16", folder_.string(), true, quitter.get_token());
  });
  auto second = std::async(std::launch::async, [&] { return downloader->AcquireAsync("16", folder_.string(), true, {}); });
  // The stop may come before the quitter has begun to wait. Either way its call has to end as
  // cancelled and leave the download alone.
  quitter.request_stop();
  EXPECT_THROW(quitting.get(), base::OperationCancelled);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_EQ(a.Failure, HebrewBookAcquireFailure::None) << a.Detail.value_or("");
  EXPECT_EQ(a, b);
  EXPECT_EQ(Read(*a.Path), body);
  // A single request served the owner and the waiter, and the quitter did not cause another.
  EXPECT_EQ(feed_.Hits(Handler("16")), 1);
}

TEST_F(HebrewBooksDownloaderTest, TheCacheKeepsTheTenNewestAndAFailedEvictionKeepsTheAnswer) {
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 10; ++i) {
    const fs::path p = cache_ / (std::to_string(100 + i) + ".pdf");
    Write(p, Pdf(10));
    // Book 100 is the oldest at 100 hours and book 109 the newest at 91. The new download is the
    // eleventh PDF of a cache that keeps ten, so exactly 100.pdf has to go.
    fs::last_write_time(p, now - std::chrono::hours(100 - i));
  }
  Write(cache_ / "notes.txt", "not a pdf");
  feed_.Route(Handler("200"), Answer(200, Pdf(10)));
  feed_.Route(Handler("201"), Answer(200, Pdf(10)));
  auto downloader = Make();
  EXPECT_EQ(downloader->AcquireAsync("200", "", true, {}).Path, (cache_ / "200.pdf").string());
  EXPECT_FALSE(fs::exists(cache_ / "100.pdf"));
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(fs::exists(cache_ / (std::to_string(100 + i) + ".pdf"))) << i;
  // Files that are not PDFs are neither counted nor evicted.
  EXPECT_TRUE(fs::exists(cache_ / "notes.txt"));

  auto options = Options();
  // The cache is full again with 101 to 109 and 200, so storing 201 calls for the removal of
  // 101.pdf. That deletion throws, and the book must still be answered.
  options.delete_cached_pdf = [](const fs::path& p) {
    throw fs::filesystem_error("cannot delete", p, std::make_error_code(std::errc::device_or_resource_busy));
  };
  HebrewBooksDownloader failing(http_, std::move(options));
  EXPECT_EQ(failing.AcquireAsync("201", "", true, {}).Path, (cache_ / "201.pdf").string());
  EXPECT_TRUE(fs::exists(cache_ / "101.pdf"));
  std::lock_guard lock(log_mu_);
  // This must stop the test when the list is empty, because back() on an empty vector is
  // undefined.
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("removing older cached PDFs failed"), std::string::npos) << log_.back();
}

TEST_F(HebrewBooksDownloaderTest, TheFirstAcquisitionSweepsStaleCacheParts) {
  Write(cache_ / "1.pdf.part", "stale");
  Write(cache_ / "x.part", "stale");
  Write(cache_ / "keep.pdf", Pdf(5));
  Write(folder_ / "2.pdf.part", "the user's folder is not swept");
  auto downloader = Make();
  // Even a call with an invalid id sweeps, so the sweep comes before the id check. Such a call
  // also keeps any download out of the picture.
  EXPECT_EQ(downloader->AcquireAsync("bad", "", true, {}).Failure, HebrewBookAcquireFailure::InvalidBookId);
  EXPECT_FALSE(fs::exists(cache_ / "1.pdf.part"));
  EXPECT_FALSE(fs::exists(cache_ / "x.part"));
  EXPECT_TRUE(fs::exists(cache_ / "keep.pdf"));
  EXPECT_TRUE(fs::exists(folder_ / "2.pdf.part"));

  // A part left in the user's folder by an earlier run of the same book does not block its download.
  feed_.Route(Handler("2"), Answer(200, Pdf(50)));
  EXPECT_EQ(downloader->AcquireAsync("2", folder_.string(), true, {}).Path, (folder_ / "2.pdf").string());
  EXPECT_EQ(Read(folder_ / "2.pdf"), Pdf(50));
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(HebrewBooksDownloaderTest, DiskFailuresAndBadFormatsAreUnexpected) {
  // The part's name is taken by a folder that cannot be deleted.
  Write(folder_ / "20.pdf.part" / "inside", "x");
  // The part's name belongs to a folder with a file in it, which a plain remove refuses and which
  // cannot be opened for writing.
  feed_.Route(Handler("20"), Answer(200, Pdf(100)));
  auto downloader = Make();
  const auto disk = downloader->AcquireAsync("20", folder_.string(), true, {});
  EXPECT_EQ(disk.Failure, HebrewBookAcquireFailure::Unexpected);
  EXPECT_TRUE(disk.Detail->ends_with(" (20.pdf)")) << *disk.Detail;
  // Ten attempts have nine waits between them, so two failing deletions make 18. The fixture's
  // clock records them.
  EXPECT_EQ(clock_->Waits().size(), 2u * 9);  // two deletes of the part, each retried nine times
  for (const auto w : clock_->Waits()) EXPECT_EQ(w, 50ms);

  Sources::Settings bad;
  bad.PublicMirrorUrlFormat = feed_.BaseUrl() + "/{1}.pdf";
  // The mirror's format is used only once the handler has failed, so the 500 is needed to reach
  // it. The format error then takes the place of the HTTP failure in the result.
  feed_.Route(Handler("21"), Answer(500, "x", "text/plain"));
  const auto format = Make(bad)->AcquireAsync("21", folder_.string(), true, {});
  EXPECT_EQ(format.Failure, HebrewBookAcquireFailure::Unexpected);
  EXPECT_EQ(format.Detail, "HebrewBooks: the format has a placeholder other than {0} or a lone brace");
}

TEST_F(HebrewBooksDownloaderTest, TheObjectStoreAcceptsTheSignedRequest) {
  // This must not be a 404, which would end the search before the object store is asked.
  feed_.Route(Handler("42"), Answer(500, "handler broken", "text/plain"));
  auto stored = Answer(200, Pdf(4000));
  // The server verifies the signature over the request head it received, so the whole signing path
  // is tested and not just the presence of a header. A request that does not pass is answered with
  // 403.
  stored.accept = [](const std::string& head) {
    return testing::SigV4Accepts({"AKIDEXAMPLE", kSecret, "auto"}, head);
  };
  feed_.Route("/scans/books/42.pdf", stored);
  EXPECT_EQ(Make(Store())->AcquireAsync("42", folder_.string(), true, {}).Path, (folder_ / "42.pdf").string());
  EXPECT_EQ(Read(folder_ / "42.pdf"), Pdf(4000));
  EXPECT_NE(feed_.LastHead("/scans/books/42.pdf").find("Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"),
            std::string::npos);

  // A wrong key is refused; the refusal is appended to the first failure, and no key appears in it.
  fs::remove(folder_ / "42.pdf");
  // Without the removal above, the copy in the folder would be returned and no request made.
  const auto refused = Make(Store("not-the-secret"))->AcquireAsync("42", folder_.string(), true, {});
  // The result keeps the kind and status of the first source, the 500; the store's 403 is found
  // only in the text.
  EXPECT_EQ(refused.Failure, HebrewBookAcquireFailure::HttpStatus);
  EXPECT_EQ(refused.HttpStatusCode, 500);
  EXPECT_NE(refused.Detail->find("\n\nFallback 127.0.0.1 failed: HttpStatus: HTTP 403 Forbidden\nRequest URL: " +
                                 Url("/scans/books/42.pdf")),
            std::string::npos)
      << *refused.Detail;
  // Both keys are looked for: the wrong one, which signed this request, and the right one, which
  // the server checks against.
  EXPECT_EQ(refused.Detail->find("not-the-secret"), std::string::npos);
  EXPECT_EQ(refused.Detail->find(kSecret), std::string::npos);
}

TEST_F(HebrewBooksDownloaderTest, LocalCopiesAreListedAndDeleted) {
  Write(folder_ / "1.pdf", "a");
  Write(folder_ / "3.pdf", "c");
  Write(folder_ / "x.pdf", "not an id");
  auto downloader = Make();
  // The answer keeps the given order and the repeated id. "x" is left out although x.pdf exists,
  // because it is no valid id.
  EXPECT_EQ(downloader->WhichAreDownloaded({"3", "2", "1", "x", "", " 1", "1"}, folder_.string()),
            (std::vector<std::string>{"3", "1", "1"}));
  EXPECT_TRUE(downloader->WhichAreDownloaded({"1"}, "").empty());
  EXPECT_TRUE(downloader->WhichAreDownloaded({"1"}, (dir_ / "none").string()).empty());

  using Outcome = HebrewBookDeleteOutcome;
  EXPECT_EQ(downloader->DeleteDownloaded("1a", folder_.string(), false), Outcome::BadBookId);
  // A folder of blanks counts as no folder, just as an empty one does.
  EXPECT_EQ(downloader->DeleteDownloaded("1", " ", false), Outcome::NoFolder);
  EXPECT_EQ(downloader->DeleteDownloaded("2", folder_.string(), false), Outcome::FileMissing);
  EXPECT_EQ(downloader->DeleteDownloaded("1", folder_.string(), false), Outcome::Deleted);
  EXPECT_FALSE(fs::exists(folder_ / "1.pdf"));

  // To the recycle bin: a volume without a bin keeps the file.
  auto options = Options();
  options.recycle_bin = std::make_shared<const platform::RecycleBin>(platform::RecycleBinOptions{
      dir_ / "trash", [](const fs::path&) { return platform::TrashVolume{1, "/", /*fixed=*/false}; }});
  HebrewBooksDownloader no_bin(http_, std::move(options));
  // Without a bin the call must not fall back to deleting for good: it reports NoRecycleBin and
  // the file stays.
  EXPECT_EQ(no_bin.DeleteDownloaded("3", folder_.string(), true), Outcome::NoRecycleBin);
  EXPECT_TRUE(fs::exists(folder_ / "3.pdf"));
  // The options were moved from above, so they are built anew before they are used again.
  options = Options();
  options.recycle_bin = std::make_shared<const platform::RecycleBin>(platform::RecycleBinOptions{
      dir_ / "trash", [](const fs::path&) { return platform::TrashVolume{1, "/", true}; }});
  HebrewBooksDownloader with_bin(http_, std::move(options));
  EXPECT_EQ(with_bin.DeleteDownloaded("3", folder_.string(), true), Outcome::Deleted);
  EXPECT_FALSE(fs::exists(folder_ / "3.pdf"));
  // The bin keeps the file under its own name in the "files" folder of the trash, with its
  // contents unchanged.
  EXPECT_EQ(Read(dir_ / "trash" / "files" / "3.pdf"), "c");
}

}  // namespace
}  // namespace orv::downloads
