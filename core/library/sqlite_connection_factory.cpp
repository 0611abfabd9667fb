#include "core/library/sqlite_connection_factory.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/request_cancellation.h"
#include "core/library/sqlite_statement.h"

namespace orv::library {
namespace {

constexpr std::size_t kMaxIdlePerKey = 16;

// An idle pooled connection with the statements kept for it.
struct IdleConnection {
  sqlite3* Db = nullptr;
  std::unique_ptr<SqliteStatementCache> Cache;
};

// Idle pooled connections by pool key. pool_mu guards the map; a connection in the map belongs to
// nobody until it is taken out.
std::mutex pool_mu;
std::map<std::string, std::vector<IdleConnection>>& Pool() {
  static auto* pool = new std::map<std::string, std::vector<IdleConnection>>();
  return *pool;
}

// Whether every statement of the connection is one of the kept ones.
bool OnlyKeptStatements(sqlite3* db, const SqliteStatementCache* cache) {
  std::size_t n = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st)) ++n;
  return n == (cache ? cache->Size() : 0);
}

// Connections handed out right now, for InterruptRunning. handed_out_mu guards the set; a connection leaves it
// before it goes back to its pool or is closed, so an interrupt never meets a closed handle.
std::mutex handed_out_mu;
std::set<sqlite3*>& HandedOut() {
  static auto* handed_out = new std::set<sqlite3*>();
  return *handed_out;
}

// Stops the statement (SQLITE_INTERRUPT) once the request of the thread that steps it is cancelled.
int StopWhenCancelled(void*) { return base::RequestCancellation::Poll() ? 1 : 0; }

void RequirePath(const std::string& path) {
  if (base::IsBlank(path)) throw std::invalid_argument("dbPath is required");
}

void Harden(sqlite3* db) {
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
}

// Opens a plain file name (never a URI, so a path cannot smuggle in open options).
sqlite3* OpenRaw(const std::string& path, int flags, int busy_ms) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqliteError(code, "cannot open " + path + ": " + msg);
  }
  Harden(db);
  sqlite3_busy_timeout(db, busy_ms);
  sqlite3_progress_handler(db, SqliteConnectionFactory::kProgressSteps, StopWhenCancelled, nullptr);
  return db;
}

// Runs the kind's pragmas; a failure closes the connection (it is never handed out) and passes on.
void RunPragmas(sqlite3* db, const char* pragmas) {
  if (!pragmas || !*pragmas) return;
  try {
    SqliteConnectionFactory::Execute(db, pragmas);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
}

constexpr const char* kCorpusPragmas = "PRAGMA cache_size=-8192;PRAGMA mmap_size=268435456;";

}  // namespace

SqliteStatementCache::~SqliteStatementCache() = default;

SqliteStatement& SqliteStatementCache::Get(sqlite3* db, std::string_view sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) {
    it->second->Reset();
    return *it->second;
  }
  if (statements_.size() >= kMaxStatements) statements_.clear();
  auto statement = std::make_unique<SqliteStatement>(db, sql);
  return *statements_.emplace(std::string(sql), std::move(statement)).first->second;
}

void SqliteStatementCache::ResetAll() {
  for (auto& [sql, statement] : statements_) statement->Reset();
}

SqliteConnection::SqliteConnection(sqlite3* db, SqliteConnectionKind kind, std::string pool_key)
    : SqliteConnection(db, kind, std::move(pool_key), nullptr) {}

SqliteConnection::SqliteConnection(sqlite3* db, SqliteConnectionKind kind, std::string pool_key,
                                   std::unique_ptr<SqliteStatementCache> cache)
    : db_(db), kind_(kind), pool_key_(std::move(pool_key)), cache_(std::move(cache)) {
  if (!db_) return;
  std::lock_guard lock(handed_out_mu);
  HandedOut().insert(db_);
}

SqliteConnection::~SqliteConnection() { Close(); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      kind_(other.kind_),
      pool_key_(std::move(other.pool_key_)),
      cache_(std::move(other.cache_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    kind_ = other.kind_;
    pool_key_ = std::move(other.pool_key_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

SqliteStatement& SqliteConnection::Cached(std::string_view sql) {
  if (!db_) throw std::logic_error("SqliteConnection: closed");
  if (!cache_) cache_ = std::make_unique<SqliteStatementCache>();
  return cache_->Get(db_, sql);
}

void SqliteConnection::Close() {
  sqlite3* db = std::exchange(db_, nullptr);
  std::unique_ptr<SqliteStatementCache> cache = std::move(cache_);
  if (!db) return;
  {
    std::lock_guard lock(handed_out_mu);
    HandedOut().erase(db);
  }
  if (cache) cache->ResetAll();
  // Only a clean connection goes back: no statement but the kept ones (all reset), no open transaction.
  if (!pool_key_.empty() && OnlyKeptStatements(db, cache.get()) && sqlite3_get_autocommit(db)) {
    std::lock_guard lock(pool_mu);
    auto& idle = Pool()[pool_key_];
    if (idle.size() < kMaxIdlePerKey) {
      idle.push_back(IdleConnection{db, std::move(cache)});
      return;
    }
  }
  cache.reset();  // its statements are finalized before the connection closes
  sqlite3_close_v2(db);
}

namespace {

IdleConnection TakeIdle(const std::string& key) {
  IdleConnection taken;
  std::lock_guard lock(pool_mu);
  auto it = Pool().find(key);
  if (it != Pool().end() && !it->second.empty()) {
    taken = std::move(it->second.back());
    it->second.pop_back();
  }
  return taken;
}

// Runs the pragmas on a connection taken or made; a failure closes it and drops its kept statements.
void RunPragmasOn(IdleConnection& taken, const char* pragmas) {
  try {
    RunPragmas(taken.Db, pragmas);
  } catch (...) {
    taken.Cache.reset();  // RunPragmas closed the connection; the handle is gone
    throw;
  }
}

}  // namespace

SqliteConnection SqliteConnectionFactory::OpenCorpusRead(const std::string& db_path) {
  RequirePath(db_path);
  const std::string key = "corpus-read|" + db_path;
  IdleConnection taken = TakeIdle(key);
  if (!taken.Db) taken.Db = OpenRaw(db_path, SQLITE_OPEN_READONLY, 30000);
  RunPragmasOn(taken, kCorpusPragmas);
  return SqliteConnection(taken.Db, SqliteConnectionKind::CorpusRead, key, std::move(taken.Cache));
}

SqliteConnection SqliteConnectionFactory::OpenCorpusRead(const std::string& db_path, const std::string& pragmas) {
  RequirePath(db_path);
  const std::string key = "corpus-read|" + pragmas + "|" + db_path;
  IdleConnection taken = TakeIdle(key);
  if (!taken.Db) {
    taken.Db = OpenRaw(db_path, SQLITE_OPEN_READONLY, 30000);
    RunPragmasOn(taken, kCorpusPragmas);
    RunPragmasOn(taken, pragmas.c_str());
  }
  return SqliteConnection(taken.Db, SqliteConnectionKind::CorpusRead, key, std::move(taken.Cache));
}

SqliteConnection SqliteConnectionFactory::OpenCorpusProbe(const std::string& db_path) {
  RequirePath(db_path);
  return SqliteConnection(OpenRaw(db_path, SQLITE_OPEN_READONLY, 30000), SqliteConnectionKind::CorpusProbe, "");
}

SqliteConnection SqliteConnectionFactory::OpenImmutable(const std::string& db_path) {
  RequirePath(db_path);
  // The path goes into a URI: every byte outside the unreserved set and "/" is percent-encoded, so that no part
  // of it can read as a parameter.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : db_path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqliteError(code, "cannot open " + db_path + ": " + msg);
  }
  Harden(db);
  return SqliteConnection(db, SqliteConnectionKind::CorpusProbe, "");
}

SqliteConnection SqliteConnectionFactory::OpenBundledWrite(const std::string& db_path) {
  RequirePath(db_path);
  sqlite3* db = OpenRaw(db_path, SQLITE_OPEN_READWRITE, 15000);
  RunPragmas(db, "PRAGMA busy_timeout=15000;");
  return SqliteConnection(db, SqliteConnectionKind::Writer, "");
}

SqliteConnection SqliteConnectionFactory::OpenUserData(const std::string& db_path) {
  RequirePath(db_path);
  sqlite3* db = OpenRaw(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  RunPragmas(db, "PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;");
  return SqliteConnection(db, SqliteConnectionKind::UserData, "");
}

void SqliteConnectionFactory::Execute(sqlite3* db, const std::string& sql) { ExecSql(db, sql); }

bool SqliteConnectionFactory::ConfigureProcess() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

void SqliteConnectionFactory::ClearPools() {
  std::vector<IdleConnection> closing;
  {
    std::lock_guard lock(pool_mu);
    for (auto& [key, idle] : Pool())
      for (auto& c : idle) closing.push_back(std::move(c));
    Pool().clear();
  }
  for (auto& c : closing) {
    c.Cache.reset();
    sqlite3_close_v2(c.Db);
  }
}

void SqliteConnectionFactory::InterruptRunning() {
  std::lock_guard lock(handed_out_mu);
  for (sqlite3* db : HandedOut()) sqlite3_interrupt(db);
}

std::size_t SqliteConnectionFactory::PooledCount() {
  std::lock_guard lock(pool_mu);
  std::size_t n = 0;
  for (const auto& [key, idle] : Pool()) n += idle.size();
  return n;
}

}  // namespace orv::library
