/*
 * Keeps one on-disk catalog index in step with the seforim database and answers reference and
 * title searches from it. Status and search calls first pass through EnsureIndex, which compares
 * the database's stamp with the folder's and, on a mismatch, starts RunBuild on its own thread; a
 * one-shot timer calls it again after a busy database, a held write lock or a failed build. State
 * shared between these paths is settled under mu_, while each search slot has its own mutex for
 * its stop source. A reset stops the build, waits for it, cancels slot searches, deletes the
 * folder and ends in EnsureIndex. Shutdown is final: once shut_down_ is set, no build or retry
 * starts.
 */
#include "core/catalog/seforim_db_catalog_index_coordinator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/cancel.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/library/index_build_reason.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_readiness.h"

namespace orv::catalog {
namespace {

namespace fs = std::filesystem;
using library::SeforimDbContentFingerprint;

// An empty string counts as blank too, because all_of is true for an empty range.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return SeforimDbContentFingerprint::LowerInvariant(a) == SeforimDbContentFingerprint::LowerInvariant(b);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative char values, which
  // non-ASCII bytes can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Adapts SeforimDbCatalogIndex, which does not derive from CatalogIndexHandle, so that the
// coordinator depends on the handle interface alone and options can supply another factory.
class LuceneCatalogIndex : public CatalogIndexHandle {
 public:
  LuceneCatalogIndex(const std::string& folder, const std::string& db_path) : index_(folder, db_path) {}
  std::optional<std::string> ReadVer() const override { return index_.ReadVer(); }
  int BuildAndSwitch(const std::string& stamp, const std::function<void(int, int)>& progress,
                     const std::stop_token& cancel) override {
    return index_.BuildAndSwitch(stamp, progress, cancel);
  }
  bool TryOpenActive() override { return index_.TryOpenActive(); }
  std::string DescribeResidentState() override { return index_.DescribeResidentState(); }
  bool ReleaseIdleReader() override { return index_.ReleaseIdleReader(); }
  void Dispose() override { index_.Dispose(); }
  std::vector<CatalogTocHit> Search(const std::string& query, const std::optional<std::vector<std::int32_t>>& scope,
                                    const std::stop_token& cancel) override {
    return index_.Search(query, scope, cancel);
  }
  // Passes no stop token, so the default empty one applies and a title search cannot be cancelled
  // from here.
  std::vector<std::int32_t> SearchTitles(const std::string& query) override { return index_.SearchTitles(query); }

 private:
  SeforimDbCatalogIndex index_;
};

// The index was swapped, released or deleted under a search.
bool IsSupersededSearchFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const base::OperationCancelled&) {
    return true;
  } catch (const CatalogIndexSupersededException&) {
    return true;
  } catch (const fs::filesystem_error& e) {
    // A reset deletes the folder while a search may still be reading it, so a vanished file or
    // directory means "superseded". Other file errors, such as permission denied, stay real
    // failures.
    return e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory;
  } catch (...) {
    return false;
  }
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; callers pass
// one captured in a catch block.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

schema::CatalogTocHit ToWire(const CatalogTocHit& h) {
  // Positional initialisation: the order here must match the field order of the schema type.
  return {h.BookId, h.LineIndex, h.TocPath, h.Level, h.TreeOrder};
}

}  // namespace

CatalogIndexFactory SeforimDbCatalogIndexFactory() {
  return [](const std::string& folder, const std::string& db_path) -> std::unique_ptr<CatalogIndexHandle> {
    return std::make_unique<LuceneCatalogIndex>(folder, db_path);
  };
}

// Rejects a missing resolver, blank folder or missing log at once, then fills in defaults for the
// options left empty, so later code calls them without checking.
SeforimDbCatalogIndexCoordinator::SeforimDbCatalogIndexCoordinator(
    std::function<std::optional<std::string>()> resolve_database_path, std::string index_path, CatalogIndexLog log,
    CatalogCoordinatorOptions options)
    : resolve_database_path_(std::move(resolve_database_path)),
      index_path_(std::move(index_path)),
      log_(std::move(log)),
      options_(std::move(options)) {
  if (!resolve_database_path_) throw std::invalid_argument("catalog: resolveDatabasePath is required");
  if (IsBlank(index_path_)) throw std::invalid_argument("catalog: indexPath is required");
  if (!log_) throw std::invalid_argument("catalog: log is required");
  if (!options_.index_factory) options_.index_factory = SeforimDbCatalogIndexFactory();
  if (!options_.is_ready_to_index) {
    options_.is_ready_to_index = [](const std::string& path, std::string& reason) {
      return library::SeforimDbReadiness::IsReadyToIndex(path, reason, false);
    };
  }
  if (!options_.compute_stamp) {
    options_.compute_stamp = [](const std::string& path) {
      return SeforimDbContentFingerprint::Compute(path, SeforimDbCatalogIndex::kFormatVersion);
    };
  }
  retry_timer_ = std::make_unique<library::OneShotTimer>([this] { OnRetryTimer(); }, "catalog-retry");
}

// The order matters: shut_down_ is set first so that a firing retry or a running reset cannot
// start another build, then the timer goes, then the index, then the reset tasks and the build
// thread, which all use members of this object.
SeforimDbCatalogIndexCoordinator::~SeforimDbCatalogIndexCoordinator() {
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
  }
  retry_timer_.reset();  // waits for a retry that is firing right now
  Dispose();
  std::vector<std::shared_future<void>> resets;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but waited for outside it, because a running reset needs mu_ to
    // finish.
    resets.swap(resets_);
  }
  for (auto& r : resets) r.wait();
  // A build that outlived the bounded wait was cancelled; it must end before the members go.
  if (build_thread_.joinable()) build_thread_.join();
}

void SeforimDbCatalogIndexCoordinator::Log(CatalogIndexLogLevel level, const std::string& text,
                                           const std::exception* error) const {
  base::LogQuietly(log_, level, text, error);
}

// Must be called from inside a catch handler, as it logs the exception currently being handled.
void SeforimDbCatalogIndexCoordinator::LogCurrent(CatalogIndexLogLevel level, const std::string& text) const { base::LogInFlight(log_, level, text); }

// Asks the resolver anew on each call. No path, a blank path, a path without a file and a throwing
// resolver all give nullopt, which callers treat as "no database".
std::optional<std::string> SeforimDbCatalogIndexCoordinator::DatabasePath() const {
  try {
    std::optional<std::string> path = resolve_database_path_();
    if (!path || IsBlank(*path)) return std::nullopt;
    if (!library::SeforimDbPathResolver::FileExists(*path)) return std::nullopt;
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

// The caller holds mu_. db_path matters only when the handle is created; later calls get the same
// handle until a reset or Dispose drops it.
std::shared_ptr<CatalogIndexHandle> SeforimDbCatalogIndexCoordinator::GetIndexLocked(const std::string& db_path) {
  if (!index_) index_ = options_.index_factory(index_path_, db_path);
  return index_;
}

// Returns null when nothing can be searched now. The returned shared_ptr keeps the handle object
// alive after mu_ is released, although a reset may still dispose the index under a running
// search, which then ends as superseded.
std::shared_ptr<CatalogIndexHandle> SeforimDbCatalogIndexCoordinator::TryGetSearchableIndex() {
  const auto path = DatabasePath();
  if (!path) return nullptr;
  std::lock_guard lock(mu_);
  if (damaged_) return nullptr;  // not searchable until it is built again
  // A first build's index holds only the books it has reached: a search would answer "nothing found" for the
  // rest, so nothing is searchable until it is complete.
  if (building_first_.load()) return nullptr;
  auto index = GetIndexLocked(*path);
  // Remembers a successful open, so later calls skip TryOpenActive; a failed open is tried again
  // on the next call.
  if (!searchable_.load()) {
    if (!index->TryOpenActive()) return nullptr;
    searchable_ = true;
  }
  return index;
}

// Several searches may hit the same damage at once: the first one sets damaged_ and starts the
// reset, the others return. The flag stays set until ResetIndexCore clears it, and
// TryGetSearchableIndex gives nothing meanwhile. The reset is started after mu_ is released
// because ResetIndex locks it too.
void SeforimDbCatalogIndexCoordinator::OnIndexDamaged(const std::string& what) {
  {
    std::lock_guard lock(mu_);
    if (damaged_ || shut_down_) return;
    damaged_ = true;
  }
  Log(CatalogIndexLogLevel::Warning, "catalog TOC index is damaged (" + what + ") — rebuilding it from the library");
  ResetIndex("index damaged (" + what + ")");
}

// Called before each search and status request, so the usual path must be short: with ensured_ set
// it returns after the path lookup. Otherwise it waits for a ready database, computes the stamp,
// accepts a matching index or starts a build. The work is done under mu_, so two callers cannot
// both pass the check and start builds.
void SeforimDbCatalogIndexCoordinator::EnsureIndex() {
  const auto path = DatabasePath();
  if (!path) return;
  std::lock_guard lock(mu_);
  // A build is started only with ensured_ clear and sets it in the same step, so at most one runs.
  if (ensured_ || shut_down_ || building_.load()) return;
  auto index = GetIndexLocked(*path);

  std::string wait_reason;
  if (!options_.is_ready_to_index(*path, wait_reason)) {
    // Callers poll this method, so a wait is logged only when its reason differs from the last one
    // logged.
    if (wait_reason != last_wait_reason_) {
      Log(CatalogIndexLogLevel::Information, "catalog TOC index: waiting for the seforim DB — " + wait_reason);
      last_wait_reason_ = wait_reason;
    }
    // An older index stays searchable while the database is busy.
    if (index->TryOpenActive()) searchable_ = true;
    ScheduleRetryLocked(options_.db_not_ready_delay);
    return;
  }
  last_wait_reason_.reset();
  retry_pending_ = false;

  std::string expected;
  try {
    // A failed hash leaves ensured_ clear and only schedules a retry; the existing index is
    // neither opened here nor replaced, since nothing is known about whether it is stale.
    expected = options_.compute_stamp(*path);
  } catch (const std::exception& e) {
    Log(CatalogIndexLogLevel::Error, "catalog TOC index: could not hash seforim DB", &e);
    ScheduleRetryLocked(options_.stamp_failure_delay);
    return;
  }

  const bool opened = index->TryOpenActive();
  std::optional<std::string> stored;
  if (opened) {
    searchable_ = true;
    // The stamp counts only when the index also opens. An open index without a stamp, or with a
    // different one, goes on to a rebuild but keeps serving searches meanwhile.
    stored = index->ReadVer();
    if (stored && EqualsIgnoreCase(*stored, expected)) {
      ensured_ = true;
      recheck_after_change_ = false;
      return;
    }
  }

  std::string reason;
  // A reason left by a reset, a retry or RebuildIfDbChanged wins over one worked out here.
  // Otherwise, for an open index with an old stamp and recheck_after_change_ set, the text becomes
  // "changed while running: " followed by the described change, or by "stale" when there is no
  // description.
  if (pending_reason_) {
    reason = *pending_reason_;
  } else if (!opened && index->ReadVer()) {
    // Stamped, so it was complete once: its files are damaged now.
    reason = "index damaged (the committed index cannot be opened)";
    Log(CatalogIndexLogLevel::Warning, "catalog TOC " + reason + " — rebuilding it from the library");
  } else {
    reason = opened ? SeforimDbContentFingerprint::DescribeChange(stored, expected).value_or("stale") : "no index yet";
    if (recheck_after_change_) reason = "changed while running: " + reason;
  }
  pending_reason_.reset();
  recheck_after_change_ = false;
  last_build_reason_ = library::IndexBuildReasonMaker::Now(reason);
  Log(CatalogIndexLogLevel::Information,
      "catalog TOC index building: " + reason + (opened ? " (serving the old index meanwhile)" : ""));

  // The previous build thread has left its last locked step (building_ is clear): joining is short.
  if (build_thread_.joinable()) build_thread_.join();
  // These fields are written before the thread starts, and mu_ is still held then, so RunBuild
  // cannot settle its outcome until this method has returned.
  ensured_ = true;
  // Set only when there is no old index to serve; it makes TryGetSearchableIndex refuse the
  // half-filled index until the build ends.
  building_first_ = !opened;
  building_ = true;
  changed_while_building_ = false;
  // Each build needs a fresh stop source, because a source that was once stopped cannot be
  // rearmed.
  build_cancel_ = std::make_shared<std::stop_source>();
  auto done = std::make_shared<std::promise<void>>();
  // A shared future, since a reset and a shutdown may both wait for the same build.
  build_done_ = done->get_future().share();
  build_thread_ = std::thread([this, db_path = *path, expected, token = build_cancel_->get_token(), done] {
    base::SetThreadName("catalog-build");
    RunBuild(db_path, expected, token);
    // Comes after RunBuild has returned, so whoever waits on build_done_ knows that the last
    // locked step is over and the build's reference to the index is gone.
    done->set_value();
  });
}

// Runs on the build thread in two phases: the long build without mu_, so searches and status calls
// go on, then one short locked step that turns the outcome into state. The local index reference
// ends with the try block, before that step.
void SeforimDbCatalogIndexCoordinator::RunBuild(std::string db_path, std::string expected_stamp,
                                                std::stop_token cancel) {
  enum class Outcome { Built, Cancelled, Locked, Failed };
  Outcome outcome = Outcome::Failed;
  std::exception_ptr error;
  int count = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    std::shared_ptr<CatalogIndexHandle> index;
    {
      std::lock_guard lock(mu_);
      index = GetIndexLocked(db_path);
    }
    // Needed after a reset, which removes the whole folder; an existing folder is no error.
    fs::create_directories(index_path_);
    count = index->BuildAndSwitch(
        expected_stamp,
        [this](int done, int total) {
          // Written from the build without mu_ and read the same way by FillStatusFields, so a
          // status may pair a new count with an older total.
          built_books_ = done;
          total_books_ = total;
        },
        cancel);
    outcome = Outcome::Built;
  } catch (const base::OperationCancelled&) {
    outcome = Outcome::Cancelled;
  } catch (...) {
    error = std::current_exception();
    outcome = IsIndexLockContention(error) ? Outcome::Locked : Outcome::Failed;
  }

  // Rethrows the stored error so that LogCurrent runs inside a handler, as it must; the original
  // catch block ended long before.
  auto log_error = [&](CatalogIndexLogLevel level, const std::string& text) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      LogCurrent(level, text);
    }
  };
  switch (outcome) {
    case Outcome::Built: {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
      Log(CatalogIndexLogLevel::Information, "catalog TOC index build complete — " + std::to_string(count) +
                                                 " docs in " + elapsed + "s (switched atomically)");
      break;
    }
    case Outcome::Cancelled:
      Log(CatalogIndexLogLevel::Information, "catalog TOC index build cancelled");
      break;
    case Outcome::Locked:
      log_error(CatalogIndexLogLevel::Information,
                "catalog TOC index: index is locked by another writer — retrying in " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.lock_busy_delay).count()) +
                    "s");
      break;
    case Outcome::Failed:
      log_error(CatalogIndexLogLevel::Error, "catalog TOC index build failed");
      break;
  }

  // One locked step settles the outcome and clears building_, so no retry can start a second build
  // while this one is still settling.
  std::lock_guard lock(mu_);
  // Taken and cleared in the same locked step that ends the build, so a change reported by
  // RebuildIfDbChanged is either seen here or compared directly by that method once building_ is
  // clear.
  const bool changed = std::exchange(changed_while_building_, false);
  // The database changed after this build computed its stamp: examine it again now.
  auto recheck = [&] {
    if (!changed || shut_down_) return;
    ensured_ = false;
    recheck_after_change_ = true;
    ScheduleRetryLocked(std::chrono::milliseconds(0));
  };
  switch (outcome) {
    // ensured_ stays true from EnsureIndex, so nothing is examined again until a change or a reset
    // clears it.
    case Outcome::Built:
      searchable_ = true;
      last_failure_.reset();
      failed_builds_.exchange(0);
      gave_up_ = false;
      recheck();
      break;
    // Leaves ensured_ set, so a cancelled build is not restarted by the next status call; a reset
    // clears it itself, and after a shutdown nothing should start.
    case Outcome::Cancelled:
      break;
    // A busy lock is not a failed build: failed_builds_ stays as it was, so waiting for another
    // writer never leads to giving up. During a reset nothing is scheduled, because the reset sets
    // its own reason and starts the rebuild.
    case Outcome::Locked:
      if (!resetting_) {
        ensured_ = false;
        pending_reason_ = "retrying after the index lock was busy";
        ScheduleRetryLocked(options_.lock_busy_delay);
      }
      break;
    case Outcome::Failed: {
      last_failure_ = MessageOf(error);
      // fetch_add returns the old value, so n counts this failure too. If the bound were 3, the
      // first two failures would schedule retries marked "1 of 3" and "2 of 3", and the third
      // would give up with ensured_ still set, which stops further attempts until a change or a
      // reset.
      const int n = failed_builds_.fetch_add(1) + 1;
      if (resetting_) {
        Log(CatalogIndexLogLevel::Information, "catalog TOC index build failed during a reset — the reset will rebuild");
      } else if (n >= kMaxFailedBuilds) {
        gave_up_ = true;
        Log(CatalogIndexLogLevel::Warning,
            "catalog TOC index: giving up after " + std::to_string(n) + " failed build attempts");
        recheck();  // a changed database is built even after the bound
      } else {
        ensured_ = false;
        pending_reason_ = "retrying after a failed build (" + std::to_string(n) + " of " +
                          std::to_string(kMaxFailedBuilds) + ")";
        ScheduleRetryLocked(options_.failed_build_delay);
      }
      break;
    }
  }
  building_first_ = false;
  building_ = false;
}

// The caller holds mu_. retry_pending_ is what the status shows as waiting and lasts until
// EnsureIndex finds the database ready; retry_armed_ only says that the timer is set.
void SeforimDbCatalogIndexCoordinator::ScheduleRetryLocked(std::chrono::milliseconds delay) {
  if (shut_down_ || !retry_timer_) return;
  retry_pending_ = true;
  if (retry_armed_) return;  // the earlier due time wins
  retry_armed_ = true;
  retry_timer_->Arm(delay);
}

void SeforimDbCatalogIndexCoordinator::OnRetryTimer() {
  {
    std::lock_guard lock(mu_);
    // Cleared before EnsureIndex runs; otherwise a retry that has to wait again could not arm the
    // timer and the chain of retries would end.
    retry_armed_ = false;
    if (shut_down_) return;
  }
  try {
    EnsureIndex();
  } catch (const std::exception& e) {
    Log(CatalogIndexLogLevel::Error, "catalog TOC index: timed retry failed", &e);
  } catch (...) {
    Log(CatalogIndexLogLevel::Error, "catalog TOC index: timed retry failed");
  }
}

// Walks the chain of nested exceptions from the outside in. For a lock error wrapped with
// throw_with_nested, the first round finds nothing and takes nested_ptr, and the second recognises
// the inner error. An exception without a nested one, or one not derived from std::exception, ends
// the loop with false.
bool SeforimDbCatalogIndexCoordinator::IsIndexLockContention(const std::exception_ptr& error) {
  std::exception_ptr current = error;
  while (current) {
    std::exception_ptr inner;
    try {
      std::rethrow_exception(current);
    } catch (const CatalogIndexLockedException&) {
      return true;
    } catch (const std::exception& e) {
      if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
        const int code = sys->code().value();
        // Error numbers have a meaning only within their category, so the comparison with errno
        // values is limited to these two.
        if (sys->code().category() == std::generic_category() || sys->code().category() == std::system_category()) {
          if (code == EWOULDBLOCK || code == EAGAIN) return true;
        }
      }
      if (Lower(e.what()).find("lock obtain timed out") != std::string::npos) return true;
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) inner = nested->nested_ptr();
    } catch (...) {
    }
    current = inner;
  }
  return false;
}

// Compares the stamps even when ensured_ is set, which EnsureIndex would not do. The readiness
// check and the hash run before mu_ is taken, so searches are not held up by them. True means a
// difference was found and EnsureIndex was called, not that a build has started or finished.
bool SeforimDbCatalogIndexCoordinator::RebuildIfDbChanged() {
  const auto path = DatabasePath();
  if (!path) return false;
  std::string reason;
  try {
    if (!options_.is_ready_to_index(*path, reason)) return false;
  } catch (...) {
    return false;
  }
  std::string expected;
  try {
    expected = options_.compute_stamp(*path);
  } catch (...) {
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (building_.load()) {
      // The running build stamps what it read before the change; compare again when it ends.
      changed_while_building_ = true;
      return false;
    }
    if (shut_down_) return false;
    const auto stored = GetIndexLocked(*path)->ReadVer();
    if (stored && EqualsIgnoreCase(*stored, expected)) return false;
    // Clearing ensured_ and giving the reason in one locked step means that whichever caller
    // reaches EnsureIndex first starts the build with the right reason.
    ensured_ = false;
    pending_reason_ =
        "changed while running: " + SeforimDbContentFingerprint::DescribeChange(stored, expected).value_or("stale");
  }
  EnsureIndex();
  return true;
}

// Returns at once; the reset runs on its own thread, and its errors are logged, so the future
// carries none.
std::shared_future<void> SeforimDbCatalogIndexCoordinator::ResetIndex(std::string reason) {
  std::shared_future<void> task = std::async(std::launch::async, [this, reason = std::move(reason)] {
                                    base::SetThreadName("catalog-reset");
                                    try {
                                      ResetIndexCore(reason);
                                    } catch (const std::exception& e) {
                                      Log(CatalogIndexLogLevel::Error, "catalog TOC index reset failed", &e);
                                    } catch (...) {
                                      Log(CatalogIndexLogLevel::Error, "catalog TOC index reset failed");
                                    }
                                  }).share();
  std::lock_guard lock(mu_);
  // The last future of a std::async task blocks in its destructor until the task ends. Keeping a
  // copy here lets callers drop theirs without waiting, and only finished ones are erased, so this
  // step does not block either.
  std::erase_if(resets_, [](const std::shared_future<void>& r) {
    return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  resets_.push_back(task);
  return task;
}

void SeforimDbCatalogIndexCoordinator::ResetIndexCore(const std::string& reason) {
  std::shared_future<void> build;
  {
    std::lock_guard lock(mu_);
    resetting_ = true;
    // Asks the build to stop, then waits for it after releasing mu_: the build needs that mutex
    // for its last step, so waiting with it held would deadlock.
    if (build_cancel_) build_cancel_->request_stop();
    build = build_done_;
  }
  try {
    if (build.valid() && build.wait_for(options_.reset_unwind_wait) != std::future_status::ready) {
      Log(CatalogIndexLogLevel::Warning,
          "catalog TOC reset: build still unwinding after 30s — waiting before deleting the index");
      build.wait();
    }
    CancelActiveSearch();
    std::lock_guard lock(mu_);
    // The index is closed before its folder is deleted, and mu_ stays held until the state is
    // cleared, so no caller can open a new handle on a half-deleted folder.
    if (index_) {
      index_->Dispose();
      index_.reset();
    }
    std::error_code ec;
    if (fs::exists(index_path_, ec)) {
      // Uses the error_code form so that a failed delete is logged and the reset still goes on to
      // the rebuild.
      fs::remove_all(index_path_, ec);
      if (ec) {
        const fs::filesystem_error error("delete failed", fs::path(index_path_), ec);
        Log(CatalogIndexLogLevel::Error, "catalog TOC index reset: delete failed", &error);
      }
    }
    searchable_ = false;
    building_first_ = false;
    building_ = false;
    ensured_ = false;
    build_cancel_.reset();
    build_done_ = {};
    failed_builds_.exchange(0);
    gave_up_ = false;
    last_failure_.reset();
    changed_while_building_ = false;
    recheck_after_change_ = false;
    built_books_ = 0;
    total_books_ = 0;
    // In the same step as ensured_: whichever call starts the rebuild gives it this reason.
    pending_reason_ = reason;
    resetting_ = false;
    damaged_ = false;
  } catch (...) {
    // The inner lock was released during unwinding, so it can be taken again. Both flags must be
    // cleared here: a stuck resetting_ would suppress retries after later failures, and a stuck
    // damaged_ would keep the index unsearchable.
    std::lock_guard lock(mu_);
    resetting_ = false;
    damaged_ = false;
    throw;
  }
  Log(CatalogIndexLogLevel::Information, "catalog TOC index reset — rebuilding");
  EnsureIndex();
}

void SeforimDbCatalogIndexCoordinator::CancelActiveSearch() {
  for (auto& slot : slots_) {
    std::shared_ptr<std::stop_source> previous;
    {
      std::lock_guard lock(slot.mu);
      // Swapped out under the slot's mutex but stopped outside it, because request_stop runs any
      // registered stop callbacks on this thread.
      previous.swap(slot.source);
    }
    if (previous) previous->request_stop();
  }
}

// Waits at most the given time, so the build may still be running on return; the destructor joins
// its thread.
void SeforimDbCatalogIndexCoordinator::Shutdown(std::chrono::milliseconds wait) {
  std::shared_future<void> build;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    if (retry_timer_) retry_timer_->Cancel();
    retry_armed_ = false;
    if (build_cancel_) build_cancel_->request_stop();
    build = build_done_;
  }
  if (build.valid()) build.wait_for(wait);
}

void SeforimDbCatalogIndexCoordinator::Dispose(std::chrono::milliseconds wait) {
  Shutdown(wait);
  std::lock_guard lock(mu_);
  if (index_) {
    // A build still unwinding holds its own reference and closes the index when it lets go.
    if (!building_.load()) index_->Dispose();
    index_.reset();
  }
  searchable_ = false;
}

SeforimDbCatalogIndexCoordinator::StatusFields SeforimDbCatalogIndexCoordinator::FillStatusFields() {
  StatusFields f;
  f.DbMissing = !DatabasePath();
  f.BuiltBooks = built_books_.load();
  f.TotalBooks = total_books_.load();
  std::lock_guard lock(mu_);
  const bool building = building_.load();
  // The two failure fields exclude each other. After a first failure with retries left,
  // RetryingAfterBuildFailure is true and BuildFailure is empty; after giving up it is the
  // reverse. While a changed database is being built after that, neither is set.
  if (!building && gave_up_) f.BuildFailure = last_failure_;
  f.RetryingAfterBuildFailure = !gave_up_ && last_failure_.has_value();
  f.Waiting = !building && retry_pending_;
  // Filled only for a wait on the database: EnsureIndex clears the text once the database is
  // ready, so a wait after a held lock or a failed build has no reason here.
  if (f.Waiting) f.WaitReason = last_wait_reason_;
  return f;
}

// Also drives the work: polling the status is enough to start a needed build.
schema::CatalogTocStatus SeforimDbCatalogIndexCoordinator::Status() {
  EnsureIndex();
  schema::CatalogTocStatus s;
  s.Ready = TryGetSearchableIndex() != nullptr;
  const StatusFields f = FillStatusFields();
  s.DbMissing = f.DbMissing;
  s.BuiltBooks = f.BuiltBooks;
  s.TotalBooks = f.TotalBooks;
  // Failure and waiting details are given only when nothing is searchable; a failed update behind
  // a usable old index does not appear here. Indexing is set separately and can be true together
  // with Ready.
  if (!s.Ready) {
    s.BuildFailure = f.BuildFailure;
    s.RetryingAfterBuildFailure = f.RetryingAfterBuildFailure;
    s.Waiting = f.Waiting;
    s.WaitReason = f.WaitReason;
  }
  s.Indexing = building_.load();
  s.BuildReason = LastBuildReason();
  return s;
}

namespace {
// A template because the TOC and title results are separate types sharing these field names.
// WaitReason is not copied; only Status reports it.
template <class Result, class Fields>
void CopyStatus(Result& r, const Fields& f) {
  r.DbMissing = f.DbMissing;
  r.BuiltBooks = f.BuiltBooks;
  r.TotalBooks = f.TotalBooks;
  r.BuildFailure = f.BuildFailure;
  r.RetryingAfterBuildFailure = f.RetryingAfterBuildFailure;
  r.Waiting = f.Waiting;
}
}  // namespace

// Runs one reference search in the caller's slot, where a new search stops the previous one.
// Without a searchable index the result carries the build status; a failure becomes Superseded or
// Error and is not thrown.
SeforimDbCatalogIndexCoordinator::CoreHits SeforimDbCatalogIndexCoordinator::SearchCoreHits(
    const std::string& query, const std::optional<std::vector<std::int32_t>>& scope, CatalogSearchSlot slot) {
  EnsureIndex();
  CoreHits out;
  auto index = TryGetSearchableIndex();
  if (!index) {
    CopyStatus(out.Result, FillStatusFields());
    return out;
  }
  out.Result.Ready = true;
  // Returns before the slot is touched, so a blank query is ready with no hits and leaves a
  // running search alone.
  if (IsBlank(query)) return out;

  SearchSlot& mine = slots_[static_cast<int>(slot)];
  auto source = std::make_shared<std::stop_source>();
  std::shared_ptr<std::stop_source> previous;
  {
    std::lock_guard lock(mine.mu);
    previous = std::exchange(mine.source, source);
  }
  if (previous) previous->request_stop();  // the caller's previous search stops
  try {
    out.Hits = index->Search(query, scope, source->get_token());
  } catch (const CatalogIndexDamagedException& e) {
    OnIndexDamaged(e.Detail());
    // Drops the Ready flag set earlier, as the index cannot be searched until the reset has
    // rebuilt it.
    out.Result = {};
    CopyStatus(out.Result, FillStatusFields());  // not ready while it is built again
  } catch (...) {
    const auto error = std::current_exception();
    if (IsSupersededSearchFailure(error)) {
      out.Result.Superseded = true;
    } else {
      LogCurrent(CatalogIndexLogLevel::Error, "catalog TOC search failed");
      out.Result.Error = MessageOf(error);
    }
  }
  std::lock_guard lock(mine.mu);
  if (mine.source == source) mine.source.reset();  // never removes a newer search's source
  return out;
}

schema::CatalogTocSearchResult SeforimDbCatalogIndexCoordinator::SearchCore(
    const std::string& query, const std::optional<std::vector<std::int32_t>>& scope, CatalogSearchSlot slot) {
  CoreHits core = SearchCoreHits(query, scope, slot);
  core.Result.Results.reserve(core.Hits.size());
  for (const auto& h : core.Hits) core.Result.Results.push_back(ToWire(h));
  return std::move(core.Result);
}

// Follows the same steps as SearchCoreHits but uses no slot, so a newer search does not stop it
// and CancelActiveSearch does not reach it.
schema::CatalogTitleSearchResult SeforimDbCatalogIndexCoordinator::SearchTitles(const std::string& query) {
  EnsureIndex();
  schema::CatalogTitleSearchResult r;
  auto index = TryGetSearchableIndex();
  if (!index) {
    CopyStatus(r, FillStatusFields());
    return r;
  }
  r.Ready = true;
  if (IsBlank(query)) return r;
  try {
    r.BookIds = index->SearchTitles(query);
  } catch (const CatalogIndexDamagedException& e) {
    OnIndexDamaged(e.Detail());
    r = {};
    CopyStatus(r, FillStatusFields());
  } catch (...) {
    const auto error = std::current_exception();
    if (IsSupersededSearchFailure(error)) {
      r.Superseded = true;
    } else {
      LogCurrent(CatalogIndexLogLevel::Error, "catalog title search failed");
      r.Error = MessageOf(error);
    }
  }
  return r;
}

std::string SeforimDbCatalogIndexCoordinator::DescribeResidentState() {
  std::shared_ptr<CatalogIndexHandle> index;
  {
    std::lock_guard lock(mu_);
    // Copies the handle under the lock and queries it outside; it never creates one, so asking for
    // the state opens nothing.
    index = index_;
  }
  if (!index) return "no index open";
  try {
    return index->DescribeResidentState();
  } catch (...) {
    return "no index open";
  }
}

bool SeforimDbCatalogIndexCoordinator::ReleaseIdleReader() {
  // A running build keeps its reader, and this early check also avoids waiting for mu_.
  if (building_.load()) return false;
  std::shared_ptr<CatalogIndexHandle> index;
  {
    std::lock_guard lock(mu_);
    index = index_;
  }
  return index ? index->ReleaseIdleReader() : false;
}

// The reason of the build started last. It stays after that build ends and a reset does not clear
// it; it is empty until a first build starts.
std::optional<schema::IndexBuildReason> SeforimDbCatalogIndexCoordinator::LastBuildReason() const {
  std::lock_guard lock(mu_);
  return last_build_reason_;
}

}  // namespace orv::catalog
