#pragma once
// Starts a program from an argument vector (never through a shell) the way every child of the service starts:
// no signals blocked and default handling of those the host handles itself, standard streams as given (else
// /dev/null), and the umask the process was started with rather than the service's own 077, so that a program the
// user sees (an editor, a file manager) saves the user's files as the user's own settings say. posix_spawn cannot
// set a umask, so this forks and execs, calling only what is safe between the two.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

struct SpawnOptions {
  // Descriptors for the child's standard input, output and error; -1: /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool own_process_group = false;
};

// The child's pid, or -1 with errno set (ENOENT for a program not found on PATH, else why it could not start).
pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The umask children get. Set once at the start, before the process tightens its own; until then, the process's.
void SetChildUmask(mode_t mask);
mode_t ChildUmask();

// The first executable file of that name on PATH (a name with a "/" as it is), or nothing.
std::optional<std::string> FindProgramOnPath(const std::string& program);

}  // namespace orv::platform
