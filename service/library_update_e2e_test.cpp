// End to end: the daily update of the own library with the data host built in-process (short delays, a clock
// of the test's) against the tests' release feed; and a patch whose process is killed mid-transaction, rolled
// back by the next start of the real executable, which then serves the library over the socket.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/utc_stamp.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/downloads/seforim_library_patch_applier.h"
#include "core/downloads/seforim_library_patch_tables.h"
#include "core/library/app_settings_registry.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "schema/download_records.h"
#include "schema/library_records.h"
#include "service/data_host.h"
#include "service/seforim_library_download_service.h"
#include "testing/library_content_oracle.h"
#include "testing/library_update_fixture.h"
#include "testing/manual_clock.h"
#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/scoped_env.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::SeforimLibraryDownloadPhase;
using schema::SeforimLibraryDownloadProgress;
using testing::RpcClient;

using testing::ScopedEnv;

std::int32_t VersionOf(const fs::path& db) { return downloads::SeforimLibraryLocalVersion::Read(db)->Version; }

TEST(LibraryUpdateEndToEnd, TheDailyCheckPatchesTheLibraryInUseAndRestarts) {
  testing::LibraryUpdateWorld world;
  testing::FeedResponse cut;
  cut.ranges = true;
  cut.cut_after = world.Patch(10, 12).Compressed.size() / 3;
  world.serving["patch-v10-v12.db.zst"] = cut;
  world.Publish();

  ScopedEnv env;
  const std::string pipe = testing::ServiceProcess::UniquePipeName();
  env.Set("ORV_PIPE_NAME", pipe);
  env.Set("ORV_DATA_DIR", (world.release.dir / "data-root").string());
  env.Set("XDG_DATA_HOME", (world.release.dir / "local").string());
  env.Set("XDG_CONFIG_HOME", (world.release.dir / "xdg-config").string());
  env.Set("XDG_CACHE_HOME", (world.release.dir / "cache").string());  // the runtime folder
  env.Unset("XDG_RUNTIME_DIR");

  auto clock = std::make_shared<testing::ManualClock>();
  std::mutex mu;
  std::vector<std::string> log;
  SeforimLibraryDownloadServiceOptions library_options;
  library_options.log = [&](base::LogLevel, const std::string& text, const std::exception*) {
    std::lock_guard lock(mu);
    log.push_back(text);
  };
  library_options.downloader.clock = clock;
  library_options.downloader.throttle = 0ms;
  library_options.downloader.full.download.backoff = {0ms};
  DataHostOptions options;
  options.library_downloads = &library_options;
  auto host = BuildDataHost({}, options);
  std::atomic<bool> stopped{false};
  std::thread run([&] {
    host->Run();
    stopped = true;
  });

  RpcClient client(pipe);
  ASSERT_TRUE(client.WaitUntilListening());
  // The own library is in use: the service reads it.
  const auto books = RpcClient::ResultOf<schema::BooksResult>(client.Call("getAllBooks")).Rows;
  EXPECT_EQ(books.size(), 8u);
  auto stream = client.OpenStream("seforimLibraryDownloadStream");
  const auto first = stream.Next();
  ASSERT_TRUE(first && first->Ok);

  // Two minutes after the start the first check runs.
  ASSERT_TRUE(clock->WaitForSleeper(2min)) << clock->Sleeper();
  clock->Advance(2min);
  std::vector<SeforimLibraryDownloadPhase> phases;
  while (auto envelope = stream.Next()) {
    ASSERT_TRUE(envelope->Ok) << envelope->Error.value_or("");
    const auto p = schema::MsgPack::De<SeforimLibraryDownloadProgress>(envelope->Result);
    EXPECT_NE(p.Phase, SeforimLibraryDownloadPhase::Failed) << p.Detail.value_or("");
    if (phases.empty() || phases.back() != p.Phase) phases.push_back(p.Phase);
    if (p.Phase == SeforimLibraryDownloadPhase::Completed && !p.Running) break;
  }
  // The stream sends the newest snapshot when it gets to it, so a phase that passes quickly may be skipped (the
  // downloader's own sequence is the update check tests'); what it shows comes in this order and ends Completed.
  const std::vector<SeforimLibraryDownloadPhase> order = {
      SeforimLibraryDownloadPhase::FindingRelease, SeforimLibraryDownloadPhase::Downloading,
      SeforimLibraryDownloadPhase::Verifying,      SeforimLibraryDownloadPhase::Extracting,
      SeforimLibraryDownloadPhase::Patching,       SeforimLibraryDownloadPhase::Completed};
  auto at = order.begin();
  for (const auto phase : phases) {
    at = std::find(at, order.end(), phase);
    ASSERT_NE(at, order.end()) << "phase " << static_cast<int>(phase) << " out of order";
  }
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), SeforimLibraryDownloadPhase::Completed);
  const std::string checked = base::FormatUtcStamp(clock->UtcNow());
  // The host stops a second after the completion, on the schedule's clock.
  ASSERT_TRUE(clock->WaitForSleeper(2min + 1s)) << clock->Sleeper();
  EXPECT_FALSE(stopped);
  clock->Advance(1s);
  run.join();
  host.reset();
  {
    std::lock_guard lock(mu);
    EXPECT_NE(std::find(log.begin(), log.end(), "New library downloaded; restarting to open it"), log.end());
  }

  EXPECT_EQ(VersionOf(world.Own()), 12);
  EXPECT_EQ(world.OwnHashes(), world.HashesOf(12));
  EXPECT_EQ(library::AppSettingsRegistry::Get("Orvanel", "Database", "LibraryUpdateCheckedUtc", ""), checked);
  // The single patch 10 → 12, resumed after its first answer broke off.
  EXPECT_EQ(world.release.feed.Hits(world.AssetPath("v11", "patch-v10-v11.db.zst")), 0);
  const auto heads = world.HeadsOf(world.AssetPath("v12", "patch-v10-v12.db.zst"));
  ASSERT_GE(heads.size(), 2u);
  EXPECT_NE(heads[1].find("Range: bytes=" + std::to_string(*cut.cut_after) + "-"), std::string::npos) << heads[1];
}

bool HotJournal(const fs::path& journal) {
  std::ifstream in(journal, std::ios::binary);
  unsigned char magic[4] = {};
  if (!in.read(reinterpret_cast<char*>(magic), 4)) return false;
  return magic[0] == 0xd9 && magic[1] == 0xd5 && magic[2] == 0x05 && magic[3] == 0xf9;
}

TEST(LibraryUpdateEndToEnd, AKilledPatchIsRolledBackByTheNextStart) {
  testing::TempDir dir;
  const fs::path own = dir / "data" / "Tamrisk" / "books" / "seforim.db";
  fs::create_directories(own.parent_path());
  testing::VersionedLibrary(10).Write(dir / "v10.db");
  testing::VersionedLibrary(11).Write(dir / "v11.db");
  fs::copy_file(dir / "v10.db", own);
  testing::LibraryPatchSpec spec;
  // A small cache makes the writes spill into the file long before the end: the journal is synced, and hot, from
  // then on. The child then says so through a pipe and runs on until it is killed.
  spec.Migrations = {"PRAGMA cache_size = 8",
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 400) "
                     "INSERT INTO line_content (id, content) SELECT 100000 + x, randomblob(3000) FROM n",
                     "SELECT spilled()",
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n"};
  const auto patch = testing::BuildLibraryPatch(dir / "v10.db", dir / "v11.db", dir.path(), spec);
  const auto before = testing::OracleTableHashes(own, downloads::SeforimLibraryPatchTables::HashedTables());

  int signal_pipe[2];
  ASSERT_EQ(pipe(signal_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(signal_pipe[0]);
    try {
      auto connection = library::SqliteConnectionFactory::OpenBundledWrite(own.string());
      sqlite3_create_function(
          connection.Get(), "spilled", 0, SQLITE_UTF8, &signal_pipe[1],
          [](sqlite3_context* context, int, sqlite3_value**) {
            const int fd = *static_cast<int*>(sqlite3_user_data(context));
            (void)!write(fd, "s", 1);
            sqlite3_result_null(context);
          },
          nullptr, nullptr);
      downloads::SeforimLibraryPatchApplier::ApplyOn(connection.Get(), patch.DatabasePath, patch.Manifest);
    } catch (...) {
    }
    _exit(3);
  }
  close(signal_pipe[1]);
  char signalled = 0;
  const ssize_t got = read(signal_pipe[0], &signalled, 1);  // 0 when the child ended without getting there
  close(signal_pipe[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the patch ended before its writes reached the file";
  ASSERT_TRUE(WIFSIGNALED(status));
  const fs::path journal = own.string() + "-journal";
  ASSERT_TRUE(HotJournal(journal));
  // The patch had reached the file itself.
  EXPECT_NE(testing::ReadFileBytes(own), testing::ReadFileBytes(dir / "v10.db"));

  // A reader cannot roll the journal back.
  try {
    auto reader = library::SqliteConnectionFactory::OpenCorpusProbe(own.string());
    library::SqliteStatement read(reader.Get(), "SELECT count(*) FROM line_content");
    read.Step();
    ADD_FAILURE() << "read past a hot journal";
  } catch (const library::SqliteError& e) {
    EXPECT_EQ(e.Code(), SQLITE_READONLY_ROLLBACK) << e.what();
  }

  // The next start rolls it back before anything reads, and serves the library as it was.
  testing::ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  o.env["XDG_DATA_HOME"] = (dir / "data").string();
  o.env["XDG_CONFIG_HOME"] = (dir / "config").string();
  {
    testing::ServiceProcess service(o);
    const auto books = RpcClient::ResultOf<schema::BooksResult>(RpcClient(service.PipeName()).Call("getAllBooks")).Rows;
    EXPECT_EQ(books.size(), 8u);
  }
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(VersionOf(own), 10);
  EXPECT_EQ(testing::OracleTableHashes(own, downloads::SeforimLibraryPatchTables::HashedTables()), before);
}

}  // namespace
}  // namespace orv::service
