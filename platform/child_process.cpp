/*
 * Runs a program as the leader of its own process group and ties the group's life to one object.
 * Start spawns the child and opens a pidfd for it; Wait sleeps until the child ends or the stop
 * token fires, kills what is left of the group and then reaps. The kill comes before the reaping
 * because an unreaped child keeps its pid, and so the group's id, from being given to others.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/errors.h"
#include "platform/process_spawn.h"

namespace orv::platform {

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) throw base::ArgumentError("ChildProcess: no program");
  // A group of its own, so that killing it ends the helpers it starts too.
  const pid_t pid = SpawnProgram(argv, SpawnOptions{.own_process_group = true});
  if (pid < 0) throw base::IoError(argv[0] + ": cannot start (" + std::strerror(errno) + ")");
  // A failed call gives -1, which is kept: Wait takes a negative pidfd_ as the sign to ask waitpid
  // every 50 ms instead.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, pidfd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_.load()), status_(other.status_) {
  // The emptied source must neither signal nor reap the child, nor close the descriptor that the
  // new object now holds.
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
    // The inner scope ends before wake is closed: destroying the callback waits for one that is
    // running, so no write reaches a closed descriptor.
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = write(wake, &one, sizeof one);
    });
    while (true) {
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = pidfd_ >= 0 ? poll(fds, 2, -1) : poll(&fds[1], 1, 50);
      if (n < 0 && errno == EINTR) continue;
      // Looked at before the child's end, so a stop wins when both have happened.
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

std::optional<std::string> ChildProcess::FindOnPath(const std::string& program) { return FindProgramOnPath(program); }

}  // namespace orv::platform
