/*
 * Runs a program in a child process with folders and environment of its own, sends its stdout and
 * stderr to one file, and learns about it by polling. The constructor goes from folders and
 * environment through ownership and the output file to the fork, and then waits for readiness if
 * asked. Later questions are answered by reading the output file again or by asking the kernel
 * about the child. exit_code_ is the shared state: once WaitForExit has reaped the child, the pid
 * is no longer ours and the other methods rely on the stored code.
 */
#include "testing/service_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "testing/eventually.h"
#include "testing/rpc_client.h"

extern char** environ;

namespace orv::testing {

// The pid separates test processes that run at once, the counter separates calls within one:
// process 812 gives orv-test-812-0, then orv-test-812-1.
std::string ServiceProcess::UniquePipeName() {
  static std::atomic<int> counter{0};
  return "orv-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

ServiceProcess::ServiceProcess(ServiceOptions options) {
  pipe_name_ = options.env.count("ORV_PIPE_NAME") ? options.env["ORV_PIPE_NAME"] : UniquePipeName();
  output_ = root_.path() / "output.log";
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::filesystem::create_directories(root_.path() / "data");
  std::filesystem::create_directories(root_.path() / "home");
  env["ORV_PIPE_NAME"] = pipe_name_;
  env["ORV_DATA_DIR"] = (root_.path() / "data").string();
  env["HOME"] = (root_.path() / "home").string();
  env["XDG_DATA_HOME"] = (root_.path() / "home" / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (root_.path() / "home" / ".config").string();
  // Where its runtime folder falls back to without $XDG_RUNTIME_DIR: never the user's real cache.
  env["XDG_CACHE_HOME"] = (root_.path() / "home" / ".cache").string();
  // The local files index walks this empty folder instead of the machine's volumes (an empty value lets a
  // test name volumes of its own).
  std::filesystem::create_directories(root_.path() / "local-files");
  env["ORV_TEST_INDEX_FOLDER"] = (root_.path() / "local-files").string();
  // Comes last so that the caller's values win; pipe_name_ already took a given ORV_PIPE_NAME
  // above, so both agree.
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The pointers lead into env_strings, which must be complete before the first one is taken and
  // stay unchanged until execve.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{options.executable.string()};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  if (options.as_user) {
    // The iterator leaves out the root itself, hence the chown after the loop. lchown changes a
    // link, not its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      if (lchown(entry.path().c_str(), options.as_user->uid, options.as_user->gid) != 0) {
        throw std::runtime_error("ServiceProcess: cannot hand " + entry.path().string() + " to the user");
      }
    }
    if (chown(root_.path().c_str(), options.as_user->uid, options.as_user->gid) != 0) {
      throw std::runtime_error("ServiceProcess: cannot hand its folder to the user");
    }
  }
  // Opened after the handover, so the file stays the caller's; the child writes through the
  // inherited descriptor. O_CLOEXEC drops only the original, since dup2 copies don't carry the
  // flag.
  const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("ServiceProcess: cannot create the output file");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out, 1);
    dup2(out, 2);
    // A signal mask survives fork and execve; with SIGTERM still blocked the destructor's first
    // signal would have no effect.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Groups go first and the uid last, because without root the process could no longer change
    // its groups.
    if (options.as_user && (setgroups(0, nullptr) != 0 || setresgid(options.as_user->gid, options.as_user->gid,
                                                                    options.as_user->gid) != 0 ||
                            setresuid(options.as_user->uid, options.as_user->uid, options.as_user->uid) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  close(out);
  if (pid_ < 0) throw std::runtime_error("ServiceProcess: fork failed");
  if (!options.wait_until_listening) return;
  // A slow start (sanitizers on busy cores) only waits longer; one that ends or hangs fails.
  const RpcClient client(pipe_name_);
  const bool listening = Eventually(
      [&] {
        if (options.as_user ? Output().find("Orvanel ready: pipe ") != std::string::npos
                            : client.Listening()) {
          return true;
        }
        return Ended();
      },
      "the service to listen", std::chrono::milliseconds(20));
  // The wait also succeeds when the process ends, so this second look tells readiness from an
  // early exit.
  if (!listening || Ended()) {
    throw std::runtime_error("ServiceProcess: the service did not listen; output:\n" + Output());
  }
}

ServiceProcess::~ServiceProcess() {
  // With an exit code stored the child is reaped and its pid may belong to another process, so no
  // signal is sent.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(std::chrono::seconds(10))) {
      kill(pid_, SIGKILL);
      WaitForExit();
    }
  }
}

std::string ServiceProcess::Output() const {
  std::ifstream in(output_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ServiceProcess::Ended() const {
  if (exit_code_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the status for a later waitpid. While the child runs, WNOHANG returns 0 with
  // si_pid still 0, hence the comparison.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool ServiceProcess::WaitForOutput(const std::string& text) const {
  const auto seen = [&] { return Output().find(text) != std::string::npos; };
  // The output of a process that ended is all there is.
  const auto waited = Eventually([&] { return seen() || Ended(); }, "the line \"" + text + "\" in the output",
                                 std::chrono::milliseconds(20));
  if (!waited) std::cerr << waited.message() << "\n";
  // Reads again because the text may have arrived between the last read and the end of the
  // process.
  return seen();
}

std::optional<int> ServiceProcess::WaitForExit() {
  std::optional<int> code;
  const auto waited =
      Eventually([&] { return (code = WaitForExit(std::chrono::milliseconds(0))).has_value(); }, "the process to exit");
  if (!waited) std::cerr << waited.message() << "\n";
  return code;
}

std::optional<int> ServiceProcess::WaitForExit(std::chrono::milliseconds window) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + window;
  // The check precedes the deadline test, so a window of zero still asks once.
  do {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Exit code 3 is stored as 3, death by SIGKILL as -9.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Unlike Ended, this reaps a finished child and stores its exit code.
bool ServiceProcess::Running() { return !WaitForExit(std::chrono::milliseconds(0)); }

}  // namespace orv::testing
