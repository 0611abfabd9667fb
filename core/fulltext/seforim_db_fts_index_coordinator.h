#pragma once
// The one owner of the service's full-text index: decides at start whether the folder can be used, builds or resumes
// the index on a background thread while searches keep working over what is written so far, retries while the write
// lock is held or after a failed build, rebuilds from scratch on a reset or a changed database, and stops the build
// at shutdown. Every full-text query goes through it: one-shot, line-range and snippet-text requests, and streamed
// searches, the newest of which supersedes the one before.
//
// Locks: `gate_` guards the start decision, resets, shutdown and the build's state writes (each checked against the
// build's generation under it); it is never held while a build, a search or a wait runs. The status fields are
// atomics, so Snapshot and IsBusy never wait on it. `sessionsMu_` guards the streamed-search sessions,
// `listenersMu_` the progress listeners, `reasonMu_` the last build and wait reasons; each may be taken while `gate_` is held,
// never the other way round.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fulltext/fts_engine_holder.h"
#include "core/fulltext/fts_snippet_text.h"
#include "schema/fts_records.h"
#include "schema/search_records.h"

namespace orv::library {
class OneShotTimer;
}

namespace orv::fulltext {

class SeforimDbFtsRelatedFormExpander;

enum class FtsIndexLogLevel { Debug = 0, Information = 1, Warning = 2, Error = 3 };

// (level, message, error or null)
using FtsIndexLog = std::function<void(FtsIndexLogLevel, const std::string&, const std::exception*)>;

// Hands one record to the caller's stream and returns once it is written. A transport failure (the caller went
// away) is thrown as base::StreamClosed; the coordinator then ends the stream quietly.
using FtsChunkEmit = std::function<void(const schema::FtsStreamChunk&)>;
using FtsStatusEmit = std::function<void(const schema::FtsIndexStatus&)>;

struct FtsCoordinatorOptions {
  // How long the start decision waits before it looks again at a database that is not ready, and before it resumes
  // a build that met a held write lock or failed.
  std::chrono::milliseconds retry_delay{60'000};
  // Consecutive failed builds retried before the coordinator waits for a reset, a database change or a new process.
  int max_failed_builds = 3;
  // How long a reset waits for the cancelled build before it says so and waits on.
  std::chrono::milliseconds reset_unwind_wait{30'000};
  // How long a reset waits for cancelled search sessions to close before it deletes the folder anyway.
  std::chrono::milliseconds session_unwind_wait{5'000};
  std::chrono::milliseconds shutdown_wait{25'000};
  // The pause between the indexer's write-lock retries.
  std::chrono::milliseconds lock_retry_pause{500};
  // Builds run at background priority. Tests turn it off: on a busy machine a nice thread waits minutes for a core.
  bool background_priority = true;
  // Default: SeforimDbReadiness::IsReadyToIndex(path, reason, false).
  std::function<bool(const std::string& db_path, std::string& reason)> is_ready_to_index;
  // The folder under which an abandoned trial index ("FtsIndexFts5") is removed; default: the data root.
  std::optional<std::filesystem::path> data_root;
  // Called on the build thread after each progress, segment and merge-pass step ("progress", "segment", "merge"),
  // outside every lock: tests hold or fail a build here.
  std::function<void(std::string_view step)> build_step;
};

class SeforimDbFtsIndexCoordinator {
 public:
  static constexpr int kRewriteCap = 5;
  static constexpr const char* kTrialFolderName = "FtsIndexFts5";

  // db_path may be blank (no library configured). An external index folder is never built, reset or deleted.
  SeforimDbFtsIndexCoordinator(std::string db_path, std::filesystem::path index_path, bool external_index,
                               FtsIndexLog log, std::shared_ptr<SeforimDbFtsRelatedFormExpander> expander,
                               FtsCoordinatorOptions options = {});
  // Shuts down (bounded), then waits for every background job to end.
  ~SeforimDbFtsIndexCoordinator();
  SeforimDbFtsIndexCoordinator(const SeforimDbFtsIndexCoordinator&) = delete;
  SeforimDbFtsIndexCoordinator& operator=(const SeforimDbFtsIndexCoordinator&) = delete;

  const std::filesystem::path& IndexPath() const { return indexPath_; }
  bool ExternalIndex() const { return externalIndex_; }

  // Makes the start decision when none stands: uses a ready index, starts or resumes a build, or waits for the
  // database on the retry timer. Returns at once.
  void EnsureIndexing();
  // Starts a rebuild when the index no longer matches the database; true when it did.
  bool RebuildIfDbChanged();
  // Deletes the index and rebuilds it on a background job; a reset while one is pending is refused.
  void ResetIndex(const std::string& reason);
  void Shutdown();

  // A one-shot search; cap 0 or less keeps every hit.
  schema::FtsSearchResult Search(std::string query, std::int32_t cap, std::int32_t max_word_distance,
                                 bool require_ordered, std::int32_t context_words);
  // The lines of the ranges that may hold the substring, or Answered false.
  schema::FtsLinesSearchResult LinesSearch(const std::string& query, const std::vector<schema::FtsLineRange>& ranges);
  std::vector<FtsSnippetText> SnippetTexts(const std::vector<std::int32_t>& line_ids,
                                           const std::vector<std::int32_t>& short_line_ids);
  // A streamed search: stage chunks, batch chunks and a last chunk with Done, each emitted and waited for. A newer
  // stream, a reset, shutdown or the caller's token ends it without a last chunk.
  void StreamSearch(std::string query, std::int32_t max_word_distance, bool require_ordered,
                    std::int32_t context_words, const FtsChunkEmit& emit, std::stop_token cancellation,
                    std::int32_t resume_after_line_id);
  // The current status, then one per burst of progress, until a terminal status (ready and idle, no database, or
  // failed with no retry pending) or the caller's token.
  void StreamIndexingProgress(const FtsStatusEmit& emit, std::stop_token cancellation);

  schema::FtsIndexStatus Snapshot() const;
  std::optional<schema::IndexBuildReason> LastBuildReason() const;
  bool IsBusy() const;
  bool ReleaseIdleResources();
  std::string DescribeResidentState() const;

  // The progress as sent: one decimal, halves to even.
  static double RoundPercentage(double percent);

 private:
  struct SearchSession {
    std::stop_source Cancellation;
  };
  // One pending "something changed" flag per progress stream; a new offer while one is pending is dropped.
  struct ProgressChannel {
    std::mutex mu;
    std::condition_variable_any cv;
    bool pending = false;
  };

  bool HasDb() const;
  bool SegmentsExist() const;
  bool IsCurrent(std::int32_t generation) const { return generation_.load() == generation; }
  std::shared_ptr<SeforimDbFtsEngine> GetEngine();
  void StartBuildLocked(const std::string& reason);
  // Runs work on a thread of its own; the future is ready when it returned.
  std::shared_future<void> StartJobLocked(const char* thread_name, std::function<void()> work);
  void RunBuild(std::stop_token cancellation, std::int32_t generation);
  void ArmRetryLocked();
  void OnRetryTimer();
  bool RetryAfterFailurePending() const;
  void DoReset();
  // Starts a reset unless one runs (then false). announce, when given, is logged as a warning first.
  bool TryStartReset(const std::string& reason, const std::optional<std::string>& announce);
  // The index a search is about to use has lost its files (deleted while the service runs); see OnIndexDamaged.
  bool IndexFilesGone() const;
  // A search met damaged or missing index files: logged once, then rebuilt from scratch as a reset is, while
  // searches answer not ready. False for an external folder, which is never rebuilt.
  bool OnIndexDamaged(const std::string& what);
  // After a failed search (outside a build): how the index files are damaged, or nothing.
  std::optional<std::string> DamageBehind(const std::exception_ptr& failure) const;
  void ClearProgressLocked();
  void CancelSessions();
  void NotifyProgress();
  void NoteBuildReason(const std::string& reason);
  void Log(FtsIndexLogLevel level, const std::string& text, const std::exception* error = nullptr) const;
  void LogCurrent(FtsIndexLogLevel level, const std::string& text) const;  // with the exception in flight
  // Counts a one-shot or scoped search for as long as it lives.
  class ActiveSearch;

  const std::string dbPath_;
  const std::filesystem::path indexPath_;
  const bool externalIndex_;
  const FtsIndexLog log_;
  const std::shared_ptr<SeforimDbFtsRelatedFormExpander> expander_;
  FtsCoordinatorOptions options_;
  std::unique_ptr<SeforimDbFtsIndexer> indexer_;  // none without a database path

  mutable std::mutex gate_;
  std::shared_ptr<SeforimDbFtsEngine> engine_;  // created on first use, kept for the object's life
  std::shared_future<void> buildTask_;
  std::shared_ptr<std::stop_source> buildCancellation_;
  struct Job {
    std::thread Thread;
    std::shared_future<void> Done;  // ready once the thread has nothing left to do
  };
  std::vector<Job> jobs_;  // build and reset threads; finished ones are joined when the next one starts
  std::optional<std::string> lastWaitReason_;
  std::optional<std::string> pendingReason_;
  bool buildStarted_ = false;
  bool retryArmed_ = false;
  int failedBuilds_ = 0;
  // A failed build is resumed by the retry timer, not by the next status query, so polling clients cannot spend
  // the bounded attempts back to back.
  bool retryAfterFailure_ = false;
  bool resetInProgress_ = false;
  bool shutdownRan_ = false;

  // Read without gate_.
  std::atomic<std::int32_t> generation_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> building_{false};
  std::atomic<bool> merging_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> shutDown_{false};
  // The build stopped on the write lock or a failure and must be resumed, also while its partial index is served.
  std::atomic<bool> resumeOwed_{false};
  std::atomic<double> percent_{0};
  std::atomic<std::int32_t> processedLines_{0};
  std::atomic<std::int32_t> totalLines_{0};
  std::atomic<std::int32_t> mergePassesDone_{0};
  std::atomic<std::int32_t> mergePassesExpected_{0};
  std::atomic<std::int32_t> activeSearches_{0};

  mutable std::mutex reasonMu_;  // guards the two reasons below
  std::optional<schema::IndexBuildReason> lastBuildReason_;
  std::optional<std::string> waitReason_;  // set while the start decision waits for the library

  mutable std::mutex sessionsMu_;
  std::map<std::string, std::shared_ptr<SearchSession>> sessions_;
  std::optional<std::string> currentSessionId_;
  std::atomic<std::int32_t> sessionCounter_{0};

  std::mutex listenersMu_;
  std::vector<std::shared_ptr<ProgressChannel>> progressListeners_;

  // Destroyed first in the destructor, so a firing retry never meets a half-destroyed coordinator.
  std::unique_ptr<library::OneShotTimer> retryTimer_;
};

}  // namespace orv::fulltext
