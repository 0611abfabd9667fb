/*
 * Parses HTTP/1.1 requests and writes the responses, one request to a connection, as each response
 * head says "Connection: close". Received bytes go to HttpHeadReader::Feed until it returns true;
 * Take then parses the head and keeps the body bytes that came with it, and HttpBodyReader
 * collects the rest up to Content-Length. On the way out, functions ending in Head build the text
 * alone, and the Write functions send it to a sink and flush.
 */
#include "service/http_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace orv::service {
namespace {

constexpr std::uint8_t kTerminator[] = {13, 10, 13, 10};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the same characters as the argument, so it is valid only as long as they
// are.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A decimal int32 with optional surrounding white space and an optional sign; 0 when it does not parse.
std::int32_t ParseInt32OrZero(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 must pass here because it is valid after a minus sign; without one the range
    // check below turns it into 0.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return 0;
  return static_cast<std::int32_t>(value);
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string StatusLine(int status, std::string_view reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

void WriteHead(ByteSink& out, const std::string& head, std::span<const std::uint8_t> body) {
  out.Write(AsBytes(head));
  if (!body.empty()) out.Write(body);
  out.Flush();
}

}  // namespace

// Searches the first n bytes, or the whole buffer if it is shorter, and returns the offset of the
// first match or -1.
std::ptrdiff_t HttpProtocol::IndexOf(std::span<const std::uint8_t> buffer, std::size_t n,
                                     std::span<const std::uint8_t> pattern) {
  n = std::min(n, buffer.size());
  if (pattern.size() > n) return -1;
  for (std::size_t i = 0; i + pattern.size() <= n; ++i) {
    if (std::memcmp(buffer.data() + i, pattern.data(), pattern.size()) == 0) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

HttpRequest HttpProtocol::ParseHead(std::span<const std::uint8_t> head) {
  std::string text(head.size(), '?');
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] < 128) text[i] = static_cast<char>(head[i]);
  }
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (true) {
    const auto at = rest.find("\r\n");
    if (at == std::string_view::npos) {
      // The remainder is added even when empty, so there is at least one line and lines[0] is
      // valid for an empty head. A lone line feed does not split a line.
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 2);
  }

  HttpRequest request;
  {
    const std::string_view first = lines[0];
    const auto space = first.find(' ');
    if (space == std::string_view::npos) throw HttpProtocolError("Malformed HTTP request line");
    request.Method = std::string(first.substr(0, space));
    const std::string_view after = first.substr(space + 1);
    // "GET /a?b=1 HTTP/1.1" gives the method "GET" and the path "/a?b=1", query included. The
    // version is not looked at, and without a second space the path runs to the end of the line.
    request.Path = std::string(after.substr(0, after.find(' ')));
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    // A line without a colon or without a name is skipped and does not fail the request.
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    // Only the first colon separates, so a Host value keeps its port. When a header is repeated,
    // the last value wins.
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Content-Length")) {
      request.ContentLength = ParseInt32OrZero(value);
    } else if (EqualsIgnoreCase(name, "Origin")) {
      request.Origin = std::string(value);
    } else if (EqualsIgnoreCase(name, "X-ORV-Token")) {
      request.Token = std::string(value);
    } else if (EqualsIgnoreCase(name, "Range")) {
      request.Range = std::string(value);
    } else if (EqualsIgnoreCase(name, "Host")) {
      request.Host = std::string(value);
    }
  }
  // As unsigned, -1 becomes 4294967295, so one comparison refuses negative lengths as well as
  // large ones. The later casts to size_t depend on this.
  if (static_cast<std::uint32_t>(request.ContentLength) > kBodyLimit) {
    throw HttpProtocolError("Bad Content-Length: " + std::to_string(request.ContentLength));
  }
  return request;
}

// True means that the head is complete and Take can be called. Bytes that follow the terminator in
// the same call are kept for the body, but once the head is complete further calls add nothing.
bool HttpHeadReader::Feed(std::span<const std::uint8_t> bytes) {
  if (head_end_ >= 0) return true;
  store_.insert(store_.end(), bytes.begin(), bytes.end());
  // The limit applies to all stored bytes, including the start of a body that came with the head.
  // The memory is released before the throw.
  if (store_.size() > HttpProtocol::kHeadLimit) {
    store_.clear();
    store_.shrink_to_fit();
    throw HttpProtocolError("HTTP headers too large");
  }
  // Only the new bytes (and the three before them) can complete the terminator.
  const std::size_t from = store_.size() - bytes.size() >= 3 ? store_.size() - bytes.size() - 3 : 0;
  const std::ptrdiff_t at =
      HttpProtocol::IndexOf(std::span<const std::uint8_t>(store_).subspan(from), store_.size() - from, kTerminator);
  if (at < 0) return false;
  // The match is relative to the start of the search and is turned into an offset in the store.
  head_end_ = static_cast<std::ptrdiff_t>(from) + at;
  return true;
}

void HttpHeadReader::OnEof() const {
  // A connection that closes before sending a byte is no error.
  if (!store_.empty()) throw HttpProtocolError("Unexpected EOF in HTTP headers");
}

// Call only after Feed has returned true, since the offset of the terminator must be known. The
// stored bytes move out and head_end_ stays set, so a reader serves one request.
HttpRequest HttpHeadReader::Take() {
  HttpBytes store = std::move(store_);
  store_ = {};
  const auto end = static_cast<std::size_t>(head_end_);
  HttpRequest request = HttpProtocol::ParseHead(std::span<const std::uint8_t>(store).first(end));
  const std::size_t body_start = end + sizeof(kTerminator);
  const std::size_t available = store.size() - body_start;
  // Bytes beyond Content-Length are dropped: with a length of 4 and 10 bytes available, 4 are
  // kept. BodyPrefix is therefore never longer than the body, which the copy in HttpBodyReader
  // needs.
  const std::size_t take = std::min(available, static_cast<std::size_t>(request.ContentLength));
  request.BodyPrefix.assign(store.begin() + static_cast<std::ptrdiff_t>(body_start),
                            store.begin() + static_cast<std::ptrdiff_t>(body_start + take));
  return request;
}

// Keeps a reference, so the request must outlive the reader.
HttpBodyReader::HttpBodyReader(HttpRequest& request) : request_(request) {
  const auto length = static_cast<std::size_t>(request.ContentLength);
  // A body that already has its full size is taken as filled and is not overwritten with zeros.
  if (length == 0 || request.Body.size() == length) {
    filled_ = request.Body.size();
    return;
  }
  // Sized once to the full length, so the body does not move in memory while it is being filled.
  request.Body.assign(length, 0);
  std::copy(request.BodyPrefix.begin(), request.BodyPrefix.end(), request.Body.begin());
  filled_ = request.BodyPrefix.size();
}

// The part of the body not yet received, for the caller to read into; it is empty when the body is
// complete.
std::span<std::uint8_t> HttpBodyReader::Space() { return std::span<std::uint8_t>(request_.Body).subspan(filled_); }

void HttpBodyReader::OnEof() const {
  if (!Complete()) throw HttpProtocolError("Unexpected EOF in HTTP body");
}

std::string HttpProtocol::Cors(const std::optional<std::string>& origin) {
  // Without an origin the result is empty, so the heads can append it unconditionally.
  if (!origin || origin->empty()) return {};
  return "Access-Control-Allow-Origin: " + *origin + "\r\n";
}

// Tells whether the page that sent the request belongs to this machine or to an application, as
// opposed to a web site.
bool HttpProtocol::LocalOrigin(const std::optional<std::string>& origin) {
  if (!origin || origin->empty()) return false;
  // A file or a sandboxed page.
  if (*origin == "null") return true;
  const auto scheme_end = origin->find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = origin->substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An application's own scheme (an embedded view's): not a site of the web.
  if (scheme != "http" && scheme != "https") return true;
  std::string host = origin->substr(scheme_end + 3);
  // An IPv6 host contains colons itself, so it is cut at its closing bracket: "[::1]:8080" gives
  // "[::1]". Other hosts are cut at the first colon, so "LocalHost:8080" ends up as "localhost".
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    host = close == std::string::npos ? host : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The whole host must match, so a longer name that merely begins with "localhost" is not
  // accepted.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string HttpProtocol::StatusHead(int status, std::string_view reason, const std::optional<std::string>& origin) {
  return StatusLine(status, reason) + Cors(origin) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The extra headers go in as they are, so each must end with its own CR LF.
std::string HttpProtocol::BufferedHead(int status, std::string_view reason, std::string_view content_type,
                                       std::size_t length, const std::optional<std::string>& origin,
                                       std::string_view extra_headers) {
  return StatusLine(status, reason) + "Content-Type: " + std::string(content_type) + "\r\n" +
         "Content-Length: " + std::to_string(length) + "\r\n" + std::string(extra_headers) + Cors(origin) +
         "Connection: close\r\n\r\n";
}

// The length counts the bytes this response will carry, not the size of the whole file when a
// range is sent. No origin is taken, so a CORS header can come only through extra_headers.
std::string HttpProtocol::FileHead(int status, std::string_view reason, std::string_view content_type,
                                   std::int64_t length, const std::optional<std::string>& content_range,
                                   std::string_view extra_headers) {
  std::string head = StatusLine(status, reason) + "Content-Type: " + std::string(content_type) + "\r\n" +
                     "Content-Length: " + std::to_string(length) + "\r\n" + "Accept-Ranges: bytes\r\n";
  if (content_range) head += "Content-Range: " + *content_range + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" + std::string(extra_headers) +
          "Connection: close\r\n\r\n";
  return head;
}

std::string HttpProtocol::PreflightHead(const std::optional<std::string>& origin) {
  // Without an origin the answer allows "*". A web site's origin is echoed here too, but only a
  // local one gets the private network line below.
  return "HTTP/1.1 204 No Content\r\n" + Cors(origin && !origin->empty() ? origin : std::string("*")) +
         "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type, X-ORV-Token, Range\r\n" +
         std::string(LocalOrigin(origin) ? "Access-Control-Allow-Private-Network: true\r\n" : "") +
         "Access-Control-Max-Age: 86400\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The length is not known in advance, so the body must follow as WriteChunk calls closed by one
// WriteFinalChunk.
std::string HttpProtocol::ChunkedHead(std::string_view content_type, const std::optional<std::string>& origin) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
         "\r\nTransfer-Encoding: chunked\r\nCache-Control: no-cache\r\n" + Cors(origin) + "Connection: close\r\n\r\n";
}

void HttpProtocol::WriteStatus(ByteSink& out, int status, std::string_view reason,
                               const std::optional<std::string>& origin) {
  WriteHead(out, StatusHead(status, reason, origin), {});
}

void HttpProtocol::WriteBuffered(ByteSink& out, int status, std::string_view reason, std::string_view content_type,
                                 std::span<const std::uint8_t> body, const std::optional<std::string>& origin,
                                 std::string_view extra_headers) {
  WriteHead(out, BufferedHead(status, reason, content_type, body.size(), origin, extra_headers), body);
}

// Sends the head alone; the caller must follow it with exactly as many bytes as the length says.
void HttpProtocol::WriteFileHead(ByteSink& out, int status, std::string_view reason, std::string_view content_type,
                                 std::int64_t length, const std::optional<std::string>& content_range,
                                 std::string_view extra_headers) {
  WriteHead(out, FileHead(status, reason, content_type, length, content_range, extra_headers), {});
}

void HttpProtocol::WritePreflight(ByteSink& out, const std::optional<std::string>& origin) {
  WriteHead(out, PreflightHead(origin), {});
}

void HttpProtocol::WriteChunkedHeader(ByteSink& out, std::string_view content_type,
                                      const std::optional<std::string>& origin) {
  WriteHead(out, ChunkedHead(content_type, origin), {});
}

void HttpProtocol::WriteChunk(ByteSink& out, std::span<const std::uint8_t> data) {
  // A chunk of size zero would mark the end of the body, so empty data writes nothing.
  if (data.empty()) return;
  char size[24];
  // A 64-bit size needs at most 16 hex digits, so the buffer is large enough and ec needs no
  // check.
  auto [end, ec] = std::to_chars(size, size + sizeof(size), data.size(), 16);
  std::string line(size, end);
  // to_chars writes lower-case digits; 26 bytes are announced as "1A".
  for (char& c : line) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  line += "\r\n";
  out.Write(AsBytes(line));
  out.Write(data);
  // This line end closes the chunk and is not counted in its size.
  out.Write(AsBytes("\r\n"));
  // Flushed for each chunk, so the client can receive data while the rest is still being produced.
  out.Flush();
}

// Without this zero-size chunk and the empty line after it, the client would take the body as cut
// short.
void HttpProtocol::WriteFinalChunk(ByteSink& out) {
  out.Write(AsBytes("0\r\n\r\n"));
  out.Flush();
}

}  // namespace orv::service
