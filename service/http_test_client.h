/*
 * Opens an IPv4 loopback connection for an exchange, sends the text unchanged, gathers the answer
 * until the peer closes, and splits it into status, headers and body. A failed connect throws, but
 * a send or receive that fails merely ends early, so the trouble shows up as a short or empty
 * answer. Parse reports an answer without a complete head as status 0.
 */
#pragma once
// A bare HTTP client for tests: sends raw request bytes over a loopback connection and reads the
// answer until the server closes it. Header only; used by the HTTP host's tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/eventually.h"

namespace orv::service::http_test {

// The caller owns the returned descriptor and must close it.
inline int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    throw std::runtime_error("http_test: connect failed");
  }
  return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A send may accept just part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Everything until the peer closes (or the timeout passes; by default it only bounds a hang).
inline std::string ReadAll(int fd, std::chrono::milliseconds timeout = testing::HangBound()) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    // The time left is worked out anew in each round, so a peer that trickles bytes cannot stretch
    // the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline std::string Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  SendAll(fd, request);
  std::string reply = ReadAll(fd);
  close(fd);
  return reply;
}

struct Reply {
  int status = 0;  // 0: closed without an answer
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;                            // de-chunked when chunked
  std::vector<std::string> chunks;
  bool last_chunk = false;
};

inline Reply Parse(const std::string& raw) {
  Reply r;
  const auto end = raw.find("\r\n\r\n");
  // The prefix is 9 characters long, which is why the status digits are read from index 9.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the one space after it. When a name comes twice, the later value
    // replaces the earlier.
    r.headers[name] = line.substr(colon + 2);
    pos = eol + 2;
  }
  std::string rest = raw.substr(end + 4);
  const auto te = r.headers.find("transfer-encoding");
  if (te == r.headers.end() || te->second != "chunked") {
    r.body = rest;
    return r;
  }
  std::size_t p = 0;
  while (p < rest.size()) {
    const auto eol = rest.find("\r\n", p);
    if (eol == std::string::npos) break;
    const std::size_t size = std::stoul(rest.substr(p, eol - p), nullptr, 16);
    if (size == 0) {
      // Set only if the zero-size line is followed by the closing blank line, so a stream cut off
      // early can be told from a finished one.
      r.last_chunk = rest.substr(eol, 4) == "\r\n\r\n";
      break;
    }
    r.chunks.push_back(rest.substr(eol + 2, size));
    r.body += r.chunks.back();
    // Steps over the size line, the data and the CR LF behind it: a chunk of 26 bytes with size
    // line "1A" moves p from 0 to 2 + 2 + 26 + 2 = 32.
    p = eol + 2 + size + 2;
  }
  return r;
}

inline Reply Request(int port, const std::string& raw) { return Parse(Exchange(port, raw)); }

}  // namespace orv::service::http_test
