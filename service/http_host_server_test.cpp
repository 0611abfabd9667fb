// The HTTP host in-process over real loopback sockets, with a dispatcher of test operations.
#include "service/http_host_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "schema/msgpack.h"
#include "service/http_test_client.h"
#include "testing/eventually.h"
#include "testing/manual_clock.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;
using http_test::Parse;
using http_test::Reply;
using schema::MsgPack;
namespace fs = std::filesystem;

struct Text {
  std::string S;
  ORV_RECORD(Text, S)
};
struct Count {
  std::int32_t N = 0;
  ORV_RECORD(Count, N)
};

class FakeDiagnostics : public HttpDiagnosticsSources {
 public:
  std::vector<ResidentComponent> DiagComponents() const override {
    return {{"catalog TOC index", "closed"}, {"full-text search", "open"}, {"a label longer than thirty characters", "x"}};
  }
  bool FullTextBusy() const override { return true; }
  bool CatalogIndexing() const override { return false; }
  TrimFigures TrimmerFigures() const override { return {trims, trims ? std::optional<double>(3) : std::nullopt, 10, 5}; }
  void Trim() override { ++trims; }
  std::atomic<int> trims{0};
};

class FakePictures : public ViewerPictureSource {
 public:
  std::optional<ViewerPicture> Picture(const std::string& document, const std::string& picture) const override {
    if (document != "doc 1") throw std::runtime_error("the document is not open");
    if (picture != "p/1") return std::nullopt;
    return ViewerPicture{"image/png", {1, 2, 3}};
  }
};

class HttpHostServerTest : public ::testing::Test {
 protected:
  void Start(HttpHostOptions options = {}) {
    auto ops = std::make_shared<OperationTable>();
    ops->Unary<Text>("echo", [](const Text& t, std::stop_token) { return t; });
    ops->Stream<Count, Text>("count", [](const Count& c, const std::function<void(const Text&)>& emit, std::stop_token) {
      for (int i = 0; i < c.N; ++i) emit(Text{"item " + std::to_string(i)});
    });
    // Sends one item, then waits for its cancellation.
    ops->Stream<Count, Text>("wait", [this](const Count&, const std::function<void(const Text&)>& emit,
                                            std::stop_token cancel) {
      emit(Text{"waiting"});
      waiting_ = true;
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, cancel, [] { return false; });
      cancelled_ = true;
    });
    server_ = std::make_unique<HttpHostServer>(std::make_shared<const Dispatcher>(ops), state_, grants_, diagnostics_,
                                               std::make_shared<const FakePictures>(), options);
    thread_ = std::jthread([this](std::stop_token stop) { server_->Execute(stop); });
    port_ = *state_->WaitPort({});
  }
  void TearDown() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  std::string Post(const std::string& path, const schema::Bytes& body, const std::optional<std::string>& token,
                   const std::string& extra = "") const {
    std::string raw = "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra;
    if (token) raw += "X-ORV-Token: " + *token + "\r\n";
    return raw + "\r\n" + std::string(body.begin(), body.end());
  }
  Reply Get(const std::string& path, const std::string& extra = "") const {
    return http_test::Request(port_, "GET " + path + " HTTP/1.1\r\n" + extra + "\r\n");
  }
  static schema::Bytes Req(const std::string& op, const schema::Bytes& args) {
    return testing::RpcClient::Request(op, args);
  }
  static schema::RpcEnvelope Envelope(const std::string& bytes) {
    return MsgPack::De<schema::RpcEnvelope>(schema::Bytes(bytes.begin(), bytes.end()));
  }

  std::shared_ptr<HttpHostState> state_ = std::make_shared<HttpHostState>();
  std::shared_ptr<LocalFileGrants> grants_ = std::make_shared<LocalFileGrants>();
  std::shared_ptr<FakeDiagnostics> diagnostics_ = std::make_shared<FakeDiagnostics>();
  std::unique_ptr<HttpHostServer> server_;
  std::jthread thread_;
  int port_ = 0;
  std::atomic<bool> waiting_{false};
  std::atomic<bool> cancelled_{false};
};

// A page of another site that reaches the port through DNS rebinding names its own host: refused before the token,
// the preflight or any route is looked at. The loopback names with the port, and no Host at all, pass.
TEST_F(HttpHostServerTest, OnlyTheLoopbackNamesWithThePortAreServed) {
  Start();
  const std::string port = std::to_string(port_);
  const std::string token = state_->Token();
  const auto echo = Req("echo", MsgPack::Ser(Text{"x"}));
  struct Case {
    std::optional<std::string> host;
    bool served;
  } cases[] = {
      {std::nullopt, true},
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"[::1]:" + port, true},
      {"evil.example", false},
      {"evil.example:" + port, false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:" + std::to_string(port_ + 1), false},
      {"127.0.0.1:0" + port, false},
      {"127.0.0.2:" + port, false},
      {"localhost.evil.example:" + port, false},
      {"x127.0.0.1:" + port, false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string host = c.host ? "Host: " + *c.host + "\r\n" : "";
    const std::string label = c.host.value_or("(none)");
    EXPECT_EQ(Parse(http_test::Exchange(port_, Post("/rpc", echo, token, host))).status, c.served ? 200 : 421) << label;
    EXPECT_EQ(Parse(http_test::Exchange(port_, Post("/rpc", echo, std::nullopt, host))).status, c.served ? 401 : 421)
        << label;
    EXPECT_EQ(http_test::Request(port_, "OPTIONS /rpc HTTP/1.1\r\n" + host + "\r\n").status, c.served ? 204 : 421)
        << label;
    Reply root = Get("/", host);
    EXPECT_EQ(root.status, c.served ? 200 : 421) << label;
    if (c.served) {
      EXPECT_EQ(root.headers["content-type"], "text/plain; charset=utf-8");
      EXPECT_EQ(root.body.rfind("Orvanel loopback host.\n", 0), 0u) << root.body;
    }
  }
}

TEST_F(HttpHostServerTest, TokenGuardsRpcAndRoutesMatchExactly) {
  Start();
  const std::string token = state_->Token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const auto echo = Req("echo", MsgPack::Ser(Text{"שלום"}));

  Reply ok = Parse(http_test::Exchange(port_, Post("/rpc", echo, token, "Origin: http://127.0.0.1:9\r\n")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(ok.headers["access-control-allow-origin"], "http://127.0.0.1:9");
  EXPECT_EQ(ok.headers["connection"], "close");
  const auto envelope = Envelope(ok.body);
  ASSERT_TRUE(envelope.Ok);
  EXPECT_EQ(MsgPack::De<Text>(envelope.Result).S, "שלום");

  std::string other_case = token;
  for (char& c : other_case) c = static_cast<char>(std::tolower(c));
  struct Case {
    std::string raw;
    int status;
  };
  const Case cases[] = {
      {Post("/rpc", echo, std::nullopt), 401},
      {Post("/rpc", echo, ""), 401},
      {Post("/rpc", echo, other_case), 401},
      {Post("/rpc", echo, token.substr(1)), 401},
      {Post("/rpc?x=1", echo, token), 404},
      {Post("/RPC", echo, token), 404},
      {Post("/file/x", echo, std::nullopt), 401},
      {Post("/file/x", echo, token), 404},
      {"GET /rpc HTTP/1.1\r\n\r\n", 404},
      {"PUT /rpc HTTP/1.1\r\n\r\n", 404},
      {"get /orv-diag HTTP/1.1\r\n\r\n", 404},
      {"GET /orv-diag?x HTTP/1.1\r\n\r\n", 404},
      {"OPTIONS /anything HTTP/1.1\r\n\r\n", 204},
      {"OPTIONS /rpc HTTP/1.1\r\nX-ORV-Token: wrong\r\n\r\n", 204},
  };
  for (const auto& c : cases) {
    Reply r = http_test::Request(port_, c.raw);
    EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 40);
    // No request here names an origin: a preflight allows any ("*"), nothing else grants one.
    if (c.raw.rfind("OPTIONS", 0) == 0) {
      EXPECT_EQ(r.headers["access-control-allow-origin"], "*") << c.raw.substr(0, 40);
    } else {
      EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u) << c.raw.substr(0, 40);
    }
  }
  Reply preflight = http_test::Request(port_, "OPTIONS /rpc HTTP/1.1\r\nOrigin: http://localhost:3\r\n\r\n");
  EXPECT_EQ(preflight.headers["access-control-allow-origin"], "http://localhost:3");
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Content-Type, X-ORV-Token, Range");

  // An operation's failure is an envelope, not an HTTP failure.
  Reply unknown = Parse(http_test::Exchange(port_, Post("/rpc", Req("nope", {}), token)));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(Envelope(unknown.body).Error, "Unknown op: nope");
}

// A page on any origin that found the port read the memory report and the index states (and, through "seconds
// since the last RPC", whether the user is active): another origin reads an answer only with the token, and only
// the front end's kind of origin gets the private-network grant.
TEST_F(HttpHostServerTest, OnlyATokenHolderMayReadAnAnswerFromAnotherOrigin) {
  Start();
  const std::string token = "X-ORV-Token: " + state_->Token() + "\r\n";
  const std::string site = "Origin: https://pages.example\r\n";
  const auto allowed = [](const Reply& r) {
    const auto it = r.headers.find("access-control-allow-origin");
    return it == r.headers.end() ? std::string("(none)") : it->second;
  };
  for (const std::string path : {"/", "/orv-diag", "/fast-doc-view-picture/doc%201/p%2F1", "/nothing"}) {
    EXPECT_EQ(allowed(Get(path, site)), "(none)") << path;  // was the echoed origin
    EXPECT_EQ(allowed(Get(path, site + token)), "https://pages.example") << path;
  }
  EXPECT_EQ(Get("/orv-diag", site).status, 200);  // shown, not read
  // A refused call may be read: it says only that the token is missing (a front end's page asks for a new one).
  const Reply refused = http_test::Request(port_, Post("/rpc", Req("echo", MsgPack::Ser(Text{"a"})), std::nullopt, site));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(allowed(refused), "https://pages.example");
  EXPECT_EQ(allowed(http_test::Request(
                port_, Post("/rpc", Req("echo", MsgPack::Ser(Text{"a"})), state_->Token(), site))),
            "https://pages.example");

  struct Case {
    std::string origin;
    bool private_network;
  };
  for (const Case& c : {Case{"https://pages.example", false}, Case{"http://localhost.pages.example", false},
                        Case{"http://192.168.1.5:8080", false}, Case{"http://127.0.0.1:5173", true},
                        Case{"http://LOCALHOST:3000", true}, Case{"http://[::1]:9", true}, Case{"null", true},
                        Case{"app://orvanel", true}}) {
    const Reply preflight = http_test::Request(
        port_, "OPTIONS /rpc HTTP/1.1\r\nOrigin: " + c.origin +
                   "\r\nAccess-Control-Request-Private-Network: true\r\n\r\n");
    EXPECT_EQ(preflight.status, 204) << c.origin;
    EXPECT_EQ(allowed(preflight), c.origin);  // it may send the token, which only the pipe hands out
    EXPECT_EQ(preflight.headers.count("access-control-allow-private-network"), c.private_network ? 1u : 0u)
        << c.origin;
  }
}

TEST_F(HttpHostServerTest, StreamsFramesAsChunksEndingWithTheLastChunk) {
  Start();
  const std::string token = state_->Token();
  Reply three = Parse(http_test::Exchange(port_, Post("/rpc-stream", Req("count", MsgPack::Ser(Count{3})), token)));
  EXPECT_EQ(three.status, 200);
  EXPECT_EQ(three.headers["transfer-encoding"], "chunked");
  ASSERT_EQ(three.chunks.size(), 3u);
  EXPECT_TRUE(three.last_chunk);
  for (int i = 0; i < 3; ++i) {
    const std::string& chunk = three.chunks[static_cast<std::size_t>(i)];
    ASSERT_GE(chunk.size(), 4u);
    const std::uint32_t length = static_cast<std::uint8_t>(chunk[0]) | static_cast<std::uint8_t>(chunk[1]) << 8 |
                                 static_cast<std::uint8_t>(chunk[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(chunk[3])) << 24;
    EXPECT_EQ(length, chunk.size() - 4);
    const auto envelope = Envelope(chunk.substr(4));
    EXPECT_EQ(MsgPack::De<Text>(envelope.Result).S, "item " + std::to_string(i));
  }

  Reply none = Parse(http_test::Exchange(port_, Post("/rpc-stream", Req("count", MsgPack::Ser(Count{0})), token)));
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_TRUE(none.last_chunk);

  // A unary operation posted to the stream route gets a plain buffered answer.
  Reply unary = Parse(http_test::Exchange(port_, Post("/rpc-stream", Req("echo", MsgPack::Ser(Text{"a"})), token)));
  EXPECT_EQ(unary.status, 200);
  EXPECT_EQ(unary.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(MsgPack::De<Text>(Envelope(unary.body).Result).S, "a");
}

TEST_F(HttpHostServerTest, AStreamIsCancelledWhenItsReaderCloses) {
  Start();
  const int fd = http_test::Connect(port_);
  http_test::SendAll(fd, Post("/rpc-stream", Req("wait", MsgPack::Ser(Count{})), state_->Token()));
  ASSERT_TRUE(testing::Eventually([&] { return waiting_.load(); }, "the stream to wait"));
  EXPECT_FALSE(cancelled_);
  close(fd);
  EXPECT_TRUE(testing::Eventually([&] { return cancelled_.load(); }, "the stream's cancellation"));
}

TEST_F(HttpHostServerTest, IncompleteRequestsAreDroppedAtTheTimeLimit) {
  auto clock = std::make_shared<testing::ManualClock>();
  HttpHostOptions options;
  options.clock = clock;
  Start(options);
  const std::string token = state_->Token();

  // A request that arrives in pieces within the limit is served.
  {
    const int fd = http_test::Connect(port_);
    const std::string raw = Post("/rpc", Req("echo", MsgPack::Ser(Text{"x"})), token);
    for (std::size_t i = 0; i < raw.size(); i += 20) http_test::SendAll(fd, raw.substr(i, 20));
    EXPECT_EQ(Parse(http_test::ReadAll(fd)).status, 200);
    close(fd);
  }
  // A head (without a token), or a token holder's body, still incomplete at its limit: closed without a word, and
  // not before the limit.
  const struct {
    std::string partial;
    std::chrono::milliseconds limit;
  } cases[] = {{"GET /orv-diag HTTP/1.1\r\n", options.head_timeout},
               {Post("/rpc", schema::Bytes(10, 0), token), options.read_timeout}};
  for (const auto& c : cases) {
    const int fd = http_test::Connect(port_);
    http_test::SendAll(fd, c.partial.substr(0, c.partial.size() - 5));  // the POST's whole head, half its body
    const auto opened = clock->Now();
    pollfd p{fd, POLLIN, 0};
    ASSERT_TRUE(testing::Eventually(
        [&] {
          if (poll(&p, 1, 5) > 0) return true;
          clock->Advance(250ms);
          return false;
        },
        "the incomplete request to be dropped"));
    EXPECT_GE(clock->Now() - opened, c.limit - 250ms);
    EXPECT_EQ(http_test::ReadAll(fd), "");
    close(fd);
  }
  // Opened and closed without a byte: nothing, and the server carries on.
  close(http_test::Connect(port_));
  EXPECT_EQ(Get("/orv-diag").status, 200);
}

// True when the server closed the connection within the (real) wait; false when it is still open.
bool ServerClosedWithin(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// When every slot is taken, a new connection takes the slot of the oldest that has sent no request head (only a
// whole head can show the token); the 129th connection was closed unanswered, so whoever reconnected fastest kept
// the front end out.
TEST_F(HttpHostServerTest, AConnectionWithoutARequestHeadYieldsItsSlot) {
  HttpHostOptions options;
  options.head_timeout = 60s;
  Start(options);
  std::vector<int> idle;
  for (int i = 0; i < 128; ++i) idle.push_back(http_test::Connect(port_));
  const auto diag = Get("/orv-diag");
  EXPECT_EQ(diag.status, 200);
  EXPECT_TRUE(ServerClosedWithin(idle.front(), testing::HangBound()));  // the oldest gave way
  EXPECT_FALSE(ServerClosedWithin(idle.back(), 100ms));
  for (int fd : idle) close(fd);
}

// Another user holds 200 connections and reopens each one the host closes; the token holder's calls are all
// answered (before: 10 of 68 pings in 29 s).
TEST_F(HttpHostServerTest, AnotherUsersConnectionsNeverKeepTheTokenHolderOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Start();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  constexpr int kHeld = 200;
  std::vector<pollfd> held(kHeld);  // made before the fork: the child allocates nothing
  const pid_t attacker = fork();
  if (attacker == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto open_one = [&addr] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    };
    for (auto& p : held) p = {open_one(), POLLIN, 0};
    (void)!write(ready[1], "y", 1);
    for (;;) {
      poll(held.data(), held.size(), 1000);
      for (auto& p : held) {
        if (p.fd >= 0 && p.revents == 0) continue;
        if (p.fd >= 0) close(p.fd);
        p = {open_one(), POLLIN, 0};
      }
    }
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    const int fd = http_test::Connect(port_);
    http_test::SendAll(fd, Post("/rpc", Req("echo", MsgPack::Ser(Text{"ping"})), state_->Token()));
    const auto reply = Parse(http_test::ReadAll(fd));
    close(fd);
    if (reply.status == 200 && MsgPack::De<Text>(Envelope(reply.body).Result).S == "ping") ++answered;
    std::this_thread::sleep_for(50ms);  // the other user reopens meanwhile
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(answered, 20);
}

// A connection whose request head has not come after a few seconds is closed; a token holder's POST then has the
// rest of the read time-out for its body.
TEST_F(HttpHostServerTest, AHeadMustComeWithinAFewSeconds) {
  auto clock = std::make_shared<testing::ManualClock>();
  HttpHostOptions options;
  options.clock = clock;
  Start(options);
  const int head = http_test::Connect(port_);
  http_test::SendAll(head, "GET /orv-diag HTTP/1.1\r\n");
  ASSERT_TRUE(clock->WaitForSleeper(options.head_timeout));
  const int body = http_test::Connect(port_);
  const std::string post = Post("/rpc", schema::Bytes(10, 0), state_->Token());
  http_test::SendAll(body, post.substr(0, post.size() - 5));  // the whole head, half the body
  clock->Advance(options.head_timeout - 1s);
  EXPECT_FALSE(ServerClosedWithin(head, 100ms));
  clock->Advance(2s);
  EXPECT_TRUE(ServerClosedWithin(head, testing::HangBound()));  // was open for the 15 s of the whole request
  EXPECT_FALSE(ServerClosedWithin(body, 100ms));
  clock->Advance(options.read_timeout);
  EXPECT_TRUE(ServerClosedWithin(body, testing::HangBound()));
  close(head);
  close(body);
}

TEST_F(HttpHostServerTest, AResponseWhoseReaderTakesNothingForTheWriteTimeOutIsDropped) {
  auto clock = std::make_shared<testing::ManualClock>();
  HttpHostOptions options;
  options.max_in_flight = 1;
  options.clock = clock;
  Start(options);
  // A file larger than everything the kernel buffers between the two ends (a sparse file costs no disk).
  testing::TempDir dir;
  std::int64_t buffered = 4 << 20;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> buffered >> buffered >> buffered;
  const fs::path big = dir / "big.pdf";
  std::ofstream(big).close();
  fs::resize_file(big, static_cast<std::uintmax_t>(buffered) + (2 << 20));
  const std::string handle = grants_->Grant(big.string());

  // A reader that asks and then never reads: once the kernel's buffers are full the write waits on the clock.
  const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  http_test::SendAll(stalled, "GET /file/" + handle + " HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(clock->WaitForSleeper(15s));
  // Its connection holds the only slot: another waits in the system's queue.
  const auto quick_get = [this] {
    const int fd = http_test::Connect(port_);
    http_test::SendAll(fd, "GET /orv-diag HTTP/1.1\r\n\r\n");
    const auto reply = Parse(http_test::ReadAll(fd, 500ms));
    close(fd);
    return reply.status;
  };
  EXPECT_EQ(quick_get(), 0);

  // Fifteen seconds without progress (the reader still reads nothing): the response is dropped and its slot
  // comes back. The kernel may still take a few bytes after the first wait (its buffers grow), which is progress
  // and starts the fifteen seconds again, so the clock moves on until the writer has been stuck for that long.
  int status = 0;
  for (int round = 0; round < 10 && status != 200; ++round) {
    clock->Advance(15s);
    for (int attempt = 0; attempt < 5 && status != 200; ++attempt) status = quick_get();
  }
  EXPECT_EQ(status, 200);
  EXPECT_LT(http_test::ReadAll(stalled).size(), fs::file_size(big));  // closed before the whole file went out
  close(stalled);
}

class HttpFileRouteTest : public HttpHostServerTest {
 protected:
  void SetUp() override {
    Start();
    root_ = fs::canonical(dir_.path()).string();
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i % 251));
    Write("doc.pdf", bytes);
    file_ = grants_->Grant(root_ + "/doc.pdf");
  }
  void Write(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative, std::ios::binary) << bytes;
  }
  testing::TempDir dir_;
  std::string root_;
  std::string file_;
};

TEST_F(HttpFileRouteTest, ByteRangesOfA300ByteFile) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::size_t first, length;
    std::string content_range;  // "" = none
  };
  const Case cases[] = {
      {std::nullopt, 200, 0, 300, ""},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0/300"},
      {"bytes=-500", 206, 0, 300, "bytes 0-299/300"},
      {"bytes=-10", 206, 290, 10, "bytes 290-299/300"},
      {"bytes=10-999999", 206, 10, 290, "bytes 10-299/300"},
      {"BYTES=5-", 206, 5, 295, "bytes 5-299/300"},
      {"bytes=300-", 200, 0, 300, ""},
      {"bytes=5-2", 200, 0, 300, ""},
      {"bytes=abc", 200, 0, 300, ""},
      {"bytes=0-1,5-6", 200, 0, 300, ""},
      {"bytes=-0", 200, 0, 300, ""},
      {"items=0-1", 200, 0, 300, ""},
  };
  std::string whole;
  for (int i = 0; i < 300; ++i) whole.push_back(static_cast<char>(i % 251));
  for (const auto& c : cases) {
    Reply r = Get("/file/" + file_ + "?v=2", c.range ? "Range: " + *c.range + "\r\n" : "");
    const std::string label = c.range.value_or("<none>");
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.body, whole.substr(c.first, c.length)) << label;
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.length)) << label;
    EXPECT_EQ(r.headers["content-type"], "application/pdf");
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    EXPECT_EQ(r.headers.count("content-range") ? r.headers["content-range"] : "", c.content_range) << label;
  }
  EXPECT_EQ(Get("/file/" + file_ + "/").status, 200);  // an empty relative path is the file itself

  Write("empty.txt", "");
  const std::string empty = grants_->Grant(root_ + "/empty.txt");
  Reply e = Get("/file/" + empty, "Range: bytes=0-0\r\n");
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.headers["content-length"], "0");
  EXPECT_EQ(e.headers["content-type"], "text/plain; charset=utf-8");
}

TEST_F(HttpFileRouteTest, FolderGrantsAndEscapes) {
  Write("site/page.html", "<p>\xD7\xA9</p>");
  Write("site/sub/a.png", "PNG");
  Write("site/old.txt", "\xF9\xEC\xE5\xED");
  Write("outside.txt", "secret");
  fs::create_symlink(root_ + "/outside.txt", root_ + "/site/link.txt");
  fs::create_directory_symlink(root_, root_ + "/site/up");
  const std::string folder = grants_->GrantFolder(root_ + "/site");
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"/file/" + folder + "/sub/a.png", 200, "PNG", "image/png"},
      {"/file/" + folder + "/sub%2Fa.png", 200, "PNG", "image/png"},
      {"/file/" + folder + "/page.html?x=1", 200, "<p>\xD7\xA9</p>", "text/html; charset=utf-8"},
      {"/file/" + folder + "/old.txt", 200, "\xF9\xEC\xE5\xED", "text/plain; charset=windows-1255"},
      {"/file/" + folder, 404, "", ""},
      {"/file/" + folder + "/../outside.txt", 404, "", ""},
      {"/file/" + folder + "/%2E%2E/outside.txt", 404, "", ""},
      {"/file/" + folder + "/link.txt", 404, "", ""},
      {"/file/" + folder + "/up/outside.txt", 404, "", ""},
      {"/file/" + folder + "/sub", 404, "", ""},
      {"/file/" + folder + "/.", 404, "", ""},
      {"/file/" + folder + "/sub/a.png%00.txt", 404, "", ""},
      {"/file/" + folder + "/SUB/a.png", 404, "", ""},
      {"/file/" + file_ + "/x", 404, "", ""},  // a file handle has no folder
      {"/file/nothing", 404, "", ""},
      {"/file/", 404, "", ""},
  };
  for (const auto& c : cases) {
    Reply r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.path;
      EXPECT_EQ(r.headers["content-type"], c.type) << c.path;
    }
  }
  // A file removed after its grant is 404.
  fs::remove(root_ + "/doc.pdf");
  EXPECT_EQ(Get("/file/" + file_).status, 404);
}

TEST_F(HttpHostServerTest, PicturesAndDiagnostics) {
  HttpHostOptions options;
  options.diag_trim = false;
  Start(options);
  Reply picture = Get("/fast-doc-view-picture/doc%201/p%2F1?cache=1");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.headers["content-type"], "image/png");
  EXPECT_EQ(picture.body, std::string("\x01\x02\x03", 3));
  // A document's picture (an SVG among them) runs no script on the loopback origin and is never sniffed.
  EXPECT_EQ(picture.headers["content-security-policy"], "sandbox; script-src 'none'");
  EXPECT_EQ(picture.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(Get("/fast-doc-view-picture/doc%201/other").status, 404);
  EXPECT_EQ(Get("/fast-doc-view-picture/closed/p%2F1").status, 404);
  EXPECT_EQ(Get("/fast-doc-view-picture/doc%201").status, 404);
  EXPECT_EQ(Get("/fast-doc-view-picture//p").status, 404);

  Reply diag = Get("/orv-diag");
  EXPECT_EQ(diag.status, 200);
  EXPECT_EQ(diag.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(diag.body.rfind("== process ==\r\n", 0), 0u);
  EXPECT_NE(diag.body.find("== resident components ==\r\n"), std::string::npos);
  EXPECT_NE(diag.body.find("full-text search              open\r\n"), std::string::npos);
  EXPECT_NE(diag.body.find("a label longer than thirty charactersx\r\n"), std::string::npos);
  EXPECT_NE(diag.body.find("fts busy                      True\r\n"), std::string::npos);
  EXPECT_NE(diag.body.find("catalog TOC busy              False\r\n"), std::string::npos);
  // The trim route without the switch is the plain page.
  Reply no_trim = Get("/orv-diag/trim");
  EXPECT_EQ(no_trim.body.find("== after trim =="), std::string::npos);
  EXPECT_EQ(diagnostics_->trims.load(), 0);
}

TEST_F(HttpHostServerTest, TrimRouteWithTheSwitchShowsTwoReports) {
  HttpHostOptions options;
  options.diag_trim = true;
  Start(options);
  Reply r = Get("/orv-diag/trim");
  const auto sep = r.body.find("\n== after trim ==\n");
  ASSERT_NE(sep, std::string::npos);
  EXPECT_EQ(diagnostics_->trims.load(), 1);
  EXPECT_EQ(r.body.substr(0, sep).find("last trim"), std::string::npos);
  EXPECT_NE(r.body.substr(sep).find("last trim                     3 s ago\r\n"), std::string::npos);
  EXPECT_EQ(Get("/orv-diag").body.find("== after trim =="), std::string::npos);
}

}  // namespace
}  // namespace orv::service
