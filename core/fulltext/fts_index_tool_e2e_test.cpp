// Runs the fts-index tool on a small library: a cut build, its resume to completion, a repeat and bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "search/fts5_index.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

namespace orv::fulltext {
namespace {

// Status stays -1 when the tool could not be started through the pipe or did not exit normally,
// for example when a signal ended it.
struct ToolRun {
  int Status = -1;
  std::string Output;
};

// The arguments reach the shell as they are, so callers quote their paths. Standard error is
// joined to standard output, and the tests can look for messages from either in Output.
ToolRun Tool(const testing::TempDir& dir, const std::string& args) {
  // The engine log goes to the test's own folder.
  const std::string command = "TMPDIR='" + dir.path().string() + "' '" ORV_FTS_INDEX_PATH "' " + args + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  // Reached only after reading to the end of the output, so the tool cannot block on a full pipe
  // while it is waited for.
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(FtsIndexToolTest, BuildsResumesAndCompletes) {
  testing::TempDir dir;
  testing::SeforimDbBuilder::Standard(testing::SeforimDbVariant::Modern).Write(dir / "seforim.db");
  const std::string base = "build --db '" + (dir / "seforim.db").string() + "' --index '" + (dir / "idx").string() + "'";

  // A build cut by the limit still exits with 0. It leaves no terms.db, which is checked below as
  // the mark of an unfinished index.
  ToolRun cut = Tool(dir, base + " --max-lines 5");
  EXPECT_EQ(cut.Status, 0) << cut.Output;
  EXPECT_NE(cut.Output.find("committed 5 lines"), std::string::npos) << cut.Output;
  EXPECT_NE(cut.Output.find("state: resumable, 5 lines done"), std::string::npos) << cut.Output;
  EXPECT_FALSE(std::filesystem::exists(dir / "idx" / "terms.db"));

  ToolRun rest = Tool(dir, base);
  EXPECT_EQ(rest.Status, 0) << rest.Output;
  // The expected figure is the whole library, 14 lines, not the 9 left after the cut run.
  EXPECT_NE(rest.Output.find("committed 14 lines"), std::string::npos) << rest.Output;
  EXPECT_NE(rest.Output.find("state: complete, 14 lines done"), std::string::npos) << rest.Output;
  const auto state = search::Fts5Index::ReadBuildState(dir / "idx");
  EXPECT_TRUE(state.Complete);
  EXPECT_EQ(state.TotalLines, 14);

  // On a complete index the tool succeeds without committing anything.
  ToolRun again = Tool(dir, base);
  EXPECT_EQ(again.Status, 0);
  EXPECT_EQ(again.Output.find("committed"), std::string::npos) << again.Output;
  EXPECT_TRUE(std::filesystem::exists(dir / "FtsLib.log"));
}

TEST(FtsIndexToolTest, BadInputIsRefusedClearly) {
  testing::TempDir dir;
  const struct {
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"", 2, "usage: fts-index build"},
      {"build --db x.db", 2, "usage: fts-index build"},
      {"build --db '" + (dir / "none.db").string() + "' --index i", 1, "no library database at"},
      {"build --db x.db --index i --max-lines 0", 2, "--max-lines needs a whole number"},
      {"build --db x.db --index i --max-lines 12abc", 2, "--max-lines needs a whole number"},
  };
  // Wrong arguments give 2, a missing database gives 1. The --max-lines cases also name a database
  // that is not there and still expect 2, so arguments are checked first. "12abc" guards against a
  // parser that stops at the first non-digit.
  for (const auto& c : cases) {
    ToolRun run = Tool(dir, c.args);
    EXPECT_EQ(run.Status, c.status) << c.args;
    EXPECT_NE(run.Output.find(c.text), std::string::npos) << c.args << ": " << run.Output;
  }
}

}  // namespace
}  // namespace orv::fulltext
