#pragma once
// What /proc tells about a process: its parent, name, owner, executable file, start time and
// environment; and a handle on a process that stays bound to it when its pid is reused (a pidfd).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

// The identity of a file: equal for two paths (or hard links) of the same file, different for copies.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The parent's pid, from the PPid line of /proc/<pid>/status; nothing when the process is gone.
std::optional<pid_t> ParentPidOf(pid_t pid);
// The process's short name (/proc/<pid>/comm, at most 15 bytes).
std::optional<std::string> ProcessNameOf(pid_t pid);
// The real and effective uid (the Uid line of /proc/<pid>/status).
struct ProcessUids {
  uid_t real = 0;
  uid_t effective = 0;
};
std::optional<ProcessUids> ProcessUidsOf(pid_t pid);
// The file the process runs (/proc/<pid>/exe followed); needs the right to inspect the process.
std::optional<FileIdentity> ExecutableOf(pid_t pid);
// Start time in clock ticks after boot (field 22 of /proc/<pid>/stat): with the pid, names one process.
std::optional<std::uint64_t> StartTimeOf(pid_t pid);
// The environment the process was started with (/proc/<pid>/environ), by name.
std::optional<std::map<std::string, std::string>> EnvironmentOf(pid_t pid);
// Every process (thread-group) id listed in /proc, ascending.
std::vector<pid_t> ListProcesses();
// The processes of this process's effective user (this one included) that have the file open: one of their
// /proc/<pid>/fd entries is that file (same device and inode). Empty when the file does not exist.
std::vector<pid_t> ProcessesHoldingOpen(const std::string& path);

// A handle on one process (pidfd): waiting and killing reach that process even if its pid is reused.
class ProcessHandle {
 public:
  // Nothing when the process is gone or the system has no pidfds.
  static std::optional<ProcessHandle> Open(pid_t pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ~ProcessHandle();

  pid_t Pid() const { return pid_; }
  // True when the process has ended (also as a zombie) within the timeout.
  bool WaitForExit(std::chrono::milliseconds timeout) const;
  // Sends SIGKILL to this process only; false when that failed (for example it is gone).
  bool Kill() const;

 private:
  ProcessHandle(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = 0;
  int fd_ = -1;
};

}  // namespace orv::platform
