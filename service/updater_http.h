#pragma once
// The updater's HTTPS client (libcurl): the product's user agent, no proxy taken from the environment,
// https only (redirects included), peers checked against the system's authorities or a given PEM file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace orv::service {

// An unsuccessful status or a failed exchange; the message is the HTTP layer's own text.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  long Status() const { return status_; }  // 0 when no response arrived

 private:
  long status_;
};

struct HttpClientOptions {
  std::string user_agent = "Orvanel/1.0";
  std::chrono::seconds timeout{300};
  // PEM file of the trusted authorities; empty: the system's store.
  std::filesystem::path ca_file;
};

class UpdateHttpClient {
 public:
  explicit UpdateHttpClient(HttpClientOptions options = {});

  // GET with the whole body; status 2xx, or HttpError (also for a 404, whose Status() tells it).
  std::string Get(const std::string& url, const std::map<std::string, std::string>& headers,
                  std::stop_token cancel) const;
  // GET whose body goes to on_data as it arrives, for at most limit; on_data returns false to abort.
  // Throws HttpError for a failed exchange or status, OperationCancelled for the token or the limit.
  void Download(const std::string& url, const std::function<bool(const char*, std::size_t)>& on_data,
                std::chrono::seconds limit, std::stop_token cancel) const;

  // True for an absolute https:// address.
  static bool IsHttps(const std::string& url);

 private:
  HttpClientOptions options_;
};

}  // namespace orv::service
