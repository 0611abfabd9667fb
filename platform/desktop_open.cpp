/*
 * Turns opening and revealing a file into command lines for desktop helpers and their outcome into
 * an error text or nothing. The commands go through runner_, by default RunProgram, which spawns
 * the program and polls for its end for up to ten seconds. RevealInFolder tries two commands, and
 * the caller hears only of the second one's failure.
 */
#include "platform/desktop_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process_spawn.h"

namespace orv::platform {
namespace {

std::string ParentFolder(const std::string& path) {
  // "/home/u/a.pdf" gives "/home/u" and "/a.pdf" gives "/"; a path without a slash comes back
  // whole.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> Describe(const CommandOutcome& outcome, const std::string& program) {
  // Tested first, since the exit code of a program that did not start is still 0 and would read as
  // success.
  if (!outcome.started) return program + ": " + outcome.error;
  if (outcome.exit_code != 0) return program + " failed with exit code " + std::to_string(outcome.exit_code);
  return std::nullopt;
}

}  // namespace

DesktopOpen::DesktopOpen(CommandRunner runner) : runner_(std::move(runner)) {}

std::optional<std::string> DesktopOpen::OpenInDefaultApp(const std::string& full_path) const {
  return Describe(runner_({"xdg-open", full_path}), "xdg-open");
}

std::optional<std::string> DesktopOpen::RevealInFolder(const std::string& full_path) const {
  // With --print-reply dbus-send waits for the answer, so a call that no one serves shows in its
  // exit code. The 5000 ms limit ends that wait inside RunProgram's ten seconds.
  const CommandOutcome shown =
      runner_({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
               "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
               "array:string:" + FileUri(full_path), "string:"});
  if (shown.started && shown.exit_code == 0) return std::nullopt;
  return Describe(runner_({"xdg-open", ParentFolder(full_path)}), "xdg-open");
}

std::string DesktopOpen::FileUri(const std::string& full_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : full_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      // The byte is unsigned, so both halves lie in 0 to 15 and fit the table: 0xD7 becomes "%D7".
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

CommandOutcome DesktopOpen::RunProgram(const std::vector<std::string>& argv) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no program";
    return outcome;
  }
  // With the umask the service was started with: the program saves the user's files as the user's own would.
  const pid_t pid = SpawnProgram(argv);
  if (pid < 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  outcome.started = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return outcome;
    }
    if (done < 0 && errno != EINTR) return outcome;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Some openers stay in the foreground with the application; let it run.
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      // The exit code is still 0 here, so Describe counts an opener that keeps running as a
      // success.
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orv::platform
