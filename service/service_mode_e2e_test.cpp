// End-to-end: the installed-service road and the single-instance rules with the real executable.
// The default pipe name is machine-wide, so every test here runs in a network namespace of its own
// (abstract sockets belong to one), which needs root; and each uses a private copy of the
// executable, because the service ends every other process that runs the same file.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "platform/process_info.h"
#include "platform/user_identity.h"
#include "schema/host_records.h"
#include "service/frame_protocol.h"
#include "service/single_instance.h"
#include "service/windows_service_mode.h"
#include "testing/rpc_client.h"
#include "testing/own_network.h"
#include "testing/run_program.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RpcClient;
using testing::ServiceOptions;
using testing::ServiceProcess;
namespace fs = std::filesystem;

using testing::EnterOwnNetwork;

#define REQUIRE_OWN_NETWORK()                                                                  \
  if (!EnterOwnNetwork()) GTEST_SKIP() << "needs root (a network namespace of its own)"

// The stand-in puts the service into a control group named after the unit, which needs a writable control group
// file system (not there in every container).
bool StandInCanStartTheUnit() {
  return testing::RunProgram({ORV_STAND_IN_PATH, "--check"}).exit_code == 0;
}

#define REQUIRE_STAND_IN()                                                                              \
  REQUIRE_OWN_NETWORK();                                                                               \
  if (!StandInCanStartTheUnit()) GTEST_SKIP() << "the service manager's stand-in cannot make a control group here"

// A copy of a program of the build tree in a folder of the test's own: a user made for the test can run it
// there even when the checkout sits in a folder that others cannot enter.
fs::path CopyProgram(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / program.filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

fs::path CopyExecutable(const fs::path& folder) { return CopyProgram(ORV_EXE_PATH, folder); }

// A systemctl stand-in first in PATH: logs its arguments, then runs the given shell body.
std::string FakeSystemctl(const fs::path& folder, const std::string& body) {
  fs::create_directories(folder);
  const fs::path script = folder / "systemctl";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> \"" << (folder / "calls.log").string() << "\"\n" << body << "\n";
  fs::permissions(script, fs::perms(0755));
  const char* path = std::getenv("PATH");
  return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ServiceOptions ConsoleCopy(const fs::path& exe, const std::string& pipe, const std::string& path_var) {
  ServiceOptions o;
  o.executable = exe;
  o.env["ORV_PIPE_NAME"] = pipe;
  o.env["PATH"] = path_var;
  return o;
}

ServiceOptions ServiceCopy(const fs::path& exe, const std::string& pipe) {
  ServiceOptions o;
  o.executable = ORV_STAND_IN_PATH;
  o.args = {exe.string()};
  o.env["ORV_PIPE_NAME"] = pipe;
  return o;
}

pid_t ServicePid(const ServiceProcess& stand_in) {
  if (!stand_in.WaitForOutput("stand-in child pid ")) return 0;
  std::smatch m;
  const std::string out = stand_in.Output();
  if (!std::regex_search(out, m, std::regex("stand-in child pid (\\d+)"))) return 0;
  return static_cast<pid_t>(std::stol(m[1]));
}

// A local account made for the test, with its home folder, removed at the end.
class TestUser {
 public:
  explicit TestUser(const fs::path& home) : name_("orvsvc" + std::to_string(getpid())) {
    const std::string cmd = "useradd -M -d '" + home.string() + "' -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    added_ = true;
    account_ = platform::LookupUser(uid());
    fs::create_directories(home);
    home_ready_ = account_ && chown(home.c_str(), uid(), gid()) == 0;
  }
  ~TestUser() {
    if (added_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  bool Made() const { return account_.has_value() && home_ready_; }
  const std::string& Name() const { return name_; }
  uid_t uid() const {
    const passwd* pw = getpwnam(name_.c_str());
    return pw ? pw->pw_uid : 0;
  }
  gid_t gid() const { return account_ ? account_->gid : 0; }

 private:
  std::string name_;
  bool added_ = false;
  bool home_ready_ = false;
  std::optional<platform::UserAccount> account_;
};

using Ran = testing::ProgramRun;

// Runs a program as the uid and gid with exactly the given environment.
Ran RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.environment = env;
  options.uid = uid;
  options.gid = gid;
  return testing::RunProgram(args, options);
}

// A raw connection to the installed service's name, whoever serves it; -1 when none.
int RawConnect(const std::string& pipe) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string address = platform::ServicePipeAddress(pipe);
  std::memcpy(addr.sun_path, address.data(), address.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + address.size()) == 0) return fd;
  close(fd);
  return -1;
}

// One request over a raw connection, whoever serves the pipe.
std::vector<schema::Bytes> RawExchange(const std::string& pipe, const std::string& op) {
  const int fd = RawConnect(pipe);
  std::vector<schema::Bytes> frames;
  if (fd >= 0) {
    try {
      FrameProtocol::WriteFrame(fd, RpcClient::Request(op, std::nullopt));
      while (auto f = FrameProtocol::ReadFrame(fd)) frames.push_back(std::move(*f));
    } catch (const FrameError&) {
      // A refused client may find the connection closed before its request is out.
    }
  }
  close(fd);
  return frames;
}

TEST(ConsoleAdmission, RefusedBesideTheInstalledService) {
  REQUIRE_OWN_NETWORK();
  testing::TempDir dir;
  struct Case {
    const char* systemctl;
    const char* line;
  } cases[] = {
      {"[ \"$1\" = show ] && printf 'LoadState=loaded\\nActiveState=active\\n'; exit 0",
       "Not starting: the installed service OrvanelSvc is running.\n"},
      {"[ \"$1\" = show ] && printf 'LoadState=loaded\\nActiveState=activating\\n'; exit 0",
       "Not starting: the installed service OrvanelSvc is running.\n"},
      {"[ \"$1\" = show ] && printf 'LoadState=loaded\\nActiveState=inactive\\n'; exit 0",
       "Not starting: the installed service OrvanelSvc is registered; started it instead.\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path bin = dir / ("bin" + std::to_string(n++));
    auto o = ConsoleCopy(ORV_EXE_PATH, "Orvanel", FakeSystemctl(bin, c.systemctl));
    o.wait_until_listening = false;
    ServiceProcess copy(o);
    EXPECT_EQ(copy.WaitForExit(), 3);
    EXPECT_EQ(copy.Output(), c.line);
    const std::string calls = ReadFile(bin / "calls.log");
    const bool started = calls.find("--no-ask-password --no-block start OrvanelSvc.service\n") != std::string::npos;
    EXPECT_EQ(started, std::string(c.line).find("started it") != std::string::npos) << calls;
  }

  // Another pipe name is not guarded: not even the service manager is asked.
  const fs::path bin = dir / "bin-custom";
  ServiceProcess custom(ConsoleCopy(ORV_EXE_PATH, ServiceProcess::UniquePipeName(), FakeSystemctl(bin, cases[0].systemctl)));
  EXPECT_TRUE(RpcClient(custom.PipeName()).Call("ping").Ok);
  EXPECT_FALSE(fs::exists(bin / "calls.log"));
}

TEST(ConsoleAdmission, ASecondConsoleCopyOnTheDefaultPipeIsRefused) {
  REQUIRE_OWN_NETWORK();
  testing::TempDir dir;
  // No service manager answers: both service tests are false, the console mutex decides.
  const std::string path_var = FakeSystemctl(dir / "bin", "echo 'System has not been booted with systemd' >&2; exit 1");
  ServiceProcess first(ConsoleCopy(ORV_EXE_PATH, "Orvanel", path_var));
  auto o = ConsoleCopy(ORV_EXE_PATH, "Orvanel", path_var);
  o.wait_until_listening = false;
  ServiceProcess second(o);
  EXPECT_EQ(second.WaitForExit(), 3);
  EXPECT_EQ(second.Output(), "Not starting: another copy already serves the pipe.\n");
  EXPECT_TRUE(RpcClient("Orvanel").Call("ping").Ok);
}

// The copies ended are those of the user the service is about to serve, once that user is known: another user's
// copy on the default name keeps running.
// The console lock is a file in the user's private runtime folder, which no other user can take, with or without
// $XDG_RUNTIME_DIR; the abstract name that another user can bind first stops nobody (it refused the copy).
TEST(ConsoleAdmission, AnotherUserCannotTakeTheConsoleLock) {
  REQUIRE_OWN_NETWORK();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string path_var = FakeSystemctl(dir / "bin", "exit 1");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    platform::GlobalMutex roots(std::string(SingleInstanceInstalledServiceWins::kConsoleMutexName) + "/0");
    (void)!write(ready[1], roots.Acquired() ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');

  {
    // No $XDG_RUNTIME_DIR: the lock is in the user's cache folder.
    auto without = ConsoleCopy(ORV_EXE_PATH, "Orvanel", path_var);
    without.env["XDG_RUNTIME_DIR"] = "";
    ServiceProcess started(without);
    EXPECT_TRUE(RpcClient("Orvanel").Call("ping").Ok);
    EXPECT_TRUE(fs::exists(started.Root() / "home" / ".cache" / "orvanel" / "run" / "console-Orvanel.lock"));
  }

  // With a private runtime folder the copy starts beside the squatter, and a second one is refused as ever.
  const fs::path runtime = dir / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms(0700));
  auto with = ConsoleCopy(ORV_EXE_PATH, "Orvanel", path_var);
  with.env["XDG_RUNTIME_DIR"] = runtime.string();
  ServiceProcess first(with);
  EXPECT_TRUE(RpcClient("Orvanel").Call("ping").Ok);
  struct stat st {};
  ASSERT_EQ(stat((runtime / "orvanel" / "console-Orvanel.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((runtime / "orvanel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  with.wait_until_listening = false;
  ServiceProcess second(with);
  EXPECT_EQ(second.WaitForExit(), 3);
  EXPECT_EQ(second.Output(), "Not starting: another copy already serves the pipe.\n");
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(ServiceModeEndToEnd, EndsTheServedUsersOtherCopiesOfTheSameFileOnly) {
  REQUIRE_STAND_IN();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  TestUser user(dir / "home");
  const fs::path exe = CopyExecutable(dir / "app");
  const fs::path other_file = CopyExecutable(dir / "other");  // same name, another file
  const std::string path_var = FakeSystemctl(dir / "bin", "exit 1");

  ServiceProcess on_default(ConsoleCopy(exe, "Orvanel", path_var));
  ServiceProcess on_product_pipe(ConsoleCopy(exe, "Orvanel.extra", path_var));
  ServiceProcess on_own_pipe(ConsoleCopy(exe, ServiceProcess::UniquePipeName(), path_var));
  ServiceProcess other_program(ConsoleCopy(other_file, ServiceProcess::UniquePipeName(), path_var));
  std::unique_ptr<ServiceProcess> other_users_copy;
  if (user.Made()) {
    auto o = ConsoleCopy(exe, "Orvanel", path_var);
    o.as_user = ServiceOptions::User{user.uid(), user.gid()};
    other_users_copy = std::make_unique<ServiceProcess>(o);
  }

  auto o = ServiceCopy(exe, ServiceProcess::UniquePipeName());
  o.wait_until_listening = false;
  ServiceProcess service(o);
  ASSERT_GT(ServicePid(service), 0) << service.Output();
  ASSERT_TRUE(RpcClient::AtAddress(platform::ServicePipeAddress(service.PipeName())).WaitUntilListening());
  // Nobody is bound yet: nothing of anyone's is ended.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(on_default.Running());
  EXPECT_TRUE(on_own_pipe.Running());

  // Root's client binds the service to root: root's copies give way.
  const auto frames = RawExchange(service.PipeName(), "ping");
  ASSERT_EQ(frames.size(), 1u) << service.Output();
  EXPECT_TRUE(schema::MsgPack::De<schema::RpcEnvelope>(frames[0]).Ok);
  // The default pipe's server was asked to shut down: an orderly exit (one killed after the 10 s ends by SIGKILL).
  EXPECT_EQ(on_default.WaitForExit(), 0) << on_default.Output();
  // A copy serving no product pipe is killed at once.
  EXPECT_EQ(on_own_pipe.WaitForExit(), -SIGKILL);
  EXPECT_TRUE(on_product_pipe.Running());
  EXPECT_TRUE(other_program.Running());
  EXPECT_TRUE(RpcClient("Orvanel.extra").Call("ping").Ok);
  if (other_users_copy) {
    EXPECT_TRUE(other_users_copy->Running()) << other_users_copy->Output();
    EXPECT_EQ(other_users_copy->Output().find("Stopping: a client asked for shutdown"), std::string::npos);
  }
  EXPECT_TRUE(service.Running());
}

TEST(ServiceModeEndToEnd, ADefaultPipeServerThatDoesNotStopIsKilledAfterTenSeconds) {
  REQUIRE_STAND_IN();
  testing::TempDir dir;
  const fs::path exe = CopyExecutable(dir / "app");
  ServiceProcess on_default(ConsoleCopy(exe, "Orvanel", FakeSystemctl(dir / "bin", "exit 1")));
  // Stopped, it still accepts the connection and takes the frame, but never answers or exits.
  ASSERT_EQ(kill(on_default.Pid(), SIGSTOP), 0);
  auto o = ServiceCopy(exe, ServiceProcess::UniquePipeName());
  o.wait_until_listening = false;
  ServiceProcess service(o);
  ASSERT_GT(ServicePid(service), 0) << service.Output();
  ASSERT_TRUE(RpcClient::AtAddress(platform::ServicePipeAddress(service.PipeName())).WaitUntilListening());
  const auto start = std::chrono::steady_clock::now();
  std::thread bind([&] { RawExchange(service.PipeName(), "ping"); });  // root's client binds it to root
  EXPECT_EQ(on_default.WaitForExit(), -SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - start, seconds(10));
  bind.join();
  EXPECT_TRUE(service.WaitForOutput("Orvanel ready: pipe @orvanel-pipe/" + service.PipeName()))
      << service.Output();
}

// A process the manager did not start for the unit is no service, even as root and with the manager as its
// parent (every orphan has that): it runs as a console copy on its own user's name.
TEST(ServiceModeEndToEnd, OnlyAProcessStartedForTheUnitIsTheService) {
  REQUIRE_OWN_NETWORK();
  testing::TempDir dir;
  const fs::path exe = CopyExecutable(dir / "app");
  ServiceOptions o;
  o.executable = ORV_STAND_IN_PATH;
  o.args = {"--no-unit", exe.string()};
  o.env["ORV_PIPE_NAME"] = ServiceProcess::UniquePipeName();
  o.wait_until_listening = false;
  ServiceProcess orphan(o);
  EXPECT_TRUE(orphan.WaitForOutput("Orvanel ready: pipe @orvanel-pipe-0/" + orphan.PipeName() + ", HTTP"))
      << orphan.Output();
  EXPECT_EQ(orphan.Output().find("Orvanel ready: pipe @orvanel-pipe/"), std::string::npos);
}

TEST(ServiceModeEndToEnd, BindsToTheFirstClientsUserAndServesThatUserAlone) {
  REQUIRE_STAND_IN();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path home = dir / "home";
  TestUser user(home);
  if (!user.Made()) GTEST_SKIP() << "useradd is not available";
  const fs::path data = dir / "data";
  fs::create_directories(home / "cfg");
  fs::create_directories(data);
  for (const auto& p : {home / "cfg", data}) ASSERT_EQ(chown(p.c_str(), user.uid(), user.gid()), 0);

  const fs::path exe = CopyExecutable(dir / "app");
  const fs::path call_program = CopyProgram(ORV_CALL_PATH, dir / "app");
  auto o = ServiceCopy(exe, ServiceProcess::UniquePipeName());
  o.env["ORV_DATA_DIR"] = data.string();
  ServiceProcess service(o);  // returns once the first-client listen accepts (an empty connection)
  const pid_t pid = ServicePid(service);
  ASSERT_GT(pid, 0) << service.Output();
  // Waiting for its first client: still root, nothing bound.
  EXPECT_EQ(platform::ProcessUidsOf(pid)->effective, 0u);
  EXPECT_EQ(service.Output().find("Serving "), std::string::npos);

  // Another user's connection that sends nothing holds nobody up (it held the binding until the service stopped).
  int silent = -1;
  {
    ASSERT_EQ(seteuid(65534), 0);
    silent = RawConnect(service.PipeName());
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_GE(silent, 0);
  }

  const std::vector<std::string> client_env = {"DISPLAY=:42", "XDG_CONFIG_HOME=" + (home / "cfg").string(),
                                               "PATH=/usr/bin:/bin"};
  auto call = [&](const std::string& op) {
    return RunAs(user.uid(), user.gid(), client_env, {call_program.string(), "--pipe", service.PipeName(), op});
  };
  const Ran first = call("ping");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output, "{\"Ok\":true,\"Result\":{\"Pong\":true},\"Error\":null,\"Detail\":null}\n");
  EXPECT_TRUE(service.WaitForOutput(
      "Serving " + user.Name() + "; profile bound (AppData " + (home / "cfg").string() + ")"))
      << service.Output();
  EXPECT_TRUE(service.WaitForOutput("Orvanel ready: pipe @orvanel-pipe/" + service.PipeName() + "\n"));

  // The process now runs as the user, with the user's groups only.
  const auto uids = platform::ProcessUidsOf(pid);
  ASSERT_TRUE(uids);
  EXPECT_EQ(uids->real, user.uid());
  EXPECT_EQ(uids->effective, user.uid());
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  EXPECT_NE(status.find("\nGid:\t" + std::to_string(user.gid()) + "\t" + std::to_string(user.gid())),
            std::string::npos);

  // Later requests reach the data host's own acceptors; desktop-only operations are refused.
  EXPECT_EQ(call("ping").output, first.output);
  for (const char* op : {"pickLocalFile", "pickFolder", "pickSeforimDbPath", "exportToWord", "pasteIntoWord",
                         "openFileInDefaultApp", "revealFileInFolder"}) {
    const Ran refused = call(op);
    EXPECT_EQ(refused.output, "{\"Ok\":false,\"Result\":null,\"Error\":\"" + WindowsServiceMode::DesktopOnlyOpError(op) +
                                  "\",\"Detail\":null}\n")
        << op;
  }
  // The same name in another letter case is no desktop-only operation.
  EXPECT_NE(call("PickFolder").output.find("\"Error\":\"Unknown op: PickFolder\""), std::string::npos);

  // The pipe admits that user and root, nobody else.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_TRUE(nobody);
  // (Raw connections: the test client itself refuses a server of another uid.) The kernel reports
  // the effective uid of the connecting side.
  std::vector<schema::Bytes> stranger_frames;
  {
    ASSERT_EQ(seteuid(nobody->pw_uid), 0);
    struct BackToRoot {
      ~BackToRoot() { (void)!seteuid(0); }
    } back_to_root;
    stranger_frames = RawExchange(service.PipeName(), "ping");
  }
  ASSERT_EQ(geteuid(), 0u);
  EXPECT_TRUE(stranger_frames.empty());
  EXPECT_TRUE(service.WaitForOutput("Refused a pipe client of uid " + std::to_string(nobody->pw_uid)));
  const auto root_frames = RawExchange(service.PipeName(), "ping");
  ASSERT_EQ(root_frames.size(), 1u);
  EXPECT_TRUE(schema::MsgPack::De<schema::RpcEnvelope>(root_frames[0]).Ok);

  close(silent);
  // "shutdown" ends the data host, and the service with it.
  EXPECT_EQ(call("shutdown").exit_code, 0);
  EXPECT_EQ(service.WaitForExit(), 0) << service.Output();
  EXPECT_EQ(service.Output().find("[error]"), std::string::npos) << service.Output();
}

TEST(ConsoleAdmission, EachUserHasAConsoleCopyOfItsOwn) {
  REQUIRE_OWN_NETWORK();
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path home = dir / "home";
  TestUser user(home);
  if (!user.Made()) GTEST_SKIP() << "useradd is not available";
  const fs::path exe = CopyExecutable(dir / "app");
  const fs::path call_program = CopyProgram(ORV_CALL_PATH, dir / "app");
  // No service manager answers: the console mutex and the pipe decide.
  const std::string path_var = FakeSystemctl(dir / "bin", "exit 1");

  ServiceProcess root_copy(ConsoleCopy(exe, "Orvanel", path_var));
  auto o = ConsoleCopy(exe, "Orvanel", path_var);
  o.as_user = ServiceOptions::User{user.uid(), user.gid()};
  ServiceProcess user_copy(o);  // returns once its ready line is out (it would exit with "Not starting" else)
  EXPECT_NE(user_copy.Output().find("Orvanel ready: pipe @orvanel-pipe-" + std::to_string(user.uid()) + "/Orvanel"),
            std::string::npos)
      << user_copy.Output();

  // Each user's front end meets its own copy: the user's "shutdown" ends the user's copy only.
  const std::vector<std::string> user_env = {"PATH=/usr/bin:/bin", "HOME=" + home.string()};
  const Ran ping = RunAs(user.uid(), user.gid(), user_env, {call_program.string(), "ping"});
  EXPECT_EQ(ping.exit_code, 0) << ping.error;
  EXPECT_EQ(ping.output, "{\"Ok\":true,\"Result\":{\"Pong\":true},\"Error\":null,\"Detail\":null}\n");
  EXPECT_EQ(RunAs(user.uid(), user.gid(), user_env, {call_program.string(), "shutdown"}).exit_code, 0);
  EXPECT_EQ(user_copy.WaitForExit(), 0) << user_copy.Output();
  EXPECT_TRUE(root_copy.Running());
  EXPECT_TRUE(RpcClient("Orvanel").Call("ping").Ok);

  // Nothing serves the user's pipe now, and the installed service's name is free: the client says so.
  const Ran nobody_serves = RunAs(user.uid(), user.gid(), user_env, {call_program.string(), "ping"});
  EXPECT_EQ(nobody_serves.exit_code, 1);
  EXPECT_NE(nobody_serves.error.find("nobody serves the pipe"), std::string::npos) << nobody_serves.error;
  // A process of another user that took the user's name is refused, and the client names it.
  int squatter = -1;
  {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const uid_t nobody_uid = nobody->pw_uid;  // getpwnam's record is overwritten by the next lookup
    ASSERT_EQ(seteuid(nobody_uid), 0);
    squatter = platform::BindAbstractListener(platform::UserPipeAddress("Orvanel", user.uid()), 4);
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_GE(squatter, 0);
    const Ran refused = RunAs(user.uid(), user.gid(), user_env, {call_program.string(), "ping"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.error.find("is served by a process of another user (uid " + std::to_string(nobody_uid) + ")"),
              std::string::npos)
        << refused.error;
  }
  close(squatter);
}

}  // namespace
}  // namespace orv::service
