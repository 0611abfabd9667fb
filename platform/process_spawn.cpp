/*
 * Starts a program with chosen standard descriptors and reports a failed exec to the caller
 * through errno. SpawnProgram finds the file with FindProgramOnPath, forks, and learns the outcome
 * over a close-on-exec pipe. The umask for children is kept apart from the process's own and is
 * applied in the child.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/env.h"

extern char** environ;

namespace orv::platform {
namespace {

// What the process's umask was before anything set it: /proc/self/status says so without changing it.
mode_t StartingUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value is octal: "0022" is read as 022.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::atomic<int>& ChildUmaskValue() {
  // Read once, on the first call of SetChildUmask or ChildUmask, so that call must come before the
  // process changes its own umask.
  static std::atomic<int> value{static_cast<int>(StartingUmask())};
  return value;
}

}  // namespace

void SetChildUmask(mode_t mask) { ChildUmaskValue() = static_cast<int>(mask & 0777); }

mode_t ChildUmask() { return static_cast<mode_t>(ChildUmaskValue().load()); }

std::optional<std::string> FindProgramOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  std::stringstream path(base::GetEnvOr("PATH", ""));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    // Folders can pass the X_OK test too, hence the regular-file check.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Everything the child needs is made before the fork: between fork and exec it may not allocate.
  const auto program = FindProgramOnPath(argv[0]);
  if (!program) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const mode_t mask = ChildUmask();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    // Saved because close may overwrite errno.
    const int e = errno;
    close(report[0]);
    close(report[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals survive exec, so both are reset here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
    if (options.own_process_group) setpgid(0, 0);
    umask(mask);
    const int given[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    for (int fd = 0; fd <= 2; ++fd) {
      const int from = given[fd] >= 0 ? given[fd] : open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (from == fd) {
        // No dup2 happens here, so close-on-exec must be cleared by hand; copies made by dup2 do
        // not carry the flag.
        fcntl(fd, F_SETFD, 0);  // the program keeps it
      } else if (from >= 0) {
        dup2(from, fd);
      }
    }
    execve(program->c_str(), args.data(), environ);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    // Skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a write end, the read below would never see the end of the pipe.
  close(report[1]);
  int exec_error = 0;
  ssize_t n;
  do {
    n = read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A successful exec closes the pipe and the read returns 0; a whole int is the child's errno.
  // That child is reaped before errno is set, since waitpid may change it.
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = exec_error;
    return -1;
  }
  return pid;
}

}  // namespace orv::platform
