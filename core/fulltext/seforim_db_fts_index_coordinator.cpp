/*
 * Decides when the full-text index is built, resumed or thrown away, does that work on background
 * threads and answers searches from the index. EnsureIndexing is the start decision, taken by
 * searches, progress streams, the retry timer and the end of a reset; it starts RunBuild, whose
 * callbacks store the progress that Snapshot reports. A reset raises generation_ so that the older
 * build can no longer change the state, waits for that build and the open streams, deletes the
 * folder and decides again. gate_ guards these transitions, and where a second lock is needed
 * gate_ is taken first.
 */
#include "core/fulltext/seforim_db_fts_index_coordinator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/ascii_text.h"
#include "base/cancel.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "core/fulltext/fts_batched_searcher.h"
#include "core/fulltext/related_form_expansion.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "core/library/app_file_locator.h"
#include "core/library/index_build_reason.h"
#include "core/library/one_shot_timer.h"
#include "core/library/seforim_db_path_resolver.h"
#include "core/library/seforim_db_readiness.h"
#include "core/library/sqlite_statement.h"

namespace orv::fulltext {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Brings a 64-bit count into the range of the 32-bit counters: -5 becomes 0 and 3000000000 becomes
// 2147483647.
std::int32_t Clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::int32_t>::max()));
}

// 1234567 -> "1,234,567".
std::string WithThousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Works from the right, so the places still to come do not shift: 1234567 becomes 1234,567 and
  // then 1,234,567. Stopping at 0 keeps 123 from getting a leading comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return value < 0 ? "-" + digits : digits;
}

// "hh:mm:ss"
std::string Elapsed(Clock::time_point since) {
  // For 3725 seconds the parts below are 1, 2 and 5, printed as 01:02:05.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// An exception_ptr can only be looked into by throwing it again. The pointer must not be null; the
// callers pass the exception they are handling.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Counts a running Search or LinesSearch for as long as it is in scope, also when it ends by an
// exception. Streams are not counted here; they show up in sessions_. The constructor takes gate_,
// so it must not be made by code that holds it.
class SeforimDbFtsIndexCoordinator::ActiveSearch {
 public:
  explicit ActiveSearch(SeforimDbFtsIndexCoordinator& owner) : owner_(owner) {
    std::lock_guard lock(owner_.gate_);
    ++owner_.activeSearches_;
  }
  ~ActiveSearch() {
    std::lock_guard lock(owner_.gate_);
    --owner_.activeSearches_;
  }
  ActiveSearch(const ActiveSearch&) = delete;
  ActiveSearch& operator=(const ActiveSearch&) = delete;

 private:
  SeforimDbFtsIndexCoordinator& owner_;
};

SeforimDbFtsIndexCoordinator::SeforimDbFtsIndexCoordinator(std::string db_path, fs::path index_path,
                                                           bool external_index, FtsIndexLog log,
                                                           std::shared_ptr<SeforimDbFtsRelatedFormExpander> expander,
                                                           FtsCoordinatorOptions options)
    : dbPath_(std::move(db_path)),
      indexPath_(std::move(index_path)),
      externalIndex_(external_index),
      log_(std::move(log)),
      expander_(std::move(expander)),
      options_(std::move(options)) {
  if (base::IsBlank(indexPath_.string())) throw std::invalid_argument("FTS: indexPath is required");
  if (!log_) throw std::invalid_argument("FTS: log is required");
  // The check can be replaced through the options; without one the library's own readiness check
  // is used.
  if (!options_.is_ready_to_index) {
    options_.is_ready_to_index = [](const std::string& path, std::string& reason) {
      return library::SeforimDbReadiness::IsReadyToIndex(path, reason, false);
    };
  }
  if (!base::IsBlank(dbPath_)) {
    // With a blank database path indexer_ stays null. Code that can run without a database, such
    // as OnIndexDamaged, must test it; code behind HasDb need not.
    indexer_ = std::make_unique<SeforimDbFtsIndexer>(indexPath_, dbPath_, options_.lock_retry_pause,
                                                     options_.background_priority);
  }
  // Made last, after the arguments have passed their checks, since its callback works on this
  // object.
  retryTimer_ = std::make_unique<library::OneShotTimer>([this] { OnRetryTimer(); }, "fts-retry");
}

// The order matters: first no timer can be armed, then the timer is gone, then the build is told
// to stop, and last the threads are joined. The jobs hold a plain pointer to this object, so none
// may outlive it.
SeforimDbFtsIndexCoordinator::~SeforimDbFtsIndexCoordinator() {
  {
    std::lock_guard lock(gate_);
    shutDown_ = true;  // from here on nothing arms the timer
  }
  retryTimer_.reset();  // waits for a retry that is firing right now
  Shutdown();
  std::vector<Job> jobs;
  {
    std::lock_guard lock(gate_);
    // The jobs are taken out under gate_ but joined outside it, because a build or reset needs
    // gate_ for its own last steps and would never end. None can be added meanwhile: both places
    // that start a job check shutDown_ under gate_.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job.Thread.join();
}

// Runs work on a thread of its own and returns a future that becomes ready when work has returned.
// The caller holds gate_. work must let no exception out, as that would end the process.
std::shared_future<void> SeforimDbFtsIndexCoordinator::StartJobLocked(const char* thread_name,
                                                                      std::function<void()> work) {
  // Finished threads are joined here, so jobs_ does not grow with each rebuild. A reset starts the
  // next build from its own thread and passes through this too; its own entry is not ready yet, so
  // it does not try to join itself.
  std::erase_if(jobs_, [](Job& job) {
    if (job.Done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    job.Thread.join();  // past its last step: this returns at once
    return true;
  });
  auto done = std::make_shared<std::promise<void>>();
  Job job{{}, done->get_future().share()};
  job.Thread = std::thread([thread_name, work = std::move(work), done] {
    base::SetThreadName(thread_name);
    work();
    // Set only after work has returned, so whoever waited for the future knows that the job no
    // longer touches the index files.
    done->set_value();
  });
  jobs_.push_back(std::move(job));
  return jobs_.back().Done;
}

void SeforimDbFtsIndexCoordinator::Log(FtsIndexLogLevel level, const std::string& text,
                                       const std::exception* error) const {
  base::LogQuietly(log_, level, text, error);
}

// Each caller is inside a catch block, where the exception to be logged is still the current one.
void SeforimDbFtsIndexCoordinator::LogCurrent(FtsIndexLogLevel level, const std::string& text) const { base::LogInFlight(log_, level, text); }

bool SeforimDbFtsIndexCoordinator::HasDb() const {
  return !base::IsBlank(dbPath_) && library::SeforimDbPathResolver::FileExists(dbPath_);
}

// Tells only that the line index file is there, which is also true of a partial index. A file
// system error counts as absent instead of throwing.
bool SeforimDbFtsIndexCoordinator::SegmentsExist() const {
  std::error_code ec;
  return fs::is_directory(indexPath_, ec) && fs::is_regular_file(indexPath_ / "lines.fts5.db", ec);
}

// Creates the engine at first use. It takes gate_, so code that holds the lock uses engine_
// directly. The object is kept from then on; a reset or release only invalidates it, and the
// returned pointer keeps it alive for a running search.
std::shared_ptr<SeforimDbFtsEngine> SeforimDbFtsIndexCoordinator::GetEngine() {
  std::lock_guard lock(gate_);
  if (!engine_) engine_ = std::make_shared<SeforimDbFtsEngine>(indexPath_, dbPath_);
  return engine_;
}

// Rounds to one decimal: 33.349 becomes 333.49, then 333, then 33.3, and the half in 0.25 goes to
// the even side, 0.2. Values from 1e16 up have no decimals in a double and are returned as they
// are.
double SeforimDbFtsIndexCoordinator::RoundPercentage(double percent) {
  // nearbyint rounds halves to even in the default rounding mode.
  if (std::fabs(percent) >= 1e16) return percent;
  return std::nearbyint(percent * 10) / 10;
}

void SeforimDbFtsIndexCoordinator::NoteBuildReason(const std::string& reason) {
  {
    std::lock_guard lock(reasonMu_);
    lastBuildReason_ = library::IndexBuildReasonMaker::Now(reason);
  }
  Log(FtsIndexLogLevel::Information, "FTS index building: " + reason);
}

std::optional<schema::IndexBuildReason> SeforimDbFtsIndexCoordinator::LastBuildReason() const {
  std::lock_guard lock(reasonMu_);
  return lastBuildReason_;
}

// Safe to call as often as wanted: it returns at once when nothing is owed, and otherwise makes
// one decision under gate_, which is to serve what exists, wait and retry, or start a build.
void SeforimDbFtsIndexCoordinator::EnsureIndexing() {
  // A first look without the lock, so a search on a finished index does not queue for gate_. The
  // same flags are tested again below, since another thread may have decided in between.
  if (!HasDb() || shutDown_ || (ready_ && !resumeOwed_)) return;
  std::lock_guard lock(gate_);
  if (shutDown_ || (ready_ && !resumeOwed_)) return;
  // An external index is only served, never built, wiped or retried; it becomes ready once its
  // line file is there.
  if (externalIndex_) {
    if (SegmentsExist()) ready_ = true;
    return;
  }
  // Stays set after a failed build until the timer clears it, so searches arriving in the meantime
  // do not start the failing build over and over.
  if (buildStarted_) return;

  std::string wait_reason;
  bool db_ready = false;
  try {
    // A check that throws counts as not ready, with the error text as the reason to wait.
    db_ready = options_.is_ready_to_index(dbPath_, wait_reason);
  } catch (const std::exception& e) {
    wait_reason = e.what();
  }
  if (!db_ready) {
    // Every search can come through here while the database is not ready, so a reason is logged
    // only when it differs from the last one.
    if (wait_reason != lastWaitReason_) {
      Log(FtsIndexLogLevel::Information, "FTS: waiting for the seforim DB — " + wait_reason);
      lastWaitReason_ = wait_reason;
    }
    // A completed index is served unverified until a rebuild is asked for.
    if (indexer_->HasCompletedIndex()) {
      ready_ = true;
      resumeOwed_ = false;
      return;
    }
    {
      std::lock_guard reason(reasonMu_);
      waitReason_ = wait_reason;
    }
    // Without the timer the wait would last until the next search or status request.
    ArmRetryLocked();
    return;
  }

  lastWaitReason_.reset();
  {
    std::lock_guard reason(reasonMu_);
    waitReason_.reset();
  }
  const fs::path trial = options_.data_root.value_or(library::AppFileLocator::DataRoot()) / kTrialFolderName;
  std::error_code ec;
  if (fs::exists(trial, ec)) {
    // Clearing this folder is a side job: a failure is logged and tried again at a later start
    // decision, and the build goes on.
    fs::remove_all(trial, ec);
    if (ec) {
      const fs::filesystem_error error("remove_all", trial, ec);
      Log(FtsIndexLogLevel::Debug, "FTS trial folder not removed yet", &error);
    }
  }
  SeforimDbFtsIndexPlan plan;
  try {
    // Decides from the files on disk whether the index is complete, can be resumed or had to be
    // wiped. If it throws, buildStarted_ is still false, so the next call tries again.
    plan = indexer_->Prepare();
  } catch (...) {
    LogCurrent(FtsIndexLogLevel::Error, "FTS stale-index wipe failed");
    return;
  }
  if (plan.DbUnreadable) {
    Log(FtsIndexLogLevel::Warning,
        "FTS: seforim DB could not be read right now — keeping the existing index unverified");
  }
  if (plan.Damaged) Log(FtsIndexLogLevel::Warning, "FTS index is damaged — rebuilding from scratch: " + *plan.Reason);
  if (plan.LegacyStampKept) {
    Log(FtsIndexLogLevel::Information, "FTS provenance stamp is an older format — keeping the completed index");
  }
  if (plan.Wiped) {
    ready_ = false;  // a partial index that was served is gone
    if (engine_) engine_->Invalidate();
  }
  if (plan.IsReady) {
    ready_ = true;
    // Marks the decision as made, though no build ran, so the index is not prepared again.
    buildStarted_ = true;
    resumeOwed_ = false;
    return;
  }
  // The reason given for a reset goes before the plan's own, which is worked out after the reset
  // has deleted the folder.
  StartBuildLocked(pendingReason_ ? *pendingReason_ : plan.Reason.value_or("build needed"));
}

// The caller holds gate_. All flags are set before the thread starts, so no status can show a
// started build as idle or still failed.
void SeforimDbFtsIndexCoordinator::StartBuildLocked(const std::string& reason) {
  NoteBuildReason(reason);
  pendingReason_.reset();
  buildStarted_ = true;
  building_ = true;
  failed_ = false;
  resumeOwed_ = false;
  buildCancellation_ = std::make_shared<std::stop_source>();
  // The generation is read here and not on the new thread. A reset that comes before the thread
  // gets to run therefore already makes this build outdated.
  buildTask_ = StartJobLocked("fts-build", [this, token = buildCancellation_->get_token(),
                                            generation = generation_.load()] { RunBuild(token, generation); });
}

// The body of the build thread. Everything the build reports passes through callbacks that check
// the generation under gate_, and how it ended is settled in one locked step at the end. It runs
// without gate_ otherwise, so searches can go on.
void SeforimDbFtsIndexCoordinator::RunBuild(std::stop_token cancellation, std::int32_t generation) {
  enum class Outcome { Built, Cancelled, Locked, Failed };
  Outcome outcome = Outcome::Failed;
  const auto started = Clock::now();
  int last_logged_step = -1;
  auto step = [this](std::string_view name) {
    if (options_.build_step) options_.build_step(name);
  };
  try {
    const auto engine = GetEngine();
    {
      std::lock_guard lock(gate_);
      // A resumed build keeps the partial index searchable.
      if (IsCurrent(generation) && SegmentsExist()) ready_ = true;
    }
    Log(FtsIndexLogLevel::Information, "FTS build starting — index=" + indexPath_.string());

    auto on_progress = [&](std::int64_t done, std::int64_t total) {
      // Without a total there is no percentage, and the division below would be by zero.
      if (total < 1) return;
      double percent = 0;
      {
        std::lock_guard lock(gate_);
        if (!IsCurrent(generation)) return;
        // Held at 99.9 because 100 is set only when the build has returned and its success is
        // recorded.
        percent = std::min(99.9, static_cast<double>(done) * 100.0 / static_cast<double>(total));
        percent_ = percent;
        processedLines_ = Clamp32(done);
        // The index becomes searchable as soon as its line file exists, long before the build is
        // done.
        if (!ready_ && SegmentsExist()) ready_ = true;
      }
      // Called with gate_ released, so waking the listeners does not hold up other state changes.
      NotifyProgress();
      // One log line for each new step of five percent: 12.4 gives step 2 and is logged if the
      // last was 1. Starting from -1 lets the first report through even at 0 percent.
      const int five = static_cast<int>(percent / 5);
      if (five > last_logged_step) {
        last_logged_step = five;
        char whole[16];
        std::snprintf(whole, sizeof whole, "%.0f", percent);
        Log(FtsIndexLogLevel::Information, std::string("FTS build ") + whole + "% — " + WithThousands(done) + "/" +
                                               WithThousands(total) + " lines, " + Elapsed(started) + " elapsed");
      }
      step("progress");
    };
    auto on_segment = [&](std::int64_t) {
      {
        std::lock_guard lock(gate_);
        if (!IsCurrent(generation)) return;
        if (!ready_ && SegmentsExist()) ready_ = true;
      }
      NotifyProgress();
      step("segment");
    };
    auto on_merge_pass = [&](int pass, int passes) {
      {
        std::lock_guard lock(gate_);
        if (!IsCurrent(generation)) return;
        merging_ = true;
        mergePassesDone_ = pass;
        mergePassesExpected_ = passes;
      }
      NotifyProgress();
      Log(FtsIndexLogLevel::Information, "FTS merge pass " + std::to_string(pass) + "/" + std::to_string(passes) +
                                             " — " + Elapsed(started) + " elapsed");
      step("merge");
    };
    auto on_total = [&](std::int64_t total) {
      std::lock_guard lock(gate_);
      if (IsCurrent(generation)) totalLines_ = Clamp32(total);
    };
    // Handed to the indexer so that it can ask whether its result is still wanted; after a reset
    // the answer is no.
    auto still_current = [&] {
      if (IsCurrent(generation)) return true;
      Log(FtsIndexLogLevel::Information, "FTS build finished after a reset superseded it — discarding its result");
      return false;
    };
    // The callbacks refer to locals of this function, so they are valid only until this call
    // returns.
    indexer_->Build(engine.get(), on_progress, on_segment, on_merge_pass, on_total, still_current, cancellation);
    outcome = Outcome::Built;
  } catch (const base::OperationCancelled&) {
    outcome = Outcome::Cancelled;
    Log(FtsIndexLogLevel::Information, "FTS build cancelled (reset)");
  } catch (const SeforimDbFtsIndexLockedException& e) {
    outcome = Outcome::Locked;
    Log(FtsIndexLogLevel::Warning, "FTS index write-lock still held after retries — will resume later", &e);
  } catch (...) {
    outcome = Outcome::Failed;
    LogCurrent(FtsIndexLogLevel::Error, "FTS index build failed");
  }

  bool completed = false;
  {
    // One locked step settles the outcome, so a reset that starts now sees either all of it or none.
    std::lock_guard lock(gate_);
    // An outdated build leaves even building_ alone, because the reset that replaced it now owns
    // these flags.
    if (IsCurrent(generation)) {
      switch (outcome) {
        case Outcome::Built:
          percent_ = 100;
          // Every line is in, also when the last batch reported no progress of its own (a small library).
          processedLines_ = totalLines_.load();
          ready_ = true;
          failedBuilds_ = 0;
          completed = true;
          // The engines kept for the partial index are retired with it (their folder key has changed too).
          if (engine_) engine_->Invalidate();
          break;
        case Outcome::Cancelled:
          // buildStarted_ stays true, so a build stopped by the shutdown is not started again.
          break;
        case Outcome::Locked:
          // The next start decision (status, search or the timer) resumes from the last commit.
          buildStarted_ = false;
          // Needed because ready_ may already be true for the partial index; without it
          // EnsureIndexing would return at its first test and the build would never be finished.
          resumeOwed_ = true;
          ArmRetryLocked();
          break;
        case Outcome::Failed:
          // Failed also while a partial index is served, so the client can tell the index is incomplete.
          failed_ = true;
          // With a limit of 3, the first and second failure in a row arm the timer and the third
          // gives up. A successful build or a reset sets the count back to 0.
          if (++failedBuilds_ < options_.max_failed_builds) {
            // Leaves buildStarted_ set for now; the timer callback clears it, which is what spaces
            // the attempts by the retry delay.
            retryAfterFailure_ = true;
            ArmRetryLocked();
          } else {
            Log(FtsIndexLogLevel::Warning, "FTS index build failed " + std::to_string(failedBuilds_) +
                                               " times in a row — no further attempt until a reset");
          }
          break;
      }
      building_ = false;
      merging_ = false;
    }
  }
  if (completed) Log(FtsIndexLogLevel::Information, "FTS build complete — " + indexPath_.string());
  NotifyProgress();
}

// The caller holds gate_. While a retry is pending further requests change nothing, so the first
// one sets the time.
void SeforimDbFtsIndexCoordinator::ArmRetryLocked() {
  if (shutDown_ || retryArmed_ || !retryTimer_) return;
  retryArmed_ = true;
  retryTimer_->Arm(options_.retry_delay);
}

void SeforimDbFtsIndexCoordinator::OnRetryTimer() {
  {
    std::lock_guard lock(gate_);
    // Cleared first, so that the start decision below can arm the timer again if the database is
    // still not ready.
    retryArmed_ = false;
    if (shutDown_) return;
    if (std::exchange(retryAfterFailure_, false)) {
      // The next start decision resumes the failed build from its last commit.
      buildStarted_ = false;
      resumeOwed_ = true;
    }
  }
  try {
    // Outside the locked block, as EnsureIndexing takes gate_ itself.
    EnsureIndexing();
  } catch (...) {
    LogCurrent(FtsIndexLogLevel::Error, "FTS: timed retry failed");
  }
}

// Lets a progress stream tell a failure that will be retried, where it stays open, from a final
// one.
bool SeforimDbFtsIndexCoordinator::RetryAfterFailurePending() const {
  std::lock_guard lock(gate_);
  return retryAfterFailure_ && !shutDown_;
}

// Asks for a reset when the index no longer fits the database, and returns whether it did. Any
// doubt, such as a database not ready or a check that throws, counts as no change, so a good index
// is not thrown away for a passing error.
bool SeforimDbFtsIndexCoordinator::RebuildIfDbChanged() {
  if (externalIndex_ || !HasDb()) return false;
  {
    std::lock_guard lock(gate_);
    if (resetInProgress_ || shutDown_) return false;
  }
  try {
    std::string reason;
    if (!options_.is_ready_to_index(dbPath_, reason)) return false;
    const auto stale = indexer_->WhyIndexIsStale();
    if (!stale) return false;
    ResetIndex("changed while running: " + *stale);
    return true;
  } catch (...) {
    return false;
  }
}

void SeforimDbFtsIndexCoordinator::ResetIndex(const std::string& reason) {
  if (externalIndex_ || shutDown_) return;
  if (!TryStartReset(reason, std::nullopt)) {
    Log(FtsIndexLogLevel::Information, "FTS reset already in progress — ignoring the duplicate request");
  }
}

// Returns false only when another reset is already running; after a shutdown it returns true
// without doing anything. The announcement is logged only by the call that wins, so several
// searches that meet the same damage report it once.
bool SeforimDbFtsIndexCoordinator::TryStartReset(const std::string& reason,
                                                 const std::optional<std::string>& announce) {
  {
    std::lock_guard lock(gate_);
    if (shutDown_) return true;
    if (resetInProgress_) return false;
    if (announce) Log(FtsIndexLogLevel::Warning, *announce);
    resetInProgress_ = true;
    pendingReason_ = reason;
    ++generation_;  // the running build's callbacks and end step change nothing from here on
    ready_ = false;
    // Set before the job runs, so clients see indexing at once and no other caller starts a build
    // in between.
    building_ = true;
    buildStarted_ = true;
    failed_ = false;
    resumeOwed_ = false;
    failedBuilds_ = 0;
    retryAfterFailure_ = false;
    ClearProgressLocked();
    StartJobLocked("fts-reset", [this] {
      try {
        DoReset();
      } catch (...) {
        LogCurrent(FtsIndexLogLevel::Error, "FTS index reset failed");
      }
    });
  }
  NotifyProgress();
  return true;
}

bool SeforimDbFtsIndexCoordinator::IndexFilesGone() const {
  std::error_code ec;
  if (!fs::is_regular_file(indexPath_ / "lines.fts5.db", ec)) return true;
  // A completed index answers from its term dictionary; without it every search would find nothing.
  return !building_ && fs::exists(indexPath_ / SeforimDbFtsIndexer::kVersionStamp, ec) &&
         !fs::is_regular_file(indexPath_ / "terms.db", ec);
}

// True means that a rebuild is taking care of the damage, whether started here or already running,
// and the caller answers "not ready". False, as for an external index, leaves the caller to report
// the error itself.
bool SeforimDbFtsIndexCoordinator::OnIndexDamaged(const std::string& what) {
  if (externalIndex_ || !indexer_) return false;
  TryStartReset("index damaged (" + what + ")", "FTS index is damaged (" + what + ") — rebuilding from scratch");
  return true;
}

// Finds out whether a failed search was due to a damaged index. While a build is running the files
// are in flux and nothing is concluded. Errors of the library database are ruled out by type, and
// only then are the index files examined.
std::optional<std::string> SeforimDbFtsIndexCoordinator::DamageBehind(const std::exception_ptr& failure) const {
  if (externalIndex_ || !indexer_ || building_) return std::nullopt;
  // A failure of the library's own reads (library::SqliteError) is not the index's.
  try {
    std::rethrow_exception(failure);
  } catch (const library::SqliteError&) {
    return std::nullopt;
  } catch (...) {
  }
  return indexer_->FindDamage(true);
}

// The caller holds gate_, so a progress callback cannot write between these lines.
void SeforimDbFtsIndexCoordinator::ClearProgressLocked() {
  percent_ = 0;
  processedLines_ = 0;
  totalLines_ = 0;
  mergePassesDone_ = 0;
  mergePassesExpected_ = 0;
  merging_ = false;
}

// Only asks the streams to stop. Each one takes itself out of sessions_ when it unwinds, which is
// what DoReset waits for.
void SeforimDbFtsIndexCoordinator::CancelSessions() {
  std::lock_guard lock(sessionsMu_);
  for (auto& [id, session] : sessions_) session->Cancellation.request_stop();
}

// Runs on the reset thread in a fixed order: stop the build and wait for it, stop the streams and
// wait a while, close the engine, delete the folder, and only then decide on a new build. Deleting
// earlier would pull files from under a writer.
void SeforimDbFtsIndexCoordinator::DoReset() {
  try {
    std::shared_future<void> build;
    {
      std::lock_guard lock(gate_);
      if (buildCancellation_) buildCancellation_->request_stop();
      // The future is copied so that the wait happens without gate_, which the build needs to
      // settle its outcome.
      build = buildTask_;
    }
    if (build.valid() && build.wait_for(options_.reset_unwind_wait) != std::future_status::ready) {
      Log(FtsIndexLogLevel::Warning,
          "FTS reset: the cancelled build has not unwound after 30s (likely a long merge) — still waiting; the index "
          "directory cannot be deleted while it writes");
      // The first wait only decides when to warn; this one has no limit, because deleting must not
      // start while the build still writes.
      build.wait();
    }

    CancelSessions();
    constexpr auto kPause = std::chrono::milliseconds(100);
    // A wait of 5 seconds makes 50 checks. At least one is made even with a zero wait, as
    // otherwise open streams would go uncounted.
    const auto checks = std::max<std::int64_t>(1, options_.session_unwind_wait / kPause);
    std::size_t open = 0;
    for (std::int64_t i = 0; i < checks; ++i) {
      {
        std::lock_guard lock(sessionsMu_);
        open = sessions_.size();
      }
      if (open == 0) break;
      std::this_thread::sleep_for(kPause);
    }
    if (open > 0) {
      Log(FtsIndexLogLevel::Warning,
          "FTS reset: " + std::to_string(open) + " search session(s) still unwinding after 5s — deleting anyway");
    }
    {
      std::lock_guard lock(sessionsMu_);
      // Streams still running keep their session through their own pointer; when they end, erasing
      // an id that is already gone does nothing.
      sessions_.clear();
    }

    {
      std::lock_guard lock(gate_);
      // Closes the kept search engines before their files are deleted.
      if (engine_) engine_->Invalidate();
      ready_ = false;
      building_ = true;
      buildStarted_ = true;
      failed_ = false;
    }
    std::error_code ec;
    if (fs::exists(indexPath_, ec)) {
      fs::remove_all(indexPath_, ec);
      if (ec) {
        const fs::filesystem_error error("remove_all", indexPath_, ec);
        Log(FtsIndexLogLevel::Error, "FTS reset: could not delete " + indexPath_.string(), &error);
      }
    }
  } catch (...) {
    LogCurrent(FtsIndexLogLevel::Error, "FTS index reset failed");
  }

  {
    std::lock_guard lock(gate_);
    // This block runs also when a step above failed. If resetInProgress_ stayed set, every later
    // reset would be refused, and with buildStarted_ set EnsureIndexing would do nothing.
    buildStarted_ = false;
    ClearProgressLocked();
    // Emptied so that the check after EnsureIndexing can tell whether a new build was started.
    buildTask_ = {};
    buildCancellation_.reset();
    resetInProgress_ = false;
  }
  Log(FtsIndexLogLevel::Information, "FTS index reset — rebuilding from scratch");
  EnsureIndexing();
  {
    std::lock_guard lock(gate_);
    // No build came of it, for instance because the database is not ready, so the indexing state
    // held since the reset began ends here. If a build was started, it clears the flag itself.
    if (!buildTask_.valid()) building_ = false;
  }
  NotifyProgress();
}

void SeforimDbFtsIndexCoordinator::Shutdown() {
  std::shared_future<void> build;
  {
    std::lock_guard lock(gate_);
    // A flag of its own, since the destructor sets shutDown_ before it calls this.
    if (shutdownRan_) return;
    shutdownRan_ = true;
    shutDown_ = true;
    resetInProgress_ = false;
    if (retryTimer_) retryTimer_->Cancel();
    retryArmed_ = false;
    if (buildCancellation_) buildCancellation_->request_stop();
    build = buildTask_;
    if (engine_) engine_->Invalidate();  // the kept search engines close now, not with the object
  }
  CancelSessions();
  // Bounded, so a shutdown is not held up by a long merge; the destructor still joins the thread
  // without a limit.
  if (build.valid()) build.wait_for(options_.shutdown_wait);
  Log(FtsIndexLogLevel::Information, "FTS build stopped for graceful shutdown");
}

// Wakes the progress streams. The flag holds one place: ten changes before a stream wakes up lead
// to a single new status, which shows the latest state.
void SeforimDbFtsIndexCoordinator::NotifyProgress() {
  std::lock_guard lock(listenersMu_);
  for (const auto& channel : progressListeners_) {
    {
      std::lock_guard offer(channel->mu);
      // Set under the channel's lock, so a stream that has just found nothing pending and is about
      // to sleep cannot miss it.
      channel->pending = true;  // an offer to a full channel changes nothing
    }
    channel->cv.notify_all();
  }
}

// Does not take gate_, so a status request is not held up while EnsureIndexing prepares the index
// under that lock. Whether the database exists is looked up anew each time.
schema::FtsIndexStatus SeforimDbFtsIndexCoordinator::Snapshot() const {
  schema::FtsIndexStatus s;
  s.IsReady = ready_;
  s.IsIndexing = building_;
  s.Percentage = RoundPercentage(percent_);
  s.ProcessedChunks = processedLines_;
  s.TotalChunks = totalLines_;
  s.DbMissing = !HasDb();
  s.Failed = failed_;
  s.IsMerging = merging_;
  s.MergePassesDone = mergePassesDone_;
  s.MergePassesExpected = mergePassesExpected_;
  {
    std::lock_guard lock(reasonMu_);
    s.BuildReason = lastBuildReason_;
    s.WaitReason = waitReason_;
  }
  return s;
}

// Streams are seen through sessions_ and the other searches through the counter, so both must be
// asked.
bool SeforimDbFtsIndexCoordinator::IsBusy() const {
  if (building_) return true;
  {
    std::lock_guard lock(sessionsMu_);
    if (!sessions_.empty()) return true;
  }
  return activeSearches_ > 0;
}

// Closes the kept search engines when nothing is running, and returns whether one was open. gate_
// is held from the test to the closing, so no search counted by ActiveSearch can begin in between.
bool SeforimDbFtsIndexCoordinator::ReleaseIdleResources() {
  std::lock_guard lock(gate_);
  if (building_ || activeSearches_ > 0) return false;
  {
    std::lock_guard sessions(sessionsMu_);
    if (!sessions_.empty()) return false;
  }
  if (!engine_) return false;
  const bool was_open = engine_->IsOpen();
  engine_->Invalidate();
  return was_open;
}

std::string SeforimDbFtsIndexCoordinator::DescribeResidentState() const {
  std::lock_guard lock(gate_);
  std::size_t open = 0;
  {
    std::lock_guard sessions(sessionsMu_);
    open = sessions_.size();
  }
  return std::string("engine=") + (engine_ ? "created" : "none") + " sessions=" + std::to_string(open);
}

// Sends the current status, then a new one after each change, until the index is complete, the
// failure is final, the database is missing or the caller cancels. It blocks the calling thread
// for that time.
void SeforimDbFtsIndexCoordinator::StreamIndexingProgress(const FtsStatusEmit& emit, std::stop_token cancellation) {
  EnsureIndexing();
  auto channel = std::make_shared<ProgressChannel>();
  {
    std::lock_guard lock(listenersMu_);
    // Registered before the first status is taken; a change between the two then sets the flag
    // instead of being lost.
    progressListeners_.push_back(channel);
  }
  struct Unlisten {
    SeforimDbFtsIndexCoordinator& owner;
    std::shared_ptr<ProgressChannel> channel;
    ~Unlisten() {
      std::lock_guard lock(owner.listenersMu_);
      std::erase(owner.progressListeners_, channel);
    }
  } unlisten{*this, channel};
  try {
    while (true) {
      const schema::FtsIndexStatus status = Snapshot();
      emit(status);
      if (status.DbMissing || (status.Failed && !RetryAfterFailurePending())) return;
      // A partial index is ready too, so the stream goes on until the build has ended as well.
      if (status.IsReady && !status.IsIndexing && !status.Failed) return;
      std::unique_lock lock(channel->mu);
      // False means that the wait was ended by the cancellation with no change pending.
      if (!channel->cv.wait(lock, cancellation, [&] { return channel->pending; })) return;
      // Cleared before the next status is taken, so a change during that work brings another
      // round.
      channel->pending = false;
    }
  } catch (const base::OperationCancelled&) {
  } catch (const base::StreamClosed&) {
  } catch (const std::exception& e) {
    Log(FtsIndexLogLevel::Debug, "FTS progress stream ended on an unexpected error", &e);
  }
}

// Collects whole batches into one answer. An index that is not ready, or found damaged and now
// being rebuilt, gives a result that is not ready; other failures are returned in Error and not
// thrown, except a cancellation.
schema::FtsSearchResult SeforimDbFtsIndexCoordinator::Search(std::string query, std::int32_t cap,
                                                             std::int32_t max_word_distance, bool require_ordered,
                                                             std::int32_t context_words) {
  EnsureIndexing();
  if (expander_ && SeforimDbFtsRelatedFormExpander::HasRelatedMarker(query)) {
    query = expander_->RewriteQuery(query, kRewriteCap);
  }
  schema::FtsSearchResult result;
  if (!HasDb() || !ready_) return result;
  if (IndexFilesGone() && OnIndexDamaged("the index files are missing")) return result;
  result.Ready = true;
  if (base::IsBlank(query)) return result;

  ActiveSearch counted(*this);
  const auto terms = std::make_shared<FtsTermTable>();
  try {
    const auto engine = GetEngine();
    auto batches = SeforimDbFtsSearcher::SearchInBatches(engine.get(), query, max_word_distance, require_ordered,
                                                         context_words, terms, {}, nullptr, 0);
    // A cap of 0 or less means no cap.
    const auto wanted = static_cast<std::size_t>(std::max<std::int32_t>(cap, 0));
    SeforimDbFtsHitBatch batch;
    while (batches->Next(batch)) {
      result.Results.insert(result.Results.end(), std::make_move_iterator(batch.Results.begin()),
                            std::make_move_iterator(batch.Results.end()));
      result.SnippetTexts.insert(result.SnippetTexts.end(), std::make_move_iterator(batch.SnippetTexts.begin()),
                                 std::make_move_iterator(batch.SnippetTexts.end()));
      if (wanted > 0 && result.Results.size() >= wanted) break;
    }
    // Batches are taken whole, so the cap can be overshot: with a cap of 100 and two batches of 60
    // the loop stops at 120 and this cuts to 100.
    if (wanted > 0 && result.Results.size() > wanted) result.Results.resize(wanted);
  } catch (const base::OperationCancelled&) {
    throw;  // the request was cancelled: no failure of the index
  } catch (...) {
    if (const auto damage = DamageBehind(std::current_exception()); damage && OnIndexDamaged(*damage)) {
      return {};  // not ready while it is built again
    }
    LogCurrent(FtsIndexLogLevel::Error, "FTS search failed");
    // Hits gathered before the failure stay in the result beside the error.
    result.Error = MessageOf(std::current_exception());
  }
  result.Terms = terms->All();
  return result;
}

// Finds candidate lines within ranges of books. The three result lists run in parallel: entry i of
// each belongs to the same line. Answered separates an empty answer from no answer, in which case
// the caller scans the ranges itself.
schema::FtsLinesSearchResult SeforimDbFtsIndexCoordinator::LinesSearch(
    const std::string& query, const std::vector<schema::FtsLineRange>& ranges) {
  EnsureIndexing();
  schema::FtsLinesSearchResult result;
  if (!HasDb() || !ready_ || base::IsBlank(query)) return result;
  if (IndexFilesGone() && OnIndexDamaged("the index files are missing")) return result;
  ActiveSearch counted(*this);
  try {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> triples;
    triples.reserve(ranges.size());
    for (const auto& r : ranges) triples.emplace_back(r.BookId, r.FirstLineIndex, r.LastLineIndex);
    const auto candidates = GetEngine()->SubstringCandidates(query, triples, {});
    // No list at all means that the index cannot answer this query, unlike an empty list, which is
    // a valid answer without candidates.
    if (!candidates) return result;
    result.BookIds.reserve(candidates->size());
    result.LineIndexes.reserve(candidates->size());
    result.LineIds.reserve(candidates->size());
    for (const auto& [book_id, line_index, line_id] : *candidates) {
      result.BookIds.push_back(book_id);
      result.LineIndexes.push_back(line_index);
      result.LineIds.push_back(line_id);
    }
    // Set only after all candidates are copied, so a failure on the way leaves the result
    // unanswered.
    result.Answered = true;
  } catch (const base::OperationCancelled&) {
    throw;
  } catch (...) {
    // Unanswered either way: the ranges are scanned.
    if (const auto damage = DamageBehind(std::current_exception()); !damage || !OnIndexDamaged(*damage)) {
      LogCurrent(FtsIndexLogLevel::Error, "FTS scoped search failed");
    }
  }
  return result;
}

// Reads from the library database and not from the index, so it works while the index is being
// built. Each call opens its own corpus, which serves one caller at a time.
std::vector<FtsSnippetText> SeforimDbFtsIndexCoordinator::SnippetTexts(const std::vector<std::int32_t>& line_ids,
                                                                      const std::vector<std::int32_t>& short_line_ids) {
  if (!HasDb() || (line_ids.empty() && short_line_ids.empty())) return {};
  try {
    SeforimDbFtsCorpus corpus(dbPath_);
    return corpus.FetchSnippetTexts(line_ids, short_line_ids);
  } catch (...) {
    LogCurrent(FtsIndexLogLevel::Error, "FTS snippet texts failed");
    return {};
  }
}

// Sends hits in chunks as they are found, as one session that a newer stream, a reset, the
// shutdown or the caller can stop. A stopped stream ends without a last chunk; otherwise the end
// is marked by Done, with an error if there was one.
void SeforimDbFtsIndexCoordinator::StreamSearch(std::string query, std::int32_t max_word_distance,
                                                bool require_ordered, std::int32_t context_words,
                                                const FtsChunkEmit& emit, std::stop_token cancellation,
                                                std::int32_t resume_after_line_id) {
  EnsureIndexing();
  if (SeforimDbFtsRelatedFormExpander::HasRelatedMarker(query)) {
    // Sent before the rewriting starts, so the client can show what the wait is for.
    schema::FtsStreamChunk rewrite;
    rewrite.Stage = "rewrite";
    try {
      emit(rewrite);
    } catch (...) {
      // Only a report; the search goes on.
    }
    if (expander_) query = expander_->RewriteQuery(query, kRewriteCap);
  }
  const auto not_ready = [&] {
    schema::FtsStreamChunk last;
    last.Ready = false;
    last.Done = true;
    emit(last);
  };
  if (!HasDb() || !ready_ || (IndexFilesGone() && OnIndexDamaged("the index files are missing"))) {
    not_ready();
    return;
  }
  if (base::IsBlank(query)) {
    schema::FtsStreamChunk last;
    last.Done = true;
    emit(last);
    return;
  }

  // Open the session; the newest stream supersedes the one before it.
  auto session = std::make_shared<SearchSession>();
  const std::string id = "s" + std::to_string(++sessionCounter_);
  std::shared_ptr<SearchSession> superseded;
  {
    std::lock_guard lock(sessionsMu_);
    sessions_[id] = session;
    // At most one stream is current: when s2 opens while s1 runs, s1 is taken out of the map here
    // and stopped below.
    const auto previous = std::exchange(currentSessionId_, id);
    if (previous) {
      if (const auto it = sessions_.find(*previous); it != sessions_.end()) {
        superseded = it->second;
        sessions_.erase(it);
      }
    }
  }
  // Done after sessionsMu_ is released, because a stop request runs the registered callbacks on
  // this thread.
  if (superseded) superseded->Cancellation.request_stop();
  struct CloseSession {
    SeforimDbFtsIndexCoordinator& owner;
    const std::string& id;
    ~CloseSession() {
      std::lock_guard lock(owner.sessionsMu_);
      owner.sessions_.erase(id);
      if (owner.currentSessionId_ == id) owner.currentSessionId_.reset();  // never clears a newer stream's id
    }
  } close_session{*this, id};
  // Ties the caller's token to the session, so the search watches one token for all reasons to
  // stop. If the caller has already cancelled, the callback runs right here.
  const std::stop_callback link(cancellation, [session] { session->Cancellation.request_stop(); });
  const std::stop_token token = session->Cancellation.get_token();

  try {
    const auto engine = GetEngine();
    std::int64_t resume_position = 0;
    bool restarted = false;
    // An id below 1 means a fresh search. Otherwise the search goes on after the position of the
    // last line the client has.
    if (resume_after_line_id >= 1) {
      const auto [found, position] = engine->PositionOfLine(resume_after_line_id);
      if (found) {
        resume_position = position;
      } else {
        // The line is no longer in the index, so the search starts from the beginning and tells
        // the client, whose earlier hits will come again.
        restarted = true;
      }
    }
    schema::FtsStreamChunk validate;
    validate.Stage = "validate";
    validate.Restarted = restarted;
    emit(validate);

    // A stage reported before the first batch goes out on its own; later ones ride on the next batch.
    std::mutex stage_mu;
    bool batch_sent = false;
    std::optional<std::string> pending_stage;
    // Holds only the newest stage: if two are reported between batches, the first is dropped. The
    // lock is released before emit, so a slow client does not hold it.
    auto on_stage = [&](std::string_view stage) {
      {
        std::lock_guard lock(stage_mu);
        if (batch_sent) {
          pending_stage = std::string(stage);
          return;
        }
      }
      schema::FtsStreamChunk chunk;
      chunk.Stage = std::string(stage);
      emit(chunk);
    };
    const auto terms = std::make_shared<FtsTermTable>();
    auto batches = SeforimDbFtsSearcher::SearchInBatches(engine.get(), query, max_word_distance, require_ordered,
                                                         context_words, terms, token, on_stage, resume_position);
    SeforimDbFtsHitBatch batch;
    while (batches->Next(batch)) {
      schema::FtsStreamChunk chunk;
      {
        std::lock_guard lock(stage_mu);
        batch_sent = true;
        // Taken and emptied in one step, so a stage is sent with one batch only.
        chunk.Stage = std::exchange(pending_stage, std::nullopt);
      }
      chunk.Results = std::move(batch.Results);
      // Only the terms added since the last chunk are sent, so the client has to keep the earlier
      // ones.
      chunk.NewTerms = terms->TakeNewTerms();
      chunk.SnippetTexts = std::move(batch.SnippetTexts);
      emit(chunk);
      // Checked after each chunk, so a superseded stream stops here without fetching another
      // batch.
      base::ThrowIfCancelled(token);
    }
    schema::FtsStreamChunk done;
    done.Done = true;
    emit(done);
  } catch (const base::OperationCancelled&) {
  } catch (const base::StreamClosed&) {
  } catch (...) {
    // A failure caused by the cancellation (an index deleted under a reset) ends the stream as quietly.
    if (token.stop_requested()) return;
    if (const auto damage = DamageBehind(std::current_exception()); damage && OnIndexDamaged(*damage)) {
      try {
        not_ready();
      } catch (...) {
      }
      return;
    }
    LogCurrent(FtsIndexLogLevel::Error, "FTS streaming search failed");
    schema::FtsStreamChunk failed;
    failed.Done = true;
    failed.Error = MessageOf(std::current_exception());
    // The client may be gone, and an exception from here would leave the function in place of the
    // failure just logged.
    try {
      emit(failed);
    } catch (...) {
    }
  }
}

}  // namespace orv::fulltext
