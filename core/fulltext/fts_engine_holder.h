#pragma once
// Between the full-text coordinator and the index folder: the engine holds the index of one folder (opened on first
// use, dropped on request) and answers corpus-position questions; the indexer decides what to do with the folder at
// start, runs builds with write-lock retries and keeps the provenance stamps "fts.src" (written when a build starts)
// and "fts.ver" (written when a build completed for the database that is still current).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fulltext/seforim_db_fts_corpus.h"

namespace orv::search {
class Fts5SeforimIndex;
class Fts5SeforimIndexSearch;
}  // namespace orv::search

namespace orv::fulltext {

class SeforimDbFtsEngine {
 public:
  // (book id, line index, line id).
  using Candidate = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
  // (first position, last position), both included.
  using Span = std::pair<std::int64_t, std::int64_t>;
  static constexpr std::int32_t kMaxTermsPerWord = 4000;

  // Blank paths raise std::invalid_argument ("indexPath is required", "seforimDbPath is required").
  SeforimDbFtsEngine(std::filesystem::path index_path, std::string db_path);
  ~SeforimDbFtsEngine();

  const std::filesystem::path& IndexPath() const { return indexPath_; }
  const std::string& DbPath() const { return dbPath_; }

  // The folder's index (build side) and its search side, opened on first use; after Dispose a std::logic_error
  // naming "SeforimDbFtsEngine".
  std::shared_ptr<const search::Fts5SeforimIndex> Index();
  std::shared_ptr<const search::Fts5SeforimIndexSearch> Search();
  bool IsOpen() const;
  // Drops the index and the cached book positions; the next use reopens them.
  void Invalidate();
  void Dispose();

  // (found, position) of a line in the corpus order.
  std::pair<bool, std::int64_t> PositionOfLine(std::int32_t line_id);
  // The lines within the ranges (book id, first line index, last line index) that may hold the substring, or none
  // when the index cannot answer.
  std::optional<std::vector<Candidate>> SubstringCandidates(
      const std::string& query, const std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>& ranges,
      std::stop_token cancellation);

  // Whether the position lies in one of the spans, which must be sorted by start and disjoint.
  static bool InsideAny(const std::vector<Span>& spans, std::int64_t position);
  // Sorts the spans and joins the ones that overlap or touch.
  static std::vector<Span> MergeSpans(std::vector<Span> spans);

 private:
  void OpenLocked();
  std::shared_ptr<const SeforimDbFtsCorpus::PositionRanges> BookRanges();

  mutable std::mutex gate_;
  std::filesystem::path indexPath_;
  std::string dbPath_;
  std::shared_ptr<const search::Fts5SeforimIndex> index_;
  std::shared_ptr<const search::Fts5SeforimIndexSearch> search_;
  std::shared_ptr<const SeforimDbFtsCorpus::PositionRanges> bookRanges_;
  bool disposed_ = false;
};

struct SeforimDbFtsIndexPlan {
  std::optional<std::string> Reason;
  bool IsReady = false;
  bool Wiped = false;
  bool Damaged = false;  // wiped because its files were damaged (Reason says how)
  bool LegacyStampKept = false;
  bool DbUnreadable = false;
};

class SeforimDbFtsIndexLockedException : public std::runtime_error {
 public:
  SeforimDbFtsIndexLockedException(const std::string& message, std::exception_ptr inner)
      : std::runtime_error(message), inner_(std::move(inner)) {}
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

class SeforimDbFtsIndexer {
 public:
  static constexpr const char* kFormatVersion = "fts13";
  static constexpr const char* kSourceStamp = "fts.src";
  static constexpr const char* kVersionStamp = "fts.ver";
  static constexpr int kLockRetries = 8;
  static constexpr int kProgressEvery = 5000;

  using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;
  using SegmentCallback = std::function<void(std::int64_t position)>;
  using PhaseCallback = std::function<void(int step, int steps)>;
  using TotalCallback = std::function<void(std::int64_t total)>;
  using StillCurrent = std::function<bool()>;

  // background: builds run at background priority (a nice thread, the idle I/O class).
  SeforimDbFtsIndexer(std::filesystem::path index_path, std::string db_path,
                      std::chrono::milliseconds lock_retry_pause = std::chrono::milliseconds(500), bool background = true);

  bool HasFtsLibSegments() const;
  bool SegmentsExist() const;
  bool HasCompletedIndex() const;
  // How the folder's index files are damaged ("lines.fts5.db is truncated or not a database", "terms.db: no
  // table term_index", ...), or nothing when they look sound. Headers, lengths and table names, and with
  // read_probes a few statements that read what a search reads (damage inside a page shows only when read).
  // Not while a build writes the folder.
  std::optional<std::string> FindDamage(bool read_probes = false) const;
  // Looks at the folder before anything uses it: an index of the old engine, of other content or format, or
  // damaged is wiped (and built again by the caller); a partial one of the same content is resumed.
  SeforimDbFtsIndexPlan Prepare() const;
  bool Build(SeforimDbFtsEngine* engine, const ProgressCallback& progress, const SegmentCallback& segment_written,
             const PhaseCallback& merge_pass, const TotalCallback& total_known, const StillCurrent& still_current,
             std::stop_token cancellation) const;
  std::optional<std::string> WhyIndexIsStale() const;
  static std::optional<std::string> ReadStamp(const std::filesystem::path& path);

 private:
  std::optional<std::string> StoredStamp() const;
  void WriteStamp(const char* name) const;

  std::filesystem::path indexPath_;
  std::string dbPath_;
  std::chrono::milliseconds lockRetryPause_;
  bool background_;
};

}  // namespace orv::fulltext
