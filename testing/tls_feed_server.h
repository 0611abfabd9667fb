#pragma once
// An HTTPS server on 127.0.0.1 for tests of the product updater: a certificate authority made at
// start (its certificate written to a PEM file that the client is told to trust), fixed answers by
// path, bodies sent in pieces with pauses, and a count of the requests each path received.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

struct FeedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::size_t piece = 0;  // 0: the body at once
  std::chrono::milliseconds pause{0};  // between pieces
  std::string location;  // a Location header (redirects)
};

class TlsFeedServer {
 public:
  // The authority's certificate goes to folder/"ca.pem".
  explicit TlsFeedServer(const std::filesystem::path& folder);
  ~TlsFeedServer();
  TlsFeedServer(const TlsFeedServer&) = delete;
  TlsFeedServer& operator=(const TlsFeedServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string BaseUrl() const;
  const std::filesystem::path& CaFile() const { return ca_file_; }
  // Unknown paths answer 404.
  void Route(const std::string& path, FeedResponse response);
  int Hits(const std::string& path) const;
  // The head of the last request to the path ("" when none).
  std::string LastHead(const std::string& path) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::filesystem::path ca_file_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards routes_, hits_, heads_, workers_
  std::map<std::string, FeedResponse> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> heads_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orv::testing
