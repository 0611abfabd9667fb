/*
 * Tests account lookup, the reading of session variables, the switch to another user, and the
 * launching of detached programs. Switching uid cannot be undone, so those tests fork and let the
 * child report through a file or its exit code. Cases that need root are skipped or left out when
 * the tests run without it.
 */
#include "platform/user_identity.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/process_info.h"
#include "platform/user_session_launcher.h"
#include "testing/eventually.h"

namespace orv::platform {
namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "orv-identity-XXXXXX").string();
    path = mkdtemp(t.data());
    // mkdtemp makes the folder private to its owner. Opening it up lets a child that has become
    // "nobody" write its report here.
    chmod(path.c_str(), 0777);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, which WaitForFile counts as not yet
// written.
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult WaitForFile(const std::filesystem::path& p) {
  // Existence alone is not enough, because a file can be seen after it is created and before it
  // has content.
  return testing::Eventually([&] { return std::filesystem::exists(p) && !Read(p).empty(); }, p.string() + " to be written",
                             std::chrono::milliseconds(10));
}

std::optional<UserAccount> Nobody() {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return std::nullopt;
  return LookupUser(pw->pw_uid);
}

TEST(UserIdentity, LooksUpThePasswdEntry) {
  const auto me = LookupUser(getuid());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->uid, getuid());
  EXPECT_EQ(me->name, getpwuid(getuid())->pw_name);
  // Relies on no account having this very high uid.
  EXPECT_FALSE(LookupUser(static_cast<uid_t>(4'000'000'123u)));
}

TEST(UserIdentity, SessionVariablesOfAProcessOfThatUser) {
  const pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
    char* envp[] = {const_cast<char*>("DISPLAY=:7"), const_cast<char*>("XDG_CONFIG_HOME=/home/u/cfg"),
                    const_cast<char*>("XDG_DATA_HOME=relative/data"), const_cast<char*>("SECRET_TOKEN=x"),
                    const_cast<char*>("PATH=/usr/bin"), nullptr};
    // Replaces the child's environment with exactly envp, so the expected set does not depend on
    // who runs the tests.
    execve(argv[0], argv, envp);
    // Reached only when execve fails. _exit leaves without running the exit handlers copied from
    // the test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The name changes before the new environment is in place: wait for both.
  for (int i = 0; i < 1000; ++i) {
    // Up to 1000 polls with 2 ms pauses, so about two seconds at least before giving up; the
    // expectations below then show the failure.
    const auto env = EnvironmentOf(pid);
    if (ProcessNameOf(pid) == "sleep" && env && env->count("DISPLAY") == 1) break;
    usleep(2000);
  }
  const auto session = ReadSessionEnvironment(pid, getuid());
  EXPECT_TRUE(session.HasDesktop());
  // Two of the five variables are missing: XDG_DATA_HOME because its path is relative, and
  // SECRET_TOKEN because it is on neither list.
  EXPECT_EQ(session.variables,
            (std::map<std::string, std::string>{{"DISPLAY", ":7"}, {"XDG_CONFIG_HOME", "/home/u/cfg"}, {"PATH", "/usr/bin"}}));
  // Another uid's process (or a pid reused by one) gives nothing.
  EXPECT_TRUE(ReadSessionEnvironment(pid, getuid() + 1).variables.empty());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The process has been reaped, so its uids can no longer be read and the result is empty.
  EXPECT_TRUE(ReadSessionEnvironment(pid, getuid()).variables.empty());
}

TEST(UserIdentity, BindingSetsTheUsersFoldersAndDropsToItsUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto nobody = Nobody();
  ASSERT_TRUE(nobody);
  // A made-up home shows that the folders come from the account passed in and not from a new
  // passwd lookup.
  nobody->home = "/home/orv-nobody-test";
  Folder out;
  // In a child: the switch is for good.
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_DATA_HOME", "/root/.local/share", 1);  // the service's own value must go
    // The session below has no DISPLAY, so this value must be gone after binding.
    setenv("DISPLAY", ":99", 1);
    SessionEnvironment session;
    session.variables = {{"XDG_CONFIG_HOME", "/home/orv-nobody-test/cfg"}, {"WAYLAND_DISPLAY", "wayland-1"}};
    try {
      BindProcessToUser(*nobody, session);
    } catch (const std::exception& e) {
      { std::ofstream(out.path / "report") << "error " << e.what(); }
      _exit(1);
    }
    gid_t groups[64];
    const int n = getgroups(64, groups);
    {
    // The inner block closes the stream, and so writes the report, before _exit, which runs no
    // destructors.
    std::ofstream report(out.path / "report");
    report << getuid() << " " << geteuid() << " " << getgid() << " " << n << " " << KnownFolders::Home().string()
           << " " << KnownFolders::RoamingAppData().string() << " " << KnownFolders::LocalAppData().string() << " "
           << (getenv("DISPLAY") ? "display" : "no-display") << " " << getenv("WAYLAND_DISPLAY") << " "
           << getenv("USER") << " " << (setuid(0) == 0 ? "root-again" : "root-gone");
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string report = Read(out.path / "report");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  std::ostringstream expected;
  int groups = 0;
  // Called with no room for results, getgrouplist fails but stores the number of groups needed,
  // which should equal what getgroups counted in the child.
  getgrouplist(nobody->name.c_str(), nobody->gid, nullptr, &groups);
  // The third folder is the default under the home, expected because XDG_DATA_HOME was removed
  // rather than left at root's path.
  expected << nobody->uid << " " << nobody->uid << " " << nobody->gid << " " << groups
           << " /home/orv-nobody-test /home/orv-nobody-test/cfg /home/orv-nobody-test/.local/share no-display wayland-1 "
           << nobody->name << " root-gone";
  EXPECT_EQ(report, expected.str());
}

TEST(UserIdentity, AnUnprivilegedProcessCannotBindToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become someone first";
  auto nobody = Nobody();
  ASSERT_TRUE(nobody);
  const pid_t pid = fork();
  if (pid == 0) {
    // Gives up root in all three uids first, so that the bind below starts from an unprivileged
    // process.
    if (setresuid(nobody->uid, nobody->uid, nobody->uid) != 0) _exit(2);
    auto root = LookupUser(0);
    try {
      BindProcessToUser(*root, {});
    } catch (const std::runtime_error& e) {
      // rfind with position 0 tests for a prefix. The exit codes tell the outcomes apart: 0 for
      // the expected message, 2 when root could not be given up, 3 for another message, 4 when
      // nothing was thrown.
      _exit(std::string(e.what()).rfind("UserIdentity: this process cannot act as uid 0", 0) == 0 ? 0 : 3);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(UserSessionLauncher, StartsTheProgramInItsFolderWithTheGivenEnvironment) {
  Folder dir;
  const auto folder = dir.path / "with space";
  std::filesystem::create_directories(folder);
  chmod(folder.c_str(), 0777);
  const auto script = folder / "launch me.sh";
  // The script writes to a .tmp name and renames it once complete, so the waiting test never reads
  // half an output. The output holds the working directory, then the uid, then the sorted
  // environment.
  std::ofstream(script) << "#!/bin/sh\n{ pwd; id -u; env | sort; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  chmod(script.c_str(), 0755);

  LaunchRequest request;
  request.executable = script;
  request.working_directory = folder;
  request.environment = {{"DISPLAY", ":3"}, {"PATH", "/usr/bin:/bin"}};
  // A marker in the caller's environment that must not reach the program. The search for "ORV_"
  // cannot match the folder name, which has "orv-" in lower case.
  setenv("ORV_LAUNCH_PROBE", "1", 1);
  LaunchDetached(request);
  unsetenv("ORV_LAUNCH_PROBE");
  const auto out = folder / "launch me.sh.out";
  ASSERT_TRUE(WaitForFile(out));
  const std::string text = Read(out);
  EXPECT_EQ(text.substr(0, text.find('\n')), folder.string());
  EXPECT_NE(text.find("\nDISPLAY=:3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ORV_"), std::string::npos) << "the caller's environment leaked: " << text;

  // A program that does not exist must be reported to the caller as an exception carrying the
  // system's error text, even though the launch is detached.
  request.executable = folder / "missing";
  try {
    LaunchDetached(request);
    ADD_FAILURE() << "a missing program started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }

  if (geteuid() == 0) {
    auto nobody = Nobody();
    ASSERT_TRUE(nobody);
    // Removes the first run's output; otherwise the wait would succeed at once on the old file.
    std::filesystem::remove(out);
    request.executable = script;
    request.as_user = nobody;
    LaunchDetached(request);
    ASSERT_TRUE(WaitForFile(out));
    const std::string as_nobody = Read(out);
    // Skips the first line, the folder plus its newline, and compares the uid with its newline.
    // For uid 65534 that is six characters, so a longer number with the same start would not
    // match.
    EXPECT_EQ(as_nobody.substr(folder.string().size() + 1, std::to_string(nobody->uid).size() + 1),
              std::to_string(nobody->uid) + "\n")
        << as_nobody;
  }
}

}  // namespace
}  // namespace orv::platform
