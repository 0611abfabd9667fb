#pragma once
// The service's facade over the HebrewBooks downloads: PDF acquisition with its outcome turned into short texts
// for the user, the download progress and cancel, and the local copies (which are present, delete one).
// It also searches the HebrewBooks catalogue found at start and lists the editions that the editions catalogue
// beside the chosen seforim library matches to a library book.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/downloads/hebrewbooks/hebrew_books_catalog.h"
#include "core/downloads/hebrewbooks/hebrew_books_downloader.h"
#include "platform/http_client.h"
#include "schema/hebrew_books_records.h"

namespace orv::service {

// The answer of AcquireAsync: the local PDF, or a short text for the user and a technical one.
struct HbAcquireResult {
  std::optional<std::string> Path;
  std::optional<std::string> Error;
  std::optional<std::string> Detail;
  bool NotFound = false;
  bool operator==(const HbAcquireResult&) const = default;
};

class HebrewBooksService {
 public:
  // The downloader on "hb-cache" under the data root unless the options name another cache folder; its log
  // goes to the host logger unless they name another.
  HebrewBooksService(std::shared_ptr<const platform::HttpClient> http,
                     downloads::HebrewBooksDownloaderOptions options = {});

  static std::filesystem::path CacheFolder();

  // The catalogue's books holding every word of the query; empty without a catalogue or on an error (logged).
  schema::HbSearchResult Search(const std::string& query, const std::optional<std::string>& local_folder,
                                std::int32_t limit) const;
  // The editions of a library book from the editions catalogue beside the current seforim library, looked up
  // again whenever the library's path changes; empty when there is none or on an error (logged).
  std::vector<schema::HebrewBooksEdition> EditionsOf(std::int32_t book_id);

  HbAcquireResult AcquireAsync(const std::string& book_id, const std::string& local_folder, bool download_allowed,
                               std::stop_token cancel);
  // (received, total) of the book's running download, or none.
  std::optional<std::pair<std::int64_t, std::int64_t>> GetProgress(const std::string& book_id) const;
  bool Cancel(const std::string& book_id);
  std::vector<std::string> CheckLocalFiles(const std::vector<std::string>& book_ids, const std::string& local_folder) const;
  schema::HbDeleteLocalResult DeleteLocalFile(const std::string& book_id, const std::string& local_folder,
                                              bool to_recycle_bin) const;

  // The downloader's outcome as the user's texts.
  static HbAcquireResult Map(const schema::HebrewBookAcquireResult& result);
  static schema::HbDeleteLocalResult Map(downloads::HebrewBookDeleteOutcome outcome);

  downloads::HebrewBooksDownloader& Downloader() { return downloader_; }

 private:
  struct EditionsMap {
    std::optional<std::string> SeforimDbPath;
    std::optional<downloads::ZodizarHebrewBooksCatalogDbQueries> Map;
  };

  base::Logger log_{"HebrewBooksService"};
  std::optional<downloads::HebrewBooksCatalogDbQueries> catalog_;  // the catalogue found at start
  std::mutex editions_mu_;  // guards the pointer editions_ (not the record, which is never changed)
  std::shared_ptr<const EditionsMap> editions_ = std::make_shared<const EditionsMap>();
  downloads::HebrewBooksDownloader downloader_;
};

}  // namespace orv::service
