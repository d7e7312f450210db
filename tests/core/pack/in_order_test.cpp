#include "core/pack/in_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace brimvale {
namespace {

using Job = InOrder<int>::Job;

// Jobs that finish in a shuffled order still come back in list order, and
// no more is held at once than the budget allows (plus the job the owner
// waits for).
TEST(InOrder, ResultsComeBackInListOrderWithinTheBudget) {
  std::atomic<std::uint64_t> held{0}, most{0};
  std::vector<Job> jobs;
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const int delay_us = static_cast<int>(rng() % 300);
    jobs.push_back({10, [i, delay_us, &held, &most](const std::atomic<bool>&, unsigned slot) -> Result<int> {
                      EXPECT_LT(slot, 4u);
                      const std::uint64_t now = held += 10;
                      std::uint64_t seen = most.load();
                      while (now > seen && !most.compare_exchange_weak(seen, now)) {
                      }
                      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                      return i;
                    }});
  }
  InOrder<int> work(std::move(jobs), 4, 50);
  for (int i = 0; i < 200; ++i) {
    auto r = work.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
    held -= 10;
  }
  EXPECT_LE(most.load(), 60u);
}

TEST(InOrder, AJobLargerThanTheBudgetStillRuns) {
  std::vector<Job> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back({1000, [i](const std::atomic<bool>&, unsigned) -> Result<int> { return i; }});
  }
  InOrder<int> work(std::move(jobs), 2, 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*work.next(), i);
}

TEST(InOrder, AFailureStopsTheJobsNotYetStarted) {
  std::atomic<int> ran{0};
  std::vector<Job> jobs;
  for (int i = 0; i < 100; ++i) {
    jobs.push_back({1, [i, &ran](const std::atomic<bool>& stop, unsigned) -> Result<int> {
                      ++ran;
                      if (i == 1) return fail("hỏng");
                      // Later jobs wait for the stop the failure brings.
                      while (i > 1 && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      return i;
                    }});
  }
  {
    InOrder<int> work(std::move(jobs), 3, 4);
    EXPECT_EQ(*work.next(), 0);
    auto r = work.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "hỏng");
  }
  // The failed job, the first one and at most the budget's worth after them.
  EXPECT_LE(ran.load(), 7);
}

}  // namespace
}  // namespace brimvale
