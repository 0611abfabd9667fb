// Programs the service starts get the umask it was started with, not the 077 it keeps for its own files (an editor
// started by "openFileInDefaultApp" saved the user's files 0600).
#include "platform/process_spawn.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/desktop_open.h"
#include "platform/user_session_launcher.h"
#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

bool WaitForFile(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i) usleep(10'000);  // bounds a hang of ten seconds
  return fs::exists(p);
}

TEST(ProcessSpawn, ChildrenGetTheUmaskTheProcessWasStartedWith) {
  testing::TempDir dir;
  const mode_t own = umask(077);
  const mode_t children = ChildUmask();
  SetChildUmask(022);
  // Every road by which the service starts a program: its own children, the desktop's opener, and a program
  // of the user's session.
  const pid_t pid = SpawnProgram({"touch", (dir / "spawned").string()});
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(DesktopOpen::RunProgram({"touch", (dir / "opened").string()}).exit_code, 0);
  EXPECT_EQ(ChildProcess::Start({"touch", (dir / "child").string()}).Wait({}), 0);
  const fs::path script = dir / "launched.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\ntouch %s\n", (dir / "launched").c_str());
    std::fclose(f);
    chmod(script.c_str(), 0700);
  }
  LaunchDetached(LaunchRequest{script, {}, {{"PATH", "/usr/bin:/bin"}}, dir.path(), std::nullopt});
  EXPECT_TRUE(WaitForFile(dir / "launched"));
  for (const char* name : {"spawned", "opened", "child", "launched"}) {
    EXPECT_EQ(ModeOf(dir / name), 0644u) << name;  // was 0600
  }
  // The service's own files keep its umask.
  std::FILE* own_file = std::fopen((dir / "own").c_str(), "w");
  std::fclose(own_file);
  EXPECT_EQ(ModeOf(dir / "own"), 0600u);
  SetChildUmask(children);
  umask(own);
}

TEST(ProcessSpawn, AProgramThatIsNotThereOrCannotRunIsAnError) {
  EXPECT_EQ(SpawnProgram({"orv-no-such-program-here"}), -1);
  EXPECT_EQ(errno, ENOENT);
  testing::TempDir dir;
  const fs::path not_runnable = dir / "data";
  std::FILE* f = std::fopen(not_runnable.c_str(), "w");
  std::fclose(f);
  chmod(not_runnable.c_str(), 0700);  // executable, but no program: exec fails in the child
  EXPECT_EQ(SpawnProgram({not_runnable.string()}), -1);
  EXPECT_EQ(errno, ENOEXEC);
}

}  // namespace
}  // namespace orv::platform
