#pragma once
// Gets the PDF scan of a HebrewBooks book: from the user's folder when it is there, else from the program's
// cache, else by downloading it from the sources in order into a ".part" file beside its destination, which
// is moved into place only when the whole body arrived and began like a PDF. Reports per-book progress,
// cancels a running download, lists the books present in a folder and deletes a book's file.
//
// One download runs per book: a second acquisition of a book being downloaded waits for that download and
// answers its result. Expected failures are results with a kind and a diagnostic text, never errors.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "core/downloads/hebrewbooks/hebrew_books_download_sources.h"
#include "platform/http_client.h"
#include "platform/recycle_bin.h"
#include "schema/hebrew_books_records.h"

namespace orv::downloads {

enum class HebrewBookDeleteOutcome : std::int32_t {
  Deleted = 0,
  BadBookId = 1,
  NoFolder = 2,  // the folder argument is blank
  FileMissing = 3,
  DeleteFailed = 4,
  NoRecycleBin = 5,  // the file's volume has no recycle bin; nothing was deleted
};

struct HebrewBooksDownloaderOptions {
  // Empty: AppFileLocator::ResolveWritablePath("hb-cache").
  std::filesystem::path cache_folder;
  // None: HebrewBooksDownloadSources::Load() at construction.
  std::optional<HebrewBooksDownloadSources> sources;
  base::LogCallback log = nullptr;
  std::shared_ptr<base::Clock> clock;  // the waits between delete attempts; empty: the system clock
  int delete_attempts = 10;
  std::chrono::milliseconds delete_retry_delay{50};
  // A body that sends nothing for this long ends as a network time-out.
  std::chrono::milliseconds stall{std::chrono::minutes(5)};
  std::chrono::seconds trace_timeout{5};
  // Deletes one old PDF of the cache; empty: std::filesystem::remove.
  std::function<void(const std::filesystem::path&)> delete_cached_pdf;
  // Empty: the user's recycle bin.
  std::shared_ptr<const platform::RecycleBin> recycle_bin;
  // Writes a piece of a part file: the bytes written, or -1 with errno set (tests fill a folder's file system);
  // empty: write(2).
  std::function<long(const std::filesystem::path& part, int fd, const char* data, std::size_t n)> write_part;
};

class HebrewBooksDownloader {
 public:
  static constexpr std::size_t kCachedPdfs = 10;

  HebrewBooksDownloader(std::shared_ptr<const platform::HttpClient> http, HebrewBooksDownloaderOptions options = {});

  // Never fails for expected conditions; only the caller's own token ends it, with base::OperationCancelled.
  schema::HebrewBookAcquireResult AcquireAsync(const std::string& book_id, const std::string& local_folder,
                                               bool download_allowed, std::stop_token cancel);
  // The book's progress, or none when no download of it runs (or its first answer has not come yet).
  std::optional<schema::HebrewBookDownloadProgress> Progress(const std::string& book_id) const;
  // True when a download of the book runs; its cancellation is then requested.
  bool Cancel(const std::string& book_id);
  // The ids, in the given order, that are valid and whose folder / id.pdf exists.
  std::vector<std::string> WhichAreDownloaded(const std::vector<std::string>& book_ids,
                                              const std::string& folder) const;
  HebrewBookDeleteOutcome DeleteDownloaded(const std::string& book_id, const std::string& folder,
                                           bool to_recycle_bin) const;

  const std::filesystem::path& CacheFolder() const { return cache_folder_; }

 private:
  // A running download: its cancellation, progress and, once it ended, its result.
  struct Running {
    std::stop_source stop;
    mutable std::mutex mu;  // guards progress, finished and result
    std::condition_variable_any cv;
    std::optional<schema::HebrewBookDownloadProgress> progress;
    bool finished = false;
    std::optional<schema::HebrewBookAcquireResult> result;  // none: the owner's caller gave up
    void SetProgress(std::int64_t received, std::int64_t total);
  };
  struct Attempt;

  schema::HebrewBookAcquireResult DownloadAsync(const std::string& id, const std::string& local_folder,
                                                const std::filesystem::path& cache_path, Running& running,
                                                std::stop_token cancel);
  schema::HebrewBookAcquireResult TryDownloadFromAsync(const platform::HttpRequest& request,
                                                       const std::filesystem::path& part_path, Running& running);
  std::string DescribeFailedResponseAsync(const std::string& url, const Attempt& attempt, std::stop_token cancel) const;
  std::string CloudflareTraceAsync(const std::string& url, std::stop_token cancel) const;
  std::filesystem::path ChooseDestination(const std::string& local_folder, const std::string& id,
                                          const std::filesystem::path& cache_path) const;
  void EvictCache() const;
  void SweepStaleParts() const;
  void DeleteWithRetryAsync(const std::filesystem::path& path) const;
  void Log(base::LogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  std::shared_ptr<const platform::HttpClient> http_;
  HebrewBooksDownloaderOptions options_;
  std::filesystem::path cache_folder_;
  HebrewBooksDownloadSources sources_;
  std::once_flag swept_;
  mutable std::mutex running_mu_;  // guards running_
  std::map<std::string, std::shared_ptr<Running>> running_;
};

}  // namespace orv::downloads
