/*
 * Writes and removes the unit file and the polkit rule, and drives systemctl through a replaceable
 * runner. The texts are built by static functions without touching the disk, then put in place by
 * a temporary file and a rename. Writing or removing a file does not tell systemd of it: the
 * caller follows with Reload. Start and stop only queue a job, so their success says nothing of
 * the unit's state, which QueryState reads separately. File writes throw on failure, while
 * commands report it in their result.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace orv::platform {
namespace {

// Bounds the start and stop requests as well, which return once their job is queued.
constexpr std::chrono::milliseconds kQueryTimeout{10'000};
constexpr std::chrono::milliseconds kReloadTimeout{60'000};

// Reads errno at the call, so the callers below put back the value they saved before cleaning up.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Same folder, fsynced, renamed over the target: readers see the old file or the new one.
void WriteFileAtomically(const std::filesystem::path& target, const std::string& text) {
  // It lies beside the target because a rename cannot cross file systems; the process id keeps two
  // processes from sharing one temporary file.
  const std::string temp = target.string() + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("open " + temp);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      unlink(temp.c_str());
      errno = e;
      ThrowErrno("write " + temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask must not narrow what the service manager and polkitd read.
  if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
    const int e = errno;
    close(fd);
    unlink(temp.c_str());
    errno = e;
    ThrowErrno("sync " + temp);
  }
  close(fd);
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    errno = e;
    ThrowErrno("rename " + temp);
  }
}

bool RemoveFile(const std::filesystem::path& path) {
  // A file that is already gone counts as removed, so removal can be repeated.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return false;
}

std::string Systemctl() { return "systemctl"; }

}  // namespace

ServiceCommandResult SystemServiceCommandRunner::Run(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds timeout) {
  ServiceCommandResult result;
  if (argv.empty()) {
    result.error = "no command";
    return result;
  }
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the spawned program; the copies that dup2 makes as
  // its descriptors 1 and 2 do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A command that reads its standard input gets the end of file at once instead of waiting on the
  // service's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Blocked and ignored signals are inherited through exec. The command therefore starts with an
  // empty mask and the default SIGPIPE, whatever this process has set for itself.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawnp wants writable char pointers. They point into this copy, which must stay
  // unchanged until the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends have to go, or the reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  // posix_spawnp returns the error number itself, so the message is made from that and not from
  // errno.
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    result.error = argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are watched together: if one were read to its end first, a command that filled the
  // other would block and neither side could go on.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.error};
  int open_fds = 2;
  bool timed_out = false;
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The deadline is fixed once, so output that keeps trickling in does not extend it. A
    // remainder under one millisecond is cut to 0 and counts as expired.
    if (left <= 0) {
      timed_out = true;
      break;
    }
    const int r = poll(fds, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the finished stream can keep its place in the array
        // while the other is still read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Killed before the wait, which would otherwise last as long as the command runs. The wait is
  // needed in this case too, to reap the child.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    // Replaces what the command had written to standard error, while the output gathered so far
    // stays. A timeout of 10,000 ms reads as "10 s". The result keeps started false.
    result.error = argv[0] + ": no answer within " + std::to_string(timeout.count() / 1000) + " s";
    return result;
  }
  result.started = true;
  // A command ended by a signal gets a code as a shell would give it: SIGKILL, number 9, becomes
  // 137, so Succeeded is false.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ServiceManager::ServiceManager(std::string service_name, ServiceManagerPaths paths,
                               std::shared_ptr<ServiceCommandRunner> runner)
    : name_(std::move(service_name)), paths_(std::move(paths)), runner_(std::move(runner)) {}

ServiceManager ServiceManager::System(std::string service_name) {
  return ServiceManager(std::move(service_name), ServiceManagerPaths{},
                        std::make_shared<SystemServiceCommandRunner>());
}

std::filesystem::path ServiceManager::UnitPath() const { return paths_.unit_folder / UnitName(); }

std::filesystem::path ServiceManager::PolkitRulePath() const {
  return paths_.polkit_rules_folder / ("50-" + name_ + ".rules");
}

bool ServiceManager::IsRegistered() const {
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the unit's place counts as registered even
  // when its target is missing.
  return lstat(UnitPath().c_str(), &st) == 0;
}

bool ServiceManager::CanManage() const {
  // AT_EACCESS asks for the effective user, the one that later writes are checked against. A
  // read-only file system counts as not manageable, like a refused permission.
  if (faccessat(AT_FDCWD, paths_.unit_folder.c_str(), W_OK, AT_EACCESS) == 0) return true;
  return !(errno == EACCES || errno == EPERM || errno == EROFS);
}

std::optional<std::string> ServiceManager::ExecutablePathProblem(const std::string& executable) {
  if (executable.empty() || executable[0] != '/') return executable + " is not an absolute path";
  for (const char c : executable) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
    // control characters without this cast. A line break has to be refused because it would start
    // a new line in the unit.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return executable + " holds a control character";
    // The manager refuses an executable's name with quotes or backslashes in it ("Executable name contains special
    // characters"), and keeps "$$" in the path where a command line would make it "$".
    if (c == '"' || c == '\'' || c == '\\' || c == '$') {
      return executable + " holds '" + std::string(1, c) + "', which the service manager does not take in the path of a program";
    }
  }
  return std::nullopt;
}

// Inside the quotes a space does not split the word, and only "%" needs rewriting, as the other
// troublesome characters are refused first: /opt/100%/orvanel becomes "/opt/100%%/orvanel".
std::string ServiceManager::QuoteExecutable(const std::string& executable) {
  if (const auto problem = ExecutablePathProblem(executable)) throw std::invalid_argument("ServiceManager: " + *problem);
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '%') {
      quoted += "%%";  // a specifier's sign, made literal
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// Throws std::invalid_argument through QuoteExecutable. WriteUnit builds this text before the
// temporary file is opened, so a refused path leaves nothing on the disk.
std::string ServiceManager::UnitText(const std::string& executable) {
  std::ostringstream unit;
  unit << "# Orvanel data service: seforim library, dictionary, full-text and catalog search, HebrewBooks, the "
          "local files index and the document viewer. Started on demand.\n"
          "[Unit]\n"
          "Description=Orvanel\n"
          "\n"
          "[Service]\n"
          "Type=simple\n"
          "ExecStart="
       << QuoteExecutable(executable)
       << "\n"
          "# The service's own helpers (the office suite's conversions) end with it; programs the user sees are\n"
          "# started by the user's own service manager, outside this unit.\n"
          "KillMode=mixed\n"
          "Restart=on-failure\n"
          "# It starts as root only to take on the first client's user; it reads and writes that user's\n"
          "# folders (so no ProtectHome=, no ProtectSystem=strict) and nothing of the system.\n"
          "NoNewPrivileges=yes\n"
          "PrivateTmp=yes\n"
          "ProtectSystem=full\n"
          "ProtectKernelTunables=yes\n"
          "ProtectKernelModules=yes\n"
          "ProtectKernelLogs=yes\n"
          "ProtectControlGroups=yes\n"
          "ProtectHostname=yes\n"
          "RestrictSUIDSGID=yes\n"
          "RestrictRealtime=yes\n"
          "LockPersonality=yes\n"
          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
          "# No [Install] section: started on demand by a front end, never at boot.\n";
  return unit.str();
}

std::optional<std::string> ServiceManager::RootOnlyProblem(const std::filesystem::path& path) {
  if (!path.is_absolute()) return path.string() + " is not an absolute path";
  // Climbs from the file to the root: for /opt/orvanel/orvanel it looks at the file, /opt/orvanel,
  // /opt and "/". Each folder counts, since whoever can change one can swap what lies below it. A
  // symbolic link is reported as a problem and not followed.
  for (std::filesystem::path at = path;; at = at.parent_path()) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) return at.string() + " cannot be examined: " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return at.string() + " is a symbolic link";
    if (st.st_uid != 0) return at.string() + " is owned by uid " + std::to_string(st.st_uid);
    if (st.st_mode & S_IWOTH) return at.string() + " is writable by every user";
    if (st.st_mode & S_IWGRP) return at.string() + " is writable by its group (gid " + std::to_string(st.st_gid) + ")";
    // The root is its own parent, which ends the climb after the root itself has been checked.
    if (at == at.parent_path()) return std::nullopt;
  }
}

// For a request that does not match, the function returns nothing, and polkit goes on to its other
// rules. Stopping the unit is not granted here, as the verb must be "start".
std::string ServiceManager::PolkitRuleText(const std::string& unit_name) {
  // Querying a unit's state needs no rule; starting it does. A user signed in at this machine, in the
  // session in front of it, may start it; a remote login or a session in the background may not.
  return "// Lets the user of the active local session start " + unit_name +
         " on demand.\n"
         "polkit.addRule(function(action, subject) {\n"
         "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
         "        action.lookup(\"unit\") == \"" +
         unit_name +
         "\" &&\n"
         "        action.lookup(\"verb\") == \"start\" &&\n"
         "        subject.local && subject.active) {\n"
         "        return polkit.Result.YES;\n"
         "    }\n"
         "});\n";
}

void ServiceManager::WriteUnit(const std::string& executable) const {
  WriteFileAtomically(UnitPath(), UnitText(executable));
}

void ServiceManager::WritePolkitRule() const {
  std::error_code ec;
  // True only when the folder was created by this call; a folder that was already there keeps its
  // mode.
  const bool made = std::filesystem::create_directories(paths_.polkit_rules_folder, ec);
  if (ec) throw std::system_error(ec, "create " + paths_.polkit_rules_folder.string());
  // The process's umask (077) must not shut polkitd, which runs as a user of its own, out of a folder made here.
  if (made && chmod(paths_.polkit_rules_folder.c_str(), 0755) != 0) ThrowErrno("chmod " + paths_.polkit_rules_folder.string());
  WriteFileAtomically(PolkitRulePath(), PolkitRuleText(UnitName()));
}

bool ServiceManager::RemoveUnit() const { return RemoveFile(UnitPath()); }

bool ServiceManager::RemovePolkitRule() const { return RemoveFile(PolkitRulePath()); }

// systemd works from the units it has loaded, so this has to follow WriteUnit or RemoveUnit before
// the change counts.
ServiceCommandResult ServiceManager::Reload() const {
  return runner_->Run({Systemctl(), "daemon-reload"}, kReloadTimeout);
}

ServiceCommandResult ServiceManager::RequestStop() const {
  return runner_->Run({Systemctl(), "--no-block", "stop", UnitName()}, kQueryTimeout);
}

// Without the password prompt, a caller the polkit rule does not cover gets a failure instead of a
// question that nobody may be there to answer.
ServiceCommandResult ServiceManager::RequestStart() const {
  return runner_->Run({Systemctl(), "--no-ask-password", "--no-block", "start", UnitName()}, kQueryTimeout);
}

ServiceState ServiceManager::QueryState() const {
  const auto r = runner_->Run({Systemctl(), "show", "--property=LoadState", "--property=ActiveState", UnitName()},
                              kQueryTimeout);
  if (!r.Succeeded()) return ServiceState::Unknown;
  std::string load, active;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    // The prefix is matched at the start of the line, and its 10 characters are cut off (12 for
    // "ActiveState="). The order in which systemctl prints the two does not matter.
    if (line.rfind("LoadState=", 0) == 0) load = line.substr(10);
    if (line.rfind("ActiveState=", 0) == 0) active = line.substr(12);
  }
  if (load.empty()) return ServiceState::Unknown;
  // The load state is judged first because a unit that does not exist is also reported as
  // "inactive", which would otherwise read as Stopped. A masked unit counts as not installed too.
  if (load != "loaded") return ServiceState::NotInstalled;
  if (active == "active" || active == "reloading") return ServiceState::Running;
  if (active == "activating") return ServiceState::StartPending;
  if (active == "deactivating") return ServiceState::StopPending;
  if (active == "inactive" || active == "failed") return ServiceState::Stopped;
  return ServiceState::Unknown;
}

}  // namespace orv::platform
