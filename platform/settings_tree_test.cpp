/*
 * Checks the settings tree against real files: round trips, files written by hand in the shared
 * format, and key paths that must be refused. Each test works in a fresh temporary root, made
 * before it and removed after it.
 */
#include "platform/settings_tree.h"

#include <fstream>

#include <gtest/gtest.h>

#include <unistd.h>

namespace orv::platform {
namespace {

class SettingsTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/orv-settings-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

constexpr const char* kKey = "Software\\VB and VBA Program Settings\\Orvanel\\Database";

TEST_F(SettingsTreeTest, WritesOneFolderPerKeyComponentAndReadsBack) {
  SettingsTree tree(root_);
  tree.Write(kKey, "Path", SettingValue::String("/data/seforim.db"));
  tree.Write(kKey, "DownloadPending", SettingValue::String("1"));
  tree.Write(kKey, "Path", SettingValue::String("/other/seforim.db"));  // replaced, the other value kept

  const auto file = root_ / "Software" / "VB and VBA Program Settings" / "Orvanel" / "Database" / "values.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(tree.Read(kKey, "Path")->Text(), "/other/seforim.db");
  // The same key spelled with forward slashes must lead to the same folder.
  EXPECT_EQ(tree.Read("Software/VB and VBA Program Settings/Orvanel/Database", "DownloadPending")->Text(), "1");
  EXPECT_FALSE(tree.Read(kKey, "Missing"));
  EXPECT_FALSE(tree.Read("Software\\Nothing", "Path"));
  // No temporary file is left beside values.json.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++files;
  }
  EXPECT_EQ(files, 0);
}

TEST_F(SettingsTreeTest, ReadsWhatAFrontEndWritesAndTreatsMalformedFilesAsAbsent) {
  SettingsTree tree(root_);
  const auto folder = tree.KeyFolder(kKey);
  std::filesystem::create_directories(folder);
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first Read. "Odd" has a known type with data of the wrong kind, and "Unknown" has
    // a type name that ParseType does not accept.
    std::ofstream(folder / "values.json") << R"({"Path": {"type": "expand_sz", "data": "$HOME/s.db"},
      "Count": {"type": "dword", "data": 7}, "Big": {"type": "qword", "data": 18446744073709551615},
      "Blob": {"type": "binary", "data": [1, 2, 255]}, "Odd": {"type": "sz", "data": 5},
      "Unknown": {"type": "multi_sz", "data": ["a"]}})";
  }
  auto path = tree.Read(kKey, "Path");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->Type, SettingType::ExpandSz);
  EXPECT_EQ(path->Text(), "$HOME/s.db");
  EXPECT_EQ(std::get<std::uint64_t>(tree.Read(kKey, "Count")->Data), 7u);
  EXPECT_FALSE(tree.Read(kKey, "Count")->Text());
  // The largest 64-bit unsigned value, 2^64 - 1. It would not survive a detour through a double,
  // so this shows that numbers stay integers.
  EXPECT_EQ(std::get<std::uint64_t>(tree.Read(kKey, "Big")->Data), 18446744073709551615ull);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(tree.Read(kKey, "Blob")->Data), (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_FALSE(tree.Read(kKey, "Odd"));
  EXPECT_FALSE(tree.Read(kKey, "Unknown"));

  // Three ways to be malformed: a syntax error, valid JSON that is not an object, and an empty
  // file. Opening the stream truncates, so each case replaces the one before.
  for (const char* bad : {"{not json", "[1, 2]", ""}) {
    std::ofstream(folder / "values.json") << bad;
    EXPECT_FALSE(tree.Read(kKey, "Path")) << bad;
  }
  // A write over a malformed file starts a fresh one rather than failing.
  tree.Write(kKey, "Path", SettingValue::String("x"));
  EXPECT_EQ(tree.Read(kKey, "Path")->Text(), "x");
}

TEST_F(SettingsTreeTest, KeyPathsThatLeaveTheRootAreRefused) {
  SettingsTree tree(root_);
  // The cases cover a ".." part, an empty part in the middle, an empty key, "." alone and between
  // others, and a leading separator, which makes the first part empty.
  for (const char* bad : {"Software\\..\\..\\etc", "Software\\\\Orvanel", "", ".", "Software/./x", "\\Software"}) {
    // The same bad key throws from Write but reads as nothing, because Read catches what KeyFolder
    // throws.
    EXPECT_THROW(tree.Write(bad, "Path", SettingValue::String("x")), std::runtime_error) << bad;
    EXPECT_FALSE(tree.Read(bad, "Path")) << bad;
  }
}

}  // namespace
}  // namespace orv::platform
