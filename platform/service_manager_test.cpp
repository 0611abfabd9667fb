/*
 * Checks the unit and rule texts, the files written from them, the systemctl command lines and the
 * reading of their answers. The files go to temporary folders and a scripted runner stands in for
 * systemctl, so the machine's own units are not touched. The real runner is tested with harmless
 * shell commands, and it also runs systemd's own checker on a written unit where that is
 * installed.
 */
#include "platform/service_manager.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

// A temporary folder of its own for each object, removed with its contents when the object goes
// out of scope, even after a failed assertion.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "orv-svcmgr-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, which is why it needs a writable local copy.
    path = mkdtemp(t.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// Records each command line and hands out the queued answers in order. With none left it reports
// success with empty output, so a test queues answers only where the result matters.
class ScriptedRunner : public ServiceCommandRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  std::deque<ServiceCommandResult> answers;
  ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    calls.push_back(argv);
    if (answers.empty()) return {true, 0, "", ""};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServiceManager, ExecutableBecomesOneLiteralExecStartWord) {
  struct Case {
    std::string path, word;
  } cases[] = {
      {"/opt/orvanel/orvanel", "\"/opt/orvanel/orvanel\""},
      {"/opt/My Apps/orvanel", "\"/opt/My Apps/orvanel\""},
      {"/opt/100%/orvanel", "\"/opt/100%%/orvanel\""},
  };
  // Each accepted path is checked in both functions, so that the check and the quoting cannot
  // drift apart.
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceManager::QuoteExecutable(c.path), c.word) << c.path;
    EXPECT_FALSE(ServiceManager::ExecutablePathProblem(c.path)) << c.path;
  }
  // The manager refuses quotes and backslashes in a program's path ("Executable name contains special
  // characters") and keeps "$$" as it is there: such paths are refused before anything is written.
  const std::string refused = ", which the service manager does not take in the path of a program";
  const struct {
    std::string path;
    std::string problem;
  } bad[] = {
      {"relative/orvanel", "relative/orvanel is not an absolute path"},
      {"", " is not an absolute path"},
      {"/opt/a\nExecStartPre=/bin/evil", "/opt/a\nExecStartPre=/bin/evil holds a control character"},
      {"/opt/a\"b/orvanel", "/opt/a\"b/orvanel holds '\"'" + refused},
      {"/opt/it's/orvanel", "/opt/it's/orvanel holds '''" + refused},
      {"/opt/a\\b/orvanel", "/opt/a\\b/orvanel holds '\\'" + refused},
      {"/opt/$HOME/orvanel", "/opt/$HOME/orvanel holds '$'" + refused},
  };
  // The exact message is compared, and quoting must throw for the same path: no caller can get a
  // word for a path that the check refuses.
  for (const auto& c : bad) {
    EXPECT_EQ(ServiceManager::ExecutablePathProblem(c.path), c.problem) << c.path;
    EXPECT_THROW(ServiceManager::QuoteExecutable(c.path), std::invalid_argument) << c.path;
  }
}

TEST(ServiceManager, WritesAndRemovesTheUnitAndTheRule) {
  Folder units, rules;
  auto runner = std::make_shared<ScriptedRunner>();
  // The folder rules.d does not exist yet, so WritePolkitRule has to make it, and the mode of a
  // newly made folder can be checked below.
  ServiceManager manager("OrvanelSvc", {units.path, rules.path / "rules.d"}, runner);
  EXPECT_FALSE(manager.IsRegistered());
  EXPECT_TRUE(manager.CanManage());

  // Under this umask a file asked for as 0644 would come out as 0600, and a new folder as 0700.
  // The modes checked below therefore hold only because the code sets them explicitly. The test's
  // own umask is put back before anything can return early.
  const mode_t umask_before = umask(077);  // the service's own
  manager.WriteUnit("/opt/My Apps/orvanel");
  manager.WritePolkitRule();
  umask(umask_before);
  EXPECT_TRUE(manager.IsRegistered());
  const std::string unit = Read(units.path / "OrvanelSvc.service");
  EXPECT_NE(unit.find("\nExecStart=\"/opt/My Apps/orvanel\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nDescription=Orvanel\n"), std::string::npos);
  EXPECT_EQ(unit.find("User="), std::string::npos);       // root
  // The line break matters in this search: the unit's closing comment mentions "[Install]
  // section", which must not count as the section itself.
  EXPECT_EQ(unit.find("[Install]\n"), std::string::npos);  // never at boot
  // Its helpers end with it; it restarts after a failure; and what it needs of the system is all it gets.
  for (const char* line : {"KillMode=mixed", "Restart=on-failure", "NoNewPrivileges=yes", "PrivateTmp=yes",
                           "ProtectSystem=full", "ProtectKernelTunables=yes", "ProtectControlGroups=yes",
                           "RestrictSUIDSGID=yes", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK"}) {
    EXPECT_NE(unit.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(unit.find("KillMode=process"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((units.path / "OrvanelSvc.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A rules folder made here is readable by polkitd whatever the umask (the service's is 077).
  ASSERT_EQ(stat((rules.path / "rules.d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((rules.path / "rules.d" / "50-OrvanelSvc.rules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string rule = Read(rules.path / "rules.d" / "50-OrvanelSvc.rules");
  EXPECT_NE(rule.find("action.id == \"org.freedesktop.systemd1.manage-units\""), std::string::npos);
  EXPECT_NE(rule.find("action.lookup(\"unit\") == \"OrvanelSvc.service\""), std::string::npos);
  EXPECT_NE(rule.find("action.lookup(\"verb\") == \"start\""), std::string::npos);
  // Only the user in front of the machine: not a remote login, not a session in the background.
  EXPECT_NE(rule.find("subject.local && subject.active"), std::string::npos) << rule;
  EXPECT_EQ(unit.find("NTFS"), std::string::npos) << unit;

  EXPECT_TRUE(manager.RemoveUnit());
  EXPECT_TRUE(manager.RemovePolkitRule());
  EXPECT_TRUE(manager.RemoveUnit());  // already gone is no failure
  // Shows too that the temporary file used for writing did not stay behind.
  EXPECT_TRUE(std::filesystem::is_empty(units.path));
  // Writing and removing the files must not run systemctl by themselves; reloading is a separate
  // step.
  EXPECT_TRUE(runner->calls.empty());

  // The unit folder is not created when missing, unlike the rules folder, so opening the temporary
  // file fails and the error is thrown.
  ServiceManager nowhere("OrvanelSvc", {units.path / "missing", rules.path}, runner);
  EXPECT_THROW(nowhere.WriteUnit("/opt/orvanel"), std::system_error);
}

// The service manager's own check of the unit, where it is installed: every key known, every value valid.
TEST(ServiceManager, TheUnitPassesTheManagersCheck) {
  // The real runner is needed here to start systemd-analyze, while the manager below gets the
  // scripted one because it only writes the file.
  SystemServiceCommandRunner runner;
  if (!runner.Run({"systemd-analyze", "--version"}, std::chrono::seconds(10)).Succeeded()) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  Folder units;
  ServiceManager manager("OrvanelSvc", {units.path, units.path}, std::make_shared<ScriptedRunner>());
  // The checker also looks for the program named in ExecStart, so the unit has to name one that
  // exists.
  manager.WriteUnit("/bin/sh");
  const auto r = runner.Run({"systemd-analyze", "verify", manager.UnitPath().string()}, std::chrono::seconds(30));
  EXPECT_TRUE(r.Succeeded()) << r.error;
  // An unknown key may bring only a warning and still a successful exit, so the output has to be
  // empty as well.
  EXPECT_EQ(r.output + r.error, "");
}

// Covers each state that QueryState can return. The not-found case comes with "inactive", as
// systemctl prints it, and must not read as Stopped; the last two cases are a command that failed
// and one that never ran.
TEST(ServiceManager, StateFromSystemctlShow) {
  struct Case {
    ServiceCommandResult answer;
    ServiceState state;
  } cases[] = {
      {{true, 0, "LoadState=loaded\nActiveState=active\n", ""}, ServiceState::Running},
      {{true, 0, "LoadState=loaded\nActiveState=activating\n", ""}, ServiceState::StartPending},
      {{true, 0, "LoadState=loaded\nActiveState=deactivating\n", ""}, ServiceState::StopPending},
      {{true, 0, "LoadState=loaded\nActiveState=inactive\n", ""}, ServiceState::Stopped},
      {{true, 0, "LoadState=loaded\nActiveState=failed\n", ""}, ServiceState::Stopped},
      {{true, 0, "LoadState=not-found\nActiveState=inactive\n", ""}, ServiceState::NotInstalled},
      {{true, 1, "", "System has not been booted with systemd as init system (PID 1)."}, ServiceState::Unknown},
      {{false, -1, "", "systemctl: No such file or directory"}, ServiceState::Unknown},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answers.push_back(c.answer);
    // The default paths name the machine's real folders, but QueryState and the requests below
    // only use the runner.
    ServiceManager manager("OrvanelSvc", {}, runner);
    EXPECT_EQ(manager.QueryState(), c.state) << c.answer.output;
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0], (std::vector<std::string>{"systemctl", "show", "--property=LoadState",
                                                          "--property=ActiveState", "OrvanelSvc.service"}));
  }
  // No answers are queued: the three requests get the runner's default success, and only their
  // command lines are compared.
  auto runner = std::make_shared<ScriptedRunner>();
  ServiceManager manager("OrvanelSvc", {}, runner);
  manager.RequestStart();
  manager.RequestStop();
  manager.Reload();
  EXPECT_EQ(runner->calls[0],
            (std::vector<std::string>{"systemctl", "--no-ask-password", "--no-block", "start", "OrvanelSvc.service"}));
  EXPECT_EQ(runner->calls[1], (std::vector<std::string>{"systemctl", "--no-block", "stop", "OrvanelSvc.service"}));
  EXPECT_EQ(runner->calls[2], (std::vector<std::string>{"systemctl", "daemon-reload"}));
}

TEST(SystemServiceCommandRunner, CapturesOutputExitCodeAndTimeout) {
  SystemServiceCommandRunner runner;
  // The two streams must arrive apart and in full, and an exit code other than 0 still counts as
  // started.
  auto r = runner.Run({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(10));
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.error, "err\n");

  // A program that cannot be found is told by started being false and a reason in error, not by an
  // exception.
  r = runner.Run({"orv-no-such-program-anywhere"}, std::chrono::seconds(10));
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());

  const auto start = std::chrono::steady_clock::now();
  r = runner.Run({"sleep", "30"}, std::chrono::milliseconds(200));
  EXPECT_FALSE(r.started);
  // Far below the 30 seconds of the sleep, so the command was killed and not waited for, with
  // ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orv::platform
