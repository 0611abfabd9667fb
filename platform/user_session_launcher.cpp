/*
 * Starts a program through a double fork and learns over a close-on-exec pipe whether it really
 * began. The parent prepares strings, groups and umask, forks a middle process that forks again
 * and exits, then reaps it and reads the pipe. The grandchild resets inherited state, switches
 * identity if asked and calls execve. A failing step sends a ChildFailure back, while a successful
 * execve closes the pipe with nothing written.
 */
#include "platform/user_session_launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/process_spawn.h"

namespace orv::platform {
namespace {

// Crosses the pipe as raw bytes, which works because both ends run the same program image.
struct ChildFailure {
  int step = 0;  // which call failed
  int error = 0;
};

// The numbers must match those given to fail() in the grandchild; the parent turns them into text.
const char* StepName(int step) {
  switch (step) {
    case 1: return "taking the user's groups";
    case 2: return "taking the user's gid";
    case 3: return "taking the user's uid";
    case 4: return "entering the working folder";
    case 5: return "starting the program";
    default: return "starting a process";
  }
}

}  // namespace

void LaunchDetached(const LaunchRequest& request) {
  // Everything the child needs is made before fork: after it only system calls run.
  const std::string path = request.executable.string();
  std::vector<std::string> arg_strings{path};
  arg_strings.insert(arg_strings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  // The pointers aim into arg_strings, so it must be complete here and stay unchanged until
  // execve.
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : request.environment) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = request.working_directory.string();

  std::vector<gid_t> groups;
  if (request.as_user) {
    int count = 32;
    groups.resize(count);
    if (getgrouplist(request.as_user->name.c_str(), request.as_user->gid, groups.data(), &count) < 0) {
      // The first call lacked room and left the needed size in count, for example 40 instead of
      // 32.
      groups.resize(count);
      getgrouplist(request.as_user->name.c_str(), request.as_user->gid, groups.data(), &count);
    }
    groups.resize(count);
  }

  // The program saves the user's files with the umask the service was started with, not the service's own.
  const mode_t mask = ChildUmask();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("UserSessionLauncher: pipe: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(std::string("UserSessionLauncher: fork: ") + std::strerror(e));
  }
  if (child == 0) {
    // The middle process exits at once, so the program is nobody's zombie here.
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals survive execve, so the program would otherwise inherit this
    // process's settings.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    ChildFailure failure;
    auto fail = [&](int step) {
      failure.step = step;
      failure.error = errno;
      (void)!write(report[1], &failure, sizeof failure);
      _exit(127);
    };
    if (request.as_user) {
      // Groups and gid go before uid: once root is given up, the process may no longer change
      // them.
      if (setgroups(groups.size(), groups.data()) != 0) fail(1);
      if (setresgid(request.as_user->gid, request.as_user->gid, request.as_user->gid) != 0) fail(2);
      if (setresuid(request.as_user->uid, request.as_user->uid, request.as_user->uid) != 0) fail(3);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) fail(4);
    umask(mask);
    execve(path.c_str(), argv.data(), envp.data());
    fail(5);
  }
  // If this copy stayed open, the read below would never see end of file after a successful
  // execve.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ChildFailure failure;
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    throw std::runtime_error("UserSessionLauncher: " + std::string(StepName(failure.step)) + " for " + path +
                             " failed: " + std::strerror(failure.error));
  }
  // With no report in the pipe, a nonzero exit of the middle process means that its own fork
  // failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("UserSessionLauncher: could not start a process for " + path);
  }
}

}  // namespace orv::platform
