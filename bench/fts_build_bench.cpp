// fts_build_bench: the full-text index build over a generated library (1,000,000 lines by default) against a plain
// FTS5 table (unicode61 tokenizer, default settings) filled with the same lines in the same run, and against a
// contentless one (content=''), which like ours keeps no copy of the text that the library already stores. Each
// build runs in a child process of its own, so its peak memory is its own; all read the lines through the same
// corpus.
//
//   fts_build_bench [--lines N] [--folder F] [--runs R]
//
// Prints lines per second, peak resident memory and index size of each, and the ratios ours / reference (speed:
// higher is better; memory and size: lower is better). The goals are set against the plain table, which also stores
// every line's text; the contentless table is the like-for-like comparison, and the output says so. The builds run R times in turns (3 by default), and the
// figures are the medians of the runs, so that the machine's slow spells fall on every side.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/plain_fts5_reference.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "search/fts5_seforim_index.h"
#include "search/fts_log.h"
#include "testing/seforim_db_builder.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  double Seconds = 0;
  long PeakKiB = 0;
  uintmax_t Bytes = 0;
};

// Runs work in a child process; returns its wall time and peak resident memory.
template <class Work>
Result InChild(Work work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    int code = 0;
    double seconds = 0;
    try {
      const auto started = std::chrono::steady_clock::now();
      work();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "build failed: %s\n", e.what());
      code = 1;
    }
    if (write(pipe_fds[1], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) code = 1;
    _exit(code);
  }
  close(pipe_fds[1]);
  Result result;
  if (read(pipe_fds[0], &result.Seconds, sizeof result.Seconds) != static_cast<ssize_t>(sizeof result.Seconds))
    result.Seconds = 0;
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a build failed\n");
    std::exit(1);
  }
  result.PeakKiB = usage.ru_maxrss;
  return result;
}

uintmax_t FolderBytes(const fs::path& folder) {
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

void BuildOurs(const std::string& library, const fs::path& folder) {
  orv::search::Fts5SeforimIndex index(folder,
                                      [library] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(library); });
  index.BuildIndex(0, nullptr, nullptr, index.CountLines(), {}, false, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t lines = 1'000'000;
  fs::path folder;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--lines") lines = std::atoll(argv[i + 1]);
    else if (arg == "--folder") folder = argv[i + 1];
    else if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const bool own_folder = folder.empty();
  if (own_folder) folder = fs::temp_directory_path() / ("fts-build-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  orv::search::FtsLog::SetFolder(folder);

  const fs::path library = folder / "library.db";
  constexpr int kLinesPerBook = 1000;
  const int books = static_cast<int>(std::max<int64_t>(1, lines / kLinesPerBook));
  std::printf("generating %d books of %d lines...\n", books, kLinesPerBook);
  std::fflush(stdout);
  // In a child, so that the generator's memory does not count in the builds' peaks.
  InChild([&] {
    orv::testing::SeforimDbBuilder::WriteLargeLibrary(library, {.Books = books, .LinesPerBook = kLinesPerBook});
  });
  const int64_t count = static_cast<int64_t>(books) * kLinesPerBook;
  const std::string library_path = library.string();

  const fs::path ours_folder = folder / "FtsIndex";
  const fs::path plain_db = folder / "plain.fts5.db";
  const fs::path contentless_db = folder / "contentless.fts5.db";
  fs::remove_all(ours_folder);
  fs::remove(plain_db);
  fs::remove(contentless_db);
  // Both read the library once first, so neither pays for a cold page cache.
  InChild([&] { orv::bench::BuildPlainFts5(library_path, folder / "warm.db", false); });
  fs::remove(folder / "warm.db");

  std::vector<Result> our_runs, plain_runs, contentless_runs;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(ours_folder);
    fs::remove(plain_db);
    fs::remove(contentless_db);
    // The sides take turns at going first.
    for (int side = 0; side < 3; ++side) {
      switch ((side + run) % 3) {
        case 0:
          our_runs.push_back(InChild([&] { BuildOurs(library_path, ours_folder); }));
          our_runs.back().Bytes = FolderBytes(ours_folder);
          break;
        case 1:
          plain_runs.push_back(InChild([&] { orv::bench::BuildPlainFts5(library_path, plain_db, false); }));
          plain_runs.back().Bytes = fs::file_size(plain_db);
          break;
        default:
          contentless_runs.push_back(
              InChild([&] { orv::bench::BuildPlainFts5(library_path, contentless_db, false, true); }));
          contentless_runs.back().Bytes = fs::file_size(contentless_db);
          break;
      }
    }
  }
  auto median = [](std::vector<Result> results) {
    auto middle = [&](auto field) {
      std::vector<decltype(field(results[0]))> v;
      for (const auto& r : results) v.push_back(field(r));
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    return Result{middle([](const Result& r) { return r.Seconds; }), middle([](const Result& r) { return r.PeakKiB; }),
                  middle([](const Result& r) { return r.Bytes; })};
  };
  const Result ours = median(our_runs), plain = median(plain_runs), contentless = median(contentless_runs);

  auto print = [&](const char* name, const Result& r) {
    std::printf("%-22s %12.0f lines/s %10.1f MiB peak %10.1f MiB index\n", name, static_cast<double>(count) / r.Seconds,
                static_cast<double>(r.PeakKiB) / 1024.0, static_cast<double>(r.Bytes) / (1024.0 * 1024.0));
  };
  std::printf("%lld lines, medians of %d runs in turns\n", static_cast<long long>(count), runs);
  print("line index (ours)", ours);
  print("plain FTS5 unicode61", plain);
  print("contentless FTS5", contentless);
  std::printf("ours is contentless (the library stores the text); the plain table stores a copy of every line, so "
              "the goals below, set against it, flatter ours; the contentless table keeps only its index, as ours "
              "does: its ratios are the like-for-like ones\n");
  std::printf("ratio speed  ours / plain = %.3f (goal >= 1)\n", plain.Seconds / ours.Seconds);
  std::printf("ratio memory ours / plain = %.3f\n", static_cast<double>(ours.PeakKiB) / static_cast<double>(plain.PeakKiB));
  std::printf("ratio size   ours / plain = %.3f (goal <= 1)\n",
              static_cast<double>(ours.Bytes) / static_cast<double>(plain.Bytes));
  std::printf("ratio speed  ours / contentless = %.3f (like for like: the goal's 1 %s)\n",
              contentless.Seconds / ours.Seconds, contentless.Seconds >= ours.Seconds ? "met" : "not met");
  std::printf("ratio memory ours / contentless = %.3f\n",
              static_cast<double>(ours.PeakKiB) / static_cast<double>(contentless.PeakKiB));
  std::printf("ratio size   ours / contentless = %.3f (like for like: the goal's 1 %s)\n",
              static_cast<double>(ours.Bytes) / static_cast<double>(contentless.Bytes),
              ours.Bytes <= contentless.Bytes ? "met" : "not met");
  if (own_folder) fs::remove_all(folder);
  return 0;
}
