/*
 * Keeps one full-text index and its search object open for all callers, and decides from the files
 * on disk whether that index can be used, resumed or has to be built again. The engine opens its
 * objects on first use under one mutex and hands out shared pointers, so a caller can go on using
 * an object after the engine has dropped it. The indexer works on the folder through two stamp
 * files: one is written before a build, the other after it has completed. Prepare compares the
 * stored stamp with the database's present fingerprint and may delete the folder; Build then fills
 * it through the engine's index.
 */
#include "core/fulltext/fts_engine_holder.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "base/ascii_text.h"
#include "base/cancel.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "core/library/seforim_db_readiness.h"
#include "core/library/seforim_db_schema.h"
#include "search/fts5_seforim_index.h"
#include "search/fts5_seforim_index_search.h"
#include "search/index_write_lock.h"

namespace orv::fulltext {
namespace {

namespace fs = std::filesystem;
using library::SeforimDbContentFingerprint;

// Strips spaces and the characters from tab to carriage return at both ends. Text made only of
// these gives an empty string, as b then meets e.
std::string Trim(const std::string& text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Lets two stamps that differ only in letter case count as the same database content.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return SeforimDbContentFingerprint::LowerInvariant(a) == SeforimDbContentFingerprint::LowerInvariant(b);
}

// The path is captured by value, so the factory can outlive the string it was made from. Each call
// of the factory opens a new corpus.
search::FtsCorpusFactory CorpusFactory(const std::string& db_path) {
  return [db_path] { return std::make_unique<SeforimDbFtsCorpus>(db_path); };
}

// Steps the statement to its end; its error message unless it ran (or failed for a passing reason: busy, locked,
// out of memory, interrupted).
std::optional<std::string> RunProbe(sqlite3* db, const char* sql) {
  // Stays null when the statement cannot be prepared, and finalizing a null statement is harmless,
  // so both outcomes share one way out.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
  }
  std::optional<std::string> failure;
  // The low byte is the primary code, so extended codes are recognised too: SQLITE_BUSY_SNAPSHOT
  // is 517, and 517 & 0xFF is 5, SQLITE_BUSY. Without the mask such a passing state would be
  // reported as a failure.
  const int primary = rc & 0xFF;
  if (rc != SQLITE_DONE && primary != SQLITE_BUSY && primary != SQLITE_LOCKED && primary != SQLITE_NOMEM &&
      primary != SQLITE_INTERRUPT) {
    // Copied into a string before the statement is finalized, because SQLite may overwrite its
    // message buffer on later calls.
    failure = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return failure;
}

// What is wrong with one SQLite file of the index, or nothing: its header and length, its tables, then (when
// given) statements that read what a search reads.
std::optional<std::string> DamageOf(const fs::path& file, std::initializer_list<const char*> tables,
                                    std::span<const char* const> probes = {}) {
  const std::string name = file.filename().string();
  std::error_code ec;
  // An error while asking for the file's status also ends up here, as the overload with an error
  // code returns false instead of throwing.
  if (!fs::is_regular_file(file, ec)) return name + " is missing";
  std::string why;
  try {
    if (!library::SeforimDbReadiness::HeaderSaysComplete(file.string(), why)) {
      return name + " is truncated or not a database";
    }
  } catch (const std::exception& e) {
    return name + " cannot be read (" + e.what() + ")";
  }
  sqlite3* db = nullptr;
  std::optional<std::string> damage;
  // Without SQLITE_OPEN_CREATE a file that has vanished since the check above is an error and is
  // not replaced by an empty database. SQLite usually returns a handle even when opening fails,
  // which is why the message is read from it and the close below serves both branches.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    damage = name + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
  } else {
    std::vector<std::string> present;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        present.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
    }
    if (rc != SQLITE_DONE) damage = name + ": " + sqlite3_errmsg(db);
    sqlite3_finalize(st);
    // Only the first missing table is named, since damage is set from then on.
    for (const char* table : tables) {
      if (!damage && std::find(present.begin(), present.end(), table) == present.end()) {
        damage = name + ": no table " + table;
      }
    }
    // Probes run only on a file that has passed so far, and stop at the first failure, so the
    // message names the earliest cause.
    for (const char* probe : probes) {
      if (damage) break;
      if (auto failure = RunProbe(db, probe)) damage = name + ": " + *failure;
    }
  }
  sqlite3_close_v2(db);
  return damage;
}

}  // namespace

// Only stores the paths; nothing is opened until the first request. The checks read the members
// because the parameters have been moved from by then.
SeforimDbFtsEngine::SeforimDbFtsEngine(fs::path index_path, std::string db_path)
    : indexPath_(std::move(index_path)), dbPath_(std::move(db_path)) {
  if (base::IsBlank(indexPath_.string())) throw std::invalid_argument("indexPath is required (indexPath)");
  if (base::IsBlank(dbPath_)) throw std::invalid_argument("seforimDbPath is required (seforimDbPath)");
}

SeforimDbFtsEngine::~SeforimDbFtsEngine() = default;

// The caller must hold gate_, as the shared members are read and set here without locking. After
// Invalidate the next call opens both objects again, while after Dispose it throws.
void SeforimDbFtsEngine::OpenLocked() {
  if (disposed_) throw std::logic_error("SeforimDbFtsEngine: the object is already disposed");
  if (index_ == nullptr) {
    index_ = std::make_shared<search::Fts5SeforimIndex>(indexPath_, CorpusFactory(dbPath_));
    search_ = std::make_shared<search::Fts5SeforimIndexSearch>(indexPath_, CorpusFactory(dbPath_));
  }
}

// The returned pointer shares ownership, so the index outlives a later Invalidate or Dispose for
// as long as the caller keeps it.
std::shared_ptr<const search::Fts5SeforimIndex> SeforimDbFtsEngine::Index() {
  std::lock_guard guard(gate_);
  OpenLocked();
  return index_;
}

std::shared_ptr<const search::Fts5SeforimIndexSearch> SeforimDbFtsEngine::Search() {
  std::lock_guard guard(gate_);
  OpenLocked();
  return search_;
}

// Asks without opening, unlike Index and Search.
bool SeforimDbFtsEngine::IsOpen() const {
  std::lock_guard guard(gate_);
  return index_ != nullptr;
}

// For use when the files have changed: the next request opens them afresh. The book ranges go too,
// since they were read from the database and would not fit another one.
void SeforimDbFtsEngine::Invalidate() {
  std::lock_guard guard(gate_);
  index_.reset();
  search_.reset();
  bookRanges_.reset();
}

// Differs from Invalidate in being final: with disposed_ set, Index, Search and BookRanges throw
// from now on.
void SeforimDbFtsEngine::Dispose() {
  std::lock_guard guard(gate_);
  index_.reset();
  search_.reset();
  bookRanges_.reset();
  disposed_ = true;
}

// Read from the database once and kept until Invalidate or Dispose. The mutex is held during the
// read, so callers arriving together wait for one result instead of each reading it. The index
// itself is not opened for this.
std::shared_ptr<const SeforimDbFtsCorpus::PositionRanges> SeforimDbFtsEngine::BookRanges() {
  std::lock_guard guard(gate_);
  if (disposed_) throw std::logic_error("SeforimDbFtsEngine: the object is already disposed");
  if (bookRanges_ == nullptr) {
    SeforimDbFtsCorpus corpus(dbPath_);
    bookRanges_ = std::make_shared<const SeforimDbFtsCorpus::PositionRanges>(corpus.BookPositionRanges());
  }
  return bookRanges_;
}

// BookRanges takes and releases the mutex itself, so the lookup runs outside it on a corpus of its
// own. An unknown line gives {false, 0}, where the 0 is not a position.
std::pair<bool, std::int64_t> SeforimDbFtsEngine::PositionOfLine(std::int32_t line_id) {
  const auto ranges = BookRanges();
  SeforimDbFtsCorpus corpus(dbPath_);
  const auto position = corpus.PositionOfLine(line_id, *ranges);
  return position ? std::pair{true, *position} : std::pair{false, std::int64_t{0}};
}

// Both ends of a span belong to it, so spans that merely touch are joined as well: {5, 9} and {10,
// 12} become {5, 12}, while {5, 9} and {11, 12} stay apart because 10 is in neither. The result is
// sorted and disjoint, as InsideAny needs.
std::vector<SeforimDbFtsEngine::Span> SeforimDbFtsEngine::MergeSpans(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second + 1) {
      // A span may lie wholly inside the one before it: {1, 10} followed by {3, 4} has to keep the
      // end 10.
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

bool SeforimDbFtsEngine::InsideAny(const std::vector<Span>& spans, std::int64_t position) {
  // The last span starting at or before the position is the only one that can hold it once spans are disjoint.
  auto it = std::upper_bound(spans.begin(), spans.end(), position,
                             [](std::int64_t p, const Span& span) { return p < span.first; });
  // With {5, 9} and {20, 30}, position 3 has no span starting at or before it and stops here.
  // Position 12 goes back to {5, 9} and fails below, as 9 < 12.
  if (it == spans.begin()) return false;
  return std::prev(it)->second >= position;
}

// Turns line ranges counted within books into corpus positions, asks the index about one enclosing
// range per book, then drops the candidates that fall into gaps and turns the rest back into line
// numbers within their book. An empty list means there was nothing to search or nothing found;
// nullopt is passed on when the index search gives no answer.
std::optional<std::vector<SeforimDbFtsEngine::Candidate>> SeforimDbFtsEngine::SubstringCandidates(
    const std::string& query, const std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>& ranges,
    std::stop_token cancellation) {
  const auto book_ranges = BookRanges();
  struct BookSpans {
    std::int32_t BookId = 0;
    std::int64_t Start = 0;
    std::vector<Span> Spans;
  };
  std::vector<BookSpans> books;  // in the order their books were first met
  for (const auto& [book_id, first_in, last_in] : ranges) {
    const auto found = book_ranges->find(book_id);
    // Skips books missing from the ranges and books without lines, so Count - 1 below is at least
    // 0.
    if (found == book_ranges->end() || found->second.Count <= 0) continue;
    const std::int64_t first = std::max<std::int64_t>(0, first_in);
    // Cuts the range to the lines that exist: with a Count of 600, a request for 590 to 700
    // becomes 590 to 599. A range wholly outside the book ends up with last below first and is
    // skipped.
    const std::int64_t last = std::min<std::int64_t>(last_in, found->second.Count - 1);
    if (last < first) continue;
    auto book = std::find_if(books.begin(), books.end(), [id = book_id](const BookSpans& b) { return b.BookId == id; });
    if (book == books.end()) {
      books.push_back(BookSpans{book_id, found->second.FirstPosition, {}});
      book = std::prev(books.end());
    }
    book->Spans.emplace_back(found->second.FirstPosition + first, found->second.FirstPosition + last);
  }
  if (books.empty()) return std::vector<Candidate>{};

  // hulls[i] must stay the range of books[i], since the answer refers to a book only by the index
  // of its range.
  std::vector<search::Fts5SearchEngine::PositionRange> hulls;
  for (auto& book : books) {
    // Overlapping ranges of one book become disjoint spans, so that the span test below is exact.
    book.Spans = MergeSpans(std::move(book.Spans));
    hulls.emplace_back(book.Spans.front().first, book.Spans.back().second);
  }
  const auto answer = Search()->FindSubstringCandidates(query, hulls, kMaxTermsPerWord, cancellation);
  if (!answer) return std::nullopt;
  std::vector<Candidate> out;
  for (const auto& candidate : *answer) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (candidate.RangeIndex < 0 || static_cast<std::size_t>(candidate.RangeIndex) >= books.size()) continue;
    const auto& book = books[static_cast<std::size_t>(candidate.RangeIndex)];
    if (!InsideAny(book.Spans, candidate.Position)) continue;
    out.emplace_back(book.BookId, static_cast<std::int32_t>(candidate.Position - book.Start), candidate.LineId);
  }
  return out;
}

SeforimDbFtsIndexer::SeforimDbFtsIndexer(fs::path index_path, std::string db_path,
                                         std::chrono::milliseconds lock_retry_pause, bool background)
    : indexPath_(std::move(index_path)), dbPath_(std::move(db_path)), lockRetryPause_(lock_retry_pause),
      background_(background) {
  if (base::IsBlank(indexPath_.string())) throw std::invalid_argument("indexPath is required (indexPath)");
  if (base::IsBlank(dbPath_)) throw std::invalid_argument("seforimDbPath is required (seforimDbPath)");
}

// Looks for files named seg_*.dat directly in the folder. A folder that is missing or cannot be
// listed counts as having none.
bool SeforimDbFtsIndexer::HasFtsLibSegments() const {
  std::error_code ec;
  if (!fs::is_directory(indexPath_, ec)) return false;
  for (fs::directory_iterator it(indexPath_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 8 && name.starts_with("seg_") && name.ends_with(".dat") && it->is_regular_file(ec)) {
      return true;
    }
  }
  return false;
}

// Tests presence only; whether the file can be read is left to FindDamage.
bool SeforimDbFtsIndexer::SegmentsExist() const {
  std::error_code ec;
  return fs::is_directory(indexPath_, ec) && fs::exists(indexPath_ / "lines.fts5.db", ec);
}

std::optional<std::string> SeforimDbFtsIndexer::FindDamage(bool read_probes) const {
  std::error_code ec;
  if (!fs::is_directory(indexPath_, ec)) return "the index folder is missing";
  // The first statement goes through the full-text lookup itself. Finding no row is fine, as only
  // an error while stepping counts.
  static constexpr const char* kLineReads[] = {"SELECT rowid FROM line_fts WHERE line_fts MATCH 'x' LIMIT 1",
                                                "SELECT line_id FROM line_position LIMIT 1",
                                                "SELECT * FROM build_state"};
  if (auto damage = DamageOf(indexPath_ / search::Fts5Index::kLinesFileName, {"line_fts", "line_position", "build_state"},
                             read_probes ? std::span<const char* const>(kLineReads) : std::span<const char* const>())) {
    return damage;
  }
  // The term dictionary exists once a build has written it, and must exist once the index is complete.
  const fs::path terms = indexPath_ / search::Fts5Index::kTermsFileName;
  if (fs::exists(terms, ec) || fs::exists(indexPath_ / kVersionStamp, ec)) return DamageOf(terms, {"term_index"});
  return std::nullopt;
}

bool SeforimDbFtsIndexer::HasCompletedIndex() const {
  std::error_code ec;
  return fs::exists(indexPath_ / kVersionStamp, ec) && SegmentsExist();
}

// A file that cannot be opened or read gives nothing, whereas an empty file gives an empty stamp.
// The byte order mark is removed before trimming, since Trim does not treat it as space.
std::optional<std::string> SeforimDbFtsIndexer::ReadStamp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string stamp = text.str();
  if (stamp.starts_with("\xEF\xBB\xBF")) stamp.erase(0, 3);
  return Trim(stamp);
}

// The completion stamp wins. The source stamp stands in for it while a build is unfinished, so an
// interrupted build can still be matched to its database.
std::optional<std::string> SeforimDbFtsIndexer::StoredStamp() const {
  auto stamp = ReadStamp(indexPath_ / kVersionStamp);
  if (!stamp) stamp = ReadStamp(indexPath_ / kSourceStamp);
  return stamp;
}

void SeforimDbFtsIndexer::WriteStamp(const char* name) const {
  // Computed before the file is opened, because opening truncates it: if the fingerprint throws,
  // the old stamp is left as it was.
  const std::string stamp = SeforimDbContentFingerprint::Compute(dbPath_, kFormatVersion);
  std::ofstream out(indexPath_ / name, std::ios::binary | std::ios::trunc);
  out << stamp;
  // Closing flushes the buffer, so a failed write shows up in the test that follows.
  out.close();
  if (!out) throw std::runtime_error(std::string("FTS: cannot write ") + (indexPath_ / name).string());
}

// Goes from the plainest reason for a rebuild to the finest: files of another engine, damage, then
// a changed database. The first two return early and do not need the fingerprint. Although const,
// it may delete the whole index folder, and Wiped tells the caller so.
SeforimDbFtsIndexPlan SeforimDbFtsIndexer::Prepare() const {
  SeforimDbFtsIndexPlan plan;
  if (HasFtsLibSegments()) {
    fs::remove_all(indexPath_);
    plan.Wiped = true;
    plan.Reason = "an index from the old FtsLib engine was found";
    return plan;
  }
  std::error_code ec;
  const bool progress_file = fs::exists(indexPath_ / "build.progress", ec);
  // A progress file alone also counts, so the remains of a build that stopped early are compared
  // with the database too.
  const bool any_index = progress_file || SegmentsExist();
  if (SegmentsExist()) {
    if (auto damage = FindDamage()) {
      fs::remove_all(indexPath_);
      plan.Wiped = true;
      plan.Damaged = true;
      plan.Reason = "index damaged (" + *damage + ")";
      return plan;
    }
  }
  const auto stamp = StoredStamp();
  const bool completed = fs::exists(indexPath_ / kVersionStamp, ec) && SegmentsExist() && !progress_file;

  std::string current;
  try {
    current = SeforimDbContentFingerprint::Compute(dbPath_, kFormatVersion);
  } catch (const library::SeforimDbUnreadableException&) {
    // There is nothing to compare the stamp with, so the index is kept, and it stays usable if it
    // was complete.
    plan.DbUnreadable = true;
    plan.IsReady = completed;
    return plan;
  }
  const auto change = SeforimDbContentFingerprint::DescribeChange(stamp, current);
  bool equal = stamp && EqualsIgnoringCase(*stamp, current);
  // A finished index with a legacy stamp is accepted as it is. An unfinished one gets no such
  // exception and has to match.
  if (completed && SeforimDbContentFingerprint::IsLegacy(stamp)) {
    plan.LegacyStampKept = true;
    equal = true;
  }
  // Without any stamp equal is false, so an index of unknown origin is wiped as well.
  if (any_index && !equal) {
    fs::remove_all(indexPath_);
    plan.Wiped = true;
    plan.Reason = change;
  }
  // Looked up again, since the wipe above may just have removed both files.
  plan.IsReady = fs::exists(indexPath_ / kVersionStamp, ec) && SegmentsExist();
  if (!plan.IsReady && !plan.Reason) plan.Reason = any_index ? "resuming an interrupted build" : "no index yet";
  return plan;
}

// Only reports and deletes nothing. No stamp, a legacy stamp or an unreadable database all give
// nullopt, so that answer does not prove the index current.
std::optional<std::string> SeforimDbFtsIndexer::WhyIndexIsStale() const {
  const auto stamp = StoredStamp();
  if (!stamp || SeforimDbContentFingerprint::IsLegacy(stamp)) return std::nullopt;
  try {
    return SeforimDbContentFingerprint::DescribeChange(stamp,
                                                       SeforimDbContentFingerprint::Compute(dbPath_, kFormatVersion));
  } catch (const library::SeforimDbUnreadableException&) {
    return std::nullopt;
  }
}

bool SeforimDbFtsIndexer::Build(SeforimDbFtsEngine* engine, const ProgressCallback& progress,
                                const SegmentCallback& segment_written, const PhaseCallback& merge_pass,
                                const TotalCallback& total_known, const StillCurrent& still_current,
                                std::stop_token cancellation) const {
  if (engine == nullptr) throw std::invalid_argument("engine is required (engine)");
  const auto index = engine->Index();
  fs::create_directories(indexPath_);
  // Written before any line is indexed, so that Prepare can tell after an interruption which
  // database content the partial index belongs to.
  WriteStamp(kSourceStamp);

  std::int32_t last_line_id = 0;
  std::int64_t recorded_total = 0, lines_before = 0;
  index->GetResumeState(last_line_id, recorded_total, lines_before);
  // A resumed build reuses the total recorded earlier and saves counting the lines again.
  const std::int64_t total = recorded_total > 0 ? recorded_total : index->CountLines();
  if (total_known) total_known(total);

  auto on_progress = [&](std::int64_t lines) {
    // The interval is tested on this run's own count, while the reported figure adds the lines of
    // earlier runs, so progress continues where it stopped instead of starting at zero.
    if (progress && total >= 1 && lines % kProgressEvery == 0) progress(lines + lines_before, total);
  };
  for (int attempt = 0;; ++attempt) {
    // Checked before every attempt, so a stop requested during the pause below takes effect once
    // the pause is over.
    base::ThrowIfCancelled(cancellation);
    try {
      const bool complete =
          index->BuildIndex(0, on_progress, segment_written, total, cancellation, background_, merge_pass);
      // When still_current says no, the completion stamp is withheld but true is still returned:
      // the return value speaks of the build, not of the stamp.
      if (complete && (!still_current || still_current())) WriteStamp(kVersionStamp);
      return complete;
    } catch (const search::IndexWriteLockException&) {
      // Attempts count from 0, so there is one more try than retries: with kLockRetries at 3,
      // attempts 0 to 2 pause and attempt 3 throws. Other exceptions are not caught and end the
      // build at once.
      if (attempt >= kLockRetries) {
        throw SeforimDbFtsIndexLockedException("The full-text index write lock is still held after " +
                                                   std::to_string(kLockRetries) + " retries.",
                                               std::current_exception());
      }
      std::this_thread::sleep_for(lockRetryPause_);
    }
  }
}

}  // namespace orv::fulltext
