// fts-index: builds or resumes the full-text line index of a seforim library from the command line.
//
//   fts-index build --db <library> --index <folder> [--max-lines N]
//   fts-index search --index <folder> [--db <library>] [--limit N] [--placement] "<query>"  (fts_index_search.cpp)
//
// Without --max-lines the build runs to the end: lines, compaction, term dictionary, completion mark. With it the
// line index stops once it holds N lines and stays resumable; a later build continues after them. Ctrl-C stops
// the build at the next line; committed batches stay and the next build resumes from the last one.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/cancel.h"
#include "core/fulltext/seforim_db_fts_corpus.h"
#include "search/fts5_index.h"
#include "search/fts5_seforim_index.h"
#include "search/fts_log.h"
#include "search/index_write_lock.h"
#include "tools/tool_usage.h"

namespace {

namespace fs = std::filesystem;
using orv::search::Fts5Index;
using orv::search::Fts5SeforimIndex;

constexpr const char* kUsage =
    "usage: fts-index build --db <library> --index <folder> [--max-lines N]\n"
    "       fts-index search --index <folder> [--db <library>] [--limit N] [--placement] \"<query>\"\n";

int Usage() { return orv::tools::UsageError(kUsage); }

// Turns SIGINT and SIGTERM into a stop request, taken by a thread of its own so no work runs in a signal handler.
// Built before any other thread starts, so every thread inherits the blocked set.
class StopOnSignal {
 public:
  StopOnSignal() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);  // only to wake the thread at the end
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::jthread([this](std::stop_token) {
      int signal = 0;
      if (sigwait(&signals_, &signal) == 0 && signal != SIGUSR1) stop_.request_stop();
    });
  }
  ~StopOnSignal() {
    // Wakes the waiting thread when no signal came.
    pthread_kill(thread_.native_handle(), SIGUSR1);
  }
  std::stop_token Token() const { return stop_.get_token(); }

 private:
  sigset_t signals_;
  std::stop_source stop_;
  std::jthread thread_;
};

void PrintState(const fs::path& index) {
  const Fts5Index::BuildState state = Fts5Index::ReadBuildState(index);
  std::printf("state: %s, %s lines done, last line %d, total %s\n",
              !state.Exists ? "no index" : state.Complete ? "complete" : "resumable",
              Fts5Index::WithThousands(state.LinesDone).c_str(), state.LastLineId,
              Fts5Index::WithThousands(state.TotalLines).c_str());
}

int Build(const std::string& db, const fs::path& index, int32_t max_lines) {
  StopOnSignal stop;
  const auto token = stop.Token();
  Fts5SeforimIndex engine(index, [db] { return std::make_unique<orv::fulltext::SeforimDbFtsCorpus>(db); });
  const int64_t total = engine.CountLines();
  std::printf("library: %s lines; engine log: %s\n", Fts5Index::WithThousands(total).c_str(),
              orv::search::FtsLog::Path().c_str());
  auto on_commit = [](int64_t position) {
    std::printf("committed %s lines\n", Fts5Index::WithThousands(position).c_str());
    std::fflush(stdout);
  };

  if (max_lines > 0 && max_lines < total) {
    orv::search::IndexWriteLock lock(index);
    Fts5Index::BuildLines(engine.OpenCorpus(), index, max_lines, total, nullptr, on_commit, token, false);
    std::printf("stopped at the line limit; run build again to continue\n");
  } else {
    const char* phases[] = {"lines done, compacting", "compacted, writing the term dictionary", "complete"};
    engine.BuildIndex(0, nullptr, on_commit, total, token, false, [&](int step, int) {
      std::printf("%s\n", phases[step]);
      std::fflush(stdout);
    });
  }
  PrintState(index);
  return 0;
}

}  // namespace

int RunFtsIndexSearch(int argc, char** argv);

int main(int argc, char** argv) {
  if (orv::tools::HelpAsked(argc, argv)) return orv::tools::Help(kUsage);
  if (argc >= 2 && std::string_view(argv[1]) == "search") return RunFtsIndexSearch(argc, argv);
  if (argc < 2 || std::string_view(argv[1]) != "build") return Usage();
  std::string db;
  fs::path index;
  int32_t max_lines = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string_view value = argv[++i];
    if (arg == "--db") {
      db = value;
    } else if (arg == "--index") {
      index = value;
    } else if (arg == "--max-lines") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), max_lines);
      if (ec != std::errc() || end != value.data() + value.size() || max_lines < 1) {
        std::fprintf(stderr, "fts-index: --max-lines needs a whole number of at least 1\n");
        return 2;
      }
    } else {
      return Usage();
    }
  }
  if (db.empty() || index.empty()) return Usage();
  std::error_code ec;
  if (!fs::is_regular_file(db, ec)) {
    std::fprintf(stderr, "fts-index: no library database at %s\n", db.c_str());
    return 1;
  }
  try {
    return Build(db, index, max_lines);
  } catch (const orv::base::OperationCancelled&) {
    std::fprintf(stderr, "fts-index: stopped; the next build resumes after the last commit\n");
    PrintState(index);
    return 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fts-index: %s\n", e.what());
    return 1;
  }
}
