#include "core/localfiles/local_file_index_coordinator.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/ascii_text.h"
#include "base/cancel.h"
#include "base/errors.h"
#include "base/log.h"
#include "core/library/index_build_reason.h"
#include "core/localfiles/local_file_index_excluded_folders.h"
#include "core/localfiles/torat_emet_names.h"

namespace orv::localfiles {
namespace {

constexpr const char* kPrefix = "[LocalFileIndex] ";
// What the file system reports as the last-write time of a file that does not exist: 1601-01-01 UTC.
constexpr std::int64_t kMissingFileTime = -11644473600000;

// A token that stops when either of two does.
class EitherStop {
 public:
  EitherStop(const std::stop_token& a, const std::stop_token& b)
      : on_a_(a, Stopper{&source_}), on_b_(b, Stopper{&source_}) {}
  std::stop_token Token() const { return source_.get_token(); }

 private:
  struct Stopper {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Stopper> on_a_;
  std::stop_callback<Stopper> on_b_;
};

std::int64_t ModifiedOf(const PathEntry& entry) {
  try {
    std::size_t used = 0;
    const std::int64_t stored = std::stoll(entry.Date, &used);
    if (used == entry.Date.size() && stored != 0) return stored;
  } catch (...) {
  }
  struct stat st {};
  if (::stat(entry.Path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kMissingFileTime : 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// A rough upper bound of a hit's MessagePack size: its texts plus keys, headers and the number.
std::size_t EncodedSizeOf(const schema::FileHit& hit) {
  return hit.FileName.size() + hit.Path.size() + hit.AddinName.size() + hit.DisplayName.size() +
         hit.DisplayFolder.size() + 96;
}

}  // namespace

struct LocalFileIndexCoordinator::BuildTask {
  Origin origin = Origin::Search;
  std::mutex mu;  // guards done and error
  std::condition_variable_any cv;
  bool done = false;
  std::exception_ptr error;
  // Stops this build: a reindex that replaces it, or the coordinator's disposal.
  std::stop_source stop;
  std::atomic<bool> replaced{false};  // a reindex dropped it: its waiters wait for the new build
  std::atomic<bool> exited{false};    // the thread is about to return: joining it does not wait

  bool Done() {
    std::lock_guard lock(mu);
    return done;
  }
};

// How many index objects of the store are open: one store takes one writer, so a new build waits until the
// index it replaces is closed (its last search has ended).
struct LocalFileIndexCoordinator::StoreUse {
  std::mutex mu;  // guards open
  std::condition_variable_any cv;
  int open = 0;
};

class LocalFileIndexCoordinator::GateHold {
 public:
  explicit GateHold(LocalFileIndexCoordinator& owner) : owner_(&owner) {}
  ~GateHold() { Release(); }
  void Release() {
    if (owner_) owner_->ReleaseGate();
    owner_ = nullptr;
  }

 private:
  LocalFileIndexCoordinator* owner_;
};

LocalFileIndexCoordinator::LocalFileIndexCoordinator(LocalFileIndexLog log, LocalFileIndexCoordinatorOptions options)
    : log_(std::move(log)), options_(std::move(options)), store_(std::make_shared<StoreUse>()),
      clock_(options_.Index.Clock ? options_.Index.Clock : std::make_shared<base::SystemClock>()) {
  if (!log_) throw base::ArgumentError("log");
}

LocalFileIndexCoordinator::~LocalFileIndexCoordinator() { Dispose(); }

void LocalFileIndexCoordinator::Log(LocalFileIndexLogLevel level, const std::string& text,
                                    const std::exception* error) const {
  base::LogQuietly(log_, level, text, error);
}

void LocalFileIndexCoordinator::AcquireGate(std::stop_token token, bool until_disposed) {
  const EitherStop stop(token, until_disposed ? dispose_.get_token() : std::stop_token());
  std::unique_lock lock(gate_mu_);
  if (!gate_cv_.wait(lock, stop.Token(), [this] { return !gate_taken_; })) throw base::OperationCancelled();
  gate_taken_ = true;
}

bool LocalFileIndexCoordinator::TryAcquireGate() {
  std::lock_guard lock(gate_mu_);
  if (gate_taken_) return false;
  gate_taken_ = true;
  return true;
}

void LocalFileIndexCoordinator::ReleaseGate() {
  {
    std::lock_guard lock(gate_mu_);
    gate_taken_ = false;
  }
  gate_cv_.notify_all();
}

std::shared_ptr<LocalFileIndexCoordinator::BuildTask> LocalFileIndexCoordinator::StartBuildLocked(Origin origin) {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (!it->second->exited) {
      ++it;
      continue;
    }
    it->first.join();
    it = threads_.erase(it);
  }
  auto task = std::make_shared<BuildTask>();
  task->origin = origin;
  build_task_ = task;
  progress_ = -1;
  threads_.emplace_back(std::thread([this, task] { RunBuild(task); }), task);
  return task;
}

void LocalFileIndexCoordinator::RunBuild(const std::shared_ptr<BuildTask>& task) {
  std::shared_ptr<LocalFileIndex> result;
  std::exception_ptr error;
  {
    const std::stop_callback on_dispose(dispose_.get_token(), [task] { task->stop.request_stop(); });
    try {
      result = BuildIndex(task->stop.get_token());
    } catch (...) {
      error = std::current_exception();
    }
  }
  {
    AcquireGate({}, false);
    GateHold gate(*this);
    std::lock_guard lock(lock_);
    if (build_task_ == task) {
      if (result) {
        index_ = result;
      } else {
        build_task_.reset();  // the next call starts a new build
      }
    }
  }
  {
    std::lock_guard lock(task->mu);
    task->error = error;
    task->done = true;
  }
  task->cv.notify_all();
  result.reset();  // a replaced build's index is closed here
  if (error && task->origin != Origin::Search) {
    try {
      std::rethrow_exception(error);
    } catch (const base::OperationCancelled&) {
    } catch (const std::exception& e) {
      if (task->origin == Origin::Reindex) {
        Log(LocalFileIndexLogLevel::Error, std::string(kPrefix) + "Rebuild after reindex failed", &e);
      } else {
        Log(LocalFileIndexLogLevel::Debug, std::string(kPrefix) + "Warmup failed (non-fatal)", &e);
      }
    } catch (...) {
    }
  }
  task->exited = true;
}

std::shared_ptr<LocalFileIndex> LocalFileIndexCoordinator::EnsureIndexAsync(std::stop_token token) {
  for (;;) {
    if (disposed_) throw base::ObjectDisposedError("LocalFileIndex: the coordinator is disposed");
    {
      std::lock_guard lock(lock_);
      if (index_) return index_;
    }
    std::shared_ptr<BuildTask> task;
    {
      AcquireGate(token);
      GateHold gate(*this);
      std::lock_guard lock(lock_);
      if (index_) return index_;
      if (disposed_) throw base::ObjectDisposedError("LocalFileIndex: the coordinator is disposed");
      task = build_task_ ? build_task_ : StartBuildLocked(Origin::Search);
    }
    const EitherStop stop(token, dispose_.get_token());
    std::exception_ptr error;
    {
      std::unique_lock lock(task->mu);
      if (!task->cv.wait(lock, stop.Token(), [&task] { return task->done; })) throw base::OperationCancelled();
      error = task->error;
    }
    // A build that a reindex replaced is not this caller's failure: the new build is awaited.
    if (error && !task->replaced) std::rethrow_exception(error);
  }
}

std::shared_ptr<LocalFileIndex> LocalFileIndexCoordinator::AcquireIndexAsync(std::stop_token token) {
  for (;;) {
    std::shared_ptr<LocalFileIndex> index = EnsureIndexAsync(token);
    std::lock_guard lock(lock_);
    if (index_ != index) continue;
    ++search_count_;
    // The holder ends the search: the count falls when the last copy goes.
    return std::shared_ptr<LocalFileIndex>(index.get(), [this, index](LocalFileIndex*) {
      std::lock_guard lock(lock_);
      if (--search_count_ == 0) searches_done_.notify_all();
    });
  }
}

std::shared_ptr<LocalFileIndex> LocalFileIndexCoordinator::BuildIndex(std::stop_token token) {
  {
    std::lock_guard lock(lock_);
    build_failure_.reset();
  }
  const auto fail = [this](const std::exception& e) {
    if (dynamic_cast<const base::OperationCancelled*>(&e)) return;  // stopped, not failed
    std::lock_guard lock(lock_);
    build_failure_ = e.what();
  };
  try {
    if (options_.BeforeBuild) options_.BeforeBuild(token);
    {
      std::unique_lock lock(store_->mu);
      if (!store_->cv.wait(lock, token, [this] { return store_->open == 0; })) throw base::OperationCancelled();
      ++store_->open;
    }
  } catch (const std::exception& e) {
    fail(e);
    throw;
  }
  std::shared_ptr<LocalFileIndex> index;
  try {
    // Closing the index frees the store for the next one.
    index = std::shared_ptr<LocalFileIndex>(new LocalFileIndex(options_.Index), [store = store_](LocalFileIndex* p) {
      delete p;
      {
        std::lock_guard lock(store->mu);
        --store->open;
      }
      store->cv.notify_all();
    });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(store_->mu);
      --store_->open;
    }
    store_->cv.notify_all();
    fail(e);
    throw;
  }
  try {
    BuildAndStartWatchers(*index, token);
  } catch (const std::exception& e) {
    fail(e);
    throw;
  }
  return index;
}

void LocalFileIndexCoordinator::BuildAndStartWatchers(LocalFileIndex& index, std::stop_token token) {
  std::vector<std::string> reasons;
  std::optional<std::string> pending;
  {
    std::lock_guard lock(lock_);
    pending.swap(pending_reason_);
  }
  std::exception_ptr cancelled;
  try {
    index.Build(
        [this](const std::string& line) {
          {
            std::lock_guard lock(lock_);
            status_message_ = line;
          }
          Log(LocalFileIndexLogLevel::Debug, kPrefix + line);
        },
        token, [&reasons](const std::string& line) { reasons.push_back(line); },
        [this](std::int32_t percent) { progress_ = percent; },
        // A build with a reason of its own is a reindex: it takes nothing from saved cursors, every path comes
        // from the disk.
        pending.has_value());
  } catch (const base::OperationCancelled&) {
    cancelled = std::current_exception();
  } catch (const std::exception& e) {
    // The index opens with what it holds; the next build tries again.
    Log(LocalFileIndexLogLevel::Error, std::string(kPrefix) + "Index build failed", &e);
  }
  {
    std::lock_guard lock(lock_);
    status_message_.reset();
  }
  // The percentage stays until the build task ends (a status then shows -1), so that it never falls while the
  // build still counts as running.
  if (cancelled) {
    // The build did not happen: its reason goes to the next one.
    std::lock_guard lock(lock_);
    if (!pending_reason_) pending_reason_ = pending;
    std::rethrow_exception(cancelled);
  }
  std::optional<std::string> reason = index.RecoveryReason() ? index.RecoveryReason() : pending;
  if (!reason && !reasons.empty()) {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    reason = "full crawl — " + joined;
  }
  if (reason) {
    {
      std::lock_guard lock(lock_);
      last_build_reason_ = library::IndexBuildReasonMaker::Now(*reason);
    }
    Log(LocalFileIndexLogLevel::Information, kPrefix + std::string("index built: ") + *reason);
  }
  index.StartLiveUpdates({}, [this](const LocalFileVolume& volume, const std::string& text, const std::exception* e) {
    OnLiveFailure(volume, text, e);
  });
  index.StartPeriodicRescan(
      std::chrono::hours(24), {}, [this](const std::string& text) { Log(LocalFileIndexLogLevel::Information, kPrefix + text); },
      [this](const std::string& text, const std::exception* e) { Log(LocalFileIndexLogLevel::Error, kPrefix + text, e); });
}

void LocalFileIndexCoordinator::OnLiveFailure(const LocalFileVolume& volume, const std::string& text,
                                              const std::exception* error) {
  if (error) {
    Log(LocalFileIndexLogLevel::Warning, kPrefix + text, error);
  } else {
    Log(LocalFileIndexLogLevel::Information, kPrefix + text + " — triggering rebuild");
  }
  std::lock_guard lock(spacing_mu_);
  if (disposed_) return;
  const auto now = clock_->Now();
  const auto due = spacing_.Report(volume.Key, "live update failed: " + text, now);
  if (!due) return;  // a rebuild of the volume is due already
  auto& timer = rebuild_timers_[volume.Key];
  if (!timer) {
    timer = std::make_unique<library::OneShotTimer>([this, key = volume.Key] { StartDueRebuild(key); },
                                                    "pathindex-rebuild", clock_);
  }
  timer->Arm(*due > now ? *due - now : std::chrono::steady_clock::duration::zero());
}

void LocalFileIndexCoordinator::StartDueRebuild(const std::string& volume_key) {
  std::optional<std::string> reason;
  {
    std::lock_guard lock(spacing_mu_);
    if (disposed_) return;
    reason = spacing_.Take(volume_key, clock_->Now());
  }
  if (!reason) return;
  try {
    ReindexAsync({}, *reason);
  } catch (const base::OperationCancelled&) {
  } catch (const std::exception& e) {
    Log(LocalFileIndexLogLevel::Error, std::string(kPrefix) + "Rebuild after live-update failure failed", &e);
  }
}

void LocalFileIndexCoordinator::ReindexAsync(std::stop_token token, const std::string& reason) {
  {
    std::lock_guard lock(lock_);
    pending_reason_ = reason;
  }
  std::shared_ptr<LocalFileIndex> taken;
  {
    AcquireGate(token);
    GateHold gate(*this);
    std::lock_guard lock(lock_);
    if (disposed_) return;
    taken = std::move(index_);
    index_.reset();
    if (build_task_) {
      // A build that is still walking would only be thrown away.
      build_task_->replaced = true;
      build_task_->stop.request_stop();
    }
    status_message_.reset();
    StartBuildLocked(Origin::Reindex);
  }
  taken.reset();  // closed now, or when the last search on it ends
}

void LocalFileIndexCoordinator::Warmup() {
  try {
    AcquireGate({});
    GateHold gate(*this);
    std::lock_guard lock(lock_);
    if (!disposed_ && !index_ && !build_task_) StartBuildLocked(Origin::Warmup);
  } catch (const std::exception& e) {
    Log(LocalFileIndexLogLevel::Debug, std::string(kPrefix) + "Warmup failed (non-fatal)", &e);
  }
}

schema::LocateDocumentsResult LocalFileIndexCoordinator::LocateAsync(const std::string& query, std::int32_t max,
                                                                     std::stop_token token) {
  schema::LocateDocumentsResult result;
  if (base::IsBlank(query)) return result;
  std::int32_t total = 0;
  std::vector<PathEntry> entries;
  {
    const std::shared_ptr<LocalFileIndex> index = AcquireIndexAsync(token);
    entries = index->Search(query, std::nullopt, nullptr, max, total);
  }
  entries = LocalFileIndexExcludedFolders::Filter(std::move(entries), LocalFileIndexExcludedFolders::Load(StoreFolder()),
                                                  total);
  const ToratEmetNames& names = options_.Index.Names ? *options_.Index.Names : *ToratEmetNames::ForProcess();
  std::size_t bytes = 0;
  for (const auto& entry : entries) {
    base::ThrowIfCancelled(token);
    if (entry.Path.empty()) continue;
    const auto slash = entry.Path.rfind('/');
    schema::FileHit hit;
    hit.FileName = slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : entry.Path.substr(0, slash);
    hit.Path = entry.Path;
    hit.ModifiedDate = ModifiedOf(entry);
    hit.AddinName = entry.AddinName;
    hit.DisplayName = names.FileTitle(entry.Path).value_or("");
    hit.DisplayFolder = names.DisplayFolder(folder);
    bytes += EncodedSizeOf(hit);
    if (bytes > options_.MaxResultBytes) break;  // the answer must fit one response frame
    result.Results.push_back(std::move(hit));
  }
  result.Total = total > 0 ? total : static_cast<std::int32_t>(result.Results.size());
  return result;
}

std::vector<PathEntry> LocalFileIndexCoordinator::SearchUnderFoldersAsync(const std::string& query,
                                                                          const std::vector<std::string>& folders,
                                                                          std::stop_token token) {
  if (base::IsBlank(query) || folders.empty()) return {};
  std::int32_t total = 0;
  std::vector<PathEntry> entries;
  {
    const std::shared_ptr<LocalFileIndex> index = AcquireIndexAsync(token);
    const std::vector<std::string> excluded = LocalFileIndexExcludedFolders::Load(StoreFolder());
    entries = index->SearchUnderFolders(query, std::nullopt, folders, &excluded, 0, total);
  }
  return LocalFileIndexExcludedFolders::Filter(std::move(entries), LocalFileIndexExcludedFolders::Load(StoreFolder()),
                                               total);
}

bool LocalFileIndexCoordinator::ReleaseIdleResources() {
  if (!TryAcquireGate()) return false;
  std::shared_ptr<LocalFileIndex> taken;
  {
    GateHold gate(*this);
    std::lock_guard lock(lock_);
    if (build_task_ && !build_task_->Done()) return false;
    // An index with volumes served by folder watchers stays, so that its watchers and rescan keep running.
    if (!index_ || search_count_ > 0 || index_->BusyCount() > 0 || index_->HasUnwatchedDrives()) return false;
    taken = std::move(index_);
    index_.reset();
    build_task_.reset();
  }
  taken.reset();
  Log(LocalFileIndexLogLevel::Debug, std::string(kPrefix) + "Released idle index (reopens on next search)");
  return true;
}

schema::LocalFileIndexStatusResult LocalFileIndexCoordinator::GetIndexStatus() const {
  schema::LocalFileIndexStatusResult status;
  std::lock_guard lock(lock_);
  status.BuildReason = last_build_reason_;
  if (index_) {
    // A volume that its live thread walks again (its journal wrapped, or a bulk change came at once) is behind
    // the disk: the index is open, but still building.
    if (const auto behind = index_->Behind()) {
      status.IsBuilding = true;
      status.Message = behind->Message;
      status.ProgressPercent = std::min(behind->Percent, 99);
      return status;
    }
    // Not building, but not what the user may expect either: a root that went away lists nothing until it is back.
    std::string missing;
    for (const auto& volume : index_->MissingRoots()) {
      missing += (missing.empty() ? "" : "; ") + volume.Root + " is missing; its files are found again once it exists";
    }
    if (!missing.empty()) status.Message = missing;
    return status;
  }
  const bool building = build_task_ && !build_task_->Done();
  status.IsBuilding = building;
  status.Message = status_message_;
  if (!building) status.BuildFailure = build_failure_;
  // The build reports 100 before its commit; the index is open, not "100 %", once that is done.
  status.ProgressPercent = building ? std::min(progress_.load(), 99) : -1;
  return status;
}

bool LocalFileIndexCoordinator::IsBusy() const {
  std::lock_guard lock(lock_);
  return (build_task_ && !build_task_->Done()) || search_count_ > 0 || (index_ && index_->BusyCount() > 0);
}

std::string LocalFileIndexCoordinator::DescribeResidentState() const {
  std::lock_guard lock(lock_);
  return index_ ? "open (writer + reader + live watchers)" : "closed";
}

std::optional<schema::IndexBuildReason> LocalFileIndexCoordinator::LastBuildReason() const {
  std::lock_guard lock(lock_);
  return last_build_reason_;
}

void LocalFileIndexCoordinator::Dispose() {
  {
    std::lock_guard lock(spacing_mu_);
    if (disposed_.exchange(true)) return;
  }
  dispose_.request_stop();  // running builds stop at their next check; waiting searches give up
  // The rebuild timers first: a due rebuild that is starting finds the coordinator disposed.
  std::map<std::string, std::unique_ptr<library::OneShotTimer>> timers;
  {
    std::lock_guard lock(spacing_mu_);
    timers.swap(rebuild_timers_);
  }
  timers.clear();
  std::vector<std::pair<std::thread, std::shared_ptr<BuildTask>>> threads;
  {
    AcquireGate({}, false);
    GateHold gate(*this);
    std::lock_guard lock(lock_);
    threads.swap(threads_);  // no build starts any more: disposed_ is seen under the gate
  }
  for (auto& [thread, task] : threads) thread.join();
  std::shared_ptr<LocalFileIndex> taken;
  {
    std::unique_lock lock(lock_);
    // Searches hold the coordinator until they end.
    searches_done_.wait(lock, [this] { return search_count_ == 0; });
    taken = std::move(index_);
    index_.reset();
    build_task_.reset();
  }
}

}  // namespace orv::localfiles
