#pragma once
// Starting a program that the user sees. A console copy runs on the user's desktop already; the
// installed service starts it as the bound user, with the desktop variables that the binding
// client's process carried (kept at binding time).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "platform/user_identity.h"
#include "platform/user_session_launcher.h"

namespace orv::service {

struct UserSessionProcess {
  // Kept once by the binding, read afterwards.
  static void SetClientSession(const platform::UserAccount& user, const platform::SessionEnvironment& session);
  static std::optional<platform::SessionEnvironment> ClientSession();

  // Starts the program with no arguments in its own folder and does not wait for it. Throws
  // "no interactive session to launch into" in service mode when no desktop session is known, and
  // the launcher's error when the program cannot be started.
  static void Launch(const std::filesystem::path& executable);
  // What Launch starts, for the given mode.
  static platform::LaunchRequest RequestFor(const std::filesystem::path& executable, bool service_mode);

  // The installed service's processes end with its unit (the manager stops them all), but a program the user sees,
  // such as an installer that replaces the service, must outlive a stop: the user's own service manager starts it,
  // as a transient service of that user, with the request's folder and environment. Throws when the manager does
  // not start it, with the manager's reason.
  static void LaunchThroughUserManager(const platform::LaunchRequest& request, platform::ServiceCommandRunner& runner);
  // The command that asks the user's manager to start the request.
  static std::vector<std::string> UserManagerCommand(const platform::LaunchRequest& request);
};

}  // namespace orv::service
