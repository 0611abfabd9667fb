#pragma once
// Starts a program that the user sees, detached from this process: an argument vector (never a
// shell), an environment given whole, a working folder, and optionally another user's identity
// (when this process is still root). The caller does not wait for the program.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_identity.h"

namespace orv::platform {

struct LaunchRequest {
  std::filesystem::path executable;  // run as it is, not looked up in PATH
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // the program's whole environment
  std::filesystem::path working_directory;
  std::optional<UserAccount> as_user;  // switch to this user first (needs root)
};

// Throws std::runtime_error "UserSessionLauncher: ..." with the system's reason when the program
// cannot be started (missing, not executable, the user switch refused).
void LaunchDetached(const LaunchRequest& request);

}  // namespace orv::platform
