#pragma once
// When the rebuilds that live-update and watcher reports ask for may run: at most one per volume within the gap
// (10 minutes at first), later reports waiting for the gap's end; while the same report recurs the gap doubles,
// up to 6 hours, so that a fault that every new build meets again (a watcher that can never start) does not
// rebuild the index over and over. After a quiet time of twice the gap it starts again at 10 minutes.
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace orv::localfiles {

class LocalFileRebuildSpacing {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::minutes kFirstGap{10};
  static constexpr std::chrono::hours kLongestGap{6};

  // A report about the volume: when its rebuild is due, or nothing when one is due already (it then carries
  // this report's reason).
  std::optional<TimePoint> Report(const std::string& volume_key, const std::string& reason, TimePoint now);
  // The due rebuild of the volume starts: the reason it carries, or nothing when none is due.
  std::optional<std::string> Take(const std::string& volume_key, TimePoint now);

 private:
  struct Volume {
    std::optional<TimePoint> last;  // the last rebuild's start
    std::string last_reason;
    std::chrono::steady_clock::duration gap = kFirstGap;
    std::optional<std::string> pending;
    bool deferred = false;  // the pending rebuild waits for the gap's end
  };
  std::map<std::string, Volume> volumes_;
};

}  // namespace orv::localfiles
