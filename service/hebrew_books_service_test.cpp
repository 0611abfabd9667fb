/*
 * Tests the outcome texts on their own and then the registered operations end to end. The first
 * two tests hand made-up outcomes to the static Map functions and need no network or files. The
 * fixture builds a real service over a local TLS server and a temporary folder, registers the
 * operations in a table and calls them by name with packed arguments. It replaces the user profile
 * for the whole process, so its destructor has to put the real one back.
 */
#include "service/hebrew_books_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/library/user_profile.h"
#include "service/hebrew_books_ops.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using downloads::HebrewBookDeleteOutcome;
using schema::HebrewBookAcquireFailure;
using schema::HebrewBookAcquireResult;
using schema::MsgPack;

TEST(HebrewBooksService, AcquisitionsBecomeTheUsersTexts) {
  // The status is set apart from the failure, so that the 404 row can show that NotFoundUpstream
  // does not turn it into an Error text.
  const auto failed = [](HebrewBookAcquireFailure f, std::optional<std::string> detail, std::optional<int> status = {}) {
    auto r = HebrewBookAcquireResult::Failed(f, std::move(detail));
    r.HttpStatusCode = status;
    return r;
  };
  // The rows fill answer by position: Path, Error, Detail, NotFound. A change in the field order
  // of HbAcquireResult has to be followed here.
  struct Case {
    HebrewBookAcquireResult result;
    HbAcquireResult answer;
  };
  // The "disk full" row shows the two treatments of one text: Error gets the trimmed first line,
  // while Detail keeps it whole, hence three spaces after "Unexpected:", one from the separator
  // and two from the text. The last row casts 9 to the enum to reach the default branch, where the
  // failure's name is printed as its number.
  const Case cases[] = {
      {HebrewBookAcquireResult::Success("/b/1.pdf"), {"/b/1.pdf", std::nullopt, std::nullopt, false}},
      {failed(HebrewBookAcquireFailure::InvalidBookId, std::nullopt), {std::nullopt, "invalid book id", "InvalidBookId", false}},
      {failed(HebrewBookAcquireFailure::NotFoundUpstream, "HTTP 404 from 'u'", 404),
       {std::nullopt, std::nullopt, "NotFoundUpstream: HTTP 404 from 'u'", true}},
      {failed(HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed, std::nullopt),
       {std::nullopt, std::nullopt, "NotCachedAndDownloadDisallowed", false}},
      {failed(HebrewBookAcquireFailure::Cancelled, std::nullopt), {std::nullopt, "cancelled", "Cancelled", false}},
      {failed(HebrewBookAcquireFailure::Network, "Timeout: x"), {std::nullopt, "network error", "Network: Timeout: x", false}},
      {failed(HebrewBookAcquireFailure::HttpStatus, "HTTP 503 Service Unavailable\nRequest URL: u", 503),
       {std::nullopt, "HTTP 503", "HttpStatus: HTTP 503 Service Unavailable\nRequest URL: u", false}},
      {failed(HebrewBookAcquireFailure::Unexpected, "  disk full (1.pdf)  \nmore"),
       {std::nullopt, "disk full (1.pdf)", "Unexpected:   disk full (1.pdf)  \nmore", false}},
      {failed(HebrewBookAcquireFailure::Unexpected, std::nullopt), {std::nullopt, "download failed", "Unexpected", false}},
      {failed(static_cast<HebrewBookAcquireFailure>(9), "odd"), {std::nullopt, "odd", "9: odd", false}},
  };
  // Compares whole records, so a field filled by mistake fails as well. The expected Detail is
  // printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(HebrewBooksService::Map(c.result), c.answer) << c.answer.Detail.value_or("");
}

// The expected values stand in the order Ok, NotFound, NoRecycleBin, Error.
TEST(HebrewBooksService, DeleteOutcomesBecomeTheirAnswers) {
  using R = schema::HbDeleteLocalResult;
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::Deleted), (R{true, false, false, std::nullopt}));
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::BadBookId), (R{false, false, false, "invalid book id"}));
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::NoFolder), (R{false, false, false, "לא הוגדרה תיקיית שמירה"}));
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::FileMissing), (R{false, true, false, std::nullopt}));
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::DeleteFailed), (R{false, false, false, "delete failed"}));
  EXPECT_EQ(HebrewBooksService::Map(HebrewBookDeleteOutcome::NoRecycleBin), (R{false, false, true, std::nullopt}));
  // A value without a case of its own must end as a failure, not as a deletion.
  EXPECT_EQ(HebrewBooksService::Map(static_cast<HebrewBookDeleteOutcome>(8)), (R{false, false, false, "delete failed"}));
}

// The operations in-process, on a service whose site is the test's server and whose recycle bin is on a volume
// without one.
class HebrewBooksOpsTest : public ::testing::Test {
 protected:
  // The profile is replaced before the service is built, so that what the constructor and the
  // operations look up in it lies under the temporary folder.
  HebrewBooksOpsTest() {
    library::UserProfile::Replace({dir_ / "registry", dir_ / "roaming", dir_ / "local", dir_ / "documents"});
    downloads::HebrewBooksDownloaderOptions o;
    o.cache_folder = dir_ / "cache";
    o.sources = downloads::HebrewBooksDownloadSources({}, {feed_.BaseUrl(), feed_.CaFile(), nullptr});
    // Reports a volume that is not fixed for every path, so the result does not depend on the
    // disks of the machine that runs the test.
    o.recycle_bin = std::make_shared<const platform::RecycleBin>(platform::RecycleBinOptions{
        dir_ / "trash", [](const fs::path&) { return platform::TrashVolume{7, "/", /*fixed=*/false}; }});
    books_ = std::make_shared<HebrewBooksService>(std::make_shared<const platform::HttpClient>(), std::move(o));
    RegisterHebrewBooksOps(ops_, books_, grants_);
  }
  // The body runs before the members are destroyed, so the real profile is back before the
  // temporary folder goes.
  ~HebrewBooksOpsTest() override { library::UserProfile::Replace(library::UserProfile::ForProcessUser()); }

  // Packs the arguments, runs the handler with an empty stop token, and unpacks twice: first the
  // envelope, then the result inside it. An unknown operation or an envelope that is not Ok
  // throws, which fails the test.
  template <class Result, class Args>
  Result Call(const std::string& op, const Args& args) {
    schema::RpcRequest request;
    request.Op = op;
    request.Args = MsgPack::Ser(args);
    const auto* handler = ops_.Find(op);
    if (!handler) throw std::runtime_error("no operation " + op);
    const auto envelope = MsgPack::De<schema::RpcEnvelope>((*handler)(request, {}));
    if (!envelope.Ok) throw std::runtime_error(envelope.Error.value_or("failed"));
    return MsgPack::De<Result>(envelope.Result);
  }
  schema::HbDownloadResult Trigger(const std::string& id, const std::string& folder) {
    return Call<schema::HbDownloadResult>("triggerHbDownload", schema::HbDownloadArgs{id, folder, true, true});
  }

  // Declared before feed_, which is built from its path, and so destroyed after it.
  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  std::shared_ptr<HebrewBooksService> books_;
  std::shared_ptr<LocalFileGrants> grants_ = std::make_shared<LocalFileGrants>();
  OperationTable ops_;
};

TEST_F(HebrewBooksOpsTest, DownloadFailuresFillTheirFields) {
  const fs::path folder = dir_ / "books";
  testing::FeedResponse unavailable;
  unavailable.status = 503;
  unavailable.body = "later";
  feed_.Route("/downloadhandler.ashx?req=1", unavailable);
  const auto status = Trigger("1", folder.string());
  EXPECT_EQ(status.Error, "HTTP 503");
  // rfind with position 0 can match only at the start, so a result of 0 means that Detail begins
  // with this text.
  EXPECT_EQ(status.Detail.value_or("").rfind("HttpStatus: HTTP 503 Service Unavailable\n", 0), 0u);
  EXPECT_FALSE(status.NoInternet || status.NotFound || status.Cancelled);

  testing::FeedResponse cut;
  // The body is 100005 bytes long and is cut after 50000, so the transfer breaks halfway.
  cut.body = "%PDF-" + std::string(100000, 'x');
  cut.cut_after = 50000;
  feed_.Route("/downloadhandler.ashx?req=2", cut);
  const auto network = Trigger("2", folder.string());
  // The operation reports a network failure as NoInternet and leaves Error empty, although Map
  // alone gives "network error".
  EXPECT_TRUE(network.NoInternet);
  EXPECT_FALSE(network.Error.has_value());
  EXPECT_EQ(network.Detail.value_or("").rfind("Network: ", 0), 0u) << network.Detail.value_or("");
  // A broken transfer must not leave a part of the scan under the final name.
  EXPECT_FALSE(fs::exists(folder / "2.pdf"));

  testing::FeedResponse pdf;
  pdf.body = "%PDF-1.5 small";
  feed_.Route("/downloadhandler.ashx?req=3", pdf);
  const auto ok = Trigger("3", folder.string());
  // The handle in the answer has to lead back to the very file that was saved.
  EXPECT_EQ(grants_->LookupFile(ok.Handle), ok.Path);
  EXPECT_EQ(ok.Path, (folder / "3.pdf").string());
}

// The recycle bin is asked for, but the volume has none. The answer must say so and the file must
// stay, with no permanent delete in its place.
TEST_F(HebrewBooksOpsTest, AVolumeWithoutARecycleBinKeepsTheFile) {
  const fs::path folder = dir_ / "books";
  fs::create_directories(folder);
  std::ofstream(folder / "9.pdf") << "scan";
  const auto answer = Call<schema::HbDeleteLocalResult>("deleteHbLocalFile", schema::HbDeleteLocalArgs{"9", folder.string(), true});
  EXPECT_EQ(answer, (schema::HbDeleteLocalResult{false, false, true, std::nullopt}));
  EXPECT_TRUE(fs::exists(folder / "9.pdf"));
  // The refusal comes before even the trash folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "trash"));
}

}  // namespace
}  // namespace orv::service
