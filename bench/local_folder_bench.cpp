// "listLocalFolder" over a generated folder of 100,000 entries (a tenth of them folders, Hebrew and Latin names,
// mostly document types) against `ls -1` of the same folder, which reads and sorts the names too, in the same run.
// Prints entries per second of each and the ratio ours / ls (the goal: at least 0.5, within 2x).
//
//   local_folder_bench [entries, default 100000]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "schema/local_file_records.h"
#include "schema/user_data_records.h"
#include "service/dispatcher.h"
#include "service/local_folder_ops.h"
#include "testing/rpc_client.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orv;

int g_entries = 100000;
fs::path g_folder;

void Generate(const fs::path& folder, int entries) {
  static const char* kWords[] = {"report", "letter", "draft", "shiur", "sefer", "responsa", "notes",
                                 "אגרת",   "סיכום",  "שיעור", "מאמר",  "תשובה",  "הלכה"};
  static const char* kExtensions[] = {".pdf", ".docx", ".txt", ".odt", ".rtf", ".html", ".doc", ".exe", ".jpg"};
  std::mt19937 rng(7);
  fs::create_directories(folder);
  for (int i = 0; i < entries; ++i) {
    std::string name = std::string(kWords[rng() % 13]) + " " + kWords[rng() % 13] + " " + std::to_string(i);
    if (i % 10 == 0) {
      fs::create_directory(folder / name);
    } else {
      std::ofstream{folder / (name + kExtensions[rng() % 9])};
    }
  }
}

// Runs `ls -1 folder` with an argument vector and reads all it prints.
std::size_t RunLs(const fs::path& folder) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string path = folder.string();
  std::string ls = "ls", one = "-1";
  char* argv[] = {ls.data(), one.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::size_t total = 0;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return total;
}

void BM_ListLocalFolder(benchmark::State& state) {
  auto ops = std::make_shared<service::OperationTable>();
  service::RegisterLocalFolderOps(*ops, {nullptr, nullptr, nullptr});
  const service::Dispatcher dispatcher(ops);
  const auto request = testing::RpcClient::Request("listLocalFolder", schema::MsgPack::Ser(schema::StringArg{g_folder.string()}));
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto envelope = schema::MsgPack::De<schema::RpcEnvelope>(dispatcher.DispatchAsync(request, {}));
    const auto result = schema::MsgPack::De<schema::ListLocalFolderResult>(envelope.Result);
    listed = result.Folders.size() + result.Files.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * g_entries);
}

void BM_Ls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RunLs(g_folder));
  state.SetItemsProcessed(state.iterations() * g_entries);
}

BENCHMARK(BM_ListLocalFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time: ls runs in a child process, whose CPU time this process does not see.
BENCHMARK(BM_Ls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    g_entries = std::atoi(argv[1]);
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  testing::TempDir dir;
  g_folder = dir / "folder";
  Generate(g_folder, g_entries);
  return bench::RunAndPrintRatios(argc, argv, {{"BM_ListLocalFolder", "BM_Ls"}});
}
