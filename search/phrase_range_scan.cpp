#include "search/phrase_range_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/elastic_pool.h"

namespace orv::search {

namespace {

constexpr const char* kRangeSql =
    "SELECT line_fts.rowid FROM line_fts WHERE line_fts MATCH $q AND line_fts.rowid BETWEEN $lo AND $hi ORDER BY "
    "line_fts.rowid";

base::ElasticPool& ScanPool() {
  static base::ElasticPool pool("orv-fts-scan", std::chrono::seconds(10));
  return pool;
}

// Asked for at every range, so the processor count (a system call) is read once.
size_t HelperCount() {
  static const size_t count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1;
  return count;
}

struct Range {
  enum class Turn { Open, Claimed, Done };
  int64_t Lo = 0;
  int64_t Hi = 0;
  Turn State = Turn::Open;
  std::vector<int32_t> Ids;
  int64_t Candidates = 0;
  std::exception_ptr Error;
};

}  // namespace

struct PhraseRangeScan::Shared {
  Fts5SearchEngine& Engine;
  const Fts5SearchEngine::QueryPlan& Plan;
  std::stop_token Token;
  int64_t Last;

  std::mutex Mu;  // guards the members below
  std::condition_variable Changed;
  std::deque<Range> Ranges;  // appended while helpers read theirs: a deque keeps their references valid
  size_t NextOpen = 0;  // ranges are claimed in order
  size_t Consumed = 0;
  size_t Running = 0;  // helpers that have started and not yet returned
  size_t Posted = 0;   // helpers posted and not yet started
  bool Stop = false;

  // Reads one range's candidates with a statement of `db`, keeping the lines whose hashes allow the phrases.
  void Scan(sqlite3* db, Range& range) {
    sqlite3_stmt* stmt = Engine.TakeStatementOn(db, kRangeSql);
    struct Give {
      Fts5SearchEngine& engine;
      sqlite3* db;
      sqlite3_stmt* stmt;
      ~Give() { engine.ReturnStatementOn(db, stmt); }
    } give{Engine, db, stmt};
    sqlite3_bind_text(stmt, 1, Plan.MatchExpression.data(), static_cast<int>(Plan.MatchExpression.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, range.Lo);
    sqlite3_bind_int64(stmt, 3, range.Hi);
    const LineMap& map = *Engine.PositionMap();
    while (true) {
      base::ThrowIfCancelled(Token);
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW)
        throw std::runtime_error(std::string("Fts5SearchEngine: cannot scan the line index: ") + sqlite3_errmsg(db));
      ++range.Candidates;
      if (const auto line_id = Fts5SearchEngine::CandidateAt(Plan, map, sqlite3_column_int64(stmt, 0)))
        range.Ids.push_back(*line_id);
    }
  }

  void ScanAndMark(sqlite3* db, size_t k) {
    Range& range = Ranges[k];  // claimed: no one else touches it until it is marked done
    try {
      Scan(db, range);
    } catch (...) {
      range.Error = std::current_exception();
    }
    std::lock_guard lock(Mu);
    range.State = Range::Turn::Done;
    Changed.notify_all();
  }
};

PhraseRangeScan::PhraseRangeScan(Fts5SearchEngine& engine, const Fts5SearchEngine::QueryPlan& plan,
                                 std::stop_token token, int64_t first, int64_t last)
    : shared_(new Shared{engine, plan, std::move(token), last}) {
  if (first > last) return;
  auto& ranges = shared_->Ranges;
  ranges.push_back(Range{first, std::min(last, first + kRangePositions - 1)});
  // The helpers wake while the first range is read here: the ranges right after it, of the least size, are theirs
  // from the start.
  for (size_t i = 0; i < HelperCount() && ranges.back().Hi < last; ++i) {
    const int64_t lo = ranges.back().Hi + 1;
    ranges.push_back(Range{lo, std::min(last, lo + kRangePositions - 1)});
  }
  if (ranges.size() > 1) PostHelpers();
}

PhraseRangeScan::~PhraseRangeScan() {
  std::unique_lock lock(shared_->Mu);
  shared_->Stop = true;
  shared_->Changed.wait(lock, [&] { return shared_->Running == 0; });
}

bool PhraseRangeScan::Next(int32_t& id) {
  Shared& s = *shared_;
  while (true) {
    if (next_ < current_.size()) {
      id = current_[next_++];
      return true;
    }
    std::unique_lock lock(s.Mu);
    if (s.Consumed >= s.Ranges.size()) return false;
    const size_t k = s.Consumed;
    // Until range k is done, the next open range is read here (range k itself when no helper has taken it): a
    // thread's sleep and wake-up can cost more than a range. Only when every range in reach is taken does it wait.
    while (s.Ranges[k].State != Range::Turn::Done) {
      if (s.NextOpen < s.Ranges.size() && s.NextOpen < s.Consumed + 2 * HelperCount() + 1) {
        const size_t j = s.NextOpen++;
        s.Ranges[j].State = Range::Turn::Claimed;
        lock.unlock();
        s.ScanAndMark(s.Engine.Lines(), j);
        lock.lock();
      } else {
        s.Changed.wait(lock);
      }
    }
    Range& range = s.Ranges[k];
    if (range.Error) std::rethrow_exception(range.Error);
    current_ = std::move(range.Ids);
    next_ = 0;
    ++s.Consumed;
    if (k == 0 && s.Ranges.back().Hi < s.Last) {
      // The rest is cut into ranges of about kRangeCandidates candidates at the first range's density (a range's
      // own cost, a MATCH seeking its start, then stays small beside its reading), but of kMaxRangePositions at
      // most: reading a range costs what the words' lists hold in it, however few lines hold them all, and the
      // reader waits for the ranges in order.
      const int64_t positions = range.Hi - range.Lo + 1;
      const int64_t step = std::clamp(positions * kRangeCandidates / std::max<int64_t>(1, range.Candidates),
                                      kRangePositions, kMaxRangePositions);
      for (int64_t lo = s.Ranges.back().Hi + 1; lo <= s.Last; lo += step)
        s.Ranges.push_back(Range{lo, std::min(s.Last, lo + step - 1)});
    }
    lock.unlock();
    if (s.Ranges.size() > 2) PostHelpers();
  }
}

void PhraseRangeScan::PostHelpers() {
  const size_t helpers = HelperCount();
  size_t to_post = 0;
  {
    std::lock_guard lock(shared_->Mu);
    const size_t open = shared_->Ranges.size() - shared_->NextOpen;
    const size_t busy = shared_->Running + shared_->Posted;
    if (busy < helpers && open > 0) to_post = std::min(helpers - busy, open);
    shared_->Posted += to_post;
  }
  for (size_t i = 0; i < to_post; ++i) {
    auto shared = shared_;
    ScanPool().Post([shared] { Help(shared); });
  }
}

void PhraseRangeScan::Help(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  {
    std::lock_guard lock(s.Mu);
    --s.Posted;
    if (s.Stop) return;  // the scan ended before this helper started: the engine may be gone
    ++s.Running;
  }
  sqlite3* db = nullptr;
  try {
    db = s.Engine.TakeScanConnection();
    while (true) {
      size_t k = 0;
      {
        std::lock_guard lock(s.Mu);
        // At most twice as many ranges ahead of the reader as there are helpers, so that a reader that stops
        // early leaves little work done for nothing.
        if (s.Stop || s.NextOpen >= s.Ranges.size() || s.NextOpen >= s.Consumed + 2 * HelperCount()) break;
        k = s.NextOpen++;
        s.Ranges[k].State = Range::Turn::Claimed;
      }
      s.ScanAndMark(db, k);
    }
  } catch (...) {
    // No connection for this helper: the reader reads the ranges no helper took.
  }
  if (db != nullptr) s.Engine.ReturnScanConnection(db);
  std::lock_guard lock(s.Mu);
  --s.Running;
  s.Changed.notify_all();
}

}  // namespace orv::search
