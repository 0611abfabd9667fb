#pragma once
// Headless Chromium for tests and tools: a page's DOM after its scripts ran, or a screenshot of it, each from a
// fresh profile folder of the caller's, with no network services of the browser's own; and a loopback HTTP server
// that serves one page and records every request it gets. Skipped by callers where the browser is not installed.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

class HeadlessChromium {
 public:
  static constexpr const char* kPath = "/usr/bin/chromium";

  static bool Available();
  // The DOM after --dump-dom (scripts given up to 20 s of virtual time), written through `out`; "" when Chromium
  // did not end within a minute and a half.
  static std::string DumpDom(const std::string& url, const std::filesystem::path& profile,
                             const std::filesystem::path& out);
  // A PNG of the page in a window of the given size, with the browser's forced dark mode when dark is set; false
  // when Chromium failed, wrote no picture or did not end within a minute and a half.
  static bool Screenshot(const std::string& url, const std::filesystem::path& png,
                         const std::filesystem::path& profile, int width, int height, bool dark);
};

// Serves `html` to GET requests for `path` (any query) on a loopback port of its own, 404 to every other request,
// until destroyed. Every request line is recorded.
class LoopbackPageServer {
 public:
  LoopbackPageServer(std::string path, std::string html);
  ~LoopbackPageServer();
  LoopbackPageServer(const LoopbackPageServer&) = delete;
  LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;

  int Port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines received so far ("GET /x HTTP/1.1").
  std::vector<std::string> Requests() const;

 private:
  void Loop();

  const std::string path_;
  const std::string html_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards requests_
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orv::testing
