#include "search/fts5_index.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/utf.h"
#include "search/background_priority_scope.h"
#include "search/data_errors.h"
#include "search/fm_index.h"
#include "search/fts5_term_dictionaries.h"
#include "search/fts_log.h"
#include "search/line_map.h"
#include "search/pair_map.h"
#include "search/tokenizer.h"
#include "search/trigram_index.h"
#include "search/word_pairs.h"

namespace orv::search {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "Fts5Index";

constexpr const char* kLinesPragmas =
    "PRAGMA page_size=65536; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; "
    "PRAGMA temp_store=MEMORY;";
constexpr const char* kCreateLineFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS line_fts USING fts5(terms, content='', detail=none, columnsize=0, "
    "tokenize='ascii')";
constexpr const char* kCreateBuildState =
    "CREATE TABLE IF NOT EXISTS build_state(id INTEGER PRIMARY KEY CHECK (id = 1), last_line_id INTEGER NOT NULL, "
    "lines_done INTEGER NOT NULL, total_lines INTEGER NOT NULL, complete INTEGER NOT NULL)";
constexpr const char* kSeedBuildState = "INSERT OR IGNORE INTO build_state VALUES (1, 0, 0, 0, 0)";
// word_hashes: the line's WordHashes, for the phrase check before a line is fetched.
constexpr const char* kCreateLinePosition =
    "CREATE TABLE IF NOT EXISTS line_position(position INTEGER PRIMARY KEY, line_id INTEGER NOT NULL, word_hashes "
    "BLOB)";
// The build's pair words (WordPairs) and its stamp, which "pairs.map" carries so that a map of another build of the
// folder is never read; one row, written with the first batch of a fresh build.
constexpr const char* kCreatePairSet =
    "CREATE TABLE IF NOT EXISTS pair_set(id INTEGER PRIMARY KEY CHECK (id = 1), stamp INTEGER NOT NULL, words TEXT "
    "NOT NULL)";
// The pair lists (PairBatch) of consecutive ranges of positions, written in the transaction of the lines they cover,
// until "pairs.map" is made of them.
constexpr const char* kCreatePairBatch =
    "CREATE TABLE IF NOT EXISTS pair_batch(last_position INTEGER PRIMARY KEY, first_position INTEGER NOT NULL, lists "
    "BLOB NOT NULL)";
constexpr const char* kInsertingMergeSettings =
    "INSERT INTO line_fts(line_fts, rank) VALUES('automerge', 0);"
    "INSERT INTO line_fts(line_fts, rank) VALUES('crisismerge', 1000);"
    "INSERT INTO line_fts(line_fts, rank) VALUES('hashsize', 16777216);";
constexpr const char* kFinishedMergeSettings =
    "INSERT INTO line_fts(line_fts, rank) VALUES('automerge', 4);"
    "INSERT INTO line_fts(line_fts, rank) VALUES('crisismerge', 16);"
    "INSERT INTO line_fts(line_fts, rank) VALUES('hashsize', 1048576);";
constexpr const char* kSelectState =
    "SELECT last_line_id, lines_done, total_lines, complete FROM build_state WHERE id = 1";
constexpr const char* kCreateTermIndex =
    "CREATE TABLE term_index(term TEXT NOT NULL, skip_offset INTEGER NOT NULL DEFAULT 0, skip_count INTEGER NOT NULL "
    "DEFAULT 0, offset INTEGER NOT NULL DEFAULT 0, length INTEGER NOT NULL DEFAULT 0, count INTEGER NOT NULL)";

constexpr size_t kTermMapCapacity = 65536;
// A batch's pair lists go to a row of their own, in the batch's transaction, once they hold this much: a batch of
// frequent words would otherwise hold tens of MiB of them.
constexpr size_t kPairRowBytes = size_t{1} << 20;

// An SQLite failure of the index's own files (ReadBuildState tells these from other failures).
class Fts5SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void FailSqlite(sqlite3* db, const std::string& what) {
  throw Fts5SqliteError(std::string(kComponent) + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) FailSqlite(db, std::string("cannot prepare ") + sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) FailSqlite(db_, "cannot bind a value");
  }
  // The text must stay alive until the statement has run.
  void BindStatic(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
      FailSqlite(db_, "cannot bind a value");
  }
  void BindBlobStatic(int index, std::string_view bytes) {
    if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC) != SQLITE_OK)
      FailSqlite(db_, "cannot bind a value");
  }
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    FailSqlite(db_, std::string("cannot run ") + sqlite3_sql(stmt_));
  }
  // Runs a statement without rows and makes it ready for the next bindings.
  void Run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) FailSqlite(db_, std::string("cannot run ") + sqlite3_sql(stmt_));
  }
  int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

int64_t WholeSeconds(std::chrono::steady_clock::time_point since) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  return static_cast<int64_t>(seconds + 0.5);
}

// Adds the distinct terms of one line's HTML to the tokenizer's set.
void ScanLine(Tokenizer& tokenizer, const std::string& content) {
  tokenizer.Clear();
  if (!content.empty()) tokenizer.Scan(base::Utf8ToUtf16(content));
}

using TermCounts = std::unordered_map<std::string, int32_t>;

// Committed batches waiting for the dictionary consumer; at most two wait, so the inserting thread stalls when the
// dictionaries fall behind. A consumer failure cancels the queue and is kept for the inserting thread.
class BatchQueue {
 public:
  static constexpr size_t kCapacity = 2;

  // Blocks while the queue is full; raises the consumer's failure (or a cancellation) once it is cancelled.
  void Add(TermCounts counts, int64_t position) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return cancelled_ || items_.size() < kCapacity; });
    if (cancelled_) {
      if (failure_) std::rethrow_exception(failure_);
      throw base::OperationCancelled();
    }
    items_.emplace_back(std::move(counts), position);
    not_empty_.notify_one();
  }
  // False once the queue is closed and drained, or cancelled.
  bool Take(std::pair<TermCounts, int64_t>& item) {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
    if (cancelled_ || items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
  }
  void Fail(std::exception_ptr failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
    cancelled_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }
  std::exception_ptr Failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::pair<TermCounts, int64_t>> items_;
  bool closed_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

// Applies committed batches to the batch dictionaries on its own thread, in commit order.
class DictionaryConsumer {
 public:
  DictionaryConsumer(fs::path folder, BatchQueue& queue, bool background)
      : folder_(std::move(folder)), queue_(queue), thread_([this, background] { Run(background); }) {}
  ~DictionaryConsumer() {
    queue_.Close();
    Join();
  }
  DictionaryConsumer(const DictionaryConsumer&) = delete;
  DictionaryConsumer& operator=(const DictionaryConsumer&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(bool background) {
    try {
      std::optional<BackgroundPriorityScope> scope;
      if (background) scope.emplace();
      std::pair<TermCounts, int64_t> item;
      while (queue_.Take(item)) {
        Fts5TermDictionaries::AddBatch(folder_, item.first, item.second);
        item = {};
      }
    } catch (...) {
      queue_.Fail(std::current_exception());
    }
  }

  fs::path folder_;
  BatchQueue& queue_;
  std::thread thread_;
};

// Produces the lines after the anchor line at position p, checking that the anchor is still the stored line.
class ResumedSequence final : public FtsSequence<FtsDocument> {
 public:
  ResumedSequence(std::unique_ptr<FtsSequence<FtsDocument>> inner, int64_t position, int32_t last_line_id)
      : inner_(std::move(inner)), position_(position), last_line_id_(last_line_id) {}

  bool Next(FtsDocument& item) override {
    if (!anchored_) {
      anchored_ = true;
      FtsDocument anchor;
      if (!inner_->Next(anchor))
        throw Fts5Index::IndexNoLongerMatchesCorpusException("the corpus has fewer than " + std::to_string(position_) +
                                                             " lines now");
      if (anchor.LineId != last_line_id_)
        throw Fts5Index::IndexNoLongerMatchesCorpusException("position " + std::to_string(position_) + " was line " +
                                                             std::to_string(last_line_id_) + ", now line " +
                                                             std::to_string(anchor.LineId));
    }
    return inner_->Next(item);
  }

 private:
  std::unique_ptr<FtsSequence<FtsDocument>> inner_;
  int64_t position_;
  int32_t last_line_id_;
  bool anchored_ = false;
};

// Reads and tokenizes the lines on a thread of its own, a chunk at a time, so that reading, decoding and scanning
// overlap with the inserts on the building thread. It takes at most `limit` lines (negative: all); a failure of the
// corpus (a cancellation included) reaches the building thread in line order, after the lines read before it. Each
// line carries its pair codes of `pair_words` (none when null), which must outlive the feed.
class TokenizedFeed {
 public:
  struct Line {
    int32_t LineId = 0;
    std::string Terms;   // the distinct terms joined by one space
    std::string Hashes;  // the word hashes of the line, in order
    std::span<const uint16_t> Pairs;  // its distinct pair codes, valid until the next line is asked for
  };
  static constexpr size_t kChunkLines = 256;
  static constexpr size_t kChunksAhead = 8;

  TokenizedFeed(std::unique_ptr<FtsSequence<FtsDocument>> lines, int64_t limit, bool background,
                const WordPairs* pair_words)
      : lines_(std::move(lines)), limit_(limit), pair_words_(pair_words), thread_([this, background] { Run(background); }) {}
  ~TokenizedFeed() { Stop(); }
  TokenizedFeed(const TokenizedFeed&) = delete;
  TokenizedFeed& operator=(const TokenizedFeed&) = delete;

  // The next line, or false at the end; raises the failure that ended the feed.
  bool Next(Line& line) {
    if (current_next_ >= current_.Lines.size()) {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !chunks_.empty() || done_; });
      if (chunks_.empty()) {
        if (failure_) std::rethrow_exception(failure_);
        return false;
      }
      current_ = std::move(chunks_.front());
      chunks_.pop_front();
      current_next_ = 0;
      space_.notify_one();
    }
    const size_t i = current_next_++;
    line.LineId = current_.Lines[i].LineId;
    line.Terms = std::move(current_.Lines[i].Terms);
    line.Hashes = std::move(current_.Lines[i].Hashes);
    line.Pairs = std::span<const uint16_t>(current_.Pairs).subspan(current_.Lines[i].PairsBegin,
                                                                    current_.Lines[i].PairsEnd - current_.Lines[i].PairsBegin);
    return true;
  }

  // Ends the reading thread and releases the sequence.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      space_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    lines_.reset();
  }

 private:
  // A chunk's pair codes stand in one list, so that a line's take no allocation of their own.
  struct ChunkLine {
    int32_t LineId = 0;
    std::string Terms;
    std::string Hashes;
    size_t PairsBegin = 0, PairsEnd = 0;
  };
  struct Chunk {
    std::vector<ChunkLine> Lines;
    std::vector<uint16_t> Pairs;
  };

  void Run(bool background) {
    try {
      std::optional<BackgroundPriorityScope> scope;
      if (background) scope.emplace();
      Tokenizer tokenizer(true);
      if (pair_words_ != nullptr && !pair_words_->Empty()) tokenizer.SetPairWords(pair_words_);
      Chunk chunk;
      chunk.Lines.reserve(kChunkLines);
      FtsDocument document;
      int64_t taken = 0;
      while ((limit_ < 0 || taken < limit_) && lines_->Next(document)) {
        ++taken;
        ChunkLine line{document.LineId, {}, {}, chunk.Pairs.size(), 0};
        ScanLine(tokenizer, document.Text);
        line.Hashes = tokenizer.Hashes();
        chunk.Pairs.insert(chunk.Pairs.end(), tokenizer.Pairs().begin(), tokenizer.Pairs().end());
        line.PairsEnd = chunk.Pairs.size();
        for (const auto& word : tokenizer.Words()) {
          if (!line.Terms.empty()) line.Terms += ' ';
          line.Terms += base::Utf16ToUtf8(word);
        }
        chunk.Lines.push_back(std::move(line));
        if (chunk.Lines.size() >= kChunkLines) {
          if (!Publish(chunk)) return;
          chunk = Chunk();
          chunk.Lines.reserve(kChunkLines);
        }
      }
      if (!chunk.Lines.empty()) Publish(chunk);
    } catch (...) {
      std::lock_guard lock(mu_);
      failure_ = std::current_exception();
    }
    std::lock_guard lock(mu_);
    done_ = true;
    ready_.notify_all();
  }

  // False when the reader was told to stop.
  bool Publish(Chunk& chunk) {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return stopping_ || chunks_.size() < kChunksAhead; });
    if (stopping_) return false;
    chunks_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
  }

  std::unique_ptr<FtsSequence<FtsDocument>> lines_;
  int64_t limit_;
  const WordPairs* pair_words_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<Chunk> chunks_;
  bool done_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  Chunk current_;
  size_t current_next_ = 0;
  std::thread thread_;
};

void RemoveIfExists(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error(std::string(kComponent) + ": cannot delete " + path.string() + ": " + ec.message());
}

struct PairSet {
  uint64_t Stamp = 0;
  WordPairs Words;
};

// The build's pair words; none for an index begun before them, or with words that do not read back.
std::optional<PairSet> ReadPairSet(sqlite3* db) {
  Statement select(db, "SELECT stamp, words FROM pair_set WHERE id = 1");
  if (!select.Step()) return std::nullopt;
  try {
    return PairSet{static_cast<uint64_t>(select.Int64(0)), WordPairs::FromText(select.Text(1))};
  } catch (const std::invalid_argument& e) {
    FtsLog::Write(kComponent, std::string("pair words unreadable, no word pairs for this build: ") + e.what());
    return std::nullopt;
  }
}

uint64_t NewStamp() {
  std::random_device random;
  return (static_cast<uint64_t>(random()) << 32) ^ random();
}

}  // namespace

std::string Fts5Index::WithThousands(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

sqlite3* Fts5Index::Open(const fs::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Fts5SqliteError(std::string(kComponent) + ": cannot open " + path.string() + ": " + message);
  }
  sqlite3_extended_result_codes(db, 1);
  // Searches read while the build writes; short waits for their locks beat failing the build.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Fts5Index::Execute(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw Fts5SqliteError(std::string(kComponent) + ": cannot run " + sql + ": " + message);
  }
}

Fts5Index::BuildState Fts5Index::ReadState(sqlite3* db) {
  Statement select(db, kSelectState);
  BuildState state;
  if (select.Step()) {
    state.LastLineId = static_cast<int32_t>(select.Int64(0));
    state.LinesDone = select.Int64(1);
    state.TotalLines = select.Int64(2);
    state.Complete = select.Int64(3) != 0;
  }
  return state;
}

bool Fts5Index::HasWordHashes(sqlite3* db) {
  sqlite3_stmt* probe = nullptr;
  const bool has = sqlite3_prepare_v2(db, "SELECT word_hashes FROM line_position LIMIT 0", -1, &probe, nullptr) ==
                   SQLITE_OK;
  sqlite3_finalize(probe);
  return has;
}

bool Fts5Index::HasPositions(sqlite3* db) {
  Statement select(db, "SELECT EXISTS(SELECT 1 FROM line_position)");
  return select.Step() && select.Int64(0) != 0;
}

Fts5Index::BuildState Fts5Index::ReadBuildState(const fs::path& folder) {
  const fs::path path = folder / kLinesFileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  try {
    Db db(Open(path, OpenMode::ReadWrite));
    Statement select(db.get(), kSelectState);
    if (!select.Step()) return {};
    BuildState state;
    state.Exists = true;
    state.LastLineId = static_cast<int32_t>(select.Int64(0));
    state.LinesDone = select.Int64(1);
    state.TotalLines = select.Int64(2);
    state.Complete = select.Int64(3) != 0;
    return state;
  } catch (const Fts5SqliteError&) {
    return {};
  }
}

void Fts5Index::CatchUpDictionaries(const FtsCorpusFactory& open_corpus, sqlite3* db, const fs::path& folder,
                                    int64_t position, Tokenizer& tokenizer, std::stop_token token) {
  int64_t covered = 0;
  try {
    covered = Fts5TermDictionaries::Read(folder).Covered;
  } catch (const InvalidDataError& e) {
    // The batch dictionaries are derived from the line index; a damaged manifest would fail every later batch, so
    // they are made again from the committed lines.
    FtsLog::Write(kComponent, std::string("batch dictionaries unreadable, making them again: ") + e.what());
    Fts5TermDictionaries::Clear(folder);
  }
  if (covered >= position) return;
  std::vector<int32_t> ids;
  {
    Statement select(db, "SELECT line_id FROM line_position WHERE position > ?1 ORDER BY position");
    select.Bind(1, covered);
    while (select.Step()) ids.push_back(static_cast<int32_t>(select.Int64(0)));
  }
  TermCounts counts;
  counts.reserve(kTermMapCapacity);
  {
    std::unique_ptr<IFtsCorpus> corpus = open_corpus();
    auto documents = corpus->FetchDocuments(std::move(ids));
    FtsFetchedDocument document;
    while (documents->Next(document)) {
      base::ThrowIfCancelled(token);
      ScanLine(tokenizer, document.Text);
      for (const auto& word : tokenizer.Words()) ++counts[base::Utf16ToUtf8(word)];
    }
  }
  Fts5TermDictionaries::AddBatch(folder, counts, position);
  FtsLog::Write(kComponent, "dictionary catch-up: positions after " + std::to_string(covered) + " up to " +
                                std::to_string(position));
}

std::unique_ptr<FtsSequence<FtsDocument>> Fts5Index::ResumeInResultOrder(IFtsOrderedCorpus& corpus, int64_t position,
                                                                         int32_t last_line_id, std::stop_token token) {
  if (position <= 0) return corpus.ReadDocumentsInResultOrder(0, token);
  return std::make_unique<ResumedSequence>(corpus.ReadDocumentsInResultOrder(position - 1, token), position,
                                           last_line_id);
}

void Fts5Index::BuildLines(const FtsCorpusFactory& open_corpus, const fs::path& folder, int32_t max_lines,
                           int64_t total_lines, const ProgressCallback& on_progress, const CommitCallback& on_commit,
                           std::stop_token token, bool background) {
  fs::create_directories(folder);
  const auto started = std::chrono::steady_clock::now();

  Db db(Open(folder / kLinesFileName, OpenMode::ReadWriteCreate));
  for (const char* sql : {kLinesPragmas, kCreateLineFts, kCreateBuildState, kSeedBuildState, kCreateLinePosition,
                          kCreatePairSet, kCreatePairBatch})
    Execute(db.get(), sql);

  const BuildState state = ReadState(db.get());
  if (state.Complete) return;
  Execute(db.get(), kInsertingMergeSettings);

  int64_t position = state.LinesDone;
  int32_t last_line_id = state.LastLineId;
  if (position > 0 && !HasPositions(db.get()))
    throw IndexNoLongerMatchesCorpusException("line table predates line_position");
  if (!HasWordHashes(db.get())) throw IndexNoLongerMatchesCorpusException("line table predates word hashes");

  Tokenizer tokenizer;
  CatchUpDictionaries(open_corpus, db.get(), folder, position, tokenizer, token);

  if (total_lines > 0) Execute(db.get(), "UPDATE build_state SET total_lines = " + std::to_string(total_lines));

  // -1: no limit.
  int64_t allowed = -1;
  if (max_lines > 0) allowed = std::max<int64_t>(0, max_lines - position);
  else if (max_lines < 0) allowed = 0;

  std::string text;
  text.reserve(4096);
  TermCounts counts;
  counts.reserve(kTermMapCapacity);
  Statement insert_fts(db.get(), "INSERT INTO line_fts(rowid, terms) VALUES (?1, ?2)");
  Statement insert_position(db.get(),
                            "INSERT INTO line_position(position, line_id, word_hashes) VALUES (?1, ?2, ?3)");
  Statement update_state(db.get(), "UPDATE build_state SET last_line_id = ?1, lines_done = ?2");

  // A fresh build chooses its pair words from its first lines and stores them in its first batch's transaction; a
  // resumed one goes on with its own; one begun before pair words lists none.
  std::optional<PairSet> pair_set = ReadPairSet(db.get());
  const bool choose_pairs = !pair_set && position == 0;
  std::optional<PairBatch> pairs;
  if (pair_set && !pair_set->Words.Empty()) pairs.emplace(pair_set->Words.CodeCount());
  int64_t batch_first = position + 1;  // the first position the next pair row covers
  Statement insert_pairs(db.get(), "INSERT INTO pair_batch(last_position, first_position, lists) VALUES (?1, ?2, ?3)");

  BatchQueue queue;
  DictionaryConsumer consumer(folder, queue, background);
  bool in_transaction = false;
  int64_t lines_in_transaction = 0;
  int64_t inserted = 0;

  // The pair lists of the lines since the last row, as a row covering them.
  auto flush_pairs = [&] {
    if (!pairs || batch_first > position) return;
    insert_pairs.Bind(1, position);
    insert_pairs.Bind(2, batch_first);
    insert_pairs.BindBlobStatic(3, pairs->Serialize());
    insert_pairs.Run();
    pairs->Clear();
    batch_first = position + 1;
  };
  auto commit = [&] {
    flush_pairs();
    update_state.Bind(1, last_line_id);
    update_state.Bind(2, position);
    update_state.Run();
    Execute(db.get(), "COMMIT");
    // The build does not read a committed batch's pages again (FTS5 writes new segments, the tables grow at their
    // ends): they leave the page cache, so that it holds one batch's pages at most.
    sqlite3_db_release_memory(db.get());
    in_transaction = false;
    lines_in_transaction = 0;
    queue.Add(std::move(counts), position);
    counts = TermCounts();
    counts.reserve(kTermMapCapacity);
    if (on_commit) on_commit(position);
  };

  try {
    Execute(db.get(), "BEGIN");
    in_transaction = true;
    if (allowed != 0) {
      std::unique_ptr<IFtsCorpus> corpus = open_corpus();
      auto read_lines = [&] {
        if (auto* ordered = dynamic_cast<IFtsOrderedCorpus*>(corpus.get()))
          return ResumeInResultOrder(*ordered, position, last_line_id, token);
        if (last_line_id > 0) return corpus->ReadDocumentsAfter(last_line_id, 0, token);
        return corpus->ReadDocuments(0, token);
      };
      if (choose_pairs) {
        // The sample is read once more by the feed: held until then, its texts outlived it as heap that the
        // process kept for the rest of the build.
        std::unordered_map<std::u16string, int64_t> line_counts;
        {
          auto sample = read_lines();
          Tokenizer tokenizer;
          FtsDocument document;
          const int64_t most = allowed < 0 ? WordPairs::kSampleLines : std::min(allowed, WordPairs::kSampleLines);
          for (int64_t read = 0; read < most && sample->Next(document); ++read) {
            ScanLine(tokenizer, document.Text);
            for (const auto& word : tokenizer.Words()) ++line_counts[word];
          }
        }
        pair_set = PairSet{NewStamp(), WordPairs::Choose(line_counts)};
        if (!pair_set->Words.Empty()) {
          Statement insert_set(db.get(), "INSERT OR REPLACE INTO pair_set(id, stamp, words) VALUES (1, ?1, ?2)");
          const std::string words = pair_set->Words.Text();
          insert_set.Bind(1, static_cast<int64_t>(pair_set->Stamp));
          insert_set.BindStatic(2, words);
          insert_set.Run();
          pairs.emplace(pair_set->Words.CodeCount());
        }
      }

      TokenizedFeed feed(read_lines(), allowed, background, pair_set ? &pair_set->Words : nullptr);
      TokenizedFeed::Line line;
      std::string term;
      while (feed.Next(line)) {
        text = std::move(line.Terms);
        for (size_t start = 0; start < text.size();) {
          size_t end = text.find(' ', start);
          if (end == std::string::npos) end = text.size();
          term.assign(text, start, end - start);
          ++counts[term];
          start = end + 1;
        }
        ++position;
        insert_fts.Bind(1, position);
        insert_fts.BindStatic(2, text);
        insert_fts.Run();
        insert_position.Bind(1, position);
        insert_position.Bind(2, line.LineId);
        insert_position.BindBlobStatic(3, line.Hashes);
        insert_position.Run();
        if (pairs) {
          pairs->Add(line.Pairs, position);
          if (pairs->Bytes() >= kPairRowBytes) flush_pairs();
        }
        last_line_id = line.LineId;
        ++lines_in_transaction;
        ++inserted;
        if (on_progress) on_progress(inserted);
        if (lines_in_transaction >= BatchThreshold(position)) {
          commit();
          base::ThrowIfCancelled(token);
          Execute(db.get(), "BEGIN");
          in_transaction = true;
        }
      }
      feed.Stop();
      corpus.reset();
    }
    if (lines_in_transaction > 0) {
      commit();
    } else {
      Execute(db.get(), "COMMIT");
      in_transaction = false;
    }
  } catch (...) {
    if (in_transaction) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    queue.Close();
    consumer.Join();
    throw;
  }

  queue.Close();
  consumer.Join();
  if (auto failure = queue.Failure()) std::rethrow_exception(failure);

  FtsLog::Write(kComponent, "inserted " + WithThousands(inserted) + " lines (" + WithThousands(position) +
                                " total) in " + std::to_string(WholeSeconds(started)) + "s");
}

void Fts5Index::CompactLines(const fs::path& folder, std::stop_token token) {
  Db db(Open(folder / kLinesFileName, OpenMode::ReadWrite));
  Execute(db.get(), "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;");
  base::ThrowIfCancelled(token);
  Execute(db.get(), kFinishedMergeSettings);
  auto started = std::chrono::steady_clock::now();
  Execute(db.get(), "INSERT INTO line_fts(line_fts) VALUES('optimize')");
  FtsLog::Write(kComponent, "optimize " + std::to_string(WholeSeconds(started)) + "s");
  base::ThrowIfCancelled(token);
  started = std::chrono::steady_clock::now();
  // The vacuum copies the whole index: through a small cache into a temporary file, not into memory.
  Execute(db.get(), "PRAGMA cache_size=-8192; PRAGMA temp_store=FILE;");
  Execute(db.get(), "VACUUM");
  Execute(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
  FtsLog::Write(kComponent, "vacuum " + std::to_string(WholeSeconds(started)) + "s");
}

void Fts5Index::BuildFmSidecar(const fs::path& folder) {
  std::vector<std::string> terms;
  std::vector<int32_t> row_ids;
  {
    Db db(Open(folder / kTermsFileName, OpenMode::ReadOnly));
    Statement select(db.get(), "SELECT rowid, term FROM term_index ORDER BY rowid");
    while (select.Step()) {
      row_ids.push_back(static_cast<int32_t>(select.Int64(0)));
      terms.push_back(select.Text(1));
    }
  }
  FmIndex::Build(folder / kFmFileName, terms, row_ids);
}

void Fts5Index::MoveWithRetry(const fs::path& source, const fs::path& destination) {
  constexpr int kRetries = 20;
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    fs::rename(source, destination, ec);
    if (!ec) return;
    const bool transient = ec == std::errc::io_error || ec == std::errc::permission_denied ||
                           ec == std::errc::operation_not_permitted || ec == std::errc::device_or_resource_busy;
    if (!transient || attempt >= kRetries)
      throw std::runtime_error(std::string(kComponent) + ": cannot move " + source.string() + " to " +
                               destination.string() + ": " + ec.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void Fts5Index::BuildDictionary(const fs::path& folder) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path building = folder / kBuildingFolderName;
  fs::remove_all(building);
  fs::create_directories(building);

  const fs::path terms_db = building / kTermsFileName;
  {
    Db db(Open(terms_db, OpenMode::ReadWriteCreate));
    Execute(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=65536;");
    Execute(db.get(), kCreateTermIndex);
    {
      // Bound rather than spliced, so no folder name can change the statement.
      Statement attach(db.get(), "ATTACH DATABASE ?1 AS lines");
      const std::string lines_path = (folder / kLinesFileName).string();
      attach.BindStatic(1, lines_path);
      attach.Run();
    }
    Execute(db.get(), "CREATE VIRTUAL TABLE temp.dictionary_vocab USING fts5vocab(lines, line_fts, row)");
    Execute(db.get(), "INSERT INTO term_index(term, count) SELECT term, doc FROM temp.dictionary_vocab ORDER BY term");
    Execute(db.get(), "CREATE UNIQUE INDEX idx_term ON term_index(term)");
    Execute(db.get(), "ANALYZE");
  }
  {
    std::ofstream empty(building / kTermsBaseFileName, std::ios::binary | std::ios::trunc);
    if (!empty) throw std::runtime_error(std::string(kComponent) + ": cannot write " + kTermsBaseFileName);
  }
  TrigramIndex::BuildFromDb(terms_db, building / kTrigramFileName);
  BuildFmSidecar(building);

  MoveWithRetry(building / kTrigramFileName, folder / kTrigramFileName);
  MoveWithRetry(building / kFmFileName, folder / kFmFileName);
  // Last: its presence means the dictionary and both sidecars are in place.
  MoveWithRetry(terms_db, folder / kTermsFileName);
  std::error_code ec;
  if (!fs::exists(folder / kTermsBaseFileName, ec))
    MoveWithRetry(building / kTermsBaseFileName, folder / kTermsBaseFileName);
  fs::remove_all(building);
  Fts5TermDictionaries::Clear(folder);
  FtsLog::Write(kComponent, "term dictionary + trigram + FM sidecars " + std::to_string(WholeSeconds(started)) + "s");
}

void Fts5Index::WriteLineMap(const fs::path& folder) {
  Db db(Open(folder / kLinesFileName, OpenMode::ReadOnly));
  LineMap::Write(folder / kLineMapFileName, db.get());
}

void Fts5Index::WritePairMap(const fs::path& folder) {
  const fs::path file = folder / kPairMapFileName;
  Db db(Open(folder / kLinesFileName, OpenMode::ReadWrite));
  // An index begun before pair words has neither table.
  Execute(db.get(), kCreatePairSet);
  Execute(db.get(), kCreatePairBatch);
  const BuildState state = ReadState(db.get());
  const std::optional<PairSet> set = ReadPairSet(db.get());
  struct Row {
    int64_t First, Last;
  };
  std::vector<Row> rows;
  {
    Statement select(db.get(), "SELECT first_position, last_position FROM pair_batch ORDER BY last_position");
    while (select.Step()) rows.push_back({select.Int64(0), select.Int64(1)});
  }
  auto drop_batches = [&] { Execute(db.get(), "DELETE FROM pair_batch"); };
  if (!set || set->Words.Empty()) {
    RemoveIfExists(file);
    drop_batches();
    return;
  }
  if (rows.empty()) {
    // Written by an earlier run that stopped before the completion mark, its batches already dropped.
    if (PairMap::Matches(file, set->Stamp, state.LinesDone)) return;
    RemoveIfExists(file);
    if (state.LinesDone > 0) FtsLog::Write(kComponent, "no word pairs: the line index holds no pair batches");
    return;
  }
  bool covered = rows.front().First == 1 && rows.back().Last == state.LinesDone;
  for (size_t i = 1; i < rows.size(); ++i) covered = covered && rows[i].First == rows[i - 1].Last + 1;
  if (!covered) {
    FtsLog::Write(kComponent, "no word pairs: the pair batches do not cover the lines");
    RemoveIfExists(file);
    drop_batches();
    return;
  }

  // Each batch is read in pieces through an incremental blob handle, so that the batches are never all in memory.
  struct BlobCloser {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
  };
  std::vector<std::unique_ptr<sqlite3_blob, BlobCloser>> blobs;
  std::vector<PairMap::Batch> batches;
  for (const Row& row : rows) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db.get(), "main", "pair_batch", "lists", row.Last, 0, &blob) != SQLITE_OK) {
      sqlite3_blob_close(blob);
      FailSqlite(db.get(), "cannot read a pair batch");
    }
    blobs.emplace_back(blob);
    sqlite3* handle = db.get();
    batches.push_back({[blob, handle](uint64_t offset, std::span<char> out) {
      const auto size = static_cast<uint64_t>(sqlite3_blob_bytes(blob));
      if (offset > size || out.size() > size - offset)
        throw InvalidDataError(std::string(kComponent) + ": a pair batch is cut short");
      if (sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)) != SQLITE_OK)
        FailSqlite(handle, "cannot read a pair batch");
    }});
  }
  try {
    PairMap::Write(file, set->Stamp, set->Words, state.LinesDone, batches);
  } catch (const InvalidDataError& e) {
    // The pairs only speed phrases up: an index without them answers the same.
    FtsLog::Write(kComponent, std::string("no word pairs: ") + e.what());
    RemoveIfExists(file);
  }
  batches.clear();
  blobs.clear();
  drop_batches();
}

void Fts5Index::MarkComplete(const fs::path& folder) {
  Db db(Open(folder / kLinesFileName, OpenMode::ReadWrite));
  Execute(db.get(), "UPDATE build_state SET complete = 1");
}

void Fts5Index::DeleteIndexFiles(const fs::path& folder) {
  const std::string lines = kLinesFileName;
  for (const std::string& name : {lines, lines + "-wal", lines + "-shm", std::string(kTermsFileName),
                                  std::string(kTermsBaseFileName), std::string(kTrigramFileName),
                                  std::string(kFmFileName), std::string(kLineMapFileName),
                                  std::string(kPairMapFileName)})
    RemoveIfExists(folder / name);
  fs::remove_all(folder / kBuildingFolderName);
  std::error_code ec;
  if (fs::exists(folder, ec)) Fts5TermDictionaries::Clear(folder);
}

}  // namespace orv::search
