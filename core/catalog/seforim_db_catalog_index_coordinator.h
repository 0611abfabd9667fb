#pragma once
// The single owner of the service's catalog index: decides when the index must be (re)built, runs at
// most one build at a time on a thread of its own, retries bounded, resets on request, reports status
// and is the entry to every catalog search (a new search cancels the previous one of the same slot).
// Lock order: the coordinator lock, then the index's own lock; neither is held while a build or a
// search runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/catalog/catalog_toc_hit.h"
#include "core/library/one_shot_timer.h"
#include "schema/catalog_records.h"
#include "schema/common_records.h"

namespace orv::catalog {

enum class CatalogIndexLogLevel { Information = 0, Warning = 1, Error = 2 };

// (level, message, error or null)
using CatalogIndexLog = std::function<void(CatalogIndexLogLevel, const std::string&, const std::exception*)>;

// What the coordinator uses of one index folder: the Lucene index in the service, a scripted stand-in
// in tests.
class CatalogIndexHandle {
 public:
  virtual ~CatalogIndexHandle() = default;
  virtual std::optional<std::string> ReadVer() const = 0;
  virtual int BuildAndSwitch(const std::string& expected_stamp, const std::function<void(int, int)>& progress,
                             const std::stop_token& cancel) = 0;
  virtual bool TryOpenActive() = 0;
  virtual std::string DescribeResidentState() = 0;
  virtual bool ReleaseIdleReader() = 0;
  virtual void Dispose() = 0;
  virtual std::vector<CatalogTocHit> Search(const std::string& query,
                                            const std::optional<std::vector<std::int32_t>>& scope,
                                            const std::stop_token& cancel) = 0;
  virtual std::vector<std::int32_t> SearchTitles(const std::string& query) = 0;
};

// (index folder, database path) -> the index object of that folder.
using CatalogIndexFactory =
    std::function<std::unique_ptr<CatalogIndexHandle>(const std::string& folder, const std::string& db_path)>;

// The Lucene index over the seforim database (SeforimDbCatalogIndex).
CatalogIndexFactory SeforimDbCatalogIndexFactory();

// The two callers whose searches supersede only their own kind.
enum class CatalogSearchSlot { Toc = 0, UserSpace = 1 };

struct CatalogCoordinatorOptions {
  std::chrono::milliseconds db_not_ready_delay{60'000};
  std::chrono::milliseconds stamp_failure_delay{30'000};
  std::chrono::milliseconds failed_build_delay{30'000};
  std::chrono::milliseconds lock_busy_delay{15'000};
  // How long a reset waits for a cancelled build before it says so and waits on.
  std::chrono::milliseconds reset_unwind_wait{30'000};
  CatalogIndexFactory index_factory;  // default: SeforimDbCatalogIndexFactory()
  // Default: SeforimDbReadiness::IsReadyToIndex(path, reason, false).
  std::function<bool(const std::string& db_path, std::string& reason)> is_ready_to_index;
  // Default: SeforimDbContentFingerprint::Compute(path, "v28").
  std::function<std::string(const std::string& db_path)> compute_stamp;
};

class SeforimDbCatalogIndexCoordinator {
 public:
  static constexpr int kMaxFailedBuilds = 3;
  static constexpr std::chrono::milliseconds kDefaultShutdownWait{25'000};

  // Throws std::invalid_argument for a missing path function or log, or a blank index folder.
  SeforimDbCatalogIndexCoordinator(std::function<std::optional<std::string>()> resolve_database_path,
                                   std::string index_path, CatalogIndexLog log,
                                   CatalogCoordinatorOptions options = {});
  // Shuts down (bounded), then waits for a build thread that is still unwinding.
  ~SeforimDbCatalogIndexCoordinator();
  SeforimDbCatalogIndexCoordinator(const SeforimDbCatalogIndexCoordinator&) = delete;
  SeforimDbCatalogIndexCoordinator& operator=(const SeforimDbCatalogIndexCoordinator&) = delete;

  // The database path when set and its file exists, else nothing.
  std::optional<std::string> DatabasePath() const;
  // May start a build; returns at once.
  void EnsureIndex();
  // Starts a rebuild when the database's stamp no longer matches the index; true when it did.
  bool RebuildIfDbChanged();
  // Deletes the index and rebuilds it; the future completes when the rebuild has been started.
  std::shared_future<void> ResetIndex(std::string reason = "reset requested");
  void CancelActiveSearch();
  void Shutdown(std::chrono::milliseconds wait = kDefaultShutdownWait);
  void Dispose(std::chrono::milliseconds wait = kDefaultShutdownWait);

  schema::CatalogTocStatus Status();
  schema::CatalogTocSearchResult SearchCore(const std::string& query,
                                            const std::optional<std::vector<std::int32_t>>& scope,
                                            CatalogSearchSlot slot);
  // The ranked hits as the search made them (ranking keys included), for in-process callers.
  struct CoreHits {
    schema::CatalogTocSearchResult Result;  // Results left empty
    std::vector<CatalogTocHit> Hits;
  };
  CoreHits SearchCoreHits(const std::string& query, const std::optional<std::vector<std::int32_t>>& scope,
                          CatalogSearchSlot slot);
  schema::CatalogTitleSearchResult SearchTitles(const std::string& query);

  std::string DescribeResidentState();
  bool ReleaseIdleReader();
  std::optional<schema::IndexBuildReason> LastBuildReason() const;
  // From the start of a build to its end.
  bool Indexing() const { return building_.load(); }

  // A write-lock conflict with another writer (walks nested exceptions).
  static bool IsIndexLockContention(const std::exception_ptr& error);

 private:
  struct SearchSlot {
    std::mutex mu;  // guards source; held only to exchange it
    std::shared_ptr<std::stop_source> source;
  };
  struct StatusFields {
    bool DbMissing = false;
    std::int32_t BuiltBooks = 0;
    std::int32_t TotalBooks = 0;
    std::optional<std::string> BuildFailure;
    bool RetryingAfterBuildFailure = false;
    bool Waiting = false;
    std::optional<std::string> WaitReason;  // while waiting for the library to be ready
  };

  std::shared_ptr<CatalogIndexHandle> GetIndexLocked(const std::string& db_path);
  std::shared_ptr<CatalogIndexHandle> TryGetSearchableIndex();
  StatusFields FillStatusFields();
  void ScheduleRetryLocked(std::chrono::milliseconds delay);
  void OnRetryTimer();
  void RunBuild(std::string db_path, std::string expected_stamp, std::stop_token cancel);
  void ResetIndexCore(const std::string& reason);
  // The index's files are damaged (a search said so, or the committed index no longer opens): logged once, then
  // deleted and built again from the library, as a reset does. Searches answer not ready meanwhile.
  void OnIndexDamaged(const std::string& what);
  void Log(CatalogIndexLogLevel level, const std::string& text, const std::exception* error = nullptr) const;
  void LogCurrent(CatalogIndexLogLevel level, const std::string& text) const;  // with the exception in flight

  const std::function<std::optional<std::string>()> resolve_database_path_;
  const std::string index_path_;
  const CatalogIndexLog log_;
  CatalogCoordinatorOptions options_;

  SearchSlot slots_[2];

  // The coordinator lock: guards every member below that is not atomic.
  mutable std::mutex mu_;
  std::shared_ptr<CatalogIndexHandle> index_;  // shared with a running build and searches
  std::thread build_thread_;
  std::shared_future<void> build_done_;
  std::shared_ptr<std::stop_source> build_cancel_;
  std::optional<std::string> last_wait_reason_;
  std::optional<schema::IndexBuildReason> last_build_reason_;
  std::optional<std::string> pending_reason_;
  std::optional<std::string> last_failure_;
  bool ensured_ = false;
  bool resetting_ = false;
  bool damaged_ = false;  // a damaged index is being replaced
  bool retry_pending_ = false;
  bool retry_armed_ = false;
  bool gave_up_ = false;
  bool shut_down_ = false;
  // The database changed while a build ran (its stamp was computed before the change).
  bool changed_while_building_ = false;
  // The next examination compares the stamps again after such a build; its build is a change rebuild.
  bool recheck_after_change_ = false;
  std::vector<std::shared_future<void>> resets_;

  // Read without the lock (status, idle trimmer, busy tests).
  std::atomic<bool> searchable_{false};
  std::atomic<bool> building_{false};
  // A build runs with no complete index to serve meanwhile: what it has written so far answers nothing.
  std::atomic<bool> building_first_{false};
  std::atomic<std::int32_t> failed_builds_{0};
  std::atomic<std::int32_t> built_books_{0};
  std::atomic<std::int32_t> total_books_{0};

  // Destroyed first thing in the destructor, so a firing retry never sees a half-destroyed coordinator.
  std::unique_ptr<library::OneShotTimer> retry_timer_;
};

}  // namespace orv::catalog
