#include "core/localfiles/local_file_index_excluded_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

namespace fs = std::filesystem;
using X = LocalFileIndexExcludedFolders;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(LocalFileIndexExcludedFolders, MatchesFoldersExactlyAndTheirContents) {
  const std::vector<std::string> excluded = {"/home/me/Temp", "/d/old/", "", "///"};
  struct Case {
    const char* path;
    bool excluded;
  } cases[] = {
      {"/home/me/Temp/a.pdf", true},
      {"/home/me/Temp", true},
      {"/home/me/temp/a.pdf", false},  // Linux names differ in case
      {"/home/me/Temporary/a.pdf", false},
      {"/d/old", true},                // an entry with a trailing "/" matches like one without
      {"/d/old/x.pdf", true},
      {"/d/older/x.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(X::IsExcluded(c.path, excluded), c.excluded) << c.path;
}

TEST(LocalFileIndexExcludedFolders, FilterLowersTheTotalButNeverBelowTheKeptHits) {
  std::vector<PathEntry> hits = {{"/d/old/a.pdf", "1", ""}, {"/d/older/x.pdf", "2", ""}, {"/d/old", "3", ""}};
  std::int32_t total = 10;
  auto kept = X::Filter(hits, {"/d/old"}, total);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Path, "/d/older/x.pdf");
  EXPECT_EQ(total, 8);
  total = 0;  // a total below the kept hits is raised to them
  EXPECT_EQ(X::Filter(hits, {"/d/old"}, total).size(), 1u);
  EXPECT_EQ(total, 1);
  total = 7;
  EXPECT_EQ(X::Filter(hits, {}, total).size(), 3u);
  EXPECT_EQ(total, 7);
}

TEST(LocalFileIndexExcludedFolders, ReadsTolerantlyAndWritesTheCompactForm) {
  EXPECT_EQ(X::ParseJsonStringArray(R"(["a", 5, "b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(X::ParseJsonStringArray(R"({"a": "b"})").empty());
  EXPECT_EQ(X::ParseJsonStringArray(R"(["a", "b)"), (std::vector<std::string>{"a"}));  // the open string is lost
  EXPECT_TRUE(X::ParseJsonStringArray("   ").empty());
  EXPECT_EQ(X::ParseJsonStringArray(R"( ["x\"y", "c:\\t", "\n"] )"),
            (std::vector<std::string>{"x\"y", "c:\\t", "\\n"}));  // only \\ and \" are escapes
  EXPECT_EQ(X::BuildJsonStringArray({"/tmp/a\\b", "/d/\"q\""}), R"(["/tmp/a\\b","/d/\"q\""])");
  EXPECT_EQ(X::BuildJsonStringArray({}), "[]");
  for (const std::string item : {"plain", "a\"b", "a\\b", "\\\\\"", "tab\tnul"})
    EXPECT_EQ(X::ParseJsonStringArray(X::BuildJsonStringArray({item})), std::vector<std::string>{item}) << item;
}

TEST(LocalFileIndexExcludedFolders, SavesBesideTheIndexFolderAndMovesAnOldFileForward) {
  testing::TempDir dir;
  const fs::path index = dir / "data" / "filesystemindex";
  EXPECT_EQ(X::FilePath(index), dir / "data" / "excluded_folders.json");
  EXPECT_EQ(X::FilePath(index.string() + "//"), dir / "data" / "excluded_folders.json");
  EXPECT_EQ(X::ParentOf("/"), std::nullopt);
  EXPECT_EQ(X::ParentOf("/x"), "/");
  EXPECT_EQ(X::ParentOf("name"), std::nullopt);

  EXPECT_TRUE(X::Load(index).empty());
  X::Save(index, {});
  EXPECT_EQ(ReadAll(X::FilePath(index)), "\xEF\xBB\xBF[]");
  X::Save(index, {"/a", "/b \"c\""});
  EXPECT_EQ(X::Load(index), (std::vector<std::string>{"/a", "/b \"c\""}));
  for (const auto& e : fs::directory_iterator(index.parent_path()))  // no temporary file stays behind
    EXPECT_EQ(e.path().extension(), ".json") << e.path();

  // A list only in the index folder (the older place) is copied beside it on the first read; an empty one is not.
  const fs::path other = dir / "other" / "filesystemindex";
  WriteAll(other / "excluded_folders.json", "\xEF\xBB\xBF[\"/old\"]");
  EXPECT_EQ(X::Load(other), std::vector<std::string>{"/old"});
  EXPECT_EQ(ReadAll(X::FilePath(other)), "\xEF\xBB\xBF[\"/old\"]");
  const fs::path empty = dir / "empty" / "filesystemindex";
  WriteAll(empty / "excluded_folders.json", "[]");
  EXPECT_TRUE(X::Load(empty).empty());
  EXPECT_FALSE(fs::exists(X::FilePath(empty)));

  // A damaged file reads as empty; a save into a folder that cannot be made fails and loses nothing.
  WriteAll(X::FilePath(index), "\xEF\xBB\xBFnot json");
  EXPECT_TRUE(X::Load(index).empty());
  WriteAll(dir / "blocker", "a file where a folder should be");
  EXPECT_THROW(X::Save(dir / "blocker" / "sub" / "filesystemindex", {"/x"}), base::IoError);
}

}  // namespace
}  // namespace orv::localfiles
