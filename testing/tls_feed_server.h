#pragma once
// An HTTPS server on 127.0.0.1 for tests of the HTTP client's users (the updater, the library downloads): a
// certificate authority made at start (its certificate written to a PEM file that the client is told to trust),
// fixed answers by path with any headers and entity tags, byte ranges, bodies sent in pieces with pauses,
// delays, stalls and cut connections, a count of the requests each path received and a log of every request
// head in order.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace orv::testing {

struct FeedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::size_t piece = 0;  // 0: the body at once
  std::chrono::milliseconds pause{0};  // between pieces
  std::string location = {};  // a Location header (redirects)
  // Further headers, sent as given after the standard ones.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // The ETag header as sent: "\"v1\"" (strong) or "W/\"v1\"" (weak); empty: none.
  std::string etag = {};
  // Answers "Range: bytes=N-": 206 with Content-Range, 416 when N is at or past the end, and the whole body
  // (200) when an If-Range names another tag than etag. Off: Range is ignored.
  bool ranges = false;
  std::chrono::milliseconds delay{0};  // before the head
  // After this many bytes of the (ranged) body: send nothing more and hold the connection until the client
  // leaves or the server stops.
  std::optional<std::size_t> stall_after = std::nullopt;
  // After this many bytes of the (ranged) body: close the connection.
  std::optional<std::size_t> cut_after = std::nullopt;
  // The body in chunks (one per piece) instead of with a Content-Length; a cut leaves out the last chunk.
  bool chunked = false;
  // When set, a request whose head it refuses is answered 403 instead.
  std::function<bool(const std::string& head)> accept = nullptr;
};

class TlsFeedServer {
 public:
  // The authority's certificate goes to folder/"ca.pem".
  explicit TlsFeedServer(const std::filesystem::path& folder);
  ~TlsFeedServer();
  TlsFeedServer(const TlsFeedServer&) = delete;
  TlsFeedServer& operator=(const TlsFeedServer&) = delete;

  // "https://127.0.0.1:<port>"; the certificate also names "feed.orvanel.test" (reached through a proxy).
  std::string BaseUrl() const;
  int Port() const { return port_; }
  const std::filesystem::path& CaFile() const { return ca_file_; }
  // Unknown paths answer 404.
  void Route(const std::string& path, FeedResponse response);
  int Hits(const std::string& path) const;
  // The head of the last request to the path ("" when none).
  std::string LastHead(const std::string& path) const;
  // The head of every request received, in order of arrival.
  std::vector<std::string> RequestHeads() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::filesystem::path ca_file_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Waits up to d, ending early when the server stops; false then.
  bool Pause(std::chrono::milliseconds d) const;

  mutable std::mutex mu_;  // guards routes_, hits_, heads_, log_, workers_
  std::map<std::string, std::shared_ptr<const FeedResponse>> routes_;  // shared: bodies may be large
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> heads_;
  std::vector<std::string> log_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orv::testing
