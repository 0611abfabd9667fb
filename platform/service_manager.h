#pragma once
// The system's service manager (systemd) as the service needs it: a unit file that starts the
// executable on demand as root, a polkit rule that lets the user of the active local session start it, and the
// systemctl commands that reload, query, start and stop it. The unit folder, the rules folder and
// the command runner are given to the constructor, so tests use temporary folders and a recorder.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

struct ServiceCommandResult {
  bool started = false;  // false when the program could not be run at all (or timed out)
  int exit_code = -1;
  std::string output;  // standard output
  std::string error;   // standard error, or why it did not run
  bool Succeeded() const { return started && exit_code == 0; }
};

// Runs one command (argv[0] looked up in PATH, never through a shell) and collects its output.
class ServiceCommandRunner {
 public:
  virtual ~ServiceCommandRunner() = default;
  virtual ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
};

// posix_spawnp with the output captured; a command still running at the timeout is killed.
class SystemServiceCommandRunner final : public ServiceCommandRunner {
 public:
  ServiceCommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override;
};

enum class ServiceState { NotInstalled, Stopped, StartPending, Running, StopPending, Unknown };

struct ServiceManagerPaths {
  std::filesystem::path unit_folder = "/etc/systemd/system";
  std::filesystem::path polkit_rules_folder = "/etc/polkit-1/rules.d";
};

class ServiceManager {
 public:
  ServiceManager(std::string service_name, ServiceManagerPaths paths, std::shared_ptr<ServiceCommandRunner> runner);
  // The machine's own folders and systemctl.
  static ServiceManager System(std::string service_name);

  const std::string& ServiceName() const { return name_; }
  std::string UnitName() const { return name_ + ".service"; }
  std::filesystem::path UnitPath() const;
  std::filesystem::path PolkitRulePath() const;

  // The unit file exists.
  bool IsRegistered() const;
  // False when this process may not write the unit folder (not root); true also when the folder
  // is missing (writing then fails with its own error).
  bool CanManage() const;

  // Writes the unit for the executable (temporary file renamed into place, mode 0644); throws
  // std::system_error with the errno, or std::invalid_argument for a path a unit cannot hold.
  void WriteUnit(const std::string& executable) const;
  void WritePolkitRule() const;
  // Removes the file; false with errno kept when it existed and could not be removed.
  bool RemoveUnit() const;
  bool RemovePolkitRule() const;

  ServiceCommandResult Reload() const;       // systemctl daemon-reload
  ServiceCommandResult RequestStop() const;  // stop, without waiting for the end
  ServiceCommandResult RequestStart() const; // start, without waiting and without a password prompt
  // The unit's state; Unknown when systemctl cannot tell (no systemd, no access).
  ServiceState QueryState() const;

  static std::string UnitText(const std::string& executable);
  // Why a file is not safe for root to run: the first of the file and the folders above it (the path
  // is taken as it is: resolve it first) that anyone but root can change, as "<path> is owned by uid N",
  // "<path> is writable by its group (gid N)" or "<path> is writable by every user", or that cannot be
  // examined; nullopt when only root can change it. A group-writable path counts even for group 0, whose
  // members need not be root; a sticky folder counts too (its users may add files beside the program).
  static std::optional<std::string> RootOnlyProblem(const std::filesystem::path& path);
  static std::string PolkitRuleText(const std::string& unit_name);
  // Why the path cannot be a unit's program: not absolute, or holding a control character or a character the
  // service manager refuses or changes there (a quote, an apostrophe, a backslash, "$"); nullopt when it can.
  static std::optional<std::string> ExecutablePathProblem(const std::string& executable);
  // The executable as one ExecStart word: quoted, with "%" made literal; throws std::invalid_argument for a
  // path ExecutablePathProblem refuses.
  static std::string QuoteExecutable(const std::string& executable);

 private:
  std::string name_;
  ServiceManagerPaths paths_;
  std::shared_ptr<ServiceCommandRunner> runner_;
};

}  // namespace orv::platform
