#include "platform/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/runtime/blocking.hpp"
#include "tests/platform/runtime/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

TEST(ThreadPool, GrowsSoBlockedJobsNeverStarveEachOther) {
  // Each job waits for all the others: only a pool that grows past the number
  // of processors can finish this.
  ThreadPool pool;
  constexpr int kJobs = 40;
  std::latch all_started(kJobs);
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn([&] {
      all_started.arrive_and_wait();
      ++finished;
    });
  }
  ASSERT_TRUE(wait_for([&] { return finished.load() == kJobs; }));
  EXPECT_GE(pool.threads(), std::size_t(kJobs));
}

TEST(ThreadPool, ReusesIdleThreads) {
  ThreadPool pool;
  std::atomic<int> n{0};
  for (int i = 0; i < 50; ++i) {
    pool.spawn([&] { ++n; });
    ASSERT_TRUE(wait_for([&] { return n.load() == i + 1 && pool.idle() == pool.threads(); }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(ThreadPool, IdleThreadsEnd) {
  ThreadPool pool(ThreadPool::Options{20ms, "t"});
  std::atomic<int> n{0};
  for (int i = 0; i < 4; ++i) pool.spawn([&] { ++n; std::this_thread::sleep_for(5ms); });
  ASSERT_TRUE(wait_for([&] { return n.load() == 4; }));
  EXPECT_TRUE(wait_for([&] { return pool.threads() == 0; }, 2000ms));
  pool.spawn([&] { ++n; });
  EXPECT_TRUE(wait_for([&] { return n.load() == 5; }));
}

TEST(ThreadPool, ThrowingJobDoesNotTakeThePoolDown) {
  ThreadPool pool;
  std::atomic<int> n{0};
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([&] { ++n; });
  EXPECT_TRUE(wait_for([&] { return n.load() == 1; }));
}

TEST(ThreadPool, DestructorWaitsForRunningJobs) {
  std::atomic<bool> done{false};
  {
    ThreadPool pool;
    pool.spawn([&] {
      std::this_thread::sleep_for(20ms);
      done = true;
    });
  }
  EXPECT_TRUE(done.load());
}

TEST(BlockingJob, AnswersTheValue) {
  auto job = spawn_blocking("sum", [] { return 6 * 7; });
  auto r = job.wait(CancelToken());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  auto v = spawn_blocking("nothing", [] {});
  EXPECT_TRUE(v.wait(CancelToken()).has_value());
}

TEST(BlockingJob, PanicTextNamesTheJob) {
  auto job = spawn_blocking("read_local_dir", []() -> int { throw std::runtime_error("disk on fire"); });
  auto r = job.wait(CancelToken());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "blocking job " + std::to_string(job.id()) + " (read_local_dir) panicked: disk on fire");
}

TEST(BlockingJob, CancelledBeforeItRanNeverRuns) {
  CancelToken start;
  start.cancel();
  std::atomic<bool> ran{false};
  auto job = spawn_blocking("measure_paths", [&] { ran = true; }, start);
  auto r = job.wait(CancelToken());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "blocking job " + std::to_string(job.id()) + " (measure_paths) was cancelled");
  EXPECT_FALSE(ran.load());
}

TEST(BlockingJob, WaiterStopsAtOnceWhenItsTokenFires) {
  std::latch release(1);
  auto job = spawn_blocking("dialog", [&] {
    release.wait();
    return 1;
  });
  CancelToken token;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(10ms);
    token.cancel();
  });
  auto r = job.wait(token);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("was cancelled"), std::string::npos);
  release.count_down();
}

}  // namespace
}  // namespace brimvale
