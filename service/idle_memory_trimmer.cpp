/*
 * Gives memory back to the system when requests have stopped for a while. Touch moves a mark
 * shared by the whole process; Execute wakes at a fixed tick, compares the mark with the clock and
 * calls Trim once the idle limit has passed and no indexing is under way. Trim empties pools and
 * caches, then the allocator, and stores its figures under the mutex, where Figures reads them.
 */
#include "service/idle_memory_trimmer.h"

#include <malloc.h>
#include <time.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>

#include "base/env.h"
#include "core/library/seforim_db_line_content_codec.h"
#include "core/library/sqlite_connection_factory.h"
#include "service/seforim_db_service.h"

namespace orv::service {
namespace {

constexpr double kMiB = 1048576.0;
constexpr std::int64_t kLargeWorkingSet = 157'286'400;  // 150 MiB: trim sooner
constexpr std::int64_t kGrowth = 8'388'608;             // 8 MiB of private growth brings one more trim

// 100-ns ticks since the Unix epoch from the coarse clock: read on every request, it touches no clock source, and
// its resolution of a few milliseconds is far below the idle limits it is compared with.
std::int64_t NowTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

// Gives the same unit as NowTicks, so the two can be subtracted: 1.5 s is 15,000,000 ticks.
std::int64_t TicksOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() / 100;
}

// The mark starts at the time of first use, so a process without any request yet counts as active
// from then on, not as idle since 1970.
std::atomic<std::int64_t>& Mark() {
  static std::atomic<std::int64_t> mark{NowTicks()};
  return mark;
}

}  // namespace

void IdleMemoryTrimmer::Touch() {
  // Every request moves the mark on, also within one tick of the coarse clock, so that the trimmer sees it.
  const std::int64_t now = NowTicks();
  const std::int64_t mark = Mark().load(std::memory_order_relaxed);
  // With the mark and the clock both at 1000, the mark becomes 1001. It also moves by one when the
  // clock has been set back.
  Mark().store(now > mark ? now : mark + 1, std::memory_order_relaxed);
}

// Unlike the overload above, this one stores the time as given, so it can move the mark backwards.
void IdleMemoryTrimmer::Touch(std::chrono::system_clock::time_point at) { Mark().store(TicksOf(at)); }

double IdleMemoryTrimmer::SecondsSinceActivity() {
  // The mark can be ahead of the clock, by the extra tick from Touch or after the clock was set
  // back; the result is then 0, not negative.
  return std::max(0.0, static_cast<double>(NowTicks() - Mark().load()) / 10'000'000.0);
}

std::int64_t IdleMemoryTrimmer::ActivityMarkTicks() { return Mark().load(); }

// Surrounding whitespace and one leading plus are accepted, so " +90 " gives 90. Missing, empty,
// overflowing or partly numeric text such as "90s" gives 120. Zero and negative numbers pass
// through, and Execute takes them as off.
std::int32_t IdleMemoryTrimmer::ParseIdleSeconds(const std::optional<std::string>& text) {
  constexpr std::int32_t kDefault = 120;
  if (!text) return kDefault;
  std::size_t b = 0, e = text->size();
  while (b < e && std::isspace(static_cast<unsigned char>((*text)[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>((*text)[e - 1]))) --e;
  std::string s = text->substr(b, e - b);
  // std::from_chars does not accept a plus sign, so it is removed first.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return kDefault;
  return value;
}

std::int32_t IdleMemoryTrimmer::ResolveIdleSeconds() {
  // Read once per process; a later change of the variable has no effect.
  static const std::int32_t seconds = ParseIdleSeconds(base::GetEnv("ORV_IDLE_TRIM_SECONDS"));
  return seconds;
}

std::int64_t IdleMemoryTrimmer::PrivateBytes() { return ProcessMemory::Measure().Private; }

// The four services may be null: Trim and Execute check them before use. Without a clock in the
// options, the system clock is used.
IdleMemoryTrimmer::IdleMemoryTrimmer(std::shared_ptr<FullTextIndexCoordinator> full_text,
                                     std::shared_ptr<CatalogIndexCoordinator> catalog,
                                     std::shared_ptr<LocalFileIndexCoordinator> local_files,
                                     std::shared_ptr<SeforimDbService> seforim_db, IdleTrimOptions options)
    : full_text_(std::move(full_text)), catalog_(std::move(catalog)), local_files_(std::move(local_files)),
      seforim_db_(std::move(seforim_db)), options_(options),
      clock_(options.clock ? options.clock : std::make_shared<base::SystemClock>()) {
  // The mark starts when the shared state is first used: at the latest, now, as the host is built.
  ActivityMarkTicks();
}

// Logs a failure and returns, so that one cache that cannot be released does not keep the later
// steps of Trim from running.
void IdleMemoryTrimmer::ReleaseSafely(const std::string& what, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    log_.LogError(base::LogLevel::Warning, e, "idle memory trim: releasing {What} failed", fmt::arg("What", what));
  }
}

void IdleMemoryTrimmer::Trim() {
  const std::int64_t before = ProcessMemory::Measure().WorkingSet;
  // This step and the catalog's run outside ReleaseSafely: an exception here ends the trim before
  // any figures are stored, and Execute logs it.
  library::SqliteConnectionFactory::ClearPools();
  if (catalog_) catalog_->ReleaseIdleResources();
  ReleaseSafely("local-file index", [&] {
    if (local_files_) local_files_->ReleaseIdleResources();
  });
  ReleaseSafely("full-text search", [&] {
    if (full_text_) full_text_->ReleaseIdleResources();
  });
  ReleaseSafely("seforim catalog cache", [&] {
    if (seforim_db_) seforim_db_->ClearCatalogCache();
  });
  ReleaseSafely("zstd dictionary cache", [] { library::SeforimDbLineContentCodec::ClearDictionaryCache(); });
  // In place of the two full collections: SQLite's caches of connections still open, then the
  // allocator's free memory, given back to the system.
  sqlite3_release_memory(INT_MAX);
  // Must come after the releases above, because it can hand back only memory that has already been
  // freed to the allocator.
  malloc_trim(0);
  const double after = static_cast<double>(ProcessMemory::Measure().WorkingSet) / kMiB;
  {
    // The figures change together under the lock, so Figures cannot pair one trim's count with
    // another's sizes. The slow releases run before it is taken.
    std::lock_guard lock(mu_);
    ++trim_count_;
    last_trim_ = clock_->UtcNow();
    before_mib_ = static_cast<double>(before) / kMiB;
    after_mib_ = after;
  }
  log_.Info("idle memory trim: working set {Before} MB \u2192 {After} MB",
            fmt::arg("Before", MemoryDiagnostics::Grouped(static_cast<double>(before) / kMiB, 1)),
            fmt::arg("After", MemoryDiagnostics::Grouped(
                                  static_cast<double>(ProcessMemory::Measure().WorkingSet) / kMiB, 1)));
}

TrimFigures IdleMemoryTrimmer::Figures() const {
  std::lock_guard lock(mu_);
  TrimFigures f;
  f.TrimCount = trim_count_;
  // Before the first trim there is no time to count from, and the field keeps its default.
  if (last_trim_) {
    f.SecondsSinceLastTrim =
        std::chrono::duration<double>(clock_->UtcNow() - *last_trim_).count();
  }
  f.BeforeMiB = before_mib_;
  f.AfterMiB = after_mib_;
  return f;
}

void IdleMemoryTrimmer::Execute(std::stop_token stop) {
  const std::int32_t idle_seconds = options_.idle_seconds.value_or(ResolveIdleSeconds());
  if (idle_seconds <= 0) return;  // trimming is off
  // A real mark is not 0, so the first idle spell counts as new and gets its trim.
  std::int64_t seen_mark = 0;
  bool repeat = false;
  std::optional<std::int64_t> private_after;
  while (!stop.stop_requested()) {
    if (!base::SleepFor(*clock_, options_.tick, stop)) return;
    const std::int64_t mark = ActivityMarkTicks();
    std::int64_t threshold = idle_seconds;
    // A large process waits 20 seconds at most: a setting of 120 drops to 20, while one of 10
    // stays 10.
    if (ProcessMemory::Measure().WorkingSet >= kLargeWorkingSet) threshold = std::min<std::int64_t>(threshold, 20);
    // The time comes from clock_, but Touch without an argument uses the real clock. With a
    // substituted clock, the mark has to be set through the overload that takes a time.
    const bool idle = TicksOf(clock_->UtcNow()) - mark >= threshold * 10'000'000;
    if (!idle) continue;
    const bool quiet = mark == seen_mark && !repeat;
    // Once a spell has had its trims, another follows only if private memory has grown by 8 MiB
    // since the last one.
    if (quiet && !(private_after && PrivateBytes() >= *private_after + kGrowth)) continue;
    // Skipping leaves seen_mark and repeat untouched, so the trim stays due and is tried again at
    // the next tick.
    if ((full_text_ && full_text_->IsBusy()) || (catalog_ && catalog_->Indexing()) ||
        (local_files_ && local_files_->IsBusy())) {
      continue;
    }
    try {
      Trim();
      // Allows a second trim in the same spell. A new mark sets repeat to true; at the next idle
      // tick the mark equals seen_mark, Trim runs once more and repeat becomes false. If Trim
      // throws, these values stay as they were and the next tick tries again.
      repeat = mark != seen_mark;
      seen_mark = mark;
      private_after = PrivateBytes();
    } catch (const std::exception& e) {
      log_.LogError(base::LogLevel::Warning, e, "idle memory trim failed");
    }
  }
}

}  // namespace orv::service
