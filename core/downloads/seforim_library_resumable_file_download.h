#pragma once
// Downloads a release asset into a part file that survives failed connections, a cancelled job and a restart:
// the resume record beside it names the asset and the entity tag of the response that started it, so a later
// attempt asks only for the missing bytes (Range and If-Range). Transient failures are retried after 4, 8, 16,
// 30 and 30 s; a connection that delivers nothing for 60 s counts as failed. The content is not verified here.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/downloads/seforim_library_download_progress_reporter.h"
#include "core/downloads/seforim_library_download_resume_record.h"
#include "core/downloads/seforim_library_release_feed.h"
#include "platform/http_client.h"

namespace orv::downloads {

struct SeforimLibraryResumableDownloadOptions {
  // The waits after failed attempts 1 to 5; the sixth failure ends the download.
  std::vector<std::chrono::milliseconds> backoff = {std::chrono::seconds(4), std::chrono::seconds(8),
                                                    std::chrono::seconds(16), std::chrono::seconds(30),
                                                    std::chrono::seconds(30)};
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  std::shared_ptr<base::Clock> clock = nullptr;  // the waits; the system's when empty
};

class SeforimLibraryResumableFileDownload {
 public:
  static constexpr int kAttempts = 6;

  // Throws base::ArgumentError naming "http" for a null client.
  explicit SeforimLibraryResumableFileDownload(std::shared_ptr<const platform::HttpClient> http,
                                               SeforimLibraryResumableDownloadOptions options = {});

  // Returns when the part file holds exactly the asset's Size bytes. A failure that is not transient, and the
  // last one of six attempts, reaches the caller unchanged (the part and its record stay for the next run).
  void DownloadAsync(const std::string& release_tag, const SeforimLibraryReleaseAsset& asset,
                     const std::filesystem::path& part_path, const std::filesystem::path& record_path,
                     const ByteProgress& progress, std::stop_token cancel) const;
  // One exchange from the offset: appends to the part file (206 to a resumed request) or rewrites it from 0.
  void FetchRemainderAsync(const SeforimLibraryReleaseAsset& asset, const std::filesystem::path& part_path,
                           std::int64_t offset, SeforimLibraryDownloadResumeRecord& record,
                           const std::filesystem::path& record_path, const ByteProgress& progress,
                           std::stop_token cancel) const;

  // An HTTP request error, or a cancellation while the caller's token is not cancelled (a stall, a time-out).
  static bool IsTransient(const std::exception_ptr& error, const std::stop_token& cancel);
  // The file's length, 0 when it does not exist.
  static std::int64_t LengthOf(const std::filesystem::path& path);
  static void DeleteIfExists(const std::filesystem::path& path);

 private:
  std::shared_ptr<const platform::HttpClient> http_;
  SeforimLibraryResumableDownloadOptions options_;
};

}  // namespace orv::downloads
