#pragma once
// Hands a local file to the desktop: open it in its default application, or show it selected in
// the file manager. Programs run with an argument vector (never through a shell); the runner is
// replaceable so tests see the exact command without starting anything.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

struct CommandOutcome {
  bool started = false;  // false when the program could not be started
  int exit_code = 0;     // meaningful when started; 0 also when it still ran at the wait's end
  std::string error;     // why it did not start
};

// Runs argv[0] (looked up in PATH) with the arguments and waits a short while for its exit.
using CommandRunner = std::function<CommandOutcome(const std::vector<std::string>& argv)>;

class DesktopOpen {
 public:
  explicit DesktopOpen(CommandRunner runner = RunProgram);

  // nullopt on success, else an error text.
  std::optional<std::string> OpenInDefaultApp(const std::string& full_path) const;
  // Asks the file manager (org.freedesktop.FileManager1.ShowItems over D-Bus) to show the file
  // selected; when no file manager answers, opens the containing folder instead.
  std::optional<std::string> RevealInFolder(const std::string& full_path) const;

  // A file:// URI with every byte outside the unreserved set and "/" percent-encoded (so commas,
  // spaces and non-ASCII names survive D-Bus argument parsing).
  static std::string FileUri(const std::string& full_path);

  // posix_spawnp with stdin/stdout/stderr on /dev/null; waits up to 10 s for the exit, then leaves
  // the child running (a detached thread reaps it).
  static CommandOutcome RunProgram(const std::vector<std::string>& argv);

 private:
  CommandRunner runner_;
};

}  // namespace orv::platform
