/*
 * Runs the resumable download against a local feed whose answers can be cut, stalled, refused or
 * redirected, then reads back the part file, the resume record, the request heads and the waits
 * asked of the clock. The fixture gives a test one folder and one feed. A fresh downloader is
 * built for a run, so what a second run knows of the first comes from the two files on disk. The
 * last test calls the transient-error rule directly, without a feed.
 */
#include "core/downloads/seforim_library_resumable_file_download.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "testing/instant_clock.h"
#include "testing/library_release_fixture.h"

namespace orv::downloads {
namespace {

// Hides the comma of the template arguments, at which the preprocessor would split an EXPECT_EQ
// argument.
std::pair<std::int64_t, std::int64_t> Pair(std::int64_t a, std::int64_t b) { return {a, b}; }

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = SeforimLibraryDownloadResumeRecord;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

using testing::InstantClock;

// The fixed seed gives the same bytes on each run, and a char keeps the low 8 bits of a draw.
// Bytes without a pattern make a piece written at the wrong offset show up when the whole file is
// compared.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// Member order matters: folder_ is built from world_.dir, and part_ and record_ from folder_, so
// they must stay declared in this order.
class ResumableDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }

  // Serves the body at the asset's path; the asset's size is the body's unless given.
  SeforimLibraryReleaseAsset Serve(testing::FeedResponse response, std::optional<std::int64_t> size = std::nullopt) {
    // Reads the body's size before the next line moves the response away.
    const auto published = size.value_or(static_cast<std::int64_t>(response.body.size()));
    world_.feed.Route(kPath, std::move(response));
    return {"seforim-schema6.db.zst", published, world_.feed.BaseUrl() + kPath, std::nullopt};
  }
  // The quotes belong to the entity tag, and a tag without the W/ prefix is a strong one, so the
  // default can be used for resuming.
  testing::FeedResponse Ranged(std::string body, std::string etag = "\"e1\"") {
    testing::FeedResponse r;
    r.body = std::move(body);
    r.ranges = true;
    r.etag = std::move(etag);
    return r;
  }
  // Blocks until the download ends or throws. progress_ and the clock's waits are not cleared
  // here, so they add up over several calls in one test.
  void Download(const SeforimLibraryReleaseAsset& asset, std::stop_token cancel = {}) {
    // The short stall limit lets a silent connection fail quickly, while the retry waits go to
    // clock_, which notes them.
    SeforimLibraryResumableFileDownload download(world_.http, {.backoff = kBackoff, .stall = 300ms, .clock = clock_});
    download.DownloadAsync("v1", asset, part_, record_, [this](std::int64_t r, std::int64_t t) {
      progress_.emplace_back(r, t);
    }, cancel);
  }
  // Every request head of the asset's path, in order.
  std::vector<std::string> Heads() const {
    std::vector<std::string> out;
    for (const auto& h : world_.feed.RequestHeads()) {
      // Puts back the line end that the last header lacks, so that HasRange finds a Range header
      // there too.
      if (h.find(kPath) != std::string::npos) out.push_back(h + "\r\n");  // every line ends with CR LF
    }
    return out;
  }
  // Matches up to the line end: with 400, neither "bytes=4000-" nor a closed range such as
  // "bytes=400-999" passes.
  static bool HasRange(const std::string& head, std::int64_t from) {
    return head.find("Range: bytes=" + std::to_string(from) + "-\r\n") != std::string::npos;
  }

  static constexpr const char* kPath = "/download/v1/seforim-schema6.db.zst";
  // Five waits for six attempts, the same values as the default options. Tests compare the clock's
  // list with it directly.
  const std::vector<std::chrono::milliseconds> kBackoff = {4s, 8s, 16s, 30s, 30s};
  testing::LibraryReleaseWorld world_;
  // Shared with the downloader, so the waits can still be read after Download has destroyed it.
  std::shared_ptr<InstantClock> clock_ = std::make_shared<InstantClock>();
  fs::path folder_ = world_.dir / "books";
  fs::path part_ = folder_ / "seforim.db.zst.part";
  fs::path record_ = folder_ / "seforim.db.zst.part.json";
  // Pairs of bytes received and total bytes, in the order they were reported.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

// Nothing is on disk, so the single request carries no Range. The record stays beside the finished
// part, which is what lets a later run recognise it, and progress opens with 0 of 300000 before it
// ends with 300000 of 300000.
TEST_F(ResumableDownloadTest, AFreshDownloadRecordsTheStrongTag) {
  const std::string body = RandomBytes(300000, 1);
  const auto asset = Serve(Ranged(body));
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(Record::Load(record_), (Record{"v1", asset.Name, asset.Size, std::nullopt, "\"e1\""}));
  ASSERT_EQ(Heads().size(), 1u);
  EXPECT_EQ(Heads()[0].find("Range:"), std::string::npos);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), Pair(0, asset.Size));
  EXPECT_EQ(progress_.back(), Pair(asset.Size, asset.Size));
  EXPECT_TRUE(clock_->Waits().empty());
}

// Runs the same asset four times and changes only the files between the runs. The record of one
// step is still there in the next, so the order of the steps matters.
TEST_F(ResumableDownloadTest, WhatIsLeftOnDiskDecidesWhereToStart) {
  const std::string body = RandomBytes(200000, 2);
  const auto asset = Serve(Ranged(body));
  // A part of exactly the asset with its record: no request at all.
  WriteFileBytes(part_, body);
  Record{"v1", asset.Name, asset.Size, std::nullopt, "\"e1\""}.Save(record_);
  Download(asset);
  // Length and record both match, so the server is not even asked whether its tag is still the
  // same.
  EXPECT_EQ(world_.feed.Hits(kPath), 0);

  // A part left by a stopped job resumes from its length with the saved tag.
  WriteFileBytes(part_, body.substr(0, 70000));
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  // The first head of this test, since the run before sent none. The part held 70000 of 200000
  // bytes, so the range starts at byte 70000.
  ASSERT_EQ(Heads().size(), 1u);
  EXPECT_TRUE(HasRange(Heads()[0], 70000)) << Heads()[0];
  EXPECT_NE(Heads()[0].find("If-Range: \"e1\"\r\n"), std::string::npos) << Heads()[0];

  // A part longer than the asset: deleted, and the download starts at 0 without a wait.
  WriteFileBytes(part_, body + "more");
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(Heads().back().find("Range:"), std::string::npos);

  // A record of another release (or asset, size, hash): the part is thrown away.
  WriteFileBytes(part_, body.substr(0, 5000));
  // Only the release tag differs. The 5000 bytes are a true prefix of the body, yet they must go,
  // because the record is the sole proof of where they came from.
  Record{"v0", asset.Name, asset.Size, std::nullopt, "\"e1\""}.Save(record_);
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(Heads().back().find("Range:"), std::string::npos);
  EXPECT_EQ(Record::Load(record_)->ReleaseTag, "v1");
  // None of the four starts counts as a failed attempt, not even the one that deleted an oversized
  // part.
  EXPECT_TRUE(clock_->Waits().empty());
}

// Covers the two cases where bytes on disk must not be continued: the server's entity is no longer
// the recorded one, or its tag is too weak to promise identical bytes.
TEST_F(ResumableDownloadTest, AChangedEntityRewritesFromZeroAndAWeakTagIsNeverResumed) {
  const std::string body = RandomBytes(150000, 3);
  const auto asset = Serve(Ranged(body, "\"e2\""));
  // Filler that is no prefix of the body: if the answer were appended to it or written after byte
  // 60000, the comparison below would fail.
  WriteFileBytes(part_, std::string(60000, 'x'));
  Record{"v1", asset.Name, asset.Size, std::nullopt, "\"e1\""}.Save(record_);
  Download(asset);  // If-Range "e1" fails: 200 with the whole body
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(Record::Load(record_)->ETag, "\"e2\"");
  EXPECT_TRUE(HasRange(Heads()[0], 60000));

  // A weak tag is no tag: a cut response is fetched again from the start.
  auto weak = Ranged(body, "W/\"w\"");
  weak.cut_after = 50000;
  // The run above left a complete part with its record, and with it the next run would send no
  // request.
  fs::remove(part_);
  const auto weak_asset = Serve(weak);
  EXPECT_THROW(Download(weak_asset), platform::HttpError);  // every attempt is cut
  EXPECT_FALSE(Record::Load(record_)->ETag);
  const auto heads = Heads();
  // One request from the changed entity and six from the weak tag, seven in total.
  ASSERT_EQ(heads.size(), 1u + SeforimLibraryResumableFileDownload::kAttempts);
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_EQ(heads[i].find("Range:"), std::string::npos) << i;
  // Six answers of 50000 bytes leave 50000, not 300000: without a strong tag a retry rewrites the
  // part instead of adding to it.
  EXPECT_EQ(fs::file_size(part_), 50000u);
}

// The body has 201000 bytes. Five answers of 40000 bring the part to 200000, and the sixth
// request, from 200000, fetches the last 1000. The waits keep growing although each attempt gained
// bytes, so progress does not reset the count of failures.
TEST_F(ResumableDownloadTest, FiveCutConnectionsWaitFourEightSixteenThirtyThirty) {
  const std::string body = RandomBytes(5 * 40000 + 1000, 4);
  auto cut = Ranged(body);
  cut.cut_after = 40000;  // each answer carries 40000 more bytes, then the connection drops
  const auto asset = Serve(cut);
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(clock_->Waits(), kBackoff);
  const auto heads = Heads();
  ASSERT_EQ(heads.size(), 6u);
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_TRUE(HasRange(heads[i], 40000 * static_cast<std::int64_t>(i))) << i;
}

// The first answer gives 70000 of 120000 bytes and falls silent until the 300 ms limit ends it.
// The second has 50000 left to send, below the stall mark, and finishes. One failure costs one
// wait of 4 s.
TEST_F(ResumableDownloadTest, AStallEndsTheAttemptAndTheNextResumes) {
  const std::string body = RandomBytes(120000, 5);
  auto stalling = Ranged(body);
  stalling.stall_after = 70000;  // then nothing, with the connection open
  const auto asset = Serve(stalling);
  Download(asset);
  EXPECT_EQ(ReadFileBytes(part_), body);
  EXPECT_EQ(clock_->Waits(), std::vector<std::chrono::milliseconds>{4s});
  ASSERT_EQ(Heads().size(), 2u);
  EXPECT_TRUE(HasRange(Heads()[1], 70000));
}

// Status 416 is the server refusing the requested range, so the 400 bytes on disk cannot be
// continued. Deleting them still uses up an attempt and its wait, and as this feed answers 416 to
// a request without Range as well, the download ends after five waits.
TEST_F(ResumableDownloadTest, A416DeletesThePartAndStartsOverAfterTheWait) {
  testing::FeedResponse refused;
  refused.status = 416;
  // The answer has no body, so the published size must be given.
  const auto asset = Serve(refused, 1000);
  WriteFileBytes(part_, std::string(400, 'x'));
  Record{"v1", asset.Name, asset.Size, std::nullopt, "\"e1\""}.Save(record_);
  try {
    Download(asset);
    FAIL() << "no error";
  } catch (const platform::HttpError& e) {
    EXPECT_STREQ(e.what(), "416 on resume; restarting from zero");
  }
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(clock_->Waits(), kBackoff);
  EXPECT_TRUE(HasRange(Heads()[0], 400));
  EXPECT_EQ(Heads()[1].find("Range:"), std::string::npos);  // from zero
}

// The body is 1000 bytes of a published 5000 and ends normally, so no connection error tells that
// something is missing. The limit on passes is what ends the loop.
TEST_F(ResumableDownloadTest, BodiesThatNeverGrowEndAfterSixPasses) {
  // A server that ignores Range and always sends the same short body.
  testing::FeedResponse short_body;
  short_body.body = RandomBytes(1000, 6);
  short_body.etag = "\"s\"";
  const auto asset = Serve(short_body, 5000);
  try {
    Download(asset);
    FAIL() << "no error";
  } catch (const platform::HttpError& e) {
    EXPECT_STREQ(e.what(), "the response added nothing to the part file");
  }
  EXPECT_EQ(Heads().size(), 6u);
  // The first pass grew the part from 0 to 1000 and is followed at once, so the 4 s wait is
  // skipped. Passes two to five add nothing and take the waits of their own places, 8, 16, 30 and
  // 30 s; the sixth ends the download.
  EXPECT_EQ(clock_->Waits(), (std::vector<std::chrono::milliseconds>{8s, 16s, 30s, 30s}));
}

TEST_F(ResumableDownloadTest, AnswersThatCanNeverBeTheAssetEndAtOnce) {
  // More than the published size, told by the head or found in a chunked body, is not the asset: never written
  // beyond it, and never asked for again. A redirect to a scheme that is refused is refused every time, and a
  // missing asset stays missing (as the release list's 404 does). No resume record stays without its part.
  auto chunked = Ranged(RandomBytes(3000, 7));
  // Without a Content-Length the excess shows only while reading: four pieces of 500 fit the
  // published 2000, the fifth does not.
  chunked.chunked = true;
  chunked.piece = 500;
  testing::FeedResponse to_http;
  to_http.status = 302;
  to_http.location = "http://127.0.0.1:1/seforim-schema6.db.zst";
  testing::FeedResponse to_file = to_http;
  to_file.location = "file:///etc/passwd";
  testing::FeedResponse missing;
  missing.status = 404;
  missing.body = "Not Found";
  const struct {
    const char* name;
    testing::FeedResponse response;
    std::string message;
  } cases[] = {
      {"a longer Content-Length", Ranged(RandomBytes(3000, 7)), "the response is longer than the published size"},
      {"a longer chunked body", chunked, "the response is longer than the published size"},
      {"a redirect to http", to_http, "Http: the feed redirected to an http: address, which is refused ("},
      {"a redirect to file", to_file, "Http: the feed redirected to a file: address, which is refused ("},
      {"a missing asset", missing, "Http: response status code does not indicate success: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(part_);
    fs::remove(record_);
    // The feed keeps the heads of earlier cases, so a case is judged by how many it adds.
    const auto before = Heads().size();
    const auto asset = Serve(c.response, 2000);
    try {
      Download(asset);
      FAIL() << "no error";
    } catch (const platform::HttpError& e) {
      // Compares the beginning only, since the redirect messages go on after the bracket.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(Heads().size(), before + 1);
    EXPECT_TRUE(clock_->Waits().empty());
    // An empty part may remain, but no bytes, not even the first 2000 of the chunked body, which
    // did fit.
    EXPECT_FALSE(fs::exists(part_) && fs::file_size(part_) > 0);
    EXPECT_EQ(fs::exists(record_), fs::exists(part_));
  }
}

// Stops a download in the middle of a silent connection. To the transfer a stall and the caller's
// cancel look alike; the caller's token tells them apart, and here it must end the download
// without a wait or a second request.
TEST_F(ResumableDownloadTest, TheCallersCancelIsNeverRetriedAndKeepsWhatArrived) {
  const std::string body = RandomBytes(3 << 20, 8);
  auto stalling = Ranged(body);
  stalling.stall_after = 2 << 20;
  const auto asset = Serve(stalling);
  std::stop_source cancel;
  // Written by the progress callback and read by the stopper thread, hence atomic.
  std::atomic<std::int64_t> seen{0};
  std::thread stopper([&] {
    // Stops once the first 2 MiB (more than the 1 MiB write buffer) arrived.
    while (seen < (2 << 20)) std::this_thread::sleep_for(1ms);
    cancel.request_stop();
  });
  // The limit of 60 s keeps the stall from firing before the cancel, as the fixture's 300 ms
  // might.
  SeforimLibraryResumableFileDownload download(world_.http, {.backoff = kBackoff, .stall = 60s, .clock = clock_});
  EXPECT_THROW(download.DownloadAsync("v1", asset, part_, record_, [&](std::int64_t r, std::int64_t) { seen = r; },
                                      cancel.get_token()),
               base::OperationCancelled);
  stopper.join();
  EXPECT_TRUE(clock_->Waits().empty());
  EXPECT_EQ(Heads().size(), 1u);
  // The full 2 MiB are in the file, so bytes still in the write buffer are flushed before the
  // cancellation reaches the caller.
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(part_)), 2 << 20);
}

// Pins the rule that decides between another attempt and giving up, which depends on the error's
// type, its status and the caller's token.
TEST(SeforimLibraryResumableFileDownload, TransientErrors) {
  std::stop_source running, stopped;
  stopped.request_stop();
  // Takes the error by value with its exact type, so the exception pointer holds the derived class
  // and not a sliced base.
  const auto of = [](auto e) { return std::make_exception_ptr(e); };
  for (const long status : {0L, 408L, 416L, 429L, 500L, 503L}) {
    EXPECT_TRUE(SeforimLibraryResumableFileDownload::IsTransient(of(platform::HttpError("x", status)), running.get_token()))
        << status;
  }
  // Answers that the same request would get again, unlike 408, 416 and 429 above.
  for (const long status : {400L, 401L, 403L, 404L, 410L}) {
    EXPECT_FALSE(SeforimLibraryResumableFileDownload::IsTransient(of(platform::HttpError("x", status)), running.get_token()))
        << status;
  }
  EXPECT_TRUE(SeforimLibraryResumableFileDownload::IsTransient(of(base::OperationCancelled()), running.get_token()));
  // A default token has no stop source and can never be cancelled, so the cancellation must have
  // come from within.
  EXPECT_TRUE(SeforimLibraryResumableFileDownload::IsTransient(of(base::OperationCancelled()), {}));
  EXPECT_FALSE(SeforimLibraryResumableFileDownload::IsTransient(of(base::OperationCancelled()), stopped.get_token()));
  EXPECT_FALSE(SeforimLibraryResumableFileDownload::IsTransient(of(base::IoError("disk full")), running.get_token()));
  // Has status 0 like the first transient case above, so here the type decides and not the status.
  EXPECT_FALSE(SeforimLibraryResumableFileDownload::IsTransient(of(platform::HttpRefusedError("x", 0)), running.get_token()));
  EXPECT_FALSE(SeforimLibraryResumableFileDownload::IsTransient(of(std::runtime_error("x")), running.get_token()));
  EXPECT_THROW(SeforimLibraryResumableFileDownload(nullptr), base::ArgumentError);
}

}  // namespace
}  // namespace orv::downloads
