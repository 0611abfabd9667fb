#include "platform/process_info.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/eventually.h"

namespace orv::platform {
namespace {

// A child that execs `sleep` with a known environment; killed and reaped at the end.
struct SleepingChild {
  pid_t pid = -1;
  SleepingChild() {
    pid = fork();
    if (pid == 0) {
      char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
      char* envp[] = {const_cast<char*>("ORV_PROBE=one=two"), const_cast<char*>("EMPTY="), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    // Until the exec is done the child still runs this binary; the name changes before the new
    // environment is in place, so wait for both.
    for (int i = 0; i < 1000 && !Execed(); ++i) usleep(2000);
  }
  bool Execed() const {
    if (ProcessNameOf(pid) != "sleep") return false;
    const auto env = EnvironmentOf(pid);
    return env && env->count("ORV_PROBE") == 1;
  }
  ~SleepingChild() {
    if (pid <= 0) return;  // never kill(-1): that is every process
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(ProcessInfo, ReadsParentNameOwnerFileStartAndEnvironment) {
  SleepingChild child;
  EXPECT_EQ(ParentPidOf(child.pid), getpid());
  EXPECT_EQ(ProcessNameOf(child.pid), "sleep");
  const auto uids = ProcessUidsOf(child.pid);
  ASSERT_TRUE(uids);
  EXPECT_EQ(uids->real, getuid());
  EXPECT_EQ(uids->effective, geteuid());

  struct stat st {};
  ASSERT_EQ(stat("/bin/sleep", &st), 0);
  EXPECT_EQ(ExecutableOf(child.pid), (FileIdentity{st.st_dev, st.st_ino}));
  EXPECT_NE(ExecutableOf(child.pid), ExecutableOf(getpid()));

  const auto env = EnvironmentOf(child.pid);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->size(), 2u);
  EXPECT_EQ(env->at("ORV_PROBE"), "one=two");
  EXPECT_EQ(env->at("EMPTY"), "");

  const auto mine = StartTimeOf(getpid());
  const auto its = StartTimeOf(child.pid);
  ASSERT_TRUE(mine && its);
  EXPECT_GE(*its, *mine);

  const auto all = ListProcesses();
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), child.pid));
}

TEST(ProcessInfo, NothingForAProcessThatIsGone) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(ParentPidOf(pid));
  EXPECT_FALSE(ProcessNameOf(pid));
  EXPECT_FALSE(ExecutableOf(pid));
  EXPECT_FALSE(EnvironmentOf(pid));
  EXPECT_FALSE(ProcessHandle::Open(pid));
}

TEST(ProcessHandle, WaitsAndKillsThatProcess) {
  SleepingChild child;
  auto handle = ProcessHandle::Open(child.pid);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->WaitForExit(std::chrono::milliseconds(50)));
  EXPECT_TRUE(handle->Kill());
  // An ended child that nobody has reaped yet counts as ended.
  EXPECT_TRUE(handle->WaitForExit(testing::HangBound()));
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  child.pid = -1;
}

}  // namespace
}  // namespace orv::platform
