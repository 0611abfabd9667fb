/*
 * Holds the index warm-up back until the injected clock reaches the deadline.
 */
#include "service/local_file_indexing_starter.h"

#include <condition_variable>
#include <mutex>

#include "base/cancel.h"

namespace orv::service {

void LocalFileIndexingStarter::Execute(std::stop_token stop) {
  const auto deadline = clock_->Now() + kDelay;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  while (!stop.stop_requested() && clock_->Now() < deadline) {
    // The predicate stays false, so a wake-up or the end of a slice just sends the loop back to
    // read the clock.
    cv.wait_for(lock, stop, clock_->WaitSlice(deadline), [] { return false; });
  }
  // A stop also ends the loop, and must not lead to a warm-up.
  if (stop.stop_requested()) return;
  service_->Coordinator().Warmup();
  base::WaitUntilStopped(stop);
}

}  // namespace orv::service
