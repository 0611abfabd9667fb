#pragma once
// A child program that the service waits for without a time limit and can end at once: started from an argument
// vector (never a shell) in a process group of its own, with no signals blocked, default dispositions and stdio
// on /dev/null. Killing ends the whole group, so helpers the program started go with it.
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orv::platform {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH); throws base::IoError "<program>: cannot start (<reason>)".
  static ChildProcess Start(const std::vector<std::string>& argv);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();  // kills the group and reaps the child when it was not waited for

  pid_t Pid() const { return pid_; }
  // Waits until the child ends: its exit status (128 + signal when a signal ended it), or nothing when `stop`
  // fired first (the child then is killed with its group and reaped).
  std::optional<int> Wait(std::stop_token stop);
  // SIGKILL to every process of the group; safe to call from any thread while Wait runs.
  void KillGroup() const;

  // The first executable file of that name on PATH, or nothing.
  static std::optional<std::string> FindOnPath(const std::string& program);

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void Reap();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::atomic<bool> reaped_ = false;  // read by KillGroup on other threads
  int status_ = 0;
};

}  // namespace orv::platform
