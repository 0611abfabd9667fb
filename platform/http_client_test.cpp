/*
 * Runs the client against real sockets: a TLS feed server made anew for each test, and a small
 * proxy defined here that handles one connection. The tests cover the order and content of the
 * head, refused schemes and authorities, the ways a stream can end, and the proxy variables.
 * Requests come from the fixture's helper, which adds the server's CA file; tests that need
 * another address replace the url and keep the rest.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/cancel.h"
#include "platform/sha256.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"
#include "testing/scoped_env.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  // The client checks certificates on every request, so the server's CA file has to go with each
  // one.
  HttpRequest Request(const std::string& path) const {
    HttpRequest r;
    r.url = feed_.BaseUrl() + path;
    r.ca_file = feed_.CaFile();
    return r;
  }
  // Declared before the server, which is given its path, so the folder is destroyed after it.
  testing::TempDir dir_;
  testing::TlsFeedServer feed_{dir_.path()};
  HttpClient http_;
};

TEST_F(HttpClientTest, TheHeadArrivesBeforeTheBodyWithEveryHeaderInOrder) {
  testing::FeedResponse r;
  r.body = std::string(300000, 'b');
  r.etag = "\"t1\"";
  r.headers = {{"X-First", "1"}, {"X-Second", "2"}};
  r.piece = 100000;
  feed_.Route("/file", r);
  testing::FeedResponse moved;
  moved.status = 302;
  // The request goes to /old, so the checks below also show that a redirect's own head is not
  // delivered.
  moved.location = feed_.BaseUrl() + "/file";
  feed_.Route("/old", moved);

  HttpResponseHead head;
  std::string body;
  bool body_before_head = false;
  auto request = Request("/old");
  request.headers = {{"X-Asked", "yes"}};
  http_.Send(
      request, [&](const HttpResponseHead& h) { head = h; },
      [&](const char* data, std::size_t n) {
        // head.Status is 0 until on_head has copied the head, so a 0 seen here means that the body
        // came first.
        body_before_head = body_before_head || head.Status == 0;
        body.append(data, n);
        return true;
      },
      {});
  EXPECT_FALSE(body_before_head);
  EXPECT_EQ(body, r.body);
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.ETag, "\"t1\"");
  EXPECT_EQ(head.ContentLength, 300000);
  EXPECT_EQ(head.ContentType, "application/octet-stream");
  EXPECT_EQ(head.FinalUrl, feed_.BaseUrl() + "/file");
  std::vector<std::string> names;
  for (const auto& [n, v] : head.Headers) names.push_back(n);
  const auto first = std::find(names.begin(), names.end(), "X-First");
  ASSERT_NE(first, names.end());
  // Neighbours in the names show that the order of sending was kept.
  EXPECT_EQ(*(first + 1), "X-Second");
  ASSERT_NE(head.Find("x-second"), nullptr);
  EXPECT_EQ(*head.Find("x-second"), "2");
  // The caller's headers are sent again to the redirect's target, not just to the first address.
  EXPECT_NE(feed_.LastHead("/file").find("X-Asked: yes"), std::string::npos);
  EXPECT_NE(feed_.LastHead("/file").find("User-Agent: Orvanel/1.0"), std::string::npos);

  // Every status reaches the caller of a stream; Get raises the unsuccessful ones.
  long status = 0;
  http_.Send(Request("/missing"), [&](const HttpResponseHead& h) { status = h.Status; }, [](auto, auto) { return true; }, {});
  EXPECT_EQ(status, 404);
  try {
    http_.Get(Request("/missing"), {});
    FAIL() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.Status(), 404);
  }
  // The 300000 bytes are well under Get's limit of 16 MiB, and the body comes back whole.
  EXPECT_EQ(http_.Get(Request("/file"), {}), r.body);
}

TEST_F(HttpClientTest, SchemesAndAuthorities) {
  feed_.Route("/x", {200, "x"});
  testing::FeedResponse to_http;
  to_http.status = 302;
  to_http.location = "http://127.0.0.1:1/x";
  feed_.Route("/to-http", to_http);
  // The first three addresses are refused before a connection is made. The last is an allowed
  // https address whose redirect leads to http, so libcurl refuses it during the transfer.
  // HttpRefusedError derives from HttpError and so satisfies the check.
  for (const std::string& url : {std::string("http://127.0.0.1:1/x"), std::string("file:///etc/hostname"),
                                std::string("ftp://127.0.0.1/x"), feed_.BaseUrl() + "/to-http"}) {
    auto r = Request("");
    r.url = url;
    EXPECT_THROW(http_.Get(r, {}), HttpError) << url;
  }
  auto both = Request("");
  both.url = "file:///etc/hostname";
  // Allowing http as well does not open the other schemes: file: is still refused.
  both.schemes = HttpSchemes::HttpAndHttps;
  EXPECT_THROW(http_.Get(both, {}), HttpError);
  // Without the test authority the server is not trusted.
  auto untrusted = Request("/x");
  untrusted.ca_file.clear();
  EXPECT_THROW(http_.Get(untrusted, {}), HttpError);
  // The same route answers once the CA file is given, so the failure above came from the missing
  // authority.
  EXPECT_EQ(http_.Get(Request("/x"), {}), "x");
}

TEST_F(HttpClientTest, CancelAndStallEndAStreamedBody) {
  testing::FeedResponse stalling;
  stalling.body = std::string(2 << 20, 's');
  // The body is 2,097,152 bytes and the server pauses after 1,048,576, far longer than the 200 ms
  // limit set below.
  stalling.stall_after = 1 << 20;
  feed_.Route("/stall", stalling);
  std::size_t received = 0;
  auto request = Request("/stall");
  request.stall = 200ms;
  EXPECT_THROW(http_.Send(request, [](const HttpResponseHead&) {}, [&](const char*, std::size_t n) {
                 received += n;
                 return true;
               }, {}),
               base::OperationCancelled);
  // Everything sent before the pause reached the receiver; the stall limit discards nothing.
  EXPECT_EQ(received, 1u << 20);

  std::stop_source cancel;
  std::atomic<bool> started{false};
  // With the stall limit off, only the token can end this transfer.
  request.stall = 0ms;
  std::thread stopper([&] {
    while (!started) std::this_thread::sleep_for(1ms);
    // Waits for the first piece of the body, so the stop arrives in the middle of the stream and
    // not before the head.
    cancel.request_stop();
  });
  EXPECT_THROW(http_.Send(request, [](const HttpResponseHead&) {}, [&](const char*, std::size_t) {
                 started = true;
                 return true;
               }, cancel.get_token()),
               base::OperationCancelled);
  // A thread must be joined before its object is destroyed, or the program terminates.
  stopper.join();

  // What a callback throws reaches the caller as it was.
  EXPECT_THROW(http_.Send(Request("/stall"), [](const HttpResponseHead&) { throw std::logic_error("mine"); },
                          [](auto, auto) { return true; }, {}),
               std::logic_error);
  // A cut connection is a failed exchange.
  testing::FeedResponse cut;
  cut.body = std::string(100000, 'c');
  // The connection closes after 5000 of 100000 bytes. Send must report that as an error and not
  // return as if the body were complete.
  cut.cut_after = 5000;
  feed_.Route("/cut", cut);
  EXPECT_THROW(http_.Send(Request("/cut"), [](const HttpResponseHead&) {}, [](auto, auto) { return true; }, {}), HttpError);
}

// A proxy on loopback that records the first line it is sent; it refuses it, or tunnels it to a port of this
// machine whatever host the request named.
class RecordingProxy {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back. The thread
  // starts last, when the socket and port are set. A tunnel_to of 0 means that each CONNECT is
  // refused.
  explicit RecordingProxy(int tunnel_to = 0) : tunnel_to_(tunnel_to) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingProxy() {
    // Shutting the socket down releases a thread still blocked in accept4, so the join cannot hang
    // when no client came. The descriptor is closed only after the thread has stopped using it.
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits for the one connection to end; its first line.
  std::string FirstLine() {
    // The join also orders the thread's write of first_line_ before this read, so no lock is
    // needed.
    if (thread_.joinable()) thread_.join();
    return first_line_;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }
  void Serve() {
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string head;
    char buf[16384];
    // Reads up to the blank line that ends the request head, which may arrive in several pieces.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    first_line_ = head.substr(0, head.find("\r\n"));
    if (tunnel_to_ == 0) {
      const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!write(c, answer.data(), answer.size());
      close(c);
      return;
    }
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in target = Loopback(tunnel_to_);
    connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // The X-Proxy header marks the proxy's own answer, so that the test can tell if it leaks into
    // the response head.
    const std::string established = "HTTP/1.1 200 Connection established\r\nX-Proxy: yes\r\n\r\n";
    (void)!write(c, established.data(), established.size());
    pollfd fds[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
    // Copies bytes between client and server, whose entries are 0 and 1, so 1 - i is the opposite
    // side. It ends when a side closes, a write falls short or 5000 ms pass without traffic.
    for (bool open = true; open && poll(fds, 2, 5000) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        open = n > 0 && write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
      }
    }
    close(s);
    close(c);
  }

  int tunnel_to_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string first_line_;
};

using testing::ScopedEnv;

TEST_F(HttpClientTest, TheEnvironmentsProxyIsSetOnEveryRequest) {
  feed_.Route("/x", {200, "direct"});
  {
    ScopedEnv blank("https_proxy", "  ");
    ScopedEnv no_list("no_proxy", nullptr);
    EXPECT_EQ(http_.Get(Request("/x"), {}), "direct");  // blank: no proxy
  }
  // It accepts a single connection, so had the loopback request below gone through it, the first
  // line checked later would name the loopback address.
  RecordingProxy proxy;
  {
    ScopedEnv through("https_proxy", proxy.Url().c_str());
    ScopedEnv no_list("no_proxy", nullptr);
    // Loopback never goes through a proxy, which could not reach it.
    EXPECT_EQ(http_.Get(Request("/x"), {}), "direct");
    auto remote = Request("");
    remote.url = "https://library.test/releases";
    // The proxy answers CONNECT with 403, so no tunnel is made and the request fails.
    EXPECT_THROW(http_.Get(remote, {}), HttpError);
  }
  // The name was never resolved here: the proxy was asked to reach it.
  EXPECT_EQ(proxy.FirstLine(), "CONNECT library.test:443 HTTP/1.1");

  // Through a proxy that tunnels: the head is the server's, not the proxy's answer to CONNECT.
  RecordingProxy tunnel(feed_.Port());
  ScopedEnv through("https_proxy", tunnel.Url().c_str());
  ScopedEnv no_list("no_proxy", nullptr);
  testing::FeedResponse tagged{200, "through"};
  tagged.etag = "\"p\"";
  feed_.Route("/tunnelled", tagged);
  auto remote = Request("");
  // The tunnel leads to the loopback server whatever the name, but the client still checks the
  // certificate against this host name.
  remote.url = "https://feed.orvanel.test:" + std::to_string(feed_.Port()) + "/tunnelled";
  HttpResponseHead head;
  std::string body;
  http_.Send(remote, [&](const HttpResponseHead& h) { head = h; }, [&](const char* d, std::size_t n) {
    body.append(d, n);
    return true;
  }, {});
  EXPECT_EQ(body, "through");
  EXPECT_EQ(head.ETag, "\"p\"");
  // The answer to CONNECT is suppressed, so its header must be missing from the head.
  EXPECT_EQ(head.Find("X-Proxy"), nullptr);
  EXPECT_EQ(tunnel.FirstLine(), "CONNECT feed.orvanel.test:" + std::to_string(feed_.Port()) + " HTTP/1.1");
}

}  // namespace
}  // namespace orv::platform
