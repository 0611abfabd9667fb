/*
 * Registers and removes the service by driving a platform::ServiceManager, and turns each outcome
 * into a message plus exit code 0 or 1. The overloads without parameters supply the system's
 * manager, the running executable and the standard streams, then hand over to the overloads that
 * do the work. Those run their checks first, then stop a registered service, change the unit file
 * and have the manager reload. An install writes the polkit rule only after that reload, while an
 * uninstall removes it before. No state is kept between calls: what is already installed is asked
 * of the manager.
 */
#include "service/service_registration.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "service/single_instance.h"

namespace orv::service {
namespace {

// Upper bound for stopping in both Install and Uninstall. When it runs out they carry on, since
// WaitUntilStopped returns no verdict.
constexpr std::chrono::seconds kStopWait{30};

std::string ErrorDetail(int code) { return "error " + std::to_string(code); }

// Returns an empty string when the path cannot be told, which Install answers with "ProcessPath
// unavailable" and 1.
std::string OwnExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A replaced or deleted file reads as "path (deleted)": that is no path to register.
  if (ec || !std::filesystem::exists(path, ec)) return "";
  return path.string();
}

// Exit code 1 with error "bus gone\n" gives "exit status 1 (bus gone)"; a command that never
// started gives "not run" and its error, if there is one.
std::string CommandDetail(const platform::ServiceCommandResult& r) {
  std::string detail = r.started ? "exit status " + std::to_string(r.exit_code) : std::string("not run");
  // Trailing line breaks go first, so a text made only of them ends up empty and adds no
  // parentheses. Of what remains only the first line is kept, so the report fits on one line.
  std::string text = r.error;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (!text.empty()) detail += " (" + text + ")";
  return detail;
}

// The unit folder is root's: say so, and how to run the step.
std::string NotRootDetail(const platform::ServiceManager& manager, const char* option) {
  return "this user may not write " + manager.UnitPath().parent_path().string() + ": run orvanel " + option +
         " as root (for example with sudo).";
}

}  // namespace

int ServiceRegistration::Fail(std::ostream& err, std::string_view step, std::string_view detail) {
  err << step << " failed: " << detail << "\n";
  err.flush();
  return 1;
}

void ServiceRegistration::WaitUntilStopped(const platform::ServiceManager& manager,
                                           std::chrono::milliseconds timeout) {
  // The steady clock keeps the timeout right when the system time is set during the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = manager.QueryState();
    if (state != platform::ServiceState::Running && state != platform::ServiceState::StartPending &&
        state != platform::ServiceState::StopPending) {
      return;
    }
    // The deadline is tested only between sleeps, so the wait can outlast the timeout by about one
    // interval: 600 ms ends near 750 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

int ServiceRegistration::Install() {
  return Install(platform::ServiceManager::System(std::string(SingleInstanceInstalledServiceWins::kServiceName)),
                 OwnExecutable(), std::cout, std::cerr);
}

int ServiceRegistration::Uninstall() {
  return Uninstall(platform::ServiceManager::System(std::string(SingleInstanceInstalledServiceWins::kServiceName)),
                   std::cout, std::cerr);
}

int ServiceRegistration::Install(const platform::ServiceManager& manager, const std::string& executable,
                                 std::ostream& out, std::ostream& err) {
  if (executable.empty()) {
    err << "ProcessPath unavailable\n";
    return 1;
  }
  if (!manager.CanManage()) return Fail(err, "Install", NotRootDetail(manager, "--install"));
  std::error_code ec;
  // Links are resolved once here, and the same resolved path is checked and written into the unit.
  // On failure ec stays set: the path check below is skipped and the next one reports "cannot be
  // examined".
  const std::filesystem::path resolved = std::filesystem::canonical(executable, ec);
  // A path the unit cannot hold as it is: refused before anything is written or stopped.
  if (const auto path_problem = ec ? std::nullopt : platform::ServiceManager::ExecutablePathProblem(resolved.string())) {
    return Fail(err, "Install",
                *path_problem + ". Copy the executable into a folder whose path has none of these characters, such " +
                    "as /usr/local/libexec/orvanel/, and run --install from there.");
  }
  // The unit runs the file as root: anyone who can change it, or a folder above it, would run code as root.
  const auto problem = ec ? std::optional<std::string>(executable + " cannot be examined: " + ec.message())
                          : platform::ServiceManager::RootOnlyProblem(resolved);
  if (problem) {
    return Fail(err, "Install",
                *problem + ". The service runs as root, so only a copy that root alone can change may be installed: " +
                    "copy the executable (with the data folders beside it, if any) into a root-owned folder such as " +
                    "/usr/local/libexec/orvanel/ and run --install from there.");
  }
  const std::string installed = resolved.string();

  // Changes only the step name in a failure message; the unit is written the same way in both
  // cases.
  bool again = false;
  if (manager.IsRegistered()) {
    out << "Service already registered - re-registering at " << installed << "\n";
    out.flush();
    // The stop is only requested, so the wait has to follow before the unit is rewritten.
    manager.RequestStop();
    WaitUntilStopped(manager, kStopWait);
    again = true;
  }
  const char* create_step = again ? "CreateService (retry)" : "CreateService";
  // A system error is reported by its number, an unacceptable argument by its own text.
  try {
    manager.WriteUnit(installed);
  } catch (const std::system_error& e) {
    return Fail(err, create_step, ErrorDetail(e.code().value()));
  } catch (const std::invalid_argument& e) {
    return Fail(err, create_step, e.what());
  }
  // The manager has to read the unit just written. On failure the unit file stays in place and no
  // polkit rule is written.
  if (const auto reload = manager.Reload(); !reload.Succeeded()) {
    return Fail(err, "systemctl daemon-reload", CommandDetail(reload));
  }
  try {
    manager.WritePolkitRule();
  } catch (const std::system_error& e) {
    // The unit stays registered; only the right of local users to start it is missing.
    err << "SetServiceObjectSecurity failed (error " << e.code().value() << ").\n";
    return 1;
  }
  out << "Service installed: " << manager.ServiceName() << "\n";
  out.flush();
  return 0;
}

int ServiceRegistration::Uninstall(const platform::ServiceManager& manager, std::ostream& out, std::ostream& err) {
  if (!manager.CanManage()) return Fail(err, "Uninstall", NotRootDetail(manager, "--uninstall"));
  // Removing a service that is not there counts as success, so an uninstall can be repeated.
  if (!manager.IsRegistered()) {
    manager.RemovePolkitRule();  // a leftover of an interrupted removal
    out << "Service not registered.\n";
    out.flush();
    return 0;
  }
  manager.RequestStop();
  WaitUntilStopped(manager, kStopWait);
  // errno must be read straight after the failed removal, before another call can overwrite it.
  if (!manager.RemoveUnit()) return Fail(err, "DeleteService", ErrorDetail(errno));
  // If this fails the unit is already gone, so the next uninstall takes the not-registered branch
  // above and tries the rule again there.
  if (!manager.RemovePolkitRule()) return Fail(err, "DeleteService", ErrorDetail(errno));
  if (const auto reload = manager.Reload(); !reload.Succeeded()) {
    return Fail(err, "systemctl daemon-reload", CommandDetail(reload));
  }
  out << "Service uninstalled: " << manager.ServiceName() << "\n";
  out.flush();
  return 0;
}

}  // namespace orv::service
