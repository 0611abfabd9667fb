#pragma once
// The small HTTP/1.1 subset of the loopback host: one request per connection, a head of at most
// 32 KiB, a body only by Content-Length (at most 64 MiB), and responses that always close the
// connection. Reading is incremental (the caller feeds each read); writing goes to a ByteSink.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv::service {

using HttpBytes = std::vector<std::uint8_t>;

// Malformed or truncated input; the host closes the connection without an answer.
class HttpProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string Method;                 // first word of the request line, case kept
  std::string Path;                   // second word, query included, not decoded
  std::optional<std::string> Origin;  // last "Origin" header
  std::optional<std::string> Token;   // last "X-ORV-Token" header
  std::optional<std::string> Range;   // last "Range" header
  std::optional<std::string> Host;    // last "Host" header
  HttpBytes Body;
  HttpBytes BodyPrefix;               // body bytes that came in the reads of the head
  std::int32_t ContentLength = 0;     // 0..67108864 once the head is accepted
};

// Where a response goes: each Write is one write on the connection.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void Flush() = 0;
};

// Collects the bytes of one request head from successive reads.
class HttpHeadReader {
 public:
  // Appends one read's bytes; true once the head is complete (then call Take). Throws
  // HttpProtocolError "HTTP headers too large" when more than 32768 bytes are buffered, counting
  // body bytes that came in the same read.
  bool Feed(std::span<const std::uint8_t> bytes);
  // The peer closed: nullopt when it sent nothing at all, else throws "Unexpected EOF in HTTP headers".
  void OnEof() const;
  bool Empty() const { return store_.empty(); }
  // The parsed request with its BodyPrefix; releases the store.
  HttpRequest Take();

 private:
  HttpBytes store_;
  std::ptrdiff_t head_end_ = -1;
};

// Collects the body after the head: BodyPrefix first, then reads until ContentLength bytes.
class HttpBodyReader {
 public:
  explicit HttpBodyReader(HttpRequest& request);
  bool Complete() const { return filled_ == request_.Body.size(); }
  // Where the next read goes (the rest of the body).
  std::span<std::uint8_t> Space();
  void Commit(std::size_t n) { filled_ += n; }
  // The peer closed before the body was complete: throws "Unexpected EOF in HTTP body".
  void OnEof() const;

 private:
  HttpRequest& request_;
  std::size_t filled_ = 0;
};

class HttpProtocol {
 public:
  static constexpr std::size_t kReadSize = 8192;
  static constexpr std::size_t kHeadLimit = 32768;
  static constexpr std::uint32_t kBodyLimit = 67108864;

  // Index of the first occurrence of pattern within the first n bytes, or -1.
  static std::ptrdiff_t IndexOf(std::span<const std::uint8_t> buffer, std::size_t n,
                                std::span<const std::uint8_t> pattern);
  // Parses the head's bytes (before CR LF CR LF); bytes above 127 read as '?'.
  static HttpRequest ParseHead(std::span<const std::uint8_t> head);

  // The origin a response lets read it (the "origin" of every writer below): "Access-Control-Allow-Origin: " +
  // origin + CR LF, or nothing when there is none (null or empty): no other origin may read the answer.
  static std::string Cors(const std::optional<std::string>& origin);
  // A page of this machine's, not of the web: "null" (a file, a sandboxed page), a loopback http(s) origin, or an
  // application's own scheme. Only those are let through to the loopback host from a browser's public pages'
  // protection of private networks.
  static bool LocalOrigin(const std::optional<std::string>& origin);
  static std::string StatusHead(int status, std::string_view reason, const std::optional<std::string>& origin);
  // extra_headers: whole header lines, each ending in CR LF.
  static std::string BufferedHead(int status, std::string_view reason, std::string_view content_type,
                                  std::size_t length, const std::optional<std::string>& origin,
                                  std::string_view extra_headers = {});
  // A local file's head. It allows no other origin to read it (no Access-Control-Allow-Origin): a page of another
  // site, or one served from a folder grant in its opaque origin, may show it but not read it.
  static std::string FileHead(int status, std::string_view reason, std::string_view content_type,
                              std::int64_t length, const std::optional<std::string>& content_range,
                              std::string_view extra_headers = {});
  // The preflight's answer lets the origin send a request with the token (which only the pipe hands out), "*"
  // without one; the private-network grant goes to local origins alone.
  static std::string PreflightHead(const std::optional<std::string>& origin);
  static std::string ChunkedHead(std::string_view content_type, const std::optional<std::string>& origin);

  static void WriteStatus(ByteSink& out, int status, std::string_view reason, const std::optional<std::string>& origin);
  static void WriteBuffered(ByteSink& out, int status, std::string_view reason, std::string_view content_type,
                            std::span<const std::uint8_t> body, const std::optional<std::string>& origin,
                            std::string_view extra_headers = {});
  static void WriteFileHead(ByteSink& out, int status, std::string_view reason, std::string_view content_type,
                            std::int64_t length, const std::optional<std::string>& content_range,
                            std::string_view extra_headers = {});
  static void WritePreflight(ByteSink& out, const std::optional<std::string>& origin);
  static void WriteChunkedHeader(ByteSink& out, std::string_view content_type, const std::optional<std::string>& origin);
  // Nothing at all for empty data (an empty chunk would end the stream).
  static void WriteChunk(ByteSink& out, std::span<const std::uint8_t> data);
  static void WriteFinalChunk(ByteSink& out);
};

}  // namespace orv::service
