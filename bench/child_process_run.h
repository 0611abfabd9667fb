#pragma once
// Outside references of the benchmarks run as child processes: argv in a process group of its own, with its
// output to /dev/null, a time limit (the group is killed at it) and an address-space limit, its time and peak RSS
// taken from the rusage that wait4 reports; and this process's own RSS figures from /proc/self/status.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::bench {

struct ChildRun {
  double Seconds = 0;
  double PeakRssMb = 0;
  bool HitTimeLimit = false;
  bool Failed = false;  // another exit than 0: an error, or the address-space limit
  std::string How;
};

inline ChildRun RunChild(const std::vector<std::string>& args, int limit_seconds, rlim_t address_space) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };
  ChildRun result;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const rlimit limit{address_space, address_space};
    ::setrlimit(RLIMIT_AS, &limit);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (seconds(start) > limit_seconds) {
      result.HitTimeLimit = true;
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.Seconds = seconds(start);
  result.PeakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!result.HitTimeLimit && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.Failed = true;
    result.How = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                     : "exit " + std::to_string(WEXITSTATUS(status));
  }
  return result;
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MB.
inline double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string_view(field).size()) / 1024.0;
  }
  return 0;
}

// The peak is set back to the present RSS.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orv::bench
