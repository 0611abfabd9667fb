/*
 * Lays out a tree of empty files with made-up names, runs outside programs and turns timings into
 * figures. Generate draws from the caller's random engine and answers the paths in the order it
 * made them, so callers can pick files to change without listing the tree. Run returns only once
 * the program has closed its output and ended, so a Ms reading around it covers the whole process.
 */
#pragma once
// What the local files benchmarks share: the generated tree of document names, a program run with an argument
// vector (its standard output answered), and timing figures.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace orv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

inline const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = {
      "report", "annual",  "letter", "invoice", "draft",  "minutes", "budget", "summary", "chapter", "notes",
      "review", "project", "plan",   "thesis",  "shiur",  "sefer",   "torah",  "halacha", "responsa", "derech",
      "אגרת",   "סיכום",   "שיעור",  "מאמר",    "תשובה",  "הלכה",    "פרק",    "חידושים", "מכתב",    "דרשה"};
  return words;
}

inline const char* const kExtensions[] = {".pdf", ".docx", ".txt", ".odt", ".rtf", ".html", ".doc"};

// Folders of 100 files, 100 folders to a parent, names of two or three words and a number.
inline std::vector<std::string> Generate(const fs::path& root, int files, std::mt19937& rng) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(files));
  const auto& words = Words();
  auto word = [&] { return words[rng() % words.size()]; };
  for (int i = 0; i < files; ++i) {
    // File 12345 goes to "area 1" (12345 / 10000), in folder number 123, whose word is index 123 %
    // 30 = 3: "invoice 123".
    const fs::path folder = root / ("area " + std::to_string(i / 10000)) /
                            (words[static_cast<std::size_t>(i / 100) % words.size()] + " " + std::to_string(i / 100));
    // Only the first file of each hundred makes the folder, so the loop must run in ascending
    // order.
    if (i % 100 == 0) fs::create_directories(folder);
    std::string name = word() + " " + word();
    if (rng() % 2) name += "_" + word();
    name += " " + std::to_string(i) + kExtensions[rng() % 7];
    const fs::path file = folder / name;
    std::ofstream{file};  // empty: no data blocks
    paths.push_back(file.string());
  }
  return paths;
}

// Runs a program with an argument vector and answers its standard output.
inline std::string Run(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The argument vector needs writable char pointers; they point into this copy, which must stay
  // unchanged until the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the parent still holds the write end, the read loop below would never see end of file.
  close(out[1]);
  std::string printed;
  char buf[65536];
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return printed;
}

// Makes one shell word: each inner quote closes the string, adds an escaped quote and reopens it,
// so it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Stats {
  double median = 0, p95 = 0;
};

// Needs at least one value. With 20 sorted values the median is index 10 and p95 index 19; with
// 200, 100 and 190.
inline Stats Measure(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  s.median = ms[ms.size() / 2];
  s.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  return s;
}

}  // namespace orv::bench
