// End-to-end: the real executable over the real socket.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "schema/host_records.h"
#include "service/frame_protocol.h"
#include "testing/rpc_client.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/service_process.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using schema::MsgPack;
using testing::RpcClient;
using testing::ServiceOptions;
using testing::ServiceProcess;

ServiceOptions Options() {
  ServiceOptions o;
  o.executable = ORV_EXE_PATH;
  return o;
}

std::string ErrorOf(const std::vector<schema::Bytes>& frames) {
  if (frames.size() != 1) return "<" + std::to_string(frames.size()) + " frames>";
  return MsgPack::De<schema::RpcEnvelope>(frames[0]).Error.value_or("<nil>");
}

TEST(PipeServerEndToEnd, AnswersRequestsAndTheDispatchersOwnErrors) {
  ServiceProcess service(Options());
  RpcClient client(service.PipeName());

  const auto pong = client.Call("ping");
  EXPECT_TRUE(pong.Ok);
  EXPECT_TRUE(RpcClient::ResultOf<schema::PongResult>(pong).Pong);
  EXPECT_EQ(client.Call("x").Error, "Unknown op: x");
  EXPECT_EQ(client.Call("").Error, "Missing 'op'.");

  // A request map with extra keys of any shape is accepted.
  const schema::Bytes extra = {0x83, 0xa2, 'I', 'd', 0x92, 0x01, 0x81, 0xa1, 'k', 0x90,
                               0xa2, 'O', 'p', 0xa4, 'p', 'i', 'n', 'g', 0xa4, 'A', 'r', 'g', 's', 0xc0};
  const auto frames = client.Exchange(extra);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(MsgPack::De<schema::RpcEnvelope>(frames[0]).Ok);

  // Plain ASCII text and an empty frame are not requests.
  EXPECT_EQ(ErrorOf(client.Exchange({'h', 'e', 'l', 'l', 'o'})).rfind("Invalid request: ", 0), 0u);
  EXPECT_EQ(ErrorOf(client.Exchange({})).rfind("Invalid request: ", 0), 0u);

  // Two requests on one connection: only the first is answered.
  schema::Bytes two;
  for (int i = 0; i < 2; ++i) {
    const auto req = RpcClient::Request("ping", std::nullopt);
    const auto header = FrameProtocol::Header(req.size());
    two.insert(two.end(), header.begin(), header.end());
    two.insert(two.end(), req.begin(), req.end());
  }
  EXPECT_EQ(client.Exchange(two, /*frame=*/false).size(), 1u);

  // Connecting and leaving without a word is not an error.
  close(platform::ConnectToPipe(service.PipeName(), nullptr));
  EXPECT_TRUE(client.Call("ping").Ok);
  EXPECT_EQ(service.Output().find("[error]"), std::string::npos) << service.Output();
}

TEST(PipeServerEndToEnd, FrameLengthLimit) {
  ServiceProcess service(Options());
  RpcClient client(service.PipeName());

  // 67,108,865 announced bytes: the connection closes with no reply.
  EXPECT_TRUE(client.Exchange({0x01, 0x00, 0x00, 0x04}, /*frame=*/false).empty());
  EXPECT_TRUE(service.WaitForOutput("Bad frame length: 67108865"));

  // 67,108,864 is a frame: read whole, then answered as a bad request.
  schema::Bytes big(4 + 67'108'864, 'a');
  big[0] = 0x00;
  big[1] = 0x00;
  big[2] = 0x00;
  big[3] = 0x04;
  EXPECT_EQ(ErrorOf(client.Exchange(big, /*frame=*/false)).rfind("Invalid request: ", 0), 0u);
}

TEST(PipeServerEndToEnd, ShutdownAnswersThenStops) {
  ServiceProcess service(Options());
  const auto start = std::chrono::steady_clock::now();
  const auto answer = RpcClient(service.PipeName()).Call("shutdown");
  EXPECT_TRUE(RpcClient::ResultOf<schema::ShuttingDownResult>(answer).ShuttingDown);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST(PipeServerEndToEnd, HelpVersionReadyLineAndTheStopsReason) {
  struct Case {
    const char* arg;
    const char* starts;
  } cases[] = {{"--help", "usage: orvanel [--install | --uninstall | --help | --version]\n"},
               {"-h", "usage: orvanel "},
               {"--version", "orvanel 1.0\n"}};
  for (const auto& c : cases) {
    ServiceOptions o = Options();
    o.args = {c.arg};
    o.wait_until_listening = false;
    ServiceProcess run(o);
    EXPECT_EQ(run.WaitForExit(), 0) << c.arg;
    EXPECT_EQ(run.Output().rfind(c.starts, 0), 0u) << run.Output();
  }

  ServiceProcess service(Options());
  const std::string pipe = "@orvanel-pipe-" + std::to_string(geteuid()) + "/" + service.PipeName();
  EXPECT_TRUE(service.WaitForOutput("Orvanel ready: pipe " + pipe + ", HTTP http://127.0.0.1:"))
      << service.Output();
  EXPECT_NE(service.Output().find("Orvanel pipe server listening on " + pipe + " (4 acceptors)"), std::string::npos);
  kill(service.Pid(), SIGTERM);
  EXPECT_EQ(service.WaitForExit(), 0);
  EXPECT_NE(service.Output().find("Stopping: SIGTERM received"), std::string::npos) << service.Output();
}

// A copy that cannot serve its pipe says why and starts nothing else: no HTTP host, no watcher, no raw system
// error (it was "std::system_error: bind: Address already in use" after the HTTP host had started).
TEST(PipeServerEndToEnd, SecondCopyOnTheSamePipeStopsBeforeItStartsAnything) {
  ServiceProcess first(Options());
  ServiceOptions o = Options();
  o.env["ORV_PIPE_NAME"] = first.PipeName();
  o.wait_until_listening = false;
  ServiceProcess second(o);
  EXPECT_EQ(second.WaitForExit(), 1);
  const std::string out = second.Output();
  EXPECT_NE(out.find(platform::ShownAddress(platform::UserPipeAddress(first.PipeName(), geteuid())) +
                     " is owned by another instance (uid " + std::to_string(geteuid()) + ", pid " +
                     std::to_string(first.Pid()) + "); stopping"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("HTTP host listening"), std::string::npos) << out;
  EXPECT_EQ(out.find("system_error"), std::string::npos) << out;
  EXPECT_TRUE(RpcClient(first.PipeName()).Call("ping").Ok);

  // A name too long for a socket address is said to be that (it was "owned by another instance").
  ServiceOptions long_name = Options();
  long_name.env["ORV_PIPE_NAME"] = std::string(200, 'n');
  long_name.wait_until_listening = false;
  ServiceProcess too_long(long_name);
  EXPECT_EQ(too_long.WaitForExit(), 1);
  EXPECT_NE(too_long.Output().find("The pipe name is too long for a socket address: ORV_PIPE_NAME has 200 bytes"),
            std::string::npos)
      << too_long.Output();
  EXPECT_EQ(too_long.Output().find("owned by another instance"), std::string::npos);
}

// Another user who binds a console copy's abstract name first (any user can) no longer stops it: the copy serves
// its socket file in the user's private runtime folder, which clients try first, and names the holder once.
TEST(PipeServerEndToEnd, AnotherUserHoldingTheAbstractNameDoesNotStopTheCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());  // the service's and this client's
  const std::string pipe = ServiceProcess::UniquePipeName();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    // A long queue: the test's own client knocks there too until the copy's socket file is up.
    const int fd = platform::BindAbstractListener(platform::UserPipeAddress(pipe, 0), 4096);
    (void)!write(ready[1], fd >= 0 ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char bound = 0;
  ASSERT_EQ(read(ready[0], &bound, 1), 1);
  ASSERT_EQ(bound, 'y');
  ServiceOptions taken = Options();
  taken.env["ORV_PIPE_NAME"] = pipe;
  taken.env["XDG_RUNTIME_DIR"] = runtime.path().string();
  ServiceProcess service(taken);  // returns once its pipe answers
  EXPECT_TRUE(RpcClient(pipe).Call("ping").Ok);
  const auto call = testing::RunProgram({ORV_CALL_PATH, "--pipe", pipe, "ping"});
  EXPECT_EQ(call.exit_code, 0) << call.error;
  const std::string path = (runtime.path() / "orvanel" / platform::PipeSocketFileName(pipe)).string();
  EXPECT_NE(service.Output().find("@orvanel-pipe-0/" + pipe + " is held by another process (a process of another "
                                  "user, uid 65534, pid " + std::to_string(squatter) + "); serving " + path + " alone"),
            std::string::npos)
      << service.Output();
  EXPECT_NE(service.Output().find("Orvanel ready: pipe " + path), std::string::npos) << service.Output();
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// Two copies on different pipe names shared one data root without a word; the second now says whose it is.
TEST(PipeServerEndToEnd, ASecondCopyOnTheSameDataRootIsRefused) {
  testing::TempDir data;
  ServiceOptions o = Options();
  o.env["ORV_DATA_DIR"] = data.path().string();
  ServiceProcess first(o);
  o.env["ORV_PIPE_NAME"] = ServiceProcess::UniquePipeName();
  o.wait_until_listening = false;
  ServiceProcess second(o);
  EXPECT_EQ(second.WaitForExit(), 3);
  const std::string holder = "pid " + std::to_string(first.Pid()) + ", pipe @orvanel-pipe-" +
                             std::to_string(geteuid()) + "/" + first.PipeName();
  EXPECT_NE(second.Output().find("Not starting: the data root " + data.path().string() +
                                 " is in use by another copy (" + holder + "); give this one its own ORV_DATA_DIR."),
            std::string::npos)
      << second.Output();
  EXPECT_TRUE(RpcClient(first.PipeName()).Call("ping").Ok);
}

TEST(PipeServerEndToEnd, StagedLibraryIsPromotedBeforeTheSocketListens) {
  testing::TempDir xdg;
  const auto books = xdg.path() / "Tamrisk" / "books";
  std::filesystem::create_directories(books);
  std::ofstream(books / "seforim.db.next") << "staged";
  std::ofstream(books / "seforim.db-wal") << "stale";
  ServiceOptions o = Options();
  o.env["XDG_DATA_HOME"] = xdg.path().string();
  ServiceProcess service(o);  // returns once the pipe listens
  EXPECT_FALSE(std::filesystem::exists(books / "seforim.db.next"));
  EXPECT_FALSE(std::filesystem::exists(books / "seforim.db-wal"));
  std::ifstream in(books / "seforim.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "staged");
}

TEST(PipeServerEndToEnd, AClientOfAnotherUserIsRefusedAndAFloodOfThemCostsALine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServiceProcess service(Options());
  const pid_t child = fork();
  if (child == 0) {
    // As the unprivileged "nobody" user: the connection is closed without an answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // The copy's own pipe carries root's uid: a client of another user must name it to reach it. The server's uid
    // is not checked here (the client would refuse root's copy as "another user").
    const std::string address = platform::UserPipeAddress(service.PipeName(), 0);
    const int fd = platform::ConnectToPipeAddress(address, nullptr, platform::PeerAccessPolicy::RootOnly());
    if (fd < 0) _exit(4);
    bool answered = false;
    try {
      FrameProtocol::WriteFrame(fd, RpcClient::Request("ping", std::nullopt));
      answered = FrameProtocol::ReadFrame(fd).has_value();
    } catch (...) {
      // closed before the request was even written
    }
    // Then a flood: 500 more connections.
    for (int i = 0; i < 500; ++i) close(platform::ConnectToPipeAddress(address, nullptr, platform::PeerAccessPolicy::RootOnly()));
    _exit(answered ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Answered after the flood's connections were looked at (one reactor takes them in order).
  EXPECT_TRUE(RpcClient(service.PipeName()).Call("ping").Ok);
  EXPECT_TRUE(service.WaitForOutput("Refused a pipe client of uid 65534"));
  const std::string out = service.Output();
  std::size_t lines = 0;
  for (auto at = out.find("Refused a pipe client"); at != std::string::npos; at = out.find("Refused a pipe client", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 2u) << out;  // was one a client: 501 lines
}

// orvanel-call: its help lists the operations, a usage error exits 2 before anything is sent, an answer that is not
// Ok exits 1, and a stream's envelopes are printed as they come.
TEST(OrvanelCall, HelpUsageErrorsStatusesAndLiveStreams) {
  const std::string call = ORV_CALL_PATH;
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"}, {"-h"}, {"ping", "--help"},
                                              {"--pipe", "x", "ping", "--help"}}) {
    std::vector<std::string> argv{call};
    argv.insert(argv.end(), help.begin(), help.end());
    const auto r = testing::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << help.back();
    EXPECT_EQ(r.output.rfind("usage: orvanel-call [--pipe NAME] OP [ARGS-AS-JSON]\n", 0), 0u);
    EXPECT_NE(r.output.find("\n    getLinesPaged "), std::string::npos);
    EXPECT_NE(r.output.find(" (stream) none\n"), std::string::npos);
  }
  struct Usage {
    std::vector<std::string> args;
    std::string says;
  } usage_errors[] = {
      {{}, "no operation given"},
      {{"--pipe"}, "--pipe needs a name"},
      {{"--pipe", "x"}, "no operation given"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"ping", "{"}, "not valid JSON"},
      {{"ping", "{\"X\":{\"$bin\":\"zz\"}}"}, "no hex digit"},
      {{"ping", "{\"$bin\":\"abc\"}"}, "even number of hex digits"},
      {{"ping", "{}", "{}"}, "more than one argument record"},
  };
  for (const auto& u : usage_errors) {
    std::vector<std::string> argv{call};
    argv.insert(argv.end(), u.args.begin(), u.args.end());
    const auto r = testing::RunProgram(argv);
    EXPECT_EQ(r.exit_code, 2) << u.says;
    EXPECT_NE(r.error.find(u.says), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("usage: orvanel-call"), std::string::npos) << r.error;
  }

  ServiceProcess service(Options());
  const auto ok = testing::RunProgram({call, "--pipe", service.PipeName(), "ping"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.output, "{\"Ok\":true,\"Result\":{\"Pong\":true},\"Error\":null,\"Detail\":null}\n");
  const auto failed = testing::RunProgram({call, "--pipe", service.PipeName(), "noSuchOp"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.output.find("\"Ok\":false"), std::string::npos);
  const auto bytes = testing::RunProgram({call, "--pipe", service.PipeName(), "ping", "{\"X\":{\"$bin\":\"00fF\"}}"});
  EXPECT_EQ(bytes.exit_code, 0) << bytes.error;
  // A key the operations reference does not list is ignored by the service: the tool says so.
  const auto misspelt = testing::RunProgram({call, "--pipe", service.PipeName(), "getBookById", "{\"id\":1}"});
  EXPECT_NE(misspelt.error.find("orvanel-call: warning: getBookById takes no key \"id\" (its arguments: {Id: int32})"),
            std::string::npos)
      << misspelt.error;
  const auto spelt = testing::RunProgram({call, "--pipe", service.PipeName(), "getBookById", "{\"Id\":1}"});
  EXPECT_EQ(spelt.error.find("warning"), std::string::npos) << spelt.error;
  const auto nobody = testing::RunProgram({call, "--pipe", ServiceProcess::UniquePipeName(), "ping"});
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_NE(nobody.error.find("nobody serves the pipe"), std::string::npos) << nobody.error;

  // The download stream answers its present state at once and stays open: the line is out while it runs.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(call.c_str(), call.c_str(), "--pipe", service.PipeName().c_str(), "seforimLibraryDownloadStream", nullptr);
    _exit(127);
  }
  close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1);
  char buf[512];
  const ssize_t n = read(out[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("{\"Ok\":true,\"Result\":{\"Phase\":", 0), 0u);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);  // still streaming
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(out[0]);
}

}  // namespace
}  // namespace orv::service
