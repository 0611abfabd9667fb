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

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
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
    AddExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) Fail("signing");
  return cert;
}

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
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Other tests of the same process may have moved it into a network namespace of its own, whose
// loopback interface starts down.
void BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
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
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, server.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, server_key.get()) != 1) {
    Fail("server context");
  }
  ssl_ctx_ = ctx;

  BringLoopbackUp();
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
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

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

void TlsFeedServer::Route(const std::string& path, FeedResponse response) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(response);
}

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

void TlsFeedServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TlsFeedServer::Serve(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  try {
    if (SSL_accept(ssl) != 1) throw std::runtime_error("handshake");
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("read");
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    FeedResponse response;
    {
      std::lock_guard lock(mu_);
      ++hits_[path];
      heads_[path] = head.substr(0, head.find("\r\n\r\n"));
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        response = it->second;
      } else {
        response.status = 404;
        response.body = "{\"message\":\"Not Found\"}";
        response.content_type = "application/json";
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                      "\r\nContent-Type: " + response.content_type +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    if (!response.location.empty()) out += "Location: " + response.location + "\r\n";
    out += "\r\n";
    WriteAll(ssl, out.data(), out.size());
    const std::size_t piece = response.piece ? response.piece : std::max<std::size_t>(response.body.size(), 1);
    for (std::size_t at = 0; at < response.body.size() && !stopping_; at += piece) {
      if (at > 0 && response.pause.count() > 0) std::this_thread::sleep_for(response.pause);
      WriteAll(ssl, response.body.data() + at, std::min(piece, response.body.size() - at));
    }
    SSL_shutdown(ssl);
  } catch (const std::exception&) {
    // The client went away or the handshake failed; the connection just ends.
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace orv::testing
