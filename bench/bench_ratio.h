#pragma once
// Runs the registered Google Benchmark cases and, at the end, prints for each "ours vs reference"
// pair the ratio of their items-per-second rates. Run with --benchmark_repetitions=N and
// --benchmark_enable_random_interleaving=true, the ratio is that of the medians: the two sides then share the
// machine's slower and faster moments, which otherwise move a ratio more than most changes do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::bench {

class RateCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& prefix) const {
    double plain = 0;
    for (const auto& [name, rate] : rates_) {
      if (name.rfind(prefix, 0) != 0) continue;
      if (name.ends_with("_median")) return rate;
      if (plain == 0) plain = rate;
    }
    return plain;
  }

 private:
  std::map<std::string, double> rates_;
};

// pairs: (our benchmark's name, the reference's name, label)
inline int RunAndPrintRatios(int argc, char** argv,
                             const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RateCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [ours, reference] : pairs) {
    const double a = reporter.Rate(ours), b = reporter.Rate(reference);
    std::printf("ratio %s / %s = %.3f\n", ours.c_str(), reference.c_str(), b > 0 ? a / b : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace orv::bench
