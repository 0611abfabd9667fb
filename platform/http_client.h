#pragma once
// The data host's one HTTP client (libcurl): the product's user agent, TLS peers always checked (the
// system's authorities or a PEM file per request), redirects followed (at most 10) within the request's
// schemes, and the proxy of the service's environment set explicitly on every request. Small answers are
// read whole; large ones stream to the caller, head first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::platform {

// The HTTP request error: an unsuccessful status or a failed exchange; the message is the HTTP layer's own text.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  // The error for an answer whose status is outside 200-299.
  static HttpError ForStatus(long status) {
    return HttpError("Http: response status code does not indicate success: " + std::to_string(status), status);
  }
  long Status() const { return status_; }  // 0 when no response arrived

 private:
  long status_;
};

// A request, or a redirect, to an address of a scheme the request does not allow: refused before anything is
// fetched from it, and refused the same way however often it is tried.
class HttpRefusedError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The schemes a request and its redirects may use; file:, ftp: and the rest never.
enum class HttpSchemes { HttpsOnly, HttpAndHttps };

struct HttpRequest {
  std::string url;
  // The caller's request headers (Accept, Range, If-Range, ...), sent as given.
  std::vector<std::pair<std::string, std::string>> headers;
  // PEM file of the trusted authorities; empty: the system's store.
  std::filesystem::path ca_file;
  HttpSchemes schemes = HttpSchemes::HttpsOnly;
  // Streamed requests: cancelled when no byte arrives for this long, from the start to the head and then
  // between reads of the body; 0: no such limit.
  std::chrono::milliseconds stall{0};
  // Streamed requests: a limit for the whole exchange; 0: none (the body may take as long as it needs).
  std::chrono::seconds total_limit{0};
  // Who answers, as the refusal of a redirect names it ("the feed redirected to an http: address, which is
  // refused").
  std::string peer = "the server";
};

// The head of the final response (after redirects).
struct HttpResponseHead {
  long Status = 0;
  std::string Reason;  // the status line's reason phrase as sent ("" when none, as over HTTP/2)
  std::vector<std::pair<std::string, std::string>> Headers;  // every header, in order
  std::optional<std::string> ETag;                           // as sent, with its quotes and any W/
  std::optional<std::int64_t> ContentLength;
  std::string ContentType;
  std::string FinalUrl;
  // The first header of that name (ASCII letter case ignored), or null.
  const std::string* Find(std::string_view name) const;
};

struct HttpClientOptions {
  std::string user_agent = "Orvanel/1.0";
  // Connecting and the response head; and the whole of a small answer read by Get.
  std::chrono::seconds timeout{300};
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // GET with the whole body (at most 16 MiB): status 2xx, or HttpError (also for a 404, whose Status() tells it).
  // The token ends it with base::OperationCancelled.
  std::string Get(const HttpRequest& request, std::stop_token cancel) const;

  // GET whose head reaches on_head before the first byte of the body, which then goes to on_body piece by
  // piece; every status reaches on_head (the caller decides). on_body returns false to stop (HttpError). What
  // the callbacks throw reaches the caller unchanged; the token, the stall limit and the head's time-out end
  // the exchange with base::OperationCancelled; a failed exchange is an HttpError.
  void Send(const HttpRequest& request, const std::function<void(const HttpResponseHead&)>& on_head,
            const std::function<bool(const char*, std::size_t)>& on_body, std::stop_token cancel) const;

  const HttpClientOptions& Options() const { return options_; }

  // An absolute https:// address (scheme letters in any case).
  static bool IsHttps(std::string_view url);
  // An absolute http:// or https:// address.
  static bool IsHttpOrHttps(std::string_view url);

 private:
  HttpClientOptions options_;
};

}  // namespace orv::platform
