#pragma once
// The process-wide RPC activity mark (read by the idle trimmer, owner tracking and diagnostics), and
// the idle trimmer: a background service that gives memory back once the front ends have been quiet
// for a while — pooled SQLite connections, the components' idle caches, SQLite's page caches and the
// allocator's free memory. It never trims while an index build or a search runs. Linux has no
// working-set emptying call: the trim ends with malloc_trim(0), and the pages the process still
// touches stay resident.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "service/host.h"
#include "service/index_coordinators.h"
#include "service/memory_diagnostics.h"

namespace orv::service {

class SeforimDbService;

struct IdleTrimOptions {
  std::optional<std::int32_t> idle_seconds;  // default: ResolveIdleSeconds()
  std::chrono::milliseconds tick{15'000};
  std::shared_ptr<base::Clock> clock;  // default: the system's
};

class IdleMemoryTrimmer : public BackgroundService {
 public:
  // Marks RPC activity now (every request that is not housekeeping), or at a moment of a test's clock.
  static void Touch();
  static void Touch(std::chrono::system_clock::time_point at);
  // Seconds since the last activity (since process start when there was none).
  static double SecondsSinceActivity();
  // The mark in 100-nanosecond ticks of UTC time.
  static std::int64_t ActivityMarkTicks();
  // ORV_IDLE_TRIM_SECONDS as a decimal integer (white space and a sign allowed), else 120; 0 or less
  // turns trimming off. Read once per process.
  static std::int32_t ResolveIdleSeconds();
  // Parses a value of ORV_IDLE_TRIM_SECONDS (for tests); 120 when it does not read.
  static std::int32_t ParseIdleSeconds(const std::optional<std::string>& text);
  // The private memory of the process in bytes.
  static std::int64_t PrivateBytes();

  IdleMemoryTrimmer(std::shared_ptr<FullTextIndexCoordinator> full_text, std::shared_ptr<CatalogIndexCoordinator> catalog,
                    std::shared_ptr<LocalFileIndexCoordinator> local_files, std::shared_ptr<SeforimDbService> seforim_db,
                    IdleTrimOptions options = {});

  std::string Name() const override { return "idle-trim"; }
  void Execute(std::stop_token stop) override;

  // One trim pass; also the diagnostics page's trim, which bypasses the idle and busy tests.
  void Trim();
  TrimFigures Figures() const;
  // Runs the release; its failure is logged with what and the pass carries on.
  void ReleaseSafely(const std::string& what, const std::function<void()>& action);

 private:
  std::shared_ptr<FullTextIndexCoordinator> full_text_;
  std::shared_ptr<CatalogIndexCoordinator> catalog_;
  std::shared_ptr<LocalFileIndexCoordinator> local_files_;
  std::shared_ptr<SeforimDbService> seforim_db_;
  const IdleTrimOptions options_;
  const std::shared_ptr<base::Clock> clock_;
  base::Logger log_{"IdleMemoryTrimmer"};

  mutable std::mutex mu_;  // guards the figures below (a trim may run on an HTTP task too)
  std::int32_t trim_count_ = 0;
  std::optional<std::chrono::system_clock::time_point> last_trim_;
  double before_mib_ = 0;
  double after_mib_ = 0;
};

}  // namespace orv::service
