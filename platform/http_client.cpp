/*
 * Performs HTTP GETs with libcurl, one easy handle per call, driven by a multi handle of its own.
 * Get and Send check the scheme, build the header list, configure the handle through SetCommon and
 * pass it to Run, which blocks. Inside Run libcurl calls OnHeader and OnBody on the caller's
 * thread, and these share one Exchange. Exceptions from callbacks are parked there and rethrown
 * once libcurl has returned. After Run the order of checks matters: the parked exception, then how
 * the loop ended, then libcurl's result code.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "base/cancel.h"

namespace orv::platform {
namespace {

using std::chrono::steady_clock;

// libcurl's global set-up has to come before its other calls. call_once makes clients built at the
// same time on several threads wait for a single initialisation.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// ASCII only, so the process locale cannot change how schemes and header names compare.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithIgnoreCase(a, b); }

// The result is a view into the argument's characters, so callers copy it when it must outlive
// them. Line ends are dropped at the back only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string FailureText(CURLcode rc, const char* error, const std::string& url) {
  // libcurl does not fill the error buffer for every failure. It starts zeroed, so an empty first
  // character means the code's general text is used instead.
  const std::string detail = error[0] ? error : curl_easy_strerror(rc);
  return "Http: " + detail + " (" + url + ")";
}

// A redirect to an address of a refused scheme, in words: libcurl's own text names the library and the protocol
// option, not what happened.
std::string RefusedText(CURLcode rc, const char* error, const HttpRequest& request, const HttpResponseHead& last) {
  const std::string* location = last.Status >= 300 && last.Status < 400 ? last.Find("Location") : nullptr;
  const std::size_t colon = location ? location->find(':') : std::string::npos;
  if (colon == std::string::npos || colon == 0) return FailureText(rc, error, request.url);
  std::string scheme = location->substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The article follows the spoken sound: "an" before a vowel and before names spelled out letter
  // by letter, such as http, ftp or smb; "file" gets "a". sftp is listed by itself because it does
  // not begin with "ftp".
  const bool an = std::string_view("aeiou").find(scheme[0]) != std::string_view::npos || scheme == "http" ||
                  scheme == "https" || scheme.starts_with("ftp") || scheme.starts_with("smb") || scheme == "sftp";
  return "Http: " + request.peer + " redirected to " + (an ? "an " : "a ") + scheme + ": address, which is refused (" +
         request.url + ")";
}

// A variable of the service's environment, blank counting as unset.
std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(Trim(v)) : std::string();
}

// The environment's proxy, set explicitly so that libcurl never picks one up by itself. A proxy cannot reach
// this machine's loopback, so loopback addresses always go direct.
void SetProxy(CURL* c, const std::string& url) {
  const std::string proxy = EnvValue(HttpClient::IsHttps(url) ? "https_proxy" : "http_proxy");
  std::string no_proxy = EnvValue("no_proxy");
  if (!proxy.empty()) no_proxy += std::string(no_proxy.empty() ? "" : ",") + "localhost,127.0.0.1,::1";
  // Both options are set even when their strings are empty. An empty proxy string turns proxies
  // off, while an option left unset would let libcurl read the environment itself.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
}

// One exchange: the head of the response being read, what the callbacks were given and what they threw.
struct Exchange {
  CURL* easy = nullptr;
  // Stays null for Get, which has no use for the head; Deliver tests for that.
  const std::function<void(const HttpResponseHead&)>* on_head = nullptr;
  const std::function<bool(const char*, std::size_t)>* on_body = nullptr;
  // Starts afresh at each status line, so after redirects it holds only the last response.
  HttpResponseHead head;
  bool in_head = false;    // between a status line and its blank line
  bool head_seen = false;  // a final (non-interim) head was complete
  bool delivered = false;  // on_head was called
  // Tells a stop requested by on_body from other write errors, which have the same libcurl code.
  bool receiver_stopped = false;
  std::exception_ptr error;
  // Moved forward by both callbacks and compared by Run with the stall limit.
  steady_clock::time_point last_byte;

  // Derives the named fields from the raw headers, then hands the head to on_head. OnHeader
  // normally calls it at the blank line; OnBody and Send call it when that has not happened, and
  // the delivered flag keeps them from repeating it.
  void Deliver() {
    delivered = true;
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    head.FinalUrl = url ? url : "";
    if (const auto* e = head.Find("ETag")) head.ETag = *e;
    if (const auto* t = head.Find("Content-Type")) head.ContentType = *t;
    if (const auto* l = head.Find("Content-Length")) {
      char* end = nullptr;
      const long long n = std::strtoll(l->c_str(), &end, 10);
      // Only a whole, non-negative number counts: "300000" is taken, while "12x", "-5" and an
      // empty value leave the length unset.
      if (end && *end == '\0' && !l->empty() && n >= 0) head.ContentLength = n;
    }
    if (on_head && *on_head) (*on_head)(head);
  }
};

// libcurl passes one header line per call, without a terminating NUL. Returning n accepts the
// line; returning a different count aborts the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  x->last_byte = steady_clock::now();
  if (x->error) return 0;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (StartsWithIgnoreCase(line, "HTTP/")) {
    // A new response: an interim one, a redirect, or the final one.
    x->head = HttpResponseHead{};
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the first space is at 8, so the status is read from 9 to 11
      // and the reason from 13. "HTTP/2 200 " ends before its reason would start, which leaves
      // Reason empty.
      x->head.Status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      if (line.size() > sp + 5) x->head.Reason = std::string(Trim(line.substr(sp + 5)));
    }
    x->in_head = true;
    return n;
  }
  if (line.empty()) {
    // A blank line with no open head is ignored, so one status line leads to at most one delivery
    // here.
    if (!x->in_head) return n;
    x->in_head = false;
    const long status = x->head.Status;
    // An interim answer such as 103 is not the awaited head, so the head's time-out keeps running.
    if (status >= 100 && status < 200) return n;
    x->head_seen = true;
    // A redirect that libcurl follows is not the caller's answer.
    if (status >= 300 && status < 400 && x->head.Find("Location")) return n;
    try {
      x->Deliver();
    } catch (...) {
      // An exception must not unwind through libcurl's C frames. It is kept for the caller, and
      // the 0 returned makes libcurl end the transfer.
      x->error = std::current_exception();
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  x->head.Headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  return n;
}

// Failures return CURL_WRITEFUNC_ERROR and not 0, because 0 would count as success for an empty
// piece.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  x->last_byte = steady_clock::now();
  if (x->error) return CURL_WRITEFUNC_ERROR;
  try {
    // Keeps the promise that on_head runs before the first byte reaches on_body.
    if (!x->delivered) x->Deliver();
    if (!(*x->on_body)(data, n)) {
      x->receiver_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    x->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Finished means that libcurl ended the transfer, successfully or not, and that its code is in
// result. With the other values Run gave up and result was not written, so callers test the End
// before the code.
enum class End { Finished, Cancelled, Stalled, HeadTimedOut };

// Runs the transfer on a multi handle so that the token, the stall limit and the head's time-out act at once
// rather than at libcurl's next progress call.
End Run(CURL* c, Exchange& x, const HttpRequest& request, std::chrono::seconds head_timeout, std::stop_token cancel,
        CURLcode& result) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) throw HttpError("Http: could not create a request", 0);
  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, c) != CURLM_OK) throw HttpError("Http: could not start a request", 0);
  // Declared after the multi handle and so destroyed before it: the easy handle is taken out on
  // every exit, exceptions included, before the multi handle is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* c;
    ~Detach() { curl_multi_remove_handle(m, c); }
  } detach{m, c};
  // curl_multi_wakeup may be called from another thread, and it cuts short the poll below. As the
  // last of the three guards, wake is destroyed first, and its destructor waits for a callback
  // already running, so the multi handle is still alive during the call.
  std::stop_callback wake(cancel, [m] { curl_multi_wakeup(m); });
  const auto start = steady_clock::now();
  x.last_byte = start;
  while (true) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) throw HttpError(std::string("Http: ") + curl_multi_strerror(mc), 0);
    // Tested before the token, so a transfer that has just completed is reported as finished even
    // if a stop was requested meanwhile.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      return End::Finished;
    }
    if (cancel.stop_requested()) return End::Cancelled;
    const auto now = steady_clock::now();
    auto wait = std::chrono::milliseconds(1000);
    if (request.stall.count() > 0) {
      const auto quiet = now - x.last_byte;
      if (quiet >= request.stall) return End::Stalled;
      // Sleeps no longer than the nearest limit: with a stall of 200 ms and 150 ms of quiet, the
      // wait is 50 ms. Rounding up avoids waking just short of the limit and looping again for the
      // remainder.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(request.stall - quiet));
    }
    if (!x.head_seen) {
      if (now - start >= head_timeout) return End::HeadTimedOut;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(head_timeout - (now - start)));
    }
    // Returns on socket activity, on a wake-up from the token or when the wait is over; the loop
    // then performs and checks everything again.
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
  }
}

// Refuses the first address before a handle exists. Redirects are held to the same schemes by the
// options in SetCommon.
void CheckScheme(const HttpRequest& request) {
  if (request.schemes == HttpSchemes::HttpsOnly) {
    if (!HttpClient::IsHttps(request.url)) {
      throw HttpRefusedError("Http: only https addresses are fetched: " + request.url, 0);
    }
  } else if (!HttpClient::IsHttpOrHttps(request.url)) {
    throw HttpRefusedError("Http: only http and https addresses are fetched: " + request.url, 0);
  }
}

// What every request shares: its schemes (redirects too), peers checked, the proxy, the user agent.
void SetCommon(CURL* c, const HttpClientOptions& options, const HttpRequest& request, char* error, Exchange* x,
               curl_slist* headers) {
  const char* schemes = request.schemes == HttpSchemes::HttpsOnly ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // One redirect more than this fails the transfer, and the caller gets an HttpError.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name, in addition to the chain check
  // above.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  SetProxy(c, request.url);
  // A proxy's answer to CONNECT is not the response the caller asked for.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, x);
  // libcurl keeps the pointer without copying the list, so the caller's list has to outlive the
  // transfer.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeout.count()));
}

std::unique_ptr<curl_slist, ListDeleter> HeaderList(const HttpRequest& request) {
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // Appending to a non-empty list returns the same first node. Ownership is therefore released
    // before the reset, which would otherwise free the list it is about to hold. On failure the
    // old list is untouched and still owned here.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw HttpError("Http: out of memory", 0);
    (void)list.release();
    list.reset(next);
  }
  return list;
}

}  // namespace

// The pointer leads into Headers and is valid only while that vector is unchanged.
const std::string* HttpResponseHead::Find(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (EqualsIgnoreCase(n, name)) return &v;
  }
  return nullptr;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { GlobalInit(); }

bool HttpClient::IsHttps(std::string_view url) {
  static constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && StartsWithIgnoreCase(url, kScheme);
}

bool HttpClient::IsHttpOrHttps(std::string_view url) {
  static constexpr std::string_view kScheme = "http://";
  return IsHttps(url) || (url.size() > kScheme.size() && StartsWithIgnoreCase(url, kScheme));
}

std::string HttpClient::Get(const HttpRequest& request, std::stop_token cancel) const {
  CheckScheme(request);
  // A small answer: the whole body in memory, bounded so that a hostile peer cannot fill it.
  static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
  std::string body;
  bool too_large = false;
  const std::function<bool(const char*, std::size_t)> sink = [&](const char* data, std::size_t n) {
    // Checked before appending, so the body never grows past 16,777,216 bytes; an answer of
    // exactly that size is accepted.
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
  Exchange x;
  x.easy = c;
  x.on_body = &sink;
  char error[CURL_ERROR_SIZE] = {0};
  const auto headers = HeaderList(request);
  SetCommon(c, options_, request, error, &x, headers.get());
  // Covers the whole exchange, body included, unlike in Send.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  CURLcode rc = CURLE_OK;
  const End end = Run(c, x, request, options_.timeout, cancel, rc);
  if (x.error) std::rethrow_exception(x.error);
  if (end != End::Finished) throw base::OperationCancelled();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_WRITE_ERROR && too_large) throw HttpError("Http: the response is too large", status);
  // A redirect to a scheme outside the request's.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) throw HttpRefusedError(RefusedText(rc, error, request, x.head), status);
  if (rc != CURLE_OK) throw HttpError(FailureText(rc, error, request.url), status);
  // Redirects were followed, so a 3xx that arrives here is one without a Location, such as a 304,
  // and is an error like a 404.
  if (status < 200 || status > 299) throw HttpError::ForStatus(status);
  return body;
}

// Blocks until the exchange ends. Both callbacks run on the calling thread, and the Exchange only
// points to them.
void HttpClient::Send(const HttpRequest& request, const std::function<void(const HttpResponseHead&)>& on_head,
                      const std::function<bool(const char*, std::size_t)>& on_body, std::stop_token cancel) const {
  CheckScheme(request);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("Http: could not create a request", 0);
  CURL* c = curl.get();
  Exchange x;
  x.easy = c;
  x.on_head = &on_head;
  x.on_body = &on_body;
  char error[CURL_ERROR_SIZE] = {0};
  const auto headers = HeaderList(request);
  SetCommon(c, options_, request, error, &x, headers.get());
  // A streamed body is bounded by its stall limit, never by the client's time-out.
  if (request.total_limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_limit.count()));
  // A receive buffer of 512 KiB, larger than libcurl's default, to read large files in fewer
  // steps.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  CURLcode rc = CURLE_OK;
  const End end = Run(c, x, request, options_.timeout, cancel, rc);
  if (x.error) std::rethrow_exception(x.error);
  if (end != End::Finished) throw base::OperationCancelled();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) {
    // on_head may throw straight to the caller here, since no libcurl frame is on the stack.
    if (!x.delivered) x.Deliver();  // a response without a body
    return;
  }
  if (rc == CURLE_WRITE_ERROR && x.receiver_stopped) {
    throw HttpError("Http: the transfer was stopped by its receiver", status);
  }
  // An expired total_limit or connection time-out is reported the same way as the limits Run
  // enforces itself.
  if (rc == CURLE_OPERATION_TIMEDOUT) throw base::OperationCancelled();
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) throw HttpRefusedError(RefusedText(rc, error, request, x.head), status);
  throw HttpError(FailureText(rc, error, request.url), status);
}

}  // namespace orv::platform
