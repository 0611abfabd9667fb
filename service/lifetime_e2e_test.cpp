// End-to-end: the library choice over the real socket — a chosen library restarts the service into
// it with the user's annotations carried along, and a choice written by another program into the
// settings tree stops the running service so that its next start opens the new library; an idle
// service trims its memory.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "platform/settings_tree.h"
#include "schema/host_control_records.h"
#include "testing/rpc_client.h"
#include "testing/seforim_db_builder.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using schema::DbPathResult;
using testing::RpcClient;

constexpr const char* kDbKey = "Software\\VB and VBA Program Settings\\Orvanel\\Database";

class LifetimeEndToEnd : public ::testing::Test {
 protected:
  fs::path Library(const std::string& folder) {
    const auto p = dir_ / folder / "seforim.db";
    fs::create_directories(p.parent_path());
    testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(p);
    return p;
  }
  platform::SettingsTree Tree() const { return platform::SettingsTree(dir_ / "config" / "orvanel" / "registry"); }
  void Choose(const fs::path& db) const { Tree().Write(kDbKey, "Path", platform::SettingValue::String(db.string())); }
  std::unique_ptr<testing::ServiceProcess> Start() const {
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    o.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    return std::make_unique<testing::ServiceProcess>(o);
  }
  static void Sql(const fs::path& db, const std::string& sql, std::string* first_value = nullptr) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    auto cb = [](void* out, int, char** values, char**) {
      if (out && values[0]) *static_cast<std::string*>(out) = values[0];
      return 0;
    };
    const int rc = sqlite3_exec(conn, sql.c_str(), cb, first_value, nullptr);
    sqlite3_close(conn);
    ASSERT_EQ(rc, SQLITE_OK) << sql;
  }
  testing::TempDir dir_;
};

TEST_F(LifetimeEndToEnd, SetSeforimDbPathRestartsIntoTheNewLibraryWithTheAnnotations) {
  const auto current = Library("current");
  const auto next = Library("next");
  Choose(current);
  fs::create_directories(current.parent_path() / "Settings");
  Sql(current.parent_path() / "Settings" / "user_settings.db",
      "CREATE TABLE note (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO note VALUES (1, 'my note');");

  auto first = Start();
  RpcClient client(first->PipeName());
  const auto before = RpcClient::ResultOf<DbPathResult>(client.Call("getSeforimDbPath"));
  EXPECT_EQ(before.Path, current.string());
  ASSERT_EQ(before.InstanceId.size(), 32u);

  const auto answer =
      RpcClient::ResultOf<DbPathResult>(client.Call("setSeforimDbPath", schema::DbPathArgs{" " + next.string() + " "}));
  EXPECT_TRUE(answer.Restarting);
  EXPECT_EQ(answer.Path, next.string());
  EXPECT_EQ(answer.InstanceId, before.InstanceId);
  EXPECT_EQ(first->WaitForExit(), 0);
  EXPECT_NE(first->Output().find("Copied user settings"), std::string::npos) << first->Output();
  // The operation's restart and the watcher's (which sees the setting change) race; either logs its reason.
  const std::string out = first->Output();
  EXPECT_TRUE(out.find("Stopping: the library choice changed (setSeforimDbPath); restarting to open it") !=
                  std::string::npos ||
              out.find("Stopping: the library setting now names another library") != std::string::npos)
      << out;
  std::string carried;
  Sql(next.parent_path() / "Settings" / "user_settings.db", "SELECT text FROM note WHERE id = 1", &carried);
  EXPECT_EQ(carried, "my note");

  // The next start (as a front end would make it) opens the chosen library as another process.
  auto second = Start();
  const auto after = RpcClient::ResultOf<DbPathResult>(RpcClient(second->PipeName()).Call("getSeforimDbPath"));
  EXPECT_EQ(after.Path, next.string());
  EXPECT_TRUE(after.IsCustom && after.Readable);
  EXPECT_NE(after.InstanceId, before.InstanceId);
}

TEST_F(LifetimeEndToEnd, AnotherProgramChangingTheChoiceStopsTheService) {
  const auto current = Library("current");
  const auto other = Library("other");
  Choose(current);
  auto service = Start();
  ASSERT_TRUE(service->WaitForOutput("DB change watcher started on " + current.string())) << service->Output();

  Choose(current);  // the same library again: the service stays
  EXPECT_FALSE(service->WaitForExit(1s));

  Choose(other);
  EXPECT_EQ(service->WaitForExit(), 0) << service->Output();
  EXPECT_NE(service->Output().find("seforim DB switched outside the service (" + current.string()),
            std::string::npos);
  EXPECT_NE(service->Output().find("Stopping: the library setting now names another library"), std::string::npos);
}

// The loop ticks every 15 s, so this waits about that long once.
TEST_F(LifetimeEndToEnd, ASmallIdleTrimSettingTrimsAfterTheFirstTick) {
  testing::ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  o.env["ORV_IDLE_TRIM_SECONDS"] = " 1 ";
  testing::ServiceProcess service(o);
  EXPECT_TRUE(service.WaitForOutput("idle memory trim: working set ")) << service.Output();
}

}  // namespace
}  // namespace orv::service
