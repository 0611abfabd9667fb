/*
 * Turns an executable path into a launch request and starts it by one of two routes. Launch asks
 * for the mode once and uses that answer both to build the request and to pick the route: a
 * console copy is detached directly, while the service goes through systemd-run. In service mode
 * the account and session come from process-wide state behind a mutex, so SetClientSession has to
 * run first or RequestFor throws. A failed start on the service route becomes an exception
 * carrying a one-line reason.
 */
#include "service/user_session_process.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "service/windows_service_mode.h"

extern char** environ;

namespace orv::service {
namespace {

// Both values are written and copied under one lock, so a reader never pairs one client's account
// with another client's session.
struct ClientState {
  std::mutex mu;  // guards the two values below
  std::optional<platform::UserAccount> user;
  std::optional<platform::SessionEnvironment> session;
};

ClientState& State() {
  static ClientState state;
  return state;
}

// Splits at the first '=', so "A=b=c" gives A the value "b=c", and an entry without '=' is
// skipped. No other thread may change the environment during the walk.
std::map<std::string, std::string> OwnEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

}  // namespace

void UserSessionProcess::SetClientSession(const platform::UserAccount& user,
                                          const platform::SessionEnvironment& session) {
  std::lock_guard lock(State().mu);
  State().user = user;
  State().session = session;
}

std::optional<platform::SessionEnvironment> UserSessionProcess::ClientSession() {
  std::lock_guard lock(State().mu);
  return State().session;
}

platform::LaunchRequest UserSessionProcess::RequestFor(const std::filesystem::path& executable, bool service_mode) {
  platform::LaunchRequest request;
  request.executable = executable;
  request.working_directory = executable.parent_path();
  if (!service_mode) {
    request.environment = OwnEnvironment();
    return request;
  }
  std::optional<platform::UserAccount> user;
  std::optional<platform::SessionEnvironment> session;
  {
    std::lock_guard lock(State().mu);
    user = State().user;
    session = State().session;
  }
  if (!user || !session || !session->HasDesktop()) throw std::runtime_error("no interactive session to launch into");
  // The user's own environment, not the service's.
  request.environment = session->variables;
  // The account's values are written after the session's variables and replace any of the same
  // name, whereas PATH is only filled in when the session has none.
  request.environment["HOME"] = user->home.string();
  request.environment["USER"] = user->name;
  request.environment["LOGNAME"] = user->name;
  if (!user->shell.empty()) request.environment["SHELL"] = user->shell;
  if (!request.environment.count("PATH")) request.environment["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  // LaunchThroughUserManager refuses a request with this set, so a service launch works only once
  // the process runs as the user.
  if (geteuid() != user->uid) request.as_user = user;
  return request;
}

std::vector<std::string> UserSessionProcess::UserManagerCommand(const platform::LaunchRequest& request) {
  // exec: the manager reports a program that cannot be started; collect: nothing of it stays loaded afterwards.
  std::vector<std::string> argv = {"systemd-run", "--user", "--quiet", "--collect", "--service-type=exec",
                                   "--working-directory=" + request.working_directory.string()};
  // Each variable is a single argument and no shell is involved, so a value with spaces needs no
  // quoting.
  for (const auto& [name, value] : request.environment) argv.push_back("--setenv=" + name + "=" + value);
  argv.push_back("--");
  argv.push_back(request.executable.string());
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  return argv;
}

void UserSessionProcess::LaunchThroughUserManager(const platform::LaunchRequest& request,
                                                  platform::ServiceCommandRunner& runner) {
  // The user's manager is reached as that user (through XDG_RUNTIME_DIR of the bound session).
  if (request.as_user) throw std::runtime_error("the service does not run as the session's user yet");
  // The limit covers the start only, since systemd-run returns once the program has been executed.
  const auto r = runner.Run(UserManagerCommand(request), std::chrono::seconds(30));
  if (r.Succeeded()) return;
  std::string reason = r.error;
  if (const auto nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
  // Without error text, a command that ran and returned 1 gives "exit status 1".
  if (reason.empty()) reason = r.started ? "exit status " + std::to_string(r.exit_code) : "not run";
  throw std::runtime_error("the user's service manager did not start " + request.executable.string() + ": " + reason);
}

void UserSessionProcess::Launch(const std::filesystem::path& executable) {
  const bool service_mode = WindowsServiceMode::IsWindowsService();
  const platform::LaunchRequest request = RequestFor(executable, service_mode);
  if (!service_mode) {
    platform::LaunchDetached(request);
    return;
  }
  platform::SystemServiceCommandRunner runner;
  LaunchThroughUserManager(request, runner);
}

}  // namespace orv::service
