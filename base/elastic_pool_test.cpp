#include "base/elastic_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace orv::base {
namespace {

using namespace std::chrono_literals;

// Two jobs posted while a single idle thread has not yet woken: the second must get a thread of its own, or a
// job that waits for it (as a stream waits while short requests come in) would wait for ever.
TEST(ElasticPool, JobsPostedTogetherNeverQueueBehindOneAnother) {
  ElasticPool pool("test-pool");
  pool.Post([] {});
  pool.WaitIdle();  // one idle thread now
  for (int round = 0; round < 20; ++round) {
    std::promise<void> second_ran;
    auto ran = second_ran.get_future().share();
    std::promise<bool> first_saw_it;
    auto saw = first_saw_it.get_future();
    // The wait bounds only a hang (the second job never running): minutes.
    pool.Post([&, ran] { first_saw_it.set_value(ran.wait_for(300s) == std::future_status::ready); });
    pool.Post([&] { second_ran.set_value(); });
    ASSERT_TRUE(saw.get()) << "round " << round;
    pool.WaitIdle();
  }
}

TEST(ElasticPool, RunsQueuedJobsBeforeItEnds) {
  std::atomic<int> done{0};
  {
    ElasticPool pool("test-pool");
    for (int i = 0; i < 50; ++i) pool.Post([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 50);
}

// Helpers run beside the caller (here each run waits for all the others), and a failure of any run comes back to
// the caller after all have returned.
TEST(ElasticPool, RunWithHelpersRunsBesideTheCallerAndReportsAFailureAfterAll) {
  ElasticPool pool("test-pool");
  constexpr std::size_t kHelpers = 3;
  std::atomic<int> arrived{0}, helpers{0}, finished{0};
  pool.RunWithHelpers(kHelpers, [&](bool helper) {
    if (helper) ++helpers;
    ++arrived;
    while (arrived.load() < static_cast<int>(kHelpers) + 1) std::this_thread::yield();
    ++finished;
  });
  EXPECT_EQ(helpers.load(), static_cast<int>(kHelpers));
  EXPECT_EQ(finished.load(), static_cast<int>(kHelpers) + 1);

  arrived = 0;
  finished = 0;
  EXPECT_THROW(pool.RunWithHelpers(kHelpers,
                                   [&](bool helper) {
                                     ++arrived;
                                     while (arrived.load() < static_cast<int>(kHelpers) + 1) std::this_thread::yield();
                                     ++finished;
                                     if (helper) throw std::runtime_error("helper failed");
                                   }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), static_cast<int>(kHelpers) + 1);
}

}  // namespace
}  // namespace orv::base
