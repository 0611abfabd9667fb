// The runtime folder that holds the pipe's socket file, the console lock and conversions' scratch space: no other
// user can have made it first, with or without $XDG_RUNTIME_DIR.
#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

mode_t FolderMode(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(UserRuntimeFolder, IsTheSessionsRuntimeFolderOrAFolderOfTheUsersCache) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.Set("HOME", dir.path().string());
  env.Unset("XDG_CACHE_HOME");
  const fs::path runtime = dir / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  env.Set("XDG_RUNTIME_DIR", runtime.string());
  EXPECT_EQ(ExistingUserRuntimeFolder(), std::nullopt);  // looked for, not made
  EXPECT_EQ(UserRuntimeFolder(), runtime / "orvanel");
  EXPECT_EQ(FolderMode(runtime / "orvanel"), 0700u);
  EXPECT_EQ(ExistingUserRuntimeFolder(), runtime / "orvanel");

  // A runtime folder others may enter is none of the session's: the cache folder's stands in.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec);
  EXPECT_EQ(UserRuntimeFolder(), dir / ".cache" / "orvanel" / "run");
  env.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(UserRuntimeFolder(), dir / ".cache" / "orvanel" / "run");
  EXPECT_EQ(FolderMode(dir / ".cache" / "orvanel" / "run"), 0700u);
  env.Set("XDG_CACHE_HOME", (dir / "cache").string());
  EXPECT_EQ(UserRuntimeFolder(), dir / "cache" / "orvanel" / "run");
}

// Without a runtime folder the fall-back was a name in the shared temporary folder, which another user could make
// first. In a folder that others may change there is no runtime folder at all; one that another user made is
// never taken for this user's.
TEST(UserRuntimeFolder, NoFolderAnotherUserMadeOrCanChange) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.Unset("XDG_RUNTIME_DIR");
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);  // as /tmp is
  env.Set("XDG_CACHE_HOME", (shared / "cache").string());
  env.Set("HOME", shared.string());
  EXPECT_EQ(UserRuntimeFolder(), std::nullopt);
  EXPECT_FALSE(fs::exists(shared / "cache"));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const fs::path home = dir / "home";
  fs::create_directories(home / ".cache" / "orvanel" / "run");
  ASSERT_EQ(chown((home / ".cache" / "orvanel").c_str(), 65534, 65534), 0);
  env.Set("HOME", home.string());
  env.Unset("XDG_CACHE_HOME");
  EXPECT_EQ(UserRuntimeFolder(), std::nullopt);
  EXPECT_EQ(ExistingUserRuntimeFolder(), std::nullopt);
}

TEST(ServiceRuntimeFolder, IsRootsAndOpenToAllButChangedByNone) {
  testing::TempDir dir;
  const fs::path folder = dir / "run";
  if (geteuid() != 0) {
    EXPECT_EQ(MakeServiceRuntimeFolder(folder), std::nullopt);  // not root's
    return;
  }
  const mode_t old = umask(077);
  EXPECT_EQ(MakeServiceRuntimeFolder(folder), folder);
  umask(old);
  EXPECT_EQ(FolderMode(folder), 0755u);
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(MakeServiceRuntimeFolder(folder), std::nullopt);  // writable by others: not the service's
}

}  // namespace
}  // namespace orv::platform
