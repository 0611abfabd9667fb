/*
 * Checks how a host stops: its stopping steps run before its services end, and a service that
 * outlives the limit is reported by name. The host runs on a second thread while the test thread
 * requests the stop. Time comes from a manual clock, so the 60 s limit passes without real
 * waiting.
 */
#include "service/host.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

// A service that ignores its stop token until the test lets it go.
class Stubborn : public BackgroundService {
 public:
  std::string Name() const override { return "stubborn"; }
  void Execute(std::stop_token) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    {
      // The flag changes under the lock so that the waiter cannot miss it between testing the
      // predicate and going to sleep.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class Polite : public BackgroundService {
 public:
  explicit Polite(std::vector<std::string>& order) : order_(order) {}
  std::string Name() const override { return "polite"; }
  void Execute(std::stop_token stop) override {
    std::mutex mu;
    // The _any variant is needed for a wait that takes a stop token. The predicate is constantly
    // false, so the token alone ends the wait.
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    order_.push_back("polite stopped");
  }

 private:
  std::vector<std::string>& order_;
};

TEST(Host, AStopRunsItsStoppingStepsFirstAndEndsTheProcessWhenAServiceOutlivesTheLimit) {
  auto clock = std::make_shared<testing::ManualClock>();
  auto host = std::make_unique<Host>();
  std::vector<std::string> order;
  auto stubborn = std::make_unique<Stubborn>();
  // The host takes ownership below; this pointer stays usable because the host lives until the end
  // of the test.
  Stubborn* stuck = stubborn.get();
  host->AddService(std::make_unique<Polite>(order));
  host->AddService(std::move(stubborn));
  host->OnStopping([&] { order.push_back("stopping step"); });
  std::string overran;
  host->SetStopLimit({60s, clock, [&](const std::string& service) {
                        overran = service;
                        // Without the release the service would wait forever and runner.join()
                        // would hang.
                        stuck->Release();  // stands in for the end of the process
                      }});
  // The lifetime's token is what requests tie their cancellation to.
  bool token_stopped = false;
  const std::stop_callback on_stop(host->Lifetime().StopToken(), [&] { token_stopped = true; });

  std::thread runner([&] { host->Run(); });
  host->Lifetime().RequestStop();
  // The clock may move only once the watchdog sleeps; advanced earlier, its 60 s would be counted
  // from the later time and not run out.
  ASSERT_TRUE(clock->WaitForSleeper(60s));  // the watchdog waits for the limit
  EXPECT_TRUE(token_stopped);
  EXPECT_EQ(overran, "");
  clock->Advance(60s);
  runner.join();
  EXPECT_EQ(overran, "stubborn");
  EXPECT_EQ(order, (std::vector<std::string>{"stopping step", "polite stopped"}));
}

TEST(Host, AStopWithinTheLimitLeavesTheProcessAlone) {
  auto clock = std::make_shared<testing::ManualClock>();
  Host host;
  std::vector<std::string> order;
  host.AddService(std::make_unique<Polite>(order));
  bool overran = false;
  host.SetStopLimit({60s, clock, [&](const std::string&) { overran = true; }});
  std::thread runner([&] { host.Run(); });
  host.Lifetime().RequestStop();
  runner.join();
  // The clock is not advanced in this test, so the limit cannot expire and the callback has no
  // cause to run.
  EXPECT_FALSE(overran);
  EXPECT_EQ(order, (std::vector<std::string>{"polite stopped"}));
}

}  // namespace
}  // namespace orv::service
