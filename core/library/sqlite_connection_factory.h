#pragma once
// The four kinds of SQLite connection the service opens (corpus read, corpus probe, writer, user
// data): open mode, pooling, busy wait and the pragmas run after every open. Every connection is
// hardened the same way: defensive mode on, fts3 tokenizer registration, extension loading and
// trusted schema off (database files come from downloads or the user's choice). Every connection
// also stops a running statement once the request its thread serves is cancelled
// (base::RequestCancellation), and the host's stop can interrupt every statement still running.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orv::library {

class SqliteStatement;

// Statements prepared once for one connection and kept with it while it waits in its pool, so that a read
// repeated on every request does not parse its SQL again. Only the connection's present owner uses them.
class SqliteStatementCache {
 public:
  static constexpr std::size_t kMaxStatements = 32;
  ~SqliteStatementCache();
  // The statement for this SQL text, reset and with its bindings cleared; prepared on first use. A full cache
  // drops its statements first (none may be in use then: a caller holds one statement at a time).
  SqliteStatement& Get(sqlite3* db, std::string_view sql);
  // Resets every statement, so that none holds a read transaction open.
  void ResetAll();
  std::size_t Size() const { return statements_.size(); }

 private:
  std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> statements_;
};

enum class SqliteConnectionKind { CorpusRead, CorpusProbe, Writer, UserData };

// An open connection owned by one user at a time; closing a pooled one returns it to its pool.
class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(sqlite3* db, SqliteConnectionKind kind, std::string pool_key);
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* Get() const { return db_; }
  SqliteConnectionKind Kind() const { return kind_; }
  // A statement kept with this connection (see SqliteStatementCache): valid until the connection is closed or
  // the next Cached call; Close resets it.
  SqliteStatement& Cached(std::string_view sql);
  // Closes now (or returns a pooled connection to its pool).
  void Close();

 private:
  friend struct SqliteConnectionFactory;
  SqliteConnection(sqlite3* db, SqliteConnectionKind kind, std::string pool_key,
                   std::unique_ptr<SqliteStatementCache> cache);

  sqlite3* db_ = nullptr;
  SqliteConnectionKind kind_ = SqliteConnectionKind::CorpusProbe;
  std::string pool_key_;  // empty for connections that are not pooled
  std::unique_ptr<SqliteStatementCache> cache_;  // made on the first Cached call
};

struct SqliteConnectionFactory {
  // Read-only, pooled per path; cache_size -8192 and mmap_size 268435456 on every open; 30 s busy wait.
  static SqliteConnection OpenCorpusRead(const std::string& db_path);
  // The same with settings of the caller's own (`pragmas`, run after those) for a reader that opens many times a
  // second: pooled apart per path and settings, which its users leave as they are, so that the pragmas run only
  // when the connection is made (each costs tens of microseconds on cold caches).
  static SqliteConnection OpenCorpusRead(const std::string& db_path, const std::string& pragmas);
  // Read-only, not pooled, no pragmas; 30 s busy wait.
  static SqliteConnection OpenCorpusProbe(const std::string& db_path);
  // Read-only on a file that nothing else may change (the URI parameter immutable=1): no locks, and no side file
  // appears beside it, whatever its journal mode. Not pooled, no pragmas.
  static SqliteConnection OpenImmutable(const std::string& db_path);
  // Read-write on an existing file; busy_timeout 15000.
  static SqliteConnection OpenBundledWrite(const std::string& db_path);
  // Read-write, created when missing; journal_mode WAL then busy_timeout 5000.
  static SqliteConnection OpenUserData(const std::string& db_path);
  // Runs a statement text that returns no rows, releasing the statement at once.
  static void Execute(sqlite3* db, const std::string& sql);
  // Closes every idle pooled connection (the idle memory trimmer's hook).
  static void ClearPools();
  // Idle pooled connections right now (for tests).
  static std::size_t PooledCount();
  // Interrupts the statements of every connection handed out now (sqlite3_interrupt): they fail with
  // base::OperationCancelled. The host's stop calls it so that no long statement outlives the process's end.
  static void InterruptRunning();
  // How many virtual-machine steps a statement runs between two looks at its request's cancellation.
  static constexpr int kProgressSteps = 10000;
  // Turns off SQLite's memory statistics, which nothing here reads: their one lock is taken by every allocation of
  // every connection, and the threads of one search wait on it. Only before SQLite's first use; false after it.
  static bool ConfigureProcess();
};

}  // namespace orv::library
