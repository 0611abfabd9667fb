/*
 * Answers questions about processes by reading /proc afresh on each call, and wraps a pidfd for
 * waiting and killing. A process can end between any two steps, so a failed read gives an empty
 * optional, and the walk over processes skips that one. ProcessesHoldingOpen builds on
 * ListProcesses and ProcessUidsOf to narrow its search before it looks at descriptors.
 * ProcessHandle owns its descriptor, which passes on by move and is closed once.
 */
#include "platform/process_info.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orv::platform {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end of the stream, because files in /proc generally report a size of 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The value after "Key:" in /proc/<pid>/status.
std::optional<std::string> StatusField(pid_t pid, const std::string& key) {
  std::ifstream in(ProcPath(pid, "status"));
  std::string line;
  const std::string prefix = key + ":";
  while (std::getline(in, line)) {
    // The match is at the start of the line and includes the colon, so "Pid" would not find the
    // "PPid:" line. The value keeps its leading tab, which the callers' number parsing skips.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<pid_t> ParentPidOf(pid_t pid) {
  auto v = StatusField(pid, "PPid");
  if (!v) return std::nullopt;
  try {
    return static_cast<pid_t>(std::stol(*v));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ProcessNameOf(pid_t pid) {
  auto text = ReadWhole(ProcPath(pid, "comm"));
  if (!text) return std::nullopt;
  // Takes off just the one newline the kernel adds; a name may end in a newline of its own.
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<ProcessUids> ProcessUidsOf(pid_t pid) {
  auto v = StatusField(pid, "Uid");
  if (!v) return std::nullopt;
  std::istringstream fields(*v);
  unsigned long real = 0, effective = 0;
  // The line holds four ids, real, effective, saved and file system; the first two are enough.
  if (!(fields >> real >> effective)) return std::nullopt;
  return ProcessUids{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
}

std::optional<FileIdentity> ExecutableOf(pid_t pid) {
  struct stat st {};
  // stat follows the kernel's link to the running file itself, so this works even after that file
  // was renamed or deleted.
  if (stat(ProcPath(pid, "exe").c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<std::uint64_t> StartTimeOf(pid_t pid) {
  auto text = ReadWhole(ProcPath(pid, "stat"));
  if (!text) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses: count fields after the last ')'.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::string field;
  // Pid and name are fields 1 and 2, so the first word after the parenthesis is field 3. In "42
  // (a) b) S 1", S is field 3 and 1 is field 4; field 22 is the twentieth word.
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) {
      try {
        return std::stoull(field);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> EnvironmentOf(pid_t pid) {
  auto text = ReadWhole(ProcPath(pid, "environ"));
  if (!text) return std::nullopt;
  std::map<std::string, std::string> env;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    // A last entry without its closing NUL runs to the end of the text.
    if (end == std::string::npos) end = text->size();
    const std::string entry = text->substr(start, end - start);
    const auto eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c". Entries with no '=' or an empty
    // name are dropped, and of a repeated name the first is kept.
    if (eq != std::string::npos && eq > 0) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    start = end + 1;
  }
  return env;
}

std::vector<pid_t> ListProcesses() {
  std::vector<pid_t> pids;
  DIR* dir = opendir("/proc");
  if (!dir) return pids;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Keeps the numeric folders and passes over names such as "self" and "..".
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  closedir(dir);
  // readdir promises no order, and callers may search the list by bisection.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<pid_t> ProcessesHoldingOpen(const std::string& path) {
  std::vector<pid_t> holders;
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return holders;
  const uid_t me = geteuid();
  for (const pid_t pid : ListProcesses()) {
    const auto uids = ProcessUidsOf(pid);
    if (!uids || uids->effective != me) continue;
    const std::string fd_folder = ProcPath(pid, "fd");
    DIR* dir = opendir(fd_folder.c_str());
    if (!dir) continue;
    bool holds = false;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      // Following the descriptor's link gives the identity of the open file, so a holder is found
      // whatever path or hard link it used.
      if (stat((fd_folder + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        holds = true;
        break;
      }
    }
    closedir(dir);
    if (holds) holders.push_back(pid);
  }
  return holders;
}

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  return ProcessHandle(pid, fd);
}

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  // Without this test, assigning a handle to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    pid_ = other.pid_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) close(fd_);
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds timeout) const {
  // A fixed deadline keeps interruptions from stretching the wait: if a signal arrives 20 ms into
  // a 50 ms timeout, the next poll gets about 30 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Never below 0, because poll takes a negative timeout as waiting without end.
    const int r = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ProcessHandle::Kill() const { return syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0; }

}  // namespace orv::platform
