// library_patch_bench: the library update's two heavy stages against the standard tools, in one run, on a
// generated library of 1,000,000 lines (ORV_BENCH_BOOKS books of ORV_BENCH_LINES lines) of which every tenth
// line changed between the two versions:
//   - SeforimLibraryPatchApplier::Apply of the patch (its verification by the content hash included) against
//     applying the output of `sqldiff --transaction OLD NEW` with `sqlite3` to a copy of the same old library
//     (only the apply step is timed);
//   - SeforimLibraryContentHasher::HashTables of the changed table against
//     `sqlite3 DB "SELECT * FROM line ORDER BY id" | sha256sum`.
// Rates are rows per second; each ratio is ours / the tools' (higher is better; the goal is at least 0.67, that
// is within 1.5 times the tools' time). sqldiff (sqlite3-tools) comes from scripts/bench.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/downloads/seforim_library_content_hasher.h"
#include "core/downloads/seforim_library_patch_applier.h"
#include "core/library/sqlite_statement.h"
#include "testing/library_patch_builder.h"
#include "testing/seforim_db_builder.h"
#include "testing/temp_dir.h"

extern char** environ;

using namespace orv;
namespace fs = std::filesystem;

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

fs::path g_old, g_new, g_target, g_script;
testing::LibraryPatch g_patch;
std::int64_t g_lines = 0, g_changed = 0;

// Starts a tool with an argument vector (no shell) and the given standard input and output (-1: inherited, or
// /dev/null for the output when null_out).
pid_t Spawn(std::vector<std::string> args, int in_fd, int out_fd, bool null_out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else if (null_out) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s (scripts/bench installs it)\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Wait(pid_t pid, const char* what) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

void Exec(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  sqlite3_open(db.c_str(), &handle);
  library::ExecSql(handle, sql);
  sqlite3_close(handle);
}

void FreshTarget() {
  fs::remove(g_target);
  fs::remove(g_target.string() + "-journal");
  fs::copy_file(g_old, g_target);
}

void BM_OursApply(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    state.ResumeTiming();
    downloads::SeforimLibraryPatchApplier::Apply(g_target, g_patch.DatabasePath, g_patch.Manifest);
  }
  state.SetItemsProcessed(state.iterations() * g_changed);
}

void BM_SqldiffScriptApply(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FreshTarget();
    const int in = open(g_script.c_str(), O_RDONLY);
    state.ResumeTiming();
    Wait(Spawn({"sqlite3", g_target.string()}, in, -1, true), "sqlite3");
    state.PauseTiming();
    close(in);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * g_changed);
}

void BM_OursHashChanged(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_new.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(downloads::SeforimLibraryContentHasher::HashTables(db, {"line"}));
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * g_lines);
}

void BM_SqliteSha256sum(benchmark::State& state) {
  for (auto _ : state) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();  // only the dup2 copies reach the children
    const pid_t reader = Spawn({"sha256sum"}, pipe_fds[0], -1, true);
    const pid_t writer = Spawn({"sqlite3", g_new.string(), "SELECT * FROM line ORDER BY id"}, -1, pipe_fds[1], false);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    Wait(writer, "sqlite3");
    Wait(reader, "sha256sum");
  }
  state.SetItemsProcessed(state.iterations() * g_lines);
}

BENCHMARK(BM_OursApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SqldiffScriptApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OursHashChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SqliteSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  testing::TempDir dir;
  const int books = EnvInt("ORV_BENCH_BOOKS", 1000), lines = EnvInt("ORV_BENCH_LINES", 1000);
  g_lines = static_cast<std::int64_t>(books) * lines;
  g_changed = g_lines / 10;
  g_old = dir / "old.db";
  g_new = dir / "new.db";
  g_target = dir / "target.db";
  g_script = dir / "sqldiff.sql";
  std::fprintf(stderr, "generating a library of %d books of %d lines...\n", books, lines);
  testing::SeforimDbBuilder::WriteLargeLibrary(g_old, {books, lines, testing::SeforimDbVariant::Modern, 1});
  Exec(g_old, "UPDATE schema_meta SET value = '10' WHERE key = 'db_version'; "
              "INSERT INTO schema_meta (key, value) VALUES ('db_schema_version', '6')");
  fs::copy_file(g_old, g_new);
  Exec(g_new, "UPDATE line SET heRef = heRef || ' (2)', charCount = charCount + 1 WHERE id % 10 = 0; "
              "UPDATE schema_meta SET value = '11' WHERE key = 'db_version'");
  std::fprintf(stderr, "building the patch...\n");
  testing::LibraryPatchSpec spec;
  spec.Stat1Snapshot = false;
  g_patch = testing::BuildLibraryPatch(g_old, g_new, dir.path(), spec);
  std::fprintf(stderr, "running sqldiff...\n");
  {
    const int out = open(g_script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Wait(Spawn({"sqldiff", "--transaction", g_old.string(), g_new.string()}, -1, out, false), "sqldiff");
    close(out);
  }
  return bench::RunAndPrintRatios(argc, argv,
                                  {{"BM_OursApply", "BM_SqldiffScriptApply"}, {"BM_OursHashChanged", "BM_SqliteSha256sum"}});
}
