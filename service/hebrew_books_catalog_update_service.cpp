/*
 * Keeps the HebrewBooks catalog up to date in a background loop: it waits for a first delay, then
 * locates the catalog, runs one update pass and sleeps until the next. RunOnceAsync turns a pass's
 * outcome into a bool, which Execute uses to choose the normal or the failure delay. Only a
 * requested stop leaves RunOnceAsync as a cancellation; other standard exceptions are logged and
 * count as a failed pass.
 */
#include "service/hebrew_books_catalog_update_service.h"

#include <fmt/format.h>

#include "base/cancel.h"

namespace orv::service {

using base::LogLevel;
using schema::HebrewBooksCatalogUpdateSkip;

HebrewBooksCatalogUpdateService::HebrewBooksCatalogUpdateService(std::shared_ptr<const platform::HttpClient> http,
                                                                 HebrewBooksCatalogUpdateServiceOptions options)
    : http_(std::move(http)), options_(std::move(options)) {
  // Must precede the next line, which hands the same clock to the updater, so that a test clock
  // set once drives both the loop's sleeps and the updater.
  if (!options_.clock) options_.clock = std::make_shared<base::SystemClock>();
  if (!options_.updater.clock) options_.updater.clock = options_.clock;
  if (!options_.locate) options_.locate = [] { return downloads::HebrewBooksCatalogDbQueries::Locate(); };
}

// An injected log function replaces the service's own logger; a message never goes to both.
void HebrewBooksCatalogUpdateService::Log(LogLevel level, const std::string& text, const std::exception* error) const {
  if (options_.log) {
    base::LogQuietly(options_.log, level, text, error);
  } else {
    log_.Write(level, text, error);
  }
}

void HebrewBooksCatalogUpdateService::Execute(std::stop_token stop) {
  if (!base::SleepFor(*options_.clock, options_.first_pass, stop)) return;
  while (!stop.stop_requested()) {
    // The normal delay also applies when no catalog is found, so the search for one is repeated at
    // that pace.
    std::chrono::milliseconds wait = options_.after_pass;
    // Located anew on each pass, so a catalog that appears, moves or vanishes while the host runs
    // is noticed without a restart.
    const auto path = options_.locate();
    if (!path) {
      if (!missing_logged_) {
        Log(LogLevel::Warning, "HebrewBooks catalog not found — background updates idle until one appears");
        missing_logged_ = true;
      }
    } else {
      // Rearms the warning: if the catalog disappears again later, that is logged once more.
      missing_logged_ = false;
      downloads::HebrewBooksCatalogUpdater updater(
          http_, std::make_shared<const downloads::HebrewBooksCatalogDbQueries>(*path), options_.updater);
      running_.store(true);
      bool again_soon = false;
      try {
        again_soon = RunOnceAsync(updater, stop);
      } catch (const base::OperationCancelled&) {
        // Cleared here too, because the return skips the reset that follows the try block.
        running_.store(false);
        return;  // the host's stop
      }
      running_.store(false);
      if (!again_soon) wait = options_.after_failure;
    }
    if (!base::SleepFor(*options_.clock, wait, stop)) return;
  }
}

bool HebrewBooksCatalogUpdateService::RunOnceAsync(downloads::HebrewBooksCatalogUpdater& updater,
                                                   std::stop_token cancel) {
  try {
    const auto r = updater.UpdateIfDueAsync(cancel);
    if (!r.Ran) {
      // A pass that is not due yet is the ordinary case and stays out of the log; other skip
      // reasons are reported.
      if (r.SkipReason != HebrewBooksCatalogUpdateSkip::NotDueYet) {
        Log(LogLevel::Information, "HebrewBooks catalog update skipped: " + schema::ToString(r.SkipReason));
      }
      // A skipped pass is no failure, so the loop keeps its normal delay.
      return true;
    }
    // Here the pass did run and lost the connection on the way, so books may already have been
    // added; false selects the failure delay.
    if (r.SkipReason == HebrewBooksCatalogUpdateSkip::NoConnection) {
      Log(LogLevel::Information,
          fmt::format("HebrewBooks catalog update stopped — upstream unreachable (added {} before giving up)",
                      r.BooksAdded));
      return false;
    }
    if (r.Error && !r.Error->empty()) {
      Log(LogLevel::Warning, fmt::format("HebrewBooks catalog update failed after {} book(s): {}", r.BooksAdded, *r.Error));
      return false;
    }
    Log(LogLevel::Information,
        fmt::format("HebrewBooks catalog updated — {} book(s) added, walked to id {}, {} fetch failure(s)",
                    r.BooksAdded, r.LastIdChecked, r.FetchFailures ? r.FetchFailures->size() : 0));
    return true;
  } catch (const base::OperationCancelled&) {
    // Without a stop request the cancellation came from elsewhere, so it is logged as a failure
    // and the loop goes on.
    if (cancel.stop_requested()) throw;
    Log(LogLevel::Warning, "HebrewBooks catalog update threw", nullptr);
    return false;
  } catch (const std::exception& e) {
    // An error raised while the host is stopping is turned into a cancellation, so Execute ends
    // instead of logging it and waiting for another pass.
    if (cancel.stop_requested()) throw base::OperationCancelled();
    Log(LogLevel::Warning, "HebrewBooks catalog update threw", &e);
    return false;
  }
}

}  // namespace orv::service
