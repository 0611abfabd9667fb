// End-to-end: the library install of the real executable over the real socket, against a release feed of the
// test's own over TLS: the progress stream of an install, the restart into the new library, and an install that
// survives the process being killed mid-body.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/settings_tree.h"
#include "schema/download_records.h"
#include "schema/library_records.h"
#include "testing/eventually.h"
#include "testing/library_release_fixture.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::SeforimLibraryDownloadPhase;
using schema::SeforimLibraryDownloadProgress;
using testing::RpcClient;

constexpr const char* kArchivePath = "/download/v6.1/seforim-schema6.db.zst";

class LibraryDownloadEndToEnd : public ::testing::Test {
 protected:
  LibraryDownloadEndToEnd() {
    const platform::SettingsTree tree(dir_ / "config" / "orvanel" / "registry");
    const char* key = "Software\\VB and VBA Program Settings\\Tamrisk\\UpdateChecker";
    tree.Write(key, "ReleaseFeedUrlSeforimLibrary", platform::SettingValue::String(feed_.BaseUrl()));
    tree.Write(key, "TrustedCertificatesSeforimLibrary", platform::SettingValue::String(feed_.CaFile().string()));
  }
  void Publish(testing::FeedResponse serving, std::chrono::milliseconds feed_delay = 0ms) {
    serving.body = library_.archive;
    serving.ranges = true;
    serving.etag = kETag;
    feed_.Route(kArchivePath, serving);
    testing::FeedResponse releases{200,
                                   testing::ReleaseListJson({{"v6.1",
                                                              {{"seforim-schema6.db.zst",
                                                                static_cast<long long>(library_.archive.size()),
                                                                feed_.BaseUrl() + kArchivePath,
                                                                "sha256:" + library_.sha256}}}}),
                                   "application/json"};
    releases.delay = feed_delay;
    feed_.Route("/repos/Zodizar/SeforimLibrary/releases?per_page=30", releases);
  }
  std::unique_ptr<testing::ServiceProcess> Start() const {
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    return std::make_unique<testing::ServiceProcess>(o);
  }
  fs::path Own(const char* name) const { return dir_ / "data" / "Tamrisk" / "books" / name; }

  static constexpr const char* kETag = "\"lib-6.1\"";
  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  testing::LibraryArchive library_ = testing::MakeLibraryArchive(dir_.path(), 24 << 20);
};

TEST_F(LibraryDownloadEndToEnd, AnInstallStreamsItsProgressAndRestartsIntoTheNewLibrary) {
  testing::FeedResponse slow;
  slow.piece = 1 << 20;
  slow.pause = 100ms;
  Publish(slow, 300ms);
  auto service = Start();
  RpcClient client(service->PipeName());
  auto stream = client.OpenStream("seforimLibraryDownloadStream");
  const auto now = stream.Next();
  ASSERT_TRUE(now && now->Ok);
  EXPECT_EQ(schema::MsgPack::De<SeforimLibraryDownloadProgress>(now->Result).Phase, SeforimLibraryDownloadPhase::Idle);

  const auto answer = RpcClient::ResultOf<SeforimLibraryDownloadProgress>(client.Call("startSeforimLibraryDownload"));
  EXPECT_FALSE(answer.Phase == SeforimLibraryDownloadPhase::Failed);

  std::vector<SeforimLibraryDownloadProgress> frames;
  while (auto envelope = stream.Next()) {
    ASSERT_TRUE(envelope->Ok) << envelope->Error.value_or("");
    frames.push_back(schema::MsgPack::De<SeforimLibraryDownloadProgress>(envelope->Result));
    if (frames.back().Phase == SeforimLibraryDownloadPhase::Completed && !frames.back().Running) break;
  }
  ASSERT_FALSE(frames.empty());
  std::vector<SeforimLibraryDownloadPhase> phases;
  std::vector<std::int64_t> downloading;
  for (const auto& f : frames) {
    if (phases.empty() || phases.back() != f.Phase) phases.push_back(f.Phase);
    if (f.Phase == SeforimLibraryDownloadPhase::Downloading) downloading.push_back(f.Received);
    if (f.Phase == SeforimLibraryDownloadPhase::FindingRelease) {
      EXPECT_TRUE(f.Running && f.Pending);
    }
    EXPECT_EQ(f.Failure, schema::SeforimLibraryDownloadFailure::None) << f.Detail.value_or("");
  }
  EXPECT_EQ(phases, (std::vector<SeforimLibraryDownloadPhase>{
                        SeforimLibraryDownloadPhase::FindingRelease, SeforimLibraryDownloadPhase::Downloading,
                        SeforimLibraryDownloadPhase::Verifying, SeforimLibraryDownloadPhase::Extracting,
                        SeforimLibraryDownloadPhase::Completed}));
  // The byte counts grow over a body that takes at least 2.4 s, at most one every 250 ms (the reporter's own test
  // checks the cadence on a clock of its own): far fewer than one a read (the body is some 1,500 records of 16 KiB),
  // even if a busy machine made the body take half a minute.
  ASSERT_GE(downloading.size(), 3u);
  EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
  EXPECT_LT(downloading.front(), downloading.back());
  EXPECT_LE(downloading.size(), 128u);
  EXPECT_EQ(frames.back().ReleaseTag, "v6.1");
  EXPECT_FALSE(frames.back().Pending);

  EXPECT_EQ(service->WaitForExit(), 0) << service->Output();
  const std::string output = service->Output();
  EXPECT_NE(output.find("Library download requested"), std::string::npos) << output;
  EXPECT_NE(output.find("New library downloaded; restarting to open it"), std::string::npos) << output;
  EXPECT_EQ(testing::ReadFileBytes(Own("seforim.db")), library_.database);

  // The next start serves the new library.
  auto next = Start();
  const auto books = RpcClient::ResultOf<schema::BooksResult>(RpcClient(next->PipeName()).Call("getAllBooks")).Rows;
  EXPECT_EQ(books.size(), 8u);
}

TEST_F(LibraryDownloadEndToEnd, AKilledInstallResumesAtTheNextStart) {
  testing::FeedResponse stalling;
  stalling.piece = 256 << 10;
  stalling.stall_after = 5 << 20;  // then nothing, with the connection held open
  Publish(stalling);
  auto service = Start();
  RpcClient client(service->PipeName());
  RpcClient::ResultOf<SeforimLibraryDownloadProgress>(client.Call("startSeforimLibraryDownload"));
  // Wait for the part file to hold what the write buffer let through before the stall.
  ASSERT_TRUE(testing::Eventually(
      [&] {
        std::error_code ec;
        const auto part = fs::file_size(Own("seforim.db.zst.part"), ec);
        return !ec && part >= (4u << 20);
      },
      "4 MiB in the part file", 10ms));
  ASSERT_EQ(kill(service->Pid(), SIGKILL), 0);
  ASSERT_TRUE(service->WaitForExit());
  const auto part = static_cast<std::int64_t>(fs::file_size(Own("seforim.db.zst.part")));
  ASSERT_GT(part, 0);

  // The next start finds the install pending and resumes it by itself, from the part's length.
  Publish({});
  auto next = Start();
  ASSERT_TRUE(next->WaitForOutput("New library downloaded; restarting to open it")) << next->Output();
  EXPECT_EQ(next->WaitForExit(), 0);
  const auto heads = feed_.RequestHeads();
  ASSERT_FALSE(heads.empty());
  const std::string& resumed = heads.back();
  EXPECT_NE(resumed.find("Range: bytes=" + std::to_string(part) + "-"), std::string::npos) << resumed;
  EXPECT_NE(resumed.find(std::string("If-Range: ") + kETag), std::string::npos) << resumed;
  EXPECT_EQ(testing::ReadFileBytes(Own("seforim.db")), library_.database);
  EXPECT_FALSE(fs::exists(Own("seforim.db.zst.part")));
}

}  // namespace
}  // namespace orv::service
