// catalog-index: builds a catalog index folder from a seforim database and answers typed references
// and titles from it, as the service's catalog search does.
//   catalog-index build --db <library> --index <folder>
//   catalog-index search "<query>" [--index <folder>] [--scope <categoryId,...>]
//   catalog-index titles "<query>" [--index <folder>] [--db <library>]
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error_text.h"
#include "base/utf.h"
#include "core/catalog/seforim_db_catalog_index.h"
#include "core/library/seforim_db_content_fingerprint.h"
#include "tools/tool_usage.h"

namespace {

using orv::catalog::SeforimDbCatalogIndex;

constexpr const char* kUsage =
    "usage: catalog-index build --db <library> --index <folder>\n"
    "       catalog-index search \"<query>\" [--index <folder>] [--scope <categoryId,...>]\n"
    "       catalog-index titles \"<query>\" [--index <folder>] [--db <library>]\n"
    "The index folder defaults to CATALOG_TOC_INDEX_PATH, else ./CatalogTocIndex.\n";

int Usage() { return orv::tools::UsageError(kUsage); }

// A command line that names no valid request.
class UsageProblem : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What the command line asked for. `scope` is empty only when --scope was not given; `--scope ""`
// leaves a present list with no ids, and Run hands either form to Search as it stands.
struct Options {
  std::string command;
  std::string query;
  std::string db;
  std::string index;
  std::optional<std::vector<std::int32_t>> scope;
};

// Splits at commas and skips empty items, so "3,,7" gives {3, 7}. Any item that is not wholly a
// number throws UsageProblem, which main turns into a usage error.
std::optional<std::vector<std::int32_t>> ParseScope(const std::string& text) {
  std::vector<std::int32_t> ids;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    // `used` receives how many characters stol consumed. For "12x" that is 2 of 3, so the item is
    // refused; when stol throws, the catch leaves 0, which is refused as well.
    std::size_t used = 0;
    long value = 0;
    try {
      value = std::stol(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != item.size()) throw UsageProblem("catalog-index: not a category id: " + item);
    ids.push_back(static_cast<std::int32_t>(value));
  }
  return ids;
}

// Gives an empty string when there is no database, no such book, a null title or a statement that
// cannot be prepared, so a listing goes on without the title.
std::string TitleOf(sqlite3* db, std::int32_t id) {
  if (!db) return "";
  sqlite3_stmt* stmt = nullptr;
  std::string title;
  if (sqlite3_prepare_v2(db, "SELECT title FROM book WHERE id = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(stmt, 1, id);
    // The column is tested as well as the row, because SQLite returns a null pointer for an SQL
    // NULL and a std::string must not be assigned from one.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      title = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  // Reached on every path after the prepare; finalizing the null statement that a failed prepare
  // leaves is a no-op.
  sqlite3_finalize(stmt);
  return title;
}

// Carries out a parsed request and returns the exit status. Exceptions pass through to main. The
// build branch returns before the index is opened for reading, while search and titles share the
// opening step below it.
int Run(const Options& o) {
  if (o.command == "build") {
    if (o.db.empty()) return Usage();
    if (!std::filesystem::is_regular_file(o.db)) {
      std::cerr << "catalog-index: no seforim database at " << o.db << "\n";
      return 1;
    }
    // The stamp names the database by its full path, as the service's does.
    const std::string db_path = std::filesystem::absolute(o.db).string();
    SeforimDbCatalogIndex index(o.index, db_path);
    const auto start = std::chrono::steady_clock::now();
    const std::string stamp =
        orv::library::SeforimDbContentFingerprint::Compute(db_path, SeforimDbCatalogIndex::kFormatVersion);
    // Progress goes to standard error, so standard output holds just the summary line.
    const int count = index.BuildAndSwitch(
        stamp, [](int done, int total) { std::cerr << "books " << done << " / " << total << "\n"; }, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "documents " << count << " in " << seconds << " s; stamp " << index.ReadVer().value_or("") << "\n";
    return 0;
  }
  SeforimDbCatalogIndex index(o.index, o.db);
  // Both remaining commands need a built index, so neither goes further without one.
  if (!index.TryOpenActive()) {
    std::cerr << "catalog-index: no index in " << o.index << " (run build first)\n";
    return 1;
  }
  if (o.command == "search") {
    const auto hits = index.Search(o.query, o.scope, {});
    // The table goes to standard output and the hit count to standard error, so a pipe gets the
    // rows and their heading alone.
    std::cout << "BookId\tLineIndex\tLevel\tTocPath\n";
    for (const auto& h : hits)
      std::cout << h.BookId << '\t' << h.LineIndex << '\t' << h.Level << '\t'
                << (h.Level == 0 ? h.FullTocPath : h.TocPath) << '\n';
    std::cerr << hits.size() << " hits\n";
    return 0;
  }
  sqlite3* db = nullptr;
  // SQLite can hand back a handle even when opening fails, and it still has to be closed. Nulling
  // `db` then makes TitleOf return empty titles, so the ids are listed all the same.
  if (!o.db.empty() && sqlite3_open_v2(o.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
  }
  const auto ids = index.SearchTitles(o.query);
  std::cout << "BookId\tTitle\n";
  for (auto id : ids) std::cout << id << '\t' << TitleOf(db, id) << '\n';
  std::cerr << ids.size() << " books\n";
  // `db` may be null here, which sqlite3_close accepts as a no-op.
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Index paths go through the library's path conversion, which needs a UTF-8 locale.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (argc < 2) return Usage();
  Options o;
  o.command = argv[1];
  // Checked before the loop, which relies on the command being one of the three when it decides
  // whether a bare word can be a query.
  if (o.command != "build" && o.command != "search" && o.command != "titles") return Usage();
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      // Captures `i` by reference and advances it, so the loop does not see the value again as an
      // argument. Whatever follows is taken, even a word beginning with "--"; an option at the
      // very end throws.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw UsageProblem("catalog-index: " + arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--db") {
        o.db = value();
      } else if (arg == "--index") {
        o.index = value();
      } else if (arg == "--scope") {
        o.scope = ParseScope(value());
      } else if (o.command != "build" && o.query.empty() && arg.rfind("--", 0) != 0) {
        // The first bare word becomes the query. Once it is set, another bare word falls through
        // to the usage error, as does any bare word under build.
        o.query = arg;
      } else {
        return Usage();
      }
    }
    if (o.command != "build" && !orv::base::IsValidUtf8(o.query)) {
      std::cerr << "catalog-index: the query is not valid UTF-8\n";
      return 2;
    }
    if (o.index.empty()) {
      const auto env = orv::base::GetEnv("CATALOG_TOC_INDEX_PATH");
      // A variable that is set but empty counts as unset.
      o.index = env && !env->empty() ? *env : "CatalogTocIndex";
    }
    return Run(o);
  } catch (const UsageProblem& e) {
    // This handler has to stand before the std::exception one, which would otherwise catch
    // UsageProblem too and print its message without the usage text.
    return orv::tools::UsageError(kUsage, e.what());
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
