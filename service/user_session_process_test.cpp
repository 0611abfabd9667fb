#include "service/user_session_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(UserSessionProcess, WhatIsStartedInEachMode) {
  // Console: the program's own folder and this process's environment.
  setenv("ORV_SESSION_PROBE", "1", 1);
  auto console = UserSessionProcess::RequestFor("/opt/My Apps/setup", false);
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
          EXPECT_STREQ(e.what(), "no interactive session to launch into");
          throw;
        }
      },
      std::runtime_error);

  platform::UserAccount user{getuid() + 1, getgid(), "someone", "/home/someone", "/bin/bash"};
  UserSessionProcess::SetClientSession(user, platform::SessionEnvironment{{{"XDG_RUNTIME_DIR", "/run/user/9"}}});
  EXPECT_THROW(UserSessionProcess::RequestFor("/opt/setup", true), std::runtime_error);  // no display

  UserSessionProcess::SetClientSession(
      user, platform::SessionEnvironment{{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/9"}}});
  const auto service = UserSessionProcess::RequestFor("/opt/setup", true);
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

}  // namespace
}  // namespace orv::service
