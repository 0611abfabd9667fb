#include "service/service_registration.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  // Grows over the whole life of a fixture; tests clear it between steps so that a later check
  // sees only the calls of its own step.
  std::vector<std::vector<std::string>> calls;
  std::string active_state = "inactive";
  int reload_exit = 0;
  // The reply to "show" is what the manager reads its state from, so active_state steers
  // WaitUntilStopped. A non-zero reload_exit makes the reload fail with an error text ending in a
  // line break, which the report has to strip. Other commands, such as stop, succeed without
  // changing active_state.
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

// Members are initialized in the order declared: dir and runner must stay above manager, which is
// built from both. The runner is shared, so a test can script it and read its calls while the
// manager holds it.
struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  platform::ServiceManager manager{"OrvanelSvc", {dir.path() / "units", dir.path() / "rules.d"}, runner};
  std::ostringstream out, err;
  // Only the unit folder is made beforehand, because installing fails without it. The rules folder
  // is left for the install to create.
  Fixture() { std::filesystem::create_directories(dir.path() / "units"); }
  // Empties the stream as it reads, so each expectation covers only what was written since the
  // previous Take.
  std::string Take(std::ostringstream& s) {
    std::string t = s.str();
    s.str("");
    return t;
  }
};

const std::vector<std::string> kReload = {"systemctl", "daemon-reload"};
// Called compares whole vectors, so a changed order of arguments or an added option fails the
// test.
const std::vector<std::string> kStop = {"systemctl", "--no-block", "stop", "OrvanelSvc.service"};

// Programs of the system that only root can change, as a root-owned installed copy would be.
std::vector<std::string> RootOnlyPrograms() {
  // Paths are resolved before they are compared, because several of these names can be links to
  // one binary. If all four resolve to the same file the list has one entry, and a test that needs
  // two is skipped.
  std::vector<std::string> found;
  for (const char* p : {"/usr/bin/env", "/usr/bin/true", "/usr/bin/false", "/bin/sh"}) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(p, ec);
    if (ec || platform::ServiceManager::RootOnlyProblem(resolved)) continue;
    if (std::find(found.begin(), found.end(), resolved.string()) == found.end()) found.push_back(resolved.string());
  }
  return found;
}

// Has to be a macro: it declares programs in the test's own scope, and GTEST_SKIP returns from the
// function it stands in, which must be the test itself.
#define REQUIRE_ROOT_ONLY_PROGRAMS(n)                                                             \
  const auto programs = RootOnlyPrograms();                                                        \
  if (programs.size() < (n)) GTEST_SKIP() << "this system has no programs that only root can change"

// Two different programs are needed so that the second install really moves the unit to another
// path.
TEST(ServiceRegistration, InstallReinstallUninstallTwice) {
  REQUIRE_ROOT_ONLY_PROGRAMS(2);
  Fixture f;
  EXPECT_EQ(ServiceRegistration::Install(f.manager, programs[0], f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service installed: OrvanelSvc\n");
  EXPECT_EQ(f.Take(f.err), "");
  EXPECT_TRUE(std::filesystem::exists(f.manager.UnitPath()));
  EXPECT_TRUE(std::filesystem::exists(f.manager.PolkitRulePath()));
  // On a first install nothing is registered, so no state is queried and no stop is sent: the
  // reload is the only call.
  EXPECT_EQ(f.runner->calls, std::vector<std::vector<std::string>>{kReload});

  // Moved executable: the second install stops the service and points the unit at the new path.
  f.runner->calls.clear();
  EXPECT_EQ(ServiceRegistration::Install(f.manager, programs[1], f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out),
            "Service already registered - re-registering at " + programs[1] + "\nService installed: OrvanelSvc\n");
  EXPECT_TRUE(f.runner->Called(kStop));
  // The reload must come last, after the stop and the rewritten unit, or the manager would keep
  // the old path.
  EXPECT_EQ(f.runner->calls.back(), kReload);
  std::ifstream unit(f.manager.UnitPath());
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  EXPECT_NE(text.find("ExecStart=\"" + programs[1] + "\"\n"), std::string::npos) << text;

  EXPECT_EQ(ServiceRegistration::Uninstall(f.manager, f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service uninstalled: OrvanelSvc\n");
  EXPECT_FALSE(std::filesystem::exists(f.manager.UnitPath()));
  EXPECT_FALSE(std::filesystem::exists(f.manager.PolkitRulePath()));
  f.runner->calls.clear();
  EXPECT_EQ(ServiceRegistration::Uninstall(f.manager, f.out, f.err), 0);
  EXPECT_EQ(f.Take(f.out), "Service not registered.\n");
  // With no unit registered, the second uninstall returns before it stops, queries or reloads
  // anything.
  EXPECT_TRUE(f.runner->calls.empty());
  EXPECT_EQ(f.Take(f.err), "");
}

// Each block builds its own fixture, so what one failure leaves behind cannot affect the next.
TEST(ServiceRegistration, FailuresAreReportedOnStandardError) {
  REQUIRE_ROOT_ONLY_PROGRAMS(1);
  {
    Fixture f;
    EXPECT_EQ(ServiceRegistration::Install(f.manager, "", f.out, f.err), 1);
    EXPECT_EQ(f.Take(f.err), "ProcessPath unavailable\n");
  }
  {
    Fixture f;  // the unit folder is missing
    std::filesystem::remove(f.dir.path() / "units");
    EXPECT_EQ(ServiceRegistration::Install(f.manager, programs[0], f.out, f.err), 1);
    // 2 is ENOENT, the error for writing a file into a folder that does not exist.
    EXPECT_EQ(f.Take(f.err), "CreateService failed: error 2\n");
    EXPECT_EQ(f.Take(f.out), "");
  }
  {
    Fixture f;  // the manager does not take the new unit
    f.runner->reload_exit = 1;
    EXPECT_EQ(ServiceRegistration::Install(f.manager, programs[0], f.out, f.err), 1);
    // The runner's "bus gone\n" arrives without its line break, and exit code 1 comes from
    // reload_exit.
    EXPECT_EQ(f.Take(f.err), "systemctl daemon-reload failed: exit status 1 (bus gone)\n");
    EXPECT_EQ(f.Take(f.out), "");
  }
  {
    Fixture f;  // the rules folder cannot be made: the unit stays, the right to start is missing
    // A plain file in the folder's place stops even root from creating it, so this case does not
    // depend on who runs the test.
    std::ofstream(f.dir.path() / "rules.d") << "a file, not a folder";
    EXPECT_EQ(ServiceRegistration::Install(f.manager, programs[0], f.out, f.err), 1);
    // Only the start is compared, leaving the error number open.
    EXPECT_EQ(f.Take(f.err).rfind("SetServiceObjectSecurity failed (error ", 0), 0u);
    EXPECT_EQ(f.Take(f.out), "");
    // The rule is written after the unit and its reload, so a failure there does not undo the
    // registration.
    EXPECT_TRUE(f.manager.IsRegistered());
  }
}

// The unit runs its program as root: a program that anyone else can change, or that sits in a folder anyone else
// can change, is refused before anything is written.
TEST(ServiceRegistration, RefusesAProgramThatAnyoneButRootCanChange) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // Gives the shared parent folder a mode that only its owner can write, so that the cases below
  // differ just by their own folder and file.
  fs::permissions(dir.path(), fs::perms(0755));
  struct Case {
    std::string folder;
    fs::perms folder_mode, file_mode;
    std::string culprit;  // relative to the temporary folder
    std::string why;
  };
  // In a and b the file itself is too open, in c and d the folder around it. Case d shows that the
  // sticky bit does not excuse a folder that everyone can write to.
  std::vector<Case> cases = {
      {"a", fs::perms(0755), fs::perms(0777), "a/orvanel", "is writable by every user"},
      {"b", fs::perms(0755), fs::perms(0775), "b/orvanel", "is writable by its group (gid "},
      {"c", fs::perms(0777), fs::perms(0755), "c", "is writable by every user"},
      {"d", fs::perms(01777), fs::perms(0755), "d", "is writable by every user"},
  };
  // The last case is about ownership, with modes that are strict enough. Root can give the folder
  // to uid 65534; another user cannot change owners, but already owns the file, which is reason
  // enough to refuse it.
  if (geteuid() == 0) {
    cases.push_back({"e", fs::perms(0755), fs::perms(0755), "e", "is owned by uid 65534"});
  } else {
    cases.push_back({"e", fs::perms(0755), fs::perms(0755), "e/orvanel", "is owned by uid " + std::to_string(geteuid())});
  }
  for (const auto& c : cases) {
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    std::ofstream(folder / "orvanel") << "#!/bin/sh\n";
    // Modes are set explicitly after creation because the umask would otherwise take bits away,
    // turning 0777 into 0755 under a umask of 022.
    fs::permissions(folder / "orvanel", c.file_mode);
    fs::permissions(folder, c.folder_mode);
    if (c.folder == "e" && geteuid() == 0) ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    Fixture f;
    EXPECT_EQ(ServiceRegistration::Install(f.manager, (folder / "orvanel").string(), f.out, f.err), 1) << c.folder;
    const std::string err = f.Take(f.err);
    // Install reports the resolved path, so the expected one is resolved too, in case the
    // temporary folder is itself reached through a link.
    const std::string expected = "Install failed: " + fs::canonical(dir / c.culprit).string() + " " + c.why;
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_NE(err.find("/usr/local/libexec/orvanel/"), std::string::npos) << err;
    EXPECT_FALSE(f.manager.IsRegistered());
    // An empty list shows that the refusal came before any stop or reload.
    EXPECT_TRUE(f.runner->calls.empty());
  }
  // Through a link, the file it names is examined; a missing file cannot be.
  Fixture f;
  // The path cannot be resolved, so the message names it as it was given.
  EXPECT_EQ(ServiceRegistration::Install(f.manager, (dir / "none").string(), f.out, f.err), 1);
  EXPECT_EQ(f.Take(f.err).rfind("Install failed: " + (dir / "none").string() + " cannot be examined: ", 0), 0u);
  fs::create_symlink(dir / "a" / "orvanel", dir / "link");
  // The message names a/orvanel, not the link: its mode 0777 from case a is what gets the install
  // refused.
  EXPECT_EQ(ServiceRegistration::Install(f.manager, (dir / "link").string(), f.out, f.err), 1);
  EXPECT_EQ(f.Take(f.err).rfind("Install failed: " + fs::canonical(dir / "a/orvanel").string() + " is writable", 0), 0u);
}

// Covers both ways out of the loop: the timeout while a stop is pending, and a state that ends the
// wait at once.
TEST(ServiceRegistration, WaitUntilStoppedPollsWhileTheServiceRuns) {
  Fixture f;
  f.runner->active_state = "deactivating";
  const auto start = std::chrono::steady_clock::now();
  ServiceRegistration::WaitUntilStopped(f.manager, std::chrono::milliseconds(600));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  // With 250 ms between polls, queries fall near 0, 250 and 500 ms. Asking for just two leaves
  // room for a slow machine.
  EXPECT_GE(f.runner->calls.size(), 2u);
  f.runner->calls.clear();
  f.runner->active_state = "inactive";
  ServiceRegistration::WaitUntilStopped(f.manager, std::chrono::seconds(30));
  // One query is enough when the service is already inactive, so the 30 seconds are never waited
  // out.
  EXPECT_EQ(f.runner->calls.size(), 1u);
}

// Another letter case, or any other word, is no command: the usage, exit status 2, and no service started.
TEST(ServiceRegistration, UnknownArgumentsExitWithTheUsage) {
  // The first two differ from real options only in letter case, which shows that the comparison is
  // exact.
  for (const char* word : {"--INSTALL", "--Uninstall", "--bogus", "x"}) {
    testing::ServiceOptions o;
    o.executable = ORV_EXE_PATH;
    o.args = {word, "ignored"};
    // The program is expected to exit with the usage, so there is no listening state to wait for.
    o.wait_until_listening = false;
    testing::ServiceProcess run(o);
    EXPECT_EQ(run.WaitForExit(), 2) << word;
    const std::string out = run.Output();
    // The refused word must be repeated exactly as typed, followed by the start of the usage on
    // the next line.
    EXPECT_EQ(out.rfind(std::string("orvanel: unknown argument ") + word + "\nusage: orvanel ", 0), 0u) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
  }
}

// What the service manager would refuse or change in the program's path ends the install before anything is
// written or stopped, like a program others can change; so does a user who is not root.
TEST(ServiceRegistration, RefusesPathsTheManagerCannotTakeAndUsersWhoAreNotRoot) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // Each folder name holds one character that the path check rejects: a double quote, a single
  // quote, a backslash and a dollar sign.
  for (const std::string folder : {"a\"b", "it's", "back\\slash", "$HOME"}) {
    fs::create_directories(dir / folder);
    std::ofstream(dir / folder / "orvanel") << "#!/bin/sh\n";
    Fixture f;
    std::ofstream(f.manager.UnitPath()) << "[Service]\n";  // registered: a re-registration would stop it first
    EXPECT_EQ(ServiceRegistration::Install(f.manager, (dir / folder / "orvanel").string(), f.out, f.err), 1) << folder;
    const std::string err = f.Take(f.err);
    // These folders may belong to an ordinary user, yet the message is about the character: the
    // path is checked before ownership.
    EXPECT_EQ(err.rfind("Install failed: " + fs::canonical(dir / folder / "orvanel").string() + " holds '", 0), 0u) << err;
    EXPECT_EQ(f.Take(f.out), "");
    EXPECT_TRUE(f.runner->calls.empty()) << folder;  // not stopped, not reloaded
    std::ifstream unit(f.manager.UnitPath());
    // The unit written beforehand must come through unchanged, as the refusal happens before
    // WriteUnit.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unit), {}), "[Service]\n");
  }
  // Placed after the loop, so the path checks above have already run for every user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a unit folder this user may not write";
  Fixture f;
  fs::permissions(f.dir / "units", fs::perms(0755));
  // The user is changed in a child process because dropping all three user ids cannot be taken
  // back, and the test process still needs root afterwards.
  const pid_t child = fork();
  if (child == 0) {
    // Exit status 3 sets a failed change of user apart from a failed check, which gives 1.
    if (setresuid(65534, 65534, 65534) != 0) _exit(3);
    std::ostringstream out, err;
    // The right to write the unit folder is checked before the program's path, so the message is
    // about the user whatever program is named.
    const int install = ServiceRegistration::Install(f.manager, "/usr/bin/true", out, err);
    const int uninstall = ServiceRegistration::Uninstall(f.manager, out, err);
    const std::string units = (f.dir / "units").string();
    // Both calls write to the same err, so one comparison covers the two messages and their order.
    const bool said = err.str() == "Install failed: this user may not write " + units +
                                       ": run orvanel --install as root (for example with sudo).\n"
                                       "Uninstall failed: this user may not write " + units +
                                       ": run orvanel --uninstall as root (for example with sudo).\n";
    // An expectation failing in the child would not reach the parent, so the result travels as
    // exit status. _exit skips destructors and exit handlers, leaving the temporary folders to the
    // parent.
    _exit(install == 1 && uninstall == 1 && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED comes first because the exit status means nothing if a signal ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orv::service
