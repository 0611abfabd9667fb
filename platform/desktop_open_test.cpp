/*
 * Checks the exact commands DesktopOpen builds by putting a recording runner in place of the real
 * one, and RunProgram by starting small real programs.
 */
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

struct Recorder {
  std::vector<std::vector<std::string>> calls;
  std::vector<CommandOutcome> answers;  // one per call, then success
  CommandRunner Runner() {
    // The runner holds a pointer to this recorder, which must outlive the DesktopOpen that uses
    // it.
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      // The call is already recorded, so the first one has size 1 and reads answers[0].
      if (calls.size() <= answers.size()) return answers[calls.size() - 1];
      return CommandOutcome{true, 0, ""};
    };
  }
};

TEST(DesktopOpen, OpensWithAnArgumentVectorSoShellCharactersStayLiteral) {
  Recorder r;
  DesktopOpen open(r.Runner());
  const std::string path = "/tmp/a b/$(touch x);`y`.pdf";
  EXPECT_EQ(open.OpenInDefaultApp(path), std::nullopt);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0], (std::vector<std::string>{"xdg-open", path}));
}

TEST(DesktopOpen, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  Recorder r;
  // Exit code 1 plays a file manager that does not answer, which calls for the second command.
  r.answers = {CommandOutcome{true, 1, ""}};
  DesktopOpen open(r.Runner());
  EXPECT_EQ(open.RevealInFolder("/home/u/ספר, א.pdf"), std::nullopt);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0][0], "dbus-send");
  // The comma must arrive as %2C, since dbus-send splits array elements at commas; each Hebrew
  // letter is two encoded bytes.
  EXPECT_EQ(r.calls[0][8], "array:string:file:///home/u/%D7%A1%D7%A4%D7%A8%2C%20%D7%90.pdf");
  EXPECT_EQ(r.calls[1], (std::vector<std::string>{"xdg-open", "/home/u"}));
}

TEST(DesktopOpen, ReportsFailures) {
  Recorder r;
  r.answers = {CommandOutcome{false, 0, "No such file or directory"}, CommandOutcome{true, 4, ""}};
  DesktopOpen open(r.Runner());
  EXPECT_EQ(open.OpenInDefaultApp("/x"), "xdg-open: No such file or directory");
  EXPECT_EQ(open.OpenInDefaultApp("/x"), "xdg-open failed with exit code 4");
}

TEST(DesktopOpen, RunProgramRunsARealProgramWithoutAShell) {
  EXPECT_EQ(DesktopOpen::RunProgram({"true"}).exit_code, 0);
  // The shell is the program under test here, a handy way to get a chosen exit code.
  const auto failed = DesktopOpen::RunProgram({"sh", "-c", "exit 3"});
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_FALSE(DesktopOpen::RunProgram({"orv-no-such-program-here"}).started);
}

}  // namespace
}  // namespace orv::platform
