/*
 * Runs the crawler over real temporary folder trees and checks which files it reports, in what
 * order, with what progress counts, and how it reacts to a stop request. Each test builds its own
 * tree. The callback stores the counts in a vector, so a test can compare the whole sequence and
 * not just the last value.
 */
#include "core/localfiles/local_file_index_directory_crawler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/cancel.h"
#include "testing/local_files_tree.h"
#include "testing/temp_dir.h"

namespace orv::localfiles {
namespace {

using Crawler = LocalFileIndexDirectoryCrawler;

// Cuts the root and the slash after it from each path: "/t/tree/Docs/a.pdf" under "/t/tree"
// becomes "Docs/a.pdf". Duplicates collapse in the set, so the caller can find them by comparing
// its size with the vector's.
std::set<std::string> Relative(const std::vector<std::string>& paths, const std::string& root) {
  std::set<std::string> out;
  for (const auto& p : paths) {
    EXPECT_EQ(p.compare(0, root.size() + 1, root + "/"), 0) << p;
    out.insert(p.substr(root.size() + 1));
  }
  return out;
}

TEST(LocalFileIndexDirectoryCrawler, WalksTheStandardTreeByTheRules) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  tree.AddStandardTree();
  std::vector<std::int32_t> counts;
  const auto paths = Crawler::EnumeratePathsUnder(tree.Root().string(), [&](std::int32_t n) { counts.push_back(n); }, {});
  const std::set<std::string> found = Relative(paths, tree.Root().string());
  for (const auto& relative : testing::LocalFilesTree::StandardIndexed()) EXPECT_TRUE(found.count(relative)) << relative;
  // Skipped folders, other extensions and links are not reported; invalid names are the index's to leave out.
  std::set<std::string> expected(testing::LocalFilesTree::StandardIndexed().begin(),
                                 testing::LocalFilesTree::StandardIndexed().end());
  expected.insert({"Docs/bad\xFFname.pdf", "Docs/odd\xEF\xBF\xBEname.pdf"});
  // Where permissions do not hold the process back, as for root, the file in the locked folder is
  // expected as well.
  if (!testing::LocalFilesTree::UnreadableIsEnforced()) expected.insert("locked/secret.pdf");
  EXPECT_EQ(found, expected);
  EXPECT_EQ(paths.size(), found.size());  // each file once, the link loop never followed
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), static_cast<std::int32_t>(paths.size()));  // the final count
}

TEST(LocalFileIndexDirectoryCrawler, ProgressEveryThousandAndNestedRootsBelongToTheirOwnVolume) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  for (int i = 0; i < 2500; ++i) tree.AddFile("many/f" + std::to_string(i) + ".txt");
  tree.AddFile("inner/own.pdf");
  tree.AddFile("inner/deeper/own2.pdf");
  std::vector<std::int32_t> counts;
  const auto outer = LocalFileVolumes::Make(tree.Root().string());
  // This root is given with a slash at its end and the outer one without, so the walk must
  // recognise the folder in that form too.
  const auto inner = LocalFileVolumes::Make(tree.PathOf("inner") + "/");
  const auto paths = Crawler::EnumeratePathsWithFallback(nullptr, outer, {outer, inner}, nullptr,
                                                         [&](std::int32_t n) { counts.push_back(n); }, {});
  EXPECT_EQ(paths.size(), 2500u);  // the inner volume's files are left to its own walk
  // 2,500 is no multiple of 1,000, so the last entry can only come from the final count.
  EXPECT_EQ(counts, (std::vector<std::int32_t>{1000, 2000, 2500}));
  // With the inner volume walked, the outer root in the same list must not hide its two files.
  EXPECT_EQ(Crawler::EnumeratePathsWithFallback(nullptr, inner, {outer, inner}, nullptr, nullptr, {}).size(), 2u);
}

TEST(LocalFileIndexDirectoryCrawler, DepthFirstLastListedFolderFirstAndCancellable) {
  testing::TempDir dir;
  testing::LocalFilesTree tree(dir / "tree");
  tree.AddFile("a/1.txt");
  tree.AddFile("a/b/2.txt");
  std::vector<std::string> order;
  Crawler::Walk(tree.Root().string(), {}, [&](std::string&& p) { order.push_back(p); }, nullptr, {});
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], tree.PathOf("a/1.txt"));  // a folder's files come before its sub-folders' files

  EXPECT_TRUE(Crawler::EnumeratePathsUnder(tree.PathOf("missing"), nullptr, {}).empty());
  std::stop_source stop;
  // Stopped before the call, so the expected throw does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(Crawler::EnumeratePathsUnder(tree.Root().string(), nullptr, stop.get_token()), base::OperationCancelled);
}

}  // namespace
}  // namespace orv::localfiles
