// orv-service-manager-stand-in [--check | --no-unit] PROGRAM [ARGS...]
// For tests of the installed-service road: a parent that does what the system's service manager does when it
// starts the unit OrvanelSvc.service. A root process named "systemd" starts the program with an INVOCATION_ID in
// a control group of its own named "OrvanelSvc.service", forwards SIGTERM and SIGINT to it, and exits with its
// status. It prints "stand-in child pid N" first, so a test knows the service's pid.
//   --check    only tells whether it can: exit 0, or 125 with the reason (no writable control group file system)
//   --no-unit  starts the program as a process that was merely orphaned to the manager (no INVOCATION_ID, no
//              unit control group)
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr int kCannot = 125;
volatile sig_atomic_t g_child = 0;

void Forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

// The control group folder this process is in, on the unified (v2) hierarchy when mounted, else on the named
// "systemd" v1 hierarchy: the mount point joined with the path /proc/self/cgroup gives.
std::string OwnControlGroupFolder() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, v2, v1;
  while (std::getline(mounts, line)) {
    // "id parent major:minor root mount-point options … - fstype source super-options"
    std::istringstream fields(line);
    std::string id, parent, devices, root, point;
    fields >> id >> parent >> devices >> root >> point;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source, options;
    tail >> type >> source >> options;
    if (type == "cgroup2" && v2.empty()) v2 = point;
    if (type == "cgroup" && options.find("name=systemd") != std::string::npos && v1.empty()) v1 = point;
  }
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (!v2.empty() && line.rfind("0::", 0) == 0) return v2 + path;
    if (v2.empty() && !v1.empty() && controllers == "name=systemd") return v1 + path;
  }
  return "";
}

std::string RandomHex(int digits) {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < digits; ++i) s.push_back(kHex[rd() & 15]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool check = false, unit = true;
  if (first < argc && std::strcmp(argv[first], "--check") == 0) {
    check = true;
    ++first;
  } else if (first < argc && std::strcmp(argv[first], "--no-unit") == 0) {
    unit = false;
    ++first;
  }
  if (!check && first >= argc) {
    std::fputs("usage: orv-service-manager-stand-in [--check | --no-unit] PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (geteuid() != 0) {
    std::fputs("stand-in: needs root\n", stderr);
    return kCannot;
  }

  // A group of our own with the unit's group below it; removed again when the program has ended.
  std::string own_group, unit_group;
  if (unit || check) {
    const std::string base = OwnControlGroupFolder();
    if (base.empty()) {
      std::fputs("stand-in: no control group file system is mounted\n", stderr);
      return kCannot;
    }
    own_group = base + "/orv-stand-in-" + std::to_string(getpid());
    unit_group = own_group + "/OrvanelSvc.service";
    if (mkdir(own_group.c_str(), 0755) != 0 || mkdir(unit_group.c_str(), 0755) != 0) {
      std::fprintf(stderr, "stand-in: cannot make a control group under %s: %s\n", base.c_str(), std::strerror(errno));
      rmdir(own_group.c_str());
      return kCannot;
    }
    if (check) {
      rmdir(unit_group.c_str());
      rmdir(own_group.c_str());
      return 0;
    }
  }

  prctl(PR_SET_NAME, "systemd", 0, 0, 0);
  const std::string invocation = "INVOCATION_ID=" + RandomHex(32);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // Should the stand-in be killed, the program goes with it (until it changes its uid).
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (unit) {
      const int procs = open((unit_group + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
      if (procs < 0 || write(procs, "0", 1) != 1) {
        std::fprintf(stderr, "stand-in: cannot enter %s: %s\n", unit_group.c_str(), std::strerror(errno));
        _exit(kCannot);
      }
      close(procs);
      putenv(const_cast<char*>(invocation.c_str()));
    } else {
      unsetenv("INVOCATION_ID");
    }
    execv(argv[first], argv + first);
    _exit(127);
  }
  g_child = child;
  std::printf("stand-in child pid %d\n", static_cast<int>(child));
  std::fflush(stdout);
  struct sigaction forward {};
  forward.sa_handler = Forward;
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGINT, &forward, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (unit) {
    // Empty once the program and whatever it started have ended (helpers it left get a moment).
    for (int i = 0; i < 50 && rmdir(unit_group.c_str()) != 0 && errno == EBUSY; ++i) usleep(20'000);
    rmdir(own_group.c_str());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
