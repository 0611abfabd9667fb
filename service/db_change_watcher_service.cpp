/*
 * Connects a library watcher to the two index coordinators and to the host's lifetime. The
 * constructor settles the path, reads both delays from the environment and hands the watcher its
 * callbacks, but starts nothing. Execute starts the watcher, blocks until the stop token fires and
 * then disposes it.
 */
#include "service/db_change_watcher_service.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/cancel.h"
#include "base/env.h"
#include "core/library/seforim_db_path_resolver.h"

namespace orv::service {

std::chrono::nanoseconds DbChangeWatcherService::ParseMilliseconds(const std::optional<std::string>& text,
                                                                    std::chrono::milliseconds fallback) {
  if (!text) return fallback;
  std::string s;
  for (char c : *text) {
    // Commas go wherever they stand, so "1,500" reads as 1500 and "1,5" as 15, not as one and a
    // half.
    if (c != ',') s.push_back(c);  // thousands separators
  }
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
  if (s.empty()) return fallback;
  // Only the invariant number forms: no hexadecimal, no "inf" or "nan".
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') {
      return fallback;
    }
  }
  char* end = nullptr;
  const double ms = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "5e" or "1-2" stops strtod early and gives the fallback. So
  // does "1e999", which overflows to infinity.
  if (end != s.c_str() + s.size() || !std::isfinite(ms) || ms <= 0) return fallback;
  // Beyond a time span's range (about 29,000 years) the longest span we keep is a century.
  constexpr double kCenturyMs = 100.0 * 365.25 * 24 * 3600 * 1000;
  // The cap also keeps the arithmetic below in 64 bits: a century is about 3.16e12 ms, or 3.16e18
  // ns, under the limit of about 9.22e18.
  const double kept = std::min(ms, kCenturyMs);
  // To the 100-nanosecond tick.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(kept * 10'000.0)) * 100);
}

DbChangeWatcherService::DbChangeWatcherService(std::shared_ptr<FullTextIndexCoordinator> full_text,
                                               std::shared_ptr<CatalogIndexCoordinator> catalog,
                                               ApplicationLifetime& lifetime,
                                               std::optional<std::optional<std::string>> db_path) {
  // Two levels of optional: an empty outer one asks for the resolver, while an outer one holding
  // an empty inner one hands "no path" to the watcher.
  const std::optional<std::string> path = db_path ? *db_path : library::SeforimDbPathResolver::Resolve().Path;
  settle_ = ParseMilliseconds(base::GetEnv("ORV_DB_WATCH_SETTLE_MS"), std::chrono::milliseconds(120'000));
  longest_ = ParseMilliseconds(base::GetEnv("ORV_DB_WATCH_MAX_MS"), std::chrono::milliseconds(900'000));
  // The callback uses this object's logger, so the service must stay at its address while the
  // watcher lives. log_ is declared before watcher_ and is therefore destroyed after it.
  base::LogCallback log = [this](base::LogLevel level, const std::string& text, const std::exception* error) {
    if (error) {
      log_.LogError(level, *error, "{Message}", fmt::arg("Message", text));
    } else {
      log_.Log(level, "{Message}", fmt::arg("Message", text));
    }
  };
  // The index callbacks share ownership of their coordinators, but the lifetime is held by
  // reference and must outlive the watcher.
  watcher_ = std::make_unique<library::SeforimDbIndexRefreshWatcher>(
      path, [full_text] { return full_text->RebuildIfDbChanged(); },
      [catalog] { return catalog->RebuildIfDbChanged(); }, [&lifetime] {
        // Like the library operations' restart: an answer still being written (the service's own
        // "setSeforimDbPath" also changes the setting) goes out before the pipe closes.
        lifetime.RequestStopAfter(std::chrono::milliseconds(400), "the library setting now names another library; restarting to open it");
      }, std::move(log),
      std::chrono::duration_cast<library::SeforimDbIndexRefreshWatcher::Duration>(settle_),
      std::chrono::duration_cast<library::SeforimDbIndexRefreshWatcher::Duration>(longest_));
}

// Covers a service that was built but never executed. After a normal run this is the second
// Dispose, so the watcher must accept a repeated call.
DbChangeWatcherService::~DbChangeWatcherService() { watcher_->Dispose(); }

void DbChangeWatcherService::Execute(std::stop_token stop) {
  watcher_->Start();
  base::WaitUntilStopped(stop);
  watcher_->Dispose();
}

}  // namespace orv::service
