#pragma once
// The product updater: asks the release feed for the latest release, compares its tag with the
// installed version, downloads the matching installer into the data folder "updates" (checked
// against the release's published SHA-256 digest) and reports the download's progress and the
// installer that is ready to run. It never runs the installer itself ("installUpdate" does).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "platform/http_client.h"
#include "schema/update_records.h"
#include "service/index_coordinators.h"

namespace orv::service {

// The fields of a published release asset that the updater reads ("name", "size",
// "browser_download_url", "digest").
struct GithubReleaseAsset {
  std::string Name;
  std::int64_t Size = 0;
  std::string BrowserDownloadUrl;
  std::string Digest;  // "sha256:" and 64 hex digits
};

// A published release ("tag_name", "assets"); Assets is nothing when the feed gave null.
struct GithubRelease {
  std::string TagName;
  std::optional<std::vector<GithubReleaseAsset>> Assets = std::vector<GithubReleaseAsset>{};
};

struct ReadyUpdate {
  std::filesystem::path Installer;
  std::string Version;
};

// A single pending request flag (a semaphore of maximum 1): requests set while one is pending
// collapse into it.
class CheckRequest {
 public:
  void Set();
  // Takes a pending request without waiting.
  bool TryTake();
  // Waits up to `slice` (or until stopped) for a request; true when one was taken.
  bool WaitFor(std::chrono::nanoseconds slice, std::stop_token stop);

 private:
  std::mutex mu_;  // guards set_
  std::condition_variable_any cv_;
  bool set_ = false;
};

struct UpdaterOptions {
  // Receives every log line instead of the host logger (tests).
  base::LogCallback log;
  // The data host's shared HTTP client; a client of its own when empty.
  std::shared_ptr<const platform::HttpClient> http = nullptr;
};

class Updater : public UpdaterAccess {
 public:
  explicit Updater(UpdaterOptions options = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Sets the check request; a request already pending is not counted twice.
  void RequestCheck() override;
  CheckRequest& Requests() { return request_; }
  // A pass holds the pass guard (the busy job "update check").
  bool PassRunning() const override { return pass_running_.load(); }

  // One pass (waiting for a running one first): the full path of a verified installer newer than
  // the installed version, or nothing. Errors of the pass reach the caller; a cancellation throws
  // base::OperationCancelled.
  std::optional<std::filesystem::path> FindOrDownloadNewerInstallerAsync(std::stop_token cancel);

  // The newest downloaded installer, with its recorded digest, that is newer than the installed
  // version; nothing when updates are turned off or no version is installed.
  static std::optional<ReadyUpdate> ReadyInstaller();
  // The ready installer after its file was hashed again and matched its recorded digest; throws
  // ("Updater: ...") when it does not match. Nothing when no installer is ready.
  static std::optional<ReadyUpdate> VerifiedReadyInstaller();
  // The installed product version ("SOFTWARE\Tamrisk" "Version" of the current user's settings),
  // as text whatever its type; nothing when absent or unreadable.
  static std::optional<std::string> InstalledVersion();
  // Negative, 0 or positive. Leading lower-case v's are ignored; versions of 2 to 4 numbers compare
  // numerically, missing components counting as 0; anything else compares as text, ignoring case.
  static int CompareVersions(std::optional<std::string_view> a, std::optional<std::string_view> b);
  // A tag that may become part of a file name: v's, 2 to 4 dot-separated numbers, and optionally
  // "-" with letters, digits and dots.
  static bool IsVersionTag(std::string_view tag);
  // "TamriskSetup-" + tag + ".run".
  static std::string InstallerName(std::string_view tag);
  // The version a downloaded installer's file name carries, or nothing for another file.
  static std::optional<std::string> InstallerVersion(const std::string& file_name);
  static std::filesystem::path UpdatesFolder();
  // Reads a release object; throws ("Updater: ...") when the text is not JSON; nothing for JSON null.
  static std::optional<GithubRelease> ParseRelease(std::string_view json);

  schema::UpdateProgressFrame ProgressSnapshot() const;
  // Emits a snapshot at once and one after every notification until cancelled or the client is gone.
  void StreamProgressAsync(const std::function<void(const schema::UpdateProgressFrame&)>& emit,
                           std::stop_token cancel);

 private:
  struct Subscriber {
    std::mutex mu;  // guards signalled
    std::condition_variable_any cv;
    bool signalled = false;
  };

  std::optional<std::filesystem::path> RunPass(std::stop_token cancel);
  GithubRelease LatestReleaseAsync(std::stop_token cancel) const;
  std::optional<std::filesystem::path> Download(const GithubReleaseAsset& asset, const std::string& tag,
                                                const std::filesystem::path& target, std::stop_token cancel);
  void NotifyProgress();
  void Log(base::LogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  UpdaterOptions options_;
  base::Logger log_{"Updater"};
  // The pass guard: one pass at a time; a waiting pass can be cancelled.
  std::mutex guard_mu_;  // guards changes of pass_running_
  std::condition_variable_any guard_cv_;
  std::atomic<bool> pass_running_{false};
  CheckRequest request_;
  mutable std::mutex downloading_mu_;  // guards downloading_version_
  std::string downloading_version_;
  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> total_{0};
  std::mutex subscribers_mu_;  // guards subscribers_
  std::list<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace orv::service
