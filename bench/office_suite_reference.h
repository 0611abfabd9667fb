#pragma once
// The office suite as a benchmark's outside reference: soffice converting a file in the same run, with a private
// profile made fresh in the benchmark's folder, one warm-up conversion of a small file first, and a 10-minute cap.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orv::bench {

inline double SecondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's time; -1 when it fails before the 10-minute cap.
inline double TimeCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  const double s = SecondsSince(start);
  return ok || s >= 600 ? s : -1;
}

// Converts the warm-up file, then times the file, to the format; prints that time and the ratio to ours (seconds)
// against the goal.
inline void CompareWithOfficeSuite(const std::filesystem::path& dir, const std::filesystem::path& warmUp,
                                   const std::filesystem::path& file, const char* format, double ours, int goal) {
  if (!Installed("soffice")) {
    std::printf("soffice: not installed (scripts/bench installs libreoffice-writer-nogui)\n");
    return;
  }
  const std::string soffice = "timeout -k 10 600 soffice -env:UserInstallation=file://" + (dir / "lo-profile").string() +
                              " --headless --convert-to " + format + " --outdir '";
  TimeCommand(soffice + (dir / "lo-warm-up").string() + "' '" + warmUp.string() + "'");
  const double lo = TimeCommand(soffice + (dir / "lo").string() + "' '" + file.string() + "'");
  if (lo < 0) {
    std::printf("soffice: failed on the file\n");
    return;
  }
  std::printf("soffice --convert-to %s: %.1f s%s\nratio soffice / ours %s %.1f (goal: at least %d)\n", format, lo,
              lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / ours, goal);
}

}  // namespace orv::bench
