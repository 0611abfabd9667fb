#include "platform/file_picker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace orv::platform {
namespace {

std::vector<std::string> SplitPatterns(const std::string& patterns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= patterns.size()) {
    const auto semi = patterns.find(';', start);
    const std::string one = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!one.empty()) out.push_back(one);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

struct Outcome {
  int exit_code = 0;
  std::string out;
};

// Runs the program with its standard output captured; waits for its end.
Outcome Run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("FilePicker: pipe: ") + std::strerror(errno));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("FilePicker: cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  Outcome o;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace

std::vector<FileFilter> NativeFilePicker::ParseSystemFilter(const std::string& system_filter) {
  std::vector<FileFilter> out;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < system_filter.size()) {
    const auto nul = system_filter.find('\0', start);
    const std::string part = system_filter.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    if (part.empty()) break;  // the closing double NUL
    parts.push_back(part);
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out.push_back({parts[i], parts[i + 1]});
  return out;
}

std::vector<std::string> NativeFilePicker::CommandFor(const std::string& program_path,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& title, const std::string& initial_folder) {
  const std::string name = std::filesystem::path(program_path).filename().string();
  std::vector<std::string> argv = {program_path};
  if (name == "kdialog") {
    argv.push_back("--title");
    argv.push_back(title);
    argv.push_back("--getopenfilename");
    argv.push_back(initial_folder.empty() ? "." : initial_folder);
    std::string filter;
    for (const auto& f : filters) {
      filter += (filter.empty() ? "" : "\n") + Join(SplitPatterns(f.Patterns)) + "|" + f.Display;
    }
    argv.push_back(filter);
    return argv;
  }
  argv.push_back("--file-selection");
  argv.push_back("--title=" + title);
  if (!initial_folder.empty()) argv.push_back("--filename=" + initial_folder + "/");
  for (const auto& f : filters) {
    // zenity reads "name | pattern pattern"; a "|" in the name would split it.
    std::string display = f.Display;
    for (char& c : display) c = c == '|' ? '/' : c;
    argv.push_back("--file-filter=" + display + " | " + Join(SplitPatterns(f.Patterns)));
  }
  return argv;
}

std::optional<std::string> NativeFilePicker::FindProgram() const {
  const std::string path = search_path_ ? *search_path_ : (std::getenv("PATH") ? std::getenv("PATH") : "");
  for (const char* program : {"zenity", "kdialog"}) {
    std::size_t start = 0;
    while (start <= path.size()) {
      const auto colon = path.find(':', start);
      const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty()) {
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::string> NativeFilePicker::Pick(const std::vector<FileFilter>& filters, const std::string& title,
                                                  const std::string& initial_folder) const {
  const auto program = FindProgram();
  if (!program) throw NoFilePickerAvailable();
  const Outcome o = Run(CommandFor(*program, filters, title, initial_folder));
  std::string chosen = o.out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (o.exit_code == 1 || (o.exit_code == 0 && chosen.empty())) return std::nullopt;  // cancelled
  if (o.exit_code != 0) {
    throw std::runtime_error("FilePicker: " + std::filesystem::path(*program).filename().string() +
                             " failed with exit code " + std::to_string(o.exit_code));
  }
  return chosen;
}

std::optional<std::string> NativeFilePicker::PickAsync(const std::string& system_filter, const std::string& title,
                                                       const std::string& initial_folder) const {
  return Pick(ParseSystemFilter(system_filter), title, initial_folder);
}

}  // namespace orv::platform
