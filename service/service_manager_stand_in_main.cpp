// orv-service-manager-stand-in PROGRAM [ARGS...]
// For tests of the installed-service road: a parent that looks like the system's service manager
// (a root process named "systemd") starts the program, forwards SIGTERM and SIGINT to it, and exits
// with its status. It prints "stand-in child pid N" first, so a test knows the service's pid.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {
volatile sig_atomic_t g_child = 0;

void Forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: orv-service-manager-stand-in PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  prctl(PR_SET_NAME, "systemd", 0, 0, 0);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // Should the stand-in be killed, the program goes with it (until it changes its uid).
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    execv(argv[1], argv + 1);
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
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
