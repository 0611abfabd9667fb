#include "platform/recycle_bin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "base/percent_encoding.h"
#include "testing/library_release_fixture.h"
#include "testing/temp_dir.h"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) { return testing::ReadFileBytes(p); }

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFileBytes(p, bytes);
}

class RecycleBinTest : public ::testing::Test {
 protected:
  // Everything under vol/ stands for a second fixed volume mounted at vol/; the rest is the home volume.
  RecycleBin Bin(bool fixed = true) const {
    RecycleBinOptions options;
    options.home_trash = dir_ / "home" / ".local" / "share" / "Trash";
    const fs::path vol = dir_ / "vol";
    // Looks only at the path's text, so unlike SystemVolumeOf it also answers for files that do
    // not exist. The folder is captured by value because the bin keeps the callback after this
    // function returns.
    options.volume_of = [vol, fixed](const fs::path& p) {
      const bool other = p.string().rfind(vol.string(), 0) == 0;
      return TrashVolume{other ? dev_t(2) : dev_t(1), other ? vol : fs::path("/"), fixed};
    };
    return RecycleBin(options);
  }
  const std::string uid_ = std::to_string(getuid());
  testing::TempDir dir_;
};

TEST_F(RecycleBinTest, AHomeVolumeFileGoesToTheHomeTrashWithItsInfoFile) {
  const fs::path file = dir_ / "books" / "ספר 1.pdf";
  Write(file, "first");
  const RecycleBin bin = Bin();
  ASSERT_EQ(bin.Send(file), RecycleBinOutcome::Recycled);
  EXPECT_FALSE(fs::exists(file));
  const fs::path trash = dir_ / "home" / ".local" / "share" / "Trash";
  EXPECT_EQ(Read(trash / "files" / "ספר 1.pdf"), "first");
  const std::string info = Read(trash / "info" / "ספר 1.pdf.trashinfo");
  // The file name's part is spelled out rather than computed: each Hebrew letter is two UTF-8
  // bytes, so three letters give six escapes, then the space gives %20. The slashes stay as they
  // are.
  const std::string head = "[Trash Info]\nPath=" + base::PercentEncode((dir_ / "books").string(), "/") +
                           "/%D7%A1%D7%A4%D7%A8%201.pdf\nDeletionDate=";
  ASSERT_EQ(info.substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(info.substr(head.size()), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second file of the same name gets a name of its own; the first stays.
  Write(file, "second");
  // The info file of the first "ספר 1.pdf" still holds that name, so the exclusive create fails
  // with EEXIST and the next candidate is the stem "ספר 1" plus ".2" plus ".pdf".
  ASSERT_EQ(bin.Send(file), RecycleBinOutcome::Recycled);
  EXPECT_EQ(Read(trash / "files" / "ספר 1.pdf"), "first");
  EXPECT_EQ(Read(trash / "files" / "ספר 1.2.pdf"), "second");
  EXPECT_TRUE(fs::exists(trash / "info" / "ספר 1.2.pdf.trashinfo"));
}

TEST_F(RecycleBinTest, AnotherVolumeUsesItsOwnTrashOrNone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& vol)> prepare;
    RecycleBinOutcome outcome;
    const char* trash;  // relative to the volume's top folder
  };
  const std::string uid = uid_;
  const Case cases[] = {
      {"no shared trash", [](const fs::path&) {}, RecycleBinOutcome::Recycled, ".Trash-$uid"},
      {"a sticky shared trash",
       [](const fs::path& vol) {
         fs::create_directories(vol / ".Trash");
         // Set by chmod because creating the folder gives no sticky bit, and without that bit
         // TrashFor passes over the shared folder.
         chmod((vol / ".Trash").c_str(), 01777);
       },
       RecycleBinOutcome::Recycled, ".Trash/$uid"},
      {"a shared trash without the sticky bit", [](const fs::path& vol) { fs::create_directories(vol / ".Trash"); },
       RecycleBinOutcome::Recycled, ".Trash-$uid"},
      {"a shared trash that is a link",
       [](const fs::path& vol) {
         fs::create_directories(vol / "elsewhere");
         // The link's target would qualify by itself, so being a link is the only ground for
         // refusing it: lstat does not follow it.
         chmod((vol / "elsewhere").c_str(), 01777);
         fs::create_directory_symlink(vol / "elsewhere", vol / ".Trash");
       },
       RecycleBinOutcome::Recycled, ".Trash-$uid"},
      {"no trash can be made",
       [uid](const fs::path& vol) { Write(vol / (".Trash-" + uid), "not a folder"); },
       RecycleBinOutcome::NoRecycleBin, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path vol = dir_ / "vol";
    // Each case starts from an empty volume; a trash left by the one before would change which
    // folder is chosen.
    fs::remove_all(vol);
    fs::create_directories(vol);
    c.prepare(vol);
    const fs::path file = vol / "hb" / "42.pdf";
    Write(file, "scan");
    EXPECT_EQ(Bin().Send(file), c.outcome);
    if (c.trash) {
      std::string trash = c.trash;
      trash.replace(trash.find("$uid"), 4, uid);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(Read(vol / trash / "files" / "42.pdf"), "scan");
      EXPECT_TRUE(fs::exists(vol / trash / "info" / "42.pdf.trashinfo"));
    } else {
      EXPECT_EQ(Read(file), "scan");
    }
    // Nothing landed in the home trash.
    EXPECT_FALSE(fs::exists(dir_ / "home" / ".local" / "share" / "Trash" / "files" / "42.pdf"));
  }
}

TEST_F(RecycleBinTest, NetworkAndRemovableVolumesHaveNoBin) {
  const fs::path file = dir_ / "share" / "7.pdf";
  Write(file, "scan");
  // Send returns on the volume's flag before it looks for a trash.
  const RecycleBin bin = Bin(/*fixed=*/false);
  EXPECT_FALSE(bin.DriveHasRecycleBin(file));
  EXPECT_EQ(bin.Send(file), RecycleBinOutcome::NoRecycleBin);
  EXPECT_EQ(Read(file), "scan");

  EXPECT_TRUE(Bin().DriveHasRecycleBin(file));
  EXPECT_TRUE(Bin().DriveHasRecycleBin(dir_ / "not" / "there.pdf"));  // judged by its nearest folder
  EXPECT_FALSE(Bin().DriveHasRecycleBin("relative.pdf"));
  EXPECT_EQ(Bin().Send(dir_ / "missing.pdf"), RecycleBinOutcome::NotRecycled);
}

TEST_F(RecycleBinTest, TheSystemVolumeOfAFileIsItsMountedAncestor) {
  const fs::path file = dir_ / "a" / "b.pdf";
  Write(file, "x");
  const TrashVolume volume = RecycleBin::SystemVolumeOf(file);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(volume.device, st.st_dev);
  EXPECT_EQ(file.string().rfind(volume.top_dir.string(), 0), 0u) << volume.top_dir;
  struct stat top {};
  ASSERT_EQ(stat(volume.top_dir.c_str(), &top), 0);
  EXPECT_EQ(top.st_dev, st.st_dev);
  // A parent on another device shows that the climb went as far as it could; "/" has no parent to
  // compare.
  if (volume.top_dir != "/") {
    struct stat above {};
    ASSERT_EQ(stat(volume.top_dir.parent_path().c_str(), &above), 0);
    EXPECT_NE(above.st_dev, st.st_dev);
  }
  EXPECT_THROW(RecycleBin::SystemVolumeOf(dir_ / "missing"), std::system_error);
}

}  // namespace
}  // namespace orv::platform
