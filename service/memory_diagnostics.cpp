/*
 * Builds the text of the memory report. Report takes a fresh measurement from /proc and glibc's
 * malloc statistics, adds the seconds since the last activity and hands everything to Format,
 * which only lays out the figures it is given. That split lets the layout be checked with fixed
 * numbers. Byte counts are divided down to MiB on output, and numbers with a fraction or thousands
 * go through Grouped.
 */
#include "service/memory_diagnostics.h"

#include <dirent.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "service/idle_memory_trimmer.h"

namespace orv::service {
namespace {

constexpr double kMiB = 1048576.0;

// Fills a label up to 30 bytes so that the values line up. A longer label is returned as it is,
// with no space before its value; the size check also keeps the unsigned subtraction from
// wrapping.
std::string Pad(const std::string& label) {
  std::string s = label;
  if (s.size() < 30) s.append(30 - s.size(), ' ');
  return s;
}

// Skips names that begin with a dot, which drops "." and "..". The final subtraction fits only a
// descriptor folder such as /proc/self/fd, where the open DIR is itself an entry. A folder that
// can't be opened gives 0.
std::int64_t CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  std::int64_t n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the descriptor of the listing itself
}

}  // namespace

ProcessMemory ProcessMemory::Measure() {
  ProcessMemory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  std::int64_t anon = 0, swap = 0;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    std::int64_t kib = 0;
    in >> key >> kib;
    // The extracted key keeps its colon because >> stops at white space: "VmRSS:  2048 kB" gives
    // "VmRSS:" and 2048, stored as 2097152 bytes. Threads is a plain count and isn't scaled. A
    // field whose line is absent stays 0.
    if (key == "VmRSS:") m.WorkingSet = kib * 1024;
    else if (key == "VmHWM:") m.PeakWorkingSet = kib * 1024;
    else if (key == "RssAnon:") anon = kib * 1024;
    else if (key == "VmSwap:") swap = kib * 1024;
    else if (key == "Threads:") m.Threads = kib;
  }
  m.Private = anon + swap;
  m.Handles = CountEntries("/proc/self/fd");
  // The word struct is required, because the function of the same name hides the type. glibc
  // leaves separately mapped blocks out of arena and uordblks, so hblkhd is added to both the held
  // and the in-use figure.
  const struct mallinfo2 mi = mallinfo2();
  m.HeapSize = static_cast<std::int64_t>(mi.arena + mi.hblkhd);
  m.HeapFree = static_cast<std::int64_t>(mi.fordblks);
  m.HeapInUse = static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
  m.HeapLarge = static_cast<std::int64_t>(mi.hblkhd);
  return m;
}

std::string MemoryDiagnostics::Grouped(double value, int decimals) {
  const double scale = decimals == 1 ? 10.0 : 1.0;
  const bool negative = value < 0;
  // Rounds in the smallest printed unit before splitting, so a carry reaches the whole part:
  // 999.96 becomes 10000 tenths and prints as "1,000.0". Halves round away from zero. Any decimals
  // value other than 1 works as 0.
  const auto units = static_cast<long long>(std::llround(std::fabs(value) * scale));
  long long whole = decimals == 1 ? units / 10 : units;
  std::string digits = std::to_string(whole);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits left is a multiple of three: in "1234567"
    // before index 1 (six left) and index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  if (decimals == 1) grouped += "." + std::to_string(units % 10);
  // The sign depends on the rounded units, so -0.01 with one decimal gives "0.0" and not "-0.0".
  return (negative && units != 0 ? "-" : "") + grouped;
}

std::string MemoryDiagnostics::Format(const ProcessMemory& m, bool fts_busy, bool catalog_busy,
                                      const std::optional<std::vector<ResidentComponent>>& components,
                                      double seconds_since_rpc, const TrimFigures& trims) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\r\n"; };
  auto mib = [&](const std::string& label, double bytes) { line(Pad(label) + Grouped(bytes / kMiB, 1) + " MB"); };
  auto counter = [&](const std::string& label, const std::string& value) { line(Pad(label) + value); };

  // What Linux reports of the process (/proc/self/status) and what glibc's allocator reports of its heap
  // (mallinfo2), under their own names.
  line("== process ==");
  mib("working set (VmRSS)", static_cast<double>(m.WorkingSet));
  mib("private (RssAnon + VmSwap)", static_cast<double>(m.Private));
  mib("peak working set (VmHWM)", static_cast<double>(m.PeakWorkingSet));
  counter("threads", std::to_string(m.Threads));
  counter("open file descriptors", std::to_string(m.Handles));
  line("== C heap (malloc) ==");
  mib("held from the system", static_cast<double>(m.HeapSize));
  mib("in use", static_cast<double>(m.HeapInUse));
  mib("free inside the arenas", static_cast<double>(m.HeapFree));
  mib("  large blocks (own maps)", static_cast<double>(m.HeapLarge));
  // nullopt leaves the section out, while an empty list still prints its heading.
  if (components) {
    line("== resident components ==");
    for (const auto& c : *components) line(Pad(c.Label) + c.Text);
  }
  line("== idle trimmer ==");
  counter("fts busy", fts_busy ? "True" : "False");
  counter("catalog TOC busy", catalog_busy ? "True" : "False");
  counter("seconds since last RPC", Grouped(seconds_since_rpc, 0));
  counter("trims so far", std::to_string(trims.TrimCount));
  if (trims.SecondsSinceLastTrim) {
    counter("last trim", Grouped(*trims.SecondsSinceLastTrim, 0) + " s ago");
    // These two figures are already in MiB, so they bypass mib, which would divide them again.
    line(Pad("  working set before") + Grouped(trims.BeforeMiB, 1) + " MB");
    line(Pad("  working set after") + Grouped(trims.AfterMiB, 1) + " MB");
  }
  return out;
}

std::string MemoryDiagnostics::Report(bool fts_busy, bool catalog_busy,
                                      const std::optional<std::vector<ResidentComponent>>& components,
                                      const TrimFigures& trims) {
  return Format(ProcessMemory::Measure(), fts_busy, catalog_busy, components, IdleMemoryTrimmer::SecondsSinceActivity(),
                trims);
}

}  // namespace orv::service
