// The private folders of conversions and exports: under the user's runtime folder, whatever another user made in
// the shared temporary folder first.
#include "word/word_file_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orv::word {
namespace {

namespace fs = std::filesystem;

// Without $XDG_RUNTIME_DIR the conversion folder was $TMPDIR/orvanel-office-<uid>: another user who made it first
// turned every conversion into "... is not a private folder of this user".
TEST(PrivateUserFolder, NoNameInTheSharedTemporaryFolder) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.Unset("XDG_RUNTIME_DIR");
  env.Unset("XDG_CACHE_HOME");
  env.Set("HOME", (dir / "home").string());
  fs::create_directory(dir / "home");
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
  env.Set("TMPDIR", (dir / "tmp").string());
  const std::string uid = std::to_string(geteuid());
  for (const std::string name : {"orvanel-office-" + uid, "Orvanel-" + uid}) {
    fs::create_directory(dir / "tmp" / name);
    if (geteuid() == 0) ASSERT_EQ(chown((dir / "tmp" / name).c_str(), 65534, 65534), 0);  // another user's
  }
  for (const std::string name : {"orvanel-office", "Orvanel"}) {
    const fs::path folder = PrivateUserFolder(name);
    EXPECT_EQ(folder, dir / "home" / ".cache" / "orvanel" / "run" / name);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace orv::word
