/*
 * Builds a closed environment in which the updater can run: environment variable, user profile and
 * feed settings all point into one temporary directory and a local server. A test creates the
 * world first, sets an installed version, publishes a release and then runs the updater, reading
 * its log through the collector. Because the redirection is process-wide, two worlds must not
 * overlap in time.
 */
#pragma once
// For the updater's tests: a data root and a settings tree of their own, a loopback release feed
// over TLS that the updater is pointed at (feed address and trusted authority as settings), release
// JSON, and the updater's log lines.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/log.h"
#include "core/library/app_settings_registry.h"
#include "core/library/user_profile.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/tls_feed_server.h"

namespace orv::service::update_test {

inline constexpr char kReleasePath[] = "/repos/Tamrisk/TamriskProject/releases/latest";

// Gives the prefix "sha256:" and 64 lowercase hex digits. Each byte is written high half first:
// 0x4b gives 4 and then 11, so "4b".
inline std::string Sha256Of(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

struct Asset {
  std::string name;
  long long size = 0;
  std::string url;
  // When empty, the field is left out of the JSON altogether, which allows for a release without a
  // published digest.
  std::string digest;
};

// Does no escaping, so callers must pass text without quotes, backslashes or control characters.
inline std::string Quote(const std::string& s) { return "\"" + s + "\""; }

inline std::string ReleaseJson(const std::string& tag, const std::vector<Asset>& assets) {
  std::string json = "{\"tag_name\":" + Quote(tag) + ",\"name\":\"Release\",\"assets\":[";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& a = assets[i];
    // The comma goes before every asset but the first, so an empty list still yields valid JSON.
    if (i) json += ",";
    json += "{\"name\":" + Quote(a.name) + ",\"size\":" + std::to_string(a.size) +
            ",\"browser_download_url\":" + Quote(a.url) + ",\"content_type\":\"application/octet-stream\"";
    if (!a.digest.empty()) json += ",\"digest\":" + Quote(a.digest);
    json += "}";
  }
  return json + "]}";
}

// Collects log lines; waits for a count of a line.
class LogLines {
 public:
  // The callback holds a plain pointer to this object, which must therefore stay in place and
  // outlive everyone who logs through it. It may be called from several threads.
  base::LogCallback Callback() {
    return [this](base::LogLevel level, const std::string& text, const std::exception* error) {
      std::lock_guard lock(mu_);
      // The error's text is copied now, because the exception may be gone once the callback
      // returns.
      lines_.push_back({level, text, error ? error->what() : ""});
      cv_.notify_all();
    };
  }
  struct Line {
    base::LogLevel level;
    std::string text;
    std::string error;
  };
  // Counts lines whose text is exactly equal; a line that merely contains the text doesn't count.
  int Count(const std::string& text) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.text == text;
    return n;
  }
  // Returns false if the time limit passes first. More lines than asked for also satisfy it.
  bool WaitForCount(const std::string& text, int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::HangBound(), [&] {
      // Counted here rather than through Count(), which would lock the mutex this thread already
      // holds.
      int n = 0;
      for (const auto& l : lines_) n += l.text == text;
      return n >= count;
    });
  }
  // Returns a copy, so the caller can read it while logging goes on.
  std::vector<Line> All() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> lines_;
};

// A data root, a settings tree and a feed for one test; restores the process's profile at the end.
class UpdateWorld {
 public:
  UpdateWorld() : feed(dir.path()) {
    std::filesystem::create_directories(dir / "data");
    // The value is copied before setenv replaces it, as the pointer from getenv may not survive
    // that. The flag beside it distinguishes an unset variable from one that was set but empty.
    old_data_dir_ = std::getenv("ORV_DATA_DIR") ? std::getenv("ORV_DATA_DIR") : "";
    had_data_dir_ = std::getenv("ORV_DATA_DIR") != nullptr;
    setenv("ORV_DATA_DIR", (dir / "data").c_str(), 1);
    // Has to come before the two settings below, so that they land in the test's tree and not in
    // the real user's.
    library::UserProfile::Replace({dir / "registry", dir / "roaming", dir / "local", dir / "documents"});
    library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "ReleaseFeedUrl", feed.BaseUrl());
    library::AppSettingsRegistry::Set("Tamrisk", "UpdateChecker", "TrustedCertificates", feed.CaFile().string());
  }
  // An originally unset variable is removed again rather than left empty, since the two may be
  // treated differently.
  ~UpdateWorld() {
    if (had_data_dir_) {
      setenv("ORV_DATA_DIR", old_data_dir_.c_str(), 1);
    } else {
      unsetenv("ORV_DATA_DIR");
    }
    library::UserProfile::Replace(library::UserProfile::ForProcessUser());
  }

  void SetInstalled(const std::string& version) {
    library::UserProfile::CurrentUserKey().Write("SOFTWARE\\Tamrisk", "Version",
                                                 platform::SettingValue::String(version));
  }
  std::filesystem::path Updates() const { return dir / "data" / "updates"; }
  // Names of the files in "updates", sorted.
  std::vector<std::string> UpdateFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a directory that doesn't exist yet gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(Updates(), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Publishes a release with one installer asset served from the feed itself.
  std::string Publish(const std::string& tag, const std::string& body, testing::FeedResponse serving = {}) {
    const std::string name = "TamriskSetup-" + tag + ".run";
    const std::string path = "/download/" + tag + "/" + name;
    // Only the body is overwritten. Any other field the caller set in the response is kept, so a
    // test can shape how the installer is served.
    serving.body = body;
    feed.Route(path, serving);
    // Size and digest are computed from the same body, so the release is consistent. The fixed
    // release route always shows the latest call, which is how a test replaces a 404 with a
    // working release.
    feed.Route(kReleasePath, {200, ReleaseJson(tag, {{name, static_cast<long long>(body.size()), feed.BaseUrl() + path,
                                                      Sha256Of(body)}}),
                              "application/json"});
    // Lets the caller address the installer's route later.
    return path;
  }

  // Must be declared before the feed, which is constructed from its path and must be destroyed
  // before it.
  testing::TempDir dir;
  testing::TlsFeedServer feed;

 private:
  std::string old_data_dir_;
  bool had_data_dir_ = false;
};

}  // namespace orv::service::update_test
