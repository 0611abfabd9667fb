#pragma once
// Runs a program to its end for a test (an argument vector, never a shell) and collects what it wrote.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

struct ProgramRun {
  int exit_code = -1;  // -signal when a signal ended it; -1 when it could not be started
  std::string output;  // standard output
  std::string error;   // standard error
};

struct RunOptions {
  std::optional<std::vector<std::string>> environment;  // "NAME=value" each, the whole environment; nullopt: ours
  // Run as this uid and gid (the caller is root), with no supplementary groups.
  std::optional<uid_t> uid;
  gid_t gid = 0;
};

// argv[0] is run as given (not looked up in PATH), with /dev/null as its standard input.
ProgramRun RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace orv::testing
