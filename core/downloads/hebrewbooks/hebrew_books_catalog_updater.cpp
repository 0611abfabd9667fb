/*
 * Extends the catalogue by asking the site for one book id after another, starting just above the
 * highest stored id. Each page that yields a book is stored, and the walk ends after enough ids
 * without one. A walk that reaches its end writes a time stamp, from which IsDue later decides
 * whether another is needed. Skips and errors are reported in the result, while a requested
 * cancellation is thrown. Despite their names, the Async methods do their work on the calling
 * thread and return when it is done.
 */
#include "core/downloads/hebrewbooks/hebrew_books_catalog_updater.h"

#include "base/cancel.h"
#include "base/errors.h"
#include "base/utc_stamp.h"
#include "core/downloads/hebrewbooks/hebrew_books_local_folder.h"
#include "core/downloads/hebrewbooks/hebrew_books_page.h"
#include "core/downloads/hebrewbooks/hebrew_books_peer_settings.h"
#include "core/library/app_file_locator.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::downloads {

using schema::HebrewBooksCatalogUpdateResult;
using schema::HebrewBooksCatalogUpdateSkip;

HebrewBooksCatalogUpdater::HebrewBooksCatalogUpdater(std::shared_ptr<const platform::HttpClient> http,
                                                     std::shared_ptr<const HebrewBooksCatalogDbQueries> queries,
                                                     HebrewBooksCatalogUpdaterOptions options)
    : http_(std::move(http)), queries_(std::move(queries)), options_(std::move(options)) {
  if (!http_) throw base::ArgumentError("Value cannot be null. (Parameter 'http')");
  if (!queries_) throw base::ArgumentError("Value cannot be null. (Parameter 'queries')");
  // Options left empty get their defaults here, so the other methods can use them unchecked.
  // Trailing slashes are stripped after the default address is filled in, because PageUrl adds its
  // own: a base ending in "//" loses both, and id 5 then appends "/5".
  if (!options_.clock) options_.clock = std::make_shared<base::SystemClock>();
  if (options_.site_base_url.empty()) options_.site_base_url = HebrewBooksPeerSettings::SiteBaseUrl();
  while (!options_.site_base_url.empty() && options_.site_base_url.back() == '/') options_.site_base_url.pop_back();
  if (options_.ca_file.empty()) options_.ca_file = HebrewBooksPeerSettings::SiteTrustedCertificates();
}

std::string HebrewBooksCatalogUpdater::PageUrl(std::int32_t id) const {
  return options_.site_base_url + "/" + std::to_string(id);
}

std::optional<std::chrono::system_clock::time_point> HebrewBooksCatalogUpdater::LastUpdatedUtc() const {
  const auto stamp = queries_->ReadMetadata(kLastScrapeKey);
  if (!stamp || HebrewBooksLocalFolder::IsBlank(*stamp)) return std::nullopt;
  return base::ParseUtcStamp(*stamp);
}

bool HebrewBooksCatalogUpdater::IsDue() const {
  const auto last = LastUpdatedUtc();
  // No readable stamp means due, and so does an age of exactly due_after. A missing catalogue has
  // no stamp either, so it goes on to UpdateAsync, which reports it as CatalogMissing.
  return !last || options_.clock->UtcNow() - *last >= options_.due_after;
}

HebrewBooksCatalogUpdateResult HebrewBooksCatalogUpdater::UpdateIfDueAsync(std::stop_token cancel) {
  if (!IsDue()) {
    HebrewBooksCatalogUpdateResult result;
    result.SkipReason = HebrewBooksCatalogUpdateSkip::NotDueYet;
    return result;
  }
  return UpdateAsync(std::move(cancel));
}

HebrewBooksCatalogUpdateResult HebrewBooksCatalogUpdater::UpdateAsync(std::stop_token cancel) {
  HebrewBooksCatalogUpdateResult result;
  if (!queries_->Exists()) {
    result.SkipReason = HebrewBooksCatalogUpdateSkip::CatalogMissing;
    return result;
  }
  // The folder is tested, not just the file, because SQLite creates its journal beside the
  // database.
  if (!library::AppFileLocator::IsWritable(std::filesystem::path(queries_->DatabasePath()).parent_path())) {
    result.SkipReason = HebrewBooksCatalogUpdateSkip::CatalogNotWritable;
    return result;
  }
  // The exchange tests and claims the flag in one step, so two threads cannot both start. The
  // loser must leave before the guard below exists, or it would clear the flag of the walk still
  // running.
  if (running_.exchange(true)) {
    result.SkipReason = HebrewBooksCatalogUpdateSkip::NotDueYet;
    return result;
  }
  // Releases the flag on every way out, including the exceptions thrown again below.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{running_};
  // Set before the walk, so a walk that fails midway reports both Ran and Error, together with the
  // books counted so far.
  result.Ran = true;
  try {
    WalkAsync(result, cancel);
  } catch (const base::OperationCancelled&) {
    // A cancellation the caller did not ask for is reported as an error; one it did ask for is
    // passed on.
    if (cancel.stop_requested()) throw;
    result.Error = "The operation was cancelled.";
  } catch (const std::exception& e) {
    // A stop request may surface as some other exception, for example from an interrupted call;
    // the caller still gets a cancellation.
    if (cancel.stop_requested()) throw base::OperationCancelled();
    result.Error = e.what();
  }
  return result;
}

// Both counters return to 0 only when a book is found. With misses_to_end at 3, the sequence book,
// miss, miss, book, miss, miss, miss ends at the seventh id. A failed fetch does not count as a
// miss, so a broken connection cannot pass for the end of the catalogue.
void HebrewBooksCatalogUpdater::WalkAsync(HebrewBooksCatalogUpdateResult& result, std::stop_token cancel) {
  std::int32_t id = queries_->MaxBookId() + 1;
  int missing = 0;
  int failures = 0;
  auto conn = library::SqliteConnectionFactory::OpenBundledWrite(queries_->DatabasePath());
  library::SqliteStatement insert(
      conn.Get(),
      "INSERT OR REPLACE INTO hebrewBooks (id, title, author, placeOfPublication, year, pageCount, categories) "
      "VALUES (@id, @title, @author, @place, @year, @pages, @categories)");
  while (missing < options_.misses_to_end) {
    if (cancel.stop_requested()) throw base::OperationCancelled();
    const FetchOutcome outcome = FetchBookAsync(id, cancel);
    if (outcome.Book) {
      const auto& b = *outcome.Book;
      // The statement is prepared once and reused; SQLite refuses new bindings on a statement that
      // has been stepped and not reset.
      insert.Reset();
      insert.Bind("@id", static_cast<std::int64_t>(b.Id));
      insert.Bind("@title", b.Title.value_or(""));
      insert.Bind("@author", b.Author.value_or(""));
      insert.Bind("@place", b.PrintingPlace.value_or(""));
      insert.Bind("@year", b.PrintingYear.value_or(""));
      if (b.Pages) {
        insert.Bind("@pages", static_cast<std::int64_t>(*b.Pages));
      } else {
        // A reset in SQLite keeps old bindings, so without this a book lacking a page count could
        // inherit that of the book before.
        insert.BindNull("@pages");
      }
      insert.Bind("@categories", b.Categories.value_or(""));
      insert.Run();
      ++result.BooksAdded;
      missing = 0;
      failures = 0;
    } else if (outcome.Failed) {
      result.FetchFailures->push_back(id);
      if (++failures >= options_.failures_to_stop) {
        // Recorded here because the return bypasses the assignment below. It also bypasses the
        // stamp, so the update stays due.
        result.LastIdChecked = id;
        result.SkipReason = HebrewBooksCatalogUpdateSkip::NoConnection;
        return;
      }
    } else {
      ++missing;
    }
    result.LastIdChecked = id;
    // Stops before the increment would overflow; the walk then counts as complete and is stamped.
    if (id == INT32_MAX) break;
    ++id;
    // No pause after the final miss, since no request follows it.
    if (missing < options_.misses_to_end && options_.pacing.count() > 0 &&
        !base::SleepFor(*options_.clock, options_.pacing, cancel)) {
      throw base::OperationCancelled();
    }
  }
  // Reached only when the loop ends normally; a cancellation, an exception or too many failures
  // leaves the old stamp in place.
  library::SqliteStatement stamp(conn.Get(), "INSERT OR REPLACE INTO _metadata (key, value) VALUES (@key, @value)");
  stamp.Bind("@key", kLastScrapeKey);
  stamp.Bind("@value", base::FormatUtcStamp(options_.clock->UtcNow()));
  stamp.Run();
}

// Gives one of three outcomes: a book, a miss (no book, not failed) or a failure.
HebrewBooksCatalogUpdater::FetchOutcome HebrewBooksCatalogUpdater::FetchBookAsync(std::int32_t id,
                                                                                  std::stop_token cancel) const {
  platform::HttpRequest request;
  request.url = PageUrl(id);
  request.ca_file = options_.ca_file;
  request.schemes = platform::HttpSchemes::HttpsOnly;
  std::string body;
  try {
    body = http_->Get(request, cancel);
  } catch (const platform::HttpError& e) {
    // Status 404 means there is no such book and counts as a miss; another status, such as 500,
    // says nothing about the book and counts as a failure.
    return {std::nullopt, e.Status() != 404};
  } catch (const base::OperationCancelled&) {
    if (cancel.stop_requested()) throw;
    return {std::nullopt, true};  // the client's own time-out
  } catch (const std::exception&) {
    return {std::nullopt, true};
  }
  // A page that loads but holds no book is a miss. The parsing stands outside the try, so an
  // exception from it ends the walk instead of counting as a failed fetch.
  return {ReadHebrewBookPage(id, body), false};
}

}  // namespace orv::downloads
