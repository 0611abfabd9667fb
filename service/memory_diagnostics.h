#pragma once
// The plain-text memory report of the diagnostics page: the process's figures, the C heap's figures,
// resident components and the idle trimmer's counters. Lines end with CR LF.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::service {

struct ResidentComponent {
  std::string Label;
  std::string Text;
};

// What the idle trimmer reports about its own passes.
struct TrimFigures {
  std::int32_t TrimCount = 0;
  std::optional<double> SecondsSinceLastTrim;  // nullopt before the first trim
  double BeforeMiB = 0;
  double AfterMiB = 0;
};

// Figures of the process and its allocator, in bytes.
struct ProcessMemory {
  std::int64_t WorkingSet = 0;      // VmRSS
  std::int64_t Private = 0;         // RssAnon + VmSwap: memory of this process alone
  std::int64_t PeakWorkingSet = 0;  // VmHWM
  std::int64_t Threads = 0;
  std::int64_t Handles = 0;         // open file descriptors
  std::int64_t HeapSize = 0;        // mallinfo2 arena + hblkhd: held from the system
  std::int64_t HeapFree = 0;        // fordblks: free inside the arenas
  std::int64_t HeapInUse = 0;       // uordblks + hblkhd
  std::int64_t HeapLarge = 0;       // hblkhd: large blocks mapped on their own
  static ProcessMemory Measure();
};

class MemoryDiagnostics {
 public:
  static std::string Report(bool fts_busy, bool catalog_busy,
                            const std::optional<std::vector<ResidentComponent>>& components,
                            const TrimFigures& trims = {});
  // The report from given figures (the seconds since the last RPC included), for tests.
  static std::string Format(const ProcessMemory& memory, bool fts_busy, bool catalog_busy,
                            const std::optional<std::vector<ResidentComponent>>& components, double seconds_since_rpc,
                            const TrimFigures& trims);
  // 1234567.25 → "1,234,567.3" (decimals 1) or "1,234,567" (decimals 0); culture-invariant.
  static std::string Grouped(double value, int decimals);
};

}  // namespace orv::service
