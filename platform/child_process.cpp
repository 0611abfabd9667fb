#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/errors.h"
#include "base/env.h"

extern char** environ;

namespace orv::platform {

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) throw base::ArgumentError("ChildProcess: no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The host blocks the signals it handles itself; the child starts with none blocked and default handling.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw base::IoError(argv[0] + ": cannot start (" + std::strerror(rc) + ")");
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_.load()), status_(other.status_) {
  other.pid_ = -1;
  other.pidfd_ = -1;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    KillGroup();
    Reap();
  }
  if (pidfd_ >= 0) close(pidfd_);
}

void ChildProcess::KillGroup() const {
  if (pid_ > 0 && !reaped_) kill(-pid_, SIGKILL);
}

void ChildProcess::Reap() {
  while (!reaped_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, 0);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      reaped_ = true;
    } else if (done < 0 && errno != EINTR) {
      reaped_ = true;
    }
  }
}

std::optional<int> ChildProcess::Wait(std::stop_token stop) {
  if (reaped_) return status_;
  const int wake = eventfd(0, EFD_CLOEXEC);
  bool stopped = false;
  {
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = write(wake, &one, sizeof one);
    });
    while (true) {
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = pidfd_ >= 0 ? poll(fds, 2, -1) : poll(&fds[1], 1, 50);
      if (n < 0 && errno == EINTR) continue;
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      if (pidfd_ >= 0) {
        if (fds[0].revents) break;
      } else {
        // No pidfd (an old kernel): look for the end now and then.
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          reaped_ = true;
          break;
        }
      }
    }
  }
  close(wake);
  if (stopped) {
    KillGroup();
    Reap();
    return std::nullopt;
  }
  // Helpers the program left behind in its group end with it; the unreaped child still holds the group's id.
  if (!reaped_) KillGroup();
  Reap();
  return status_;
}

std::optional<std::string> ChildProcess::FindOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  std::stringstream path(base::GetEnvOr("PATH", ""));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace orv::platform
