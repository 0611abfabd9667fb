/*
 * Fetches https addresses with libcurl, either as a small answer held in memory (Get) or as a
 * stream handed block by block to a receiver (Download). Both methods create a handle of their
 * own, set the shared options through SetCommon and run it to its end on the calling thread. While
 * it runs, libcurl calls back into WriteBody and Progress, which reach the receiver and the stop
 * token through a Transfer on the caller's stack. Afterwards the libcurl result and the status
 * decide between a normal return, an HttpError and OperationCancelled.
 */
#include "service/updater_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/cancel.h"

namespace orv::service {
namespace {

// Global setup has to come before any handle is used; call_once keeps it to one run when clients
// are built on several threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Carries what the C callbacks need. on_data is borrowed, so the function it points to must
// outlive curl_easy_perform.
struct Transfer {
  std::stop_token cancel;
  const std::function<bool(const char*, std::size_t)>* on_data = nullptr;
  bool aborted_by_sink = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!(*t->on_data)(data, n)) {
    t->aborted_by_sink = true;
    return 0;  // makes libcurl stop with a write error
  }
  return n;
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this
// while no data flows, so a stalled transfer can still be cancelled.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel.stop_requested() ? 1 : 0;
}

std::string StatusText(long status) {
  return "Http: response status code does not indicate success: " + std::to_string(status);
}

// What every request of this client shares: https only (redirects too), peers checked, no proxy
// from the environment.
void SetCommon(CURL* c, const HttpClientOptions& options, const std::string& url, char* error, Transfer* transfer) {
  // libcurl copies the strings given here but keeps the pointers to the error buffer and the
  // transfer, so both must live until the request has ended.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Stops libcurl from using signals for time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The environment's proxy variables are not this daemon's configuration.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the requested host; a valid chain alone is not enough.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, transfer);
  // Progress is only called when this is 0, so cancellation depends on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, transfer);
}

std::string FailureText(CURLcode rc, const char* error, const std::string& url) {
  // The buffer starts out empty and libcurl does not fill it for every error; the general text for
  // the code stands in then.
  const std::string detail = error[0] ? error : curl_easy_strerror(rc);
  return "Http: " + detail + " (" + url + ")";
}

}  // namespace

UpdateHttpClient::UpdateHttpClient(HttpClientOptions options) : options_(std::move(options)) { GlobalInit(); }

bool UpdateHttpClient::IsHttps(const std::string& url) {
  static constexpr char kScheme[] = "https://";
  constexpr std::size_t n = sizeof(kScheme) - 1;
  if (url.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != kScheme[i]) return false;
  }
  return true;
}

std::string UpdateHttpClient::Get(const std::string& url, const std::map<std::string, std::string>& headers,
                                  std::stop_token cancel) const {
  if (!IsHttps(url)) throw HttpError("Http: only https addresses are fetched: " + url, 0);
  // A small answer: the whole body in memory, bounded so that a hostile peer cannot fill it.
  static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
  std::string body;
  bool too_large = false;
  const std::function<bool(const char*, std::size_t)> sink = [&](const char* data, std::size_t n) {
    // Counts decoded bytes, since compressed answers are unpacked before they reach the sink. A
    // small compressed answer therefore cannot grow past the limit.
    if (body.size() + n > kMaxBody) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  };
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("Http: could not create a request", 0);
  CURL* c = curl.get();
  Transfer transfer{cancel, &sink};
  char error[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    // Returns the head of the list, or null with the old list left intact. The old pointer is
    // released before the new one is stored, because it is normally the same head and reset would
    // free it.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw HttpError("Http: out of memory", 0);
    (void)list.release();
    list.reset(next);
  }
  SetCommon(c, options_, url, error, &transfer);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // The empty text offers every encoding this libcurl supports and turns on automatic decoding.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw base::OperationCancelled();
  if (rc == CURLE_WRITE_ERROR && too_large) throw HttpError("Http: the response is too large", status);
  if (rc != CURLE_OK) throw HttpError(FailureText(rc, error, url), status);
  // The body of an error answer is read as well, within the size limit, and dropped here.
  if (status < 200 || status > 299) throw HttpError(StatusText(status), status);
  return body;
}

void UpdateHttpClient::Download(const std::string& url, const std::function<bool(const char*, std::size_t)>& on_data,
                                std::chrono::seconds limit, std::stop_token cancel) const {
  if (!IsHttps(url)) throw HttpError("Http: only https addresses are fetched: " + url, 0);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("Http: could not create a request", 0);
  CURL* c = curl.get();
  Transfer transfer{cancel, &on_data};
  char error[CURL_ERROR_SIZE] = {0};
  SetCommon(c, options_, url, error, &transfer);
  // The client's time-out covers reaching the answer; the whole transfer has the caller's limit.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.timeout.count()));
  // Unlike Get, the limit for the whole transfer comes from the caller, because a large file may
  // rightly take much longer than a short answer.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  // Only the body of a successful answer reaches the sink.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return;
  // A passed time limit ends like a cancellation here, whereas Get reports it as an HttpError.
  if (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT) throw base::OperationCancelled();
  // Tells a stop wanted by the receiver from other write errors, so the message names the right
  // cause.
  if (rc == CURLE_WRITE_ERROR && transfer.aborted_by_sink) {
    throw HttpError("Http: the transfer was stopped by its receiver", status);
  }
  if (rc == CURLE_HTTP_RETURNED_ERROR) throw HttpError(StatusText(status), status);
  throw HttpError(FailureText(rc, error, url), status);
}

}  // namespace orv::service
