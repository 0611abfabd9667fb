/*
 * Runs a small HTTPS server inside a test process. The constructor makes an authority and a server
 * certificate, binds a loopback port and starts one accepting thread, which hands each connection
 * to a worker thread. A worker reads one request, records it under mu_, picks the routed answer
 * and sends it with the delays, pieces, stalls or cuts which that answer asks for. The loops and
 * pauses check stopping_, so that the destructor can join the threads.
 */
#include "testing/tls_feed_server.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orv::testing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("TlsFeedServer: " + what + ": " + buf);
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key NewKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("key generation");
  return key;
}

// The order of calls matters: "hash" is computed from the key already set in cert, and "keyid" is
// copied from the issuer's subject key identifier, so both must be in place first. X509_add_ext
// stores a copy, hence the free.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed authority, for which the caller passes the certificate's own
// key as issuer_key; otherwise the result is a server certificate signed by issuer.
Cert NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates small clock differences; the certificate ends a day
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    // A client that connects by address checks it against an IP entry here, so the common name
    // alone would not do.
    AddExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:feed.orvanel.test");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) Fail("signing");
  return cert;
}

// A failed write throws, which takes Serve straight to its cleanup.
void WriteAll(SSL* ssl, const char* data, std::size_t n) {
  while (n > 0) {
    const int w = SSL_write(ssl, data, static_cast<int>(n));
    if (w <= 0) throw std::runtime_error("write");
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a request header (name in any letter case), or nothing.
std::optional<std::string> HeaderOf(const std::string& head, const std::string& name) {
  // The first line break ends the request line, so the search starts with the first header.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Comparing lengths first keeps name[i] in range and also skips lines without a colon, since
    // npos equals no name's length. For "Range" the colon must be at 5.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) same = same && Lower(line[i]) == Lower(name[i]);
      if (same) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
    }
    at = end < head.size() ? end : std::string::npos;
  }
  return std::nullopt;
}

// N of "bytes=N-", or nothing for any other form.
std::optional<std::size_t> OpenRangeStart(const std::string& value) {
  static constexpr char kUnit[] = "bytes=";
  // sizeof counts the terminating zero, so the value needs at least one character after "bytes=".
  // "bytes=100-" yields 100, while "bytes=0-99" and "bytes=-500" fail on their last character.
  if (value.rfind(kUnit, 0) != 0 || value.size() < sizeof kUnit || value.back() != '-') return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = sizeof kUnit - 1; i + 1 < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(value[i] - '0');
  }
  return n;
}

// Other tests of the same process may have moved it into a network namespace of its own, whose
// loopback interface starts down.
void BringLoopbackUp() {
  // The datagram socket only serves as a handle for the interface calls; nothing is sent through
  // it.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that the others survive the write, and an interface that
  // is already up is left alone, as changing it needs privileges.
  if (ioctl(fd, SIOCGIFFLAGS, &req) == 0 && !(req.ifr_flags & IFF_UP)) {
    req.ifr_flags |= IFF_UP;
    (void)ioctl(fd, SIOCSIFFLAGS, &req);
  }
  close(fd);
}

}  // namespace

TlsFeedServer::TlsFeedServer(const std::filesystem::path& folder) : ca_file_(folder / "ca.pem") {
  // A client that hangs up mid-body must end the write, not the test process.
  signal(SIGPIPE, SIG_IGN);
  Key ca_key = NewKey();
  Cert ca = NewCert(ca_key.get(), "Orvanel test authority", nullptr, ca_key.get(), 1);
  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  {
    FILE* f = std::fopen(ca_file_.c_str(), "wb");
    if (!f || PEM_write_X509(f, ca.get()) != 1) Fail("writing the authority");
    std::fclose(f);
  }
  // The context takes its own references to the certificate and key, so the local owners may
  // release theirs when the constructor ends.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, server.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, server_key.get()) != 1) {
    Fail("server context");
  }
  ssl_ctx_ = ctx;

  BringLoopbackUp();
  // The port in addr stays 0, which lets the system choose a free one; getsockname then reads it
  // back for BaseUrl.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("TlsFeedServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last because AcceptLoop and Serve use listen_fd_ and ssl_ctx_ without a
  // lock.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined first, so no worker can be added after the swap. Workers are joined
// without mu_ held, because Serve locks it and would otherwise deadlock. The socket and context go
// once no thread uses them.
TlsFeedServer::~TlsFeedServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TlsFeedServer::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Replaces an earlier answer for the path. A request already being served keeps the old one
// through its shared pointer.
void TlsFeedServer::Route(const std::string& path, FeedResponse response) {
  auto shared = std::make_shared<const FeedResponse>(std::move(response));
  std::lock_guard lock(mu_);
  routes_[path] = std::move(shared);
}

// Counts requests answered 404 or 403 too, since Serve counts before it chooses the answer.
int TlsFeedServer::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string TlsFeedServer::LastHead(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = heads_.find(path);
  return it == heads_.end() ? "" : it->second;
}

std::vector<std::string> TlsFeedServer::RequestHeads() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Sleeps in slices of at most 20 ms to notice a stop soon: a wait of 50 ms takes about 20, 20 and
// 10.
bool TlsFeedServer::Pause(std::chrono::milliseconds d) const {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

void TlsFeedServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout brings the loop back to stopping_ even when no client connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Finished threads stay in workers_ until the destructor joins them.
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TlsFeedServer::Serve(int fd) {
  // Limits each blocking receive to five seconds, so a silent client cannot hold the worker, and
  // with it the destructor, forever.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  // Exceptions are the early way out for failures, cuts and stalls alike. They must be caught
  // here, since one that left the thread function would terminate the process.
  try {
    if (SSL_accept(ssl) != 1) throw std::runtime_error("handshake");
    std::string head;
    char buf[4096];
    // A head may arrive in several reads. Reading stops at the blank line or once 65536 bytes are
    // reached; a timeout or a close throws.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("read");
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    // For "GET /feed HTTP/1.1" the spaces are at 3 and 9, which gives "/feed". A query string
    // stays part of the path, so it needs a route of its own.
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::shared_ptr<const FeedResponse> route;
    {
      // Only the bookkeeping and the pointer copy happen under the lock, so a slow answer doesn't
      // hold up other requests or the test's own calls.
      std::lock_guard lock(mu_);
      ++hits_[path];
      heads_[path] = head.substr(0, head.find("\r\n\r\n"));
      log_.push_back(heads_[path]);
      auto it = routes_.find(path);
      if (it != routes_.end()) route = it->second;
    }
    static const FeedResponse kNotFound{404, "{\"message\":\"Not Found\"}", "application/json"};
    static const FeedResponse kRefused{403, "refused", "text/plain"};
    // accept runs on the worker thread without mu_ held, so it may call the server's methods, but
    // two requests can be in it at once.
    const FeedResponse& response =
        !route ? kNotFound : route->accept && !route->accept(head.substr(0, head.find("\r\n\r\n"))) ? kRefused : *route;
    if (response.delay.count() > 0 && !Pause(response.delay)) throw std::runtime_error("stopping");

    int status = response.status;
    std::size_t from = 0, to = response.body.size();
    std::string range_header;
    if (response.ranges && status == 200) {
      const auto range = HeaderOf(head, "Range");
      // SIZE_MAX stands for no usable range, in which case the whole body is sent with 200.
      const std::size_t start = range ? OpenRangeStart(*range).value_or(SIZE_MAX) : SIZE_MAX;
      const auto if_range = HeaderOf(head, "If-Range");
      // Tags are compared as plain text. Without an etag, a request that carries If-Range gets the
      // whole body.
      const bool same_entity = !if_range || (!response.etag.empty() && *if_range == response.etag);
      if (start != SIZE_MAX && same_entity) {
        if (start >= response.body.size()) {
          status = 416;
          to = 0;
          range_header = "Content-Range: bytes */" + std::to_string(response.body.size()) + "\r\n";
        } else {
          status = 206;
          from = start;
          range_header = "Content-Range: bytes " + std::to_string(from) + "-" +
                         std::to_string(response.body.size() - 1) + "/" + std::to_string(response.body.size()) + "\r\n";
        }
      }
    }
    // Content-Length states the full ranged length even when a stall or cut will send less, so the
    // client can tell that bytes are missing.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                      "\r\nContent-Type: " + response.content_type +
                      (response.chunked ? std::string("\r\nTransfer-Encoding: chunked")
                                        : "\r\nContent-Length: " + std::to_string(to - from)) +
                      "\r\nConnection: close\r\n";
    if (!response.location.empty()) out += "Location: " + response.location + "\r\n";
    if (!response.etag.empty()) out += "ETag: " + response.etag + "\r\n";
    if (response.ranges) out += "Accept-Ranges: bytes\r\n";
    out += range_header;
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    WriteAll(ssl, out.data(), out.size());
    const std::size_t length = to - from;
    // Both limits count from the start of the range: 6 ranged bytes with stall_after 3 send 3.
    const std::size_t limit = std::min({length, response.stall_after.value_or(length), response.cut_after.value_or(length)});
    const std::size_t piece = response.piece ? response.piece : std::max<std::size_t>(length, 1);
    for (std::size_t at = 0; at < limit && !stopping_; at += piece) {
      if (at > 0 && response.pause.count() > 0 && !Pause(response.pause)) break;
      // The last piece may be shorter: a limit of 10 with pieces of 4 sends 4, 4 and 2.
      const std::size_t n = std::min(piece, limit - at);
      if (response.chunked) {
        char size[24];
        // Chunk sizes are hexadecimal, so 10 bytes are announced as "a". n is at least 1 here,
        // which matters because a chunk of size zero would end the body.
        const int w = std::snprintf(size, sizeof size, "%zx\r\n", n);
        WriteAll(ssl, size, static_cast<std::size_t>(w));
      }
      WriteAll(ssl, response.body.data() + from + at, n);
      if (response.chunked) WriteAll(ssl, "\r\n", 2);
    }
    // A cut takes precedence over a stall, and one at or past the length has no effect. Throwing
    // skips SSL_shutdown too, so the client gets no orderly TLS end.
    if (response.cut_after && *response.cut_after < length) throw std::runtime_error("cut");
    if (response.chunked) WriteAll(ssl, "0\r\n\r\n", 5);
    if (response.stall_after && *response.stall_after < length) {
      // Holds the connection until the client leaves (its close makes the socket readable) or the server stops.
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) != 0) break;
      }
      throw std::runtime_error("stalled");
    }
    SSL_shutdown(ssl);
  } catch (const std::exception&) {
    // The client went away or the handshake failed; the connection just ends.
  }
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it.
  SSL_free(ssl);
  close(fd);
}

}  // namespace orv::testing
