#include "service/local_file_grants.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(LocalFileGrants, HandlesAreFreshUpperHexAndOnlyTheNewest512Live) {
  LocalFileGrants grants;
  const std::string first = grants.Grant("/a/first.pdf");
  const std::string again = grants.Grant("/a/first.pdf");
  EXPECT_NE(first, again);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  std::string lower = first;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  if (lower != first) {
    EXPECT_EQ(grants.LookupFile(lower), std::nullopt);
  }

  // A folder grant counts like a file grant: 510 more handles make 512 in all.
  const std::string folder = grants.GrantFolder("/a/Docs/");
  for (int i = 0; i < 509; ++i) grants.Grant("/a/" + std::to_string(i));
  EXPECT_EQ(grants.LookupFile(first), "/a/first.pdf");
  grants.Grant("/a/513th");
  EXPECT_EQ(grants.LookupFile(first), std::nullopt);
  EXPECT_EQ(grants.LookupFile(again), "/a/first.pdf");
  grants.Grant("/a/514th");
  EXPECT_EQ(grants.LookupFile(again), std::nullopt);
  EXPECT_NE(grants.LookupFile(grants.Grant("/a/new")), std::nullopt);
  grants.Grant("/a/516th");
  EXPECT_EQ(grants.TryResolveFolder(folder, "x"), std::nullopt);  // evicted with its turn
}

TEST(LocalFileGrants, FolderGrantsRefuseTheRoot) {
  LocalFileGrants grants;
  EXPECT_EQ(grants.GrantFolder("/"), "");
  EXPECT_EQ(grants.GrantFolder("//"), "");
  EXPECT_EQ(grants.GrantFolder(""), "");
  EXPECT_TRUE(LocalFileGrants::IsVolumeRoot("/tmp/.."));
  EXPECT_FALSE(LocalFileGrants::IsVolumeRoot("/tmp"));
  EXPECT_NE(grants.GrantFolder("/tmp/"), "");
}

TEST(LocalFileGrants, FolderPathsStayInsideTheFolderAfterLinksAreResolved) {
  testing::TempDir dir;
  const fs::path docs = dir / "Docs";
  Touch(docs / "a" / "b.png");
  Touch(dir / "Docs2" / "x");
  Touch(dir / "DOCS" / "a" / "b.png");
  Touch(dir / "secret.txt");
  fs::create_directory_symlink(dir.path(), docs / "up");
  fs::create_symlink(dir / "secret.txt", docs / "leak.txt");
  fs::create_symlink(docs / "a" / "b.png", docs / "alias.png");

  LocalFileGrants grants;
  const std::string h = grants.GrantFolder(docs.string());
  const std::string inside = fs::canonical(docs / "a" / "b.png").string();
  struct Case {
    const char* relative;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"a/b.png", inside},
      {"/a/b.png", inside},
      {"a//./b.png", inside},
      {"alias.png", inside},  // a link that stays inside is fine
      {"../x", std::nullopt},
      {"../Docs2/x", std::nullopt},
      {"../DOCS/a/b.png", std::nullopt},
      {"up/secret.txt", std::nullopt},
      {"leak.txt", std::nullopt},
      {"a/missing.png", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", fs::canonical(docs).string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grants.TryResolveFolder(h, c.relative), c.resolved) << c.relative;
  }
  EXPECT_EQ(grants.TryResolveFolder(h, std::string("a/b.png\0x", 9)), std::nullopt);
  EXPECT_EQ(grants.TryResolveFolder("nope", "a/b.png"), std::nullopt);
  // The grant is byte-exact: a folder named in other letter case is another folder.
  const std::string upper = grants.GrantFolder((dir / "DOCS").string());
  EXPECT_EQ(grants.TryResolveFolder(upper, "a/b.png"), fs::canonical(dir / "DOCS" / "a" / "b.png").string());
}

TEST(LocalFileGrants, Validators) {
  testing::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  Touch(root + "/a.pdf");
  Touch(root + "/b.DOCX");
  Touch(root + "/c.exe");
  fs::create_directory(root + "/folder.pdf");
  struct Case {
    std::optional<std::string> path;
    std::string source_error;  // "" = ok
    std::string shell_error;
    bool needs_conversion = false;
  };
  const Case cases[] = {
      {std::nullopt, "empty path", "empty path"},
      {"  \t", "empty path", "empty path"},
      {"\"\"", "empty path", "empty path"},
      {"a.pdf", "not an absolute path", "not an absolute path"},
      {"//server/share/a.pdf", "UNC/device paths are not allowed", "UNC/device paths are not allowed"},
      {root + "/x/../a.pdf", "non-canonical path", "non-canonical path"},
      {root + "//a.pdf", "non-canonical path", "non-canonical path"},
      {root + "/./a.pdf", "non-canonical path", "non-canonical path"},
      {root + std::string("/a\0.pdf", 7), "invalid path", "invalid path"},
      {root + "/c.exe", "file type not allowed", ""},
      {root + "/missing.pdf", "file not found", "file not found"},
      {root + "/folder.pdf", "file not found", "file not found"},
      {root + "/A.pdf", "file not found", "file not found"},  // letter case is part of the name
      {root + "/a.pdf", "", ""},
      {"  \"" + root + "/a.pdf\"  ", "", ""},
      {root + "/b.DOCX", "", "", true},
  };
  for (const auto& c : cases) {
    const PathCheck source = LocalFileGrants::TryValidateSource(c.path);
    const PathCheck shell = LocalFileGrants::TryValidateForShellOpen(c.path);
    EXPECT_EQ(source.error, c.source_error) << c.path.value_or("<null>");
    EXPECT_EQ(shell.error, c.shell_error) << c.path.value_or("<null>");
    EXPECT_EQ(source.ok, c.source_error.empty());
    if (source.ok) {
      EXPECT_EQ(source.needs_conversion, c.needs_conversion);
      EXPECT_EQ(source.full_path.front(), '/');
      EXPECT_EQ(source.full_path.find('"'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orv::service
