/*
 * Tests the per-user settings, the choice of the database path, the folders for program data and
 * the cache keys of database files. ProfileTest redirects the user's folders into a temporary
 * directory, so settings and files written by a test stay out of the real profile. The tests
 * change settings, files and the ORV_DATA_DIR variable step by step and check the answer after
 * each change, so the order of steps within a test matters.
 */
#include "core/library/seforim_db_path_resolver.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/library/app_file_locator.h"
#include "core/library/app_settings_registry.h"
#include "core/library/seforim_db_schema.h"
#include "core/library/user_profile.h"
#include "testing/temp_dir.h"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

// Gives each test its own user profile below dir_. SettingsRoot lies inside the redirected roaming
// folder, so the stored settings start empty for each test.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserProfileValues v;
    v.RoamingAppData = dir_ / "config";
    v.LocalAppData = dir_ / "data";
    v.Documents = dir_ / "docs";
    v.SettingsRoot = v.RoamingAppData / "orvanel" / "registry";
    UserProfile::Replace(v);
  }
  // The replaced profile outlives the test object, so it must be put back, or later tests would
  // use folders of a directory that is gone.
  void TearDown() override { UserProfile::Replace(UserProfile::ForProcessUser()); }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  testing::TempDir dir_;
};

TEST_F(ProfileTest, SettingsLiveInTheUsersTree) {
  EXPECT_EQ(AppSettingsRegistry::Get("Orvanel", "Database", "Path", "dflt"), "dflt");
  AppSettingsRegistry::Set("Orvanel", "Database", "Path", "/lib/seforim.db");
  EXPECT_EQ(AppSettingsRegistry::Get("Orvanel", "Database", "Path", ""), "/lib/seforim.db");
  EXPECT_TRUE(fs::exists(dir_ / "config/orvanel/registry/Software/VB and VBA Program Settings/Orvanel/Database/values.json"));

  // Just the word "true" counts, in upper or lower case; "yes" and the empty string are false like
  // "False".
  struct Case {
    const char* stored;
    bool expected;
  } cases[] = {{"TRUE", true}, {"True", true}, {"true", true}, {"yes", false}, {"False", false}, {"", false}};
  for (const auto& c : cases) {
    AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "TurnOffUpdates", c.stored);
    EXPECT_EQ(AppSettingsRegistry::GetTurnOffUpdates(), c.expected) << c.stored;
  }
  // A number value is not a string setting.
  UserProfile::CurrentUserKey().Write(AppSettingsRegistry::KeyPath("Tamrisk", "UpdateChecker"), "TurnOffUpdates",
                                      {platform::SettingType::Dword, std::uint64_t{1}});
  EXPECT_FALSE(AppSettingsRegistry::GetTurnOffUpdates());
  AppSettingsRegistry::SetTurnOffUpdates(true);
  // The setter stores the text "True", which the reader accepts as shown by the cases above.
  EXPECT_EQ(AppSettingsRegistry::Get("Tamrisk", "UpdateChecker", "TurnOffUpdates", ""), "True");
}

TEST_F(ProfileTest, ResolvePrefersAnExistingSavedChoiceThenTheDefaults) {
  const auto defaults = SeforimDbPathResolver::DefaultLocations();
  // An ASSERT, since the indexing below needs all three entries.
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0], (dir_ / "config/zodizar/books/seforim.db").string());
  EXPECT_EQ(defaults[2], (dir_ / "data/Tamrisk/books/seforim.db").string());

  auto none = SeforimDbPathResolver::Resolve();
  EXPECT_FALSE(none.Path);
  EXPECT_FALSE(none.IsUserChoice);

  // The second default is created before the first, so the answer shows that the list's order
  // decides and not the order of creation.
  Touch(defaults[1]);
  Touch(defaults[0]);
  EXPECT_EQ(SeforimDbPathResolver::Resolve().Path, defaults[0]);

  const fs::path chosen = dir_ / "mine/seforim.db";
  Touch(chosen);
  SeforimDbPathResolver::SavePath(chosen.string());
  auto r = SeforimDbPathResolver::Resolve();
  EXPECT_EQ(r.Path, chosen.string());
  EXPECT_TRUE(r.IsUserChoice);
  EXPECT_TRUE(SeforimDbPathResolver::HasUserChoice());

  // A saved path whose file is gone is ignored, not cleared.
  fs::remove(chosen);
  r = SeforimDbPathResolver::Resolve();
  EXPECT_EQ(r.Path, defaults[0]);
  EXPECT_FALSE(r.IsUserChoice);
  EXPECT_EQ(SeforimDbPathResolver::GetSavedPath(), chosen.string());

  AppSettingsRegistry::Set("Orvanel", "Database", "Path", "   ");
  EXPECT_FALSE(SeforimDbPathResolver::GetSavedPath());
  SeforimDbPathResolver::ClearSavedPath();
  // The fallback "x" is not returned, which shows that clearing leaves an empty value behind
  // instead of removing the setting.
  EXPECT_EQ(AppSettingsRegistry::Get("Orvanel", "Database", "Path", "x"), "");
  // A folder is not a database file.
  EXPECT_FALSE(SeforimDbPathResolver::FileExists(dir_.path().string()));
}

TEST_F(ProfileTest, DataRootAndWritablePaths) {
  // The environment belongs to the whole process, so the variable is removed again at the end of
  // the test.
  setenv("ORV_DATA_DIR", (dir_ / "root").c_str(), 1);
  EXPECT_EQ(AppFileLocator::DataRoot(), dir_ / "root");
  // Without it (blank counts as unset) the data root is the user's, never the program's folder (which the test
  // binary's build folder makes writable).
  for (const char* unset : {"   ", ""}) {
    setenv("ORV_DATA_DIR", unset, 1);
    EXPECT_EQ(AppFileLocator::DataRoot(), dir_ / "data/orvanel");
    EXPECT_EQ(AppFileLocator::ResolveWritablePath("hb-cache"), dir_ / "data/orvanel/hb-cache");
    const auto writable = AppFileLocator::WritableRoots();
    EXPECT_EQ(writable, (std::vector<fs::path>{dir_ / "data/orvanel", dir_ / "data/Tamrisk"}));
  }
  // A data file found beside the program is still read from there, but written beside it never.
  const auto roots = AppFileLocator::CandidateRoots();
  // The program folder is among the candidates for reading, while the writable roots checked above
  // do not include it.
  EXPECT_NE(std::find(roots.begin(), roots.end(), AppFileLocator::ProgramFolder()), roots.end());
  setenv("ORV_DATA_DIR", (dir_ / "root").c_str(), 1);

  Touch(dir_ / "root/Dictionary/Dictionary.db");
  EXPECT_EQ(AppFileLocator::FindFile("Dictionary/Dictionary.db"), dir_ / "root/Dictionary/Dictionary.db");
  EXPECT_FALSE(AppFileLocator::FindFile(""));
  EXPECT_FALSE(AppFileLocator::FindDirectory(" "));
  EXPECT_EQ(AppFileLocator::FindDirectory("Dictionary"), dir_ / "root/Dictionary");
  // Caught by hand to compare the message too; ADD_FAILURE is reached if nothing is thrown.
  try {
    AppFileLocator::ResolveWritablePath("");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "relativePath is required");
  }
  EXPECT_EQ(AppFileLocator::ResolveWritablePath("hb-cache/x"), dir_ / "root/hb-cache/x");

  const fs::path fresh = dir_ / "new/folder";
  // The check creates a folder that does not exist yet, parents included, and tries it with a
  // probe file.
  EXPECT_TRUE(AppFileLocator::IsWritable(fresh));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_TRUE(fs::is_empty(fresh));  // the probe file is gone
  const auto with_data_dir = AppFileLocator::CandidateRoots();
  EXPECT_EQ(with_data_dir.front(), dir_ / "root");
  // Compares each pair of roots once, so that no folder is searched twice.
  for (std::size_t i = 0; i < with_data_dir.size(); ++i) {
    for (std::size_t j = i + 1; j < with_data_dir.size(); ++j) EXPECT_NE(with_data_dir[i], with_data_dir[j]);
  }
  unsetenv("ORV_DATA_DIR");
}

TEST(SeforimDbSchemaKey, InMemoryDatabasesHaveNoKey) {
  EXPECT_FALSE(SeforimDbSchema::BuildCacheKey("  "));
  EXPECT_FALSE(SeforimDbSchema::BuildCacheKey(":MEMORY:"));
  EXPECT_FALSE(SeforimDbSchema::BuildCacheKey("file:x?mode=memory&cache=shared"));
  // A file: address that names a real file is kept as it stands, whereas the plain relative path
  // below is made absolute against the current folder.
  EXPECT_EQ(SeforimDbSchema::BuildCacheKey("file:lib.db?mode=ro"), "file:lib.db?mode=ro");
  EXPECT_EQ(SeforimDbSchema::BuildCacheKey("rel/lib.db"), (fs::current_path() / "rel/lib.db").string());
}

}  // namespace
}  // namespace orv::library
