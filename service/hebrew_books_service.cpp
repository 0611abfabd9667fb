/*
 * Passes acquisitions, progress, cancels and deletes to the downloader, whose outcomes the two Map
 * functions turn into the fields and texts of an answer. Catalogue search works on the database
 * located once in the constructor, so a running service does not pick up a catalogue that appears
 * later. The editions lookup resolves the library path on each call instead, and swaps in a new
 * unchanging record when the path differs. Both lookups log a std::exception and answer with
 * nothing, so a caller cannot tell an error from no match.
 */
#include "service/hebrew_books_service.h"

#include "core/library/app_file_locator.h"
#include "core/library/seforim_db_path_resolver.h"

namespace orv::service {
namespace {

using schema::HebrewBookAcquireFailure;

// Fills in only what the caller left unset. The constructor passes log_ here while it initialises
// downloader_, so log_ must stay declared before downloader_ in the class.
downloads::HebrewBooksDownloaderOptions WithDefaults(downloads::HebrewBooksDownloaderOptions options,
                                                     const base::Logger& log) {
  if (options.cache_folder.empty()) options.cache_folder = HebrewBooksService::CacheFolder();
  if (!options.log) options.log = log.AsCallback();
  return options;
}

// The first line of a text, trimmed.
std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  const std::size_t start = line.find_first_not_of(" \t\r\v\f");
  // A blank line must leave here, as substr would throw on a start of npos. Otherwise "  disk full
  // (1.pdf)  " has start 2 and last 18, which gives 18 - 2 + 1 = 17 characters.
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_last_not_of(" \t\r\v\f") - start + 1);
}

}  // namespace

HebrewBooksService::HebrewBooksService(std::shared_ptr<const platform::HttpClient> http,
                                       downloads::HebrewBooksDownloaderOptions options)
    : downloader_(std::move(http), WithDefaults(std::move(options), log_)) {
  if (const auto path = downloads::HebrewBooksCatalogDbQueries::Locate()) {
    catalog_.emplace(*path);
  } else {
    // Says where it was looked for, and where a copy of the catalogue is picked up (the walk only updates one).
    log_.Warn("HebrewBooks catalog not found — catalog search will return empty. {Where}.",
              fmt::arg("Where", library::AppFileLocator::DescribeMissing(
                                    downloads::HebrewBooksCatalogDbQueries::kRelativePath)));
  }
}

schema::HbSearchResult HebrewBooksService::Search(const std::string& query,
                                                  const std::optional<std::string>& local_folder,
                                                  std::int32_t limit) const {
  schema::HbSearchResult result;
  // A missing catalogue is an ordinary empty answer; it was logged once at start.
  if (!catalog_) return result;
  try {
    result.Books = catalog_->Search(query, local_folder, limit);
  } catch (const std::exception& e) {
    log_.Write(base::LogLevel::Error, "hbSearch failed", &e);
    result.Books.clear();
  }
  return result;
}

std::vector<schema::HebrewBooksEdition> HebrewBooksService::EditionsOf(std::int32_t book_id) {
  try {
    const std::optional<std::string> path = library::SeforimDbPathResolver::Resolve().Path;
    std::shared_ptr<const EditionsMap> current;
    {
      // The lock covers only the copying of the pointer. The copy keeps its record alive through
      // the query even if another call replaces editions_ meanwhile.
      std::lock_guard lock(editions_mu_);
      current = editions_;
    }
    // The first record has no path, so nothing is built while no library resolves. A record whose
    // Map is empty is kept too, so the search beside the same library is not repeated until the
    // path changes.
    if (path != current->SeforimDbPath) {
      // Built outside the lock: two callers that see the change at once may both build one; the last kept wins.
      auto next = std::make_shared<const EditionsMap>(
          EditionsMap{path, path ? downloads::ZodizarHebrewBooksCatalogDbQueries::LocateBeside(*path) : std::nullopt});
      // next is copied into editions_ before it is moved into current, so this call queries the
      // record it built even if another caller stores a later one.
      std::lock_guard lock(editions_mu_);
      editions_ = next;
      current = std::move(next);
    }
    if (!current->Map) return {};
    return current->Map->EditionsOf(book_id);
  } catch (const std::exception& e) {
    log_.Write(base::LogLevel::Error, "getHebrewBooksEditions failed", &e);
    return {};
  }
}

std::filesystem::path HebrewBooksService::CacheFolder() { return library::AppFileLocator::DataRoot() / "hb-cache"; }

// A path means success, and Failure is then not read. Each failure fills Detail, while Error and
// NotFound depend on the kind.
HbAcquireResult HebrewBooksService::Map(const schema::HebrewBookAcquireResult& result) {
  HbAcquireResult answer;
  if (result.Path) {
    answer.Path = result.Path;
    return answer;
  }
  answer.Detail = schema::ToString(result.Failure) + (result.Detail ? ": " + *result.Detail : std::string());
  switch (result.Failure) {
    case HebrewBookAcquireFailure::InvalidBookId: answer.Error = "invalid book id"; break;
    case HebrewBookAcquireFailure::NotFoundUpstream: answer.NotFound = true; break;
    // Sets neither Error nor NotFound; only Detail tells this outcome from the others.
    case HebrewBookAcquireFailure::NotCachedAndDownloadDisallowed: break;
    case HebrewBookAcquireFailure::Cancelled: answer.Error = "cancelled"; break;
    case HebrewBookAcquireFailure::Network: answer.Error = "network error"; break;
    case HebrewBookAcquireFailure::HttpStatus:
      answer.Error = "HTTP " + (result.HttpStatusCode ? std::to_string(*result.HttpStatusCode) : std::string());
      break;
    // Also takes values without a case of their own. Only the first line is shown to the user;
    // Detail keeps the full text.
    default: answer.Error = result.Detail ? FirstLine(*result.Detail) : "download failed"; break;
  }
  return answer;
}

// Despite its name it hands back a finished answer, not a future, so the caller waits for the
// downloader.
HbAcquireResult HebrewBooksService::AcquireAsync(const std::string& book_id, const std::string& local_folder,
                                                 bool download_allowed, std::stop_token cancel) {
  return Map(downloader_.AcquireAsync(book_id, local_folder, download_allowed, std::move(cancel)));
}

std::optional<std::pair<std::int64_t, std::int64_t>> HebrewBooksService::GetProgress(const std::string& book_id) const {
  const auto progress = downloader_.Progress(book_id);
  if (!progress) return std::nullopt;
  return std::pair(progress->Received, progress->Total);
}

bool HebrewBooksService::Cancel(const std::string& book_id) {
  const bool cancelled = downloader_.Cancel(book_id);
  if (cancelled) log_.Info("HebrewBooks {Id}: user cancel — aborting in-flight download", fmt::arg("Id", book_id));
  return cancelled;
}

std::vector<std::string> HebrewBooksService::CheckLocalFiles(const std::vector<std::string>& book_ids,
                                                             const std::string& local_folder) const {
  return downloader_.WhichAreDownloaded(book_ids, local_folder);
}

// Each outcome sets exactly one field of the answer.
schema::HbDeleteLocalResult HebrewBooksService::Map(downloads::HebrewBookDeleteOutcome outcome) {
  using downloads::HebrewBookDeleteOutcome;
  schema::HbDeleteLocalResult answer;
  switch (outcome) {
    case HebrewBookDeleteOutcome::Deleted: answer.Ok = true; break;
    case HebrewBookDeleteOutcome::BadBookId: answer.Error = "invalid book id"; break;
    case HebrewBookDeleteOutcome::NoFolder: answer.Error = "לא הוגדרה תיקיית שמירה"; break;
    case HebrewBookDeleteOutcome::FileMissing: answer.NotFound = true; break;
    case HebrewBookDeleteOutcome::NoRecycleBin: answer.NoRecycleBin = true; break;
    default: answer.Error = "delete failed"; break;
  }
  return answer;
}

schema::HbDeleteLocalResult HebrewBooksService::DeleteLocalFile(const std::string& book_id,
                                                                const std::string& local_folder,
                                                                bool to_recycle_bin) const {
  return Map(downloader_.DeleteDownloaded(book_id, local_folder, to_recycle_bin));
}

}  // namespace orv::service
