#include "service/service_registration.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/rpc_client.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

// Answers every systemctl call with a scripted state and records the argument vectors.
class RecordingRunner : public platform::ServiceCommandRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  std::string active_state = "inactive";
  int reload_exit = 0;
  platform::ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    calls.push_back(argv);
    if (argv.size() > 1 && argv[1] == "show") return {true, 0, "LoadState=loaded\nActiveState=" + active_state + "\n", ""};
    if (argv.size() > 1 && argv[1] == "daemon-reload") return {true, reload_exit, "", reload_exit ? "bus gone\n" : ""};
    return {true, 0, "", ""};
  }
  bool Called(const std::vector<std::string>& argv) const {
    return std::find(calls.begin(), calls.end(), argv) != calls.end();
  }
};

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  platform::ServiceManager manager{"OrvanelSvc", {dir.path() / "units", dir.path() / "rules.d"}, runner};
  std::ostringstream out, err;
  Fixture() { std::filesystem::create_directories(dir.path() / "units"); }
  std::string Take(std::ostringstream& s) {
    std::string t = s.str();
    s.str("");
    return t;
  }
};

const std::vector<std::string> kReload = {"systemctl", "daemon-reload"};
const std::vector<std::string> kStop = {"systemctl", "--no-block", "stop", "OrvanelSvc.service"};

TEST(ServiceRegistration, InstallReinstallUninstallTwice) {
  Fixture f;
  EXPECT_EQ(ServiceRegistration::Install(f.manager, "/opt/orvanel/orvanel", f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service installed: OrvanelSvc\n");
  EXPECT_EQ(f.Take(f.err), "");
  EXPECT_TRUE(std::filesystem::exists(f.manager.UnitPath()));
  EXPECT_TRUE(std::filesystem::exists(f.manager.PolkitRulePath()));
  EXPECT_EQ(f.runner->calls, std::vector<std::vector<std::string>>{kReload});

  // Moved executable: the second install stops the service and points the unit at the new path.
  f.runner->calls.clear();
  EXPECT_EQ(ServiceRegistration::Install(f.manager, "/srv/new place/orvanel", f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out),
            "Service already registered - re-registering at /srv/new place/orvanel\nService installed: OrvanelSvc\n");
  EXPECT_TRUE(f.runner->Called(kStop));
  EXPECT_EQ(f.runner->calls.back(), kReload);
  std::ifstream unit(f.manager.UnitPath());
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  EXPECT_NE(text.find("ExecStart=\"/srv/new place/orvanel\"\n"), std::string::npos) << text;

  EXPECT_EQ(ServiceRegistration::Uninstall(f.manager, f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service uninstalled: OrvanelSvc\n");
  EXPECT_FALSE(std::filesystem::exists(f.manager.UnitPath()));
  EXPECT_FALSE(std::filesystem::exists(f.manager.PolkitRulePath()));
  f.runner->calls.clear();
  EXPECT_EQ(ServiceRegistration::Uninstall(f.manager, f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service not registered.\n");
  EXPECT_TRUE(f.runner->calls.empty());
  EXPECT_EQ(f.Take(f.err), "");
}

TEST(ServiceRegistration, FailuresAreReportedOnStandardError) {
  {
    Fixture f;
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err), "ProcessPath unavailable\n");
  }
  {
    Fixture f;  // the unit folder is missing
    std::filesystem::remove(f.dir.path() / "units");
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "/opt/orvanel", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err), "CreateService failed: error 2\n");
    EXPECT_EQ(f.Take(f.out), "");
  }
  {
    Fixture f;  // a path that a unit cannot hold
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "/opt/a\nb", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err).rfind("CreateService failed: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(f.manager.UnitPath()));
  }
  {
    Fixture f;  // the manager does not take the new unit
    f.runner->reload_exit = 1;
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "/opt/orvanel", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err), "systemctl daemon-reload failed: exit status 1 (bus gone)\n");
    EXPECT_EQ(f.Take(f.out), "");
  }
  {
    Fixture f;  // the rules folder cannot be made: the unit stays, the right to start is missing
    std::ofstream(f.dir.path() / "rules.d") << "a file, not a folder";
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "/opt/orvanel", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err).rfind("SetServiceObjectSecurity failed (error ", 0), 0u);
    EXPECT_EQ(f.Take(f.out), "");
    EXPECT_TRUE(f.manager.IsRegistered());
  }
}

TEST(ServiceRegistration, WaitUntilStoppedPollsWhileTheServiceRuns) {
  Fixture f;
  f.runner->active_state = "deactivating";
  const auto start = std::chrono::steady_clock::now();
  ServiceRegistration::WaitUntilStopped(f.manager, std::chrono::milliseconds(600));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_GE(f.runner->calls.size(), 2u);
  f.runner->calls.clear();
  f.runner->active_state = "inactive";
  ServiceRegistration::WaitUntilStopped(f.manager, std::chrono::seconds(30));
  EXPECT_EQ(f.runner->calls.size(), 1u);
}

TEST(ServiceRegistration, OtherLetterCasesAreNotTheCommands) {
  // The process starts as a console copy instead (its own pipe name, so nothing is refused).
  for (const char* word : {"--INSTALL", "--Uninstall"}) {
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.args = {word, "ignored"};
    testing::ServiceProcess service(o);  // throws unless it listens
    EXPECT_TRUE(testing::RpcClient(service.PipeName()).Call("ping").Ok) << word;
  }
}

}  // namespace
}  // namespace orv::service
