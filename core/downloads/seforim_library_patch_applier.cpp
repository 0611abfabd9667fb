/*
 * Applies a patch database to a library inside one write transaction and commits only when the
 * result matches the hashes in the manifest. The run attaches the patch, compares versions,
 * executes the patch's migrations, upserts, deletes and statistics, and then verifies tables and
 * schema objects; on a failure it rolls back, detaches and reports whose fault it was. Because the
 * patch brings SQL of its own, an authorizer, a progress handler and a busy handler watch the
 * connection throughout, sharing one guard object with the run. The SQL for upserts and deletes is
 * built from table descriptions by static functions. A caller may pass its own open connection or
 * just the path of the library.
 */
#include "core/downloads/seforim_library_patch_applier.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "base/cancel.h"
#include "base/errors.h"
#include "core/downloads/seforim_library_content_hasher.h"
#include "core/downloads/seforim_library_local_version.h"
#include "core/library/sqlite_connection_factory.h"
#include "core/library/sqlite_statement.h"

namespace orv::downloads {
namespace {

using library::SqliteError;
using library::SqliteStatement;
using Q = SeforimLibraryPatchApplier;

constexpr int kBusyMs = 15000;  // one attempt's wait for the lock, as OpenBundledWrite's

// What one application lets SQLite do, and what it refused first.
struct Guard {
  bool own = false;      // the applier's own ATTACH, DETACH or transaction statement is being prepared
  bool cleanup = false;  // rolling back and detaching: no interrupt any more
  std::stop_token cancel;
  // Empty as long as nothing was refused; Rethrow uses this to tell a refusal from an ordinary SQL
  // error.
  std::string refused;
};

// Only a is folded, and only its ASCII letters, so b must be given in lower case. A null a matches
// nothing.
bool EqualsNoCase(const char* a, std::string_view b) {
  if (!a) return false;
  std::string_view s(a);
  if (s.size() != b.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char x = static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
    if (x != b[i]) return false;
  }
  return true;
}

bool IsMain(const char* db) { return db && std::string_view(db) == "main"; }
// Null counts as no match, so cases that accept an action without a database test for null
// themselves.
bool IsMainOrPatch(const char* db) { return db && (std::string_view(db) == "main" || std::string_view(db) == "patch"); }

// The refusal is what a patch may not do; the text completes "the patch may not …".
int Refuse(Guard& guard, std::string what) {
  // Later refusals do not replace the first, which lies closest to the cause.
  if (guard.refused.empty()) guard.refused = std::move(what);
  // SQLITE_DENY fails the whole statement, whereas SQLITE_IGNORE would let it go on without the
  // forbidden part.
  return SQLITE_DENY;
}

// SQLite calls this while it compiles a statement, for the actions the statement contains, so a
// refused one is stopped before it has run. What a1 and a2 mean depends on the action; db is the
// schema name, such as "main" or "patch", or null. The applier's own statements pass through here
// as well.
int Authorize(void* context, int action, const char* a1, const char* a2, const char* db, const char*) {
  Guard& g = *static_cast<Guard*>(context);
  // Stands before the switch so that it also covers actions that are allowed elsewhere, such as
  // reading.
  if (db && std::string_view(db) == "temp") return Refuse(g, "create or use temporary objects");
  // Writes to the attached patch are refused too: it serves only as a source.
  const auto change_in_main = [&](const char* what) { return IsMain(db) ? SQLITE_OK : Refuse(g, std::string(what) + " outside the library"); };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:  // no database: a common table expression
      return !db || IsMainOrPatch(db) ? SQLITE_OK : Refuse(g, std::string("read the database ") + db);
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return change_in_main("change rows");
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_REINDEX:
      return change_in_main("change the schema");
    case SQLITE_ALTER_TABLE:  // the database's name comes first here
      return IsMain(a1) ? SQLITE_OK : Refuse(g, "alter a table outside the library");
    case SQLITE_ANALYZE:
      return !db || IsMain(db) ? SQLITE_OK : Refuse(g, "analyze outside the library");
    case SQLITE_FUNCTION:
      // For this action the function's name is the second argument, not the first.
      return EqualsNoCase(a2, "load_extension") ? Refuse(g, "call load_extension") : SQLITE_OK;
    case SQLITE_PRAGMA:
      // The applier itself runs these five, in Run and PatchTableColumns, and a migration may use
      // them too. Inside a transaction foreign_keys has no effect, so a migration cannot switch
      // the enforcement off with it.
      for (const char* allowed : {"foreign_keys", "cache_size", "temp_store", "defer_foreign_keys", "table_info"}) {
        if (EqualsNoCase(a1, allowed) && (!db || IsMainOrPatch(db))) return SQLITE_OK;
      }
      return Refuse(g, std::string("run PRAGMA ") + (a1 ? a1 : "?"));
    case SQLITE_TRANSACTION:
      // Only the applier may begin or end the transaction. A COMMIT inside a migration would make
      // changes permanent before they are verified.
      return g.own ? SQLITE_OK : Refuse(g, "begin or end a transaction");
    case SQLITE_ATTACH:
      return g.own ? SQLITE_OK : Refuse(g, "attach a database");
    case SQLITE_DETACH:
      return g.own && a1 && std::string_view(a1) == "patch" ? SQLITE_OK : Refuse(g, "detach a database");
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TEMP_TRIGGER:
      return Refuse(g, "create or use temporary objects");
    case SQLITE_SAVEPOINT:
      return Refuse(g, "use savepoints");
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
      return Refuse(g, "create or drop virtual tables");
    // Kinds that are not listed are refused, so an action that a newer SQLite introduces stays
    // denied until it gets a case here.
    default:
      return Refuse(g, "run statement kind " + std::to_string(action));
  }
}

// A non-zero answer stops the running statement with SQLITE_INTERRUPT. During the clean-up the
// answer is 0, because a stopped token stays stopped and would interrupt the ROLLBACK as well.
int OnProgress(void* context) {
  const Guard& g = *static_cast<const Guard*>(context);
  return !g.cleanup && g.cancel.stop_requested() ? 1 : 0;
}

// Each attempt waits up to 15 s for the lock, looking at the token every few milliseconds; the caller then
// tries again.
int OnBusy(void* context, int count) {
  const Guard& g = *static_cast<const Guard*>(context);
  constexpr int kSliceMs = 10;
  // count is the number of earlier calls for the same lock: 1500 calls of 10 ms make up the 15000
  // ms. Returning 0 gives the statement SQLITE_BUSY, which Execute then handles.
  if (g.cancel.stop_requested() || count * kSliceMs >= kBusyMs) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  return 1;
}

[[noreturn]] void Fail(const std::string& text) { throw base::InvalidDataError(text); }

// The failures that come from where the patch runs, not from what it says: a later attempt may succeed.
bool IsEnvironmentFailure(int primary_code) {
  // Expects the primary code, so that extended codes such as SQLITE_IOERR_READ fall under their
  // group. A code that is not listed counts as the patch's own failure once the patch is attached.
  switch (primary_code) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

// Takes off the 8 characters of the prefix, since the message is placed inside a longer sentence.
std::string WithoutPrefix(const std::string& message) {
  return message.rfind("SQLite: ", 0) == 0 ? message.substr(8) : message;
}

// VACUUM runs its ATTACH only when it executes, and inside a transaction it fails before that as a plain SQLite
// error; it is told by its first word instead.
bool IsVacuum(const char* sql) {
  std::string_view s = sql ? sql : "";
  while (!s.empty()) {
    const char c = s.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      s.remove_prefix(1);
    } else if (s.substr(0, 2) == "--") {
      const auto end = s.find('\n');
      s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    } else if (s.substr(0, 2) == "/*") {
      const auto end = s.find("*/", 2);
      s = end == std::string_view::npos ? std::string_view() : s.substr(end + 2);
    } else {
      break;
    }
  }
  if (s.size() < 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = static_cast<char>(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i]);
    if (c != "VACUUM"[i]) return false;
  }
  // The word has to end here: "VACUUM;" and "VACUUM INTO" match, "VACUUMED" does not. Bytes from
  // 0x80 up count as part of a word, as in SQLite's identifiers.
  const char after = s.size() > 6 ? s[6] : ' ';
  return !((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') || (after >= '0' && after <= '9') ||
           after == '_' || static_cast<unsigned char>(after) >= 0x80);
}

// A number that was not found prints as nothing, so a message can read "library is v, the patch
// starts at v5".
std::string IntText(const std::pair<bool, std::int32_t>& v) { return v.first ? std::to_string(v.second) : ""; }

// Holds the patch path and the manifest by reference and does not own the connection, so all three
// must outlive the object. SQLite keeps a pointer to guard_ from the start of Run until CleanUp,
// so the object must stay in place for that time.
class Application {
 public:
  Application(sqlite3* db, const std::filesystem::path& patch, const SeforimLibraryPatchManifest& manifest,
              std::stop_token cancel)
      : db_(db), patch_(patch), manifest_(manifest) {
    guard_.cancel = cancel;
  }

  void Run() {
    sqlite3_set_authorizer(db_, Authorize, &guard_);
    // SQLite calls the handler about once per 1000 instructions of its virtual machine, which lets
    // a long statement notice a cancel.
    sqlite3_progress_handler(db_, 1000, OnProgress, &guard_);
    sqlite3_busy_handler(db_, OnBusy, &guard_);
    std::optional<std::stop_callback<std::function<void()>>> interrupt;
    // Interrupts SQLite from the thread that requests the stop, without waiting for the next
    // progress call. If the stop was requested before, the callback runs right here.
    interrupt.emplace(guard_.cancel, std::function<void()>([db = db_] { sqlite3_interrupt(db); }));
    // These two flags tell CleanUp what there is to undo; each is set only after its statement has
    // succeeded.
    bool attached = false;
    bool in_transaction = false;
    try {
      // This has to come before BEGIN, because SQLite ignores the setting inside a transaction.
      Execute("PRAGMA foreign_keys = ON");
      // A negative size counts KiB: 262144 KiB are 256 MiB.
      Execute("PRAGMA cache_size = -262144");
      Execute("PRAGMA temp_store = FILE");
      CheckLibraryVersion();
      Own([&] { Attach(); });
      attached = true;
      AssertPatchMatchesManifest();
      // IMMEDIATE takes the write lock at once, so another writer is met here and not halfway
      // through the migrations.
      Own([&] { Execute("BEGIN IMMEDIATE"); });
      in_transaction = true;
      // Puts foreign key checks off until the commit, so rows may arrive before the rows they
      // refer to. SQLite switches this off again at the end of a transaction, so it has to follow
      // BEGIN.
      Execute("PRAGMA defer_foreign_keys = ON");
      // Taken before the migrations, since it is the reference for VerifySchemaObjects and must
      // not contain what the patch creates.
      const auto objects_before = SchemaObjects();
      stage_ = "in its migrations";
      // Migrations come first, as the upserts may need the tables and columns they add.
      RunMigrations();
      stage_ = "in its upserts";
      RunUpserts();
      stage_ = "in its deletes";
      RunDeletes();
      stage_ = "in its statistics";
      ApplyStat1Snapshot();
      stage_ = "";
      // Both checks run inside the transaction, so a patch with a wrong result is rolled back and
      // other connections never see it.
      VerifyChangedTables();
      VerifySchemaObjects(objects_before);
      stage_ = "at its commit";
      // The deferred foreign keys are checked now. A violation makes COMMIT fail and leaves the
      // transaction open, which is why in_transaction is cleared only afterwards.
      Own([&] { Execute("COMMIT"); });
      in_transaction = false;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // Destroying the callback waits for one that is running in another thread, so no later
      // interrupt can hit the ROLLBACK.
      interrupt.reset();
      CleanUp(attached, in_transaction);
      Rethrow(error, attached);
    }
    interrupt.reset();
    CleanUp(attached, false);
  }

 private:
  template <class F>
  void Own(F&& f) {
    // Opens the way through Authorize for the applier's own statement only. The flag is cleared
    // after an exception too, so that the patch's SQL is not compiled while it is set.
    guard_.own = true;
    try {
      f();
    } catch (...) {
      guard_.own = false;
      throw;
    }
    guard_.own = false;
  }

  // The first error, sorted: a cancel wins, a refusal is the patch's fault (SQLite reports some refusals as
  // plain errors, a function's among them), and so is every other failure of what the patch makes SQLite do once
  // it is attached (a constraint, a schema or syntax error, a foreign key at the commit): such a patch fails the
  // same way every time. Only the failures of the environment (I/O, a full disk, a busy database) pass on as
  // SQLite errors, for a later attempt.
  [[noreturn]] void Rethrow(const std::exception_ptr& error, bool attached) {
    if (guard_.cancel.stop_requested()) throw base::OperationCancelled();
    try {
      // Exceptions other than SqliteError, such as those raised by Fail, match no handler below
      // and leave as they are.
      std::rethrow_exception(error);
    } catch (const SqliteError& e) {
      if (!guard_.refused.empty()) Fail("the patch may not " + guard_.refused);
      if (e.PrimaryCode() == SQLITE_AUTH) Fail("the patch may not do this");
      // attached is still false while ATTACH itself runs, so its errors also pass on as SQLite
      // errors.
      if (!attached || IsEnvironmentFailure(e.PrimaryCode())) throw;
      std::throw_with_nested(base::InvalidDataError("the patch fails" + (stage_.empty() ? "" : " " + stage_) + ": " +
                                                    WithoutPrefix(e.what())));
    }
  }

  void CleanUp(bool attached, bool in_transaction) {
    // From here Execute no longer looks at the token and OnProgress no longer interrupts, so a
    // cancelled run is still rolled back.
    guard_.cleanup = true;
    guard_.own = true;
    if (in_transaction) {
      try {
        Execute("ROLLBACK");
      } catch (const std::exception&) {
        // An interrupted write may have rolled the transaction back already.
      }
    }
    // Comes after the rollback, because SQLite does not detach a database that an open transaction
    // is using.
    if (attached) {
      try {
        Execute("DETACH DATABASE patch");
      } catch (const std::exception&) {
      }
    }
    // A connection has one busy handler, so setting a timeout replaces OnBusy. All three handlers
    // point to guard_, which ends with this object, so none of them may stay on the connection.
    sqlite3_busy_timeout(db_, kBusyMs);  // the write connection's own wait again
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
  }

  // Runs every statement of the text in order, discarding rows. A busy database is retried without limit.
  void Execute(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind = nullptr) {
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    while (tail < end) {
      if (!guard_.cleanup) base::ThrowIfCancelled(guard_.cancel);
      sqlite3_stmt* raw = nullptr;
      const char* next = nullptr;
      // Each statement is compiled only after the one before it has run, so it can use a table
      // that an earlier one created. next then points behind the compiled statement.
      int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        Raise(rc);
      }
      tail = next;
      if (!raw) continue;  // white space or a comment
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
      if (IsVacuum(sqlite3_sql(raw))) Fail("the patch may not vacuum");
      if (bind) bind(raw);
      while (true) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) continue;
        if (rc == SQLITE_DONE) break;
        // OnBusy has given up its wait by now. The reset lets the statement start again and keeps
        // its bound values. The low 8 bits hold the primary code, so extended forms of SQLITE_BUSY
        // count as well.
        if ((rc & 0xFF) == SQLITE_BUSY && !guard_.cancel.stop_requested()) {
          sqlite3_reset(raw);
          continue;
        }
        Raise(rc);
      }
    }
  }

  [[noreturn]] void Raise(int rc) {
    const int code = sqlite3_extended_errcode(db_);
    if ((rc & 0xFF) == SQLITE_INTERRUPT && guard_.cancel.stop_requested()) throw base::OperationCancelled();
    // The connection's extended code says more than rc, which is used only when the connection has
    // none.
    throw SqliteError(code ? code : rc, sqlite3_errmsg(db_));
  }

  void Attach() {
    const std::string path = patch_.string();
    // The path is bound as a value, so quotes in it need no escaping.
    Execute("ATTACH DATABASE $path AS patch", [&](sqlite3_stmt* st) {
      sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, "$path"), path.c_str(), static_cast<int>(path.size()),
                        SQLITE_TRANSIENT);
    });
  }

  void CheckLibraryVersion() {
    const auto version = SeforimLibraryLocalVersion::ReadInt(db_, "db_version", "main");
    const auto schema = SeforimLibraryLocalVersion::ReadInt(db_, "db_schema_version", "main");
    // A patch fits exactly one starting version: a library at v4 does not take a patch that starts
    // at v5.
    if (!version.first || version.second != manifest_.FromVersion) {
      Fail("library is v" + IntText(version) + ", the patch starts at v" + std::to_string(manifest_.FromVersion));
    }
    // A library without a schema number passes; only a number that differs is refused.
    if (schema.first && schema.second != manifest_.FromSchemaVersion) {
      Fail("library schema " + IntText(schema) + ", the patch expects " + std::to_string(manifest_.FromSchemaVersion));
    }
  }

  // schema goes into the SQL unquoted; the callers pass the literals "main" and "patch". A view of
  // the same name does not count.
  bool HasTable(const char* schema, const std::string& name) {
    SqliteStatement st(db_, std::string("SELECT 1 FROM ") + schema + ".sqlite_master WHERE type='table' AND name=$name LIMIT 1");
    st.Bind("$name", name);
    return st.Step();
  }

  // A missing table counts as one without rows.
  bool PatchHasRows(const std::string& table) {
    if (!HasTable("patch", table)) return false;
    SqliteStatement st(db_, "SELECT 1 FROM patch." + Q::QuoteIdentifier(table) + " LIMIT 1");
    return st.Step();
  }

  std::vector<std::string> PatchTableColumns(const std::string& table) {
    SqliteStatement st(db_, "PRAGMA patch.table_info(" + Q::QuoteIdentifier(table) + ")");
    std::vector<std::string> names;
    while (st.Step()) names.push_back(st.TextOrEmpty(1));
    // Column 1 of a table_info row is the column's name.
    return names;
  }

  std::pair<bool, std::int32_t> ReadPatchMetaInt(const std::string& key) {
    // Without this test a missing table would raise an SQLite error; now it reads as not found,
    // and the caller can name the problem.
    if (!HasTable("patch", "patch_meta")) return {false, 0};
    return SeforimLibraryLocalVersion::ReadKeyValueInt(db_, "patch", "patch_meta", key);
  }

  void AssertPatchMatchesManifest() {
    const auto format = ReadPatchMetaInt("schema_version");
    if (!format.first || format.second < 1 || format.second > 4) Fail("patch format " + IntText(format) + " is not supported");
    // The manifest may leave the format out; then the range check above is the only one.
    if (manifest_.PatchFormatVersion && *manifest_.PatchFormatVersion != format.second) {
      Fail("patch format " + IntText(format) + ", manifest says " + std::to_string(*manifest_.PatchFormatVersion));
    }
    const auto from = ReadPatchMetaInt("from_version");
    const auto to = ReadPatchMetaInt("to_version");
    if (!from.first || !to.first || from.second != manifest_.FromVersion || to.second != manifest_.ToVersion) {
      Fail("patch is v" + IntText(from) + "->v" + IntText(to) + ", manifest says v" + std::to_string(manifest_.FromVersion) +
           "->v" + std::to_string(manifest_.ToVersion));
    }
  }

  void RunMigrations() {
    if (!HasTable("patch", "migrations")) return;
    // The texts are collected and the query is closed before the first migration runs, so no read
    // of the patch stays open while the schema changes.
    std::vector<std::string> texts;
    {
      SqliteStatement st(db_, "SELECT sql FROM patch.migrations ORDER BY version ASC");
      while (st.Step()) texts.push_back(st.TextOrEmpty(0));
    }
    for (const auto& sql : texts) Execute(sql);
  }

  void RunUpserts() {
    for (const auto& table : SeforimLibraryPatchTables::All()) {
      const std::string upsert = "upsert_" + table.Name;
      if (!HasTable("patch", upsert)) continue;
      // The columns come from the patch's table, so a column it leaves out keeps its value in rows
      // that already exist.
      const auto columns = PatchTableColumns(upsert);
      if (columns.empty()) continue;
      try {
        Execute(Q::UpsertStatement(table, columns));
      } catch (const SqliteError& e) {
        // The statement settles conflicts on the primary key itself, so what arrives here is
        // another constraint, told with the table's name. Other errors go on to Rethrow.
        if (e.PrimaryCode() != SQLITE_CONSTRAINT) throw;
        std::throw_with_nested(
            base::InvalidDataError("patch conflicts with table " + table.Name + ": " + WithoutPrefix(e.what())));
      }
    }
  }

  void RunDeletes() {
    const auto& all = SeforimLibraryPatchTables::All();
    // Goes through the tables in the opposite order to the upserts, which suits a list where a
    // table follows the ones it refers to.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (!HasTable("patch", "delete_" + it->Name)) continue;
      Execute(Q::DeleteStatement(*it));
    }
  }

  void ApplyStat1Snapshot() {
    if (!HasTable("patch", "stat1_snapshot")) return;
    // Names that begin with "sqlite_" are reserved, so CREATE TABLE cannot make this table.
    // ANALYZE creates it, and naming only the schema table spares a scan of the whole library.
    if (!HasTable("main", "sqlite_stat1")) Execute("ANALYZE main.sqlite_schema");
    Execute("DELETE FROM main.sqlite_stat1");
    Execute("INSERT INTO main.sqlite_stat1 (tbl, idx, stat) SELECT tbl, idx, stat FROM patch." +
            Q::QuoteIdentifier("stat1_snapshot"));
    // Samples left here would describe the data as it was before the patch and contradict the new
    // statistics.
    if (HasTable("main", "sqlite_stat4")) Execute("DELETE FROM main.sqlite_stat4");
  }

  void VerifyChangedTables() {
    const auto& hashed = SeforimLibraryPatchTables::HashedTables();
    // The target's hashes must cover exactly the hashed tables, which makes sure that to.at(t)
    // below finds its entry.
    if (!manifest_.FromTableContentHashes || !manifest_.ToTableContentHashes ||
        !Q::SameKeys(*manifest_.ToTableContentHashes, hashed)) {
      Fail("the manifest has no per-table hashes for this schema");
    }
    const auto& from = *manifest_.FromTableContentHashes;
    const auto& to = *manifest_.ToTableContentHashes;
    std::vector<std::string> picked;
    for (const auto& t : hashed) {
      const auto f = from.find(t);
      const bool differs = f == from.end() || f->second != to.at(t);
      // A table is hashed again when its published hash changes or had no earlier entry, when the
      // patch holds rows for it, or when it is "schema_meta", which carries the version numbers.
      if (t == "schema_meta" || differs || PatchHasRows("upsert_" + t) || PatchHasRows("delete_" + t)) picked.push_back(t);
    }
    const auto computed = SeforimLibraryContentHasher::HashTables(db_, picked);
    std::string mismatched;
    for (const auto& t : picked) {
      if (computed.at(t) != to.at(t)) mismatched += (mismatched.empty() ? "" : ", ") + t;
    }
    if (!mismatched.empty()) Fail("tables differ from the release after patching: " + mismatched);
  }

  // The library's schema objects but SQLite's own ("sqlite_…": statistics, sequences, automatic indexes): type and
  // name → (table, SQL text).
  using Objects = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;
  Objects SchemaObjects() {
    Objects objects;
    // LIKE takes a bare underscore for any character, so without the escape a table named
    // "sqliteX" would be left out too.
    SqliteStatement st(db_, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (st.Step()) objects[{st.TextOrEmpty(0), st.TextOrEmpty(1)}] = {st.TextOrEmpty(2), st.TextOrEmpty(3)};
    return objects;
  }

  // After the patch the library holds the objects of a release and no others: what it held before (a release's,
  // as every patch before this one was held to the same rule), the tables that patches fill, and indexes on
  // tables of these two kinds. A view or trigger that is new, or changed, is not a release's.
  void VerifySchemaObjects(const Objects& before) {
    std::set<std::string> tables;
    for (const auto& t : SeforimLibraryPatchTables::All()) tables.insert(t.Name);
    // Lets a table pass that a migration creates for the new version, provided the manifest has a
    // hash for it.
    if (manifest_.ToTableContentHashes) {
      for (const auto& [name, hash] : *manifest_.ToTableContentHashes) tables.insert(name);
    }
    for (const auto& [key, value] : before) {
      if (key.first == "table") tables.insert(key.second);
    }
    std::string foreign;
    for (const auto& [key, value] : SchemaObjects()) {
      const auto& [type, name] = key;
      const auto old = before.find(key);
      bool allowed = false;
      if (type == "table") {
        // A table is judged by its name alone, so a migration may change its columns.
        allowed = tables.count(name) > 0;
      } else if (type == "index") {
        // value.first is the table the index belongs to; the index's own name and SQL text are not
        // compared.
        allowed = tables.count(value.first) > 0;
      } else {
        allowed = old != before.end() && old->second == value;
      }
      if (!allowed) foreign += (foreign.empty() ? "" : ", ") + type + " " + name;
    }
    if (!foreign.empty()) Fail("the patch leaves objects that no release has: " + foreign);
  }

  sqlite3* db_;
  const std::filesystem::path& patch_;
  const SeforimLibraryPatchManifest& manifest_;
  Guard guard_;
  std::string stage_;  // where the patch's own statements run, for the failure's text
};

}  // namespace

std::string SeforimLibraryPatchApplier::QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string SeforimLibraryPatchApplier::UpsertStatement(const SeforimLibraryPatchTable& table,
                                                        const std::vector<std::string>& columns) {
  // For a table t with the key id and the columns id and name, the result inserts both columns
  // from patch."upsert_t" and, ON CONFLICT("id"), sets "name" = excluded."name" where the stored
  // name differs.
  std::string c, k;
  for (std::size_t i = 0; i < columns.size(); ++i) c += (i ? "," : "") + QuoteIdentifier(columns[i]);
  for (std::size_t i = 0; i < table.PrimaryKey.size(); ++i) k += (i ? "," : "") + QuoteIdentifier(table.PrimaryKey[i]);
  std::vector<std::string> rest;
  for (const auto& col : columns) {
    bool key = false;
    for (const auto& p : table.PrimaryKey) key = key || p == col;
    if (!key) rest.push_back(col);
  }
  std::string conflict = "ON CONFLICT(" + k + ") ";
  // With nothing but key columns the SET list would be empty, which is not valid SQL, so such a
  // table gets DO NOTHING like one that is not updatable.
  if (table.Updatable && !rest.empty()) {
    const std::string t = QuoteIdentifier(table.Name);
    std::string sets, tests;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const std::string q = QuoteIdentifier(rest[i]);
      sets += (i ? "," : "") + q + " = excluded." + q;
      // Rows that are already equal are not rewritten. IS NOT treats two nulls as equal, COLLATE
      // BINARY makes a change of case count even in a column that ignores case, and typeof tells 1
      // from 1.0, which compare as equal.
      tests += (i ? " OR " : "") + t + "." + q + " IS NOT excluded." + q + " COLLATE BINARY OR typeof(" + t + "." + q +
               ") IS NOT typeof(excluded." + q + ")";
    }
    conflict += "DO UPDATE SET " + sets + " WHERE " + tests;
  } else {
    conflict += "DO NOTHING";
  }
  // WHERE true is there for SQLite's parser, which would otherwise read the ON after the FROM
  // clause as a join condition.
  return "INSERT INTO " + QuoteIdentifier(table.Name) + " (" + c + ") SELECT " + c + " FROM patch." +
         QuoteIdentifier("upsert_" + table.Name) + " WHERE true " + conflict;
}

std::string SeforimLibraryPatchApplier::DeleteStatement(const SeforimLibraryPatchTable& table) {
  std::string k;
  for (std::size_t i = 0; i < table.PrimaryKey.size(); ++i) k += (i ? "," : "") + QuoteIdentifier(table.PrimaryKey[i]);
  // A key of several columns is compared as a row value: ("a","b") IN (SELECT "a","b" ...).
  const std::string match = table.PrimaryKey.size() == 1 ? k : "(" + k + ")";
  return "DELETE FROM " + QuoteIdentifier(table.Name) + " WHERE " + match + " IN (SELECT " + k + " FROM patch." +
         QuoteIdentifier("delete_" + table.Name) + ")";
}

bool SeforimLibraryPatchApplier::SameKeys(const SeforimLibraryTableHashes& keys, const std::vector<std::string>& names) {
  // Equal counts together with every name found mean the same set, provided that names holds no
  // duplicates.
  if (keys.size() != names.size()) return false;
  for (const auto& n : names) {
    if (!keys.count(n)) return false;
  }
  return true;
}

// The connection must not be inside a transaction, because Run begins its own. Afterwards its
// authorizer and progress handler are removed, while foreign_keys, cache_size and temp_store stay
// as Run set them.
void SeforimLibraryPatchApplier::ApplyOn(sqlite3* db, const std::filesystem::path& patch,
                                         const SeforimLibraryPatchManifest& manifest, std::stop_token cancel) {
  Application(db, patch, manifest, cancel).Run();
}

void SeforimLibraryPatchApplier::Apply(const std::filesystem::path& database, const std::filesystem::path& patch,
                                       const SeforimLibraryPatchManifest& manifest, std::stop_token cancel) {
  auto connection = library::SqliteConnectionFactory::OpenBundledWrite(database.string());
  ApplyOn(connection.Get(), patch, manifest, cancel);
}

}  // namespace orv::downloads
