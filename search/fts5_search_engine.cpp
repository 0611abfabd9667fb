#include "search/fts5_search_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/cancel.h"
#include "base/elastic_pool.h"
#include "base/utf.h"
#include "search/data_errors.h"
#include "search/fts5_index.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/grammar_expander.h"
#include "search/hebrew_chars.h"
#include "search/hebrew_wildcard_expander.h"
#include "search/ketiv_expander.h"
#include "search/line_map.h"
#include "search/pair_phrase_candidates.h"
#include "search/phrase_range_scan.h"
#include "search/query_parser.h"
#include "search/snippet_descriptor_pipeline.h"
#include "search/sqlite_connection.h"
#include "search/sqlite_read_transaction.h"
#include "search/tokenizer.h"
#include "search/word_hashes.h"

namespace orv::search {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "Fts5SearchEngine";

[[noreturn]] void FailSqlite(sqlite3* db, const std::string& what) {
  throw std::runtime_error(std::string(kComponent) + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// A statement on the line index connection.
class LinesStatement {
 public:
  LinesStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) FailSqlite(db, "cannot prepare " + sql);
  }
  // Takes over a prepared statement.
  LinesStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~LinesStatement() { sqlite3_finalize(stmt_); }
  // Gives the statement up, reset and without bindings, for another run.
  sqlite3_stmt* Release() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return std::exchange(stmt_, nullptr);
  }
  LinesStatement(const LinesStatement&) = delete;
  LinesStatement& operator=(const LinesStatement&) = delete;

  void BindText(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      FailSqlite(db_, "cannot bind a value");
  }
  void BindInt64(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) FailSqlite(db_, "cannot bind a value");
  }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    FailSqlite(db_, std::string("cannot run ") + sqlite3_sql(stmt_));
  }
  void Reset() { sqlite3_reset(stmt_); }
  int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::pair<const unsigned char*, size_t> Blob(int column) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    return {p, p ? static_cast<size_t>(sqlite3_column_bytes(stmt_, column)) : 0};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Searches in this process share one rebuild of a missing, stale or damaged "terms.fmi": two rebuilding at once
// would write the same sidecar while the build's write lock is not theirs to take.
std::mutex& FmRebuildMutex() {
  static std::mutex mutex;
  return mutex;
}

bool FmIsStale(const fs::path& folder) {
  std::error_code ec;
  const fs::path fmi = folder / Fts5Index::kFmFileName;
  if (!fs::exists(fmi, ec)) return true;
  const auto fmi_time = fs::last_write_time(fmi, ec);
  if (ec) return true;
  const auto db_time = fs::last_write_time(folder / Fts5Index::kTermsFileName, ec);
  if (ec) return false;  // the dictionary itself is gone; its opening reports that
  return fmi_time < db_time;
}

void EnsureFmSidecar(const fs::path& folder) {
  if (!FmIsStale(folder)) return;
  std::lock_guard guard(FmRebuildMutex());
  if (!FmIsStale(folder)) return;  // another search rebuilt it while this one waited
  FtsLog::Write(kComponent, "rebuilding " + std::string(Fts5Index::kFmFileName));
  Fts5Index::BuildFmSidecar(folder);
}

// Which file a path names: a rebuilt sidecar is renamed into place, so its inode differs even when the coarse file
// clock gives it the same write time as the damaged file it replaced.
std::optional<std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, off_t>> FileStamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::tuple{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec), st.st_size};
}

// Opens the merged dictionary's FM sidecar; a damaged one is rebuilt once (unless another search already replaced
// it) and opened again, and a second failure propagates.
std::unique_ptr<FmIndex::Reader> OpenMergedFm(const fs::path& folder) {
  const fs::path fmi = folder / Fts5Index::kFmFileName;
  const auto seen = FileStamp(fmi);
  try {
    return std::make_unique<FmIndex::Reader>(fmi);
  } catch (const InvalidDataError& e) {
    std::lock_guard guard(FmRebuildMutex());
    const auto now = FileStamp(fmi);
    if (!seen || !now || now == seen) {
      FtsLog::Write(kComponent, std::string("rebuilding a damaged ") + Fts5Index::kFmFileName + ": " + e.what());
      Fts5Index::BuildFmSidecar(folder);
    }
  }
  return std::make_unique<FmIndex::Reader>(fmi);
}

std::vector<std::u16string> Ketiv(std::u16string_view term) {
  return KetivExpander::Expand(term, Fts5SearchEngine::kKetivCap);
}

// Keeps the first occurrence of every term, in insertion order.
class OrderedTermSet {
 public:
  bool Add(const std::u16string& term) {
    if (!seen_.insert(term).second) return false;
    items_.push_back(term);
    return true;
  }
  void AddAll(const std::vector<std::u16string>& terms) {
    for (const auto& t : terms) Add(t);
  }
  size_t Size() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  std::vector<std::u16string> Take() { return std::move(items_); }

 private:
  std::unordered_set<std::u16string> seen_;
  std::vector<std::u16string> items_;
};

class IdStream final : public FtsSequence<int32_t> {
 public:
  IdStream(Fts5SearchEngine& engine, const Fts5SearchEngine::QueryPlan& plan, std::stop_token token, int64_t after,
           bool phrase_filter)
      : engine_(engine),
        plan_(plan),
        token_(std::move(token)),
        phrase_filter_(phrase_filter && !plan.PhraseHashes.empty()),
        map_(engine.PositionMap()) {
    // A complete index maps positions to lines and their hashes through "lines.map"; otherwise line_position does.
    // Phrases of pair words alone are answered from their pairs' lists, other phrases from position ranges.
    if (map_ != nullptr && phrase_filter_) {
      if (engine.Pairs() != nullptr) scan_ = PairPhraseCandidates::TryMake(*engine.Pairs(), *map_, plan, token_, after);
      if (scan_ == nullptr)
        scan_ = std::make_unique<PhraseRangeScan>(engine, plan, token_, std::max<int64_t>(0, after) + 1, map_->Count());
      return;
    }
    std::string sql;
    if (map_ != nullptr) {
      sql = "SELECT line_fts.rowid FROM line_fts WHERE line_fts MATCH $q";
    } else {
      sql = phrase_filter_ ? "SELECT p.line_id, p.word_hashes" : "SELECT p.line_id";
      sql += " FROM line_fts JOIN line_position p ON p.position = line_fts.rowid WHERE line_fts MATCH $q";
    }
    if (after > 0) sql += " AND line_fts.rowid > $after";
    sql += " ORDER BY line_fts.rowid";
    statement_ = std::make_unique<LinesStatement>(engine.Lines(), engine.TakeStatement(sql));
    statement_->BindText(1, plan.MatchExpression);
    if (after > 0) statement_->BindInt64(2, after);
  }

  ~IdStream() override { GiveBack(); }

  bool Next(int32_t& id) override {
    if (scan_ != nullptr) return scan_->Next(id);
    while (statement_ != nullptr) {
      base::ThrowIfCancelled(token_);
      if (!statement_->Step()) {
        GiveBack();
        return false;
      }
      const int64_t first = statement_->Int64(0);
      // With a map, a phrase filter is the range scan's.
      if (phrase_filter_) {
        const auto [bytes, size] = statement_->Blob(1);
        if (!Fts5SearchEngine::HashesAllowPhrases(plan_, bytes, size)) continue;
      }
      const int32_t line_id = map_ != nullptr ? map_->LineId(first) : static_cast<int32_t>(first);
      if (plan_.LineFilter && !plan_.LineFilter->contains(line_id)) continue;
      id = line_id;
      return true;
    }
    return false;
  }

 private:
  void GiveBack() {
    if (statement_ != nullptr) engine_.ReturnStatement(statement_->Release());
    statement_.reset();
  }

  Fts5SearchEngine& engine_;
  const Fts5SearchEngine::QueryPlan& plan_;
  std::stop_token token_;
  bool phrase_filter_;
  const LineMap* map_;
  std::unique_ptr<LinesStatement> statement_;
  std::unique_ptr<FtsSequence<int32_t>> scan_;
};

// Reads a batch's lines from the corpus on a helper thread while the search's thread goes on reading the batch's
// ids, so that most of its texts are read by the time its last id is known: the ids of a query whose words are
// frequent come slowly out of the index, and reading their texts costs about as much again. A corpus is one
// connection, so the helper reads one piece at a time: every id given to it since its last read, so that ids that
// come quickly make few reads. What it has not begun when the last id is known is read on the search's thread.
class BatchPrefetch {
 public:
  // Ids are given to the helper this many at a time.
  static constexpr size_t kPiece = 32;

  BatchPrefetch(IFtsCorpus& corpus, bool with_placement)
      : corpus_(corpus), with_placement_(with_placement), s_(std::make_shared<State>()) {}
  // Waits for a read under way: the corpus must outlive it.
  ~BatchPrefetch() {
    std::unique_lock lock(s_->Mu);
    s_->Pending.clear();
    s_->Idle.wait(lock, [&] { return !s_->Reading; });
  }
  BatchPrefetch(const BatchPrefetch&) = delete;
  BatchPrefetch& operator=(const BatchPrefetch&) = delete;

  void Add(std::span<const int32_t> ids) {
    std::lock_guard lock(s_->Mu);
    s_->Pending.insert(s_->Pending.end(), ids.begin(), ids.end());
    if (s_->HelperPosted) return;
    s_->HelperPosted = true;
    Pool().Post([s = s_, corpus = &corpus_, with_placement = with_placement_] { Help(*s, *corpus, with_placement); });
  }

  // Every text read, once the read under way is done, with the ids it had not taken read here; a helper's error is
  // raised here.
  Fts5SearchEngine::FetchedLines Finish(std::span<const int32_t> last_ids) {
    std::vector<int32_t> rest;
    Fts5SearchEngine::FetchedLines texts;
    {
      std::unique_lock lock(s_->Mu);
      rest.swap(s_->Pending);
      s_->Idle.wait(lock, [&] { return !s_->Reading; });
      if (s_->Error) std::rethrow_exception(std::exchange(s_->Error, nullptr));
      texts.swap(s_->Texts);
    }
    rest.insert(rest.end(), last_ids.begin(), last_ids.end());
    Fts5SearchEngine::ReadLines(corpus_, std::move(rest), with_placement_, texts);
    return texts;
  }

 private:
  struct State {
    std::mutex Mu;  // guards the members below
    std::condition_variable Idle;
    std::vector<int32_t> Pending;  // ids given and not yet taken by the helper
    bool HelperPosted = false;     // a helper is posted or running
    bool Reading = false;          // it reads now
    Fts5SearchEngine::FetchedLines Texts;
    std::exception_ptr Error;
  };

  static base::ElasticPool& Pool() {
    static base::ElasticPool pool("orv-fts-fetch", std::chrono::seconds(10));
    return pool;
  }

  // The corpus is touched only while Reading is set, and no id is given once the prefetch is dropped.
  static void Help(State& s, IFtsCorpus& corpus, bool with_placement) {
    std::unique_lock lock(s.Mu);
    while (!s.Pending.empty() && !s.Error) {
      std::vector<int32_t> ids = std::move(s.Pending);
      s.Pending.clear();
      s.Reading = true;
      lock.unlock();
      Fts5SearchEngine::FetchedLines part;
      std::exception_ptr error;
      try {
        Fts5SearchEngine::ReadLines(corpus, std::move(ids), with_placement, part);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      s.Reading = false;
      if (error) s.Error = error;
      s.Texts.merge(part);
      s.Idle.notify_all();
    }
    s.HelperPosted = false;
  }

  IFtsCorpus& corpus_;
  bool with_placement_;
  std::shared_ptr<State> s_;
};

class SearchSequence final : public FtsSequence<SearchResult> {
 public:
  SearchSequence(Fts5SearchEngine& engine, std::string query, Fts5SearchEngine::SearchOptions options)
      : engine_(engine), query_(std::move(query)), options_(std::move(options)) {}

  ~SearchSequence() override { Release(); }

  bool Next(SearchResult& hit) override {
    try {
      return Advance(hit);
    } catch (...) {
      finished_ = true;
      Release();
      throw;
    }
  }

 private:
  bool Advance(SearchResult& hit) {
    if (!started_) {
      started_ = true;
      Start();
    }
    while (true) {
      if (!pending_.empty()) {
        // A batch is fetched at once but handed out hit by hit, each after a cancellation check.
        base::ThrowIfCancelled(options_.Cancellation);
        hit = std::move(pending_.front());
        pending_.pop_front();
        return true;
      }
      if (finished_) {
        Release();
        return false;
      }
      FillAndFetch();
    }
  }

  void Start() {
    plan_ = engine_.Plan(query_, options_.LineFilter, options_.Cancellation, options_.OnStage);
    if (plan_ == nullptr) {
      finished_ = true;
      return;
    }
    Stage("lookup");
    prepared_ = PreparedQueryGroups::FromGroups(*plan_->GroupTerms);
    batch_size_ = SizeOf(0);
    owed_ = batch_size_;
    // A limit counts the lines that hold all the words, phrase or not, so a limited search checks phrases only on
    // the fetched text.
    ids_ = engine_.StreamIds(*plan_, options_.Cancellation, options_.ResumeAfterPosition, options_.Limit < 1);
  }

  int32_t SizeOf(int32_t batch_index) const {
    if (!options_.BatchSize) return Fts5SearchEngine::kDefaultBatchSize;
    return std::max<int32_t>(1, options_.BatchSize(batch_index));
  }

  void Stage(std::string_view stage) const {
    if (options_.OnStage) options_.OnStage(stage);
  }

  // The ids to take for the next fetch. A phrase is checked on the fetched text, which rejects some lines: a batch
  // that came back short is topped up with about as many ids as it lacks hits (scaled by the share of ids that
  // became hits so far), instead of waiting for a whole next batch.
  int32_t IdsToTake() const {
    if (owed_ >= batch_size_ || hits_made_ >= ids_taken_) return owed_;
    const double per_hit = hits_made_ > 0 ? static_cast<double>(ids_taken_) / static_cast<double>(hits_made_) : 4.0;
    return static_cast<int32_t>(std::min<double>(batch_size_, std::ceil(owed_ * std::min(per_hit, 4.0))));
  }

  void FillAndFetch() {
    const int32_t want = IdsToTake();
    std::vector<int32_t> batch;
    batch.reserve(static_cast<size_t>(std::min(want, 65536)));
    bool limit_reached = false;
    bool exhausted = false;
    int32_t id = 0;
    // The ids of words that must all stand in a line come slowly out of the index's merge of their lists: a batch
    // of them larger than a piece has its first lines read while its later ids are found. A group's terms, merged
    // as alternatives, and the phrases' ranges, read on several threads, come quickly.
    const bool slow_ids = plan_->GroupTerms->size() >= 2 && plan_->PhraseGroups.empty();
    std::optional<BatchPrefetch> prefetch;
    size_t given = 0;
    while (static_cast<int32_t>(batch.size()) < want) {
      if (!ids_->Next(id)) {
        exhausted = true;
        break;
      }
      batch.push_back(id);
      if (options_.Limit >= 1 && ++taken_ >= options_.Limit) {
        limit_reached = true;
        break;
      }
      if (slow_ids && batch.size() - given == BatchPrefetch::kPiece && static_cast<int32_t>(batch.size()) < want) {
        if (!prefetch) prefetch.emplace(OpenedCorpus(), options_.WithPlacement);
        prefetch->Add(std::span<const int32_t>(batch).subspan(given));
        given = batch.size();
      }
    }
    if (exhausted || limit_reached) {
      finished_ = true;
      ids_.reset();
    }
    if (batch.empty()) return;
    IFtsCorpus& corpus = OpenedCorpus();
    Fts5SearchEngine::FetchedLines texts;
    if (prefetch) {
      texts = prefetch->Finish(std::span<const int32_t>(batch).subspan(given));
    } else {
      Fts5SearchEngine::ReadLines(corpus, batch, options_.WithPlacement, texts);
    }
    std::vector<SearchResult> hits =
        engine_.MakeHits(batch, texts, Fts5SearchEngine::ReadsPlacement(corpus, options_.WithPlacement), *plan_,
                         prepared_, options_.Cancellation);
    ids_taken_ += static_cast<int64_t>(batch.size());
    hits_made_ += static_cast<int64_t>(hits.size());
    owed_ -= static_cast<int32_t>(std::min<size_t>(hits.size(), static_cast<size_t>(owed_)));
    for (auto& h : hits) pending_.push_back(std::move(h));
    if (finished_) return;
    if (owed_ > 0 && !plan_->PhraseGroups.empty()) return;  // topped up by the next fetch
    batch_size_ = SizeOf(++batch_index_);
    owed_ = batch_size_;
  }

  IFtsCorpus& OpenedCorpus() {
    if (corpus_ == nullptr) {
      Stage("fetch");
      corpus_ = engine_.OpenCorpus()();
      if (corpus_ == nullptr) throw std::runtime_error(std::string(kComponent) + ": the corpus could not be opened");
    }
    return *corpus_;
  }

  // Id reader, then corpus; the engine belongs to the caller.
  void Release() {
    pending_.clear();
    ids_.reset();
    corpus_.reset();
  }

  Fts5SearchEngine& engine_;
  std::string query_;
  Fts5SearchEngine::SearchOptions options_;
  bool started_ = false;
  bool finished_ = false;
  std::unique_ptr<Fts5SearchEngine::QueryPlan> plan_;
  std::shared_ptr<const PreparedQueryGroups> prepared_;
  std::unique_ptr<FtsSequence<int32_t>> ids_;
  std::unique_ptr<IFtsCorpus> corpus_;
  std::deque<SearchResult> pending_;
  int32_t batch_size_ = Fts5SearchEngine::kDefaultBatchSize;
  int32_t batch_index_ = 0;
  int32_t taken_ = 0;
  int32_t owed_ = 0;  // hits the current batch still lacks
  int64_t ids_taken_ = 0, hits_made_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Opening and closing

Fts5SearchEngine::Fts5SearchEngine(fs::path index_path, FtsCorpusFactory open_corpus)
    : index_path_(std::move(index_path)), open_corpus_(std::move(open_corpus)) {
  try {
    const fs::path lines = index_path_ / Fts5Index::kLinesFileName;
    const int rc = sqlite3_open_v2(lines.c_str(), &lines_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = lines_ ? sqlite3_errmsg(lines_) : sqlite3_errstr(rc);
      throw std::runtime_error(std::string(kComponent) + ": cannot open " + lines.string() + ": " + message);
    }
    sqlite3_extended_result_codes(lines_, 1);
    // A running build commits into the same file; a short wait for its locks beats failing the search.
    sqlite3_busy_timeout(lines_, 5000);
    // Matching reads the index's pages and one line_position row per hit: mapped, they are read in place instead
    // of copied out of the file by one system call per page.
    if (sqlite3_exec(lines_, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr) != SQLITE_OK)
      FailSqlite(lines_, "cannot set mmap_size");
    has_word_hashes_ = Fts5Index::HasWordHashes(lines_);
    // The map holds word hashes: an index from before them has none either.
    if (has_word_hashes_) position_map_ = LineMap::Open(index_path_ / Fts5Index::kLineMapFileName, lines_);
    if (position_map_ != nullptr) OpenPairMap();

    for (int attempt = 0;; ++attempt) {
      try {
        OpenDictionaries();
        break;
      } catch (const InvalidDataError&) {
        throw;
      } catch (const NotSupportedError&) {
        throw;
      } catch (const std::runtime_error&) {
        // A concurrent build merges and renames dictionary files; reread what is there now.
        if (attempt >= kOpenRetries) throw;
        CloseDictionaries();
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMilliseconds));
      }
    }
  } catch (...) {
    Dispose();
    throw;
  }
}

Fts5SearchEngine::~Fts5SearchEngine() { Dispose(); }

void Fts5SearchEngine::OpenPairMap() {
  // An index begun before word pairs has no pair_set table: its phrases go through position ranges.
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(lines_, "SELECT stamp FROM pair_set WHERE id = 1", -1, &select, nullptr) != SQLITE_OK) {
    sqlite3_finalize(select);
    return;
  }
  const bool has_set = sqlite3_step(select) == SQLITE_ROW;
  const auto stamp = has_set ? static_cast<uint64_t>(sqlite3_column_int64(select, 0)) : 0;
  sqlite3_finalize(select);
  if (has_set)
    pair_map_ = PairMap::Open(index_path_ / Fts5Index::kPairMapFileName, stamp, position_map_->Count());
}

void Fts5SearchEngine::OpenDictionaries() {
  std::error_code ec;
  if (!fs::exists(index_path_ / Fts5Index::kTermsFileName, ec)) {
    const Fts5TermDictionaries::Manifest manifest = Fts5TermDictionaries::Read(index_path_);
    for (const auto& entry : manifest.Dictionaries) {
      const fs::path fmi = Fts5TermDictionaries::Fmi(index_path_, entry.Name);
      if (!fs::exists(fmi, ec))
        throw fs::filesystem_error("merged away", fmi, std::make_error_code(std::errc::no_such_file_or_directory));
      OpenDictionary(Fts5TermDictionaries::Dat(index_path_, entry.Name), Fts5TermDictionaries::Db(index_path_, entry.Name),
                     fmi);
    }
  } else {
    EnsureFmSidecar(index_path_);
    dictionaries_.emplace_back();
    TermDictionary& dictionary = dictionaries_.back();
    dictionary.Segment = std::make_unique<SegmentHandle>(index_path_ / Fts5Index::kTermsBaseFileName,
                                                         index_path_ / Fts5Index::kTermsFileName);
    dictionary.Fm = OpenMergedFm(index_path_);
  }
  segments_.clear();
  for (auto& d : dictionaries_) segments_.push_back(d.Segment.get());
}

void Fts5SearchEngine::OpenDictionary(const fs::path& dat, const fs::path& db, const fs::path& fmi) {
  dictionaries_.emplace_back();
  TermDictionary& dictionary = dictionaries_.back();
  dictionary.Segment = std::make_unique<SegmentHandle>(dat, db);
  std::error_code ec;
  if (fs::exists(fmi, ec)) dictionary.Fm = std::make_unique<FmIndex::Reader>(fmi);
}

void Fts5SearchEngine::CloseDictionaries() {
  for (auto& d : dictionaries_) {
    d.Fm.reset();
    d.Segment.reset();
  }
  dictionaries_.clear();
  segments_.clear();
}

void Fts5SearchEngine::Dispose() {
  CloseDictionaries();
  pair_map_.reset();
  position_map_.reset();
  {
    std::lock_guard lock(statements_mu_);
    for (sqlite3_stmt* stmt : idle_statements_) sqlite3_finalize(stmt);
    idle_statements_.clear();
    for (sqlite3* db : idle_scan_connections_) sqlite3_close_v2(db);
    idle_scan_connections_.clear();
  }
  if (lines_ != nullptr) sqlite3_close_v2(lines_);
  lines_ = nullptr;
}

sqlite3_stmt* Fts5SearchEngine::TakeStatementOn(sqlite3* db, const std::string& sql) {
  {
    std::lock_guard lock(statements_mu_);
    for (auto it = idle_statements_.begin(); it != idle_statements_.end(); ++it) {
      if (sqlite3_db_handle(*it) == db && sql == sqlite3_sql(*it)) {
        sqlite3_stmt* stmt = *it;
        idle_statements_.erase(it);
        return stmt;
      }
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    FailSqlite(db, "cannot prepare " + sql);
  }
  return stmt;
}

void Fts5SearchEngine::ReturnStatementOn(sqlite3* db, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::lock_guard lock(statements_mu_);
  const auto on_db = std::count_if(idle_statements_.begin(), idle_statements_.end(),
                                   [&](sqlite3_stmt* kept) { return sqlite3_db_handle(kept) == db; });
  if (on_db >= static_cast<std::ptrdiff_t>(kKeptStatements)) {
    sqlite3_finalize(stmt);
    return;
  }
  idle_statements_.push_back(stmt);
}

sqlite3* Fts5SearchEngine::TakeScanConnection() {
  {
    std::lock_guard lock(statements_mu_);
    if (!idle_scan_connections_.empty()) {
      sqlite3* db = idle_scan_connections_.back();
      idle_scan_connections_.pop_back();
      return db;
    }
  }
  sqlite3* db = nullptr;
  const fs::path lines = index_path_ / Fts5Index::kLinesFileName;
  if (sqlite3_open_v2(lines.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    throw std::runtime_error(std::string(kComponent) + ": cannot open " + lines.string() + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Fts5SearchEngine::ReturnScanConnection(sqlite3* db) {
  std::lock_guard lock(statements_mu_);
  if (idle_scan_connections_.size() < kKeptScanConnections) {
    idle_scan_connections_.push_back(db);
    return;
  }
  std::erase_if(idle_statements_, [&](sqlite3_stmt* kept) {
    if (sqlite3_db_handle(kept) != db) return false;
    sqlite3_finalize(kept);
    return true;
  });
  sqlite3_close_v2(db);
}

// ---------------------------------------------------------------------------------------------------------------
// Planning

std::unique_ptr<Fts5SearchEngine::QueryPlan> Fts5SearchEngine::Plan(
    std::string_view query, const std::optional<std::vector<int32_t>>& line_filter, std::stop_token token,
    const StageCallback& on_stage) {
  if (on_stage) on_stage("parse");
  const ParsedQuery parsed = QueryParser::Parse(base::Utf8ToUtf16(query));
  if (parsed.Groups.empty()) return nullptr;

  std::optional<std::unordered_set<int32_t>> filter;
  if (line_filter) {
    filter.emplace();
    for (int32_t id : *line_filter)
      if (id >= 0) filter->insert(id);
    if (filter->empty()) return nullptr;
  }

  if (on_stage) on_stage("expand");
  std::vector<std::vector<std::u16string>> all_groups;
  auto group_terms = std::make_shared<std::vector<std::vector<std::u16string>>>();
  for (const QueryGroup& group : parsed.Groups) {
    base::ThrowIfCancelled(token);
    bool unsatisfiable = false;
    std::vector<std::u16string> terms = ExpandGroup(group, token, unsatisfiable);
    if (unsatisfiable) return nullptr;
    if (!terms.empty()) group_terms->push_back(terms);
    all_groups.push_back(std::move(terms));
  }
  if (group_terms->empty()) return nullptr;

  auto plan = std::make_unique<QueryPlan>();
  std::vector<bool> in_phrase(all_groups.size(), false);
  for (const auto& phrase : parsed.Phrases)
    for (int32_t index : phrase) in_phrase.at(static_cast<size_t>(index)) = true;
  plan->AllGroupsInPhrases = true;
  for (size_t g = 0; g < all_groups.size(); ++g)
    if (!all_groups[g].empty() && !in_phrase[g]) plan->AllGroupsInPhrases = false;
  for (const auto& phrase : parsed.Phrases) {
    std::vector<std::vector<std::u16string>> lists;
    for (int32_t index : phrase) {
      const auto& terms = all_groups.at(static_cast<size_t>(index));
      if (terms.empty()) return nullptr;
      lists.push_back(terms);
    }
    std::vector<std::unordered_set<std::string>> words;
    for (const auto& terms : lists) {
      words.emplace_back();
      for (const auto& t : terms) words.back().insert(base::Utf16ToUtf8(t));
    }
    plan->PhraseWords.push_back(std::move(words));
    if (has_word_hashes_) {
      QueryPlan::PhraseMask mask;
      mask.Length = lists.size();
      for (size_t j = 0; j < lists.size() && j < 64; ++j)
        for (const auto& t : lists[j]) mask.Words[WordHashes::Of(t)] |= uint64_t{1} << j;
      plan->PhraseHashes.push_back(mask);
    }
    plan->PhraseGroups.push_back(PreparedQueryGroups::FromGroups(lists));
  }
  plan->MatchExpression = BuildMatchExpression(*group_terms);
  plan->GroupTerms = std::move(group_terms);
  plan->GroupCount = static_cast<int32_t>(parsed.Groups.size());
  plan->LineFilter = std::move(filter);
  if (!plan->PhraseGroups.empty()) plan->PhraseLocator = std::make_unique<SnippetWindowLocator>(kPhraseContext);
  return plan;
}

std::u16string Fts5SearchEngine::AlternativeKey(const SubPattern& p) {
  if (p.TooLong) return u"u:" + p.Text;
  if (p.Fuzzy) return u"f" + base::Utf8ToUtf16(std::to_string(p.MaxEdits)) + u":" + p.Text;
  const std::u16string flags = std::u16string(p.AllowPrefixes ? u"p" : u"") + (p.AllowSuffixes ? u"s" : u"");
  if (p.HasWildcard) return u"w" + flags + u":" + p.Text;
  if (p.AllowPrefixes || p.AllowSuffixes) return u"g" + flags + u":" + p.Text;
  return u"l:" + p.Text;
}

std::vector<std::u16string> Fts5SearchEngine::ExpandGroup(const QueryGroup& group, std::stop_token token,
                                                          bool& unsatisfiable) {
  unsatisfiable = false;
  if (group.Alternatives.size() == 1) {
    const SubPattern& p = group.Alternatives.front();
    if (!p.HasWildcard && !p.Fuzzy && !p.AllowPrefixes && !p.AllowSuffixes && !p.TooLong) {
      std::vector<std::u16string> result{p.Text};
      if (p.Ketiv)
        for (auto& v : Ketiv(p.Text)) result.push_back(std::move(v));
      return result;
    }
  }

  // Expansion runs many small statements per dictionary: one read transaction each for the whole group.
  std::vector<std::unique_ptr<SqliteReadTransaction>> transactions;
  for (SegmentHandle* segment : segments_)
    transactions.push_back(std::make_unique<SqliteReadTransaction>(segment->Connection().Handle()));
  std::unordered_set<std::u16string> tried;
  OrderedTermSet emitted;
  bool expanded = false;
  for (const SubPattern& p : group.Alternatives) {
    base::ThrowIfCancelled(token);
    if (!tried.insert(AlternativeKey(p)).second || p.TooLong) continue;
    std::vector<std::u16string> produced;
    auto append = [&produced](std::vector<std::u16string> more) {
      for (auto& t : more) produced.push_back(std::move(t));
    };
    const bool grammar = p.AllowPrefixes || p.AllowSuffixes;
    if (p.Fuzzy) {
      expanded = true;
      produced = ExpandFuzzy(p.Text, p.MaxEdits);
    } else if (p.HasWildcard) {
      std::u16string leading, core, trailing;
      const bool split = TrySplitStarCore(p.Text, leading, core, trailing);
      if (!grammar || !split) {
        produced = ExpandWildcard(p.Text, expanded);
        if (p.Ketiv && split)
          for (const auto& v : Ketiv(core)) append(ExpandWildcard(leading + v + trailing, expanded));
      } else {
        const bool prefix_side = leading.empty();
        produced = ExpandStarGrammar(core, prefix_side, expanded);
        if (p.Ketiv)
          for (const auto& v : Ketiv(core)) append(ExpandStarGrammar(v, prefix_side, expanded));
      }
    } else if (!grammar) {
      expanded = true;
      produced.push_back(p.Text);
      if (p.Ketiv) append(Ketiv(p.Text));
    } else {
      expanded = true;
      if (!p.Text.empty())
        produced = GrammarExpander::Verify(GrammarExpander::BuildCandidates(p.Text, p.AllowPrefixes, p.AllowSuffixes),
                                           segments_);
      if (p.Ketiv)
        for (const auto& v : Ketiv(p.Text))
          append(GrammarExpander::Verify(GrammarExpander::BuildCandidates(v, p.AllowPrefixes, p.AllowSuffixes),
                                         segments_));
    }
    emitted.AddAll(produced);
  }
  unsatisfiable = expanded && emitted.Empty();
  return emitted.Take();
}

std::vector<std::u16string> Fts5SearchEngine::ExpandWildcard(std::u16string_view pattern, bool& expanded) {
  std::u16string core;
  bool anchored_end = false;
  if (IsFmWildcard(pattern, core, anchored_end)) {
    expanded = true;
    return ExpandWildcardWithFm(core, anchored_end);
  }
  bool rejected = false;
  std::vector<std::u16string> terms = HebrewWildcardExpander::Expand(pattern, segments_, rejected);
  if (!rejected) expanded = true;
  return terms;
}

bool Fts5SearchEngine::IsFmWildcard(std::u16string_view pattern, std::u16string& core, bool& anchored_end) {
  if (pattern.find(u'?') != std::u16string_view::npos || pattern.empty() || pattern.front() != u'*') return false;
  const size_t first = pattern.find_first_not_of(u'*');
  if (first == std::u16string_view::npos) return false;
  const size_t last = pattern.find_last_not_of(u'*');
  const std::u16string_view trimmed = pattern.substr(first, last - first + 1);
  if (trimmed.size() < 2 || trimmed.find(u'*') != std::u16string_view::npos) return false;
  core.assign(trimmed);
  anchored_end = pattern.back() != u'*';
  return true;
}

std::vector<std::u16string> Fts5SearchEngine::ExpandWildcardWithFm(std::u16string_view core, bool anchored_end) {
  const size_t slack = anchored_end ? 3 : 7;
  OrderedTermCounts totals;
  for (auto& dictionary : dictionaries_) {
    if (dictionary.Fm == nullptr) continue;
    const std::vector<int32_t> rows = dictionary.Fm->FindRowIds(core, anchored_end);
    for (const TermRow& row : TermsByRowId(dictionary, rows))
      if (row.Term.size() <= core.size() + slack) totals.Add(row.Term, row.Count);
  }
  return HebrewWildcardExpander::CapTerms(totals);
}

std::vector<std::u16string> Fts5SearchEngine::ExpandStarGrammar(std::u16string_view core, bool prefix_side,
                                                                bool& expanded) {
  const std::vector<std::u16string> forms =
      prefix_side ? GrammarExpander::PrefixForms(core) : GrammarExpander::SuffixForms(core);
  OrderedTermSet terms;
  for (const auto& form : forms) {
    const std::u16string pattern = prefix_side ? form + u"*" : u"*" + form;
    terms.AddAll(ExpandWildcard(pattern, expanded));
  }
  return terms.Take();
}

bool Fts5SearchEngine::TrySplitStarCore(std::u16string_view pattern, std::u16string& leading, std::u16string& core,
                                        std::u16string& trailing) {
  if (pattern.find(u'?') != std::u16string_view::npos) return false;
  size_t lead = 0;
  while (lead < pattern.size() && pattern[lead] == u'*') ++lead;
  size_t trail = 0;
  while (trail < pattern.size() - lead && pattern[pattern.size() - 1 - trail] == u'*') ++trail;
  const std::u16string_view middle = pattern.substr(lead, pattern.size() - lead - trail);
  if (middle.empty() || middle.find(u'*') != std::u16string_view::npos) return false;
  leading.assign(pattern.substr(0, lead));
  core.assign(middle);
  trailing.assign(pattern.substr(pattern.size() - trail));
  return true;
}

std::vector<std::u16string> Fts5SearchEngine::ExpandFuzzy(std::u16string_view term, int32_t distance) {
  const int edits = std::clamp(distance, 1, 3);
  struct Entry {
    int64_t Total = 0;
    int32_t Distance = 0;
  };
  std::vector<std::pair<std::u16string, Entry>> entries;
  std::unordered_map<std::u16string, size_t> index;
  for (auto& dictionary : dictionaries_) {
    if (dictionary.Fm == nullptr) continue;
    std::vector<int32_t> row_ids;
    std::unordered_map<int32_t, int32_t> distances;
    for (const FmIndex::FuzzyHit& hit : dictionary.Fm->FindFuzzy(term, edits)) {
      if (distances.insert_or_assign(hit.RowId, hit.Distance).second) row_ids.push_back(hit.RowId);
    }
    for (const TermRow& row : TermsByRowId(dictionary, row_ids)) {
      const auto [it, added] = index.try_emplace(row.Term, entries.size());
      if (added) entries.emplace_back(row.Term, Entry{});
      Entry& entry = entries[it->second].second;
      entry.Total += row.Count;
      entry.Distance = distances[row.RowId];
    }
  }
  if (entries.size() > kFuzzyCap) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (a.second.Distance != b.second.Distance) return a.second.Distance < b.second.Distance;
      if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
      if (a.second.Total != b.second.Total) return a.second.Total > b.second.Total;
      return a.first < b.first;
    });
    entries.resize(kFuzzyCap);
  }
  std::vector<std::u16string> terms;
  terms.reserve(entries.size());
  for (auto& e : entries) terms.push_back(std::move(e.first));
  return terms;
}

std::vector<Fts5SearchEngine::TermRow> Fts5SearchEngine::TermsByRowId(TermDictionary& dictionary,
                                                                      std::span<const int32_t> row_ids) {
  std::vector<TermRow> rows;
  for (size_t start = 0; start < row_ids.size(); start += kRowIdBatch)
    ReadTerms(dictionary, row_ids.subspan(start, std::min(kRowIdBatch, row_ids.size() - start)), rows);
  return rows;
}

void Fts5SearchEngine::ReadTerms(TermDictionary& dictionary, std::span<const int32_t> batch,
                                 std::vector<TermRow>& out) {
  if (batch.empty()) return;
  std::string sql = "SELECT rowid, term, count FROM term_index WHERE rowid IN (";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) sql += ',';
    sql += std::to_string(batch[i]);
  }
  sql += ')';
  SqliteStatement select(dictionary.Segment->Connection(), sql.c_str());
  while (select.Step())
    out.push_back(TermRow{base::Utf8ToUtf16(select.ColumnText(1)), select.ColumnInt64(2),
                          static_cast<int32_t>(select.ColumnInt64(0))});
}

std::string Fts5SearchEngine::BuildMatchExpression(const std::vector<std::vector<std::u16string>>& groups) {
  std::string out;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += " AND ";
    out += '(';
    for (size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) out += " OR ";
      out += '"';
      for (char c : base::Utf16ToUtf8(groups[g][i])) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += ')';
  }
  return out;
}

namespace {

// Whether a byte of a plain line ends a word there: a space or one of ",:;!?-", none of which the word scanner keeps
// in or beside a word.
bool IsPlainBreak(unsigned char c) {
  return c == ' ' || c == ',' || c == ':' || c == ';' || c == '!' || c == '?' || c == '-';
}

}  // namespace

std::optional<bool> Fts5SearchEngine::PhrasesOnPlainLine(const QueryPlan& plan, std::string_view html) {
  // On a line of Hebrew letters (U+05D0-U+05EA) and plain breaks only, every word the scanner reports is a run of
  // letters as it stands, at consecutive positions, so the bytes decide; any other byte (a tag, an entity, points,
  // quote marks, brackets, Latin text) leaves the decision to the scanner.
  thread_local std::vector<std::string_view> words;
  words.clear();
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < html.size(); ++i) {
    const auto c = static_cast<unsigned char>(html[i]);
    if (c == 0xD7 && i + 1 < html.size()) {
      const auto n = static_cast<unsigned char>(html[i + 1]);
      if (n < 0x90 || n > 0xAA) return std::nullopt;
      if (start == std::string_view::npos) start = i;
      ++i;
      continue;
    }
    if (!IsPlainBreak(c)) return std::nullopt;
    if (start != std::string_view::npos) words.push_back(html.substr(start, i - start));
    start = std::string_view::npos;
  }
  if (start != std::string_view::npos) words.push_back(html.substr(start));
  std::string word;
  auto in = [&word](const std::unordered_set<std::string>& set, std::string_view w) {
    word.assign(w);
    return set.contains(word);
  };
  for (const auto& phrase : plan.PhraseWords) {
    bool found = false;
    for (size_t i = 0; !found && i + phrase.size() <= words.size(); ++i) {
      found = true;
      for (size_t j = 0; found && j < phrase.size(); ++j) found = in(phrase[j], words[i + j]);
    }
    if (!found) return false;
  }
  return true;
}

bool Fts5SearchEngine::HashesAllowPhrases(const QueryPlan& plan, const unsigned char* bytes, size_t size) {
  // One pass per phrase: bit j of `ends` says the words up to the position just closed may be the phrase's first
  // j + 1 words; a position's occurrences (a paired reading has two) may be any word that one of them may be.
  for (const auto& phrase : plan.PhraseHashes) {
    if (phrase.Length == 0 || phrase.Length > 64) continue;
    const uint64_t whole = uint64_t{1} << (phrase.Length - 1);
    uint64_t ends = 0, here = 0;
    bool found = false;
    for (size_t i = 0; i < size && !found; ++i) {
      const unsigned char v = bytes[i];
      if (i > 0 && !(v & WordHashes::kSamePosition)) {
        ends = ((ends << 1) | 1) & here;
        found = (ends & whole) != 0;
        here = 0;
      }
      here |= phrase.Words[v & 0x7F];
    }
    if (!found && size > 0) found = ((((ends << 1) | 1) & here) & whole) != 0;
    if (!found) return false;
  }
  return true;
}

std::optional<int32_t> Fts5SearchEngine::CandidateAt(const QueryPlan& plan, const LineMap& map, int64_t position) {
  const std::string_view hashes = map.Hashes(position);
  if (!HashesAllowPhrases(plan, reinterpret_cast<const unsigned char*>(hashes.data()), hashes.size()))
    return std::nullopt;
  const int32_t line_id = map.LineId(position);
  if (plan.LineFilter && !plan.LineFilter->contains(line_id)) return std::nullopt;
  return line_id;
}

namespace {

// What the scanner finds, for a line its bytes do not decide.
bool ScannerFindsPhrases(const Fts5SearchEngine::QueryPlan& plan, SnippetWindowLocator& locator,
                         std::string_view html) {
  const std::u16string text = base::Utf8ToUtf16(html);
  for (const auto& phrase : plan.PhraseGroups)
    if (!locator.ContainsPhrase(text, phrase.get())) return false;
  return true;
}

}  // namespace

bool Fts5SearchEngine::CarriesPhrases(const QueryPlan& plan, SnippetWindowLocator& locator, std::string_view html) {
  if (plan.PhraseGroups.empty()) return true;
  if (const auto plain = PhrasesOnPlainLine(plan, html)) return *plain;
  return ScannerFindsPhrases(plan, locator, html);
}

namespace {

// Lines of a batch checked for phrases by one thread at a time; a batch of fewer than two such chunks is checked on
// the calling thread alone.
constexpr size_t kPhraseChunk = 64;

// The phrase checks' helper threads; idle ones end after a short while.
base::ElasticPool& PhraseCheckPool() {
  static base::ElasticPool pool("orv-fts-phrase", std::chrono::seconds(10));
  return pool;
}

// keep[i] = whether texts[i] (null: not fetched) carries the plan's phrases. Plain lines are decided here on their
// bytes, a fraction of a microsecond each; chunks of the others run on several threads, each with its own locator.
// Every flag is written by the one thread that checked its line, so the answer and its order do not depend on the
// threads.
void CheckPhrases(const Fts5SearchEngine::QueryPlan& plan, const std::vector<const std::string*>& all_texts,
                  std::vector<char>& keep, const std::stop_token& token) {
  std::vector<const std::string*> texts;
  std::vector<size_t> slots;
  for (size_t i = 0; i < all_texts.size(); ++i) {
    if (all_texts[i] == nullptr) continue;
    if (const auto plain = Fts5SearchEngine::PhrasesOnPlainLine(plan, *all_texts[i])) {
      keep[i] = *plain ? 1 : 0;
    } else {
      texts.push_back(all_texts[i]);
      slots.push_back(i);
    }
  }
  base::ThrowIfCancelled(token);
  const size_t chunks = (texts.size() + kPhraseChunk - 1) / kPhraseChunk;
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(chunks);
  std::atomic<bool> failed{false};
  auto work = [&](SnippetWindowLocator& locator) {
    for (size_t c = next++; c < chunks; c = next++) {
      try {
        if (failed.load()) return;
        base::ThrowIfCancelled(token);
        const size_t end = std::min(texts.size(), (c + 1) * kPhraseChunk);
        for (size_t i = c * kPhraseChunk; i < end; ++i)
          keep[slots[i]] = ScannerFindsPhrases(plan, locator, *texts[i]) ? 1 : 0;
      } catch (...) {
        errors[c] = std::current_exception();
        failed.store(true);
      }
    }
  };
  const size_t helpers =
      chunks < 2 ? 0 : std::min<size_t>(chunks, std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) - 1;
  PhraseCheckPool().RunWithHelpers(helpers, [&](bool helper) {
    if (!helper) return work(*plan.PhraseLocator);
    SnippetWindowLocator locator(Fts5SearchEngine::kPhraseContext);
    work(locator);
  });
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Substring candidates

std::optional<std::vector<Fts5SearchEngine::SubstringCandidate>> Fts5SearchEngine::FindSubstringCandidates(
    std::string_view substring, const std::vector<PositionRange>& ranges, int32_t max_terms, std::stop_token token) {
  const std::u16string text = base::Utf8ToUtf16(substring);
  std::vector<std::u16string_view> pieces;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && HebrewChars::IsWhitespace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !HebrewChars::IsWhitespace(text[i])) ++i;
    if (i > start) pieces.push_back(std::u16string_view(text).substr(start, i - start));
  }

  Tokenizer tokenizer;
  std::vector<std::vector<std::u16string>> groups;
  for (const auto piece : pieces) {
    tokenizer.Clear();
    tokenizer.Scan(piece);
    if (tokenizer.Words().empty()) return std::nullopt;
    const std::set<std::u16string> words(tokenizer.Words().begin(), tokenizer.Words().end());
    for (const auto& word : words) {
      base::ThrowIfCancelled(token);
      OrderedTermSet terms;
      for (auto& dictionary : dictionaries_) {
        if (dictionary.Fm == nullptr) return std::nullopt;
        for (const TermRow& row : TermsByRowId(dictionary, dictionary.Fm->FindRowIds(word, false))) {
          terms.Add(row.Term);
          if (terms.Size() > static_cast<size_t>(std::max(0, max_terms))) return std::nullopt;
        }
      }
      if (terms.Empty()) return std::vector<SubstringCandidate>{};
      groups.push_back(terms.Take());
    }
  }
  if (groups.empty()) return std::nullopt;

  std::vector<SubstringCandidate> out;
  if (ranges.empty()) return out;
  LinesStatement select(lines_,
                        "SELECT line_fts.rowid, p.line_id FROM line_fts JOIN line_position p ON p.position = "
                        "line_fts.rowid WHERE line_fts MATCH $q AND line_fts.rowid BETWEEN $first AND $last ORDER BY "
                        "line_fts.rowid");
  select.BindText(1, BuildMatchExpression(groups));
  if (ranges.size() < kOneQueryRangeThreshold) {
    for (size_t r = 0; r < ranges.size(); ++r) {
      select.Reset();
      select.BindInt64(2, ranges[r].first);
      select.BindInt64(3, ranges[r].second);
      while (true) {
        base::ThrowIfCancelled(token);
        if (!select.Step()) break;
        out.push_back(SubstringCandidate{select.Int64(0), static_cast<int32_t>(r), static_cast<int32_t>(select.Int64(1))});
      }
    }
    return out;
  }

  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return ranges[a].first < ranges[b].first; });
  int64_t lowest = ranges[order.front()].first, highest = ranges.front().second;
  for (const auto& range : ranges) highest = std::max(highest, range.second);
  select.BindInt64(2, lowest);
  select.BindInt64(3, highest);
  size_t cursor = 0;
  while (true) {
    base::ThrowIfCancelled(token);
    if (!select.Step()) break;
    const int64_t position = select.Int64(0);
    while (cursor < order.size() && ranges[order[cursor]].second < position) ++cursor;
    if (cursor >= order.size()) break;
    if (ranges[order[cursor]].first <= position)
      out.push_back(SubstringCandidate{position, static_cast<int32_t>(order[cursor]),
                                       static_cast<int32_t>(select.Int64(1))});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Matching and fetching

std::unique_ptr<FtsSequence<SearchResult>> Fts5SearchEngine::Search(std::string query, SearchOptions options) {
  return std::make_unique<SearchSequence>(*this, std::move(query), std::move(options));
}

std::unique_ptr<FtsSequence<int32_t>> Fts5SearchEngine::StreamIds(const QueryPlan& plan, std::stop_token token,
                                                                  int64_t resume_after_position, bool phrase_filter) {
  return std::make_unique<IdStream>(*this, plan, std::move(token), resume_after_position, phrase_filter);
}

std::vector<SearchResult> Fts5SearchEngine::Fetch(IFtsCorpus& corpus, const std::vector<int32_t>& batch,
                                                  QueryPlan& plan,
                                                  const std::shared_ptr<const PreparedQueryGroups>& prepared,
                                                  bool with_placement, std::stop_token token) {
  if (batch.empty()) return {};
  FetchedLines texts;
  ReadLines(corpus, batch, with_placement, texts);
  return MakeHits(batch, texts, ReadsPlacement(corpus, with_placement), plan, prepared, token);
}

bool Fts5SearchEngine::ReadsPlacement(IFtsCorpus& corpus, bool with_placement) {
  return with_placement && dynamic_cast<IFtsPlacedCorpus*>(&corpus) != nullptr;
}

void Fts5SearchEngine::ReadLines(IFtsCorpus& corpus, std::vector<int32_t> ids, bool with_placement,
                                 FetchedLines& out) {
  if (ids.empty()) return;
  out.reserve(out.size() + ids.size());
  if (ReadsPlacement(corpus, with_placement)) {
    auto rows = static_cast<IFtsPlacedCorpus&>(corpus).FetchPlacedDocuments(std::move(ids));
    FtsPlacedDocument row;
    while (rows->Next(row)) out.insert_or_assign(row.LineId, FetchedLine{std::move(row.Text), {}, row.Placement});
  } else {
    auto rows = corpus.FetchDocuments(std::move(ids));
    FtsFetchedDocument row;
    while (rows->Next(row)) out.insert_or_assign(row.LineId, FetchedLine{std::move(row.Text), std::move(row.Label), {}});
  }
}

std::vector<SearchResult> Fts5SearchEngine::MakeHits(const std::vector<int32_t>& batch, FetchedLines& texts,
                                                     bool placed, QueryPlan& plan,
                                                     const std::shared_ptr<const PreparedQueryGroups>& prepared,
                                                     std::stop_token token) {
  std::vector<SearchResult> hits;
  std::vector<const std::string*> found(batch.size(), nullptr);
  for (size_t i = 0; i < batch.size(); ++i) {
    const auto it = texts.find(batch[i]);
    if (it != texts.end()) found[i] = &it->second.Html;
  }
  std::vector<char> keep(batch.size(), 1);
  if (!plan.PhraseGroups.empty()) CheckPhrases(plan, found, keep, token);
  for (size_t i = 0; i < batch.size(); ++i) {
    base::ThrowIfCancelled(token);
    if (found[i] == nullptr || !keep[i]) continue;
    const int32_t id = batch[i];
    const auto it = texts.find(id);
    if (it == texts.end()) continue;  // an id the batch repeats: its one hit is made already
    // The fetched text moves into the hit instead of being copied.
    FetchedLine fetched = std::move(texts.extract(it).mapped());
    hits.emplace_back(id, placed ? std::string() : std::move(fetched.Label), std::move(fetched.Html),
                      plan.GroupTerms, plan.GroupCount, prepared, placed ? fetched.Placement.BookId : 0,
                      placed ? fetched.Placement.LineIndex : 0);
  }
  return hits;
}

SnippetDescriptor Fts5SearchEngine::LocateSnippetWindow(const SearchResult* hit, bool order_check, int context_size,
                                                        int32_t max_gap) {
  if (hit == nullptr || hit->GroupTerms == nullptr || hit->GroupTerms->empty()) return SnippetDescriptor::Empty();
  const auto prepared = hit->Prepared != nullptr ? hit->Prepared : PreparedQueryGroups::FromGroups(*hit->GroupTerms);
  return SnippetDescriptorPipeline::Locate(base::Utf8ToUtf16(hit->Content), prepared, order_check, hit->GroupCount,
                                           context_size, max_gap);
}

}  // namespace orv::search
