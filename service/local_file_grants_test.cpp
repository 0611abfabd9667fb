/*
 * Exercises the handles that stand in for local files and folders, using real files in a temporary
 * directory. A path goes in through a grant and comes back as a text handle, which is later turned
 * into an open descriptor; the tests read through that descriptor, so they see what was really
 * opened. A refused folder grant is an empty handle, a refused open an empty optional. The static
 * validators need no grant and are tested on path text and on file permissions, the latter in a
 * child process with another user's ids.
 */
#include "service/local_file_grants.h"

#include <sys/wait.h>

#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before a
  // grant looks at it; an existing file is truncated.
  std::ofstream(p) << text;
}

// What the opened descriptor reads, or nothing when nothing was opened.
std::optional<std::string> Content(const std::optional<OpenedGrant>& opened) {
  // An opened but empty file gives "", which keeps it apart from a refusal. Reading moves the
  // descriptor's offset, so a second call on the same grant would not see the text again.
  if (!opened) return std::nullopt;
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(opened->fd.Get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Eviction goes by the order of granting: looking a handle up does not renew it, as the first
// handle is looked up just before the 513th grant and is still the one dropped.
TEST(LocalFileGrants, HandlesAreFreshUpperHexAndOnlyTheNewest512Live) {
  testing::TempDir dir;
  Touch(dir / "Docs" / "x");
  LocalFileGrants grants;
  const std::string first = grants.Grant("/a/first.pdf");
  const std::string again = grants.Grant("/a/first.pdf");
  EXPECT_NE(first, again);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  std::string lower = first;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // A handle made of digits alone has no lower-case form that differs, so the check would then
  // refuse a valid handle.
  if (lower != first) {
    EXPECT_EQ(grants.LookupFile(lower), std::nullopt);
  }

  // A folder grant counts like a file grant: 510 more handles make 512 in all.
  const std::string folder = grants.GrantFolder((dir / "Docs").string() + "/");
  // The two file grants, the folder and these 509 make 2 + 1 + 509 = 512, so the next grant is the
  // first to evict.
  for (int i = 0; i < 509; ++i) grants.Grant("/a/" + std::to_string(i));
  EXPECT_EQ(grants.LookupFile(first), "/a/first.pdf");
  EXPECT_EQ(Content(grants.OpenInFolder(folder, "x")), "x");
  grants.Grant("/a/513th");
  EXPECT_EQ(grants.LookupFile(first), std::nullopt);
  EXPECT_EQ(grants.LookupFile(again), "/a/first.pdf");
  grants.Grant("/a/514th");
  EXPECT_EQ(grants.LookupFile(again), std::nullopt);
  // This is the 515th handle, and it pushes out the folder, which was the third.
  EXPECT_NE(grants.LookupFile(grants.Grant("/a/new")), std::nullopt);
  grants.Grant("/a/516th");
  EXPECT_EQ(grants.OpenInFolder(folder, "x"), std::nullopt);  // evicted with its turn
}

TEST(LocalFileGrants, AGrantedFileIsServedOnlyWhileItIsTheFileGranted) {
  testing::TempDir dir;
  Touch(dir / "doc.pdf", "granted");
  Touch(dir / "other.pdf", "other");
  Touch(dir / "real.pdf", "through a link");
  fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
  LocalFileGrants grants;
  const std::string doc = grants.Grant((dir / "doc.pdf").string());
  const std::string linked = grants.Grant((dir / "link.pdf").string());  // a link at grant time is followed then
  const std::string missing = grants.Grant((dir / "missing.pdf").string());
  EXPECT_EQ(Content(grants.OpenFile(doc)), "granted");
  EXPECT_EQ(Content(grants.OpenFile(linked)), "through a link");
  EXPECT_EQ(grants.OpenFile(missing), std::nullopt);
  EXPECT_EQ(grants.OpenFile("nope"), std::nullopt);
  EXPECT_EQ(grants.OpenFile(doc)->path, (dir / "doc.pdf").string());

  // A link put in the granted file's place, or another file renamed over it, is not the file granted.
  fs::rename(dir / "doc.pdf", dir / "aside.pdf");
  // The path now leads to a readable file, so a check that the path merely opens would pass.
  fs::create_symlink(dir / "other.pdf", dir / "doc.pdf");
  EXPECT_EQ(grants.OpenFile(doc), std::nullopt);
  fs::remove(dir / "doc.pdf");
  // The copy has the same path and the same bytes, but it is another file. The original still
  // exists as aside.pdf, so the copy cannot have been given its inode number.
  fs::copy_file(dir / "aside.pdf", dir / "doc.pdf");
  EXPECT_EQ(grants.OpenFile(doc), std::nullopt);
  // The file itself, moved back, is served again.
  fs::rename(dir / "aside.pdf", dir / "doc.pdf");
  EXPECT_EQ(Content(grants.OpenFile(doc)), "granted");
}

TEST(LocalFileGrants, FolderGrantsRefuseTheRoot) {
  LocalFileGrants grants;
  EXPECT_EQ(grants.GrantFolder("/"), "");
  EXPECT_EQ(grants.GrantFolder("//"), "");
  EXPECT_EQ(grants.GrantFolder(""), "");
  // This names the root without being spelled "/", so comparing the text alone would miss it.
  EXPECT_TRUE(LocalFileGrants::IsVolumeRoot("/tmp/.."));
  EXPECT_FALSE(LocalFileGrants::IsVolumeRoot("/tmp"));
  EXPECT_NE(grants.GrantFolder("/tmp/"), "");
}

TEST(LocalFileGrants, FolderFilesOpenOnlyInsideTheFolder) {
  testing::TempDir dir;
  const fs::path docs = dir / "Docs";
  Touch(docs / "a" / "b.png", "inside");
  // The name begins with "Docs", so a plain prefix comparison of the full paths would take this
  // sibling for part of the granted folder.
  Touch(dir / "Docs2" / "x", "sibling");
  Touch(dir / "DOCS" / "a" / "b.png", "other case");
  Touch(dir / "secret.txt", "secret");
  // Through this link a path leaves the folder without holding any ".." itself.
  fs::create_directory_symlink(dir.path(), docs / "up");
  fs::create_symlink(dir / "secret.txt", docs / "leak.txt");
  // The target is resolved from the folder that holds the link, so it lands on secret.txt beside
  // Docs.
  fs::create_symlink("../secret.txt", docs / "relative-leak.txt");
  fs::create_symlink("a/b.png", docs / "alias.png");
  fs::create_symlink(docs / "a" / "b.png", docs / "absolute.png");

  LocalFileGrants grants;
  const std::string h = grants.GrantFolder(docs.string());
  struct Case {
    const char* relative;
    std::optional<std::string> content;
  };
  // A leading slash counts from the granted folder, and ".." is accepted as long as the path stays
  // inside: "a/../a/b.png" does, "../x" does not.
  const Case cases[] = {
      {"a/b.png", "inside"},
      {"/a/b.png", "inside"},
      {"a//./b.png", "inside"},
      {"a/../a/b.png", "inside"},
      {"alias.png", "inside"},        // a relative link that stays inside is fine
      {"absolute.png", std::nullopt},  // an absolute link is never followed, wherever it points
      {"../x", std::nullopt},
      {"../Docs2/x", std::nullopt},
      {"../DOCS/a/b.png", std::nullopt},
      {"up/secret.txt", std::nullopt},
      {"leak.txt", std::nullopt},
      {"relative-leak.txt", std::nullopt},
      {"a/missing.png", std::nullopt},
      {"a", std::nullopt},  // a folder
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Content(grants.OpenInFolder(h, c.relative)), c.content) << c.relative;
  }
  // The reported path is the cleaned one, with the doubled slash gone.
  EXPECT_EQ(grants.OpenInFolder(h, "a//b.png")->path, (docs / "a" / "b.png").string());
  // The explicit length 9 keeps the NUL and the "x" after the seven characters of "a/b.png".
  // Passed on as a C string, the text would end at the NUL and open the real file.
  EXPECT_EQ(grants.OpenInFolder(h, std::string("a/b.png\0x", 9)), std::nullopt);
  EXPECT_EQ(grants.OpenInFolder("nope", "a/b.png"), std::nullopt);
  // The grant is byte-exact: a folder named in other letter case is another folder.
  const std::string upper = grants.GrantFolder((dir / "DOCS").string());
  EXPECT_EQ(Content(grants.OpenInFolder(upper, "a/b.png")), "other case");
}

TEST(LocalFileGrants, Validators) {
  testing::TempDir dir;
  // With links already resolved in the root, a "non-canonical path" answer can come only from what
  // a case appends.
  const std::string root = fs::canonical(dir.path()).string();
  Touch(root + "/a.pdf");
  Touch(root + "/b.DOCX");
  Touch(root + "/c.exe");
  // A folder with an allowed extension shows that the name alone does not make it a file.
  fs::create_directory(root + "/folder.pdf");
  struct Case {
    std::optional<std::string> path;
    std::string source_error;  // "" = ok
    std::string shell_error;
    bool needs_conversion = false;
  };
  // Quotes and outer blanks are taken off before the checks, so a quoted empty text is an "empty
  // path". In the NUL case the length 7 is "/a", the NUL and ".pdf". The .exe file separates the
  // two validators: it is refused as a source but may be opened by the shell.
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
    // The conversion flag and the full path are checked just for accepted sources; the quoted case
    // is the one that would leave a quote in the path.
    if (source.ok) {
      EXPECT_EQ(source.needs_conversion, c.needs_conversion);
      EXPECT_EQ(source.full_path.front(), '/');
      EXPECT_EQ(source.full_path.find('"'), std::string::npos);
    }
  }
}

// A file behind a folder the user may not enter, or that the user may not read, is "access denied", not "file not
// found" (run as another user, since root passes every such check).
TEST(LocalFileGrants, AFileTheUserMayNotReachIsAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  // The other user must be able to pass through this folder, or the files meant to be missing or
  // readable would be denied too.
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directory(root + "/closed");
  Touch(root + "/closed/a.pdf");
  fs::permissions(root + "/closed", fs::perms(0700));
  Touch(root + "/unreadable.pdf");
  fs::permissions(root + "/unreadable.pdf", fs::perms(0600));
  Touch(root + "/open.pdf");
  fs::permissions(root + "/open.pdf", fs::perms(0644));
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because once the user id is dropped the process may no longer change
    // its group. Setting the real, effective and saved ids together leaves no root id to return
    // to.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    int wrong = 0;
    for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
             {root + "/closed/a.pdf", "access denied"},
             {root + "/closed/missing.pdf", "access denied"},  // nor can it tell that it is missing
             {root + "/unreadable.pdf", "access denied"},
             {root + "/missing.pdf", "file not found"},
             {root + "/open.pdf", ""}}) {
      // A failed expectation in the child would not reach the parent's test result, so differing
      // answers are counted instead. Five paths and two validators give at most 10, which fits in
      // an exit status.
      wrong += LocalFileGrants::TryValidateSource(path).error != error;
      wrong += LocalFileGrants::TryValidateForShellOpen(path).error != error;
    }
    // Leaving by _exit skips the destructors and exit handlers copied by the fork, so the child
    // does not remove the parent's temporary folder.
    _exit(wrong);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "answers that differ";
}

}  // namespace
}  // namespace orv::service
