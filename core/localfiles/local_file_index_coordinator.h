#pragma once
// Owns the one local files index of the process: opens and builds it on first use on a background task,
// starts its live updates and daily rescan, serves path searches while counting those in flight, rebuilds on
// request or when a live update or folder watcher reports a fault (spaced per volume), reports status and the
// reason of the last build, and closes the index when the service is idle. The index is held by shared ownership: a
// search keeps the index it runs on alive, and a replaced index is closed when its last search ends. All
// members may be called from any thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/library/one_shot_timer.h"
#include "core/localfiles/local_file_index.h"
#include "core/localfiles/local_file_rebuild_spacing.h"
#include "schema/common_records.h"
#include "schema/local_file_records.h"

namespace orv::localfiles {

enum class LocalFileIndexLogLevel { Debug = 0, Information = 1, Warning = 2, Error = 3 };
using LocalFileIndexLog = std::function<void(LocalFileIndexLogLevel, const std::string& text, const std::exception*)>;

struct LocalFileIndexCoordinatorOptions {
  LocalFileIndexSetup Index = LocalFileIndexSetup::ForProcess();
  // The largest estimated encoded size of a locate answer, so that it fits one 64 MiB response frame; hits beyond
  // it are left out (Total still counts them).
  std::size_t MaxResultBytes = std::size_t{48} << 20;
  // Tests: runs at the start of every build, before the store is opened.
  std::function<void(std::stop_token)> BeforeBuild;
};

class LocalFileIndexCoordinator {
 public:
  // A missing log is refused with base::ArgumentError ("log").
  explicit LocalFileIndexCoordinator(LocalFileIndexLog log, LocalFileIndexCoordinatorOptions options = {});
  ~LocalFileIndexCoordinator();  // Dispose
  LocalFileIndexCoordinator(const LocalFileIndexCoordinator&) = delete;
  LocalFileIndexCoordinator& operator=(const LocalFileIndexCoordinator&) = delete;

  // The open index, built first when needed; waits for a running build. A failed build's error is thrown (the
  // next call starts a new build); a stopped token throws base::OperationCancelled and leaves the build running.
  std::shared_ptr<LocalFileIndex> EnsureIndexAsync(std::stop_token token);
  // The open index, counted as a search in flight until the returned pointer (and its copies) are gone.
  std::shared_ptr<LocalFileIndex> AcquireIndexAsync(std::stop_token token);

  // The hits of the typed words outside the excluded folders, as FileHits; a blank query answers at once.
  schema::LocateDocumentsResult LocateAsync(const std::string& query, std::int32_t max, std::stop_token token);
  // The folder search (at most 1,000 hits) outside the excluded folders.
  std::vector<PathEntry> SearchUnderFoldersAsync(const std::string& query, const std::vector<std::string>& folders,
                                                 std::stop_token token);
  // Drops the open index (closed once no search holds it) and starts a new build in the background, whose
  // reason is `reason`; returns without waiting for the build.
  void ReindexAsync(std::stop_token token, const std::string& reason);
  // Starts opening or building the index in the background and returns.
  void Warmup();
  // Closes the open index when no build, search or change application runs; true when it did.
  bool ReleaseIdleResources();

  schema::LocalFileIndexStatusResult GetIndexStatus() const;
  bool IsBusy() const;
  // "open (writer + reader + live watchers)" or "closed".
  std::string DescribeResidentState() const;
  std::optional<schema::IndexBuildReason> LastBuildReason() const;
  const std::filesystem::path& StoreFolder() const { return options_.Index.StoreFolder; }

  // Stops running builds, waits for the background tasks and drops the open index.
  void Dispose();

 private:
  struct BuildTask;
  struct StoreUse;
  class GateHold;
  enum class Origin { Search, Warmup, Reindex };

  // Waits for the gate; gives up (base::OperationCancelled) when the token stops, or the coordinator is disposed.
  void AcquireGate(std::stop_token token, bool until_disposed = true);
  bool TryAcquireGate();
  void ReleaseGate();
  // Starts a build on a thread of its own; the caller holds the gate and lock_.
  std::shared_ptr<BuildTask> StartBuildLocked(Origin origin);
  // The build thread: builds, then (under the gate) opens the result unless a reindex replaced the build.
  void RunBuild(const std::shared_ptr<BuildTask>& task);
  std::shared_ptr<LocalFileIndex> BuildIndex(std::stop_token token);
  void BuildAndStartWatchers(LocalFileIndex& index, std::stop_token token);
  // A report of a live-update thread or folder watcher: logged, and a rebuild when its volume's spacing allows.
  void OnLiveFailure(const LocalFileVolume& volume, const std::string& text, const std::exception* error);
  void StartDueRebuild(const std::string& volume_key);
  void Log(LocalFileIndexLogLevel level, const std::string& text, const std::exception* error = nullptr) const;

  const LocalFileIndexLog log_;
  const LocalFileIndexCoordinatorOptions options_;
  std::stop_source dispose_;
  std::atomic<bool> disposed_{false};

  // The gate (one permit) serialises opening, building, reindexing and idle release; never awaited while
  // lock_ is held.
  std::mutex gate_mu_;
  std::condition_variable_any gate_cv_;
  bool gate_taken_ = false;

  // lock_ guards every member below it.
  mutable std::mutex lock_;
  std::shared_ptr<LocalFileIndex> index_;
  std::shared_ptr<BuildTask> build_task_;
  std::int32_t search_count_ = 0;
  std::condition_variable searches_done_;  // signalled when search_count_ falls to 0
  std::optional<std::string> status_message_;
  std::optional<std::string> build_failure_;
  std::optional<schema::IndexBuildReason> last_build_reason_;
  std::optional<std::string> pending_reason_;

  std::atomic<std::int32_t> progress_{-1};
  std::shared_ptr<StoreUse> store_;
  // The build threads, joined when they have ended and by Dispose; guarded by lock_.
  std::vector<std::pair<std::thread, std::shared_ptr<BuildTask>>> threads_;

  std::shared_ptr<base::Clock> clock_;
  // spacing_mu_ guards spacing_ and rebuild_timers_ (a timer per volume: the rebuild runs on its thread, never on
  // the reporting thread, which the rebuild may have to stop).
  std::mutex spacing_mu_;
  LocalFileRebuildSpacing spacing_;
  std::map<std::string, std::unique_ptr<library::OneShotTimer>> rebuild_timers_;
};

}  // namespace orv::localfiles
