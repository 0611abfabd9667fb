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

// The bytes of the files in a folder (0 when it is missing).
inline std::uintmax_t FolderBytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  if (std::filesystem::exists(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder)) bytes += entry.file_size(ignored);
  return bytes;
}

// Converts the warm-up file, then times the file, to the format, into dir/lo (emptied first): the seconds (600 or
// more when capped), or -1 when soffice is not installed, fails, or writes nothing (it says nothing when it cannot
// convert a file), each said in a line beginning with the prefix.
inline double OfficeSuiteSeconds(const std::filesystem::path& dir, const std::filesystem::path& warmUp,
                                 const std::filesystem::path& file, const char* format, const char* prefix = "") {
  if (!Installed("soffice")) {
    std::printf("%ssoffice: not installed (scripts/bench installs libreoffice-writer-nogui)\n", prefix);
    return -1;
  }
  const std::string soffice = "timeout -k 10 600 soffice -env:UserInstallation=file://" + (dir / "lo-profile").string() +
                              " --headless --convert-to " + format + " --outdir '";
  TimeCommand(soffice + (dir / "lo-warm-up").string() + "' '" + warmUp.string() + "'");
  std::filesystem::remove_all(dir / "lo");
  const double lo = TimeCommand(soffice + (dir / "lo").string() + "' '" + file.string() + "'");
  if (lo < 0) {
    std::printf("%ssoffice: failed on the file, no ratio\n", prefix);
    return -1;
  }
  if (lo < 600 && FolderBytes(dir / "lo") == 0) {
    std::printf("%ssoffice: wrote nothing for the file, no ratio\n", prefix);
    return -1;
  }
  return lo;
}

// The same, then prints that time and the ratio to ours (seconds for the same whole work) against the goal.
inline void CompareWithOfficeSuite(const std::filesystem::path& dir, const std::filesystem::path& warmUp,
                                   const std::filesystem::path& file, const char* format, double ours, int goal) {
  const double lo = OfficeSuiteSeconds(dir, warmUp, file, format);
  if (lo < 0) return;
  std::printf("soffice --convert-to %s: %.1f s%s\nratio soffice / ours %s %.1f (goal: at least %d)\n", format, lo,
              lo >= 600 ? " (capped)" : "", lo >= 600 ? ">=" : "=", lo / ours, goal);
}

}  // namespace orv::bench
