/*
 * Reacts to two signals. A settled change of the database file reaches OnSettled, which runs both
 * rebuild callbacks once the database is ready and otherwise arms a one-shot timer that calls it
 * again. A change under the watched settings key reaches OnPossibleDbSwitch, which asks for a
 * restart at most once. Start creates the watchers; Dispose stops them and, under mu_, sets the
 * flag that keeps a late callback from arming another retry.
 */
#include "core/library/seforim_db_index_refresh_watcher.h"

#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_readiness.h"

namespace orv::library {

// Only stores its arguments; nothing is watched until Start. Durations left out fall back to
// DbChangeWatcher's defaults.
SeforimDbIndexRefreshWatcher::SeforimDbIndexRefreshWatcher(std::optional<std::string> db_path,
                                                           std::function<bool()> rebuild_full_text,
                                                           std::function<bool()> rebuild_catalog,
                                                           std::function<void()> restart, base::LogCallback log,
                                                           std::optional<Duration> settle,
                                                           std::optional<Duration> longest)
    : db_path_(std::move(db_path)), rebuild_full_text_(std::move(rebuild_full_text)),
      rebuild_catalog_(std::move(rebuild_catalog)), restart_(std::move(restart)), log_(std::move(log)),
      settle_(settle.value_or(DbChangeWatcher::kDefaultSettle)),
      longest_(longest.value_or(DbChangeWatcher::kDefaultLongest)) {}

// The watcher and timer callbacks capture this, so they are shut down before the members are
// destroyed.
SeforimDbIndexRefreshWatcher::~SeforimDbIndexRefreshWatcher() { Dispose(); }

void SeforimDbIndexRefreshWatcher::Log(base::LogLevel level, const std::string& text,
                                       const std::exception* error) const {
  if (log_) log_(level, text, error);
}

void SeforimDbIndexRefreshWatcher::Start() {
  // Created before the path check, so a service without a database still notices when one is
  // chosen.
  registry_watcher_ =
      std::make_unique<RegistryValueWatcher>(kDbChoiceKey, [this] { OnPossibleDbSwitch(); }, "orv-db-registry-watch");
  registry_watcher_->Start();
  if (!db_path_) {
    Log(base::LogLevel::Information,
        "no seforim DB configured - watching only the DB-choice setting for one to appear");
    return;
  }
  file_watcher_ = std::make_unique<DbChangeWatcher>(*db_path_, [this](bool forced) { OnSettled(forced); }, settle_,
                                                    longest_);
  std::string error;
  // A failed start is not fatal. With an error text it is logged as a warning, without one as an
  // unavailable folder, and the settings watcher runs on in both cases.
  if (file_watcher_->TryStart(&error)) {
    Log(base::LogLevel::Information, "DB change watcher started on " + *db_path_);
  } else if (!error.empty()) {
    // Log takes an exception pointer, so the text is wrapped in one that lives for the length of
    // the call.
    const std::runtime_error e(error);
    Log(base::LogLevel::Warning,
        "DB change watcher could not start (" + *db_path_ + ") \u2014 live DB updates will be picked up on restart", &e);
  } else {
    Log(base::LogLevel::Information, "DB change watcher not started (" + *db_path_ + ") \u2014 folder unavailable");
  }
}

// Runs as a callback of the file watcher and of the retry timer, so standard exceptions are logged
// here and do not escape into them.
void SeforimDbIndexRefreshWatcher::OnSettled(bool forced) {
  try {
    if (forced) {
      Log(base::LogLevel::Warning,
          "seforim DB still changing after the maximum deferral \u2014 rebuilding anyway");
    }
    std::string reason;
    // A forced call passes its flag on as the readiness check's skip argument, yet it can still be
    // refused and end up in the retry below.
    if (!db_path_ || SeforimDbReadiness::IsReadyToIndex(*db_path_, reason, forced)) {
      // The two calls are separate statements on purpose: joined in one || expression, a started
      // full-text rebuild would keep the catalog from being asked.
      const bool fts = rebuild_full_text_ && rebuild_full_text_();
      const bool catalog = rebuild_catalog_ && rebuild_catalog_();
      if (fts || catalog) {
        Log(base::LogLevel::Information, std::string("seforim DB settled after changing \u2014 rebuilding indexes (fts=") +
                                             (fts ? "True" : "False") + ", catalog=" + (catalog ? "True" : "False") +
                                             ")");
      }
      return;
    }
    Log(base::LogLevel::Information,
        "seforim DB settled but not ready to index (" + reason + ") \u2014 checking again in a minute");
    // Taken only now, so neither the readiness check nor the rebuild callbacks run under the lock.
    // The disposed_ test keeps a late call from making a timer after Dispose has taken the old one
    // away.
    std::lock_guard lock(mu_);
    if (disposed_) return;
    // The timer and its callback are made once and reused, so the latest forced value travels
    // through this member, not through the capture.
    retry_forced_ = forced;
    if (!retry_timer_) {
      retry_timer_ = std::make_unique<OneShotTimer>(
          [this] {
            bool f;
            {
              // The lock covers only the reads. OnSettled locks mu_ itself, and holding it across
              // that call would deadlock.
              std::lock_guard l(mu_);
              if (disposed_) return;
              f = retry_forced_;
            }
            OnSettled(f);
          },
          "orv-db-retry");
    }
    retry_timer_->Arm(retry_delay);
  } catch (const std::exception& e) {
    Log(base::LogLevel::Error, "DB change watcher: rebuild check failed", &e);
  }
}

// A failed or empty lookup is ignored and the current database stays in use. With no current path,
// any resolved one counts as a switch.
void SeforimDbIndexRefreshWatcher::OnPossibleDbSwitch() {
  std::optional<std::string> now;
  try {
    now = SeforimDbPathResolver::Resolve().Path;
  } catch (const std::exception&) {
    return;
  }
  if (!now) return;
  // Compared without case, so /Lib/Seforim.db and /lib/seforim.db are the same library and cause
  // no restart.
  if (db_path_ && SeforimDbContentFingerprint::LowerInvariant(*db_path_) == SeforimDbContentFingerprint::LowerInvariant(*now)) {
    return;
  }
  // exchange returns the old value, so of several simultaneous calls exactly one sees false and
  // goes on.
  if (switched_.exchange(true)) return;  // told, and the restart asked for, once
  Log(base::LogLevel::Information, "seforim DB switched outside the service (" + db_path_.value_or("<none>") +
                                       " \u2192 " + *now +
                                       ") \u2014 restarting so the fresh process re-resolves everything; both index "
                                       "stamps include the path, so both reindex");
  if (restart_) restart_();
}

void SeforimDbIndexRefreshWatcher::Dispose() {
  if (file_watcher_) file_watcher_->Dispose();
  std::unique_ptr<OneShotTimer> retry;
  {
    // Setting the flag and taking the timer happen in one locked step, so OnSettled either armed
    // the timer taken here or sees disposed_ and returns.
    std::lock_guard lock(mu_);
    disposed_ = true;
    retry = std::move(retry_timer_);
  }
  retry.reset();  // joins its thread outside the lock, which its callback takes
  if (registry_watcher_) registry_watcher_->Dispose();
}

}  // namespace orv::library
