/*
 * Runs the folder check against real directories and compares the reason it returns. The first
 * test uses temporary folders with a volume list of its own; the second uses the machine's "/" to
 * cover the file system rule.
 */
#include "core/userspace/user_space_folder_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace orv::userspace {
namespace {

namespace fs = std::filesystem;
using localfiles::LocalFileVolumes;

TEST(UserSpaceFolderCheck, AnswersEachReason) {
  testing::TempDir volume;
  // Exists, but below no listed volume, so it gets past the existence test and fails on the
  // volume.
  testing::TempDir elsewhere;
  for (const char* folder : {"books/deep", "proj/node_modules/pkg", "WINDOWS/x", "private/mine", "Windowsy"}) {
    fs::create_directories(volume / folder);
  }
  const std::string root = volume.path().string();
  const std::vector<localfiles::LocalFileVolume> volumes = {LocalFileVolumes::Make(root)};
  // Written with a closing slash, yet expected to cover the folder itself as well as what lies
  // below it.
  const std::vector<std::string> excluded = {root + "/private/"};
  const struct {
    std::string folder;
    const char* reason;
  } cases[] = {
      {"", "notFound"},
      {"   ", "notFound"},
      {"books", "notFound"},  // relative
      {root + "/missing", "notFound"},
      {elsewhere.path().string(), "notIndexedDrive"},
      {root + "/private", "excluded"},
      {root + "/private/mine/", "excluded"},
      {root + "/proj/node_modules/pkg", "systemFolder"},
      {root + "/WINDOWS/x", "systemFolder"},
      {root, ""},  // a volume's root folder: nothing below it to test
      {root + "/", ""},
      {root + "/books/deep//", ""},
      {root + "/books/../books/deep", ""},
      {root + "/Windowsy", ""},
  };
  for (const auto& c : cases) {
    // Covered and Reason have to agree: a folder is covered exactly when the reason is empty.
    // "Windowsy" passes although "WINDOWS" is skipped, as whole names are compared.
    const auto result = UserSpaceFolderCheck::Check(c.folder, excluded, volumes);
    EXPECT_EQ(result.Reason, c.reason) << c.folder;
    EXPECT_EQ(result.Covered, std::string(c.reason).empty()) << c.folder;
  }
}

TEST(UserSpaceFolderCheck, TheVolumeMustHoldTheFolderOnItsOwnFileSystem) {
  const std::vector<localfiles::LocalFileVolume> root_volume = {LocalFileVolumes::Make("/")};
  // /proc is always a file system of its own: the walk of "/" never enters it.
  EXPECT_EQ(UserSpaceFolderCheck::Check("/proc", {}, root_volume).Reason, "notIndexedDrive");
  // With an empty volume list even an existing folder has no volume to lie on.
  EXPECT_EQ(UserSpaceFolderCheck::Check("/tmp", {}, {}).Reason, "notIndexedDrive");
  // Below "/" its top-level system folders count as skipped folders too.
  struct stat root_st {}, usr_st {};
  // Where /usr is a separate mount the volume test would answer first, so the expectation holds
  // only on a shared file system.
  if (::stat("/", &root_st) == 0 && ::stat("/usr", &usr_st) == 0 && root_st.st_dev == usr_st.st_dev) {
    EXPECT_EQ(UserSpaceFolderCheck::Check("/usr", {}, root_volume).Reason, "systemFolder");
  }
}

}  // namespace
}  // namespace orv::userspace
