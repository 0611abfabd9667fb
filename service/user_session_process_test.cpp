/*
 * Checks the requests and the systemd-run command without starting any program: requests are only
 * inspected, and a recording runner takes the place of the real one. The first test depends on its
 * order, because the client session is process-wide: it must be unset at the start, and nothing
 * clears it afterwards. The second test builds its request by hand and does not touch that state.
 */
#include "service/user_session_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(UserSessionProcess, WhatIsStartedInEachMode) {
  // Console: the program's own folder and this process's environment.
  setenv("ORV_SESSION_PROBE", "1", 1);
  auto console = UserSessionProcess::RequestFor("/opt/My Apps/setup", false);
  // The request holds a copy of the environment, so the variable can go before the checks and
  // still be found in it.
  unsetenv("ORV_SESSION_PROBE");
  EXPECT_EQ(console.working_directory, "/opt/My Apps");
  EXPECT_TRUE(console.arguments.empty());
  EXPECT_EQ(console.environment.at("ORV_SESSION_PROBE"), "1");
  EXPECT_FALSE(console.as_user);

  // Service: nothing known of the client's desktop yet.
  EXPECT_THROW(
      {
        try {
          UserSessionProcess::RequestFor("/opt/setup", true);
        } catch (const std::runtime_error& e) {
          // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the
          // type; with no exception at all, EXPECT_THROW fails.
          EXPECT_STREQ(e.what(), "no interactive session to launch into");
          throw;
        }
      },
      std::runtime_error);

  // One above the test's own uid, so the account differs from whoever runs the test and as_user
  // gets filled in.
  platform::UserAccount user{getuid() + 1, getgid(), "someone", "/home/someone", "/bin/bash"};
  UserSessionProcess::SetClientSession(user, platform::SessionEnvironment{{{"XDG_RUNTIME_DIR", "/run/user/9"}}});
  EXPECT_THROW(UserSessionProcess::RequestFor("/opt/setup", true), std::runtime_error);  // no display

  // Replaces the session set above; the added WAYLAND_DISPLAY is what makes it count as a desktop.
  UserSessionProcess::SetClientSession(
      user, platform::SessionEnvironment{{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/9"}}});
  const auto service = UserSessionProcess::RequestFor("/opt/setup", true);
  // Comparing the whole map also catches variables leaking in from the test's own process. PATH is
  // the fallback here, as the session carries none.
  EXPECT_EQ(service.environment, (std::map<std::string, std::string>{{"HOME", "/home/someone"},
                                                                     {"LOGNAME", "someone"},
                                                                     {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                                     {"SHELL", "/bin/bash"},
                                                                     {"USER", "someone"},
                                                                     {"WAYLAND_DISPLAY", "wayland-0"},
                                                                     {"XDG_RUNTIME_DIR", "/run/user/9"}}));
  ASSERT_TRUE(service.as_user);  // this process is not that user
  EXPECT_EQ(service.as_user->uid, user.uid);
  EXPECT_EQ(service.working_directory, "/opt");
}

// Keeps each command line and returns a preset answer, which a test can change between calls; the
// time limit is ignored.
class RecordingRunner : public platform::ServiceCommandRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  platform::ServiceCommandResult answer{true, 0, "", ""};
  platform::ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    calls.push_back(argv);
    return answer;
  }
};

TEST(UserSessionProcess, TheServiceStartsProgramsThroughTheUsersOwnManager) {
  // as_user stays unset, since otherwise the launch would throw before reaching the runner.
  platform::LaunchRequest request;
  request.executable = "/home/someone/.local/share/orvanel/updates/setup";
  request.working_directory = "/home/someone/.local/share/orvanel/updates";
  request.environment = {{"DISPLAY", ":0"}, {"HOME", "/home/someone"}};
  RecordingRunner runner;
  UserSessionProcess::LaunchThroughUserManager(request, runner);
  ASSERT_EQ(runner.calls.size(), 1u);
  // The variables come in the map's sorted order, and with no arguments in the request the
  // executable is last.
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"systemd-run", "--user", "--quiet", "--collect",
                                                       "--service-type=exec",
                                                       "--working-directory=/home/someone/.local/share/orvanel/updates",
                                                       "--setenv=DISPLAY=:0", "--setenv=HOME=/home/someone", "--",
                                                       "/home/someone/.local/share/orvanel/updates/setup"}));

  // The manager's refusal is the launch's error.
  runner.answer = {true, 1, "", "Failed to connect to bus: No medium found\nmore\n"};
  try {
    UserSessionProcess::LaunchThroughUserManager(request, runner);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // Only the first line of the error is kept, so "more" is missing from the message.
    EXPECT_STREQ(e.what(),
                 "the user's service manager did not start /home/someone/.local/share/orvanel/updates/setup: Failed to "
                 "connect to bus: No medium found");
  }
  // Here the command itself could not be started, which must throw just as a non-zero exit status
  // does.
  runner.answer = {false, -1, "", "systemd-run: No such file or directory"};
  EXPECT_THROW(UserSessionProcess::LaunchThroughUserManager(request, runner), std::runtime_error);
}

}  // namespace
}  // namespace orv::service
