#pragma once
// Starts the real orvanel executable for end-to-end tests: its own pipe name and data root, output
// captured to a file, stopped (and reaped) at the end.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace orv::testing {

struct ServiceOptions {
  std::filesystem::path executable;
  std::vector<std::string> args;
  // Added to (or replacing in) the inherited environment. ORV_PIPE_NAME, ORV_DATA_DIR, HOME,
  // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and ORV_TEST_INDEX_FOLDER (an empty folder, so that the local
  // files index never walks the machine) default to fresh values under the process's temporary folder.
  std::map<std::string, std::string> env;
  bool wait_until_listening = true;
  // Runs the program as this uid and gid (the caller is root); its temporary folder is handed to that user, and
  // the wait for it watches its output for the ready line, since this process's client refuses its pipe.
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
  };
  std::optional<User> as_user;
};

class ServiceProcess {
 public:
  explicit ServiceProcess(ServiceOptions options);
  ~ServiceProcess();  // SIGTERM, then SIGKILL after 10 s
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  const std::string& PipeName() const { return pipe_name_; }
  const std::filesystem::path& Root() const { return root_.path(); }
  pid_t Pid() const { return pid_; }
  // Everything the process wrote to stdout and stderr so far.
  std::string Output() const;
  // Waits for the output to contain the text; false when the process ended without it, or after the hang bound
  // (testing/eventually.h).
  bool WaitForOutput(const std::string& text) const;
  // Waits for the process to exit (at most the hang bound); its exit code (or a signal: -signal), or nothing when
  // it hung.
  std::optional<int> WaitForExit();
  // Whether the process exits within `window`: only for checks that it stays running.
  std::optional<int> WaitForExit(std::chrono::milliseconds window);
  bool Running();
  // Whether the process has ended (without reaping it).
  bool Ended() const;

  // A unique pipe name for a test.
  static std::string UniquePipeName();

 private:
  TempDir root_;
  std::string pipe_name_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace orv::testing
