/*
 * Asks the user for a file or folder by running an external zenity or kdialog and reading the path
 * it prints on standard output. A pick looks for the program, builds its command line, runs it and
 * turns exit status and output into a path, nothing, or an exception. The PickAsync variants put
 * the same pick behind a gate per dialog kind, shared by the whole process, and run it on a named
 * thread. They still block the caller until the dialog has closed. A stop request ends both the
 * wait for the gate and a running dialog.
 */
#include "platform/file_picker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/cancel.h"
#include "base/thread_name.h"
#include "platform/process_spawn.h"

namespace orv::platform {
namespace {

// Splits at semicolons and drops empty pieces, so "*.pdf;;*.txt;" gives two patterns. After a
// final semicolon start equals the size, which substr accepts and answers with an empty string.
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

// The patterns joined by spaces, each followed by its upper-case form when that differs.
std::string JoinWithUpperCase(const std::vector<std::string>& patterns) {
  std::string out;
  auto add = [&out](const std::string& p) { out += (out.empty() ? "" : " ") + p; };
  for (const auto& p : patterns) {
    add(p);
    std::string upper = p;
    // Only ASCII a to z are changed, whatever the locale, so the bytes of a UTF-8 name stay
    // intact.
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != p) add(upper);
  }
  return out;
}

struct Outcome {
  int exit_code = 0;
  std::string out;
};

// Runs the program with its standard output captured; waits for its end. A cancel ends the program (SIGTERM), so
// that a stopping service does not wait for the user to close its dialog.
Outcome RunDialog(const std::vector<std::string>& argv, std::stop_token cancel) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("FilePicker: pipe: ") + std::strerror(errno));
  const pid_t pid = SpawnProgram(argv, SpawnOptions{.stdout_fd = pipe_fds[1]});
  // Saved before the close below, which may overwrite errno. The parent must give up its write
  // end, or the read loop would never see the end of the output.
  const int spawn_error = errno;
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("FilePicker: cannot start " + argv[0] + ": " + std::strerror(spawn_error));
  }
  std::mutex mu;  // guards reaped: no signal goes to the number of a process already reaped
  bool reaped = false;
  // Runs on the thread that requests the stop, or right here if the stop was already requested.
  // Its destructor waits for a callback in progress, and mu and reaped are declared earlier so
  // that they outlive it.
  std::stop_callback end_on_cancel(cancel, [&] {
    std::lock_guard lock(mu);
    if (!reaped) ::kill(pid, SIGTERM);
  });
  Outcome o;
  char buf[4096];
  ssize_t n;
  // Zero means that every holder of the write end has closed it. A read error other than EINTR
  // ends the capture, but the child is still waited for below.
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  siginfo_t ended {};
  // WNOWAIT leaves the ended child as a zombie, so its number cannot be reused yet. Only after
  // reaped is set under the lock does waitpid free the number; reaping first would let a late
  // cancel signal an unrelated process.
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu);
    reaped = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as a shell does: SIGTERM, number 15, gives 143.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// The program is the outer loop, so a zenity in the last folder wins over a kdialog in the first.
// A given search path replaces PATH even when it is empty, and then nothing is found. Empty
// entries are skipped rather than read as the current folder.
std::optional<std::string> FindDialogProgram(const std::optional<std::string>& search_path) {
  const std::string path = search_path ? *search_path : (std::getenv("PATH") ? std::getenv("PATH") : "");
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

// Runs the dialog program and reads its answer: the chosen path, or nothing on cancel (exit status 1, or
// nothing printed).
std::optional<std::string> ShowDialog(const std::vector<std::string>& argv, const char* component,
                                      std::stop_token cancel) {
  const Outcome o = RunDialog(argv, cancel);
  // Checked before the exit status, because a dialog ended by the cancel would otherwise look like
  // a failed program.
  if (cancel.stop_requested()) throw base::OperationCancelled();
  std::string chosen = o.out;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (o.exit_code == 1 || (o.exit_code == 0 && chosen.empty())) return std::nullopt;  // cancelled
  if (o.exit_code != 0) {
    throw std::runtime_error(std::string(component) + ": " + std::filesystem::path(argv[0]).filename().string() +
                             " failed with exit code " + std::to_string(o.exit_code));
  }
  return chosen;
}

// One dialog of a kind at a time: a slot taken by the caller that shows one, released when it closes.
class DialogGate {
 public:
  // False when the cancel came first.
  bool Enter(std::stop_token cancel) {
    std::unique_lock lock(mu_);
    // The predicate has the last word: a free gate is entered even if the stop was already
    // requested. RunDialog then signals the program as soon as it has started, and ShowDialog
    // throws.
    if (!cv_.wait(lock, cancel, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void Leave() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;  // guards busy_
  std::condition_variable_any cv_;
  bool busy_ = false;
};

// Files and folders have separate gates, so one dialog of each kind can be open at once.
DialogGate& FileDialogGate() {
  static DialogGate gate;
  return gate;
}

DialogGate& FolderDialogGate() {
  static DialogGate gate;
  return gate;
}

// Takes the gate, shows the dialog on a named thread of its own that waits for the program, and hands back what it
// answered or threw.
template <class Show>
std::optional<std::string> ShowBehindGate(DialogGate& gate, const char* thread_name, std::stop_token cancel,
                                          Show show) {
  if (!gate.Enter(cancel)) throw base::OperationCancelled();
  // Frees the gate on every way out, including the rethrow below; otherwise later callers would
  // wait until cancelled.
  struct Release {
    DialogGate& gate;
    ~Release() { gate.Leave(); }
  } release{gate};
  std::optional<std::string> result;
  // An exception leaving the thread function would end the process, so it is carried across. The
  // join makes both variables readable here without a lock.
  std::exception_ptr failure;
  std::thread dialog([&] {
    base::SetThreadName(thread_name);
    try {
      result = show();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  dialog.join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace

// Reads name and pattern strings in turn, each ended by NUL: "PDF\0*.pdf\0\0" gives one filter,
// PDF with *.pdf. The string must carry its full length, since the NULs lie inside it. A last name
// without patterns is dropped.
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

// Any program not named kdialog gets zenity's options. The arguments stay separate strings, so
// spaces in a title or folder need no quoting.
std::vector<std::string> NativeFilePicker::CommandFor(const std::string& program_path,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& title, const std::string& initial_folder) {
  const std::string name = std::filesystem::path(program_path).filename().string();
  std::vector<std::string> argv = {program_path};
  if (name == "kdialog") {
    argv.push_back("--title");
    argv.push_back(title);
    argv.push_back("--getopenfilename");
    // The start folder is positional and the filter follows it, so something must stand here even
    // when no folder was given.
    argv.push_back(initial_folder.empty() ? "." : initial_folder);
    std::string filter;
    for (const auto& f : filters) {
      // One line per filter, patterns first: PDF with "*.pdf;*.txt" becomes "*.pdf *.PDF *.txt
      // *.TXT|PDF".
      filter += (filter.empty() ? "" : "\n") + JoinWithUpperCase(SplitPatterns(f.Patterns)) + "|" + f.Display;
    }
    argv.push_back(filter);
    return argv;
  }
  argv.push_back("--file-selection");
  argv.push_back("--title=" + title);
  // The closing slash makes zenity open the folder itself instead of preselecting it in its
  // parent.
  if (!initial_folder.empty()) argv.push_back("--filename=" + initial_folder + "/");
  for (const auto& f : filters) {
    // zenity reads "name | pattern pattern"; a "|" in the name would split it.
    std::string display = f.Display;
    for (char& c : display) c = c == '|' ? '/' : c;
    argv.push_back("--file-filter=" + display + " | " + JoinWithUpperCase(SplitPatterns(f.Patterns)));
  }
  return argv;
}

std::optional<std::string> NativeFilePicker::FindProgram() const { return FindDialogProgram(search_path_); }

std::optional<std::string> NativeFilePicker::Pick(const std::vector<FileFilter>& filters, const std::string& title,
                                                  const std::string& initial_folder, std::stop_token cancel) const {
  const auto program = FindProgram();
  if (!program) throw NoFilePickerAvailable();
  return ShowDialog(CommandFor(*program, filters, title, initial_folder), "FilePicker", std::move(cancel));
}

std::optional<std::string> NativeFilePicker::PickAsync(const std::string& system_filter, const std::string& title,
                                                       const std::string& initial_folder, std::stop_token cancel) const {
  const auto filters = ParseSystemFilter(system_filter);
  // The lambda may hold references to these locals because ShowBehindGate joins its thread before
  // returning.
  return ShowBehindGate(FileDialogGate(), "orv-file-picker", cancel,
                        [&] { return Pick(filters, title, initial_folder, cancel); });
}

std::vector<std::string> NativeFolderPicker::CommandFor(const std::string& program_path, const std::string& title) {
  if (std::filesystem::path(program_path).filename() == "kdialog") {
    return {program_path, "--title", title, "--getexistingdirectory"};
  }
  return {program_path, "--file-selection", "--directory", "--title=" + title};
}

std::optional<std::string> NativeFolderPicker::FindProgram() const { return FindDialogProgram(search_path_); }

std::optional<std::string> NativeFolderPicker::Pick(const std::string& title, std::stop_token cancel) const {
  const auto program = FindProgram();
  if (!program) throw NoFolderPickerAvailable();
  return ShowDialog(CommandFor(*program, title), "FolderPicker", std::move(cancel));
}

std::optional<std::string> NativeFolderPicker::PickAsync(const std::string& title, std::stop_token cancel) const {
  // The kernel keeps 15 bytes of a thread's name: "orv-folder-pick".
  return ShowBehindGate(FolderDialogGate(), "orv-folder-picker", cancel, [&] { return Pick(title, cancel); });
}

}  // namespace orv::platform
