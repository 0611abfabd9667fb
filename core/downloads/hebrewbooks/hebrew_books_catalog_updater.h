#pragma once
// Extends the HebrewBooks catalogue by walking the site's book pages above the highest id it knows: one page at
// a time with a pause between requests, until 1500 ids in a row have no book (then the walk is stamped in
// "last_scrape_date") or five fetches in a row have failed since the last book found. A walk is due 90 days
// after the last completed one, or when none is recorded.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "core/downloads/hebrewbooks/hebrew_books_catalog.h"
#include "platform/http_client.h"
#include "schema/hebrew_books_records.h"

namespace orv::downloads {

struct HebrewBooksCatalogUpdaterOptions {
  // The site's base address, https only; empty: the setting "ReleaseFeedUrlHebrewBooksSite".
  std::string site_base_url;
  // PEM file of the site's authorities; empty: the setting "TrustedCertificatesHebrewBooksSite".
  std::filesystem::path ca_file;
  std::shared_ptr<base::Clock> clock;  // a SystemClock when empty
  std::chrono::milliseconds pacing{1000};
  std::chrono::hours due_after{24 * 90};
  int misses_to_end = 1500;
  int failures_to_stop = 5;
};

class HebrewBooksCatalogUpdater {
 public:
  static constexpr const char* kLastScrapeKey = "last_scrape_date";

  // Throws base::ArgumentError naming the missing argument.
  HebrewBooksCatalogUpdater(std::shared_ptr<const platform::HttpClient> http,
                            std::shared_ptr<const HebrewBooksCatalogDbQueries> queries,
                            HebrewBooksCatalogUpdaterOptions options = {});

  // The last completed walk; none when unrecorded or unreadable as a time.
  std::optional<std::chrono::system_clock::time_point> LastUpdatedUtc() const;
  bool IsDue() const;
  // The walk when due; else NotDueYet.
  schema::HebrewBooksCatalogUpdateResult UpdateIfDueAsync(std::stop_token cancel);
  // The walk regardless of the due date. The caller's cancellation throws base::OperationCancelled; any other
  // error ends the walk with its message in Error.
  schema::HebrewBooksCatalogUpdateResult UpdateAsync(std::stop_token cancel);

  // The URL of a book's page.
  std::string PageUrl(std::int32_t id) const;

 private:
  struct FetchOutcome {
    std::optional<schema::HebrewBook> Book;
    bool Failed = false;
  };
  void WalkAsync(schema::HebrewBooksCatalogUpdateResult& result, std::stop_token cancel);
  FetchOutcome FetchBookAsync(std::int32_t id, std::stop_token cancel) const;

  std::shared_ptr<const platform::HttpClient> http_;
  std::shared_ptr<const HebrewBooksCatalogDbQueries> queries_;
  HebrewBooksCatalogUpdaterOptions options_;
  std::atomic<bool> running_{false};
};

}  // namespace orv::downloads
