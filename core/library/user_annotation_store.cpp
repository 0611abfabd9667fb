/*
 * Runs a caller's SQL against the annotations database and turns the results into schema values. A
 * call passes the word guard, opens its own connection, rewrites the placeholders to "@p<i>"
 * names, compiles the text under an authorizer, binds the values and steps to the end. The
 * authorizer callback leaves its reason in a shared state object, from which the statement wrapper
 * builds the refusal it throws. EnsureCreated makes the tables these statements rely on; between
 * calls a store keeps only its path.
 */
#include "core/library/user_annotation_store.h"

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "base/ascii_text.h"
#include "core/library/sql_statement_guard.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"
#include "platform/private_files.h"

namespace orv::library {
namespace {

// IF NOT EXISTS lets this run on a database that already has the tables. It leaves an existing
// table as it is, so a column added here does not reach databases made earlier.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS user_highlights (id INTEGER PRIMARY KEY AUTOINCREMENT, bookId INTEGER NOT NULL, "
    "lineId INTEGER NOT NULL, startOffset INTEGER NOT NULL, endOffset INTEGER NOT NULL, colorArgb INTEGER NOT NULL, "
    "createdAt INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_user_highlights_book_line ON user_highlights (bookId, lineId);"
    "CREATE TABLE IF NOT EXISTS user_notes (id INTEGER PRIMARY KEY AUTOINCREMENT, bookId INTEGER NOT NULL, "
    "lineId INTEGER NOT NULL, startOffset INTEGER NOT NULL, endOffset INTEGER NOT NULL, note TEXT NOT NULL, "
    "quote TEXT NOT NULL, createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_user_notes_book_line ON user_notes (bookId, lineId);";

// Plain functions a front end's statement may call: no file, extension, schema or tokenizer access,
// nothing that builds large values on request.
constexpr std::array<std::string_view, 44> kAllowedFunctions = {
    "abs",       "avg",        "char",         "coalesce",    "count",     "current_date", "current_time",
    "current_timestamp", "date", "datetime",   "dense_rank",  "glob",      "group_concat", "hex",
    "ifnull",    "iif",        "instr",        "julianday",   "length",    "like",         "lower",
    "ltrim",     "max",        "min",          "nullif",      "rank",      "replace",      "round",
    "row_number", "rtrim",     "sign",         "strftime",    "string_agg", "substr",      "substring",
    "sum",       "time",       "total",        "trim",        "typeof",    "unicode",      "unixepoch",
    "upper",     "if"};

// Compares whole names in lower case, so entries of the list must be lower case themselves. A null
// name is refused.
bool AllowedFunction(const char* name) {
  if (!name) return false;
  std::string lower(name);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 0x7F can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto f : kAllowedFunctions) {
    if (f == lower) return true;
  }
  return false;
}

// What the authorizer admits for one call, and why it refused when it did.
struct AuthorizerState {
  // Must be set before the statement is compiled, since the callback reads it during compilation.
  bool write = false;
  // Empty as long as nothing was refused; this tells a refusal from an ordinary SQLite error.
  std::string refusal;
};

// Keeps the first reason only. SQLite's own message would not say which rule was broken.
int Deny(AuthorizerState& state, std::string why) {
  if (state.refusal.empty()) state.refusal = std::move(why);
  return SQLITE_DENY;
}

int Authorize(void* user, int action, const char* a3, const char* a4, const char* db_name, const char* /*trigger*/) {
  auto& state = *static_cast<AuthorizerState*>(user);
  auto table_ok = [&](const char* table) {
    // A whole-table read (count(*)) names no database; every other access names "main".
    return table && UserAnnotationSqlGuard::IsAnnotationTable(table) &&
           (!db_name || std::string_view(db_name) == "main");
  };
  auto table_refusal = [&](const char* table) {
    return "table '" + std::string(table ? table : "") + "' is not an annotation table";
  };
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      return table_ok(a3) ? SQLITE_OK : Deny(state, table_refusal(a3));
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // Checked before the table, so a write on the read path gets this reason whatever table it
      // names.
      if (!state.write) return Deny(state, "a read statement may not change the database");
      return table_ok(a3) ? SQLITE_OK : Deny(state, table_refusal(a3));
    case SQLITE_FUNCTION:
      return AllowedFunction(a4) ? SQLITE_OK
                                 : Deny(state, "'" + std::string(a4 ? a4 : "") +
                                                   "' is not allowed in an annotation statement");
    default:
      return Deny(state, "the statement does something an annotation statement may not do");
  }
}

// One client statement, prepared under the authorizer on the given connection.
class GuardedStatement {
 public:
  // A constructor that throws runs no destructor, so each throwing path calls Finish() first;
  // otherwise the statement would leak and the connection would keep a pointer to a dead state_.
  // That pointer is also why the class cannot be copied.
  GuardedStatement(sqlite3* db, const std::string& sql, bool write) : db_(db) {
    state_.write = write;
    sqlite3_set_authorizer(db_, Authorize, &state_);
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
      // Message and code are copied before Finish(), because later calls on the connection may
      // replace them.
      const std::string message = sqlite3_errmsg(db_);
      const int code = sqlite3_extended_errcode(db_);
      Finish();
      if (!state_.refusal.empty()) throw UserAnnotationStatementRefused(state_.refusal);
      throw SqliteError(code, message);
    }
    // Text made only of white space or comments compiles without error but yields no statement.
    if (!stmt_) {
      Finish();
      throw UserAnnotationStatementRefused("empty statement");
    }
    // Only white space, semicolons and comments may follow the one statement.
    const char* end = sql.c_str() + sql.size();
    while (tail && tail < end) {
      sqlite3_stmt* next = nullptr;
      const char* next_tail = nullptr;
      const int trc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, &next_tail);
      // A compile error counts as a second statement too. For "SELECT ...; DELETE ..." on the read
      // path the authorizer denies the DELETE, and the caller is still told that only one
      // statement is allowed.
      const bool another = trc != SQLITE_OK || next != nullptr;
      sqlite3_finalize(next);
      if (another) {
        Finish();
        throw UserAnnotationStatementRefused("only one statement is allowed");
      }
      // Without progress the loop would never end.
      if (next_tail == tail) break;
      tail = next_tail;
    }
    // Asks the compiled program itself, in addition to the authorizer's verdict on each action.
    if (!write && !sqlite3_stmt_readonly(stmt_)) {
      Finish();
      throw UserAnnotationStatementRefused("a read statement may not change the database");
    }
  }
  ~GuardedStatement() { Finish(); }
  GuardedStatement(const GuardedStatement&) = delete;
  GuardedStatement& operator=(const GuardedStatement&) = delete;

  sqlite3_stmt* Get() const { return stmt_; }
  // Steps once; true on a row. Errors (also refusals found only while running) throw.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // SQLite may recompile a statement while stepping, for example after a schema change, and then
    // asks the authorizer again. That is why the authorizer stays installed until Finish().
    if (!state_.refusal.empty()) throw UserAnnotationStatementRefused(state_.refusal);
    CheckSqlite(db_, rc, "");  // SQLITE_INTERRUPT (a cancelled request) becomes base::OperationCancelled
    return false;
  }

 private:
  // May run more than once, since finalizing null does nothing. Removing the authorizer frees the
  // connection for other statements and drops its pointer to state_.
  void Finish() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    sqlite3_set_authorizer(db_, nullptr, nullptr);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  AuthorizerState state_;
};

schema::Value ColumnValue(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
      return schema::Value(static_cast<std::int64_t>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
      return schema::Value(sqlite3_column_double(st, col));
    case SQLITE_TEXT: {
      // The text is fetched before its length, so the byte count belongs to the UTF-8 form. Using
      // the count keeps zero bytes inside the text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return schema::Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
      const int n = sqlite3_column_bytes(st, col);
      // An empty blob comes back as a null pointer with n = 0, which gives empty Bytes.
      return schema::Value(schema::Bytes(data, data + n));
    }
    default:
      return schema::Value();
  }
}

}  // namespace

std::string UserAnnotationStore::DeriveDatabasePath(const std::string& seforim_db_path) {
  if (base::IsBlank(seforim_db_path)) throw std::invalid_argument("seforimDbPath is required");
  const std::filesystem::path p(seforim_db_path);
  // "/" is only a root and is refused here. A bare "seforim.db" passes with an empty parent and
  // gives the relative "Settings/user_settings.db".
  if (!p.has_relative_path()) throw std::invalid_argument("seforimDbPath has no directory");
  return (p.parent_path() / "Settings" / "user_settings.db").string();
}

UserAnnotationStore::UserAnnotationStore(std::string database_path) : path_(std::move(database_path)) {
  if (base::IsBlank(path_)) throw std::invalid_argument("databasePath is required");
}

void UserAnnotationStore::MakeFilesPrivate(const std::string& database_path) {
  // The notes are the user's alone: the folder 0700, the database and its journals 0600, also when an older copy
  // or another program made them open to others (SQLite gives the journals the database's mode).
  const auto folder = std::filesystem::path(database_path).parent_path();
  if (!folder.empty()) platform::MakePrivate(folder);
  // The empty suffix stands for the database file itself.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) platform::MakePrivate(database_path + suffix);
}

void UserAnnotationStore::EnsureCreated() const {
  const auto folder = std::filesystem::path(path_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  // The first call closes the folder before SQLite writes into it; the second, after the schema
  // has run, covers the files that opening and writing have created.
  MakeFilesPrivate(path_);
  auto conn = SqliteConnectionFactory::OpenUserData(path_);
  SqliteConnectionFactory::Execute(conn.Get(), kSchema);
  MakeFilesPrivate(path_);
}

// Goes through the statement's placeholders, not the values, and gathers all missing names so that
// one error lists them together. It throws before the caller steps the statement.
void UserAnnotationStore::BindParameters(sqlite3_stmt* statement, const std::vector<schema::Value>& params) {
  const int count = sqlite3_bind_parameter_count(statement);
  std::string missing;
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(statement, i);
    std::size_t position = params.size();
    // Accepts "@p" and a decimal index without leading zeros: "@p0" and "@p12" pass, "@p012" does
    // not and is reported as missing.
    if (name && name[0] == '@' && name[1] == 'p' && name[2] >= '0' && name[2] <= '9' &&
        (name[2] != '0' || name[3] == '\0')) {
      std::size_t value = 0;
      const char* c = name + 2;
      // The bound on value stops the loop before a long number can overflow. With two values,
      // "@p999" stops after the first 9, *c is not the end, and the placeholder counts as missing.
      for (; *c >= '0' && *c <= '9' && value <= params.size(); ++c) value = value * 10 + static_cast<std::size_t>(*c - '0');
      if (*c == '\0') position = value;
    }
    if (position >= params.size()) {
      if (!missing.empty()) missing += ", ";
      missing += name ? name : ("?" + std::to_string(i));
      continue;
    }
    const schema::Value& v = params[position];
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&v.v)) {
      rc = sqlite3_bind_int64(statement, i, *n);
    } else if (const auto* d = std::get_if<double>(&v.v)) {
      rc = sqlite3_bind_double(statement, i, *d);
    } else if (const auto* s = std::get_if<std::string>(&v.v)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so params need not outlive this call.
      rc = sqlite3_bind_text64(statement, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<schema::Bytes>(&v.v)) {
      rc = sqlite3_bind_blob64(statement, i, b->data(), b->size(), SQLITE_TRANSIENT);
    } else if (const auto* f = std::get_if<bool>(&v.v)) {
      rc = sqlite3_bind_int64(statement, i, *f ? 1 : 0);
    } else if (const auto* u = std::get_if<std::uint64_t>(&v.v)) {
      rc = sqlite3_bind_double(statement, i, static_cast<double>(*u));
    } else if (v.IsNil()) {
      rc = sqlite3_bind_null(statement, i);
    } else {
      throw std::invalid_argument("UserAnnotationStore: parameter @p" + std::to_string(position) +
                                  " has a type that cannot be bound");
    }
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errstr(rc));
  }
  if (!missing.empty()) {
    throw std::invalid_argument("UserAnnotationStore: must add values for the following parameters: " + missing);
  }
}

std::vector<schema::ValueTable> UserAnnotationStore::Query(const std::string& sql,
                                                           const std::vector<schema::Value>& params) const {
  UserAnnotationSqlGuard::Check(sql, false);
  auto conn = SqliteConnectionFactory::OpenUserData(path_);
  // Declared after conn and so destroyed before it: the statement is finalized while its
  // connection is still open.
  GuardedStatement st(conn.Get(), SqlPlaceholders::ToNamed(sql), false);
  BindParameters(st.Get(), params);
  std::vector<schema::ValueTable> rows;
  const int columns = sqlite3_column_count(st.Get());
  while (st.Step()) {
    schema::ValueTable row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(st.Get(), c);
      std::string key = name ? name : "";
      schema::Value value = ColumnValue(st.Get(), c);
      bool replaced = false;
      // Looks for the name among the columns already stored: "1 AS d, 2 AS d" leaves a single d
      // with the value 2.
      for (auto& [k, existing] : row) {
        if (k == key) {
          existing = std::move(value);
          replaced = true;
          break;
        }
      }
      if (!replaced) row.emplace_back(std::move(key), std::move(value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::int64_t UserAnnotationStore::Execute(const std::string& sql, const std::vector<schema::Value>& params) const {
  UserAnnotationSqlGuard::Check(sql, true);
  auto conn = SqliteConnectionFactory::OpenUserData(path_);
  {
    // The inner scope ends this statement before the next one is prepared. Its authorizer would
    // refuse last_insert_rowid(), which is not in the list of functions.
    GuardedStatement st(conn.Get(), SqlPlaceholders::ToNamed(sql), true);
    BindParameters(st.Get(), params);
    while (st.Step()) {
    }
  }
  // The row id belongs to the connection, so it must be asked on this one. As the connection is
  // new for each call, an update or delete answers 0.
  SqliteStatement last(conn.Get(), "SELECT last_insert_rowid()");
  if (last.Step() && last.Type(0) == SQLITE_INTEGER) return last.Int64(0);
  return 0;
}

}  // namespace orv::library
